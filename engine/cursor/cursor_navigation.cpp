// Index selection and the moves of the cursor: begin and end, record numbers, next and prior, skips, and the
// repositioning after the table changed.
//
// The position is committed only at the end of a walk (SetPosition): a walk that must restart repeats from the
// last committed position. The cursor's page copy can go stale through its own writes (which move keys
// without moving its stamps); a walk therefore starts from the key the cursor stood on, found again when the
// cached page no longer holds it at the counter.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/request_codes.h"

namespace norvex {

namespace {

bool IsLeafPage(const TNORVEXPage& page) { return page.GetPageType() >= NORVEX_PAGE_LEAF; }

}  // namespace

// ---- Index selection ----

void TNORVEXCursor::SetIndexPos(uint8_t value) {
  if (value == FIndexPos) return;
  RunUnderChangeDetection(*this, [&] {
    CancelRange();
    InternalSetIndexPos(value);
    CheckForActiveFilters();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  });
}

void TNORVEXCursor::SetIndexName(const std::string& value) {
  if (IsRemote()) {
    RemoteSetIndexName(value);
    return;
  }
  if (FIndexPos != NORVEX_INDEX_POS_PHYSICAL && FIndexPos != NORVEX_INDEX_POS_NONE && SameText(value, FIndexName))
    return;
  const uint8_t count = GetIndexCount();
  for (uint8_t pos = 0; pos <= count; ++pos) {
    if (!SameText(FTableManager->GetIndexDefinition(pos).IndexName, value)) continue;
    SetIndexPos(pos);
    return;
  }
  RaiseCursorError(NORVEX_INVALIDINDEXNAME, {}, value);
}

// ---- Positions ----

void TNORVEXCursor::ResetIndexPosition() {
  // The range's ordinals and the filter count stay: they describe the set, which the next refresh recomputes,
  // not the position.
  FSequenceNumber = 0;
  FCurRecordNumber = 0;
  FFilterKeyPos = 0;
  FBOF = true;
  FEOF = true;
  FCurKeyCounter = 0;
  FPositionDeferred = false;
  FCurIndexLevel = 1;
  ClearIndexKeyCounters();
  ClearParentNumbers();
  if (FCurrentPage != nullptr) FCurrentPage->Initialize(FIndexPos);
  FCurrentPageSource = nullptr;
}

bool TNORVEXCursor::CopyHoldsPage(const TNORVEXPage* copy, const TNORVEXPage* source, uint64_t copyStamp,
                                  const TNORVEXPage& page) {
  return copy != nullptr && source == &page && copyStamp == page.BufferedFile()->ContentStamp() &&
         copy->Number() == page.Number() && !page.IsDirty();
}

void TNORVEXCursor::CopyLeaf(const TNORVEXPage& page) {
  const uint64_t stamp = page.BufferedFile()->ContentStamp();
  FCurrentPageSource = nullptr;  // claims nothing while the copy may fail half-way
  FCurrentPage->Copy(page);
  FCurrentPageSource = &page;
  FCurrentPageStamp = stamp;
}

void TNORVEXCursor::SetPosition(const TNORVEXPage& page, int32_t keyCounter, int32_t ordinal) {
  // A walk steps along one leaf for many keys: its copy is taken again only when the cache may have changed,
  // and always from a changed page (one being changed is not given back yet, so the stamp has not moved).
  if (!CopyHoldsPage(FCurrentPage.get(), FCurrentPageSource, FCurrentPageStamp, page)) CopyLeaf(page);
  FCurKeyCounter = keyCounter;
  FPositionDeferred = false;
  FSequenceNumber = ordinal;
  FCurRecordNumber = page.GetRecordNumber(keyCounter);
}

void TNORVEXCursor::PrepareRestart(int32_t& restarts) {
  // The first signal means the read lock was only now taken and the caches dropped: with the lock held no
  // fetch can signal again, so a second one comes from a damaged index.
  ++FRestartCount;
  if (++restarts > 1) RaiseCursorError(NORVEX_INDEXCORRUPT);
  if (!TableIsReadLocked())
    ReadLockTable();
  else
    CheckForCursorChanges();
}

bool TNORVEXCursor::UsableFilterKeys() const {
  return FFiltersInEffect && FIndexPos != NORVEX_INDEX_POS_PHYSICAL && !FFilterKeys.empty() &&
         FFilterKeyIndexPos == FIndexPos;
}

void TNORVEXCursor::GotoFirstIndexPosition() { GotoIndexEnd(true); }

void TNORVEXCursor::GotoLastIndexPosition() { GotoIndexEnd(false); }

void TNORVEXCursor::GotoIndexEnd(bool first) {
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
    int32_t slot = first ? 0 : GetPhysicalRecordsUsed() + 1;
    const bool found = GetRecordCount() > 0 && (first ? NextInFilterSet(slot) : PriorInFilterSet(slot));
    if (!found) {
      ResetIndexPosition();
      return;
    }
    FCurRecordNumber = slot;
    FSequenceNumber = 0;
    FBOF = false;
    FEOF = false;
    return;
  }
  int32_t restarts = 0;
  while (UsableFilterKeys()) {
    const int32_t index = first ? 0 : static_cast<int32_t>(FFilterKeys.size()) - 1;
    bool restart = false;
    if (FindFilterKey(FFilterKeys[static_cast<size_t>(index)].data(), restart)) {
      FFilterKeyPos = index;
      FBOF = false;
      FEOF = false;
      return;
    }
    if (!restart) {
      ResetIndexPosition();
      return;
    }
    PrepareRestart(restarts);
    RebuildFilterKeys();
  }
  for (;;) {
    if (GetRecordCount() == 0) {
      ResetIndexPosition();
      return;
    }
    TNORVEXPage* leaf = nullptr;
    int32_t position = 0;
    int32_t ordinal = 0;
    TDescent descent;
    if (FRangeInEffect) {
      const uint8_t* bound = first ? FBeginBuffer.data() : FEndBuffer.data();
      descent = DescendIndex(
          [&](const TNORVEXPage& page, int32_t& pos, int32_t& ord) {
            if (first)
              FirstRangeScan(page, ord, bound, pos);
            else
              LastRangeScan(page, ord, bound, pos);
          },
          leaf, position, ordinal);
    } else {
      descent = DescendIndex(
          [&](const TNORVEXPage& page, int32_t& pos, int32_t& ord) {
            if (first)
              FirstScan(page, pos, ord);
            else
              LastScan(page, ord, pos);
          },
          leaf, position, ordinal);
    }
    if (descent == TDescent::dsNoRoot) {
      ResetIndexPosition();
      return;
    }
    if (descent == TDescent::dsRestart) {
      PrepareRestart(restarts);
      continue;
    }
    bool restart = false;
    bool found = true;
    try {
      if (FRangeInEffect) found = CheckWithinRangeBounds(leaf, ordinal, position, restart);
      if (found && !restart && FFiltersInEffect && !InFilterSet(leaf->GetRecordNumber(position))) {
        bool moved = false;
        found = StepKey(first, FRangeInEffect, true, leaf, ordinal, position, restart, moved);
      }
      if (found && !restart) SetPosition(*leaf, position, ordinal);
    } catch (...) {
      if (leaf != nullptr) PutPage(leaf);
      throw;
    }
    if (leaf != nullptr) PutPage(leaf);
    if (restart) {
      PrepareRestart(restarts);
      continue;
    }
    if (!found) {
      ResetIndexPosition();
      return;
    }
    FBOF = false;
    FEOF = false;
    return;
  }
}

bool TNORVEXCursor::CheckWithinRangeBounds(TNORVEXPage*& page, int32_t& sequence, int32_t& keyCounter,
                                           bool& restart) {
  restart = false;
  bool moved = false;
  if (KeyBelowBegin(page->GetKey(keyCounter))) {
    int32_t ordinal = sequence;
    int32_t counter = keyCounter;
    if (!StepKey(true, false, false, page, ordinal, counter, restart, moved)) return false;
    if (KeyBelowBegin(page->GetKey(counter))) return false;
    sequence = ordinal;
    keyCounter = counter;
    return !KeyAboveEnd(page->GetKey(counter));
  }
  if (KeyAboveEnd(page->GetKey(keyCounter))) {
    int32_t ordinal = sequence;
    int32_t counter = keyCounter;
    if (!StepKey(false, false, false, page, ordinal, counter, restart, moved)) return false;
    if (KeyAboveEnd(page->GetKey(counter))) return false;
    sequence = ordinal;
    keyCounter = counter;
    return !KeyBelowBegin(page->GetKey(counter));
  }
  return true;
}

// ---- Skips ----

void TNORVEXCursor::SkipIndexKeys(int32_t count) {
  if (count == 0) return;
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL)
    SkipPhysical(count);
  else if (UsableFilterKeys())
    SkipFilterKeys(count);
  else
    SkipIndex(count);
}

void TNORVEXCursor::SkipPhysical(int32_t count) {
  if (GetRecordCount() == 0) {
    ResetIndexPosition();
    return;
  }
  int32_t slot = FCurRecordNumber;
  int32_t found = 0;
  if (count > 0) {
    const bool all = NextInFilterSet(slot, found, count);
    FBOF = false;
    FEOF = !all;
  } else {
    const bool all = PriorInFilterSet(slot, found, -count);
    FBOF = !all;
    FEOF = false;
  }
  FCurRecordNumber = slot;
  FSequenceNumber = 0;
}

void TNORVEXCursor::SkipFilterKeys(int32_t count) {
  int32_t restarts = 0;
  for (;;) {
    const int32_t last = static_cast<int32_t>(FFilterKeys.size()) - 1;
    int64_t target = int64_t{FFilterKeyPos} + count;
    bool bof = false;
    bool eof = false;
    if (target < 0) {
      target = 0;
      bof = true;
    } else if (target > last) {
      target = last;
      eof = true;
    }
    bool restart = false;
    if (DeferFilterKeyPosition(static_cast<int32_t>(target)) ||
        FindFilterKey(FFilterKeys[static_cast<size_t>(target)].data(), restart)) {
      FFilterKeyPos = static_cast<int32_t>(target);
      FBOF = bof;
      FEOF = eof;
      return;
    }
    if (!restart) {
      ResetIndexPosition();
      return;
    }
    PrepareRestart(restarts);
    RebuildFilterKeys();
    if (!UsableFilterKeys()) {
      SkipIndex(count);
      return;
    }
  }
}

bool TNORVEXCursor::FetchCurrentLeaf(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool forward,
                                     bool& skipFirstStep, bool& restart) {
  page = nullptr;
  skipFirstStep = false;
  restart = false;
  PlaceFilterKeyPosition();
  const int32_t number = FCurrentPage->Number();
  if (number < 1 || number > GetPhysicalPagesUsed() || FCurKeyCounter < 1 ||
      FCurKeyCounter > FCurrentPage->GetNumberOfKeys())
    return false;
  // The key size never passes the key buffer (InternalSetIndexPos), so no move allocates.
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> stoodOn;
  std::memcpy(stoodOn.data(), FCurrentPage->GetKey(FCurKeyCounter), static_cast<size_t>(FKeySize));
  if (!GetPage(number, page)) {
    restart = true;
    return false;
  }
  if (IsLeafPage(*page) && page->KeySize() == FKeySize && FCurKeyCounter <= page->GetNumberOfKeys() &&
      std::memcmp(page->GetKey(FCurKeyCounter), stoodOn.data(), FKeySize) == 0) {
    ordinal = FSequenceNumber;
    keyCounter = FCurKeyCounter;
    return true;
  }
  PutPage(page);
  page = nullptr;
  // The copy went stale: find the key again.
  bool found = false;
  const TDescent descent = DescendIndex(
      [&](const TNORVEXPage& p, int32_t& pos, int32_t& ord) { found = FindScan(p, stoodOn.data(), true, pos, ord); },
      page, keyCounter, ordinal);
  if (descent == TDescent::dsNoRoot) return false;
  if (descent == TDescent::dsRestart) {
    restart = true;
    return false;
  }
  if (found) return true;
  // Gone: a forward walk steps from the last key below it, a backward walk from the first key above it. When
  // there is none, the key reached is already the first step.
  const bool above = CompareKeys(page->GetKey(keyCounter), stoodOn.data(), FKeySize) > 0;
  bool moved = false;
  bool reached = true;
  if (forward && above)
    reached = StepKey(false, false, false, page, ordinal, keyCounter, restart, moved);
  else if (!forward && !above)
    reached = StepKey(true, false, false, page, ordinal, keyCounter, restart, moved);
  if (restart) return false;
  if (!reached) skipFirstStep = true;
  return true;
}

void TNORVEXCursor::SkipIndex(int32_t count) {
  const bool forward = count > 0;
  const int64_t steps = forward ? int64_t{count} : -int64_t{count};
  int32_t restarts = 0;
  bool reverified = false;
  for (;;) {
    if (GetRecordCount() == 0) {
      ResetIndexPosition();
      return;
    }
    TNORVEXPage* page = nullptr;
    int32_t ordinal = 0;
    int32_t counter = 0;
    bool skipFirst = false;
    bool restart = false;
    if (!FetchCurrentLeaf(page, ordinal, counter, forward, skipFirst, restart)) {
      if (restart) {
        PrepareRestart(restarts);
        continue;
      }
      // No position to step from: the current record's key is found again first.
      if (reverified) {
        ResetIndexPosition();
        return;
      }
      reverified = true;
      VerifyRecordPosition();
      if (FBOF && FEOF) return;
      continue;
    }
    bool reachedEnd = false;
    try {
      int64_t done = skipFirst && KeyVisible(*page, counter) ? 1 : 0;
      for (; done < steps; ++done) {
        bool moved = false;
        if (!StepKey(forward, FRangeInEffect, FFiltersInEffect, page, ordinal, counter, restart, moved)) {
          reachedEnd = !restart;
          break;
        }
      }
      if (reachedEnd && !KeyVisible(*page, counter)) {
        // The walk ended on a key the cursor does not show: back to the nearest one it does.
        bool moved = false;
        if (!StepKey(!forward, FRangeInEffect, FFiltersInEffect, page, ordinal, counter, restart, moved) &&
            !restart) {
          if (page != nullptr) PutPage(page);
          page = nullptr;
          ResetIndexPosition();
          return;
        }
      }
      if (!restart) SetPosition(*page, counter, ordinal);
    } catch (...) {
      if (page != nullptr) PutPage(page);
      throw;
    }
    if (page != nullptr) PutPage(page);
    if (restart) {
      PrepareRestart(restarts);
      continue;
    }
    FBOF = reachedEnd && !forward;
    FEOF = reachedEnd && forward;
    return;
  }
}

// ---- Verification ----

void TNORVEXCursor::VerifyCurrentRecord(uint8_t direction) {
  if (FBOF && FEOF) return;
  auto visible = [this] {
    const int32_t slot = CurrentPositionSlot();
    return slot != 0 && FCurrentRecord->Number() == slot && VerifyRecordInSet(slot, FCurrentRecord->Buffer());
  };
  const bool forward = direction != 2;
  auto atEnd = [this](bool towardEnd) { return towardEnd ? FEOF : FBOF; };
  // Every step past a record the cursor does not show refreshes the set. Once this walk has refreshed it as
  // the intersection of its bitmaps, a step onto a deleted record changes the bitmaps by that record alone,
  // which VerifyRecordInSet has already taken out of each of them and out of the set: the set and its count
  // are then what a refresh gives, and the refresh is left out. So a walk over a run of records deleted under
  // the cursor (the rows a DELETE leaves behind it) costs the run, not the run times the set. A restart, a
  // change in the slots in use or in the table's count, or any other record in between refreshes again.
  struct TRefreshed {
    bool Exact = false;
    int32_t Restarts = 0;
    int32_t Used = 0;
    int32_t Total = 0;
  } refreshed;
  auto refresh = [&] {
    const int32_t slot = CurrentPositionSlot();
    if (refreshed.Exact && FRestartCount == refreshed.Restarts && GetPhysicalRecordsUsed() == refreshed.Used &&
        GetTotalRecordCount() == refreshed.Total && FilterSetIsIntersection() && !FAllUsedSlots &&
        FilterSetBits().BitCount() == refreshed.Used && slot != 0 && FCurrentRecord->Number() == slot &&
        FCurrentRecord->Buffer()[NORVEX_RECORD_STATUS_POS] == NORVEX_RECORD_DELETED)
      return;
    RebuildFilterBitmap();
    refreshed.Exact = false;
    if (!FilterSetIsIntersection()) return;
    // With a range the count is the members' number capped at the table's count: exact only below the cap.
    const bool withRange = FRangeInEffect && FIndexPos != NORVEX_INDEX_POS_PHYSICAL;
    refreshed.Total = GetTotalRecordCount();
    if (withRange && FFilterRecordCount >= refreshed.Total) return;
    refreshed = {true, FRestartCount, GetPhysicalRecordsUsed(), refreshed.Total};
  };
  // A record found visible is not verified again: its filters ran over it once.
  bool shown = false;
  while (!atEnd(forward) && !(shown = visible())) {
    refresh();
    DeleteRecordFilterKey(FCurrentRecord->Buffer());
    MoveOneRecord(forward, false);
    if (FBOF && FEOF) return;
  }
  if (shown || visible()) return;
  // The end was reached on a record the cursor does not show: the nearest one it shows before it stays
  // current with the end flag set.
  while (!atEnd(!forward) && !visible()) {
    refresh();
    DeleteRecordFilterKey(FCurrentRecord->Buffer());
    MoveOneRecord(!forward, false);
    if (FBOF && FEOF) return;
  }
  if (!visible()) {
    ResetIndexPosition();
    RefreshCurrentRecord(TNORVEXReadDirection::rdNone);
    return;
  }
  FBOF = !forward;
  FEOF = forward;
}

bool TNORVEXCursor::KeepEndPosition() {
  // Before the first (after the last) visible record stays there, whatever came before (after) it meanwhile:
  // the next (prior) move must still deliver the first (last) record.
  if (!FBOF && !FEOF) return false;
  const bool before = FBOF;
  if (before)
    GotoFirstIndexPosition();
  else
    GotoLastIndexPosition();
  if (FBOF && FEOF) return true;
  FBOF = before;
  FEOF = !before;
  return true;
}

void TNORVEXCursor::VerifyRecordPosition() {
  if (GetRecordCount() == 0) {
    ResetIndexPosition();
    return;
  }
  if (KeepEndPosition()) return;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  GetKeyValues(FCurrentRecord->Buffer(), key.data());
  FindIndexKey(key.data(), true, true);
}

void TNORVEXCursor::VerifyPhysicalRecordPosition() {
  if (GetRecordCount() == 0) {
    ResetIndexPosition();
    return;
  }
  if (KeepEndPosition()) return;
  int32_t slot = FCurRecordNumber;
  if (InFilterSet(slot)) return;
  int32_t before = slot;
  if (NextInFilterSet(slot)) {
    FCurRecordNumber = slot;
  } else if (PriorInFilterSet(before)) {
    FCurRecordNumber = before;
  } else {
    ResetIndexPosition();
  }
}

void TNORVEXCursor::RepositionCurrentRecord() {
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
    FSequenceNumber = 0;
    VerifyPhysicalRecordPosition();
  } else {
    VerifyRecordPosition();
  }
  RefreshCurrentRecord(TNORVEXReadDirection::rdNone);
  VerifyCurrentRecord(0);
}

void TNORVEXCursor::RepositionWrittenRecord() {
  // The end flags were about the record stood on before the write; the written record is where the cursor
  // stands now. Both flags set said only that nothing was visible.
  if (FBOF && FEOF) FBOF = FEOF = false;
  if (GetRecordCount() == 0) {
    ResetIndexPosition();
  } else if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
    FSequenceNumber = 0;
    const bool wasBOF = FBOF;
    const bool wasEOF = FEOF;
    FBOF = false;
    FEOF = false;
    VerifyPhysicalRecordPosition();
    if (!(FBOF && FEOF)) {
      // As a key search keeps them: an end flag survives only on the first (last) visible slot.
      if (wasBOF) {
        SkipIndexKeys(-1);
        if (!FBOF) SkipIndexKeys(1);
      }
      if (wasEOF) {
        SkipIndexKeys(1);
        if (!FEOF) SkipIndexKeys(-1);
      }
    }
  } else {
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    GetKeyValues(FCurrentRecord->Buffer(), key.data());
    FindIndexKey(key.data(), true, true);
  }
  RefreshCurrentRecord(TNORVEXReadDirection::rdNone);
  VerifyCurrentRecord(0);
}

// ---- Refreshes ----

void TNORVEXCursor::RefreshRangeAndFilters() {
  UpdateRange();
  if (!FFiltersInEffect) return;
  UpdateAllFilters();
  RebuildFilterBitmap();
  RebuildFilterKeys();
}

void TNORVEXCursor::RefreshRangeAndFilterUpdate(bool recordUpdated, const uint8_t* recordBuffer,
                                                const uint8_t* oldRecordBuffer) {
  UpdateRange();
  if (!FFiltersInEffect) return;
  if (recordUpdated) UpdateRecordInBitmap(GetI32(recordBuffer + NORVEX_RECORD_NEXTFREE_POS), recordBuffer);
  RebuildFilterBitmap();
  UpdateRecordFilterKey(oldRecordBuffer, recordBuffer);
}

void TNORVEXCursor::RefreshRangeAndFilterDelete(bool recordDeleted, const uint8_t* recordBuffer) {
  UpdateRange();
  if (!FFiltersInEffect) return;
  if (recordDeleted) DeleteRecordInBitmap(GetI32(recordBuffer + NORVEX_RECORD_NEXTFREE_POS));
  RebuildFilterBitmap();
  DeleteRecordFilterKey(recordBuffer);
}

// ---- Moves ----

void TNORVEXCursor::SetToBegin() {
  if (IsRemote()) {
    // The rows a result's execution brought from its beginning, none taken yet: the cursor stands where this
    // would put it.
    const bool atBeginning = FLocalReplyHeld && FLocalReplyFromBeginning;
    if (!atBeginning) RemoteMove(REQUEST_SETTOBEGIN, 0);
    return;
  }
  RunUnderChangeDetection(*this, [&] { PlaceAtReaderEnd(true); });
}

void TNORVEXCursor::PlaceAtBegin(TNORVEXReadDirection firstRead) {
  GotoFirstIndexPosition();
  RefreshCurrentRecord(firstRead);
  VerifyCurrentRecord(0);
  SkipIndexKeys(-1);
  RefreshCurrentRecord(TNORVEXReadDirection::rdBackward);
  VerifyCurrentRecord(2);
}

void TNORVEXCursor::PlaceAtEnd() {
  GotoLastIndexPosition();
  RefreshCurrentRecord(TNORVEXReadDirection::rdBackward);
  VerifyCurrentRecord(2);
  SkipIndexKeys(1);
  RefreshCurrentRecord(TNORVEXReadDirection::rdForward);
  VerifyCurrentRecord(0);
}

void TNORVEXCursor::PlaceAtReaderEnd(bool first) {
  if (first != ReadsBackwards())
    PlaceAtBegin(TNORVEXReadDirection::rdForward);
  else
    PlaceAtEnd();
}

void TNORVEXCursor::SetToEnd() {
  if (IsRemote()) {
    RemoteMove(REQUEST_SETTOEND, 0);
    return;
  }
  RunUnderChangeDetection(*this, [&] { PlaceAtReaderEnd(false); });
}

bool TNORVEXCursor::SetToRecordNumber(int32_t value) {
  if (IsRemote()) {
    RemoteMove(REQUEST_SETTORECNO, value);
    return true;
  }
  return RunUnderChangeDetection(*this, [&] {
    const bool backwards = ReadsBackwards();
    // Read backwards, the reader's number n is the index's count + 1 - n; a number below the first reaches
    // past the index's last record, one past the last before the index's first.
    const int32_t count = GetRecordCount();
    GotoRecordNumber(backwards ? count + 1 - std::clamp(value, 0, count + 1) : value);
    RefreshCurrentRecord(backwards ? TNORVEXReadDirection::rdBackward : TNORVEXReadDirection::rdForward);
    VerifyCurrentRecord(backwards ? 2 : 0);
    return GetRecordNumber() == value;
  });
}

void TNORVEXCursor::MoveOneRecord(bool forward, bool fromEnd) {
  const TNORVEXReadDirection direction = forward ? TNORVEXReadDirection::rdForward : TNORVEXReadDirection::rdBackward;
  const bool bof = FBOF;
  const bool eof = FEOF;
  const int32_t number = FCurRecordNumber;
  auto step = [&] {
    if (fromEnd && (forward ? FBOF : FEOF))
      GotoIndexEnd(forward);
    else
      SkipIndexKeys(forward ? 1 : -1);
  };
  step();
  if (ReadPositionRecord(direction)) return;
  // The current record is still the one the step started from, read before the change. Found again, the
  // position is its key, or, when the key is gone, the nearest key there is: a key beyond the old one in the
  // walk's direction is already the step's target.
  const bool physical = FIndexPos == NORVEX_INDEX_POS_PHYSICAL;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> from;
  if (!physical) GetKeyValues(FCurrentRecord->Buffer(), from.data());
  RestartFromCurrentRecord(bof, eof, number);
  PlaceFilterKeyPosition();
  bool beyond = false;
  if (!(fromEnd && (forward ? bof : eof)) && !FBOF && !FEOF && CurrentPositionSlot() != 0) {
    if (physical) {
      beyond = forward ? FCurRecordNumber > number : FCurRecordNumber < number;
    } else {
      const int order = CompareKeys(FCurrentPage->GetKey(FCurKeyCounter), from.data(), FKeySize);
      beyond = forward ? order > 0 : order < 0;
    }
  }
  if (beyond) return;
  step();
  RefreshCurrentRecord(direction);
}

void TNORVEXCursor::RestartFromCurrentRecord(bool bof, bool eof, int32_t recordNumber) {
  ++FRestartCount;
  FBOF = bof;
  FEOF = eof;
  FCurRecordNumber = recordNumber;
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
    FSequenceNumber = 0;
    VerifyPhysicalRecordPosition();
  } else {
    VerifyRecordPosition();
  }
  RefreshCurrentRecord(TNORVEXReadDirection::rdNone);
}

int32_t TNORVEXCursor::StepReaderRecord(bool forward, uint8_t* recordBuffer) {
  const bool step = forward != ReadsBackwards();
  MoveOneRecord(step, true);
  VerifyCurrentRecord(step ? 0 : 2);
  if (step ? FEOF : FBOF) {
    if (recordBuffer != nullptr) ClearRecord(recordBuffer);
    return forward ? int32_t{NORVEX_EOF} : int32_t{NORVEX_BOF};
  }
  if (recordBuffer != nullptr) std::memcpy(recordBuffer, FCurrentRecord->Buffer(), FRecordSize);
  return int32_t{0};
}

int32_t TNORVEXCursor::GetNextRecord(uint8_t* recordBuffer) {
  if (IsRemote()) return RemoteReadRecord(true, recordBuffer);
  return RunUnderChangeDetection(*this, [&] { return StepReaderRecord(true, recordBuffer); });
}

int32_t TNORVEXCursor::GetPriorRecord(uint8_t* recordBuffer) {
  if (IsRemote()) return RemoteReadRecord(false, recordBuffer);
  return RunUnderChangeDetection(*this, [&] { return StepReaderRecord(false, recordBuffer); });
}

// ---- Read-ahead ----

int32_t TNORVEXCursor::CountSequentialPhysicalRecords(int32_t count, TNORVEXReadDirection direction) const {
  if (count < 1) return 0;
  // Invisible slots are read along when a visible one follows soon enough.
  const int32_t gap = count / 4 + 2;
  int32_t run = 1;
  int32_t slot = FCurRecordNumber;
  while (run < count) {
    int32_t next = slot;
    const bool found =
        direction == TNORVEXReadDirection::rdForward ? NextInFilterSet(next) : PriorInFilterSet(next);
    if (!found || (next > slot ? next - slot : slot - next) > gap) break;
    slot = next;
    ++run;
  }
  return run;
}

int32_t TNORVEXCursor::CountFilterSetSpan(int32_t from, int32_t limit, TNORVEXReadDirection direction) const {
  if (limit <= 1) return 1;
  const bool forward = direction == TNORVEXReadDirection::rdForward;
  // A large cache's allowance would let the gaps grow with it: a sparse set would then read long runs of slots
  // it does not show. The gaps stay within a few kilobytes of records.
  constexpr int32_t kMaxGapBytes = 4096;
  const int32_t gap = std::min(limit / 4 + 2, std::max(kMaxGapBytes / std::max<int32_t>(FRecordSize, 1), 2));
  int32_t slot = from;
  int32_t last = from;
  for (;;) {
    int32_t next = slot;
    if (!(forward ? NextInFilterSet(next) : PriorInFilterSet(next))) break;
    const int64_t distance = forward ? int64_t{next} - slot : int64_t{slot} - next;
    const int64_t span = (forward ? int64_t{next} - from : int64_t{from} - next) + 1;
    if (distance > gap || span > limit) break;
    slot = last = next;
  }
  return static_cast<int32_t>(forward ? int64_t{last} - from + 1 : int64_t{from} - last + 1);
}

int32_t TNORVEXCursor::GetNumReadAheadRecords(int32_t allowance, TNORVEXReadDirection direction) {
  int32_t count = 1;
  if (FRunReadAhead > 0) return FRunReadAhead;
  if (FSlotOrderSlot > 0 && direction == TNORVEXReadDirection::rdForward) {
    const int64_t left = int64_t{GetPhysicalRecordsUsed()} - FSlotOrderSlot + 1;
    count = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(left, allowance), 1));
  } else if (FReadAheadSlot > 0) {
    count = CountFilterSetSpan(FReadAheadSlot, allowance, direction);
  } else if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
    count = CountSequentialPhysicalRecords(allowance, direction);
  } else if (FCurrentPage != nullptr) {
    count = CountSequentialRecords(*FCurrentPage, allowance, direction, FCurKeyCounter);
    // Consecutive slots in the index order are read along only as far as the filter set still has members
    // among them: a sparse filter would otherwise read a full run for every record it shows.
    if (count > 1 && FFiltersInEffect && FCurKeyCounter >= 1)
      count = std::min(count, CountFilterSetSpan(FCurrentPage->GetRecordNumber(FCurKeyCounter), count, direction));
  }
  if (count < FReadAheadRecords) count = FReadAheadRecords;
  ++FTotalReadAheads;
  FTotalSizeReadAheads += count;
  return count;
}

bool TNORVEXCursor::WantsNeighbourBlocks() const {
  // A filter set that holds under a quarter of the slots in use seldom holds a missed record's neighbours: its
  // records are read alone (the read-ahead above already follows its members), and the cache keeps no buffers
  // the cursor will not ask for.
  if (!FilterSetIsIntersection()) return true;
  return int64_t{FFilterRecordCount} * 4 >= int64_t{GetPhysicalRecordsUsed()};
}

int32_t TNORVEXCursor::GetNumReadAheadBlocks(int32_t allowance, TNORVEXReadDirection /*direction*/) {
  return FReadAheadBlocks < allowance ? FReadAheadBlocks : allowance;
}

int32_t TNORVEXCursor::GetBlockCount(int32_t size, int32_t offset) {
  if (size <= 0 || offset >= size) return 1;
  const int64_t dataSize = GetBlobBlockSize() - 18;
  if (dataSize <= 0) return 1;
  return static_cast<int32_t>((int64_t{size} - offset + dataSize - 1) / dataSize);
}

}  // namespace norvex
