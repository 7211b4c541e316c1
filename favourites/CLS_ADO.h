// TADO: the favourites store. One open connection to the SQLite database file
// reg.mdb (tables `groups` and `sample`) and a fixed set of query slots on it.
// Every statement of the program is one of the catalogue below and runs
// through RunSQL with its values bound as parameters; a reading statement
// leaves its rows in its slot, where the caller walks them.
//
// Failures raise QuorvelError carrying a message of the store's own (see
// Messages below), in the code page; the store stays open and usable after
// any failed statement.
//
// What is promised about the file:
// - Durability. Every statement that runs outside RunInTransaction, and every
//   RunInTransaction that returns, is committed durably: once the call has
//   returned, a crash or a power cut (on a disk that honours fsync) cannot
//   undo it. The file keeps the rollback journal: a commit syncs the
//   journal, the file and, after deleting the journal, the folder
//   (synchronous EXTRA). The write-ahead log was weighed and not taken: it
//   keeps two more files beside reg.mdb while the program runs, so copying
//   reg.mdb alone would miss saved work, and a read-only folder could not
//   even be read.
// - Atomicity. A power cut or crash at any moment leaves each transaction
//   either whole or not there at all; the next open rolls a half-written one
//   back from its journal.
// - Reading copies pages out of the file; it never maps the file into
//   memory. Another program that rewrites, replaces or truncates the file
//   while it is open, and a disk that fails under it, give errors, never a
//   crash.
// - Damage. When the engine reports the file damaged, the whole file is
//   checked: if it checks out, another program rewrote it while it was read
//   and the message says to try again; if not, the store keeps the file
//   open read-only from then on (ReadOnly()) and refuses every write before
//   it runs. A file without the index on groupid is checked before the
//   index is made, and a damaged one is left without it.
// - Other programs. Other windows may use the same file at once. A write
//   waits up to 3 s for another program's lock and then fails with a
//   message saying that another program holds the file locked;
//   RunInTransaction and RunReading each see one consistent state of the
//   file.
// - Messages. Every failure of the engine becomes a message (through the
//   message catalogue) that names the file, says what happened and what the
//   user can do, and tells apart: no permission, not a favourites file,
//   damaged, disk full, disk failing, locked by another program, tables
//   changed by another program.
// - Refused files, left untouched: a folder named reg.mdb, an older Access
//   (Jet/ACE) favourites file, a file that is no database, and a database
//   whose tables lack a column the statements use or whose ids are not
//   generated whole numbers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.h"

// The statement catalogue. "Open" statements leave rows; "execute" ones don't.
enum class TStatement {
  SelectGroups,          // open; no parameters
  SelectGroupSamples,    // open; category id
  InsertGroup,           // execute; name
  SelectSamplesByTitle,  // open; title
  DeleteSamplesByTitle,  // execute; title
  InsertSample,          // execute; title, record text, category id
  DeleteGroupSamples,    // execute; category id
  DeleteGroup,           // execute; category id
  SelectGroup,           // open; category id: the category, if it still exists
  SelectGroupSampleTitles,  // open; category id: columns id and title of its samples
  SelectSample,          // open; sample id: the sample, if it still exists
  SelectOrphanSamples,   // open; no parameters: samples of no stored category, by category id
  // open; no parameters: columns groupid, id and title of every sample that
  // SelectGroupSampleTitles lists under a category, by category id, then id
  SelectAllSampleTitles,
  SelectSampleIdsByTitle,  // open; title: column id of what DeleteSamplesByTitle deletes
  // A sample's tests live in a table of their own, sample_tests (columns
  // sampleid and tests), made by the first SaveSampleTests: a file without
  // it opens unchanged, and programs that know only the two tables above
  // are not disturbed. Reading it while it does not exist gives no rows.
  // DeleteSamplesByTitle and DeleteGroupSamples delete the tests of the
  // samples they delete, and InsertSample any tests left under the new id,
  // in the same transaction.
  SelectSampleTests,     // open; sample id: columns sampleid and tests
  SelectAllSampleTests,  // open; no parameters: sampleid and tests of every stored sample, by sampleid
  SaveSampleTests,       // execute; sample id, tests: sets (or replaces) the sample's tests
  DeleteSampleTests,     // execute; sample id
};

// What the file held when a store last looked: equal stamps taken by one
// store mean that no row changed in between, neither through this store nor
// through another program.
struct TStoreStamp {
  long long dataVersion = -1;  // moves when another program commits
  long long ownChanges = -1;   // rows this store has written
  bool operator==(const TStoreStamp&) const = default;
};

// How a store opens its file.
enum class TAccess {
  ReadWrite,  // creates a missing or empty file with both tables
  ReadOnly,   // never creates, indexes or writes anything
};

class TADO {
 public:
  // The database file the program uses: reg.mdb in the working directory.
  static constexpr const char* kDefaultFile = "reg.mdb";

  // Opens `file`. ReadWrite creates it with both tables (and the index on
  // sample.groupid) when it does not exist, is empty (0 bytes) or is a
  // database that holds nothing; an existing file without the index on
  // groupid gets it when it can take it and is not damaged (a read-only or
  // damaged file goes without). ReadOnly creates, indexes and writes
  // nothing: a missing file, a 0-byte file and a database without tables
  // raise QuorvelError naming the file and are left as they are, and every
  // writing statement is refused. The schema is read in one reading
  // transaction. Raises QuorvelError, leaving the file as it was, when
  // `file` is a folder, an Access (Jet/ACE) database, no database, or a
  // database whose tables do not fit the statements (the message names each
  // table, column or id that does not fit).
  explicit TADO(const std::string& file = kDefaultFile, TAccess access = TAccess::ReadWrite);
  ~TADO();
  TADO(const TADO&) = delete;
  TADO& operator=(const TADO&) = delete;

  // Creates `count` query slots, numbered from 0.
  void OpenQueries(int count);

  // Runs one catalogue statement on a slot with its parameter values (all as
  // text; category ids are decimal text and are bound as integers). With
  // `execute` set the slot keeps no rows; otherwise the rows stay in the slot,
  // positioned on the first. A category id that is not a whole number after
  // trimming blanks raises QuorvelError before anything runs, and so does a
  // writing statement on a read-only store. A failed statement leaves the
  // slot closed.
  void RunSQL(int slot, TStatement statement, const std::vector<std::string>& params, bool execute);

  // InsertSample on slot 0 with title, record text and category id.
  void AddSample(const std::string& title, const std::string& record, const std::string& groupId);

  // Row operations of a slot.
  bool NoRows(int slot = 0) const;      // the slot holds no rows (or is closed)
  bool EndReached(int slot = 0) const;  // past the last row
  // The named column of the current row as text (name compared without
  // regard to case; NULL, or no current row, reads as empty). Raises
  // "Field '%s' not found", and QuorvelError on a slot that holds no rows.
  std::string FieldText(std::string_view column, int slot = 0) const;
  // FieldText that moves the value out of the slot instead of copying it:
  // for reading a large value once. Reading the same field of the same row
  // again gives the empty text.
  std::string TakeFieldText(std::string_view column, int slot = 0);
  void Next(int slot = 0);  // stays past the last row once there

  // Runs `work` as one reading transaction: every statement in it reads the
  // same state of the file, and no other program can commit a change until
  // it ends (they wait, as for any lock). Called inside a transaction, it
  // joins it. Raises what `work` raised. Works on a read-only store.
  void RunReading(const std::function<void()>& work);

  // Runs `work` as one transaction: it commits when `work` returns and rolls
  // back (leaving the file as it was) when `work` raises or the commit fails,
  // then re-raises. Called inside `work`, it joins the running transaction.
  // On a read-only store it raises without running `work`.
  void RunInTransaction(const std::function<void()>& work);

  // Whether nothing can be written: opened ReadOnly, or found damaged (see
  // the contract above). ReadOnlyReason says why, for the user; empty while
  // the store can write.
  bool ReadOnly() const;
  std::string ReadOnlyReason() const;

  // The stamp of the file as this store sees it now. Taken inside
  // RunReading or RunInTransaction, it describes the state that transaction
  // reads.
  TStoreStamp Stamp();

  // The id the database gave the row most recently inserted through this
  // store, as decimal text ("0" before any insert).
  std::string LastInsertId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
