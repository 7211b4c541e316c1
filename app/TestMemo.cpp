#include "app/TestMemo.h"

#include <QElapsedTimer>
#include <QMimeData>
#include <QTextDocument>
#include <QTimer>

#include "app/WindowControls.h"

namespace {

// A part holds whole lines of at least this many characters: a few
// milliseconds of work. One line longer than that goes in as one part, since
// inserting into a line lays the whole line out again.
constexpr qsizetype kPartSize = 64 * 1024;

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
    while (more && turn.elapsed() < 40) more = InsertNextPart(false);
    if (!more) EndLoading();
  });
}

void TTestMemo::SetText(const QString& text) {
  FinishLoading();
  setWordWrapMode(HasVeryLongWord(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
  setPlainText(QString());  // clears the undo history too
  InsertByParts(text, false);
}

void TTestMemo::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText() || isReadOnly()) return QPlainTextEdit::insertFromMimeData(source);
  const QString text = source->text();
  if (text.size() <= kPartSize) return QPlainTextEdit::insertFromMimeData(source);
  if (HasVeryLongWord(text)) setWordWrapMode(QTextOption::WrapAnywhere);
  InsertByParts(text, true);
}

void TTestMemo::InsertByParts(QString text, bool undoable) {
  FinishLoading();
  cursor_ = textCursor();
  undoable_ = undoable;
  pending_ = std::move(text);
  pendingAt_ = 0;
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
  qsizetype end = pending_.size();
  if (pending_.size() - pendingAt_ > kPartSize) {
    const qsizetype lineEnd = pending_.indexOf(QLatin1Char('\n'), pendingAt_ + kPartSize);
    if (lineEnd >= 0) end = lineEnd + 1;
  }
  if (first) {
    cursor_.beginEditBlock();
    cursor_.removeSelectedText();
  } else {
    cursor_.joinPreviousEditBlock();
  }
  cursor_.insertText(QStringView(pending_).mid(pendingAt_, end - pendingAt_).toString());
  cursor_.endEditBlock();
  pendingAt_ = end;
  return pendingAt_ < pending_.size();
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
