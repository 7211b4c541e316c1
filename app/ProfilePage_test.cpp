// GUI tests of the 性能 and 调试 pages, driven through the window that owns
// them: the profile of what 测试 would run, shown on the page, and a stop by
// Esc that keeps what was counted; stepping through the engine's work.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QApplication>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

#include <QComboBox>
#include <QAbstractItemModel>
#include <QListView>
#include <QSpinBox>

#include "app/DebugPage.h"
#include "app/Details.h"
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
  TDebugPage& Debug() { return *W().Debug; }
  void WaitForDebug() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Debug().Busy(); }, 60000));
    QCoreApplication::processEvents();
  }
  // Shows the window and, in 匹配详情, the page's tab.
  void ShowPage(QWidget* page) {
    W().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&W()));
    const int tab = W().Details->Pages->indexOf(page);
    ASSERT_GE(tab, 0);
    W().Details->Pages->setCurrentIndex(tab);
    W().Details->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(W().Details));
  }
  void ShowPage() { ShowPage(&Page()); }
  // The lines of the debugger's attempt list, as the view shows them.
  int AttemptLines() { return Debug().AttemptList->model()->rowCount(); }
  QString AttemptLine(int row) {
    return Debug().AttemptList->model()->index(row, 0).data().toString();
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

  // A pattern that does not compile: its reason, and nothing left of the
  // profile of the pattern before.
  W().ERegEx->setText(QStringLiteral("(a|a)*c("));
  QTest::mouseClick(Page().TBProfile, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().Running(); }, 60000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(Page().ProfileStatus->text().contains(QStringLiteral("missing )")));
  EXPECT_EQ(Page().ItemTable->rowCount(), 0);
  EXPECT_TRUE(Page().PatternHeat->toPlainText().isEmpty());
  EXPECT_TRUE(Page().VerdictLabel->text().isEmpty());
  EXPECT_TRUE(Page().Explanation->toPlainText().isEmpty());
  EXPECT_TRUE(Page().GrowthPlot->Values().empty());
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
  // Stopped before its growth was measured, the profile tells no growth:
  // this pattern is exponential, not linear.
  EXPECT_EQ(Page().VerdictLabel->text(), QStringLiteral("增长：未知（没能测出增长）"));
  EXPECT_FALSE(Page().Explanation->toPlainText().contains(QStringLiteral("线性")));

  // Text the code page cannot hold is refused on the page, nothing runs.
  W().ERegEx->setText(QStringLiteral("\U0001F600"));
  QTest::mouseClick(Page().TBProfile, Qt::LeftButton);
  EXPECT_FALSE(Page().Running());
  EXPECT_FALSE(Page().ProfileStatus->text().isEmpty());
}

TEST_F(ProfilePageTest, StepsThroughTheEngineWorkForwardAndBack) {
  W().ERegEx->setText(QStringLiteral("a(?:x|y)"));
  W().SMemo->SetText(QStringLiteral("qaqay"));
  ShowPage(&Debug());
  EXPECT_FALSE(Debug().TBForward->isEnabled());

  QTest::mouseClick(Debug().TBTrace, Qt::LeftButton);
  WaitForDebug();
  TStepDebugger* d = Debug().Debugger();
  ASSERT_NE(d, nullptr);
  ASSERT_GT(d->StepCount(), 4);
  EXPECT_EQ(Debug().Current().index, 0);
  // One line per attempt: the first fails at "y", the last matches.
  ASSERT_EQ(AttemptLines(), static_cast<int>(d->Attempts().size()));
  EXPECT_TRUE(AttemptLine(0).contains(QStringLiteral("失败于 y")));
  EXPECT_TRUE(AttemptLine(AttemptLines() - 1).contains(QStringLiteral("匹配")));

  // Forward and back, by button and by key; the pattern shows the item.
  QTest::mouseClick(Debug().TBForward, Qt::LeftButton);
  QTest::mouseClick(Debug().TBForward, Qt::LeftButton);
  EXPECT_EQ(Debug().Current().index, 2);
  QTest::keyClick(Debug().TextView, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(Debug().Current().index, 1);
  EXPECT_EQ(d->Items()[static_cast<std::size_t>(Debug().Current().item)].text, "(?:");
  EXPECT_TRUE(Debug().StepStatus->text().startsWith(QStringLiteral("第 2 / ")));
  QTest::mouseClick(Debug().TBBack, Qt::LeftButton);
  QTest::mouseClick(Debug().TBBack, Qt::LeftButton);  // stays at the first step
  EXPECT_EQ(Debug().Current().index, 0);

  // The next attempt, the next backtrack, the next match.
  QTest::mouseClick(Debug().TBNextAttempt, Qt::LeftButton);
  WaitForDebug();
  EXPECT_EQ(Debug().Current().index, d->Attempts()[1].firstStep);
  EXPECT_EQ(Debug().AttemptList->currentIndex().row(), 1);
  Debug().GoTo(0);
  QTest::mouseClick(Debug().TBNextBacktrack, Qt::LeftButton);
  WaitForDebug();
  EXPECT_TRUE(Debug().Current().backtracked);
  QTest::mouseClick(Debug().TBNextMatch, Qt::LeftButton);
  WaitForDebug();
  EXPECT_EQ(Debug().Current().item, -1);
  EXPECT_EQ(Debug().Current().attemptStart, 3);

  // Enter on an attempt's line goes to its first step.
  const int lastAttempt = static_cast<int>(d->Attempts().size()) - 1;
  Debug().AttemptList->setFocus();
  Debug().AttemptList->setCurrentIndex(Debug().AttemptList->model()->index(lastAttempt, 0));
  QTest::keyClick(Debug().AttemptList, Qt::Key_Return);
  WaitForDebug();
  EXPECT_EQ(Debug().Current().index, d->Attempts()[static_cast<std::size_t>(lastAttempt)].firstStep);

  // A breakpoint on a text position.
  Debug().GoTo(0);
  Debug().BreakPosition->setValue(5);  // the "y"
  QTest::mouseClick(Debug().TBRunToBreak, Qt::LeftButton);
  WaitForDebug();
  EXPECT_EQ(Debug().Current().position, 4);
  // And on an item: the "x" alternative.
  Debug().GoTo(0);
  Debug().BreakPosition->setValue(0);
  const int x = Debug().BreakItem->findText(QStringLiteral("x"), Qt::MatchStartsWith);
  ASSERT_GT(x, 0);
  Debug().BreakItem->setCurrentIndex(x);
  QTest::mouseClick(Debug().TBRunToBreak, Qt::LeftButton);
  WaitForDebug();
  EXPECT_EQ(d->Items()[static_cast<std::size_t>(Debug().Current().item)].text, "x");
}

// The traced text shows each line break of the test text (CR LF) as one;
// a blank pattern traces nothing, as 测试 runs nothing, and like a pattern
// that does not compile it takes the trace shown before away with its views.
TEST_F(ProfilePageTest, ShowsLinesOnceAndDropsTheTraceForABlankOrBrokenPattern) {
  W().ERegEx->setText(QStringLiteral("c"));
  W().SMemo->SetText(QStringLiteral("a\nb\nc"));
  ShowPage(&Debug());
  Debug().StartChoice->setCurrentIndex(static_cast<int>(TDebugPage::Start::FirstMatch));
  for (const QString& pattern : {QStringLiteral("  "), QStringLiteral("c(")}) {
    SCOPED_TRACE(pattern.toStdString());
    QTest::mouseClick(Debug().TBTrace, Qt::LeftButton);
    WaitForDebug();
    ASSERT_GT(AttemptLines(), 0);
    EXPECT_EQ(Debug().TextView->document()->blockCount(), 3) << Debug().TextView->toPlainText().toStdString();
    EXPECT_TRUE(Debug().TBForward->isEnabled());

    W().ERegEx->setText(pattern);
    QTest::mouseClick(Debug().TBTrace, Qt::LeftButton);
    WaitForDebug();
    EXPECT_EQ(AttemptLines(), 0);
    EXPECT_TRUE(Debug().PatternView->toPlainText().isEmpty());
    EXPECT_TRUE(Debug().TextView->toPlainText().isEmpty());
    EXPECT_FALSE(Debug().TBForward->isEnabled());
    EXPECT_EQ(Debug().BreakItem->count(), 1);  // 无: no items of the pattern before
    EXPECT_EQ(Debug().StepStatus->text().startsWith(QStringLiteral("模式为空")), pattern.trimmed().isEmpty())
        << Debug().StepStatus->text().toStdString();
    W().ERegEx->setText(QStringLiteral("c"));
  }
}

// The start of a trace: the caret in the test memo (counted in code page
// bytes: a Chinese character is two, a line break CR LF), the attempt that
// finds the first match, or a byte typed in.
TEST_F(ProfilePageTest, TracesFromTheCaretFromTheFirstMatchOrFromAByte) {
  // Bytes: 中 0-1, CR LF 2-3, a 4, b 5, CR LF 6-7, b 8.
  W().ERegEx->setText(QStringLiteral("b"));
  W().SMemo->SetText(QStringLiteral("中\nab\nb"));
  ShowPage(&Debug());
  ASSERT_EQ(Debug().StartChoice->currentText(), QStringLiteral("光标处"));
  const auto traceFrom = [&](int caret) {
    QTextCursor cursor = W().SMemo->textCursor();
    cursor.setPosition(W().SMemo->DocumentPosition(caret));
    W().SMemo->setTextCursor(cursor);
    QTest::mouseClick(Debug().TBTrace, Qt::LeftButton);
    WaitForDebug();
  };
  struct Case {
    int caret;           // in the memo's characters
    std::int64_t start;  // the byte the trace starts from
  } const cases[] = {{0, 0}, {1, 2}, {3, 5}, {5, 8}, {6, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caret);
    traceFrom(c.caret);
    TStepDebugger* d = Debug().Debugger();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Debug().StartPosition->value(), c.start + 1);
    EXPECT_EQ(Debug().StartChoice->currentIndex(), 0);  // showing the start keeps the choice
    if (c.start < 9) {
      ASSERT_FALSE(d->Attempts().empty());
      EXPECT_GE(d->Attempts().front().start, c.start);
      EXPECT_TRUE(d->Attempts().front().matched);
    } else {
      EXPECT_EQ(d->StepCount(), 0);  // behind the last character nothing is tried
    }
  }

  // The first match, wherever the caret is; chosen by the keyboard.
  traceFrom(5);
  Debug().StartChoice->setFocus();
  QTest::keyClick(Debug().StartChoice, Qt::Key_Down);
  ASSERT_EQ(Debug().StartChoice->currentText(), QStringLiteral("第一个匹配"));
  QTest::mouseClick(Debug().TBTrace, Qt::LeftButton);
  WaitForDebug();
  ASSERT_NE(Debug().Debugger(), nullptr);
  EXPECT_EQ(Debug().StartPosition->value(), 6);
  EXPECT_EQ(Debug().Debugger()->Attempts().front().start, 5);
  EXPECT_EQ(Debug().Current().index, 0);
  EXPECT_EQ(Debug().StartChoice->currentIndex(), 1);
  // Without a match there is no first match to start from.
  W().ERegEx->setText(QStringLiteral("z"));
  QTest::mouseClick(Debug().TBTrace, Qt::LeftButton);
  WaitForDebug();
  EXPECT_TRUE(Debug().StepStatus->text().contains(QStringLiteral("找不到匹配")));

  // A byte typed in becomes the choice.
  W().ERegEx->setText(QStringLiteral("b"));
  Debug().StartPosition->setValue(5);
  EXPECT_EQ(Debug().StartChoice->currentText(), QStringLiteral("指定字节"));
  QTest::mouseClick(Debug().TBTrace, Qt::LeftButton);
  WaitForDebug();
  ASSERT_NE(Debug().Debugger(), nullptr);
  EXPECT_EQ(Debug().Debugger()->Attempts().front().start, 5);
  EXPECT_EQ(Debug().StartPosition->value(), 5);
}

// While a trace is made the status shows the engine's steps so far; Esc and
// 停止 end it, and the steps taken stay to step through. The search for the
// first match shows its steps and stops the same way.
TEST_F(ProfilePageTest, ShowsTheStepsSoFarWhileTracingAndStops) {
  W().ERegEx->setText(QStringLiteral("(a|a)*c"));
  W().SMemo->SetText(QString(40, QLatin1Char('a')) + QStringLiteral("b c"));
  ShowPage(&Debug());
  const auto stepsShown = [&] {
    static const QRegularExpression kSteps(QStringLiteral("已走 ([1-9][0-9]*) 步"));
    return Debug().Busy() && kSteps.match(Debug().StepStatus->text()).hasMatch();
  };
  for (const bool byEscape : {true, false}) {
    SCOPED_TRACE(byEscape);
    Debug().TBTrace->setFocus();
    QTest::keyClick(Debug().TBTrace, Qt::Key_Space);
    ASSERT_TRUE(Debug().Busy());
    EXPECT_TRUE(Debug().TBStop->isEnabled());
    EXPECT_FALSE(Debug().TBTrace->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor(stepsShown, 60000));
    if (byEscape) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(Debug().TBStop, Qt::LeftButton);
    }
    WaitForDebug();
    TStepDebugger* d = Debug().Debugger();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->Complete());
    EXPECT_GT(d->StepCount(), 0);
    EXPECT_EQ(Debug().Current().index, 0);
    EXPECT_FALSE(Debug().TBStop->isEnabled());
    EXPECT_TRUE(Debug().TBForward->isEnabled());
    EXPECT_TRUE(AttemptLine(AttemptLines() - 1).contains(QStringLiteral("停止")));
    EXPECT_TRUE(Debug().StepStatus->text().contains(QStringLiteral("没有做完")));
  }

  // The attempt at the first "a" takes longer than anyone waits.
  Debug().StartChoice->setCurrentIndex(1);
  QTest::mouseClick(Debug().TBTrace, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(stepsShown, 60000));
  EXPECT_TRUE(Debug().StepStatus->text().contains(QStringLiteral("第一个匹配")));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  WaitForDebug();
  EXPECT_TRUE(Debug().StepStatus->text().contains(QStringLiteral("已停止")));
}

// The 性能 page shows the steps counted so far while it profiles.
TEST_F(ProfilePageTest, ShowsTheStepsCountedSoFarWhileProfiling) {
  W().ERegEx->setText(QStringLiteral("(a|a)*c"));
  W().SMemo->SetText(QString(40, QLatin1Char('a')) + QStringLiteral("b c"));
  ShowPage();
  QTest::mouseClick(Page().TBProfile, Qt::LeftButton);
  ASSERT_TRUE(Page().Running());
  static const QRegularExpression kSteps(QStringLiteral("已数 ([1-9][0-9]*) 步"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return kSteps.match(Page().ProfileStatus->text()).hasMatch(); }, 60000));
  QTest::mouseClick(Page().TBStopProfile, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().Running(); }, 60000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(Page().LastProfile().complete);
  EXPECT_TRUE(Page().ProfileStatus->text().contains(QStringLiteral("停止")));
}
