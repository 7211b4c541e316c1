// TTestMemo: the editable memo that holds the test text. Tab types a tab.
//
// Big texts (a paste, a favourite's load) go in by parts of whole lines, one
// part per turn of the event loop, so the window keeps answering while
// megabytes go in; the memo is read-only until the last part is in. Text goes
// in unchanged: CR LF, a lone CR and a lone LF each make one line break, as
// for any paste.
//
// Qt lays out a line of an editable memo as a whole, in time that grows with
// its length (a quarter second for a megabyte), whenever it is shown or
// changed. So a line longer than kLongLine is held in the document as
// several blocks: each block after the first of such a line is marked, in
// its block format, as continuing the line before it, with no line break
// between them. The undo history keeps the marks with the formats. Text()
// joins the pieces; copying, cutting and dragging join them too, and Delete,
// Backspace and the arrow keys treat the boundary between two pieces as no
// character. A piece ends behind a blank where it can, so that words stay
// whole for word-wise moves and double clicks; where a piece still ends
// inside a word, word steps and a double click take the word whole. A
// triple click selects the whole line over its pieces, and a drag or a
// Shift+click after it extends the selection by whole lines. On
// screen each piece wraps on its own, so its last row could end before the
// memo's edge: after a paint the memo moves the ends of the pieces on
// screen so that their last rows are full at the width shown, and the rows
// look like one wrapped line.
// Such a move changes where the pieces end, never the text, so screen
// readers are told of no edit for it. It is a step
// of the undo history that an undo or redo takes together with the edit
// before it, and waits while there is something to redo; after typing it
// waits for a pause, so that what was typed stays one step.
//
// The memo keeps the marks right through edits: a line break typed or
// pasted is never a continuation, and a deletion that begins at the start
// of a block leaves the block there continuing what it continued before,
// whichever of the merged blocks the document keeps.
//
// A text with a very long word makes the memo wrap anywhere, since Qt lays
// out a long word with word wrap in time that grows with its square.
//
// Keys typed while a big text goes in are held and handled, in order, as
// soon as the last part is in: nothing typed is lost. A drop goes in by parts
// too, once Qt's own drop has ended. Screen readers see the joined text
// (TTestMemoAccessible): offsets, caret and selection count no boundary.
//
// The window's note memo is one of these too (Tab then moves the focus).
#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointF>
#include <QString>
#include <QTextCursor>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QTimer;
class QTextBlock;

// Ranges of a memo's joined text (offsets as TTestMemo::Text() counts) that
// the memo marks with a background. Marks are sorted and do not overlap;
// each may hold inner ranges (empty or outside the mark: not drawn), which
// are drawn in a darker shade.
class TMemoMarks {
 public:
  virtual ~TMemoMarks() = default;
  virtual int MarkCount() const = 0;
  virtual void Mark(int index, int& from, int& to) const = 0;
  virtual int InnerCount(int index) const = 0;
  virtual void Inner(int index, int inner, int& from, int& to) const = 0;
};

// One change of a memo's joined text: [at, at + removed) became
// [at, at + added).
struct TMemoEdit {
  int at = 0;
  int removed = 0;
  int added = 0;
};

class TShiftedMarks;

class TTestMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  // Lines longer than this many UTF-16 units are held in pieces of at most
  // this size.
  static constexpr qsizetype kLongLine = 16 * 1024;

  explicit TTestMemo(QWidget* parent = nullptr);

  // Replaces the whole text (lines separated by LF). The undo history
  // starts afresh, as after setPlainText.
  void SetText(const QString& text);
  // Appends `line` and a line break at the end (by parts, not undoable).
  void AppendLine(const QString& line);
  // Empties the memo, ending any load (hides QPlainTextEdit::clear).
  void clear() { SetText(QString()); }
  // The whole text, lines separated by LF, the pieces of a long line joined.
  QString Text() const;

  // Whether a big text is still going in (the memo's text is incomplete).
  bool Loading() const { return !pending_.isEmpty(); }
  // Puts in whatever is still pending at once. Call before reading the text.
  void FinishLoading();

  // Whether `block` continues the line of the block before it.
  static bool Continues(const QTextBlock& block);

  // Whether the context menu offers to show blanks, tabs and line ends.
  void OfferWhiteSpaceView(bool offered) { whiteSpaceOffered_ = offered; }
  // Shows blanks and tabs as marks and every line end (CR LF in the text
  // the engine gets) as "↵", or hides them. Piece boundaries show nothing.
  void SetWhiteSpaceShown(bool shown);
  bool WhiteSpaceShown() const { return whiteSpaceShown_; }

  // Marks drawn behind the text, neighbours in two alternating light
  // colours; only the rows on screen are drawn. Null: no marks.
  // `textVersion` is the TextVersion() of the text the marks were made
  // for: the edits since then are applied to them as to the marks shown.
  // An edit shifts the marks behind it; a mark that it touches (overlaps or
  // borders) is dropped, so that no mark claims text it was not made for.
  // Marks older than the edits the memo keeps are not shown.
  void SetMarks(std::shared_ptr<const TMemoMarks> marks);
  void SetMarks(std::shared_ptr<const TMemoMarks> marks, quint64 textVersion);
  // The marks as shown now, with every edit since they were made applied
  // (a dropped mark is an empty range); null when none are shown.
  const TMemoMarks* Marks() const;
  // Counts the changes of the text: a text read at one version is the text
  // as it stood then.
  quint64 TextVersion() const { return textVersion_; }
  // True while the memo moves a piece end to fill a row: the document
  // changes, the joined text does not.
  bool MovingPieceEnd() const { return aligning_; }
  // Whether the edits since `textVersion`, when the text was `lengthThen`
  // long, are still known; if so, how much of the text's front and back
  // they left as it was.
  bool UnchangedSince(quint64 textVersion, int lengthThen, int& front, int& back) const;
  // The edits since `textVersion`, oldest first, while the memo still
  // keeps them all; false when it does not.
  bool EditsSince(quint64 textVersion, std::vector<TMemoEdit>& edits) const;
  // Adds `action` (owned by the caller) at the end of the context menu.
  void AddMenuAction(QAction* action) { menuActions_.push_back(action); }

  // A document position as an offset into Text(), and back (an offset at
  // a boundary between pieces gives the end of the earlier piece).
  int JoinedOffset(int position) const;
  int DocumentPosition(int offset) const;
  // The length of Text().
  int JoinedLength() const;
  // The text between two document positions, as Text() gives it.
  QString JoinedText(int from, int to) const;
  // Replaces the selection by the text of `source`, as a paste does.
  void Replace(const QMimeData* source) { insertFromMimeData(source); }

 protected:
  void insertFromMimeData(const QMimeData* source) override;
  QMimeData* createMimeDataFromSelection() const override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Inserts `text` at `where` (replacing its selection), the first part now
  // and the rest later. `undoable`: the parts form one step of the undo
  // history.
  void InsertByParts(QString text, bool undoable, const QTextCursor& where);
  // Inserts the next part (`first`: replacing the selection, opening the
  // undo step); true while more remain.
  bool InsertNextPart(bool first);
  // Inserts pending_ from pendingAt_ up to `end`: whole lines of at most
  // kLongLine.
  void InsertLines(qsizetype end);
  // Inserts pieces of the long line at pendingAt_ up to about `limit`, and
  // the line break after its last piece.
  void InsertPieces(qsizetype limit);
  // Starts a new block at cursor_: a new line, or the next piece of a line.
  void BreakBlock(bool continuation);
  void EndLoading();
  // Handles the keys held during a load, in order.
  void ReplayHeldInput();
  // Keeps continuations_ and the marks right after the document changed.
  void TrackChange(int from, int removed, int added);
  void SetContinues(const QTextBlock& block, bool continues);
  // Whether `position` is a boundary between pieces that cuts a word of the
  // line in two.
  bool InsideAWordAtABoundary(int position) const;
  // Where the word of the line that goes on over the boundary at
  // `position` ends (`forward`) or starts, in the pieces behind or in front.
  int WordEndOverPieces(int position, bool forward) const;
  // Where the line (the pieces between two line breaks) that holds
  // `position` starts, and where it ends behind its line break.
  int LineStart(int position) const;
  int LineEnd(int position) const;
  // Selects by whole lines from the line a triple click selected to the
  // line that holds `position`.
  void SelectLinesTo(int position);
  // Undo or redo: the document comes back to a state whose marks were right.
  void UndoOrRedo(bool undo);
  // Keeps moves_ to the steps the undo history holds.
  void UndoStepAdded();
  // Draws the marks that meet the rows in `area` (viewport coordinates).
  void PaintMarks(const QRect& area);
  // Before and after TrackChange: the change in the joined text goes into
  // the log of edits that the marks follow.
  void NoteChangeStart(int from);
  void LogChange(int from, int removed, int added);
  // Moves the end of every piece on screen so that its last row is full, as
  // if the line wrapped there whole.
  void AlignPieceRows();
  // Moves the end of the piece in `block` so that its last row is full;
  // false when it is full already or cannot be moved.
  bool AlignPieceEnd(const QTextBlock& block);

  QString pending_;       // the text still to insert, from pendingAt_; LF only
  qsizetype pendingAt_ = 0;
  qsizetype longLineStart_ = -1;  // where the long line being inserted starts; -1: none
  QTextCursor cursor_;    // where the next part goes
  // The positions where a block that continues a line starts, ascending:
  // the marks as they were before a change, which the document's own
  // merging of blocks can lose.
  std::vector<int> continuations_;
  bool insertingPieces_ = false;  // a change that makes its own continuations
  bool undoing_ = false;          // a change that brings an earlier state back
  bool repairing_ = false;        // a mark being set right
  bool undoable_ = true;
  bool wasReadOnly_ = false;
  bool readOnlyForLoad_ = false;  // read-only while the parts go in, from wasReadOnly_
  bool whiteSpaceOffered_ = false;
  bool whiteSpaceShown_ = false;
  bool appending_ = false;  // the load appends at the end: the caret stays
  bool dropping_ = false;   // inside Qt's drop, which inserts the dropped text
  QString dropped_;         // the text of that drop, to insert after it
  std::vector<std::unique_ptr<QEvent>> heldInput_;  // keys typed during a load
  QTimer* nextPart_ = nullptr;  // owned by the memo (Qt parent)
  std::shared_ptr<TShiftedMarks> marks_;  // the marks shown, following the edits
  // The latest edits, the last one made TextVersion(); older ones are
  // forgotten.
  std::vector<TMemoEdit> edits_;
  static constexpr std::size_t kKeptEdits = 64;
  quint64 textVersion_ = 0;
  int joinedLength_ = 0;        // JoinedLength() after the last change
  bool continuedAtChange_ = false;  // the changed position started a continuation before the change
  QTimer* align_ = nullptr;     // AlignPieceRows after a paint or a pause; owned (Qt parent)
  // What the screen showed when the piece ends were last aligned: the first
  // block shown, the scroll offset, the width and the document's revision.
  std::vector<qint64> alignedFor_;
  int alignPasses_ = 0;  // passes in a row that moved a piece end
  int typedRevision_ = -1;  // the document's revision when align_ last waited for a pause
  int movedRevision_ = -1;  // the document's revision after the last pass that moved piece ends
  bool aligning_ = false;   // a piece end being moved
  // The line a triple click selected, as offsets into Text() (-1: none);
  // a drag or a Shift+click extends from it by whole lines.
  int lineFrom_ = -1;
  int lineTo_ = -1;
  QElapsedTimer doubleClicked_;  // since the last double click; a press soon after is a triple click
  QPointF doubleClickAt_;
  // The moves of piece ends in the undo history, each a step of its own:
  // the number of steps before and after it. historyHeight_: the number
  // of steps after the last undo, redo, move or new step.
  std::vector<std::pair<int, int>> moves_;
  int historyHeight_ = 0;
  std::vector<QAction*> menuActions_;  // owned by whoever added them
};

// Reads a memo's Text() by slices, one per turn of the event loop, so that
// a big text never holds the window up for longer than a slice takes. A
// change of the text while reading, or after the text was read and before
// it was taken, starts the reading again. The text last read is kept: when
// the memo still knows the edits since, only the part they changed is read
// again.
class TMemoTextReader : public QObject {
  Q_OBJECT

 public:
  // UTF-16 units per slice (1 MB).
  static constexpr int kSlice = 512 * 1024;

  explicit TMemoTextReader(TTestMemo* memo, int slice = kSlice);

  // Starts reading, unless the text is being read or has been read.
  void Read();
  // Stops reading and drops what was read.
  void Stop();
  // Whether the whole text as it stands has been read.
  bool Ready() const { return ready_; }
  // The text read (when Ready()); the reader starts afresh after it.
  QString Take();
  // Reads the next slice; true while more remain.
  bool ReadSlice();

 signals:
  // The whole text has been read: Ready() holds.
  void TextRead();

 private:
  void Changed();

  TTestMemo* memo_;
  int slice_;
  QTimer* turn_ = nullptr;  // owned (Qt parent)
  QString text_;
  int at_ = 0;   // the next offset to read, as Text() counts
  int end_ = 0;  // where the part to read ends; the rest comes from last_
  bool reading_ = false;
  bool ready_ = false;
  QString last_;  // the text last read whole, at lastVersion_
  quint64 lastVersion_ = 0;
  bool haveLast_ = false;
  quint64 readingVersion_ = 0;  // of the text being read
};

// The memo's whole text, as MemoText gives a plain memo's.
inline QString MemoText(const TTestMemo* memo) { return memo->Text(); }
// Replaces the memo's whole text, by parts.
inline void SetMemoText(TTestMemo* memo, const QString& text) { memo->SetText(text); }
// Appends `line` and a line break at the end of the memo's text, by parts.
inline void AppendMemoLine(TTestMemo* memo, const QString& line) { memo->AppendLine(line); }
