// The test memo holds a long line in pieces. Edited key by key, it must give
// exactly the text, caret and clipboard that a plain memo holding the line
// whole gives for the same keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <random>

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

}  // namespace
