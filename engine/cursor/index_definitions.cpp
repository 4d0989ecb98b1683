// Adding an index to a table that holds records, and taking indexes away again.
//
// A new index is built in one pass over the physical records between a copy of the index file taken before
// and the decision at the end: either the whole new index is kept, or the copy goes back over the index file.
// Records whose keys a unique index refuses are deleted only after a complete pass, so a build that stops
// deletes nothing; every failure other than a key violation stops the build, so no live record is ever left
// outside an index.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/progress_percent.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_types.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_page.h"
#include "engine/storage/maintenance_copies.h"

namespace norvex {

namespace {

// The longest key the index pages take, before a non-unique index adds its record ID.
constexpr int32_t kMaxKeySize = 4106;
const char* const kPrimaryName = "Primary";

// The active index while an operation works on another, set back on every path.
class TIndexPosHold {
 public:
  explicit TIndexPosHold(TNORVEXCursor& cursor) : FCursor(cursor), FIndexPos(cursor.IndexPos()) {}
  ~TIndexPosHold() {
    try {
      FCursor.InternalSetIndexPos(FIndexPos);
    } catch (...) {
      // Only a definition that no longer exists can fail here; the operation's own outcome is what counts.
    }
  }
  TIndexPosHold(const TIndexPosHold&) = delete;
  TIndexPosHold& operator=(const TIndexPosHold&) = delete;

 private:
  TNORVEXCursor& FCursor;
  uint8_t FIndexPos;
};

// Marks the read of one slot in a walk over every slot in order, for the read-ahead, until the scope ends.
class TSlotOrderRead {
 public:
  TSlotOrderRead(int32_t& marker, int32_t slot) : FMarker(marker) { FMarker = slot; }
  ~TSlotOrderRead() { FMarker = 0; }
  TSlotOrderRead(const TSlotOrderRead&) = delete;
  TSlotOrderRead& operator=(const TSlotOrderRead&) = delete;

 private:
  int32_t& FMarker;
};

}  // namespace

// ---- Key sizes ----

void TNORVEXCursor::ComputeNewIndexKeySize(TNORVEXIndexDefinition& definition, bool primary) {
  const std::string errorIndexName = primary ? std::string(kPrimaryName) : definition.IndexName;
  int32_t keySize = 0;
  int keyFieldCount = 0;
  for (int i = 0; i < NORVEX_MAX_KEY_FIELDS && definition.KeyFields[static_cast<size_t>(i)] != 0; ++i) {
    const int16_t number = definition.KeyFields[static_cast<size_t>(i)];
    ++keyFieldCount;
    if (number == NORVEX_RECORD_ID_FIELD) {
      keySize += 5;
    } else if (number == NORVEX_RECORD_HASH_FIELD) {
      keySize += 17;
    } else {
      const TNORVEXFieldDefinition* field = FTableManager->GetFieldDefinitionByNumber(number);
      if (field == nullptr) RaiseCursorError(NORVEX_INVALIDIDXDESC, std::to_string(number), errorIndexName);
      keySize += GetIndexedSize(*field) + 1;
    }
  }
  // An index without key fields is refused, a primary one too: every record's key would be equal, so
  // building it would delete all records but the first as duplicates.
  if (keySize > kMaxKeySize || keySize > GetIndexPageBufferSize() / 3 || keySize == 0)
    RaiseCursorError(NORVEX_INVALIDKEY, {}, errorIndexName);
  if (!primary && !definition.KeyUnique) keySize += 4;
  definition.KeySize = static_cast<uint16_t>(keySize);
  definition.KeyFieldCount = static_cast<uint8_t>(keyFieldCount);
}

// ---- Adding an index ----

void TNORVEXCursor::AddPrimaryIndex(TNORVEXIndexDefinition& newIndexDefinition, bool suppressKeyViolation,
                                    bool sendProgress, bool sendDataLost) {
  AddIndex(true, newIndexDefinition, suppressKeyViolation, sendProgress, sendDataLost);
}

void TNORVEXCursor::AddSecondaryIndex(TNORVEXIndexDefinition& newIndexDefinition, bool suppressKeyViolation,
                                      bool sendProgress, bool sendDataLost) {
  AddIndex(false, newIndexDefinition, suppressKeyViolation, sendProgress, sendDataLost);
}

void TNORVEXCursor::AddIndex(bool primary, TNORVEXIndexDefinition& definition, bool suppressKeyViolation,
                             bool sendProgress, bool sendDataLost) {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  ComputeNewIndexKeySize(definition, primary);
  if (IsRemote()) return RemoteAddIndex(primary, definition, sendProgress, sendDataLost);

  // The copy of the index file has a temporary name of its own: a backup an earlier alteration left under the
  // table's name is neither overwritten nor deleted.
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  const bool inMemory = FDatabaseManager.GetInMemory();
  if (!inMemory) RemoveMaintenanceLeftovers(engine, FDatabaseManager.GetDirectory());
  const std::string backupName =
      engine.GetTempFileName(FDatabaseManager.GetDirectory(), engine.FIndexBackupExtension, inMemory);
  if (backupName.empty()) RaiseCursorError(NORVEX_WRITEERR);
  InternalBackupIndex(FDatabaseManager, backupName);
  // Held until it is restored or deleted, so that nobody takes it for the copy of a killed build.
  TNORVEXCopyHold copyHold(backupName, inMemory);

  const uint8_t rememberedPos = FIndexPos;
  uint8_t newPos = 0;
  bool pagesFreed = false;
  try {
    if (primary) {
      // The record-ID index that the new primary index replaces gives its pages back (the table manager only
      // forgets its root); they are read under its own definition, before the new one takes the slot.
      if (GetAutoPrimaryIndex()) {
        TIndexPosHold hold(*this);
        InternalSetIndexPos(0);
        InternalUpdateKeyInformation();
        const int32_t oldRoot = GetRootPageNumber();
        pagesFreed = oldRoot != 0;
        if (pagesFreed) DeleteNextIndexPage(oldRoot);
      }
      FTableManager->AddPrimaryIndex(definition);
    } else {
      FTableManager->AddSecondaryIndex(definition);
      newPos = GetIndexCount();
    }
  } catch (...) {
    // Nothing was built; pages already freed come back with the copy.
    copyHold.Release();
    InternalRestoreIndex(FDatabaseManager, !pagesFreed, true, backupName);
    if (pagesFreed) FreeBuffers(false, true, true);
    InternalSetIndexPos(rememberedPos);
    InternalUpdateKeyInformation();
    throw;
  }

  // The keys go in in slot order, which fixes every page's bytes whatever the cache keeps: a file held
  // exclusively builds through a larger cache, and writes its pages once.
  TNORVEXIndexFile& indexFile = FTableManager->IndexFile();
  bool keep = false;
  try {
    indexFile.SetBuildCache(true);
    keep = BuildNewIndex(newPos, suppressKeyViolation, sendProgress, sendDataLost);
  } catch (...) {
    // The index file goes back to its copy; the records were not touched.
    copyHold.Release();
    InternalRestoreIndex(FDatabaseManager, false, true, backupName);
    FreeBuffers(false, true, true);
    indexFile.SetBuildCache(false);
    InternalSetIndexPos(rememberedPos);
    InternalUpdateKeyInformation();
    throw;
  }
  if (keep) {
    FlushBuffers(true, false, true, true, GetBlobFieldCount() > 0);
    copyHold.Release();
    InternalRestoreIndex(FDatabaseManager, true, true, backupName);
  } else {
    copyHold.Release();
    InternalRestoreIndex(FDatabaseManager, false, true, backupName);
    FreeBuffers(false, true, true);
  }
  indexFile.SetBuildCache(false);

  CancelRange();
  InternalSetIndexPos(rememberedPos);
  InternalUpdateKeyInformation();
  CheckForActiveFilters();
  RefreshRangeAndFilters();
  SetToBegin();
}

bool TNORVEXCursor::BuildNewIndex(uint8_t newPos, bool suppressKeyViolation, bool sendProgress,
                                  bool sendDataLost) {
  const int32_t used = GetPhysicalRecordsUsed();
  if (used == 0) return true;
  const bool hasCallback = sendDataLost && FDataLostCallback != nullptr;
  const bool unique = GetIndexDefinition(newPos).KeyUnique;
  const std::string indexName = newPos == 0 ? std::string(kPrimaryName) : GetIndexDefinition(newPos).IndexName;
  // The walk stays in the new index's position; progress is reported in physical order.
  TNORVEXProgressSteps progress(FDatabaseManager.GetProgressPercent(), [this, sendProgress](uint16_t percent) {
    if (!sendProgress) return;
    const uint8_t at = FIndexPos;
    InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    DoProgress(percent);
    InternalSetIndexPos(at);
  });

  std::vector<int32_t> duplicates;
  bool continueWork = true;
  bool stopAsking = false;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  // Reading a stored record does not depend on the index position. The new definition's key information is
  // taken afresh: the position may already be newPos with the key of the definition it replaced.
  InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  InternalSetIndexPos(newPos);
  for (int32_t slot = 1; slot <= used && continueWork; ++slot) {
    bool duplicate = false;
    try {
      {
        // Every slot is read in order: a miss reads the slots after it along.
        TSlotOrderRead read(FSlotOrderSlot, slot);
        ReadStoredRecord(slot, *FScratchRecord, TNORVEXReadDirection::rdForward);
      }
      if (FScratchRecord->GetStatus() != NORVEX_RECORD_DELETED) {
        GetKeyValues(FScratchRecord->Buffer(), key.data());
        duplicate = unique && CheckForKeyViolation(key.data());
        if (!duplicate) AddIndexKey(key.data(), slot);
      }
    } catch (const std::exception&) {
      // Anything but a duplicate stops the build, whatever the answer: a record left outside the new index
      // would be lost to it.
      if (hasCallback) {
        bool ignoredContinue = true;
        bool ignoredStop = false;
        DoDataLost(0, {}, ignoredContinue, ignoredStop);
      }
      throw;
    }
    if (duplicate) {
      if (!suppressKeyViolation && hasCallback && !stopAsking) DoDataLost(1, indexName, continueWork, stopAsking);
      if (continueWork) duplicates.push_back(slot);
    }
    progress.Progress(slot, used);
  }
  InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  if (!continueWork) return false;
  progress.Finish();

  // Every index but the new one holds the duplicates' keys, and so does the text index.
  std::bitset<32> holders;
  for (uint8_t pos = 0; pos <= GetIndexCount(); ++pos) holders.set(pos, pos != newPos);
  holders.set(NORVEX_INDEX_POS_TEXT);
  for (int32_t slot : duplicates) RemoveDuplicateRecord(slot, holders);
  return true;
}

void TNORVEXCursor::RemoveDuplicateRecord(int32_t recordNumber, std::bitset<32> indexPositions) {
  TIndexPosHold hold(*this);
  ReadStoredRecord(recordNumber, *FScratchRecord);
  std::vector<uint8_t> stored(FScratchRecord->Buffer(), FScratchRecord->Buffer() + FRecordSize);
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  for (uint8_t pos = 0; pos <= GetIndexCount(); ++pos) {
    if (!indexPositions.test(pos)) continue;
    InternalSetIndexPos(pos);
    GetKeyValues(stored.data(), key.data());
    RemoveIndexKey(key.data());
  }
  FTableManager->DecRecordCount();
  const bool textKeys = indexPositions.test(NORVEX_INDEX_POS_TEXT);
  if (GetBlobFieldCount() > 0) {
    DeleteAllBlobs(stored.data());
    const std::vector<uint8_t> owner(stored);
    if (textKeys) RemoveTextIndexes(stored.data(), owner.data());
    UpdateBlobSignatures(stored.data(), owner.data());
    FlushBlobBuffers();
    UpdateBlobBlocks(stored.data(), false, owner.data());
    FreeAllBlobs(false);
  } else if (textKeys) {
    RemoveTextIndexes(stored.data(), nullptr);
  }
  TNORVEXRecord* freed = nullptr;
  if (!GetRecord(recordNumber, 1, TNORVEXReadDirection::rdNone, freed, false) &&
      !GetRecord(recordNumber, 1, TNORVEXReadDirection::rdNone, freed, false))
    RaiseCursorError(NORVEX_FILECORRUPT);
  // The slot keeps its emptied chains for the next record that takes it.
  for (const TNORVEXFieldDefinition* field : BlobFields(true))
    std::memcpy(freed->Buffer() + field->Offset, stored.data() + field->Offset, 9);
  SetNextFreeRecord(freed);
  PutRecord(freed);
}

// ---- Deleting indexes ----

void TNORVEXCursor::DeleteIndex(const std::string& deleteIndexName) {
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteIndex(deleteIndexName);
  const std::string wanted = TrimText(deleteIndexName);
  int found = -1;
  for (int pos = 0; pos <= GetIndexCount() && found < 0; ++pos)
    if (SameText(TrimText(GetIndexDefinition(pos).IndexName), wanted)) found = pos;
  if (found < 0) RaiseCursorError(NORVEX_INVALIDINDEXNAME, {}, deleteIndexName);
  CancelRange();
  DeleteIndexByPos(static_cast<uint8_t>(found), true, true);
  InternalSetIndexPos(0);
  InternalUpdateKeyInformation();
  FlushBuffers(false, false, true, true, false);
  RefreshRangeAndFilters();
  SetToBegin();
}

void TNORVEXCursor::DeleteIndexByPos(uint8_t curIndexPos, bool addPrimaryIfNeeded, bool adjustIndexDefinitions) {
  const bool automaticPrimary = curIndexPos == 0 && GetAutoPrimaryIndex();
  if (!automaticPrimary) {
    TIndexPosHold hold(*this);
    InternalSetIndexPos(curIndexPos);
    const int32_t root = GetRootPageNumber();
    if (root != 0) DeleteNextIndexPage(root);
  }
  FTableManager->DeleteIndex(curIndexPos, adjustIndexDefinitions);
  if (curIndexPos == 0 && !automaticPrimary && addPrimaryIfNeeded) {
    TIndexPosHold hold(*this);
    InternalSetIndexPos(0);
    InternalUpdateKeyInformation();
    AddAutoPrimaryIndex();
  }
  // The positions moved or their definitions changed under the active index.
  if (FIndexPos != NORVEX_INDEX_POS_PHYSICAL && FIndexPos != NORVEX_INDEX_POS_TEXT && FIndexPos > GetIndexCount())
    InternalSetIndexPos(0);
  InternalUpdateKeyInformation();
}

void TNORVEXCursor::DeleteAllIndexes() {
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteAllIndexes();
  CancelRange();
  for (int pos = GetIndexCount(); pos >= 0; --pos) DeleteIndexByPos(static_cast<uint8_t>(pos), true, true);
  InternalSetIndexPos(0);
  InternalUpdateKeyInformation();
  FlushBuffers(false, false, true, true, false);
  RefreshRangeAndFilters();
  SetToBegin();
}

void TNORVEXCursor::DeleteNextIndexPage(int32_t pageNumber) { FreeIndexSubtree(pageNumber, 1); }

void TNORVEXCursor::FreeIndexSubtree(int32_t pageNumber, int32_t depth) {
  // A tree deeper than the walk state can hold, or a page outside the file, is a damaged index.
  if (depth > NORVEX_MAX_INDEX_LEVELS || pageNumber < 1 || pageNumber > GetPhysicalPagesUsed())
    RaiseCursorError(NORVEX_INDEXCORRUPT);
  TNORVEXPage* page = nullptr;
  if (!GetPage(pageNumber, page) && !GetPage(pageNumber, page)) RaiseCursorError(NORVEX_INDEXCORRUPT);
  try {
    if (page->GetPageType() <= NORVEX_PAGE_INTERNAL) {
      for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) FreeIndexSubtree(page->GetRecordNumber(n), depth + 1);
    }
    SetNextFreePage(page);
  } catch (...) {
    PutPage(page);
    throw;
  }
  PutPage(page);
}

// ---- Definitions ----

void TNORVEXCursor::InternalUpdateKeyInformation() {
  const uint8_t pos = FIndexPos;
  if (pos == NORVEX_INDEX_POS_NONE) return;
  FIndexPos = NORVEX_INDEX_POS_NONE;
  InternalSetIndexPos(pos);
}

void TNORVEXCursor::SetIndexDefinition(int32_t position, const TNORVEXIndexDefinition& definition) {
  FTableManager->SetIndexDefinition(position, definition);
  if (position == FIndexPos) InternalUpdateKeyInformation();
}

void TNORVEXCursor::UpdateIndexDefinition(int32_t position, const TNORVEXIndexDefinition& definition) {
  FTableManager->UpdateIndexDefinition(position, definition);
  if (position == FIndexPos) InternalUpdateKeyInformation();
}

bool TNORVEXCursor::IndexExists(const std::string& newName) const { return FTableManager->IndexExists(newName); }

bool TNORVEXCursor::IsUniqueIndex(uint8_t curIndexPos) const { return GetIndexDefinition(curIndexPos).KeyUnique; }

}  // namespace norvex
