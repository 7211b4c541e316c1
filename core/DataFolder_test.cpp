/*
 * Checks the choice of the library folder with plain values, then makes and enters it on the real
 * file system. The second part changes the environment and working folder of the whole process, so
 * its fixture saves both, works in a scratch folder and restores them afterwards.
 */
#include "core/DataFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/Error.h"

namespace {

TEST(DataFolder, FollowsTheXdgRules) {
  struct Case {
    const char* xdgDataHome;
    const char* home;
    std::string folder;
  } cases[] = {
      {"/d/share", "/home/u", "/d/share/quorvel"},
      {nullptr, "/home/u", "/home/u/.local/share/quorvel"},
      {"", "/home/u", "/home/u/.local/share/quorvel"},
      {"relative/share", "/home/u", "/home/u/.local/share/quorvel"},  // a relative folder is ignored
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::MenuLibraryFolder(c.xdgDataHome, c.home), c.folder)
        << (c.xdgDataHome ? c.xdgDataHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// Environment and working folder of the process, given back at the end.
class DataFolderEnter : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    // Copied at once, because a later setenv may invalidate the pointer from getenv.
    if (const char* x = std::getenv("XDG_DATA_HOME")) savedXdg_ = x;
    scratch_ = std::filesystem::temp_directory_path() / ("quorvel-datafolder-" + std::to_string(::getpid()));
    // Process ids come round again, so a leftover of an earlier run may be here.
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    // The process must leave the scratch folder before it is removed, or its working folder would
    // no longer exist.
    std::filesystem::current_path(saved_);
    if (savedXdg_.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1);
    std::filesystem::permissions(scratch_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(scratch_);
  }
  std::filesystem::path saved_;
  std::string savedXdg_;
  std::filesystem::path scratch_;
};

TEST_F(DataFolderEnter, MakesTheFolderPrivateOnFirstStartAndEntersIt) {
  // Neither "new" nor "share" exists yet, so the missing parents have to be made too.
  const std::filesystem::path share = scratch_ / "new" / "share";
  ::setenv("XDG_DATA_HOME", share.c_str(), 1);
  core::EnterMenuLibraryFolder();
  EXPECT_EQ(std::filesystem::current_path(), share / "quorvel");
  struct stat st {};
  ASSERT_EQ(::stat((share / "quorvel").c_str(), &st), 0);
  // The mask drops the file type bits. The mode is set explicitly, so 0700 does not depend on the
  // umask.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The second start finds it and leaves it as it is.
  std::filesystem::current_path(scratch_);
  core::EnterMenuLibraryFolder();
  EXPECT_EQ(std::filesystem::current_path(), share / "quorvel");
}

TEST_F(DataFolderEnter, AFolderThatCannotBeMadeIsAnError) {
  const std::filesystem::path blocked = scratch_ / "file";
  // A plain file in the path stops even root, whom missing write permission would not.
  std::FILE* f = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);  // a file where the folder should go
  try {
    core::EnterMenuLibraryFolder();
    ADD_FAILURE() << "no error";
  } catch (const QuorvelError& e) {
    // The comparison ends at the colon, since the system's reason after it varies.
    EXPECT_NE(std::string(e.what()).find("Cannot make the library folder " + blocked.string() + "/quorvel: "),
              std::string::npos)
        << e.what();
  }
  // The error comes before the change of folder, so the process stays where it was.
  EXPECT_EQ(std::filesystem::current_path(), saved_);
}

}  // namespace
