// Upkeep of the range and filter bitmaps and of the filter keys when one record changes or goes, and the
// filter keys themselves: the sorted keys of the passing records, kept while few records pass.
#include <algorithm>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/filter_scan_batch.h"
#include "engine/cursor/miss_runs.h"
#include "engine/foundation/bytes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

void TNORVEXCursor::AndActiveFilterBitmaps(TNORVEXSparseBitmap& bitmap, const TNORVEXSparseBitmap* contained) {
  // A slot appended since a filter's activation lies above its bit count: the count grows first, for the
  // contained bitmap too.
  const int32_t used = GetPhysicalRecordsUsed();
  for (TNORVEXFilter* filter : FFilters) {
    if (!filter->FIsActive) continue;
    filter->FFilterBitmap->SetBitCount(std::max(filter->FFilterBitmap->BitCount(), used));
    if (filter->FFilterBitmap.get() != contained) bitmap.AndBits(*filter->FFilterBitmap);
  }
}

bool TNORVEXCursor::VerifyActiveFilters(int32_t recordNumber, const uint8_t* recordBuffer) {
  FRangeBitmap->SetBitCount(std::max(FRangeBitmap->BitCount(), GetPhysicalRecordsUsed()));
  bool passes = true;
  // Every filter runs, so that each bitmap holds the record's answer.
  for (TNORVEXFilter* filter : FFilters)
    if (filter->FIsActive) passes = filter->VerifyRecord(recordNumber, recordBuffer) && passes;
  return passes;
}

void TNORVEXCursor::ClearRecordFromFilters(int32_t recordNumber) {
  FRangeBitmap->ClearBit(recordNumber, false);
  for (TNORVEXFilter* filter : FFilters)
    if (filter->FIsActive) filter->DeleteRecord(recordNumber);
}

bool TNORVEXCursor::KeyInRange(const uint8_t* recordBuffer) {
  std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE, 0);
  GetKeyValues(recordBuffer, key.data());
  return !KeyBelowBegin(key.data()) && !KeyAboveEnd(key.data());
}

void TNORVEXCursor::UpdateRecordInBitmap(int32_t recordNumber, const uint8_t* recordBuffer) {
  const int32_t used = GetPhysicalRecordsUsed();
  if (!FFiltersInEffect || used == 0) return;
  if (FRangeInEffect && FIndexPos != NORVEX_INDEX_POS_PHYSICAL) {
    FRangeBitmap->SetBitCount(std::max(FRangeBitmap->BitCount(), used));
    if (KeyInRange(recordBuffer))
      FRangeBitmap->SetBit(recordNumber);
    else
      FRangeBitmap->ClearBit(recordNumber, false);
  }
  for (TNORVEXFilter* filter : FFilters)
    if (filter->FIsActive) filter->UpdateRecord(recordNumber, recordBuffer);
}

void TNORVEXCursor::DeleteRecordInBitmap(int32_t recordNumber) {
  if (!FFiltersInEffect || GetPhysicalRecordsUsed() == 0) return;
  ClearRecordFromFilters(recordNumber);
  if (FFilterRecordCount > 0) --FFilterRecordCount;
}

void TNORVEXCursor::RebuildFilterKeys() {
  // The records are read in slot order, near ones together (the read-ahead follows the filter set from
  // FReadAheadSlot). An activation's own rebuild reads them in runs of misses: the first miss of a run takes the
  // table's read lock and checks for changes, the misses after it share both, and the lock goes back at the
  // run's end, so that a writer waits one run at most. A lock held before (the caller's, a restart's, strict
  // change detection's) stays.
  const bool releaseRuns = std::exchange(FFilterKeyRunsRelease, false) &&
                           !FDatabaseManager.SessionManager().GetStrictChangeDetection() && !TableIsReadLocked();
  FreeFilterKeys();
  const int32_t used = GetPhysicalRecordsUsed();
  if (!FFiltersInEffect || used == 0 || FIndexPos == NORVEX_INDEX_POS_PHYSICAL || FRangeInEffect ||
      FFilterRecordCount <= 0)
    return;
  const int64_t threshold = FDatabaseManager.GetEngineManager().FFilterIndexThreshhold;
  if (static_cast<int64_t>(FFilterRecordCount) * 100 > threshold * used) return;
  FFilterKeyIndexPos = FIndexPos;
  FFilterKeys.reserve(static_cast<size_t>(FFilterRecordCount));
  int32_t slot = 0;
  struct TReadAheadFromSlot {
    int32_t& Slot;
    ~TReadAheadFromSlot() { Slot = 0; }
  } readAheadFromSlot{FReadAheadSlot};
  std::vector<int32_t> slots;
  slots.reserve(static_cast<size_t>(FFilterRecordCount));
  TNORVEXMissRun run;
  // The records of a run after its first miss (which takes the lock) are read in one batch where the file
  // can.
  TFilterScanBatch batch(*this);
  const auto nextSlot = [this](int32_t& s) { return NextInFilterSet(s); };
  while (NextInFilterSet(slot)) {
    TNORVEXRecord* record = nullptr;
    FReadAheadSlot = slot;
    const bool missed = releaseRuns && !FTableManager->HoldsRecord(slot);
    if (missed && !TableIsReadLocked()) run.Restart();
    batch.Reach(slot, releaseRuns ? TNORVEXMissRun::kMaxMisses - run.Misses() : TNORVEXMissRun::kMaxMisses,
                nextSlot);
    ReadFilterRecord(slot, record);
    batch.Read();
    if (missed && run.CountMiss() && TableIsReadLocked()) {
      batch.Drop();
      ReadUnlockTable();
    }
    std::vector<uint8_t> key = NewFilterKey();
    try {
      GetKeyValues(record->Buffer(), key.data());
    } catch (...) {
      PutRecord(record);
      throw;
    }
    PutRecord(record);
    FFilterKeys.push_back(std::move(key));
    slots.push_back(slot);
  }
  // The keys are sorted with their slots beside them. Records appended in key order are read in it already.
  const auto keyLess = [this](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return CompareKeys(a.data(), b.data(), FKeySize) < 0;
  };
  if (std::is_sorted(FFilterKeys.begin(), FFilterKeys.end(), keyLess)) {
    FFilterKeySlots = std::move(slots);
    return;
  }
  std::vector<int32_t> order(FFilterKeys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
    return CompareKeys(FFilterKeys[static_cast<size_t>(a)].data(), FFilterKeys[static_cast<size_t>(b)].data(),
                       FKeySize) < 0;
  });
  std::vector<std::vector<uint8_t>> sorted;
  sorted.reserve(order.size());
  FFilterKeySlots.clear();
  FFilterKeySlots.reserve(order.size());
  for (const int32_t i : order) {
    sorted.push_back(std::move(FFilterKeys[static_cast<size_t>(i)]));
    FFilterKeySlots.push_back(slots[static_cast<size_t>(i)]);
  }
  FFilterKeys = std::move(sorted);
}

void TNORVEXCursor::EraseFilterKey(int32_t index, std::vector<uint8_t>* taken) {
  const auto at = FFilterKeys.begin() + index;
  if (taken != nullptr) *taken = std::move(*at);
  FFilterKeys.erase(at);
  if (FFilterKeySlots.size() == FFilterKeys.size() + 1)
    FFilterKeySlots.erase(FFilterKeySlots.begin() + index);
  else
    FFilterKeySlots.clear();
}

void TNORVEXCursor::UpdateRecordFilterKey(const uint8_t* oldRecordBuffer, const uint8_t* recordBuffer) {
  // The keys belong to the index they were built for; a search on another index leaves them alone.
  if (FFilterKeys.empty() || FFilterKeyIndexPos != FIndexPos) return;
  std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE, 0);
  int32_t index = 0;
  if (oldRecordBuffer != nullptr) {
    GetKeyValues(oldRecordBuffer, key.data());
    if (SearchFilterKeys(key.data(), index)) EraseFilterKey(index, &key);
  }
  const int32_t recordNumber = GetI32(recordBuffer + NORVEX_RECORD_NEXTFREE_POS);
  if (GetPhysicalRecordsUsed() == 0 || FFilterRecordCount <= 0 || !InFilterSet(recordNumber)) return;
  std::fill(key.begin(), key.end(), 0);
  GetKeyValues(recordBuffer, key.data());
  SearchFilterKeys(key.data(), index);
  const bool slotsKnown = FFilterKeySlots.size() == FFilterKeys.size();
  FFilterKeys.insert(FFilterKeys.begin() + index, std::move(key));
  if (slotsKnown)
    FFilterKeySlots.insert(FFilterKeySlots.begin() + index, recordNumber);
  else
    FFilterKeySlots.clear();
}

void TNORVEXCursor::DeleteRecordFilterKey(const uint8_t* recordBuffer) {
  if (FFilterKeys.empty() || FFilterKeyIndexPos != FIndexPos) return;
  std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE, 0);
  GetKeyValues(recordBuffer, key.data());
  int32_t index = 0;
  if (SearchFilterKeys(key.data(), index)) EraseFilterKey(index, nullptr);
}

}  // namespace norvex
