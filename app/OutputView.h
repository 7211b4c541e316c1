// TOutputView: the read-only memo that shows a test run's output. A run can
// write a million lines, or one line of megabytes; a Qt text document builds
// one block per line and lays out a whole line at once, which takes seconds
// for either. This view keeps the text as one string, wraps it with a table
// of character widths, and draws only the rows in sight. Screen readers see
// it as a read-only multi-line text (TOutputViewAccessible): its whole text,
// the caret (the end of the selection) and the selection.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <vector>

class QTimer;

class TOutputView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TOutputView(QWidget* parent = nullptr);

  // The whole text, lines separated by LF.
  const QString& Text() const { return text_; }
  // Replaces the whole text (lines separated by LF) and shows its top.
  void SetText(QString text);
  void Clear() { SetText(QString()); }
  // The view is always read-only; the user can select and copy.
  bool isReadOnly() const { return true; }

  // A grey line drawn in the middle of the view while it holds no text
  // (the progress of a run); empty hides it.
  void SetNote(const QString& note);
  const QString& Note() const { return note_; }

  // The selected text (lines separated by LF); empty without a selection.
  QString SelectedText() const;
  void SelectAll();
  // Puts the selection on the clipboard (nothing without a selection).
  void Copy() const;

  // Number of rows the text takes at the current width (tests).
  qsizetype RowCount() const { return static_cast<qsizetype>(rowStart_.size()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class TOutputViewAccessible;
  // Tells the accessibility bus (when it listens) that the caret or the
  // selection moved.
  void SelectionChanged();
  // The rectangle of the character at `position` in viewport coordinates
  // (empty when its row is out of sight).
  QRect CharacterRect(qsizetype position) const;
  // Shows the row of `position`.
  void ScrollTo(qsizetype position);
  // Breaks the text into rows that fit the viewport's width: at a blank or
  // next to a CJK character where one falls in the row, anywhere otherwise.
  void Relayout();
  void UpdateScrollBars();
  qreal Advance(qsizetype at) const;
  // End of row `row` without its line break.
  qsizetype RowEnd(qsizetype row) const;
  qsizetype RowOf(qsizetype position) const;
  // The text position nearest to a point of the viewport.
  qsizetype PositionAt(QPoint point) const;
  int RowHeight() const;
  int VisibleRows() const;
  void DragTo(QPoint point);

  QString text_;
  QString note_;
  std::vector<qsizetype> rowStart_;  // first position of every row
  qreal layoutWidth_ = -1;
  // Advances of the UTF-16 units, measured once each for the current font.
  mutable std::vector<float> advance_;
  qsizetype anchor_ = 0;  // selection: from anchor_ to cursor_
  qsizetype cursor_ = 0;
  bool selecting_ = false;
  QPoint lastDrag_;
  QTimer* autoScroll_ = nullptr;  // scrolls while a drag is above or below
};

// The view's whole text, as MemoText gives a memo's.
inline QString MemoText(const TOutputView* view) { return view->Text(); }
