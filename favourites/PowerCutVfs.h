// A SQLite file system for tests that models a power cut: files live in
// memory, and what was written but not yet synced is lost when the power goes.
//
// Model (stricter than most disks): a file's bytes survive a cut only as of
// its last sync; a file's existence, creation or deletion survives only once
// its folder was synced (the engine asks for that on the first sync of a new
// journal and, with synchronous EXTRA, when it deletes a journal). Nothing is
// torn: a write is either there after the cut or not.
//
// One connection at a time: locks always succeed.
#pragma once

#include <map>
#include <string>

class PowerCutVfs {
 public:
  // Registers the file system as the process's default; the destructor
  // restores the previous default.
  PowerCutVfs();
  ~PowerCutVfs();
  PowerCutVfs(const PowerCutVfs&) = delete;
  PowerCutVfs& operator=(const PowerCutVfs&) = delete;

  struct File {
    std::string current;  // what reads see
    std::string durable;  // what a power cut leaves
    bool exists = true;
    bool existsDurably = false;
  };
  using Disk = std::map<std::string, File>;

  // The power goes off at the `count`-th write, truncate, sync or delete from
  // now (that operation does not happen and fails, as does every operation
  // after it), or never for 0.
  void CutAt(long count);
  // The power goes off now.
  void CutNow();
  // The power comes back: operations work again and no cut is planned.
  void PowerOn();
  bool Off() const { return off_; }
  // Writes, truncates, syncs and deletes since the last CutAt or PowerOn.
  long Operations() const { return operations_; }

  // The whole disk, to save and restore between runs.
  Disk& Files() { return files_; }
  // Makes the disk as it is now survive any cut.
  void SyncEverything();

  // Called by the file system's functions.
  bool Operation();  // counts one operation; false once the power is off
  void SyncFolder();

 private:
  Disk files_;
  long operations_ = 0;
  long cutAt_ = 0;
  bool off_ = false;
};
