/*
 * Plugs an in-memory disk into SQLite as its default file system, so that a test can stop the
 * power at a chosen operation and see what is left. The engine calls the free functions below, and
 * they reach the one live PowerCutVfs through g_disk. Calls that change the disk first ask
 * Operation(), which counts them and may trigger the cut, while Read and FileSize only check
 * Off(). Writes touch a file's current bytes, Sync copies them to its durable bytes, and
 * SyncFolder settles which files exist. CutNow then rolls each file back to that durable state.
 */
#include "favourites/PowerCutVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Set by the constructor and cleared by the destructor. The functions below use it without a
// check, so connections must be closed before the PowerCutVfs goes away.
PowerCutVfs* g_disk = nullptr;
sqlite3_vfs* g_previous = nullptr;
int g_tempCount = 0;

// The engine allocates these bytes itself, from the size given in g_vfs, and runs no constructor
// or destructor. That is why the name is a raw pointer, made in Open and freed in Close.
struct OpenFile {
  sqlite3_file base;  // first, as the engine expects
  std::string* name;  // key in the disk; owned here
  bool deleteOnClose;
  bool syncFolder;    // a new journal: its first sync also syncs the folder
};

// A deleted file keeps its map entry with exists false, because a cut may still bring it back.
// Here it counts as absent.
PowerCutVfs::File* Find(const std::string& name) {
  auto it = g_disk->Files().find(name);
  return it == g_disk->Files().end() || !it->second.exists ? nullptr : &it->second;
}

OpenFile* Self(sqlite3_file* file) { return reinterpret_cast<OpenFile*>(file); }

// Neither counted nor refused when the power is off, so a connection can still be closed after a
// cut.
int Close(sqlite3_file* file) {
  OpenFile* self = Self(file);
  if (self->deleteOnClose) g_disk->Files().erase(*self->name);
  delete self->name;
  return SQLITE_OK;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (g_disk->Off()) return SQLITE_IOERR_READ;
  PowerCutVfs::File* data = Find(*Self(file)->name);
  if (!data) return SQLITE_IOERR_READ;
  const std::string& bytes = data->current;
  const auto start = static_cast<std::size_t>(offset);
  // Reading 8 bytes at offset 6 of a 10-byte file copies 4 and zeroes the other 4. The engine
  // relies on that zero fill after a short read.
  const std::size_t available = start < bytes.size() ? std::min<std::size_t>(bytes.size() - start, amount) : 0;
  if (available) std::memcpy(buffer, bytes.data() + start, available);
  if (available < static_cast<std::size_t>(amount)) {
    std::memset(static_cast<char*>(buffer) + available, 0, static_cast<std::size_t>(amount) - available);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (!g_disk->Operation()) return SQLITE_IOERR_WRITE;
  PowerCutVfs::File* data = Find(*Self(file)->name);
  if (!data) return SQLITE_IOERR_WRITE;
  const auto start = static_cast<std::size_t>(offset);
  // A write past the end fills the gap with zeros: 50 bytes at offset 200 turn a 100-byte file
  // into one of 250.
  if (data->current.size() < start + amount) data->current.resize(start + amount, '\0');
  std::memcpy(data->current.data() + start, buffer, static_cast<std::size_t>(amount));
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (!g_disk->Operation()) return SQLITE_IOERR_TRUNCATE;
  PowerCutVfs::File* data = Find(*Self(file)->name);
  if (!data) return SQLITE_IOERR_TRUNCATE;
  if (data->current.size() > static_cast<std::size_t>(size)) data->current.resize(static_cast<std::size_t>(size));
  return SQLITE_OK;
}

int Sync(sqlite3_file* file, int) {
  if (!g_disk->Operation()) return SQLITE_IOERR_FSYNC;
  OpenFile* self = Self(file);
  PowerCutVfs::File* data = Find(*self->name);
  if (!data) return SQLITE_IOERR_FSYNC;
  data->durable = data->current;
  if (self->syncFolder) {
    self->syncFolder = false;
    g_disk->SyncFolder();
  }
  return SQLITE_OK;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  if (g_disk->Off()) return SQLITE_IOERR_FSTAT;
  PowerCutVfs::File* data = Find(*Self(file)->name);
  if (!data) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(data->current.size());
  return SQLITE_OK;
}

int Lock(sqlite3_file*, int) { return SQLITE_OK; }
int Unlock(sqlite3_file*, int) { return SQLITE_OK; }
int CheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  // With no reserved lock reported, the engine can take a journal left by a cut as hot and roll it
  // back.
  return SQLITE_OK;
}
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 4096; }
// No promises (atomic writes, safe appends): the engine takes the most
// careful path.
int DeviceCharacteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods kMethods = {
    1, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* self = Self(file);
  // Must be null on every failed return, since the engine calls Close on any file whose pMethods
  // is set.
  self->base.pMethods = nullptr;
  const std::string key = name ? name : "temp-" + std::to_string(++g_tempCount);
  PowerCutVfs::File* data = Find(key);
  if (!data) {
    if (!(flags & SQLITE_OPEN_CREATE)) return SQLITE_CANTOPEN;
    // Creating a file counts as an operation too, so a cut can land here.
    if (!g_disk->Operation()) return SQLITE_CANTOPEN;
    PowerCutVfs::File& created = g_disk->Files()[key];
    // If the name was deleted but the folder not yet synced, the old entry still exists durably.
    // Keeping that flag means a cut leaves the file there, but empty until its first sync.
    const bool wasDurable = created.existsDurably;
    created = PowerCutVfs::File{};
    created.existsDurably = wasDurable;
  }
  const bool journal = flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL);
  self->name = new std::string(key);
  self->deleteOnClose = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
  // data was looked up before the creation above, so null means that this call made the file.
  self->syncFolder = journal && !data;
  self->base.pMethods = &kMethods;
  if (outFlags) *outFlags = flags;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncFolder) {
  if (!g_disk->Operation()) return SQLITE_IOERR_DELETE;
  PowerCutVfs::File* data = Find(name);
  if (!data) return SQLITE_IOERR_DELETE_NOENT;
  data->exists = false;
  if (syncFolder) g_disk->SyncFolder();
  return SQLITE_OK;
}

int Access(sqlite3_vfs*, const char* name, int, int* result) {
  *result = Find(name) != nullptr;
  return SQLITE_OK;
}

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

int Randomness(sqlite3_vfs*, int size, char* out) { return g_previous->xRandomness(g_previous, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return g_previous->xSleep(g_previous, microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return g_previous->xCurrentTime(g_previous, now); }
int GetLastError(sqlite3_vfs*, int, char*) { return 0; }

sqlite3_vfs g_vfs = {
    1, sizeof(OpenFile), 512, nullptr, "powercut", nullptr, Open, Delete, Access, FullPathname,
    nullptr, nullptr, nullptr, nullptr, Randomness, Sleep, CurrentTime, GetLastError,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PowerCutVfs::PowerCutVfs() {
  if (g_disk) throw std::logic_error("one PowerCutVfs at a time");
  g_disk = this;
  // Looked up before registering, as afterwards the default would be g_vfs itself.
  g_previous = sqlite3_vfs_find(nullptr);
  sqlite3_vfs_register(&g_vfs, 1);
}

PowerCutVfs::~PowerCutVfs() {
  sqlite3_vfs_unregister(&g_vfs);
  if (g_previous) sqlite3_vfs_register(g_previous, 1);
  g_disk = nullptr;
}

void PowerCutVfs::CutAt(long count) {
  operations_ = 0;
  cutAt_ = count;
}

void PowerCutVfs::CutNow() {
  off_ = true;
  for (auto it = files_.begin(); it != files_.end();) {
    File& file = it->second;
    if (!file.existsDurably) {
      it = files_.erase(it);
      continue;
    }
    // Brings back a file whose deletion had not reached the folder.
    file.exists = true;
    file.current = file.durable;
    ++it;
  }
}

void PowerCutVfs::PowerOn() {
  off_ = false;
  operations_ = 0;
  cutAt_ = 0;
}

void PowerCutVfs::SyncEverything() {
  for (auto it = files_.begin(); it != files_.end();) {
    if (!it->second.exists) {
      it = files_.erase(it);
      continue;
    }
    it->second.durable = it->second.current;
    it->second.existsDurably = true;
    ++it;
  }
}

bool PowerCutVfs::Operation() {
  if (off_) return false;
  ++operations_;
  // With cutAt_ at 3, operations 1 and 2 go through and the third cuts the power and fails. Later
  // calls return before counting, so operations_ stays at 3.
  if (cutAt_ > 0 && operations_ >= cutAt_) {
    CutNow();
    return false;
  }
  return true;
}

void PowerCutVfs::SyncFolder() {
  // Settles existence for the whole disk but no bytes: a new file that was never synced itself is
  // empty after a cut.
  for (auto& [name, file] : files_) file.existsDurably = file.exists;
}
