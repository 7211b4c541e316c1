// Quorvel: the program's entry. Starts the application, creates the one
// window and runs the event loop until that window is closed.
//
// Started from a shell, the window keeps its library, reg.mdb, in the
// working folder. The desktop entry starts it with --data-folder, since a
// menu gives no meaningful working folder: the library then lives in the
// user's data folder ($XDG_DATA_HOME/quorvel), made on first start.
#include <QApplication>
#include <cstring>

#include "app/Dialogs.h"
#include "app/Main.h"
#include "app/WindowControls.h"
#include "common/Error.h"
#include "core/DataFolder.h"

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
  if (argc > 1 && std::strcmp(argv[argc - 1], "--data-folder") == 0) {
    try {
      core::EnterMenuLibraryFolder();
    } catch (const QuorvelError& e) {
      // The window still opens; the store then says that reg.mdb is missing.
      TQtDialogs().Error(ErrorBoxText(e.what()));
    }
  }
  TFmMain FmMain;
  FmMain.show();
  return QApplication::exec();
}
