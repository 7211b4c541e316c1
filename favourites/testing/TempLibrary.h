// For tests and benchmarks only: a library folder of their own under the
// system's temporary folder, where reg.mdb (or any other database file) is
// made on first open; the folder goes with everything in it when the object
// does.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "favourites/CLS_ADO.h"

namespace testsupport {

class TempLibrary {
 public:
  // Makes the folder, named `prefix` and six random characters.
  explicit TempLibrary(const std::string& prefix = "quorvel-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    folder_ = pattern;
    file_ = folder_ / "reg.mdb";
  }
  // Removes the folder; permissions a test took away are given back first,
  // so that nothing stays behind.
  ~TempLibrary() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::directory_iterator(folder_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(folder_, ignored);
  }
  TempLibrary(const TempLibrary&) = delete;
  TempLibrary& operator=(const TempLibrary&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // The folder's reg.mdb (not made until a store opens it).
  const std::filesystem::path& file() const { return file_; }

  // A store on the file `name` in the folder, with its one query slot open.
  std::unique_ptr<TADO> Open(const std::string& name = "reg.mdb") const {
    auto store = std::make_unique<TADO>((folder_ / name).string());
    store->OpenQueries(1);
    return store;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace testsupport
