// TADO: the favourites store. One open connection to the SQLite database file
// reg.mdb (tables `groups` and `sample`) and a fixed set of query slots on it.
// Every statement of the program is one of the catalogue below and runs
// through RunSQL with its values bound as parameters; a reading statement
// leaves its rows in its slot, where the caller walks them.
//
// Failures raise QuorvelError carrying the database engine's message; the
// store stays open and usable after any failed statement.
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
};

class TADO {
 public:
  // The database file the program uses: reg.mdb in the working directory.
  static constexpr const char* kDefaultFile = "reg.mdb";

  // Opens `file`, creating it with both tables when it does not exist or is
  // empty (0 bytes). Raises QuorvelError when the file exists but cannot be
  // opened as a database; an existing database that lacks the tables is
  // opened unchanged and its statements fail.
  explicit TADO(const std::string& file = kDefaultFile);
  ~TADO();
  TADO(const TADO&) = delete;
  TADO& operator=(const TADO&) = delete;

  // Creates `count` query slots, numbered from 0.
  void OpenQueries(int count);

  // Runs one catalogue statement on a slot with its parameter values (all as
  // text; category ids are decimal text and are bound as integers). With
  // `execute` set the slot keeps no rows; otherwise the rows stay in the slot,
  // positioned on the first. A category id that is not a whole number after
  // trimming blanks raises QuorvelError before anything runs. A failed
  // statement leaves the slot closed.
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
  void Next(int slot = 0);  // stays past the last row once there

  // Runs `work` as one transaction: it commits when `work` returns and rolls
  // back (leaving the file as it was) when `work` raises or the commit fails,
  // then re-raises. Called inside `work`, it joins the running transaction.
  void RunInTransaction(const std::function<void()>& work);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
