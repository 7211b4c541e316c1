#include "app/TestMemo.h"

#include <QMimeData>

#include "app/WindowControls.h"

TTestMemo::TTestMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(false);  // Tab types a tab into the test text
}

void TTestMemo::insertFromMimeData(const QMimeData* source) {
  if (source && source->hasText() && HasVeryLongWord(source->text())) {
    setWordWrapMode(QTextOption::WrapAnywhere);
  }
  QPlainTextEdit::insertFromMimeData(source);
}
