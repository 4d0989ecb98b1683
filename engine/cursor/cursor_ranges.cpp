// Ranges of the active index, record counts and logical record numbers, and moves by record number.
//
// A range's bounds are the ordinals of its first and last key in the whole index, found by one descent per
// bound. Indexes with key statistics sum the lower key counts on the way down; an index without them counts
// the keys of the leaves left of the one reached.
#include <algorithm>
#include <cstring>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/index_page.h"

namespace norvex {

// ---- Range ----

void TNORVEXCursor::SetBeginIndexRange(const uint8_t* key) {
  FBeginBuffer.fill(0);
  std::memcpy(FBeginBuffer.data(), key, FKeySize);
}

void TNORVEXCursor::SetEndIndexRange(const uint8_t* key) {
  FEndBuffer.fill(0);
  std::memcpy(FEndBuffer.data(), key, FKeySize);
}

void TNORVEXCursor::CancelRange() {
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FBeginSequenceNumber = 1;
  FEndSequenceNumber = GetTotalRecordCount();
  FRangeInEffect = false;
}

void TNORVEXCursor::PadRangeKey(uint8_t* key, int32_t fieldCount, bool high) const {
  // A leading part of the key, or any bound of a non-unique index (whose record ID is never given): every
  // key that shares the part lies inside.
  const int32_t count = std::max(fieldCount, 0);
  if (!((count > 0 && count < FKeyFieldCount) || !FKeyUnique)) return;
  const int32_t length = KeyFieldsLength(count == 0 ? FKeyFieldCount : count);
  if (high)
    SetHighBytes(key, length);
  else
    SetLowBytes(key, length);
}

void TNORVEXCursor::SetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount,
                             const uint8_t* endBuffer, int32_t endFieldCount) {
  if (IsRemote()) {
    RemoteSetRange(keysProvided, beginBuffer, beginFieldCount, endBuffer, endFieldCount);
    return;
  }
  RunUnderChangeDetection(*this, [&] {
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    for (int bound = 0; bound < 2; ++bound) {
      const uint8_t* buffer = bound == 0 ? beginBuffer : endBuffer;
      key.fill(0);
      if (buffer != nullptr) {
        if (keysProvided)
          std::memcpy(key.data(), buffer, FKeySize);
        else
          GetKeyValues(buffer, key.data());
        PadRangeKey(key.data(), bound == 0 ? beginFieldCount : endFieldCount, bound == 1);
      } else if (bound == 0) {
        FillAllLowBytes(key.data());  // an open end: every key lies on its side
      } else {
        FillAllHighBytes(key.data());
      }
      if (bound == 0)
        SetBeginIndexRange(key.data());
      else
        SetEndIndexRange(key.data());
    }
    ActivateRange();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  });
}

void TNORVEXCursor::ResetRange() {
  if (IsRemote()) {
    RemoteResetRange();
    return;
  }
  RunUnderChangeDetection(*this, [&] {
    CancelRange();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  });
}

int32_t TNORVEXCursor::RangeOrdinal(bool begin, bool& restart) {
  return KeyOrdinal(begin ? FBeginBuffer.data() : FEndBuffer.data(), begin, restart);
}

void TNORVEXCursor::UpdateRange() {
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL || !FRangeInEffect || FFiltersInEffect) {
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = GetTotalRecordCount();
    return;
  }
  if (CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) > 0) {
    FBeginSequenceNumber = 0;
    FEndSequenceNumber = 0;
    return;
  }
  int32_t restarts = 0;
  for (;;) {
    bool restart = false;
    const int32_t begin = RangeOrdinal(true, restart);
    if (!restart) {
      const int32_t end = RangeOrdinal(false, restart);
      if (!restart) {
        FBeginSequenceNumber = begin;
        FEndSequenceNumber = end;
        return;
      }
    }
    PrepareRestart(restarts);
  }
}

// ---- Counts and numbers ----

int32_t TNORVEXCursor::GetRecordCount() const {
  if (IsRemote()) return FRecordCount;
  if (FFiltersInEffect) return FFilterRecordCount;
  // Without a range every record is counted: the table's count is always current, also after this cursor's
  // own writes.
  if (!FRangeInEffect) return GetTotalRecordCount();
  if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
  return std::max(FEndSequenceNumber - FBeginSequenceNumber + 1, 0);
}

int32_t TNORVEXCursor::GetRecordNumber() const {
  if (IsRemote()) return FSequenceNumber;
  const int32_t number = IndexRecordNumber();
  // Read backwards, the index's last record is the reader's first.
  if (ReadsBackwards() && number > 0) return std::max(GetRecordCount() + 1 - number, 1);
  return number;
}

int32_t TNORVEXCursor::IndexRecordNumber() const {
  PlaceFilterKeyPositionForAccessor();
  if (GetRecordCount() == 0 || FSequenceNumber <= 0) return 0;
  const int32_t begin = FRangeInEffect && !FFiltersInEffect ? FBeginSequenceNumber : 1;
  return FSequenceNumber - begin + 1;
}

int32_t TNORVEXCursor::GetPhysicalRecordNumber() const {
  if (IsRemote()) return FCurRecordNumber;
  if (GetRecordCount() == 0) return 0;
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL || FPositionDeferred) return FCurRecordNumber;
  if (FCurrentPage == nullptr || FCurKeyCounter < 1 || FCurKeyCounter > FCurrentPage->GetNumberOfKeys()) return 0;
  return FCurrentPage->GetRecordNumber(FCurKeyCounter);
}

int32_t TNORVEXCursor::GetTotalRecordCount() const { return FTableManager->GetRecordCount(); }

void TNORVEXCursor::SetTotalRecordCount(int32_t value) { FTableManager->SetRecordCount(value); }

void TNORVEXCursor::IncTotalRecordCount() { FTableManager->IncRecordCount(); }

void TNORVEXCursor::DecTotalRecordCount() { FTableManager->DecRecordCount(); }

// ---- Moves by number ----

void TNORVEXCursor::GotoRecordNumber(int32_t recordNumber) {
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
    if (GetRecordCount() == 0) {
      ResetIndexPosition();
      return;
    }
    if (recordNumber < 1) {
      GotoFirstIndexPosition();
      FBOF = true;
      return;
    }
    FBOF = false;
    FEOF = false;
    FSequenceNumber = 0;
    FCurRecordNumber = 0;
    int32_t slot = 0;
    int32_t found = 0;
    if (!NextInFilterSet(slot, found, recordNumber)) FEOF = true;
    FCurRecordNumber = slot;
    return;
  }
  if (UsableFilterKeys()) {
    GotoRecordNumberByFilterKeys(recordNumber);
    return;
  }
  GotoRecordNumberInIndex(recordNumber);
}

void TNORVEXCursor::GotoRecordNumberByFilterKeys(int32_t recordNumber) {
  // Record numbers under filters are ordinals in the whole index, with gaps. The search finds the first key
  // whose ordinal is not below the number and lands where the walk through the index lands: on the record
  // with that number, else on the next passing one; below the first on the first at BOF, above the last on
  // the last at EOF.
  int32_t restarts = 0;
  for (;;) {
    const int32_t count = static_cast<int32_t>(FFilterKeys.size());
    bool restart = false;
    // Stands on key i and answers its ordinal; 0 when its key is gone or a fetch signalled a restart.
    auto probe = [&](int32_t i) {
      if (!FindFilterKey(FFilterKeys[static_cast<size_t>(i)].data(), restart)) return 0;
      FFilterKeyPos = i;
      return IndexRecordNumber();
    };
    int32_t low = 0;
    int32_t high = count - 1;
    int32_t first = count;  // the first key whose ordinal is not below the number
    int32_t at = -1;        // the key the cursor stands on
    int32_t atOrdinal = 0;
    bool lost = false;
    while (low <= high) {
      const int32_t middle = low + (high - low) / 2;
      const int32_t ordinal = probe(middle);
      if (ordinal == 0) {
        lost = true;
        break;
      }
      at = middle;
      atOrdinal = ordinal;
      const int c = CompareNumbers(ordinal, recordNumber);
      if (c < 0) {
        low = middle + 1;
        continue;
      }
      first = middle;
      if (c == 0) break;
      high = middle - 1;
    }
    const int32_t target = std::min(first, count - 1);
    if (!lost && target != at) {
      atOrdinal = probe(target);
      lost = atOrdinal == 0;
    }
    if (!lost) {
      FBOF = target == 0 && recordNumber < atOrdinal;
      FEOF = first == count;
      return;
    }
    if (!restart) {
      ResetIndexPosition();
      return;
    }
    PrepareRestart(restarts);
    RebuildFilterKeys();
    if (!UsableFilterKeys()) {
      GotoRecordNumberInIndex(recordNumber);
      return;
    }
  }
}

void TNORVEXCursor::GotoRecordNumberInIndex(int32_t recordNumber) {
  int32_t restarts = 0;
  for (;;) {
    if (GetRecordCount() == 0) {
      ResetIndexPosition();
      return;
    }
    GotoFirstIndexPosition();
    if (FBOF && FEOF) return;
    if (recordNumber <= IndexRecordNumber()) {
      FBOF = recordNumber < IndexRecordNumber();
      FEOF = false;
      return;
    }
    GotoLastIndexPosition();
    if (FBOF && FEOF) return;
    if (recordNumber >= IndexRecordNumber()) {
      FBOF = false;
      FEOF = recordNumber > IndexRecordNumber();
      return;
    }
    const int32_t begin = FRangeInEffect && !FFiltersInEffect ? FBeginSequenceNumber : 1;
    const int32_t wanted = recordNumber + begin - 1;
    TNORVEXPage* leaf = nullptr;
    int32_t position = 0;
    int32_t ordinal = 0;
    bool restart = false;
    TDescent descent;
    FEOF = false;
    if (!FNoKeyStatistics) {
      descent = DescendIndex(
          [&](const TNORVEXPage& page, int32_t& pos, int32_t& ord) { GotoRecordScan(page, recordNumber, pos, ord); },
          leaf, position, ordinal);
    } else {
      // No counts on the inner pages: along the leaf chain from the first leaf.
      descent = DescendIndex([&](const TNORVEXPage& page, int32_t& pos, int32_t& ord) { FirstScan(page, pos, ord); },
                              leaf, position, ordinal);
      if (descent == TDescent::dsLeaf) {
        int32_t before = 0;
        while (before + leaf->GetNumberOfKeys() < wanted) {
          const int32_t keys = leaf->GetNumberOfKeys();
          if (!GotoRightPage(leaf, restart)) break;
          before += keys;
        }
        if (restart) {
          descent = TDescent::dsRestart;
        } else {
          position = std::min(wanted - before, static_cast<int32_t>(leaf->GetNumberOfKeys()));
          ordinal = before + position;
        }
      }
    }
    if (descent == TDescent::dsNoRoot) {
      ResetIndexPosition();
      return;
    }
    if (descent == TDescent::dsRestart) {
      PrepareRestart(restarts);
      continue;
    }
    bool eof = FEOF;
    bool reset = false;
    try {
      const int32_t number = ordinal - begin + 1;
      if (number != recordNumber || !KeyVisible(*leaf, position)) {
        bool reached = true;
        bool moved = false;
        if (number < recordNumber || !KeyVisible(*leaf, position))
          reached = StepKey(true, FRangeInEffect, FFiltersInEffect, leaf, ordinal, position, restart, moved);
        if (!reached && !restart) {
          eof = true;
          if (!KeyVisible(*leaf, position) &&
              !StepKey(false, FRangeInEffect, FFiltersInEffect, leaf, ordinal, position, restart, moved) && !restart)
            reset = true;
        }
      }
      if (!restart && !reset) SetPosition(*leaf, position, ordinal);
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
      return;
    }
    FBOF = false;
    FEOF = eof;
    return;
  }
}

void TNORVEXCursor::GotoPhysicalRecordNumber(int32_t recordNumber) {
  if (FIndexPos != NORVEX_INDEX_POS_PHYSICAL || recordNumber == 0) return;
  FBOF = false;
  FEOF = false;
  FSequenceNumber = 0;
  const int32_t used = GetPhysicalRecordsUsed();
  FCurRecordNumber = std::min(std::max(recordNumber, 1), used);
  VerifyPhysicalRecordPosition();
}

}  // namespace norvex
