// The four boxes the window talks to the user through: notice, question,
// one-line input and error box. The window holds one TDialogs; the program
// uses TQtDialogs, tests install a scripted one.
#pragma once

#include <QFont>
#include <QString>
#include <string_view>

class QWidget;

// The window's font, the Song face at 9 points. Every box uses it too, so
// that a box reads like the window it belongs to.
QFont WindowFont();

// Loads the toolkit's own Chinese translation, so that the standard buttons
// of every box read 确定, 取消, 是 and 否, and turns the core's messages to
// Chinese from the catalogue built into the window (whatever locales the
// system has). Call once after the application object exists and
// before any other thread starts; false when the toolkit's translation is not
// installed (the buttons then stay in English).
bool LoadToolkitTranslation();

// The application title: caption of the notice and error boxes.
inline const QString kAppTitle = QStringLiteral("工具包");

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // A notice: caption kAppTitle, no icon, one OK button.
  virtual void Notice(const QString& text) = 0;
  // A Yes/No question without icon. Returns false only for the answer No.
  virtual bool Ask(const QString& caption, const QString& text) = 0;
  // One-line input pre-filled with `defaultText` (all selected), at most
  // kInputMaxBytes bytes in the code page. OK returns the text as typed;
  // Cancel, Esc or closing the box return `defaultText` unchanged.
  virtual QString Input(const QString& caption, const QString& prompt, const QString& defaultText) = 0;
  // The error box: caption kAppTitle, stop icon, one OK button. `text` is
  // shown as given (see ErrorBoxText).
  virtual void Error(const QString& text) = 0;
  // The standard file boxes, with `filter` in QFileDialog's form ("Name
  // (*.json);;..."). The open box starts in `folder`; the save box proposes
  // `proposedPath` and asks before replacing a file. Both return the chosen
  // path, or the empty text for Cancel.
  virtual QString OpenFileName(const QString& caption, const QString& folder, const QString& filter) = 0;
  virtual QString SaveFileName(const QString& caption, const QString& proposedPath, const QString& filter) = 0;
};

inline constexpr int kInputMaxBytes = 255;

// The error box's text for an error message in the code page: the message
// with "." added when it is not empty and its last byte sorts after ".".
QString ErrorBoxText(std::string_view message);

// The length `text` takes in code page 936: one byte for ASCII, two for any
// other character (a character the code page cannot hold counts as two; it
// is refused later, where the text is converted).
int CodePageLength(const QString& text);

// The real boxes, owned by the active window where the platform has one,
// in the window's font.
class TQtDialogs : public TDialogs {
 public:
  void Notice(const QString& text) override;
  bool Ask(const QString& caption, const QString& text) override;
  QString Input(const QString& caption, const QString& prompt, const QString& defaultText) override;
  void Error(const QString& text) override;
  QString OpenFileName(const QString& caption, const QString& folder, const QString& filter) override;
  QString SaveFileName(const QString& caption, const QString& proposedPath, const QString& filter) override;
};
