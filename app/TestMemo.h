// TTestMemo: the editable memo that holds the test text. Tab types a tab.
// Big texts (a paste, a favourite's load) go in by parts of whole lines, one
// part per turn of the event loop, so the window keeps answering while
// megabytes go in; the memo is read-only until the last part is in. Text goes
// in unchanged: CR LF, a lone CR and a lone LF each make one line break, as
// for any paste. A text with a very long word makes the memo wrap anywhere,
// since Qt lays out a long word with word wrap in time that grows with its
// square.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

class QTimer;

class TTestMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TTestMemo(QWidget* parent = nullptr);

  // Replaces the whole text (lines separated by LF). The undo history
  // starts afresh, as after setPlainText.
  void SetText(const QString& text);

  // Whether a big text is still going in (the memo's text is incomplete).
  bool Loading() const { return !pending_.isEmpty(); }
  // Puts in whatever is still pending at once. Call before reading the text.
  void FinishLoading();

 protected:
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // Inserts `text` at cursor_, the first part now and the rest later.
  // `undoable`: the parts form one step of the undo history.
  void InsertByParts(QString text, bool undoable);
  // Inserts the next part (`first`: replacing the selection, opening the
  // undo step); true while more remain.
  bool InsertNextPart(bool first);
  void EndLoading();

  QString pending_;       // the text still to insert, from pendingAt_
  qsizetype pendingAt_ = 0;
  QTextCursor cursor_;    // where the next part goes
  bool undoable_ = true;
  bool wasReadOnly_ = false;
  QTimer* nextPart_ = nullptr;  // owned by the memo (Qt parent)
};
