// A walk through the filter keys that places the index position only when it is asked for. Each step of a
// walk over a sparse filter lands on a record its activation has just read into the cache; descending the
// index to it would cost a leaf page, and the leaf of each such record is another one. The step stands on
// the record by its slot and leaves the descent to the first operation that needs the page position.
#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"

namespace norvex {

bool TNORVEXCursor::DeferFilterKeyPosition(int32_t index) {
  // Under a read lock (strict change detection, or a restart on the way) the descent reads what the lock
  // covers, as it always did.
  if (FCurrentPage == nullptr || FKeySize == 0 || FFilterKeySlots.size() != FFilterKeys.size() ||
      GetRecordCount() == 0 || TableIsReadLocked())
    return false;
  const auto at = static_cast<size_t>(index);
  const int32_t slot = FFilterKeySlots[at];
  // A record the cache does not hold is read with the read-ahead of its leaf: the step descends for it.
  if (!FTableManager->HoldsRecord(slot)) return false;
  if (FDeferredKey.size() < NORVEX_KEY_BUFFER_SIZE) FDeferredKey.assign(NORVEX_KEY_BUFFER_SIZE, 0);
  std::memcpy(FDeferredKey.data(), FFilterKeys[at].data(), FKeySize);
  FCurRecordNumber = slot;
  FPositionDeferred = true;
  return true;
}

void TNORVEXCursor::PlaceFilterKeyPosition() {
  if (!FPositionDeferred) return;
  FPositionDeferred = false;
  const bool bof = FBOF;
  const bool eof = FEOF;
  bool restart = false;
  if (FindFilterKey(FDeferredKey.data(), restart)) {
    FBOF = bof;
    FEOF = eof;
    return;
  }
  if (!restart) {
    ResetIndexPosition();
    return;
  }
  // The table changed since the step: the record stood on is found again as after any detected change, its
  // current contents checked against the filters.
  int32_t restarts = 0;
  PrepareRestart(restarts);
  RebuildFilterKeys();
  RepositionCurrentRecord();
}

void TNORVEXCursor::PlaceFilterKeyPositionForAccessor() const {
  if (!FPositionDeferred) return;
  // Cursors are never const objects: the accessors that report the position place it first.
  auto* self = const_cast<TNORVEXCursor*>(this);
  const bool heldBefore = TableIsReadLocked();
  try {
    self->PlaceFilterKeyPosition();
  } catch (...) {
    if (!heldBefore && TableIsReadLocked()) self->ReadUnlockTable();
    throw;
  }
  if (!heldBefore && TableIsReadLocked()) self->ReadUnlockTable();
}

}  // namespace norvex
