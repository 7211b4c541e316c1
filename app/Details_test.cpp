// GUI tests of what follows the window's inputs live: the inputs as 测试
// would run them, the marks in the test memo, the error mark of the pattern
// and the 匹配详情 window with its match table. The real TFmMain runs
// offscreen in a fresh working folder; nothing waits a fixed time, every
// wait is for a condition with a generous limit.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGroupBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QTableView>
#include <QToolButton>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <functional>

#include "app/DebugPage.h"
#include "app/Details.h"
#include "app/Dialogs.h"
#include "app/LiveSearch.h"
#include "app/Main.h"
#include "app/ProfilePage.h"
#include "app/TestCasesPage.h"
#include "app/WindowControls.h"
#include "app/WindowText.h"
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

  // Types `text` key by key; LF becomes the Enter key.
  static void Type(QWidget* w, const QString& text) {
    for (const char32_t c : text.toUcs4()) {
      if (c == U'\n') {
        QTest::keyClick(w, Qt::Key_Return);
      } else if (c < 0x80) {
        QTest::keyClick(w, static_cast<char>(c));
      } else {
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString::fromUcs4(&c, 1), Qt::NoModifier);
      }
    }
  }
  // Waits until no live search waits or runs.
  void WaitForLiveSearch() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !W().LiveSearch().Pending(); }, 60000)) << "the live search did not end";
  }
  // The memo's marks as [from, to) ranges of characters, with the inner
  // ranges of each mark behind it.
  std::vector<std::vector<int>> Marks() {
    std::vector<std::vector<int>> found;
    const TMemoMarks* marks = W().SMemo->Marks();
    if (!marks) return found;
    for (int m = 0; m < marks->MarkCount(); ++m) {
      std::vector<int> mark(2);
      marks->Mark(m, mark[0], mark[1]);
      for (int g = 0; g < marks->InnerCount(m); ++g) {
        int a = 0, b = 0;
        marks->Inner(m, g, a, b);
        mark.push_back(a);
        mark.push_back(b);
      }
      found.push_back(mark);
    }
    return found;
  }
  QString Cell(int row, int column) {
    return W().Details->Model->index(row, column).data().toString();
  }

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

using Ranges = std::vector<std::vector<int>>;

// Every range in characters holds exactly the text of its range in bytes,
// also far into a long text, for sub-expressions in look-behind (before
// their match) and look-ahead (behind it), and across line breaks.
TEST(LiveSearchTest, CharacterRangesHoldTheTextOfTheByteRanges) {
  QString text;
  // Long runs of plain ASCII and line breaks first, walked eight bytes at a time.
  for (int i = 0; i < 300; ++i) text += QStringLiteral("plain words on line %1 of the first part\n").arg(i);
  for (int i = 0; i < 2000; ++i) text += QStringLiteral("年%1，测试 ab\n").arg(i);
  const struct {
    const char* pattern;
    int matches;
  } cases[] = {
      {"(?<=(年.))\\d+", 1990},  // i from 10: one digit after 年, more behind it
      {"\\d(?=(，测))", 2000},
      {"(ab\\r\\n年)(\\d)?", 1999},
      {"测(试)|(x)", 2000},
      {"(?<=(line ))\\d+ of|(\\r)\\n", 300 + 2300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    LiveSearchRequest request;
    request.pattern = U(c.pattern);
    request.testText = text;
    const std::atomic<bool> stop{false};
    const std::shared_ptr<TLiveMatches> found = SearchLive(request, nullptr, &stop);
    ASSERT_EQ(found->end, TLiveMatches::End::Complete) << found->message.toStdString();
    ASSERT_EQ(found->Count(), c.matches);
    for (int m = 0; m < found->Count(); ++m) {
      for (int g = 0; g <= found->groups; ++g) {
        if (found->ByteFrom(m, g) < 0) {
          EXPECT_EQ(found->CharFrom(m, g), -1);
          continue;
        }
        const std::string_view bytes = std::string_view(*found->bytes).substr(
            static_cast<std::size_t>(found->ByteFrom(m, g)), static_cast<std::size_t>(found->ByteTo(m, g) - found->ByteFrom(m, g)));
        ASSERT_EQ(text.mid(found->CharFrom(m, g), found->CharTo(m, g) - found->CharFrom(m, g)), ShownMemoText(bytes))
            << "match " << m << " group " << g;
      }
    }
  }
}

TEST_F(LiveWindowTest, MarksFollowTypingInTheTestMemo) {
  Open();
  EXPECT_TRUE(W().LiveMarksShown());  // on for a new user
  Type(W().SMemo, U("年2024年，12月\n3"));
  Type(W().ERegEx, U("\\d+"));
  WaitForLiveSearch();
  // Character offsets of the memo's text, whatever the code page's bytes.
  EXPECT_EQ(Marks(), (Ranges{{1, 5}, {7, 9}, {11, 12}}));
  Type(W().ERegEx, U("年"));
  WaitForLiveSearch();
  EXPECT_EQ(Marks(), (Ranges{{1, 6}}));
  // Sub-expressions are inner ranges; one that took no part is -1, -1.
  W().ERegEx->setText(U("(\\d)(\\d)?(年)?"));
  WaitForLiveSearch();
  EXPECT_EQ(Marks(), (Ranges{{1, 3, 1, 2, 2, 3, -1, -1},
                             {3, 6, 3, 4, 4, 5, 5, 6},
                             {7, 9, 7, 8, 8, 9, -1, -1},
                             {11, 12, 11, 12, -1, -1, -1, -1}}));
  // The test text as it stands, an option too.
  QTest::keyClick(W().SMemo, Qt::Key_Backspace);
  WaitForLiveSearch();
  EXPECT_EQ(Marks().size(), 3u);
  W().ERegEx->setText(U("A"));
  SetMemoText(W().SMemo, U("a A"));
  WaitForLiveSearch();
  EXPECT_EQ(Marks(), (Ranges{{2, 3}}));
  W().ListIN->setCurrentRow(0);  // preCaseLess
  QTest::mouseClick(W().OPTIN, Qt::LeftButton);
  WaitForLiveSearch();
  EXPECT_EQ(Marks(), (Ranges{{0, 1}, {2, 3}}));
  // Nothing of 测试's output changes while marks come and go.
  EXPECT_TRUE(MemoText(W().DMemo).isEmpty());
  EXPECT_TRUE(Boxes().shown.empty());
}

TEST_F(LiveWindowTest, ANewChangeStopsTheSearchUnderWayWhichSaysItIsIncomplete) {
  Open();
  std::vector<std::shared_ptr<const TLiveMatches>> results;
  QStringList tips;  // the test memo's tool tip after each result
  QObject::connect(&W().LiveSearch(), &TLiveSearch::Updated, [&] {
    results.push_back(W().LiveSearch().Last());
    tips << W().SMemo->toolTip();
  });
  W().ShowDetails();
  // Two digits at once, then a search that would take minutes.
  SetMemoText(W().SMemo, U("1 2 ") + QStringLiteral("ab").repeated(100000));
  W().ERegEx->setText(U("(\\d)|(a|b)*[cd]"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return W().LiveSearch().Running(); }, 60000));
  results.clear();
  tips.clear();
  W().ERegEx->setText(U("\\d"));
  WaitForLiveSearch();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]->end, TLiveMatches::End::Stopped);
  EXPECT_TRUE(results[0]->Incomplete());
  EXPECT_EQ(results[1]->end, TLiveMatches::End::Complete);
  EXPECT_EQ(results[1]->Count(), 2);
  EXPECT_TRUE(W().Details->Status->text().contains(U("共 2 处匹配"))) << W().Details->Status->text().toStdString();
  ASSERT_EQ(tips.size(), 2u);
  EXPECT_TRUE(tips[0].startsWith(U("标记不完整"))) << tips[0].toStdString();
  EXPECT_TRUE(tips[1].isEmpty());

  // A search the engine gives up keeps the marks found before and says why.
  SetMemoText(W().SMemo, U("1 ") + QString(40, QLatin1Char('a')));
  W().ERegEx->setText(U("\\d|(a+)+\\d"));
  WaitForLiveSearch();
  EXPECT_EQ(W().LiveSearch().Last()->end, TLiveMatches::End::GaveUp);
  EXPECT_EQ(Marks(), (Ranges{{0, 1, -1, -1}}));
  EXPECT_TRUE(W().SMemo->toolTip().contains(U("匹配次数上限"))) << W().SMemo->toolTip().toStdString();
  EXPECT_TRUE(W().Details->Status->text().contains(U("放弃"))) << W().Details->Status->text().toStdString();
}

// Puts the caret at `offset` of the memo's text, with `selected` characters
// behind it selected.
void PlaceCaret(TTestMemo* memo, int offset, int selected = 0) {
  QTextCursor cursor = memo->textCursor();
  cursor.setPosition(memo->DocumentPosition(offset));
  cursor.setPosition(memo->DocumentPosition(offset + selected), QTextCursor::KeepAnchor);
  memo->setTextCursor(cursor);
}

TEST_F(LiveWindowTest, AnEditMovesTheMarksBehindItAtOnceAndDropsTheMarksItTouches) {
  Open();
  // Offsets: 1, 4-5, 8-10, (line break 11), 12-15, 18.
  SetMemoText(W().SMemo, U("a1 b22 c333\n4444 e5"));
  Type(W().ERegEx, U("(\\d)\\d*"));
  WaitForLiveSearch();
  ASSERT_EQ(Marks(), (Ranges{{1, 2, 1, 2}, {4, 6, 4, 5}, {8, 11, 8, 9}, {12, 16, 12, 13}, {18, 19, 18, 19}}));
  // Each case is an edit, then the marks shown before any new search: a
  // dropped mark is an empty range at the edit.
  struct Case {
    const char* what;
    int at, selected;
    QString typed;  // empty: Delete
    Ranges shown;
  } cases[] = {
      {"a key inside a match", 5, 0, U("x"),
       {{1, 2, 1, 2}, {5, 5, 5, 5}, {9, 12, 9, 10}, {13, 17, 13, 14}, {19, 20, 19, 20}}},
      {"a key just behind a match, which might now go on", 2, 0, U("中"),
       {{2, 2, 2, 2}, {5, 7, 5, 6}, {9, 12, 9, 10}, {13, 17, 13, 14}, {19, 20, 19, 20}}},
      {"a key just in front of a match", 4, 0, U("y"),
       {{1, 2, 1, 2}, {4, 4, 4, 4}, {9, 12, 9, 10}, {13, 17, 13, 14}, {19, 20, 19, 20}}},
      {"a deletion over a line break joins two matches' lines", 10, 3, QString(),
       {{1, 2, 1, 2}, {4, 6, 4, 5}, {10, 10, 10, 10}, {10, 10, 10, 10}, {15, 16, 15, 16}}},
      {"a line break typed between two marks", 7, 0, U("\n"),
       {{1, 2, 1, 2}, {4, 6, 4, 5}, {9, 12, 9, 10}, {13, 17, 13, 14}, {19, 20, 19, 20}}},
  };
  const QRegularExpression wholeMatch(U("\\A\\d+\\z"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMemoText(W().SMemo, U("a1 b22 c333\n4444 e5"));
    WaitForLiveSearch();
    ASSERT_EQ(Marks().size(), 5u);
    W().SMemo->setFocus();
    PlaceCaret(W().SMemo, c.at, c.selected);
    if (c.typed.isEmpty()) {
      QTest::keyClick(W().SMemo, Qt::Key_Delete);
    } else {
      Type(W().SMemo, c.typed);
    }
    // No event has run since the key: the search is still waiting.
    ASSERT_TRUE(W().LiveSearch().Pending());
    EXPECT_EQ(Marks(), c.shown);
    // Every mark still shown holds a match of the text as it stands.
    const QString text = MemoText(W().SMemo);
    for (const std::vector<int>& mark : Marks()) {
      if (mark[1] == mark[0]) continue;
      EXPECT_TRUE(wholeMatch.match(text.mid(mark[0], mark[1] - mark[0])).hasMatch()) << mark[0];
    }
    // The new search then marks the text afresh.
    WaitForLiveSearch();
    int shown = 0;
    for (const std::vector<int>& mark : Marks()) {
      EXPECT_TRUE(wholeMatch.match(text.mid(mark[0], mark[1] - mark[0])).hasMatch()) << mark[0];
      ++shown;
    }
    int numbers = 0;
    for (auto it = QRegularExpression(U("\\d+")).globalMatch(text); it.hasNext(); it.next()) ++numbers;
    EXPECT_EQ(shown, numbers);
  }

  // A row of the match table chosen before the new search selects its
  // match where it stands now; a match the edit touched is not selected.
  SetMemoText(W().SMemo, U("a1 b22 c333\n4444 e5"));
  W().ShowDetails();
  WaitForLiveSearch();
  W().SMemo->setFocus();
  PlaceCaret(W().SMemo, 5);
  Type(W().SMemo, U("x"));
  ASSERT_TRUE(W().LiveSearch().Pending());
  emit W().Details->MatchChosen(2);
  EXPECT_EQ(W().SMemo->textCursor().selectedText(), U("333"));
  emit W().Details->MatchChosen(1);
  EXPECT_EQ(W().SMemo->textCursor().selectedText(), U("333"));
}

TEST_F(LiveWindowTest, MarksFollowEditsWhereALongLineIsHeldInPieces) {
  Open();
  // One line of 27,000 characters, held in pieces.
  const QString line = QStringLiteral("1 22 333 ").repeated(3000);
  Type(W().ERegEx, U("\\d+"));
  struct Case {
    const char* what;
    int fromBoundary, selected;  // the edit, from the first piece boundary
    QString typed;               // empty: Delete
  } cases[] = {
      {"a key at the boundary", 0, 0, U("7")},
      {"a key just in front of it", -1, 0, U("7")},
      {"a key behind it", 3, 0, U("7")},
      {"a deletion over it", -2, 4, QString()},
      {"a line break typed at it", 0, 0, U("\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMemoText(W().SMemo, line);
    WaitForLiveSearch();
    const QTextBlock second = W().SMemo->document()->begin().next();
    ASSERT_TRUE(second.isValid() && TTestMemo::Continues(second));
    const int boundary = W().SMemo->JoinedOffset(second.position());
    const Ranges before = Marks();
    ASSERT_EQ(before.size(), 9000u);
    W().SMemo->setFocus();
    const int at = boundary + c.fromBoundary;
    PlaceCaret(W().SMemo, at, c.selected);
    if (c.typed.isEmpty()) {
      QTest::keyClick(W().SMemo, Qt::Key_Delete);
    } else {
      Type(W().SMemo, c.typed);
    }
    ASSERT_TRUE(W().LiveSearch().Pending());
    // The marks in front stay, those behind move, those touched go.
    const int removed = c.selected;
    const int added = static_cast<int>(c.typed.size());
    Ranges expected;
    for (std::vector<int> mark : before) {
      if (mark[1] < at) {
      } else if (mark[0] > at + removed) {
        mark[0] += added - removed;
        mark[1] += added - removed;
      } else {
        mark[0] = mark[1] = at;
      }
      expected.push_back(mark);
    }
    EXPECT_EQ(Marks(), expected);
    EXPECT_EQ(MemoText(W().SMemo).size(), line.size() + added - removed);
  }
}

// Where the pieces of the memo's text start, in document positions: a move
// of piece ends changes them, never the joined text.
std::vector<int> PieceStarts(const TTestMemo* memo) {
  std::vector<int> starts;
  for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
    if (TTestMemo::Continues(b)) starts.push_back(b.position());
  }
  return starts;
}

// The marks shown that are not matches of "\\d+" in the text as it stands
// (every mark not dropped must be a whole run of digits); empty when all are.
std::string WrongDigitMarks(const TTestMemo* memo) {
  const TMemoMarks* marks = memo->Marks();
  if (!marks) return std::string();
  const QString text = memo->Text();
  auto digit = [&](int at) { return at >= 0 && at < text.size() && text.at(at).isDigit(); };
  std::string wrong;
  for (int m = 0; m < marks->MarkCount(); ++m) {
    int from = 0, to = 0;
    marks->Mark(m, from, to);
    if (to <= from) continue;  // dropped by an edit
    bool whole = to <= text.size() && !digit(from - 1) && !digit(to);
    for (int i = from; whole && i < to; ++i) whole = digit(i);
    if (!whole) wrong += std::to_string(from) + ".." + std::to_string(to) + " ";
  }
  return wrong;
}

// The memo moves piece ends to fill the rows on screen after a scroll or a
// resize, and after an edit once the typing pauses. The joined text stays as
// it was: the marks stay where they are, and no new search starts. Undo and
// redo take a move with the edit next to it; the marks shown after them are
// matches of the text as it then stands.
TEST_F(LiveWindowTest, MovesOfPieceEndsKeepTheMarksAndStartNoSearch) {
  Open();
  const QString line = QStringLiteral("1 22 333 ").repeated(6000);  // four pieces
  Type(W().ERegEx, U("\\d+"));
  SetMemoText(W().SMemo, line + U("\nend"));
  WaitForLiveSearch();
  TTestMemo* memo = W().SMemo;
  ASSERT_GE(PieceStarts(memo).size(), 3u);
  const Ranges marks = Marks();
  ASSERT_EQ(marks.size(), 18000u);
  QSignalSpy changes(memo, &QPlainTextEdit::textChanged);
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"scrolled to the first piece end",
       [&] {
         QTextCursor at(memo->document());
         at.setPosition(PieceStarts(memo).front());
         memo->setTextCursor(at);
         memo->ensureCursorVisible();
       }},
      {"narrowed by the splitter", [&] { W().Splitter2->MoveBy(-40); }},
      {"scrolled to the last piece end",
       [&] {
         QTextCursor at(memo->document());
         at.setPosition(PieceStarts(memo).back());
         memo->setTextCursor(at);
         memo->ensureCursorVisible();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> before = PieceStarts(memo);
    const quint64 version = memo->TextVersion();
    c.act();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PieceStarts(memo) != before; }, 10000)) << "piece ends moved";
    EXPECT_FALSE(W().LiveSearch().Pending()) << "no search for a move";
    EXPECT_EQ(memo->TextVersion(), version);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(Marks(), marks);
    EXPECT_TRUE(MemoText(memo) == line + U("\nend"));
  }

  // A key typed at the piece end on screen; once the typing pauses the
  // piece ends follow, and the search marks the text with the key.
  const int boundary = memo->JoinedOffset(PieceStarts(memo).back());
  memo->setFocus();
  PlaceCaret(memo, boundary);
  const std::vector<int> beforeTyping = PieceStarts(memo);
  Type(memo, U("7"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return PieceStarts(memo) != beforeTyping && !W().LiveSearch().Pending(); }, 10000))
      << "piece ends moved after the typing";
  const QString typed = MemoText(memo);
  EXPECT_EQ(typed.size(), line.size() + 4 + 1);
  EXPECT_EQ(WrongDigitMarks(memo), "");
  for (const bool undo : {true, false, true}) {
    SCOPED_TRACE(undo ? "undo" : "redo");
    QTest::keySequence(memo, undo ? QKeySequence::Undo : QKeySequence::Redo);
    EXPECT_TRUE(MemoText(memo) == (undo ? line + U("\nend") : typed)) << "the edit and the move as one step";
    // At once, the marks moved past the edit; then those of a new search.
    EXPECT_EQ(WrongDigitMarks(memo), "");
    WaitForLiveSearch();
    EXPECT_EQ(WrongDigitMarks(memo), "");
    const QString now = MemoText(memo);
    std::size_t runs = 0;
    for (int i = 0; i < now.size(); ++i) runs += now.at(i).isDigit() && (i == 0 || !now.at(i - 1).isDigit());
    EXPECT_EQ(Marks().size(), runs);
  }
}

TEST_F(LiveWindowTest, TheMarksOfASearchStoppedByAnEditFollowTheEdit) {
  Open();
  // Two digits at once, then a search that would take minutes; an edit
  // stops it, and the marks it found go on screen moved past the edit.
  std::vector<Ranges> shownAtResult;
  QObject::connect(&W().LiveSearch(), &TLiveSearch::Updated, [&] { shownAtResult.push_back(Marks()); });
  SetMemoText(W().SMemo, U("1 2 ") + QStringLiteral("ab").repeated(100000));
  W().ERegEx->setText(U("(\\d)|(a|b)*[cd]"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return W().LiveSearch().Running(); }, 60000));
  shownAtResult.clear();
  W().SMemo->setFocus();
  PlaceCaret(W().SMemo, 1);
  Type(W().SMemo, U("0"));  // "10 2 abab..."
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shownAtResult.empty(); }, 60000));
  EXPECT_EQ(W().LiveSearch().Last()->end, TLiveMatches::End::Stopped);
  // The search may have been stopped before it found both.
  const Ranges moved{{1, 1, 1, 1, -1, -1}, {3, 4, 3, 4, -1, -1}};
  ASSERT_LE(shownAtResult.front().size(), moved.size());
  EXPECT_TRUE(std::equal(shownAtResult.front().begin(), shownAtResult.front().end(), moved.begin()))
      << ::testing::PrintToString(shownAtResult.front());
  W().ERegEx->setText(U("(\\d)"));
  WaitForLiveSearch();
  EXPECT_EQ(Marks(), (Ranges{{0, 1, 0, 1}, {1, 2, 1, 2}, {3, 4, 3, 4}}));
  // Marks as old as a whole new text are not shown.
  shownAtResult.clear();
  W().ERegEx->setText(U("(\\d)|(a|b)*[cd]"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return W().LiveSearch().Running(); }, 60000));
  SetMemoText(W().SMemo, U("abc"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shownAtResult.empty(); }, 60000));
  for (const std::vector<int>& mark : shownAtResult.front()) EXPECT_EQ(mark[0], mark[1]);
  WaitForLiveSearch();
  EXPECT_EQ(Marks(), (Ranges{{0, 3, -1, -1, 1, 2}}));
}

TEST_F(LiveWindowTest, APatternThatDoesNotCompileIsMarkedWhereItBreaksWithoutABox) {
  Open();
  auto* mark = W().ERegEx->findChild<QWidget*>(QStringLiteral("ERegExErrorMark"));
  ASSERT_NE(mark, nullptr);
  struct Case {
    const char* pattern;
    int offset;  // characters; the engine counts bytes
  };
  const Case cases[] = {{"年)", 1}, {"ab(c", 4}, {"中文[", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    W().ERegEx->setText(U(c.pattern));
    WaitForLiveSearch();
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->property("errorOffset").toInt(), c.offset);
    EXPECT_TRUE(W().ERegEx->toolTip().startsWith(U("TRegexMatcher.Compile() - Error in regex at offset")))
        << W().ERegEx->toolTip().toStdString();
    EXPECT_TRUE(Boxes().shown.empty());
    // 测试 still shows its box, in the tool tip's words.
    QTest::mouseClick(W().TBTest, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !W().TestRunning(); }, 60000));
    ASSERT_EQ(Boxes().shown.size(), 1u);
    EXPECT_EQ(Boxes().shown[0], W().ERegEx->toolTip());
    Boxes().shown.clear();
  }
  // The status line of 匹配详情 says it too.
  W().ShowDetails();
  EXPECT_EQ(W().Details->Status->text(), W().ERegEx->toolTip());
  W().ERegEx->setText(U("中文"));
  WaitForLiveSearch();
  EXPECT_FALSE(mark->isVisible());
  EXPECT_TRUE(W().ERegEx->toolTip().isEmpty());
}

TEST_F(LiveWindowTest, TheMatchTableListsEveryMatchWithItsSubExpressions) {
  Open();
  SetMemoText(W().SMemo, U("2024-12 年1999-1x\n无"));
  W().ERegEx->setText(U("(?P<year>\\d{4})-(\\d+)(x)?"));
  QTest::keyClick(W().ERegEx, Qt::Key_F2);
  ASSERT_TRUE(W().Details->isVisible());
  EXPECT_EQ(W().Details->windowTitle(), U("匹配详情"));
  WaitForLiveSearch();
  TMatchTableModel& model = *W().Details->Model;
  ASSERT_EQ(model.rowCount(), 2) << Cell(0, 3).toStdString() << " " << MemoText(W().SMemo).toStdString();
  ASSERT_EQ(model.columnCount(), 7);
  QStringList heads;
  for (int c = 0; c < model.columnCount(); ++c) heads << model.headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(heads, (QStringList{U("序号"), U("位置"), U("长度"), U("文本"), U("year"), U("子项2"), U("子项3")}));
  // Positions count bytes from 1, as the step lines do: 年 takes two.
  const QStringList first = {U("1"), U("1"), U("7"), U("2024-12"), U("2024"), U("12"), U("")};
  const QStringList second = {U("2"), U("11"), U("7"), U("1999-1x"), U("1999"), U("1"), U("x")};
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(Cell(0, c), first[c]) << c;
    EXPECT_EQ(Cell(1, c), second[c]) << c;
  }
  // A sub-expression that took no part is empty and grey.
  EXPECT_TRUE(model.index(0, 6).data(Qt::BackgroundRole).isValid());
  EXPECT_FALSE(model.index(1, 6).data(Qt::BackgroundRole).isValid());
  EXPECT_TRUE(W().Details->Status->text().contains(U("共 2 处匹配"))) << W().Details->Status->text().toStdString();
  EXPECT_TRUE(W().Details->Status->text().contains(U("毫秒")));

  // Copying the selected rows gives tab-separated text.
  W().Details->Table->selectAll();
  W().Details->CopySelectedRows();
  EXPECT_EQ(QApplication::clipboard()->text(), U("1\t1\t7\t2024-12\t2024\t12\t\n2\t11\t7\t1999-1x\t1999\t1\tx\n"));
  // A cell holding a tab, a line break or a quote is quoted.
  W().ERegEx->setText(U("x\\r\\n无|\""));
  SetMemoText(W().SMemo, U("1x\n无\"\n"));
  WaitForLiveSearch();
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(Cell(0, 3), U("x↵无"));
  EXPECT_EQ(model.RowsAsText({0, 1}), U("1\t2\t5\t\"x\r\n无\"\n2\t7\t1\t\"\"\"\"\n"));
}

TEST_F(LiveWindowTest, SelectingARowSelectsItsMatchAndTheCaretSelectsTheRow) {
  Open();
  SetMemoText(W().SMemo, U("甲12乙345丙6"));
  W().ERegEx->setText(U("\\d+"));
  W().ShowDetails();
  WaitForLiveSearch();
  ASSERT_EQ(W().Details->Model->rowCount(), 3);
  W().Details->Table->selectRow(1);
  EXPECT_EQ(W().SMemo->textCursor().selectedText(), U("345"));
  QTextCursor caret = W().SMemo->textCursor();
  caret.setPosition(9);  // in 6
  W().SMemo->setTextCursor(caret);
  EXPECT_EQ(W().Details->Table->currentIndex().row(), 2);
  caret.setPosition(0);  // on no match
  W().SMemo->setTextCursor(caret);
  EXPECT_TRUE(W().Details->Table->selectionModel()->selectedRows().isEmpty());
}

TEST_F(LiveWindowTest, LiveMarksCanBeSwitchedOffAndTheChoiceIsRemembered) {
  Open();
  SetMemoText(W().SMemo, U("a1"));
  W().ERegEx->setText(U("\\d"));
  WaitForLiveSearch();
  EXPECT_EQ(Marks(), (Ranges{{1, 2}}));
  auto* switchAction = W().findChild<QAction*>(QStringLiteral("LiveMarks"));
  ASSERT_NE(switchAction, nullptr);
  EXPECT_TRUE(switchAction->isChecked());
  switchAction->trigger();
  EXPECT_EQ(W().SMemo->Marks(), nullptr);
  W().ERegEx->setText(U("a"));
  WaitForLiveSearch();
  EXPECT_EQ(W().SMemo->Marks(), nullptr);
  // The error mark stays: it costs no search.
  W().ERegEx->setText(U("a("));
  WaitForLiveSearch();
  EXPECT_TRUE(W().ERegEx->findChild<QWidget*>(QStringLiteral("ERegExErrorMark"))->isVisible());

  window_.reset();
  Open();
  EXPECT_FALSE(W().LiveMarksShown());
  W().SetLiveMarksShown(true);
  SetMemoText(W().SMemo, U("a1"));
  W().ERegEx->setText(U("\\d"));
  WaitForLiveSearch();
  EXPECT_EQ(Marks(), (Ranges{{1, 2}}));
}

TEST_F(LiveWindowTest, TheDetailsWindowRemembersItsPlaceAndClosesWithTheMainWindow) {
  Open();
  auto* button = W().findChild<QToolButton*>(QStringLiteral("TBDetails"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), U("详情"));
  EXPECT_EQ(button->toolTip(), U("匹配详情"));
  EXPECT_FALSE(button->icon().isNull());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(W().Details->isVisible());
  W().Details->resize(640, 420);
  W().close();
  EXPECT_FALSE(W().Details->isVisible());
  window_.reset();
  Open();
  W().ShowDetails();
  EXPECT_EQ(W().Details->size(), QSize(640, 420));
}

TEST_F(LiveWindowTest, F5AndCtrlEnterRunTheTestAndF2KeepsEditingTreeLabels) {
  Open();
  SetMemoText(W().SMemo, U("a1"));
  W().ERegEx->setText(U("\\d"));
  const struct {
    QWidget* where;
    QKeyCombination keys;
  } presses[] = {{W().SMemo, Qt::Key_F5}, {W().ERegEx, Qt::CTRL | Qt::Key_Return}, {W().SMemo, Qt::CTRL | Qt::Key_Return},
                 {W().OptRC, Qt::CTRL | Qt::Key_Enter}};
  for (const auto& press : presses) {
    W().DMemo->Clear();
    press.where->setFocus();
    QTest::keyClick(press.where, press.keys.key(), press.keys.keyboardModifiers());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !W().TestRunning() && !MemoText(W().DMemo).isEmpty(); }, 60000))
        << press.where->objectName().toStdString();
    EXPECT_EQ(MemoText(W().DMemo), U("第 1次->\na◆\n"));
  }
  EXPECT_EQ(MemoText(W().SMemo), U("a1"));  // Ctrl+Enter typed no line break
  // In the tree F2 edits the label as before; elsewhere it opens 匹配详情.
  W().DBTree->setFocus();
  QTest::keyClick(W().DBTree, Qt::Key_F2);
  EXPECT_FALSE(W().Details->isVisible());
  QTest::keyClick(W().DMemo, Qt::Key_F2);
  EXPECT_TRUE(W().Details->isVisible());
}

TEST_F(LiveWindowTest, TabReachesTheDetailsButtonAndTheTableIsReadByScreenReaders) {
  Open();
  W().TBAbout->setFocus();
  QTest::keyClick(W().TBAbout, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), W().TBDetails);

  SetMemoText(W().SMemo, U("x12 y3"));
  W().ERegEx->setText(U("(?P<n>\\d+)"));
  W().ShowDetails();
  WaitForLiveSearch();
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(W().Details->Table);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->role(), QAccessible::Table);
  QAccessibleTableInterface* cells = table->tableInterface();
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells->rowCount(), 2);
  EXPECT_EQ(cells->columnCount(), 5);
  EXPECT_EQ(cells->columnDescription(4), U("n"));
  ASSERT_NE(cells->cellAt(1, 3), nullptr);
  EXPECT_EQ(cells->cellAt(1, 3)->text(QAccessible::Name), U("3"));
  EXPECT_EQ(cells->cellAt(0, 1)->text(QAccessible::Name), U("2"));
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(W().Details);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->text(QAccessible::Name), U("匹配详情"));
  // Tab goes from the table on to the status line, and on round the window.
  W().Details->Table->setFocus();
  QTest::keyClick(W().Details->Table, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), W().Details->Table);

  // The pages' newer controls are on the way of Tab and read by their name;
  // the expected output, a test memo, reads as an editable text.
  // (The expected output is in a box that is ticked to use it.)
  W().TestCases->OutputBox->setChecked(true);
  const struct {
    QWidget* page;
    QWidget* control;
    const char* name;
    QAccessible::Role role;
  } controls[] = {
      {W().Debug, W().Debug->StartChoice, "起点", QAccessible::ComboBox},
      {W().TestCases, W().TestCases->OutputEdit, "预期输出", QAccessible::EditableText},
  };
  for (const auto& c : controls) {
    W().Details->Pages->setCurrentWidget(c.page);
    QWidget* first = c.page->nextInFocusChain();
    while (!first->isVisible() || !first->isEnabled() || !(first->focusPolicy() & Qt::TabFocus)) first = first->nextInFocusChain();
    first->setFocus();
    bool reached = false;
    for (int i = 0; i < 100 && !reached; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      reached = QApplication::focusWidget() == c.control;
    }
    EXPECT_TRUE(reached) << c.name;
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(c.control);
    ASSERT_NE(shown, nullptr) << c.name;
    EXPECT_EQ(shown->role(), c.role) << c.name;
    // A combo box on Linux is named by its current entry; its label is a
    // relation, which the accessible name stands for here.
    EXPECT_EQ(c.control->accessibleName(), U(c.name));
  }
  const auto labels = QAccessible::queryAccessibleInterface(W().Debug->StartChoice)->relations(QAccessible::Label);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front().first->text(QAccessible::Name), U("起点："));
  W().TestCases->OutputEdit->SetText(U("第一行\n第二行"));
  W().TestCases->OutputEdit->FinishLoading();
  QAccessibleInterface* output = QAccessible::queryAccessibleInterface(W().TestCases->OutputEdit);
  EXPECT_EQ(output->role(), QAccessible::EditableText);
  ASSERT_NE(output->textInterface(), nullptr);
  EXPECT_EQ(output->textInterface()->text(0, output->textInterface()->characterCount()), U("第一行\n第二行"));
}

}  // namespace

TEST_F(LiveWindowTest, ProfileAndTraceTakeTheWholeTextReadBySlicesWithoutHoldingTheWindowUp) {
  Open();
  W().ERegEx->setText(U("\\d+"));
  // Lines of many of the reader's slices, with a number in each; the last
  // line is "中12" (a character of two bytes before the number).
  QString text;
  const int lines = 40000;
  for (int i = 0; i < lines; ++i) text += QStringLiteral("line %1 of a text of some length\n").arg(i);
  text += U("中12");
  struct Case {
    const char* name;
    bool loading;  // the text is still going into the memo when asked for
  };
  for (const Case& c : {Case{"loaded", false}, Case{"loading", true}}) {
    SCOPED_TRACE(c.name);
    W().SMemo->SetText(text);
    if (!c.loading) W().SMemo->FinishLoading();
    ASSERT_EQ(W().SMemo->Loading(), c.loading);
    // 分析 returns at once, busy until the inputs came and ran.
    W().Profile->Start();
    EXPECT_TRUE(W().Profile->Running());
    EXPECT_FALSE(W().Profile->TBProfile->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !W().Profile->Running(); }, 60000));
    EXPECT_TRUE(W().Profile->LastProfile().ran) << W().Profile->ProfileStatus->text().toStdString();
    EXPECT_EQ(W().Profile->LastProfile().matches, lines + 1);
    EXPECT_TRUE(W().Profile->TBProfile->isEnabled());

    // 跟踪 from the caret, which is read with the text: at "12" behind "中"
    // (bytes: every line break is CR LF, 中 two bytes).
    ASSERT_FALSE(W().SMemo->Loading());
    QTextCursor cursor = W().SMemo->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 2);
    W().SMemo->setTextCursor(cursor);
    W().Debug->StartChoice->setCurrentIndex(static_cast<int>(TDebugPage::Start::Caret));
    W().Debug->Trace();
    EXPECT_TRUE(W().Debug->Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !W().Debug->Busy(); }, 60000));
    ASSERT_TRUE(W().Debug->Debugger()) << W().Debug->StepStatus->text().toStdString();
    const std::int64_t bytesBefore = static_cast<std::int64_t>(text.size()) - 2 + 1 + lines;
    EXPECT_EQ(W().Debug->StartPosition->value(), bytesBefore + 1);
  }

  // Stopped while the text is being read: nothing runs, and a trace shown
  // stays.
  W().SMemo->SetText(text + QStringLiteral("3"));
  W().SMemo->FinishLoading();
  W().Profile->Start();
  ASSERT_TRUE(W().Profile->Running());
  W().Profile->Stop();
  EXPECT_FALSE(W().Profile->Running());
  EXPECT_EQ(W().Profile->ProfileStatus->text(), U("分析已停止，什么也没有数。"));
  EXPECT_EQ(W().Profile->LastProfile().matches, lines + 1);  // the profile shown stays
  EXPECT_TRUE(W().Profile->TBProfile->isEnabled());
  W().Debug->Trace();
  ASSERT_TRUE(W().Debug->Busy());
  W().Debug->Stop();
  EXPECT_FALSE(W().Debug->Busy());
  EXPECT_TRUE(W().Debug->Debugger());
  EXPECT_TRUE(W().Debug->TBTrace->isEnabled());

  // A pattern the code page cannot hold is refused with the field named.
  W().ERegEx->setText(U("\\d+\xF0\x9F\x98\x80"));
  W().Profile->Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W().Profile->Running(); }, 60000));
  EXPECT_TRUE(W().Profile->ProfileStatus->text().contains(U("正则表达式"))) << W().Profile->ProfileStatus->text().toStdString();
}

TEST_F(LiveWindowTest, TheTableFollowsEditsUntilTheNextSearchAndTheCaretFindsTheRowsWhereTheyAreNow) {
  Open();
  // Bytes: 甲 and the others are two each, the line break is CR LF.
  SetMemoText(W().SMemo, U("甲12乙345丙6\n7"));
  W().ERegEx->setText(U("\\d+"));
  W().ShowDetails();
  WaitForLiveSearch();
  ASSERT_EQ(W().Details->Model->rowCount(), 4);
  auto positions = [&] {
    std::vector<int> found;
    for (int row = 0; row < W().Details->Model->rowCount(); ++row) found.push_back(Cell(row, 1).toInt());
    return found;
  };
  auto grey = [&] {
    std::vector<bool> found;
    for (int row = 0; row < W().Details->Model->rowCount(); ++row) {
      found.push_back(W().Details->Model->index(row, 1).data(Qt::ForegroundRole).isValid());
    }
    return found;
  };
  auto caretAt = [&](int offset) {
    QTextCursor caret = W().SMemo->textCursor();
    caret.setPosition(W().SMemo->DocumentPosition(offset));
    W().SMemo->setTextCursor(caret);
    return W().Details->Table->selectionModel()->selectedRows().isEmpty() ? -1
                                                                        : W().Details->Table->currentIndex().row();
  };
  EXPECT_EQ(positions(), (std::vector<int>{3, 7, 12, 15}));

  // Each edit is looked at before the next search can start (no events in
  // between): the rows behind it move with it, a match it touches is grey.
  struct Case {
    const char* name;
    int at;           // caret, characters
    int removed;      // Backspace presses there
    const char* typed;
    std::vector<int> positions;
    std::vector<bool> grey;
    std::vector<std::pair<int, int>> caretRows;  // caret offset now -> row
  };
  const Case cases[] = {
      {"a character of two bytes typed behind 12", 3, 0, "中", {3, 9, 14, 17}, {true, false, false, false},
       {{2, -1}, {6, 1}, {10, 2}, {12, 3}}},
      {"a line break typed in 345", 5, 0, "\n", {3, 7, 14, 17}, {false, true, false, false},
       {{2, 0}, {5, -1}, {10, 2}, {12, 3}}},
      {"the line break before 7 removed", 10, 1, "", {3, 7, 12, 15}, {false, false, true, true},
       {{1, 0}, {6, 1}, {9, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMemoText(W().SMemo, U("甲12乙345丙6\n7"));
    WaitForLiveSearch();
    ASSERT_EQ(positions(), (std::vector<int>{3, 7, 12, 15}));
    caretAt(c.at);
    for (int i = 0; i < c.removed; ++i) QTest::keyClick(W().SMemo, Qt::Key_Backspace);
    Type(W().SMemo, U(c.typed));
    EXPECT_EQ(positions(), c.positions);
    EXPECT_EQ(grey(), c.grey);
    for (const auto& [offset, row] : c.caretRows) EXPECT_EQ(caretAt(offset), row) << "caret at " << offset;
    // A row behind the edit selects its match where it is now; a touched
    // one selects nothing.
    for (int row = 0; row < 4; ++row) {
      W().Details->Table->clearSelection();
      caretAt(0);
      W().Details->Table->selectRow(row);
      const QString selected = W().SMemo->textCursor().selectedText();
      if (c.grey[static_cast<std::size_t>(row)]) {
        EXPECT_EQ(selected, QString()) << "row " << row;
      } else {
        EXPECT_EQ(selected, Cell(row, 3)) << "row " << row;
      }
    }
    // The next search brings the rows of the text as it is.
    WaitForLiveSearch();
    EXPECT_EQ(grey(), std::vector<bool>(static_cast<std::size_t>(W().Details->Model->rowCount()), false));
  }

  // More edits than the memo keeps: every row is grey until the next search.
  SetMemoText(W().SMemo, U("甲12乙345丙6\n7"));
  WaitForLiveSearch();
  caretAt(0);
  Type(W().SMemo, QString(70, QLatin1Char('x')));
  EXPECT_EQ(grey(), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(caretAt(75), -1);
  WaitForLiveSearch();
  EXPECT_EQ(positions(), (std::vector<int>{73, 77, 82, 85}));
}

