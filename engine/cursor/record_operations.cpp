// Insert, update, delete and cancel of single records, with their locks, key checks and index upkeep.
//
// Every check an operation makes (triggers, auto-increment values, validity, record ID, hash, key violations,
// the record lock, a changed record) runs before its first write, so a refused operation leaves the table
// exactly as it was. The table's write lock serialises writers; the record lock keeps other editors off the
// slot; the MD5 hash in the record header tells whether a record changed since a caller read it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_types.h"
#include "engine/storage/engine_callbacks.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_manager.h"

namespace norvex {

namespace {

using TKeyBuffer = std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE>;

// Records up to this size are copied onto the stack where an operation keeps the stored record beside the new.
constexpr size_t kStackRecordSize = 1024;

// A copy of one record: on the stack when it fits, else on the heap.
class TRecordCopy {
 public:
  explicit TRecordCopy(size_t size) : FSize(size) {
    if (size > FOnStack.size()) FOnHeap.resize(size);
  }
  std::span<uint8_t> Bytes() { return {FOnHeap.empty() ? FOnStack.data() : FOnHeap.data(), FSize}; }

 private:
  std::array<uint8_t, kStackRecordSize> FOnStack;
  std::vector<uint8_t> FOnHeap;
  size_t FSize;
};

// True when every byte an index's key is built from is the same in both records: the keys are then equal
// without building them. False, so that the keys are built and compared, when that cannot be told (a field
// missing, a definition that claims more than the record or the key holds).
bool KeyBytesUnchanged(TNORVEXTableManager& table, const TNORVEXIndexDefinition& index, const uint8_t* before,
                       const uint8_t* after, int32_t recordSize) {
  if (index.KeyFieldCount > NORVEX_MAX_KEY_FIELDS || index.KeySize > NORVEX_KEY_BUFFER_SIZE) return false;
  // Room in the key for the fields, as the key's building requires.
  const int32_t room = index.KeyUnique ? index.KeySize : index.KeySize - 4;
  int32_t keyOffset = 0;
  // A key of a non-unique index ends in the record ID.
  if (!index.KeyUnique &&
      (recordSize < NORVEX_RECORD_ID_POS + 4 ||
       std::memcmp(before + NORVEX_RECORD_ID_POS, after + NORVEX_RECORD_ID_POS, 4) != 0))
    return false;
  for (size_t i = 0; i < index.KeyFieldCount; ++i) {
    const int16_t number = index.KeyFields[i];
    const TNORVEXFieldDefinition* field = table.GetFieldDefinitionByNumber(number);
    if (field == nullptr) return false;
    keyOffset += GetIndexedSize(*field) + 1;
    if (keyOffset > room) return false;
    // The value's bytes as the key's preparation reads them, behind the not-null byte except for the header
    // fields (record ID, hash), which have none.
    const int32_t valueSize = field->DataType == NORVEX_BCD ? std::max<int32_t>(field->DataSize, sizeof(TBcd))
                                                              : field->DataSize;
    const int32_t size = valueSize + (number < 0 ? 0 : 1);
    if (field->Offset + size > recordSize) return false;
    if (std::memcmp(before + field->Offset, after + field->Offset, static_cast<size_t>(size)) != 0) return false;
  }
  return true;
}

}  // namespace

// What one try of an operation holds, given back in this order when it ends or fails: the slot buffer, the
// index position (with a refresh of range and filters when asked), the record lock the operation took itself,
// the table's write lock.
class TNORVEXRecordOperation {
 public:
  TNORVEXRecordOperation(TNORVEXCursor& cursor, bool refreshFilter)
      : FCursor(cursor), FRefreshFilter(refreshFilter) {}
  TNORVEXRecordOperation(const TNORVEXRecordOperation&) = delete;
  TNORVEXRecordOperation& operator=(const TNORVEXRecordOperation&) = delete;
  ~TNORVEXRecordOperation() {
    if (!FFinished) Release(true);
  }

  // Inside the table's transaction the table is already locked: only the cursor's change detection runs.
  void LockForWrite() {
    // A write of a transaction the server rolled back must not land outside it.
    FCursor.DatabaseManager().CheckTransactionLost();
    if (FCursor.TableManager()->InTransaction()) {
      FCursor.CheckForCursorChanges();
      return;
    }
    FCursor.WriteLockTable();
    FWriteLocked = true;
  }
  void LockOwnRecord(int32_t slot) {
    FCursor.LockRecord(slot);
    FOwnLock = slot;
  }
  void SaveIndexPosition() {
    // The write changes the index: a deferred position is placed while its key is still there.
    FCursor.PlaceFilterKeyPosition();
    FIndexPos = FCursor.IndexPos();
    FIndexSaved = true;
  }
  // Called before the operation's first change of the table's caches. From here on a failure drops the caches
  // of a shared table outside a transaction, so that they hold what the files hold again (the write that
  // failed may have left its changes queued, and nothing else would ever take them out), and puts the cursor
  // back on the record it stood on. Such a table's caches hold no change of an earlier operation: each writes
  // its own before it ends. Inside a transaction or on an exclusive table the caches hold earlier changes that
  // are not yet written, which a drop would lose: those are left as they are. callerBuffer (an insert's) gets
  // back the record number that the insert writes into it.
  void BeginWrites(uint8_t* callerBuffer = nullptr) {
    if (FCursor.FExclusive || FCursor.TableManager()->InTransaction()) return;
    FDropOnFailure = true;
    FSavedCurrent.assign(FCursor.FCurrentRecord->Buffer(), FCursor.FCurrentRecord->Buffer() + FCursor.FRecordSize);
    FSavedCurrentNumber = FCursor.FCurrentRecord->Number();
    FSavedCurRecordNumber = FCursor.FCurRecordNumber;
    FCallerBuffer = callerBuffer;
    if (callerBuffer != nullptr) FSavedCallerNumber = GetI32(callerBuffer + NORVEX_RECORD_NEXTFREE_POS);
  }
  void HoldSlot(TNORVEXRecord* slot) { FSlot = slot; }
  void PutSlot() {
    TNORVEXRecord* slot = FSlot;
    FSlot = nullptr;
    if (slot != nullptr) FCursor.PutRecord(slot);
  }
  // Ends a successful try: what is given back may still raise.
  void Finish() {
    FFinished = true;
    Release(false);
  }
  // The same for a try that made the record it wrote the current one: the cursor is repositioned on it.
  void FinishOnWrittenRecord() {
    FWritten = TNORVEXWrittenRecord::wrCurrent;
    Finish();
  }

 private:
  void Release(bool failed);
  // The caches go and the headers are read again; the cursor takes back the record it stood on.
  void DropChangedCaches();

  TNORVEXCursor& FCursor;
  bool FRefreshFilter;
  bool FFinished = false;
  bool FWriteLocked = false;
  int32_t FOwnLock = 0;
  bool FIndexSaved = false;
  uint8_t FIndexPos = 0;
  TNORVEXWrittenRecord FWritten = TNORVEXWrittenRecord::wrNotCurrent;
  TNORVEXRecord* FSlot = nullptr;
  bool FDropOnFailure = false;
  std::vector<uint8_t> FSavedCurrent;
  int32_t FSavedCurrentNumber = 0;
  int32_t FSavedCurRecordNumber = 0;
  uint8_t* FCallerBuffer = nullptr;
  int32_t FSavedCallerNumber = 0;
};

void TNORVEXRecordOperation::DropChangedCaches() {
  if (FCallerBuffer != nullptr) PutI32(FCallerBuffer + NORVEX_RECORD_NEXTFREE_POS, FSavedCallerNumber);
  std::memcpy(FCursor.FCurrentRecord->Buffer(), FSavedCurrent.data(), FSavedCurrent.size());
  FCursor.FCurrentRecord->SetNumber(FSavedCurrentNumber);
  FCursor.FCurrentRecord->SetIsDirty(false);
  FCursor.FCurRecordNumber = FSavedCurRecordNumber;
  FCursor.FreeBuffers(false, true, false);
}

void TNORVEXRecordOperation::Release(bool failed) {
  // After a failure the first error is the one the caller hears of: every step runs, whatever the others met.
  auto step = [failed](auto&& action) {
    if (!failed) {
      action();
      return;
    }
    try {
      action();
    } catch (...) {
    }
  };
  step([this] { PutSlot(); });
  const bool dropped = failed && FDropOnFailure;
  if (dropped) step([this] { DropChangedCaches(); });
  if (FIndexSaved) {
    FIndexSaved = false;
    // After a drop the position is found again in what the files hold, whatever the caller asked.
    step([this, dropped] { FCursor.RestoreIndexPosition(FIndexPos, FRefreshFilter || dropped, FWritten); });
  }
  if (dropped) step([this] { FCursor.SynchLastUpdateStamps(); });
  if (FOwnLock != 0) {
    const int32_t lock = FOwnLock;
    FOwnLock = 0;
    step([this, lock] { FCursor.UnlockRecord(lock); });
  }
  if (FWriteLocked) {
    FWriteLocked = false;
    step([this] { FCursor.WriteUnlockTable(); });
  }
}

// The BLOB copies that trigger handlers were given with the before-image of an update or delete are freed
// when the try ends, whether it succeeded or failed.
class TLastRecordBlobCopies {
 public:
  explicit TLastRecordBlobCopies(TNORVEXCursor& cursor) : FCursor(cursor) {}
  ~TLastRecordBlobCopies() {
    try {
      FCursor.FreeLastRecordBlobCopies();
    } catch (...) {
      // The operation's own outcome is what its caller hears of.
    }
  }
  TLastRecordBlobCopies(const TLastRecordBlobCopies&) = delete;
  TLastRecordBlobCopies& operator=(const TLastRecordBlobCopies&) = delete;

 private:
  TNORVEXCursor& FCursor;
};

void TNORVEXCursor::FreeLastRecordBlobCopies() {
  if (FSuppressTriggers || GetBlobFieldCount() == 0) return;
  FreeBlobCopies(FLastRecord->Buffer(), true);
}

// ---- Shared steps ----

void TNORVEXCursor::RestoreIndexPosition(uint8_t indexPos, bool refreshFilter, TNORVEXWrittenRecord written) {
  InternalSetIndexPos(indexPos);
  if (refreshFilter) {
    RefreshRangeAndFilters();
    if (written == TNORVEXWrittenRecord::wrCurrent)
      RepositionWrittenRecord();
    else
      RepositionCurrentRecord();
  }
}

void TNORVEXCursor::Trigger(uint8_t triggerType, int32_t recordNumber, uint8_t* recordBuffer,
                            uint8_t* oldRecordBuffer) {
  if (FSuppressTriggers) return;
  FDatabaseManager.GetEngineManager().Trigger(triggerType, &FDatabaseManager.SessionManager(), &FDatabaseManager,
                                              this, recordNumber, recordBuffer, oldRecordBuffer);
}

void TNORVEXCursor::RunWithErrorCallback(uint8_t errorType, uint8_t* recordBuffer, int32_t recordNumber,
                                         const std::function<void()>& attempt) {
  for (;;) {
    try {
      attempt();
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& error) {
      if (FSuppressTriggers) throw;
      uint8_t response = NORVEX_ERRORRESPONSE_FAIL;
      FDatabaseManager.GetEngineManager().Error(errorType, &FDatabaseManager.SessionManager(), &FDatabaseManager,
                                                this, recordNumber, recordBuffer, error, response);
      if (response == NORVEX_ERRORRESPONSE_RETRY) continue;
      if (response == NORVEX_ERRORRESPONSE_ABORT) throw EAbort();
      throw;
    }
  }
}

bool TNORVEXCursor::PessimisticLocking() const {
  return FDatabaseManager.SessionManager().GetLockProtocol() == TLockProtocol::lpPessimistic;
}

void TNORVEXCursor::EmptyLastRecord() {
  FreeLastRecordBlobCopies();
  FLastRecord->Initialize(0);
  FLastRecord->SetNumber(0);
}

// ---- Insert ----

void TNORVEXCursor::AppendRecord(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                                 bool skipAutoInc, bool copyRecordNo) {
  CheckNotReadOnly();
  if (IsRemote()) return RemoteAppendRecord(recordBuffer, refreshFilter);
  auto attempt = [&] {
    InternalAppendRecord(recordBuffer, refreshFilter, setRecordHash, skipKeyChecks, skipAutoInc, copyRecordNo);
  };
  // Passed by reference: a function object holding the captures themselves would be allocated on every append.
  RunWithErrorCallback(NORVEX_ERROR_INSERT, recordBuffer, -1, std::ref(attempt));
}

bool TNORVEXCursor::KeyEndsInFreshRecordID(uint8_t indexPos) const {
  // A work table, which only this cursor opens, takes its records' IDs from the appends, one above the last,
  // and the last is the highest any record holds until the IDs wrap: a key that ends in the ID about to be
  // assigned is one no record has.
  if (!FResultSet || FSuppressRecordIDs || FRecordIDsWrapped || !FTableManager->GetPrivate()) return false;
  const TNORVEXIndexDefinition& index = GetIndexDefinition(indexPos);
  if (index.KeyFieldCount < 1 || index.KeyFieldCount > NORVEX_MAX_KEY_FIELDS) return false;
  return index.KeyFields[static_cast<size_t>(index.KeyFieldCount - 1)] == NORVEX_RECORD_ID_FIELD &&
         GetLastRecordID() >= 0 && GetLastRecordID() < INT32_MAX;
}

void TNORVEXCursor::InternalAppendRecord(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash,
                                         bool skipKeyChecks, bool skipAutoInc, bool copyRecordNo) {
  EmptyLastRecord();
  Trigger(NORVEX_TRIGGER_BEFOREINSERT, -1, recordBuffer, FLastRecord->Buffer());
  TNORVEXRecordOperation operation(*this, refreshFilter);
  operation.LockForWrite();

  // The slot at the head of the free chain.
  const int32_t slot = GetNextFreeRecordNumber();
  FLastRecord->SetNumber(slot);
  operation.LockOwnRecord(slot);
  operation.SaveIndexPosition();

  uint8_t* scratch = FScratchRecord->Buffer();
  std::memcpy(scratch, recordBuffer, FRecordSize);
  FScratchRecord->SetNumber(slot);
  if (!copyRecordNo) FScratchRecord->SetOriginalNumber(0);
  if (!skipAutoInc) SetAutoIncFields(scratch, false);
  if (FHasValidityChecks) CheckRecordValidity(scratch);
  SetRecordID(scratch, false);
  if (setRecordHash) FScratchRecord->SetHash(CalcRecordHash(scratch));

  const uint8_t indexCount = GetIndexCount();
  // Each use builds the key with GetKeyValues, which sets the index's KeySize bytes, and the checks and
  // inserts read no further: the rest of the buffer is never zeroed.
  TKeyBuffer key;
  if (!skipKeyChecks) {
    for (uint8_t pos = 0; pos <= indexCount; ++pos) {
      if (!GetIndexDefinition(pos).KeyUnique || KeyEndsInFreshRecordID(pos)) continue;
      InternalSetIndexPos(pos);
      // The search needs every key in the index.
      if (pos == 0 && FDeferKeys) PutSortedKeys();
      GetKeyValues(scratch, key.data());
      if (CheckForKeyViolation(key.data())) RaiseKeyViolationError();
    }
  }

  // The first write: the slot leaves the free chain (a chain head on a live slot is refused before) and takes
  // the record.
  operation.BeginWrites(recordBuffer);
  TNORVEXRecord* written = nullptr;
  if (!GetNextFreeRecord(written) && !GetNextFreeRecord(written)) RaiseCursorError(NORVEX_FILECORRUPT);
  operation.HoldSlot(written);
  // The slot's chains go with it: the record's BLOB fields take them (their not-null bytes kept), so the slot
  // never holds a handle of an open BLOB.
  const bool hasBlobs = GetBlobFieldCount() > 0;
  if (hasBlobs) {
    CopyBlobBlocks(written->Buffer(), scratch, true);
    // A BLOB the caller opened from another record still names that record's chain: its contents go into
    // this record's own, never over the other's.
    for (TNORVEXBlobBuffer* buffer : RecordBlobBuffers(recordBuffer)) {
      if (buffer->FBlockNumber == 0) continue;
      buffer->FBlockNumber = 0;
      buffer->FRecordNumber = GetI32(recordBuffer + NORVEX_RECORD_NEXTFREE_POS);
      buffer->FIsDirty = true;
    }
  }
  written->CopyBuffer(scratch);
  written->SetStatus(FCachedUpdates ? NORVEX_RECORD_CACHED : NORVEX_RECORD_ACTIVE);
  FTableManager->IncRecordCount();
  SetAutoIncFields(scratch, true);
  SetRecordID(scratch, true);
  for (uint8_t pos = 0; pos <= indexCount; ++pos) {
    InternalSetIndexPos(pos);
    GetKeyValues(scratch, key.data());
    if (pos == 0)
      AddAppendedKey(key.data(), slot);
    else
      AddIndexKey(key.data(), slot);
  }
  AddTextIndexes(scratch, slot, recordBuffer);
  bool blobsWritten = false;
  if (hasBlobs) {
    // Open BLOBs without a chain take the slot's; then the chains are written and the slot takes their
    // numbers and signatures.
    UpdateBlobBlocks(scratch, true, recordBuffer);
    UpdateBlobSignatures(scratch, recordBuffer);
    blobsWritten = FlushBlobBuffers();
    UpdateBlobBlocks(scratch, false, recordBuffer);
    CopyBlobBlocks(scratch, written->Buffer(), true);
    written->SetIsDirty(true);
    FreeAllBlobs(false);
  }

  FCurrentRecord->Copy(*written);
  FCurrentRecord->SetSize(FRecordSize);
  FCurRecordNumber = slot;
  PutI32(recordBuffer + NORVEX_RECORD_NEXTFREE_POS, slot);
  operation.PutSlot();
  FlushBuffers(false, false, true, true, blobsWritten);
  Trigger(NORVEX_TRIGGER_AFTERINSERT, slot, FCurrentRecord->Buffer(), FLastRecord->Buffer());
  EmptyLastRecord();
  operation.FinishOnWrittenRecord();
}

// ---- Update ----

TNORVEXRecord* TNORVEXCursor::HoldStoredRecord(int32_t slot, TNORVEXRecordOperation& operation) {
  // A read that had to take the read lock dropped the caches: the second read finds the current bytes.
  TNORVEXRecord* record = nullptr;
  if (!GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, true) &&
      !GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, true))
    RaiseCursorError(NORVEX_FILECORRUPT);
  operation.HoldSlot(record);
  return record;
}

void TNORVEXCursor::ModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks) {
  CheckNotReadOnly();
  if (IsRemote()) return RemoteModifyRecord(recordBuffer, unlockIt, refreshFilter);
  auto attempt = [&] { InternalModifyRecord(recordBuffer, unlockIt, refreshFilter, skipKeyChecks); };
  // By reference, as an append's: the captures would not fit a function object's own room.
  RunWithErrorCallback(NORVEX_ERROR_UPDATE, recordBuffer, FLastRecord->Number(), std::ref(attempt));
}

void TNORVEXCursor::InternalModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter,
                                         bool skipKeyChecks) {
  // The slot of the edit: the one its start read (and locked), whatever the current record became since.
  const int32_t slot = FLastRecord->Number() != 0 ? FLastRecord->Number() : FCurrentRecord->Number();
  if (slot == 0) RaiseCursorError(NORVEX_NOCURRREC);
  TLastRecordBlobCopies copies(*this);
  Trigger(NORVEX_TRIGGER_BEFOREUPDATE, slot, recordBuffer, FLastRecord->Buffer());
  TNORVEXRecordOperation operation(*this, refreshFilter);
  operation.LockForWrite();

  // The stored record, read under the write lock: the old keys come from it. Its slot stays held and takes
  // the new record at the first write, so the slot is looked up once for both.
  TRecordCopy storedCopy(static_cast<size_t>(FRecordSize));
  const std::span<uint8_t> stored = storedCopy.Bytes();
  TNORVEXRecord* written = HoldStoredRecord(slot, operation);
  std::memcpy(stored.data(), written->Buffer(), FRecordSize);
  const bool pessimistic = PessimisticLocking();
  if (!pessimistic && !FExclusive) {
    if (!MD5DigestCompare(FLastRecord->GetHash(), written->GetHash()) ||
        written->GetStatus() == NORVEX_RECORD_DELETED)
      RaiseCursorError(NORVEX_KEYORRECDELETED);
    operation.LockOwnRecord(slot);
  }
  operation.SaveIndexPosition();

  uint8_t* scratch = FScratchRecord->Buffer();
  std::memcpy(scratch, recordBuffer, FRecordSize);
  FScratchRecord->SetNumber(slot);
  if (FHasValidityChecks) CheckRecordValidity(scratch);
  if (!FSuppressRecordIDs) PutI32(scratch + NORVEX_RECORD_ID_POS, GetI32(stored.data() + NORVEX_RECORD_ID_POS));
  if (!FCachedUpdates) FScratchRecord->SetHash(CalcRecordHash(scratch));

  const uint8_t indexCount = GetIndexCount();
  // An index whose key fields kept their bytes keeps its key: it is neither checked nor written. Each index's
  // entry is set below before any is read.
  std::array<bool, 256> keyKept;
  for (uint8_t pos = 0; pos <= indexCount; ++pos)
    keyKept[pos] = KeyBytesUnchanged(*FTableManager, GetIndexDefinition(pos), stored.data(), scratch, FRecordSize);
  // The key buffers are cleared on first use only: an update that keeps every key (the common case of a
  // change to fields no index holds) never touches them.
  TKeyBuffer oldKey;
  TKeyBuffer newKey;
  bool keysCleared = false;
  auto clearKeys = [&] {
    if (keysCleared) return;
    oldKey.fill(0);
    newKey.fill(0);
    keysCleared = true;
  };
  if (!skipKeyChecks) {
    for (uint8_t pos = 0; pos <= indexCount; ++pos) {
      if (keyKept[pos] || !GetIndexDefinition(pos).KeyUnique || KeyEndsInFreshRecordID(pos)) continue;
      clearKeys();
      InternalSetIndexPos(pos);
      GetKeyValues(stored.data(), oldKey.data());
      GetKeyValues(scratch, newKey.data());
      // A key equal under the index's collation finds itself: only a different key can violate.
      if (CompareKeys(oldKey.data(), newKey.data(), FKeySize) == 0) continue;
      if (CheckForKeyViolation(newKey.data())) RaiseKeyViolationError();
    }
  }

  // The first write. A drop of the caches since the read (change detection on a miss) detached the held slot,
  // which is never written back: the slot is then taken from the cache again.
  operation.BeginWrites();
  if (written->Detached()) {
    operation.PutSlot();
    written = HoldStoredRecord(slot, operation);
  }
  const int32_t originalNumber = written->GetOriginalNumber();
  written->CopyBuffer(scratch);
  written->SetOriginalNumber(originalNumber);
  written->SetStatus(FCachedUpdates ? NORVEX_RECORD_CACHED : NORVEX_RECORD_ACTIVE);
  SetRecordID(scratch, true);
  // Stored keys always equal the record's: any change of the key bytes is written.
  bool keysChanged = false;
  for (uint8_t pos = 0; pos <= indexCount; ++pos) {
    if (keyKept[pos]) continue;
    clearKeys();
    InternalSetIndexPos(pos);
    GetKeyValues(stored.data(), oldKey.data());
    GetKeyValues(scratch, newKey.data());
    if (std::memcmp(oldKey.data(), newKey.data(), FKeySize) == 0) continue;
    UpdateIndexKey(oldKey.data(), newKey.data(), slot);
    keysChanged = true;
  }
  if (ModifyTextIndexes(scratch, stored.data(), slot, recordBuffer)) keysChanged = true;
  bool blobsWritten = false;
  if (GetBlobFieldCount() > 0) {
    // A BLOB the caller opened from another record still names that record's chain: its contents go into
    // this record's own chain for the field, never over the other's, and the record never takes the other's.
    for (TNORVEXBlobBuffer* buffer : RecordBlobBuffers(recordBuffer)) {
      // The field: its not-null byte, then the first block number.
      const int32_t own = GetI32(stored.data() + buffer->FieldDefinition().Offset + 1);
      if (buffer->FBlockNumber == 0 || buffer->FBlockNumber == own) continue;
      buffer->FBlockNumber = own > 0 ? own : 0;
      buffer->FRecordNumber = GetI32(recordBuffer + NORVEX_RECORD_NEXTFREE_POS);
      buffer->FIsDirty = true;
    }
    UpdateBlobSignatures(scratch, recordBuffer);
    blobsWritten = FlushBlobBuffers();
    UpdateBlobBlocks(scratch, false, recordBuffer);
    // The slot took the record with the handles of its open BLOBs: it takes their block numbers now.
    CopyBlobBlocks(scratch, written->Buffer(), true);
    written->SetIsDirty(true);
    FreeAllBlobs(false);
  }

  FCurrentRecord->Copy(*written);
  FCurrentRecord->SetSize(FRecordSize);
  FScratchRecord->Copy(*written);
  FScratchRecord->SetSize(FRecordSize);
  operation.PutSlot();
  FlushBuffers(false, false, true, keysChanged, blobsWritten);
  Trigger(NORVEX_TRIGGER_AFTERUPDATE, slot, FScratchRecord->Buffer(), FLastRecord->Buffer());
  if (pessimistic && unlockIt && FEditRecordNumber != 0) {
    const int32_t lock = FEditRecordNumber;
    FEditRecordNumber = 0;
    UnlockRecord(lock);
  }
  EmptyLastRecord();
  operation.FinishOnWrittenRecord();
}

// ---- Cancel ----

void TNORVEXCursor::CancelRecord() {
  if (IsRemote()) return RemoteCancelRecord();
  if (PessimisticLocking() && FEditRecordNumber != 0) {
    const int32_t lock = FEditRecordNumber;
    FEditRecordNumber = 0;
    UnlockRecord(lock);
  }
  EmptyLastRecord();
}

// ---- Delete ----

void TNORVEXCursor::DeleteRecord(uint8_t* recordBuffer, bool refreshFilter) {
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteRecord(recordBuffer, refreshFilter);
  RunWithErrorCallback(NORVEX_ERROR_DELETE, recordBuffer, FCurrentRecord->Number(),
                       [&] { InternalDeleteRecord(recordBuffer, refreshFilter); });
}

void TNORVEXCursor::InternalDeleteRecord(uint8_t* recordBuffer, bool refreshFilter) {
  // Without a current record there is nothing to lock or compare.
  const int32_t slot = FCurrentRecord->Number();
  if ((FBOF && FEOF) || slot == 0) {
    ClearRecord(recordBuffer);
    RaiseCursorError(NORVEX_NOCURRREC);
  }
  FLastRecord->Copy(*FCurrentRecord);
  TLastRecordBlobCopies copies(*this);
  Trigger(NORVEX_TRIGGER_BEFOREDELETE, slot, FCurrentRecord->Buffer(), FLastRecord->Buffer());
  TNORVEXRecordOperation operation(*this, refreshFilter);
  operation.LockForWrite();
  operation.LockOwnRecord(slot);

  // The stored record, read under the write lock: the keys to remove come from it.
  TRecordCopy storedCopy(static_cast<size_t>(FRecordSize));
  const std::span<uint8_t> stored = storedCopy.Bytes();
  ReadStoredRecord(slot, *FScratchRecord);
  std::memcpy(stored.data(), FScratchRecord->Buffer(), FRecordSize);
  if (!FExclusive) {
    TMD5Digest callerHash;
    std::memcpy(callerHash.v, recordBuffer + NORVEX_RECORD_HASH_POS, 16);
    if (!MD5DigestCompare(callerHash, FScratchRecord->GetHash()) ||
        FScratchRecord->GetStatus() == NORVEX_RECORD_DELETED)
      RaiseCursorError(NORVEX_KEYORRECDELETED);
  }
  operation.SaveIndexPosition();

  // The first write: the record's keys go.
  operation.BeginWrites();
  const uint8_t indexCount = GetIndexCount();
  // GetKeyValues sets the index's KeySize bytes and the removal reads no further: the rest is never zeroed.
  TKeyBuffer key;
  for (uint8_t pos = 0; pos <= indexCount; ++pos) {
    InternalSetIndexPos(pos);
    GetKeyValues(stored.data(), key.data());
    RemoveIndexKey(key.data());
  }
  FTableManager->DecRecordCount();
  // The record's BLOBs are emptied; their chains stay with the slot, its BLOB fields blank.
  bool blobsWritten = false;
  if (GetBlobFieldCount() > 0) {
    DeleteAllBlobs(stored.data());
    // The owner is a copy: filling in the block numbers must not hide which buffers it holds.
    const std::vector<uint8_t> owner(stored.begin(), stored.end());
    RemoveTextIndexes(stored.data(), owner.data());
    UpdateBlobSignatures(stored.data(), owner.data());
    blobsWritten = FlushBlobBuffers();
    UpdateBlobBlocks(stored.data(), false, owner.data());
    FreeAllBlobs(false);
  } else {
    RemoveTextIndexes(stored.data(), nullptr);
  }

  TNORVEXRecord* freed = nullptr;
  if (!GetRecord(slot, 1, TNORVEXReadDirection::rdNone, freed, false) &&
      !GetRecord(slot, 1, TNORVEXReadDirection::rdNone, freed, false))
    RaiseCursorError(NORVEX_FILECORRUPT);
  operation.HoldSlot(freed);
  for (const TNORVEXFieldDefinition* field : BlobFields(true))
    std::memcpy(freed->Buffer() + field->Offset, stored.data() + field->Offset, 9);
  SetNextFreeRecord(freed);
  FCurrentRecord->Copy(*freed);
  FCurrentRecord->SetSize(FRecordSize);
  operation.PutSlot();
  FlushBuffers(false, false, true, true, blobsWritten);

  FScratchRecord->Initialize(0);
  FScratchRecord->SetNumber(slot);
  Trigger(NORVEX_TRIGGER_AFTERDELETE, slot, FScratchRecord->Buffer(), FLastRecord->Buffer());
  EmptyLastRecord();
  operation.Finish();
}

}  // namespace norvex
