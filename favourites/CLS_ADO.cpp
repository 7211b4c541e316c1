#include "favourites/CLS_ADO.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "codepage/CodePage.h"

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
// it fails with "database is locked".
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

struct CatalogueEntry {
  const char* name;
  const char* sql;
  bool returnsRows;
  std::vector<ParamKind> params;
};

// Title comparisons cast the stored value to BLOB so that a title written as
// TEXT by an outside edit still compares by its bytes with the bound title.
const std::array<CatalogueEntry, 9>& Catalogue() {
  static const std::array<CatalogueEntry, 9> entries = {{
      {"SelectGroups", "SELECT * FROM groups ORDER BY id", true, {}},
      {"SelectGroupSamples", "SELECT * FROM sample WHERE groupid = ?1 ORDER BY id", true, {ParamKind::CategoryId}},
      {"InsertGroup", "INSERT INTO groups(title) VALUES(?1)", false, {ParamKind::Text}},
      {"SelectSamplesByTitle", "SELECT * FROM sample WHERE CAST(title AS BLOB) = ?1 ORDER BY id", true,
       {ParamKind::Text}},
      {"DeleteSamplesByTitle", "DELETE FROM sample WHERE CAST(title AS BLOB) = ?1", false, {ParamKind::Text}},
      {"InsertSample", "INSERT INTO sample(title, disp, groupid) VALUES(?1, ?2, ?3)", false,
       {ParamKind::Text, ParamKind::Text, ParamKind::CategoryId}},
      {"DeleteGroupSamples", "DELETE FROM sample WHERE groupid = ?1", false, {ParamKind::CategoryId}},
      {"DeleteGroup", "DELETE FROM groups WHERE id = ?1", false, {ParamKind::CategoryId}},
      {"SelectGroup", "SELECT * FROM groups WHERE id = ?1", true, {ParamKind::CategoryId}},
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

// Messages of this module are written in UTF-8 here and raised in the code
// page, like every text the window shows.
std::string Text(const char* utf8) { return codepage::FromUtf8(utf8); }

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

// The engine's error as the user's message. Writing needs a journal file
// beside the database; when the folder refuses it the engine says only that
// the database is read-only, which sends the user to the wrong place.
std::string EngineMessage(sqlite3* db, const std::string& file) {
  switch (sqlite3_extended_errcode(db)) {
    case SQLITE_READONLY_DIRECTORY:
      return (Text("收藏夹文件所在的文件夹“") + ShownPath(FolderOf(file)) +
                         Text("”是只读的：写入时要在 reg.mdb 旁边建立一个临时的日志文件，而这个文件夹不允许。"
                              "这次的改动没有保存；请让这个文件夹可写后再试"));
    case SQLITE_READONLY:
      return (Text("收藏夹文件“") + ShownPath(file) +
                         Text("”是只读的，不能写入。这次的改动没有保存；请让这个文件可写后再试"));
    default:
      return sqlite3_errmsg(db);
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
  std::vector<Slot> slots;
  // One per catalogue statement, prepared on first use; finalized before
  // the connection closes (members go in reverse order).
  std::array<Statement, std::tuple_size_v<std::remove_reference_t<decltype(Catalogue())>>> prepared;

  [[noreturn]] void Fail() { ThrowEngineError(db.get(), file); }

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
    // Converted before anything reaches the database, so a bad id runs nothing.
    std::vector<std::int64_t> ids(entry.params.size());
    for (std::size_t i = 0; i < entry.params.size(); ++i) {
      if (entry.params[i] == ParamKind::CategoryId) ids[i] = ParseCategoryId(slot.params[i]);
    }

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
    for (std::size_t i = 0; i < entry.params.size(); ++i) {
      const int position = static_cast<int>(i) + 1;
      int rc;
      if (entry.params[i] == ParamKind::CategoryId) {
        rc = sqlite3_bind_int64(stmt.stmt, position, ids[i]);
      } else {
        // Explicit length: embedded 0x00 bytes are kept. data() is never null,
        // so an empty text binds as an empty value, not as NULL.
        const std::string& text = slot.params[i];
        rc = sqlite3_bind_blob64(stmt.stmt, position, text.data(), text.size(), SQLITE_STATIC);
      }
      if (rc != SQLITE_OK) Fail();
    }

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

  // The rows of a one-column query with one text parameter.
  std::vector<std::string> Strings(const char* sql, const std::string& param = {}) {
    Statement stmt = Prepare(sql);
    if (sqlite3_bind_parameter_count(stmt.get()) > 0 &&
        sqlite3_bind_text(stmt.get(), 1, param.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
      Fail();
    }
    std::vector<std::string> values;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) values.push_back(ColumnText(stmt.get(), 0));
    if (rc != SQLITE_DONE) Fail();
    return values;
  }

  // Refuses a database whose tables cannot carry the statements, naming
  // everything that is missing, before anything is written to it. An id must
  // be the table's INTEGER PRIMARY KEY, the one kind of column the engine
  // fills with a new whole number on insert; groupid must not compare as
  // text, or category 12 would not find the samples stored as 012.
  void CheckShape() {
    struct Table {
      const char* name;
      std::vector<const char*> columns;
    };
    const Table tables[] = {{"groups", {"id", "title"}}, {"sample", {"id", "title", "disp", "groupid"}}};
    std::vector<std::string> faults;
    for (const Table& table : tables) {
      const std::string name = table.name;
      if (Strings("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE", name).empty()) {
        faults.push_back(Text("缺少表 ") + name);
        continue;
      }
      const auto lower = [](std::string text) {
        for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return text;
      };
      const auto upper = [](std::string text) {
        for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        return text;
      };
      const std::vector<std::string> names = Strings("SELECT name FROM pragma_table_info(?1)", name);
      const std::vector<std::string> types = Strings("SELECT type FROM pragma_table_info(?1)", name);
      const std::vector<std::string> keys = Strings("SELECT pk FROM pragma_table_info(?1)", name);
      auto find = [&](const char* column) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (lower(names[i]) == column) return i;
        }
        return std::nullopt;
      };
      for (const char* column : table.columns) {
        if (!find(column)) faults.push_back(Text("表 ") + name + Text(" 缺少列 ") + column);
      }
      if (const auto id = find("id")) {
        const bool onlyKey = keys[*id] == "1" && std::count(keys.begin(), keys.end(), "0") + 1 ==
                                                     static_cast<std::ptrdiff_t>(keys.size());
        // A table without rowid, or a DESC key, keeps its key in an index
        // of origin "pk"; its INTEGER key is then not filled on insert.
        const bool rowidKey =
            Strings("SELECT name FROM pragma_index_list(?1) WHERE origin = 'pk'", name).empty();
        if (upper(types[*id]) != "INTEGER" || !onlyKey || !rowidKey) {
          faults.push_back(Text("表 ") + name + Text(" 的列 id 不是自动编号的整数（INTEGER PRIMARY KEY）"));
        }
      }
      if (const auto groupId = find("groupid"); groupId && table.columns.size() == 4) {
        const std::string type = upper(types[*groupId]);
        const bool textual = type.find("INT") == std::string::npos &&
                             (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
                              type.find("TEXT") != std::string::npos);
        if (textual) faults.push_back(Text("表 sample 的列 groupid 是文本列，不是整数列"));
      }
    }
    if (faults.empty()) return;
    std::string list;
    for (const std::string& fault : faults) list += (list.empty() ? "" : Text("；")) + fault;
    throw QuorvelError(Text("收藏夹文件“") + ShownPath(file) + Text("”的表不合要求：") + list +
                       Text("。文件保持原样，没有被改动"));
  }

  // Gives an existing file the index on groupid when it lacks one. An index
  // changes no data; a file that cannot take it now (read-only, locked by
  // another program for longer than the wait, a full disk) goes without and
  // is only slower.
  void AddGroupIdIndex() {
    if (QueryNumber(kHasGroupIdIndex) > 0) return;
    if (sqlite3_exec(db.get(), kCreateGroupIdIndex, nullptr, nullptr, nullptr) != SQLITE_OK) RollBack();
  }

  // Leaves the connection outside any transaction; the error that led here
  // is what the caller reports, so a failing ROLLBACK is not raised over it.
  void RollBack() {
    if (!sqlite3_get_autocommit(db.get())) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
};

TADO::TADO(const std::string& file) : impl_(std::make_unique<Impl>()) {
  impl_->file = file;
  // Files that are not ours are refused before the engine sees them: it
  // would say only "unable to open" or "not a database".
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    throw QuorvelError(Text("“") + ShownPath(file) +
                       Text("”是一个文件夹，不是收藏夹文件。收藏夹要用工作目录中名为 reg.mdb 的数据库文件；"
                            "文件夹没有被改动"));
  }
  if (IsJetDatabase(file)) {
    throw QuorvelError(Text("“") + ShownPath(file) +
                       Text("”是旧版数据库格式（Access/Jet）的收藏夹文件，这个版本不能打开它。"
                            "文件保持原样，没有被改动"));
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  impl_->db.reset(raw);
  try {
    if (rc != SQLITE_OK) impl_->Fail();
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kLockWaitMilliseconds);
    // A commit in the rollback-journal mode ends by deleting the journal.
    // FULL syncs the file but not the folder, so a power cut soon after a
    // commit can bring the journal back and the next open rolls the
    // committed command back. EXTRA syncs the folder after the delete. (In
    // WAL mode, set on a file by an outside tool, EXTRA syncs the WAL at
    // every commit, which is durable too.)
    impl_->Exec("PRAGMA synchronous = EXTRA");
    // Reads come straight from a memory map of the file (up to 1 GiB)
    // rather than one system call and one copy per page: a reload of a
    // large library reads every record text, and this halves its time.
    // Writes still go through the journal as before.
    impl_->Exec("PRAGMA mmap_size = 1073741824");
    // Reading the schema here makes a file that is not a database (or is
    // damaged, unreadable or locked) fail now rather than at the first
    // statement. A database that holds nothing at all (a new file, a 0-byte
    // one) gets the tables; creating them changes nothing that was there.
    if (impl_->QueryNumber("SELECT count(*) FROM sqlite_master") == 0) {
      impl_->Exec("BEGIN IMMEDIATE");
      try {
        // Another copy of the program may have created them while this one
        // waited for the lock.
        if (impl_->QueryNumber("SELECT count(*) FROM sqlite_master") == 0) impl_->Exec(kCreateSchema);
        impl_->Exec("COMMIT");
      } catch (...) {
        impl_->RollBack();
        throw;
      }
    }
  } catch (const QuorvelError& error) {
    throw QuorvelError(file + ": " + error.what());
  }
  impl_->CheckShape();
  impl_->AddGroupIdIndex();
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
  impl_->Run(target, execute);
  // Slot 0 shows the rows of its own last statement as they are after this
  // one: it reads them again, from the first row.
  if (slot != 0) {
    Slot& first = impl_->slots[0];
    if (first.holdsRows) impl_->Run(first, false);
  }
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

namespace {

// Runs `work` between `begin` and COMMIT on `db`, rolling back when the work
// raises or the commit fails; inside a running transaction the work joins it
// and the outer call commits or rolls back the whole.
template <class Impl>
void RunBetween(Impl& impl, const char* begin, const std::function<void()>& work) {
  sqlite3* db = impl.db.get();
  if (!sqlite3_get_autocommit(db)) {
    work();
    return;
  }
  impl.Exec(begin);
  try {
    work();
  } catch (...) {
    impl.RollBack();
    throw;
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A COMMIT that fails (e.g. a reader kept the file locked past the wait)
    // may leave the transaction open; it is rolled back so that the file
    // stays as it was and later statements do not join a dead transaction.
    const std::string message = EngineMessage(db, impl.file);
    impl.RollBack();
    throw QuorvelError(message);
  }
}

}  // namespace

void TADO::RunInTransaction(const std::function<void()>& work) {
  // IMMEDIATE takes the write lock up front, so the work cannot fail halfway
  // because another program started writing in the meantime.
  RunBetween(*impl_, "BEGIN IMMEDIATE", work);
}

void TADO::RunReading(const std::function<void()>& work) {
  // A deferred transaction takes its read lock at the first statement and
  // keeps it to the end: no other program commits a change in between.
  // Ending one that wrote nothing only releases the lock.
  RunBetween(*impl_, "BEGIN DEFERRED", work);
}

std::string TADO::LastInsertId() const { return std::to_string(sqlite3_last_insert_rowid(impl_->db.get())); }
