// Seeking a key in the active index: the seek every repositioning uses, and the seek of one filter key.
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/index_page.h"

namespace norvex {

// Looks up one exact key. A false return with restart set means the descent has to be repeated;
// false without it means the key could not be reached. A plain miss leaves the cursor's position
// and flags as they were, while an empty table or a missing root resets them.
bool TNORVEXCursor::FindFilterKey(const uint8_t* key, bool& restart) {
  restart = false;
  if (GetRecordCount() == 0) {
    ResetIndexPosition();
    return false;
  }
  TNORVEXPage* leaf = nullptr;
  int32_t position = 0;
  int32_t ordinal = 0;
  bool found = false;
  const TDescent descent = DescendIndex(
      [&](const TNORVEXPage& page, int32_t& pos, int32_t& ord) { found = FindScan(page, key, false, pos, ord); },
      leaf, position, ordinal);
  if (descent == TDescent::dsNoRoot) {
    ResetIndexPosition();
    return false;
  }
  if (descent == TDescent::dsRestart) {
    restart = true;
    return false;
  }
  if (found) {
    SetPosition(*leaf, position, ordinal);
    FBOF = false;
    FEOF = false;
  }
  // The leaf is still held whether or not the key was found, so both outcomes give it back here.
  PutPage(leaf);
  return found;
}

// Returns true only for an exact match that the cursor shows. A soft seek can therefore move the
// cursor and still return false. Each restart runs the whole choice again, from the record count
// on.
bool TNORVEXCursor::FindIndexKey(const uint8_t* key, bool softSeek, bool keepEndFlags) {
  int32_t restarts = 0;
  for (;;) {
    if (GetRecordCount() == 0) {
      ResetIndexPosition();
      return false;
    }
    const bool wasBOF = FBOF;
    const bool wasEOF = FEOF;
    bool result = false;
    bool moved = false;
    if (UsableFilterKeys()) {
      int32_t index = 0;
      result = SearchFilterKeys(key, index);
      int32_t target = -1;
      bool atEnd = false;
      if (result) {
        target = index;
      } else if (softSeek) {
        // With three filter keys and an index of 3, target becomes 2 and atEnd is set. With an
        // empty list target becomes -1, so the cursor stays where it is.
        target = index;
        if (index >= static_cast<int32_t>(FFilterKeys.size())) {
          target = static_cast<int32_t>(FFilterKeys.size()) - 1;
          atEnd = true;
        }
      }
      if (target >= 0) {
        bool restart = false;
        if (!FindFilterKey(FFilterKeys[static_cast<size_t>(target)].data(), restart)) {
          if (!restart) {
            ResetIndexPosition();
            return false;
          }
          PrepareRestart(restarts);
          // The list is rebuilt before the next pass searches it, since target was an index into
          // the old one.
          RebuildFilterKeys();
          continue;
        }
        FFilterKeyPos = target;
        FBOF = false;
        FEOF = atEnd;
        moved = true;
      }
    } else if (FRangeInEffect && KeyBelowBegin(key)) {
      GotoFirstIndexPosition();
      moved = !(FBOF && FEOF);
    } else if (FRangeInEffect && KeyAboveEnd(key)) {
      GotoLastIndexPosition();
      moved = !(FBOF && FEOF);
    } else {
      TNORVEXPage* leaf = nullptr;
      int32_t position = 0;
      int32_t ordinal = 0;
      bool found = false;
      const TDescent descent = DescendIndex(
          [&](const TNORVEXPage& page, int32_t& pos, int32_t& ord) {
            found = FRangeInEffect ? FindRangeScan(page, key, softSeek, pos, ord, FEndBuffer.data())
                                   : FindScan(page, key, softSeek, pos, ord);
          },
          leaf, position, ordinal);
      if (descent == TDescent::dsNoRoot) {
        ResetIndexPosition();
        return false;
      }
      if (descent == TDescent::dsRestart) {
        PrepareRestart(restarts);
        continue;
      }
      bool restart = false;
      bool reset = false;
      bool atEnd = false;
      try {
        // With filters a key counts only when its record passes them.
        const bool passes = !FFiltersInEffect || InFilterSet(leaf->GetRecordNumber(position));
        // A key that is present but filtered out counts as a miss, and a soft seek then moves on
        // from it.
        result = found && passes;
        if (result) {
          moved = true;
        } else if (softSeek) {
          // Forward to the first key at or above the search key that the cursor shows.
          const uint8_t* entry = leaf->GetKey(position);
          // The scan may stop below the search key: on 20 when 25 is sought, the comparison is
          // negative and the step forward goes on to 30.
          const bool here = CompareKeys(entry, key, FKeySize) >= 0 && KeyVisible(*leaf, position);
          if (!here) {
            bool stepped = false;
            const bool reached =
                StepKey(true, FRangeInEffect, FFiltersInEffect, leaf, ordinal, position, restart, stepped);
            if (!reached && !restart) {
              // None: the last key the cursor shows, at the end.
              atEnd = true;
              // The failed step forward may leave a hidden key under the position, so step back to
              // a visible one. Only when neither direction has one is the position reset.
              if (!KeyVisible(*leaf, position) &&
                  !StepKey(false, FRangeInEffect, FFiltersInEffect, leaf, ordinal, position, restart, stepped) &&
                  !restart)
                reset = true;
            }
          }
          moved = !restart && !reset;
        }
        // A miss without softSeek arrives with moved false and keeps the old position.
        if (moved) SetPosition(*leaf, position, ordinal);
      } catch (...) {
        if (leaf != nullptr) PutPage(leaf);
        throw;
      }
      if (leaf != nullptr) PutPage(leaf);
      if (restart) {
        PrepareRestart(restarts);
        continue;
      }
      if (reset) {
        ResetIndexPosition();
        return false;
      }
      if (moved) {
        FBOF = false;
        FEOF = atEnd;
      }
    }
    if (keepEndFlags && moved) {
      // An end flag survives only on the first (last) key.
      if (wasBOF) {
        // Stepping back tests for the first key: if FBOF comes on, it stays; otherwise the step
        // forward undoes the move.
        SkipIndexKeys(-1);
        if (!FBOF) SkipIndexKeys(1);
      } else {
        FBOF = false;
      }
      if (wasEOF) {
        SkipIndexKeys(1);
        if (!FEOF) SkipIndexKeys(-1);
      } else {
        // This also clears an FEOF that atEnd set above, unless the cursor was at the end before
        // the seek.
        FEOF = false;
      }
    }
    return result;
  }
}

}  // namespace norvex
