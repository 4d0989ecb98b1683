// The table manager's locks between sessions and processes, change detection, writing the caches and the
// table's part of a transaction.
#include <algorithm>
#include <array>
#include <exception>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_sync.h"
#include "engine/storage/database_services.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/journal.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_manager.h"

namespace norvex {

namespace {

// A bitmap's forward searches stop at its bit count: raise it before a number beyond joins.
void AddNumber(TNORVEXSparseBitmap& bits, int32_t n) {
  if (n > bits.BitCount()) bits.SetBitCount(n);
  bits.SetBit(n);
}

bool HasNumber(const TNORVEXSparseBitmap& bits, int32_t n) { return n >= 1 && n <= bits.BitCount() && bits.BitSet(n); }

// Gives a lock back on an error path: the error that led there is the one the caller must see.
template <typename TRelease>
void ReleaseAfterError(TRelease release) {
  try {
    release();
  } catch (...) {
  }
}

}  // namespace

bool TNORVEXTableManager::RetryAfterFailure(int32_t& failures) const {
  ++failures;
  if (failures > SessionManager().GetLockRetries()) return false;
  if (FDatabaseManager.GetEngineManager().Stopping())
    FDatabaseManager.GetEngineManager().RaiseError(NORVEX_SERVERSTOPPING,
                                                   {.DatabaseName = FDatabaseManager.GetProperDatabaseName()});
  OSSleep(SessionManager().GetLockWait());
  return true;
}

bool TNORVEXTableManager::RestrictedTransaction() const { return FDatabaseManager.GetRestrictedTransaction(); }

// ---- Records ----

bool TNORVEXTableManager::CheckForRecordLock(int32_t recordNum) const { return HasNumber(FRecordLocks, recordNum); }

bool TNORVEXTableManager::CheckForTransactionRecordLock(int32_t recordNum) const {
  return HasNumber(FTransactionRecordLocks, recordNum);
}

bool TNORVEXTableManager::LockRecord(int32_t recordToLock) {
  if (FTableLock || FTransactionTableLock) return false;
  // A record its run holds is taken over: the run's call locked it and ran the change detection.
  if (FRunRecordLocks.Take(recordToLock)) return false;
  if (recordToLock <= 0 || CheckForRecordLock(recordToLock)) RaiseTableError(NORVEX_RECLOCKFAILED);
  bool changed = false;
  // A lock the transaction kept is taken again without a call to the file.
  const bool kept = CheckForTransactionRecordLock(recordToLock);
  // A remote table's locks are the server's: the lists only record what it granted.
  if (!FRemote && !kept) {
    if (!GetStrictChangeDetection()) changed = ReadLockTable();
    int32_t failures = 0;
    while (!FDataFile->LockRecord(recordToLock)) {
      // Give the read lock up while waiting, so that the holder of the record can write and finish.
      ReadUnlockTable();
      if (!RetryAfterFailure(failures)) RaiseTableError(NORVEX_RECLOCKFAILED);
      const bool changedNow = ReadLockTable();
      if (!changed) changed = changedNow;
    }
  }
  AddNumber(FRecordLocks, recordToLock);
  if (recordToLock > FTransactionRecordLocks.BitCount()) FTransactionRecordLocks.SetBitCount(recordToLock);
  if (kept) FTransactionRecordLocks.ClearBit(recordToLock, false);
  return changed;
}

bool TNORVEXTableManager::LockRecordRun(int32_t first, int32_t count, bool& taken) {
  taken = false;
  if (FTableLock || FTransactionTableLock || FRemote || first < 1 || count < 1 || first > INT32_MAX - (count - 1))
    return false;
  const int32_t last = first + (count - 1);
  for (int32_t r = first; r <= last; ++r)
    if (CheckForRecordLock(r) || CheckForTransactionRecordLock(r)) return false;
  const bool changed = !GetStrictChangeDetection() && ReadLockTable();
  if (!FDataFile->LockRecords(first, count)) return changed;
  taken = true;
  for (int32_t r = last; r >= first; --r) AddNumber(FRecordLocks, r);
  FRunRecordLocks.Add(first, last);
  if (last > FTransactionRecordLocks.BitCount()) FTransactionRecordLocks.SetBitCount(last);
  return changed;
}

void TNORVEXTableManager::ReleaseRecordRuns() {
  while (!FRunRecordLocks.Empty()) {
    const auto [first, last] = FRunRecordLocks.Runs().front();
    const bool together = last > first && FDataFile->UnlockRecords(first, last - first + 1);
    for (int32_t r = first; r <= last; ++r) {
      if (!together && !FDataFile->UnlockRecord(r)) RaiseTableError(NORVEX_UNLOCKFAILED);
      FRunRecordLocks.Take(r);
      FRecordLocks.ClearBit(r, false);
    }
  }
}

void TNORVEXTableManager::UnlockRecord(int32_t recordToUnlock) {
  if (FTableLock || FTransactionTableLock) return;
  if (recordToUnlock <= 0 ||
      (!CheckForRecordLock(recordToUnlock) && !CheckForTransactionRecordLock(recordToUnlock)))
    RaiseTableError(NORVEX_UNLOCKFAILED);
  if (FInTransaction) {
    AddNumber(FTransactionRecordLocks, recordToUnlock);
  } else {
    if (!FRemote && !FDataFile->UnlockRecord(recordToUnlock)) RaiseTableError(NORVEX_UNLOCKFAILED);
    FTransactionRecordLocks.ClearBit(recordToUnlock, false);
  }
  FRecordLocks.ClearBit(recordToUnlock, false);
  FRunRecordLocks.Take(recordToUnlock);
}

void TNORVEXTableManager::UnlockAll(bool transactionLocks) {
  TNORVEXSparseBitmap& bits = transactionLocks ? FTransactionRecordLocks : FRecordLocks;
  if (!transactionLocks) ReleaseRecordRuns();
  int32_t n = 0;
  if (FInTransaction || FTableLock || FTransactionTableLock || FRemote) {
    // Kept for the transaction, covered by the table lock, or a remote table's (the server holds the file's
    // locks): nothing reaches the file record by record.
    while (bits.NextBitSet(n)) UnlockRecord(n);
  } else {
    // Consecutive records have consecutive lock bytes: each run of them goes back in one call. A run the file
    // refuses as a whole goes back record by record, so that the record that fails is the one reported.
    // The walked list empties as a whole at the end (one bit at a time costs a tree walk per record); the other
    // list loses each record given back, unless it holds none.
    TNORVEXSparseBitmap& other = transactionLocks ? FRecordLocks : FTransactionRecordLocks;
    int32_t any = 0;
    const bool otherHolds = other.NextBitSet(any);
    int32_t first = 0;
    try {
      while (bits.NextBitSet(n)) {
        first = n;
        int32_t last = n;
        while (last < INT32_MAX && last + 1 <= bits.BitCount() && bits.BitSet(last + 1)) ++last;
        if (last > first && FDataFile->UnlockRecords(first, last - first + 1)) {
          if (otherHolds)
            for (int32_t r = first; r <= last; ++r) other.ClearBit(r, false);
        } else {
          for (int32_t r = first; r <= last; ++r) UnlockRecord(r);
        }
        n = last;
      }
    } catch (...) {
      // The records given back before the refused one leave the walked list, as they would one at a time.
      int32_t r = 0;
      while (bits.NextBitSet(r) && r < first) bits.ClearBit(r, false);
      throw;
    }
    bits.ClearBits();
  }
  if (transactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

// ---- The whole table ----

bool TNORVEXTableManager::LockTable() {
  int32_t any = 0;
  int32_t anyKept = 0;
  if (FTableLock || FRecordLocks.NextBitSet(any) || FTransactionRecordLocks.NextBitSet(anyKept))
    RaiseTableError(NORVEX_LOCKED);
  bool changed = false;
  if (!FTransactionTableLock && !FRemote) {
    int32_t failures = 0;
    while (!FDataFile->LockTable())
      if (!RetryAfterFailure(failures)) RaiseTableError(NORVEX_LOCKED);
    if (FTableManagerLocks == nullptr || FTableManagerLocks->LockStates() == 0) {
      try {
        changed = PerformChangeDetection();
      } catch (...) {
        ReleaseAfterError([this] { (void)FDataFile->UnlockTable(); });
        throw;
      }
    }
  }
  // A lock kept from earlier in the transaction is held again, as a relocked record is: the transaction's end
  // must not release it.
  FTransactionTableLock = false;
  FTableLock = true;
  return changed;
}

void TNORVEXTableManager::UnlockTable() {
  if (!FTableLock && !FTransactionTableLock) RaiseTableError(NORVEX_UNLOCKFAILED);
  if (FInTransaction) {
    FTransactionTableLock = true;
  } else {
    if (!FRemote && !FDataFile->UnlockTable()) RaiseTableError(NORVEX_UNLOCKFAILED);
    FTransactionTableLock = false;
  }
  FTableLock = false;
}

// ---- Semaphores ----

bool TNORVEXTableManager::LockSemaphore(int32_t semaphore) {
  if (semaphore <= 0 || semaphore > FSemaphoreLocks.BitCount()) return false;
  int32_t failures = 0;
  while (!FDataFile->LockSemaphore(semaphore))
    if (!RetryAfterFailure(failures)) return false;
  FSemaphoreLocks.SetBit(semaphore);
  return true;
}

bool TNORVEXTableManager::UnlockSemaphore(int32_t semaphore) {
  if (semaphore <= 0 || semaphore > FSemaphoreLocks.BitCount()) return false;
  // The file's lock list does not know which table manager took a range: release only what this one holds.
  if (!FSemaphoreLocks.BitSet(semaphore)) return false;
  if (!FDataFile->UnlockSemaphore(semaphore)) return false;
  FSemaphoreLocks.ClearBit(semaphore, false);
  return true;
}

void TNORVEXTableManager::UnlockAllSemaphores() {
  int32_t n = 0;
  while (FSemaphoreLocks.NextBitSet(n)) UnlockSemaphore(n);
}

// ---- Table read and write locks ----

bool TNORVEXTableManager::ReadLockTable() {
  if (FTableManagerLocks == nullptr || FTableLock) return false;
  if (!FTableManagerLocks->ReadLock()) return false;
  try {
    return PerformChangeDetection();
  } catch (...) {
    ReleaseAfterError([this] { FTableManagerLocks->ReadUnlock(); });
    throw;
  }
}

void TNORVEXTableManager::ReadUnlockTable() {
  if (FTableManagerLocks == nullptr || FTableLock) return;
  FTableManagerLocks->ReadUnlock();
}

bool TNORVEXTableManager::WriteLockTable() {
  if (FTableManagerLocks == nullptr || FTableLock) return false;
  if (!FTableManagerLocks->WriteLock(!FInTransaction)) return false;
  try {
    return PerformChangeDetection();
  } catch (...) {
    // This call took the transaction byte with the write range: both go (the write range may be gone already,
    // given up by a journal's recovery that could not take it again).
    ReleaseAfterError([this] { FTableManagerLocks->WriteUnlock(true); });
    ReleaseAfterError([this] { FTableManagerLocks->TransUnlock(); });
    throw;
  }
}

void TNORVEXTableManager::WriteUnlockTable() {
  if (FTableManagerLocks == nullptr || FTableLock) return;
  FTableManagerLocks->WriteUnlock(!FInTransaction);
}

bool TNORVEXTableManager::PerformChangeDetection() {
  // A lock was just taken: a commit that a dead writer left half done is rolled back before anything is read.
  RecoverHotJournal(false);
  // A table the database keeps without its files (a prepared statement's, one closed in a transaction) has
  // nothing cached: its next open reads what is committed.
  if (!FDataFile->IsOpen()) return false;
  ++FChangeChecks;
  const int32_t before = FDataFile->GetLastUpdateStamp();
  if (!FDataFile->CheckForChanges()) {
    StartWriteRecord();
    return false;
  }
  if (FIndexFile->IsOpen()) FIndexFile->ReadHeader();
  if (HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->ReadHeader();
  if (!DropLoggedWrites(before)) {
    FDataFile->FreeBuffers();
    if (FIndexFile->IsOpen()) FIndexFile->FreeBuffers();
    if (HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->FreeBuffers();
  }
  StartWriteRecord();
  return true;
}

// ---- Writing and dropping the caches ----

bool TNORVEXTableManager::FlushFile(TNORVEXBufferedFile& file, bool forceHeader, bool adjustBuffers,
                                    bool forceOSFlush, const std::function<bool()>& writeDefinitions) {
  const bool buffersWritten = file.FlushBuffers();
  const bool headerWritten = file.WriteHeader(forceHeader || buffersWritten);
  const bool definitionsWritten = writeDefinitions ? writeDefinitions() : false;
  if ((buffersWritten || headerWritten || definitionsWritten) && (forceOSFlush || GetForceBufferFlush()))
    file.Flush();
  if (adjustBuffers) file.AdjustBuffers();
  return headerWritten;
}

void TNORVEXTableManager::WriteFiles(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                                     bool forceBlobHeader, bool forceOSFlush) {
  // BLOB file, index file, data file, data header last: the records that point at BLOB blocks and index pages
  // are written after them, and other users learn of the change from the data header's update stamp only when
  // everything it announces is there. The write range keeps readers out meanwhile.
  bool otherHeaderWritten = false;
  if (HasBlobFields() && FBlobFile->IsOpen())
    otherHeaderWritten |= FlushFile(*FBlobFile, forceBlobHeader, adjustBuffers, forceOSFlush, {});
  if (FIndexFile->IsOpen())
    otherHeaderWritten |= FlushFile(*FIndexFile, forceIndexHeader, adjustBuffers, forceOSFlush,
                                    [this] { return FIndexFile->WriteIndexes(false); });
  if (FDataFile->IsOpen()) {
    const bool buffersWritten = FDataFile->FlushBuffers();
    const bool fieldsWritten = FDataFile->WriteFields();
    // Whenever the index or BLOB header is written, so is the data header: other users see a change of any
    // file by its update stamp.
    const bool headerWritten = FDataFile->WriteHeader(forceDataHeader || buffersWritten || otherHeaderWritten);
    if ((buffersWritten || fieldsWritten || headerWritten) && (forceOSFlush || GetForceBufferFlush()))
      FDataFile->Flush();
    if (headerWritten) StageWrittenBlocks();
    if (adjustBuffers) FDataFile->AdjustBuffers();
  }
}

bool TNORVEXTableManager::NeedsOwnJournal(bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader) const {
  if (!JournalApplies()) return false;
  // Only a writer holding the write range (or the only opener) keeps a journal: whoever meets it live while
  // holding a lock on the table then knows its writer is gone.
  if (FTableManagerLocks != nullptr && !FTableManagerLocks->Holds(TNORVEXLockState::lsWriteLocked)) return false;
  const bool blobs = HasBlobFields() && FBlobFile->IsOpen();
  size_t blocks = FDataFile->WriteBuffers().size();
  if (FIndexFile->IsOpen()) blocks += FIndexFile->WriteBuffers().size();
  if (blobs) blocks += FBlobFile->WriteBuffers().size();
  if (blocks > 0) return true;  // a block and the data header at least
  int32_t writes = (forceDataHeader || FDataFile->HeaderIsDirty()) + FDataFile->FieldsAreDirty();
  if (FIndexFile->IsOpen()) writes += forceIndexHeader || FIndexFile->HeaderIsDirty();
  if (blobs) writes += forceBlobHeader || FBlobFile->HeaderIsDirty();
  // An index or BLOB header brings the data header with it.
  if (writes == 1 && !(forceDataHeader || FDataFile->HeaderIsDirty()) && !FDataFile->FieldsAreDirty()) writes = 2;
  return writes > 1;
}

void TNORVEXTableManager::FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                                       bool forceBlobHeader, bool forceOSFlush) {
  if (FReadOnly) return;
  if (FInTransaction) {
    UpdateHeaderStamps(forceDataHeader, forceIndexHeader, forceBlobHeader);
    return;
  }
  if (FCommitJournal != nullptr) {
    // Part of a database commit: its journal takes the before-images; the database manager finishes it.
    // Recorded when the database commit ends (EndCommit): until then it may yet be put back.
    FCommitJournal->PrepareTable(*this);
    try {
      WriteFiles(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, forceOSFlush);
    } catch (...) {
      DiscardStagedWrite();
      FCommitJournal->ReleaseTable(*this);
      throw;
    }
    FCommitJournal->ReleaseTable(*this);
    return;
  }
  if (!NeedsOwnJournal(forceDataHeader, forceIndexHeader, forceBlobHeader)) {
    try {
      WriteFiles(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, forceOSFlush);
    } catch (...) {
      DiscardStagedWrite();
      throw;
    }
    RecordStagedWrite();
    return;
  }
  // An exclusive table's changes live only in its caches until they reach the files: what this flush was to
  // write is kept aside, so that a failed flush leaves it to be written again.
  std::array<TNORVEXBufferedFile::TPendingWrites, 3> pending;
  const std::array<TNORVEXBufferedFile*, 3> files = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  if (FExclusive) {
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i]->IsOpen()) pending[i] = files[i]->PendingWrites();
  }
  TNORVEXCommitJournal journal(GetEngineManager(), FDatabaseManager.GetDirectory(),
                               forceOSFlush || GetForceBufferFlush());
  try {
    journal.Begin({this});
    journal.PrepareTable(*this);
    WriteFiles(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, forceOSFlush);
    journal.Finish();
    RecordStagedWrite();
  } catch (...) {
    DiscardStagedWrite();
    // The files go back to what they were before the flush (or, when even that fails, the journal stays for
    // the next lock on the table). An exclusive table's caches then hold its changes as unwritten again; a
    // shared table's, whose written buffers count as clean, are dropped so that they match the files.
    const bool undone = journal.Rollback();
    if (FExclusive && undone) {
      for (size_t i = 0; i < files.size(); ++i)
        if (files[i]->IsOpen()) files[i]->RestorePendingWrites(pending[i]);
    } else {
      ReleaseAfterError([this] { FreeBuffers(false, true, false); });
    }
    throw;
  }
}

void TNORVEXTableManager::UpdateHeaderStamps(bool updateDataHeader, bool updateIndexHeader, bool updateBlobHeader) {
  if (updateDataHeader && FDataFile->IsOpen()) FDataFile->UpdateHeaderStamp();
  if (updateIndexHeader && FIndexFile->IsOpen()) FIndexFile->UpdateHeaderStamp();
  if (updateBlobHeader && HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->UpdateHeaderStamp();
}

void TNORVEXTableManager::FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes) {
  const auto drop = [&](TNORVEXBufferedFile& file) {
    file.FreeBuffers();
    if (adjustBuffers) file.AdjustBuffers();
    if (readHeaders) file.ReadHeader();
  };
  if (FDataFile->IsOpen()) drop(*FDataFile);
  if (FIndexFile->IsOpen()) {
    drop(*FIndexFile);
    if (readIndexes) FIndexFile->ReadIndexes();
  }
  if (HasBlobFields() && FBlobFile->IsOpen()) drop(*FBlobFile);
}

void TNORVEXTableManager::FlushOSBuffers() {
  if (FReadOnly || GetForceBufferFlush()) return;
  if (FDataFile->IsOpen()) FDataFile->Flush();
  if (FIndexFile->IsOpen()) FIndexFile->Flush();
  if (HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->Flush();
}

// ---- Transactions ----

void TNORVEXTableManager::StartTransaction() {
  if (FReadOnly || FInTransaction) return;
  // A rollback drops the caches: changes made before the transaction must be on disk by then.
  if (FExclusive) FlushBuffers(false, false, false, false, false);
  if (RestrictedTransaction()) {
    if (FTableManagerLocks != nullptr && FTableManagerLocks->TransLock()) {
      try {
        PerformChangeDetection();
      } catch (...) {
        ReleaseAfterError([this] { FTableManagerLocks->TransUnlock(); });
        throw;
      }
    }
  } else {
    if (FTableManagerLocks != nullptr) FTableManagerLocks->Include(TNORVEXLockState::lsTransLocked);
    PerformChangeDetection();
  }
  FInTransaction = true;
}

void TNORVEXTableManager::RollbackTransaction() {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  std::exception_ptr error;
  DiscardTransaction(error);
  if (error) std::rethrow_exception(error);
}

void TNORVEXTableManager::DiscardTransaction(std::exception_ptr& error) {
  // The transaction ends whatever fails here: its buffers are dropped, what it kept locked goes back to the
  // others, and the first error is reported afterwards. The free slots it freed and took are on the chain again
  // or off it: they are walked again.
  FDataFile->ForgetFreeSlots();
  try {
    FreeBuffers(true, true, false);
  } catch (...) {
    if (!error) error = std::current_exception();
    // A header that could not be read must not leave the files after it with the transaction's buffers.
    ReleaseAfterError([this] { FreeBuffers(false, false, false); });
  }
  try {
    UnlockAll(true);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (RestrictedTransaction() && FTableManagerLocks != nullptr) {
    try {
      FTableManagerLocks->TransUnlock();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
}

void TNORVEXTableManager::CommitTransaction(bool forceFlush, bool releaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  if (FCommitJournal != nullptr) {
    FInTransaction = false;
    try {
      FlushBuffers(releaseLocks, false, false, false, forceFlush);
    } catch (...) {
      FInTransaction = true;
      throw;
    }
    FInTransaction = true;
    return;
  }
  TNORVEXTableLockManager* locks = RestrictedTransaction() ? FTableManagerLocks : nullptr;
  FInTransaction = false;
  if (locks != nullptr) {
    try {
      locks->WriteLock(false);
    } catch (...) {
      FInTransaction = true;
      throw;
    }
  }
  try {
    FlushBuffers(releaseLocks, false, false, false, forceFlush);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (locks != nullptr) ReleaseAfterError([locks] { locks->WriteUnlock(false); });
    if (releaseLocks) {
      // Ending the transaction: what could not be written is given up as in a rollback, so that no later
      // flush writes it outside the transaction and no record stays kept.
      DiscardTransaction(error);
    } else {
      FInTransaction = true;
    }
    std::rethrow_exception(error);
  }
  if (locks != nullptr) {
    try {
      locks->WriteUnlock(false);
      if (releaseLocks) locks->TransUnlock();
    } catch (...) {
      if (!releaseLocks) FInTransaction = true;
      throw;
    }
  }
  if (releaseLocks)
    UnlockAll(true);
  else
    FInTransaction = true;
}

void TNORVEXTableManager::EndCommit(bool releaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  TNORVEXTableLockManager* locks = RestrictedTransaction() ? FTableManagerLocks : nullptr;
  // Recorded before the write range goes: no other table manager can have looked at the table since.
  RecordStagedWrite();
  if (locks != nullptr) {
    locks->WriteUnlock(false);
    if (releaseLocks) locks->TransUnlock();
  }
  if (releaseLocks) {
    FInTransaction = false;
    UnlockAll(true);
  }
}

void TNORVEXTableManager::AbortCommit(bool releaseLocks, std::exception_ptr& error) {
  if (FReadOnly || !FInTransaction) return;
  DiscardStagedWrite();
  TNORVEXTableLockManager* locks = RestrictedTransaction() ? FTableManagerLocks : nullptr;
  if (locks != nullptr) ReleaseAfterError([locks] { locks->WriteUnlock(false); });
  if (releaseLocks) {
    FInTransaction = false;
    DiscardTransaction(error);
    return;
  }
  try {
    FreeBuffers(true, true, false);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
}

// ---- Rollback journal ----

bool TNORVEXTableManager::JournalApplies() const {
  return !FDatabaseManager.GetInMemory() && !FTemporary && !FReadOnly && FDataFile->IsOpen();
}

std::string TNORVEXTableManager::JournalName() const {
  return JournalFileName(FDatabaseManager.GetEngineManager(), FDatabaseManager.GetDirectory(), FTableName);
}

bool TNORVEXTableManager::HasPendingWrites() const {
  if (!FDataFile->IsOpen()) return false;
  if (!FDataFile->WriteBuffers().empty() || FDataFile->HeaderIsDirty() || FDataFile->FieldsAreDirty()) return true;
  if (FIndexFile->IsOpen() && (!FIndexFile->WriteBuffers().empty() || FIndexFile->HeaderIsDirty())) return true;
  return HasBlobFields() && FBlobFile->IsOpen() && (!FBlobFile->WriteBuffers().empty() || FBlobFile->HeaderIsDirty());
}

bool TNORVEXTableManager::HotJournal() { return HotJournal(true); }

bool TNORVEXTableManager::HotJournal(bool thorough) {
  if (!JournalApplies() || FCommitJournal != nullptr) return false;
  // A live journal carries the file layer's mark; an open reads the header whatever the mark says (a power
  // cut may have kept a live header and lost the mark).
  if (thorough ? !OSFileExistsExactly(JournalName()) : !FJournalMark.Marked([this] { return JournalName(); }))
    return false;
  if (FTableManagerLocks != nullptr && FTableManagerLocks->LockStates() == 0) return false;
  return !LiveMasterJournal(GetEngineManager(), FDatabaseManager.GetDirectory(), JournalName()).empty();
}

void TNORVEXTableManager::RecoverHotJournal(bool thorough) {
  if (HotJournal(thorough)) RecoverJournal();
}

bool TNORVEXTableManager::RecoverJournal() {
  if (!JournalApplies()) return false;
  TNORVEXEngineManager& engine = GetEngineManager();
  const std::string directory = FDatabaseManager.GetDirectory();
  std::string master = LiveMasterJournal(engine, directory, JournalName());
  if (master.empty()) return false;
  TNORVEXJournalContents contents;
  if (!ReadJournal(engine, master, false, contents)) return false;

  // Every table the journal names is taken exclusively: its write range keeps out readers and writers alike.
  // Nothing this manager holds on those tables is kept while it waits for one of them: a lock kept on a table
  // while waiting for another's write range lets two processes that met the journal at once (each opening,
  // reading or writing one of its tables) wait for each other until both time out. So the read locks go
  // first, and the write ranges are then taken in ascending table ID, the order of every restricted commit;
  // the read locks are taken again at the end. This table's own write range, which its caller has only just
  // taken (nothing is read under it before the journal is dealt with), is kept when it comes first in that
  // order, else it goes too and is taken again in its turn; either way it stays held at the end. Write ranges
  // of the other tables that are held already stay as they are.
  struct TTaken {
    TNORVEXTableLockManager* Locks;
    bool ReadAgain = false;  // the caller held the read lock
    bool KeepWrite = false;  // the caller held the write range: it stays held at the end
    bool Locked = false;     // the write range is held now
  };
  std::vector<TTaken> taken;
  const auto giveBack = [&taken] {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
      if (it->Locked && !it->KeepWrite) ReleaseAfterError([&] { it->Locks->WriteUnlock(false); });
      if (it->ReadAgain) ReleaseAfterError([&] { it->Locks->ReadLock(); });
    }
    taken.clear();
  };
  TNORVEXDatabaseLockManager* lockManager = FDatabaseManager.GetLockManager();
  if (engine.FCommitHook) engine.FCommitHook("recovering");
  bool applied = false;
  try {
    if (FTableManagerLocks != nullptr && lockManager != nullptr) {
      for (const TNORVEXJournalTable& table : contents.Tables) {
        TNORVEXTableLockManager* locks = OSCompareFileNames(StripFilePathAndExtension(table.TableName, engine.FDataExtension),
                                                            StripFilePathAndExtension(FTableName, engine.FDataExtension)) == 0
                                             ? FTableManagerLocks
                                             : lockManager->AddTable(table.TableName);
        if (locks == nullptr) continue;
        if (locks != FTableManagerLocks && locks->Holds(TNORVEXLockState::lsWriteLocked)) continue;
        bool listed = false;
        for (const TTaken& t : taken) listed |= t.Locks == locks;
        if (!listed) taken.push_back({.Locks = locks});
      }
      std::stable_sort(taken.begin(), taken.end(),
                       [](const TTaken& a, const TTaken& b) { return a.Locks->TableID() < b.Locks->TableID(); });
      for (TTaken& t : taken) {
        if (t.Locks->Holds(TNORVEXLockState::lsWriteLocked)) {
          t.KeepWrite = true;
          t.Locked = &t == &taken.front();
          if (!t.Locked) t.Locks->WriteUnlock(false);
        } else if (t.Locks->Holds(TNORVEXLockState::lsReadLocked)) {
          t.Locks->ReadUnlock();
          t.ReadAgain = true;
        }
      }
      for (TTaken& t : taken) {
        if (t.Locked) continue;
        t.Locks->WriteLock(false);
        t.Locked = true;
      }
    }
    // Another process may have rolled it back while the locks were waited for.
    master = LiveMasterJournal(engine, directory, JournalName());
    if (!master.empty()) {
      const std::string own = StripFilePathAndExtension(FTableName, engine.FDataExtension);
      const auto files = [&](int32_t table, uint8_t kind) -> TNORVEXEngineFile* {
        if (OSCompareFileNames(StripFilePathAndExtension(contents.Tables[static_cast<size_t>(table)].TableName,
                                                         engine.FDataExtension),
                               own) != 0)
          return nullptr;
        TNORVEXBufferedFile* file = kind == 0 ? static_cast<TNORVEXBufferedFile*>(FDataFile.get())
                                    : kind == 1 ? static_cast<TNORVEXBufferedFile*>(FIndexFile.get())
                                                : static_cast<TNORVEXBufferedFile*>(FBlobFile.get());
        return file->IsOpen() ? file : nullptr;
      };
      applied = norvex::RecoverJournal(engine, directory, master, files);
    }
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
  FHotJournalAtOpen = false;
  return applied;
}

}  // namespace norvex
