#include "engine/cursor/cursor.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/cursor/change_detection_scope.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_page.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/maintenance_copies.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_names.h"

namespace norvex {

// ---- Construction and teardown ----

TNORVEXCursor* TNORVEXCursor::Create(TNORVEXDatabaseManager& owner, bool noRemoteCall) {
  std::unique_ptr<TNORVEXCursor> cursor(new TNORVEXCursor(owner, noRemoteCall));
  TNORVEXCursor* result = cursor.get();
  owner.AddCursor(std::move(cursor));
  return result;
}

TNORVEXCursor::TNORVEXCursor(TNORVEXDatabaseManager& owner, bool noRemoteCall) : FDatabaseManager(owner) {
  FRecordsToRead = 1;
  FReadAheadRecords = 1;
  FTextParamsDirty = false;
  FTextParamsRead = false;
  // Rebuilt again and again (a join's inner table once per outer row): emptied nodes stay for reuse.
  FFilterBitmap = std::make_unique<TNORVEXSparseBitmap>(false);
  FRangeBitmap = std::make_unique<TNORVEXSparseBitmap>();
  FRecordIDBitmap = std::make_unique<TNORVEXSparseBitmap>();
  FBlockOffsetBitmap = std::make_unique<TNORVEXSparseBitmap>();
  FServerSynched = true;
  // A statement's result cursor learns its server cursor from the statement's reply.
  if (owner.GetIsRemote() && !noRemoteCall) RemoteCreate();
}

void TNORVEXCursor::Free() {
  // The database manager gives the cursor back and freeing it runs Reset. While the database is emptying its
  // list it gives nothing back: it frees the cursor itself.
  std::unique_ptr<TNORVEXDatabaseCursor> self = FDatabaseManager.RemoveCursor(this);
}

TNORVEXCursor::~TNORVEXCursor() { Reset(); }

void TNORVEXCursor::Reset() {
  try {
    CloseCursor(true);
  } catch (...) {
    // Teardown goes on whatever the close met: a cursor must always be freeable.
    CloseAfterFailure(true);
  }
  // A result set's server cursor belongs to its statement, which frees it.
  if (IsRemote() && !FResultSet && FRemoteID != 0) {
    RemoteRelease(REQUEST_FREECURSOR);
    FRemoteID = 0;
  }
  FLocalReply.reset();
  FLocalReplyHeld = false;
  DropAllFilters();
  FFilterBitmap.reset();
  FRangeBitmap.reset();
  FRecordIDBitmap.reset();
  FBlockOffsetBitmap.reset();
}

void TNORVEXCursor::CheckCallbacks(void* newClientData) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = newClientData;
  if (FLogCallback != nullptr) FLogClientData = newClientData;
  if (FProgressCallback != nullptr) FProgressClientData = newClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = newClientData;
  RepointCallbackFilters(newClientData);
}

// ---- Names ----

void TNORVEXCursor::SetTableName(const std::string& value) {
  CheckNotOpen();
  if (value == FTableName) return;
  FTableName = StripTableName(value, FDatabaseManager.GetEngineManager().FDataExtension);
}

void TNORVEXCursor::SetErrorTableName(const std::string& value) {
  if (value == FErrorTableName) return;
  FErrorTableName = StripTableName(value, FDatabaseManager.GetEngineManager().FDataExtension);
}

// ---- Checks ----

void TNORVEXCursor::RaiseCursorError(uint16_t code, const std::string& fieldName,
                                     const std::string& indexName) const {
  const std::string database = GetProperDatabaseName();
  const std::string table = GetProperTableName();
  FDatabaseManager.GetEngineManager().RaiseError(
      code, {.DatabaseName = database, .TableName = table, .FieldName = fieldName, .IndexName = indexName});
}

void TNORVEXCursor::CheckExclusive() const {
  if (!FExclusive) RaiseCursorError(NORVEX_NEEDEXCLACCESS);
}

void TNORVEXCursor::CheckNotReadOnly() const {
  if (FReadOnly) RaiseCursorError(NORVEX_OSEACCES);
}

void TNORVEXCursor::CheckNotOpen() const {
  if (FIsOpen) RaiseCursorError(NORVEX_TABLEOPEN);
}

void TNORVEXCursor::CheckTransaction() {
  if (!FResultSet || FSourceTable) FDatabaseManager.CheckTransaction();
}

void TNORVEXCursor::CheckError(uint16_t errorCode, const std::string& errorMsg) const {
  if (errorCode == 0) return;
  const std::string database = GetProperDatabaseName();
  const std::string table = GetProperTableName();
  FDatabaseManager.GetEngineManager().RaiseError(
      errorCode, {.DatabaseName = database, .TableName = table, .Message = errorMsg});
}

// ---- Open and close ----

void TNORVEXCursor::OpenCursor(bool noRemoteCall, bool initializeOnly) {
  if (FIsOpen) return;
  FreeFieldDefinitions();
  FIndexPos = NORVEX_INDEX_POS_NONE;
  if (IsRemote()) {
    FTableManager = FDatabaseManager.OpenTable(
        FTableName, FErrorTableName,
        {.IsExclusive = FExclusive, .IsTemporary = FTemporary, .IsResultSet = FResultSet,
         .IsSourceTable = FSourceTable, .IsSystemOpen = FSystemOpen, .DoHeaderChecks = true});
    FIsOpen = true;
    try {
      RemoteOpen(noRemoteCall);
    } catch (...) {
      CloseAfterFailure(true);
      throw;
    }
    return;
  }
  if (!initializeOnly) {
    FTableManager = FDatabaseManager.OpenTable(
        FTableName, FErrorTableName,
        {.IsExclusive = FExclusive, .IsTemporary = FTemporary, .IsResultSet = FResultSet,
         .IsSourceTable = FSourceTable, .IsSystemOpen = FSystemOpen,
         .DoHeaderChecks = !(FRepairing || FAlteringStructure)});
    // A table opened without header checks kept a hot journal for verify to report; anything else (a
    // structure change copying the files) works on the table as the journal leaves it.
    if (!FRepairing && FTableManager->HotJournalAtOpen() && FTableManager->RecoverJournal())
      FTableManager->FreeBuffers(true, true, true);
    // Whoever has a table to itself clears away what killed maintenance left in its directory.
    if (FExclusive && !FTemporary && !FResultSet && !FDatabaseManager.GetInMemory())
      RemoveMaintenanceLeftovers(FDatabaseManager.GetEngineManager(), FDatabaseManager.Directory());
  }
  FIsOpen = true;
  try {
    if (FTableManager->ReadOnly()) FReadOnly = true;
    FMarkedReadOnly = FTableManager->MarkedReadOnly();
    if (FMarkedReadOnly) FReadOnly = true;
    FLocaleID = FTableManager->GetLocaleID();
    FCharMap = &FDatabaseManager.GetEngineManager().GetLocaleCharMap(FLocaleID);
    FFieldCount = FTableManager->GetFieldCount();
    FRecordSize = static_cast<uint16_t>(FTableManager->GetRecordSize());
    SynchLastUpdateStamps();
    GetPhysicalFields();
    // A record buffer needs a sound record layout: a repair makes them once it has repaired the headers.
    if (!FRepairing) CreateRecordBuffers();
    FCurrentPage = FTableManager->CreatePage(0);
    FCurrentPageSource = nullptr;
    FLeafCopies = {};
    FCurKeyCounter = 1;
    FPositionDeferred = false;
    FSequenceNumber = 1;
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = FTableManager->GetRecordCount();
    FRangeInEffect = false;
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    FFiltersInEffect = false;
    FFilterRecordCount = 0;
    FFilterKeyPos = 0;
    FBOF = false;
    FEOF = false;
    // A repair cannot fill the indexes before it has mended the headers and made its record buffers: it
    // rebuilds the made-anew index file itself.
    if (FTableManager->MissingIndex() && !FRepairing) {
      RebuildMissingIndex();
      FBeginSequenceNumber = 1;
      FEndSequenceNumber = FTableManager->GetRecordCount();
    }
    if (FRepairing) return;
    InternalSetIndexPos(FSourceTable ? NORVEX_INDEX_POS_PHYSICAL : 0);
    // The open is not a walk: the first record is read without the read-ahead of a walk, which in physical
    // order over a large cache would bring in the whole file for a statement that then seeks elsewhere. A
    // walk reads ahead from its first miss.
    RunUnderChangeDetection(*this, [this] {
      RefreshRangeAndFilters();
      RunUnderChangeDetection(*this, [this] { PlaceAtBegin(TNORVEXReadDirection::rdNone); });
    });
  } catch (...) {
    CloseAfterFailure(true);
    throw;
  }
}

void TNORVEXCursor::CreateRecordBuffers() {
  FCurrentRecord = FTableManager->CreateRecord();
  FLastRecord = FTableManager->CreateRecord();
  FScratchRecord = FTableManager->CreateRecord();
  FHashRecord = FTableManager->CreateRecord();
  SizeRecordBuffers();
}

void TNORVEXCursor::SizeRecordBuffers() {
  // A buffer never shrinks below the slot: the file layer reads and writes whole slots through it.
  const int32_t size = std::max<int32_t>(FRecordSize, FTableManager != nullptr ? FTableManager->GetRecordBufferSize() : 0);
  for (TNORVEXRecord* record : {FCurrentRecord.get(), FLastRecord.get(), FScratchRecord.get(), FHashRecord.get()})
    if (record != nullptr && record->Size() < size) record->SetSize(size);
}

void TNORVEXCursor::CloseAfterFailure(bool freeIfTemporary) noexcept {
  try {
    CloseCursor(freeIfTemporary);
  } catch (...) {
    // The first failure is the one the caller hears of; the table use is given back regardless.
    FTableManager = nullptr;
    FIsOpen = false;
  }
}

void TNORVEXCursor::CloseCursor(bool freeIfTemporary) {
  if (!FIsOpen) return;
  // A result set's server cursor is closed by its statement.
  if (IsRemote()) {
    if (!FResultSet) RemoteRelease(REQUEST_CLOSECURSOR);
    DropSavedReply();
    std::fill(FRemotePassword.begin(), FRemotePassword.end(), '\0');
    FRemotePassword.clear();
  }
  FreeCachedUpdates();
  FCallbackRecordObject.reset();
  FCacheCallbackRecordObject.reset();
  // The server's cursor freed its own with the close.
  FreeAllBlobs(true, true);
  // Changed text index parameters reach the file first; a failure to write them is reported once the cursor
  // is closed all the same.
  std::exception_ptr failure;
  try {
    if (FTableManager != nullptr && !IsRemote()) WriteTextIndexParamsAtClose();
  } catch (...) {
    failure = std::current_exception();
  }
  FTextParamsDirty = false;
  FTextParamsRead = false;
  DropAllFilters();
  FFiltersInEffect = false;
  FreeFilterKeys();
  FRangeInEffect = false;
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FCurrentRecord.reset();
  FLastRecord.reset();
  FScratchRecord.reset();
  FHashRecord.reset();
  FCurrentPage.reset();
  FLeafCopies = {};
  FCurKeyCounter = 0;
  FPositionDeferred = false;
  FSequenceNumber = 0;
  FBeginSequenceNumber = 0;
  FEndSequenceNumber = 0;
  FFilterRecordCount = 0;
  FBOF = false;
  FEOF = false;
  TNORVEXTableManager* table = FTableManager;
  // The table's cache holds this cursor took are given back.
  const auto giveBack = [&](bool& held, void (TNORVEXTableManager::*hold)(bool)) {
    if (!held || table == nullptr) return;
    held = false;
    try {
      (table->*hold)(false);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  giveBack(FHoldsJoinCache, &TNORVEXTableManager::HoldJoinCache);
  giveBack(FHoldsReadAheadCache, &TNORVEXTableManager::HoldReadAheadCache);
  FTableManager = nullptr;
  FLocaleID = 0;
  FCharMap = nullptr;
  FreeFieldDefinitions();
  FFieldCount = 0;
  FRecordSize = 0;
  FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
  FSteppedProgressCallback = nullptr;
  FSteppedProgressClientData = nullptr;
  FLogCallback = nullptr;
  FLogClientData = nullptr;
  FProgressCallback = nullptr;
  FProgressClientData = nullptr;
  FDataLostCallback = nullptr;
  FDataLostClientData = nullptr;
  FIsOpen = false;
  if (table != nullptr) {
    FDatabaseManager.CloseTable(table, {.FreeIfTemporary = freeIfTemporary, .IsResultSet = FResultSet,
                                        .IsSourceTable = FSourceTable, .IsSystemOpen = FSystemOpen});
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- Change detection ----

void TNORVEXCursor::SynchLastUpdateStamps() {
  FLastDataUpdateStamp = FTableManager->GetLastDataUpdateStamp();
  FLastIndexUpdateStamp = FTableManager->GetLastIndexUpdateStamp();
  FLastBlobUpdateStamp = FTableManager->GetLastBlobUpdateStamp();
}

bool TNORVEXCursor::PerformChangeDetection() const {
  if (FExclusive || FMarkedReadOnly) return false;
  return FLastDataUpdateStamp != FTableManager->GetLastDataUpdateStamp() ||
         FLastIndexUpdateStamp != FTableManager->GetLastIndexUpdateStamp() ||
         FLastBlobUpdateStamp != FTableManager->GetLastBlobUpdateStamp();
}

void TNORVEXCursor::CheckForCursorChanges() {
  if (FNoCursorChangeDetection || !PerformChangeDetection()) return;
  ForceRefresh();
}

void TNORVEXCursor::CheckForChangeDetection() {
  if (FDatabaseManager.SessionManager().GetStrictChangeDetection())
    ReadLockTable();
  else
    CheckForCursorChanges();
}

bool TNORVEXCursor::TableIsReadLocked() const {
  const TNORVEXTableLockManager* locks = FTableManager != nullptr ? FTableManager->TableLockManager() : nullptr;
  return locks != nullptr && locks->Holds(TNORVEXLockState::lsReadLocked);
}

bool TNORVEXCursor::BeginChangeDetection() {
  if (!FDatabaseManager.SessionManager().GetStrictChangeDetection()) {
    CheckForCursorChanges();
    return false;
  }
  return TakeReadLock();
}

bool TNORVEXCursor::TakeReadLock() {
  const bool heldBefore = TableIsReadLocked();
  ReadLockTable();
  return !heldBefore && TableIsReadLocked();
}

void TNORVEXCursor::EndChangeDetection(bool tookReadLock) {
  if (tookReadLock) ReadUnlockTable();
}

void TNORVEXCursor::ForceRefresh() {
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TNORVEXCursor::Refresh() {
  if (IsRemote()) {
    RemoteRequest(
        REQUEST_REFRESH, [this](TNORVEXRemoteChannel& c) { PackRemotePosition(c); },
        [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
    return;
  }
  ReadLockTable();
  ReadUnlockTable();
}

// ---- Locks and flushing ----

bool TNORVEXCursor::ReadLockTable() {
  if (FExclusive || FMarkedReadOnly) return false;
  const bool changed = FTableManager->ReadLockTable();
  if (changed || PerformChangeDetection()) {
    ForceRefresh();
    return true;
  }
  RefreshCallbackFilters();
  return false;
}

void TNORVEXCursor::ReadUnlockTable() {
  if (FExclusive || FMarkedReadOnly) return;
  FTableManager->ReadUnlockTable();
}

bool TNORVEXCursor::WriteLockTable() {
  if (FExclusive || FMarkedReadOnly) return false;
  const bool changed = FTableManager->WriteLockTable();
  if (changed || PerformChangeDetection()) {
    ForceRefresh();
    return true;
  }
  return false;
}

void TNORVEXCursor::WriteUnlockTable() {
  if (FExclusive || FMarkedReadOnly) return;
  FTableManager->WriteUnlockTable();
}

bool TNORVEXCursor::LockTable() {
  if (FExclusive || FMarkedReadOnly) return false;
  if (IsRemote()) return RemoteLockTable();
  const bool changed = FTableManager->LockTable();
  if (changed || PerformChangeDetection()) {
    ForceRefresh();
    return true;
  }
  return false;
}

void TNORVEXCursor::UnlockTable() {
  if (FExclusive || FMarkedReadOnly) return;
  if (IsRemote()) return RemoteUnlockTable();
  FTableManager->UnlockTable();
}

bool TNORVEXCursor::LockSemaphore(int32_t semaphoreToLock) {
  if (IsRemote()) return RemoteSemaphore(REQUEST_LOCKSEMAPHORE, semaphoreToLock);
  return FTableManager->LockSemaphore(semaphoreToLock);
}

bool TNORVEXCursor::UnlockSemaphore(int32_t semaphoreToUnlock) {
  if (IsRemote()) return RemoteSemaphore(REQUEST_UNLOCKSEMAPHORE, semaphoreToUnlock);
  return FTableManager->UnlockSemaphore(semaphoreToUnlock);
}

bool TNORVEXCursor::InternalReadLockTable() {
  if (FExclusive || FMarkedReadOnly) return false;
  return FTableManager->ReadLockTable();
}

void TNORVEXCursor::HoldJoinCache() {
  if (FHoldsJoinCache || !FIsOpen || IsRemote() || FExclusive || FTableManager == nullptr) return;
  const uint32_t size = FDatabaseManager.GetEngineManager().FMaxJoinTableCacheSize;
  if (size == 0 || FTableManager->GetDataFileSize() > int64_t{size}) return;
  FTableManager->HoldJoinCache(true);
  FHoldsJoinCache = true;
}

void TNORVEXCursor::HoldReadAheadCache(bool hold) {
  if (hold == FHoldsReadAheadCache) return;
  if (hold && (!FIsOpen || IsRemote() || FTableManager == nullptr)) return;
  FTableManager->HoldReadAheadCache(hold);
  FHoldsReadAheadCache = hold;
}

void TNORVEXCursor::FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes) {
  FTableManager->FreeBuffers(adjustBuffers, readHeaders, readIndexes);
}

void TNORVEXCursor::FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                                 bool forceBlobHeader) {
  if (IsRemote())
    return RemoteFlushBuffers(forceFlush, adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader);
  if (forceFlush || !FExclusive)
    FTableManager->FlushBuffers(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, false);
  else
    FTableManager->UpdateHeaderStamps(forceDataHeader, forceIndexHeader, forceBlobHeader);
  SynchLastUpdateStamps();
}

void TNORVEXCursor::FlushOSBuffers() {
  if (IsRemote()) return RemoteFlushOSBuffers();
  FTableManager->FlushOSBuffers();
}

// ---- Records and blocks ----

bool TNORVEXCursor::GetRecord(int32_t recordNum, int32_t readAheadCount, TNORVEXReadDirection direction,
                              TNORVEXRecord*& record, bool keepOriginal) {
  // How many records follow in one read is the cursor's own answer (GetNumReadAheadRecords) when the cache
  // misses; the count only asks for read-ahead at all.
  const bool readAhead = direction != TNORVEXReadDirection::rdNone && readAheadCount > 0;
  if (!FTableManager->GetRecord(this, recordNum, readAhead, direction, record)) return false;
  // The cursor's record may be longer than the slot: expression fields live behind the stored ones.
  if (FRecordSize > 0) record->SetSize(FRecordSize);
  if (keepOriginal && !FCachedUpdates && record->GetStatus() != 1) record->SetOriginalNumber(recordNum);
  return true;
}

bool TNORVEXCursor::GetBlock(int32_t blockNum, bool readAhead, TNORVEXBlock*& block, int32_t blocksToReadAhead) {
  FReadAheadBlocks = blocksToReadAhead;
  return FTableManager->GetBlock(this, blockNum, readAhead,
                                 readAhead ? TNORVEXReadDirection::rdForward : TNORVEXReadDirection::rdNone, block);
}

// ---- Log ----

void TNORVEXCursor::DoLog(const std::string& message) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, message);
}

// ---- Index position and walk ----

void TNORVEXCursor::InternalSetIndexPos(uint8_t value) {
  if (value == FIndexPos) return;
  // A deferred position is one in the index being left.
  PlaceFilterKeyPosition();
  FIndexPos = value;
  // Definitions past the key's fields stay null: only those of the key before need clearing (an edit switches
  // between the indexes several times per record).
  const size_t before = std::min<size_t>(FKeyFieldCount, NORVEX_MAX_KEY_FIELDS);
  if (value == NORVEX_INDEX_POS_PHYSICAL) {
    FIndexName.clear();
    FKeySize = 0;
    FKeyFieldCount = 0;
    FKeyFields.fill(0);
    std::fill_n(FKeyFieldDefinitions.begin(), before, nullptr);
    FKeyDescendingFields.fill(false);
    FKeyCompressionType = 0;
    FKeyDescending = FKeyUnique = FKeyCaseInsensitive = false;
    FNoKeyStatistics = false;
    FKeyPlainBytes = FKeyHasStrings = false;
    // In physical order the filter bitmap alone defines the visible records: a cursor with filters has
    // them in effect.
    FFiltersInEffect = true;
    return;
  }
  const TNORVEXIndexDefinition& index = FTableManager->GetIndexDefinition(value);
  FIndexName = index.IndexName;
  // Opened without header checks, a damaged definition may claim more than the key buffers hold.
  FKeySize = index.KeySize <= 4106 + 4 ? index.KeySize : 0;
  FKeyFieldCount = index.KeyFieldCount <= NORVEX_MAX_KEY_FIELDS ? index.KeyFieldCount : 0;
  FKeyFields = index.KeyFields;
  FKeyDescendingFields = index.KeyDescendingFields;
  FKeyCompressionType = index.KeyCompressionType;
  FKeyDescending = index.KeyDescending;
  FKeyUnique = index.KeyUnique;
  FKeyCaseInsensitive = index.KeyCaseInsensitive;
  FNoKeyStatistics = index.NoKeyStatistics;
  for (int i = 0; i < FKeyFieldCount; ++i)
    FKeyFieldDefinitions[static_cast<size_t>(i)] = FTableManager->GetFieldDefinitionByNumber(FKeyFields[i]);
  for (auto i = static_cast<size_t>(FKeyFieldCount); i < before; ++i) FKeyFieldDefinitions[i] = nullptr;
  FKeyPlainBytes = value != NORVEX_INDEX_POS_TEXT;
  FKeyHasStrings = false;
  for (size_t i = 0; i < FKeyFieldCount; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[i];
    if (field == nullptr || FKeyDescendingFields[i]) FKeyPlainBytes = false;
    if (field != nullptr && field->DataType == NORVEX_STRING) FKeyHasStrings = true;
  }
}

int32_t TNORVEXCursor::GetRootPageNumber() const { return FTableManager->GetRootPageNumber(FIndexPos); }

int32_t TNORVEXCursor::GetDataRootPageNumber() const {
  return FTableManager->GetDataRootPageNumber(NORVEX_INDEX_POS_TEXT);
}

bool TNORVEXCursor::GetRootPage(TNORVEXPage*& page, bool& notDelivered) {
  page = nullptr;
  notDelivered = false;
  const int32_t root = GetRootPageNumber();
  if (root == 0) return false;
  if (!FTableManager->GetPage(this, FIndexPos, root, page)) {
    page = nullptr;
    notDelivered = true;
    return false;
  }
  const uint8_t type = page->GetPageType();
  if ((type != 0 && type != 3) || page->GetNumberOfKeys() == 0) {
    FTableManager->PutPage(page);
    page = nullptr;
    RaiseCursorError(NORVEX_INDEXCORRUPT);
  }
  return true;
}

bool TNORVEXCursor::GetDataRootPage(TNORVEXPage*& page) {
  page = nullptr;
  const int32_t root = GetDataRootPageNumber();
  if (root == 0) return false;
  // A first fetch that found the table changed holds the read lock: a second that fails too means a damaged
  // chain, never a reason to ask for ever.
  if (!FTableManager->GetPage(this, NORVEX_INDEX_POS_TEXT, root, page) &&
      !FTableManager->GetPage(this, NORVEX_INDEX_POS_TEXT, root, page))
    RaiseCursorError(NORVEX_INDEXCORRUPT);
  if (page->GetPageType() != 4) {
    FTableManager->PutPage(page);
    page = nullptr;
    RaiseCursorError(NORVEX_INDEXCORRUPT);
  }
  return true;
}

// ---- Callbacks ----

void TNORVEXCursor::SetSteppedProgressCallback(void* clientData, pNORVEXCursorSteppedProgressCallback callback) {
  FSteppedProgressClientData = clientData;
  FSteppedProgressCallback = callback;
}

void TNORVEXCursor::SetLogCallback(void* clientData, pNORVEXCursorLogCallback callback) {
  FLogClientData = clientData;
  FLogCallback = callback;
}

void TNORVEXCursor::SetProgressCallback(void* clientData, pNORVEXCursorProgressCallback callback) {
  FProgressClientData = clientData;
  FProgressCallback = callback;
}

void TNORVEXCursor::SetDataLostCallback(void* clientData, pNORVEXCursorDataLostCallback callback) {
  FDataLostClientData = clientData;
  FDataLostCallback = callback;
}

void TNORVEXCursor::DoSteppedProgress(const std::string& step, uint16_t percentDone) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressCallback(FSteppedProgressClientData, step, percentDone);
}

void TNORVEXCursor::DoProgress(uint16_t percentDone) {
  if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, percentDone);
}

void TNORVEXCursor::DoDataLost(uint8_t cause, const std::string& contextInfo, bool& continueWork,
                               bool& stopAsking) {
  continueWork = true;
  stopAsking = false;
  if (FDataLostCallback != nullptr) FDataLostCallback(FDataLostClientData, cause, contextInfo, continueWork, stopAsking);
}

}  // namespace norvex
