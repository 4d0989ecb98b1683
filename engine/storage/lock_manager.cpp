#include "engine/storage/lock_manager.h"

#include <algorithm>
#include <chrono>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_sync.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/database_services.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/io_section.h"
#include "engine/storage/lock_queue.h"

namespace norvex {
namespace {

// How long Open keeps trying to create and to open the lock file, in milliseconds.
constexpr uint32_t kDiskOpenLimit = 3;
constexpr uint32_t kMemoryOpenLimit = 130;
// The lock-file locks wait this many seconds.
constexpr int32_t kLockFileTimeout = 90;
// The longest list a lock file can hold: 4,096 entries of at most 256 bytes, after the 4 bytes of L.
constexpr int64_t kMaxListLength = 4 + int64_t{NORVEX_MAX_LOCK_TABLES} * 256;
// Read-lock polls wait this long at most between two tries.
constexpr uint32_t kPollSleep = 1;

bool Elapsed(uint32_t start, uint32_t limit) { return OSCalcElapsedTime(start, OSGetTickCount()) >= limit; }

// Counts a poll as a lock wait of the engine while it lasts.
class TLockWait {
 public:
  explicit TLockWait(TNORVEXEngineManager& engine) : FEngine(engine) { FEngine.EnterLockWait(); }
  ~TLockWait() { FEngine.LeaveLockWait(); }
  TLockWait(const TLockWait&) = delete;
  TLockWait& operator=(const TLockWait&) = delete;

 private:
  TNORVEXEngineManager& FEngine;
};

}  // namespace

TNORVEXDatabaseLockManager::TNORVEXDatabaseLockManager(TNORVEXDatabaseServices& owner)
    : FDatabaseManager(owner), FLockFile(owner.GetEngineManager().FileServices(), this) {}

TNORVEXDatabaseLockManager::~TNORVEXDatabaseLockManager() {
  FTableLockManagers.clear();
  FLockFile.CloseFile();
}

TNORVEXEngineManager& TNORVEXDatabaseLockManager::Engine() const { return FDatabaseManager.GetEngineManager(); }

std::string TNORVEXDatabaseLockManager::ProperDatabaseName() const {
  return FDatabaseManager.GetProperDatabaseName();
}

void TNORVEXDatabaseLockManager::RaiseLockError(uint16_t code, const std::string& tableName) const {
  // A wait that the stop ended says so, not that the lock was refused.
  const bool wait = code == NORVEX_LOCKREADLOCK || code == NORVEX_LOCKWRITELOCK || code == NORVEX_READLOCK ||
                    code == NORVEX_WRITELOCK || code == NORVEX_TRANSLOCK;
  if (wait && Engine().Stopping()) code = NORVEX_SERVERSTOPPING;
  Engine().RaiseError(code, {.DatabaseName = ProperDatabaseName(), .TableName = tableName});
}

// ---- Opening ----

void TNORVEXDatabaseLockManager::Open() {
  const bool inMemory = FDatabaseManager.GetInMemory();
  FLockFile.SetFileName(FDatabaseManager.GetDirectory() + Engine().FLockFileName);
  FLockFile.SetInMemory(inMemory);
  FLockFile.SetHidden(true);
  const uint32_t limit = inMemory ? kMemoryOpenLimit : kDiskOpenLimit;

  // Each loop makes one attempt at least: a thread that lost the processor for the whole limit before its
  // first look would otherwise use the database read-only and without locks.
  uint32_t start = OSGetTickCount();
  bool first = true;
  while (!FLockFile.Exists() && (first || !Elapsed(start, limit))) {
    first = false;
    try {
      CreateLockFile();
      break;
    } catch (...) {
      // Another process may be creating the file at this moment, or the directory cannot be written: look
      // again until the limit, then use what exists (or nothing, read-only).
      OSYieldThread();
    }
  }

  if (!FLockFile.Exists()) {
    FReadOnly = true;
    return;
  }
  start = OSGetTickCount();
  first = true;
  while (FLockFile.Exists() && (first || !Elapsed(start, limit))) {
    first = false;
    try {
      FLockFile.OpenFile();
      // A descriptor opened only for reading takes shared locks, which exclude nobody: no locking at all then.
      FReadOnly = FLockFile.MarkedReadOnly() || FLockFile.ReadOnly();
      if (FTableLockManagers.empty()) {
        ReadLockFile();
        try {
          ReadTables();
        } catch (...) {
          ReadUnlockFile();
          throw;
        }
        ReadUnlockFile();
      }
      break;
    } catch (...) {
      // Swallowed as above; a file that stays unreadable leaves the list empty, and its next read raises.
      OSYieldThread();
    }
  }
  if (!FLockFile.IsOpen()) FReadOnly = true;
}

void TNORVEXDatabaseLockManager::CreateLockFile() {
  TNORVEXEngineManager& engine = Engine();
  const bool inMemory = FLockFile.InMemory();
  // Never the data extension: a leftover of a creator that died must not look like a table.
  const std::string extension = OSCompareFileNames(".tmp", engine.FDataExtension) == 0 ? ".tm$" : ".tmp";
  const std::string temporaryName =
      engine.GetTempFileName(FDatabaseManager.GetDirectory(), extension, inMemory, true);
  if (temporaryName.empty()) RaiseLockError(NORVEX_WRITEERR, FLockFile.FileName());

  TNORVEXEngineFile temporary(engine.FileServices(), this);
  temporary.SetFileName(temporaryName);
  temporary.SetInMemory(inMemory);
  temporary.SetHidden(true);
  temporary.SetExclusive(true);
  bool renamed = false;
  try {
    temporary.CreateFile();
    FUpdateCount = 0;
    PopulateTables();
    WriteListTo(temporary);
    temporary.CloseFile();
    if (FCreationHook) FCreationHook(temporaryName);
    // Refuses an existing name: when another creator's list is there first, it stands.
    renamed = engine.RenameFile(temporaryName, inMemory, FLockFile.FileName()) == 0;
  } catch (...) {
    temporary.CloseFile();
    // The first failure is the one reported; a temporary file that cannot be removed is only a stray file.
    (void)engine.TryDeleteFile(temporaryName, inMemory);
    FTableLockManagers.clear();
    throw;
  }
  if (!renamed) {
    // Our own unused temporary file: failing to remove it leaves a stray file and changes nothing else.
    (void)engine.TryDeleteFile(temporaryName, inMemory);
    // The winner's list is read when the file is opened.
    FTableLockManagers.clear();
    FUpdateCount = 0;
    if (!FLockFile.Exists()) RaiseLockError(NORVEX_WRITEERR, FLockFile.FileName());
  }
}

// ---- The table list ----

int32_t TNORVEXDatabaseLockManager::FindTable(const std::string& tableName) const {
  for (size_t i = 0; i < FTableLockManagers.size(); ++i)
    if (OSCompareFileNames(FTableLockManagers[i]->TableName(), tableName) == 0) return static_cast<int32_t>(i);
  return -1;
}

void TNORVEXDatabaseLockManager::CheckTableLimit() const {
  if (TableCount() >= NORVEX_MAX_LOCK_TABLES) RaiseLockError(NORVEX_DATABASEFULL);
}

TNORVEXTableLockManager* TNORVEXDatabaseLockManager::AddTable(const std::string& tableName) {
  WriteLockFile();
  TNORVEXTableLockManager* manager = nullptr;
  try {
    ReadTables();
    const int32_t index = FindTable(tableName);
    if (index >= 0) {
      manager = FTableLockManagers[index].get();
    } else {
      CheckTableLimit();
      FTableLockManagers.push_back(std::make_unique<TNORVEXTableLockManager>(*this, TableCount() + 1, tableName));
      try {
        WriteTables();
      } catch (...) {
        // Not in the file, so not this table's ID: another process may give the ID to another name.
        FTableLockManagers.pop_back();
        throw;
      }
      manager = FTableLockManagers.back().get();
    }
  } catch (...) {
    try {
      WriteUnlockFile();
    } catch (...) {
      // The error that stopped the addition is the one the caller needs.
    }
    throw;
  }
  WriteUnlockFile();
  return manager;
}

void TNORVEXDatabaseLockManager::PopulateTables() {
  FTableLockManagers.clear();
  std::vector<std::string> names;
  FDatabaseManager.ListTableNames(names, false);
  // Tables beyond the database-wide ranges get no ID; they cannot be opened shared (AddTable raises 9480).
  const size_t count = std::min<size_t>(names.size(), NORVEX_MAX_LOCK_TABLES);
  for (size_t i = 0; i < count; ++i)
    FTableLockManagers.push_back(
        std::make_unique<TNORVEXTableLockManager>(*this, static_cast<int32_t>(i) + 1, names[i]));
}

std::vector<uint8_t> TNORVEXDatabaseLockManager::ListBytes() const {
  int64_t length = 4;
  for (const auto& manager : FTableLockManagers) length += manager->EntrySize();
  std::vector<uint8_t> bytes(static_cast<size_t>(4 + length));
  PutU32(bytes.data(), FUpdateCount);
  PutU32(bytes.data() + 4, static_cast<uint32_t>(length));
  uint8_t* entry = bytes.data() + 8;
  for (const auto& manager : FTableLockManagers) entry += manager->Write(entry);
  return bytes;
}

void TNORVEXDatabaseLockManager::WriteListTo(TNORVEXEngineFile& file) {
  const uint32_t previous = FUpdateCount;
  FUpdateCount = static_cast<uint32_t>(WrapIncInteger(static_cast<int32_t>(FUpdateCount)));
  try {
    const std::vector<uint8_t> bytes = ListBytes();
    TNORVEXIOSection section(file);
    file.Seek(0);
    file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    file.Flush();
  } catch (...) {
    FUpdateCount = previous;
    throw;
  }
}

void TNORVEXDatabaseLockManager::WriteTables() {
  if (FReadOnly) return;
  WriteListTo(FLockFile);
}

void TNORVEXDatabaseLockManager::ReadTables() {
  if (FReadOnly) return;
  const auto refuse = [this] { RaiseLockError(NORVEX_READERR, FLockFile.ProperFileName()); };
  TNORVEXIOSection section(FLockFile);
  FLockFile.Seek(0);
  uint8_t head[4];
  FLockFile.Read(head, 4, false);
  const uint32_t count = GetU32(head);
  if (count == FUpdateCount) return;
  FLockFile.Read(head, 4, false);
  const int64_t length = GetU32(head);
  if (length < 4 || length > kMaxListLength || 4 + length > FLockFile.GetSize()) refuse();
  std::vector<uint8_t> block(static_cast<size_t>(length - 4));
  if (!block.empty()) FLockFile.Read(block.data(), static_cast<int32_t>(block.size()), false);

  // Check the whole block before anything changes.
  size_t entries = 0;
  for (size_t pos = 0; pos < block.size(); pos += 1 + block[pos]) {
    if (pos + 1 + block[pos] > block.size() || ++entries > NORVEX_MAX_LOCK_TABLES) refuse();
  }
  FUpdateCount = count;
  int32_t id = 1;
  for (size_t pos = 0; pos < block.size(); pos += 1 + block[pos], ++id) {
    if (id > TableCount()) {
      auto manager = std::make_unique<TNORVEXTableLockManager>(*this, id, std::string());
      manager->Read(block.data() + pos);
      FTableLockManagers.push_back(std::move(manager));
    }
  }
}

// ---- Polled locks ----

uint16_t TNORVEXDatabaseLockManager::DrawSlot() { return MaximumWord(Engine().RandomNumber(65535), 1); }

bool TNORVEXDatabaseLockManager::ReadLock(uint16_t& slot, int64_t base, int32_t timeoutSeconds) {
  slot = DrawSlot();
  if (FReadOnly) return true;
  const uint32_t limit = static_cast<uint32_t>(std::max(timeoutSeconds, 0)) * 1000u;
  const uint32_t start = OSGetTickCount();
  TNORVEXLockQueues& queues = TNORVEXLockQueues::Instance();
  uint64_t releases = queues.ReleaseCount();
  if (FLockFile.LockRegion(base + slot - 1, 1, true)) return true;
  const TLockWait wait(Engine());
  for (;;) {
    if (Elapsed(start, limit) || Engine().Stopping()) return false;
    // A writer of this process that held the slot wakes the reader as it lets go; one of another process is
    // seen by the next poll.
    queues.AwaitRelease(releases, std::chrono::milliseconds(kPollSleep));
    releases = queues.ReleaseCount();
    slot = DrawSlot();
    if (FLockFile.LockRegion(base + slot - 1, 1, true)) return true;
  }
}

bool TNORVEXDatabaseLockManager::ReadUnlock(uint16_t slot, int64_t base) {
  if (FReadOnly) return true;
  if (!FLockFile.LockRegion(base + slot - 1, 1, false)) return false;
  // A writer of this process waiting for a range over the slot tries at once, not at its next poll: with
  // readers coming and going it would otherwise rarely find the range empty.
  TNORVEXLockQueues::Instance().ReleasedWithin(FLockFile.FileName(), FLockFile.InMemory(), base + slot - 1);
  return true;
}

TNORVEXLockQueues::TKey TNORVEXDatabaseLockManager::QueueKey(int64_t offset, int64_t length) const {
  return {.FileName = TrimText(FLockFile.FileName()), .InMemory = FLockFile.InMemory(), .Offset = offset,
          .Length = length};
}

bool TNORVEXDatabaseLockManager::WriteLock(int64_t offset, int64_t length, int32_t timeoutSeconds) {
  if (FReadOnly) return true;
  const uint32_t limit = static_cast<uint32_t>(std::max(timeoutSeconds, 0)) * 1000u;
  const uint32_t start = OSGetTickCount();
  // The writers of this process take their turns in the order they came; the file lock decides among
  // processes.
  TNORVEXLockQueues::TTicket ticket(TNORVEXLockQueues::Instance(), QueueKey(offset, length));
  bool heldHere = false;
  const auto attempt = [&] {
    if (FLockFile.LockRegion(offset, length, true)) {
      ticket.Took();
      return true;
    }
    heldHere = FLockFile.RegionHeldHere(offset, length);
    return false;
  };
  if (ticket.AwaitTurn() && attempt()) return true;
  const TLockWait wait(Engine());
  for (;;) {
    const uint32_t elapsed = OSCalcElapsedTime(start, OSGetTickCount());
    if (elapsed >= limit || Engine().Stopping()) return false;
    if (ticket.AwaitTurn(heldHere, std::chrono::milliseconds(limit - elapsed)) && attempt()) return true;
  }
}

bool TNORVEXDatabaseLockManager::WriteUnlock(int64_t offset, int64_t length) {
  if (FReadOnly) return true;
  if (!FLockFile.LockRegion(offset, length, false)) return false;
  TNORVEXLockQueues::Instance().Released(QueueKey(offset, length));
  return true;
}

// ---- Lock-file and database locks ----

void TNORVEXDatabaseLockManager::ReadLockFile() {
  if (!ReadLock(FLockSlot, DatabaseFileArea(Engine().LockLayout()).Offset, kLockFileTimeout))
    RaiseLockError(NORVEX_LOCKREADLOCK);
}

void TNORVEXDatabaseLockManager::ReadUnlockFile() {
  if (!ReadUnlock(FLockSlot, DatabaseFileArea(Engine().LockLayout()).Offset)) RaiseLockError(NORVEX_LOCKREADUNLOCK);
}

void TNORVEXDatabaseLockManager::WriteLockFile() {
  const TNORVEXLockRange area = DatabaseFileArea(Engine().LockLayout());
  if (!WriteLock(area.Offset, area.Length, kLockFileTimeout)) RaiseLockError(NORVEX_LOCKWRITELOCK);
}

void TNORVEXDatabaseLockManager::WriteUnlockFile() {
  const TNORVEXLockRange area = DatabaseFileArea(Engine().LockLayout());
  if (!WriteUnlock(area.Offset, area.Length)) RaiseLockError(NORVEX_LOCKWRITEUNLOCK);
}

void TNORVEXDatabaseLockManager::SetAllStates(TNORVEXLockState state, bool on) {
  for (const auto& manager : FTableLockManagers) {
    if (on) {
      manager->Include(state);
    } else {
      manager->Exclude(state);
    }
  }
}

void TNORVEXDatabaseLockManager::TransLockDatabase() {
  const TNORVEXLockRange area = TransactionArea(Engine().LockLayout());
  if (!WriteLock(area.Offset, area.Length, Engine().FTransLockTimeout)) RaiseLockError(NORVEX_TRANSLOCK);
  SetAllStates(TNORVEXLockState::lsTransLocked, true);
}

void TNORVEXDatabaseLockManager::TransUnlockDatabase() {
  const TNORVEXLockRange area = TransactionArea(Engine().LockLayout());
  if (!WriteUnlock(area.Offset, area.Length)) RaiseLockError(NORVEX_TRANSUNLOCK);
  SetAllStates(TNORVEXLockState::lsTransLocked, false);
}

void TNORVEXDatabaseLockManager::TransWriteLockDatabase() {
  const TNORVEXLockRange area = AllTablesArea(Engine().LockLayout());
  if (!WriteLock(area.Offset, area.Length, Engine().FWriteLockTimeout)) RaiseLockError(NORVEX_TRANSLOCK);
  SetAllStates(TNORVEXLockState::lsWriteLocked, true);
}

void TNORVEXDatabaseLockManager::TransWriteUnlockDatabase() {
  const TNORVEXLockRange area = AllTablesArea(Engine().LockLayout());
  if (!WriteUnlock(area.Offset, area.Length)) RaiseLockError(NORVEX_TRANSUNLOCK);
  SetAllStates(TNORVEXLockState::lsWriteLocked, false);
}

void TNORVEXDatabaseLockManager::TransWriteUnlockAndUnlockDatabase() {
  const TNORVEXLockRange write = AllTablesArea(Engine().LockLayout());
  const TNORVEXLockRange trans = TransactionArea(Engine().LockLayout());
  if (FReadOnly || write.Offset + write.Length != trans.Offset ||
      !FLockFile.UnlockRegionRun(write.Offset, write.Length + trans.Length)) {
    // Apart, or refused as a whole (nothing was unlocked then): each on its own, with its own error.
    TransWriteUnlockDatabase();
    TransUnlockDatabase();
    return;
  }
  TNORVEXLockQueues& queues = TNORVEXLockQueues::Instance();
  queues.Released(QueueKey(write.Offset, write.Length));
  SetAllStates(TNORVEXLockState::lsWriteLocked, false);
  queues.Released(QueueKey(trans.Offset, trans.Length));
  SetAllStates(TNORVEXLockState::lsTransLocked, false);
}

}  // namespace norvex
