#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/compare_bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/sort_keys.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/data_types.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/index_page.h"

namespace norvex {

namespace {

// A text-index key: a 3-byte head (flag and field number), the 61-byte word, the 4-byte record ID.
constexpr int32_t kTextWordAt = 3;
constexpr int32_t kTextWordSize = 61;
constexpr int32_t kTextIDAt = kTextWordAt + kTextWordSize;

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

bool IsUpperPage(const TNORVEXPage& page) { return page.GetPageType() <= NORVEX_PAGE_INTERNAL; }

}  // namespace

// ---- Keys ----

void TNORVEXCursor::GetKeyValues(const uint8_t* recordBuffer, uint8_t* keyBuffer) {
  std::memset(keyBuffer, 0, FKeySize);
  const TNORVEXCaseSensitivity caseSensitivity =
      FKeyCaseInsensitive ? TNORVEXCaseSensitivity::csInsensitive : TNORVEXCaseSensitivity::csSensitive;
  // The fields must fit the key size the index declares (and, for a non-unique index, leave the record ID's
  // four bytes): a definition that claims otherwise would write past the key.
  const int32_t room = FKeyUnique ? FKeySize : FKeySize - 4;
  int32_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) RaiseCursorError(NORVEX_INDEXCORRUPT);
    const int32_t size = GetIndexedSize(*field) + 1;
    if (offset + size > room) RaiseCursorError(NORVEX_INDEXCORRUPT);
    if (FKeyFields[static_cast<size_t>(i)] < 0) {
      // The record ID and hash sit in the record header, without a not-null byte, and always have a value.
      keyBuffer[offset] = 1;
      PrepareDataForIndex(*field, recordBuffer + field->Offset, keyBuffer + offset, caseSensitivity, FLocaleID);
    } else {
      keyBuffer[offset] = recordBuffer[field->Offset];
      PrepareDataForIndex(*field, recordBuffer + field->Offset + 1, keyBuffer + offset, caseSensitivity,
                          FLocaleID);
    }
    offset += size;
  }
  if (!FKeyUnique && FKeySize >= 4)
    FlipIntegerBits(GetI32(recordBuffer + NORVEX_RECORD_ID_POS), keyBuffer + FKeySize - 4);
}

// ---- Comparison ----

int TNORVEXCursor::CompareKeys(const uint8_t* key1, const uint8_t* key2, uint16_t keySize) const {
  if (KeyOrderedByBytes()) return CompareBytes(key1, key2, keySize, false);
  const int32_t length = keySize;
  if (FIndexPos == NORVEX_INDEX_POS_TEXT) {
    int result = CompareBytes(key1, key2, static_cast<uint16_t>(std::min(length, kTextWordAt)), false);
    if (result != 0) return result;
    const int32_t chars = std::min(length - kTextWordAt, kTextWordSize);
    if (chars > 0) {
      result = Sign(OSCompareStrings(FLocaleID, reinterpret_cast<const char*>(key1 + kTextWordAt),
                                     reinterpret_cast<const char*>(key2 + kTextWordAt),
                                     static_cast<uint32_t>(chars), false));
      if (result != 0) return result;
    }
    if (length <= kTextIDAt) return 0;
    return CompareBytes(key1 + kTextIDAt, key2 + kTextIDAt, static_cast<uint16_t>(length - kTextIDAt), false);
  }
  int32_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount && offset < length; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) RaiseCursorError(NORVEX_INDEXCORRUPT);
    const int32_t cut = std::min<int32_t>(GetIndexedSize(*field) + 1, length - offset);
    int result;
    if (FLocaleID != 0 && field->DataType == NORVEX_STRING) {
      // The not-null byte, then the texts by the locale's collation. A cut that leaves no character compares
      // equal (a length of 0 would mean the whole texts).
      result = CompareBytes(key1 + offset, key2 + offset, 1, false);
      if (result == 0 && cut > 1) {
        result = Sign(OSCompareStrings(FLocaleID, reinterpret_cast<const char*>(key1 + offset + 1),
                                       reinterpret_cast<const char*>(key2 + offset + 1),
                                       static_cast<uint32_t>(cut - 1), false));
      }
    } else {
      result = CompareBytes(key1 + offset, key2 + offset, static_cast<uint16_t>(cut), false);
    }
    if (result != 0) return FKeyDescendingFields[static_cast<size_t>(i)] ? -result : result;
    offset += cut;
  }
  // The rest (a non-unique key's record ID) ascending.
  if (offset < length) return CompareBytes(key1 + offset, key2 + offset, static_cast<uint16_t>(length - offset), false);
  return 0;
}

int TNORVEXCursor::CompareNumbers(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// ---- Page searches ----

bool TNORVEXCursor::FindScan(const TNORVEXPage& page, const uint8_t* key, bool softSeek, int32_t& position,
                             int32_t& ordinal) const {
  const int32_t count = page.GetNumberOfKeys();
  if (count == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  const bool leafSoftSeek = softSeek && !IsUpperPage(page);
  int32_t low = 1;
  int32_t high = count;
  bool found = false;
  position = 1;
  while (low <= high) {
    position = (low + high) / 2;
    const int result = CompareIndexKeys(page.GetKey(position), key, FKeySize);
    if (result < 0) {
      low = position + 1;
      if (leafSoftSeek && low > high && low <= count) position = low;  // the first greater key
    } else if (result == 0) {
      found = true;
      break;
    } else {
      high = position - 1;
      if (!leafSoftSeek && high < low && high > 0) position = high;  // the last smaller key (inner: its child)
    }
  }
  ordinal += static_cast<int32_t>(page.GetPageKeyCount(position));
  return found;
}

bool TNORVEXCursor::SearchScan(const TNORVEXPage& page, const uint8_t* key, uint16_t compareLength,
                               int32_t& position) const {
  const int32_t count = page.GetNumberOfKeys();
  if (count == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  int32_t low = 1;
  int32_t high = count;
  position = 1;
  while (low <= high) {
    position = (low + high) / 2;
    const int result = CompareIndexKeys(page.GetKey(position), key, compareLength);
    if (result < 0) {
      low = position + 1;
    } else if (result == 0) {
      return !IsUpperPage(page);
    } else {
      high = position - 1;
      if (high < low && high > 0) position = high;
    }
  }
  return false;
}

bool TNORVEXCursor::FindRangeScan(const TNORVEXPage& page, const uint8_t* key, bool softSeek, int32_t& position,
                                  int32_t& ordinal, const uint8_t* rangeEndKey) const {
  const int32_t count = page.GetNumberOfKeys();
  if (count == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  const bool upper = IsUpperPage(page);
  bool found = false;
  position = 1;
  while (true) {
    const uint8_t* entry = page.GetKey(position);
    if (CompareKeys(entry, rangeEndKey, FKeySize) > 0) {
      // Never past the range's end.
      if (position > 1) --position;
      break;
    }
    const int result = CompareKeys(entry, key, FKeySize);
    if (result == 0) {
      found = !upper;
      break;
    }
    if (result > 0) {
      if (position > 1 && (upper || !softSeek)) --position;
      break;
    }
    if (position == count) break;
    ++position;
  }
  ordinal += static_cast<int32_t>(page.GetPageKeyCount(position));
  return found;
}

namespace {

// The last entry of the page not above the key (0 when the key is below every entry), by binary search. With
// lastFirst the last entry is tried first: a key above it is placed by that one comparison.
int32_t LastNotAbove(const TNORVEXCursor& cursor, const TNORVEXPage& page, const uint8_t* key,
                     bool lastFirst = false) {
  int32_t low = 1;
  int32_t high = page.GetNumberOfKeys();
  const uint16_t size = cursor.KeySize();
  if (lastFirst && high >= 1 && cursor.CompareIndexKeys(page.GetKey(high), key, size) < 0) return high;
  // The entries lie at one stride from each other: keys that order by their bytes are addressed directly and
  // compared inline.
  const bool bytes = high >= 2 && cursor.KeyOrderedByBytes();
  const uint8_t* first = bytes ? page.GetKey(1) : nullptr;
  const ptrdiff_t stride = bytes ? page.GetKey(2) - first : 0;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int result = bytes ? TNORVEXCursor::CompareKeyBytes(first + (middle - 1) * stride, key, size)
                             : cursor.CompareKeys(page.GetKey(middle), key, size);
    if (result == 0) return middle;
    if (result < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return high;
}

}  // namespace

void TNORVEXCursor::InsertScan(const TNORVEXPage& page, const uint8_t* key, int32_t& position,
                               bool lastFirst) const {
  if (page.GetNumberOfKeys() == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  position = LastNotAbove(*this, page, key, lastFirst);
  if (IsUpperPage(page) && position < 1) position = 1;
}

void TNORVEXCursor::DeleteScan(const TNORVEXPage& page, const uint8_t* key, int32_t& position) const {
  if (page.GetNumberOfKeys() == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  position = std::max(LastNotAbove(*this, page, key), 1);
}

// ---- Key look-ups ----

bool TNORVEXCursor::SearchIndexKeys(const uint8_t* key) {
  // A fetch that had to take the read lock first may have found the cache stale: the walk starts again.
  while (true) {
    TNORVEXPage* page = nullptr;
    bool notDelivered = false;
    if (!GetRootPage(page, notDelivered)) {
      if (notDelivered) continue;
      return false;
    }
    bool restart = false;
    bool found = false;
    for (int32_t level = 1;; ++level) {
      int32_t position = 0;
      try {
        found = SearchScan(*page, key, FKeySize, position);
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
      if (!GetPage(child, page)) {
        restart = true;
        break;
      }
    }
    if (restart) continue;
    PutPage(page);
    return found;
  }
}

bool TNORVEXCursor::VerifyIndexKey(const uint8_t* key, int32_t recordNumber) {
  // A verdict: damage that stops the walk (a page that cannot be read, a child outside the file, a path
  // deeper than the walk state holds) refuses the key instead of raising.
  while (true) {
    TNORVEXPage* page = nullptr;
    bool notDelivered = false;
    try {
      if (!GetRootPage(page, notDelivered)) {
        if (notDelivered) continue;
        return false;
      }
    } catch (const ENORVEXEngineError& e) {
      if (e.FErrorCode == NORVEX_INDEXCORRUPT) return false;
      throw;
    }
    // 1: verified, 0: refused, -1: start again.
    int verdict = 1;
    for (int32_t level = 1; verdict == 1; ++level) {
      TNORVEXPage* child = nullptr;
      try {
        int32_t position = 0;
        const bool found = SearchScan(*page, key, FKeySize, position);
        if (!IsUpperPage(*page)) {
          if (!found || page->GetRecordNumber(position) != recordNumber) verdict = 0;
          break;
        }
        const int32_t childNumber = page->GetRecordNumber(position);
        if (level >= NORVEX_MAX_INDEX_LEVELS || childNumber < 1 || childNumber > GetPhysicalPagesUsed()) {
          verdict = 0;
          break;
        }
        if (!GetPage(childNumber, child)) {
          verdict = -1;
          break;
        }
        if (child->GetNumberOfKeys() == 0 ||
            CompareKeys(child->GetKey(1), page->GetKey(position), FKeySize) != 0)
          verdict = 0;
      } catch (const ENORVEXEngineError& e) {
        if (child != nullptr) PutPage(child);
        PutPage(page);
        if (e.FErrorCode == NORVEX_INDEXCORRUPT) return false;
        throw;
      } catch (...) {
        if (child != nullptr) PutPage(child);
        PutPage(page);
        throw;
      }
      PutPage(page);
      page = child;
    }
    if (page != nullptr) PutPage(page);
    if (verdict < 0) continue;
    return verdict == 1;
  }
}

bool TNORVEXCursor::CheckForKeyViolation(const uint8_t* key) { return SearchIndexKeys(key); }

void TNORVEXCursor::RaiseKeyViolationError() const {
  RaiseCursorError(NORVEX_KEYVIOL, {}, FIndexName.empty() ? std::string("Primary") : FIndexName);
}

}  // namespace norvex
