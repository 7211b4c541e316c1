/*
 * Lists the matches of a search in a table and keeps the rows usable while the test text is being
 * edited. TMatchTableModel holds a shared result that describes the text as it was searched;
 * Follow compares it with the memo's edits since then and sorts the rows into those in front of
 * the edits, touched by them and behind them. The cells, RangeNow, PositionNow and MatchAtNow take
 * their answers from that. TFmDetails is the window around the table: ShowMatches brings in a new
 * result, SelectMatch moves to a row silently, and MatchChosen reports a row the user moved to.
 */
#include "app/Details.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/TestMemo.h"
#include "app/WindowText.h"

namespace {

// From kText on, column - kText is the group number: column 3 is group 0, the whole match, and
// column 5 is group 2. The arithmetic below relies on kFirstGroup coming right after kText.
enum Column { kNumber, kPosition, kLength, kText, kFirstGroup };

// Cells show at most this many bytes of a long match; copying gives all.
constexpr std::int32_t kShownBytes = 300;

// Ground for a group that took no part in its match, so that it can be told from one that matched
// an empty text.
const QColor kNoPartBackground(0xe4, 0xe4, 0xe4);
const QColor kEditedForeground(0x90, 0x90, 0x90);
const QString kEditedTip = QStringLiteral("测试字符串在这个匹配处已经修改，新的搜索结束后更新");
const QString kPositionUnknownTip = QStringLiteral("测试字符串在这个匹配前面已经修改，位置在新的搜索结束后更新");

// Text between the matches next to the edits that is counted into bytes at
// most, in characters (a few milliseconds); a longer stretch leaves the
// positions behind it for the next search.
constexpr int kMaxCounted = 1 << 20;

QString SettingsKey() { return QStringLiteral("details/geometry"); }

}  // namespace

// ---------------------------------------------------------------- model

void TMatchTableModel::SetMatches(std::shared_ptr<const TLiveMatches> matches) {
  // A reset rather than a row change, because the number of columns follows the groups of the new
  // result.
  beginResetModel();
  matches_ = std::move(matches);
  // Forces Follow to work anew. It compares bare addresses, and a later result may lie where a
  // freed one lay.
  followedMatches_ = nullptr;
  endResetModel();
}

// Keeps a borrowed pointer to the memo; until this is called, the rows are shown as searched.
void TMatchTableModel::FollowEdits(const TTestMemo* memo) {
  memo_ = memo;
  // The rows on screen show the edits as they are made.
  connect(memo, &QPlainTextEdit::textChanged, this, [this] {
    // An empty table has no last row to make an index of. The view asks again for the cells on
    // screen, and data then calls Follow.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  });
}

// Works out lazily what the edits since the search did to the rows, and keeps the answer for this
// result and text version, so painting many cells costs one computation. The reference is to a
// member that a call after the next edit overwrites.
const TMatchTableModel::Followed& TMatchTableModel::Follow() const {
  if (!matches_ || !memo_) {
    followed_ = Followed{};
    // Without a memo to follow, the rows all count as lying in front of any edit, so their
    // positions stand as searched.
    followed_.firstBehind = rowCount();
    followed_.lastBefore = followed_.firstBehind - 1;
    return followed_;
  }
  if (followedMatches_ == matches_.get() && followedVersion_ == memo_->TextVersion()) return followed_;
  followedMatches_ = matches_.get();
  followedVersion_ = memo_->TextVersion();
  const int count = matches_->Count();
  Followed f;
  f.lastBefore = count - 1;
  f.firstBehind = count;
  std::vector<TMemoEdit> edits;
  // When EditsSince returns false there is no telling what moved, and the rows are then treated as
  // touched.
  if (!memo_->EditsSince(matches_->textVersion, edits)) {
    f.known = false;
  } else if (!edits.empty()) {
    // The length of the text searched, then the front and back of it that
    // the edits left as they were (as the memo's UnchangedSince counts).
    const int now = memo_->JoinedLength();
    // Goes back from today's length to the length searched: 103 characters now, after an edit that
    // took 2 and added 5, were 100 then.
    int then = now;
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) then += edit->removed - edit->added;
    // `length` follows the text from edit to edit, because an edit's `at` counts in the text of
    // its moment. With 2 characters replaced by 5 at 40 in a text of 100, front is 40 and back is
    // 100 - 40 - 2 = 58.
    int length = then;
    int front = then;
    int back = then;
    for (const TMemoEdit& edit : edits) {
      front = std::min(front, edit.at);
      back = std::min(back, length - edit.at - edit.removed);
      length += edit.added - edit.removed;
    }
    front = std::min(front, then - back);
    // A negative length means the edits do not fit the text, and nothing is then claimed about the
    // rows.
    if (then < 0 || back < 0 || front < 0 || length != now) {
      f.known = false;
    } else {
      // In the example, backNow is 103 - 58 = 45, chars is 3 and endThen is 42, so a match
      // searched at 50 now stands at 53.
      f.front = front;
      f.backNow = now - back;
      f.chars = now - then;
      const int endThen = then - back;
      // Matches are sorted and apart: their ends rise with their starts.
      // Untouched in front: ending before the first edit; behind: starting
      // after the last (a match that borders an edit is touched).
      int lo = 0;
      int hi = count;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        // Finds the first match that ends at or behind `front`. With ends at 10, 39 and 40 and
        // front at 40, that is row 2, so lastBefore is 1.
        if (matches_->CharTo(mid, 0) < front) lo = mid + 1; else hi = mid;
      }
      f.lastBefore = lo - 1;
      // `lo` stays where the first search ended, so firstBehind comes out greater than lastBefore.
      // With endThen at 42, a match starting at 42 is touched and one starting at 43 is behind.
      hi = count;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (matches_->CharFrom(mid, 0) <= endThen) lo = mid + 1; else hi = mid;
      }
      f.firstBehind = lo;
      if (f.firstBehind < count) {
        // The bytes from the end of the last match in front to the start of
        // the first behind, in the text as it is now.
        const int fromChar = f.lastBefore >= 0 ? matches_->CharTo(f.lastBefore, 0) : 0;
        const std::int64_t fromByte = f.lastBefore >= 0 ? matches_->ByteTo(f.lastBefore, 0) : 0;
        const int toChar = matches_->CharFrom(f.firstBehind, 0) + f.chars;
        f.bytesKnown = toChar - fromChar <= kMaxCounted;
        if (f.bytesKnown) {
          try {
            const std::string between = CodePageMemoText(
                memo_->JoinedText(memo_->DocumentPosition(fromChar), memo_->DocumentPosition(toChar)), QString());
            // Characters take one or two bytes, so the shift in bytes cannot be had from the shift
            // in characters. If the last match in front ends at byte 30, 25 bytes lie between and
            // the next match started at byte 50, it now starts at 55, a shift of 5.
            f.bytes = fromByte + static_cast<std::int64_t>(between.size()) - matches_->ByteFrom(f.firstBehind, 0);
          } catch (const CommandStopped&) {
            f.bytesKnown = false;  // the next search says what the code page cannot hold
          }
        }
      }
    }
  }
  if (!f.known) {
    // These bounds put the rows between them, so a caller that looks at the bounds without testing
    // `known` finds them touched as well.
    f.lastBefore = -1;
    f.firstBehind = count;
  }
  followed_ = f;
  return followed_;
}

bool TMatchTableModel::Touched(int row) const {
  const Followed& f = Follow();
  // Both bounds are exclusive: with lastBefore 1 and firstBehind 4, rows 2 and 3 are touched.
  return !f.known || (row > f.lastBefore && row < f.firstBehind);
}

// Gives the match's range in characters of the memo's text as it is now. On false, `from` and `to`
// keep what they held.
bool TMatchTableModel::RangeNow(int row, int& from, int& to) const {
  if (!matches_ || row < 0 || row >= matches_->Count() || Touched(row)) return false;
  // A row in front of the edits has not moved; one behind them has moved by the same number of
  // characters as the others there.
  const int moved = row >= Follow().firstBehind ? Follow().chars : 0;
  from = matches_->CharFrom(row, 0) + moved;
  to = matches_->CharTo(row, 0) + moved;
  return true;
}

// The byte position counted from 1. If the shift in bytes is not known, it stays the position
// searched, which `data` greys out. Needs a result and a valid row.
std::int64_t TMatchTableModel::PositionNow(int row) const {
  const Followed& f = Follow();
  const bool moved = row >= f.firstBehind && f.bytesKnown && f.known;
  return std::int64_t{matches_->ByteFrom(row, 0)} + 1 + (moved ? f.bytes : 0);
}

// The way back from RangeNow: from an offset in today's text to the row there, or -1.
int TMatchTableModel::MatchAtNow(int offset) const {
  if (!matches_) return -1;
  const Followed& f = Follow();
  if (!f.known) return -1;
  // Has to come first: without edits, Follow leaves front and backNow unset. It also serves when
  // the edits lie behind the last match.
  if (f.firstBehind == matches_->Count() && f.lastBefore == f.firstBehind - 1) return matches_->MatchAt(offset);
  if (offset < f.front) {
    const int row = matches_->MatchAt(offset);
    // The offset is in untouched text, but the match over it may reach into the edit; such a row
    // is not given.
    return row <= f.lastBefore ? row : -1;
  }
  if (offset >= f.backNow) {
    // Shifts the offset back into the text searched: in the example of Follow, 53 - 3 = 50.
    const int row = matches_->MatchAt(offset - f.chars);
    return row >= f.firstBehind ? row : -1;
  }
  return -1;
}

int TMatchTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !matches_ ? 0 : matches_->Count();
}

int TMatchTableModel::columnCount(const QModelIndex& parent) const {
  // Four fixed columns and one for each group; without a result, the fixed ones alone remain.
  return parent.isValid() ? 0 : kFirstGroup + (matches_ ? matches_->groups : 0);
}

QVariant TMatchTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  switch (section) {
    case kNumber: return QStringLiteral("序号");
    case kPosition: return QStringLiteral("位置");
    case kLength: return QStringLiteral("长度");
    case kText: return QStringLiteral("文本");
    default: break;
  }
  const int group = section - kText;
  if (matches_ && group <= matches_->groups) {
    // groupNames is indexed by the group number itself, so it has to reach up to `groups`. A group
    // without a name falls through to its number.
    const std::string& name = matches_->groupNames[static_cast<std::size_t>(group)];
    if (!name.empty()) return ShownText(name);
  }
  return QStringLiteral("子项%1").arg(group);
}

// The whole text of a cell, for copying, where `data` shortens it. A group that took no part gives
// an empty string. Needs a result and a column from kText on.
QString TMatchTableModel::CellText(int row, int column) const {
  const int group = column == kText ? 0 : column - kText;
  const std::int32_t from = matches_->ByteFrom(row, group);
  if (from < 0) return QString();
  const std::int32_t to = matches_->ByteTo(row, group);
  return ShownText(std::string_view(*matches_->bytes).substr(static_cast<std::size_t>(from),
                                                              static_cast<std::size_t>(to - from)));
}

QVariant TMatchTableModel::data(const QModelIndex& index, int role) const {
  if (!matches_ || !index.isValid() || index.row() >= matches_->Count()) return QVariant();
  const int row = index.row();
  const int column = index.column();
  // -1 in the number, position and length columns, so that noPart stays false there and ByteFrom
  // is not asked for a group.
  const int group = column >= kText ? column - kText : -1;
  const bool noPart = group > 0 && matches_->ByteFrom(row, group) < 0;
  const bool touched = Touched(row);
  const bool behind = row >= Follow().firstBehind;
  // Touched, or behind the edits where the bytes between were not counted.
  const bool stale = touched || (behind && !Follow().bytesKnown);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      if (column == kNumber) return row + 1;
      if (column == kPosition) return static_cast<qlonglong>(PositionNow(row));
      // In bytes of the text searched, so an edit elsewhere does not change it.
      if (column == kLength) return matches_->ByteTo(row, 0) - matches_->ByteFrom(row, 0);
      if (noPart) return QString();
      // A long match shows its start; line breaks show as one mark each.
      const std::int32_t from = matches_->ByteFrom(row, group);
      const std::int32_t length = matches_->ByteTo(row, group) - from;
      std::string_view bytes =
          std::string_view(*matches_->bytes).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length));
      const bool cut = length > kShownBytes;
      QString text = ShownText(cut ? bytes.substr(0, kShownBytes) : bytes);
      // CR LF goes first, or the pair would turn into two marks: "a\r\nb" shows as a↵b.
      text.replace(QStringLiteral("\r\n"), QStringLiteral("↵")).replace(QLatin1Char('\n'), QStringLiteral("↵"));
      text.replace(QLatin1Char('\r'), QStringLiteral("↵"));
      if (cut) text += QStringLiteral("…");
      return text;
    }
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
      // `touched` comes first because it implies `stale`; asked the other way round, an edited
      // match would get the tip about its position.
      if (touched) return kEditedTip;
      if (stale) return kPositionUnknownTip;
      if (noPart) return QStringLiteral("这个子项没有参与匹配");
      return QVariant();
    case Qt::ForegroundRole:
      if (stale) return kEditedForeground;
      return QVariant();
    case Qt::BackgroundRole:
      if (noPart) return kNoPartBackground;
      return QVariant();
    case Qt::TextAlignmentRole:
      if (column < kText) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant();
    default: return QVariant();
  }
}

// One line per row with tabs between the cells, in the order of the columns: number, position as
// it is now, length, then the text and the groups in full. Row numbers outside the result are left
// out.
QString TMatchTableModel::RowsAsText(const std::vector<int>& rows) const {
  QString text;
  if (!matches_) return text;
  auto quoted = [](QString cell) {
    if (!cell.contains(QLatin1Char('\t')) && !cell.contains(QLatin1Char('\n')) && !cell.contains(QLatin1Char('\r')) &&
        !cell.contains(QLatin1Char('"'))) {
      return cell;
    }
    // Quotes are doubled and the cell is put in quotes, so that a tab or line break in a match
    // does not start a new cell or row where it is pasted: a"b becomes "a""b".
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
  };
  for (const int row : rows) {
    if (row < 0 || row >= matches_->Count()) continue;
    text += QString::number(row + 1) + QLatin1Char('\t') + QString::number(PositionNow(row)) +
            QLatin1Char('\t') + QString::number(matches_->ByteTo(row, 0) - matches_->ByteFrom(row, 0));
    for (int column = kText; column < columnCount(); ++column) text += QLatin1Char('\t') + quoted(CellText(row, column));
    text += QLatin1Char('\n');
  }
  return text;
}

// ---------------------------------------------------------------- window

TFmDetails::TFmDetails(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("FmDetails"));
  setWindowTitle(QStringLiteral("匹配详情"));
  setAccessibleName(QStringLiteral("匹配详情"));
  resize(560, 360);

  Pages = new QTabWidget(this);
  Pages->setObjectName(QStringLiteral("DetailsPages"));

  auto* matchesPage = new QWidget;
  matchesPage->setObjectName(QStringLiteral("MatchesPage"));
  Model = new TMatchTableModel(this);
  Table = new QTableView(matchesPage);
  Table->setObjectName(QStringLiteral("MatchTable"));
  Table->setAccessibleName(QStringLiteral("匹配列表"));
  Table->setModel(Model);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setWordWrap(false);
  Table->setTabKeyNavigation(false);  // Tab leaves the table, as everywhere else
  // Rows of one height, made on demand: a million rows cost no more than ten.
  Table->verticalHeader()->hide();
  Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
  Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  Table->horizontalHeader()->setStretchLastSection(true);
  Table->horizontalHeader()->setDefaultSectionSize(90);

  auto* copy = new QAction(QStringLiteral("复制(&C)"), Table);
  copy->setObjectName(QStringLiteral("CopyRows"));
  copy->setShortcut(QKeySequence::Copy);
  // The key counts while the table itself has the focus, so Status, whose text can be selected,
  // keeps its own copying.
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &TFmDetails::CopySelectedRows);
  Table->addAction(copy);
  // The context menu is made of the table's actions, so the menu and the key share the one above.
  Table->setContextMenuPolicy(Qt::ActionsContextMenu);

  Status = new QLabel(matchesPage);
  Status->setObjectName(QStringLiteral("MatchStatus"));
  Status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Status->setFocusPolicy(Qt::TabFocus);  // the screen reader and the keyboard reach it too
  Status->setWordWrap(true);

  auto* column = new QVBoxLayout(matchesPage);
  column->setContentsMargins(4, 4, 4, 4);
  column->addWidget(Table, 1);
  column->addWidget(Status);
  Pages->addTab(matchesPage, QStringLiteral("匹配"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(Pages);

  // The selection model comes into being with setModel, so this has to follow it. A model set
  // later brings a new selection model without this connection.
  connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // SelectMatch changes the current row as well; selecting_ keeps that from being
            // reported as the user's choice.
            if (!selecting_ && current.isValid()) emit MatchChosen(current.row());
          });
}

void TFmDetails::AddPage(QWidget* page, const QString& title) { Pages->addTab(page, title); }

// Puts the end of a search into words. An incomplete list says so along with its count, so that
// the count is not taken for the total.
QString TFmDetails::StatusText(const TLiveMatches& matches, bool searching) {
  using End = TLiveMatches::End;
  const int count = matches.Count();
  const QString time = QStringLiteral("用时 %1 毫秒").arg(matches.elapsedMs);
  QString status;
  switch (matches.end) {
    case End::Blank: status = QStringLiteral("正则表达式为空，没有可搜索的。"); break;
    case End::PatternError:
    case End::TextRefused: status = matches.message; break;
    case End::Complete:
      // A result that says Complete without having been searched stands for the time before the
      // first search has ended.
      status = matches.searched ? QStringLiteral("共 %1 处匹配，%2，搜索完整。").arg(count).arg(time)
                                : QStringLiteral("正在搜索……");
      break;
    case End::Stopped:
      status = QStringLiteral("已找到 %1 处匹配，%2；搜索因新的改动而停止，列表不完整。").arg(count).arg(time);
      break;
    case End::GaveUp:
      // The time and the message go in with one arg call: a % followed by a digit inside the
      // message is then not taken for a place to fill.
      status = QStringLiteral("已找到 %1 处匹配，%2；正则引擎中途放弃了搜索，列表不完整。原因：%3")
                   .arg(count)
                   .arg(time, matches.message);
      break;
    case End::TooMany:
      status = QStringLiteral("只列出前 %1 处匹配，%2；列表不完整。").arg(count).arg(time);
      break;
  }
  // With a blank expression there is nothing to search, so no search is announced.
  if (searching && matches.end != End::Blank) status += QStringLiteral("\n正在按新的输入重新搜索……");
  return status;
}

// The status is made first, because the pointer is moved away on the next line. The result must
// not be null.
void TFmDetails::ShowMatches(std::shared_ptr<const TLiveMatches> matches, bool searching) {
  Status->setText(StatusText(*matches, searching));
  Model->SetMatches(std::move(matches));
}

void TFmDetails::SelectMatch(int row) {
  // Set around the whole change, because currentRowChanged is emitted during setCurrentIndex.
  selecting_ = true;
  // A row outside the table, such as the -1 of MatchAtNow, clears the selection.
  if (row < 0 || row >= Model->rowCount()) {
    Table->clearSelection();
  } else {
    const QModelIndex index = Model->index(row, 0);
    Table->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Table->scrollTo(index);
  }
  selecting_ = false;
}

void TFmDetails::CopySelectedRows() {
  std::vector<int> rows;
  for (const QModelIndex& index : Table->selectionModel()->selectedRows()) rows.push_back(index.row());
  // The selection may list its rows in the order they were picked; sorted, they are copied in the
  // order of the table.
  std::sort(rows.begin(), rows.end());
  // Leaves the clipboard as it is when nothing is selected.
  if (rows.empty()) return;
  QApplication::clipboard()->setText(Model->RowsAsText(rows));
}

void TFmDetails::showEvent(QShowEvent* event) {
  // The stored geometry is applied on the first show alone; after that the window itself remembers
  // where it was.
  if (!restored_) {
    restored_ = true;
    const QByteArray geometry = QSettings(QStringLiteral("quorvel"), QStringLiteral("quorvel")).value(SettingsKey()).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
  }
  QWidget::showEvent(event);
}

void TFmDetails::hideEvent(QHideEvent* event) {
  // Closing the window hides it, so this one place also saves the geometry on closing.
  QSettings(QStringLiteral("quorvel"), QStringLiteral("quorvel")).setValue(SettingsKey(), saveGeometry());
  QWidget::hideEvent(event);
}
