// The store under a file that changes or fails beneath it: another program
// rewriting or truncating it in place, changing its tables while it opens,
// a damaged page, a disk that fails to read; and the read-only open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "codepage/CodePage.h"
#include "common/Messages.h"
#include "favourites/CLS_ADO.h"
#include "favourites/testing/StoreHooks.h"
#include "favourites/testing/TempLibrary.h"

namespace {

namespace fs = std::filesystem;
using S = TStatement;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` over `file` in place, as `cp` or a sync tool does: the same
// file (inode) is truncated and written again.
void RewriteInPlace(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Utf8(const std::string& codePage) { return codepage::ToUtf8(codePage); }

// `categories` categories of 10 samples, each with a record of `bytes` bytes.
void Fill(TADO& store, int categories, std::size_t bytes, char letter) {
  store.RunInTransaction([&] {
    for (int c = 1; c <= categories; ++c) {
      store.RunSQL(0, S::InsertGroup, {"category " + std::to_string(c)}, true);
      const std::string id = store.LastInsertId();
      for (int s = 1; s <= 10; ++s) {
        std::string record(bytes + 1, letter);
        record[0] = '\x01';
        store.AddSample("sample " + std::to_string(c) + "." + std::to_string(s), record, id);
      }
    }
  });
}

// Reads everything as the window and the shell tool do: the tree (titles),
// then every record text. Returns the number of record bytes read.
std::size_t ReadEverything(TADO& store) {
  std::size_t bytes = 0;
  store.RunReading([&] {
    store.RunSQL(0, S::SelectGroups, {}, false);
    std::vector<std::string> ids;
    for (; !store.EndReached(); store.Next()) ids.push_back(store.FieldText("id"));
    for (const std::string& id : ids) {
      store.RunSQL(0, S::SelectGroupSamples, {id}, false);
      for (; !store.EndReached(); store.Next()) bytes += store.FieldText("disp").size();
    }
  });
  return bytes;
}

class StoreFaultTest : public testing::Test {
 protected:
  testsupport::TempLibrary library{"quorvel-faults"};
  const fs::path& file = library.file();
};

// --- Another program rewrites the file in place ------------------------------

// Rewrites reg.mdb under an open store in every way of the cases, then in a
// loop; exits 0 when the process lives through it.
void RewriteUnderAnOpenStore(const testsupport::TempLibrary& library, const std::string& original,
                             const std::string& other) {
  const fs::path& file = library.file();
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {": > reg.mdb", ""},
      {"cp other.mdb reg.mdb", other},
      {"half of it", original.substr(0, original.size() / 2)},
      {"zeros", std::string(original.size(), '\0')},
  };
  for (const Case& c : cases) {
    RewriteInPlace(file, original);
    auto store = library.Open();
    // The change comes in the middle of one reading, after the first
    // pages are in and before the record texts are read.
    try {
      store->RunReading([&] {
        store->RunSQL(0, S::SelectGroups, {}, false);
        RewriteInPlace(file, c.bytes);
        for (int id = 1; id <= 40; ++id) store->RunSQL(0, S::SelectGroupSamples, {std::to_string(id)}, false);
      });
    } catch (const QuorvelError&) {
    }
    // And between two readings.
    try {
      ReadEverything(*store);
    } catch (const QuorvelError&) {
    }
  }
  // A copy loop against an open store, as in `while :; do cp …; done`.
  RewriteInPlace(file, original);
  auto store = library.Open();
  std::atomic<bool> stop{false};
  std::thread copier([&] {
    for (int i = 0; !stop; ++i) RewriteInPlace(file, i % 2 ? other : original);
  });
  for (int i = 0; i < 60; ++i) {
    try {
      ReadEverything(*store);
    } catch (const QuorvelError&) {
    }
  }
  stop = true;
  copier.join();
  std::exit(0);
}

// Under a memory map, pages that the file no longer has raise SIGBUS; the
// store reads with read() and gets errors instead. Run in a child process,
// so that a crash fails this test rather than ending the test program.
TEST_F(StoreFaultTest, FileRewrittenOrTruncatedInPlaceWhileOpenGivesErrorsNotACrash) {
  {
    auto store = library.Open();
    Fill(*store, 40, 6000, 'a');
  }
  {
    auto other = library.Open("other.mdb");
    Fill(*other, 3, 100, 'b');
  }
  const std::string original = ReadFile(file);
  const std::string other = ReadFile(library.folder() / "other.mdb");
  EXPECT_EXIT(RewriteUnderAnOpenStore(library, original, other), testing::ExitedWithCode(0), "");
}

// A read that meets pages of another file is not taken for damage: the
// whole file is checked, found sound, and the store stays writable.
TEST_F(StoreFaultTest, FileReplacedDuringAReadingIsReportedAsChangedNotDamaged) {
  {
    auto store = library.Open();
    Fill(*store, 40, 6000, 'a');
  }
  {
    auto other = library.Open("other.mdb");
    Fill(*other, 1, 100, 'b');
  }
  const std::string other = ReadFile(library.folder() / "other.mdb");
  auto store = library.Open();
  std::string message;
  try {
    store->RunReading([&] {
      store->RunSQL(0, S::SelectGroups, {}, false);
      RewriteInPlace(file, other);
      for (int id = 1; id <= 40; ++id) store->RunSQL(0, S::SelectGroupSamples, {std::to_string(id)}, false);
    });
  } catch (const QuorvelError& error) {
    message = Utf8(error.what());
  }
  // Either the reading finished on pages it had, or it met the new file.
  if (!message.empty()) {
    EXPECT_NE(message.find("在读取时被改动了"), std::string::npos) << message;
  }
  EXPECT_FALSE(store->ReadOnly());
  EXPECT_EQ(ReadEverything(*store), 10u * 101u);
  store->RunSQL(0, S::InsertGroup, {"still writable"}, true);
}

// --- Another program changes the tables while the store opens ---------------

// Renaming or rebuilding a table between the reads of the schema would give
// the check lists of different tables. The schema is read in one reading
// transaction: the other program's change waits until the open is done.
TEST_F(StoreFaultTest, SchemaChangeDuringTheOpenWaitsForTheCheck) {
  library.Open();
  const char* changes[] = {
      "ALTER TABLE sample RENAME TO sample_old",
      "ALTER TABLE sample ADD COLUMN extra TEXT",
      "DROP TABLE sample; CREATE TABLE sample(id INTEGER PRIMARY KEY, x, y, z, w, v)",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    static std::string path;
    static std::string sql;
    static int result;
    path = file.string();
    sql = change;
    result = -1;
    store_testing::afterTableListRead = [] {
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      sqlite3_close(db);
    };
    std::unique_ptr<TADO> store;
    EXPECT_NO_THROW(store = library.Open());
    store_testing::afterTableListRead = nullptr;
    EXPECT_EQ(result, SQLITE_BUSY);
    ASSERT_TRUE(store);
    store->RunSQL(0, S::SelectGroups, {}, false);
    EXPECT_TRUE(store->NoRows());
  }
}

// --- A damaged file -------------------------------------------------------------

// Overwrites the first page of table `sample` with bytes no page has.
void DamageSampleTable(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'sample'", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const long long root = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp((root - 1) * 4096);
  const std::string garbage(4096, '\xEE');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

void ExpectRefused(const std::function<void()>& write, const std::string& part) {
  try {
    write();
    ADD_FAILURE() << "the write ran";
  } catch (const QuorvelError& error) {
    EXPECT_NE(Utf8(error.what()).find(part), std::string::npos) << Utf8(error.what());
  }
}

TEST_F(StoreFaultTest, DamagedFileIsKeptReadOnlyAndNeverWritten) {
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "current file" : "older file without the index");
    fs::remove(file);
    {
      auto store = library.Open();
      Fill(*store, 5, 200, 'a');
    }
    if (!withIndex) {
      sqlite3* db = nullptr;
      sqlite3_open(file.c_str(), &db);
      sqlite3_exec(db, "DROP INDEX sample_groupid", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    DamageSampleTable(file);
    const std::string damaged = ReadFile(file);

    auto store = library.Open();
    if (withIndex) {
      // Nothing at the open reads the samples; the first reading finds it.
      EXPECT_FALSE(store->ReadOnly());
      ExpectRefused([&] { ReadEverything(*store); }, "已损坏，现以只读方式打开");
    }
    EXPECT_TRUE(store->ReadOnly());
    EXPECT_NE(Utf8(store->ReadOnlyReason()).find("已损坏"), std::string::npos);
    // The categories can still be read.
    store->RunSQL(0, S::SelectGroups, {}, false);
    EXPECT_FALSE(store->NoRows());
    ExpectRefused([&] { store->RunSQL(0, S::InsertGroup, {"new"}, true); }, "已损坏");
    ExpectRefused([&] { store->RunSQL(0, S::DeleteGroup, {"1"}, true); }, "已损坏");
    ExpectRefused([&] { store->RunInTransaction([] {}); }, "已损坏");
    store.reset();
    EXPECT_EQ(ReadFile(file), damaged);
    EXPECT_FALSE(fs::exists(file.string() + "-journal"));
  }
}

// Damage in the list of tables leaves nothing to open: refused, untouched.
TEST_F(StoreFaultTest, DamagedListOfTablesIsRefusedAtOpenAndLeftAlone) {
  {
    auto store = library.Open();
    Fill(*store, 2, 10, 'a');
  }
  {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(100);
    const std::string garbage(3996, '\xEE');
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string damaged = ReadFile(file);
  ExpectRefused([&] { library.Open(); }, "已损坏：连其中有哪些表都读不出来，无法打开");
  EXPECT_EQ(ReadFile(file), damaged);
  EXPECT_FALSE(fs::exists(file.string() + "-journal"));
}

// --- A disk that fails to read ------------------------------------------------

// A file system over the system's own whose reads fail with EIO while armed.
class FailingReads {
 public:
  FailingReads() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "failing-reads";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &Open;
    vfs_.pAppData = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FailingReads() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  static inline std::atomic<bool> armed{false};

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* self = static_cast<FailingReads*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = self->real_->xOpen(self->real_, name, file->real, flags, outFlags);
    file->base.pMethods = rc == SQLITE_OK ? self->Methods(file->real->pMethods) : nullptr;
    return rc;
  }
  const sqlite3_io_methods* Methods(const sqlite3_io_methods* real) {
    if (methods_.iVersion == 0) {
      methods_ = *real;
      methods_.iVersion = 1;  // no shared memory or map: rollback journal only
      methods_.xClose = [](sqlite3_file* f) {
        const int rc = Real(f)->pMethods->xClose(Real(f));
        f->pMethods = nullptr;
        return rc;
      };
      methods_.xRead = [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
        if (armed) return SQLITE_IOERR_READ;
        return Real(f)->pMethods->xRead(Real(f), buffer, amount, offset);
      };
      methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xWrite(Real(f), b, n, o); };
      methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
      methods_.xSync = [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
      methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
      methods_.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
      methods_.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
      methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
      methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); };
      methods_.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
      methods_.xDeviceCharacteristics = [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
    }
    return &methods_;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
};

TEST_F(StoreFaultTest, ReadErrorIsReportedAsAFailingDiskAndTheFileStaysWritable) {
  FailingReads disk;
  {
    auto store = library.Open();
    Fill(*store, 5, 5000, 'a');
  }
  const std::string before = ReadFile(file);
  auto store = library.Open();
  FailingReads::armed = true;
  std::string message;
  try {
    ReadEverything(*store);
  } catch (const QuorvelError& error) {
    message = Utf8(error.what());
  }
  FailingReads::armed = false;
  EXPECT_EQ(message.find("malformed"), std::string::npos) << message;
  EXPECT_EQ(message.find("已损坏"), std::string::npos) << message;
  EXPECT_NE(message.find("读写收藏夹文件“" + file.string() + "”时磁盘报告了错误"), std::string::npos) << message;
  EXPECT_FALSE(store->ReadOnly());
  EXPECT_EQ(ReadEverything(*store), 50u * 5001u);
  EXPECT_EQ(ReadFile(file), before);
}

// --- The shell tools' language ------------------------------------------------

// The store's messages come from the catalogue: English unless the locale
// asks for Chinese (the window always asks for Chinese).
TEST_F(StoreFaultTest, MessagesAreEnglishUnderAnEnglishLocale) {
  fs::create_directory(file);
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "C", 1);
        messages::UseLocale();
        try {
          TADO store(file.string());
        } catch (const QuorvelError& error) {
          std::fputs(error.what(), stderr);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^\"" + file.string() + "\" is a folder, not a favourites file\\.");
}

// --- Opening read-only --------------------------------------------------------------

TEST_F(StoreFaultTest, ReadOnlyOpenNeverCreatesIndexesOrWrites) {
  const auto openReadOnly = [&] { return std::make_unique<TADO>(file.string(), TAccess::ReadOnly); };
  // Nothing there, a 0-byte file, a database without tables: refused, and
  // left exactly as they were.
  ExpectRefused([&] { openReadOnly(); }, "不存在；没有建立新文件");
  EXPECT_FALSE(fs::exists(file));
  std::ofstream(file).close();
  ExpectRefused([&] { openReadOnly(); }, "是空文件（0 字节）");
  EXPECT_EQ(fs::file_size(file), 0u);
  {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA user_version = 3", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string noTables = ReadFile(file);
  ExpectRefused([&] { openReadOnly(); }, "没有收藏夹的表");
  EXPECT_EQ(ReadFile(file), noTables);

  // An older library without the index: read, never indexed or written.
  fs::remove(file);
  {
    auto store = library.Open();
    Fill(*store, 2, 10, 'a');
  }
  {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "DROP INDEX sample_groupid", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string bytes = ReadFile(file);
  const auto modified = fs::last_write_time(file);
  {
    auto store = openReadOnly();
    store->OpenQueries(1);
    EXPECT_TRUE(store->ReadOnly());
    EXPECT_EQ(ReadEverything(*store), 20u * 11u);
    ExpectRefused([&] { store->RunSQL(0, S::InsertGroup, {"new"}, true); }, "只读");
    ExpectRefused([&] { store->AddSample("t", "\x01r", "1"); }, "只读");
    ExpectRefused([&] { store->RunSQL(0, S::DeleteSamplesByTitle, {"sample 1.1"}, true); }, "只读");
    ExpectRefused([&] { store->RunInTransaction([] {}); }, "只读");
  }
  EXPECT_EQ(ReadFile(file), bytes);
  EXPECT_EQ(fs::last_write_time(file), modified);
  EXPECT_FALSE(fs::exists(file.string() + "-journal"));
}

}  // namespace
