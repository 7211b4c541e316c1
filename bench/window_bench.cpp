// The window's waits, measured on the real TFmMain offscreen: pasting big
// test texts, loading one from a favourite, a run's output filling the
// output memo, and stopping a run stuck in one long search. Next to each run
// it reports the longest time the GUI thread did not answer (a 1 ms timer
// that could not fire). Usage: window_bench [REPETITIONS [NAME-PART]]
// (default 3 repetitions, every case); the medians are printed.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/Details.h"
#include "app/LiveSearch.h"
#include "app/Main.h"
#include "app/DebugPage.h"
#include "app/OutputView.h"
#include "app/ProfilePage.h"
#include "app/TestCasesPage.h"
#include "app/TestRunner.h"
#include "app/WindowControls.h"
#include "app/WindowText.h"
#include "core/LibraryExchange.h"
#include "core/RecordText.h"
#include "core/SampleTests.h"
#include "favourites/CLS_ADO.h"
#include "bench/Heartbeat.h"

namespace {

// Boxes answer at once: a notice (such as "the run was stopped") would
// otherwise wait for a click.
class QuietDialogs : public TDialogs {
 public:
  void Notice(const QString& text) override { if (qEnvironmentVariableIsSet("BENCH_NOTICES")) std::fprintf(stderr, "notice: %s\n", qPrintable(text)); }
  bool Ask(const QString&, const QString&) override { return true; }
  QString Input(const QString&, const QString&, const QString& defaultText) override { return defaultText; }
  void Error(const QString& text) override { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); }
  QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

struct Figures {
  std::vector<double> seconds;
  std::vector<double> longestWait;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

const char* only = "";  // runs only the cases whose name holds this

bool Wanted(const char* what) { return std::string(what).find(only) != std::string::npos; }

void Report(const char* what, const Figures& f) {
  if (!Wanted(what)) return;
  std::printf("%-58s %8.3f s   longest GUI wait %7.3f s\n", what, Median(f.seconds), Median(f.longestWait));
  std::fflush(stdout);
}

// Runs `action` `repetitions` times after `prepare`, timing the action up to
// the moment the window has painted again.
Figures Measure(const char* what, int repetitions, const std::function<void()>& prepare, const std::function<void()>& action,
                QWidget* painted) {
  Figures f;
  if (!Wanted(what)) return f;
  Heartbeat beat;
  for (int i = 0; i < repetitions; ++i) {
    prepare();
    QApplication::processEvents();
    QElapsedTimer clock;
    beat.Start();
    clock.start();
    action();
    painted->repaint();
    f.seconds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    QApplication::processEvents();
    f.longestWait.push_back(static_cast<double>(beat.Stop()) / 1000.0);
  }
  return f;
}

QString Lines(qsizetype chars) {
  QString text;
  text.reserve(chars + 32);
  for (int i = 0; text.size() < chars; ++i) text += QStringLiteral("第%1行 alpha beta 12345 测试文本\n").arg(i);
  text.resize(chars);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  QTemporaryDir folder;
  QDir::setCurrent(folder.path());

  const QString manyLines = Lines(8 * 1024 * 1024);
  const QString oneLine(1024 * 1024, QLatin1Char('a'));
  {
    // A favourite that holds the 8 MB text, to load with a double click.
    TADO store;
    store.OpenQueries(1);
    store.RunSQL(0, TStatement::InsertGroup, {"bench"}, true);
    store.AddSample("big", BuildRecordText(1, {"a", "", CodePageMemoText(manyLines, QString()), ""}), "1");
    // A favourite whose note is one word of 300 KB, to preview with a click.
    store.AddSample("note", BuildRecordText(1, {"a", "", "", std::string(300 * 1024, 'n')}), "1");
  }

  TFmMain window(std::make_unique<QuietDialogs>());
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  if (argc > 2) only = argv[2];
  TTestMemo* memo = window.SMemo;
  // A big favourite is prepared on a worker, and a big text goes into the
  // test memo by parts; the time counts to the last part.
  auto waitForLoad = [&] {
    while (window.RecordPreparing() || memo->Loading() || window.MMemo->Loading()) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
  };
  // Waits for the run's end; notes when its search ended, so that the time
  // from there to the memo showing the output can be told apart.
  QElapsedTimer sinceSearchEnd;
  std::vector<double> afterSearch;
  auto waitForRun = [&] {
    sinceSearchEnd.invalidate();
    while (window.TestRunning()) {
      if (!sinceSearchEnd.isValid() && window.TestRunner().PreparingOutput()) sinceSearchEnd.start();
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    if (!sinceSearchEnd.isValid()) sinceSearchEnd.start();
  };
  auto shown = [&](QWidget* painted) {
    painted->repaint();
    afterSearch.push_back(static_cast<double>(sinceSearchEnd.nsecsElapsed()) / 1e9);
  };

  // Pastes: clipboard set beforehand, then Ctrl+V into the emptied memo.
  for (const auto& [name, text] : {std::pair<const char*, const QString*>{"paste 8 MB of lines into the test memo", &manyLines},
                                   {"paste 1 MB in one line into the test memo", &oneLine}}) {
    const QString* pasted = text;
    Report(name, Measure(name,
                     repetitions,
                     [&] {
                       memo->clear();
                       memo->setFocus();
                       QGuiApplication::clipboard()->setText(*pasted);
                     },
                     [&] {
                       QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
                       waitForLoad();
                     },
                     memo));
  }
  // The splitter beside the test memo moved by 17 pixels, left and right in
  // turn, while the memo shows the middle of 1 MB in one word: the rows laid
  // out again and the piece ends on screen moved to the new row width.
  {
    const char* name = "splitter moved beside the test memo showing 1 MB in one word";
    if (Wanted(name)) {
      memo->SetText(oneLine);
      memo->FinishLoading();
      memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum() / 2);
      QApplication::processEvents();
      int step = 0;
      Report(name, Measure(
                       name, repetitions, [] {},
                       [&] {
                         window.Splitter2->MoveBy(++step % 2 ? -17 : 17);
                         for (int turn = 0; turn < 4; ++turn) QApplication::processEvents();
                       },
                       memo));
      if (step % 2) window.Splitter2->MoveBy(17);
    }
  }

  // A key typed at the end of what a paste left in a memo: handled and the
  // memo painted again.
  const QString blankLine = QStringLiteral("abcdefgh ").repeated(1024 * 1024 / 9);
  const QString oneWord(1024 * 1024, QLatin1Char('w'));
  for (const auto& [name, target, text] :
       {std::tuple<const char*, TTestMemo*, const QString*>{"a key typed after 8 MB of lines, test memo", memo, &manyLines},
        {"a key typed in 1 MB in one line with blanks, test memo", memo, &blankLine},
        {"a key typed in 1 MB in one line with blanks, note memo", window.MMemo, &blankLine},
        {"paste 1 MB in one word into the note memo", window.MMemo, &oneWord}}) {
    TTestMemo* typedInto = target;
    const QString* pasted = text;
    const bool paste = std::string(name).rfind("paste", 0) == 0;
    Report(name, Measure(
                     name, repetitions,
                     [&] {
                       typedInto->clear();
                       typedInto->setFocus();
                       QGuiApplication::clipboard()->setText(*pasted);
                       if (!paste) {
                         QTest::keyClick(typedInto, Qt::Key_V, Qt::ControlModifier);
                         waitForLoad();
                       }
                     },
                     [&] {
                       if (paste) {
                         QTest::keyClick(typedInto, Qt::Key_V, Qt::ControlModifier);
                         waitForLoad();
                       } else {
                         QTest::keyClick(typedInto, Qt::Key_X);
                       }
                     },
                     typedInto));
  }
  {
    // How such a paste went before: into a plain text edit of the same size.
    QPlainTextEdit reference;
    reference.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reference.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reference.resize(memo->size());
    reference.show();
    const char* name = "  reference: the 8 MB paste into a QPlainTextEdit";
    Report(name, Measure(
                     name, repetitions,
                     [&] {
                       reference.clear();
                       reference.setFocus();
                       QGuiApplication::clipboard()->setText(manyLines);
                     },
                     [&] { QTest::keyClick(&reference, Qt::Key_V, Qt::ControlModifier); }, &reference));
  }

  // Load of the favourite: a double click on its node.
  QTest::mouseClick(window.TBExpand, Qt::LeftButton);
  QTreeWidgetItem* node = window.DBTree->topLevelItem(0)->child(0);
  const QPoint at = window.DBTree->visualItemRect(node).center();
  Report("load a favourite with 8 MB of lines (double click)",
         Measure("load a favourite with 8 MB of lines (double click)",
             repetitions, [&] { memo->clear(); },
             [&] {
               QTest::mouseClick(window.DBTree->viewport(), Qt::LeftButton, {}, at);
               QTest::mouseDClick(window.DBTree->viewport(), Qt::LeftButton, {}, at);
               QTest::mouseRelease(window.DBTree->viewport(), Qt::LeftButton, {}, at);
               waitForLoad();
             },
             memo));

  // Preview of the favourite whose note is a 300 KB word: a click on it.
  QTreeWidgetItem* noteNode = window.DBTree->topLevelItem(0)->child(1);
  Report("preview a favourite whose note is a 300 KB word (click)",
         Measure("preview a favourite whose note is a 300 KB word (click)",
             repetitions, [&] { window.MMemo->clear(); },
             [&] {
               QTest::mouseClick(window.DBTree->viewport(), Qt::LeftButton, {},
                                 window.DBTree->visualItemRect(noteNode).center());
               waitForLoad();
             },
             window.MMemo));

  // 收藏 of the loaded 8 MB text over the favourite it came from (the boxes
  // say yes to every question and keep the proposed title).
  Report("收藏 of 8 MB of lines over the favourite",
         Measure("收藏 of 8 MB of lines over the favourite",
             repetitions,
             [&] {
               window.ERegEx->setText(QStringLiteral("a"));
               if (memo->document()->isEmpty()) memo->SetText(manyLines);
               // A save reloads the tree, collapsed: the node is found anew.
               QTest::mouseClick(window.TBExpand, Qt::LeftButton);
               QTreeWidgetItem* saved = window.DBTree->topLevelItem(0)->child(0);
               QTest::mouseClick(window.DBTree->viewport(), Qt::LeftButton, {},
                                 window.DBTree->visualItemRect(saved).center());
               waitForLoad();
             },
             [&] { QTest::mouseClick(window.TBSave, Qt::LeftButton); },
             window.DBTree));

  // Runs with step lines: pattern "a" over N a's gives N step lines.
  window.ERegEx->setText(QStringLiteral("a"));
  for (const int steps : {100000, 1000000}) {
    const QString text(steps, QLatin1Char('a'));
    const std::string name = "测试 to the output memo showing " + std::to_string(steps) + " step lines";
    afterSearch.clear();
    Report(name.c_str(), Measure(name.c_str(),
                             repetitions, [&] { memo->SetText(text); memo->FinishLoading(); },
                             [&] {
                               QTest::mouseClick(window.TBTest, Qt::LeftButton);
                               waitForRun();
                               shown(window.DMemo);
                             },
                             window.DMemo));
    if (Wanted(name.c_str())) std::printf("  of which from the search's end to the memo shown          %8.3f s\n", Median(afterSearch));
    // How the memo filled before: a plain text edit given the same text.
    const QString output = window.DMemo->Text();
    QPlainTextEdit reference;
    reference.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reference.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reference.resize(window.DMemo->size());
    reference.show();
    const std::string ref = "  reference: that output set into a QPlainTextEdit";
    Report(ref.c_str(), Measure(ref.c_str(),
                            repetitions, [&] { reference.clear(); }, [&] { SetMemoText(&reference, output); },
                            &reference));
  }

  // Big outputs: a pattern that finds nothing gives the test text back.
  window.ERegEx->setText(QStringLiteral("x"));
  for (const auto& [name, text] : {std::pair<const char*, const QString*>{"测试 to the output memo showing 8 MB of lines", &manyLines},
                                   {"测试 to the output memo showing 1 MB in one line", &oneLine}}) {
    const QString* tested = text;
    Report(name, Measure(name,
                     repetitions,
                     [&] {
                       memo->SetText(*tested);
                       memo->FinishLoading();
                     },
                     [&] {
                       QTest::mouseClick(window.TBTest, Qt::LeftButton);
                       waitForRun();
                     },
                     window.DMemo));
  }

  // Stopping a run inside one long search: (a|b)*[cd] over 600 KB of "ab".
  window.ERegEx->setText(QStringLiteral("(a|b)*[cd]"));
  memo->SetText(QString(300 * 1024, QLatin1Char('a')).replace(QLatin1Char('a'), QStringLiteral("ab")));
  memo->FinishLoading();
  Report("停止 to the window idle, (a|b)*[cd] over 600 KB of ab",
         Measure("停止 to the window idle, (a|b)*[cd] over 600 KB of ab",
             repetitions,
             [&] {
               QTest::mouseClick(window.TBTest, Qt::LeftButton);
               QTest::qWait(500);  // well inside the search
             },
             [&] {
               QTest::mouseClick(window.TBTest, Qt::LeftButton);
               waitForRun();
             },
             window.DMemo));

  // Live marks: the last keystroke of a pattern to the marks shown in the
  // test memo (the pause without typing, the search on its worker and the
  // memo painted), for texts of 100 KB, 1 MB and 16 MB.
  auto waitForLive = [&] {
    while (window.LiveSearch().Pending()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
  };
  struct LivePattern {
    const char* name;
    QString typed;  // all but the last character
    QString last;
    bool caseless;
  };
  const LivePattern livePatterns[] = {
      {"\\d+", QStringLiteral("\\d"), QStringLiteral("+"), false},
      {"caseless ALPHA", QStringLiteral("ALPH"), QStringLiteral("A"), true},
      {"alpha|beta|测试", QStringLiteral("alpha|beta|测"), QStringLiteral("试"), false},
  };
  for (const auto& [size, label] : {std::pair<qsizetype, const char*>{100 * 1024, "100 KB"}, {1024 * 1024, "1 MB"},
                                    {16 * 1024 * 1024, "16 MB"}}) {
    const QString text = Lines(size);
    for (const LivePattern& pattern : livePatterns) {
      const std::string name = std::string("live marks, last key to marks shown, ") + label + ", " + pattern.name;
      if (!Wanted(name.c_str())) continue;
      memo->SetText(text);
      memo->FinishLoading();
      QTest::mouseClick(window.OPTClear, Qt::LeftButton);
      if (pattern.caseless) {
        window.ListIN->setCurrentItem(window.ListIN->findItems(QStringLiteral("preCaseLess"), Qt::MatchExactly).value(0));
        QTest::mouseClick(window.OPTIN, Qt::LeftButton);
      }
      std::size_t marks = 0;
      Report(name.c_str(), Measure(name.c_str(), repetitions,
                                   [&] {
                                     window.ERegEx->setText(pattern.typed);
                                     window.ERegEx->setFocus();
                                     window.ERegEx->end(false);
                                     waitForLive();
                                   },
                                   [&] {
                                     QTest::sendKeyEvent(QTest::Click, window.ERegEx, Qt::Key_unknown, pattern.last,
                                                         Qt::NoModifier);
                                     waitForLive();
                                     marks = memo->Marks() ? static_cast<std::size_t>(memo->Marks()->MarkCount()) : 0;
                                   },
                                   memo));
      std::printf("  %zu marks\n", marks);
    }
    // A digit typed at the end of the test text: the text is read again.
    const std::string name = std::string("live marks, key typed in the test text to marks shown, ") + label + ", \\d+";
    if (!Wanted(name.c_str())) continue;
    QTest::mouseClick(window.OPTClear, Qt::LeftButton);
    window.ERegEx->setText(QStringLiteral("\\d+"));
    std::size_t marks = 0;
    Report(name.c_str(), Measure(name.c_str(), repetitions,
                                 [&] {
                                   memo->SetText(text);
                                   memo->FinishLoading();
                                   memo->setFocus();
                                   memo->moveCursor(QTextCursor::End);
                                   waitForLive();
                                 },
                                 [&] {
                                   QTest::keyClick(memo, Qt::Key_7);
                                   waitForLive();
                                   marks = memo->Marks() ? static_cast<std::size_t>(memo->Marks()->MarkCount()) : 0;
                                 },
                                 memo));
    std::printf("  %zu marks\n", marks);
  }
  QTest::mouseClick(window.OPTClear, Qt::LeftButton);

  // The match table filled with 1,000,000 matches: the last keystroke to
  // the table painted with its rows.
  {
    const char* name = "live table, last key to 1,000,000 rows shown";
    if (Wanted(name)) {
      memo->SetText(QString(1000000, QLatin1Char('a')));
      memo->FinishLoading();
      window.ShowDetails();
      int rows = 0;
      Report(name, Measure(name, repetitions,
                           [&] {
                             window.ERegEx->setText(QStringLiteral("b"));
                             window.ERegEx->setFocus();
                             window.ERegEx->end(false);
                             waitForLive();
                           },
                           [&] {
                             QTest::keyClick(window.ERegEx, Qt::Key_Backspace);
                             QTest::keyClick(window.ERegEx, Qt::Key_A);
                             waitForLive();
                             rows = window.Details->Model->rowCount();
                             window.Details->Table->repaint();
                           },
                           window.Details->Table));
      std::printf("  %d rows\n", rows);
    }
  }

  // A key typed in the middle of the text of a 1,000,000-row match table:
  // to the table painted with its rows where they are now.
  {
    const char* name = "key typed amid 1,000,000 rows, to the table painted";
    if (Wanted(name)) {
      memo->SetText(QString(1000000, QLatin1Char('a')));
      memo->FinishLoading();
      window.ERegEx->setText(QStringLiteral("a"));
      window.ShowDetails();
      waitForLive();
      QString last;
      Report(name, Measure(name, repetitions,
                           [&] {
                             waitForLive();
                             QTextCursor caret = memo->textCursor();
                             caret.setPosition(memo->DocumentPosition(500000));
                             memo->setTextCursor(caret);
                             memo->setFocus();
                             window.Details->Table->scrollToBottom();
                           },
                           [&] {
                             QTest::keyClick(memo, Qt::Key_B);
                             window.Details->Table->repaint();
                             const int rows = window.Details->Model->rowCount();
                             last = window.Details->Model->index(rows - 1, 1).data().toString();
                           },
                           window.Details->Table));
      std::printf("  last row's position just after the key: %s\n", qPrintable(last));
      window.Details->hide();
      memo->clear();
      waitForLive();
    }
  }

  // The 测试用例 page of a favourite with an expected output: a key typed in
  // a 16 MB test text to the cases run again and the live marks shown.
  {
    const char* name = "测试用例 with an expected output, key typed in 16 MB of test text to the cases shown";
    if (Wanted(name)) {
      const QString text = Lines(16 * 1024 * 1024);
      window.ERegEx->setText(QStringLiteral("\\d+"));
      SampleTests tests;
      tests.match.push_back(MatchCase{"12"});
      tests.output = ExpectedOutput{"x\r\n", "#", false, "1"};
      window.TestCases->SetTests(tests);
      auto settled = [&] {
        while (window.LiveSearch().Pending() || window.TestCases->Evaluating()) {
          QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
      };
      Report(name, Measure(name, repetitions,
                           [&] {
                             memo->SetText(text);
                             memo->FinishLoading();
                             memo->setFocus();
                             memo->moveCursor(QTextCursor::End);
                             settled();
                           },
                           [&] {
                             QTest::keyClick(memo, Qt::Key_7);
                             settled();
                           },
                           memo));
      window.TestCases->SetTests(SampleTests{});
      memo->clear();
    }
  }

  // The pages that run on the window's inputs, over a 16 MB test text: from
  // the start of a profile, a trace or 取当前输出 to its worker under way
  // (profile) or its result shown (trace, output).
  {
    const char* profileName = "性能 分析 over 16 MB of test text, to the engine counting steps";
    const char* traceName = "调试 跟踪 at the end of 16 MB of test text, to the step shown";
    const char* takeName = "取当前输出 of 16 MB of test text, to the output taken and compared";
    if (Wanted(profileName) || Wanted(traceName) || Wanted(takeName)) {
      const QString text = Lines(16 * 1024 * 1024);
      window.ERegEx->setText(QStringLiteral("\\d+"));
      window.OptRC->setText(QStringLiteral("#"));
      memo->SetText(text);
      memo->FinishLoading();
      memo->moveCursor(QTextCursor::End);
      auto idle = [&](const std::function<bool()>& done) {
        while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
      };
      auto settled = [&] {
        idle([&] { return !window.LiveSearch().Pending() && !window.TestCases->Evaluating(); });
      };
      Report(profileName, Measure(profileName, repetitions,
                                  [&] {
                                    window.Profile->Stop();
                                    idle([&] { return !window.Profile->Running(); });
                                    settled();
                                  },
                                  [&] {
                                    window.Profile->Start();
                                    idle([&] { return window.Profile->Progress() > 0 || !window.Profile->Running(); });
                                  },
                                  &window));
      window.Profile->Stop();
      idle([&] { return !window.Profile->Running(); });
      Report(traceName, Measure(traceName, repetitions, settled,
                                [&] {
                                  window.Debug->Trace();
                                  idle([&] { return !window.Debug->Busy(); });
                                },
                                &window));
      const QString idleText = QStringLiteral("取当前输出");
      Report(takeName, Measure(takeName, repetitions, settled,
                               [&] {
                                 window.TestCases->TakeOutput->click();
                                 // To the output in its editor and the cases run on it.
                                 idle([&] {
                                   return window.TestCases->TakeOutput->text() == idleText &&
                                          !window.TestCases->Evaluating();
                                 });
                               },
                               &window));
      window.TestCases->SetTests(SampleTests{});
      window.OptRC->clear();
      memo->clear();
    }
  }

  // A favourite whose expected output is 16 MB (with a line of 1 MB) is
  // loaded into the 测试用例 page over one with such an output: from
  // SetTests to the output in the editor and the cases shown.
  {
    const char* name = "测试用例 loaded with a 16 MB expected output over another, to the cases shown";
    if (Wanted(name)) {
      window.ERegEx->setText(QStringLiteral("\\d+"));
      memo->SetText(QStringLiteral("12\n"));
      memo->FinishLoading();
      std::string output = std::string(1024 * 1024, 'x') + "\r\n";
      while (output.size() < 16u * 1024 * 1024) output += "line of the expected output\r\n";
      SampleTests tests;
      tests.match.push_back(MatchCase{"12"});
      tests.output = ExpectedOutput{output, "#", false, "1"};
      auto idle = [&](const std::function<bool()>& done) {
        while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
      };
      Report(name, Measure(name, repetitions,
                           [&] {
                             // Over the same favourite, loaded before: a
                             // 16 MB output goes and another comes.
                             window.TestCases->SetTests(tests);
                             idle([&] {
                               return !window.LiveSearch().Pending() && !window.TestCases->Evaluating() &&
                                      !window.TestCases->OutputEdit->isReadOnly();
                             });
                           },
                           [&] {
                             window.TestCases->SetTests(tests);
                             idle([&] {
                               return !window.TestCases->Evaluating() && !window.TestCases->OutputEdit->isReadOnly();
                             });
                           },
                           &window));
      window.TestCases->SetTests(SampleTests{});
      memo->clear();
      waitForLive();
    }
  }

  // 取当前输出 of a pattern that runs away over 100 KB of "ab": 测试 is
  // stopped at the page's time limit (2 s).
  {
    const char* name = "取当前输出 of a runaway pattern, to the take stopped at 2 s";
    if (Wanted(name)) {
      window.ERegEx->setText(QStringLiteral("(a|b)*[cd]"));
      memo->SetText(QStringLiteral("ab").repeated(50000));
      memo->FinishLoading();
      const QString idleText = QStringLiteral("取当前输出");
      Report(name, Measure(name, repetitions, [&] { waitForLive(); },
                           [&] {
                             window.TestCases->TakeOutput->click();
                             while (window.TestCases->TakeOutput->text() != idleText) {
                               QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
                             }
                           },
                           &window));
      memo->clear();
      waitForLive();
    }
  }

  // Start-up with a library of three favourites whose cases run away
  // (each stopped at the page's time limit of 2 s): to the window shown.
  {
    const char* name = "start-up, 3 favourites whose cases run away, to the window shown";
    if (Wanted(name)) {
      QTemporaryDir other;
      QDir::setCurrent(other.path());
      {
        TADO store;
        store.OpenQueries(1);
        store.RunSQL(0, TStatement::InsertGroup, {"bench"}, true);
        std::string abab;
        for (int i = 0; i < 50000; ++i) abab += "ab";
        for (const char* title : {"runaway 1", "runaway 2", "runaway 3"}) {
          store.AddSample(title, BuildRecordText(1, {"(a|b)*[cd]", "", "", ""}), "1");
          WriteSampleTests(store, store.LastInsertId(), SampleTests{{MatchCase{abab}}, {}, std::nullopt});
        }
      }
      Report(name, Measure(name, repetitions, [] {},
                           [&] {
                             TFmMain started(std::make_unique<QuietDialogs>());
                             started.show();
                             if (!QTest::qWaitForWindowExposed(&started)) std::fprintf(stderr, "the window was not shown\n");
                             started.repaint();
                           },
                           &window));
      QDir::setCurrent(folder.path());
    }
  }
  return 0;
}
