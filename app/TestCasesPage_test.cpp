// GUI tests of the 测试用例 page and of favourites' tests in the window: the
// real TFmMain offscreen in a fresh working folder, its page reached through
// the window's member.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <QTest>
#include <QTreeWidget>
#include <deque>

#include "app/Details.h"
#include "app/Dialogs.h"
#include "app/Main.h"
#include "app/TestCasesPage.h"
#include "app/TestMemo.h"
#include "codepage/CodePage.h"
#include "core/LibraryExchange.h"
#include "core/RecordText.h"
#include "favourites/CLS_ADO.h"

namespace {

// U makes text for the controls, G makes code page bytes for the store, both from UTF-8 literals.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
std::string G(const char* utf8) { return codepage::FromUtf8(utf8); }

// Answers questions and input boxes from queues; a box nobody expected fails.
class Answers : public TDialogs {
 public:
  std::deque<bool> answers;
  std::deque<QString> inputs;
  // Grows over all saves of one window, so a test can count the questions asked so far.
  std::vector<QString> questions;
  void Notice(const QString& text) override { ADD_FAILURE() << "notice: " << text.toStdString(); }
  bool Ask(const QString&, const QString& text) override {
    questions.push_back(text);
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return false;
    }
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  QString Input(const QString&, const QString&, const QString& defaultText) override {
    // Unlike a question, an input box with no queued text does not fail the test; it accepts the
    // default.
    if (inputs.empty()) return defaultText;
    const QString typed = inputs.front();
    inputs.pop_front();
    return typed;
  }
  void Error(const QString& text) override { ADD_FAILURE() << "error: " << text.toStdString(); }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return QString(); }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return QString(); }
};

class TestCasesWindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(folder_.path());
  }
  void TearDown() override {
    // The window goes before the working folder changes back, so that it is destroyed in the same
    // folder it ran in.
    window_.reset();
    QDir::setCurrent(previous_);
  }

  TFmMain& Open() {
    // The old window is destroyed before the new one is built, so a second call acts like a
    // restart on the same folder. It also ends the old Answers object, so queues and recorded
    // questions start empty.
    window_.reset();
    auto answers = std::make_unique<Answers>();
    // The window takes ownership; this plain pointer is valid until the next Open or TearDown.
    answers_ = answers.get();
    window_ = std::make_unique<TFmMain>(std::move(answers));
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
  }
  TFmMain& W() { return *window_; }
  TTestCasesPage& Page() { return *window_->TestCases; }

  // Waits until the page has shown the results of the inputs as they are.
  void Settle() {
    // A failed ASSERT returns from this function only, so the caller goes on and its own checks
    // then look at an unfinished list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().Evaluating(); }, 10000)) << "the cases never finished";
  }
  QStringList Shown() {
    Settle();
    QStringList items;
    for (int i = 0; i < Page().ResultList->count(); ++i) items << Page().ResultList->item(i)->text();
    return items;
  }
  // Looks for a title directly under a category. Returns null after recording a failure, so
  // callers assert on the result before using it.
  QTreeWidgetItem* Node(const char* category, const char* title) {
    for (int c = 0; c < W().DBTree->topLevelItemCount(); ++c) {
      QTreeWidgetItem* group = W().DBTree->topLevelItem(c);
      if (group->text(0) != U(category)) continue;
      for (int i = 0; i < group->childCount(); ++i) {
        if (group->child(i)->text(0) == U(title)) return group->child(i);
      }
    }
    ADD_FAILURE() << "no node " << title;
    return nullptr;
  }
  void DoubleClickNode(QTreeWidgetItem* node) {
    // visualItemRect gives viewport coordinates, so the node is scrolled into view before its
    // centre is taken.
    W().DBTree->scrollToItem(node);
    const QPoint at = W().DBTree->visualItemRect(node).center();
    QTest::mouseClick(W().DBTree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(W().DBTree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(W().DBTree->viewport(), Qt::LeftButton, {}, at);
  }

  Answers* answers_ = nullptr;

 private:
  QTemporaryDir folder_;
  QString previous_;
  std::unique_ptr<TFmMain> window_;
};

TEST_F(TestCasesWindowTest, CasesPassOrFailLiveAsThePatternAndOptionsChange) {
  Open();
  // The page is a tab of the 匹配详情 window.
  const int tab = W().Details->Pages->indexOf(&Page());
  ASSERT_GE(tab, 0);
  EXPECT_EQ(W().Details->Pages->tabText(tab), U("测试用例"));
  W().ERegEx->setText(U("\\d+"));
  Page().MatchLines->setPlainText(U("a1\nABC"));
  QTest::keyClicks(Page().NoMatchLines, "x12");
  EXPECT_EQ(Shown(), (QStringList{U("通过　必须匹配的第 1 行"), U("失败　必须匹配的第 2 行：没有匹配"),
                                  U("失败　不得匹配的第 1 行：匹配了“12”")}));
  EXPECT_EQ(Page().Summary->text(), U("1 个通过，2 个失败。"));
  EXPECT_EQ(Page().ResultList->item(1)->foreground().color(), QColor(Qt::red));

  // The pattern changes: the cases run again, at once and on their own.
  QTest::keyClicks(W().ERegEx, "|abc");
  QTest::keyClick(W().ERegEx, Qt::Key_End);
  EXPECT_EQ(Shown().at(1), U("失败　必须匹配的第 2 行：没有匹配"));
  // preCaseLess chosen in the option lists.
  const QList<QListWidgetItem*> found = W().ListIN->findItems(QStringLiteral("preCaseLess"), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  const QPoint at = W().ListIN->visualItemRect(found.first()).center();
  QTest::mouseClick(W().ListIN->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(W().ListIN->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(Shown().at(1), U("通过　必须匹配的第 2 行"));

  // A line the code page cannot hold is named by its place in the editor.
  Page().MatchLines->setPlainText(U("a1\n\nx\xF0\x9F\x98\x80"));
  Settle();
  EXPECT_TRUE(Page().Summary->text().contains(U("“必须匹配的行”中第 3 行第 2 个字符“\xF0\x9F\x98\x80”")))
      << Page().Summary->text().toStdString();
  Page().MatchLines->setPlainText(U("a1\nABC"));

  // A pattern that does not compile fails every case with the reason.
  W().ERegEx->setText(U("a("));
  const QStringList broken = Shown();
  ASSERT_EQ(broken.size(), 3);
  for (const QString& line : broken) EXPECT_TRUE(line.contains(U("missing )"))) << line.toStdString();
}

TEST_F(TestCasesWindowTest, TheCurrentOutputIsTakenAsExpectedAndComparedLive) {
  Open();
  W().ERegEx->setText(U("(\\d)"));
  W().OptRC->setText(U("#"));
  if (W().SubEn->isChecked()) QTest::mouseClick(W().SubEn, Qt::LeftButton);
  W().SMemo->SetText(U("a1\nb2"));
  // The page is clicked where the user finds it: its tab in 匹配详情.
  W().Details->Pages->setCurrentWidget(&Page());
  W().Details->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W().Details));
  QTest::mouseClick(Page().TakeOutput, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().TakingOutput(); }, 10000));
  EXPECT_TRUE(Page().OutputBox->isChecked());
  EXPECT_EQ(Page().OutputEdit->Text(), U("a#\nb#\n"));
  EXPECT_EQ(Shown(), QStringList{U("通过　预期输出")});
  ASSERT_TRUE(Page().Tests().output.has_value());
  EXPECT_EQ(Page().Tests().output->text, "a#\r\nb#\r\n");

  W().SMemo->SetText(U("a1\nbb"));
  EXPECT_EQ(Shown(), QStringList{U("失败　预期输出：输出在第 2 行第 2 列处不同")});
  W().OptRC->setText(U("%"));
  EXPECT_EQ(Shown(), QStringList{U("失败　预期输出：输出在第 1 行第 2 列处不同")});
}

TEST_F(TestCasesWindowTest, SavingLoadingOverwritingAndTheTreeMark) {
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::InsertGroup, {G("常用")}, true);
  }
  Open();
  W().DBTree->setCurrentItem(W().DBTree->topLevelItem(0));
  W().ERegEx->setText(U("^\\d+$"));
  Page().MatchLines->setPlainText(U("123"));
  Page().NoMatchLines->setPlainText(U("12a"));
  answers_->answers = {true};
  answers_->inputs = {U("数字")};
  QTest::mouseClick(W().TBSave, Qt::LeftButton);
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::SelectSamplesByTitle, {G("数字")}, false);
    const std::string id = store.FieldText("id");
    EXPECT_EQ(ReadSampleTests(store, id), (SampleTests{{{"123", {}}}, {"12a"}, std::nullopt}));
  }
  QTreeWidgetItem* saved = Node("常用", "数字");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->toolTip(0), QString());

  // Overwriting asks whether to keep the stored favourite's own tests: No keeps them.
  W().DBTree->setCurrentItem(saved);
  Page().NoMatchLines->setPlainText(U("12a\nabc"));
  answers_->answers = {true, true, false};
  answers_->inputs = {U("数字")};
  QTest::mouseClick(W().TBSave, Qt::LeftButton);
  ASSERT_EQ(answers_->questions.size(), 4u);
  EXPECT_TRUE(answers_->questions.back().contains(U("要用测试用例页上的测试用例替换它们吗"))) << answers_->questions.back().toStdString();
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::SelectSamplesByTitle, {G("数字")}, false);
    EXPECT_EQ(ReadSampleTests(store, store.FieldText("id")).noMatch, std::vector<std::string>{"12a"});
  }

  // A favourite whose tests fail is marked when the tree loads: here the
  // pattern breaks in another window.
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::SelectSamplesByTitle, {G("数字")}, false);
    const std::string id = store.FieldText("id");
    const SampleTests tests = ReadSampleTests(store, id);
    store.RunSQL(0, TStatement::DeleteSamplesByTitle, {G("数字")}, true);
    store.AddSample(G("数字"), BuildRecordText(1, {"\\d+", "", "", ""}), "1");
    WriteSampleTests(store, store.LastInsertId(), tests);
  }
  Open();
  // The cases run on a worker; the mark follows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W().TestsMarking(); }, 60000));
  QTreeWidgetItem* marked = Node("常用", "数字");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->toolTip(0), TFmMain::kFailingTestsTip);
  EXPECT_EQ(marked->data(0, Qt::AccessibleDescriptionRole).toString(), TFmMain::kFailingTestsTip);

  // Loading shows the favourite's cases, failing as the tree said.
  DoubleClickNode(marked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return W().ERegEx->text() == U("\\d+"); }, 10000));
  EXPECT_EQ(Page().MatchLines->toPlainText(), U("123"));
  EXPECT_EQ(Shown(), (QStringList{U("通过　必须匹配的第 1 行"), U("失败　不得匹配的第 1 行：匹配了“12”")}));

  // Saving over it with the page's tests (Yes: replace) and a mended pattern
  // takes the mark away.
  W().DBTree->setCurrentItem(marked);
  W().ERegEx->setText(U("^\\d+$"));
  Page().NoMatchLines->setPlainText(U("12a\nabc"));
  answers_->answers = {true, true, true};
  answers_->inputs = {U("数字")};
  QTest::mouseClick(W().TBSave, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W().TestsMarking(); }, 60000));
  QTreeWidgetItem* mended = Node("常用", "数字");
  ASSERT_TRUE(mended);
  EXPECT_EQ(mended->toolTip(0), QString());
  TADO store;
  store.OpenQueries(1);
  store.RunSQL(0, TStatement::SelectSamplesByTitle, {G("数字")}, false);
  EXPECT_EQ(ReadSampleTests(store, store.FieldText("id")).noMatch, (std::vector<std::string>{"12a", "abc"}));
}

}  // namespace

TEST_F(TestCasesWindowTest, TheExpectedOutputIsComparedWithTheTextReadBySlices) {
  Open();
  W().ERegEx->setText(U("(\\d)"));
  W().OptRC->setText(U("#"));
  if (W().SubEn->isChecked()) QTest::mouseClick(W().SubEn, Qt::LeftButton);
  // Some slices of the reader's, and parts of the memo's load.
  QString text;
  for (int i = 0; i < 20000; ++i) text += QStringLiteral("a1 line of some length to have a text of many slices\n");
  W().SMemo->SetText(text);
  W().SMemo->FinishLoading();
  QTest::mouseClick(Page().TakeOutput, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().TakingOutput(); }, 10000));
  ASSERT_TRUE(Page().OutputBox->isChecked());
  EXPECT_EQ(Shown(), QStringList{U("通过　预期输出")});

  // An edit far into the text.
  QTextCursor cursor = W().SMemo->textCursor();
  cursor.setPosition(W().SMemo->document()->findBlockByNumber(15000).position());
  W().SMemo->setTextCursor(cursor);
  QTest::keyClick(W().SMemo, Qt::Key_B);
  EXPECT_EQ(Shown(), QStringList{U("失败　预期输出：输出在第 15001 行第 1 列处不同")});

  // While a text goes into the memo the cases wait for all of it: no
  // result of a text in part is shown.
  QStringList results;
  QObject::connect(&Page(), &TTestCasesPage::Evaluated, [&] {
    results << (Page().ResultList->count() > 0 ? Page().ResultList->item(0)->text() : Page().Summary->text());
  });
  W().SMemo->SetText(text);
  ASSERT_TRUE(W().SMemo->Loading());
  EXPECT_EQ(Shown(), QStringList{U("通过　预期输出")});
  EXPECT_EQ(results, QStringList{U("通过　预期输出")});
}

TEST_F(TestCasesWindowTest, TheTreeShowsBeforeItsMarksAndRunawayCasesFailAtTheirTimeLimit) {
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::InsertGroup, {G("常用")}, true);
    // Each case of these runs for minutes unless stopped.
    std::string abab;
    for (int i = 0; i < 50000; ++i) abab += "ab";
    for (const char* title : {"跑飞一", "跑飞二"}) {
      store.AddSample(G(title), BuildRecordText(1, {"(a|b)*[cd]", "", "", ""}), "1");
      WriteSampleTests(store, store.LastInsertId(), SampleTests{{{abab, {}}}, {}, std::nullopt});
    }
    store.AddSample(G("不通过"), BuildRecordText(1, {"\\d+", "", "", ""}), "1");
    WriteSampleTests(store, store.LastInsertId(), SampleTests{{{"12", {}}}, {"a1"}, std::nullopt});
    store.AddSample(G("通过"), BuildRecordText(1, {"^\\d+$", "", "", ""}), "1");
    WriteSampleTests(store, store.LastInsertId(), SampleTests{{{"12", {}}}, {"a1"}, std::nullopt});
  }
  Open();
  // The tree is there while the cases still run.
  EXPECT_TRUE(W().TestsMarking());
  for (const char* title : {"跑飞一", "跑飞二", "不通过", "通过"}) {
    QTreeWidgetItem* node = Node("常用", title);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->toolTip(0), QString()) << title;
  }
  // A reload (a new category) stops the cases under way and runs them again.
  answers_->inputs = {U("新类别")};
  QTest::mouseClick(W().TBNewGroup, Qt::LeftButton);
  ASSERT_EQ(W().DBTree->topLevelItemCount(), 2);
  EXPECT_TRUE(W().TestsMarking());

  ASSERT_TRUE(QTest::qWaitFor([&] { return !W().TestsMarking(); }, 120000));
  for (const auto& [title, fails] : {std::pair{"跑飞一", true}, {"跑飞二", true}, {"不通过", true}, {"通过", false}}) {
    QTreeWidgetItem* node = Node("常用", title);
    ASSERT_TRUE(node);
    const QString expected = fails ? TFmMain::kFailingTestsTip : QString();
    EXPECT_EQ(node->toolTip(0), expected) << title;
    EXPECT_EQ(node->data(0, Qt::AccessibleDescriptionRole).toString(), expected) << title;
    EXPECT_EQ(node->icon(0).cacheKey() == W().Images().at(7).cacheKey(), !fails) << title;
  }
}

TEST_F(TestCasesWindowTest, TakingTheOutputRunsOnTheWorkerAndTakesOnlyTheOutputOfTheInputsAsTheyStand) {
  Open();
  W().OptRC->setText(U("#"));
  if (W().SubEn->isChecked()) QTest::mouseClick(W().SubEn, Qt::LeftButton);
  // 测试 of this pattern over this text runs for minutes unless stopped.
  W().ERegEx->setText(U("(a|b)*[cd]"));
  W().SMemo->SetText(QStringLiteral("ab").repeated(50000));
  W().SMemo->FinishLoading();
  Settle();
  const QString idle = Page().TakeOutput->text();

  QTest::mouseClick(Page().TakeOutput, Qt::LeftButton);
  // The click has returned while 测试 runs; the button says so, and a
  // second click is ignored.
  EXPECT_TRUE(Page().TakingOutput());
  EXPECT_NE(Page().TakeOutput->text(), idle);
  QTest::mouseClick(Page().TakeOutput, Qt::LeftButton);
  // The window answers: the pattern is typed while 测试 runs. The take of
  // the old pattern is dropped and the output is that of the new one.
  W().ERegEx->selectAll();
  QTest::keyClicks(W().ERegEx, "(b)");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().TakingOutput(); }, 60000));
  EXPECT_EQ(Page().TakeOutput->text(), idle);
  EXPECT_TRUE(Page().OutputBox->isChecked());
  EXPECT_EQ(Page().OutputEdit->Text(), QStringLiteral("a#").repeated(50000) + QLatin1Char('\n'));
  EXPECT_EQ(Shown(), QStringList{U("通过　预期输出")});

  // A take that runs away ends at the page's time limit and changes
  // nothing.
  W().ERegEx->setText(U("(a|b)*[cd]"));
  Settle();
  QTest::mouseClick(Page().TakeOutput, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().TakingOutput(); }, 60000));
  EXPECT_EQ(Page().Summary->text(), U("测试超过时间上限，没有取到输出。"));
  EXPECT_EQ(Page().OutputEdit->Text(), QStringLiteral("a#").repeated(50000) + QLatin1Char('\n'));

  // Taken while a big text still goes into the memo: the output is that of
  // all of it, which the cases then find as expected.
  W().ERegEx->setText(U("(\\d)"));
  QString text;
  for (int i = 0; i < 20000; ++i) text += QStringLiteral("a1 line of some length to have a text of many parts\n");
  W().SMemo->SetText(text + QStringLiteral("z9"));
  ASSERT_TRUE(W().SMemo->Loading());
  QTest::mouseClick(Page().TakeOutput, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().TakingOutput(); }, 60000));
  EXPECT_FALSE(W().SMemo->Loading());
  // The output goes into its editor by parts.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().OutputEdit->Loading(); }, 60000));
  EXPECT_TRUE(Page().OutputEdit->Text().endsWith(QStringLiteral("z#\n")));
  EXPECT_EQ(Shown(), QStringList{U("通过　预期输出")});
}


TEST_F(TestCasesWindowTest, ABigExpectedOutputWithALongLineIsTakenComparedSavedAndLoadedExactly) {
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::InsertGroup, {G("常用")}, true);
  }
  Open();
  W().ERegEx->setText(U("(\\d)"));
  W().OptRC->setText(U("#"));
  if (W().SubEn->isChecked()) QTest::mouseClick(W().SubEn, Qt::LeftButton);
  // A first line of many pieces, then some megabytes of lines.
  QString text = QStringLiteral("a1").repeated(60000);
  QString shown = QStringLiteral("a#").repeated(60000) + QLatin1Char('\n');
  for (int i = 0; i < 60000; ++i) {
    text += U("\n中文 b2 a line of some length, many of them make megabytes");
    shown += U("中文 b# a line of some length, many of them make megabytes\n");
  }
  const std::string exact = [&] {
    QString crlf = shown;
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return codepage::FromUtf8(crlf.toStdString());
  }();
  W().SMemo->SetText(text);
  W().SMemo->FinishLoading();
  auto settled = [&] {
    return QTest::qWaitFor(
        [&] { return !Page().TakingOutput() && !Page().OutputEdit->Loading() && !Page().Evaluating(); }, 120000);
  };
  auto results = [&] {
    QStringList items;
    for (int i = 0; i < Page().ResultList->count(); ++i) items << Page().ResultList->item(i)->text();
    return items;
  };

  QTest::mouseClick(Page().TakeOutput, Qt::LeftButton);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(Page().OutputBox->isChecked());
  EXPECT_EQ(Page().OutputEdit->Text(), shown);
  EXPECT_EQ(results(), QStringList{U("通过　预期输出")});
  ASSERT_TRUE(Page().Tests().output.has_value());
  EXPECT_EQ(Page().Tests().output->text, exact);

  // A key typed in a later piece of the long line is found at its column;
  // taking it out again gives the exact output back.
  Page().OutputEdit->setFocus();
  QTextCursor cursor = Page().OutputEdit->textCursor();
  cursor.setPosition(Page().OutputEdit->DocumentPosition(50000));
  Page().OutputEdit->setTextCursor(cursor);
  QTest::keyClick(Page().OutputEdit, Qt::Key_Z);
  ASSERT_TRUE(settled());
  EXPECT_EQ(results(), QStringList{U("失败　预期输出：输出在第 1 行第 50001 列处不同")});
  QTest::keyClick(Page().OutputEdit, Qt::Key_Backspace);
  ASSERT_TRUE(settled());
  EXPECT_EQ(results(), QStringList{U("通过　预期输出")});
  EXPECT_EQ(Page().OutputEdit->Text(), shown);

  // Saved with 收藏 and loaded with the favourite, exactly.
  W().DBTree->setCurrentItem(W().DBTree->topLevelItem(0));
  answers_->answers = {true};
  answers_->inputs = {U("大输出")};
  QTest::mouseClick(W().TBSave, Qt::LeftButton);
  {
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::SelectSamplesByTitle, {G("大输出")}, false);
    const SampleTests saved = ReadSampleTests(store, store.FieldText("id"));
    ASSERT_TRUE(saved.output.has_value());
    EXPECT_EQ(saved.output->text, exact);
  }
  Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W().TestsMarking(); }, 120000));
  QTreeWidgetItem* node = Node("常用", "大输出");
  ASSERT_TRUE(node);
  DoubleClickNode(node);
  ASSERT_TRUE(QTest::qWaitFor([&] { return W().ERegEx->text() == U("(\\d)"); }, 10000));
  ASSERT_TRUE(settled());
  EXPECT_EQ(Page().OutputEdit->Text(), shown);
  EXPECT_EQ(results(), QStringList{U("通过　预期输出")});
  EXPECT_EQ(Page().Tests().output->text, exact);

  // Taken again over the big output: the cases read right after the take,
  // while the output still goes in, hold it exactly too.
  QTest::mouseClick(Page().TakeOutput, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().TakingOutput(); }, 120000));
  EXPECT_EQ(Page().Tests().output->text, exact);
  ASSERT_TRUE(settled());
  EXPECT_EQ(Page().OutputEdit->Text(), shown);
  EXPECT_FALSE(Page().OutputEdit->isReadOnly());
  EXPECT_EQ(results(), QStringList{U("通过　预期输出")});
}
