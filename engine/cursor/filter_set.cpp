// The cursor's record set without filters of its own: which filters are in effect, the filter bitmap of
// physical navigation, and the visibility test of one record. The filter layer supplies the active filters'
// bitmaps, their evaluation and the filter keys through the hooks; here none is active.
#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

void TNORVEXCursor::CheckForActiveFilters() {
  FFiltersInEffect = AnyFilterActive() || FIndexPos == NORVEX_INDEX_POS_PHYSICAL;
}

bool TNORVEXCursor::ClearFreeChain(TNORVEXSparseBitmap& bitmap, int32_t& cleared) {
  cleared = 0;
  uint8_t bytes[NORVEX_DATA_HEADER_SIZE];
  FTableManager->GetDataHeader(bytes);
  TNORVEXDataHeader header;
  ReadDataHeader(bytes, header);
  const int32_t used = GetPhysicalRecordsUsed();
  // At most one step per slot: a chain that loops or leaves the slots in use ends the walk.
  int32_t slot = header.NextFreeRecord;
  for (int32_t steps = 0; slot >= 1 && slot <= used && steps < used && bitmap.BitSet(slot); ++steps) {
    TNORVEXRecord* record = nullptr;
    if (!GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, false)) return false;
    const bool free = record->GetStatus() == NORVEX_RECORD_DELETED;
    const int32_t next = record->GetOriginalNumber();
    PutRecord(record);
    if (!free) break;  // a chain into a live record: the live record stays visible
    bitmap.ClearBit(slot, false);
    ++cleared;
    slot = next;
  }
  return true;
}

void TNORVEXCursor::RebuildFilterBitmap() {
  if (!FFiltersInEffect) return;
  const int32_t used = GetPhysicalRecordsUsed();
  FFilterBitmap->SetBitCount(used);
  if (used == 0) {
    FFilterBitmap->ClearBits();
    FFilterRecordCount = 0;
    return;
  }
  if (FRangeInEffect && FIndexPos != NORVEX_INDEX_POS_PHYSICAL) {
    FFilterBitmap->Assign(*FRangeBitmap);
    FFilterBitmap->SetBitCount(used);
    AndActiveFilterBitmaps(*FFilterBitmap);
    FFilterRecordCount =
        static_cast<int32_t>(std::min<int64_t>(FFilterBitmap->TotalBitsSet(), GetTotalRecordCount()));
    return;
  }
  if (AnyFilterActive()) {
    FFilterBitmap->SetBits();
    AndActiveFilterBitmaps(*FFilterBitmap);
    FFilterRecordCount = static_cast<int32_t>(FFilterBitmap->TotalBitsSet());
    return;
  }
  // Physical navigation without filters: every slot in use but the free ones, counted as shown. A cache's
  // deleted slots join no chain: every slot is read.
  if (FCachedUpdates) {
    FFilterBitmap->SetBits();
    NavigateNonDeletedRecords(*FFilterBitmap);
    FFilterRecordCount = static_cast<int32_t>(FFilterBitmap->TotalBitsSet());
    return;
  }
  // Every slot up to the bit count is set, and the chain clears only set bits: the count needs no walk over
  // the whole bitmap, which a cursor appending one record per refresh would otherwise pay each time.
  int32_t restarts = 0;
  int32_t cleared = 0;
  for (;;) {
    FFilterBitmap->SetBits();
    if (ClearFreeChain(*FFilterBitmap, cleared)) break;
    PrepareRestart(restarts);
    FFilterBitmap->SetBitCount(GetPhysicalRecordsUsed());
  }
  FFilterRecordCount = FFilterBitmap->BitCount() - cleared;
}

bool TNORVEXCursor::VerifyRecordInSet(int32_t recordNumber, const uint8_t* recordBuffer) {
  if (GetPhysicalRecordsUsed() == 0) return false;
  if (recordBuffer[NORVEX_RECORD_STATUS_POS] == NORVEX_RECORD_DELETED) {
    // Also in physical navigation, and on a cached-updates cursor, whose free slots are not chained.
    if (FFiltersInEffect) {
      ClearRecordFromFilters(recordNumber);
      if (FFilterBitmap->BitSet(recordNumber)) {
        FFilterBitmap->ClearBit(recordNumber, false);
        if (FFilterRecordCount > 0) --FFilterRecordCount;
      }
    }
    return false;
  }
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) return true;
  bool inRange = true;
  if (FRangeInEffect) {
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    GetKeyValues(recordBuffer, key.data());
    inRange = !KeyBelowBegin(key.data()) && !KeyAboveEnd(key.data());
    if (FFiltersInEffect) {
      if (inRange)
        FRangeBitmap->SetBit(recordNumber);
      else
        FRangeBitmap->ClearBit(recordNumber, false);
    }
  }
  if (!FFiltersInEffect) return inRange;
  const bool passes = VerifyActiveFilters(recordNumber, recordBuffer);
  return inRange && passes;
}

}  // namespace norvex
