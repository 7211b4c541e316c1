/*
 * Shows the matches of a live search as a table in a window of its own. ShowMatches writes the
 * status line and hands the result to the model, which shares ownership of it and works out each
 * cell from byte ranges when asked. Row choice runs both ways: a user's move emits MatchChosen,
 * while SelectMatch moves the row from outside and raises selecting_ to keep that signal quiet.
 * Copying goes through the model too, but takes whole cells instead of the shortened ones on
 * screen.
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

#include "app/WindowText.h"

namespace {

// The order carries meaning: columns before kText hold numbers, and column minus kText is the
// sub-expression number, with 0 for the whole match. Column 5 is sub-expression 2.
enum Column { kNumber, kPosition, kLength, kText, kFirstGroup };

// Cells show at most this many bytes of a long match; copying gives all.
constexpr std::int32_t kShownBytes = 300;

const QColor kNoPartBackground(0xe4, 0xe4, 0xe4);

QString SettingsKey() { return QStringLiteral("details/geometry"); }

}  // namespace

// ---------------------------------------------------------------- model

void TMatchTableModel::SetMatches(std::shared_ptr<const TLiveMatches> matches) {
  // Swapping inside a reset makes attached views drop the indexes and selection that belonged to
  // the old result.
  beginResetModel();
  matches_ = std::move(matches);
  endResetModel();
}

int TMatchTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !matches_ ? 0 : matches_->Count();
}

// The four fixed columns remain when no result is set; a result with 3 sub-expressions gives 7. A
// valid parent has none, since the table is flat.
int TMatchTableModel::columnCount(const QModelIndex& parent) const {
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
  // groupNames is indexed by sub-expression number, so it needs an entry for 0 too. An empty name
  // falls back to 子项 and the number.
  if (matches_ && group <= matches_->groups) {
    const std::string& name = matches_->groupNames[static_cast<std::size_t>(group)];
    if (!name.empty()) return ShownText(name);
  }
  return QStringLiteral("子项%1").arg(group);
}

// Checks neither matches_ nor the row, so callers must. A negative start marks a sub-expression
// that took no part, and that test has to come before the offsets are cast to an unsigned type.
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
  // -1 stands for the number columns, so noPart can only be true for a real sub-expression.
  const int group = column >= kText ? column - kText : -1;
  const bool noPart = group > 0 && matches_->ByteFrom(row, group) < 0;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      if (column == kNumber) return row + 1;
      if (column == kPosition) return matches_->ByteFrom(row, 0) + 1;
      if (column == kLength) return matches_->ByteTo(row, 0) - matches_->ByteFrom(row, 0);
      if (noPart) return QString();
      // A long match shows its start; line breaks show as one mark each.
      const std::int32_t from = matches_->ByteFrom(row, group);
      const std::int32_t length = matches_->ByteTo(row, group) - from;
      std::string_view bytes =
          std::string_view(*matches_->bytes).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length));
      // The cut comes before the conversion, so however long the match is, at most 300 bytes are
      // converted per cell.
      const bool cut = length > kShownBytes;
      QString text = ShownText(cut ? bytes.substr(0, kShownBytes) : bytes);
      // The pair goes first; replacing single characters first would turn one CR LF into two
      // marks.
      text.replace(QStringLiteral("\r\n"), QStringLiteral("↵")).replace(QLatin1Char('\n'), QStringLiteral("↵"));
      text.replace(QLatin1Char('\r'), QStringLiteral("↵"));
      if (cut) text += QStringLiteral("…");
      return text;
    }
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
      if (noPart) return QStringLiteral("这个子项没有参与匹配");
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

// Reads cells through CellText, so neither the byte limit nor the line break marks reach the copy.
// Row numbers out of range are skipped, and each line, the last one too, ends in a line feed.
QString TMatchTableModel::RowsAsText(const std::vector<int>& rows) const {
  QString text;
  if (!matches_) return text;
  auto quoted = [](QString cell) {
    if (!cell.contains(QLatin1Char('\t')) && !cell.contains(QLatin1Char('\n')) && !cell.contains(QLatin1Char('\r')) &&
        !cell.contains(QLatin1Char('"'))) {
      return cell;
    }
    // Inner quotes are doubled before the outer ones go on: a"b becomes "a""b".
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
  };
  for (const int row : rows) {
    if (row < 0 || row >= matches_->Count()) continue;
    text += QString::number(row + 1) + QLatin1Char('\t') + QString::number(matches_->ByteFrom(row, 0) + 1) +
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
  // The key works only while the table itself has focus, which leaves Ctrl+C in the status line to
  // copy the text selected there.
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &TFmDetails::CopySelectedRows);
  Table->addAction(copy);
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

  // Has to come after setModel, because that call gives the view the selection model whose signal
  // is used here.
  connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!selecting_ && current.isValid()) emit MatchChosen(current.row());
          });
}

void TFmDetails::AddPage(QWidget* page, const QString& title) { Pages->addTab(page, title); }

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
      // Complete without `searched` is worded as a search still going on, so that it does not read
      // as a finished search with 0 matches.
      status = matches.searched ? QStringLiteral("共 %1 处匹配，%2，搜索完整。").arg(count).arg(time)
                                : QStringLiteral("正在搜索……");
      break;
    case End::Stopped:
      status = QStringLiteral("已找到 %1 处匹配，%2；搜索因新的改动而停止，列表不完整。").arg(count).arg(time);
      break;
    case End::GaveUp:
      status = QStringLiteral("已找到 %1 处匹配，%2；正则引擎中途放弃了搜索，列表不完整。原因：%3")
                   .arg(count)
                   .arg(time, matches.message);
      break;
    case End::TooMany:
      status = QStringLiteral("只列出前 %1 处匹配，%2；列表不完整。").arg(count).arg(time);
      break;
  }
  if (searching && matches.end != End::Blank) status += QStringLiteral("\n正在按新的输入重新搜索……");
  return status;
}

void TFmDetails::ShowMatches(std::shared_ptr<const TLiveMatches> matches, bool searching) {
  // The text is built first, since the move on the next line leaves `matches` null. The caller
  // must not pass null.
  Status->setText(StatusText(*matches, searching));
  Model->SetMatches(std::move(matches));
}

// Any row outside the table clears the selection, not just -1. setCurrentIndex signals from inside
// the call, so selecting_ has to be up around it; otherwise the change would be reported as the
// user's own.
void TFmDetails::SelectMatch(int row) {
  selecting_ = true;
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
  // selectedRows promises no table order, so sorting puts the copy in the order shown. An empty
  // selection leaves the clipboard as it was.
  std::sort(rows.begin(), rows.end());
  if (rows.empty()) return;
  QApplication::clipboard()->setText(Model->RowsAsText(rows));
}

// Restores the saved geometry at the first show only; later shows keep what the window has. With
// nothing saved, the size set in the constructor stays.
void TFmDetails::showEvent(QShowEvent* event) {
  if (!restored_) {
    restored_ = true;
    const QByteArray geometry = QSettings(QStringLiteral("quorvel"), QStringLiteral("quorvel")).value(SettingsKey()).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
  }
  QWidget::showEvent(event);
}

// Closing a visible window hides it as well, so saving here covers both ways of leaving it.
void TFmDetails::hideEvent(QHideEvent* event) {
  QSettings(QStringLiteral("quorvel"), QStringLiteral("quorvel")).setValue(SettingsKey(), saveGeometry());
  QWidget::hideEvent(event);
}
