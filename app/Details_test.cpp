// GUI tests of what follows the window's inputs live: the inputs as 测试
// would run them, the marks in the test memo, the error mark of the pattern
// and the 匹配详情 window with its match table. The real TFmMain runs
// offscreen in a fresh working folder; nothing waits a fixed time, every
// wait is for a condition with a generous limit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/Dialogs.h"
#include "app/Main.h"
#include "codepage/CodePage.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }
std::string G(const char* utf8) { return codepage::FromUtf8(utf8); }

// Records the boxes; answers No and Cancel.
class QuietDialogs : public TDialogs {
 public:
  std::vector<QString> shown;
  void Notice(const QString& text) override { shown.push_back(text); }
  bool Ask(const QString&, const QString& text) override {
    shown.push_back(text);
    return false;
  }
  QString Input(const QString&, const QString&, const QString& defaultText) override { return defaultText; }
  void Error(const QString& text) override { shown.push_back(text); }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return QString(); }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return QString(); }
};

class LiveWindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(folder_.path());
    // The window's remembered choices go to this test's folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
  }
  void TearDown() override {
    window_.reset();
    QDir::setCurrent(previous_);
  }
  TFmMain& Open() {
    auto dialogs = std::make_unique<QuietDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<TFmMain>(std::move(dialogs));
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
  }
  TFmMain& W() { return *window_; }
  QuietDialogs& Boxes() { return *dialogs_; }

 protected:
  QTemporaryDir folder_;
  QString previous_;
  std::unique_ptr<TFmMain> window_;
  QuietDialogs* dialogs_ = nullptr;
};

TEST_F(LiveWindowTest, CurrentInputsAreWhatTestWouldRunAndEveryChangeIsTold) {
  Open();
  QSignalSpy changed(&W(), &TFmMain::InputsChanged);
  auto toldBy = [&](const char* what, const std::function<void()>& change) {
    SCOPED_TRACE(what);
    changed.clear();
    change();
    EXPECT_GE(changed.count(), 1);
  };
  toldBy("pattern", [&] { W().ERegEx->setText(U("(\\d+)年")); });
  toldBy("test text", [&] { QTest::keyClicks(W().SMemo, "a1"); });
  toldBy("more test text", [&] { QTest::keyClick(W().SMemo, Qt::Key_Return); });
  toldBy("template", [&] { W().OptRC->setText(U("〇")); });
  toldBy("number", [&] { QTest::keyClick(W().OPTSG, Qt::Key_2); });
  toldBy("step lines", [&] { QTest::mouseClick(W().SubEn, Qt::LeftButton); });
  toldBy("options", [&] {
    W().ListIN->setCurrentRow(0);
    QTest::mouseClick(W().OPTIN, Qt::LeftButton);
  });

  const TestRunInputs inputs = W().CurrentInputs();
  EXPECT_EQ(inputs.pattern, G("(\\d+)年"));
  EXPECT_EQ(inputs.chosenOptions, std::vector<std::string>{"preCaseLess"});
  EXPECT_EQ(inputs.testText, "a1\r\n");
  EXPECT_EQ(inputs.replacementTemplate, G("〇"));
  EXPECT_FALSE(inputs.stepLines);
  EXPECT_EQ(inputs.groupNumberText, "12");
  EXPECT_TRUE(Boxes().shown.empty());
}

}  // namespace
