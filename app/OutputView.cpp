/*
 * Shows a read-only text in a scroll area, wrapped at the viewport's width, with mouse selection,
 * copying and access for screen readers. Relayout walks text_ and records in rowStart_ the offset
 * where each row begins; painting, hit testing and the vertical bar all work from that table, so a
 * change of text, width or font has to rebuild it. The vertical bar counts rows, not pixels, and
 * its value is the first row drawn. anchor_ and cursor_ are offsets into text_, in either order,
 * and equal when nothing is selected. Code that moves them calls SelectionChanged to repaint and
 * to tell a listening screen reader.
 */
#include "app/OutputView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

namespace {

constexpr int kMargin = 4;  // left and right of the text, as a memo keeps
// Gap above the first row. Painting, PositionAt, CharacterRect and VisibleRows all count it in, so
// they have to change together.
constexpr int kTop = 2;
constexpr int kTabSpaces = 4;

// Characters of the CJK scripts and full-width forms may start or end a row
// without a blank between them, as in the memo's word wrap.
bool IsWide(QChar c) { return c.unicode() >= 0x2E80 && !c.isSurrogate(); }

}  // namespace

// The view as a screen reader sees it: a read-only, multi-line editable text
// (as Qt presents a read-only plain text edit), with the view's text, its
// caret and its one selection. Offsets count UTF-16 units, as Qt's do.
class TOutputViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TOutputViewAccessible(TOutputView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  // Qt passes in a class name and the object. A null return leaves the object to other factories,
  // and the cast relies on the name check before it. Qt's accessibility cache owns the returned
  // interface.
  static QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String("TOutputView") && object && object->isWidgetType()) {
      return new TOutputViewAccessible(static_cast<TOutputView*>(object));
    }
    return nullptr;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast has to come before the conversion to void*: the text interface is the second base
    // and lies at another address than the object itself.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.editable = false;
    s.selectableText = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return View()->text_;
    return QAccessibleWidget::text(t);
  }

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    // With no selection both offsets stay 0, as set above. Otherwise they are sorted, since a
    // selection dragged upwards has its cursor before its anchor.
    if (selectionIndex != 0 || View()->anchor_ == View()->cursor_) return;
    *startOffset = static_cast<int>(std::min(View()->anchor_, View()->cursor_));
    *endOffset = static_cast<int>(std::max(View()->anchor_, View()->cursor_));
  }
  int selectionCount() const override { return View()->anchor_ == View()->cursor_ ? 0 : 1; }
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  // Collapses the selection onto the caret, so the caret stays where it was and only the anchor
  // moves.
  void removeSelection(int selectionIndex) override {
    if (selectionIndex != 0) return;
    View()->anchor_ = View()->cursor_;
    View()->SelectionChanged();
  }
  // The start becomes the anchor and the end the caret. Both are clamped first, since the view
  // uses them as offsets into text_ without checking again. The view is not scrolled.
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex != 0) return;
    View()->anchor_ = Clamp(startOffset);
    View()->cursor_ = Clamp(endOffset);
    View()->SelectionChanged();
  }
  int cursorPosition() const override { return static_cast<int>(View()->cursor_); }
  void setCursorPosition(int position) override {
    View()->anchor_ = View()->cursor_ = Clamp(position);
    View()->SelectionChanged();
  }
  QString text(int startOffset, int endOffset) const override {
    const qsizetype from = Clamp(startOffset);
    return View()->text_.mid(from, Clamp(endOffset) - from);
  }
  int characterCount() const override { return static_cast<int>(View()->text_.size()); }
  QRect characterRect(int offset) const override {
    const QRect r = View()->CharacterRect(Clamp(offset));
    // A row out of sight gives an empty rectangle, which is passed on as it is; the others are
    // mapped from viewport to screen coordinates.
    if (r.isEmpty()) return r;
    return QRect(View()->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint at = View()->viewport()->mapFromGlobal(point);
    // PositionAt clamps to the nearest row, so a point outside the viewport has to be turned away
    // here to be reported as no character.
    if (!View()->viewport()->rect().contains(at)) return -1;
    return static_cast<int>(View()->PositionAt(at));
  }
  void scrollToSubstring(int startIndex, int) override { View()->ScrollTo(Clamp(startIndex)); }
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return QString();
  }

 private:
  TOutputView* View() const { return static_cast<TOutputView*>(widget()); }
  // Brings an offset from outside into 0 to the text's length. The length itself is allowed, being
  // the caret's place behind the last character.
  qsizetype Clamp(int offset) const { return std::clamp<qsizetype>(offset, 0, View()->text_.size()); }
};

TOutputView::TOutputView(QWidget* parent) : QAbstractScrollArea(parent) {
  // The static's initialiser runs once per process, so the factory is installed with the first
  // view and not again for later ones.
  static const bool accessible = (QAccessible::installFactory(&TOutputViewAccessible::Factory), true);
  (void)accessible;
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Rows wrap at the width: there is nothing to scroll sideways.
  horizontalScrollBar()->setRange(0, 0);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  autoScroll_ = new QTimer(this);
  autoScroll_->setInterval(50);
  // A pointer held still outside the viewport sends no move events, so the timer repeats the last
  // drag point to keep the scrolling and the selection going.
  connect(autoScroll_, &QTimer::timeout, this, [this] { DragTo(lastDrag_); });
  // rowStart_ is never left empty: even an empty text has one row, starting at 0. PositionAt and
  // resizeEvent clamp to RowCount() - 1 and rely on it.
  rowStart_.push_back(0);
}

void TOutputView::SetText(QString text) {
  text_ = std::move(text);
  // The old offsets may lie beyond the end of the new text, so they are reset along with it.
  anchor_ = cursor_ = 0;
  Relayout();
  verticalScrollBar()->setValue(0);
  // Needed even after setValue, which does nothing when the bar already stands at 0.
  viewport()->update();
  if (QAccessible::isActive()) {
    // The reader asks for the text it wants; the event carries none of it.
    QAccessibleEvent changed(this, QAccessible::TextUpdated);
    QAccessible::updateAccessibility(&changed);
    SelectionChanged();
  }
}

// Repaints and, if assistive technology is listening, reports the sorted ends with the caret apart
// from them, so that the reader can tell which end is moving.
void TOutputView::SelectionChanged() {
  viewport()->update();
  if (!QAccessible::isActive()) return;
  QAccessibleTextSelectionEvent selection(this, static_cast<int>(std::min(anchor_, cursor_)),
                                          static_cast<int>(std::max(anchor_, cursor_)));
  selection.setCursorPosition(static_cast<int>(cursor_));
  QAccessible::updateAccessibility(&selection);
}

// Adds up the advances from the row's start to the position, in viewport coordinates. One row more
// than VisibleRows() is accepted, for a row cut off at the bottom. A line break or the end of the
// text gets a width of 1, so that the caret there still has a rectangle.
QRect TOutputView::CharacterRect(qsizetype position) const {
  const qsizetype row = RowOf(position);
  const qsizetype first = verticalScrollBar()->value();
  if (row < first || row >= first + VisibleRows() + 1) return QRect();
  qreal x = kMargin;
  for (qsizetype at = rowStart_[static_cast<std::size_t>(row)]; at < position; ++at) x += Advance(at);
  const qreal width = position < text_.size() && text_.at(position) != QLatin1Char('\n') ? Advance(position) : 1;
  return QRectF(x, kTop + static_cast<int>(row - first) * RowHeight(), std::max<qreal>(1, width), RowHeight())
      .toAlignedRect();
}

// Leaves the bar alone when the row is already fully in sight; otherwise the row goes to the top,
// or as near to it as the bar's range allows.
void TOutputView::ScrollTo(qsizetype position) {
  const qsizetype row = RowOf(position);
  QScrollBar* bar = verticalScrollBar();
  if (row < bar->value() || row >= bar->value() + VisibleRows()) bar->setValue(static_cast<int>(row));
}

void TOutputView::SetNote(const QString& note) {
  if (note == note_) return;
  note_ = note;
  // The note is drawn only in place of an empty text, so under any other text there is nothing to
  // repaint.
  if (text_.isEmpty()) viewport()->update();
}

QString TOutputView::SelectedText() const {
  const qsizetype from = std::min(anchor_, cursor_);
  return text_.mid(from, std::max(anchor_, cursor_) - from);
}

void TOutputView::SelectAll() {
  anchor_ = 0;
  cursor_ = text_.size();
  SelectionChanged();
}

void TOutputView::Copy() const {
  // Without a selection the clipboard keeps what it holds.
  if (anchor_ != cursor_) QGuiApplication::clipboard()->setText(SelectedText());
}

// ---------------------------------------------------------------- layout

qreal TOutputView::Advance(qsizetype at) const {
  const QChar c = text_.at(at);
  if (c.isLowSurrogate()) return 0;  // measured with its high half
  if (c.isHighSurrogate()) {
    return at + 1 < text_.size() ? QFontMetricsF(font()).horizontalAdvance(text_.mid(at, 2)) : 0;
  }
  // One slot for each UTF-16 unit, filled on first use; -1 marks a character not yet measured. The
  // widths belong to the current font, so changeEvent empties the table when the font changes.
  // Surrogates never reach it, as a half has no width of its own.
  if (advance_.empty()) advance_.assign(0x10000, -1.0f);
  float& known = advance_[c.unicode()];
  if (known < 0) {
    const QFontMetricsF metrics(font());
    known = static_cast<float>(c == QLatin1Char('\t') ? kTabSpaces * metrics.horizontalAdvance(QLatin1Char(' '))
                                                      : metrics.horizontalAdvance(c));
  }
  return known;
}

// Wraps greedily in one pass, keeping the last place where the row may break. With a width of 50
// and 10 for each character, "ab cdefg" notes a break at 3 behind the blank, with x at 30. At "e"
// x is 50 and 60 would not fit, so a row starts at 3 and x drops to 20, the width of "cd". The
// rows start at 0 and 3.
void TOutputView::Relayout() {
  layoutWidth_ = std::max(1, viewport()->width() - 2 * kMargin);
  rowStart_.clear();
  rowStart_.push_back(0);
  const qsizetype n = text_.size();
  const QChar* data = text_.constData();
  qsizetype rowStart = 0;
  qreal x = 0;
  qsizetype brk = -1;  // a position where the row may break, behind rowStart
  qreal xAtBrk = 0;    // x at brk
  if (advance_.empty()) advance_.assign(0x10000, -1.0f);
  // The pointer stays valid through the loop: Advance allocates the table only when it is empty,
  // which the line above rules out, and otherwise just fills slots.
  const float* known = advance_.data();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = data[i];
    if (c == QLatin1Char('\n')) {
      rowStart = i + 1;
      rowStart_.push_back(rowStart);
      x = 0;
      brk = -1;
      continue;
    }
    // The whole pair was measured at its high half. Skipping the low half also keeps a row from
    // being broken between the two.
    if (c.isLowSurrogate()) continue;
    // The table answers almost every character; Advance measures the rest.
    const float cached = c.isHighSurrogate() ? -1.0f : known[c.unicode()];
    const qreal w = cached >= 0 ? cached : Advance(i);
    if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      // Blanks hang past the edge; the row may break behind them.
      x += w;
      brk = i + 1;
      xAtBrk = x;
      continue;
    }
    const bool wide = IsWide(c);
    // A wide character may be parted from whatever stands before it, even a Latin letter. At the
    // row's own start there is nothing to part.
    if (wide && i > rowStart) {
      brk = i;
      xAtBrk = x;
    }
    // Breaks at the noted place, or right before this character if there is none. A second pass is
    // needed when the part carried over still leaves no room for it. A character wider than the
    // row stays on a row of its own, since i > rowStart then fails and ends the loop.
    while (x + w > layoutWidth_ && i > rowStart) {
      if (brk > rowStart) {
        rowStart = brk;
        x -= xAtBrk;
      } else {
        rowStart = i;
        x = 0;
      }
      rowStart_.push_back(rowStart);
      brk = -1;
    }
    x += w;
    if (wide) {
      brk = i + 1;
      xAtBrk = x;
    }
  }
  UpdateScrollBars();
}

void TOutputView::UpdateScrollBars() {
  QScrollBar* bar = verticalScrollBar();
  const int visible = VisibleRows();
  // The last value shows a full final page: 100 rows with 30 visible give a range of 0 to 70. A
  // text that fits gives 0.
  const qsizetype most = std::max<qsizetype>(0, RowCount() - visible);
  bar->setRange(0, static_cast<int>(std::min<qsizetype>(most, std::numeric_limits<int>::max())));
  bar->setPageStep(visible);
  bar->setSingleStep(1);
}

int TOutputView::RowHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

int TOutputView::VisibleRows() const { return std::max(1, (viewport()->height() - kTop) / RowHeight()); }

// The end of the row's drawn text, without its line break. The check against the row's start keeps
// an empty row from looking at the character before it: "ab\n" has rows starting at 0 and 3, which
// end at 2 and 3.
qsizetype TOutputView::RowEnd(qsizetype row) const {
  const qsizetype next = row + 1 < RowCount() ? rowStart_[static_cast<std::size_t>(row + 1)] : text_.size();
  if (next > rowStart_[static_cast<std::size_t>(row)] && text_.at(next - 1) == QLatin1Char('\n')) return next - 1;
  return next;
}

// Finds the last row starting at or before the position by binary search. With starts 0, 3 and 8,
// position 3 is in row 1, so an offset at a wrap belongs to the lower row.
qsizetype TOutputView::RowOf(qsizetype position) const {
  const auto it = std::upper_bound(rowStart_.begin(), rowStart_.end(), position);
  return std::max<qsizetype>(0, (it - rowStart_.begin()) - 1);
}

qsizetype TOutputView::PositionAt(QPoint point) const {
  // Integer division rounds towards zero, so a point above kTop takes off one more row; otherwise
  // it would count as the first row in sight. The clamp turns points beyond the text into its
  // first or last row.
  const qsizetype row = std::clamp<qsizetype>(verticalScrollBar()->value() + (point.y() - kTop) / RowHeight() -
                                                  (point.y() < kTop ? 1 : 0),
                                              0, RowCount() - 1);
  qsizetype at = rowStart_[static_cast<std::size_t>(row)];
  const qsizetype end = RowEnd(row);
  qreal x = kMargin;
  while (at < end) {
    const qreal w = Advance(at);
    // Past a character's middle the position behind it is nearer: one drawn from 14 to 24 gives
    // its own offset at 18 and the next at 20.
    if (x + w / 2 > point.x()) break;
    x += w;
    ++at;
  }
  // A point past the middle of a surrogate pair can stop on its low half; stepping over it keeps
  // the selection from splitting the pair.
  if (at < text_.size() && text_.at(at).isLowSurrogate()) ++at;
  return at;
}

// ---------------------------------------------------------------- events

void TOutputView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QPalette& colours = palette();
  if (text_.isEmpty()) {
    if (!note_.isEmpty()) {
      painter.setPen(colours.color(QPalette::Disabled, QPalette::Text));
      painter.drawText(viewport()->rect().adjusted(kMargin, kTop, -kMargin, 0), Qt::AlignCenter | Qt::TextWordWrap,
                       note_);
    }
    return;
  }
  const int rowHeight = RowHeight();
  const qreal ascent = QFontMetricsF(font()).ascent();
  const qsizetype first = verticalScrollBar()->value();
  // The division drops a row cut off at the bottom edge, so extra rows are drawn to cover it, up
  // to the end of the text.
  const qsizetype last = std::min<qsizetype>(RowCount(), first + viewport()->height() / rowHeight + 2);
  const qsizetype selFrom = std::min(anchor_, cursor_);
  const qsizetype selTo = std::max(anchor_, cursor_);
  const QColor text = colours.color(QPalette::Text);
  const QColor selectedText = colours.color(QPalette::HighlightedText);
  const QColor highlight = colours.color(QPalette::Highlight);

  for (qsizetype row = first; row < last; ++row) {
    const int top = kTop + static_cast<int>(row - first) * rowHeight;
    const qreal baseline = top + ascent;
    const qsizetype end = RowEnd(row);
    qsizetype at = rowStart_[static_cast<std::size_t>(row)];
    qreal x = kMargin;
    // Runs of characters with one colour and no tab, each drawn where the
    // widths of the layout put it.
    while (at < end) {
      const bool selected = at >= selFrom && at < selTo;
      if (text_.at(at) == QLatin1Char('\t')) {
        const qreal width = Advance(at);
        if (selected) painter.fillRect(QRectF(x, top, width, rowHeight), highlight);
        x += width;
        ++at;
        continue;
      }
      qsizetype runEnd = at;
      qreal width = 0;
      // The character at "at" meets this condition itself, so each run has at least one character
      // and the outer loop moves on. With 2 to 4 selected, "abcdef" is drawn as "ab", "cd" and
      // "ef".
      while (runEnd < end && text_.at(runEnd) != QLatin1Char('\t') && (runEnd >= selFrom && runEnd < selTo) == selected) {
        width += Advance(runEnd);
        ++runEnd;
      }
      if (selected) painter.fillRect(QRectF(x, top, width, rowHeight), highlight);
      painter.setPen(selected ? selectedText : text);
      painter.drawText(QPointF(x, baseline), text_.mid(at, runEnd - at));
      x += width;
      at = runEnd;
    }
    // A selected line break shows as a blank's width.
    if (end < text_.size() && end >= selFrom && end < selTo) {
      painter.fillRect(QRectF(x, top, QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')), rowHeight), highlight);
    }
  }
}

void TOutputView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (viewport()->width() - 2 * kMargin != layoutWidth_) {
    // Keep the first row in sight where it was in the text.
    const qsizetype top = rowStart_[static_cast<std::size_t>(
        std::min<qsizetype>(verticalScrollBar()->value(), RowCount() - 1))];
    // The offset was taken from the old rows before this call replaces them. Row numbers change
    // with the width but offsets do not, so RowOf can find the same text again.
    Relayout();
    verticalScrollBar()->setValue(static_cast<int>(RowOf(top)));
  } else {
    // With the width unchanged the rows stay, but a new height changes how many fit on a page.
    UpdateScrollBars();
  }
}

void TOutputView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // Has to come before Relayout, which would otherwise wrap by the old font's widths.
    advance_.clear();
    Relayout();
    viewport()->update();
  }
}

// The distances are in rows, not pixels, so they are not used; paintEvent reads the bar's value
// and draws afresh.
void TOutputView::scrollContentsBy(int, int) { viewport()->update(); }

void TOutputView::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::SelectAll) return SelectAll();
  if (event == QKeySequence::Copy) return Copy();
  // The moving keys scroll: the view has no caret to move.
  static constexpr std::pair<QKeySequence::StandardKey, QAbstractSlider::SliderAction> kScrolls[] = {
      {QKeySequence::MoveToNextLine, QAbstractSlider::SliderSingleStepAdd},
      {QKeySequence::MoveToPreviousLine, QAbstractSlider::SliderSingleStepSub},
      {QKeySequence::MoveToNextPage, QAbstractSlider::SliderPageStepAdd},
      {QKeySequence::MoveToPreviousPage, QAbstractSlider::SliderPageStepSub},
      {QKeySequence::MoveToStartOfDocument, QAbstractSlider::SliderToMinimum},
      {QKeySequence::MoveToEndOfDocument, QAbstractSlider::SliderToMaximum},
  };
  for (const auto& [key, action] : kScrolls) {
    if (event == key) return verticalScrollBar()->triggerAction(action);
  }
  event->ignore();  // Esc and the rest go on to the window
}

void TOutputView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const qsizetype at = PositionAt(event->position().toPoint());
  // With Shift the old anchor stays, and the selection is stretched or shrunk to the new point.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
  cursor_ = at;
  selecting_ = true;
  SelectionChanged();
}

// Called for mouse moves and by the timer. The bar is stepped first because PositionAt counts from
// the row now at the top, so the cursor takes in the row just revealed. At 50 ms a tick, a pointer
// resting outside scrolls about 20 rows a second until it comes back or the button is released.
void TOutputView::DragTo(QPoint point) {
  lastDrag_ = point;
  QScrollBar* bar = verticalScrollBar();
  if (point.y() < 0) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  } else if (point.y() > viewport()->height()) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  }
  const bool outside = point.y() < 0 || point.y() > viewport()->height();
  if (outside && !autoScroll_->isActive()) autoScroll_->start();
  if (!outside) autoScroll_->stop();
  cursor_ = PositionAt(point);
  SelectionChanged();
}

void TOutputView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return QAbstractScrollArea::mouseMoveEvent(event);
  DragTo(event->position().toPoint());
}

void TOutputView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    selecting_ = false;
    // Without this, the timer would go on scrolling and stretching the selection after the button
    // is up.
    autoScroll_->stop();
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void TOutputView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  // Selects the word under the pointer: a run without blanks or line breaks.
  const qsizetype at = PositionAt(event->position().toPoint());
  auto inWord = [this](qsizetype i) {
    const QChar c = text_.at(i);
    return !c.isSpace();
  };
  // Grows both ways from a place between two characters. In "ab cd" a hit at 2, behind "b",
  // selects 0 to 2; with blanks on both sides nothing is selected. Text without blanks, such as a
  // Chinese sentence, is taken whole.
  qsizetype from = at;
  qsizetype to = at;
  while (from > 0 && inWord(from - 1)) --from;
  while (to < text_.size() && inWord(to)) ++to;
  anchor_ = from;
  cursor_ = to;
  // Moves before the second release must not drag, or they would pull the cursor away from the
  // word's end.
  selecting_ = false;
  SelectionChanged();
}

void TOutputView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("复制(&C)"), this, &TOutputView::Copy);
  copy->setEnabled(anchor_ != cursor_);
  QAction* all = menu.addAction(QStringLiteral("全选(&A)"), this, &TOutputView::SelectAll);
  all->setEnabled(!text_.isEmpty());
  // Runs until the menu closes, so the menu can live on the stack and the enabled states set above
  // hold for this one showing.
  menu.exec(event->globalPos());
}
