#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/data_loss_cause.h"
#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_data_source.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/field_definition.h"
#include "engine/foundation/handle_objects.h"
#include "engine/foundation/index_definition.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/locale_string_list.h"
#include "engine/foundation/sparse_bitmap.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/comparers.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/table_manager.h"
#include "engine/storage/table_services.h"

namespace norvex {

class TNORVEXBlobBuffer;
class TNORVEXBlock;
class TNORVEXCursor;
class TNORVEXExprToken;
class TNORVEXFilter;
class TNORVEXPage;
class TNORVEXRecord;
class TNORVEXRecordOperation;
class TNORVEXRemoteChannel;
class TNORVEXStringList;

// Bytes of a key work buffer: the longest key (4106) plus the record ID a non-unique index appends. Only the
// active index's key size ever reaches a file.
constexpr int32_t NORVEX_KEY_BUFFER_SIZE = 4110;
constexpr int32_t NORVEX_MAX_INDEX_LEVELS = 64;
// Index positions with a meaning of their own.
constexpr uint8_t NORVEX_INDEX_POS_TEXT = 31;
constexpr uint8_t NORVEX_INDEX_POS_NONE = 128;      // no index chosen yet
constexpr uint8_t NORVEX_INDEX_POS_PHYSICAL = 255;  // record-number order

// The three limits a field definition carries as text.
enum class TNORVEXFieldExpressionType : uint8_t { feDefault = 0, feMinimum = 1, feMaximum = 2 };

// Whether a record operation ended with the record it wrote as the current one (insert, update) or not
// (delete, or a try that failed).
enum class TNORVEXWrittenRecord : uint8_t { wrNotCurrent, wrCurrent };

// Callbacks of long operations; each gets the client data stored with it.
using pNORVEXCursorSteppedProgressCallback = void (*)(void* clientData, const std::string& step,
                                                     uint16_t percentDone);
using pNORVEXCursorLogCallback = void (*)(void* clientData, const std::string& logMessage);
using pNORVEXCursorProgressCallback = void (*)(void* clientData, uint16_t percentDone);
using pNORVEXCursorDataLostCallback = void (*)(void* clientData, uint8_t cause, const std::string& contextInfo,
                                              bool& continueWork, bool& stopAsking);

// Cached updates: a change of the cache that failed to apply. operationType 0 insert, 1 update, 2 delete;
// recordBuffer the cache's record (the callback may correct it), oldRecordBuffer the table's. response is
// preset to 0 (fail: the error passes on); 1 aborts silently, 2 retries with the buffer as left, any other
// value skips the record.
using pNORVEXCacheErrorCallback = void (*)(void* clientData, int32_t recordNumber, int32_t recordSize,
                                           uint8_t* recordBuffer, uint8_t* oldRecordBuffer, const std::exception& e,
                                           uint8_t operationType, bool retrying, uint8_t& response);

// A filter callback: true keeps the record. recordNumber is the physical slot.
using pNORVEXFilterFunction = bool (*)(void* clientData, TNORVEXCursor* cursor, int32_t recordSize,
                                       uint8_t* recordBuffer, int32_t recordNumber);

// How AddFilter files and compiles a filter.
struct TNORVEXAddFilterOptions {
  bool UseExisting = false;     // evaluate only the records that pass the filters ahead of it
  bool CalculateCosts = false;  // costs are calculated when the filter is graded
  bool CaseInsensitive = false;
  bool NoPartialMatch = false;  // a trailing "*" of a compared text is an ordinary character
};

// What a new table is made of, as CreateTable takes it.
struct TNORVEXTableStructure {
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncID = 0;
  // Field definitions in field order; their names, sizes and offsets are normalised by the verification.
  std::vector<TNORVEXFieldDefinition> Fields;
  // Slot 0 the primary index, 1 .. IndexCount the secondary indexes, 31 the text index.
  std::array<TNORVEXIndexDefinition, 32> Indexes{};
  uint8_t IndexCount = 0;
  // The text index's parameters: a given stop-word list replaces the engine's default words (an empty list
  // leaves none); a non-empty character set replaces the default set.
  std::optional<std::vector<std::string>> TextStopWords;
  TNORVEXCharSet TextSpaceChars;
  TNORVEXCharSet TextIncludeChars;

  // The data header's values this structure gives.
  TNORVEXDataHeaderValues HeaderValues() const {
    TNORVEXDataHeaderValues header;
    header.LocaleID = LocaleID;
    header.UserMajorVersion = UserMajorVersion;
    header.UserMinorVersion = UserMinorVersion;
    header.Encrypted = Encrypted;
    header.Password = Password;
    header.Description = Description;
    header.IndexPageSize = IndexPageSize;
    header.BlobBlockSize = BlobBlockSize;
    header.LastAutoIncID = LastAutoIncID;
    return header;
  }
};

// One open view of one table of a database. On a remote session the cursor stands for a cursor of the server:
// each operation is one request to it, and the cursor keeps what the server reported (position, counts,
// bookmark, flags) and, from reads ahead, the records it has not yet handed out.
//
// One open view of one table of a local database. The cursor belongs to its database manager, which holds it
// from Create to Free and frees it with itself. Used by one thread at a time.
//
// Closed, it keeps its table name and its exclusive and read-only requests; open, it shares the database's
// table manager for its table, holds its own copies of the field definitions, four record buffers and a page
// buffer. A failure during an open leaves it closed and the table manager released.
class TNORVEXCursor : public TNORVEXHandleObject,
                      public TNORVEXDatabaseCursor,
                      public TNORVEXCursorServices,
                      public TNORVEXFilterKeyOwner,
                      public TNORVEXExprDataSource {
 public:
  // A new closed cursor, owned by the database manager.
  static TNORVEXCursor* Create(TNORVEXDatabaseManager& owner, bool noRemoteCall = false);
  // Takes the cursor out of its database manager and frees it (Reset first).
  void Free();
  ~TNORVEXCursor() override;
  TNORVEXCursor(const TNORVEXCursor&) = delete;
  TNORVEXCursor& operator=(const TNORVEXCursor&) = delete;

  // ---- Database cursor ----
  // Closes the cursor (freeing a temporary table) and drops its local structures. Raises nothing.
  void Reset() override;
  void CheckCallbacks(void* newClientData) override;
  int32_t RemoteID() const override { return FRemoteID; }

  // ---- Names and flags ----
  // 10031 while open. Directories ("\" or "/") and the data extension are dropped, 60 characters kept.
  void SetTableName(const std::string& value);
  const std::string& TableName() const { return FTableName; }
  void SetErrorTableName(const std::string& value);
  const std::string& ErrorTableName() const { return FErrorTableName; }
  std::string GetProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
  std::string GetProperDatabaseName() const { return FDatabaseManager.GetProperDatabaseName(); }
  TNORVEXDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
  TNORVEXTableManager* TableManager() const { return FTableManager; }
  bool IsOpen() const { return FIsOpen; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool ResultSet() const { return FResultSet; }
  // A statement's result table (its table use is not counted as a client's); set while closed.
  void SetResultSet(bool value) { FResultSet = value; }
  bool SourceTable() const { return FSourceTable; }
  // A table a statement reads (its table use is not counted as a client's); set while closed.
  void SetSourceTable(bool value) { FSourceTable = value; }
  bool SystemOpen() const { return FSystemOpen; }
  void SetSystemOpen(bool value) { FSystemOpen = value; }
  bool Repairing() const { return FRepairing; }
  void SetRepairing(bool value) { FRepairing = value; }
  bool AlteringStructure() const { return FAlteringStructure; }
  void SetAlteringStructure(bool value) { FAlteringStructure = value; }
  bool SuppressFieldTrimming() const { return FSuppressFieldTrimming; }
  void SetSuppressFieldTrimming(bool value) { FSuppressFieldTrimming = value; }
  bool IsRemote() const { return FDatabaseManager.GetIsRemote(); }
  bool InTransaction() const { return FDatabaseManager.InTransaction(); }
  // The ends as the cursor's reader sees them: turned over while the cursor reads its index backwards (a
  // remote cursor holds its server's flags, already turned).
  bool BOF() const { return ReadsBackwards() ? FEOF : FBOF; }
  bool EOF_() const { return ReadsBackwards() ? FBOF : FEOF; }
  // A cursor set to read its index backwards serves the index's last record first: every move, record
  // number, bookmark comparison, locate and record block follows the reversed order, while the position, the
  // ranges and the filters inside stay those of the index. A result ordered the other way round than an
  // index is read so instead of being sorted into a copy. A remote cursor only compares its bookmarks so: its
  // server does the rest.
  void SetReverseOrder(bool value) { FReverseOrder = value; }
  bool ReverseOrder() const { return FReverseOrder; }

  // ---- Open and close ----
  // Nothing when open. Opens the table (unless initializeOnly: the table manager is already FTableManager)
  // and positions before the first record of the primary index (physical order for a source table).
  void OpenCursor(bool noRemoteCall = false, bool initializeOnly = false);
  // Nothing when closed.
  void CloseCursor(bool freeIfTemporary);
  // The cursor reads its table again and again (a join's inner table): when the data file is no larger than
  // the engine's FMaxJoinTableCacheSize, the table keeps a data cache that size until the cursor closes.
  void HoldJoinCache();
  // The cursor walks its whole table (true) or has ended the walk (false): while it walks, the table's data
  // cache lets the read-ahead take its longest runs (TNORVEXTableManager::HoldReadAheadCache). The hold ends
  // with the walk or when the cursor closes.
  void HoldReadAheadCache(bool hold);

  // ---- Checks ----
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  void CheckNotOpen() const;
  void CheckTransaction();
  void CheckError(uint16_t errorCode, const std::string& errorMsg) const;
  [[noreturn]] void RaiseCursorError(uint16_t code, const std::string& fieldName = {},
                                     const std::string& indexName = {}) const;

  // ---- Change detection ----
  void SynchLastUpdateStamps();
  bool PerformChangeDetection() const;
  void CheckForCursorChanges();
  void CheckForChangeDetection();
  // Change detection at the start of an operation that reads. Under strict change detection the table's read
  // lock is held for the whole operation: true when this call took it, and only then does EndChangeDetection
  // give it back, so a nested operation keeps its caller's lock. Read locks are not re-entrant.
  bool BeginChangeDetection();
  void EndChangeDetection(bool tookReadLock);
  // Takes the table's read lock with its change detection, whatever the change detection setting: true when
  // this call took it (not held already), and then the caller gives it back.
  bool TakeReadLock();
  // This session holds the table's read lock.
  bool TableIsReadLocked() const;
  // While set, the walks over index keys leave the read lock held at their end: a statement that keeps its
  // change check's lock up to its first row gives it back itself.
  void SetWalksKeepReadLock(bool value) { FWalksKeepReadLock = value; }
  void ForceRefresh();
  void Refresh();

  // ---- Table locks and flushing ----
  // The table's read or write lock through the table manager: true when changes were found, after which the
  // cursor has synchronised its stamps and refreshed. An exclusive or marked-read-only cursor locks nothing.
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  bool LockTable();
  void UnlockTable();
  bool TableIsLocked() const { return FTableManager != nullptr && FTableManager->TableIsLocked(); }
  bool LockSemaphore(int32_t semaphoreToLock);
  bool UnlockSemaphore(int32_t semaphoreToUnlock);
  void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes);
  // Writes (when forced or shared) or only stamps (exclusive, not forced) the requested headers; afterwards
  // the cursor's own stamps follow, so its own changes never count as foreign ones.
  void FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                    bool forceBlobHeader);
  void FlushOSBuffers();

  // ---- Cursor services ----
  bool InternalReadLockTable() override;
  int32_t GetNumReadAheadRecords(int32_t allowance, TNORVEXReadDirection direction) override;
  bool WantsNeighbourBlocks() const override;
  int32_t GetNumReadAheadBlocks(int32_t allowance, TNORVEXReadDirection direction) override;
  void DoLog(const std::string& message) override;

  // ---- Filter keys ----
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, uint16_t keySize) const override;
  uint16_t KeySize() const override { return FKeySize; }
  // CompareKeys without the virtual call, and by the bytes alone where they order as the index does.
  int CompareIndexKeys(const uint8_t* key1, const uint8_t* key2, uint16_t keySize) const {
    return KeyOrderedByBytes() ? CompareKeyBytes(key1, key2, keySize) : CompareKeys(key1, key2, keySize);
  }
  // Whether CompareKeys orders this index's keys as unsigned bytes.
  bool KeyOrderedByBytes() const { return FKeyPlainBytes && (!FKeyHasStrings || FLocaleID == 0); }
  // Unsigned bytes compared eight at a time: -1, 0 or 1.
  static int CompareKeyBytes(const uint8_t* key1, const uint8_t* key2, size_t length) {
    for (; length >= 8; length -= 8, key1 += 8, key2 += 8) {
      uint64_t a = 0;
      uint64_t b = 0;
      std::memcpy(&a, key1, 8);
      std::memcpy(&b, key2, 8);
      if (a == b) continue;
      if constexpr (std::endian::native == std::endian::little) {
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
      }
      return a < b ? -1 : 1;
    }
    for (; length > 0; --length, ++key1, ++key2)
      if (*key1 != *key2) return *key1 < *key2 ? -1 : 1;
    return 0;
  }

  // ---- Table and header information ----
  int32_t GetBlobBlockSize();
  int32_t GetIndexPageSize();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  int32_t GetLastAutoIncID() override;
  uint32_t GetLocaleID();
  std::string GetVersionNum();
  int32_t GetBlobBlockBufferSize() { return GetBlobBlockSize() - 18; }
  int32_t GetIndexPageBufferSize() { return GetIndexPageSize() - 13; }
  std::string GetDescription();
  double GetLastUpdated();
  bool GetEncrypted();
  int32_t GetRecordCount() const;
  int32_t GetPhysicalRecordsUsed() const { return FTableManager->GetPhysicalRecordsUsed(); }
  int32_t GetPhysicalPagesUsed() const { return FTableManager->GetPhysicalPagesUsed(); }
  int32_t GetPhysicalBlocksUsed() const { return FTableManager->GetPhysicalBlocksUsed(); }
  uint8_t GetIndexCount() const { return FTableManager->GetIndexCount(); }
  bool GetAutoPrimaryIndex() const { return FTableManager->GetAutoPrimaryIndex(); }
  // The 512 header bytes: of the open table, else read from the closed table's file. With password, also the
  // text of the password the table is enciphered with (empty for a plain table).
  void GetDataHeader(uint8_t* header, std::string* password = nullptr);
  // The 512 bytes a current header would hold for the old data header at the front of bytes (size of them);
  // false when the bytes carry no older format. An encrypted old header's password must be known to the
  // session (or be given by it); with password, its text.
  bool ReadOldClosedDataHeader(const uint8_t* bytes, int32_t size, uint8_t* header,
                               std::string* password = nullptr);
  void GetIndexHeader(uint8_t* header) const { FTableManager->GetIndexHeader(header); }
  void GetBlobHeader(uint8_t* header) const { FTableManager->GetBlobHeader(header); }
  void UpdateDataHeader(const TNORVEXDataHeaderValues& values);

  // ---- Index position ----
  uint8_t IndexPos() const { return FIndexPos; }
  const std::string& IndexName() const { return FIndexName; }
  // 255 gives physical order (no key); a slot takes its index definition's key information.
  void InternalSetIndexPos(uint8_t value);

  // ---- Fields ----
  uint16_t FieldCount() const { return FFieldCount; }
  uint16_t RecordSize() const { return FRecordSize; }
  bool HasValidityChecks() const { return FHasValidityChecks; }
  bool HasDefaultValues() const { return FHasDefaultValues; }
  bool HasExpressionFields() const { return FHasExpressionFields; }
  bool HasAutoIncFields() const { return FHasAutoIncFields; }
  // The cursor's definition at a position 1 .. FieldCount (by number while the structure is altered); 9985
  // naming the position otherwise.
  TNORVEXFieldDefinition& GetFieldDefinition(int32_t fieldPos) const;
  // By name (case ignored, trimmed); 9985 naming the field when there is none.
  TNORVEXFieldDefinition& GetFieldDefinitionByName(const std::string& fieldName) const;
  TNORVEXFieldDefinition& GetFieldDefinitionByPos(int32_t fieldIndex) const;
  // By the number a definition carries; 9985 naming the number when none does.
  TNORVEXFieldDefinition& GetFieldDefinitionByNumber(int32_t fieldNum) const;
  bool FieldExists(const std::string& nameOfField) const;
  // The table manager's definitions: by physical position, number (-1 and -2 the record ID and hash) or name.
  TNORVEXFieldDefinition& GetPhysicalFieldDefinitionByPos(int32_t fieldIndex) const;
  TNORVEXFieldDefinition& GetPhysicalFieldDefinitionByNumber(int32_t fieldNum) const;
  TNORVEXFieldDefinition& GetPhysicalFieldDefinitionByName(const std::string& nameOfField) const;
  int32_t GetPhysicalFieldNumber(const std::string& nameOfField) const;
  // By position, or by number while the structure is being altered.
  TNORVEXFieldDefinition& GetPhysicalFieldDefinition(int32_t fieldNum) const;
  // The physical definition behind a cursor field (its origin number); null when it has none.
  TNORVEXFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& nameOfField) const;
  void UpdateFieldDefinitionByPos(int32_t fieldIndex, const TNORVEXFieldDefinition& definition);
  void UpdatePhysicalFieldDefinitionByPos(int32_t fieldIndex, const TNORVEXFieldDefinition& definition);
  TNORVEXIndexDefinition& GetIndexDefinition(int32_t curIndexPos) const;
  uint8_t* GetCurrentRecordBuffer() const;
  int32_t GetPhysicalRecordSize() const;
  uint16_t GetPhysicalFieldCount() const;
  uint16_t GetBlobFieldCount() const;
  // The three files' sizes together; 0 while closed.
  int64_t GetTableSize() const;
  int64_t GetDataFileSize() const;
  int64_t GetIndexFileSize() const;
  int64_t GetBlobFileSize() const;

  // Reads a field by cursor position (GetField) or physical position; -1 and -2 read the record ID and hash
  // and are never blank. A BLOB gives its 4-byte reference, any other field DataSize bytes.
  void GetField(int32_t fieldNum, const uint8_t* recordBuffer, void* fieldBuffer, bool& isBlank) const;
  void GetPhysicalField(int32_t fieldNum, const uint8_t* recordBuffer, void* fieldBuffer, bool& isBlank) const;
  // Writes a field; a null value writes a blank. Strings are cut to the field, trimmed (unless fixed-char or
  // trimming is suppressed) and cased; an empty string is blank. A negative BLOB reference (an open BLOB)
  // sets the not-null byte from blobEmpty, a non-negative one keeps it. Booleans are stored as 0 or 1. The
  // pseudo fields are never written, expression fields only with writeToExpressions; writing a stored field
  // recalculates the expression fields.
  void PutField(int32_t fieldNum, uint8_t* recordBuffer, const void* fieldBuffer, bool writeToExpressions,
                bool blobEmpty);
  void PutPhysicalField(int32_t fieldNum, uint8_t* recordBuffer, const void* fieldBuffer, bool blobEmpty);
  // Evaluates the expression fields into the record in field order.
  void CalculateExpressionFields(uint8_t* recordBuffer);
  void GetPhysicalFields();
  void FreeFieldDefinitions();
  // Verifies the definitions (no offsets, expression fields allowed) and installs them; expression fields get
  // storage behind the stored record.
  void SetFieldMapping(uint16_t fieldCount, const TNORVEXFieldDefinition* definitions);
  void SetDefaultFieldMapping();

  // ---- Structure verification ----
  void VerifyStructureInformation(uint32_t localeID, bool encrypted, const std::string& password,
                                  int32_t indexPageSize, int32_t blobBlockSize, int32_t lastAutoIncID,
                                  uint16_t fieldCount, TNORVEXFieldDefinition* fieldDefinitions,
                                  uint8_t indexCount, TNORVEXIndexDefinition* indexDefinitions,
                                  bool allowExpressionFields);
  void VerifyFieldInformation(bool setOffsets, uint16_t fieldCount, TNORVEXFieldDefinition* fieldDefinitions,
                              bool allowExpressionFields);
  void VerifyIndexInformation(uint32_t localeID, int32_t indexPageSize, TNORVEXIndexDefinition* indexDefinitions,
                              uint8_t indexCount, const TNORVEXFieldDefinition* fieldDefinitions,
                              uint16_t fieldCount);
  static int32_t GetMaxPageSize(uint16_t fieldCount, const TNORVEXFieldDefinition* fieldDefinitions,
                                uint8_t indexCount, const TNORVEXIndexDefinition* indexDefinitions);

  // ---- Tables ----
  // Creates the table named by TableName (the cursor exclusive); with keepOpen the cursor stays open on it.
  // The structure is normalised in place.
  void CreateTable(TNORVEXTableStructure& structure, bool overwrite, bool keepOpen);
  void DeleteTable();
  // The cursor keeps its own table name.
  void RenameTable(const std::string& newTableName);
  void InternalBackupTable();
  void InternalRestoreTable(TNORVEXDatabaseManager& actualDatabaseManager, const std::string& actualTableName);
  void InternalBackupIndex(TNORVEXDatabaseManager& tempDatabaseManager, const std::string& backupName = {});
  void InternalRestoreIndex(TNORVEXDatabaseManager& tempDatabaseManager, bool removeOnly, bool removeBackup,
                            const std::string& backupName = {});

  // ---- Table maintenance ----
  // Drops every record, index page and BLOB block of the open table; the structure and the text index's
  // parameters stay, record IDs and auto-increment values start at 1 again. The cursor exclusive and writable;
  // it ends before the first record.
  void EmptyTable();
  // Drops every index page of the open table; the definitions stay (the caller rebuilds the indexes).
  void EmptyIndex();
  // Rewrites the closed table in the order of the named index (empty: the primary index) without free slots,
  // through a temporary table of the work database that then takes the table's place; the old files are kept
  // under the backup extensions unless suppressBackups (or in memory). Record IDs, hashes and BLOB contents stay.
  // The number of records copied.
  int32_t OptimizeTable(std::string& optimizeIndexName, bool suppressBackups, bool sendProgress);
  // Creates a copy of the table (or result set) under newTableName in another database (empty: the same one),
  // replacing a table of that name: the fields shown (computed ones stored), with copyIndexes the indexes whose
  // key fields all came along, with copyData the visible records in the current order with their record IDs.
  // The source is read-locked for the whole copy. On a server session the database is a catalogue name and the
  // user must hold the create right there.
  void CopyTable(std::string& newDatabaseName, std::string& newTableName, bool copyIndexes, bool sendProgress,
                 bool copyData);

  // ---- Verification and repair ----
  // Checks the closed table (exclusive) pass by pass: headers, every record (ID, hash, index keys, text keys,
  // BLOB chains), the index pages, the next record ID and auto-increment value and the record count; each
  // finding is logged through the log callback and the passes are reported through the stepped-progress
  // callback. True when nothing was found. In verify mode nothing is written, except block signatures with
  // fixBlobSignatures. A repair fixes each finding in place as it is logged (", error fixed") and rebuilds
  // indexes found invalid; recoverDeletedRecords (repair only) makes every free slot live again. An index file
  // that the open had to make anew (missing or unreadable) is a finding; a verify of a sound data file fills
  // its record-ID index all the same, as an ordinary open would.
  // Rewrites a closed table of an older format (version byte below 6) in the current layouts, file by file into
  // temporary files that replace the table's files only once all are converted (the old ones kept under the
  // upgrade extensions), then repairs it. Already current tables are left alone with one log line.
  void UpgradeTable(bool sendProgress, bool sendLog);
  bool RepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog, bool forceIndexRebuild,
                   bool recoverDeletedRecords);
  // Checks the block chain of one BLOB of physical record physicalNumber from firstBlock (0: nothing to check):
  // the first block's signature, blocks met before (FBlockOffsetBitmap), block lengths, links and the total
  // length. Every finding is logged (and, unless verifyOnly, fixed: firstBlock becomes 0 for a chain that
  // cannot be kept); false when there was one.
  bool RepairBlob(bool verifyOnly, int32_t& firstBlock, bool fixBlobSignatures, int32_t logicalID,
                  int32_t physicalNumber, int32_t signature);
  // Whether a field change needs the records rewritten: number, type, sizes, required flag, letter case,
  // compression or the default, minimum or maximum text (letter case ignored) differ, or the field becomes an
  // auto-increment field. Names, descriptions and other subtypes do not count.
  static bool FieldDefinitionHasChanged(const TNORVEXFieldDefinition& oldDefinition,
                                        const TNORVEXFieldDefinition& newDefinition);
  // Whether an index change needs the index rebuilt: its key layout, flags or key fields differ, or a key field
  // changed (the new field found by number among the new definitions: 9985 when none has it).
  bool IndexDefinitionHasChanged(const TNORVEXIndexDefinition& oldDefinition,
                                 const TNORVEXIndexDefinition& newDefinition, uint16_t newFieldCount,
                                 const TNORVEXFieldDefinition* newFieldDefinitions) const;
  // After a restructure: key fields name fields by position, then every field's number becomes its position.
  void ResetFieldNumbers();
  void ResetIndexFieldNumbers(TNORVEXIndexDefinition& definition) const;
  // Changes the closed table's structure with as little work as the change needs: definitions and header only
  // (names, descriptions, user versions, last auto-increment value), or every record copied into a new table of
  // the new structure that then takes the table's place. New fields take the numbers of the old fields they
  // continue; a field number no new field carries is dropped. The text parameters not given
  // (TextStopWords unset, empty character sets) and a LastAutoIncID of -1 keep the table's. Records that cannot
  // come along are reported through the data-lost callback (when sendDataLost) and dropped while it answers to
  // continue; an answer to stop leaves the table as it was.
  void AlterTable(TNORVEXTableStructure& structure, bool suppressBackups, bool sendProgress, bool sendDataLost);
  // The index rebuild of AlterTable on the open table: changed, added and surplus indexes (and the text index
  // when it or its parameters changed) rebuilt in one pass over the slots; a copy of the index file in the work
  // database puts everything back when the work stops or fails.
  void AlterIndexes(TNORVEXTableStructure& structure, TNORVEXDatabaseManager& work, bool suppressBackups,
                    bool sendProgress, bool sendDataLost);
  // The record header's ID and stored hash (16 bytes) in a record buffer.
  void PutRecordID(uint8_t* recordBuffer, int32_t recordID) const;
  void PutRecordHash(uint8_t* recordBuffer, const uint8_t* hash) const;

  // ---- Callbacks ----
  void SetSteppedProgressCallback(void* clientData, pNORVEXCursorSteppedProgressCallback callback);
  void SetLogCallback(void* clientData, pNORVEXCursorLogCallback callback);
  void SetProgressCallback(void* clientData, pNORVEXCursorProgressCallback callback);
  void SetDataLostCallback(void* clientData, pNORVEXCursorDataLostCallback callback);
  void DoSteppedProgress(const std::string& step, uint16_t percentDone);
  void DoProgress(uint16_t percentDone);
  // Without a callback the work goes on: continueWork true, stopAsking false.
  void DoDataLost(uint8_t cause, const std::string& contextInfo, bool& continueWork, bool& stopAsking);

  // ---- Walk state ----
  int32_t GetRootPageNumber() const;
  int32_t GetDataRootPageNumber() const;
  // The root page of the active index: false with a null page without a root; false with notDelivered when
  // the table manager refused the page (the table changed); 8965 for a root of the wrong type or no keys.
  bool GetRootPage(TNORVEXPage*& page, bool& notDelivered);
  bool GetDataRootPage(TNORVEXPage*& page);
  uint8_t CurIndexLevel() const { return FCurIndexLevel; }
  void IncCurIndexLevel() { ++FCurIndexLevel; }
  void DecCurIndexLevel() {
    if (FCurIndexLevel > 1) --FCurIndexLevel;
  }
  int32_t GetIndexKeyCounter() const { return FIndexKeyCounters[LevelSlot()]; }
  void SetIndexKeyCounter(int32_t value) { FIndexKeyCounters[LevelSlot()] = value; }
  int32_t GetParentNumber() const { return FParentPages[LevelSlot()]; }
  void SetParentNumber(int32_t value) { FParentPages[LevelSlot()] = value; }
  void ClearIndexKeyCounters() { FIndexKeyCounters.fill(0); }
  void ClearParentNumbers() { FParentPages.fill(0); }

  // The slot's record buffer (use count raised; give it back with PutRecord); on a cache miss with a direction
  // and a positive readAheadCount the records that follow in the cursor's order are read with it. With keepOriginal a record that is not free keeps its slot number as
  // its original number (not on a cached-updates cursor). False when change detection on the miss found the
  // table changed.
  bool GetRecord(int32_t recordNum, int32_t readAheadCount, TNORVEXReadDirection direction, TNORVEXRecord*& record,
                 bool keepOriginal);
  void PutRecord(TNORVEXRecord* record) { FTableManager->PutRecord(record); }
  // The BLOB block, reading blocksToReadAhead blocks on a cache miss.
  bool GetBlock(int32_t blockNum, bool readAhead, TNORVEXBlock*& block, int32_t blocksToReadAhead);
  void PutBlock(TNORVEXBlock* block) { FTableManager->PutBlock(block); }

  // Thin accessors over the table manager; the page ones address the active index (the data ones the text
  // index's slot).
  int32_t GetNextFreePageNumber() { return FTableManager->GetNextFreePageNumber(); }
  void SetNextFreePageNumber(int32_t page) { FTableManager->SetNextFreePageNumber(page); }
  void SetRootPageNumber(int32_t page) { FTableManager->SetRootPageNumber(FIndexPos, page); }
  void SetDataRootPageNumber(int32_t page) { FTableManager->SetDataRootPageNumber(NORVEX_INDEX_POS_TEXT, page); }
  bool GetPage(int32_t pageNum, TNORVEXPage*& page) { return FTableManager->GetPage(this, FIndexPos, pageNum, page); }
  bool GetDataPage(int32_t pageNum, TNORVEXPage*& page) {
    return FTableManager->GetPage(this, NORVEX_INDEX_POS_TEXT, pageNum, page);
  }
  void PutPage(TNORVEXPage* page) { FTableManager->PutPage(page); }
  std::unique_ptr<TNORVEXPage> CreatePage() { return FTableManager->CreatePage(FIndexPos); }
  std::unique_ptr<TNORVEXRecord> CreateRecord() { return FTableManager->CreateRecord(); }
  int32_t GetLastRecordID() const { return FTableManager->GetLastRecordID(); }
  void SetLastRecordID(int32_t value) { FTableManager->SetLastRecordID(value); }
  int32_t GetNextRecordID() { return FTableManager->GetNextRecordID(); }
  void SetLastAutoIncID(int32_t value) { FTableManager->SetLastAutoIncID(value); }
  int32_t GetLastBlobSignature() const { return FTableManager->GetLastBlobSignature(); }
  void SetLastBlobSignature(int32_t value) { FTableManager->SetLastBlobSignature(value); }
  int32_t GetNextBlobSignature() { return FTableManager->GetNextBlobSignature(); }
  int32_t GetNextFreeRecordNumber() { return FTableManager->GetNextFreeRecordNumber(); }
  void SetNextFreeRecordNumber(int32_t value) { FTableManager->SetNextFreeRecordNumber(value); }
  int32_t GetNextFreeBlockNumber() { return FTableManager->GetNextFreeBlockNumber(); }
  void SetNextFreeBlockNumber(int32_t value) { FTableManager->SetNextFreeBlockNumber(value); }

  // ---- Index keys and the B-tree ----
  // Keys are those of the active index (InternalSetIndexPos): FKeySize bytes, per key field a not-null byte
  // and the field's indexed bytes, then for a non-unique index the record ID (sort_keys.h form). Order and
  // equality of keys come only from CompareKeys: under a locale, strings with different bytes may be equal.
  // The B-tree operations run under the caller's table write lock; a page fetch that asks for a restart there
  // means the index cannot be trusted and raises 8965.

  // The key of a record buffer in the active index: FKeySize bytes, zero-filled first. A malformed BCD value
  // raises before anything is written to a file.
  void GetKeyValues(const uint8_t* recordBuffer, uint8_t* keyBuffer);
  // -1 when a < b, 1 when a > b, else 0.
  static int CompareNumbers(int32_t a, int32_t b);

  // Binary searches over one page; each raises 8965 when the page holds no keys. FindScan: true for a key equal
  // over FKeySize bytes; the ordinal grows by the keys left of the position (soft seek: on a leaf the position
  // ends on the first greater key when there is one).
  bool FindScan(const TNORVEXPage& page, const uint8_t* key, bool softSeek, int32_t& position,
                int32_t& ordinal) const;
  // As FindScan over compareLength bytes, without ordinal; true only for an equal key on a leaf.
  bool SearchScan(const TNORVEXPage& page, const uint8_t* key, uint16_t compareLength, int32_t& position) const;
  // The range-bounded search: walks the entries from the first and never passes rangeEndKey.
  bool FindRangeScan(const TNORVEXPage& page, const uint8_t* key, bool softSeek, int32_t& position,
                     int32_t& ordinal, const uint8_t* rangeEndKey) const;
  // Leaf: the last entry below the key (0 when none), or the equal entry; inner page: the last entry <= the
  // key, at least 1. With lastFirst the last entry is compared before the search, which then costs one
  // comparison when the key lies beyond it (keys that come in ascending order); the position is the same.
  void InsertScan(const TNORVEXPage& page, const uint8_t* key, int32_t& position, bool lastFirst = false) const;
  // The equal entry, else the last entry below the key, at least 1.
  void DeleteScan(const TNORVEXPage& page, const uint8_t* key, int32_t& position) const;

  // True when an equal key (FKeySize bytes) is on a leaf of the active index; the position is not changed.
  bool SearchIndexKeys(const uint8_t* key);
  // True when the key exists, every inner entry on its path equals its child's first key, and the leaf entry
  // points to recordNumber.
  bool VerifyIndexKey(const uint8_t* key, int32_t recordNumber);
  // The key already exists in the active index (the duplicate test before inserting into a unique index).
  bool CheckForKeyViolation(const uint8_t* key);
  // 9729 naming the active index ("Primary" when it has no name), the table and the database.
  [[noreturn]] void RaiseKeyViolationError() const;
  // Inserts the key pointing to recordNumber.
  void AddIndexKey(const uint8_t* key, int32_t recordNumber);
  // A work table only this cursor opens can have the appends leave the primary index's keys aside and put
  // them in at once, sorted, which gives the index the same keys in the same order. DeferPrimaryKeys starts
  // that for a local work table whose only index is the primary one and returns false, deferring nothing, for
  // any other table. Until InsertDeferredKeys nothing may search or change the primary index.
  // With arrivalBytes > 0, AppendInKeyOrder keeps the order the records come in: they are held up to about
  // that many bytes at a time and written as they came, and their keys go into the index in the same order,
  // so that both files are those that appending the records one by one makes.
  bool DeferPrimaryKeys(size_t arrivalBytes = 0);
  // Puts the keys left aside into the primary index and ends the deferral: an empty index is built from the
  // sorted keys, full pages left to right and level by level; otherwise the keys go in one by one in order.
  void InsertDeferredKeys();
  bool DeferringPrimaryKeys() const { return FDeferKeys; }
  // While keys are deferred, appends a record as AppendRecord(record, false, true, false, true, false) does,
  // except that on a table without BLOB fields, triggers or validity checks the record may be held in memory,
  // its record ID given at once, and written by InsertDeferredKeys in key order, so that the index walks the
  // slots forwards. Held records beyond a memory bound are written in the order they came.
  void AppendInKeyOrder(uint8_t* recordBuffer);
  // The memory bound of the records AppendInKeyOrder holds, in bytes of records and keys (0: the engine's
  // own, 64 MiB); a test sets a small one to reach what lies past it with few rows.
  void SetHeldRecordBytes(size_t bytes) { FHeldRecordBytes = bytes; }
  // Removes the key; 8965 when it is not in the index.
  void RemoveIndexKey(const uint8_t* key);
  // 8965 when the old key is missing; else removes it and inserts the new key.
  void UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  // True when the subtree of the page is sound: every page delivered and holding keys, its first key equal to
  // parentKey (when given), leaf entries pointing into the used record slots, and, with key statistics, its
  // key count equal to expectedCount. Pages are released on every path.
  bool VerifyNextIndexPage(int32_t pageNumber, const uint8_t* parentKey, int32_t expectedCount);

  // ---- Properties ----
  void SetMarkedReadOnly(bool value) {
    FMarkedReadOnly = value;
    if (value) FReadOnly = true;
  }
  bool CachedUpdates() const { return FCachedUpdates; }
  bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
  void SetSuppressRecordIDs(bool value) { FSuppressRecordIDs = value; }
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }
  // While set, the cursor does not look for changes of the table by others (a statement changing the table
  // through another cursor of the same session).
  bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
  void SetNoCursorChangeDetection(bool value) { FNoCursorChangeDetection = value; }
  // The session's connection to a server (remote sessions only), and whether it is enciphered.
  bool Connected() const;
  bool IsEncrypted() const;
  TNORVEXRecord* LastRecord() const { return FLastRecord.get(); }
  // The table's password (empty unless encrypted): of the open table, else the session's password that the
  // closed table's header asks for (an older format's stored password), asked for as an open would.
  std::string GetPassword();
  bool GetIsPhysicalNavigation() const { return FIndexPos == NORVEX_INDEX_POS_PHYSICAL; }
  bool KeyUnique() const { return FKeyUnique; }
  uint8_t KeyFieldCount() const { return FKeyFieldCount; }
  bool KeyDescending() const { return FKeyDescending; }
  bool KeyCaseInsensitive() const { return FKeyCaseInsensitive; }
  uint8_t CompressionType() const { return FKeyCompressionType; }
  // The engine's character map of the table's locale while open (the byte values in collation order); null
  // while closed.
  const std::array<uint8_t, 256>* CharMap() const { return FCharMap; }

  // ---- Index creation and deletion ----
  // Index positions: 0 the primary index (the record-ID index when the table defines none), 1 to the index
  // count the secondary indexes, 31 the text index. Adding and deleting need the table open exclusively and
  // writable (10253, 11013) and commit an open transaction first; afterwards the range is cancelled and the
  // cursor stands before the first record of its index.
  //
  // Replaces the record-ID index by the primary index described, or adds a secondary index, and fills it from
  // the records in one pass over the slots. KeySize and KeyFieldCount are computed into the definition: the
  // key fields' sizes (indexed size + 1 each) must total at most 4106 and a third of a page's data area, and a
  // secondary index needs at least one field (10026 naming "Primary" or the index). A key the new unique
  // index already holds makes its record a duplicate: suppressKeyViolation deletes duplicates unasked;
  // otherwise, with sendDataLost and a data-lost callback, the callback is asked (cause 1, the index name;
  // once it stops asking, duplicates are deleted unasked) and answering Continue false stops the build;
  // without a callback duplicates are deleted. Duplicates are deleted only after the whole pass. Any other
  // failure is reported to the callback (cause 0) and raised. A stopped or failed build puts the index file
  // back as it was before and deletes nothing. With sendProgress the progress callback hears the pass's
  // percentage in the session's steps.
  void AddPrimaryIndex(TNORVEXIndexDefinition& newIndexDefinition, bool suppressKeyViolation, bool sendProgress,
                       bool sendDataLost);
  void AddSecondaryIndex(TNORVEXIndexDefinition& newIndexDefinition, bool suppressKeyViolation, bool sendProgress,
                         bool sendDataLost);
  // By name, trimmed and ignoring case ("" is the primary index); 10022 naming it when none has that name.
  void DeleteIndex(const std::string& deleteIndexName);
  // Frees the index's pages (the record-ID index has none to free) and removes its definition; with
  // adjustIndexDefinitions the later secondary indexes move down one position. A user primary index gives
  // way to the record-ID index, filled again (and the records recounted) with addPrimaryIfNeeded. The active
  // index stays, or becomes 0 when its position is gone.
  void DeleteIndexByPos(uint8_t curIndexPos, bool addPrimaryIfNeeded, bool adjustIndexDefinitions);
  // Every index, the last position first; the record-ID index remains.
  void DeleteAllIndexes();
  // Returns the page and its whole subtree (of the active index) to the free list. 8965 for a page outside
  // the file or a tree deeper than 64 levels.
  void DeleteNextIndexPage(int32_t pageNumber);
  // The table manager's operations of these names; the active index reloads its key description.
  void SetIndexDefinition(int32_t position, const TNORVEXIndexDefinition& definition);
  void UpdateIndexDefinition(int32_t position, const TNORVEXIndexDefinition& definition);
  // The active index's key description read again from its definition.
  void InternalUpdateKeyInformation();
  // Any index named so, ignoring case but not blanks.
  bool IndexExists(const std::string& newName) const;
  bool IsUniqueIndex(uint8_t curIndexPos) const;
  // Deletes a record whose key a unique index refuses while indexes are built: its keys go from the index
  // positions in the set (31 the text index), its BLOBs are emptied, the record count drops and the slot
  // goes onto the free list. The active index stays.
  void RemoveDuplicateRecord(int32_t recordNumber, std::bitset<32> indexPositions);
  // A readable listing of the index's pages, the root first and each inner page followed by its children;
  // an index without pages gives "". A page that cannot be read ends its own part of the listing.
  std::string DumpIndex(uint8_t indexPosToDump);
  // Pages and bytes of an index: inner pages (internal) and leaves (external), the bytes their entries use
  // (a compressed leaf its packed size), and the keys.
  void GetIndexSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int64_t& internalSpace,
                          int32_t& externalCount, int64_t& externalSpace, int32_t& keyCount);
  // The same pages and the bytes of their data areas left free.
  void GetIndexFreeSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int64_t& internalSpace,
                              int32_t& externalCount, int64_t& externalSpace);

  // ---- Text indexes ----
  // The full-text index (position 31) holds, for every word of the text-indexed string and memo fields of a
  // record that is not a stop word, the key (1, the field number big-endian in 2 bytes, the word upper-cased
  // under the table's locale and zero-padded to 61 bytes, the record ID in FlipIntegerBits form) pointing to the
  // record's slot. Texts pass the engine manager's text-index filter before they are split; words are at most
  // 60 characters. The key work runs on position 31 and gives the active index back; the caller holds the
  // table's write lock.
  //
  // Memo fields: the record's open BLOB buffers (those whose handles ownerBuffer holds; all with null) that
  // are changed give their current contents for adding and their contents at open time for removing.
  void AddTextIndexes(const uint8_t* recordBuffer, int32_t recordNumber, const uint8_t* ownerBuffer);
  void RemoveTextIndexes(const uint8_t* recordBuffer, const uint8_t* ownerBuffer);
  // Only the words that differ come and go while the record ID stays; a new record ID moves every key of the
  // record, unchanged memos' included (read from the old record). True when any key came or went.
  bool ModifyTextIndexes(const uint8_t* newRecordBuffer, uint8_t* oldRecordBuffer, int32_t recordNumber,
                         const uint8_t* ownerBuffer);
  // The whole text of the record (memos opened for the purpose): its keys added, or verified (true when every
  // key is there and points to the slot).
  void CreateTextIndexes(uint8_t* recordBuffer, int32_t recordNumber);
  bool VerifyTextIndexes(uint8_t* recordBuffer, int32_t recordNumber);
  void AddTextKeyValues(int32_t fieldNum, const std::string& fieldName, const char* text, int32_t length,
                        int32_t recordID, int32_t recordNumber);
  // Removes the keys of every word (stop words included) that the index holds.
  void RemoveTextKeyValues(int32_t fieldNum, const std::string& fieldName, const char* text, int32_t length,
                           int32_t recordID);
  bool VerifyTextKeyValues(int32_t fieldNum, const std::string& fieldName, const char* text, int32_t length,
                           int32_t recordID, int32_t recordNumber);
  // Old words' keys are built with the old record ID; a missing one is passed over.
  bool ModifyTextKeyValues(int32_t fieldNum, const std::string& fieldName, const char* newText, int32_t newLength,
                           const char* oldText, int32_t oldLength, int32_t recordNumber, int32_t oldRecordID,
                           int32_t newRecordID);
  // The words of a text by the table's space and include characters (the list takes the table's locale):
  // with countMode each word's object is its count, else its first position; with wildcards "*" stays in
  // words. The text is not filtered here.
  void CreateWordsList(const std::string& tableName, const std::string& fieldName, const char* buffer,
                       int32_t length, TNORVEXLocaleStringList& list, bool countMode, bool wildcards);
  // A comparison of TEXTSEARCH(words, field) that the text index answers: the field text-indexed, the words a
  // constant, and the comparison "= TRUE" or "<> FALSE" (any other form means something else).
  bool TextSearchUsesIndex(const TNORVEXExprToken* comparison) const;
  // Marks, from the text index alone, the records whose field holds every search word that is not a stop
  // word (a word ending in "*": some word beginning with the characters before it), as TextSearch decides
  // them. A search left without such words selects every record that is not deleted.
  void MarkTextSearchRecords(int32_t fieldNum, const std::string& fieldName, const char* words, int32_t length,
                             TNORVEXSparseBitmap& bitmap);
  // The key of one word (NORVEX_TEXT_INDEX_KEY_SIZE bytes).
  void BuildTextIndexKey(int32_t fieldNum, const std::string& word, int32_t recordID, uint8_t* key) const;
  bool IsTextStopWord(const std::string& word);

  // ---- Text index parameters ----
  // The stop words, space characters and include characters of the table's text index. Stored in a chain of
  // data pages of slot 31 (none stored: the engine's defaults); read on first use and kept until the cursor
  // closes, which writes them when they were changed.
  void GetTextIndexParams();
  const TNORVEXLocaleStringList& GetTextStopWords();
  const TNORVEXCharSet& GetTextSpaceChars();
  const TNORVEXCharSet& GetTextIncludeChars();
  // Replaces the parameters (a null list: no stop words) and marks them changed.
  void SetTextIndexParams(const TNORVEXStringList* stopWords, const TNORVEXCharSet& spaceChars,
                          const TNORVEXCharSet& includeChars);
  // Reads the stored parameters (under a read lock with change detection unless one is held); 8965 for a
  // damaged page chain.
  void ReadTextIndexParams();
  // Writes the parameters when changed; the caller holds the table's write lock (or the table exclusively).
  void WriteTextIndexParams();
  bool TextParamsDirty() const { return FTextParamsDirty; }

  // ---- Filter key list ----
  // The keys (KeySize bytes each, of the index at FilterKeyIndexPos) of the records that pass the filters,
  // kept sorted by CompareKeys.
  std::vector<std::vector<uint8_t>>& FilterKeys() { return FFilterKeys; }
  int32_t FilterKeyIndexPos() const { return FFilterKeyIndexPos; }
  // Whether the last step left its index position to be placed later (DeferFilterKeyPosition).
  bool PositionDeferred() const { return FPositionDeferred; }
  void SetFilterKeyIndexPos(int32_t value) { FFilterKeyIndexPos = value; }
  // Frees every key, last first (their buffers are kept for the next rebuild).
  void FreeFilterKeys();
  // A zeroed key buffer of the index's key size (at least one byte), one freed before when there is one.
  std::vector<uint8_t> NewFilterKey();
  // Binary search for a key of KeySize bytes: true with the index (from 0) of the equal key, else false with
  // the index at which the key would be inserted.
  bool SearchFilterKeys(const uint8_t* key, int32_t& index) const;

  // ---- Free lists ----
  // Each chain's head lives in its file's header; a free slot, page or block links to the next through its
  // next-free number, right number or next number (0 ends the chain). An empty chain hands out the buffer
  // appended at the end of the file. The buffers come back held (give them back with PutRecord, PutPage or
  // PutBlock); false, with none, when change detection on a cache miss found the table changed.
  //
  // The slot at the head of the free list, taken off it; its original number is its slot number. A chain
  // head on a slot that is not free raises the data file's corruption error before anything changes.
  bool GetNextFreeRecord(TNORVEXRecord*& record);
  // Marks the slot free (status 1) and, unless the cursor caches updates, makes it the head of the free list.
  void SetNextFreeRecord(TNORVEXRecord* record);
  // The page at the head of the index file's free list, taken off it and initialised for the active index
  // (GetNextFreePage) or for the text index's slot 31 (GetNextFreeDataPage); marked changed.
  bool GetNextFreePage(TNORVEXPage*& page);
  bool GetNextFreeDataPage(TNORVEXPage*& page);
  // Empties the page (no keys) and makes it the head of the index file's free list.
  void SetNextFreePage(TNORVEXPage* page);
  // The block at the head of the BLOB file's free list, taken off it and initialised; marked changed.
  bool GetNextFreeBlock(TNORVEXBlock*& block);

  // ---- BLOBs ----
  // A BLOB field's 8 data bytes hold the first block of its chain (0: none) or, while the BLOB is open, the
  // negated handle of its buffer (handles 1 .. 256), then the BLOB's signature. The routines take a field
  // position of the cursor or, with usePhysicalFields, a physical field position of the table; a field that
  // is not a BLOB raises 10030.
  //
  // Opens the field's BLOB in the mode (NORVEX_BLOB_*), reading the whole chain under the table's read lock,
  // or counts one more open of a BLOB already open (a system open in read/write mode hands an engine-opened
  // BLOB to the user). newSize receives the size. A handle that is no longer open raises 9998; a record
  // deleted or replaced since it was read 8708; a chain that cannot be followed 8963, one shorter than its
  // length 8711, bad compressed data 15002; a 257th open BLOB the handle table's capacity error.
  void OpenBlob(int32_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields, bool systemBlob,
                int32_t& newSize);
  // Ends one open; the last gives the field its block number back (its not-null byte as it was) and frees the
  // buffer. 10030 when the field holds no open handle of that field.
  void FreeBlob(int32_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields, bool systemBlob);
  // Copies up to readBytes bytes from the offset: actualBytes is readBytes, or what is left before the end, or
  // 0 from the end on. A negative offset raises 9998, a negative count or an end past 2^31 - 1 10029.
  void GetBlob(int32_t fieldNum, const uint8_t* recordBuffer, int32_t offset, void* buffer, int32_t readBytes,
               int32_t& actualBytes, bool usePhysicalFields);
  // Read/write opens only (otherwise nothing happens): writes the bytes at the offset, growing the BLOB (the
  // gap reads as zeros), and writes the handle back with the field blank when the BLOB is empty. Offset and
  // count are refused as GetBlob refuses them.
  void PutBlob(int32_t fieldNum, uint8_t* recordBuffer, int32_t offset, const void* buffer, int32_t writeBytes,
               bool usePhysicalFields);
  // Read/write opens only: the BLOB's size becomes newBytes (10029 when negative).
  void TruncateBlob(int32_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields);
  void GetBlobSize(int32_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields);
  // The field holds the negated handle of an open buffer.
  bool ValidBlobHandle(int32_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields);
  // A field value that must be an open BLOB's: becomes the handle; 10030 when it is not negative.
  void VerifyBlobHandle(int32_t& value) const;
  // The open buffer with the handle; 10030 for an unknown one.
  TNORVEXBlobBuffer* FindBlobBuffer(int32_t handle) const;
  TNORVEXHandleObjects& BlobBuffers() const { return *FBlobBuffers; }
  int32_t GetBlobSignature(int32_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) const;
  void PutBlobSignature(int32_t fieldNum, uint8_t* recordBuffer, int32_t signature, bool usePhysicalFields);
  // Sets the field's not-null byte.
  void ResetBlobNull(int32_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields);
  // The field is a key field of the text index.
  bool IsTextIndexed(int32_t fieldNum) const;

  // Record writing, in this order: UpdateBlobBlocks with reuse (a new record takes over its slot's chains),
  // UpdateBlobSignatures, FlushBlobBuffers, UpdateBlobBlocks without reuse, FreeAllBlobs. The buffers are
  // placed in the record by their fields; private copies take no part. A buffer written stays marked changed
  // until it is freed, so that a write that fails after the flush writes it again when retried.
  //
  // ownerBuffer names the record buffer whose open BLOBs are being written (the caller's): only the buffers
  // whose handles its fields hold take part, so that a BLOB another record has open is never pointed into
  // this one. Without it every buffer takes part.
  //
  // Each buffer's first block goes into its field (the not-null byte kept); with reuse, a buffer without a
  // chain takes the field's block number as its chain instead.
  void UpdateBlobBlocks(uint8_t* recordBuffer, bool reuseBlockNumbers, const uint8_t* ownerBuffer = nullptr);
  // Each changed buffer takes the table's next BLOB signature, also into its field.
  void UpdateBlobSignatures(uint8_t* recordBuffer, const uint8_t* ownerBuffer = nullptr);
  // Writes every changed buffer to its chain (an empty one keeps its chain with length 0); true when any was
  // written. The buffers must all be of one record, else 8963 before anything is written.
  bool FlushBlobBuffers();
  // With forceFree every buffer; otherwise those the engine opened and those written, but never private
  // copies (an after-trigger still reads them) nor unchanged user opens (their opener frees them). A remote
  // cursor asks the server to do the same first, unless noRemoteCall.
  void FreeAllBlobs(bool forceFree, bool noRemoteCall = false);
  // An edit abandoned: every open BLOB of the record that is unchanged or engine-opened is freed once;
  // changed user BLOBs stay open.
  void CancelAllBlobs(uint8_t* recordBuffer);
  // Empties every BLOB of the record (a deleted record), opened read/write by the engine.
  void DeleteAllBlobs(uint8_t* recordBuffer);
  // Copies each BLOB field's block number (the target's not-null byte kept) and signature.
  void CopyBlobBlocks(const uint8_t* sourceBuffer, uint8_t* destBuffer, bool usePhysicalFields);
  // Opens every BLOB field of the record as a private copy; FreeBlobCopies ends one open of each open BLOB.
  void CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields);
  void FreeBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields);
  // A copy of the field's BLOB from one record into a new engine-opened BLOB of the other (the target's field
  // must hold no chain); the source's open is ended again.
  void CopyBlobContents(int32_t fieldNum, uint8_t* sourceBuffer, uint8_t* targetBuffer);
  // Bytes of BLOB blocks in use: per non-blank BLOB of every slot its length's blocks, plus the free chain.
  int64_t GetBlobSpaceUsed();
  // Ends the opens of the BLOB copies the before-image holds (trigger handlers were given them).
  void FreeLastRecordBlobCopies();

  TNORVEXRecord* CurrentRecord() const { return FCurrentRecord.get(); }
  TNORVEXPage* CurrentPage() const { return FCurrentPage.get(); }
  uint8_t* BeginBuffer() { return FBeginBuffer.data(); }
  uint8_t* EndBuffer() { return FEndBuffer.data(); }
  uint8_t* BookmarkBuffer() { return FBookmarkBuffer.data(); }

  // ---- Record streams and cached updates ----
  // The table stream: signature digest (16), engine version (8), field count (2), one descriptor per field
  // (type, data size, decimals, name length, name), then the records to the end. Mode 0 plain records; 1 every
  // record with its header (record number, ID, hash, status); 2 the changes of a cache only, with header.
  //
  // Writes this cursor's visible records (current order, range and filters) into dest, replacing its contents.
  // A stream that would pass the size limit (2^31 - 1 bytes) raises 11313.
  void SaveToStream(std::vector<uint8_t>& dest, uint8_t mode, bool sendProgress);
  // Loads a stream into this cursor's table; fields are matched by name (case ignored, 9985 for an unknown
  // one) and converted when type or size differ. Every item is checked before use: malformed data raises
  // 11312. Records loaded before a failure stay.
  void LoadFromStream(const uint8_t* source, int32_t sourceSize, uint8_t mode, bool sendProgress,
                      bool sendErrors);
  void SetCacheErrorCallback(void* clientData, pNORVEXCacheErrorCallback callback);
  // response preset to 0, then the callback (when set); the BLOB copies the old buffer holds are freed after.
  void CacheError(int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer, const std::exception& e,
                  uint8_t operationType, bool retrying, uint8_t& response);
  // The stream size limit (tests lower it).
  void SetMaxStreamSize(int64_t value) { FMaxStreamSize = value; }

  // ---- Cached updates ----
  // A cache is a private copy of this cursor's visible records: a table of the in-memory database ("Memory",
  // directory "Temp") of a session of its own, read and changed freely through the cache cursor. There an
  // inserted or changed record gets status 3 and a deleted one status 1 without joining a free chain, and every
  // slot keeps in its header the number of the record it was copied from (0 for an insert), so that the changes
  // alone can be replayed into the table. The cache belongs to this cursor: FreeCachedUpdates and closing this
  // cursor free it with its table, database and session.
  //
  // The cache cursor, created on first use (exclusive, temporary, without triggers) with this table's fields
  // and the indexes whose key fields all came along, then set to this cursor's index and filled again from this
  // cursor on every call, earlier changes of the cache dropped. Any failure frees the whole cache.
  TNORVEXCursor* GetCachedUpdatesCursor();
  // Fills the cache again from this cursor's visible records (current order, range and filters) with their
  // record numbers, IDs and hashes; the cache takes this table's last auto-increment value.
  void PopulateCachedUpdates();
  // On a cache cursor: replays its changes (inserts, changes and deletes since the last filling) into
  // destCursor, the cursor the cache belongs to. A change that fails goes to destCursor's cache-error callback
  // (operation types 0 insert, 1 update, 2 delete); a record changed or deleted in the table since the filling
  // fails with 8708. Changes applied before a failure stay. Nothing on a cursor that is no cache.
  void ApplyCachedUpdatesToCursor(TNORVEXCursor& destCursor);
  // Frees the cache cursor with its table, the in-memory database and the session, each when present. Raises
  // nothing.
  void FreeCachedUpdates();
  // The cache cursor; null while there is none.
  TNORVEXCursor* CacheCursor() const { return FCacheCursor; }
  // The record view the components hand to trigger and record-error handlers, owned by this cursor and freed
  // when it closes; null until set.
  TNORVEXBaseObject* CallbackRecordObject() const { return FCallbackRecordObject.get(); }
  void SetCallbackRecordObject(std::unique_ptr<TNORVEXBaseObject> value) {
    FCallbackRecordObject = std::move(value);
  }
  // The record view the components hand to a cache-error handler, owned by this cursor and freed when it
  // closes; null until set.
  TNORVEXBaseObject* CacheCallbackRecordObject() const { return FCacheCallbackRecordObject.get(); }
  void SetCacheCallbackRecordObject(std::unique_ptr<TNORVEXBaseObject> value) {
    FCacheCallbackRecordObject = std::move(value);
  }

  // ---- Delimited text ----
  // Plain 8-bit text, one record a line ended by CR LF (a bare LF also ends a line on import), values separated
  // by the delimiter, optionally a first line of field names. fields holds fieldCount (at most 1024) definitions
  // of this cursor's fields, one per column (on import a null entry skips its column); they are matched by name.
  // Float and BCD values use decSeparator, dates the date format, times the time format and timestamps both
  // joined by a blank; other values convert by the engine's value conversion. A delimiter of 0, CR, LF or a
  // quote (on import also a blank) is refused before the file is touched ("Invalid delimiter"), as is a field
  // count above 1024 ("Invalid number of fields").
  //
  // Writes the visible records in the current order to a new file (an existing one is replaced): strings in
  // double quotes with inner quotes doubled, a null value and every BLOB empty; any other value, and a header
  // name, is quoted only when its text holds the delimiter, a double quote, CR or LF. Progress by records
  // written. The number of records written; errors 11310.
  int32_t ExportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                      const TNORVEXFieldDefinition* const* fields, const std::string& dateFormat,
                      const std::string& timeFormat, char decSeparator, bool writeHeaders, bool sendProgress);
  // Appends one record a data line: values bare or in single or double quotes (doubled quotes stand for one,
  // leading blanks skipped, at most 512 characters of a value used), an empty line adding nothing. With
  // readHeaders the first line names the columns' fields (case ignored; 9985 for an unknown name) in place of
  // fields. A line must fit the 65,536-byte read window. Errors are 11309 with line and column; the records of
  // the lines before a failing one stay. Progress by bytes read. The number of records appended.
  int32_t ImportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                      const TNORVEXFieldDefinition* const* fields, const std::string& dateFormat,
                      const std::string& timeFormat, char decSeparator, bool readHeaders, bool sendProgress);

  // ---- Record operations ----
  // Record buffers are RecordSize bytes laid out as the table's slots (25-byte header, then the fields).
  void ClearRecord(uint8_t* recordBuffer) const;
  // Clears the buffer and writes each non-BLOB field's default value. CURRENT_DATE, CURRENT_TIME and
  // CURRENT_TIMESTAMP read the expression clock; CURRENT_GUID (strings) gives a new GUID.
  void InitRecord(uint8_t* recordBuffer);
  // Required, minimum and maximum of every physical field: 9732, 9730 or 9731 naming the field.
  void CheckRecordValidity(const uint8_t* recordBuffer) const;
  // Whether the field value (its data bytes) satisfies the limit text of a minimum or maximum.
  bool CheckField(const std::string& limit, TNORVEXFieldExpressionType kind, uint8_t dataType,
                  const void* value) const;
  // Before the write (increment false) blank auto-increment fields get the table's last value + 1; after it
  // (increment true) the table's last value follows the record's.
  void SetAutoIncFields(uint8_t* recordBuffer, bool increment);
  // The positions of the auto-increment fields, for a writer of many records (fixed while the structure is).
  std::vector<int32_t> AutoIncFieldPositions() const;
  // SetAutoIncFields(recordBuffer, true) for the field at one position.
  void FollowAutoIncField(const uint8_t* recordBuffer, int32_t pos);
  // Before the write the record gets the next record ID (unless IDs are suppressed); after it the table's
  // last record ID follows the record's.
  void SetRecordID(uint8_t* recordBuffer, bool increment);
  // MD5 of the record after its header over the slot length; with BLOB fields or for a result set, over the
  // non-BLOB, non-hidden fields only.
  TMD5Digest CalcRecordHash(const uint8_t* recordBuffer);
  // The bytes of a record that its hash covers: the whole record after its header (Whole), else the listed
  // fields' areas (offset and length; neighbours' areas as one), the rest taken as zeros. Fixed while the
  // structure is: a writer of many records works it out once. Filled in place, so that a reused one allocates
  // nothing.
  struct THashedBytes {
    bool Whole = true;
    std::vector<std::pair<int32_t, int32_t>> Areas;
  };
  void HashedBytes(THashedBytes& hashed);
  TMD5Digest CalcRecordHash(const uint8_t* recordBuffer, const THashedBytes& hashed);
  // The same for a record of `size` bytes, with `work` (size bytes) as the room for the areas: touches
  // nothing of a cursor, so that any thread may hash.
  static void HashRecordBytes(const uint8_t* recordBuffer, int32_t size, const THashedBytes& hashed,
                              uint8_t* work, TMD5Digest& digest);
  // 0, 8705 (BOF), 8706 (EOF) or 8709 (no current record; the buffer is cleared). With lockIt an edit
  // starts: the record is locked (pessimistic protocol) and 8708 is raised when it changed since the caller
  // read it into the buffer.
  int32_t GetCurrentRecord(uint8_t* recordBuffer, bool lockIt);
  // 0 or 8709. A copy of the current record's values for inserting a copy; auto-increment fields blank.
  int32_t CloneCurrentRecord(uint8_t* recordBuffer);
  // Insert, update and delete. Each runs again from the start when the error callback answers retry; abort
  // raises EAbort. A failure leaves the slots, free chain, counts, indexes and headers as they were when it
  // came from a check (key violation, validity, lock, changed record).
  void AppendRecord(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                    bool skipAutoInc, bool copyRecordNo);
  void ModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks);
  void CancelRecord();
  void DeleteRecord(uint8_t* recordBuffer, bool refreshFilter);
  // Loads the record of the current position (its physical record number) into the current record.
  void RefreshCurrentRecord(TNORVEXReadDirection direction);
  // As RefreshCurrentRecord, but false, with the current record left as it was, when the read found the table
  // changed by another process: the read lock is held then and the caches dropped, and the position, taken
  // from pages read before, may stand where the record is no longer.
  bool ReadPositionRecord(TNORVEXReadDirection direction);
  // True when a step in the direction goes along the keys of the position's leaf (an index position that is
  // not deferred, on an index page): only then do the next records come from that leaf.
  bool StepsAlongLeaf(TNORVEXReadDirection direction) const;
  // Hints the data cache at the records of the next few keys of the position's leaf in the direction;
  // changes nothing.
  void PrefetchFollowingRecords(TNORVEXReadDirection direction) const;
  // After a miss of the position's record, while the read lock that miss took is held: reads the records of
  // the following keys of the position's leaf in the direction that the cache does not hold, in slot order and
  // near neighbours in one read, so that the walk's next steps hit the cache. The run shares the miss's read
  // lock and change check: at most kMaxRunMisses records (and within the cache's read-ahead allowance), stopping after
  // about kMaxRunTime. Nothing is called back meanwhile.
  void ReadLeafRun(TNORVEXReadDirection direction);
  // Loads the slot recNumber as the current record; outside the slots in use the current record is empty.
  void SetCurrentRecord(int32_t recNumber);
  // Record locks of this session. 0 locks the current slot. An exclusive or marked-read-only cursor locks
  // nothing. True when change detection found the table changed.
  bool LockRecord(int32_t recordToLock);
  void UnlockRecord(int32_t recordToUnlock, bool noRemoteCall = false);
  // Locks the slots first .. first + count - 1 with one call, each then taken over by its own LockRecord
  // without another (see TNORVEXTableManager::LockRecordRun); true when granted. Nothing on a remote,
  // exclusive or marked-read-only cursor. ReleaseRecordRuns gives back the slots no LockRecord took over.
  bool LockRecordRun(int32_t first, int32_t count);
  void ReleaseRecordRuns();
  // Whether this session holds the current slot's lock.
  bool RecordIsLocked() const;
  // Fills the record-ID primary index from the live slots and recounts the table's records.
  void AddAutoPrimaryIndex();

  // ---- Positioning and navigation ----
  // Index navigation walks the leaf keys of the active index; physical navigation (index position 255) walks
  // the set bits of the filter bitmap, which never holds a free slot. Visible records are those inside the
  // range that pass the filters. Every public move runs under change detection, gives back only a table read
  // lock it took itself, and ends on exactly one of: a visible current record (BOF and EOF false), BOF, EOF,
  // or both (nothing visible). A page fetch that signals a restart repeats an operation once, under the read
  // lock; a second signal within one operation is a damaged index (8965).
  //
  // Makes an index active: the range is cancelled and the current record kept while it is still visible.
  void SetIndexPos(uint8_t value);
  // By name, case ignored; "" is the primary index. An unknown name raises 10022 and changes nothing.
  void SetIndexName(const std::string& value);
  // Onto the first (last) visible record with BOF (EOF) set: the next (prior) move delivers it.
  void SetToBegin();
  // SetToBegin's work inside the caller's change detection; firstRead is the direction the first record's
  // read may read ahead in (rdNone: that record and its neighbour group only).
  void PlaceAtBegin(TNORVEXReadDirection firstRead);
  void SetToEnd();
  // Onto the record with that logical record number: true when the number reached is the value.
  bool SetToRecordNumber(int32_t value);
  // 0, NORVEX_EOF or NORVEX_BOF; the record is copied into the buffer, which is cleared at an end. A null
  // buffer moves without copying.
  int32_t GetNextRecord(uint8_t* recordBuffer);
  int32_t GetPriorRecord(uint8_t* recordBuffer);
  // By a signed number of visible records; at an end the cursor stays on the last (first) visible record
  // with EOF (BOF) set. Runs inside the caller's change detection.
  void SkipIndexKeys(int32_t count);
  // Onto the first (last) visible record, BOF and EOF false; nothing visible resets the position.
  void GotoFirstIndexPosition();
  void GotoLastIndexPosition();
  // Direction 0 or 1 forward, 2 backward: moves off a current record that is not visible.
  void VerifyCurrentRecord(uint8_t direction);
  // The key of the current record found again in the active index (nearest key), or the nearest visible
  // slot in physical order.
  void VerifyRecordPosition();
  void VerifyPhysicalRecordPosition();
  // After an insert or update made the record it wrote current: that record is found again by its key (its
  // slot in physical order). Unlike RepositionCurrentRecord, which keeps a cursor at an end there, an end flag
  // stays only when the written record is the first (last) one visible.
  void RepositionWrittenRecord();
  // Range bounds and filter state after one record changed (updated from the old buffer) or was deleted.
  void RefreshRangeAndFilterUpdate(bool recordUpdated, const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer);
  void RefreshRangeAndFilterDelete(bool recordDeleted, const uint8_t* recordBuffer);
  // Leaf-page steps: the held page is given back and the neighbour taken. False at the end of the level;
  // false with restart (and no page held) when the neighbour was not delivered or holds no keys. A damaged
  // chain (a link out of the file or to the page itself, a neighbour that is no leaf, keys out of order)
  // raises 8965, so that no walk along the level can run in a circle.
  bool GotoRightPage(TNORVEXPage*& page, bool& restart);
  bool GotoLeftPage(TNORVEXPage*& page, bool& restart);
  // The step both take, to the page numbered `number` (0: none, the end of the level).
  bool GotoNeighbourPage(TNORVEXPage*& page, int32_t number, bool forward, bool& restart);
  // Moves a descent's leaf position that fell just outside the range onto the neighbour's key inside it:
  // true when the position ends inside both bounds.
  bool CheckWithinRangeBounds(TNORVEXPage*& page, int32_t& sequence, int32_t& keyCounter, bool& restart);
  // The seek of the active index (the caller holds change detection): true when a key equal over the key
  // size was found and made current; with softSeek the cursor is left on the nearest visible key as well.
  bool FindIndexKey(const uint8_t* key, bool softSeek, bool keepEndFlags);
  // Positions on a filter key (page, entry and ordinal); restart when a page was not delivered.
  bool FindFilterKey(const uint8_t* key, bool& restart);
  // A step through the filter keys onto key `index` that leaves the index position for later: taken when the
  // key's record is cached and no read lock is held, so that a walk reads each record from the cache without
  // descending the index for it. The cursor then stands on the record (its slot, filter key position and end
  // flags); the page copy, the key counter and the ordinal are placed by PlaceFilterKeyPosition when an
  // operation asks for them. False when the step must descend now.
  bool DeferFilterKeyPosition(int32_t index);
  // Takes filter key `index` out (into `taken` when given) with its slot.
  void EraseFilterKey(int32_t index, std::vector<uint8_t>* taken);
  // Places a deferred position in the index as the step would have (a no-op when none is deferred).
  void PlaceFilterKeyPosition();
  // The same for the const accessors: a read lock a restart took on the way is not kept.
  void PlaceFilterKeyPositionForAccessor() const;

  // Read-ahead answers for the buffer cache: the records that follow the current one in the cursor's order
  // and sit in consecutive slots, at least the read-ahead setting. Read from the position and the filter
  // bitmap alone.
  int32_t CountSequentialPhysicalRecords(int32_t count, TNORVEXReadDirection direction) const;
  // The slots from `from` on (down, backward) that a read-ahead of at most `limit` slots needs to cover the
  // members of the filter set that follow `from` with no gap above a quarter of the limit: 1 when none does.
  int32_t CountFilterSetSpan(int32_t from, int32_t limit, TNORVEXReadDirection direction) const;
  // BLOB blocks holding the bytes from offset to size.
  int32_t GetBlockCount(int32_t size, int32_t offset);
  int32_t ReadAheadRecords() const { return FReadAheadRecords; }
  void SetReadAheadRecords(int32_t value) { FReadAheadRecords = value > 0 ? value : 1; }
  int32_t RecordsToRead() const { return FRecordsToRead; }
  // Remote: how many records one next or prior request asks for (at least 1).
  void SetRecordsToRead(int32_t value) { FRecordsToRead = value > 0 ? value : 1; }
  // Remote: the code of the last request sent through this cursor that moved, read or changed it (buffer
  // flushes, unlocks, semaphores, the data header, BLOB, text-parameter and filter requests and callback
  // answers leave it); 0 before the first.
  uint16_t GetLastRequestCode() const { return FLastRequestCode; }
  // Remote: the server's engine version (version x 10000).
  int64_t GetRemoteEngineVersion() const { return FDatabaseManager.GetRemoteEngineVersion(); }
  int32_t TotalReadAheads() const { return FTotalReadAheads; }
  int32_t TotalSizeReadAheads() const { return FTotalSizeReadAheads; }

  // Filters in effect: an active filter, or physical navigation.
  bool FiltersInEffect() const { return FFiltersInEffect; }
  void CheckForActiveFilters();
  // The records of the cursor's set into the filter bitmap, and their count. Without an active filter (in
  // physical navigation) every slot in use but the free chain's.
  void RebuildFilterBitmap();
  // Whether RebuildFilterBitmap now takes the set as the intersection of the range and the active filters'
  // bitmaps (with slots in use), and whether the count it gives is then the number of members exactly.
  bool FilterSetIsIntersection() const;
  // Whether one record belongs to the set: never a free slot.
  bool VerifyRecordInSet(int32_t recordNumber, const uint8_t* recordBuffer);
  // The set's records as a bitmap (bit n is slot n), built when the set is kept as every slot in use.
  const TNORVEXSparseBitmap& FilterBitmap() const;
  // The set, whichever way it is kept: membership, the next (prior) member above (below) slot, with the
  // bitmap's bounds and its walks of several members (see TNORVEXSparseBitmap).
  bool InFilterSet(int32_t slot) const;
  bool NextInFilterSet(int32_t& slot) const;
  bool PriorInFilterSet(int32_t& slot) const;
  bool NextInFilterSet(int32_t& slot, int32_t& count, int32_t maximum) const;
  bool PriorInFilterSet(int32_t& slot, int32_t& count, int32_t maximum) const;
  // Takes one slot out of the set; true when it was a member.
  bool RemoveFromFilterSet(int32_t slot);
  // The set's bit count, whichever way the set is kept: slots it newly covers are no members.
  void SetFilterSetBitCount(int32_t count);
  int32_t FilterRecordCount() const { return FFilterRecordCount; }
  int32_t SequenceNumber() const { return FSequenceNumber; }
  int32_t CurKeyCounter() const { return FCurKeyCounter; }

  // ---- Filters ----
  // Up to 64 filters, numbered from 1 by the cursor's handle table and held in evaluation order: filters that
  // stand alone before those that use the bitmaps of the filters ahead of them. A filter is added inactive;
  // activation evaluates it into its bitmap, and the cursor's set is the range AND every active filter.
  //
  // An expression (text, or a prepared tree that every field token names a physical field of this table and
  // carries its type) or a callback: 9482 for a 65th filter, 10051 for a bad expression or none of the three.
  // With freeTokens the filter owns the prepared tree; a failed call leaves no filter, no handle, and the tree
  // with the caller.
  void AddFilter(void* clientData, const char* filterExpr, TNORVEXExprToken* nextToken, bool freeTokens,
                 pNORVEXFilterFunction filterCallBack, const TNORVEXAddFilterOptions& options,
                 int32_t& filterHandle);
  // Handle 0: every filter. The set follows and the current record is repositioned. Dropping or deactivating
  // one filter evaluates again the active filters behind it that use the bitmaps of those ahead.
  void DropFilter(int32_t filterHandle, bool noRemoteCall = false);
  // Every filter, for a caller that places the cursor before it reads again (a statement's source table at
  // the start of an execution): the record it stood on is not looked up again in the wider set.
  void DropFiltersBeforePlacing();
  void ActivateFilter(int32_t filterHandle);
  void DeactivateFilter(int32_t filterHandle);
  // 10050 for an unknown handle.
  TNORVEXFilter* FindFilter(int32_t filterHandle) const;
  void ActivateAllFilters();
  void DeactivateAllFilters();
  void DropAllFilters();
  bool HasCallbackFilters() const;
  // Where a reset leaves the cursor: on its current record found again in the new set, or, for a caller that
  // moves the cursor to the set's first or last record next (a join's inner table for each outer row), on no
  // record (both end flags set), without reading one.
  enum class TResetPosition : uint8_t { rpCurrentRecord, rpNone };
  // Local cursors: the filter's parameter constants evaluated again through the field callback (with the
  // client data and locale given, no record), then the filter evaluated again, the set and the filter keys
  // rebuilt and the cursor positioned as asked. 10050 for an unknown handle.
  void ResetFilter(int32_t filterHandle, void* recordBuffer, TNORVEXBaseObject* clientData,
                   bool (*fieldCallback)(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token),
                   uint32_t localeID, TResetPosition position = TResetPosition::rpCurrentRecord);
  int32_t FilterCount() const { return static_cast<int32_t>(FFilters.size()); }
  const std::vector<TNORVEXFilter*>& Filters() const { return FFilters; }
  // Evaluates one active filter (or all) into its bitmap, the bit count set to the slots in use.
  void UpdateFilter(TNORVEXFilter& filter);
  // The records whose current-index key lies inside the range, with a range in effect.
  void UpdateRangeBitmap();
  // The members of the active filters' set (every record when none is active) whose key in the index at
  // indexPos starts with a blank value: the index's blank keys are walked, no record is read. The index's
  // first key field must be ascending. The index position is left as it was.
  int32_t CountBlankLeadingKeys(uint8_t indexPos);
  // The highest key whose first value is blank, in an ascending index (the lowest is all zeros).
  static void BlankLeadingEndKey(std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE>& key);
  // As every walk of a filter evaluation, a walk over index keys gives the read lock back at its end unless
  // change detection is strict or the lock is to stay (SetWalksKeepReadLock).
  void ReleaseWalkReadLock();
  // Sets the bits of the records whose current-index keys lie between the keys (inclusive).
  void NavigateIndexedRecords(const uint8_t* beginKey, const uint8_t* endKey, TNORVEXSparseBitmap& bitmap);
  // One record against a tree or a callback; its bit cleared when it fails.
  bool EvaluateFilterForRecord(uint8_t* recordBuffer, int32_t recordNumber, TNORVEXSparseBitmap& bitmap,
                               TNORVEXExprToken* nextToken, void* clientData, pNORVEXFilterFunction callback);
  // The evaluator's field callback over a record of this cursor (client: the cursor).
  static bool EvaluateFilterFieldData(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token);
  // Reads records in physical order: under eoAND the set bits, otherwise every slot (all bits set first);
  // deleted records and failing ones are cleared. 8708 during an evaluation clears the record's bit.
  void NavigateNonIndexedRecords(TNORVEXSparseBitmap& bitmap, TNORVEXExprToken* nextToken,
                                 TNORVEXExprOperator upperOperator, void* clientData,
                                 pNORVEXFilterFunction callback);
  // Clears the set bits of deleted records.
  void NavigateNonDeletedRecords(TNORVEXSparseBitmap& bitmap);
  // The table read lock as the scans in physical order give it back every k records and take it again before
  // the next read, without the refresh of ReadLockTable (which would evaluate the filters inside the scan).
  // The cursor's own lock unless a stand-in is installed; null puts the cursor's back.
  class TFilterScanLocks {
   public:
    virtual ~TFilterScanLocks() = default;
    virtual bool IsReadLocked() = 0;
    virtual void ReadLock() = 0;
    virtual void ReadUnlock() = 0;
  };
  void SetFilterScanLocks(TFilterScanLocks* locks) { FFilterScanLocks = locks; }
  // Seconds the last activation's evaluation took; 0 when the tick source did not advance.
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  // The millisecond tick source of the execution time (a steady clock unless replaced).
  void SetFilterTickSource(std::function<uint32_t()> source) { FFilterTickSource = std::move(source); }
  // ---- Expression data source ----
  bool TextSearch(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                  int32_t searchLength, const char* value, int32_t valueLength) override;
  int32_t TextOccurs(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                     int32_t searchLength, const char* value, int32_t valueLength) override;
  std::string GetDataSourceTableName() override { return FTableName; }
  bool IsStatementSourceTable() const override { return false; }

  // ---- Ranges ----
  // Restricts the cursor to the keys from begin to end, both inclusive. The buffers are keys (keysProvided)
  // or records; a null buffer leaves that end open. A field count between 0 and the key field count makes the
  // bound the leading part of the key; on a non-unique index the record ID behind is always open.
  void SetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount, const uint8_t* endBuffer,
                int32_t endFieldCount);
  void ResetRange();
  // Recomputes the ordinals of the range's first and last key (begin above end: both 0; no key between:
  // end = begin - 1).
  void UpdateRange();
  void ActivateRange() { FRangeInEffect = true; }
  void CancelRange();
  void SetBeginIndexRange(const uint8_t* key);
  void SetEndIndexRange(const uint8_t* key);
  bool RangeInEffect() const { return FRangeInEffect; }
  int32_t BeginSequenceNumber() const { return FBeginSequenceNumber; }
  int32_t EndSequenceNumber() const { return FEndSequenceNumber; }
  // Logical record number of the current record from 1 (0 for none); with filters its ordinal in the index.
  int32_t GetRecordNumber() const;
  // The current record's slot; 0 when no record is visible.
  int32_t GetPhysicalRecordNumber() const;
  int32_t GetTotalRecordCount() const;
  void SetTotalRecordCount(int32_t value);
  void IncTotalRecordCount();
  void DecTotalRecordCount();
  void GotoRecordNumber(int32_t recordNumber);
  // Physical navigation only: -5 goes to slot 1, 0 does nothing, beyond the slots in use to the last.
  void GotoPhysicalRecordNumber(int32_t recordNumber);

  // One-key steps along the leaf level: page (held, in/out), ordinal, key counter on the page; true when a
  // key was reached. Range steps also fail on a key past the range (the step is made); filter steps go on
  // until a key's record is in the filter bitmap. moved: a neighbour page was reached.
  bool ScanForward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart, bool& moved);
  bool ScanBackward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart, bool& moved);
  bool RangeScanForward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart, bool& moved);
  bool RangeScanBackward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart, bool& moved);
  bool FilterScanForward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart, bool& moved);
  bool FilterScanBackward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart, bool& moved);
  bool FilterRangeScanForward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart,
                              bool& moved);
  bool FilterRangeScanBackward(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool& restart,
                               bool& moved);

  // Page searches for range bounds; each raises 8965 on a page without keys. Begin: on a leaf the first key
  // >= key (the last when all are smaller), on an inner page the last entry <= key (the first when all are
  // greater). End: the last entry <= key (the first when all are greater). The range forms add to the ordinal
  // the keys left of the position.
  void BeginScan(const TNORVEXPage& page, int32_t& position, const uint8_t* key) const;
  void EndScan(const TNORVEXPage& page, int32_t& position, const uint8_t* key) const;
  void BeginRangeScan(const TNORVEXPage& page, int32_t& ordinal, const uint8_t* key, int32_t& position) const;
  void FirstRangeScan(const TNORVEXPage& page, int32_t& ordinal, const uint8_t* key, int32_t& position) const;
  void EndRangeScan(const TNORVEXPage& page, int32_t& ordinal, const uint8_t* key, int32_t& position) const;
  void LastRangeScan(const TNORVEXPage& page, int32_t& ordinal, const uint8_t* key, int32_t& position) const;
  void FirstScan(const TNORVEXPage& page, int32_t& position, int32_t& ordinal) const;
  void LastScan(const TNORVEXPage& page, int32_t& ordinal, int32_t& position) const;
  // The entry holding logical record number n (inner page: its child; leaf: n or its nearest lower entry).
  bool GotoRecordScan(const TNORVEXPage& page, int32_t recordNumber, int32_t& position, int32_t& ordinal);
  // Sets the record of every key from the counter up to the last key <= endKey, across leaves.
  void FilterSetIndexedBits(TNORVEXPage*& page, TNORVEXSparseBitmap& bitmap, const uint8_t* endKey,
                            int32_t& keyCounter, bool& restart);
  // The run of keys from the counter in the direction (at most count) whose records follow slot by slot.
  int32_t CountSequentialRecords(const TNORVEXPage& page, int32_t count, TNORVEXReadDirection direction,
                                 int32_t keyCounter) const;

  // ---- Key padding ----
  // Fill a key of the active index from byte `length` on with the lowest (highest) bytes in index order:
  // per field 0 (255) ascending, the locale's first (last) character for strings, reversed for descending
  // fields, later fields' not-null bytes included; the tail 0 (255). Field blocks past the key fields are
  // never touched.
  void SetLowBytes(uint8_t* key, int32_t length) const;
  void SetHighBytes(uint8_t* key, int32_t length) const;
  // The lowest and highest possible keys.
  void FillAllLowBytes(uint8_t* key) const;
  void FillAllHighBytes(uint8_t* key) const;
  // Characters by the table's collation order (FCharMap).
  uint8_t GetCharMapPos(uint8_t value) const;
  uint8_t GetNextChar(uint8_t value) const;
  uint8_t GetPriorChar(uint8_t value) const;
  bool EqualToFirstChar(uint8_t value) const;
  bool EqualToLastChar(uint8_t value) const;
  // The key field whose block holds a byte position: its descending flag and data type (false and 0 outside
  // the fields).
  bool GetIndexFieldDescending(int32_t position) const;
  uint8_t GetIndexFieldDataType(int32_t position) const;
  // Bytes of the first fieldCount key fields (not-null byte and indexed bytes each).
  int32_t KeyFieldsLength(int32_t fieldCount) const;

  // ---- Seeking and bookmarks ----
  // Search keys and bookmarks have the active index's layout: KeySize bytes (a work buffer of
  // NORVEX_KEY_BUFFER_SIZE bytes suits every index). The public seeks, SetToBookmark and SetToCursor run
  // under change detection and give back a read lock they took, on every path. A page fetch that signals a
  // restart repeats a search once under the read lock; a second signal within one seek raises 8965.
  //
  // The key of the current position (the current page's entry at the key counter); null when the cursor
  // stands on no key of the active index (physical navigation, no records).
  const uint8_t* GetKey() const;
  // The key built from the current record equals the key over compareLength bytes.
  bool CompareCurrentRecordToKey(const uint8_t* keyBuffer, uint16_t compareLength);
  // True when an equal key exists: over KeySize bytes on a unique index, without the record ID on a
  // non-unique one. Found, the current page and key counter move there and BOF and EOF clear; the sequence
  // number (and with it the logical record number) is left as it was. Ranges and filters are not consulted.
  // Runs inside the caller's change detection.
  bool FindExactIndexKey(const uint8_t* key);
  // Positions on a key of the active index. buffer is a key (keyProvided) or a record whose key is built.
  // The search is partial when 0 < searchFieldCount < KeyFieldCount, on a non-unique index, or with
  // searchFieldCount 0 and a partialLength: it compares the first searchFieldCount fields (all of them on a
  // non-unique index given 0 and 0) and the first partialLength bytes of the next key field, lands softly on
  // the first visible key not below that part (the lowest record ID first), and answers whether the key
  // reached equals the part. Otherwise it seeks the whole key, softly with isSoftSeek. Counts above the key
  // fields count as all of them; a partial length counts only when a next key field exists, cut at its size.
  // Past the last key the cursor ends on the last visible record (false). A true result without soft seek is
  // confirmed against the record loaded. newRecordBuffer, when given, receives the record reached.
  bool Find(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek,
            uint16_t partialLength, uint8_t* newRecordBuffer);
  // The record's key found exactly (FindExactIndexKey); found, the record is loaded and copied to
  // newRecordBuffer when given. The logical record number stays stale.
  bool ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer);
  // The record's key sought softly: over its first searchFieldCount fields when that is a leading part (true
  // when the key reached is equal or below over that part: past the last key, the last key), else over the
  // whole key (true when found). The cursor ends on a record with its logical record number current.
  bool CompareFind(const uint8_t* buffer, int32_t searchFieldCount);
  // Positions on the first record whose fields (physical field numbers, at most 128) hold the values of
  // recordBuffer; a string field compares case-insensitively with isCaseInsensitive and the last field on its
  // first lastPartialLength characters when that is above 0. Uses an index whose leading key fields are the
  // fields (any index while no range is set, else only the active one), otherwise FilterLocate.
  // newRecordBuffer, when given, receives the record found; it may be recordBuffer itself.
  bool Locate(uint16_t numberOfFields, const int16_t* fields, const uint8_t* recordBuffer,
              bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer);
  // The search of Find in the index at indexPos, the active index kept: the record found there is found again
  // in the active index (by its slot in physical navigation). The active index, its range and, when nothing
  // was found in another index, the position stay as they were.
  bool IndexLocate(uint8_t indexPos, const uint8_t* recordBuffer, int32_t searchFieldCount, bool isSoftSeek,
                   uint16_t partialLength, uint8_t* newRecordBuffer);
  // Locate through a temporary filter "field = value AND ..." on the fields (added, activated and always
  // dropped): the first visible record of the active index that passes it. Nothing found, or an error, puts
  // the cursor back on the bookmark it stood on.
  virtual bool FilterLocate(uint16_t numberOfFields, const int16_t* fields, const uint8_t* recordBuffer,
                            bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer);
  // The first index (positions 0 to the index count) whose leading key fields are the fields in order, whose
  // case flag equals isCaseInsensitive when a field is a string, and, with matchDescending, which ascends.
  bool IndexAvailableForFields(uint16_t numberOfFields, const int16_t* fields, bool isCaseInsensitive,
                               bool matchDescending, uint8_t& availableIndexPos) const;
  // Whether the second definition serves the first: the key fields of the first in the same places (with
  // partialFieldsMatch the second may have more), the same case flag when the first has a string key field,
  // and with descendingFieldsMatch the same descending flags.
  bool CompareIndexDefinitions(const TNORVEXIndexDefinition& firstIndexDefinition,
                               const TNORVEXIndexDefinition& secondIndexDefinition, bool partialFieldsMatch,
                               bool descendingFieldsMatch) const;
  // A bookmark is the current key of the active index (zeros when there is none), or in physical navigation
  // the slot number as 4 little-endian bytes. It carries no index: it is valid for the index active when it
  // was taken.
  int32_t GetBookmarkSize() const;
  void GetBookmark(uint8_t* bookmarkBuffer) const;
  void ClearBookmark(uint8_t* bookmarkBuffer) const;
  // Goes to the bookmark's key (the nearest key with nearSet) or slot, moving forward off a record that is
  // not visible. True with nearSet; otherwise whether the bookmark of the position reached is the one given.
  bool SetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet, bool suppressChangeDetection);
  // Server side: brings the cursor to where its client stands. While the cursor is in step with the client
  // nothing happens; otherwise it moves to the client's bookmark (the nearest key) when its own bookmark
  // differs, takes the client's BOF and EOF flags and is in step again. A failed move leaves it out of step.
  void VerifyBookmarkPosition(const uint8_t* bookmarkBuffer, bool bof, bool eof);
  // Server side: whether the cursor stands where its client believes it stands. A read-ahead moves it on.
  bool ServerSynched() const { return FServerSynched; }
  void SetServerSynched(bool value) { FServerSynched = value; }
  // -1, 0 or 1: keys in the active index's order, slots as signed numbers.
  int CompareBookmarks(const uint8_t* firstBuffer, const uint8_t* secondBuffer) const;
  // Goes to the record on which a cursor of the same table stands: 8710 when this cursor does not show it
  // (outside its range or filters).
  void SetToCursor(TNORVEXCursor& sourceCursor);
  // Searches and walks repeated because a page fetch had to take the read lock and found the table changed.
  int32_t RestartCount() const { return FRestartCount; }

  // ---- Filter optimiser ----
  // Grading marks each node of a built filter tree with an optimisation level and, with costs, an estimated
  // count of matching records and bytes read; reordering moves the cheapest term of an AND chain to the front.
  // Every routine here leaves the active index as it found it (InternalSetIndexPos), so a cursor in physical
  // order comes back to it with its filters in effect. Nothing here reads a record.
  //
  // Both sides olFull give olFull, both olNone olNone, anything else olPartial.
  static TNORVEXOptimizeLevel EvaluateAndOptimizeLevels(TNORVEXOptimizeLevel leftLevel,
                                                        TNORVEXOptimizeLevel rightLevel);
  // Both olFull give olFull, both at least olPartial olPartial, anything else olNone.
  static TNORVEXOptimizeLevel EvaluateOrOptimizeLevels(TNORVEXOptimizeLevel leftLevel,
                                                       TNORVEXOptimizeLevel rightLevel);
  // Grades the tree (levels of every node; with costs also counts and costs, the dearer side of an AND
  // demoted to olNone when reading the other side's records is cheaper).
  TNORVEXOptimizeLevel GetExpressionOptimizeLevel(TNORVEXExprToken* nextToken, bool calculateCosts);
  // The levels of all filters combined by the AND rule in list order; olNone without filters.
  TNORVEXOptimizeLevel GetFilterOptimizeLevel() const;
  // Reorders the AND chains of the tree by CompareCosts: true when the tree changed. Sets the parent links and
  // depths (FUpperExpToken, FLevel) of the chain's nodes itself.
  bool RewriteExpression(TNORVEXExprToken* nextToken, bool useCosts);
  // The cheapest term of the AND chain below upperToken that starts at nextToken (parent links and depths set
  // on the way).
  TNORVEXExprToken* GetSmallestCost(TNORVEXExprToken* upperToken, TNORVEXExprToken* nextToken, bool useCosts);
  // The cheaper of two graded tokens; the left one on a tie.
  static TNORVEXExprToken* CompareCosts(TNORVEXExprToken* leftToken, TNORVEXExprToken* rightToken, bool useCosts);
  // Makes current the index (positions 0 to the index count) whose first key field is the field number and
  // whose case flag equals isCaseInsensitive (any flag with anyIndex, or for a field that is not a string),
  // the smallest key size first, the lower position on a tie. False, nothing changed, when none qualifies.
  bool ChangeToIndexForFields(int32_t fieldNum, bool isCaseInsensitive, bool anyIndex);
  // Estimated records of "field op constant" in the current index (keys counted, no record read).
  int32_t GetOptimizationCount(TNORVEXExprOperator op, const TNORVEXExprToken* fieldToken,
                               const TNORVEXExprToken* constantToken, int32_t partialLength);
  // Text-search terms carry no key statistics: always 0.
  int32_t GetTextSearchOptimizationCount() const { return 0; }
  // Keys of the current index between the two keys, both inclusive (0 when begin sorts after end), from the
  // pages' lower-key counts.
  int32_t CountIndexedRecords(const uint8_t* beginKey, const uint8_t* endKey);
  // The open table's locale, by which its string keys compare.
  uint32_t KeyLocaleID() const { return FLocaleID; }
  // How many records of the filter bitmaps' evaluation were read (tests and plans watch it).
  int64_t FilterRecordReads() const { return FFilterRecordReads; }

  // ---- Filter key ranges ----
  // The key ranges of one indexed term in the current index, whose first key field is the term's field: the
  // records marked are those of the Mark ranges (inclusive) less those of the Exclude ranges; with Invert, the
  // live records outside them. Keys are NORVEX_KEY_BUFFER_SIZE-byte work buffers.
  struct TFilterKeyRange {
    std::vector<uint8_t> Begin;
    std::vector<uint8_t> End;
  };
  struct TFilterRangePlan {
    bool Empty = false;
    bool Invert = false;
    std::vector<TFilterKeyRange> Mark;
    std::vector<TFilterKeyRange> Exclude;
  };
  // "field op constant" (eoEQ .. eoLE; a partial length for a prefix compare).
  TFilterRangePlan PlanIndexedComparison(TNORVEXExprOperator op, const TNORVEXExprToken* fieldToken,
                                         const TNORVEXExprToken* constantToken, int32_t partialLength) const;
  // "field [NOT] BETWEEN low AND high".
  TFilterRangePlan PlanIndexedRange(TNORVEXExprOperator op, const TNORVEXExprToken* fieldToken,
                                    const TNORVEXExprToken* lowToken, const TNORVEXExprToken* highToken) const;
  // The records of the plan into the bitmap (which must be empty); no record is read unless the plan inverts.
  void MarkIndexedRecords(const TFilterRangePlan& plan, TNORVEXSparseBitmap& bitmap);
  // The keys the plan covers.
  int32_t CountPlannedRecords(const TFilterRangePlan& plan);
  // Turns the prepared constant in lowKey (zeros for a null constant) into the inclusive begin and end keys of
  // the operator's range over the current index's first key field. False when no key can lie in the range
  // (a step past the field's highest or lowest value). notEqualPair: one half of a not-equal pair, which keeps
  // the nulls.
  bool BuildRangeFromConstant(TNORVEXExprOperator op, uint8_t dataType, int32_t indexedSize, int32_t partialLength,
                              uint8_t* lowKey, uint8_t* highKey, bool isNull, bool notEqualPair) const;
  // Steps a prepared key just above (below) the original in index order, at the last data byte of the first
  // key field (the last character position for a string). False when the field has no value beyond.
  // Only byte order is stepped: under a locale other than 0 a strict text bound is planned as the inclusive
  // bound less the keys that collate equal to it, since texts with other bytes (and upper-case twins, which
  // sort after their lower-case forms) may lie just above or below it.
  bool IncKeyBuffer(uint8_t* key, uint8_t dataType, int32_t length) const;
  bool DecKeyBuffer(uint8_t* key, uint8_t dataType, int32_t length) const;
  // One step at the position with the carry (borrow) running towards the field's not-null byte in the field's
  // direction (through the character map for strings). False when it would leave the field's data bytes.
  bool IncLastByte(uint8_t* key, int32_t& position) const;
  bool DecLastByte(uint8_t* key, int32_t& position) const;

 protected:
  TNORVEXCursor(TNORVEXDatabaseManager& owner, bool noRemoteCall);

  // Hooks of the positioning layer: the start of the active order, and the rebuild of range and filters with
  // the current record repositioned after a change.
  virtual void ResetIndexPosition();
  virtual void RefreshRangeAndFilters();
  virtual void RepositionCurrentRecord();

  // Hooks of the filter layer, which owns the filters, their bitmaps and the filter keys. Until filters are
  // attached no filter is active, there is nothing to evaluate and no key is built.
  // An active filter exists.
  virtual bool AnyFilterActive() const;
  // Evaluates every active filter into its bitmap (the bit count set to the slots in use).
  virtual void UpdateAllFilters();
  // ANDs every active filter's bitmap into the bitmap but `contained` (null for none), a filter bitmap the
  // bitmap is known to lie within, whose AND would change nothing.
  virtual void AndActiveFilterBitmaps(TNORVEXSparseBitmap& bitmap, const TNORVEXSparseBitmap* contained);
  // Every active filter verifies the record (all run); true when all pass.
  virtual bool VerifyActiveFilters(int32_t recordNumber, const uint8_t* recordBuffer);
  // Clears the record's bit in the range bitmap and in every active filter's bitmap.
  virtual void ClearRecordFromFilters(int32_t recordNumber);
  // The filter keys of the records in the filter bitmap, built when few records pass; freed here.
  virtual void RebuildFilterKeys();
  // One record's filter-bitmap bits and filter key after it changed or went.
  virtual void UpdateRecordInBitmap(int32_t recordNumber, const uint8_t* recordBuffer);
  virtual void UpdateRecordFilterKey(const uint8_t* oldRecordBuffer, const uint8_t* recordBuffer);
  virtual void DeleteRecordInBitmap(int32_t recordNumber);
  virtual void DeleteRecordFilterKey(const uint8_t* recordBuffer);
  // The filter state the filter layer keeps in the cursor.
  TNORVEXSparseBitmap& MutableFilterBitmap();
  TNORVEXSparseBitmap& RangeBitmap() { return *FRangeBitmap; }
  void SetFilterRecordCount(int32_t value) { FFilterRecordCount = value; }
  // Under the table's write lock: the record-ID index filled again and the records recounted.
  virtual void RebuildMissingIndex();

  // ---- Index keys and the B-tree: the steps of insertion and deletion ----
  // The walk state (FCurIndexLevel, parents and key counters per level) holds the path of the last descent.
  void BeginIndexKeyInsert(const uint8_t* key, int32_t recordNumber);
  // Inserts behind the level's key counter, propagates a new first key upward and splits on overflow.
  void InsertIndexKey(TNORVEXPage* page, const uint8_t* key, int32_t number, int32_t lowerKeyCount);
  // Moves the upper half of the page's entries to newPage, linked in right of it.
  void SplitPage(TNORVEXPage* page, TNORVEXPage* newPage);
  // Gives the parent entries the page's new first key while it is the first entry of its page.
  void UpdateUpperIndexKeys(TNORVEXPage* page, const uint8_t* key);
  // Removes the key, which must be in the tree (else 8965 with the tree left as it was), in one descent.
  void BeginIndexKeyDelete(const uint8_t* key);
  // Removes the entry at the level's key counter; frees empty pages and rebalances inner pages.
  void DeleteIndexKey(TNORVEXPage* page);
  void BalanceLeftPage(TNORVEXPage* page, TNORVEXPage* sibling);
  void BalanceRightPage(TNORVEXPage* page, TNORVEXPage* sibling);
  void MergeLeftPage(TNORVEXPage* page, TNORVEXPage* sibling);
  void MergeRightPage(TNORVEXPage* page, TNORVEXPage* sibling);

 private:
  size_t LevelSlot() const { return FCurIndexLevel > 0 ? FCurIndexLevel - 1u : 0u; }
  // Takes the head of the index file's free list for the index position.
  bool TakeFreePage(uint8_t indexPos, TNORVEXPage*& page);
  // Writes changed text index parameters while the cursor closes: under the table's write lock unless the
  // cursor is exclusive or already holds it, flushed.
  void WriteTextIndexParamsAtClose();

  // The cursor's current, last, scratch and hash record buffers, sized by the cursor's record size.
  void CreateRecordBuffers();
  // Makes every record buffer of the cursor hold FRecordSize bytes, the stored record and the expression
  // fields behind it; called whenever a field mapping changes the record size.
  void SizeRecordBuffers();

  // ---- Repair (the table open with FRepairing) ----
  // After the header step: the cursor takes the record layout as the headers now give it (a repair may have
  // fixed it) and makes its record buffers.
  void TakeRepairedLayout();
  // The engine's default text index parameters take the place of unreadable ones; written back at close.
  void InstallDefaultTextIndexParams();
  // Sets the bit of every record ID that a slot of the data file carries, live or not.
  void CollectSlotRecordIDs(TNORVEXSparseBitmap& ids);
  // The table's next record ID that no slot carries and no record took during this repair (0 never).
  int32_t NewRepairRecordID(const TNORVEXSparseBitmap& carriedIDs);
  // Empties the indexes and adds every record's keys again, text keys included. A record whose key a unique
  // index already holds is deleted with its line (liveCount drops, result becomes false), as is told for any
  // other failure of a record; forced names the progress step.
  void RebuildIndexesForRepair(bool forced, int32_t& liveCount, bool& result);

  // Opens the closed table's data file shared and reads its header (12036 for a foreign one, 10498 for an
  // unknown password).
  void ReadClosedDataHeader(uint8_t* header, std::string* password = nullptr);
  void ReadClosedHeaderValues();
  void CloseAfterFailure(bool freeIfTemporary) noexcept;
  const TNORVEXFieldDefinition& FieldForValue(int32_t fieldNum, bool physical) const;
  void ReadFieldValue(const TNORVEXFieldDefinition& field, const uint8_t* recordBuffer, void* fieldBuffer,
                      bool& isBlank) const;
  void WriteFieldValue(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer, const void* fieldBuffer,
                       bool blobEmpty);
  // The field callback of the expression fields' evaluation: the token's field from the record buffer.
  static bool EvaluateCalculatedFieldData(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token);

  // ---- Text indexes ----
  void FilteredWordsList(const std::string& fieldName, const char* text, int32_t length,
                         TNORVEXLocaleStringList& list, bool countMode);
  // The words of a field's text after the text filter, the stop words left out unless withStopWords.
  std::vector<std::string> TextWords(const std::string& fieldName, const char* text, int32_t length,
                                     bool withStopWords);
  int32_t TextKeyFieldNumber(const TNORVEXFieldDefinition& field) const;
  std::vector<const TNORVEXFieldDefinition*> TextIndexedFields() const;
  std::vector<TNORVEXBlobBuffer*> ChangedTextBlobs(const TNORVEXFieldDefinition& field,
                                                   const uint8_t* ownerBuffer) const;
  bool WholeTextKeys(uint8_t* recordBuffer, int32_t recordNumber, bool verify);
  // The whole memo of the record's field.
  std::string ReadTextMemo(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer);

  // ---- Index creation and deletion ----
  void ComputeNewIndexKeySize(TNORVEXIndexDefinition& definition, bool primary);
  void AddIndex(bool primary, TNORVEXIndexDefinition& definition, bool suppressKeyViolation, bool sendProgress,
                bool sendDataLost);
  // The pass over the slots into the new index at newPos: false when the data-lost callback stopped it.
  bool BuildNewIndex(uint8_t newPos, bool suppressKeyViolation, bool sendProgress, bool sendDataLost);
  void FreeIndexSubtree(int32_t pageNumber, int32_t depth);

  // ---- Record streams and cached updates ----
  // One change of a cache stream replayed here: record number 0 inserts, deleted deletes that record, anything
  // else updates it; failures go to CacheError, whose response fails, aborts, retries or skips.
  void ApplyStreamChange(int32_t recordNumber, bool deleted, uint8_t* record, uint8_t* old);
  // Gives back the lock an edit kept after its change failed.
  void ReleaseEditLock();
  // The cache's session, in-memory database and cursor with its new table, open.
  void CreateCacheCursor();

  // ---- Record operations ----
  // One try of an operation, run again while the error callback answers retry.
  void RunWithErrorCallback(uint8_t errorType, uint8_t* recordBuffer, int32_t recordNumber,
                            const std::function<void()>& attempt);
  void InternalAppendRecord(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                            bool skipAutoInc, bool copyRecordNo);
  // The unique index's key cannot be held by another record: a work table's key that ends in the record ID
  // about to be assigned. Its key-violation search is left out.
  bool KeyEndsInFreshRecordID(uint8_t indexPos) const;
  void InternalModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks);
  void InternalDeleteRecord(uint8_t* recordBuffer, bool refreshFilter);
  // Copies the stored slot into the record (read again when the cache was dropped). A forward read lets a miss
  // read the slots that follow along (see FSlotOrderSlot).
  void ReadStoredRecord(int32_t recordNum, TNORVEXRecord& record,
                        TNORVEXReadDirection direction = TNORVEXReadDirection::rdNone);
  // The cached slot, held by the operation until it ends (read again when the cache was dropped).
  TNORVEXRecord* HoldStoredRecord(int32_t slot, TNORVEXRecordOperation& operation);
  // Ends an operation that read under change detection: the read lock it took is given back (with failed,
  // quietly).
  void EndReadLockScope(bool tookReadLock, bool readLockedBefore, bool failed);
  // The slot of the current position: the physical slot, else the current key entry's record; 0 for none.
  int32_t CurrentPositionSlot() const;
  void Trigger(uint8_t triggerType, int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer);
  // Makes the index active again; with refreshFilter range and filters follow the change and the cursor is
  // repositioned (on the written record when the operation made it current).
  void RestoreIndexPosition(uint8_t indexPos, bool refreshFilter, TNORVEXWrittenRecord written);
  bool PessimisticLocking() const;
  void EmptyLastRecord();
  friend class TNORVEXRecordOperation;
  // The appended record's key of the active index, which is the primary one: left aside while deferring,
  // else inserted.
  void AddAppendedKey(const uint8_t* key, int32_t recordNumber);
  // The deferred keys, sorted, into the index (see InsertDeferredKeys); the caller holds the write lock.
  void PutSortedKeys();
  // Builds the empty active index from keys in index order.
  void BuildTreeFromSortedKeys(const std::vector<uint32_t>& order);
  // The order of count keys of the active index, FKeySize bytes each, by the index's comparison.
  std::vector<uint32_t> SortKeys(const uint8_t* keys, size_t count) const;
  // Appends the held records (in the given order, else as they came) keeping their record IDs, and stops
  // holding; the emptied lists keep their room for records held again.
  void AppendHeldRecords(const std::vector<uint32_t>* order);
  // Whether the held records can go to the end of the data file in one write: a work table with no free slot,
  // outside a transaction, whose appends touch nothing but the records and the deferred primary keys.
  bool CanWriteHeldRecordsAtEnd();
  // Appends the held records as AppendHeldRecords does, laid out block after block and written at the end of
  // the data file in large writes past the cache: the same bytes, slots and keys as appending them one by one.
  // heldKeys holds each held record's key of the primary index, FKeySize bytes each, in the same order.
  void WriteHeldRecordsAtEnd(const std::vector<uint8_t>& held, const std::vector<uint8_t>& heldKeys,
                             const std::vector<uint32_t>* order, size_t count);

  // ---- Remote requests ----
  // One request of this cursor: under the session's request lock, with the connection made sure, the code and
  // the items pack writes, sent and answered (server callbacks served meanwhile), the server's error raised,
  // then read takes the reply's items. recordCount is the count of a next or prior request (whether a lost
  // reply may be asked for again).
  using TRemotePack = std::function<void(TNORVEXRemoteChannel&)>;
  using TRemoteRead = std::function<void(TNORVEXMessageBuffer&)>;
  void RemoteRequest(uint16_t code, const TRemotePack& pack, const TRemoteRead& read = {},
                     int32_t recordCount = 0);
  // Sends the finished request and waits for its final reply, serving the server's callbacks.
  void RemoteSendReceive(int32_t recordCount);
  // Serves the callbacks of the reply in the channel until one that is none of them.
  void ServeRemoteCallbacks(uint16_t callbackType);
  void AnswerRemoteCallback(const std::vector<uint8_t>& answers);
  // The cursor's id, then where the client stands: bookmark, BOF, EOF.
  void PackRemotePosition(TNORVEXRemoteChannel& channel) const;
  // Reads the cursor information block into the position, the counts and the table's counts.
  void UnpackRemoteCursorInfo(TNORVEXMessageBuffer& reply);
  void UnpackRemoteStaticTableInfo(TNORVEXMessageBuffer& reply);
  // The key a remote search sends: keyProvided copies KeySize bytes, otherwise the key of a record buffer.
  void BuildRemoteKey(bool keyProvided, const uint8_t* buffer, uint8_t* key);
  void DropSavedReply();
  void RemoteCreate();
  void RemoteOpen(bool noRemoteCall);
  // The close (160) or free (170) request; a failure on the way is dropped.
  void RemoteRelease(uint16_t code) noexcept;
  int32_t RemoteReadRecord(bool forward, uint8_t* recordBuffer);
  int32_t RemoteGetCurrentRecord(uint8_t* recordBuffer, bool lockIt);
  void RemoteMove(uint16_t code, int32_t recordNumber);
  void RemoteSetIndexName(const std::string& value);
  bool RemoteFind(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek,
                  uint16_t partialLength, uint8_t* newRecordBuffer);
  bool RemoteLocate(uint16_t numberOfFields, const int16_t* fields, const uint8_t* recordBuffer,
                    bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer);
  void RemoteSetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount,
                      const uint8_t* endBuffer, int32_t endFieldCount);
  void RemoteResetRange();
  bool RemoteSetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet, bool suppressChangeDetection);
  void RemoteSetToCursor(TNORVEXCursor& sourceCursor);
  void RemoteGetDataHeader(uint8_t* header, std::string* password);
  int64_t RemoteTableSize();
  bool RemoteSemaphore(uint16_t code, int32_t semaphore);
  // Remote filters and text-index parameters: filters live on the server under their server numbers
  // (FRemoteID); the client keeps the filter objects, their handles and their active flags.
  void RemoteAddFilter(TNORVEXFilter& filter, bool freeTokens, const TNORVEXAddFilterOptions& options);
  // 740, 750 or 760 for one filter, or for every filter with handle 0.
  void RemoteFilterRequest(uint16_t code, TNORVEXFilter* filter);
  void RemoteDropFilter(int32_t filterHandle, bool noRemoteCall);
  void RemoteActivateFilter(int32_t filterHandle);
  void RemoteDeactivateFilter(int32_t filterHandle);
  void RemoteGetTextIndexParams();
  // A server's question about one record: the first filter with a callback function answers it, false when
  // the cursor has none or the record is not of this cursor's record size.
  bool ExecuteCallbackFilter(int32_t recordSize, uint8_t* recordBuffer, int32_t recordNumber);
  // The first error a filter callback raised while the server asked it, passed on once the request is done
  // (the server heard "does not pass" for that record).
  std::exception_ptr FCallbackFilterError;
  // Table and index maintenance, streams, import and export: the remote forms of the operations above, called
  // once the local checks have passed.
  void RemoteCreateTable(const TNORVEXTableStructure& structure, bool overwrite, bool keepOpen);
  void RemoteAlterTable(const TNORVEXTableStructure& structure, bool suppressBackups, bool sendProgress,
                        bool sendDataLost);
  bool RemoteRepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog,
                         bool forceIndexRebuild);
  void RemoteUpgradeTable(bool sendProgress, bool sendLog);
  void RemoteEmptyTable();
  // By table name on the closed cursor (520, 530).
  void RemoteDeleteTable();
  void RemoteRenameTable(const std::string& newTableName);
  int32_t RemoteOptimizeTable(const std::string& optimizeIndexName, bool suppressBackups, bool sendProgress);
  void RemoteCopyTable(const std::string& newDatabaseName, const std::string& newTableName, bool copyIndexes,
                       bool sendProgress, bool copyData);
  // 560 or 570; the file is the server's. The count is 0: none comes back.
  int32_t RemoteTransferTable(bool import, const std::string& fileName, char delimiter, uint16_t fieldCount,
                              const TNORVEXFieldDefinition* const* fields, const std::string& dateFormat,
                              const std::string& timeFormat, char decSeparator, bool headers, bool sendProgress);
  void RemoteSaveToStream(std::vector<uint8_t>& dest, uint8_t mode, bool sendProgress);
  void RemoteLoadFromStream(const uint8_t* source, int32_t sourceSize, uint8_t mode, bool sendProgress,
                            bool sendErrors);
  // The definition is registered with the table manager once the server built the index.
  void RemoteAddIndex(bool primary, TNORVEXIndexDefinition& definition, bool sendProgress, bool sendDataLost);
  void RemoteDeleteIndex(const std::string& deleteIndexName);
  void RemoteDeleteAllIndexes();
  // Remote records, locks and BLOBs.
  int32_t RemoteEditCurrentRecord(uint8_t* recordBuffer, bool lockIt);
  int32_t RemoteCloneCurrentRecord(uint8_t* recordBuffer);
  void RemoteAppendRecord(uint8_t* recordBuffer, bool refreshFilter);
  void RemoteModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter);
  void RemoteDeleteRecord(uint8_t* recordBuffer, bool refreshFilter);
  void RemoteCancelRecord();
  void RemoteFlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                          bool forceBlobHeader);
  void RemoteFlushOSBuffers();
  bool RemoteLockRecord(int32_t recordToLock);
  // Runs a record lock of the table manager (its answer: the table changed), gives back the read lock its
  // change detection left unless one was held before, and refreshes after a change.
  bool LockThroughTableManager(const std::function<bool()>& lock);
  void RemoteUnlockRecord(int32_t recordToUnlock, bool noRemoteCall);
  bool RemoteLockTable();
  void RemoteUnlockTable();
  // The record as the server knows it: each BLOB field holding the handle of a buffer open here holds the
  // server's handle of that buffer instead.
  std::vector<uint8_t> RemoteRecordImage(const uint8_t* recordBuffer) const;
  // Packs the dirty buffers into the request being built: their count, then each (WriteBlob, RemoveBlob).
  bool RemoteFlushBlobBuffers();
  void PackRemoteBlob(const TNORVEXBlobBuffer& buffer, bool withContents);
  // A BLOB size from a reply and its contents item, checked before anything is allocated.
  int32_t UnpackRemoteBlobSize(TNORVEXMessageBuffer& reply) const;
  void RemoteOpenBlob(int32_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields,
                      bool systemBlob, int32_t& newSize);
  void RemoteFreeBlob(int32_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields, bool systemBlob);
  void RemoteFreeAllBlobs(bool forceFree);

  // ---- Remote statement results ----
 public:
  // Opens a statement's result cursor, created without a remote call, from the reply of the statement's
  // prepare, which the channel holds: the result-set information, then what an open reads (table information
  // under the open's rule, cursor information, index position), then for a live result its columns: the
  // table's own when allColumns, otherwise the result-set fields. 15002 for a reply that does not describe a
  // sound result; the cursor is left closed.
  void OpenRemoteResult(TNORVEXMessageBuffer& reply, bool live, bool allColumns);
  // After the statement ran again: BLOB buffers and filters let go of without remote calls, range and filters
  // off, the records read ahead dropped, then the cursor information of the execution reply.
  void ResetRemoteResult(TNORVEXMessageBuffer& reply);

 private:
  void UnpackResultSetInfo(TNORVEXMessageBuffer& reply);
  void UnpackResultSetFields(TNORVEXMessageBuffer& reply);
  // The computed columns' trees of a remote result, which its field definitions point into.
  std::vector<TNORVEXExprTree> FResultFieldTrees;
  // Record blocks: the reads (1270 to 1320; readOffset and the bookmark only where the request carries them),
  // the refresh and delete by bookmark, the add or update (code 1340 or 1350) by field values.
  int32_t RemoteReadRecordBlock(uint16_t code, int32_t readOffset, const uint8_t* bookmarkBuffer, bool resetPosition,
                                int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  void RemoteRefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  void RemoteDeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                               uint8_t* bookmarksBuffer);
  void RemoteWriteRecordBlock(uint16_t code, int32_t& written, const uint8_t* paramRecordBuffer,
                              uint8_t* recordBuffer, uint8_t* bookmarkBuffer);
  // The count, the records and the bookmarks of a refresh or delete.
  void PackRecordBlockAreas(TNORVEXRemoteChannel& channel, int32_t numRecords, const uint8_t* recordsBuffer,
                            const uint8_t* bookmarksBuffer);
  [[noreturn]] void RaiseMalformedReply();

  // Remote exchange: the code of the last request that moved or read through this cursor; the saved reply with
  // the entries not yet handed out, the request whose moves it serves (next or prior), and whether it holds a
  // result's rows from its beginning that came with the execution, none taken yet.
  uint16_t FLastRequestCode = 0;
  std::unique_ptr<TNORVEXMessageBuffer> FLocalReply;
  bool FLocalReplyHeld = false;
  uint16_t FLocalReplyCode = 0;
  bool FLocalReplyFromBeginning = false;
  // The password the server sent with the table information.
  std::string FRemotePassword;
  // The slot whose lock an edit took at its start (pessimistic protocol); 0 without one.
  int32_t FEditRecordNumber = 0;

  TNORVEXDatabaseManager& FDatabaseManager;
  TNORVEXTableManager* FTableManager = nullptr;
  int32_t FRemoteID = 0;
  std::string FTableName;
  std::string FErrorTableName;

  int32_t FLastDataUpdateStamp = 0;
  int32_t FLastIndexUpdateStamp = 0;
  int32_t FLastBlobUpdateStamp = 0;

  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FCachedUpdates = false;
  bool FRepairing = false;
  bool FAlteringStructure = false;
  bool FSuppressRecordIDs = false;
  bool FRecordIDsWrapped = false;  // an ID this cursor assigned followed the highest ID there is
  bool FSuppressTriggers = false;
  bool FSuppressFieldTrimming = false;
  void* FCacheErrorClientData = nullptr;
  pNORVEXCacheErrorCallback FCacheErrorCallback = nullptr;
  int64_t FMaxStreamSize = 0x7FFFFFFF;
  TNORVEXSessionManager* FCacheSessionManager = nullptr;
  TNORVEXDatabaseManager* FCacheDatabaseManager = nullptr;
  TNORVEXCursor* FCacheCursor = nullptr;  // owned by FCacheDatabaseManager
  std::unique_ptr<TNORVEXBaseObject> FCallbackRecordObject;
  std::unique_ptr<TNORVEXBaseObject> FCacheCallbackRecordObject;
  bool FNoCursorChangeDetection = false;

  std::unique_ptr<TNORVEXRecord> FCurrentRecord;
  std::unique_ptr<TNORVEXRecord> FLastRecord;
  std::unique_ptr<TNORVEXRecord> FScratchRecord;
  std::unique_ptr<TNORVEXRecord> FHashRecord;
  // CalcRecordHash's areas of one record, kept for their allocation.
  THashedBytes FHashedBytes;

  void* FSteppedProgressClientData = nullptr;
  pNORVEXCursorSteppedProgressCallback FSteppedProgressCallback = nullptr;
  void* FLogClientData = nullptr;
  pNORVEXCursorLogCallback FLogCallback = nullptr;
  void* FProgressClientData = nullptr;
  pNORVEXCursorProgressCallback FProgressCallback = nullptr;
  void* FDataLostClientData = nullptr;
  pNORVEXCursorDataLostCallback FDataLostCallback = nullptr;

  int32_t FSequenceNumber = 0;
  std::unique_ptr<TNORVEXPage> FCurrentPage;
  // The cached page FCurrentPage was last copied from by SetPosition, and its file's content stamp then: while
  // both still hold, the copy has the cached page's bytes and a step on the same leaf copies nothing. Null
  // whenever FCurrentPage was changed another way.
  const TNORVEXPage* FCurrentPageSource = nullptr;
  uint64_t FCurrentPageStamp = 0;
  // Leaf copies an exact search set aside when it moved to another leaf, each with its source and stamp as for
  // FCurrentPage: a look-up that lands on one of them again while the cache is unchanged swaps it in rather
  // than copying the leaf (look-ups into a small table keep meeting the same few leaves). Taken in turn.
  struct TLeafCopy {
    std::unique_ptr<TNORVEXPage> Page;
    const TNORVEXPage* Source = nullptr;
    uint64_t Stamp = 0;
  };
  std::array<TLeafCopy, 4> FLeafCopies;
  size_t FNextLeafCopy = 0;
  // Makes FCurrentPage a copy of the cached page, from a copy kept in FLeafCopies when one still holds it.
  void TakeLeafCopy(const TNORVEXPage& page);
  // Whether a copy taken from source at copyStamp still has the cached page's bytes: the same cached page, its
  // file's content stamp unmoved since, and the page not being changed (a dirty page changes before the stamp
  // moves).
  static bool CopyHoldsPage(const TNORVEXPage* copy, const TNORVEXPage* source, uint64_t copyStamp,
                            const TNORVEXPage& page);
  // Copies the cached page into FCurrentPage and records its source and stamp.
  void CopyLeaf(const TNORVEXPage& page);
  int32_t FCurKeyCounter = 0;
  uint8_t FCurIndexLevel = 1;
  std::array<int32_t, NORVEX_MAX_INDEX_LEVELS> FParentPages{};
  std::array<int32_t, NORVEX_MAX_INDEX_LEVELS> FIndexKeyCounters{};
  int32_t FCurRecordNumber = 0;

  std::string FIndexName;
  uint8_t FIndexPos = NORVEX_INDEX_POS_NONE;
  uint16_t FKeySize = 0;
  uint8_t FKeyFieldCount = 0;
  std::array<int16_t, NORVEX_MAX_KEY_FIELDS> FKeyFields{};
  uint8_t FKeyCompressionType = 0;
  bool FKeyDescending = false;
  bool FKeyUnique = false;
  bool FKeyCaseInsensitive = false;
  std::array<TNORVEXFieldDefinition*, NORVEX_MAX_KEY_FIELDS> FKeyFieldDefinitions{};
  std::array<bool, NORVEX_MAX_KEY_FIELDS> FKeyDescendingFields{};
  bool FNoKeyStatistics = false;
  // Set with the key's fields: none descends and none needs more than its bytes (a string field needs the
  // collation when the table has a locale; the text index always does).
  bool FKeyPlainBytes = false;
  bool FKeyHasStrings = false;
  // Keys of the primary index left aside by appends (DeferPrimaryKeys): FKeySize bytes each, and the slots.
  bool FDeferKeys = false;
  // By index position: whether the last key inserted there went behind every key of its leaf, so that the
  // next insert's descent compares each page's last key first.
  std::bitset<256> FInsertedAtEnd;
  std::vector<uint8_t> FDeferredKeys;
  std::vector<int32_t> FDeferredSlots;
  // Records held by AppendInKeyOrder, FRecordSize bytes each, and their keys of the primary index.
  bool FHoldRecords = false;
  bool FHeldAsTheyCame = false;  // past the memory bound: the held records go out in the order they came
  size_t FHeldRecordBytes = 0;   // see SetHeldRecordBytes
  size_t FArrivalBytes = 0;      // see DeferPrimaryKeys
  std::vector<uint8_t> FHeldRecords;
  std::vector<uint8_t> FHeldKeys;
  bool FEOF = false;
  bool FBOF = false;
  bool FReverseOrder = false;
  // A local cursor reading its index backwards (see SetReverseOrder).
  bool ReadsBackwards() const { return FReverseOrder && !IsRemote(); }
  // The position's number in the index (GetRecordNumber before it is turned for a backwards reader).
  int32_t IndexRecordNumber() const;
  // The moves the reader's first and last records are reached by: onto the first index position with BOF
  // set, or the last with EOF set.
  void PlaceAtEnd();
  void PlaceAtReaderEnd(bool first);
  // One record on in the reader's order, copied into the buffer (when given): NORVEX_EOF (NORVEX_BOF) at the
  // reader's end.
  int32_t StepReaderRecord(bool forward, uint8_t* recordBuffer);
  // After a seek found the first key equal over length in the index: onto the last one, the first in the
  // reader's order.
  void MoveToLastEqualKey(const uint8_t* key, uint16_t length);

  int32_t FBeginSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
  int32_t FFilterRecordCount = 0;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> FBeginBuffer{};
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> FEndBuffer{};
  bool FRangeInEffect = false;
  bool FFiltersInEffect = false;
  int32_t FFilterKeyPos = 0;
  // The cursor's set. With FAllUsedSlots (physical navigation without filters) the set is every slot from 1 to
  // the bitmap's bit count (the slots in use at the last rebuild) and the bitmap holds the free slots left
  // out, so that no change of one record costs a walk over the table.
  std::unique_ptr<TNORVEXSparseBitmap> FFilterBitmap;
  bool FAllUsedSlots = false;
  // While the bitmap is the data file's free slots as they stood at this stamp and nothing else changed it
  // since: a rebuild then applies only the slots freed and taken after (generation 0: no such copy).
  TNORVEXDataFile::TFreeSlotsStamp FFreeSlotsCopy;
  // The set built as a bitmap for FilterBitmap() while it is kept as every slot in use.
  mutable std::unique_ptr<TNORVEXSparseBitmap> FBuiltFilterBitmap;
  // While the set is exactly the bitmap of the one active filter (no range, its members all within the slots
  // in use): the set is read from that bitmap rather than copied into FFilterBitmap, so an activation of a
  // filter with few records costs no copy and no freeing of one. FFilterBitmap then holds nothing of use. A
  // change to the set itself takes a copy first; the filter freed meanwhile hands its bitmap to the cursor.
  const TNORVEXSparseBitmap* FSharedFilterSet = nullptr;
  // The bitmap the set is read from.
  const TNORVEXSparseBitmap& FilterSetBits() const {
    return FSharedFilterSet != nullptr ? *FSharedFilterSet : *FFilterBitmap;
  }
  // Makes FFilterBitmap the set again, copying the shared filter bitmap into it.
  void UnshareFilterSet();
  // Shares the bitmap of the one active filter as the set, with its count, when its members all lie within
  // the slots in use; false (nothing changed but the bitmap's bit count) otherwise.
  bool ShareFilterSet(TNORVEXSparseBitmap& bitmap, int32_t used);
  std::unique_ptr<TNORVEXSparseBitmap> FRangeBitmap;
  std::unique_ptr<TNORVEXSparseBitmap> FRecordIDBitmap;
  std::unique_ptr<TNORVEXSparseBitmap> FBlockOffsetBitmap;

  std::vector<std::unique_ptr<TNORVEXFieldDefinition>> FFieldDefinitions;  // position - 1
  uint32_t FLocaleID = 0;
  uint16_t FFieldCount = 0;
  uint16_t FRecordSize = 0;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasExpressionFields = false;
  bool FHasAutoIncFields = false;
  bool FCalculatingFields = false;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> FBookmarkBuffer{};
  int32_t FRecordCount = 0;
  bool FServerSynched = true;

  bool FTextParamsDirty = false;
  bool FTextParamsRead = false;

  int32_t FRecordsToRead = 1;
  int32_t FReadAheadRecords = 1;
  int32_t FReadAheadBlocks = 0;
  // Set while the filter keys' records are read by slot: the read-ahead follows the filter set from there
  // instead of the position (0: from the position).
  int32_t FReadAheadSlot = 0;
  // Set by an activation for its own rebuild of the filter keys, which alone gives the read lock back between
  // runs of misses: a rebuild inside a restart or a refresh keeps the lock the restart relies on.
  bool FFilterKeyRunsRelease = false;
  // Set while every slot is read in slot order (an index build), to the slot being read: a miss reads the
  // slots after it along, up to the cache's allowance (0: no such read).
  int32_t FSlotOrderSlot = 0;
  // Set while a leaf run (ReadLeafRun) reads a group of near slots: the records a miss reads in one call
  // (0: no run).
  int32_t FRunReadAhead = 0;
  bool FHoldsJoinCache = false;  // HoldJoinCache took the table's hold
  bool FHoldsReadAheadCache = false;  // HoldReadAheadCache(true) took the table's hold

  // ---- Positioning and navigation ----
  // The walk helpers; a descent ends on a leaf (held), with no root, or with a restart.
  enum class TDescent : uint8_t { dsLeaf, dsNoRoot, dsRestart };
  TDescent DescendIndex(const std::function<void(const TNORVEXPage&, int32_t&, int32_t&)>& choose,
                         TNORVEXPage*& leaf, int32_t& position, int32_t& ordinal);
  // Counts the keys of the leaves left of the page (indexes without key statistics).
  bool KeysLeftOfLeaf(const TNORVEXPage& leaf, int32_t& count, bool& restart);
  // Before repeating an operation: the read lock and change detection; 8965 at the second restart.
  void PrepareRestart(int32_t& restarts);
  // One record forward or backward (from an end flag onto the first or last record when fromEnd), the record
  // at the new position read. A read that finds the table changed by another process puts the cursor back on
  // the record it stood on, found again in the changed table, and moves again: the step was taken on pages
  // read before the change and may have led to a key the record no longer has.
  void MoveOneRecord(bool forward, bool fromEnd);
  // After ReadPositionRecord found the table changed: the end flags and slot as they were before the step,
  // range and filters refreshed, and the position found again from the current record, which is read again.
  void RestartFromCurrentRecord(bool bof, bool eof, int32_t recordNumber);
  // Makes the entry of the held leaf the current position.
  void SetPosition(const TNORVEXPage& page, int32_t keyCounter, int32_t ordinal);
  // The held copy of the current leaf page with the current key at the counter: re-read by number, or found
  // again (soft) when the copy went stale. skipFirstStep: the key stood on is gone and the position is
  // already the first step forward (backward).
  bool FetchCurrentLeaf(TNORVEXPage*& page, int32_t& ordinal, int32_t& keyCounter, bool forward,
                        bool& skipFirstStep, bool& restart);
  bool StepKey(bool forward, bool withRange, bool withFilter, TNORVEXPage*& page, int32_t& ordinal,
               int32_t& keyCounter, bool& restart, bool& moved);
  bool KeyVisible(const TNORVEXPage& page, int32_t keyCounter) const;
  bool KeyAboveEnd(const uint8_t* key) const { return CompareKeys(key, FEndBuffer.data(), FKeySize) > 0; }
  bool KeyBelowBegin(const uint8_t* key) const { return CompareKeys(key, FBeginBuffer.data(), FKeySize) < 0; }
  bool UsableFilterKeys() const;
  // At BOF (EOF): onto the first (last) visible record with the flag kept; false when on a record.
  bool KeepEndPosition();
  void SkipPhysical(int32_t count);
  void SkipFilterKeys(int32_t count);
  void SkipIndex(int32_t count);
  void GotoIndexEnd(bool first);
  int32_t RangeOrdinal(bool begin, bool& restart);
  void GotoRecordNumberByFilterKeys(int32_t recordNumber);
  void GotoRecordNumberInIndex(int32_t recordNumber);
  void PadRangeKey(uint8_t* key, int32_t fieldCount, bool high) const;
  void FillKeyBytes(uint8_t* key, int32_t length, bool high) const;
  // The free chain's slots, each a slot in use not yet in the bitmap, set in the bitmap (`found` counts them):
  // false when the table changed meanwhile.
  bool MarkFreeChain(TNORVEXSparseBitmap& bitmap, int32_t& found);

  int32_t FTotalReadAheads = 0;
  int32_t FTotalSizeReadAheads = 0;
  // ---- BLOBs ----
  const TNORVEXFieldDefinition& BlobField(int32_t fieldNum, bool usePhysicalFields) const;
  // The BLOB fields of the cursor, or of the table with usePhysicalFields.
  std::vector<const TNORVEXFieldDefinition*> BlobFields(bool usePhysicalFields) const;
  // One more open of the buffer whose negated handle the record holds; its size.
  int32_t OpenBlobAgain(const TNORVEXFieldDefinition& field, int32_t reference, uint8_t mode, bool systemBlob);
  // A new buffer for the record's BLOB field, in the cursor's table, not yet read.
  TNORVEXBlobBuffer* AddBlobBuffer(const TNORVEXFieldDefinition& field, const uint8_t* recordBuffer, uint8_t mode,
                                   bool systemBlob);
  void InternalOpenBlob(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer, uint8_t mode, bool systemBlob,
                        int32_t& newSize);
  void InternalFreeBlob(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer);
  // The record at the buffer's slot gives the buffer and the record buffer its block number and signature
  // again; 8708 when it is free or holds another record.
  void RereadBlobReference(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer, TNORVEXBlobBuffer& buffer);
  // The open buffer whose negated handle the field holds; 10030 when there is none of that field.
  TNORVEXBlobBuffer& OpenBlobOfField(const TNORVEXFieldDefinition& field, const uint8_t* recordBuffer) const;
  // Writes the handle back after a change, the field blank when the BLOB is empty.
  void PutBlobHandle(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer, const TNORVEXBlobBuffer& buffer,
                     bool recalculate);
  void ReleaseBlobBuffer(TNORVEXBlobBuffer* buffer) noexcept;
  // The buffers that take part in writing a record (not private copies; with an owner, only its BLOBs).
  std::vector<TNORVEXBlobBuffer*> RecordBlobBuffers(const uint8_t* ownerBuffer) const;
  // Reads the chain into the buffer; restart when a block fetch found the table changed (the read lock is
  // then held) or the first block carries another signature.
  void ReadBlob(TNORVEXBlobBuffer& buffer, bool& restart);
  void WriteBlob(TNORVEXBlobBuffer& buffer);
  void RemoveBlob(TNORVEXBlobBuffer& buffer);
  // A block of a chain, fetched again when a first fetch found the table changed.
  TNORVEXBlock* FetchBlock(int32_t blockNum, int32_t blocksToReadAhead);
  int64_t InternalGetBlobSpaceUsed(bool& restart);
  // The whole BLOB of the field as the token's value (a memo with a terminating zero), opened and freed again
  // on every path.
  void ReadBlobIntoToken(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer, TNORVEXExprToken* token,
                         bool memo);

  std::unique_ptr<TNORVEXHandleObjects> FBlobBuffers = std::make_unique<TNORVEXHandleObjects>(256, false);

  // ---- Properties ----
  const std::array<uint8_t, 256>* FCharMap = nullptr;

  // ---- Text index parameters ----
  TNORVEXLocaleStringList FTextStopWords;
  TNORVEXCharSet FTextSpaceChars;
  TNORVEXCharSet FTextIncludeChars;

  // ---- Filters ----
  // Compiles filter text into an evaluation tree (10051 on errors).
  TNORVEXExprTree CompileFilter(const char* filterExpr, const TNORVEXAddFilterOptions& options);
  // Checks and binds every field token of a prepared tree to this table's fields (10051).
  void BindFilterTokens(TNORVEXExprToken* tree) const;
  static bool VerifyFilterFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token);
  void InsertFilter(TNORVEXFilter* filter);
  // Callback filters take the new client data.
  void RepointCallbackFilters(void* newClientData);
  void RemoveFilter(TNORVEXFilter* filter);
  // DropFilter's work, the current record looked up again only with reposition.
  void RemoveFilters(int32_t filterHandle, bool reposition);
  // The filter's bitmap prepared for an evaluation (range, earlier filters), then the evaluation.
  void PrepareAndUpdateFilter(TNORVEXFilter& filter);
  // Evaluates again the active filters from the list position on that use the bitmaps of those ahead.
  void UpdateFiltersBehind(size_t position);
  size_t FilterPosition(const TNORVEXFilter* filter) const;
  // The batched reads of a scan's next records (filter_scan_batch.h).
  class TFilterScanBatch;
  // Reads a slot in physical order, once more when the read reports that the table changed.
  void ReadFilterRecord(int32_t slot, TNORVEXRecord*& record);
  // Visits the set bits (or every slot, all bits set first) in physical order: deleted records and those that
  // keep answers false for are cleared. Gives the read lock back every k records unless change detection is
  // strict.
  void ScanFilterRecords(TNORVEXSparseBitmap& bitmap, bool allSlots,
                         const std::function<bool(int32_t, uint8_t*)>& keep);
  // The key of the record's range bit and of its filter key.
  bool KeyInRange(const uint8_t* recordBuffer);
  // While a callback filter is active every read lock refreshes range and filters: what the callback answers
  // may change without the table changing.
  void RefreshCallbackFilters();
  bool FRefreshingCallbackFilters = false;
  bool FilterScanHoldsReadLock();
  void FilterScanReadLock();
  void FilterScanReadUnlock();
  TFilterScanLocks* FFilterScanLocks = nullptr;  // not owned; null: the cursor's own lock
  std::unique_ptr<TNORVEXHandleObjects> FFilterHandles;
  std::vector<TNORVEXFilter*> FFilters;  // owned; evaluation order
  double FFilterExecutionTime = 0;
  std::function<uint32_t()> FFilterTickSource;

  // ---- Filter key list ----
  std::vector<std::vector<uint8_t>> FFilterKeys;
  // The slot of each filter key's record, kept beside the keys while both are built and changed together;
  // a different size means the slots are not known.
  std::vector<int32_t> FFilterKeySlots;
  int32_t FFilterKeyIndexPos = 0;
  // A position deferred by DeferFilterKeyPosition: the key it stands on (KeySize bytes).
  bool FPositionDeferred = false;
  bool FWalksKeepReadLock = false;  // SetWalksKeepReadLock
  std::vector<uint8_t> FDeferredKey;
  // Key buffers of freed filter keys, kept for the next rebuild (a bounded number).
  std::vector<std::vector<uint8_t>> FSpareFilterKeys;

  // Header values of the closed table, read by the closed-table accessors.
  uint8_t FClosedHeader[512] = {};

  // ---- Seeking and bookmarks ----
  // The search shared by Find and IndexLocate in the active index: the key (built, the partial rule applied
  // and padded), the seek, the record loaded and checked, the last visible record after the last key. The
  // compare length is 0 for a whole-key seek.
  bool SeekKey(uint8_t* key, int32_t searchFieldCount, bool isSoftSeek, uint16_t partialLength,
               uint16_t& compareLength);
  int32_t FRestartCount = 0;

  // ---- Filter optimiser ----
  // The grading of one node (the index position is restored by the caller).
  TNORVEXOptimizeLevel GradeExpression(TNORVEXExprToken* nextToken, bool calculateCosts);
  // The ordinal of the first key at or after (begin) or last key at or before (end) the bound; 0 for none.
  int32_t KeyOrdinal(const uint8_t* bound, bool begin, bool& restart);
  // The key byte where the block of the key field holding the position starts (its not-null byte).
  int32_t KeyFieldBlockStart(int32_t position) const;
  // IncLastByte (up) and DecLastByte.
  bool StepLastByte(uint8_t* key, int32_t& position, bool up) const;
  int64_t FFilterRecordReads = 0;

 public:
  // ---- Record blocks ----
  // Many records per call, for a client that moves them in blocks. A records buffer holds numRecords record
  // buffers of RecordSize bytes back to back; a bookmarks buffer as many bookmarks of GetBookmarkSize bytes,
  // in the same order. Each operation runs under change detection and gives back a table read lock it took.
  //
  // The reads fill the buffers from their first slot in the active order: numRecords in is the number wanted,
  // out the number read. The result is 0, NORVEX_EOF when the view ended before the block was full, or
  // NORVEX_BOF for a backward read that reached the beginning (the records read still start at the first slot,
  // ascending). Slots past the count are cleared up to the one where the view ended.
  int32_t ReadFirstRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  int32_t ReadNextRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  int32_t ReadPriorRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  int32_t ReadLastRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  // From record number readOffset on (below 1: from the first record). Any offset costs at most one walk.
  int32_t ReadAbsoluteRecordBlock(int32_t readOffset, int32_t& numRecords, uint8_t* recordsBuffer,
                                  uint8_t* bookmarksBuffer);
  // From the record readOffset records past the bookmark's (1: the one after it; 0 or less: backwards, at most
  // to the first record). A bookmark that cannot be reached exactly reads nothing (NORVEX_EOF). With
  // resetPosition the cursor goes back to the bookmark (or the nearest record) afterwards.
  int32_t ReadBookmarkRecordBlock(int32_t readOffset, const uint8_t* bookmarkBuffer, bool resetPosition,
                                  int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  //
  // The writes and refreshes report per record in the record's header: status byte 0 (read, added, updated)
  // or 1 (deleted); 1 with NORVEX_KEYORRECDELETED in the record-number field when the bookmark no longer leads
  // to the record; 2 with the error code there when the record's operation failed (11047 for a failure that is
  // not an engine error). A failing record never stops the others.
  //
  // Each record read again at its bookmark (without lock), the bookmark written again.
  void RefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  // The parameter buffer holds every field of the cursor in field order from offset 0: a not-null byte and
  // DataSize bytes, or for a BLOB field a not-null byte, the 32-bit size and the 32-bit handle of its bytes in
  // the in-process block registry (RegisterParamBlock). The record is written from recordBuffer with the
  // values put in; on success recordBuffer holds the record as stored and bookmarkBuffer its bookmark.
  void AddRecordBlock(int32_t& recordsAdded, const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                      uint8_t* bookmarkBuffer);
  // The record at the bookmark, which must still be the one recordBuffer holds (its hash), is locked,
  // given the values and written back.
  void UpdateRecordBlock(int32_t& recordsUpdated, const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                         uint8_t* bookmarkBuffer);
  // The records at the bookmarks, each still as its slot holds it (its hash), are deleted.
  void DeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                         uint8_t* bookmarksBuffer);

 private:
  // Fills slots forward from the first (backward from the last, then moved to the front).
  int32_t FillRecordBlock(bool forward, int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  // Puts the parameter buffer's values into the record; the BLOB fields it opened are listed in opened.
  void PutRecordBlockFields(const uint8_t* paramRecordBuffer, uint8_t* recordBuffer, std::vector<int32_t>& opened);
  // Ends the opens PutRecordBlockFields made that are still open.
  void CancelRecordBlockBlobs(uint8_t* recordBuffer, std::vector<int32_t>& opened) noexcept;
};

}  // namespace norvex
