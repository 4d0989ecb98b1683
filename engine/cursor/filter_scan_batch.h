#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/miss_runs.h"
#include "engine/cursor/slot_runs.h"
#include "engine/storage/data_file.h"

namespace norvex {

// A pass in slot order over a sparse set of slots (ScanFilterRecords, RebuildFilterKeys) reads its records
// one miss each, scattered over the file. Under the table's read lock (or on an exclusive table) the pass's
// next records, up to the lock's next release, are read from the file in one batch
// (TNORVEXBufferedFile::StageBlockRuns), near ones in one group; each miss then reads its group from the
// batch's bytes, as a leaf run does. The batch is dropped before the lock is given back and whenever the pass
// ends, failed or not.
class TNORVEXCursor::TFilterScanBatch {
 public:
  explicit TFilterScanBatch(TNORVEXCursor& cursor) : FCursor(cursor) {}
  TFilterScanBatch(const TFilterScanBatch&) = delete;
  TFilterScanBatch& operator=(const TFilterScanBatch&) = delete;
  ~TFilterScanBatch() { Drop(); }

  // The pass is about to read `slot`, with at most `left` misses (this one included) before the lock's next
  // release; next(s) moves s to the pass's next slot, false at the end. Past the slots batched already the
  // next ones are batched; a slot inside a batched group reads the rest of its group along.
  template <typename TNext>
  void Reach(int32_t slot, int64_t left, const TNext& next) {
    FCursor.FRunReadAhead = 0;
    if (slot > FPlannedTo) Plan(slot, left, next);
    auto at =
        std::upper_bound(FRuns.begin(), FRuns.end(), slot,
                         [](int32_t s, const std::pair<int32_t, int32_t>& run) { return s < run.first; });
    if (at == FRuns.begin()) return;
    const auto& [first, count] = *(at - 1);
    if (slot < first + count) FCursor.FRunReadAhead = first + count - slot;
  }

  // The slot's read is done.
  void Read() { FCursor.FRunReadAhead = 0; }

  // Forgets the batch: before the lock goes back, and at the end.
  void Drop() {
    FCursor.FRunReadAhead = 0;
    FRuns.clear();
    FPlannedTo = 0;
    if (FStaged) FCursor.FTableManager->DataFile().DropStagedBlocks();
    FStaged = false;
  }

 private:
  // Fewer groups than this are read one call each: a batch would save next to nothing.
  static constexpr size_t kGroupsWorthABatch = 4;

  template <typename TNext>
  void Plan(int32_t slot, int64_t left, const TNext& next) {
    Drop();
    // Only under what makes the cache's bytes the file's: the table's own read lock, or an exclusive table.
    // Without it the slot's own miss takes the lock, and the slot after it plans.
    if (!FCursor.FExclusive && !FCursor.TableIsReadLocked()) return;
    FPlannedTo = slot;
    TNORVEXDataFile& data = FCursor.FTableManager->DataFile();
    // A group stays within the cache's read-ahead allowance, as a miss's own read-ahead does.
    const int32_t span = std::max(std::min(TNORVEXMissRun::kMaxMisses, data.ReadAheadBuffers()), 1);
    const int64_t limit = std::min<int64_t>(left, TNORVEXMissRun::kMaxMisses);
    std::vector<int32_t> slots;
    int32_t at = slot;
    while (static_cast<int64_t>(slots.size()) < limit) {
      if (!FCursor.FTableManager->HoldsRecord(at)) slots.push_back(at);
      FPlannedTo = at;
      if (!next(at)) break;
    }
    std::vector<std::pair<int32_t, int32_t>> runs = NearSlotRuns(slots, kNearSlots, span);
    if (runs.size() < kGroupsWorthABatch) return;
    try {
      FStaged = true;
      data.StageBlockRuns(runs, FCursor.WantsNeighbourBlocks());
      FRuns = std::move(runs);
    } catch (...) {
      // Only a way to read sooner: the misses read for themselves.
      Drop();
    }
  }

  TNORVEXCursor& FCursor;
  std::vector<std::pair<int32_t, int32_t>> FRuns;  // the batch's groups (first slot, count), by first slot
  int32_t FPlannedTo = 0;                          // the last slot the batch looked at
  bool FStaged = false;
};

}  // namespace norvex
