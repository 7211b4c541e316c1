#include "app/TestMemo.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

#include "app/WindowControls.h"

namespace {

// A part holds whole lines of at least this many characters: a few
// milliseconds of work.
constexpr qsizetype kPartSize = 128 * 1024;

// The block format property that marks a block continuing the line before it.
constexpr int kContinuesProperty = QTextFormat::UserProperty + 1;

// A piece of a long line ends behind a blank in its last stretch of this many
// characters when there is one, so that it ends where word wrap could have
// ended a row.
constexpr qsizetype kBlankSearch = 512;

QTextBlockFormat BlockFormat(QTextBlockFormat format, bool continuation) {
  if (continuation) {
    format.setProperty(kContinuesProperty, true);
  } else {
    format.clearProperty(kContinuesProperty);
  }
  return format;
}

// Where the piece of `text` that starts at `from` ends, for a line that ends
// at `lineEnd`.
qsizetype PieceEnd(const QString& text, qsizetype from, qsizetype lineEnd) {
  qsizetype end = from + TTestMemo::kLongLine;
  if (end >= lineEnd) return lineEnd;
  for (qsizetype i = end; i > end - kBlankSearch; --i) {
    if (text.at(i - 1) == QLatin1Char(' ') || text.at(i - 1) == QLatin1Char('\t')) return i;
  }
  // A character outside the basic plane stays in one piece.
  if (text.at(end - 1).isHighSurrogate()) --end;
  return end;
}

}  // namespace

TTestMemo::TTestMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(false);  // Tab types a tab into the test text
  nextPart_ = new QTimer(this);
  nextPart_->setInterval(0);
  connect(nextPart_, &QTimer::timeout, this, [this] {
    // Parts for a few tens of milliseconds per turn of the event loop: the
    // window answers between turns, and few turns keep the whole quick.
    QElapsedTimer turn;
    turn.start();
    bool more = true;
    while (more && turn.elapsed() < 25) more = InsertNextPart(false);
    if (!more) EndLoading();
  });
  connect(document(), &QTextDocument::contentsChange, this, &TTestMemo::TrackChange);
}

bool TTestMemo::Continues(const QTextBlock& block) {
  return block.blockFormat().boolProperty(kContinuesProperty);
}

void TTestMemo::SetText(const QString& text) {
  FinishLoading();
  setWordWrapMode(HasVeryLongWord(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
  setPlainText(QString());  // clears the undo history too
  InsertByParts(text, false);
}

QString TTestMemo::Text() const { return JoinedText(0, document()->characterCount() - 1); }

QString TTestMemo::JoinedText(int from, int to) const {
  // The raw text keeps blocks apart by U+2029 and carries no other
  // substitution. A block that continues a line starts behind a separator
  // that is no line break.
  QString raw = document()->toRawText();
  from = std::clamp(from, 0, static_cast<int>(raw.size()));
  to = std::clamp(to, from, static_cast<int>(raw.size()));
  const auto first = std::upper_bound(continuations_.begin(), continuations_.end(), from);
  if (from == 0 && to == raw.size() && (first == continuations_.end() || *first > to)) {
    // No pieces to join: the raw text itself, without another copy.
    return raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  }
  QString text;
  text.reserve(to - from);
  int at = from;
  for (auto start = first; start != continuations_.end() && *start <= to; ++start) {
    text.append(QStringView(raw).mid(at, *start - 1 - at));
    at = *start;
  }
  text.append(QStringView(raw).mid(at, to - at));
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

void TTestMemo::TrackChange(int from, int removed, int added) {
  if (repairing_) return;
  std::vector<int>& starts = continuations_;
  const bool continuedAtFrom = std::binary_search(starts.begin(), starts.end(), from);
  // Separators inside the removed text are gone; later ones move.
  const auto removedFirst = std::upper_bound(starts.begin(), starts.end(), from);
  const auto removedEnd = std::upper_bound(removedFirst, starts.end(), from + removed);
  const auto later = starts.erase(removedFirst, removedEnd);
  for (auto it = later; it != starts.end(); ++it) *it += added - removed;
  starts.erase(std::remove(starts.begin(), starts.end(), from), starts.end());

  QTextBlock block = document()->findBlock(from);
  if (!undoing_ && !insertingPieces_) {
    // A block that now starts where the change starts separates from the
    // block before it as the block that started there did: when a deletion
    // merges blocks, the document may keep the format of a later one.
    if (block.position() == from && from > 0 && Continues(block) != continuedAtFrom) SetContinues(block, continuedAtFrom);
  }
  // The marks in the changed text are now right in the document.
  std::vector<int> found;
  for (QTextBlock b = block; b.isValid() && b.position() <= from + added; b = b.next()) {
    if (b.position() >= from && b.position() > 0 && Continues(b)) found.push_back(b.position());
  }
  if (!found.empty()) {
    const auto at = std::lower_bound(starts.begin(), starts.end(), from);
    starts.insert(at, found.begin(), found.end());
  }
}

void TTestMemo::SetContinues(const QTextBlock& block, bool continues) {
  // Part of the edit that made the change, for the undo history.
  QScopedValueRollback<bool> repairing(repairing_, true);
  QTextCursor mark(block);
  mark.joinPreviousEditBlock();
  mark.setBlockFormat(BlockFormat(block.blockFormat(), continues));
  mark.endEditBlock();
}

void TTestMemo::UndoOrRedo(bool undo) {
  QScopedValueRollback<bool> undoing(undoing_, true);
  if (undo) {
    QPlainTextEdit::undo();
  } else {
    QPlainTextEdit::redo();
  }
}

void TTestMemo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu(event->pos());
  // The menu's undo and redo go through UndoOrRedo, as the keys do.
  for (QAction* action : menu->actions()) {
    const bool undo = action->objectName() == QStringLiteral("edit-undo");
    if (!undo && action->objectName() != QStringLiteral("edit-redo")) continue;
    action->disconnect();
    connect(action, &QAction::triggered, this, [this, undo] { UndoOrRedo(undo); });
  }
  menu->exec(event->globalPos());
  delete menu;
}

QMimeData* TTestMemo::createMimeDataFromSelection() const {
  const QTextCursor selection = textCursor();
  auto* data = new QMimeData;
  data->setText(JoinedText(selection.selectionStart(), selection.selectionEnd()));
  return data;
}

void TTestMemo::keyPressEvent(QKeyEvent* event) {
  if (isReadOnly()) return QPlainTextEdit::keyPressEvent(event);
  if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
    QScopedValueRollback<bool> undoing(undoing_, true);
    return QPlainTextEdit::keyPressEvent(event);
  }
  QTextCursor cursor = textCursor();
  if (event->matches(QKeySequence::InsertParagraphSeparator)) {
    // A new line, also inside a piece of a long line: the new block does not
    // continue the one it was split from, whose format it would take.
    cursor.insertBlock(BlockFormat(cursor.blockFormat(), false), cursor.charFormat());
    setTextCursor(cursor);
    return;
  }
  // Delete at the end of a piece and Backspace at the start of one delete a
  // character, not the boundary between the pieces.
  if (!cursor.hasSelection()) {
    const QTextBlock block = cursor.block();
    if (event->matches(QKeySequence::Delete) && cursor.atBlockEnd() && Continues(block.next())) {
      cursor.movePosition(QTextCursor::NextCharacter);
      setTextCursor(cursor);
    } else if (event->key() == Qt::Key_Backspace && cursor.atBlockStart() && Continues(block)) {
      cursor.movePosition(QTextCursor::PreviousCharacter);
      setTextCursor(cursor);
    }
  }
  const int before = textCursor().position();
  QPlainTextEdit::keyPressEvent(event);
  // A step of the caret that crossed only the boundary between two pieces
  // moved over no character: it takes one more step.
  const bool step = event->matches(QKeySequence::MoveToNextChar) || event->matches(QKeySequence::MoveToPreviousChar) ||
                    event->matches(QKeySequence::SelectNextChar) || event->matches(QKeySequence::SelectPreviousChar);
  const int after = textCursor().position();
  if (step && std::abs(after - before) == 1) {
    const QTextBlock later = document()->findBlock(std::max(before, after));
    if (later.position() == std::max(before, after) && Continues(later)) QPlainTextEdit::keyPressEvent(event);
  }
}

void TTestMemo::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText() || isReadOnly()) return QPlainTextEdit::insertFromMimeData(source);
  QString text = source->text();
  if (HasVeryLongWord(text)) setWordWrapMode(QTextOption::WrapAnywhere);
  InsertByParts(std::move(text), true);
}

void TTestMemo::InsertByParts(QString text, bool undoable) {
  FinishLoading();
  cursor_ = textCursor();
  undoable_ = undoable;
  if (text.contains(QLatin1Char('\r'))) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  }
  pending_ = std::move(text);
  pendingAt_ = 0;
  if (pending_.isEmpty()) {
    // Nothing to insert; the selection still goes, as with any paste.
    if (undoable_) cursor_.removeSelectedText();
    setTextCursor(cursor_);
    cursor_ = QTextCursor();
    return;
  }
  if (!undoable_) document()->setUndoRedoEnabled(false);
  // The caret stays where the text goes in until the last part is in: a caret
  // that moved with every part would scroll and lay out the memo each time.
  QTextCursor caret = textCursor();
  caret.clearSelection();
  caret.setKeepPositionOnInsert(true);
  setTextCursor(caret);
  // The first part replaces the selection and opens the undo step that the
  // later parts join.
  if (!InsertNextPart(true)) return EndLoading();
  wasReadOnly_ = isReadOnly();
  setReadOnly(true);
  nextPart_->start();
}

bool TTestMemo::InsertNextPart(bool first) {
  if (pending_.isEmpty()) return false;
  QScopedValueRollback<bool> pieces(insertingPieces_, true);
  if (first) {
    cursor_.beginEditBlock();
    if (cursor_.hasSelection()) {
      const int start = cursor_.selectionStart();
      const QTextBlock startBlock = document()->findBlock(start);
      const bool continued = startBlock.position() == start && Continues(startBlock);
      cursor_.removeSelectedText();
      // The document may keep the format of a later block of the selection.
      if (start > 0 && cursor_.atBlockStart() && Continues(cursor_.block()) != continued) {
        cursor_.setBlockFormat(BlockFormat(cursor_.blockFormat(), continued));
      }
    }
  } else {
    cursor_.joinPreviousEditBlock();
  }
  const qsizetype partEnd = pendingAt_ + kPartSize;
  while (pendingAt_ < pending_.size() && pendingAt_ < partEnd) {
    if (longLineStart_ < 0) {
      // Whole lines up to the next long one, at most about a part of them.
      qsizetype end = pendingAt_;
      while (end < pending_.size() && end < partEnd) {
        qsizetype lineEnd = pending_.indexOf(QLatin1Char('\n'), end);
        if (lineEnd < 0) lineEnd = pending_.size();
        if (lineEnd - end > kLongLine) break;
        end = std::min(lineEnd + 1, pending_.size());
      }
      if (end > pendingAt_) {
        InsertLines(end);
        continue;
      }
      longLineStart_ = pendingAt_;
    }
    InsertPieces(partEnd);
  }
  cursor_.endEditBlock();
  return pendingAt_ < pending_.size();
}

void TTestMemo::InsertLines(qsizetype end) {
  // The first line goes into the cursor's block; the line break after it
  // starts a block that continues nothing, whatever the cursor's block is,
  // and the blocks of the later lines take their format from that one.
  const qsizetype firstEnd = pending_.indexOf(QLatin1Char('\n'), pendingAt_);
  if (firstEnd < 0 || firstEnd >= end) {
    cursor_.insertText(QStringView(pending_).mid(pendingAt_, end - pendingAt_).toString());
  } else {
    if (firstEnd > pendingAt_) cursor_.insertText(QStringView(pending_).mid(pendingAt_, firstEnd - pendingAt_).toString());
    BreakBlock(false);
    if (end > firstEnd + 1) cursor_.insertText(QStringView(pending_).mid(firstEnd + 1, end - firstEnd - 1).toString());
  }
  pendingAt_ = end;
}

void TTestMemo::InsertPieces(qsizetype limit) {
  qsizetype lineEnd = pending_.indexOf(QLatin1Char('\n'), pendingAt_);
  if (lineEnd < 0) lineEnd = pending_.size();
  while (pendingAt_ < lineEnd && pendingAt_ < limit) {
    // The first piece goes into the cursor's block, each later one into a
    // block of its own that continues the line.
    if (pendingAt_ > longLineStart_) BreakBlock(true);
    const qsizetype pieceEnd = PieceEnd(pending_, pendingAt_, lineEnd);
    cursor_.insertText(QStringView(pending_).mid(pendingAt_, pieceEnd - pendingAt_).toString());
    pendingAt_ = pieceEnd;
  }
  if (pendingAt_ < lineEnd) return;
  longLineStart_ = -1;
  if (lineEnd < pending_.size()) {
    BreakBlock(false);
    ++pendingAt_;
  }
}

void TTestMemo::BreakBlock(bool continuation) {
  cursor_.insertBlock(BlockFormat(cursor_.blockFormat(), continuation), cursor_.charFormat());
}

void TTestMemo::FinishLoading() {
  if (pending_.isEmpty()) return;
  while (InsertNextPart(false)) {
  }
  EndLoading();
}

void TTestMemo::EndLoading() {
  const bool wasLoading = nextPart_->isActive();
  nextPart_->stop();
  pending_.clear();
  pendingAt_ = 0;
  longLineStart_ = -1;
  if (wasLoading) setReadOnly(wasReadOnly_);
  // A paste leaves the caret behind the pasted text, a load at the start.
  if (undoable_) {
    setTextCursor(cursor_);
  } else {
    document()->setUndoRedoEnabled(true);
    undoable_ = true;
    setTextCursor(QTextCursor(document()));
  }
  cursor_ = QTextCursor();
}
