/*
 * Tracks one table's read, write and transaction locks and reads and writes its name as a
 * length-prefixed entry. Lock calls derive byte positions from the engine's lock layout and
 * FTableID, then pass them to FLockManager. FLockStates records what is held, so repeated locks
 * and unlocks return early without another request. A state bit changes only after the matching
 * request succeeds; a refusal goes to RaiseLockError.
 */
#include <algorithm>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/lock_manager.h"

namespace norvex {

void TNORVEXTableLockManager::Read(const uint8_t* entry) {
  FTableName.assign(reinterpret_cast<const char*>(entry + 1), entry[0]);
}

// The name counts for at most 255 bytes so that its length fits the leading byte: a 300-byte name
// gives an entry of 256 and is cut by Write.
int32_t TNORVEXTableLockManager::EntrySize() const {
  return 1 + static_cast<int32_t>(std::min<size_t>(FTableName.size(), 255));
}

int32_t TNORVEXTableLockManager::Write(uint8_t* entry) const {
  const int32_t size = EntrySize();
  entry[0] = static_cast<uint8_t>(size - 1);
  std::memcpy(entry + 1, FTableName.data(), static_cast<size_t>(size - 1));
  return size;
}

bool TNORVEXTableLockManager::ReadLock() {
  // Any held state refuses the read lock, the transaction lock included. True means this call took
  // it, which tells ReadLockTable to run change detection.
  if (FLockStates != 0) return false;
  const TNORVEXEngineManager& engine = FLockManager.Engine();
  const int64_t base = TableLockArea(engine.LockLayout(), FTableID).Offset;
  if (!FLockManager.ReadLock(FReadLockSlot, base, engine.FReadLockTimeout))
    FLockManager.RaiseLockError(NORVEX_READLOCK, FTableName);
  Include(TNORVEXLockState::lsReadLocked);
  return true;
}

void TNORVEXTableLockManager::ReadUnlock() {
  if (!Holds(TNORVEXLockState::lsReadLocked)) return;
  const int64_t base = TableLockArea(FLockManager.Engine().LockLayout(), FTableID).Offset;
  if (!FLockManager.ReadUnlock(FReadLockSlot, base)) FLockManager.RaiseLockError(NORVEX_READUNLOCK, FTableName);
  Exclude(TNORVEXLockState::lsReadLocked);
}

bool TNORVEXTableLockManager::WriteLock(bool transLock) {
  if (Holds(TNORVEXLockState::lsWriteLocked)) return false;
  const TNORVEXEngineManager& engine = FLockManager.Engine();
  const int64_t transByte = TableTransLockByte(engine.LockLayout(), FTableID);
  bool tookTransByte = false;
  if (transLock && !Holds(TNORVEXLockState::lsTransLocked)) {
    if (!FLockManager.WriteLock(transByte, 1, engine.FWriteLockTimeout))
      FLockManager.RaiseLockError(NORVEX_WRITELOCK, FTableName);
    Include(TNORVEXLockState::lsTransLocked);
    tookTransByte = true;
  }
  const TNORVEXLockRange area = TableLockArea(engine.LockLayout(), FTableID);
  if (FLockManager.WriteLock(area.Offset, area.Length, engine.FWriteLockTimeout)) {
    Include(TNORVEXLockState::lsWriteLocked);
    // The result reports the transaction byte, not the write range: with transLock false, or
    // lsTransLocked already set, the range is now held and the result is still false.
    return tookTransByte;
  }
  if (tookTransByte) {
    // The refusal is the error to report; a byte this call took and now held by nobody else is released.
    FLockManager.WriteUnlock(transByte, 1);
    Exclude(TNORVEXLockState::lsTransLocked);
  }
  FLockManager.RaiseLockError(NORVEX_WRITELOCK, FTableName);
}

void TNORVEXTableLockManager::WriteUnlock(bool transUnlock) {
  if (!Holds(TNORVEXLockState::lsWriteLocked)) return;
  const TNORVEXEngineManager& engine = FLockManager.Engine();
  const TNORVEXLockRange area = TableLockArea(engine.LockLayout(), FTableID);
  if (!FLockManager.WriteUnlock(area.Offset, area.Length)) FLockManager.RaiseLockError(NORVEX_WRITEUNLOCK, FTableName);
  // Cleared before the transaction byte is released, so if that second release fails,
  // lsTransLocked alone remains and TransUnlock can try again.
  Exclude(TNORVEXLockState::lsWriteLocked);
  if (transUnlock && Holds(TNORVEXLockState::lsTransLocked)) {
    if (!FLockManager.WriteUnlock(TableTransLockByte(engine.LockLayout(), FTableID), 1))
      FLockManager.RaiseLockError(NORVEX_WRITEUNLOCK, FTableName);
    Exclude(TNORVEXLockState::lsTransLocked);
  }
}

bool TNORVEXTableLockManager::TransLock() {
  // False means the byte was already held, so the caller did not take it here.
  if (Holds(TNORVEXLockState::lsTransLocked)) return false;
  const TNORVEXEngineManager& engine = FLockManager.Engine();
  if (!FLockManager.WriteLock(TableTransLockByte(engine.LockLayout(), FTableID), 1, engine.FTransLockTimeout))
    FLockManager.RaiseLockError(NORVEX_TRANSLOCK);
  Include(TNORVEXLockState::lsTransLocked);
  return true;
}

void TNORVEXTableLockManager::TransUnlock() {
  if (!Holds(TNORVEXLockState::lsTransLocked)) return;
  if (!FLockManager.WriteUnlock(TableTransLockByte(FLockManager.Engine().LockLayout(), FTableID), 1))
    FLockManager.RaiseLockError(NORVEX_TRANSUNLOCK);
  Exclude(TNORVEXLockState::lsTransLocked);
}

}  // namespace norvex
