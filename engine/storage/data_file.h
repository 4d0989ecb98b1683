#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/sparse_bitmap.h"
#include "engine/storage/buffer_slab.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

class TNORVEXDataFile;

// The buffer of one record slot: RecordLength bytes in plain text, the 25-byte record header first. The slot is
// enciphered by itself on its way to the file and deciphered on its way back.
class TNORVEXRecord : public TNORVEXBuffer {
 public:
  explicit TNORVEXRecord(TNORVEXDataFile* dataFile);
  // A record buffer sized to the file's GetBufferSize whose bytes lie behind it, in the same allocation: a cache
  // that makes and frees a buffer per record read pays for one allocation each instead of two. With a slab,
  // the allocation is one of its slots when it has one of that size, and the bytes are left for the caller's
  // Initialize to clear; otherwise they come zeroed. The slab must outlive the record.
  static std::unique_ptr<TNORVEXRecord> Create(TNORVEXDataFile* dataFile, TNORVEXBufferSlab* slab = nullptr);
  // Every allocation starts with a prefix naming the slab it came from (null: the global operator new), so that
  // delete gives it back where it came from.
  static void* operator new(size_t size);
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* memory);

  // Deciphers the slot in place (encrypted table) and takes it, unless the buffer is held, dirty or
  // read-flagged.
  void Read(uint8_t* source) override;
  // Stores the slot and enciphers it in place (encrypted table).
  void Write(uint8_t* destination) override;

  // Byte 0: 0 record, 1 free slot on the chain, 3 cached update. Setting marks the buffer dirty.
  uint8_t GetStatus() const;
  void SetStatus(uint8_t value);
  // The next free slot of a free slot (0 at the end of the chain); 0 for any other status. A number that lies
  // outside the file raises the data file's corruption error (8962).
  int32_t GetNextFreeNumber() const;
  void SetNextFreeNumber(int32_t value);
  // The same bytes whatever the status: a copied record carries its slot's number there. Setting does not make
  // the buffer dirty.
  int32_t GetOriginalNumber() const;
  void SetOriginalNumber(int32_t value);
  int32_t GetID() const;
  void SetID(int32_t value);
  TMD5Digest GetHash() const;
  void SetHash(const TMD5Digest& value);

 private:
  TNORVEXRecord(TNORVEXDataFile* dataFile, TInlineBytes bytes);
  TNORVEXDataFile* DataFile() const;
};

// The data file of a table: its header, its field definitions and its record slots, read and written through
// the buffer cache. One per table manager, which owns it and works it under the table's locks.
//
// The header is never enciphered. For an encrypted table the field definitions are enciphered as one chain over
// all of them and every slot by itself, with the table manager's key.
class TNORVEXDataFile : public TNORVEXBufferedFile {
 public:
  // Checks a stored password digest when an encrypted table is opened: makes the matching password the
  // table's key, or raises 10498.
  using TDigestVerifier = std::function<void(const TMD5Digest& digest)>;
  // The local date-time now (days since 1899-12-30).
  using TClock = std::function<double()>;

  TNORVEXDataFile(const TNORVEXFileServices& services, TNORVEXTableServices* tableManager);
  ~TNORVEXDataFile() override;

  // The table manager's check of the stored password digest; without one an encrypted table does not open.
  void SetDigestVerifier(TDigestVerifier verifier) { FDigestVerifier = std::move(verifier); }
  // The clock the header's last-updated time is taken from (the local clock unless set).
  void SetClock(TClock clock) { FClock = std::move(clock); }
  // Whether the table is opened with header checks (the default). Without them (a table opened to be
  // verified or repaired) OpenFile also takes a header whose record length, BLOB field count, slot count or
  // field offsets cannot lay out a slot; every record transfer then raises 8961 until repair has mended them.
  void SetDoHeaderChecks(bool value) { FDoHeaderChecks = value; }

  // ---- Buffered file ----

  std::string GetProperFileName() const override;
  // Opens, reads and checks the header (12035 older version, 12036 newer version or unknown signature, 8961
  // more than 1024 fields, and with header checks a header whose counts cannot lay out the file or a field
  // outside the slot), has an encrypted table's password checked, reads the field definitions and sizes the
  // cache. A failed open leaves the file open for the table manager to close.
  void OpenFile() override;
  // Frees the field definitions, then closes.
  void CloseFile() override;
  // Creates the file empty with a new header (version 6, the engine's signature, no slots), dirty.
  void CreateFile() override;

  // A record buffer; 8961 while the header cannot lay out a slot. No record buffer exists in that state (the
  // header could not be used when the file was opened), so every record transfer comes here and is refused.
  std::unique_ptr<TNORVEXBuffer> CreateBuffer() override;
  // A record buffer from the cache's slab.
  std::unique_ptr<TNORVEXBuffer> CreateCacheBuffer() override;
  // 8962 with the table and database names.
  [[noreturn]] void CorruptError() override;
  // 9479 when the table holds the engine's maximum number of records or its file passed the maximum size.
  void CheckMaxBuffers() override;
  void IncNextBuffer() override;
  int32_t CalculateCapacity() override;
  // A cache of at least this many bytes, beyond the engine's limits (0: the limits alone); applied at the next
  // AdjustBuffers.
  void SetCacheFloor(int64_t bytes) { FCacheFloor = bytes; }
  int32_t CalculateReadAhead() override;
  // The bytes of the longest read-ahead run, which a cache of four times as many allows.
  static constexpr int64_t kLongestReadAheadBytes = 256 * 1024;
  int32_t GetIOBlockSize() const override { return FHeader.RecordLength; }
  int32_t GetBufferSize() const override { return FHeader.RecordLength; }
  int64_t GetHeaderSize() const override {
    return NORVEX_DATA_HEADER_SIZE + int64_t{NORVEX_FIELD_DEFINITION_SIZE} * FHeader.FieldCount;
  }
  int32_t GetIOBlocksUsed() const override { return FHeader.NextEndingRecord - 1; }
  int32_t GetLastUpdateStamp() const override { return FHeader.UpdateStamp; }
  uint8_t GetMRUBuffers() const override { return 4; }
  uint8_t GetBufferExpand() const override { return 64; }
  // What the cursor asks for within the allowance; 1 without a cursor.
  int32_t GetReadAheadBuffers(TNORVEXCursorServices* cursor, TNORVEXReadDirection direction) override;
  // The slots of about 4 KiB of the file (32 KiB while the cache holds every slot), at most the read-ahead
  // allowance, so that a small cache does not push out what it holds for neighbours that may never be asked
  // for.
  int32_t GetNeighbourBlocks() const override;
  // Reads the 512 bytes under the file's I/O section and clears IsDirty.
  void ReadHeader() override;
  // A remote table's header and field definitions as its server sent them (nothing is read or written).
  void TakeHeader(const uint8_t* header, const std::vector<TNORVEXFieldDefinition>& fields);
  // A remote table's counts as its server reported them; lastUpdated is a date-time.
  void TakeVariableInfo(int32_t recordsUsed, int32_t lastAutoIncID, double lastUpdated, int32_t recordCount);
  // When forced or dirty: raises the update stamp, stamps the last-updated time, writes the 512 bytes (with
  // IsDirty as it stands), marks the table written to and clears IsDirty. True when written.
  bool WriteHeader(bool force) override;
  void UpdateHeaderStamp() override;
  // Cuts the file after the field definitions and resets the counters; sizes and signatures stay.
  void ClearHeader() override;
  // 15878 for a locale the system does not have, else 8961 at the first fault of the definitions (recomputing
  // each field's data size and decimals first), the record length, the slots or the free-slot head.
  void CheckHeader() override;
  // Reports every fault through the cursor, one line each, and unless verifying only fixes what it can: in
  // memory (header and definitions then dirty), and a half-written last slot is cut off the file. True when
  // no fault was found.
  bool RepairHeader(TNORVEXCursorServices* cursor, bool verifyOnly) override;
  // Reads the header again; true when another writer raised its update stamp. A header that now describes
  // another layout (field count, record length) raises 8961.
  bool CheckForChanges() override;
  bool HeaderChanged() const override { return FHeader.IsDirty; }
  bool DefinitionsChanged() const override { return FFieldsAreDirty; }
  void MarkChanged(bool header, bool definitions) override {
    FHeader.IsDirty |= header;
    FFieldsAreDirty |= definitions;
  }

  // ---- Header fields ----

  const TNORVEXDataHeader& Header() const { return FHeader; }
  // The 512 bytes of the header as they would be written now.
  void GetHeader(uint8_t* header) const;
  int32_t GetRecordCount() const { return FHeader.RecordCount; }
  void SetRecordCount(int32_t value);
  void IncRecordCount();
  void DecRecordCount();
  uint16_t GetFieldCount() const { return FHeader.FieldCount; }
  uint16_t GetBlobFieldCount() const { return FHeader.BlobFieldCount; }
  int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
  void SetLastRecordID(int32_t value);
  // The next record ID: after 2147483647 comes 1.
  int32_t GetNextRecordID();
  int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
  void SetLastAutoIncID(int32_t value);
  int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
  void SetLastBlobSignature(int32_t value);
  int32_t GetNextBlobSignature();
  int32_t GetBlobBlockSize() const { return FHeader.BlobBlockSize; }
  int32_t GetIndexPageSize() const { return FHeader.IndexPageSize; }
  uint32_t GetLocaleID() const { return FHeader.LocaleID; }
  uint16_t GetUserMajorVersion() const { return FHeader.UserMajorVersion; }
  uint16_t GetUserMinorVersion() const { return FHeader.UserMinorVersion; }
  uint8_t GetVersionNum() const { return FHeader.VersionNum; }
  bool GetEncrypted() const { return FHeader.Encrypted; }
  const TMD5Digest& GetDigest() const { return FHeader.Digest; }
  const std::string& GetDescription() const { return FHeader.Description; }
  // A date-time.
  double GetLastUpdated() const { return FHeader.LastUpdated + NORVEX_DATE_DELTA; }
  bool HeaderIsDirty() const { return FHeader.IsDirty; }
  bool FieldsAreDirty() const { return FFieldsAreDirty; }

  // The slot the next appended record takes: the head of the free chain, else a new slot at the end. A chain
  // head outside the file raises 8962.
  int32_t GetNextFreeRecordNumber();
  void SetNextFreeRecordNumber(int32_t value);

  // ---- Free slots ----
  //
  // The slots on the free chain, kept one change at a time once a walk of the chain gave them: a slot freed
  // joins, a slot taken leaves. A header read from the file (opening, a change by another table manager, a
  // rollback) or taken whole, or a chain head set past these two calls, leaves them unknown until the next
  // walk, so that they never outlive the chain they stand for.
  bool FreeSlotsKnown() const { return FFreeSlotsKnown && FFreeSlotsHead == FHeader.NextFreeRecord; }
  const TNORVEXSparseBitmap& FreeSlots() const { return FFreeSlots; }
  int32_t FreeSlotCount() const { return FFreeSlotCount; }
  // Which state of the free slots a copy of them holds: every walk of the chain starts a generation (unique in
  // the process, 0 for none), and every slot freed or taken within it counts as one change.
  struct TFreeSlotsStamp {
    uint64_t Generation = 0;
    uint64_t Changes = 0;
  };
  // The state FreeSlots() holds now; only while FreeSlotsKnown().
  TFreeSlotsStamp FreeSlotsStamp() const { return {FFreeSlotsGeneration, FFreeSlotChanges}; }
  // Brings a copy of the free slots taken at stamp up to the state they hold now, applying only the slots freed
  // and taken since, and moves stamp along. False, with copy and stamp untouched, when the free slots are not
  // known or the changes since are no longer all kept (another generation, or more of them than the log
  // holds): the copy is then taken whole.
  bool CatchUpFreeSlots(TNORVEXSparseBitmap& copy, TFreeSlotsStamp& stamp) const;
  // The walk's slots (count of them), for the chain as it stands.
  void TakeFreeSlots(const TNORVEXSparseBitmap& slots, int32_t count);
  void ForgetFreeSlots() {
    FFreeSlotsKnown = false;
    ++FFreeSlotsEpoch;
  }
  // Changes at every ForgetFreeSlots: a walk that saw it change read a chain that may be gone.
  uint32_t FreeSlotsEpoch() const { return FFreeSlotsEpoch; }
  // The slot, just freed, heads the chain.
  void PushFreeRecord(int32_t slot);
  // The slot at the chain's head (or the slot past the end) is taken; next heads the chain.
  void PopFreeRecord(int32_t slot, int32_t next);

  // Stores what a table's creation or alteration sets (the description cut to 100 characters) and marks the
  // header dirty.
  void UpdateHeader(uint32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion, bool encrypted,
                    const TMD5Digest& digest, const std::string& description, int32_t indexPageSize,
                    int32_t blobBlockSize, int32_t lastAutoIncID);

  // ---- Field definitions ----

  // A new table's definitions: copies them, counts the BLOB fields (9498 past 256) and sets the record length
  // (9477 above 65534).
  void AddFields(int32_t count, const TNORVEXFieldDefinition* definitions);
  // Reads the definitions: one chain over 768 x FieldCount bytes for an encrypted table.
  void ReadFields();
  // Writes them when changed (one chain for an encrypted table); true when written.
  bool WriteFields();
  void FreeFieldDefinitions();
  // -1 and -2 give the RecordID and RecordHash pseudo-fields; otherwise position 1 .. FieldCount (null outside).
  TNORVEXFieldDefinition* GetFieldDefinitionByPos(int32_t pos);
  // The first definition with the number (its FieldPos set), the pseudo-fields for -1 and -2 and for their
  // 16-bit forms 65535 and 65534 (a pseudo definition's own FieldNum); null when none.
  TNORVEXFieldDefinition* GetFieldDefinitionByNumber(int32_t fieldNum);
  // By name, case ignored; "RecordID" and "RecordHash" give the pseudo-fields; null when none.
  TNORVEXFieldDefinition* GetFieldDefinitionByName(const std::string& name);
  // -1 for "RecordID", -2 for "RecordHash", the position of the named field, 0 when none.
  int32_t GetFieldNumber(const std::string& name);
  // Takes number, name, subtype, description, required flag, minimum, maximum and default; the record layout
  // stays.
  void UpdateFieldDefinitionByPos(int32_t pos, const TNORVEXFieldDefinition& definition);

  // ---- Locks (granted or released at once, or not) ----

  bool LockRecord(int32_t number);
  bool UnlockRecord(int32_t number);
  // Locks records first to first + count - 1 in one call, each then held as LockRecord holds it; false, with
  // none locked, when any of them is held by anyone.
  bool LockRecords(int32_t first, int32_t count);
  // Unlocks records first to first + count - 1, each locked by LockRecord, in one call: their lock bytes lie
  // next to one another. False, with none unlocked, when any of them is not held.
  bool UnlockRecords(int32_t first, int32_t count);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(int32_t semaphore);
  bool UnlockSemaphore(int32_t semaphore);

 private:
  // 12035 / 12036 / 8961 for a header this engine cannot use.
  void CheckOpenedHeader();
  // 8961 while the header's counts and the field offsets cannot lay out a slot.
  void CheckRecordLayout();
  void MarkDirty() { FHeader.IsDirty = true; }
  // Files a change of the known free slots: slot freed, or -slot taken.
  void LogFreeSlotChange(int32_t change);
  bool Encrypted() const { return FHeader.Encrypted; }

  TNORVEXDataHeader FHeader;
  bool FFieldsAreDirty = false;
  TNORVEXSparseBitmap FFreeSlots;
  int32_t FFreeSlotCount = 0;
  int32_t FFreeSlotsHead = 0;  // the chain head the slots stand for
  int64_t FCacheFloor = 0;
  bool FFreeSlotsKnown = false;
  uint32_t FFreeSlotsEpoch = 0;
  // The changes of the generation: the last slots freed (as the slot) and taken (as its negation), change n
  // (from 0) at n modulo the log's size.
  uint64_t FFreeSlotsGeneration = 0;
  uint64_t FFreeSlotChanges = 0;
  std::vector<int32_t> FFreeSlotLog;
  std::vector<std::unique_ptr<TNORVEXFieldDefinition>> FFieldDefinitions;  // position p at index p - 1
  TNORVEXFieldDefinition FRecordIDField;
  TNORVEXFieldDefinition FRecordHashField;
  TDigestVerifier FDigestVerifier;
  TClock FClock;
  bool FDoHeaderChecks = true;
};

}  // namespace norvex
