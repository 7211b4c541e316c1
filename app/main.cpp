// Quorvel: the program's entry. Starts the application, creates the one
// window and runs the event loop until that window is closed.
#include <QApplication>

#include "app/Main.h"
#include "app/WindowControls.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  LoadToolkitTranslation();
  // Every box, menu and tip of the program in the window's font, the file
  // boxes included (the four message boxes also set it themselves).
  QApplication::setFont(WindowFont());
  // The title names the running program; the boxes carry it as caption.
  // (Not the display name: some platforms would append it to the window's
  // own caption.)
  QApplication::setApplicationName(kAppTitle);
  QApplication::setWindowIcon(ProgramIcon());
  TFmMain FmMain;
  FmMain.show();
  return QApplication::exec();
}
