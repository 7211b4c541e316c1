#include "favourites/CLS_ADO.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "codepage/CodePage.h"
#include "common/Messages.h"
#include "favourites/testing/StoreHooks.h"

namespace {

// RAII owners of the SQLite handles. sqlite3_close_v2 defers the close
// rather than failing while a statement is alive (none is: each statement's
// owner finalizes it before the run that prepared it returns).
struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// How long a statement waits for another program's lock on the file before
// it fails with a message that another program holds it locked.
constexpr int kLockWaitMilliseconds = 3000;

// Titles and record texts are code-page bytes, not UTF-8, and may hold any
// byte. They are stored as BLOBs so that SQLite neither converts nor
// interprets them; equality on title is a byte comparison.
// Listing a category's samples goes through the index on groupid; without
// it every listing scans the whole table and a reload grows with the square
// of the library.
constexpr const char* kCreateSchema =
    "CREATE TABLE groups(id INTEGER PRIMARY KEY AUTOINCREMENT, title BLOB);"
    "CREATE TABLE sample(id INTEGER PRIMARY KEY AUTOINCREMENT, title BLOB, disp BLOB, groupid INTEGER);"
    "CREATE INDEX sample_groupid ON sample(groupid);";
constexpr const char* kCreateGroupIdIndex = "CREATE INDEX IF NOT EXISTS sample_groupid ON sample(groupid)";

// Whether `sample` has an index (not a partial one) that starts with groupid.
constexpr const char* kHasGroupIdIndex =
    "SELECT count(*) FROM pragma_index_list('sample') AS list, pragma_index_info(list.name) AS info "
    "WHERE list.partial = 0 AND info.seqno = 0 AND info.name = 'groupid' COLLATE NOCASE";

enum class ParamKind { Text, CategoryId };

// The table of the samples' tests, made on first use.
constexpr const char* kCreateTestsTable =
    "CREATE TABLE IF NOT EXISTS sample_tests(sampleid INTEGER PRIMARY KEY, tests BLOB NOT NULL)";

struct CatalogueEntry {
  const char* name;
  const char* sql;
  bool returnsRows;
  std::vector<ParamKind> params;
  bool writes;
  // Runs on the tests table, which may not exist yet.
  bool onTestsTable = false;
  // Run in the same transaction, before and after the statement, when the
  // tests table exists; they take the statement's parameters.
  const char* cascadeBefore = nullptr;
  const char* cascadeAfter = nullptr;
};

// Title comparisons cast the stored value to BLOB so that a title written as
// TEXT by an outside edit still compares by its bytes with the bound title.
const std::array<CatalogueEntry, 18>& Catalogue() {
  static const std::array<CatalogueEntry, 18> entries = {{
      {"SelectGroups", "SELECT * FROM groups ORDER BY id", true, {}, false},
      {"SelectGroupSamples", "SELECT * FROM sample WHERE groupid = ?1 ORDER BY id", true, {ParamKind::CategoryId},
       false},
      {"InsertGroup", "INSERT INTO groups(title) VALUES(?1)", false, {ParamKind::Text}, true},
      {"SelectSamplesByTitle", "SELECT * FROM sample WHERE CAST(title AS BLOB) = ?1 ORDER BY id", true,
       {ParamKind::Text}, false},
      {"DeleteSamplesByTitle", "DELETE FROM sample WHERE CAST(title AS BLOB) = ?1", false, {ParamKind::Text}, true,
       false, "DELETE FROM sample_tests WHERE sampleid IN (SELECT id FROM sample WHERE CAST(title AS BLOB) = ?1)"},
      // A file whose ids are not AUTOINCREMENT reuses the id of a deleted
      // last sample; tests an older program left under it are not the new
      // sample's.
      {"InsertSample", "INSERT INTO sample(title, disp, groupid) VALUES(?1, ?2, ?3)", false,
       {ParamKind::Text, ParamKind::Text, ParamKind::CategoryId}, true, false, nullptr,
       "DELETE FROM sample_tests WHERE sampleid = last_insert_rowid()"},
      {"DeleteGroupSamples", "DELETE FROM sample WHERE groupid = ?1", false, {ParamKind::CategoryId}, true, false,
       "DELETE FROM sample_tests WHERE sampleid IN (SELECT id FROM sample WHERE groupid = ?1)"},
      {"DeleteGroup", "DELETE FROM groups WHERE id = ?1", false, {ParamKind::CategoryId}, true},
      {"SelectGroup", "SELECT * FROM groups WHERE id = ?1", true, {ParamKind::CategoryId}, false},
      // The tree lists titles only: a record text is read when it is shown.
      {"SelectGroupSampleTitles", "SELECT id, title FROM sample WHERE groupid = ?1 ORDER BY id", true,
       {ParamKind::CategoryId}, false},
      {"SelectSample", "SELECT * FROM sample WHERE id = ?1", true, {ParamKind::CategoryId}, false},
      {"SelectOrphanSamples",
       "SELECT * FROM sample WHERE NOT EXISTS (SELECT 1 FROM groups WHERE groups.id = sample.groupid) "
       "ORDER BY groupid, id",
       true, {}, false},
      // The whole tree in one query. "+g.id" has no affinity, so groupid is
      // compared with it exactly as with the integer SelectGroupSampleTitles
      // binds: a sample lists under the same category either way.
      {"SelectAllSampleTitles",
       "SELECT g.id AS groupid, s.id AS id, s.title AS title FROM groups AS g JOIN sample AS s "
       "ON s.groupid = +g.id ORDER BY g.id, s.id",
       true, {}, false},
      {"SelectSampleIdsByTitle", "SELECT id FROM sample WHERE CAST(title AS BLOB) = ?1 ORDER BY id", true,
       {ParamKind::Text}, false},
      {"SelectSampleTests", "SELECT sampleid, tests FROM sample_tests WHERE sampleid = ?1", true,
       {ParamKind::CategoryId}, false, true},
      // Tests whose sample is gone (deleted by a program that knows only
      // the two tables) are left out.
      {"SelectAllSampleTests",
       "SELECT t.sampleid AS sampleid, t.tests AS tests FROM sample_tests AS t JOIN sample AS s ON s.id = t.sampleid "
       "ORDER BY t.sampleid",
       true, {}, false, true},
      {"SaveSampleTests", "INSERT OR REPLACE INTO sample_tests(sampleid, tests) VALUES(?1, ?2)", false,
       {ParamKind::CategoryId, ParamKind::Text}, true, true},
      {"DeleteSampleTests", "DELETE FROM sample_tests WHERE sampleid = ?1", false, {ParamKind::CategoryId}, true,
       true},
  }};
  return entries;
}

const CatalogueEntry& Describe(TStatement statement) {
  const auto index = static_cast<std::size_t>(statement);
  if (index >= Catalogue().size()) {
    throw QuorvelError("Unknown statement " + std::to_string(index));
  }
  return Catalogue()[index];
}

// A file name for a message. A name the code page cannot hold is shown with
// its bytes as they are rather than not at all.
std::string ShownPath(const std::filesystem::path& path) {
  try {
    return codepage::FromUtf8(path.string());
  } catch (const QuorvelError&) {
    return path.string();
  }
}

// The folder that holds `file`, as the user would look for it.
std::filesystem::path FolderOf(const std::string& file) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ignored);
  return (absolute.empty() ? std::filesystem::path(file) : absolute).parent_path();
}

// The system's words for the error number the engine last met, or the
// engine's own when there is none.
std::string SystemReason(sqlite3* db) {
  const int number = sqlite3_system_errno(db);
  return number != 0 ? std::string(std::strerror(number)) : std::string(sqlite3_errmsg(db));
}

// The engine's error as the user's message: which file, what happened and
// what the user can do, told apart by what the user would do about it.
std::string EngineMessage(sqlite3* db, const std::string& file) {
  using messages::TrFormat;
  const std::string name = ShownPath(file);
  const int code = sqlite3_extended_errcode(db);
  const int number = sqlite3_system_errno(db);
  switch (code) {
    case SQLITE_READONLY_DIRECTORY:
      // Writing needs a journal file beside the database; the engine says
      // only that the database is read-only, which sends the user to the
      // wrong place.
      return TrFormat(
          "The folder \"{1}\" that holds the favourites file is read-only: writing needs a temporary journal "
          "file beside reg.mdb, and this folder does not allow it. The change was not saved; make the folder "
          "writable and try again.",
          {ShownPath(FolderOf(file))});
    case SQLITE_READONLY_ROLLBACK:
      return TrFormat(
          "The favourites file \"{1}\" holds an unfinished change left by a program that stopped, and only "
          "opening it for writing can complete it. Nothing was read or changed; open it once in the window, "
          "which completes the change.",
          {name});
    default:
      break;
  }
  switch (code & 0xff) {
    case SQLITE_READONLY:
      return TrFormat(
          "The favourites file \"{1}\" is read-only and cannot be written. The change was not saved; make "
          "the file writable and try again.",
          {name});
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return TrFormat(
          "No permission to use the favourites file \"{1}\". Nothing was changed; get read and write "
          "permission for the file and its folder, or copy it into a folder of your own.",
          {name});
    case SQLITE_CANTOPEN:
      if (number == EACCES || number == EPERM) {
        return TrFormat(
            "No permission to open the favourites file \"{1}\". Nothing was changed; get read and write "
            "permission for the file and its folder, or copy it into a folder of your own.",
            {name});
      }
      return TrFormat(
          "The favourites file \"{1}\" cannot be opened ({2}). Nothing was changed; check that its folder "
          "exists and can be reached.",
          {name, SystemReason(db)});
    case SQLITE_NOTADB:
      return TrFormat(
          "\"{1}\" is not a favourites file: it is no database this program can read. It was left as it "
          "is; move it away (a new, empty favourites file is then made) or start the program in the folder "
          "that holds your favourites.",
          {name});
    case SQLITE_CORRUPT:
      return TrFormat(
          "The favourites file \"{1}\" is damaged ({2}). Copy it somewhere safe before anything else; the "
          "favourites that can still be read can be exported.",
          {name, sqlite3_errmsg(db)});
    case SQLITE_IOERR:
      // A write that failed for want of space is a full disk, not a failing one.
      if (number != ENOSPC && number != EDQUOT) {
        return TrFormat(
            "The disk reported an error while reading or writing the favourites file \"{1}\" ({2}): the disk "
            "may be failing or may have been removed. The command was not completed; copy the file somewhere "
            "safe and try again.",
            {name, SystemReason(db)});
      }
      [[fallthrough]];
    case SQLITE_FULL:
      return TrFormat(
          "The disk that holds the favourites file \"{1}\" is full. The change was not saved and the file "
          "is as it was; free some space and try again.",
          {name});
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return TrFormat(
          "The favourites file \"{1}\" is locked by another program (another window or tool is writing to "
          "it). Nothing was changed; try again when it is done.",
          {name});
    default: {
      const std::string what = sqlite3_errmsg(db);
      if (what.rfind("no such table", 0) == 0 || what.rfind("no such column", 0) == 0) {
        return TrFormat(
            "The favourites file \"{1}\" no longer has the tables that favourites need ({2}); another "
            "program may have changed it. Nothing was changed; close the window and check the file, or put "
            "back a copy.",
            {name, what});
      }
      return TrFormat("The favourites file \"{1}\" gave an error: {2}", {name, what});
    }
  }
}

[[noreturn]] void ThrowEngineError(sqlite3* db, const std::string& file) {
  throw QuorvelError(EngineMessage(db, file));
}

// Access (Jet 3/4) and ACE database files begin with these bytes; earlier
// versions of the favourites were kept in that format.
bool IsJetDatabase(const std::string& file) {
  char head[19] = {};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(head, sizeof head)) return false;
  const std::string_view bytes(head, sizeof head);
  return bytes.substr(0, 4) == std::string_view("\x00\x01\x00\x00", 4) &&
         (bytes.substr(4) == "Standard Jet DB" || bytes.substr(4) == "Standard ACE DB");
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// A category id is the decimal text that reading `id` gave, possibly with
// blanks around it; it is bound as a whole number so that it compares with
// `groupid` and `id` as a number.
std::int64_t ParseCategoryId(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  std::int64_t value = 0;
  const char* begin = text.data() + first;
  const char* end = text.data() + last;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (first == last || error != std::errc() || stop != end) {
    throw QuorvelError("'" + text + "' is not a valid category id");
  }
  return value;
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    }
    default: {
      // Integers and reals come as their decimal text; TEXT values as stored.
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    }
  }
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One query slot. The rows of a reading statement are read in full when it
// runs, and the SQLite statement is finalized at once: no statement stays
// active between calls, so the slot holds no lock on the file and never
// blocks a COMMIT or another program's write.
struct Slot {
  std::optional<TStatement> statement;
  std::vector<std::string> params;
  bool holdsRows = false;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::size_t position = 0;

  void Close() {
    holdsRows = false;
    columns.clear();
    rows.clear();
    position = 0;
  }
};

}  // namespace

struct TADO::Impl {
  std::string file;
  Connection db;
  // Opened read-only on request: nothing is ever written.
  bool readOnlyAccess = false;
  // The engine found the file damaged (and a check of the whole file
  // confirmed it): from then on nothing is written to it.
  bool damaged = false;
  // The engine reported damage in the statement that failed; whether the
  // file is damaged or was only rewritten by another program while it was
  // read is checked once the transaction has ended (ResolveSuspectedDamage).
  bool damageSuspected = false;
  std::vector<Slot> slots;
  // One per catalogue statement, prepared on first use; finalized before
  // the connection closes (members go in reverse order).
  std::array<Statement, std::tuple_size_v<std::remove_reference_t<decltype(Catalogue())>>> prepared;

  [[noreturn]] void Fail() {
    if ((sqlite3_extended_errcode(db.get()) & 0xff) == SQLITE_CORRUPT) damageSuspected = true;
    ThrowEngineError(db.get(), file);
  }

  bool Writable() const { return !readOnlyAccess && !damaged; }

  // Refuses, before anything runs, whatever would write to a file opened
  // read-only or found damaged.
  void RequireWritable() const {
    if (damaged) throw QuorvelError(DamagedMessage());
    if (readOnlyAccess) {
      throw QuorvelError(messages::TrFormat(
          "The favourites file \"{1}\" is open read-only and cannot be written; the change was not saved.",
          {ShownPath(file)}));
    }
  }

  // From now on the connection refuses every write, whatever asks for it.
  void MarkDamaged() {
    damaged = true;
    sqlite3_exec(db.get(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  }

  std::string DamagedMessage() const {
    return messages::TrFormat(
        "The favourites file \"{1}\" is damaged and is now open read-only: nothing more will be written to "
        "it, and new category, save, delete and import are not available. Copy the file somewhere safe "
        "first; the favourites that can still be read can be exported.",
        {ShownPath(file)});
  }

  // Called when a failure has reached the outside of every transaction. If
  // the engine called the file damaged, the whole file is checked in a
  // transaction of its own: a file that checks out was rewritten by another
  // program while it was read (the engine then sees pages of two files);
  // one that does not is damaged, and the store stops writing to it. Raises
  // the message that says which (or why the check could not be made), or
  // returns to let the original error go when nothing was suspected.
  void ResolveSuspectedDamage() {
    if (!damageSuspected || !sqlite3_get_autocommit(db.get())) return;
    damageSuspected = false;
    // Pages kept from before may belong to the file as it was; the check
    // reads the file as it is now.
    sqlite3_db_release_memory(db.get());
    // A file that another program is still writing (a copy over it in
    // progress) fails the check too; only a file that stays the same while
    // it is checked is called damaged.
    const auto stamp = [this] {
      std::error_code ignored;
      return std::make_pair(std::filesystem::file_size(file, ignored), std::filesystem::last_write_time(file, ignored));
    };
    const auto before = stamp();
    std::vector<std::string> verdict;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(1)", -1, &raw, nullptr);
    Statement stmt(raw);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) verdict.push_back(ColumnText(stmt.get(), 0));
    }
    const int code = sqlite3_extended_errcode(db.get());
    const std::string checkFailure = EngineMessage(db.get(), file);
    stmt.reset();
    if ((rc == SQLITE_DONE && verdict == std::vector<std::string>{"ok"}) || stamp() != before) {
      throw QuorvelError(messages::TrFormat(
          "The favourites file \"{1}\" was changed while it was being read (another program probably "
          "rewrote or replaced it). The command was not completed and nothing was written; try again.",
          {ShownPath(file)}));
    }
    if (rc != SQLITE_DONE && (code & 0xff) != SQLITE_CORRUPT && (code & 0xff) != SQLITE_NOTADB) {
      // The check itself could not read the file (a failing disk, a lock):
      // that is what the user hears, not damage.
      throw QuorvelError(checkFailure);
    }
    MarkDamaged();
    throw QuorvelError(DamagedMessage());
  }

  // Runs `work` as a call from outside the store: a failure that leaves
  // every transaction is checked for damage first.
  template <class Work>
  auto Outermost(Work&& work) -> decltype(work()) {
    try {
      return work();
    } catch (const QuorvelError&) {
      ResolveSuspectedDamage();
      throw;
    }
  }

  // Runs `work` between `begin` and COMMIT, rolling back when the work
  // raises or the commit fails; inside a running transaction the work joins
  // it and the outer call commits or rolls back the whole.
  void Between(const char* begin, const std::function<void()>& work) {
    if (!sqlite3_get_autocommit(db.get())) {
      work();
      return;
    }
    Exec(begin);
    try {
      work();
    } catch (...) {
      RollBack();
      throw;
    }
    if (sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // A COMMIT that fails (e.g. a reader kept the file locked past the
      // wait) may leave the transaction open; it is rolled back so that the
      // file stays as it was and later statements do not join a dead
      // transaction.
      const std::string message = EngineMessage(db.get(), file);
      RollBack();
      throw QuorvelError(message);
    }
  }

  Slot& SlotAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) {
      throw QuorvelError("Query slot " + std::to_string(index) + " does not exist");
    }
    return slots[static_cast<std::size_t>(index)];
  }

  // The position of a column in the slot's rows (names compared without
  // regard to case).
  static std::size_t ColumnIndex(const Slot& slot, std::string_view column) {
    for (std::size_t c = 0; c < slot.columns.size(); ++c) {
      if (SameNameIgnoringCase(slot.columns[c], column)) return c;
    }
    throw QuorvelError("Field '" + std::string(column) + "' not found");
  }

  // The slot, which must hold the rows of a reading statement.
  Slot& RowsOf(int index) {
    Slot& slot = SlotAt(index);
    if (!slot.holdsRows) throw QuorvelError("Query slot " + std::to_string(index) + " holds no rows");
    return slot;
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }

  std::int64_t QueryNumber(const char* sql) {
    Statement stmt = Prepare(sql);
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) Fail();
    return sqlite3_column_int64(stmt.get(), 0);
  }

  Statement Prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr);
    Statement stmt(raw);
    if (rc != SQLITE_OK) Fail();
    return stmt;
  }

  // Runs the slot's statement with its parameters; a reading statement
  // leaves its rows in the slot, positioned on the first. The slot is closed
  // on entry, so it stays closed when this fails.
  void Run(Slot& slot, bool execute) {
    slot.Close();
    const CatalogueEntry& entry = Describe(*slot.statement);
    if (slot.params.size() != entry.params.size()) {
      throw QuorvelError(std::string(entry.name) + " takes " + std::to_string(entry.params.size()) +
                         " value(s), not " + std::to_string(slot.params.size()));
    }
    if (!execute && !entry.returnsRows) {
      throw QuorvelError(std::string(entry.name) + " returns no rows and must be executed");
    }
    if (entry.writes) RequireWritable();
    // Converted before anything reaches the database, so a bad id runs nothing.
    std::vector<std::int64_t> ids(entry.params.size());
    for (std::size_t i = 0; i < entry.params.size(); ++i) {
      if (entry.params[i] == ParamKind::CategoryId) ids[i] = ParseCategoryId(slot.params[i]);
    }

    if (entry.onTestsTable || entry.cascadeBefore || entry.cascadeAfter) {
      // The tests table is looked for and used in one transaction, so that
      // another program cannot make or drop it in between.
      Between(entry.writes ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED", [&] {
        const bool present = QueryNumber("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                         "'sample_tests'") > 0;
        if (entry.onTestsTable && !present) {
          if (*slot.statement != TStatement::SaveSampleTests) {
            // Nothing is stored yet: no rows, nothing to delete.
            if (!execute) {
              slot.columns = {"sampleid", "tests"};
              slot.holdsRows = true;
            }
            return;
          }
          Exec(kCreateTestsTable);
        }
        if (present && entry.cascadeBefore) RunCascade(entry.cascadeBefore, entry, slot.params, ids);
        RunPrepared(slot, entry, ids, execute);
        if (present && entry.cascadeAfter) RunCascade(entry.cascadeAfter, entry, slot.params, ids);
      });
      return;
    }
    RunPrepared(slot, entry, ids, execute);
  }

  // Binds the parameters of a catalogue statement to `stmt`, as many as it
  // takes.
  void Bind(sqlite3_stmt* stmt, const CatalogueEntry& entry, const std::vector<std::string>& params,
            const std::vector<std::int64_t>& ids) {
    const int count = std::min(static_cast<int>(entry.params.size()), sqlite3_bind_parameter_count(stmt));
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      int rc;
      if (entry.params[at] == ParamKind::CategoryId) {
        rc = sqlite3_bind_int64(stmt, i + 1, ids[at]);
      } else {
        // Explicit length: embedded 0x00 bytes are kept. data() is never null,
        // so an empty text binds as an empty value, not as NULL.
        rc = sqlite3_bind_blob64(stmt, i + 1, params[at].data(), params[at].size(), SQLITE_STATIC);
      }
      if (rc != SQLITE_OK) Fail();
    }
  }

  // A statement run beside a catalogue statement, with its parameters.
  void RunCascade(const char* sql, const CatalogueEntry& entry, const std::vector<std::string>& params,
                  const std::vector<std::int64_t>& ids) {
    Statement stmt = Prepare(sql);
    Bind(stmt.get(), entry, params, ids);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail();
  }

  void RunPrepared(Slot& slot, const CatalogueEntry& entry, const std::vector<std::int64_t>& ids, bool execute) {
    // Each catalogue statement is prepared once per connection and reset
    // after every run, so that it holds no lock between runs. (A reload
    // runs one statement per category; preparing it anew each time cost
    // more than running it.)
    Statement& cached = prepared[static_cast<std::size_t>(*slot.statement)];
    if (!cached) cached = Prepare(entry.sql);
    struct ResetAfterRun {
      sqlite3_stmt* stmt;
      ~ResetAfterRun() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      }
    } const stmt{cached.get()};
    Bind(stmt.stmt, entry, slot.params, ids);

    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.stmt)) == SQLITE_ROW) {
      if (execute) continue;
      const int count = sqlite3_column_count(stmt.stmt);
      std::vector<std::string> row;
      row.reserve(static_cast<std::size_t>(count));
      for (int c = 0; c < count; ++c) row.push_back(ColumnText(stmt.stmt, c));
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) Fail();
    if (execute) return;

    const int count = sqlite3_column_count(stmt.stmt);
    for (int c = 0; c < count; ++c) {
      const char* name = sqlite3_column_name(stmt.stmt, c);
      slot.columns.emplace_back(name ? name : "");
    }
    slot.rows = std::move(rows);
    slot.holdsRows = true;
  }

  // The rows of a query with at most one text parameter.
  std::vector<std::vector<std::string>> Rows(const char* sql, const std::string& param = {}) {
    Statement stmt = Prepare(sql);
    if (sqlite3_bind_parameter_count(stmt.get()) > 0 &&
        sqlite3_bind_text(stmt.get(), 1, param.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
      Fail();
    }
    std::vector<std::vector<std::string>> rows;
    const int count = sqlite3_column_count(stmt.get());
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < count; ++c) row.push_back(ColumnText(stmt.get(), c));
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) Fail();
    return rows;
  }

  // Refuses a database whose tables cannot carry the statements, naming
  // everything that is missing, before anything is written to it. An id must
  // be the table's INTEGER PRIMARY KEY, the one kind of column the engine
  // fills with a new whole number on insert; groupid must not compare as
  // text, or category 12 would not find the samples stored as 012.
  // Runs inside the caller's reading transaction, so that every query here
  // sees the same schema even while another program changes it; each
  // table's columns are read by one query, name, type and key together.
  void CheckShape() {
    struct Table {
      const char* name;
      std::vector<const char*> columns;
    };
    const Table tables[] = {{"groups", {"id", "title"}}, {"sample", {"id", "title", "disp", "groupid"}}};
    const auto lower = [](std::string text) {
      for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      return text;
    };
    const auto upper = [](std::string text) {
      for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      return text;
    };
    std::vector<std::string> present;
    for (const auto& row : Rows("SELECT name FROM sqlite_master WHERE type = 'table'")) present.push_back(lower(row[0]));
    if (store_testing::afterTableListRead) store_testing::afterTableListRead();
    std::vector<std::string> faults;
    for (const Table& table : tables) {
      const std::string name = table.name;
      if (std::find(present.begin(), present.end(), name) == present.end()) {
        faults.push_back(messages::TrFormat("table {1} is missing", {name}));
        continue;
      }
      struct Column {
        std::string name, type;
        bool key;
      };
      std::vector<Column> columns;
      for (const auto& row : Rows("SELECT name, type, pk FROM pragma_table_info(?1)", name)) {
        columns.push_back({lower(row[0]), upper(row[1]), row[2] != "0"});
      }
      auto find = [&](const char* column) -> const Column* {
        for (const Column& c : columns) {
          if (c.name == column) return &c;
        }
        return nullptr;
      };
      for (const char* column : table.columns) {
        if (!find(column)) faults.push_back(messages::TrFormat("table {1} has no column {2}", {name, column}));
      }
      if (const Column* id = find("id")) {
        const bool onlyKey =
            id->key && std::count_if(columns.begin(), columns.end(), [](const Column& c) { return c.key; }) == 1;
        // A table without rowid, or a DESC key, keeps its key in an index
        // of origin "pk"; its INTEGER key is then not filled on insert.
        const bool rowidKey = Rows("SELECT name FROM pragma_index_list(?1) WHERE origin = 'pk'", name).empty();
        if (id->type != "INTEGER" || !onlyKey || !rowidKey) {
          faults.push_back(messages::TrFormat(
              "column id of table {1} is not a generated whole number (INTEGER PRIMARY KEY)", {name}));
        }
      }
      if (const Column* groupId = find("groupid"); groupId && table.columns.size() == 4) {
        const std::string& type = groupId->type;
        const bool textual = type.find("INT") == std::string::npos &&
                             (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
                              type.find("TEXT") != std::string::npos);
        if (textual) faults.push_back(messages::Tr("column groupid of table sample is a text column, not a whole number"));
      }
    }
    if (faults.empty()) return;
    std::string list;
    for (const std::string& fault : faults) list += (list.empty() ? "" : messages::Tr("; ")) + fault;
    throw QuorvelError(messages::TrFormat(
        "The tables of the favourites file \"{1}\" do not fit: {2}. The file was left as it is.",
        {ShownPath(file), list}));
  }

  // Gives an existing file the index on groupid when it lacks one. An index
  // changes no data; a file that cannot take it now (read-only, locked by
  // another program for longer than the wait, a full disk) goes without and
  // is only slower. A file that is damaged is not written to: the whole file
  // is checked first (once, when the index is made).
  void AddGroupIdIndex() {
    if (sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    std::vector<std::vector<std::string>> verdict;
    try {
      verdict = Rows("PRAGMA quick_check(1)");
    } catch (const QuorvelError&) {
      verdict = {{"unreadable"}};  // damaged (when the engine says so) or unreadable: no writing either way
    }
    if (verdict.size() != 1 || verdict[0][0] != "ok") {
      RollBack();
      if (damageSuspected || verdict[0][0] != "unreadable") MarkDamaged();
      damageSuspected = false;
      return;
    }
    if (sqlite3_exec(db.get(), kCreateGroupIdIndex, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      RollBack();
    }
  }

  // Leaves the connection outside any transaction; the error that led here
  // is what the caller reports, so a failing ROLLBACK is not raised over it.
  void RollBack() {
    if (!sqlite3_get_autocommit(db.get())) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
};

TADO::TADO(const std::string& file, TAccess access) : impl_(std::make_unique<Impl>()) {
  impl_->file = file;
  impl_->readOnlyAccess = access == TAccess::ReadOnly;
  // Files that are not ours are refused before the engine sees them: it
  // would say only "unable to open" or "not a database".
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    throw QuorvelError(messages::TrFormat(
        "\"{1}\" is a folder, not a favourites file. The favourites are kept in a database file named "
        "reg.mdb in the working folder; the folder was left as it is.",
        {ShownPath(file)}));
  }
  if (IsJetDatabase(file)) {
    throw QuorvelError(messages::TrFormat(
        "\"{1}\" is a favourites file of the older database format (Access/Jet), which this version cannot "
        "open. The file was left as it is.",
        {ShownPath(file)}));
  }
  if (impl_->readOnlyAccess) {
    // Reading never creates: a missing file stays missing, and a 0-byte one
    // (which the engine would read as a database without tables) is not
    // given any.
    if (!std::filesystem::exists(file, ignored)) {
      throw QuorvelError(messages::TrFormat(
          "There is no favourites file \"{1}\"; reading it created none.", {ShownPath(file)}));
    }
    if (std::filesystem::file_size(file, ignored) == 0) {
      throw QuorvelError(messages::TrFormat(
          "The favourites file \"{1}\" is empty (0 bytes): it holds no favourites yet. It was left as it is.",
          {ShownPath(file)}));
    }
  }
  sqlite3* raw = nullptr;
  const int flags = impl_->readOnlyAccess ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  impl_->db.reset(raw);
  bool empty = false;
  bool indexed = true;
  // Reading the schema makes a file that is not a database (or is damaged,
  // unreadable or locked) fail now rather than at the first statement. All
  // of it is read in one reading transaction: another program that renames
  // or rebuilds a table meanwhile is held off until it ends.
  const auto readSchema = [&] {
    impl_->Outermost([&] {
      impl_->Between("BEGIN DEFERRED", [&] {
        empty = impl_->QueryNumber("SELECT count(*) FROM sqlite_master") == 0;
        if (empty) return;
        impl_->CheckShape();
        indexed = impl_->QueryNumber(kHasGroupIdIndex) > 0;
      });
    });
  };
  // Every message below names the file.
  if (rc != SQLITE_OK) impl_->Fail();
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kLockWaitMilliseconds);
  try {
    // A commit in the rollback-journal mode ends by deleting the journal.
    // FULL syncs the file but not the folder, so a power cut soon after a
    // commit can bring the journal back and the next open rolls the
    // committed command back. EXTRA syncs the folder after the delete. (In
    // WAL mode, set on a file by an outside tool, EXTRA syncs the WAL at
    // every commit, which is durable too.)
    impl_->Outermost([&] {
      impl_->Exec("PRAGMA synchronous = EXTRA");
      // Reads copy pages with read() and never map the file: under a map,
      // another program that rewrites or truncates the file in place (a
      // copy over it, a sync tool) or a failing disk would end this program
      // with SIGBUS instead of giving an error.
      impl_->Exec("PRAGMA mmap_size = 0");
    });
    readSchema();
  } catch (const QuorvelError&) {
    // Damage that shows while the tables are first read leaves nothing to
    // read: no store is made, and the file is left as it is.
    if (!impl_->damaged) throw;
    throw QuorvelError(messages::TrFormat(
        "The favourites file \"{1}\" is damaged: even the list of its tables cannot be read, so it cannot "
        "be opened. It was left as it is; copy it somewhere safe before anything else.",
        {ShownPath(file)}));
  }
  if (empty) {
    if (impl_->readOnlyAccess) {
      throw QuorvelError(messages::TrFormat(
          "The favourites file \"{1}\" is a database without the favourites tables: it holds no "
          "favourites yet. It was left as it is.",
          {ShownPath(file)}));
    }
    // A database that holds nothing at all (a new file, a 0-byte one)
    // gets the tables; creating them changes nothing that was there.
    impl_->Between("BEGIN IMMEDIATE", [&] {
      // Another copy of the program may have created them while this one
      // waited for the lock.
      if (impl_->QueryNumber("SELECT count(*) FROM sqlite_master") == 0) impl_->Exec(kCreateSchema);
    });
    readSchema();
  }
  if (!indexed && impl_->Writable()) impl_->AddGroupIdIndex();
}

TADO::~TADO() = default;

void TADO::OpenQueries(int count) {
  if (count < 0) throw QuorvelError("Invalid query slot count " + std::to_string(count));
  impl_->slots.assign(static_cast<std::size_t>(count), Slot{});
}

void TADO::RunSQL(int slot, TStatement statement, const std::vector<std::string>& params, bool execute) {
  Slot& target = impl_->SlotAt(slot);
  target.statement = statement;
  target.params = params;
  impl_->Outermost([&] {
    impl_->Run(target, execute);
    // Slot 0 shows the rows of its own last statement as they are after
    // this one: it reads them again, from the first row.
    if (slot != 0) {
      Slot& first = impl_->slots[0];
      if (first.holdsRows) impl_->Run(first, false);
    }
  });
}

void TADO::AddSample(const std::string& title, const std::string& record, const std::string& groupId) {
  RunSQL(0, TStatement::InsertSample, {title, record, groupId}, true);
}

bool TADO::NoRows(int slot) const {
  const Slot& s = impl_->SlotAt(slot);
  return !s.holdsRows || s.rows.empty();
}

bool TADO::EndReached(int slot) const {
  const Slot& s = impl_->SlotAt(slot);
  return !s.holdsRows || s.position >= s.rows.size();
}

std::string TADO::FieldText(std::string_view column, int slot) const {
  const Slot& s = impl_->RowsOf(slot);
  const std::size_t c = impl_->ColumnIndex(s, column);
  return s.position < s.rows.size() ? s.rows[s.position][c] : std::string();
}

std::string TADO::TakeFieldText(std::string_view column, int slot) {
  Slot& s = impl_->RowsOf(slot);
  const std::size_t c = impl_->ColumnIndex(s, column);
  return s.position < s.rows.size() ? std::move(s.rows[s.position][c]) : std::string();
}

void TADO::Next(int slot) {
  Slot& s = impl_->RowsOf(slot);
  if (s.position < s.rows.size()) ++s.position;
}


void TADO::RunInTransaction(const std::function<void()>& work) {
  // IMMEDIATE takes the write lock up front, so the work cannot fail halfway
  // because another program started writing in the meantime.
  impl_->RequireWritable();
  impl_->Outermost([&] { impl_->Between("BEGIN IMMEDIATE", work); });
}

void TADO::RunReading(const std::function<void()>& work) {
  // A deferred transaction takes its read lock at the first statement and
  // keeps it to the end: no other program commits a change in between.
  // Ending one that wrote nothing only releases the lock.
  impl_->Outermost([&] { impl_->Between("BEGIN DEFERRED", work); });
}

bool TADO::ReadOnly() const { return !impl_->Writable(); }

std::string TADO::ReadOnlyReason() const {
  if (impl_->damaged) return impl_->DamagedMessage();
  if (!impl_->readOnlyAccess) return std::string();
  return messages::TrFormat("The favourites file \"{1}\" is open read-only.", {ShownPath(impl_->file)});
}

TStoreStamp TADO::Stamp() {
  return impl_->Outermost([&] {
    TStoreStamp stamp;
    stamp.dataVersion = impl_->QueryNumber("PRAGMA data_version");
    stamp.ownChanges = sqlite3_total_changes64(impl_->db.get());
    return stamp;
  });
}

std::string TADO::LastInsertId() const { return std::to_string(sqlite3_last_insert_rowid(impl_->db.get())); }
