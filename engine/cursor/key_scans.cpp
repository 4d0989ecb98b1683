// One-key steps along the leaf level, the page searches that find range bounds, and the descents they serve.
//
// A step holds one cached page at a time: moving to a neighbour gives the old page back first. A neighbour
// that is not delivered (the read lock had to be taken and the table changed) or that holds no keys leaves no
// page held and signals a restart; the caller repeats its operation from the position it committed last.
// Ordinals count every key stepped over, whether its record passes the filters or not.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/index_page.h"

namespace norvex {

namespace {

bool IsUpperPage(const TNORVEXPage& page) { return page.GetPageType() <= NORVEX_PAGE_INTERNAL; }

}  // namespace

// ---- Neighbour pages ----

bool TNORVEXCursor::GotoRightPage(TNORVEXPage*& page, bool& restart) {
  return GotoNeighbourPage(page, page->GetRightNumber(), true, restart);
}

bool TNORVEXCursor::GotoLeftPage(TNORVEXPage*& page, bool& restart) {
  return GotoNeighbourPage(page, page->GetLeftNumber(), false, restart);
}

bool TNORVEXCursor::GotoNeighbourPage(TNORVEXPage*& page, int32_t number, bool forward, bool& restart) {
  if (number == 0) return false;
  // A walk along the leaf level must end: a link out of the file, a page linked to itself, a neighbour that
  // is no leaf or keys that do not keep ascending (descending to the left) mean a damaged chain, which could
  // otherwise lead back to pages already passed. Keys are distinct within an index, so strict order along the
  // chain and within each page means no page can be met twice. One comparison or two per page crossed.
  if (number < 0 || number > GetPhysicalPagesUsed() || number == page->Number())
    RaiseCursorError(NORVEX_INDEXCORRUPT);
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> edge;
  const int32_t keys = page->GetNumberOfKeys();
  const bool haveEdge = keys > 0 && FKeySize > 0;
  if (haveEdge) std::memcpy(edge.data(), page->GetKey(forward ? keys : 1), FKeySize);
  PutPage(page);
  page = nullptr;
  TNORVEXPage* next = nullptr;
  if (!GetPage(number, next)) {
    restart = true;
    return false;
  }
  const int32_t count = next->GetNumberOfKeys();
  if (count == 0) {
    PutPage(next);
    restart = true;
    return false;
  }
  const bool ordered = next->GetPageType() == NORVEX_PAGE_LEAF &&
                       CompareKeys(next->GetKey(1), next->GetKey(count), FKeySize) <= 0 &&
                       (!haveEdge || (forward ? CompareKeys(next->GetKey(1), edge.data(), FKeySize) > 0
                                              : CompareKeys(next->GetKey(count), edge.data(), FKeySize) < 0));
  if (!ordered) {
    PutPage(next);
    RaiseCursorError(NORVEX_INDEXCORRUPT);
  }
  page = next;
  return true;
}

// ---- One-key steps ----

bool TNORVEXCursor::KeyVisible(const TNORVEXPage& page, int32_t keyCounter) const {
  if (keyCounter < 1 || keyCounter > page.GetNumberOfKeys()) return false;
  if (FRangeInEffect) {
    const uint8_t* key = page.GetKey(keyCounter);
    if (KeyBelowBegin(key) || KeyAboveEnd(key)) return false;
  }
  return !FFiltersInEffect || InFilterSet(page.GetRecordNumber(keyCounter));
}

bool TNORVEXCursor::StepKey(bool forward, bool withRange, bool withFilter, TNORVEXPage*& page, int32_t& ordinal,
                            int32_t& keyCounter, bool& restart, bool& moved) {
  restart = false;
  moved = false;
  for (;;) {
    if (forward) {
      if (keyCounter < page->GetNumberOfKeys()) {
        ++keyCounter;
      } else {
        if (!GotoRightPage(page, restart)) return false;
        keyCounter = 1;
      }
      ++ordinal;
    } else {
      if (keyCounter > 1) {
        --keyCounter;
      } else {
        if (!GotoLeftPage(page, restart)) return false;
        keyCounter = page->GetNumberOfKeys();
      }
      --ordinal;
    }
    moved = true;
    if (withRange) {
      const uint8_t* key = page->GetKey(keyCounter);
      if (forward ? KeyAboveEnd(key) : KeyBelowBegin(key)) return false;
    }
    if (!withFilter || InFilterSet(page->GetRecordNumber(keyCounter))) return true;
  }
}

bool TNORVEXCursor::ScanForward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart,
                                bool& moved) {
  return StepKey(true, false, false, page, ordinal, keyCounter, restart, moved);
}

bool TNORVEXCursor::ScanBackward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart,
                                 bool& moved) {
  return StepKey(false, false, false, page, ordinal, keyCounter, restart, moved);
}

bool TNORVEXCursor::RangeScanForward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart,
                                     bool& moved) {
  return StepKey(true, true, false, page, ordinal, keyCounter, restart, moved);
}

bool TNORVEXCursor::RangeScanBackward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart,
                                      bool& moved) {
  return StepKey(false, true, false, page, ordinal, keyCounter, restart, moved);
}

bool TNORVEXCursor::FilterScanForward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart,
                                      bool& moved) {
  return StepKey(true, false, true, page, ordinal, keyCounter, restart, moved);
}

bool TNORVEXCursor::FilterScanBackward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart,
                                       bool& moved) {
  return StepKey(false, false, true, page, ordinal, keyCounter, restart, moved);
}

bool TNORVEXCursor::FilterRangeScanForward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter,
                                           bool& restart, bool& moved) {
  return StepKey(true, true, true, page, ordinal, keyCounter, restart, moved);
}

bool TNORVEXCursor::FilterRangeScanBackward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter,
                                            bool& restart, bool& moved) {
  return StepKey(false, true, true, page, ordinal, keyCounter, restart, moved);
}

// ---- Page searches ----

void TNORVEXCursor::BeginScan(const TNORVEXPage& page, int32_t& position, const uint8_t* key) const {
  const int32_t count = page.GetNumberOfKeys();
  if (count == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  // The first entry not below the key (count + 1 when all are below).
  int32_t low = 1;
  int32_t high = count;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    if (CompareKeys(page.GetKey(middle), key, FKeySize) < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  if (IsUpperPage(page)) {
    // The child whose keys start at or before the key.
    if (low <= count && CompareKeys(page.GetKey(low), key, FKeySize) == 0)
      position = low;
    else
      position = std::max(low - 1, 1);
  } else {
    position = std::min(low, count);
  }
}

void TNORVEXCursor::EndScan(const TNORVEXPage& page, int32_t& position, const uint8_t* key) const {
  const int32_t count = page.GetNumberOfKeys();
  if (count == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  // The last entry not above the key (0 when all are above).
  int32_t low = 1;
  int32_t high = count;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    if (CompareKeys(page.GetKey(middle), key, FKeySize) <= 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  position = std::max(high, 1);
}

void TNORVEXCursor::BeginRangeScan(const TNORVEXPage& page, int32_t& ordinal, const uint8_t* key,
                                   int32_t& position) const {
  BeginScan(page, position, key);
  ordinal += static_cast<int32_t>(page.GetPageKeyCount(position));
}

void TNORVEXCursor::FirstRangeScan(const TNORVEXPage& page, int32_t& ordinal, const uint8_t* key,
                                   int32_t& position) const {
  BeginRangeScan(page, ordinal, key, position);
}

void TNORVEXCursor::EndRangeScan(const TNORVEXPage& page, int32_t& ordinal, const uint8_t* key,
                                 int32_t& position) const {
  EndScan(page, position, key);
  ordinal += static_cast<int32_t>(page.GetPageKeyCount(position));
}

void TNORVEXCursor::LastRangeScan(const TNORVEXPage& page, int32_t& ordinal, const uint8_t* key,
                                  int32_t& position) const {
  EndRangeScan(page, ordinal, key, position);
}

void TNORVEXCursor::FirstScan(const TNORVEXPage& page, int32_t& position, int32_t& ordinal) const {
  if (page.GetNumberOfKeys() == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  position = 1;
  ordinal = 1;
}

void TNORVEXCursor::LastScan(const TNORVEXPage& page, int32_t& ordinal, int32_t& position) const {
  if (page.GetNumberOfKeys() == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  position = page.GetNumberOfKeys();
  ordinal += static_cast<int32_t>(page.GetPageKeyCount(position));
}

bool TNORVEXCursor::GotoRecordScan(const TNORVEXPage& page, int32_t recordNumber, int32_t& position,
                                   int32_t& ordinal) {
  const int32_t count = page.GetNumberOfKeys();
  if (count == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  position = 1;
  for (;;) {
    const int32_t number = ordinal - FBeginSequenceNumber + 1;
    if (ordinal > FEndSequenceNumber || recordNumber < number) {
      if (position > 1) {
        --position;
        ordinal -= page.GetLowerKeyCount(position);
      }
      if (ordinal > FEndSequenceNumber && !IsUpperPage(page)) FEOF = true;
      return false;
    }
    if (recordNumber == number) return true;
    if (position == count) return false;
    ordinal += page.GetLowerKeyCount(position);
    ++position;
  }
}

// ---- Descents ----

bool TNORVEXCursor::KeysLeftOfLeaf(const TNORVEXPage& leaf, int32_t& count, bool& restart) {
  count = 0;
  int32_t left = leaf.GetLeftNumber();
  int32_t pages = 0;
  while (left != 0) {
    if (++pages > GetPhysicalPagesUsed()) RaiseCursorError(NORVEX_INDEXCORRUPT);  // a chain that loops
    TNORVEXPage* page = nullptr;
    if (left < 0 || left > GetPhysicalPagesUsed()) RaiseCursorError(NORVEX_INDEXCORRUPT);
    if (!GetPage(left, page)) {
      restart = true;
      return false;
    }
    count += page->GetNumberOfKeys();
    left = page->GetLeftNumber();
    PutPage(page);
  }
  return true;
}

TNORVEXCursor::TDescent TNORVEXCursor::DescendIndex(
    const std::function<void(const TNORVEXPage&, int32_t&, int32_t&)>& choose, TNORVEXPage*& leaf,
    int32_t& position, int32_t& ordinal) {
  leaf = nullptr;
  ordinal = 1;
  position = 1;
  TNORVEXPage* page = nullptr;
  bool notDelivered = false;
  if (!GetRootPage(page, notDelivered)) return notDelivered ? TDescent::dsRestart : TDescent::dsNoRoot;
  for (int32_t level = 1;; ++level) {
    try {
      choose(*page, position, ordinal);
    } catch (...) {
      PutPage(page);
      throw;
    }
    if (!IsUpperPage(*page)) break;
    const int32_t child = page->GetRecordNumber(position);
    PutPage(page);
    page = nullptr;
    if (level >= NORVEX_MAX_INDEX_LEVELS || child < 1 || child > GetPhysicalPagesUsed())
      RaiseCursorError(NORVEX_INDEXCORRUPT);
    if (!GetPage(child, page)) return TDescent::dsRestart;
    if (page->GetNumberOfKeys() == 0) {
      PutPage(page);
      RaiseCursorError(NORVEX_INDEXCORRUPT);
    }
  }
  if (FNoKeyStatistics) {
    // Inner pages of such an index count nothing: the ordinal is counted along the leaf chain.
    int32_t left = 0;
    bool restart = false;
    try {
      if (!KeysLeftOfLeaf(*page, left, restart)) {
        PutPage(page);
        return TDescent::dsRestart;
      }
    } catch (...) {
      PutPage(page);
      throw;
    }
    ordinal = left + position;
  }
  leaf = page;
  return TDescent::dsLeaf;
}

// ---- Bitmaps and runs ----

void TNORVEXCursor::FilterSetIndexedBits(TNORVEXPage*& page, TNORVEXSparseBitmap& bitmap, const uint8_t* endKey,
                                         int32_t& keyCounter, bool& restart) {
  restart = false;
  while (page != nullptr) {
    const int32_t count = page->GetNumberOfKeys();
    if (keyCounter < 1 || keyCounter > count) return;
    if (CompareKeys(page->GetKey(keyCounter), endKey, FKeySize) > 0) return;
    int32_t last = count;
    if (CompareKeys(page->GetKey(count), endKey, FKeySize) > 0) EndScan(*page, last, endKey);
    for (; keyCounter <= last; ++keyCounter) bitmap.SetBit(page->GetRecordNumber(keyCounter));
    if (last != count) return;
    if (!GotoRightPage(page, restart)) return;
    keyCounter = 1;
  }
}

int32_t TNORVEXCursor::CountSequentialRecords(const TNORVEXPage& page, int32_t count,
                                              TNORVEXReadDirection direction, int32_t keyCounter) const {
  const int32_t keys = page.GetNumberOfKeys();
  if (IsUpperPage(page) || keyCounter < 1 || keyCounter > keys || count < 1) return 0;
  const int32_t step = direction == TNORVEXReadDirection::rdForward ? 1 : -1;
  int32_t run = 1;
  int32_t record = page.GetRecordNumber(keyCounter);
  for (int32_t n = keyCounter + step; run < count && n >= 1 && n <= keys; n += step) {
    const int32_t next = page.GetRecordNumber(n);
    if (next != record + step) break;
    record = next;
    ++run;
  }
  return run;
}

}  // namespace norvex
