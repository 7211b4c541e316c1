#include "favourites/CLS_ADO.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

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
constexpr const char* kCreateSchema =
    "CREATE TABLE groups(id INTEGER PRIMARY KEY AUTOINCREMENT, title BLOB);"
    "CREATE TABLE sample(id INTEGER PRIMARY KEY AUTOINCREMENT, title BLOB, disp BLOB, groupid INTEGER);";

enum class ParamKind { Text, CategoryId };

struct CatalogueEntry {
  const char* name;
  const char* sql;
  bool returnsRows;
  std::vector<ParamKind> params;
};

// Title comparisons cast the stored value to BLOB so that a title written as
// TEXT by an outside edit still compares by its bytes with the bound title.
const std::array<CatalogueEntry, 8>& Catalogue() {
  static const std::array<CatalogueEntry, 8> entries = {{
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

[[noreturn]] void ThrowEngineError(sqlite3* db) { throw QuorvelError(sqlite3_errmsg(db)); }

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
  Connection db;
  std::vector<Slot> slots;

  Slot& SlotAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) {
      throw QuorvelError("Query slot " + std::to_string(index) + " does not exist");
    }
    return slots[static_cast<std::size_t>(index)];
  }

  // The slot, which must hold the rows of a reading statement.
  Slot& RowsOf(int index) {
    Slot& slot = SlotAt(index);
    if (!slot.holdsRows) throw QuorvelError("Query slot " + std::to_string(index) + " holds no rows");
    return slot;
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) ThrowEngineError(db.get());
  }

  std::int64_t QueryNumber(const char* sql) {
    Statement stmt = Prepare(sql);
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) ThrowEngineError(db.get());
    return sqlite3_column_int64(stmt.get(), 0);
  }

  Statement Prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr);
    Statement stmt(raw);
    if (rc != SQLITE_OK) ThrowEngineError(db.get());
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

    Statement stmt = Prepare(entry.sql);
    for (std::size_t i = 0; i < entry.params.size(); ++i) {
      const int position = static_cast<int>(i) + 1;
      int rc;
      if (entry.params[i] == ParamKind::CategoryId) {
        rc = sqlite3_bind_int64(stmt.get(), position, ids[i]);
      } else {
        // Explicit length: embedded 0x00 bytes are kept. data() is never null,
        // so an empty text binds as an empty value, not as NULL.
        const std::string& text = slot.params[i];
        rc = sqlite3_bind_blob64(stmt.get(), position, text.data(), text.size(), SQLITE_STATIC);
      }
      if (rc != SQLITE_OK) ThrowEngineError(db.get());
    }

    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      if (execute) continue;
      const int count = sqlite3_column_count(stmt.get());
      std::vector<std::string> row;
      row.reserve(static_cast<std::size_t>(count));
      for (int c = 0; c < count; ++c) row.push_back(ColumnText(stmt.get(), c));
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ThrowEngineError(db.get());
    if (execute) return;

    const int count = sqlite3_column_count(stmt.get());
    for (int c = 0; c < count; ++c) {
      const char* name = sqlite3_column_name(stmt.get(), c);
      slot.columns.emplace_back(name ? name : "");
    }
    slot.rows = std::move(rows);
    slot.holdsRows = true;
  }

  // Leaves the connection outside any transaction; the error that led here
  // is what the caller reports, so a failing ROLLBACK is not raised over it.
  void RollBack() {
    if (!sqlite3_get_autocommit(db.get())) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
};

TADO::TADO(const std::string& file) : impl_(std::make_unique<Impl>()) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  impl_->db.reset(raw);
  try {
    if (rc != SQLITE_OK) ThrowEngineError(raw);
    sqlite3_busy_timeout(raw, kLockWaitMilliseconds);
    // Reading the schema here makes a file that is not a database (or is
    // damaged, unreadable or locked) fail now rather than at the first
    // statement.
    impl_->QueryNumber("SELECT count(*) FROM sqlite_master");
    // A file without a single page is new (SQLite created it just now) or
    // was left empty; it holds nothing that creating the tables could change.
    // An existing database that lacks the tables is left alone, and its
    // statements fail with "no such table".
    if (impl_->QueryNumber("PRAGMA page_count") == 0) {
      impl_->Exec("BEGIN IMMEDIATE");
      try {
        // Another copy of the program may have created them while this one
        // waited for the lock. (The write transaction itself already counts
        // one page, so the test here is on the schema.)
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
  for (std::size_t c = 0; c < s.columns.size(); ++c) {
    if (SameNameIgnoringCase(s.columns[c], column)) {
      return s.position < s.rows.size() ? s.rows[s.position][c] : std::string();
    }
  }
  throw QuorvelError("Field '" + std::string(column) + "' not found");
}

void TADO::Next(int slot) {
  Slot& s = impl_->RowsOf(slot);
  if (s.position < s.rows.size()) ++s.position;
}

void TADO::RunInTransaction(const std::function<void()>& work) {
  sqlite3* db = impl_->db.get();
  // Inside a running transaction the work joins it; the outer call commits
  // or rolls back the whole.
  if (!sqlite3_get_autocommit(db)) {
    work();
    return;
  }
  // IMMEDIATE takes the write lock up front, so the work cannot fail halfway
  // because another program started writing in the meantime.
  impl_->Exec("BEGIN IMMEDIATE");
  try {
    work();
  } catch (...) {
    impl_->RollBack();
    throw;
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A COMMIT that fails (e.g. a reader kept the file locked past the wait)
    // may leave the transaction open; it is rolled back so that the file
    // stays as it was and later statements do not join a dead transaction.
    const std::string message = sqlite3_errmsg(db);
    impl_->RollBack();
    throw QuorvelError(message);
  }
}
