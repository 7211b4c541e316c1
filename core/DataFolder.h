// Where the window keeps its library when it is started from the desktop
// menu, which gives it no meaningful working folder: the user's data folder
// (XDG base directories), $XDG_DATA_HOME/quorvel, else
// $HOME/.local/share/quorvel. Started from a shell, the window and the
// tools keep using reg.mdb in the working folder.
#pragma once

#include <string>

namespace core {

// The folder for the given environment values (either may be null or
// empty). A relative XDG_DATA_HOME counts as unset, as the XDG rules say.
// Empty when neither gives an absolute folder.
std::string MenuLibraryFolder(const char* xdgDataHome, const char* home);

// Makes MenuLibraryFolder of this process's environment (with its missing
// parents; the new folders readable only by the user) and makes it the
// working folder, so that reg.mdb is opened, and on first start made,
// there. Raises QuorvelError with the folder and the system's reason when
// that fails.
void EnterMenuLibraryFolder();

}  // namespace core
