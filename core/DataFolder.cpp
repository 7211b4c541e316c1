#include "core/DataFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Error.h"

namespace core {

std::string MenuLibraryFolder(const char* xdgDataHome, const char* home) {
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/') return std::string(xdgDataHome) + "/quorvel";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/quorvel";
  return {};
}

void EnterMenuLibraryFolder() {
  const std::string folder = MenuLibraryFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (folder.empty()) {
    throw QuorvelError("Neither XDG_DATA_HOME nor HOME names a folder for the library");
  }
  std::error_code error;
  const std::filesystem::path path(folder);
  if (!std::filesystem::is_directory(path, error)) {
    std::filesystem::create_directories(path, error);
    if (!error) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                   error);
    }
    if (error) throw QuorvelError("Cannot make the library folder " + folder + ": " + error.message());
  }
  std::filesystem::current_path(path, error);
  if (error) throw QuorvelError("Cannot enter the library folder " + folder + ": " + error.message());
}

}  // namespace core
