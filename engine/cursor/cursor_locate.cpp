// Locating a record by the values of some of its fields: through an index whose leading key fields are those
// fields, possibly another index than the active one, or else through a temporary filter.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_page.h"

namespace norvex {

bool TNORVEXCursor::CompareIndexDefinitions(const TNORVEXIndexDefinition& firstIndexDefinition,
                                            const TNORVEXIndexDefinition& secondIndexDefinition,
                                            bool partialFieldsMatch, bool descendingFieldsMatch) const {
  const TNORVEXIndexDefinition& first = firstIndexDefinition;
  const TNORVEXIndexDefinition& second = secondIndexDefinition;
  if (!partialFieldsMatch && first.KeyFieldCount != second.KeyFieldCount) return false;
  if (descendingFieldsMatch && first.KeyDescending != second.KeyDescending) return false;
  if (first.KeyCaseInsensitive != second.KeyCaseInsensitive) {
    // The case flag tells apart only keys that hold text.
    for (size_t i = 0; i < first.KeyFields.size() && first.KeyFields[i] != 0; ++i) {
      const TNORVEXFieldDefinition* field = FTableManager->GetFieldDefinitionByNumber(first.KeyFields[i]);
      if (field != nullptr && field->DataType == NORVEX_STRING) return false;
    }
  }
  for (size_t i = 0; i < first.KeyFields.size() && first.KeyFields[i] != 0; ++i) {
    if (second.KeyFields[i] != first.KeyFields[i]) return false;
    if (descendingFieldsMatch && second.KeyDescendingFields[i] != first.KeyDescendingFields[i]) return false;
  }
  return true;
}

bool TNORVEXCursor::IndexAvailableForFields(uint16_t numberOfFields, const int16_t* fields,
                                            bool isCaseInsensitive, bool matchDescending,
                                            uint8_t& availableIndexPos) const {
  TNORVEXIndexDefinition wanted;
  const int32_t count = std::min<int32_t>(numberOfFields, NORVEX_MAX_KEY_FIELDS);
  for (int32_t i = 0; i < count; ++i) wanted.KeyFields[static_cast<size_t>(i)] = fields[i];
  wanted.KeyFieldCount = static_cast<uint8_t>(count);
  wanted.KeyCaseInsensitive = isCaseInsensitive;
  const uint8_t indexCount = GetIndexCount();
  for (uint8_t pos = 0; pos <= indexCount && pos < NORVEX_INDEX_POS_TEXT; ++pos) {
    if (!CompareIndexDefinitions(wanted, FTableManager->GetIndexDefinition(pos), true, matchDescending))
      continue;
    availableIndexPos = pos;
    return true;
  }
  return false;
}

bool TNORVEXCursor::Locate(uint16_t numberOfFields, const int16_t* fields, const uint8_t* recordBuffer,
                           bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer) {
  if (IsRemote())
    return RemoteLocate(numberOfFields, fields, recordBuffer, isCaseInsensitive, lastPartialLength,
                        newRecordBuffer);
  return RunUnderChangeDetection(*this, [&] {
    if (recordBuffer == nullptr || fields == nullptr) return false;
    // The field list of a locate has room for 128 numbers.
    if (numberOfFields > NORVEX_MAX_KEY_FIELDS) RaiseCursorError(NORVEX_OUTOFRANGE);
    uint8_t indexPos = 0;
    const bool usable = IndexAvailableForFields(numberOfFields, fields, isCaseInsensitive, false, indexPos) &&
                        (!FRangeInEffect || indexPos == FIndexPos);
    if (!usable)
      return FilterLocate(numberOfFields, fields, recordBuffer, isCaseInsensitive, lastPartialLength,
                          newRecordBuffer);
    if (lastPartialLength > 0)
      return IndexLocate(indexPos, recordBuffer, numberOfFields - 1, true, lastPartialLength,
                         newRecordBuffer);
    return IndexLocate(indexPos, recordBuffer, numberOfFields, false, 0, newRecordBuffer);
  });
}

void TNORVEXCursor::MoveToLastEqualKey(const uint8_t* key, uint16_t length) {
  for (;;) {
    SkipIndexKeys(1);
    if (FEOF) {
      // At the end the cursor still stands on the last visible record.
      FEOF = false;
      break;
    }
    const uint8_t* reached = GetKey();
    if (reached == nullptr || CompareKeys(reached, key, length) != 0) {
      SkipIndexKeys(-1);
      break;
    }
  }
  RefreshCurrentRecord(TNORVEXReadDirection::rdBackward);
  VerifyCurrentRecord(2);
}

bool TNORVEXCursor::IndexLocate(uint8_t indexPos, const uint8_t* recordBuffer, int32_t searchFieldCount,
                                bool isSoftSeek, uint16_t partialLength, uint8_t* newRecordBuffer) {
  return RunUnderChangeDetection(*this, [&] {
    if (recordBuffer == nullptr) return false;
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    uint16_t compareLength = 0;
    const uint8_t activeIndexPos = FIndexPos;
    if (indexPos == activeIndexPos) {
      GetKeyValues(recordBuffer, key.data());
      bool found = SeekKey(key.data(), searchFieldCount, isSoftSeek, partialLength, compareLength);
      if (found && compareLength != 0 && ReadsBackwards()) MoveToLastEqualKey(key.data(), compareLength);
      if (found) found = CompareCurrentRecordToKey(key.data(), compareLength != 0 ? compareLength : FKeySize);
      if (found && newRecordBuffer != nullptr)
        std::memcpy(newRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
      return found;
    }

    // The position in the active index is kept: it comes back when the other index finds nothing. The filter
    // keys belong to the active index, so the other index counts visible records through the filter bitmap.
    PlaceFilterKeyPosition();
    std::unique_ptr<TNORVEXPage> savedPage = CreatePage();
    savedPage->Copy(*FCurrentPage);
    std::unique_ptr<TNORVEXRecord> savedRecord = CreateRecord();
    savedRecord->Copy(*FCurrentRecord);
    const int32_t savedKeyCounter = FCurKeyCounter;
    const int32_t savedSequence = FSequenceNumber;
    const int32_t savedRecordNumber = FCurRecordNumber;
    const int32_t savedFilterKeyPos = FFilterKeyPos;
    const bool savedBOF = FBOF;
    const bool savedEOF = FEOF;
    auto restore = [&] {
      FCurrentPageSource = nullptr;
      FCurrentPage->Copy(*savedPage);
      FCurrentRecord->Copy(*savedRecord);
      FCurKeyCounter = savedKeyCounter;
      FPositionDeferred = false;
      FSequenceNumber = savedSequence;
      FCurRecordNumber = savedRecordNumber;
      FFilterKeyPos = savedFilterKeyPos;
      FBOF = savedBOF;
      FEOF = savedEOF;
    };
    // A range is one of the active index: its keys mean nothing in another.
    const bool rangeInEffect = FRangeInEffect;
    const bool filtersInEffect = FFiltersInEffect;
    auto switchBack = [&] {
      InternalSetIndexPos(activeIndexPos);
      FRangeInEffect = rangeInEffect;
      FFiltersInEffect = filtersInEffect;
    };
    // A restart in the other index refreshed the range and filters for that index: they are refreshed again
    // for the active one.
    const int32_t restartsBefore = FRestartCount;
    auto restarted = [&] { return FRestartCount != restartsBefore; };
    bool found = false;
    int32_t foundSlot = 0;
    try {
      InternalSetIndexPos(indexPos);
      FRangeInEffect = false;
      GetKeyValues(recordBuffer, key.data());
      found = SeekKey(key.data(), searchFieldCount, isSoftSeek, partialLength, compareLength);
      foundSlot = FCurrentRecord->Number();
      switchBack();
      if (restarted()) RefreshRangeAndFilters();
      if (found) {
        if (activeIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
          // Physical order has no key: the record is found again by its slot.
          GotoPhysicalRecordNumber(foundSlot);
          RefreshCurrentRecord(TNORVEXReadDirection::rdNone);
          VerifyCurrentRecord(1);
          found = CurrentPositionSlot() == foundSlot && FCurrentRecord->Number() == foundSlot;
        } else {
          GetKeyValues(FCurrentRecord->Buffer(), key.data());
          FindIndexKey(key.data(), true, false);
          RefreshCurrentRecord(TNORVEXReadDirection::rdForward);
          VerifyCurrentRecord(1);
          found = CompareCurrentRecordToKey(key.data(), FKeySize);
        }
      }
      // With the read lock taken at the first restart, no fetch can legitimately ask for another.
      if (FRestartCount - restartsBefore > 1) RaiseCursorError(NORVEX_INDEXCORRUPT);
    } catch (...) {
      switchBack();
      restore();
      throw;
    }
    if (!found) {
      restore();
      if (restarted()) RepositionCurrentRecord();
      return false;
    }
    if (newRecordBuffer != nullptr) std::memcpy(newRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
    return true;
  });
}

}  // namespace norvex
