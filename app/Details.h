// TFmDetails: the window "匹配详情", beside the main window. Its pages sit
// in tabs; the first, 匹配, lists every match of the live search in a table
// (TMatchTableModel) with a status line under it. Non-modal; it remembers
// its place and size, and closes with the main window.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <memory>

#include "app/LiveSearch.h"

class QLabel;
class QTabWidget;
class QTableView;
class TTestMemo;

// The matches of one live search as table rows, made when the view asks
// for them: 序号, 位置 (1-based byte position, as the step lines count),
// 长度 (bytes), 文本, then one column per sub-expression (headed by its name
// when it has one). A sub-expression that took no part is empty and grey.
//
// Following a memo, the rows follow its edits until the next search brings
// new ones, as the memo's marks do: a match behind the edits shows its
// position moved with them; a match that an edit touched (overlaps or
// borders) keeps its row and number but shows grey, with a tool tip, and
// no caret or selection maps to it. Only the part of the text between the
// matches next to the edits goes into the code page, so the rows cost
// nothing to follow however many there are.
class TMatchTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;
  void SetMatches(std::shared_ptr<const TLiveMatches> matches);
  const TLiveMatches* Matches() const { return matches_.get(); }
  // The rows follow the edits of `memo` (the memo the matches were found in).
  void FollowEdits(const TTestMemo* memo);
  // Whether the text of match `row` is as it was searched (not touched by
  // an edit since); if so, its range in the memo's text now (characters).
  bool RangeNow(int row, int& from, int& to) const;
  // The row of the match under a caret at `offset` of the memo's text now
  // (characters), as TLiveMatches::MatchAt; -1 for none or a touched match.
  int MatchAtNow(int offset) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The rows, in the order given, as tab-separated text: one line per row,
  // every cell in full; a cell holding a tab, a line break or a double
  // quote is quoted as spreadsheets read it.
  QString RowsAsText(const std::vector<int>& rows) const;

 private:
  // The full text of a cell of the text or a sub-expression column.
  QString CellText(int row, int column) const;

  // The edits since the search, as rows before, touched and behind them.
  struct Followed {
    bool known = true;      // the memo still keeps the edits
    int lastBefore = -1;    // rows up to this one are untouched and in place
    int firstBehind = 0;    // rows from this one are moved by `chars`, `bytes`
    int front = 0;          // the edits changed the text from here (characters)
    int backNow = 0;        // to here in the text now
    int chars = 0;
    std::int64_t bytes = 0;
    bool bytesKnown = true;  // `bytes` could be counted
  };
  // The edits followed up to the memo's text as it stands now.
  const Followed& Follow() const;
  bool Touched(int row) const;
  // The 1-based byte position of match `row` in the text now (as searched
  // where it could not be followed).
  std::int64_t PositionNow(int row) const;

  std::shared_ptr<const TLiveMatches> matches_;
  const TTestMemo* memo_ = nullptr;
  mutable Followed followed_;
  mutable quint64 followedVersion_ = 0;
  mutable const TLiveMatches* followedMatches_ = nullptr;
};

class TFmDetails : public QWidget {
  Q_OBJECT

 public:
  // A window of its own that `owner` (the main window) destroys.
  explicit TFmDetails(QWidget* owner);

  // Adds a page in a tab of its own, behind the others; the window owns it.
  void AddPage(QWidget* page, const QString& title);

  // Shows a search's matches and its state; `searching`: a newer search is
  // waiting or running.
  void ShowMatches(std::shared_ptr<const TLiveMatches> matches, bool searching);
  // The status line for a search's matches and its state.
  static QString StatusText(const TLiveMatches& matches, bool searching);
  // Makes `row` the current row and scrolls to it, without telling
  // MatchChosen; -1 clears the selection.
  void SelectMatch(int row);
  // Copies the selected rows as tab-separated text to the clipboard.
  void CopySelectedRows();

  QTabWidget* Pages = nullptr;
  QTableView* Table = nullptr;
  QLabel* Status = nullptr;
  TMatchTableModel* Model = nullptr;

 signals:
  // The user made `row` the current row.
  void MatchChosen(int row);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool restored_ = false;
  bool selecting_ = false;  // SelectMatch is changing the current row
};
