// The output view as a screen reader sees it, through Qt's accessibility
// interface: a read-only text with the view's whole text, caret and
// selection.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QTest>

#include "app/OutputView.h"

void PrintTo(const QString& text, std::ostream* os);

namespace {

TEST(OutputViewAccessibleTest, ReadersSeeTheWholeTextTheCaretAndTheSelection) {
  TOutputView view;
  view.resize(200, 120);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // A long line that wraps into many rows, Chinese text and a tab.
  const QString text = QStringLiteral("第 1次->b\n") + QStringLiteral("word ").repeated(200) + QStringLiteral("\n中文\t尾\n");
  view.SetText(text);

  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->state().readOnly);
  EXPECT_TRUE(accessible->state().multiLine);
  QAccessibleTextInterface* reader = accessible->textInterface();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->characterCount(), text.size());
  EXPECT_EQ(reader->text(0, reader->characterCount()), text);
  EXPECT_EQ(reader->selectionCount(), 0);
  EXPECT_EQ(reader->cursorPosition(), 0);

  // A selection made with the mouse is the reader's selection; its end is
  // the caret.
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(view.viewport(), QPoint(60, 30));
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(60, 30));
  ASSERT_EQ(reader->selectionCount(), 1);
  int start = -1;
  int end = -1;
  reader->selection(0, &start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(reader->text(start, end), view.SelectedText());
  EXPECT_EQ(reader->cursorPosition(), end);
  // The character under a point is the one whose rectangle holds it.
  const QRect second = reader->characterRect(1);
  ASSERT_FALSE(second.isEmpty());
  EXPECT_EQ(reader->offsetAtPoint(second.center() - QPoint(second.width() / 4, 0)), 1);

  // The reader can select (and so copy) too.
  reader->setSelection(0, 13, 17);
  EXPECT_EQ(view.SelectedText(), QStringLiteral("word"));
  reader->setCursorPosition(3);
  EXPECT_EQ(reader->selectionCount(), 0);
  EXPECT_EQ(reader->cursorPosition(), 3);
}

}  // namespace
