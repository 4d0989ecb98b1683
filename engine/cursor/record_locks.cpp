// Record locks of a cursor, taken through the table manager.
#include "engine/cursor/cursor.h"
#include "engine/storage/data_file.h"

namespace norvex {

bool TNORVEXCursor::LockRecord(int32_t recordToLock) {
  if (FExclusive || FMarkedReadOnly) return false;
  if (IsRemote()) return RemoteLockRecord(recordToLock);
  if (recordToLock == 0) recordToLock = FCurrentRecord->Number();
  return LockThroughTableManager([this, recordToLock] { return FTableManager->LockRecord(recordToLock); });
}

bool TNORVEXCursor::LockRecordRun(int32_t first, int32_t count) {
  if (FExclusive || FMarkedReadOnly || IsRemote()) return false;
  bool taken = false;
  LockThroughTableManager([&] { return FTableManager->LockRecordRun(first, count, taken); });
  return taken;
}

void TNORVEXCursor::ReleaseRecordRuns() {
  if (FExclusive || FMarkedReadOnly || IsRemote()) return;
  FTableManager->ReleaseRecordRuns();
}

bool TNORVEXCursor::LockThroughTableManager(const std::function<bool()>& lock) {
  // The table manager leaves a read lock of its change detection held: it is given back here unless the
  // caller held one before.
  const bool readLockedBefore = TableIsReadLocked();
  bool changed = false;
  try {
    changed = lock();
  } catch (...) {
    if (!readLockedBefore && TableIsReadLocked()) FTableManager->ReadUnlockTable();
    throw;
  }
  if (!readLockedBefore && TableIsReadLocked()) FTableManager->ReadUnlockTable();
  if (changed || PerformChangeDetection()) {
    // Refreshing reads the table: a read lock it takes on the way goes back too, or other processes could
    // not write until this cursor's next operation.
    ForceRefresh();
    if (!readLockedBefore && TableIsReadLocked()) FTableManager->ReadUnlockTable();
    return true;
  }
  return false;
}

void TNORVEXCursor::UnlockRecord(int32_t recordToUnlock, bool noRemoteCall) {
  if (FExclusive || FMarkedReadOnly) return;
  if (IsRemote()) return RemoteUnlockRecord(recordToUnlock, noRemoteCall);
  FTableManager->UnlockRecord(recordToUnlock);
  // The edit that locked the record holds it no longer: its cancel has nothing to give back.
  if (recordToUnlock == FEditRecordNumber) FEditRecordNumber = 0;
}

bool TNORVEXCursor::RecordIsLocked() const {
  if (FTableManager == nullptr) return false;
  // A remote cursor knows its current record by the number the server reported.
  return FTableManager->RecordIsLocked(IsRemote() ? FCurRecordNumber : FCurrentRecord->Number());
}

}  // namespace norvex
