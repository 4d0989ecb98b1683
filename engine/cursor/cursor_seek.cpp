// Seeks of the active index: the exact search of a key, the table component's search on a whole key or on its
// leading part, and the SQL engine's searches in its result tables.
//
// A search on a leading part compares only the first bytes of the key (its compare length) and pads the rest
// with the lowest bytes in index order, so that the padded key lies below every key sharing the part and a
// soft seek lands on the first of them (on a non-unique index the lowest record ID).
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_types.h"
#include "engine/storage/index_page.h"

namespace norvex {

const uint8_t* TNORVEXCursor::GetKey() const {
  PlaceFilterKeyPositionForAccessor();
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL || FCurrentPage == nullptr || FKeySize == 0) return nullptr;
  // The page copy must be one of the active index: a key of another size would be read past.
  if (FCurrentPage->KeySize() != FKeySize || FCurKeyCounter < 1 ||
      FCurKeyCounter > FCurrentPage->GetNumberOfKeys())
    return nullptr;
  return FCurrentPage->GetKey(FCurKeyCounter);
}

bool TNORVEXCursor::CompareCurrentRecordToKey(const uint8_t* keyBuffer, uint16_t compareLength) {
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  GetKeyValues(FCurrentRecord->Buffer(), key.data());
  return CompareKeys(key.data(), keyBuffer, std::min(compareLength, FKeySize)) == 0;
}

bool TNORVEXCursor::FindExactIndexKey(const uint8_t* key) {
  // A non-unique key ends with the record ID, which the search leaves out.
  const uint16_t length = FKeyUnique || FKeySize < 4 ? FKeySize : static_cast<uint16_t>(FKeySize - 4);
  int32_t restarts = 0;
  for (;;) {
    TNORVEXPage* page = nullptr;
    bool notDelivered = false;
    if (!GetRootPage(page, notDelivered)) {
      if (!notDelivered) return false;
      PrepareRestart(restarts);
      continue;
    }
    bool restart = false;
    bool found = false;
    int32_t position = 0;
    for (int32_t level = 1;; ++level) {
      try {
        found = SearchScan(*page, key, length, position);
      } catch (...) {
        PutPage(page);
        throw;
      }
      if (page->GetPageType() > NORVEX_PAGE_INTERNAL) break;  // a leaf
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
    if (restart) {
      PrepareRestart(restarts);
      continue;
    }
    if (found) {
      try {
        TakeLeafCopy(*page);
      } catch (...) {
        PutPage(page);
        throw;
      }
      FCurKeyCounter = position;
      FPositionDeferred = false;
      FCurRecordNumber = page->GetRecordNumber(position);
      FBOF = false;
      FEOF = false;
    }
    PutPage(page);
    return found;
  }
}

void TNORVEXCursor::TakeLeafCopy(const TNORVEXPage& page) {
  if (CopyHoldsPage(FCurrentPage.get(), FCurrentPageSource, FCurrentPageStamp, page)) return;
  TLeafCopy* kept = nullptr;
  for (TLeafCopy& copy : FLeafCopies) {
    if (CopyHoldsPage(copy.Page.get(), copy.Source, copy.Stamp, page)) kept = &copy;
  }
  if (kept == nullptr) {
    kept = &FLeafCopies[FNextLeafCopy];
    FNextLeafCopy = (FNextLeafCopy + 1) % FLeafCopies.size();
    if (kept->Page == nullptr) {
      kept->Page = CreatePage();
      kept->Source = nullptr;
    }
  }
  // The current copy is set aside with what it holds; the one taken is filled unless it already holds the page.
  std::swap(FCurrentPage, kept->Page);
  std::swap(FCurrentPageSource, kept->Source);
  std::swap(FCurrentPageStamp, kept->Stamp);
  if (!CopyHoldsPage(FCurrentPage.get(), FCurrentPageSource, FCurrentPageStamp, page)) CopyLeaf(page);
}

bool TNORVEXCursor::SeekKey(uint8_t* key, int32_t searchFieldCount, bool isSoftSeek, uint16_t partialLength,
                            uint16_t& compareLength) {
  compareLength = 0;
  const int32_t fields = std::clamp<int32_t>(searchFieldCount, 0, FKeyFieldCount);
  bool result = false;
  if ((fields > 0 && fields < FKeyFieldCount) || !FKeyUnique || (fields == 0 && partialLength > 0)) {
    const int32_t searched = fields == 0 && partialLength == 0 ? FKeyFieldCount : fields;
    int32_t length = KeyFieldsLength(searched);
    // The partial length applies to the next key field and never runs past it.
    if (partialLength > 0 && searched < FKeyFieldCount) {
      const TNORVEXFieldDefinition* next = FKeyFieldDefinitions[static_cast<size_t>(searched)];
      if (next != nullptr) length += std::min<int32_t>(partialLength, GetIndexedSize(*next)) + 1;
    }
    compareLength = static_cast<uint16_t>(std::min<int32_t>(length, FKeySize));
    SetLowBytes(key, compareLength);
    FindIndexKey(key, true, false);
    const uint8_t* reached = GetKey();
    result = GetRecordCount() > 0 && reached != nullptr && CompareKeys(reached, key, compareLength) == 0;
  } else {
    result = FindIndexKey(key, isSoftSeek, false);
  }
  RefreshCurrentRecord(TNORVEXReadDirection::rdForward);
  VerifyCurrentRecord(1);
  if (FEOF) {
    // Past the last key: the last visible record, EOF cleared.
    GotoLastIndexPosition();
    RefreshCurrentRecord(TNORVEXReadDirection::rdBackward);
    VerifyCurrentRecord(2);
  }
  return result;
}

bool TNORVEXCursor::Find(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek,
                         uint16_t partialLength, uint8_t* newRecordBuffer) {
  if (IsRemote())
    return RemoteFind(keyProvided, buffer, searchFieldCount, isSoftSeek, partialLength, newRecordBuffer);
  return RunUnderChangeDetection(*this, [&] {
    if (buffer == nullptr) return false;
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    if (keyProvided)
      std::memcpy(key.data(), buffer, FKeySize);
    else
      GetKeyValues(buffer, key.data());
    uint16_t compareLength = 0;
    bool result = SeekKey(key.data(), searchFieldCount, isSoftSeek, partialLength, compareLength);
    if (result && !isSoftSeek)
      result = CompareCurrentRecordToKey(key.data(), compareLength != 0 ? compareLength : FKeySize);
    if (newRecordBuffer != nullptr) std::memcpy(newRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
    return result;
  });
}

bool TNORVEXCursor::ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer) {
  return RunUnderChangeDetection(*this, [&] {
    if (buffer == nullptr) return false;
    // GetKeyValues sets all KeySize bytes of the key and the search reads no further: the rest of the buffer
    // is left as it is (zeroing it cost more than the search of a small index).
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key;
    GetKeyValues(buffer, key.data());
    if (!FindExactIndexKey(key.data())) return false;
    RefreshCurrentRecord(TNORVEXReadDirection::rdNone);
    if (newRecordBuffer != nullptr) std::memcpy(newRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
    return true;
  });
}

bool TNORVEXCursor::CompareFind(const uint8_t* buffer, int32_t searchFieldCount) {
  return RunUnderChangeDetection(*this, [&] {
    if (buffer == nullptr) return false;
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    GetKeyValues(buffer, key.data());
    bool result = false;
    if (searchFieldCount > 0 && searchFieldCount < FKeyFieldCount) {
      const int32_t length = KeyFieldsLength(searchFieldCount);
      SetLowBytes(key.data(), length);
      FindIndexKey(key.data(), true, false);
      const uint8_t* reached = GetKey();
      result = GetRecordCount() > 0 && reached != nullptr &&
               CompareKeys(reached, key.data(), static_cast<uint16_t>(length)) <= 0;
    } else {
      result = FindIndexKey(key.data(), true, false);
    }
    if (FEOF) GotoLastIndexPosition();
    RefreshCurrentRecord(TNORVEXReadDirection::rdNone);
    return result;
  });
}

}  // namespace norvex
