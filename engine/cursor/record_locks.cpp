// Record locks of a cursor, taken through the table manager.
#include "engine/cursor/cursor.h"
#include "engine/storage/data_file.h"

namespace norvex {

bool TNORVEXCursor::LockRecord(int32_t recordToLock) {
  if (FExclusive || FMarkedReadOnly) return false;
  if (recordToLock == 0) recordToLock = FCurrentRecord->Number();
  // The table manager leaves a read lock of its change detection held: it is given back here unless the
  // caller held one before.
  const bool readLockedBefore = TableIsReadLocked();
  bool changed = false;
  try {
    changed = FTableManager->LockRecord(recordToLock);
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

void TNORVEXCursor::UnlockRecord(int32_t recordToUnlock, bool /*noRemoteCall*/) {
  if (FExclusive || FMarkedReadOnly) return;
  FTableManager->UnlockRecord(recordToUnlock);
}

bool TNORVEXCursor::RecordIsLocked() const {
  return FTableManager != nullptr && FTableManager->RecordIsLocked(FCurrentRecord->Number());
}

}  // namespace norvex
