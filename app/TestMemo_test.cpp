// The test memo holds a long line in pieces. Edited key by key, it must give
// exactly the text, caret and clipboard that a plain memo holding the line
// whole gives for the same keys.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QScrollBar>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <random>
#include <tuple>

#include "app/TestMemo.h"
#include "app/WindowControls.h"

void PrintTo(const QString& text, std::ostream* os);

namespace {

// The caret's place in the joined text: document positions less the piece
// boundaries before it.
int JoinedPosition(const TTestMemo& memo, int position) {
  int boundaries = 0;
  for (QTextBlock b = memo.document()->begin(); b.isValid() && b.position() <= position; b = b.next()) {
    if (TTestMemo::Continues(b)) ++boundaries;
  }
  return position - boundaries;
}

// The document position of a place in the joined text (at a boundary
// between pieces: the end of the earlier piece).
int DocumentPosition(const TTestMemo& memo, int joined) {
  int position = joined;
  for (QTextBlock b = memo.document()->begin().next(); b.isValid() && b.position() <= position; b = b.next()) {
    if (TTestMemo::Continues(b)) ++position;
  }
  return position;
}

QString LongLine(int length, int seed) {
  QString line;
  for (int i = 0; line.size() < length; ++i) line += QString::number((i * 7 + seed) % 1000) + (i % 5 ? QString() : QStringLiteral(" "));
  line.resize(length);
  return line;
}

void SetCaret(QPlainTextEdit& edit, int position, int anchor) {
  QTextCursor c = edit.textCursor();
  c.setPosition(anchor);
  c.setPosition(position, QTextCursor::KeepAnchor);
  edit.setTextCursor(c);
}

TEST(TestMemoTest, ALongLineHeldInPiecesEditsAsOneLine) {
  const QString text = QStringLiteral("short\n") + LongLine(3 * TTestMemo::kLongLine + 123, 1) + QStringLiteral("\nend");
  TTestMemo memo;
  memo.SetText(text);
  memo.FinishLoading();
  ASSERT_GT(memo.document()->blockCount(), 4) << "the long line is held in pieces";
  QPlainTextEdit plain;
  plain.setPlainText(text);
  ASSERT_EQ(MemoText(&memo), text);

  // A paste holding a long line and line breaks, into either memo.
  const QString pasted = QStringLiteral("p1\r\n") + LongLine(TTestMemo::kLongLine + 50, 2) + QStringLiteral("\rp3");
  const std::vector<QKeySequence> keys = {
      QKeySequence(Qt::Key_X),         QKeySequence(Qt::Key_Return),    QKeySequence(Qt::Key_Backspace),
      QKeySequence(Qt::Key_Delete),    QKeySequence(Qt::Key_Left),      QKeySequence(Qt::Key_Right),
      QKeySequence(QKeySequence::Undo), QKeySequence(QKeySequence::Redo), QKeySequence(QKeySequence::Cut),
      QKeySequence(QKeySequence::Paste), QKeySequence(QKeySequence::SelectNextChar),
      QKeySequence(QKeySequence::SelectPreviousChar)};
  std::mt19937 random(7);
  for (int step = 0; step < 400; ++step) {
    // Caret (and selection) at a random place, often next to a boundary.
    const int length = static_cast<int>(MemoText(&plain).size());
    std::vector<int> near;
    for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next()) {
      if (TTestMemo::Continues(b)) near.push_back(JoinedPosition(memo, b.position()));
    }
    int at = static_cast<int>(random() % (length + 1));
    if (!near.empty() && random() % 2) at = std::clamp(near[random() % near.size()] + static_cast<int>(random() % 5) - 2, 0, length);
    const int anchor = random() % 4 ? at : std::clamp(at - static_cast<int>(random() % 3) - 1, 0, length);
    SetCaret(plain, at, anchor);
    SetCaret(memo, DocumentPosition(memo, at), DocumentPosition(memo, anchor));

    const QKeySequence key = keys[random() % keys.size()];
    if (key == QKeySequence(QKeySequence::Paste)) QGuiApplication::clipboard()->setText(random() % 3 ? pasted : QStringLiteral("q"));
    QTest::keySequence(&plain, key);
    const QString clipboard = QGuiApplication::clipboard()->text();
    if (key == QKeySequence(QKeySequence::Cut)) QGuiApplication::clipboard()->clear();
    QTest::keySequence(&memo, key);
    memo.FinishLoading();

    const std::string what = "step " + std::to_string(step) + ": " + key.toString().toStdString() + " at " +
                             std::to_string(at) + "/" + std::to_string(anchor);
    ASSERT_EQ(MemoText(&memo), MemoText(&plain)) << what;
    // Undo and redo put the caret where the undo history says; the memo's
    // history holds the pieces' marks too, so only the text must agree.
    const bool history = key == QKeySequence(QKeySequence::Undo) || key == QKeySequence(QKeySequence::Redo);
    if (!history) {
      ASSERT_EQ(JoinedPosition(memo, memo.textCursor().position()), plain.textCursor().position()) << what;
    }
    if (key == QKeySequence(QKeySequence::Cut) && anchor != at) {
      ASSERT_EQ(QGuiApplication::clipboard()->text(), clipboard) << what;
    }
  }
}



// Drags the selection of `memo` from `from` to the point `to` gives once the
// drag runs (viewport points; the memo may scroll as the drag starts) with
// the mouse, as the user does: the platform's drag loop takes the moves and
// the release that a timer sends.
void DragSelection(QPlainTextEdit& memo, QPoint from, const std::function<QPoint()>& to) {
  QWindow* window = memo.window()->windowHandle();
  const auto inWindow = [&](QPoint p) { return memo.viewport()->mapTo(memo.window(), p); };
  QTest::mousePress(window, Qt::LeftButton, {}, inWindow(from));
  QTimer::singleShot(100, [&] {
    const QPoint target = inWindow(to());
    QTest::mouseMove(window, target);
    QTest::qWait(50);
    QTest::mouseMove(window, target + QPoint(1, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, target);
  });
  QTest::mouseMove(window, inWindow(from + QPoint(QApplication::startDragDistance() + 10, 0)));
  QTest::qWait(300);
}

// `line` (longer than a piece, without a blank) and three short lines pasted,
// with characters 16,381 to 16,387 selected with Shift+Right: the selection
// holds the first boundary between pieces.
void SelectAcrossTheBoundary(TTestMemo& memo, const QString& line) {
  memo.setFocus();
  QGuiApplication::clipboard()->setText(line + QStringLiteral("\nabc\ndef\nghi\n"));
  QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
  memo.FinishLoading();
  QTextCursor caret = memo.textCursor();
  caret.setPosition(DocumentPosition(memo, TTestMemo::kLongLine - 3));
  memo.setTextCursor(caret);
  for (int i = 0; i < 6; ++i) QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
  ASSERT_EQ(memo.textCursor().selectedText().size(), 6 + 1) << "the selection holds the boundary";
}

// The end of the line "ghi", in viewport coordinates.
QPoint EndOfLastLine(TTestMemo& memo) {
  QTextCursor last(memo.document());
  last.movePosition(QTextCursor::End);
  last.movePosition(QTextCursor::PreviousBlock);
  last.movePosition(QTextCursor::EndOfBlock);
  return memo.cursorRect(last).center() + QPoint(2, 0);
}

TEST(TestMemoTest, DroppingTextOnALineHeldInPiecesPutsItInOnce) {
  TTestMemo memo;
  memo.resize(300, 300);
  memo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
  SelectAcrossTheBoundary(memo, QStringLiteral("x").repeated(TTestMemo::kLongLine + 100));
  // A drop from elsewhere, as the platform delivers it: enter, move, drop.
  QMimeData data;
  data.setText(QStringLiteral("yy\n") + QStringLiteral("z").repeated(TTestMemo::kLongLine + 5));
  const QPoint at = EndOfLastLine(memo);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(memo.viewport(), &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(memo.viewport(), &move);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(memo.viewport(), &drop);
  memo.FinishLoading();
  EXPECT_EQ(MemoText(&memo), QStringLiteral("x").repeated(TTestMemo::kLongLine + 100) + QStringLiteral("\nabc\ndef\nghiyy\n") +
                                 QStringLiteral("z").repeated(TTestMemo::kLongLine + 5) + QStringLiteral("\n"));
  QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(MemoText(&memo), QStringLiteral("x").repeated(TTestMemo::kLongLine + 100) + QStringLiteral("\nabc\ndef\nghi\n"));
}

// Only a real platform runs a drag (the offscreen one refuses every drag):
// CTest runs this once more under a virtual X server (WindowDragUnderX).
// Dropped a row or a few rows further down the same line, the selection
// used to end the program (the layout of the line was read inside Qt's
// drop); dropped on a later line it did not.
TEST(TestMemoTest, DraggingASelectionAcrossAPieceBoundaryMovesIt) {
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) GTEST_SKIP() << "needs a display (xcb)";
  struct Case {
    const char* what;
    int to;  // where in the line the text is dropped; 0: at the end of the last line
  };
  for (const Case& c : {Case{"a row or so down in the line", TTestMemo::kLongLine + 40},
                        Case{"some rows down in the line", TTestMemo::kLongLine + 400},
                        Case{"the end of the last line", 0}}) {
    SCOPED_TRACE(c.what);
    TTestMemo memo;
    memo.resize(300, 700);
    memo.show();
    memo.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    QTest::qWait(300);
    // Digits, so that a move inside the line would show too; the second
    // piece runs on for dozens of rows.
    const int length = TTestMemo::kLongLine + 3000;
    const QString line = QStringLiteral("0123456789").repeated(length / 10 + 1).left(length);
    SelectAcrossTheBoundary(memo, line);
    if (HasFatalFailure()) return;
    QTextCursor inside(memo.document());
    inside.setPosition(DocumentPosition(memo, TTestMemo::kLongLine - 1));
    QTextCursor target(memo.document());
    target.setPosition(DocumentPosition(memo, c.to));
    const QPoint start = memo.cursorRect(inside).center() - QPoint(3, 0);
    // The memo may scroll as the drag starts: the target is found once the
    // drag runs.
    DragSelection(memo, start, [&] {
      if (c.to == 0) {
        memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
        QApplication::processEvents();
        return EndOfLastLine(memo);
      }
      return memo.cursorRect(target).center();
    });
    const QString moved = line.mid(TTestMemo::kLongLine - 3, 6);
    QString expected = line + QStringLiteral("\nabc\ndef\nghi") + (c.to == 0 ? moved : QString()) + QStringLiteral("\n");
    if (c.to != 0) expected.insert(c.to, moved);
    expected.remove(TTestMemo::kLongLine - 3, 6);
    EXPECT_EQ(MemoText(&memo), expected);
  }
}

TEST(TestMemoTest, KeysTypedWhileABigPasteGoesInAreKept) {
  TTestMemo memo;
  memo.resize(300, 300);
  memo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
  memo.setFocus();
  QString big;
  for (int i = 0; big.size() < 4 * 1024 * 1024; ++i) big += QStringLiteral("第%1行 some words\n").arg(i);
  QGuiApplication::clipboard()->setText(big);
  QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(memo.Loading()) << "the paste goes in by parts";
  // Typed while the parts go in: kept, and handled after the last part.
  QTest::keyClicks(&memo, QStringLiteral("XYZ"));
  QTest::keyClick(&memo, Qt::Key_Backspace);
  QTest::keyClick(&memo, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !memo.Loading(); }, 60000));
  EXPECT_EQ(MemoText(&memo), big + QStringLiteral("XY\n"));
  // A run or a save reads the text at once: the held keys are in it too.
  QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClicks(&memo, QStringLiteral("Q"));
  memo.FinishLoading();
  EXPECT_EQ(MemoText(&memo), big + QStringLiteral("XY\n") + big + QStringLiteral("Q"));
}

TEST(TestMemoTest, ReadersAndWordStepsSeeOneLineAcrossThePieces) {
  TTestMemo memo;
  memo.resize(300, 300);
  memo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
  const QString line = QStringLiteral("word ").repeated(60000);  // 300,000 characters
  memo.SetText(line + QStringLiteral("\n中文"));
  memo.FinishLoading();
  ASSERT_GT(memo.document()->blockCount(), 10) << "the line is held in pieces";
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&memo);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->state().editable);
  QAccessibleTextInterface* reader = accessible->textInterface();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->characterCount(), line.size() + 3);
  EXPECT_EQ(reader->text(0, reader->characterCount()), line + QStringLiteral("\n中文"));
  EXPECT_EQ(accessible->text(QAccessible::Value), MemoText(&memo));
  // Every word step moves one word on, across every boundary.
  memo.setFocus();
  for (int i = 1; i <= 5000; ++i) {
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ControlModifier);
    ASSERT_EQ(reader->cursorPosition(), 5 * i) << "step " << i;
  }
  for (int i = 4999; i >= 4000; --i) {
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ControlModifier);
    ASSERT_EQ(reader->cursorPosition(), 5 * i) << "step back to " << i;
  }
  // Caret and selection count characters of the line, not of the pieces.
  QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
  ASSERT_EQ(reader->selectionCount(), 1);
  int from = -1;
  int to = -1;
  reader->selection(0, &from, &to);
  EXPECT_EQ(from, 20000);
  EXPECT_EQ(reader->cursorPosition(), to);
  EXPECT_EQ(reader->text(from, to), memo.textCursor().selectedText().remove(QChar::ParagraphSeparator));
  reader->setSelection(0, 299998, 300002);
  EXPECT_EQ(memo.textCursor().selectedText(), QStringLiteral("d ") + QChar(QChar::ParagraphSeparator) + QStringLiteral("中"));
  // A reader's edit goes in as typed.
  reader->setCursorPosition(100000);
  accessible->editableTextInterface()->insertText(100000, QStringLiteral("INS"));
  EXPECT_EQ(MemoText(&memo).mid(99998, 7), QStringLiteral("d INSwo"));
}

// Where a long line is cut into pieces: where it may wrap when it can, and
// never inside a character as the user sees it; word steps go over a word
// cut in two as over any word.
TEST(TestMemoTest, PiecesEndWhereTheLineMayWrapAndWordStepsGoOverThem) {
  TTestMemo memo;
  memo.resize(300, 300);
  memo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
  struct Case {
    const char* what;
    QString line;
    bool atBlanks;  // every piece ends behind a blank
  };
  const QString combining = QStringLiteral("e") + QChar(0x0301);
  const std::vector<Case> cases = {
      {"a blank every 3,000 characters", (QStringLiteral("a").repeated(2999) + QStringLiteral(" ")).repeated(14), true},
      {"combining marks", QStringLiteral("x") + combining.repeated(20000), false},
      {"a word longer than a piece", QStringLiteral("w").repeated(TTestMemo::kLongLine + 4000) + QStringLiteral(" tail"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memo.SetText(c.line + QStringLiteral("\nend"));
    memo.FinishLoading();
    ASSERT_EQ(MemoText(&memo), c.line + QStringLiteral("\nend"));
    int pieces = 0;
    for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next()) {
      if (!TTestMemo::Continues(b)) continue;
      ++pieces;
      const QString before = b.previous().text();
      ASSERT_FALSE(b.text().isEmpty() || before.isEmpty());
      if (c.atBlanks) {
        EXPECT_EQ(before.back(), QLatin1Char(' ')) << "piece " << pieces;
      }
      EXPECT_FALSE(b.text().front().isMark() || b.text().front().isLowSurrogate()) << "piece " << pieces;
    }
    EXPECT_GT(pieces, 0);

    // Ctrl+Right goes from word to word of the line, Ctrl+Left back.
    std::vector<int> starts;
    for (int i = 1; i < c.line.size(); ++i) {
      if (c.line.at(i - 1) == QLatin1Char(' ') && c.line.at(i) != QLatin1Char(' ')) starts.push_back(i);
    }
    if (starts.empty()) continue;
    QAccessibleTextInterface* reader = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    memo.setFocus();
    memo.moveCursor(QTextCursor::Start);
    for (const int start : starts) {
      QTest::keyClick(&memo, Qt::Key_Right, Qt::ControlModifier);
      ASSERT_EQ(reader->cursorPosition(), start);
    }
    for (auto start = starts.rbegin() + 1; start != starts.rend(); ++start) {
      QTest::keyClick(&memo, Qt::Key_Left, Qt::ControlModifier);
      ASSERT_EQ(reader->cursorPosition(), *start);
    }
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(reader->cursorPosition(), 0);
  }
}

TEST(TestMemoTest, AppendedLinesGoInByPartsBehindTheText) {
  TTestMemo memo;
  memo.setTabChangesFocus(true);
  memo.SetText(QStringLiteral("keep"));
  memo.FinishLoading();
  memo.clear();
  const QString word = QStringLiteral("w").repeated(300 * 1024);
  memo.AppendLine(QStringLiteral("正则:a"));
  memo.AppendLine(QStringLiteral("说明:") + word);
  memo.AppendLine(QStringLiteral("end"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !memo.Loading(); }, 60000));
  EXPECT_EQ(MemoText(&memo), QStringLiteral("正则:a\n说明:") + word + QStringLiteral("\nend\n"));
  EXPECT_GT(memo.document()->blockCount(), 10) << "the long word is held in pieces";
  // A new load replaces what is still going in.
  memo.AppendLine(word);
  memo.SetText(QStringLiteral("new"));
  memo.FinishLoading();
  EXPECT_EQ(MemoText(&memo), QStringLiteral("new"));
}

TEST(TestMemoTest, TheMenuShowsBlanksTabsAndLineEndsWhenOffered) {
  TTestMemo memo;
  memo.resize(200, 200);
  memo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
  memo.SetText(QStringLiteral("a b\tc\n") + QStringLiteral("x").repeated(TTestMemo::kLongLine + 10) + QStringLiteral("\nend"));
  memo.FinishLoading();
  // Chooses the entry when the menu has it; tells whether it had it.
  auto choose = [&] {
    bool found = false;
    QTimer::singleShot(50, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* action : menu->actions()) {
        if (action->objectName() != QStringLiteral("ShowWhiteSpace")) continue;
        found = true;
        action->trigger();
      }
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), memo.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(memo.viewport(), &event);
    return found;
  };
  EXPECT_FALSE(choose()) << "off unless offered (the note memo)";
  memo.OfferWhiteSpaceView(true);
  EXPECT_FALSE(memo.WhiteSpaceShown());
  EXPECT_TRUE(choose());
  EXPECT_TRUE(memo.WhiteSpaceShown());
  EXPECT_TRUE(memo.document()->defaultTextOption().flags() & QTextOption::ShowTabsAndSpaces);
  EXPECT_FALSE(memo.grab().isNull());  // paints the marks
  EXPECT_TRUE(choose());
  EXPECT_FALSE(memo.WhiteSpaceShown());
  EXPECT_EQ(MemoText(&memo).size(), 6 + TTestMemo::kLongLine + 10 + 4) << "the text stays as it was";
}

// The document positions where a piece continues the line before it;
// they change when the memo moves a piece end.
std::vector<int> ContinuationStarts(const TTestMemo& memo) {
  std::vector<int> found;
  for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next()) {
    if (TTestMemo::Continues(b)) found.push_back(b.position());
  }
  return found;
}

}  // namespace

// The text read slice by slice is the memo's Text(), however the slices fall
// on pieces, line breaks and surrogate pairs, and whatever is typed while
// the reading goes on; any part the memo gives alone agrees with it too.
TEST(TestMemoTest, TheTextReadBySlicesIsTheTextAsItStandsAfterEditsWhileReading) {
  const QString text = QStringLiteral("a\u00a0b 𝄞x\n") + LongLine(3 * TTestMemo::kLongLine + 77, 3) +
                       QStringLiteral("\n\n测试 😀😀\n") + LongLine(TTestMemo::kLongLine + 5, 4) + QStringLiteral("\nend");
  TTestMemo memo;
  memo.SetText(text);
  memo.FinishLoading();
  ASSERT_GT(memo.document()->blockCount(), 8) << "the long lines are held in pieces";

  std::mt19937 random(11);
  const QString joined = memo.Text();
  for (int i = 0; i < 200; ++i) {
    const int from = static_cast<int>(random() % (joined.size() + 1));
    const int to = from + static_cast<int>(random() % (joined.size() - from + 1));
    ASSERT_EQ(memo.JoinedText(memo.DocumentPosition(from), memo.DocumentPosition(to)), joined.mid(from, to - from))
        << from << ".." << to;
  }

  // Edits made after a few slices: typing, a cut across a piece boundary,
  // a paste of a long line, undo.
  const std::vector<std::function<void()>> edits = {
      [&] { QTest::keyClick(&memo, Qt::Key_Z); },
      [&] {
        const int boundary = memo.document()->findBlockByNumber(2).position();
        SetCaret(memo, boundary + 3, boundary - 4);
        QTest::keySequence(&memo, QKeySequence::Cut);
      },
      [&] {
        QGuiApplication::clipboard()->setText(LongLine(TTestMemo::kLongLine + 9, 5) + QStringLiteral("\n"));
        memo.moveCursor(QTextCursor::Start);
        QTest::keySequence(&memo, QKeySequence::Paste);
        memo.FinishLoading();
      },
      [&] { QTest::keySequence(&memo, QKeySequence::Undo); },
      [&] {
        memo.moveCursor(QTextCursor::End);
        QTest::keyClick(&memo, Qt::Key_Backspace);
      },
  };
  for (const int slice : {257, 4096, TMemoTextReader::kSlice}) {
    TMemoTextReader reader(&memo, slice);
    reader.Read();
    while (reader.ReadSlice()) {}
    ASSERT_TRUE(reader.Ready());
    EXPECT_EQ(reader.Take(), memo.Text()) << "slice " << slice;

    for (std::size_t e = 0; e < edits.size(); ++e) {
      reader.Read();
      for (int i = 0; i < 3 && reader.ReadSlice(); ++i) {}
      edits[e]();
      EXPECT_FALSE(reader.Ready()) << "edit " << e;
      while (reader.ReadSlice()) {}
      ASSERT_TRUE(reader.Ready()) << "edit " << e;
      EXPECT_EQ(reader.Take(), memo.Text()) << "slice " << slice << ", edit " << e;
    }

    // An edit after the whole text was read has it read again.
    reader.Read();
    while (reader.ReadSlice()) {}
    QTest::keyClick(&memo, Qt::Key_Y);
    EXPECT_FALSE(reader.Ready());
    while (reader.ReadSlice()) {}
    EXPECT_EQ(reader.Take(), memo.Text()) << "slice " << slice;
  }

  // Left to the event loop, the reader says when it is done.
  TMemoTextReader reader(&memo, 4096);
  bool told = false;
  QObject::connect(&reader, &TMemoTextReader::TextRead, [&] { told = true; });
  reader.Read();
  EXPECT_FALSE(told);
  ASSERT_TRUE(QTest::qWaitFor([&] { return told; }, 60000));
  EXPECT_EQ(reader.Take(), memo.Text());
}

// Shows `memo` narrow enough that a long line wraps into many rows, and
// waits until it is on screen; false when it never got there.
static bool ShownNarrow(TTestMemo& memo) {
  memo.resize(260, 200);
  memo.show();
  return QTest::qWaitForWindowExposed(&memo);
}

// The rows of the blocks on screen that end before the memo's edge though
// the next character of their line (with word wrap: the next word) would
// fit there: every row but a line's last should be full, also where one
// piece of the line ends and the next begins. Empty when there are none.
static std::string ShortRows(const TTestMemo& memo) {
  std::string found;
  const QFontMetricsF metrics(memo.document()->defaultFont());
  const bool anywhere = memo.wordWrapMode() == QTextOption::WrapAnywhere;
  const QTextBlock last = memo.cursorForPosition(QPoint(0, memo.viewport()->height() - 1)).block();
  for (QTextBlock b = memo.cursorForPosition(QPoint(0, 0)).block(); b.isValid(); b = b.next()) {
    if (b.blockNumber() > last.blockNumber()) break;
    const QTextLayout* layout = b.layout();
    if (!layout) continue;
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      QString rest;
      if (i + 1 < layout->lineCount()) {
        rest = b.text().mid(layout->lineAt(i + 1).textStart(), 200);
      } else if (TTestMemo::Continues(b.next())) {
        rest = b.next().text().left(200);
      } else {
        continue;  // the line's last row
      }
      const qsizetype blank = rest.indexOf(QLatin1Char(' '));
      const QString next = anywhere ? rest.left(1) : rest.left(blank < 0 ? rest.size() : blank);
      const QString row = b.text().mid(line.textStart(), line.textLength());
      if (metrics.horizontalAdvance(row + next) < line.width() - 0.5) {
        found += "block " + std::to_string(b.blockNumber()) + " (" + std::to_string(b.length() - 1) +
                 " characters) row " + std::to_string(i) + " of " + std::to_string(layout->lineCount()) + ": " +
                 std::to_string(line.naturalTextWidth()) + " of " + std::to_string(line.width()) + " px; ";
      }
    }
  }
  return found;
}

// A line held in pieces, with no place to wrap or with words: scrolled
// through from top to bottom, at two widths, its rows look like those of
// one wrapped line, and the text, caret and undo history stay those of the
// line.
TEST(TestMemoTest, RowsOfALineInPiecesAreFullWhereOnePieceEndsAndTheNextBegins) {
  TTestMemo memo;
  ASSERT_TRUE(ShownNarrow(memo));
  struct Case {
    const char* what;
    QString line;
    QTextOption::WrapMode wrap;
  };
  // Narrow and wide characters, so that how many fit in a row depends on
  // where the row starts.
  const std::vector<Case> cases = {
      {"no place to wrap", QStringLiteral("il测W0123456789mm").repeated(3 * TTestMemo::kLongLine / 16),
       QTextOption::WrapAnywhere},
      {"words", QStringLiteral("alpha 测试 WW mm il, beta; ").repeated(3 * TTestMemo::kLongLine / 26),
       QTextOption::WrapAtWordBoundaryOrAnywhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memo.clear();
    memo.resize(260, 200);
    const QString text = c.line + QStringLiteral("\nend");
    QMimeData data;
    data.setText(text);
    memo.Replace(&data);  // a paste, which can be undone
    memo.FinishLoading();
    ASSERT_GT(memo.document()->blockCount(), 3) << "the line is held in pieces";
    ASSERT_EQ(memo.wordWrapMode(), c.wrap);
    QAccessibleTextInterface* reader = QAccessible::queryAccessibleInterface(&memo)->textInterface();
    ASSERT_NE(reader, nullptr);

    for (const int width : {260, 190}) {
      SCOPED_TRACE(width);
      memo.resize(width, 200);
      // The caret just behind the second piece's end keeps its place in the line.
      const int caret = c.line.size() / 3 * 2 + 3;
      reader->setCursorPosition(caret);
      QScrollBar* bar = memo.verticalScrollBar();
      for (int at = 0; at <= bar->maximum(); at += std::max(1, bar->pageStep() - 1)) {
        bar->setValue(at);
        std::string rows;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (rows = ShortRows(memo)).empty(); }, 5000))
            << "scrolled to row " << at << ": " << rows;
        if (HasFailure()) return;
      }
      EXPECT_EQ(reader->cursorPosition(), caret);
      EXPECT_EQ(MemoText(&memo), text);
    }
    // The undo history holds the paste as one step.
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(MemoText(&memo), QString());
    QTest::keySequence(&memo, QKeySequence::Redo);
    EXPECT_EQ(MemoText(&memo), text);
    EXPECT_EQ(reader->text(0, reader->characterCount()), text);
  }
}

// Typing at the end of a piece on screen changes its rows; the piece ends
// follow once the typing pauses, so that what was typed stays one step of
// the undo history, as in any memo.
TEST(TestMemoTest, TypingAtAPieceEndStaysOneUndoStepAndTheRowsFollow) {
  TTestMemo memo;
  ASSERT_TRUE(ShownNarrow(memo));
  const QString line = QStringLiteral("il测W0123456789mm").repeated(2 * TTestMemo::kLongLine / 16);
  memo.SetText(line);
  memo.FinishLoading();
  QTest::keyClicks(&memo, QStringLiteral("first"));  // an edit to undo before the typing
  memo.setFocus();
  QTextCursor caret(memo.document());
  caret.setPosition(memo.document()->firstBlock().length() - 1);  // the end of the first piece
  memo.setTextCursor(caret);
  std::string rows;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (rows = ShortRows(memo)).empty(); }, 5000)) << rows;
  const QString before = MemoText(&memo);
  const int at = memo.JoinedOffset(memo.textCursor().position());
  for (const QChar typed : QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW")) {
    QTest::keyClick(&memo, typed.toLatin1());
    QTest::qWait(10);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return (rows = ShortRows(memo)).empty(); }, 5000)) << rows;
  QString typed = before;
  typed.insert(at, QString(60, QLatin1Char('W')));
  EXPECT_EQ(MemoText(&memo), typed);
  QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(MemoText(&memo), before) << "the typing is undone as one step";
  // Redo brings the typing back, and the pieces' moves after it.
  QTest::keySequence(&memo, QKeySequence::Redo);
  EXPECT_EQ(MemoText(&memo), typed);
  EXPECT_FALSE(memo.document()->isRedoAvailable());
}

// Typing at the end of a long line of one word until the memo scrolls to
// show the new row: the scroll comes of the typing, so the piece ends wait
// for the pause as after any edit, and one undo takes back all that was
// typed.
TEST(TestMemoTest, TypingThatScrollsTheMemoStaysOneUndoStep) {
  TTestMemo memo;
  ASSERT_TRUE(ShownNarrow(memo));
  const QString line = QStringLiteral("il测W0123456789mm").repeated(3 * TTestMemo::kLongLine / 16);
  memo.SetText(line);
  memo.FinishLoading();
  QTest::keyClicks(&memo, QStringLiteral("first"));  // an edit to undo before the typing
  memo.setFocus();
  memo.moveCursor(QTextCursor::End);
  std::string rows;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (rows = ShortRows(memo)).empty(); }, 5000)) << rows;
  const QString before = MemoText(&memo);
  QScrollBar* bar = memo.verticalScrollBar();
  const int top = bar->value();
  int typed = 0;
  for (; typed < 400 && bar->value() == top; ++typed) {
    QTest::keyClick(&memo, 'W');
    QTest::qWait(10);
  }
  ASSERT_NE(bar->value(), top) << "the typing scrolls the memo";
  for (int i = 0; i < 5; ++i, ++typed) {
    QTest::keyClick(&memo, 'W');
    QTest::qWait(10);
  }
  const QString after = before + QString(typed, QLatin1Char('W'));
  EXPECT_EQ(MemoText(&memo), after);
  EXPECT_TRUE(QTest::qWaitFor([&] { return (rows = ShortRows(memo)).empty(); }, 5000)) << rows;
  QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(MemoText(&memo), before) << "the typing is undone as one step";
  QTest::keySequence(&memo, QKeySequence::Redo);
  EXPECT_EQ(MemoText(&memo), after);
  EXPECT_FALSE(memo.document()->isRedoAvailable());
}

// A piece end inside a word (one longer than the stretch where a piece may
// end, or one longer than a row where the ends follow the rows): a double
// click on either side of it selects the whole word of the line, as word
// steps go over it.
// A double click at `at` (viewport coordinates), ended by the release that
// follows it: QTest's double click leaves the button down.
static void DoubleClick(TTestMemo& memo, QPoint at) {
  QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, at);
}

TEST(TestMemoTest, ADoubleClickSelectsAWordThatAPieceEndCutsInTwo) {
  TTestMemo memo;
  ASSERT_TRUE(ShownNarrow(memo));
  const QString word = QStringLiteral("abcdefghij").repeated(1200);
  const QString line = QStringLiteral("ab cd ").repeated(1000) + word + QStringLiteral(" ef gh").repeated(1000);
  const int wordStart = 6000;
  memo.SetText(line + QStringLiteral("\nend"));
  memo.FinishLoading();
  QAccessibleTextInterface* reader = QAccessible::queryAccessibleInterface(&memo)->textInterface();
  // The piece end on screen, where it settles once it follows the rows.
  const QTextBlock second = memo.document()->begin().next();
  ASSERT_TRUE(TTestMemo::Continues(second));
  reader->setCursorPosition(memo.JoinedOffset(second.position()));
  memo.ensureCursorVisible();
  std::string rows;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (rows = ShortRows(memo)).empty(); }, 5000)) << rows;
  const QTextBlock piece = memo.document()->findBlockByNumber(1);
  const int at = memo.JoinedOffset(piece.position());
  ASSERT_LT(wordStart, at) << "the piece end lies inside the word";
  ASSERT_GT(wordStart + word.size(), at);
  for (const int side : {-2, 0, 2}) {
    SCOPED_TRACE(side);
    QTextCursor click(memo.document());
    click.setPosition(side < 0 ? piece.position() - 1 + side : piece.position() + side);
    memo.setTextCursor(click);
    DoubleClick(memo, memo.cursorRect(click).center() + QPoint(2, 0));
    int from = -1, to = -1;
    reader->selection(0, &from, &to);
    EXPECT_EQ(from, wordStart);
    EXPECT_EQ(to, wordStart + word.size());
    EXPECT_TRUE(reader->text(from, to) == word);
    QTest::keySequence(&memo, QKeySequence::Copy);
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == word) << "copied whole";
  }
  // A word that no piece end cuts is selected as in any memo.
  QTextCursor click(memo.document());
  click.setPosition(memo.DocumentPosition(wordStart + word.size() + 1));
  memo.setTextCursor(click);
  DoubleClick(memo, memo.cursorRect(click).center() + QPoint(2, 0));
  EXPECT_EQ(memo.textCursor().selectedText(), QStringLiteral("ef"));
  EXPECT_EQ(MemoText(&memo), line + QStringLiteral("\nend"));
  EXPECT_EQ(QApplication::mouseButtons(), Qt::NoButton);
}

// A reading by slices under way while the memo moves piece ends (a scroll,
// a resize) gives the joined text, which the moves leave as it was: the
// reading goes on where it was.
TEST(TestMemoTest, TheTextReadBySlicesAcrossMovesOfPieceEndsIsTheJoinedText) {
  TTestMemo memo;
  ASSERT_TRUE(ShownNarrow(memo));
  const QString text = QStringLiteral("alpha 测试 WW mm il, beta; ").repeated(4 * TTestMemo::kLongLine / 26) +
                       QStringLiteral("\nend 😀");
  memo.SetText(text);
  memo.FinishLoading();
  auto starts = [&] { return ContinuationStarts(memo); };
  ASSERT_GE(starts().size(), 3u);
  const quint64 version = memo.TextVersion();
  const std::vector<std::function<void()>> moves = {
      [&] {
        QTextCursor at(memo.document());
        at.setPosition(starts().at(1));
        memo.setTextCursor(at);
        memo.ensureCursorVisible();
      },
      [&] { memo.resize(200, 200); },
  };
  for (std::size_t m = 0; m < moves.size(); ++m) {
    SCOPED_TRACE(m);
    // Small slices: the reading takes many turns of the event loop, during
    // which the moves come. A reader of its own, which has read nothing.
    TMemoTextReader reader(&memo, 512);
    bool told = false;
    QObject::connect(&reader, &TMemoTextReader::TextRead, [&] { told = true; });
    reader.Read();
    const std::vector<int> before = starts();
    moves[m]();
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts() != before; }, 10000)) << "piece ends moved";
    ASSERT_FALSE(told) << "the moves came while the reading went on";
    ASSERT_TRUE(QTest::qWaitFor([&] { return told; }, 60000));
    EXPECT_EQ(memo.TextVersion(), version);
    const QString read = reader.Take();
    EXPECT_EQ(read.size(), text.size());
    EXPECT_TRUE(read == text);
    EXPECT_TRUE(memo.Text() == text);
  }
}

// A triple click on a line held in pieces selects the whole line the user
// sees, with its line break, whichever piece it hits; copying gives the
// line, and a Shift+click or a drag after it extends by whole lines.
TEST(TestMemoTest, ATripleClickSelectsTheWholeLineOverItsPieces) {
  TTestMemo memo;
  ASSERT_TRUE(ShownNarrow(memo));
  const QString line = LongLine(3 * TTestMemo::kLongLine, 3);
  const QString text = QStringLiteral("first\n") + line + QStringLiteral("\nend");
  memo.SetText(text);
  memo.FinishLoading();
  ASSERT_GE(memo.document()->blockCount(), 5) << "the line is held in pieces";
  QAccessibleTextInterface* reader = QAccessible::queryAccessibleInterface(&memo)->textInterface();
  const int lineFrom = 6;
  const int lineTo = lineFrom + static_cast<int>(line.size()) + 1;
  // A point on screen at a joined offset.
  auto pointAt = [&](int offset) {
    QTextCursor at(memo.document());
    at.setPosition(memo.DocumentPosition(offset));
    memo.setTextCursor(at);
    memo.ensureCursorVisible();
    return memo.cursorRect(at).center() + QPoint(1, 0);
  };
  auto selection = [&] {
    int from = -1, to = -1;
    reader->selection(0, &from, &to);
    return std::pair<int, int>(from, to);
  };
  auto tripleClick = [&](QPoint at) {
    DoubleClick(memo, at);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, at);
  };
  // The first piece, one in the middle and the last.
  for (const int at : {lineFrom + 100, lineFrom + static_cast<int>(line.size()) / 2, lineTo - 100}) {
    SCOPED_TRACE(at);
    tripleClick(pointAt(at));
    EXPECT_EQ(selection(), std::make_pair(lineFrom, lineTo));
    QTest::keySequence(&memo, QKeySequence::Copy);
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == line + QStringLiteral("\n")) << "copied whole";
  }
  // Shift+click on the last line, then back into the line, then on the first.
  tripleClick(pointAt(lineFrom + static_cast<int>(line.size()) / 2));
  struct Extend {
    int at;
    std::pair<int, int> selected;  // anchor first, then caret
  };
  const std::vector<Extend> extends = {
      {lineTo + 1, {lineFrom, lineTo + 3}},
      {lineFrom + 10, {lineFrom, lineTo}},
      {2, {lineTo, 0}},
  };
  for (const Extend& e : extends) {
    SCOPED_TRACE(e.at);
    // The point first: showing it moves the caret, which the click keeps.
    const QTextCursor before = memo.textCursor();
    const QPoint point = pointAt(e.at);
    const int shown = memo.verticalScrollBar()->value();
    memo.setTextCursor(before);
    memo.verticalScrollBar()->setValue(shown);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, Qt::ShiftModifier, point);
    const QTextCursor c = memo.textCursor();
    EXPECT_EQ(std::make_pair(memo.JoinedOffset(c.anchor()), memo.JoinedOffset(c.position())), e.selected);
  }
  // A drag from the triple click to the last line.
  const QPoint start = pointAt(lineTo - 100);
  DoubleClick(memo, start);
  QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, start);
  QTextCursor last(memo.document());
  last.movePosition(QTextCursor::End);
  QTest::mouseMove(memo.viewport(), memo.cursorRect(last).center());
  QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, memo.cursorRect(last).center());
  EXPECT_EQ(selection(), std::make_pair(lineFrom, static_cast<int>(text.size())));
  EXPECT_TRUE(memo.Text() == text);
}

// The text events the accessibility layer received for `g_watched`.
static std::vector<std::pair<QAccessible::Event, QString>> g_textEvents;
static QObject* g_watched = nullptr;
static void RecordTextEvent(QAccessibleEvent* event) {
  if (event->object() != g_watched) return;
  switch (event->type()) {
    case QAccessible::TextInserted:
      g_textEvents.emplace_back(event->type(), static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
      break;
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
      g_textEvents.emplace_back(event->type(), QString());
      break;
    default:
      break;
  }
}

// Moving piece ends as the memo scrolls changes no text a screen reader
// reads: it hears of no edit. A key typed is one edit, told once. Qt's
// text control tells the accessibility layer of each change the document
// announces, so the document's announcements are counted too: the
// accessibility layer hears nothing on a platform where it is not active
// (offscreen).
TEST(TestMemoTest, ScreenReadersHearOfNoEditWhenPieceEndsMove) {
  TTestMemo memo;
  ASSERT_TRUE(ShownNarrow(memo));
  const QString text = QStringLiteral("alpha 测试 WW mm il, beta; ").repeated(3 * TTestMemo::kLongLine / 26) +
                       QStringLiteral("\nend");
  memo.SetText(text);
  memo.FinishLoading();
  auto starts = [&] { return ContinuationStarts(memo); };
  ASSERT_GE(starts().size(), 2u);
  const bool heard = QAccessible::isActive();
  g_textEvents.clear();
  g_watched = &memo;
  QAccessible::installUpdateHandler(&RecordTextEvent);
  struct Restore {
    ~Restore() {
      QAccessible::installUpdateHandler(nullptr);
      g_watched = nullptr;
    }
  } restore;
  std::vector<std::tuple<int, int, int>> announced;
  QObject::connect(memo.document(), &QTextDocument::contentsChange,
                   [&](int from, int removed, int added) { announced.emplace_back(from, removed, added); });

  // A scroll to each piece end in turn.
  const std::vector<int> before = starts();
  for (const int start : before) {
    const int offset = memo.JoinedOffset(start);
    QTextCursor at(memo.document());
    at.setPosition(memo.DocumentPosition(offset));
    memo.setTextCursor(at);
    memo.ensureCursorVisible();
    std::string rows;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (rows = ShortRows(memo)).empty(); }, 5000)) << rows;
  }
  ASSERT_NE(starts(), before) << "piece ends moved";
  EXPECT_TRUE(announced.empty()) << announced.size() << " changes announced";
  EXPECT_TRUE(g_textEvents.empty()) << g_textEvents.size() << " text events";
  EXPECT_TRUE(memo.Text() == text);

  // A key typed at a piece end: the rows change, and the piece ends follow
  // after a pause, unheard too.
  memo.setFocus();
  const std::vector<int> typedAt = starts();
  QTextCursor end(memo.document());
  end.setPosition(typedAt.at(0) - 1);
  memo.setTextCursor(end);
  memo.ensureCursorVisible();
  QTest::keyClick(&memo, Qt::Key_X);
  std::string rows;
  ASSERT_TRUE(QTest::qWaitFor([&] { return starts() != typedAt && (rows = ShortRows(memo)).empty(); }, 10000))
      << rows;
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], std::make_tuple(typedAt.at(0) - 1, 0, 1));
  if (heard) {
    ASSERT_EQ(g_textEvents.size(), 1u);
    EXPECT_EQ(g_textEvents[0].first, QAccessible::TextInserted);
    EXPECT_EQ(g_textEvents[0].second, QStringLiteral("x"));
  } else {
    EXPECT_TRUE(g_textEvents.empty());
  }
  EXPECT_TRUE(memo.Text() == text.left(memo.JoinedOffset(typedAt.at(0) - 1)) + QStringLiteral("x") +
                                 text.mid(memo.JoinedOffset(typedAt.at(0) - 1)));
}
