/*
 * Exercises the favourites store against real SQLite files in a temporary folder. Each test opens
 * the store on the folder's file, drives it through catalogue statements and slots, and checks the
 * result twice over: by the rows the store gives back and by what an independent raw connection
 * finds in the file. That raw connection also plays the outside editor and the other program,
 * building odd schemas, changing rows behind the store's back and holding locks. Expected failures
 * are matched by a part of their message, converted to the code page when the text is Chinese. The
 * tests for start, texts, slots and misuse begin with an empty library; the transaction tests
 * begin with one category holding two samples of the same title.
 */
#include "favourites/CLS_ADO.h"

#include "codepage/CodePage.h"
#include "common/Messages.h"
#include "favourites/testing/TempLibrary.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using S = TStatement;

// The store's messages in the window's language, as the tests check them.
const bool kChinese = [] {
  // Runs while the file's globals are initialised, before any test body, so messages raised later
  // are already Chinese. The constant exists to give this call a place to run; its value is not
  // read.
  messages::UseChinese();
  return true;
}();

// A second, independent connection to the same file: an outside edit or
// another copy of the program.
class OtherConnection {
 public:
  // SQLite creates a missing file when something is first written to it, so a temporary
  // `OtherConnection(file).Exec(schema)` is enough to build a test file. The connection closes at
  // the end of that statement and leaves no lock behind.
  explicit OtherConnection(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~OtherConnection() { sqlite3_close(db_); }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  // Accepts several statements separated by semicolons, which the schema texts rely on. No busy
  // timeout is set, so a lock held by somebody else gives an error at once instead of a wait.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The text belongs to SQLite and must be copied before sqlite3_free releases it.
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(sql + ": " + message);
    }
  }
  // First column of the first row as a number. A statement that cannot be prepared or gives no row
  // yields -1, which no count(*) can return, so a broken check query cannot pass for an empty
  // table.
  long long Number(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    // Also reached when preparing failed; finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Binary mode keeps the bytes as they are, so two readings can be compared to prove that a file
// was not touched. A file that cannot be opened reads as empty.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  // Replaces any earlier content. The temporary stream is flushed and closed at the end of this
  // statement, so the bytes are in the file before the store opens it.
  std::ofstream(file, std::ios::binary) << bytes;
}

// Runs `statement` expecting a QuorvelError whose message holds `part`.
template <typename F>
void ExpectError(F&& statement, const std::string& part) {
  try {
    statement();
    // Records the failure without leaving the test. An exception of another type is not caught
    // here and ends the test through the framework.
    ADD_FAILURE() << "no error; expected one holding \"" << part << "\"";
  } catch (const QuorvelError& error) {
    EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << "message: " << error.what();
  }
}

// Gives each test a fresh temporary library and helpers that look at it from both sides: Column
// and AddGroup go through the store, Count through a connection of its own.
class StoreTest : public testing::Test {
 protected:
  // Each call opens a further store on the same file, which is how tests get two windows at once.
  // The store comes with slot 0 ready; a second slot needs OpenQueries(2).
  std::unique_ptr<TADO> Open() { return library.Open(); }

  // Reads one column of every row the slot holds, walking from the first.
  static std::vector<std::string> Column(TADO& store, std::string_view name, int slot = 0) {
    // Starts from the row the slot stands on, so it belongs right after the RunSQL that filled the
    // slot. Afterwards the slot is past its last row, and a second call without a new statement
    // returns nothing.
    std::vector<std::string> values;
    while (!store.EndReached(slot)) {
      values.push_back(store.FieldText(name, slot));
      store.Next(slot);
    }
    return values;
  }

  // Inserts a category and returns its id text.
  static std::string AddGroup(TADO& store, const std::string& title) {
    // The new id is taken from the last row of SelectGroups, which works because rows come in
    // ascending id order and a new id is higher than the stored ones. Slot 0 is reused for this:
    // rows it held before are gone.
    store.RunSQL(0, S::InsertGroup, {title}, true);
    store.RunSQL(0, S::SelectGroups, {}, false);
    return Column(store, "id").back();
  }

  // Opens a new connection for each question, so it sees what is committed in the file and not
  // what a store may hold in an unfinished transaction.
  long long Count(const std::string& sql) { return OtherConnection(file).Number(sql); }

  // Must stay declared before `file`, which is a reference into this object and is initialised
  // from it.
  testsupport::TempLibrary library{"quorvel-store"};
  const fs::path& file = library.file();
};

// --- Start: creating, opening and refusing files -------------------------

TEST_F(StoreTest, MissingOrEmptyFileBecomesAWorkingDatabase) {
  enum { NoFile, EmptyFile, EmptyDatabase };
  for (const int start : {NoFile, EmptyFile, EmptyDatabase}) {
    SCOPED_TRACE(start);
    // Removing a file that does not exist is not an error, so the same line serves the first round
    // and the later ones, which find the previous round's database.
    fs::remove(file);
    if (start == EmptyFile) WriteFile(file, "");
    // Setting user_version makes SQLite write its header page, so this start differs from the
    // 0-byte one: the file is a real database, but without tables.
    if (start == EmptyDatabase) OtherConnection(file).Exec("PRAGMA user_version = 7");  // one page, no table
    {
      auto store = Open();
      store->RunSQL(0, S::SelectGroups, {}, false);
      EXPECT_TRUE(store->NoRows());
      EXPECT_TRUE(store->EndReached());
      // The two inserts also matter for the check after this block: SQLite adds a table's row to
      // sqlite_sequence at its first insert, so the count of 2 needs one row in each table.
      const std::string id = AddGroup(*store, "first");
      store->AddSample("title", "\x01record", id);
      store->RunSQL(0, S::SelectGroupSamples, {id}, false);
      EXPECT_EQ(Column(*store, "disp"), std::vector<std::string>{"\x01record"});
    }
    // AUTOINCREMENT keeps its counters in sqlite_sequence.
    EXPECT_EQ(Count("SELECT count(*) FROM sqlite_sequence WHERE name IN ('groups', 'sample')"), 2);
  }
}

TEST(StoreDefaultFile, OpensRegMdbInTheWorkingDirectory) {
  testsupport::TempLibrary library{"quorvel-store"};
  const fs::path before = fs::current_path();
  // The default name is relative, so the folder has to change before the store is constructed. The
  // working directory belongs to the whole process and is put back below for the tests that
  // follow.
  fs::current_path(library.folder());
  {
    TADO store;
    // A store constructed directly has no slots yet; without this call RunSQL on slot 0 would be
    // refused.
    store.OpenQueries(1);
    store.RunSQL(0, S::InsertGroup, {"here"}, true);
  }
  fs::current_path(before);
  EXPECT_EQ(OtherConnection(library.file()).Number("SELECT count(*) FROM groups"), 1);
}

TEST_F(StoreTest, FileThatIsNotADatabaseFailsToOpenAndIsLeftAlone) {
  // Three ways of being no database: plain text, a page of 0xFF bytes, and the correct 16-byte
  // SQLite signature followed by a header that makes no sense. The last shows that a matching
  // signature alone does not get a file accepted. The explicit length 16 keeps the signature's
  // closing zero byte.
  const std::string cases[] = {
      "Just some notes, not a database.\r\n",
      std::string(4096, '\xFF'),
      std::string("SQLite format 3\0", 16) + std::string(200, '\x07'),
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.substr(0, 20));
    WriteFile(file, content);
    ExpectError([&] { TADO store(file.string()); },
                codepage::FromUtf8("“" + file.string() + "”不是收藏夹文件：它不是本程序能读的数据库。文件保持原样"));
    EXPECT_EQ(ReadFile(file), content);
  }
}

// Files that are not a favourites database this version can use are
// refused at open with a message naming what is wrong, and left exactly as
// they were; the store does not exist, so nothing can write to them later.
TEST_F(StoreTest, FilesThatDoNotFitAreRefusedAtOpenAndLeftAlone) {
  struct Case {
    const char* what;
    std::string content;  // the file's bytes, or the schema when `schema` is set
    bool schema;
    const char* message;  // UTF-8; the store raises it in the code page
  };
  // The length is given because the text contains zero bytes: 4 leading bytes, 15 letters and
  // blanks and 1 closing zero make 20. Without it the string would end at its very first byte.
  const std::string jet = std::string("\0\x01\0\0Standard Jet DB\0", 20) + std::string(2000, '\x11');
  const std::string ace = std::string("\0\x01\0\0Standard ACE DB\0", 20) + std::string(2000, '\x22');
  // The id cases use SQLite's own fine print. `INTEGER PRIMARY KEY DESC` does not make the column
  // the row's generated id, although it looks almost like the accepted form, and a WITHOUT ROWID
  // table generates no ids at all. In the last case the upper-case column names of `sample` are
  // accepted, so the message names just its text groupid.
  const Case cases[] = {
      {"Access 97/2000 file", jet, false, "”是旧版数据库格式（Access/Jet）的收藏夹文件，这个版本不能打开它。文件保持原样，没有被改动"},
      {"Access 2007 file", ace, false, "”是旧版数据库格式（Access/Jet）的收藏夹文件"},
      {"no tables of ours", "CREATE TABLE other(x)", true, "的表不合要求：缺少表 groups；缺少表 sample。文件保持原样，没有被改动"},
      {"columns missing",
       "CREATE TABLE groups(id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE sample(id INTEGER PRIMARY KEY, title, groupid INTEGER)",
       true, "的表不合要求：表 groups 缺少列 title；表 sample 缺少列 disp。"},
      {"ids that are not generated whole numbers",
       "CREATE TABLE groups(id TEXT, title TEXT);"
       "CREATE TABLE sample(id INTEGER PRIMARY KEY DESC, title, disp, groupid)",
       true, "的表不合要求：表 groups 的列 id 不是自动编号的整数（INTEGER PRIMARY KEY）；表 sample 的列 id 不是自动编号的整数"},
      {"table without rowid and text category ids",
       "CREATE TABLE groups(id INTEGER PRIMARY KEY, title) WITHOUT ROWID;"
       "CREATE TABLE sample(ID integer primary key, TITLE, DISP, GROUPID varchar(10))",
       true, "的表不合要求：表 groups 的列 id 不是自动编号的整数（INTEGER PRIMARY KEY）；表 sample 的列 groupid 是文本列，不是整数列。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    if (c.schema) {
      OtherConnection(file).Exec(c.content);
    } else {
      WriteFile(file, c.content);
    }
    // Taken after the schema is written, so the comparison below covers exactly what the store's
    // attempt to open the file did.
    const std::string bytes = ReadFile(file);
    ExpectError([&] { TADO store(file.string()); }, codepage::FromUtf8(c.message));
    EXPECT_EQ(ReadFile(file), bytes);
    // A journal left beside the file would show that a write had been started.
    EXPECT_FALSE(fs::exists(file.string() + "-journal"));
  }

  fs::remove(file);
  fs::create_directory(file);
  ExpectError([&] { TADO store(file.string()); },
              codepage::FromUtf8("“" + file.string() + "”是一个文件夹，不是收藏夹文件。"));
  // The folder has not been used as a place to put a database either.
  EXPECT_TRUE(fs::is_empty(file));
}

// A file of another shape that still carries what the statements use opens.
TEST_F(StoreTest, TablesWithMoreColumnsAndOtherTypesOpen) {
  // Differs from the store's own schema in the case of names, in extra columns and in declared
  // types. LONG passes for groupid because SQLite gives it numeric affinity, unlike the
  // varchar(10) refused above, which would hold ids as text.
  OtherConnection(file).Exec(
      "CREATE TABLE GROUPS(note TEXT, Id INTEGER NOT NULL PRIMARY KEY, Title VARCHAR(100));"
      "CREATE TABLE sample(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, disp MEMO, groupid LONG, extra);"
      "INSERT INTO groups(title) VALUES('kept')");
  auto store = Open();
  store->RunSQL(0, S::SelectGroups, {}, false);
  EXPECT_EQ(Column(*store, "title"), std::vector<std::string>{"kept"});
}

// Listing a category's samples goes through an index on groupid, in new files
// and in existing ones that lacked it; a file that cannot take it now goes
// without and still works.
TEST_F(StoreTest, SamplesAreListedThroughAnIndexOnTheCategoryId) {
  // Asks SQLite how it would list one category and returns the plan's wording, from column 3 of
  // EXPLAIN QUERY PLAN. It uses its own connection and prepares afresh, so it reflects the indexes
  // in the file at that moment.
  auto plan = [&] {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT * FROM sample WHERE groupid = 1 ORDER BY id", -1, &stmt, nullptr);
    std::string detail;
    while (sqlite3_step(stmt) == SQLITE_ROW) detail += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return detail;
  };
  // Both tables without an index. The first generated id is 1, so the sample's groupid 1 refers to
  // the category inserted just before it.
  const std::string kOldSchema =
      "CREATE TABLE groups(id INTEGER PRIMARY KEY AUTOINCREMENT, title BLOB);"
      "CREATE TABLE sample(id INTEGER PRIMARY KEY AUTOINCREMENT, title BLOB, disp BLOB, groupid INTEGER);"
      "INSERT INTO groups(title) VALUES('g'); INSERT INTO sample(title, disp, groupid) VALUES('s', 'd', 1);";

  // The returned store is a temporary and closes at once; what matters is what opening leaves in
  // the file.
  Open();
  EXPECT_NE(plan().find("USING INDEX sample_groupid"), std::string::npos) << plan();

  fs::remove(file);
  OtherConnection(file).Exec(kOldSchema);
  // Confirms the starting point: without an index the plan is a scan of the table, so the match
  // after Open() can be credited to the store.
  EXPECT_EQ(plan().find("INDEX"), std::string::npos) << plan();
  Open();
  EXPECT_NE(plan().find("USING INDEX sample_groupid"), std::string::npos) << plan();
  Open();  // found again, not made twice
  // Counting all indexes works because an INTEGER PRIMARY KEY makes no index entry of its own; the
  // single one is the index on groupid.
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'index'"), 1);

  // An index of the user's own on groupid will do.
  fs::remove(file);
  // groupid is the leading column here, so this index can serve a search by category although it
  // also carries the title.
  OtherConnection(file).Exec(kOldSchema + "CREATE INDEX mine ON sample(groupid, title);");
  Open();
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'sample_groupid'"), 0);

  // Another program holds the file locked past the wait: this start goes
  // without the index and the file is not changed.
  fs::remove(file);
  OtherConnection(file).Exec(kOldSchema);
  // A named object, since the transaction must outlive the next statements; a temporary connection
  // would drop its lock on closing.
  OtherConnection other(file);
  other.Exec("BEGIN IMMEDIATE");  // others may read, not write
  auto store = Open();
  other.Exec("COMMIT");
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'index'"), 0);
  // The listing is answered by a scan instead; the missing index costs speed, not rows.
  store->RunSQL(0, S::SelectGroupSamples, {"1"}, false);
  EXPECT_EQ(Column(*store, "title"), std::vector<std::string>{"s"});
}

// Permissions do not bind root, so when the tests run as root the store runs
// in a child process that has dropped to the unprivileged user "nobody".
// The message is printed in UTF-8 so that the parent can match it.
void RunUnprivilegedAndReport(const std::function<std::string()>& work) {
  // The catalogue is read while still root: the build folder may be one that
  // the unprivileged user cannot enter (a clone in /root).
  (void)messages::Tr("");
  // The group goes first: once the user is changed, the process no longer has the right to change
  // its group. A test run that is not root skips both calls and works under its own user.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
    std::cerr << "cannot drop root";
    std::exit(2);
  }
  std::string report;
  try {
    report = work();
  } catch (const QuorvelError& error) {
    // An error is part of the report, not a failed run. The caller tells the outcomes apart by the
    // text, while exit code 2 is kept for a failure to drop root.
    report = std::string("error: ") + error.what();
  }
  // EXPECT_EXIT matches its pattern against what the child writes to standard error, so the report
  // has to go there.
  std::cerr << codepage::ToUtf8(report);
  std::exit(0);
}

TEST_F(StoreTest, ReadOnlyFilesFoldersAndUnreadableFiles) {
  {
    auto store = Open();
    AddGroup(*store, "kept");
  }
  // A file that cannot be written goes without the index rather than fail.
  OtherConnection(file).Exec("DROP INDEX sample_groupid");
  // Read permission alone lets a folder be listed but not entered. The execute bits in
  // `openFolder` are needed to reach the file inside, and with no write bit nothing can be created
  // there.
  const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto openFolder = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const std::string name = file.string();
  // Runs in the child and opens its own store there, under the reduced rights. The failed write is
  // caught so that the reading after it can show the store is still usable; the report joins both
  // results.
  auto writeThenRead = [&] {
    TADO store(name);
    store.OpenQueries(1);
    std::string report;
    try {
      store.RunSQL(0, S::InsertGroup, {"new"}, true);
      report = "write succeeded; ";
    } catch (const QuorvelError& error) {
      report = std::string("write failed: ") + error.what() + "; ";
    }
    store.RunSQL(0, S::SelectGroups, {}, false);
    return report + "read " + store.FieldText("title");
  };

  // A writable file in a read-only folder: the journal cannot be made.
  fs::permissions(library.folder(), readable | openFolder);
  // The file itself is fully writable here, so the failure can come from the folder alone. The
  // next case turns this round.
  fs::permissions(file, fs::perms::all);
  EXPECT_EXIT(RunUnprivilegedAndReport(writeThenRead), testing::ExitedWithCode(0),
              "^write failed: 收藏夹文件所在的文件夹“" + library.folder().string() +
                  "”是只读的：写入时要在 reg.mdb 旁边建立一个临时的日志文件，而这个文件夹不允许。"
                  "这次的改动没有保存；请让这个文件夹可写后再试; read kept$");

  // Opens the folder to everyone again, which leaves the file's own permission as the one
  // obstacle.
  fs::permissions(library.folder(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  fs::permissions(file, readable);
  EXPECT_EXIT(RunUnprivilegedAndReport(writeThenRead), testing::ExitedWithCode(0),
              "^write failed: 收藏夹文件“" + name + "”是只读的，不能写入。这次的改动没有保存；请让这个文件可写后再试; read kept$");

  fs::permissions(file, fs::perms::none);
  EXPECT_EXIT(RunUnprivilegedAndReport([&] {
                TADO store(name);
                return std::string("opened");
              }),
              testing::ExitedWithCode(0), "^error: 没有打开收藏夹文件“" + name + "”的权限。什么也没有改动");
  // Needed for the counts below when the tests do not run as root, since the file could not be
  // read otherwise.
  fs::permissions(file, fs::perms::owner_all);
  // One category means that neither child's insert reached the file. The index dropped at the
  // start is still missing too, although the store was opened on the file in between.
  EXPECT_EQ(Count("SELECT count(*) FROM groups"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'index'"), 0);
}

// --- Texts and ids ----------------------------------------------------------

std::string AllBytes() {
  std::string bytes;
  // Starts at 1; the zero byte has entries of its own in the list below. The counter is an int
  // because a char could not reach 256 and the loop would not end.
  for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST_F(StoreTest, TextsComeBackByteForByte) {
  // Texts that would change if they were pasted into SQL, cut at a zero byte, trimmed or converted
  // between encodings. In `"\x01" "a+b..."` the literal is split on purpose: a hex escape takes in
  // all hex digits that follow, so "\x01a" would be the single byte 0x1A.
  const std::string texts[] = {
      "say \"hi\"",
      "it's ''quoted''",
      "line one\r\nline two\r\n",
      "\x01" "a+b\x01preCaseLess,preExtra\x01test\r\ntext\x01note",
      "\xB2\xE2\xCA\xD4\xD5\xFD\xD4\xF2",  // GBK, not UTF-8
      "\x81\x5C\x95\x5C",                  // GBK with 0x5C ('\') as trail byte
      "\xFF\xFE\x80",
      AllBytes(),
      "'); DROP TABLE sample; --",
      "\" OR 1=1 --",
      "?1 ?2 :name @x $y %s",
      std::string("a\0b", 3),
      std::string(1, '\0'),
      "  blanks around  ",
      "",
      std::string(1 << 20, '\xA1'),
  };
  auto store = Open();
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)));
    const std::string id = AddGroup(*store, text);
    store->RunSQL(0, S::SelectGroups, {}, false);
    // back() is the newest category; those of earlier rounds stay in the file.
    EXPECT_EQ(Column(*store, "title").back(), text);

    // Title and record differ, so a mix-up of the two columns would show, and the record repeats
    // the text on both sides of a 0x01 byte.
    store->AddSample(text, text + "\x01" + text, id);
    store->RunSQL(0, S::SelectGroupSamples, {id}, false);
    ASSERT_FALSE(store->NoRows());
    EXPECT_EQ(store->FieldText("title"), text);
    EXPECT_EQ(store->FieldText("disp"), text + "\x01" + text);
    EXPECT_EQ(store->FieldText("groupid"), id);

    store->RunSQL(0, S::SelectSamplesByTitle, {text}, false);
    EXPECT_EQ(Column(*store, "groupid"), std::vector<std::string>{id});
    // The same bytes must also work as a search key. An altered parameter would leave the sample
    // in place and the next lookup would find it.
    store->RunSQL(0, S::DeleteSamplesByTitle, {text}, true);
    store->RunSQL(0, S::SelectSamplesByTitle, {text}, false);
    EXPECT_TRUE(store->NoRows());
  }
  // Samples are deleted in each round, categories are not: 16 texts leave 16 categories, including
  // the one with an empty title.
  EXPECT_EQ(Count("SELECT count(*) FROM groups"), static_cast<long long>(std::size(texts)));
}

TEST_F(StoreTest, TitleLookupMatchesExactlyTheSameBytes) {
  auto store = Open();
  const std::string id = AddGroup(*store, "g");
  store->AddSample("Abc", "d", id);
  store->AddSample("\xB2\xE2", "d", id);
  // An outside edit may have stored a title as TEXT rather than bytes.
  OtherConnection(file).Exec("INSERT INTO sample(title, disp, groupid) VALUES('Outside', 'd', " + id + ")");

  // Each false entry is a near miss that a looser comparison would accept: other case, a blank
  // before or after, a shorter prefix, half of a two-byte character, and "Abc" with a zero byte
  // added, which has length 4. "Outside" was stored as TEXT and must still be found.
  const std::pair<std::string, bool> lookups[] = {
      {"Abc", true},   {"abc", false},      {"ABC", false},        {"Abc ", false},   {" Abc", false},
      {"Ab", false},   {"\xB2\xE2", true},  {"\xB2\xE2 ", false},  {"\xB2", false},   {"Outside", true},
      {"outside", false}, {std::string("Abc\0", 4), false},
  };
  for (const auto& [title, found] : lookups) {
    SCOPED_TRACE(testing::PrintToString(title));
    store->RunSQL(0, S::SelectSamplesByTitle, {title}, false);
    EXPECT_EQ(!store->NoRows(), found);
  }
}

TEST_F(StoreTest, RowsComeInAscendingIdOrderAndIdsAreNeverReused) {
  // Creates the file with the store's own schema, so that the raw inserts below have tables to go
  // into.
  Open();
  OtherConnection outside(file);
  // Inserted out of order and with gaps, so the ascending order seen later cannot come from the
  // order of insertion. The highest id, 50, sets the start for the generated ones: "d" gets 51 and
  // "e" gets 52.
  outside.Exec("INSERT INTO groups(id, title) VALUES(50, 'c'), (7, 'a'), (20, 'b')");
  outside.Exec("INSERT INTO sample(id, title, disp, groupid) VALUES(9, 's9', 'd', 7), (3, 's3', 'd', 7), "
               "(4, 'other', 'd', 20)");
  auto store = Open();
  AddGroup(*store, "d");
  const std::string last = AddGroup(*store, "e");
  store->AddSample("s10", "d", "7");

  store->RunSQL(0, S::SelectGroups, {}, false);
  EXPECT_EQ(Column(*store, "id"), (std::vector<std::string>{"7", "20", "50", "51", "52"}));
  store->RunSQL(0, S::SelectGroupSamples, {"7"}, false);
  EXPECT_EQ(Column(*store, "title"), (std::vector<std::string>{"s3", "s9", "s10"}));

  // Deletes the highest id, 52. Counting on from the highest stored row would hand out 52 again;
  // the counter kept by AUTOINCREMENT gives 53, so an old id held by another window cannot come to
  // mean a new category.
  store->RunSQL(0, S::DeleteGroup, {last}, true);
  EXPECT_EQ(AddGroup(*store, "f"), "53");
}

TEST_F(StoreTest, CategoryIdsCompareAsNumbers) {
  auto store = Open();
  // 1, 12 and 120 begin alike, so a comparison as text prefixes would mix them up. No category
  // rows are needed, because the listing looks at groupid alone.
  OtherConnection(file).Exec(
      "INSERT INTO sample(title, disp, groupid) VALUES('a', 'd', 12), ('b', 'd', 120), ('c', 'd', 1), "
      "('e', 'd', 12), ('f', 'd', -3)");
  // Blanks, tabs and line ends around the number are dropped and "012" equals 12, since the value
  // is bound as an integer. "2" finds nothing although 12 contains it.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"12", {"a", "e"}},       {" 12 ", {"a", "e"}}, {"\t12\r\n", {"a", "e"}},
      {"012", {"a", "e"}},      {"-3", {"f"}},        {"2", {}},
  };
  for (const auto& [id, titles] : cases) {
    SCOPED_TRACE(testing::PrintToString(id));
    store->RunSQL(0, S::SelectGroupSamples, {id}, false);
    EXPECT_EQ(Column(*store, "title"), titles);
  }
}

TEST_F(StoreTest, CategoryIdThatIsNotAWholeNumberIsRefusedBeforeAnythingRuns) {
  auto store = Open();
  const std::string id = AddGroup(*store, "g");
  store->AddSample("s", "d", id);
  // The four ways a category id enters from outside, reading and writing alike; each must refuse
  // it before touching the file.
  const std::function<void(TADO&, const std::string&)> statements[] = {
      [](TADO& s, const std::string& bad) { s.RunSQL(0, S::SelectGroupSamples, {bad}, false); },
      [](TADO& s, const std::string& bad) { s.RunSQL(0, S::DeleteGroupSamples, {bad}, true); },
      [](TADO& s, const std::string& bad) { s.RunSQL(0, S::DeleteGroup, {bad}, true); },
      [](TADO& s, const std::string& bad) { s.AddSample("new", "d", bad); },
  };
  // Covers trailing letters, nothing at all, blanks alone, an inner blank, a fraction, hex, words,
  // a double sign and a number of 20 digits, which exceeds the largest 64-bit integer (19 digits).
  for (const std::string bad : {"12a", "", "   ", "1 2", "1.5", "0x0C", "twelve", "99999999999999999999", "+-1"}) {
    for (const auto& statement : statements) {
      SCOPED_TRACE(bad);
      ExpectError([&] { statement(*store, bad); }, "'" + bad + "' is not a valid category id");
      EXPECT_TRUE(store->NoRows());
    }
  }
  // Still just the rows of the setup: neither the deletes nor the insert got through in any round.
  EXPECT_EQ(Count("SELECT count(*) FROM groups"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM sample"), 1);
}

TEST_F(StoreTest, SameTitleInTwoCategoriesIsFoundAndDeletedTogether) {
  auto store = Open();
  const std::string first = AddGroup(*store, "one");
  const std::string second = AddGroup(*store, "two");
  store->AddSample("twin", "d1", first);
  store->AddSample("other", "d2", first);
  store->AddSample("twin", "d3", second);

  store->RunSQL(0, S::SelectSamplesByTitle, {"twin"}, false);
  EXPECT_EQ(Column(*store, "disp"), (std::vector<std::string>{"d1", "d3"}));
  // The statement knows no category, so callers who delete by title remove the samples of that
  // name everywhere.
  store->RunSQL(0, S::DeleteSamplesByTitle, {"twin"}, true);
  store->RunSQL(0, S::SelectSamplesByTitle, {"twin"}, false);
  EXPECT_TRUE(store->NoRows());
  // In SQLite a BLOB never equals a TEXT value, even with the same bytes. The cast makes the
  // comparison work however the title is stored.
  EXPECT_EQ(Count("SELECT count(*) FROM sample WHERE CAST(title AS TEXT) = 'other'"), 1);
}

// --- Slots and rows ---------------------------------------------------------

TEST_F(StoreTest, ReadingStartsOnTheFirstRowAndStopsAtTheEnd) {
  auto store = Open();
  store->RunSQL(0, S::SelectGroups, {}, false);
  EXPECT_TRUE(store->NoRows());
  EXPECT_TRUE(store->EndReached());

  AddGroup(*store, "a");
  AddGroup(*store, "b");
  store->RunSQL(0, S::SelectGroups, {}, false);
  EXPECT_FALSE(store->NoRows());
  EXPECT_EQ(store->FieldText("title"), "a");
  store->Next();
  EXPECT_EQ(store->FieldText("title"), "b");
  store->Next();
  EXPECT_TRUE(store->EndReached());
  // Going on from the end is allowed and changes nothing. NoRows stays false here, because it
  // tells whether the statement found rows, not whether some are left.
  store->Next();
  EXPECT_TRUE(store->EndReached());
  EXPECT_FALSE(store->NoRows());
}

TEST_F(StoreTest, FieldsAreFoundWithoutRegardToCase) {
  auto store = Open();
  const std::string id = AddGroup(*store, "g");
  store->AddSample("t", "d", id);
  // A NULL written by an outside edit reads as empty.
  OtherConnection(file).Exec("INSERT INTO sample(title, disp, groupid) VALUES(NULL, NULL, " + id + ")");
  store->RunSQL(0, S::SelectGroupSamples, {id}, false);
  // "1" is the id of the first sample in a new file. `id` must outlive this table, which keeps a
  // pointer to its characters.
  const std::pair<const char*, const char*> fields[] = {
      {"title", "t"}, {"TITLE", "t"}, {"Title", "t"}, {"DiSp", "d"}, {"GROUPID", id.c_str()}, {"Id", "1"},
  };
  for (const auto& [name, value] : fields) EXPECT_EQ(store->FieldText(name), value) << name;
  // The name must match in full apart from case: a shortened name, a trailing blank and the empty
  // name are refused rather than matched loosely.
  for (const char* missing : {"nosuch", "titl", "title ", ""}) {
    SCOPED_TRACE(missing);
    ExpectError([&] { store->FieldText(missing); }, std::string("Field '") + missing + "' not found");
  }
  // Taking a value moves it out: once.
  EXPECT_EQ(store->TakeFieldText("DISP"), "d");
  // The second take gives the empty text and no error, so a caller who needs the value twice has
  // to keep it. The other fields of the row are not affected.
  EXPECT_EQ(store->TakeFieldText("disp"), "");
  EXPECT_EQ(store->FieldText("title"), "t");
  ExpectError([&] { store->TakeFieldText("nosuch"); }, "Field 'nosuch' not found");
  // Moves to the row with the NULL title and record.
  store->Next();
  EXPECT_EQ(store->FieldText("title"), "");
  EXPECT_EQ(store->FieldText("disp"), "");

  store->RunSQL(0, S::SelectGroupSamples, {"999"}, false);  // no rows, the columns are still known
  EXPECT_EQ(store->FieldText("title"), "");
  ExpectError([&] { store->FieldText("nosuch"); }, "Field 'nosuch' not found");
}

TEST_F(StoreTest, SlotIsClosedAfterAnExecuteStatementAndAfterAFailure) {
  auto store = Open();
  AddGroup(*store, "a");
  store->RunSQL(0, S::SelectGroups, {}, false);
  ASSERT_FALSE(store->NoRows());
  // An execute statement closes the slot it runs on, even though rows were still waiting there.
  store->RunSQL(0, S::InsertGroup, {"b"}, true);
  EXPECT_TRUE(store->NoRows());
  EXPECT_TRUE(store->EndReached());
  ExpectError([&] { store->FieldText("title"); }, "holds no rows");

  store->RunSQL(0, S::SelectGroups, {}, false);
  ASSERT_FALSE(store->NoRows());
  // The table vanishes behind the store's back after it was checked at open, so the failure can
  // first show when the next statement runs.
  OtherConnection(file).Exec("DROP TABLE groups");
  ExpectError([&] { store->RunSQL(0, S::SelectGroups, {}, false); }, "no such table: groups");
  EXPECT_TRUE(store->NoRows());
  ExpectError([&] { store->Next(); }, "holds no rows");
  // The other table still answers, which shows that the failed statement closed the slot and not
  // the store.
  store->RunSQL(0, S::SelectSamplesByTitle, {"x"}, false);
  EXPECT_TRUE(store->NoRows());
}

TEST_F(StoreTest, SlotZeroReadsItsRowsAgainWhenAnotherSlotRuns) {
  auto store = Open();
  store->OpenQueries(2);
  AddGroup(*store, "a");
  store->RunSQL(0, S::SelectGroups, {}, false);
  // Slot 0 now stands past its only row, so any row read from it below must come from a fresh
  // reading.
  store->Next();
  EXPECT_TRUE(store->EndReached(0));

  // Running a statement on slot 1 makes slot 0 read its rows again and go back to the first: the
  // new row "b" appears there without another RunSQL on slot 0. Code that walks slot 0 while using
  // another slot must expect this.
  store->RunSQL(1, S::InsertGroup, {"b"}, true);
  EXPECT_EQ(Column(*store, "title", 0), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(store->NoRows(1));

  store->RunSQL(1, S::SelectGroups, {}, false);
  EXPECT_EQ(Column(*store, "title", 1), (std::vector<std::string>{"a", "b"}));
}

TEST_F(StoreTest, MisuseIsReportedAndRunsNothing) {
  auto store = Open();
  ExpectError([&] { store->RunSQL(1, S::SelectGroups, {}, false); }, "Query slot 1 does not exist");
  ExpectError([&] { store->NoRows(-1); }, "Query slot -1 does not exist");
  ExpectError([&] { store->RunSQL(0, S::InsertGroup, {}, true); }, "InsertGroup takes 1 value(s), not 0");
  ExpectError([&] { store->RunSQL(0, S::InsertSample, {"t", "d"}, true); }, "InsertSample takes 3 value(s), not 2");
  ExpectError([&] { store->RunSQL(0, S::InsertGroup, {"x"}, false); }, "InsertGroup returns no rows");
  // 42 lies beyond the last catalogue entry; the cast stands for a value that did not come from
  // the enum.
  ExpectError([&] { store->RunSQL(0, static_cast<TStatement>(42), {}, false); }, "Unknown statement 42");
  EXPECT_EQ(Count("SELECT count(*) FROM groups"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM sample"), 0);

  // AddSample works on slot 0, so it too depends on OpenQueries having been called.
  TADO without(file.string());
  ExpectError([&] { without.AddSample("t", "d", "1"); }, "Query slot 0 does not exist");
}

// --- Transactions and other programs ----------------------------------------

class TransactionTest : public StoreTest {
 protected:
  // Both samples share the title "t", so one DeleteSamplesByTitle empties the table, and a
  // rollback has to bring back two rows.
  void SetUp() override {
    store = Open();
    id = AddGroup(*store, "g");
    store->AddSample("t", "d1", id);
    store->AddSample("t", "d2", id);
  }
  // Counts through a separate connection and therefore sees committed rows, not a transaction
  // still running in `store`.
  long long Samples() { return Count("SELECT count(*) FROM sample"); }

  std::unique_ptr<TADO> store;
  std::string id;
};

TEST_F(TransactionTest, FailureInTheMiddleLeavesTheFileAsItWas) {
  // The engine refuses this one insert through a trigger, as a full disk or
  // a constraint would.
  OtherConnection(file).Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON sample WHEN NEW.groupid = 666 "
      "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  struct Case {
    const char* what;
    std::function<void()> failingStep;
    const char* message;
  };
  // The three failures arise at different depths: inside the engine, in the store's check before
  // anything runs, and in the caller's code with no statement involved. The rollback must not
  // depend on which it was.
  const Case cases[] = {
      {"engine error", [&] { store->AddSample("t", "new", "666"); }, "insert refused"},
      {"bad category id", [&] { store->AddSample("t", "new", "6x"); }, "'6x' is not a valid category id"},
      {"error of the caller", [] { throw QuorvelError("given up"); }, "given up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(
        [&] {
          store->RunInTransaction([&] {
            // Succeeds before the failing step, so there is a real change to undo; without it the
            // count of 2 would prove nothing.
            store->RunSQL(0, S::DeleteSamplesByTitle, {"t"}, true);
            c.failingStep();
          });
        },
        c.message);
    EXPECT_EQ(Samples(), 2);
    // Asked on the same store, to show that it left the transaction and can run statements again.
    store->RunSQL(0, S::SelectSamplesByTitle, {"t"}, false);
    EXPECT_EQ(Column(*store, "disp"), (std::vector<std::string>{"d1", "d2"}));
  }
}

TEST_F(TransactionTest, StatementsCommitTogetherEvenWithRowsLeftInTheSlot) {
  store->RunInTransaction([&] {
    store->RunSQL(0, S::DeleteGroupSamples, {id}, true);
    // The inner call joins the running transaction. If it committed on its own, a later failure
    // could no longer undo the deletes.
    store->RunInTransaction([&] { store->RunSQL(0, S::DeleteGroup, {id}, true); });
    store->RunSQL(0, S::SelectGroups, {}, false);  // rows left unread in slot 0
    store->RunSQL(0, S::InsertGroup, {"after"}, true);
    store->RunSQL(0, S::SelectGroups, {}, false);
  });
  // Reads the rows after the transaction has ended: the commit did not take them out of the slot.
  EXPECT_EQ(Column(*store, "title"), std::vector<std::string>{"after"});
  EXPECT_EQ(Samples(), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM groups"), 1);
}

TEST_F(TransactionTest, FailedCommitRollsBackAndTheStoreGoesOn) {
  OtherConnection reader(file);
  reader.Exec("BEGIN");
  // In rollback-journal mode a reader's lock lets another connection prepare its changes but
  // blocks the commit. The delete can therefore run, and the failure comes at the very end of the
  // transaction.
  reader.Exec("SELECT count(*) FROM sample");  // holds a read lock until its COMMIT
  ExpectError([&] { store->RunInTransaction([&] { store->RunSQL(0, S::DeleteSamplesByTitle, {"t"}, true); }); },
              codepage::FromUtf8("被另一个程序锁定"));
  reader.Exec("COMMIT");
  EXPECT_EQ(Samples(), 2);

  // The same work succeeds once the reader is gone, so the failed commit left no transaction open
  // in the store.
  store->RunInTransaction([&] { store->RunSQL(0, S::DeleteSamplesByTitle, {"t"}, true); });
  EXPECT_EQ(Samples(), 0);
}

TEST_F(TransactionTest, AnotherProgramsLockIsWaitedForThenReported) {
  OtherConnection other(file);
  other.Exec("BEGIN EXCLUSIVE");
  // 300 ms is well within the store's wait of up to 3 s, so the insert below must succeed by
  // waiting. The thread is joined before the main thread uses `other` again.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Exec("COMMIT");
  });
  store->RunSQL(0, S::InsertGroup, {"waited"}, true);
  release.join();
  EXPECT_EQ(Count("SELECT count(*) FROM groups"), 2);

  other.Exec("BEGIN EXCLUSIVE");
  // Nobody releases the lock this time, so the wait runs out and the message has to name the
  // cause.
  ExpectError([&] { store->RunSQL(0, S::InsertGroup, {"refused"}, true); }, codepage::FromUtf8("被另一个程序锁定"));
  bool workRan = false;
  ExpectError([&] { store->RunInTransaction([&] { workRan = true; }); }, codepage::FromUtf8("被另一个程序锁定"));
  // The lock is met before `work` is called, so a caller's own side effects do not happen for a
  // transaction that could not start.
  EXPECT_FALSE(workRan);
  other.Exec("COMMIT");
  store->RunSQL(0, S::InsertGroup, {"later"}, true);
  store->RunSQL(0, S::SelectGroups, {}, false);
  EXPECT_EQ(Column(*store, "title"), (std::vector<std::string>{"g", "waited", "later"}));
}

// Two windows on one file: what one deletes, the other finds gone inside
// its own transaction.
TEST_F(TransactionTest, ACategoryDeletedByAnotherProgramIsFoundGone) {
  auto second = Open();
  // The first store has seen the category, so it may still hold its id when the second one deletes
  // it.
  store->RunSQL(0, S::SelectGroup, {id}, false);
  EXPECT_EQ(Column(*store, "title"), std::vector<std::string>{"g"});
  second->RunInTransaction([&] {
    second->RunSQL(0, S::DeleteGroupSamples, {id}, true);
    second->RunSQL(0, S::DeleteGroup, {id}, true);
  });
  // Checking inside the transaction that will use the category is the pattern to follow: the
  // answer cannot be overtaken by another program before the transaction ends.
  store->RunInTransaction([&] {
    store->RunSQL(0, S::SelectGroup, {id}, false);
    EXPECT_TRUE(store->NoRows());
  });
}

// A reading transaction sees one state of the file: another program's
// change waits until it ends, so a sample it moves shows exactly once.
TEST_F(TransactionTest, ReadingSeesOneStateWhileAnotherProgramMovesASample) {
  const std::string other = AddGroup(*store, "h");
  // Has no busy handler, so a blocked statement returns SQLITE_BUSY at once instead of waiting.
  sqlite3* mover = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &mover), SQLITE_OK);
  const std::string move = "UPDATE sample SET groupid = " + other + " WHERE groupid = " + id;
  std::vector<std::string> seen;
  store->RunReading([&] {
    // The target category is read before the attempted move and the source after it. If the move
    // went through in between, neither query would show the samples and `seen` would stay empty.
    store->RunSQL(0, S::SelectGroupSamples, {other}, false);
    for (const std::string& t : Column(*store, "title")) seen.push_back("h:" + t);
    // Without a wait the move is refused while the reading goes on.
    EXPECT_EQ(sqlite3_exec(mover, move.c_str(), nullptr, nullptr, nullptr), SQLITE_BUSY);
    store->RunSQL(0, S::SelectGroupSamples, {id}, false);
    for (const std::string& t : Column(*store, "title")) seen.push_back("g:" + t);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"g:t", "g:t"}));
  // The same statement succeeds after the reading, so it was the reading's lock that held it back.
  EXPECT_EQ(sqlite3_exec(mover, move.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(mover);

  // Another copy commits a move in the middle of a reading, back and forth:
  // its move starts between the reading's two queries, and the second query
  // runs only once that move waits for the reading to end, so every round
  // puts the commit exactly where a reading without one state would find a
  // sample twice or not at all. Nothing here races a clock: the other copy
  // waits as long as it must, and the program's own 3 s lock wait is never
  // used, since each reading begins after the previous move has ended.
  struct Writer {
    // Guards the two flags, which the moving thread sets and the reading thread waits for.
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;  // its commit has met the reading's lock
    bool done = false;
  } writer;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // SQLite calls this on the moving thread whenever it meets a lock: 1 means try again, 0 means
  // give up with SQLITE_BUSY. The first call also tells the reader that the move has reached its
  // lock. With at least 1 ms of sleep per try, 120000 tries last two minutes or more.
  sqlite3_busy_handler(
      db,
      [](void* context, int tries) {
        auto& m = *static_cast<Writer*>(context);
        {
          std::lock_guard lock(m.mutex);
          m.waiting = true;
        }
        m.changed.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return tries < 120000 ? 1 : 0;  // gives up only if the reading never ends
      },
      &writer);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The direction alternates, so the target of one round is the source of the next: even rounds
    // move to `other`, odd ones back to `id`.
    const std::string& from = round % 2 ? other : id;
    const std::string& to = round % 2 ? id : other;
    // Can be reset without the mutex, because the previous round's thread has been joined and the
    // new one is not started yet.
    writer.waiting = writer.done = false;
    // Declared before the thread that writes it, so it is still there when the thread is joined,
    // even on the way out of an exception.
    int moved = -1;
    std::jthread moving;  // joined even if the reading throws
    std::size_t found = 0;
    store->RunReading([&] {
      store->RunSQL(0, S::SelectGroupSamples, {id}, false);
      found += Column(*store, "title").size();
      // Started after the first query, when the reading already holds its lock, so the move cannot
      // slip in ahead of it.
      moving = std::jthread([&] {
        moved = sqlite3_exec(db, ("UPDATE sample SET groupid = " + to + " WHERE groupid = " + from).c_str(), nullptr,
                             nullptr, nullptr);
        {
          std::lock_guard lock(writer.mutex);
          writer.done = true;
        }
        writer.changed.notify_all();
      });
      std::unique_lock lock(writer.mutex);
      // `done` is part of the condition so that a move which never met the lock ends this wait
      // too; the check of `waiting` below then reports it instead of the test hanging.
      writer.changed.wait(lock, [&] { return writer.waiting || writer.done; });
      // The busy handler takes this mutex on each retry, so it is released before the second
      // query.
      lock.unlock();
      store->RunSQL(0, S::SelectGroupSamples, {other}, false);
      found += Column(*store, "title").size();
    });
    // Joined after RunReading has returned, since the move can commit only then. Waiting for it
    // inside the reading would block both sides until the handler gave up.
    moving.join();
    // Both queries together must show each of the two samples once. A commit between them could
    // give 0 or 4, depending on the direction.
    EXPECT_EQ(found, 2u);
    EXPECT_TRUE(writer.waiting) << "the move did not wait for the reading";
    EXPECT_EQ(moved, SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(Count("SELECT count(*) FROM sample WHERE groupid = " + to), 2);
  }
  sqlite3_close(db);
}

}  // namespace
