#include "app/TestMemo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QScrollBar>
#include <QStyleHints>
#include <QSignalBlocker>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/WindowControls.h"

namespace {

// A part holds whole lines of at least this many characters: a few
// milliseconds of work.
constexpr qsizetype kPartSize = 128 * 1024;

// The time for parts in one turn of the event loop, in nanoseconds.
constexpr qint64 kTurn = 25'000'000;

// How long typing pauses before the piece ends on screen follow an edit, in
// milliseconds.
constexpr int kTypingPause = 500;

// The block format property that marks a block continuing the line before it.
constexpr int kContinuesProperty = QTextFormat::UserProperty + 1;

// A piece of a long line ends where the line may wrap (behind a blank, between
// two ideographs, ...) in its last stretch of this many characters when it has
// one there, so that its last row ends where word wrap could have ended a row
// and no word is cut in two. Half a piece: a piece stays long.
constexpr qsizetype kBreakSearch = 8 * 1024;

QTextBlockFormat BlockFormat(QTextBlockFormat format, bool continuation) {
  if (continuation) {
    format.setProperty(kContinuesProperty, true);
  } else {
    format.clearProperty(kContinuesProperty);
  }
  return format;
}

// Where the piece of `text` that starts at `from` ends, for a line that ends
// at `lineEnd`: at the last place in the search stretch where the line may
// wrap, else between two characters as the user sees them (a character
// outside the basic plane or one with combining marks stays in one piece).
qsizetype PieceEnd(const QString& text, qsizetype from, qsizetype lineEnd) {
  const qsizetype end = from + TTestMemo::kLongLine;
  if (end >= lineEnd) return lineEnd;
  // The finder looks a little behind the end, so that what follows the end
  // decides whether the line may wrap there.
  const qsizetype start = end - kBreakSearch;
  const QStringView stretch = QStringView(text).mid(start, std::min<qsizetype>(lineEnd, end + 16) - start);
  for (const auto type : {QTextBoundaryFinder::Line, QTextBoundaryFinder::Grapheme}) {
    QTextBoundaryFinder finder(type, stretch.data(), static_cast<int>(stretch.size()));
    finder.setPosition(static_cast<int>(kBreakSearch + 1));
    const qsizetype at = finder.toPreviousBoundary();
    if (at > 0) return start + at;
  }
  return text.at(end - 1).isHighSurrogate() ? end - 1 : end;
}

// The memo as a screen reader sees it: Qt's plain text edit would show the
// document, with a line break at every boundary between pieces. This shows
// the joined text, and caret, selection and character places counted in it.
class TTestMemoAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
 public:
  explicit TTestMemoAccessible(TTestMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

  static QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String("TTestMemo") && object && object->isWidgetType()) {
      return new TTestMemoAccessible(static_cast<TTestMemo*>(object));
    }
    return nullptr;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    s.readOnly = Memo()->isReadOnly();
    s.editable = !s.readOnly;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Memo()->Text();
    return QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text t, const QString& text) override {
    if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
    if (!Memo()->isReadOnly()) Memo()->SetText(text);
  }

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    const QTextCursor c = Memo()->textCursor();
    if (selectionIndex != 0 || !c.hasSelection()) return;
    *startOffset = Memo()->JoinedOffset(c.selectionStart());
    *endOffset = Memo()->JoinedOffset(c.selectionEnd());
  }
  int selectionCount() const override { return Memo()->textCursor().hasSelection() ? 1 : 0; }
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  void removeSelection(int selectionIndex) override {
    if (selectionIndex != 0) return;
    QTextCursor c = Memo()->textCursor();
    c.clearSelection();
    Memo()->setTextCursor(c);
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex != 0) return;
    QTextCursor c = Memo()->textCursor();
    c.setPosition(Position(startOffset));
    c.setPosition(Position(endOffset), QTextCursor::KeepAnchor);
    Memo()->setTextCursor(c);
  }
  int cursorPosition() const override { return Memo()->JoinedOffset(Memo()->textCursor().position()); }
  void setCursorPosition(int position) override {
    QTextCursor c = Memo()->textCursor();
    c.setPosition(Position(position));
    Memo()->setTextCursor(c);
  }
  QString text(int startOffset, int endOffset) const override {
    return Memo()->JoinedText(Position(startOffset), Position(endOffset));
  }
  int characterCount() const override { return Memo()->JoinedLength(); }
  QRect characterRect(int offset) const override {
    QTextCursor c(Memo()->document());
    c.setPosition(Position(offset));
    QRect r = Memo()->cursorRect(c);
    const QString character = text(offset, offset + 1);
    r.setWidth(std::max(1, Memo()->fontMetrics().horizontalAdvance(character)));
    return QRect(Memo()->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint at = Memo()->viewport()->mapFromGlobal(point);
    if (!Memo()->viewport()->rect().contains(at)) return -1;
    return Memo()->JoinedOffset(Memo()->cursorForPosition(at).position());
  }
  void scrollToSubstring(int startIndex, int endIndex) override {
    // Shows the text by making it the selection, as Qt's edits do.
    setSelection(0, startIndex, endIndex);
    Memo()->ensureCursorVisible();
  }
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return QString();
  }

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int startOffset, int endOffset, const QString& text) override {
    if (Memo()->isReadOnly()) return;
    setSelection(0, startOffset, endOffset);
    QMimeData data;
    data.setText(text);
    Memo()->Replace(&data);
  }

 private:
  TTestMemo* Memo() const { return static_cast<TTestMemo*>(widget()); }
  int Position(int offset) const { return Memo()->DocumentPosition(std::clamp(offset, 0, Memo()->JoinedLength())); }
};

}  // namespace

// Marks as they stand after the edits made since they were made: a range
// behind an edit moves with it, a range that the edit touches (overlaps or
// borders: a match next to changed text may be another match now) becomes
// an empty range at the edit. Order and indices stay those of the marks
// made, so the marks stay sorted and apart.
class TShiftedMarks final : public TMemoMarks {
 public:
  TShiftedMarks(std::shared_ptr<const TMemoMarks> made, std::vector<TMemoEdit> edits)
      : made_(std::move(made)), edits_(std::move(edits)) {}
  void Add(const TMemoEdit& edit) { edits_.push_back(edit); }
  std::size_t Edits() const { return edits_.size(); }

  int MarkCount() const override { return made_->MarkCount(); }
  void Mark(int index, int& from, int& to) const override {
    made_->Mark(index, from, to);
    Shift(from, to);
  }
  int InnerCount(int index) const override { return made_->InnerCount(index); }
  void Inner(int index, int inner, int& from, int& to) const override {
    made_->Inner(index, inner, from, to);
    if (from < 0 || edits_.empty()) return;  // -1, -1: a range that took no part
    // The inner ranges of a dropped mark go with it.
    int markFrom = 0, markTo = 0;
    made_->Mark(index, markFrom, markTo);
    const bool wasEmpty = markTo <= markFrom;
    Shift(markFrom, markTo);
    if (markTo <= markFrom && !wasEmpty) {
      from = to = markFrom;
    } else {
      Shift(from, to);
    }
  }

 private:
  void Shift(int& from, int& to) const {
    for (const TMemoEdit& edit : edits_) {
      if (to < edit.at) continue;
      if (from > edit.at + edit.removed) {
        from += edit.added - edit.removed;
        to += edit.added - edit.removed;
      } else {
        from = to = edit.at;
      }
    }
  }

  std::shared_ptr<const TMemoMarks> made_;
  std::vector<TMemoEdit> edits_;
};

TTestMemo::TTestMemo(QWidget* parent) : QPlainTextEdit(parent) {
  static const bool accessible = (QAccessible::installFactory(&TTestMemoAccessible::Factory), true);
  (void)accessible;
  setTabChangesFocus(false);  // Tab types a tab into the test text
  nextPart_ = new QTimer(this);
  nextPart_->setInterval(0);
  // Armed again at the end of each turn, not repeating: a repeating timer
  // is due again as soon as its turn started, ahead of the timers that came
  // due during the turn, which then wait for two turns.
  nextPart_->setSingleShot(true);
  connect(nextPart_, &QTimer::timeout, this, [this] {
    // Parts for up to kTurn per turn of the event loop: the window answers
    // between turns, and few turns keep the whole quick. A part that would
    // end the turn late, judged by what the last one took, waits for the
    // next turn.
    QElapsedTimer turn;
    turn.start();
    bool more = true;
    qint64 part = 0;
    do {
      const qint64 before = turn.nsecsElapsed();
      more = InsertNextPart(false);
      part = turn.nsecsElapsed() - before;
    } while (more && turn.nsecsElapsed() + part < kTurn);
    if (more) {
      nextPart_->start();
    } else {
      EndLoading();
    }
  });
  // The marks' log of edits reads the continuations before and after
  // TrackChange keeps them right.
  connect(document(), &QTextDocument::contentsChange, this, [this](int from, int, int) { NoteChangeStart(from); });
  connect(document(), &QTextDocument::contentsChange, this, &TTestMemo::TrackChange);
  connect(document(), &QTextDocument::contentsChange, this, &TTestMemo::LogChange);
  connect(document(), &QTextDocument::undoCommandAdded, this, &TTestMemo::UndoStepAdded);
  align_ = new QTimer(this);
  align_->setInterval(0);
  align_->setSingleShot(true);
  connect(align_, &QTimer::timeout, this, &TTestMemo::AlignPieceRows);
}

bool TTestMemo::Continues(const QTextBlock& block) {
  return block.blockFormat().boolProperty(kContinuesProperty);
}

void TTestMemo::SetText(const QString& text) {
  FinishLoading();
  setWordWrapMode(HasVeryLongWord(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
  setPlainText(QString());  // clears the undo history too
  InsertByParts(text, false, textCursor());
}

void TTestMemo::AppendLine(const QString& line) {
  QString text = line + QLatin1Char('\n');
  if (HasVeryLongWord(text)) setWordWrapMode(QTextOption::WrapAnywhere);
  if (Loading() && appending_) {
    // Lines appended one after another while the first still goes in.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    pending_.append(text);
    return;
  }
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  InsertByParts(std::move(text), false, end);
  if (Loading()) appending_ = true;
}

QString TTestMemo::Text() const { return JoinedText(0, document()->characterCount() - 1); }

int TTestMemo::JoinedOffset(int position) const {
  // Every continuation at or before the position stands for a separator
  // that is no character.
  const auto boundaries = std::upper_bound(continuations_.begin(), continuations_.end(), position);
  return position - static_cast<int>(boundaries - continuations_.begin());
}

int TTestMemo::DocumentPosition(int offset) const {
  // The continuation with index i starts at joined offset start - i - 1;
  // offsets behind it lie one further on per boundary before them.
  int lo = 0;
  int hi = static_cast<int>(continuations_.size());
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (continuations_[static_cast<std::size_t>(mid)] - mid - 1 < offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return offset + lo;
}

int TTestMemo::JoinedLength() const {
  return document()->characterCount() - 1 - static_cast<int>(continuations_.size());
}

QString TTestMemo::JoinedText(int from, int to) const {
  // The raw text keeps blocks apart by U+2029 and carries no other
  // substitution. A block that continues a line starts behind a separator
  // that is no line break.
  const int end = document()->characterCount() - 1;
  from = std::clamp(from, 0, end);
  to = std::clamp(to, from, end);
  const auto first = std::upper_bound(continuations_.begin(), continuations_.end(), from);
  const bool whole = from == 0 && to == end;
  // The whole text is read in one go; a part alone, without the rest.
  QString raw;
  if (whole) {
    raw = document()->toRawText();
  } else {
    QTextCursor range(document());
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    raw = range.selectedText();
  }
  const int base = whole ? 0 : from;
  if (whole && (first == continuations_.end() || *first > to)) {
    // No pieces to join: the raw text itself, without another copy.
    raw.truncate(to);
    return raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  }
  QString text;
  text.reserve(to - from);
  int at = from;
  for (auto start = first; start != continuations_.end() && *start <= to; ++start) {
    text.append(QStringView(raw).mid(at - base, *start - 1 - at));
    at = *start;
  }
  text.append(QStringView(raw).mid(at - base, to - at));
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
  // A move of piece ends changed no text: an undo that took back only
  // such a move goes on to the edit before it, and a redo of an edit goes
  // on to the moves after it.
  auto moved = [&](int from, int to) {
    return std::find(moves_.begin(), moves_.end(), std::pair<int, int>(from, to)) != moves_.end();
  };
  if (undo) {
    for (;;) {
      const int from = document()->availableUndoSteps();
      const int length = JoinedLength();
      QPlainTextEdit::undo();
      const int to = document()->availableUndoSteps();
      if (to == from || JoinedLength() != length || !moved(to, from)) break;
    }
  } else {
    QPlainTextEdit::redo();
    for (;;) {
      const int from = document()->availableUndoSteps();
      const auto next = std::find_if(moves_.begin(), moves_.end(), [&](const auto& m) { return m.first == from; });
      if (next == moves_.end() || !document()->isRedoAvailable()) break;
      QPlainTextEdit::redo();
      if (document()->availableUndoSteps() != next->second) break;
    }
  }
  historyHeight_ = document()->availableUndoSteps();
}

void TTestMemo::UndoStepAdded() {
  // A new step drops the steps that could be redone, and the moves among
  // them.
  if (aligning_) return;
  moves_.erase(std::remove_if(moves_.begin(), moves_.end(), [&](const auto& m) { return m.second > historyHeight_; }),
               moves_.end());
  historyHeight_ = document()->availableUndoSteps();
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
  if (whiteSpaceOffered_ || !menuActions_.empty()) menu->addSeparator();
  if (whiteSpaceOffered_) {
    QAction* shown = menu->addAction(QStringLiteral("显示空格、制表符和行尾(&W)"));
    shown->setObjectName(QStringLiteral("ShowWhiteSpace"));
    shown->setCheckable(true);
    shown->setChecked(whiteSpaceShown_);
    connect(shown, &QAction::toggled, this, &TTestMemo::SetWhiteSpaceShown);
  }
  for (QAction* action : menuActions_) menu->addAction(action);
  menu->exec(event->globalPos());
  delete menu;
}

void TTestMemo::SetWhiteSpaceShown(bool shown) {
  whiteSpaceShown_ = shown;
  QTextOption option = document()->defaultTextOption();
  option.setFlags(shown ? option.flags() | QTextOption::ShowTabsAndSpaces
                        : option.flags() & ~QTextOption::ShowTabsAndSpaces);
  document()->setDefaultTextOption(option);
  viewport()->update();
}

void TTestMemo::SetMarks(std::shared_ptr<const TMemoMarks> marks) { SetMarks(std::move(marks), textVersion_); }

void TTestMemo::SetMarks(std::shared_ptr<const TMemoMarks> marks, quint64 textVersion) {
  marks_.reset();
  const quint64 since = textVersion_ - std::min(textVersion, textVersion_);
  if (marks && since <= edits_.size()) {
    marks_ = std::make_shared<TShiftedMarks>(
        std::move(marks), std::vector<TMemoEdit>(edits_.end() - static_cast<std::ptrdiff_t>(since), edits_.end()));
  }
  viewport()->update();
}

const TMemoMarks* TTestMemo::Marks() const { return marks_.get(); }

bool TTestMemo::UnchangedSince(quint64 textVersion, int lengthThen, int& front, int& back) const {
  if (textVersion > textVersion_ || textVersion_ - textVersion > edits_.size()) return false;
  int length = lengthThen;
  front = back = lengthThen;
  for (auto edit = edits_.end() - static_cast<std::ptrdiff_t>(textVersion_ - textVersion); edit != edits_.end(); ++edit) {
    front = std::min(front, edit->at);
    back = std::min(back, length - edit->at - edit->removed);
    length += edit->added - edit->removed;
    if (back < 0 || length < 0) return false;
  }
  if (length != JoinedLength()) return false;
  front = std::min(front, length - back);
  return front >= 0;
}

bool TTestMemo::EditsSince(quint64 textVersion, std::vector<TMemoEdit>& edits) const {
  if (textVersion > textVersion_ || textVersion_ - textVersion > edits_.size()) return false;
  edits.assign(edits_.end() - static_cast<std::ptrdiff_t>(textVersion_ - textVersion), edits_.end());
  return true;
}

void TTestMemo::NoteChangeStart(int from) {
  if (repairing_ || aligning_) return;
  lineFrom_ = lineTo_ = -1;  // the line a triple click selected is another now
  continuedAtChange_ = std::binary_search(continuations_.begin(), continuations_.end(), from);
}

void TTestMemo::LogChange(int from, int /*removed: the joined lengths before and after tell it*/, int added) {
  // A move of a piece end leaves the joined text as it was: no edit, and
  // the marks stay where they are.
  if (repairing_ || aligning_) return;
  const std::vector<int>& starts = continuations_;
  // The joined offset of document position p: the separator in front of
  // each continuation at or before p is no character.
  auto joined = [&](int p) {
    return p - static_cast<int>(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin());
  };
  const int before = joinedLength_;
  joinedLength_ = JoinedLength();
  ++textVersion_;
  // The text before the block separator in front of `from` is as it was;
  // the separator itself is a line break or nothing, and may have turned
  // from one into the other.
  int at = 0;
  if (from > 0) {
    at = joined(from - 1);
    const bool blockStart = document()->findBlock(from).position() == from;
    const bool continuedNow = std::binary_search(starts.begin(), starts.end(), from);
    if (!blockStart || (!continuedAtChange_ && !continuedNow)) ++at;
  }
  // The text behind the change is as it was.
  const int behind = joinedLength_ - joined(from + added);
  TMemoEdit edit{at, before - at - behind, joinedLength_ - at - behind};
  if (edit.removed < 0 || edit.added < 0) edit = TMemoEdit{0, std::max(before, 0), std::max(joinedLength_, 0)};
  edits_.push_back(edit);
  if (edits_.size() > kKeptEdits) edits_.erase(edits_.begin());
  if (marks_) {
    marks_->Add(edit);
    // Marks that many edits old are not worth the shifting: the next
    // search brings new ones.
    if (marks_->Edits() > kKeptEdits) marks_.reset();
    viewport()->update();
  }
}

void TTestMemo::PaintMarks(const QRect& area) {
  const TMemoMarks& marks = *marks_;
  const int count = marks.MarkCount();
  if (count == 0) return;
  // Light colours that keep any text readable; inner ranges darker.
  static const QColor kLight[2] = {QColor(0xff, 0xf0, 0x8c), QColor(0xb8, 0xe2, 0xff)};
  static const QColor kDark[2] = {QColor(0xff, 0xc8, 0x3c), QColor(0x7c, 0xc4, 0xf4)};
  QPainter painter(viewport());
  painter.setClipRect(area);
  const QPointF offset = contentOffset();
  // The first mark that ends behind `from`: marks are sorted and apart, so
  // their ends are sorted too.
  auto firstEndingBehind = [&](int from) {
    int lo = 0;
    int hi = count;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      int a = 0, b = 0;
      marks.Mark(mid, a, b);
      if (b <= from) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  // Fills the part of the rows firstLine to lastLine of the block between two
  // of its positions; a range over the block's line end shows a narrow cell
  // behind its last row.
  auto fill = [&](const QTextBlock& block, const QRectF& box, int firstLine, int lastLine, int from, int to,
                  bool overEnd, const QColor& colour) {
    const QTextLayout* layout = block.layout();
    const int lastOfBlock = layout->lineCount() - 1;
    for (int i = std::max(firstLine, layout->lineForTextPosition(from).lineNumber()); i <= lastLine; ++i) {
      const QTextLine line = layout->lineAt(i);
      const int start = line.textStart();
      const int end = start + line.textLength();
      if (start > to) break;
      const bool last = i == lastOfBlock;
      if (from > end || (from == end && !(last && overEnd))) continue;
      const qreal left = line.cursorToX(std::max(from, start));
      qreal right = line.cursorToX(std::min(to, end));
      if (last && overEnd) right = std::max(right, line.x() + line.naturalTextWidth() + 4);
      if (right <= left) continue;
      painter.fillRect(QRectF(box.left() + left, box.top() + line.y(), right - left, line.height()), colour);
    }
  };
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF box = blockBoundingGeometry(block).translated(offset);
    if (box.top() > area.bottom()) break;
    const QTextLayout* layout = block.layout();
    if (box.bottom() < area.top() || !layout || layout->lineCount() == 0) continue;
    // The rows of the block in the area: a piece of a long line wraps into
    // hundreds of rows, of which a few are on screen.
    int firstLine = 0;
    while (firstLine + 1 < layout->lineCount() && box.top() + layout->lineAt(firstLine).rect().bottom() < area.top()) {
      ++firstLine;
    }
    int lastLine = firstLine;
    while (lastLine + 1 < layout->lineCount() && box.top() + layout->lineAt(lastLine + 1).y() <= area.bottom()) {
      ++lastLine;
    }
    // Those rows' characters in the joined text; a block followed by one
    // that continues it has no line break of its own.
    const int first = JoinedOffset(block.position());
    const int length = block.length() - 1;
    const bool lineEnd = block.next().isValid() && !Continues(block.next());
    const int shownFrom = first + layout->lineAt(firstLine).textStart();
    const QTextLine lastShown = layout->lineAt(lastLine);
    const int shownTo = first + lastShown.textStart() + lastShown.textLength() +
                        (lastLine == layout->lineCount() - 1 && lineEnd ? 1 : 0);
    for (int m = firstEndingBehind(shownFrom); m < count; ++m) {
      int from = 0, to = 0;
      marks.Mark(m, from, to);
      if (from >= std::max(shownTo, shownFrom + 1)) break;
      if (to <= from) continue;  // empty, or dropped by an edit
      const int parity = m % 2;
      fill(block, box, firstLine, lastLine, std::max(from, first) - first, std::min(to, first + length) - first,
           to > first + length, kLight[parity]);
      for (int g = 0; g < marks.InnerCount(m); ++g) {
        int a = 0, b = 0;
        marks.Inner(m, g, a, b);
        a = std::max(a, from);
        b = std::min(b, to);
        if (b <= a || b <= shownFrom || a >= shownTo) continue;
        fill(block, box, firstLine, lastLine, std::max(a, first) - first, std::min(b, first + length) - first,
             b > first + length, kDark[parity]);
      }
    }
  }
}

void TTestMemo::paintEvent(QPaintEvent* event) {
  // The marks go first, so that the text, the selection and the caret are
  // drawn over them.
  if (marks_) PaintMarks(event->rect());
  QPlainTextEdit::paintEvent(event);
  // The piece ends are aligned once for what is on screen now, after the
  // paint: the document must not change while it is painted. After an edit
  // they wait for a pause in the typing: a move between two typed
  // characters would keep the undo history from taking them as one step.
  const std::vector<qint64> shown = {firstVisibleBlock().blockNumber(), qRound64(contentOffset().y()),
                                     viewport()->width(), document()->revision(), wordWrapMode(),
                                     lineWrapMode()};
  if (shown != alignedFor_) {
    // The memo's own moves are no edit.
    if ((alignedFor_.size() == shown.size() && shown[3] == alignedFor_[3]) || shown[3] == movedRevision_) {
      if (!align_->isActive()) align_->start(0);
    } else if (document()->revision() != typedRevision_) {
      // Restarted by each edit, not by each paint.
      typedRevision_ = document()->revision();
      align_->start(kTypingPause);
    }
  }
  if (!whiteSpaceShown_) return;
  // A mark behind the last row of every block that ends a line; a block
  // followed by one that continues it ends a piece, not a line.
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  const QPointF offset = contentOffset();
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF box = blockBoundingGeometry(block).translated(offset);
    if (box.top() > viewport()->height()) break;
    if (!block.next().isValid() || Continues(block.next()) || !block.layout() || block.layout()->lineCount() == 0) continue;
    const QTextLine last = block.layout()->lineAt(block.layout()->lineCount() - 1);
    painter.drawText(QPointF(box.left() + last.x() + last.naturalTextWidth() + 1, box.top() + last.y() + last.ascent()),
                     QStringLiteral("↵"));
  }
}

void TTestMemo::AlignPieceRows() {
  // Not while text goes in, while a mouse button is down (a selection or a
  // drag under way) or while there is something to redo, which a change
  // would drop.
  if (Loading() || dropping_ || QApplication::mouseButtons() != Qt::NoButton || document()->isRedoAvailable() ||
      lineWrapMode() == NoWrap || wordWrapMode() == QTextOption::NoWrap || continuations_.empty()) {
    return;
  }
  // The pieces on screen, and the one ending just above: a scroll of a row
  // or two then shows rows that are aligned already.
  bool moved = false;
  const QPointF offset = contentOffset();
  QTextBlock block = firstVisibleBlock();
  if (block.previous().isValid() && Continues(block)) block = block.previous();
  for (; block.isValid(); block = block.next()) {
    if (Continues(block.next()) && AlignPieceEnd(block)) moved = true;
    if (blockBoundingGeometry(block).translated(offset).bottom() > viewport()->height()) break;
  }
  // A move changes the rows of the piece behind it, which the next pass
  // aligns in turn; a few passes in a row at most, should two layouts
  // disagree.
  if (moved) movedRevision_ = document()->revision();
  alignPasses_ = moved ? alignPasses_ + 1 : 0;
  if (moved && alignPasses_ < 8) return;
  alignPasses_ = 0;
  alignedFor_ = {firstVisibleBlock().blockNumber(), qRound64(contentOffset().y()), viewport()->width(),
                 document()->revision(), wordWrapMode(), lineWrapMode()};
}

bool TTestMemo::AlignPieceEnd(const QTextBlock& block) {
  const QTextBlock next = block.next();
  blockBoundingRect(block);  // lays the block out if it is not
  const QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0 || next.length() < 2) return false;
  // Text being composed by an input method is in the rows but not in the
  // blocks' text.
  if (!layout->preeditAreaText().isEmpty() || (next.layout() && !next.layout()->preeditAreaText().isEmpty())) {
    return false;
  }
  const QTextLine last = layout->lineAt(layout->lineCount() - 1);
  const int end = block.position() + block.length() - 1;  // where the piece ends
  const int lastRow = last.textLength();
  // Where the last row would end if the line went on there: its text and
  // the start of the next piece, laid out as the memo lays out a row.
  constexpr int kAhead = 2048;
  const QString row = block.text().mid(last.textStart()) + next.text().left(kAhead);
  QTextLayout probe(row, document()->defaultFont());
  probe.setTextOption(document()->defaultTextOption());
  probe.beginLayout();
  QTextLine line = probe.createLine();
  line.setLineWidth(last.width());
  probe.endLayout();
  const int fits = line.textLength();
  if (fits == lastRow) return false;
  // The next piece keeps a character; a piece grows by less than a row at a
  // time, and one grown too long gives its last row to the next instead.
  int move = fits - lastRow;  // > 0: characters from the next piece
  if (move > 0 && (move > next.length() - 2 || block.length() - 1 + move > kLongLine + kBreakSearch)) {
    if (layout->lineCount() < 2) return false;
    move = -lastRow;
  }
  if (move == 0) return false;

  // The caret and the anchor keep their places in the joined text, and the
  // side of a boundary they were on.
  const QTextCursor caret = textCursor();
  auto place = [&](int position) {
    const QTextBlock at = document()->findBlock(position);
    return std::pair<int, bool>(JoinedOffset(position), position == at.position() && Continues(at));
  };
  const auto [caretOffset, caretAfter] = place(caret.position());
  const auto [anchorOffset, anchorAfter] = place(caret.anchor());

  {
    QScopedValueRollback<bool> pieces(insertingPieces_, true);
    QScopedValueRollback<bool> aligning(aligning_, true);
    const QSignalBlocker quiet(this);  // the text stays as it was
    // Qt's text control tells the accessibility layer of each change of the
    // document as an edit of the text, which a screen reader would announce;
    // the move changes none of the text it reads. The document's notices
    // stay unsent, and the continuations of the two pieces are taken up
    // from the document once the move is done.
    const QSignalBlocker unheard(document());
    const int span = block.length() + next.length();  // the move stays inside
    const int from = block.position();
    // The move is a step of the undo history of its own, which an undo or
    // a redo takes together with the edit before it (UndoOrRedo); with no
    // edit to undo there is no history to keep.
    const bool history = document()->isUndoRedoEnabled();
    const bool keepsNoHistory = history && !document()->isUndoAvailable();
    if (keepsNoHistory) document()->setUndoRedoEnabled(false);
    const int before = document()->availableUndoSteps();
    QTextCursor edit(document());
    edit.beginEditBlock();
    if (move > 0) {
      edit.setPosition(next.position());
      edit.setPosition(next.position() + move, QTextCursor::KeepAnchor);
      const QString moved = edit.selectedText();
      edit.removeSelectedText();
      edit.setPosition(end);
      edit.insertText(moved);
    } else {
      edit.setPosition(end + move);
      edit.setPosition(end, QTextCursor::KeepAnchor);
      const QString moved = edit.selectedText();
      edit.removeSelectedText();
      edit.setPosition(end + move + 1);  // the start of the next piece
      edit.insertText(moved);
    }
    edit.endEditBlock();
    TrackChange(from, span, span);
    if (keepsNoHistory) {
      document()->setUndoRedoEnabled(true);
    } else if (history) {
      historyHeight_ = document()->availableUndoSteps();
      moves_.emplace_back(before, historyHeight_);
    }
  }

  auto position = [&](int offset, bool after) {
    int at = DocumentPosition(offset);
    const QTextBlock in = document()->findBlock(at);
    if (after && at == in.position() + in.length() - 1 && Continues(in.next())) ++at;
    return at;
  };
  QTextCursor moved = textCursor();
  const int newAnchor = position(anchorOffset, anchorAfter);
  const int newCaret = position(caretOffset, caretAfter);
  if (moved.anchor() != newAnchor || moved.position() != newCaret) {
    // Set back without scrolling to it: the view stays where it was.
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    moved.setPosition(newAnchor);
    moved.setPosition(newCaret, QTextCursor::KeepAnchor);
    setTextCursor(moved);
    verticalScrollBar()->setValue(top);
    horizontalScrollBar()->setValue(left);
  }
  return true;
}

QMimeData* TTestMemo::createMimeDataFromSelection() const {
  const QTextCursor selection = textCursor();
  auto* data = new QMimeData;
  data->setText(JoinedText(selection.selectionStart(), selection.selectionEnd()));
  return data;
}

void TTestMemo::keyPressEvent(QKeyEvent* event) {
  if (Loading() && !wasReadOnly_) {
    // Read-only only while the text goes in: the key waits for the last part.
    heldInput_.emplace_back(event->clone());
    event->accept();
    return;
  }
  if (isReadOnly()) return QPlainTextEdit::keyPressEvent(event);
  if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
    UndoOrRedo(event->matches(QKeySequence::Undo));
    event->accept();
    return;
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
  // A word step ends at the end or start of a piece as at the end or start
  // of a line. Where that is no end of a word in the line (a word longer
  // than a piece is cut in two), or where the step crossed only the boundary
  // and moved nowhere in the text, it steps on.
  const bool word = event->matches(QKeySequence::MoveToNextWord) || event->matches(QKeySequence::MoveToPreviousWord) ||
                    event->matches(QKeySequence::SelectNextWord) || event->matches(QKeySequence::SelectPreviousWord);
  for (int from = before, to = after; word && to != from; from = to, to = textCursor().position()) {
    if (JoinedOffset(to) != JoinedOffset(from) && !InsideAWordAtABoundary(to)) break;
    QPlainTextEdit::keyPressEvent(event);
  }
}

bool TTestMemo::InsideAWordAtABoundary(int position) const {
  const QTextBlock block = document()->findBlock(position);
  const bool atBoundary = (position == block.position() && Continues(block)) ||
                          (position == block.position() + block.length() - 1 && Continues(block.next()));
  if (!atBoundary) return false;
  // Whether the joined line has a word boundary there, judged on the words
  // around it.
  constexpr int kAround = 64;
  const int offset = JoinedOffset(position);
  const int from = std::max(0, offset - kAround);
  const QString around = JoinedText(DocumentPosition(from), DocumentPosition(std::min(JoinedLength(), offset + kAround)));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, around);
  finder.setPosition(offset - from);
  return !finder.isAtBoundary();
}

int TTestMemo::WordEndOverPieces(int position, bool forward) const {
  // A word longer than a row may go on over more than one piece.
  while (InsideAWordAtABoundary(position)) {
    const QTextBlock at = document()->findBlock(position);
    const QTextBlock piece = forward ? (position == at.position() ? at : at.next()) : (position == at.position() ? at.previous() : at);
    const QString text = piece.text();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(forward ? 0 : static_cast<int>(text.size()));
    const qsizetype end = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
    position = piece.position() + static_cast<int>(end < 0 ? (forward ? text.size() : 0) : end);
  }
  return position;
}

int TTestMemo::LineStart(int position) const {
  QTextBlock block = document()->findBlock(position);
  while (Continues(block) && block.previous().isValid()) block = block.previous();
  return block.position();
}

int TTestMemo::LineEnd(int position) const {
  QTextBlock block = document()->findBlock(position);
  while (Continues(block.next())) block = block.next();
  return std::min(block.position() + block.length(), document()->characterCount() - 1);
}

void TTestMemo::SelectLinesTo(int position) {
  // As Qt extends the block a triple click selected: the line stays
  // selected whole, and the selection ends with the line reached.
  const int from = DocumentPosition(lineFrom_);
  const int to = DocumentPosition(lineTo_);
  int anchor = from;
  int caret = to;
  if (position < from) {
    anchor = to;
    caret = LineStart(position);
  } else if (position > to) {
    caret = LineEnd(position);
  }
  QTextCursor lines = textCursor();
  if (lines.anchor() == anchor && lines.position() == caret) return;
  lines.setPosition(anchor);
  lines.setPosition(caret, QTextCursor::KeepAnchor);
  setTextCursor(lines);
}

void TTestMemo::mousePressEvent(QMouseEvent* event) {
  // Qt takes a press soon after a double click, near where it was, as a
  // triple click, which selects the block clicked; the memo stretches that
  // to the line. A Shift+click then extends by lines, as Qt extends by
  // blocks.
  const bool left = event->button() == Qt::LeftButton;
  const bool triple = left && event->modifiers() == Qt::NoModifier && doubleClicked_.isValid() &&
                      doubleClicked_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                      (event->position() - doubleClickAt_).manhattanLength() < QApplication::startDragDistance();
  const bool extend = left && event->modifiers() == Qt::ShiftModifier && lineFrom_ >= 0;
  if (left) doubleClicked_.invalidate();
  if (left && !extend) lineFrom_ = lineTo_ = -1;
  QPlainTextEdit::mousePressEvent(event);
  const QTextCursor selected = textCursor();
  if (triple && selected.hasSelection() &&
      selected.selectionStart() == document()->findBlock(selected.selectionStart()).position()) {
    lineFrom_ = JoinedOffset(LineStart(selected.selectionStart()));
    lineTo_ = JoinedOffset(LineEnd(selected.selectionStart()));
    SelectLinesTo(DocumentPosition(lineFrom_));
  } else if (extend) {
    SelectLinesTo(cursorForPosition(event->position().toPoint()).position());
  }
}

void TTestMemo::mouseMoveEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseMoveEvent(event);
  // Qt extends the selection of a triple click by blocks as the mouse
  // moves; the memo makes that whole lines.
  if (lineFrom_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    SelectLinesTo(cursorForPosition(event->position().toPoint()).position());
  }
}

void TTestMemo::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt selects the word in the block clicked; a word that a piece end cuts
  // in two is selected whole, over the pieces it spans.
  lineFrom_ = lineTo_ = -1;
  QPlainTextEdit::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) {
    doubleClicked_.start();
    doubleClickAt_ = event->position();
  }
  QTextCursor word = textCursor();
  if (!word.hasSelection()) return;
  const int start = WordEndOverPieces(word.selectionStart(), false);
  const int end = WordEndOverPieces(word.selectionEnd(), true);
  if (start == word.selectionStart() && end == word.selectionEnd()) return;
  word.setPosition(start);
  word.setPosition(end, QTextCursor::KeepAnchor);
  setTextCursor(word);
}

void TTestMemo::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText() || isReadOnly()) return QPlainTextEdit::insertFromMimeData(source);
  if (dropping_) {
    dropped_ = source->text();
    return;
  }
  QString text = source->text();
  if (HasVeryLongWord(text)) setWordWrapMode(QTextOption::WrapAnywhere);
  InsertByParts(std::move(text), true, textCursor());
}

void TTestMemo::dropEvent(QDropEvent* event) {
  // Qt's drop removes a moved selection and inserts the dropped text inside
  // one edit block, while the layout of the document waits for the block to
  // end; moving the caret there, as the parts do, reads a stale layout. So
  // the dropped text goes in after Qt's drop, at the place it dropped to.
  {
    QScopedValueRollback<bool> dropping(dropping_, true);
    QPlainTextEdit::dropEvent(event);
  }
  if (dropped_.isNull()) return;
  QString text = std::move(dropped_);
  dropped_ = QString();
  if (HasVeryLongWord(text)) setWordWrapMode(QTextOption::WrapAnywhere);
  InsertByParts(std::move(text), true, textCursor());
}

void TTestMemo::InsertByParts(QString text, bool undoable, const QTextCursor& where) {
  FinishLoading();
  cursor_ = where;
  appending_ = false;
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
  if (where.position() == textCursor().position()) {
    // The caret stays where the text goes in until the last part is in: a
    // caret that moved with every part would scroll and lay out the memo
    // each time.
    QTextCursor caret = textCursor();
    caret.clearSelection();
    caret.setKeepPositionOnInsert(true);
    setTextCursor(caret);
  }
  // The first part replaces the selection and opens the undo step that the
  // later parts join.
  if (!InsertNextPart(true)) return EndLoading();
  wasReadOnly_ = isReadOnly();
  setReadOnly(true);
  readOnlyForLoad_ = true;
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
  const bool wasLoading = std::exchange(readOnlyForLoad_, false);
  nextPart_->stop();
  pending_.clear();
  pendingAt_ = 0;
  longLineStart_ = -1;
  if (wasLoading) setReadOnly(wasReadOnly_);
  // A paste leaves the caret behind the pasted text, a load at the start; an
  // appended line leaves it where it was.
  if (undoable_) {
    setTextCursor(cursor_);
  } else {
    document()->setUndoRedoEnabled(true);
    undoable_ = true;
    if (!appending_) setTextCursor(QTextCursor(document()));
  }
  appending_ = false;
  cursor_ = QTextCursor();
  ReplayHeldInput();
}

void TTestMemo::ReplayHeldInput() {
  // A held key may paste and so start another load, which holds the keys
  // after it in turn.
  std::vector<std::unique_ptr<QEvent>> held = std::move(heldInput_);
  heldInput_.clear();
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (Loading()) {
      for (; i < held.size(); ++i) heldInput_.push_back(std::move(held[i]));
      return;
    }
    if (held[i]->type() == QEvent::KeyPress) {
      keyPressEvent(static_cast<QKeyEvent*>(held[i].get()));
    } else {
      inputMethodEvent(static_cast<QInputMethodEvent*>(held[i].get()));
    }
  }
}

void TTestMemo::inputMethodEvent(QInputMethodEvent* event) {
  if (Loading() && !wasReadOnly_ && !event->commitString().isEmpty()) {
    heldInput_.emplace_back(event->clone());
    event->accept();
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

TMemoTextReader::TMemoTextReader(TTestMemo* memo, int slice) : QObject(memo), memo_(memo), slice_(std::max(1, slice)) {
  turn_ = new QTimer(this);
  turn_->setInterval(0);
  connect(turn_, &QTimer::timeout, this, [this] {
    if (ReadSlice()) return;
    turn_->stop();
    emit TextRead();
  });
  connect(memo->document(), &QTextDocument::contentsChange, this, &TMemoTextReader::Changed);
}

void TMemoTextReader::Read() {
  if (reading_ || ready_) return;
  reading_ = true;
  readingVersion_ = memo_->TextVersion();
  const int length = memo_->JoinedLength();
  int front = 0;
  int back = 0;
  if (haveLast_ && readingVersion_ == lastVersion_ && length == last_.size()) {
    text_ = last_;  // unchanged: nothing to read
    at_ = end_ = length;
  } else if (haveLast_ && memo_->UnchangedSince(lastVersion_, static_cast<int>(last_.size()), front, back)) {
    // The front and back the edits left are taken from the text last read.
    text_ = QString();
    text_.reserve(length);
    text_.append(QStringView(last_).left(front));
    at_ = front;
    end_ = length - back;
  } else {
    text_ = QString();
    text_.reserve(length);
    at_ = 0;
    end_ = length;
  }
  turn_->start();
}

void TMemoTextReader::Stop() {
  turn_->stop();
  reading_ = ready_ = false;
  text_ = QString();
}

QString TMemoTextReader::Take() {
  QString text = ready_ ? std::move(text_) : QString();
  Stop();
  return text;
}

bool TMemoTextReader::ReadSlice() {
  if (!reading_) return false;
  if (at_ < end_) {
    const int to = std::min(end_, at_ + slice_);
    text_.append(memo_->JoinedText(memo_->DocumentPosition(at_), memo_->DocumentPosition(to)));
    at_ = to;
    if (at_ < end_) return true;
  }
  if (text_.size() < memo_->JoinedLength()) text_.append(QStringView(last_).right(memo_->JoinedLength() - text_.size()));
  reading_ = false;
  ready_ = true;
  last_ = text_;
  lastVersion_ = readingVersion_;
  haveLast_ = true;
  return false;
}

void TMemoTextReader::Changed() {
  // A move of a piece end changes no joined text, which is all it reads.
  if (memo_->MovingPieceEnd()) return;
  // What was read no longer stands; it is read again.
  const bool wanted = reading_ || ready_;
  Stop();
  if (wanted) Read();
}
