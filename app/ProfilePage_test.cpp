// GUI tests of the 性能 page, driven through the window that owns it: the
// profile of what 测试 would run, shown on the page, and a stop by Esc that
// keeps what was counted.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/Main.h"
#include "app/ProfilePage.h"
#include "app/TestMemo.h"

namespace {

// Boxes the window may show, answered without a user; any box fails the test.
class NoBoxes : public TDialogs {
 public:
  void Notice(const QString& text) override { ADD_FAILURE() << text.toStdString(); }
  bool Ask(const QString&, const QString& text) override {
    ADD_FAILURE() << text.toStdString();
    return false;
  }
  QString Input(const QString&, const QString&, const QString& defaultText) override { return defaultText; }
  void Error(const QString& text) override { ADD_FAILURE() << text.toStdString(); }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

class ProfilePageTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(folder_.path());
    window_ = std::make_unique<TFmMain>(std::make_unique<NoBoxes>());
  }
  void TearDown() override {
    window_.reset();
    QDir::setCurrent(previous_);
  }
  TFmMain& W() { return *window_; }
  TProfilePage& Page() { return *W().Profile; }
  // Shows the window with the page over it (the page belongs to the
  // window until a details window takes it).
  void ShowPage() {
    W().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&W()));
    Page().setGeometry(W().rect());
    Page().setAutoFillBackground(true);
    Page().show();
    Page().raise();
  }

 private:
  QTemporaryDir folder_;
  QString previous_;
  std::unique_ptr<TFmMain> window_;
};

}  // namespace

TEST_F(ProfilePageTest, ShowsWhereTheStepsGoForWhatTestWouldRun) {
  W().ERegEx->setText(QStringLiteral("(a|a)*c"));
  W().SMemo->SetText(QStringLiteral("aaaaaaaaaaaaaab c"));
  ShowPage();
  QTest::mouseClick(Page().TBProfile, Qt::LeftButton);
  EXPECT_FALSE(Page().TBProfile->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().Running(); }, 60000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(Page().TBProfile->isEnabled());
  EXPECT_FALSE(Page().TBStopProfile->isEnabled());

  const PatternProfile& p = Page().LastProfile();
  ASSERT_TRUE(p.complete);
  EXPECT_EQ(Page().ItemTable->rowCount(), static_cast<int>(p.items.size()));
  // The responsible item's row is chosen; its text is the second "a".
  ASSERT_EQ(p.hottest, 3);
  EXPECT_EQ(Page().ItemTable->currentRow(), 3);
  EXPECT_EQ(Page().ItemTable->item(3, 0)->text(), QStringLiteral("a"));
  EXPECT_EQ(Page().ItemTable->item(3, 1)->text(), QStringLiteral("4"));
  EXPECT_TRUE(Page().VerdictLabel->text().contains(QStringLiteral("指数")));
  EXPECT_TRUE(Page().Explanation->toPlainText().contains(QStringLiteral("(?>(a|a))*c")));
  // The heat map holds the pattern, its hottest item coloured.
  EXPECT_EQ(Page().PatternHeat->toPlainText(), QStringLiteral("(a|a)*c"));
  EXPECT_FALSE(Page().GrowthPlot->Values().empty());
  EXPECT_FALSE(Page().StepsAlongText->accessibleDescription().isEmpty());
}

TEST_F(ProfilePageTest, EscStopsAProfileAndShowsWhatItCounted) {
  W().ERegEx->setText(QStringLiteral("(a|a)*c"));
  W().SMemo->SetText(QString(40, QLatin1Char('a')) + QStringLiteral("b c"));
  ShowPage();
  QTest::mouseClick(Page().TBProfile, Qt::LeftButton);
  ASSERT_TRUE(Page().Running());
  QTest::qWait(200);
  QTest::keyClick(Page().ItemTable, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().Running(); }, 10000));
  QCoreApplication::processEvents();
  const PatternProfile& p = Page().LastProfile();
  EXPECT_FALSE(p.complete);
  EXPECT_GT(p.steps, 0);
  EXPECT_TRUE(Page().ProfileStatus->text().contains(QStringLiteral("停止")));
  EXPECT_GT(Page().ItemTable->rowCount(), 0);

  // Text the code page cannot hold is refused on the page, nothing runs.
  W().ERegEx->setText(QStringLiteral("\U0001F600"));
  QTest::mouseClick(Page().TBProfile, Qt::LeftButton);
  EXPECT_FALSE(Page().Running());
  EXPECT_FALSE(Page().ProfileStatus->text().isEmpty());
}
