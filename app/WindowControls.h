// Small controls and helpers the main window is built from.
#pragma once

#include <QFrame>
#include <QIcon>
#include <QString>

class QPlainTextEdit;

// A bevelled bar between a docked control and the control that fills the rest
// of their parent. Dragging it resizes the docked control (the fill control
// takes what is left); both keep at least kMinSize pixels.
class TSplitter : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kMinSize = 30;

  // `orientation` is the direction the bar moves: Qt::Horizontal for an
  // upright bar, Qt::Vertical for a lying one. `dockedBefore` tells whether
  // the docked control lies before the bar (left or above) or after it.
  TSplitter(Qt::Orientation orientation, QWidget* docked, bool dockedBefore, QWidget* fill, QWidget* parent);

  // Moves the bar by `delta` pixels (right or down when positive), as a drag
  // by that distance does.
  void MoveBy(int delta);

 protected:
  void mousePressEvent(class QMouseEvent* event) override;
  void mouseMoveEvent(class QMouseEvent* event) override;
  void mouseReleaseEvent(class QMouseEvent* event) override;

 private:
  int Extent(const QWidget* w) const;
  void SetDockedExtent(int extent);
  // Sizes the docked control for a bar moved by `delta` from where the two
  // controls measured `docked` and `fill`.
  void Resize(int docked, int fill, int delta);

  Qt::Orientation orientation_;
  QWidget* docked_;  // not owned
  bool dockedBefore_;
  QWidget* fill_;  // not owned
  bool dragging_ = false;
  int dragStart_ = 0;
  int dockedAtStart_ = 0;
  int fillAtStart_ = 0;
};

// A memo's whole text with its lines separated by LF. Unlike toPlainText()
// it keeps every character as typed (no-break spaces stay what they are).
QString MemoText(const QPlainTextEdit* memo);
// Whether `text` holds a run of more than 1000 characters without a blank:
// Qt's word wrap lays such a word out in time that grows with its square, so
// a memo that shows one wraps anywhere instead.
bool HasVeryLongWord(const QString& text);
// Replaces a memo's whole text (lines separated by LF), choosing the wrap as
// HasVeryLongWord says.
void SetMemoText(QPlainTextEdit* memo, const QString& text);
// Appends `line` and a line break at the end of the memo's text.
void AppendMemoLine(QPlainTextEdit* memo, const QString& line);

// An image drawn from the SVG file at `path` (a resource path) at `size`
// pixels square, transparent where the drawing leaves it empty.
QIcon SvgIcon(const QString& path, int size);
// The program's icon (24 x 24).
QIcon ProgramIcon();
