// A walk in index order over a cache that does not hold the table reads one record per step, each read a miss
// that takes the table's read lock, checks for changes by others and gives the lock back. A miss on the
// position's leaf reads the records of the leaf's following keys as well, under the lock and change check the
// miss already made: the steps after it hit the cache. Writers of other processes wait for the run at most.
#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/miss_runs.h"
#include "engine/cursor/slot_runs.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_page.h"

namespace norvex {

namespace {

// The clock is read after every few groups: a group's read takes microseconds, the bound is a millisecond.
constexpr size_t kGroupsPerClockRead = 8;

}  // namespace

void TNORVEXCursor::ReadLeafRun(TNORVEXReadDirection direction) {
  if (!StepsAlongLeaf(direction)) return;
  // Only under what made the miss safe: the read lock it took, or a table no other process writes.
  if (!FExclusive && !TableIsReadLocked()) return;
  // The run, the missed record included, stays within the cache's read-ahead allowance (a quarter of it).
  const int32_t limit = std::min(TNORVEXMissRun::kMaxMisses, FTableManager->DataFile().ReadAheadBuffers()) - 1;
  if (limit < 1) return;
  const auto start = std::chrono::steady_clock::now();
  try {
    const int32_t keys = FCurrentPage->GetNumberOfKeys();
    const int32_t used = GetPhysicalRecordsUsed();
    const int32_t step = direction == TNORVEXReadDirection::rdForward ? 1 : -1;
    std::vector<int32_t> slots;
    for (int32_t key = FCurKeyCounter + step; key >= 1 && key <= keys; key += step) {
      const int32_t slot = FCurrentPage->GetRecordNumber(key);
      if (slot < 1 || slot > used || FTableManager->HoldsRecord(slot)) continue;
      if (FFiltersInEffect && !InFilterSet(slot)) continue;
      slots.push_back(slot);
      if (static_cast<int32_t>(slots.size()) >= limit) break;
    }
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    const std::vector<std::pair<int32_t, int32_t>> runs = NearSlotRuns(slots, kNearSlots, limit);
    // The run's records lie scattered over the file: their bytes are fetched together before the first read.
    // A shared file then reads all the runs in one call, each as a miss would (a walk over the whole table
    // reads each page many times, so its pages are copied from the file's mapping rather than read in a
    // filter's batch); otherwise each run is read by a miss of its own.
    FTableManager->DataFile().PrefetchFileBlocks(slots);
    if (FTableManager->DataFile().ReadBlockRuns(0, runs)) return;
    size_t groups = 0;
    for (const auto& [first, count] : runs) {
      const int32_t end = first + count - 1;
      for (int32_t slot = first; slot <= end; ++slot) {
        if (FTableManager->HoldsRecord(slot)) continue;
        FRunReadAhead = end - slot + 1;
        TNORVEXRecord* record = nullptr;
        const bool got = FTableManager->GetRecord(this, slot, true, TNORVEXReadDirection::rdForward, record);
        FRunReadAhead = 0;
        PutRecord(record);
        // A change found here would mean the lock was not held after all: the walk reads for itself.
        if (!got) return;
      }
      if (++groups % kGroupsPerClockRead == 0 && std::chrono::steady_clock::now() - start >= TNORVEXMissRun::kMaxTime)
        return;
    }
  } catch (...) {
    FRunReadAhead = 0;
    // Only reading ahead: the walk meets any fault itself when it reaches the record.
  }
}

}  // namespace norvex
