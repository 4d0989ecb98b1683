// The cursor's record set without filters of its own: which filters are in effect, the filter bitmap of
// physical navigation, and the visibility test of one record. The filter layer supplies the active filters'
// bitmaps, their evaluation and the filter keys through the hooks; here none is active.
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

namespace {

// Members of the bitmap up to limit, counted by walking them (not above the bitmap's bit count).
int32_t MembersUpTo(const TNORVEXSparseBitmap& bitmap, int32_t limit) {
  int32_t v = 0;
  int32_t count = 0;
  bitmap.NextBitsSet(v, count, limit);
  return count;
}

// The bitmap with the fewest members, near enough, or null when every one holds many of the slots in use (an
// AND from every slot costs no more then). The counts run in rounds of a growing limit, so that finding it
// costs about what the sparsest costs, never a walk over a dense one.
const TNORVEXSparseBitmap* SparsestBitmap(const std::vector<const TNORVEXSparseBitmap*>& bitmaps, int32_t used) {
  if (bitmaps.size() == 1) return bitmaps.front();
  const int64_t dense = std::max<int64_t>(used / 16, 1024);
  for (int64_t limit = 1024;; limit *= 8) {
    const auto cap = static_cast<int32_t>(std::min(limit, dense));
    for (const TNORVEXSparseBitmap* bitmap : bitmaps)
      if (MembersUpTo(*bitmap, cap) < cap) return bitmap;
    if (cap == dense) return nullptr;
  }
}

void ClearBitsAbove(TNORVEXSparseBitmap& bitmap, int32_t last) {
  int32_t v = INT32_MAX;
  while (bitmap.PriorBitSet(v) && v > last) bitmap.ClearBit(v, false);
}

}  // namespace

void TNORVEXCursor::CheckForActiveFilters() {
  FFiltersInEffect = AnyFilterActive() || FIndexPos == NORVEX_INDEX_POS_PHYSICAL;
}

bool TNORVEXCursor::MarkFreeChain(TNORVEXSparseBitmap& bitmap, int32_t& found) {
  found = 0;
  uint8_t bytes[NORVEX_DATA_HEADER_SIZE];
  FTableManager->GetDataHeader(bytes);
  TNORVEXDataHeader header;
  ReadDataHeader(bytes, header);
  const int32_t used = GetPhysicalRecordsUsed();
  // At most one step per slot: a chain that loops or leaves the slots in use ends the walk.
  int32_t slot = header.NextFreeRecord;
  for (int32_t steps = 0; slot >= 1 && slot <= used && steps < used && !bitmap.BitSet(slot); ++steps) {
    TNORVEXRecord* record = nullptr;
    if (!GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, false)) return false;
    const bool free = record->GetStatus() == NORVEX_RECORD_DELETED;
    const int32_t next = record->GetOriginalNumber();
    PutRecord(record);
    if (!free) break;  // a chain into a live record: the live record stays visible
    bitmap.SetBit(slot);
    ++found;
    slot = next;
  }
  return true;
}

bool TNORVEXCursor::InFilterSet(int32_t slot) const {
  if (!FAllUsedSlots) return FilterSetBits().BitSet(slot);
  return slot >= 1 && slot <= FFilterBitmap->BitCount() && !FFilterBitmap->BitSet(slot);
}

bool TNORVEXCursor::NextInFilterSet(int32_t& slot) const {
  // Both searches find nothing at or above the bit count and leave slot alone when they find nothing.
  return FAllUsedSlots ? FFilterBitmap->NextBitClear(slot) : FilterSetBits().NextBitSet(slot);
}

bool TNORVEXCursor::PriorInFilterSet(int32_t& slot) const {
  if (!FAllUsedSlots) return FilterSetBits().PriorBitSet(slot);
  // No member lies above the bit count.
  int32_t from = slot > FFilterBitmap->BitCount() ? FFilterBitmap->BitCount() + 1 : slot;
  if (!FFilterBitmap->PriorBitClear(from) || from < 1) return false;
  slot = from;
  return true;
}

bool TNORVEXCursor::NextInFilterSet(int32_t& slot, int32_t& count, int32_t maximum) const {
  if (!FAllUsedSlots) return FilterSetBits().NextBitsSet(slot, count, maximum);
  if (slot >= FFilterBitmap->BitCount()) return false;
  while (count < maximum) {
    if (!NextInFilterSet(slot)) return false;
    ++count;
  }
  return true;
}

bool TNORVEXCursor::PriorInFilterSet(int32_t& slot, int32_t& count, int32_t maximum) const {
  if (!FAllUsedSlots) return FilterSetBits().PriorBitsSet(slot, count, maximum);
  if (slot <= 0) return false;
  while (count < maximum) {
    if (!PriorInFilterSet(slot)) return false;
    ++count;
  }
  return true;
}

void TNORVEXCursor::UnshareFilterSet() {
  if (FSharedFilterSet == nullptr) return;
  FFilterBitmap->Assign(*FSharedFilterSet);
  FSharedFilterSet = nullptr;
}

bool TNORVEXCursor::RemoveFromFilterSet(int32_t slot) {
  if (!InFilterSet(slot)) return false;
  UnshareFilterSet();
  FFreeSlotsCopy = {};
  if (FAllUsedSlots)
    FFilterBitmap->SetBit(slot);
  else
    FFilterBitmap->ClearBit(slot, false);
  return true;
}

void TNORVEXCursor::SetFilterSetBitCount(int32_t count) {
  UnshareFilterSet();
  if (FAllUsedSlots) {
    FFreeSlotsCopy = {};
    // A lower count leaves the slots above members of the bitmap's searches backward only: the set is taken
    // as bits for that.
    if (count < FFilterBitmap->BitCount()) {
      MutableFilterBitmap().SetBitCount(count);
      return;
    }
    for (int32_t slot = FFilterBitmap->BitCount() + 1; slot <= count; ++slot) FFilterBitmap->SetBit(slot);
  }
  FFilterBitmap->SetBitCount(count);
}

const TNORVEXSparseBitmap& TNORVEXCursor::FilterBitmap() const {
  if (!FAllUsedSlots) return FilterSetBits();
  if (FBuiltFilterBitmap == nullptr) FBuiltFilterBitmap = std::make_unique<TNORVEXSparseBitmap>();
  FBuiltFilterBitmap->SetBitCount(FFilterBitmap->BitCount());
  FBuiltFilterBitmap->SetBits();
  int32_t slot = 0;
  while (FFilterBitmap->NextBitSet(slot)) FBuiltFilterBitmap->ClearBit(slot, false);
  return *FBuiltFilterBitmap;
}

TNORVEXSparseBitmap& TNORVEXCursor::MutableFilterBitmap() {
  // Whoever changes the bitmap itself takes the set as bits, and as its own.
  UnshareFilterSet();
  if (FAllUsedSlots) {
    FFreeSlotsCopy = {};
    FilterBitmap();
    FFilterBitmap.swap(FBuiltFilterBitmap);
    FAllUsedSlots = false;
  }
  return *FFilterBitmap;
}

bool TNORVEXCursor::ShareFilterSet(TNORVEXSparseBitmap& bitmap, int32_t used) {
  // A slot appended since the filter's evaluation lies above its bit count, as the AND below has it.
  bitmap.SetBitCount(std::max(bitmap.BitCount(), used));
  int32_t last = INT32_MAX;
  if (bitmap.BitCount() != used || (bitmap.PriorBitSet(last) && last > used)) return false;
  FSharedFilterSet = &bitmap;
  FFilterRecordCount = static_cast<int32_t>(bitmap.TotalBitsSet());
  return true;
}

void TNORVEXCursor::RebuildFilterBitmap() {
  if (!FFiltersInEffect) return;
  // Only the last branch below keeps the bitmap a copy of the free slots.
  const TNORVEXDataFile::TFreeSlotsStamp copy = std::exchange(FFreeSlotsCopy, {});
  const bool wasFreeSlots = FAllUsedSlots;
  FSharedFilterSet = nullptr;
  FAllUsedSlots = false;
  const int32_t used = GetPhysicalRecordsUsed();
  FFilterBitmap->SetBitCount(used);
  if (used == 0) {
    FFilterBitmap->ClearBits();
    FFilterRecordCount = 0;
    return;
  }
  const bool withRange = FRangeInEffect && FIndexPos != NORVEX_INDEX_POS_PHYSICAL;
  if (withRange || AnyFilterActive()) {
    // The slots in use, in the range, that pass every active filter. The AND starts from the sparsest of these
    // bitmaps, so that it costs what the fewest passing records cost, not what the slots in use cost.
    // A filter layer that keeps its bitmaps elsewhere gives none here: its AND then starts from the range or
    // from every slot in use.
    std::vector<const TNORVEXSparseBitmap*> bitmaps;
    if (withRange) bitmaps.push_back(FRangeBitmap.get());
    TNORVEXFilter* only = nullptr;
    for (TNORVEXFilter* filter : FFilters)
      if (filter->FIsActive) {
        bitmaps.push_back(filter->FFilterBitmap.get());
        only = filter;
      }
    // One filter alone: its bitmap is the set as it stands.
    if (!withRange && bitmaps.size() == 1 && ShareFilterSet(*only->FFilterBitmap, used)) return;
    const TNORVEXSparseBitmap* start = bitmaps.size() > (withRange ? 1u : 0u) ? SparsestBitmap(bitmaps, used) : nullptr;
    if (start != nullptr) {
      FFilterBitmap->Assign(*start);
      FFilterBitmap->SetBitCount(used);
      ClearBitsAbove(*FFilterBitmap, used);
      if (withRange && start != FRangeBitmap.get()) FFilterBitmap->AndBits(*FRangeBitmap);
    } else if (withRange) {
      FFilterBitmap->Assign(*FRangeBitmap);
      FFilterBitmap->SetBitCount(used);
    } else {
      FFilterBitmap->SetBits();
    }
    // The bitmap the AND started from holds every bit it kept: ANDing it in again would change nothing.
    AndActiveFilterBitmaps(*FFilterBitmap, start);
    const int64_t passing = FFilterBitmap->TotalBitsSet();
    FFilterRecordCount = static_cast<int32_t>(withRange ? std::min<int64_t>(passing, GetTotalRecordCount()) : passing);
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
  // Every slot up to the bit count but the free chain's: the bitmap holds only the free slots, which the
  // table manager keeps as slots are freed and taken. The chain is walked only when they are unknown (the
  // table just opened, changed by another table manager, or a transaction rolled back), so that a cursor
  // appending one record per refresh pays neither for the slots in use nor for the free ones. A bitmap that
  // still is the table manager's set of an earlier refresh takes only the slots freed and taken since; any
  // other is copied whole.
  TNORVEXDataFile& file = FTableManager->DataFile();
  FAllUsedSlots = true;
  if (file.FreeSlotsKnown()) {
    FFreeSlotsCopy = copy;
    if (!wasFreeSlots || !file.CatchUpFreeSlots(*FFilterBitmap, FFreeSlotsCopy)) {
      FFilterBitmap->Assign(file.FreeSlots());
      FFreeSlotsCopy = file.FreeSlotsStamp();
    }
    FFilterBitmap->SetBitCount(used);
    FFilterRecordCount = used - file.FreeSlotCount();
    return;
  }
  int32_t restarts = 0;
  int32_t found = 0;
  uint32_t epoch = 0;
  for (;;) {
    FFilterBitmap->ClearBits();
    FAllUsedSlots = true;
    epoch = file.FreeSlotsEpoch();
    if (MarkFreeChain(*FFilterBitmap, found)) break;
    PrepareRestart(restarts);
    FFilterBitmap->SetBitCount(GetPhysicalRecordsUsed());
  }
  if (file.FreeSlotsEpoch() == epoch) {
    file.TakeFreeSlots(*FFilterBitmap, found);
    FFreeSlotsCopy = file.FreeSlotsStamp();
  }
  FFilterRecordCount = FFilterBitmap->BitCount() - found;
}

bool TNORVEXCursor::FilterSetIsIntersection() const {
  if (!FFiltersInEffect || GetPhysicalRecordsUsed() == 0) return false;
  const bool withRange = FRangeInEffect && FIndexPos != NORVEX_INDEX_POS_PHYSICAL;
  return withRange || AnyFilterActive();
}

bool TNORVEXCursor::VerifyRecordInSet(int32_t recordNumber, const uint8_t* recordBuffer) {
  if (GetPhysicalRecordsUsed() == 0) return false;
  if (recordBuffer[NORVEX_RECORD_STATUS_POS] == NORVEX_RECORD_DELETED) {
    // Also in physical navigation, and on a cached-updates cursor, whose free slots are not chained.
    if (FFiltersInEffect) {
      const bool member = InFilterSet(recordNumber);
      ClearRecordFromFilters(recordNumber);
      // A set shared with its filter left with the filter's bit.
      if (FSharedFilterSet == nullptr) RemoveFromFilterSet(recordNumber);
      if (member && FFilterRecordCount > 0) --FFilterRecordCount;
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
