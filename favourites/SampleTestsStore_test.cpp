// The table of the samples' tests: made on first use, deleted with its
// samples in the same transaction, and never in the way of a file or a
// program that knows only the two tables of categories and samples.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "codepage/CodePage.h"
#include "common/Messages.h"
#include "favourites/CLS_ADO.h"
#include "favourites/testing/TempLibrary.h"

namespace {

namespace fs = std::filesystem;
using S = TStatement;

// Runs during static initialization, before the tests, because one of them looks for Chinese words
// in an error message.
const bool kChinese = [] {
  messages::UseChinese();
  return true;
}();

// Another program on the same file.
class Outside {
 public:
  // A second connection beside the store's, so it sees only what the store has committed.
  explicit Outside(const fs::path& file) { sqlite3_open(file.c_str(), &db_); }
  ~Outside() { sqlite3_close(db_); }
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // Copied before sqlite3_free releases the engine's text.
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(sql + ": " + message);
    }
  }
  // Gives the first column of the first row, or -1 if the statement can't be prepared or has no
  // row. Counting the rows of a missing table thus gives -1, not 0.
  long long Number(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TestsTableTest : public testing::Test {
 protected:
  // A library of one category with samples "a", "b" and "c"; returns their ids by title.
  std::map<std::string, std::string> Fill(TADO& store) {
    store.RunSQL(0, S::InsertGroup, {"group"}, true);
    // Read before the samples go in, because each later insert has an id of its own.
    group = store.LastInsertId();
    std::map<std::string, std::string> ids;
    for (const char* title : {"a", "b", "c"}) {
      store.AddSample(title, std::string("\x01p\x01\x01t\x01") + title, group);
      ids[title] = store.LastInsertId();
    }
    return ids;
  }

  // The stored tests of every sample, by sample id.
  static std::map<std::string, std::string> AllTests(TADO& store) {
    // Keyed by sample id, so comparisons don't depend on the order of the rows.
    std::map<std::string, std::string> tests;
    store.RunSQL(0, S::SelectAllSampleTests, {}, false);
    for (; !store.EndReached(); store.Next()) tests[store.FieldText("sampleid")] = store.FieldText("tests");
    return tests;
  }

  long long TablesNamed(const char* name) {
    // The temporary connection closes at the end of this statement and so can't hold up the
    // store's next write.
    return Outside(library.file()).Number(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name +
                                          "'");
  }

  // The fixture is built anew for each test, so no test sees another's rows.
  testsupport::TempLibrary library{"quorvel-tests-table"};
  std::string group;
};

TEST_F(TestsTableTest, AFileWithoutTheTableOpensAndReadsUnchanged) {
  std::map<std::string, std::string> ids;
  {
    // The inner block closes the store before the file's bytes are taken as the reference.
    auto store = library.Open();
    ids = Fill(*store);
  }
  const std::string before = Bytes(library.file());
  for (const TAccess access : {TAccess::ReadWrite, TAccess::ReadOnly}) {
    SCOPED_TRACE(access == TAccess::ReadOnly ? "read-only" : "read-write");
    TADO store(library.file().string(), access);
    store.OpenQueries(1);
    // The table doesn't exist yet, and the select must give no rows instead of an error.
    store.RunSQL(0, S::SelectSampleTests, {ids["a"]}, false);
    EXPECT_TRUE(store.NoRows());
    EXPECT_TRUE(AllTests(store).empty());
    if (access == TAccess::ReadWrite) {
      // Deleting tests that were never stored, and samples, makes no table.
      store.RunSQL(0, S::DeleteSampleTests, {ids["a"]}, true);
      store.RunSQL(0, S::DeleteSamplesByTitle, {"none"}, true);
    } else {
      // Caught by hand instead of with EXPECT_THROW, because the message must be checked too. If
      // the save goes through, ADD_FAILURE marks the test as failed.
      try {
        store.RunSQL(0, S::SaveSampleTests, {ids["a"], "tests"}, true);
        ADD_FAILURE() << "a read-only store saved tests";
      } catch (const QuorvelError& error) {
        // Converted first, so that it can be compared with the UTF-8 literal below.
        const std::string message = codepage::ToUtf8(error.what());
        EXPECT_NE(message.find("只读"), std::string::npos) << message;
      }
    }
  }
  // Comparing the whole file shows any write at all, including one that leaves the tables looking
  // the same.
  EXPECT_EQ(Bytes(library.file()), before);
  EXPECT_EQ(TablesNamed("sample_tests"), 0);
}

TEST_F(TestsTableTest, FirstSaveMakesTheTableAndTestsComeBackByteForByte) {
  auto store = library.Open();
  const auto ids = Fill(*store);
  std::string allBytes;
  // All 256 byte values, with zero first: text cut at a zero byte would come back empty.
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  store->RunSQL(0, S::SaveSampleTests, {ids.at("a"), allBytes}, true);
  EXPECT_EQ(TablesNamed("sample_tests"), 1);
  store->RunSQL(0, S::SaveSampleTests, {ids.at("b"), "first"}, true);
  // A second save for the same sample must replace the first, so "b" reads back as "replaced".
  store->RunSQL(0, S::SaveSampleTests, {ids.at("b"), "replaced"}, true);
  store->RunSQL(0, S::SelectSampleTests, {ids.at("a")}, false);
  EXPECT_EQ(store->FieldText("tests"), allBytes);
  EXPECT_EQ(AllTests(*store), (std::map<std::string, std::string>{{ids.at("a"), allBytes}, {ids.at("b"), "replaced"}}));
  store->RunSQL(0, S::DeleteSampleTests, {ids.at("a")}, true);
  EXPECT_EQ(AllTests(*store), (std::map<std::string, std::string>{{ids.at("b"), "replaced"}}));
  // The two tables are as a program that knows only them expects.
  EXPECT_NO_THROW(TADO(library.file().string(), TAccess::ReadOnly));
}

// Covers both ways of deleting samples, by title and by category, and checks each time that the
// tests of the other samples stay.
TEST_F(TestsTableTest, DeletingSamplesDeletesTheirTestsOnly) {
  auto store = library.Open();
  const auto ids = Fill(*store);
  for (const auto& [title, id] : ids) store->RunSQL(0, S::SaveSampleTests, {id, "tests of " + title}, true);
  store->RunSQL(0, S::DeleteSamplesByTitle, {"b"}, true);
  EXPECT_EQ(AllTests(*store),
            (std::map<std::string, std::string>{{ids.at("a"), "tests of a"}, {ids.at("c"), "tests of c"}}));
  // A second category gives the delete by category something it must spare.
  store->RunSQL(0, S::InsertGroup, {"other"}, true);
  const std::string other = store->LastInsertId();
  store->AddSample("d", "\x01" "d", other);
  store->RunSQL(0, S::SaveSampleTests, {store->LastInsertId(), "tests of d"}, true);
  store->RunSQL(0, S::DeleteGroupSamples, {group}, true);
  store->RunSQL(0, S::DeleteGroup, {group}, true);
  // Three rows, less "b", plus "d", less "a" and "c", leaves 1. The count is taken from the table
  // itself, so rows left behind would show even if the store's own queries skipped them.
  EXPECT_EQ(Outside(library.file()).Number("SELECT count(*) FROM sample_tests"), 1);
}

TEST_F(TestsTableTest, ASampleDeleteThatFailsKeepsItsTests) {
  auto store = library.Open();
  const auto ids = Fill(*store);
  store->RunSQL(0, S::SaveSampleTests, {ids.at("a"), "kept"}, true);
  // The trigger makes the engine refuse every delete from sample, so the store's delete fails
  // partway. The stored tests must survive whichever of the two tables it handles first.
  Outside(library.file()).Exec("CREATE TRIGGER refuse BEFORE DELETE ON sample BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Both statements would delete sample "a", one by its title and one by its category. The first
  // entry names std::pair to give the list its type.
  for (const auto& [statement, value] : {std::pair{S::DeleteSamplesByTitle, std::string("a")}, {S::DeleteGroupSamples, group}}) {
    EXPECT_THROW(store->RunSQL(0, statement, {value}, true), QuorvelError);
    EXPECT_EQ(AllTests(*store), (std::map<std::string, std::string>{{ids.at("a"), "kept"}}));
  }
  // Inside a transaction that rolls back, the same.
  Outside(library.file()).Exec("DROP TRIGGER refuse");
  // With the trigger gone the delete itself succeeds, and the exception thrown after it makes the
  // transaction roll back. The error must also reach the caller.
  EXPECT_THROW(store->RunInTransaction([&] {
    store->RunSQL(0, S::DeleteSamplesByTitle, {"a"}, true);
    throw QuorvelError("changed my mind");
  }),
               QuorvelError);
  EXPECT_EQ(AllTests(*store), (std::map<std::string, std::string>{{ids.at("a"), "kept"}}));
}

TEST_F(TestsTableTest, TestsLeftByAnOlderProgramNeverReachANewSample) {
  // A file made by another tool: ids are whole-number keys without
  // AUTOINCREMENT, so the id of a deleted last sample comes back.
  {
    // The block closes this connection before the store opens the file.
    Outside outside(library.file());
    outside.Exec("CREATE TABLE groups(id INTEGER PRIMARY KEY, title BLOB);"
                 "CREATE TABLE sample(id INTEGER PRIMARY KEY, title BLOB, disp BLOB, groupid INTEGER);"
                 "INSERT INTO groups(title) VALUES('g')");
  }
  auto store = library.Open();
  store->AddSample("old", "\x01old", "1");
  const std::string id = store->LastInsertId();
  store->RunSQL(0, S::SaveSampleTests, {id, "old tests"}, true);
  // A program that knows only the two tables deletes the sample.
  Outside(library.file()).Exec("DELETE FROM sample");
  // The sample was deleted without the store's help, yet its tests must no longer be listed.
  EXPECT_TRUE(AllTests(*store).empty());
  store->AddSample("new", "\x01new", "1");
  // Checks the premise: the emptied table hands the same id out again. With a different id, the
  // lookup below would find nothing and prove nothing.
  ASSERT_EQ(store->LastInsertId(), id);
  store->RunSQL(0, S::SelectSampleTests, {id}, false);
  EXPECT_TRUE(store->NoRows());
}

}  // namespace
