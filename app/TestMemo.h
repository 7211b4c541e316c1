// TTestMemo: the editable memo that holds the test text. Tab types a tab;
// text pasted into it goes in unchanged, and a paste that brings a very long
// word switches the memo to wrapping anywhere first, since Qt lays out a
// long word with word wrap in time that grows with its square.
#pragma once

#include <QPlainTextEdit>

class TTestMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TTestMemo(QWidget* parent = nullptr);

 protected:
  void insertFromMimeData(const QMimeData* source) override;
};
