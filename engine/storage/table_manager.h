#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/field_definition.h"
#include "engine/foundation/index_definition.h"
#include "engine/foundation/os_mark_watch.h"
#include "engine/foundation/sparse_bitmap.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/comparers.h"
#include "engine/storage/data_file.h"
#include "engine/storage/write_log.h"
#include "engine/storage/index_file.h"
#include "engine/storage/lock_run_list.h"
#include "engine/storage/password.h"
#include "engine/storage/table_password.h"
#include "engine/storage/table_services.h"

namespace norvex {

class TNORVEXCommitJournal;
class TNORVEXDatabaseServices;
class TNORVEXEngineManager;
class TNORVEXSessionManager;
class TNORVEXTableLockManager;

// What a table's creation or alteration stores in its data header.
struct TNORVEXDataHeaderValues {
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;  // the table password when Encrypted
  std::string Description;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastAutoIncID = 0;
};

// The index definitions a new table gets: slot 0 the primary index, slots 1 .. the secondary count the
// secondary indexes, slot 31 the text index. A null slot 0 or 31 takes the default definition.
using TNORVEXIndexDefinitions = std::array<const TNORVEXIndexDefinition*, 32>;

// One physical table of one open database: the data, index and BLOB files that every cursor of that database
// on that table shares, the password the table is enciphered with, and the locks taken through it.
//
// The database manager creates it closed, sets its name and flags, and frees it when it drops it from its
// list; it outlives the table manager. The table manager is used by one session's thread at a time.
//
// Locks. Records, the whole table and semaphores are byte ranges of the data file, tried once by the file and
// retried here (the session's LockRetries, LockWait milliseconds apart). The table read and write locks are
// those of the table's entry in the database's lock file. Inside a transaction a released record or table
// lock stays held in the file until the transaction ends, and changes stay in the caches until a commit.
class TNORVEXTableManager : public TNORVEXBaseObject,
                            public TNORVEXTableServices,
                            public TNORVEXLockOrderedTable {
 public:
  explicit TNORVEXTableManager(TNORVEXDatabaseServices& owner);
  // Closes one use as a cursor would (files close when it was the last) and frees everything. Errors of
  // that close are dropped: the files then close in their own destructors.
  ~TNORVEXTableManager() override;
  TNORVEXTableManager(const TNORVEXTableManager&) = delete;
  TNORVEXTableManager& operator=(const TNORVEXTableManager&) = delete;

  // ---- Table services ----
  TNORVEXEngineManager& GetEngineManager() override;
  // A table of a remote session: a proxy of the server's table that opens no files and holds what the server
  // reported of it (TakeStaticTableInfo, TakeVariableTableInfo).
  bool GetIsRemote() const override { return FRemote; }
  bool GetExclusive() const override { return FExclusive; }
  bool GetPrivate() const override { return FTemporary && FExclusive; }
  bool GetInTransaction() const override { return FInTransaction; }
  bool GetWrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool value) override { FWrittenTo = value; }
  bool GetEncrypted() const override { return FDataFile->GetEncrypted(); }
  // With the data password's cipher state; bytes stay as they are while there is none.
  void Encrypt(void* buffer, int32_t size) override;
  void Decrypt(void* buffer, int32_t size) override;
  std::string GetTableName() const override { return FTableName; }
  std::string GetProperTableName() const override;
  std::string GetProperDatabaseName() const override;
  bool GetStrictChangeDetection() const override;
  bool GetForceBufferFlush() const override;
  TNORVEXFieldDefinition* GetFieldDefinitionByNumber(int32_t fieldNum) override {
    return FDataFile->GetFieldDefinitionByNumber(fieldNum);
  }

  // ---- Lock order ----
  bool HasTableLockManager() const override { return FTableManagerLocks != nullptr; }
  int32_t TableID() const override;

  // ---- Properties ----
  TNORVEXDatabaseServices& DatabaseManager() const { return FDatabaseManager; }
  TNORVEXSessionManager& SessionManager() const;
  TNORVEXDataFile& DataFile() const { return *FDataFile; }
  TNORVEXIndexFile& IndexFile() const { return *FIndexFile; }
  TNORVEXBlobFile& BlobFile() const { return *FBlobFile; }
  TNORVEXTableLockManager* TableLockManager() const { return FTableManagerLocks; }
  uint16_t UseCount() const { return FUseCount; }
  uint16_t ClientUseCount() const { return FClientUseCount; }
  void SetTableName(const std::string& value) {
    FTableName = value;
    FJournalMark.Close();
  }
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& value) { FErrorTableName = value; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool IsOpen() const { return FIsOpen; }
  bool Connected() const { return true; }
  bool MissingIndex() const { return FMissingIndex; }
  bool InTransaction() const { return FInTransaction; }
  TNORVEXPassword& DataPassword() const { return *FDataPassword; }
  bool HasBlobFields() const { return FDataFile->GetBlobFieldCount() > 0; }
  // The data password's text; empty when none was found.
  std::string GetPassword() const { return FDataPassword->Password(); }
  bool TableIsLocked() const { return FTableLock; }

  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void IncClientUseCount() { ++FClientUseCount; }
  void DecClientUseCount() {
    if (FClientUseCount > 0) --FClientUseCount;
  }

  // ---- Files ----
  // Names the files: the database's directory, the table name and the file's extension (the temporary
  // extensions for a temporary table), and gives each the table's exclusive and read-only flags, the
  // database's in-memory state and, with useTemporaryFlag, the table's temporary flag. The index of a result
  // set on disk keeps every buffer.
  void AssignTableParams(bool useTemporaryFlag, bool isResultSet);
  // Counts a use unless systemOpen and opens the files unless the table is open. An index file that is
  // missing, or that cannot be read (then kept aside under its name + ".bad", numbered when taken), is made
  // anew with the default definitions and MissingIndex set: the cursor rebuilds the indexes. Without header
  // checks (verify and repair) the data file also takes a header that cannot lay out a record. Any other error
  // closes what was opened and passes on.
  void OpenTable(bool systemOpen, bool doHeaderChecks);
  // Drops a use unless systemOpen; the last use outside a transaction writes (or, for an exclusive temporary
  // table closed with freeIfTemporary, drops) the cached changes, releases every lock and closes the files,
  // unless the database keeps tables open and the table is shared and not closed by a system close.
  void CloseTable(bool freeIfTemporary, bool systemOpen);
  // Creates and opens the files of a new table (the name, exclusive and temporary flags set before). A last
  // auto-increment value of -1 is stored as 0. An encrypted table's password joins the session. A failed
  // create closes and deletes every file it made and passes the error on.
  void CreateTable(const TNORVEXDataHeaderValues& header, uint16_t fieldCount,
                   const TNORVEXFieldDefinition* fieldDefinitions, uint8_t secondaryIndexCount,
                   const TNORVEXIndexDefinitions& indexDefinitions, bool useTemporaryFlag, bool isResultSet);
  // Deletes the data and index files and the BLOB file when there is one; the file layer's errors (a missing
  // file, one open elsewhere) pass on.
  void DeleteTable();
  // Renames the closed files into newDatabase's directory under newTableName (its directory and data
  // extension dropped). With backupExtensions the files take the backup extensions, replacing backup files
  // of those names. A missing file is skipped.
  void RenameTable(TNORVEXDatabaseServices& newDatabase, const std::string& newTableName, bool backupExtensions);
  // Empties the files; the caches are dropped.
  void EmptyTable();
  void EmptyIndex();
  // The index backup's name in a database: its directory, the table name and the index backup extension.
  std::string IndexBackupName(TNORVEXDatabaseServices& database) const;
  // Writes the cached changes and copies the index file, plain, to the backup (by default IndexBackupName of
  // tempDatabase).
  void InternalBackupIndex(TNORVEXDatabaseServices& tempDatabase, const std::string& backupName = {});
  // Unless removeOnly, copies the backup over the index file. Then with removeBackup deletes the backup when
  // it exists; otherwise a backup kept in another database moves to the table's own directory (copied, then
  // deleted even when the copy failed).
  void InternalRestoreIndex(TNORVEXDatabaseServices& tempDatabase, bool removeOnly, bool removeBackup,
                            const std::string& backupName = {});
  // Slot 0 the record-ID primary index and slot 31 the empty text index, in the index file's memory.
  void CreateDefaultIndexDefinitions();

  // ---- Remote proxy ----
  // What a server sent of its table: the three 512-byte headers in their file layouts, the field
  // definitions (positions 1 .. the data header's field count), the index definitions of positions 0 .. the
  // index header's count and the text index's, and the read-only flags for this user. Nothing is written.
  void TakeStaticTableInfo(bool readOnly, bool markedReadOnly, const uint8_t* dataHeader,
                           const std::vector<TNORVEXFieldDefinition>& fields, const uint8_t* indexHeader,
                           const std::vector<TNORVEXIndexDefinition>& indexes,
                           const TNORVEXIndexDefinition& textIndex, const uint8_t* blobHeader);
  // The counts a server reports after every move: records used, the last auto-increment value, the last
  // update (a date-time) and the record count.
  void TakeVariableTableInfo(int32_t physicalRecordsUsed, int32_t lastAutoIncID, double lastUpdated,
                             int32_t recordCount);

  // ---- Passwords ----
  // The stored digest's password becomes the data password (10498 when the session supplies none).
  void VerifyDigest(const TMD5Digest& value);
  // The digest to store for a password, which becomes the data password (10498 when not supplied).
  TMD5Digest GetDigestForPassword(const std::string& value);

  // ---- Headers ----
  void ReadHeaders();
  void CheckHeaders();
  // Each file's repair (a table without BLOB fields has a valid BLOB header). What repair mended is written.
  void RepairHeaders(TNORVEXCursorServices* cursor, bool verifyOnly, bool& dataValid, bool& indexValid,
                     bool& blobValid);
  void ClearHeaders();
  void ClearIndexHeader() { FIndexFile->ClearHeader(); }
  // Stores the values in the data header (the digest of the password when encrypted, else zeros).
  void UpdateDataHeader(const TNORVEXDataHeaderValues& values);
  // The 512 header bytes in plain text; the BLOB header only with BLOB fields (else the record stays).
  void GetDataHeader(uint8_t* header) const { FDataFile->GetHeader(header); }
  void GetIndexHeader(uint8_t* header) const { FIndexFile->GetHeader(header); }
  void GetBlobHeader(uint8_t* header) const;

  // ---- Data file ----
  int32_t GetRecordCount() const { return FDataFile->GetRecordCount(); }
  void SetRecordCount(int32_t value) { FDataFile->SetRecordCount(value); }
  void IncRecordCount() { FDataFile->IncRecordCount(); }
  void DecRecordCount() { FDataFile->DecRecordCount(); }
  uint16_t GetFieldCount() const { return FDataFile->GetFieldCount(); }
  uint16_t GetBlobFieldCount() const { return FDataFile->GetBlobFieldCount(); }
  int32_t GetRecordSize() const { return FDataFile->GetIOBlockSize(); }
  int32_t GetRecordBufferSize() const { return FDataFile->GetBufferSize(); }
  int32_t GetBlobBlockSize() const { return FDataFile->GetBlobBlockSize(); }
  int32_t GetIndexPageSize() const { return FDataFile->GetIndexPageSize(); }
  uint32_t GetLocaleID() const { return FDataFile->GetLocaleID(); }
  uint16_t GetUserMajorVersion() const { return FDataFile->GetUserMajorVersion(); }
  uint16_t GetUserMinorVersion() const { return FDataFile->GetUserMinorVersion(); }
  uint8_t GetVersionNum() const { return FDataFile->GetVersionNum(); }
  TNORVEXFieldDefinition* GetFieldDefinitionByPos(int32_t pos) { return FDataFile->GetFieldDefinitionByPos(pos); }
  void UpdateFieldDefinitionByPos(int32_t pos, const TNORVEXFieldDefinition& definition) {
    FDataFile->UpdateFieldDefinitionByPos(pos, definition);
  }
  TNORVEXFieldDefinition* GetFieldDefinitionByName(const std::string& name) {
    return FDataFile->GetFieldDefinitionByName(name);
  }
  int32_t GetFieldNumber(const std::string& name) { return FDataFile->GetFieldNumber(name); }
  int32_t GetLastDataUpdateStamp() const { return FDataFile->GetLastUpdateStamp(); }
  const std::string& GetDescription() const { return FDataFile->GetDescription(); }
  double GetLastUpdated() const { return FDataFile->GetLastUpdated(); }
  int32_t GetLastRecordID() const { return FDataFile->GetLastRecordID(); }
  void SetLastRecordID(int32_t value) { FDataFile->SetLastRecordID(value); }
  int32_t GetNextRecordID() { return FDataFile->GetNextRecordID(); }
  int32_t GetLastAutoIncID() const { return FDataFile->GetLastAutoIncID(); }
  void SetLastAutoIncID(int32_t value) { FDataFile->SetLastAutoIncID(value); }
  int32_t GetLastBlobSignature() const { return FDataFile->GetLastBlobSignature(); }
  void SetLastBlobSignature(int32_t value) { FDataFile->SetLastBlobSignature(value); }
  int32_t GetNextBlobSignature() { return FDataFile->GetNextBlobSignature(); }
  int32_t GetNextFreeRecordNumber() { return FDataFile->GetNextFreeRecordNumber(); }
  void SetNextFreeRecordNumber(int32_t value) { FDataFile->SetNextFreeRecordNumber(value); }
  // The record buffer with its use count raised; false, with none, when change detection on the miss found
  // the table changed (see TNORVEXBufferedFile::GetBuffer).
  bool GetRecord(TNORVEXCursorServices* cursor, int32_t recordNum, bool readAhead, TNORVEXReadDirection direction,
                 TNORVEXRecord*& recordToGet);
  void PutRecord(TNORVEXRecord* record) { FDataFile->PutBuffer(record); }
  // A hint that the record is read soon (TNORVEXBufferedFile::PrefetchBlock); changes nothing.
  void PrefetchRecord(int32_t recordNum, int stage) const { FDataFile->PrefetchBlock(recordNum, stage); }
  // Whether the record is in the cache (a GetRecord of it reads nothing); the cache's order is left alone.
  bool HoldsRecord(int32_t recordNum) const { return FDataFile->HoldsBlock(recordNum); }
  // Holds (true) or gives back (false) a data cache as large as the engine's FMaxJoinTableCacheSize, kept while
  // any hold lasts: a join's inner table read again for every row of the outer one.
  void HoldJoinCache(bool hold);
  // Holds (true) or gives back (false) a data cache that lets the read-ahead reach its longest runs, kept
  // while any hold lasts: a walk over the whole table then takes its read lock and checks for changes once
  // per run of hundreds of records rather than a few dozen. The last hold's end brings the read-ahead of
  // before back.
  void HoldReadAheadCache(bool hold);
  int32_t GetPhysicalRecordsUsed() const { return FDataFile->GetIOBlocksUsed(); }
  int64_t GetDataFileSize() const { return FDataFile->GetFileSize(); }
  int32_t GetDataCacheHits() const { return FDataFile->CacheHits(); }
  int32_t GetDataCacheMisses() const { return FDataFile->CacheMisses(); }
  int32_t GetDataReads() const { return FDataFile->Reads(); }
  int32_t GetDataWrites() const { return FDataFile->Writes(); }

  // ---- Index file ----
  uint8_t GetIndexCount() const { return FIndexFile->GetIndexCount(); }
  void SetIndexCount(uint8_t value) { FIndexFile->SetIndexCount(value); }
  bool GetAutoPrimaryIndex() const { return FIndexFile->GetAutoPrimaryIndex(); }
  int32_t GetIndexPageBufferSize() const { return FIndexFile->GetBufferSize(); }
  TNORVEXIndexDefinition& GetIndexDefinition(int32_t slot) { return FIndexFile->GetIndexDefinition(slot); }
  void SetIndexDefinition(int32_t slot, const TNORVEXIndexDefinition& definition) {
    FIndexFile->SetIndexDefinition(slot, definition);
  }
  void UpdateIndexDefinition(int32_t slot, const TNORVEXIndexDefinition& definition) {
    FIndexFile->UpdateIndexDefinition(slot, definition);
  }
  bool IndexExists(const std::string& name) const { return FIndexFile->IndexExists(name); }
  void AddPrimaryIndex(const TNORVEXIndexDefinition& definition) { FIndexFile->AddPrimaryIndex(definition); }
  void AddSecondaryIndex(const TNORVEXIndexDefinition& definition) { FIndexFile->AddSecondaryIndex(definition); }
  void DeleteIndex(int32_t slot, bool adjust) { FIndexFile->DeleteIndex(slot, adjust); }
  int32_t GetLastIndexUpdateStamp() const { return FIndexFile->GetLastUpdateStamp(); }
  int32_t GetRootPageNumber(int32_t slot) const { return FIndexFile->GetRootPageNumber(slot); }
  void SetRootPageNumber(int32_t slot, int32_t page) { FIndexFile->SetRootPageNumber(slot, page); }
  int32_t GetDataRootPageNumber(int32_t slot) const { return FIndexFile->GetDataRootPageNumber(slot); }
  void SetDataRootPageNumber(int32_t slot, int32_t page) { FIndexFile->SetDataRootPageNumber(slot, page); }
  int32_t GetNextFreePageNumber() { return FIndexFile->GetNextFreePageNumber(); }
  void SetNextFreePageNumber(int32_t page) { FIndexFile->SetNextFreePageNumber(page); }
  // The page of an index (its definition position) with its use count raised; never reads ahead. False as
  // GetRecord.
  bool GetPage(TNORVEXCursorServices* cursor, uint8_t definitionPos, int32_t pageNum, TNORVEXPage*& pageToGet);
  void PutPage(TNORVEXPage* page) { FIndexFile->PutBuffer(page); }
  int32_t GetPhysicalPagesUsed() const { return FIndexFile->GetIOBlocksUsed(); }
  int64_t GetIndexFileSize() const { return FIndexFile->GetFileSize(); }
  int32_t GetIndexCacheHits() const { return FIndexFile->CacheHits(); }
  int32_t GetIndexCacheMisses() const { return FIndexFile->CacheMisses(); }
  int32_t GetIndexReads() const { return FIndexFile->Reads(); }
  int32_t GetIndexWrites() const { return FIndexFile->Writes(); }

  // ---- BLOB file ----
  int32_t GetBlobBlockBufferSize() const { return FBlobFile->GetBufferSize(); }
  // 0 without BLOB fields.
  int32_t GetLastBlobUpdateStamp() const { return HasBlobFields() ? FBlobFile->GetLastUpdateStamp() : 0; }
  int32_t GetNextFreeBlockNumber() { return FBlobFile->GetNextFreeBlockNumber(); }
  void SetNextFreeBlockNumber(int32_t value) { FBlobFile->SetNextFreeBlockNumber(value); }
  bool GetBlock(TNORVEXCursorServices* cursor, int32_t blockNum, bool readAhead, TNORVEXReadDirection direction,
                TNORVEXBlock*& blockToGet);
  void PutBlock(TNORVEXBlock* block) { FBlobFile->PutBuffer(block); }
  int32_t GetPhysicalBlocksUsed() const { return FBlobFile->GetIOBlocksUsed(); }
  // 0 without BLOB fields.
  int64_t GetBlobFileSize() const { return HasBlobFields() ? FBlobFile->GetFileSize() : 0; }
  int32_t GetBlobCacheHits() const { return FBlobFile->CacheHits(); }
  int32_t GetBlobCacheMisses() const { return FBlobFile->CacheMisses(); }
  int32_t GetBlobReads() const { return FBlobFile->Reads(); }
  int32_t GetBlobWrites() const { return FBlobFile->Writes(); }

  // Free-standing buffers, outside the caches: a page initialised for the index position, a zeroed record.
  std::unique_ptr<TNORVEXPage> CreatePage(uint8_t indexPos);
  std::unique_ptr<TNORVEXRecord> CreateRecord();

  // ---- Record, table and semaphore locks ----
  // Locks the record, retrying; 10258 for record 0, one locked through this table manager, or after the
  // retries. Unless the session uses strict change detection a table read lock is taken and left held for
  // the caller to release (it is given up while waiting). False while the table is locked (the table lock
  // covers the record; nothing is recorded). True when change detection found the table changed.
  bool LockRecord(int32_t recordToLock);
  // Locks records first .. first + count - 1, none of them locked or kept through this table manager, with one
  // call to the file and no retry; `taken` tells whether it was granted. Each record is then locked as
  // LockRecord locks it, but held for the run: the first LockRecord of it takes it over without a call to the
  // file and without change detection (the run's did that), and it is then this table manager's like any
  // other. Those not taken over go back at once with ReleaseRecordRuns. The table read lock and the answer
  // are LockRecord's. Nothing while the table is locked or for a remote table.
  bool LockRecordRun(int32_t first, int32_t count, bool& taken);
  // Gives back, to the file, the records of runs that no LockRecord took over (also in a transaction: nothing
  // was done under them).
  void ReleaseRecordRuns();
  // Unlocks the record, or in a transaction keeps it locked until the end. 10242 when not locked. Nothing
  // while the table is locked.
  void UnlockRecord(int32_t recordToUnlock);
  // Releases the records and the table lock held (false) or those kept for the transaction (true).
  void UnlockAll(bool transactionLocks);
  // Locks the whole table, retrying; 10241 when it or any record is locked through this table manager, or
  // after the retries. True when change detection found the table changed.
  bool LockTable();
  // Unlocks it, or in a transaction keeps it until the end; 10242 when not locked.
  void UnlockTable();
  // Semaphores 1 .. the engine's semaphore range: true when taken (retrying) or released; false otherwise.
  bool LockSemaphore(int32_t semaphore);
  bool UnlockSemaphore(int32_t semaphore);
  void UnlockAllSemaphores();
  bool CheckForRecordLock(int32_t recordNum) const;
  bool CheckForTransactionRecordLock(int32_t recordNum) const;
  bool RecordIsLocked(int32_t recordNum) const { return recordNum != 0 && CheckForRecordLock(recordNum); }
  bool SemaphoreIsLocked(int32_t semaphore) const { return FSemaphoreLocks.BitSet(semaphore); }

  // ---- Table read and write locks and change detection ----
  // Nothing without a table lock manager or while the table is locked (false). True when this call took the
  // lock (the read lock; the transaction byte for a write) and change detection found the table changed.
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  // Reads the data header again; when its update stamp moved, reads the index and BLOB headers again and drops
  // the caches: only the blocks written when the write log of this process's table managers accounts for the
  // whole move, every block otherwise. True when it moved.
  bool PerformChangeDetection();
  // The change detections run since the table was opened (each reads the data header).
  int64_t ChangeChecks() const { return FChangeChecks; }

  // ---- Writing and dropping the caches ----
  // Writes the cached changes of the files and the headers and definitions that changed (the forced headers
  // always); whenever the index or BLOB header is written, so is the data header, whose update stamp tells
  // other users of a change. Flushes to the operating system what was written when forced or when the
  // session forces flushes. Nothing for a read-only table; in a transaction only the stamps of the forced
  // headers rise.
  void FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                    bool forceOSFlush);
  void UpdateHeaderStamps(bool updateDataHeader, bool updateIndexHeader, bool updateBlobHeader);
  // Drops every cached buffer without writing it, then shrinks the caches, reads the headers and reads the
  // index definitions again as asked.
  void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes);
  void FlushOSBuffers();

  // ---- Transactions ----
  void StartTransaction();
  void RollbackTransaction();
  // With releaseLocks the transaction ends; without, the changes so far are written and it goes on. As part of
  // a database commit (a commit journal set) only the changes are written: the database manager holds the
  // write locks and ends the table's part with EndCommit or AbortCommit once every table is written.
  void CommitTransaction(bool forceFlush, bool releaseLocks);
  // The table's part of a database commit whose journal is finished: the write range goes (restricted
  // transaction), and with releaseLocks the transaction byte and the kept locks, ending the transaction.
  void EndCommit(bool releaseLocks);
  // The database commit failed and its files were put back: the caches, which no longer match the files, are
  // dropped; the write range goes (restricted transaction), and with releaseLocks the transaction ends as in a
  // rollback. error keeps the first error met.
  void AbortCommit(bool releaseLocks, std::exception_ptr& error);

  // ---- Rollback journal (journal.h) ----
  // Whether the table's commits are journaled: a table on disk, not temporary, not read-only.
  bool JournalApplies() const;
  // The table's journal file name.
  std::string JournalName() const;
  // Set by the database manager for the tables of a journaled commit; null otherwise.
  void SetCommitJournal(TNORVEXCommitJournal* journal) { FCommitJournal = journal; }
  TNORVEXCommitJournal* CommitJournal() const { return FCommitJournal; }
  // Queued blocks, or a header or definitions changed and not written.
  bool HasPendingWrites() const;
  // A live journal names the table and its writer is gone. Only judged while this table manager holds a lock
  // on the table (a live writer holds the table's write range for the whole life of its journal) or the table
  // is open exclusively; false otherwise.
  bool HotJournal();
  // Rolls the tables of the hot journal naming this table back (RecoverJournal of journal.h), holding the write
  // range of every table it names meanwhile. True when a journal was applied; false when there was none (or
  // another process applied it first). The caches are left as they are: the data header's update stamp has
  // moved, so change detection drops them (or the caller does).
  bool RecoverJournal();
  // Opened without header checks (verify and repair) with a hot journal left in place.
  bool HotJournalAtOpen() const { return FHotJournalAtOpen; }

 private:
  // Sets the data file's cache floor from the holds taken (HoldJoinCache, HoldReadAheadCache).
  void ApplyCacheFloor();
  // Ends the transaction as a rollback does; error keeps the first error met.
  void DiscardTransaction(std::exception_ptr& error);
  TNORVEXTablePasswordOwner PasswordOwner() const;
  [[noreturn]] void RaiseTableError(uint16_t code) const;
  // The index file could not be opened: keeps an unreadable file aside and makes the file anew.
  void RebuildIndexFile(bool unreadable);
  void CloseFiles();
  // Deletes the table's journal file when it is not live (a table deleted or renamed leaves none behind).
  void RemoveColdJournal();
  // Sleeps LockWait milliseconds after a failed try; false when the tries are used up.
  bool RetryAfterFailure(int32_t& failures) const;
  // Writes the cached changes of the three files: BLOB file, index file, data file, the data header last.
  void WriteFiles(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                  bool forceOSFlush);
  // A flush outside a transaction needs its own journal: journaled tables, written under the table's write
  // range (or exclusive), writing more than one block.
  bool NeedsOwnJournal(bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader) const;
  // Rolls a hot journal back when there is one; PerformChangeDetection and OpenTable call it after taking a
  // lock and before reading.
  void RecoverHotJournal(bool thorough);
  // thorough: the journal's header is read whenever the file exists; otherwise only when it carries the mark.
  bool HotJournal(bool thorough);
  // Writes one file's cached changes, header and definitions; true when its header was written.
  bool FlushFile(TNORVEXBufferedFile& file, bool forceHeader, bool adjustBuffers, bool forceOSFlush,
                 const std::function<bool()>& writeDefinitions);
  bool RestrictedTransaction() const;
  // The record of what this table manager writes (table_write_log.cpp). StartWriteRecord starts it at the data
  // header's stamp as it now is; StageWrittenBlocks, after the files were written, keeps the blocks written
  // since as the move from that stamp to the one written, and starts again from there; RecordStagedWrite puts
  // the kept write into the log once it can no longer be undone; DiscardStagedWrite forgets it.
  void StartWriteRecord();
  void StageWrittenBlocks();
  void RecordStagedWrite();
  void DiscardStagedWrite() { FStagedWrite.reset(); }
  // Drops what another table manager's writes from stamp `from` to the data header's stamp changed, as far as
  // the log accounts for it: false, with nothing dropped, when it does not.
  bool DropLoggedWrites(int32_t from);

  TNORVEXDatabaseServices& FDatabaseManager;
  const bool FRemote;
  uint16_t FUseCount = 0;
  uint16_t FClientUseCount = 0;
  std::string FTableName;
  std::string FErrorTableName;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  TNORVEXTableLockManager* FTableManagerLocks = nullptr;  // not owned
  // A record is locked and given back once per changed row: the bitmaps keep their emptied nodes for the
  // next number rather than freeing and making them again for every row.
  TNORVEXSparseBitmap FRecordLocks{false};
  TNORVEXSparseBitmap FTransactionRecordLocks{false};
  // The records of FRecordLocks locked by LockRecordRun that no LockRecord took over yet.
  TNORVEXLockRunList FRunRecordLocks;
  bool FTableLock = false;
  bool FTransactionTableLock = false;
  TNORVEXSparseBitmap FSemaphoreLocks;
  std::unique_ptr<TNORVEXDataFile> FDataFile;
  std::unique_ptr<TNORVEXIndexFile> FIndexFile;
  std::unique_ptr<TNORVEXBlobFile> FBlobFile;
  bool FMissingIndex = false;
  bool FInTransaction = false;
  bool FWrittenTo = false;
  bool FHotJournalAtOpen = false;
  int32_t FJoinCacheHolds = 0;
  int32_t FReadAheadHolds = 0;
  int32_t FReadAheadBefore = 0;  // the data file's read-ahead when the first of FReadAheadHolds was taken
  int64_t FChangeChecks = 0;
  // The journal's mark, asked at every lock on the table (through a descriptor once the journal was seen).
  TOSMarkWatch FJournalMark;
  TNORVEXCommitJournal* FCommitJournal = nullptr;  // not owned
  std::unique_ptr<TNORVEXPassword> FDataPassword;
  int32_t FWriteRecordStamp = 0;                      // the data header's stamp the write record starts from
  std::optional<TNORVEXWrittenBlocks> FStagedWrite;  // written, not yet past undoing
};

}  // namespace norvex
