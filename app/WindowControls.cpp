#include "app/WindowControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>

TSplitter::TSplitter(Qt::Orientation orientation, QWidget* docked, bool dockedBefore, QWidget* fill,
                     QWidget* parent)
    : QFrame(parent), orientation_(orientation), docked_(docked), dockedBefore_(dockedBefore), fill_(fill) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
  setCursor(orientation == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
}

int TSplitter::Extent(const QWidget* w) const {
  return orientation_ == Qt::Horizontal ? w->width() : w->height();
}

void TSplitter::SetDockedExtent(int extent) {
  if (orientation_ == Qt::Horizontal) {
    docked_->setFixedWidth(extent);
  } else {
    docked_->setFixedHeight(extent);
  }
}

void TSplitter::MoveBy(int delta) { Resize(Extent(docked_), Extent(fill_), delta); }

void TSplitter::Resize(int docked, int fill, int delta) {
  const int wanted = docked + (dockedBefore_ ? delta : -delta);
  // Neither side may shrink below kMinSize; a side already below it stays.
  const int most = std::max(docked, docked + fill - kMinSize);
  const int least = std::min(docked, kMinSize);
  SetDockedExtent(std::clamp(wanted, least, most));
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  dragging_ = true;
  const QPoint at = event->globalPosition().toPoint();
  dragStart_ = orientation_ == Qt::Horizontal ? at.x() : at.y();
  dockedAtStart_ = Extent(docked_);
  fillAtStart_ = Extent(fill_);
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QFrame::mouseMoveEvent(event);
  const QPoint at = event->globalPosition().toPoint();
  Resize(dockedAtStart_, fillAtStart_, (orientation_ == Qt::Horizontal ? at.x() : at.y()) - dragStart_);
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QFrame::mouseReleaseEvent(event);
}

QString MemoText(const QPlainTextEdit* memo) {
  // The document keeps its blocks apart by U+2029; the raw text carries no
  // other substitution.
  QString text = memo->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

bool HasVeryLongWord(const QString& text) {
  constexpr qsizetype kLongestWord = 1000;
  qsizetype run = 0;
  for (const QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > kLongestWord) return true;
  }
  return false;
}

void SetMemoText(QPlainTextEdit* memo, const QString& text) {
  // Word wrap breaks a word longer than the line anywhere, but Qt finds those
  // breaks slowly: a run of many thousand characters without a blank (a test
  // text whose matches were all replaced) takes seconds to lay out. Such a
  // text is wrapped anywhere, which for the long run is what word wrap does.
  memo->setWordWrapMode(HasVeryLongWord(text) ? QTextOption::WrapAnywhere
                                              : QTextOption::WrapAtWordBoundaryOrAnywhere);
  memo->setPlainText(text);
}

void AppendMemoLine(QPlainTextEdit* memo, const QString& line) {
  QTextCursor end(memo->document());
  end.movePosition(QTextCursor::End);
  end.insertText(line + QLatin1Char('\n'));
}

// The images live in a static library; their registration must be pulled in
// by name, outside any namespace, as the resource compiler names it.
static void InitWindowResources() { Q_INIT_RESOURCE(quorvel); }

QIcon SvgIcon(const QString& path, int size) {
  static const bool registered = (InitWindowResources(), true);
  (void)registered;
  // Drawn here rather than through an icon plugin, so the images never
  // depend on which plugins a machine has.
  QSvgRenderer svg(path);
  QPixmap image(size, size);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  svg.render(&painter);
  painter.end();
  // The same picture in every mode: a selected node looks as it does
  // unselected, not tinted.
  QIcon icon;
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected}) icon.addPixmap(image, mode);
  return icon;
}

QIcon ProgramIcon() { return SvgIcon(QStringLiteral(":/quorvel/quorvel.svg"), 24); }
