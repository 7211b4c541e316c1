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

// The matches of one live search as table rows, made when the view asks
// for them: 序号, 位置 (1-based byte position, as the step lines count),
// 长度 (bytes), 文本, then one column per sub-expression (headed by its name
// when it has one). A sub-expression that took no part is empty and grey.
class TMatchTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;
  void SetMatches(std::shared_ptr<const TLiveMatches> matches);
  const TLiveMatches* Matches() const { return matches_.get(); }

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

  std::shared_ptr<const TLiveMatches> matches_;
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
