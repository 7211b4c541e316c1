/*
 * Works out the library folder from two environment values, makes it when it is missing and turns
 * it into the working folder. MenuLibraryFolder only builds the path; EnterMenuLibraryFolder reads
 * the environment, works on the disk and reports failures as QuorvelError.
 */
#include "core/DataFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "codepage/CodePage.h"
#include "common/Error.h"
#include "common/Messages.h"

namespace core {
namespace {

// A folder name or a system message (UTF-8) as code page text, for the
// message; bytes the code page cannot hold stay as they are.
std::string InCodePage(const std::string& utf8) {
  // An exception leaving this function would replace the folder error being reported.
  try {
    return codepage::FromUtf8(utf8);
  } catch (const std::exception&) {
    return utf8;
  }
}

}  // namespace

std::string MenuLibraryFolder(const char* xdgDataHome, const char* home) {
  // Testing the first character also turns down "", where it is the terminating null.
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/') return std::string(xdgDataHome) + "/quorvel";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/quorvel";
  return {};
}

void EnterMenuLibraryFolder() {
  const std::string folder = MenuLibraryFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (folder.empty()) {
    throw QuorvelError(messages::Tr("Neither XDG_DATA_HOME nor HOME names a folder for the library"));
  }
  std::error_code error;
  const std::filesystem::path path(folder);
  if (!std::filesystem::is_directory(path, error)) {
    // This call sets the error anew, so whatever is_directory left there does not count as a
    // failure.
    std::filesystem::create_directories(path, error);
    // Only a folder missing until now gets its mode set; an existing one keeps its own.
    if (!error) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                   error);
    }
    if (error) {
      throw QuorvelError(messages::TrFormat("Cannot make the library folder {1}: {2}",
                                            {InCodePage(folder), InCodePage(error.message())}));
    }
  }
  std::filesystem::current_path(path, error);
  if (error) {
    throw QuorvelError(messages::TrFormat("Cannot enter the library folder {1}: {2}",
                                          {InCodePage(folder), InCodePage(error.message())}));
  }
}

}  // namespace core
