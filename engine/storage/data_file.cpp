/*
 * Keeps a table's data file: a header, a run of field definitions behind it, and fixed-length
 * records in numbered slots, with record buffers that decrypt on reading and encrypt on writing.
 * OpenFile reads and checks the header, has an encrypted table's digest verified, then loads the
 * fields and checks the record layout before it sets up the buffers. Header changes gather in
 * FHeader until WriteHeader stores them under a raised UpdateStamp, which CheckForChanges compares
 * to notice another writer. Deleted slots form a chain that starts in the header, mirrored in
 * memory by a bitmap with a log of changes. The lock calls turn record numbers into byte ranges of
 * the engine's lock layout.
 */
#include "engine/storage/data_file.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/io_section.h"
#include "engine/storage/lock_layout.h"

namespace norvex {

namespace {

// Field names compare as locale-0 texts with case ignored.
bool SameName(const std::string& a, const std::string& b) {
  return OSCompareStrings(0, a.c_str(), b.c_str(), 0, true) == 0;
}

const char kRecordIDName[] = "RecordID";
const char kRecordHashName[] = "RecordHash";
// The pseudo-fields' numbers -1 and -2 as a definition's 16-bit FieldNum holds them.
constexpr uint16_t kRecordIDStoredNum = 0xFFFF;
constexpr uint16_t kRecordHashStoredNum = 0xFFFE;

// Changes kept for the copies of the free slots: a copy further behind is taken whole.
constexpr uint64_t kFreeSlotLogSize = 256;

// Generations of free slots in the process, over every data file.
std::atomic<uint64_t> freeSlotsGenerations{0};

}  // namespace

// ---- TNORVEXRecord ----

TNORVEXRecord::TNORVEXRecord(TNORVEXDataFile* dataFile) : TNORVEXBuffer(dataFile) {}

TNORVEXRecord::TNORVEXRecord(TNORVEXDataFile* dataFile, TInlineBytes bytes) : TNORVEXBuffer(dataFile, bytes) {}

namespace {

// The prefix and the object head are rounded up to this, so that whatever follows them in the
// block stays aligned for any standard type. With an 8-byte pointer and an alignment of 16, the
// prefix takes (8 + 15) / 16 * 16 = 16 bytes.
constexpr size_t kAlign = alignof(std::max_align_t);
// Before each record object: the slab its allocation came from, or null.
constexpr size_t kSlabPrefix = (sizeof(TNORVEXBufferSlab*) + kAlign - 1) / kAlign * kAlign;

// Stores the slab at the start of the block and returns the address behind the prefix, where the
// object goes. operator delete steps back by the same kSlabPrefix, so both must agree on it.
void* WithPrefix(void* memory, TNORVEXBufferSlab* slab) {
  *static_cast<TNORVEXBufferSlab**>(memory) = slab;
  return static_cast<uint8_t*>(memory) + kSlabPrefix;
}

}  // namespace

// A record made by plain new carries the prefix too, with a null slab: operator delete reads the
// prefix of every record without knowing how it was made.
void* TNORVEXRecord::operator new(size_t size) { return WithPrefix(::operator new(kSlabPrefix + size), nullptr); }

// The prefix lies outside the object, so it is still readable after the destructor has run. It
// decides whether the block goes back to its slab or to the heap.
void TNORVEXRecord::operator delete(void* memory) {
  if (memory == nullptr) return;
  void* start = static_cast<uint8_t*>(memory) - kSlabPrefix;
  if (TNORVEXBufferSlab* slab = *static_cast<TNORVEXBufferSlab**>(start))
    slab->Release(start);
  else
    ::operator delete(start);
}

// Lays prefix, object and record bytes in one block, so a single release frees all three. Without
// a slab, or when the slab gives no block, the record comes from the heap.
std::unique_ptr<TNORVEXRecord> TNORVEXRecord::Create(TNORVEXDataFile* dataFile, TNORVEXBufferSlab* slab) {
  // A negative buffer size would turn into a huge size_t; it counts as 0 instead.
  const size_t size = static_cast<size_t>(std::max(dataFile->GetBufferSize(), 0));
  constexpr size_t kHead = (sizeof(TNORVEXRecord) + kAlign - 1) / kAlign * kAlign;
  const size_t whole = (kSlabPrefix + kHead + size + kAlign - 1) / kAlign * kAlign;
  void* start = slab != nullptr ? slab->Allocate(whole) : nullptr;
  if (start == nullptr) {
    // The prefix written below must name the real origin: with the slab left in it, delete would
    // release a heap block to the slab.
    slab = nullptr;
    start = ::operator new(whole);
  }
  void* memory = WithPrefix(start, slab);
  uint8_t* bytes = static_cast<uint8_t*>(memory) + kHead;
  // Heap memory arrives uninitialised, so the record's bytes are cleared here before the
  // constructor takes them over.
  if (slab == nullptr) std::memset(bytes, 0, size);
  try {
    return std::unique_ptr<TNORVEXRecord>(new (memory) TNORVEXRecord(dataFile, {bytes, static_cast<int32_t>(size)}));
  } catch (...) {
    // The constructor raised, so there is no object whose deletion would return the block; it goes
    // back by hand to wherever it came from.
    if (slab != nullptr)
      slab->Release(start);
    else
      ::operator delete(start);
    throw;
  }
}

TNORVEXDataFile* TNORVEXRecord::DataFile() const { return static_cast<TNORVEXDataFile*>(FBufferedFile); }

// Decrypts the block in source itself before the base class takes it in. This is limited to a
// buffer that has no users, no unsaved change and no read flag.
void TNORVEXRecord::Read(uint8_t* source) {
  if (FUseCount == 0 && !FIsDirty && !FReadFlag && DataFile()->GetEncrypted())
    DataFile()->TableManager()->Decrypt(source, DataFile()->GetIOBlockSize());
  TNORVEXBuffer::Read(source);
}

void TNORVEXRecord::Write(uint8_t* destination) {
  // The base class goes first, and encryption is then applied to destination rather than to
  // FBuffer, so the buffered record stays readable after it was written.
  TNORVEXBuffer::Write(destination);
  if (DataFile()->GetEncrypted()) DataFile()->TableManager()->Encrypt(destination, DataFile()->GetIOBlockSize());
}

uint8_t TNORVEXRecord::GetStatus() const { return GetU8(FBuffer + NORVEX_RECORD_STATUS_POS); }

void TNORVEXRecord::SetStatus(uint8_t value) {
  PutU8(FBuffer + NORVEX_RECORD_STATUS_POS, value);
  FIsDirty = true;
}

// The link to the next free slot means something only in a deleted record: the same bytes serve
// GetOriginalNumber, so any other status answers 0, which is also the end of the chain.
int32_t TNORVEXRecord::GetNextFreeNumber() const {
  if (GetStatus() != NORVEX_RECORD_DELETED) return 0;
  int32_t next = GetI32(FBuffer + NORVEX_RECORD_NEXTFREE_POS);
  // A link must name a slot in use by the file or be 0. With 10 slots used, 0 to 10 pass and 11
  // raises the corruption error instead of sending the chain outside the file.
  if (next < 0 || next > DataFile()->GetIOBlocksUsed()) DataFile()->CorruptError();
  return next;
}

void TNORVEXRecord::SetNextFreeNumber(int32_t value) {
  PutI32(FBuffer + NORVEX_RECORD_NEXTFREE_POS, value);
  FIsDirty = true;
}

int32_t TNORVEXRecord::GetOriginalNumber() const { return GetI32(FBuffer + NORVEX_RECORD_NEXTFREE_POS); }

// Shares its four bytes with the free-slot link, so a record can hold one or the other. Unlike the
// setters beside it, this one leaves FIsDirty as it was.
void TNORVEXRecord::SetOriginalNumber(int32_t value) { PutI32(FBuffer + NORVEX_RECORD_NEXTFREE_POS, value); }

int32_t TNORVEXRecord::GetID() const { return GetI32(FBuffer + NORVEX_RECORD_ID_POS); }

void TNORVEXRecord::SetID(int32_t value) {
  PutI32(FBuffer + NORVEX_RECORD_ID_POS, value);
  FIsDirty = true;
}

TMD5Digest TNORVEXRecord::GetHash() const {
  TMD5Digest hash;
  std::memcpy(hash.v, FBuffer + NORVEX_RECORD_HASH_POS, 16);
  return hash;
}

void TNORVEXRecord::SetHash(const TMD5Digest& value) {
  std::memcpy(FBuffer + NORVEX_RECORD_HASH_POS, value.v, 16);
  FIsDirty = true;
}

// ---- TNORVEXDataFile ----

TNORVEXDataFile::TNORVEXDataFile(const TNORVEXFileServices& services, TNORVEXTableServices* tableManager)
    : TNORVEXBufferedFile(services, tableManager), FClock(LocalDateTimeNow) {
  // The two pseudo-fields get ordinary definitions that point at fixed places in the record's own
  // head, so callers can handle them like fields that the table defines.
  FRecordIDField.FieldNum = kRecordIDStoredNum;
  FRecordIDField.FieldName = kRecordIDName;
  FRecordIDField.DataType = NORVEX_INTEGER;
  FRecordIDField.DataSize = 4;
  FRecordIDField.Offset = NORVEX_RECORD_ID_POS;
  FRecordHashField.FieldNum = kRecordHashStoredNum;
  FRecordHashField.FieldName = kRecordHashName;
  FRecordHashField.DataType = NORVEX_BYTES;
  FRecordHashField.SubType = 100;
  FRecordHashField.Length = 16;
  FRecordHashField.DataSize = 16;
  FRecordHashField.Offset = NORVEX_RECORD_HASH_POS;
}

TNORVEXDataFile::~TNORVEXDataFile() {
  // Only the file of a table that is not remote is closed here.
  if (!FTableManager->GetIsRemote()) {
    try {
      CloseFile();
    } catch (...) {
      // A destructor cannot raise; the handle goes back to the registry either way.
    }
  }
}

std::string TNORVEXDataFile::GetProperFileName() const { return FTableManager->GetProperTableName(); }

void TNORVEXDataFile::CorruptError() { RaiseTableError(NORVEX_FILECORRUPT); }

// Runs before any definition is read: OpenFile allocates and ReadFields sizes its run by
// FieldCount, so the count must be within bounds first.
void TNORVEXDataFile::CheckOpenedHeader() {
  CheckVersionAndSignature(FHeader.VersionNum, FHeader.FileSignature);
  if (FHeader.FieldCount > NORVEX_MAX_FIELDS) RaiseTableError(NORVEX_HEADERCORRUPT);
}

// Guards the use of record buffers: each field must lie within RecordLength, and NextEndingRecord,
// one more than the slots in use, must be at least 1.
void TNORVEXDataFile::CheckRecordLayout() {
  if (CheckDataHeaderLayout(FHeader) != 0 || FHeader.NextEndingRecord < 1) RaiseTableError(NORVEX_HEADERCORRUPT);
  for (const auto& field : FFieldDefinitions)
    if (CheckFieldInRecord(*field, FHeader.RecordLength) != 0) RaiseTableError(NORVEX_HEADERCORRUPT);
}

// The order matters: the header gives the field count and the digest, the digest is verified
// before the definitions are read, and the buffers come last because they depend on the record
// layout.
void TNORVEXDataFile::OpenFile() {
  TNORVEXBufferedFile::OpenFile();
  FHeader = TNORVEXDataHeader();
  FreeFieldDefinitions();
  ReadHeader();
  CheckOpenedHeader();
  if (FHeader.Encrypted) {
    // An encrypted table cannot be opened without a verifier. What the verifier returns is not
    // looked at, so it must raise to stop the opening.
    if (!FDigestVerifier) RaiseTableError(NORVEX_NOTSUFFTABLERIGHTS);
    FDigestVerifier(FHeader.Digest);
  }
  // ReadFields fills existing objects and refuses a list whose size differs from FieldCount, so
  // empty definitions are made first.
  for (uint16_t i = 0; i < FHeader.FieldCount; ++i)
    FFieldDefinitions.push_back(std::make_unique<TNORVEXFieldDefinition>());
  ReadFields();
  // With the checks turned off the table still opens, but CreateBuffer and CreateCacheBuffer run
  // the same check before they make a record.
  if (FDoHeaderChecks) CheckRecordLayout();
  InitializeBuffers();
}

void TNORVEXDataFile::CloseFile() {
  FreeFieldDefinitions();
  TNORVEXBufferedFile::CloseFile();
}

// Prepares the header in memory with no fields and no slots in use. It is marked dirty, so the
// next WriteHeader stores it; AddFields supplies the record layout.
void TNORVEXDataFile::CreateFile() {
  TNORVEXBufferedFile::CreateFile();
  FHeader = TNORVEXDataHeader();
  FreeFieldDefinitions();
  FHeader.VersionNum = NORVEX_FILE_VERSION;
  FHeader.FileSignature = FTableManager->GetEngineManager().SignatureDigest();
  FHeader.NextEndingRecord = 1;
  FHeader.IsDirty = true;
}

std::unique_ptr<TNORVEXBuffer> TNORVEXDataFile::CreateBuffer() {
  CheckRecordLayout();
  return TNORVEXRecord::Create(this);
}

// Takes the record from the file's own slab. Deleting such a record releases its block to
// FBufferSlab, so the slab must outlive the records made here.
std::unique_ptr<TNORVEXBuffer> TNORVEXDataFile::CreateCacheBuffer() {
  CheckRecordLayout();
  return TNORVEXRecord::Create(this, &FBufferSlab);
}

void TNORVEXDataFile::CheckMaxBuffers() {
  const TNORVEXEngineManager& engine = FTableManager->GetEngineManager();
  // The record test refuses at the limit, because a slot is about to be added: with a maximum of
  // 100, 99 used slots pass and 100 do not. A file exactly at the maximum size still passes.
  if (GetIOBlocksUsed() >= engine.FMaximumNumRecords || GetFileSize() > engine.FMaximumFileSize)
    RaiseTableError(NORVEX_TABLEFULL);
}

void TNORVEXDataFile::IncNextBuffer() {
  ++FHeader.NextEndingRecord;
  MarkDirty();
}

// Turns the cache's byte budget into a number of records. With a budget of 1,000,000 bytes,
// records of 300 bytes and a count limit of 2000, 3333 would fit and 2000 are allowed.
int32_t TNORVEXDataFile::CalculateCapacity() {
  const TNORVEXEngineManager& engine = FTableManager->GetEngineManager();
  int64_t count = FHeader.RecordLength > 0 ? engine.FMaxDataBufferSize / FHeader.RecordLength
                                           : engine.FMaxDataBufferCount;
  count = std::min<int64_t>(count, engine.FMaxDataBufferCount);
  // Applied after the count limit, so the floor can exceed it: 900,000 bytes of floor at 300 bytes
  // a record raise a count of 2000 to 3000.
  if (FCacheFloor > 0 && FHeader.RecordLength > 0) count = std::max<int64_t>(count, FCacheFloor / FHeader.RecordLength);
  return static_cast<int32_t>(std::clamp<int64_t>(count, 1, INT32_MAX));
}

int32_t TNORVEXDataFile::CalculateReadAhead() {
  // A quarter of the cache, up to what a walk uses while it is still in the processor's cache: one read of
  // megabytes costs hardly fewer cycles per record than reads of a quarter of one, but makes the records it
  // brought in memory misses again by the time the walk reaches them.
  const int32_t count = std::max(FCapacity / 4, 1);
  if (FHeader.RecordLength <= 0) return count;
  // count is at least 1, so the clamp's bounds cannot cross, and a record longer than the byte
  // limit still gives a read-ahead of 1.
  return static_cast<int32_t>(std::clamp<int64_t>(kLongestReadAheadBytes / FHeader.RecordLength, 1, count));
}

// Without a cursor nothing is known about the walk, so only the wanted record is read. Otherwise
// the cursor decides, with FReadAheadBuffers as its starting figure.
int32_t TNORVEXDataFile::GetReadAheadBuffers(TNORVEXCursorServices* cursor, TNORVEXReadDirection direction) {
  if (cursor == nullptr) return 1;
  return cursor->GetNumReadAheadRecords(FReadAheadBuffers, direction);
}

// Says how many neighbouring slots to read together; 1 means the wanted slot alone. For records of
// 100 bytes the group is 4096 / 100 = 40, or 32768 / 100 = 327 when the cache holds the whole
// file, before the limit by FReadAheadBuffers.
int32_t TNORVEXDataFile::GetNeighbourBlocks() const {
  constexpr int32_t kGroupBytes = 4096;
  if (FHeader.RecordLength <= 0) return 1;
  // Neighbours pay when the cache keeps them until they are asked for: in a cache that holds less than a
  // quarter of the slots, a walk in an order the slots do not follow would only push out what it holds (a walk
  // in the slots' order has the cursor's read-ahead).
  if (int64_t{FCapacity} * 4 < GetIOBlocksUsed()) return 1;
  // A work table of this session's own is walked in the order of its keys (groups, distinct values), not its
  // slots: unless the cache holds every slot, the neighbours would push out the groups it keeps.
  if (FTableManager->GetPrivate() && FCapacity < GetIOBlocksUsed()) return 1;
  // A cache that holds every slot keeps whatever a walk reads until the walk asks for it: there a wider group
  // reads the file in fewer calls, each of which takes the table's read lock and checks its header.
  constexpr int32_t kWholeFileGroupBytes = 32768;
  const int32_t bytes = FCapacity >= GetIOBlocksUsed() ? kWholeFileGroupBytes : kGroupBytes;
  // A record longer than the group gives 0 by the division and is raised to 1. The inner max keeps
  // the upper bound from falling below the lower one.
  return std::clamp(bytes / FHeader.RecordLength, 1, std::max(FReadAheadBuffers, 1));
}

// Replaces FHeader with what the file holds, so header changes not yet written are lost. The
// free-slot bitmap is forgotten too, as the chain may have changed since it was taken.
void TNORVEXDataFile::ReadHeader() {
  uint8_t page[NORVEX_DATA_HEADER_SIZE];
  {
    TNORVEXIOSection section(*this);
    Seek(0);
    Read(page, NORVEX_DATA_HEADER_SIZE, false);
  }
  ReadDataHeader(page, FHeader);
  FHeader.IsDirty = false;
  ForgetFreeSlots();
}

// Takes header and definitions from the caller instead of the file. FieldCount is set from the
// list afterwards, so the two agree whatever the header bytes said.
void TNORVEXDataFile::TakeHeader(const uint8_t* header, const std::vector<TNORVEXFieldDefinition>& fields) {
  ReadDataHeader(header, FHeader);
  FHeader.IsDirty = false;
  ForgetFreeSlots();
  FFieldDefinitions.clear();
  for (const TNORVEXFieldDefinition& field : fields)
    FFieldDefinitions.push_back(std::make_unique<TNORVEXFieldDefinition>(field));
  FHeader.FieldCount = static_cast<uint16_t>(FFieldDefinitions.size());
  FFieldsAreDirty = false;
}

void TNORVEXDataFile::TakeVariableInfo(int32_t recordsUsed, int32_t lastAutoIncID, double lastUpdated,
                                       int32_t recordCount) {
  // The header stores the next slot to append, not the number in use: 10 used slots give 11.
  FHeader.NextEndingRecord = recordsUsed + 1;
  FHeader.LastAutoIncID = lastAutoIncID;
  FHeader.LastUpdated = lastUpdated - NORVEX_DATE_DELTA;
  FHeader.RecordCount = recordCount;
  ForgetFreeSlots();
}

bool TNORVEXDataFile::WriteHeader(bool force) {
  if (!force && !FHeader.IsDirty) return false;
  // Raised before the page is encoded, so the stored header carries the new stamp and other
  // openers see a difference in CheckForChanges.
  ++FHeader.UpdateStamp;
  FHeader.LastUpdated = FClock() - NORVEX_DATE_DELTA;
  uint8_t page[NORVEX_DATA_HEADER_SIZE];
  WriteDataHeader(page, FHeader);
  {
    TNORVEXIOSection section(*this);
    Seek(0);
    Write(page, NORVEX_DATA_HEADER_SIZE);
  }
  FTableManager->SetWrittenTo(true);
  // Cleared only after the write: if that raises, the header stays dirty and a later call tries
  // again.
  FHeader.IsDirty = false;
  return true;
}

// Announces a change without writing the header itself. A following WriteHeader raises the stamp
// once more: 7 becomes 8 here and 9 in the file.
void TNORVEXDataFile::UpdateHeaderStamp() {
  ++FHeader.UpdateStamp;
  MarkDirty();
  FTableManager->SetWrittenTo(true);
}

// Empties the table's counters and the free chain, so that the next slot is 1 again. The field
// count and record length are not reset here.
void TNORVEXDataFile::ClearHeader() {
  TNORVEXBufferedFile::ClearHeader();
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeRecord = 0;
  FHeader.NextEndingRecord = 1;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  ForgetFreeSlots();
  MarkDirty();
}

// Rereads the header and returns true if its stamp differs from the one held. Since ReadHeader
// overwrites FHeader, unwritten header changes do not survive a successful call.
bool TNORVEXDataFile::CheckForChanges() {
  // A refused header is not taken: the next check compares against the layout the table was opened with.
  const TNORVEXDataHeader previous = FHeader;
  const bool freeSlotsKnown = FFreeSlotsKnown;
  const uint32_t freeSlotsEpoch = FFreeSlotsEpoch;
  ReadHeader();
  // Definitions and record buffers in memory were made for the old field count and record length,
  // so a header that differs in either cannot be adopted while the table is open.
  if (FHeader.FieldCount != previous.FieldCount || FHeader.RecordLength != previous.RecordLength ||
      CheckDataHeaderLayout(FHeader) != 0 || FHeader.NextEndingRecord < 1) {
    FHeader = previous;
    FFreeSlotsKnown = freeSlotsKnown;
    FFreeSlotsEpoch = freeSlotsEpoch;
    RaiseTableError(NORVEX_HEADERCORRUPT);
  }
  if (FHeader.UpdateStamp != previous.UpdateStamp) return true;
  // Nobody else wrote: the chain is the one the free slots stand for.
  FFreeSlotsKnown = freeSlotsKnown;
  FFreeSlotsEpoch = freeSlotsEpoch;
  return false;
}

// ---- Header fields ----

void TNORVEXDataFile::GetHeader(uint8_t* header) const { WriteDataHeader(header, FHeader); }

// An equal value returns early and leaves the header clean, which spares a needless write and
// stamp change. The other setters that compare first work the same way.
void TNORVEXDataFile::SetRecordCount(int32_t value) {
  if (FHeader.RecordCount == value) return;
  FHeader.RecordCount = value;
  MarkDirty();
}

void TNORVEXDataFile::IncRecordCount() {
  ++FHeader.RecordCount;
  MarkDirty();
}

void TNORVEXDataFile::DecRecordCount() {
  --FHeader.RecordCount;
  MarkDirty();
}

void TNORVEXDataFile::SetLastRecordID(int32_t value) {
  if (FHeader.LastRecordID == value) return;
  FHeader.LastRecordID = value;
  MarkDirty();
}

// The counter is advanced before it is returned, so LastRecordID is the last number given out, not
// the next one.
int32_t TNORVEXDataFile::GetNextRecordID() {
  FHeader.LastRecordID = WrapIncInteger(FHeader.LastRecordID);
  MarkDirty();
  return FHeader.LastRecordID;
}

void TNORVEXDataFile::SetLastAutoIncID(int32_t value) {
  if (FHeader.LastAutoIncID == value) return;
  FHeader.LastAutoIncID = value;
  MarkDirty();
}

void TNORVEXDataFile::SetLastBlobSignature(int32_t value) {
  if (FHeader.LastBlobSignature == value) return;
  FHeader.LastBlobSignature = value;
  MarkDirty();
}

int32_t TNORVEXDataFile::GetNextBlobSignature() {
  FHeader.LastBlobSignature = WrapIncInteger(FHeader.LastBlobSignature);
  MarkDirty();
  return FHeader.LastBlobSignature;
}

// Only looks, and takes nothing. An empty chain leads to the slot behind the last one: with 10 in
// use, 11. The caller then claims the slot with PopFreeRecord or, for an appended one,
// IncNextBuffer.
int32_t TNORVEXDataFile::GetNextFreeRecordNumber() {
  if (FHeader.NextFreeRecord == 0) return FHeader.NextEndingRecord;
  if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > GetIOBlocksUsed()) CorruptError();
  return FHeader.NextFreeRecord;
}

void TNORVEXDataFile::SetNextFreeRecordNumber(int32_t value) {
  if (FHeader.NextFreeRecord == value) return;
  FHeader.NextFreeRecord = value;
  MarkDirty();
}

void TNORVEXDataFile::TakeFreeSlots(const TNORVEXSparseBitmap& slots, int32_t count) {
  FFreeSlots.Assign(slots);
  FFreeSlotCount = count;
  FFreeSlotsHead = FHeader.NextFreeRecord;
  FFreeSlotsKnown = true;
  // The counter is shared by all data files in the process, so a stamp taken from an earlier
  // bitmap, or from another file's, cannot match this one.
  FFreeSlotsGeneration = ++freeSlotsGenerations;
  FFreeSlotChanges = 0;
}

// Keeps the latest changes in a ring: a freed slot is logged as its number, a taken one as the
// negative. Slot numbers start at 1, so the sign is never in doubt.
void TNORVEXDataFile::LogFreeSlotChange(int32_t change) {
  if (FFreeSlotLog.empty()) FFreeSlotLog.resize(kFreeSlotLogSize);
  FFreeSlotLog[FFreeSlotChanges % kFreeSlotLogSize] = change;
  ++FFreeSlotChanges;
}

bool TNORVEXDataFile::CatchUpFreeSlots(TNORVEXSparseBitmap& copy, TFreeSlotsStamp& stamp) const {
  // False means the copy must be taken whole. A copy 256 changes behind can still be replayed; at
  // 257 its oldest missing entry has been overwritten. The test for a stamp ahead of the log also
  // keeps the unsigned subtraction from wrapping.
  if (!FreeSlotsKnown() || stamp.Generation != FFreeSlotsGeneration || stamp.Changes > FFreeSlotChanges ||
      FFreeSlotChanges - stamp.Changes > kFreeSlotLogSize)
    return false;
  // Replays in order, because a slot may have been freed and taken again. From 300 to 310 changes,
  // entries 44 to 53 of the ring are applied.
  for (uint64_t change = stamp.Changes; change < FFreeSlotChanges; ++change) {
    const int32_t slot = FFreeSlotLog[change % kFreeSlotLogSize];
    if (slot > 0)
      copy.SetBit(slot);
    else
      copy.ClearBit(-slot, false);
  }
  stamp.Changes = FFreeSlotChanges;
  return true;
}

// Makes slot the head of the chain and mirrors that in the bitmap. The slot's own link to the
// former head is not written here; the caller must store it in the record.
void TNORVEXDataFile::PushFreeRecord(int32_t slot) {
  // Asked before the header's head moves, while FFreeSlotsHead and the header still describe the
  // same state. An unknown bitmap is left alone and only the chain changes.
  const bool known = FreeSlotsKnown();
  SetNextFreeRecordNumber(slot);
  if (!known) return;
  FFreeSlotsHead = slot;
  // A bit already set must not be counted or logged twice, or FFreeSlotCount would drift from the
  // bitmap.
  if (FFreeSlots.BitSet(slot)) return;
  if (slot > FFreeSlots.BitCount()) FFreeSlots.SetBitCount(slot);
  FFreeSlots.SetBit(slot);
  ++FFreeSlotCount;
  LogFreeSlotChange(slot);
}

// Takes slot off the chain's head. next is the link the caller read from that record; 0 leaves the
// chain empty, and later records are appended.
void TNORVEXDataFile::PopFreeRecord(int32_t slot, int32_t next) {
  const bool known = FreeSlotsKnown();
  SetNextFreeRecordNumber(next);
  if (!known) return;
  FFreeSlotsHead = next;
  if (!FFreeSlots.BitSet(slot)) return;
  FFreeSlots.ClearBit(slot, false);
  --FFreeSlotCount;
  LogFreeSlotChange(-slot);
}

void TNORVEXDataFile::UpdateHeader(uint32_t localeID, uint16_t userMajorVersion, uint16_t userMinorVersion,
                                   bool encrypted, const TMD5Digest& digest, const std::string& description,
                                   int32_t indexPageSize, int32_t blobBlockSize, int32_t lastAutoIncID) {
  FHeader.LocaleID = localeID;
  FHeader.UserMajorVersion = userMajorVersion;
  FHeader.UserMinorVersion = userMinorVersion;
  FHeader.Encrypted = encrypted;
  FHeader.Digest = digest;
  // A longer description is cut to the header's limit without an error.
  FHeader.Description = description.substr(0, NORVEX_MAX_DESCRIPTION);
  FHeader.IndexPageSize = indexPageSize;
  FHeader.BlobBlockSize = blobBlockSize;
  FHeader.LastAutoIncID = lastAutoIncID;
  MarkDirty();
}

// ---- Field definitions ----

void TNORVEXDataFile::AddFields(int32_t count, const TNORVEXFieldDefinition* definitions) {
  // Definitions are checked and laid out in local lists first. A refused set raises before any
  // member is touched, so the current fields stay valid.
  if (count < 0 || count > NORVEX_MAX_FIELDS) RaiseTableError(NORVEX_FLDLIMIT);
  std::vector<std::unique_ptr<TNORVEXFieldDefinition>> fields;
  std::vector<const TNORVEXFieldDefinition*> pointers;
  uint16_t blobFields = 0;
  for (int32_t i = 0; i < count; ++i) {
    fields.push_back(std::make_unique<TNORVEXFieldDefinition>(definitions[i]));
    pointers.push_back(fields.back().get());
    if (definitions[i].DataType == NORVEX_BLOB) {
      if (blobFields == NORVEX_MAX_BLOB_FIELDS) RaiseTableError(NORVEX_BLOBLIMIT);
      ++blobFields;
    }
  }
  // Held in 64 bits so that the limit is tested on the full length, before the cast to the
  // header's 16-bit field could cut it.
  int64_t length = CalculateRecordLength(pointers.data(), count);
  if (length > NORVEX_MAX_RECORD_LENGTH) RaiseTableError(NORVEX_RECTOOBIG);
  FFieldDefinitions = std::move(fields);
  FHeader.FieldCount = static_cast<uint16_t>(count);
  FHeader.BlobFieldCount = blobFields;
  FHeader.RecordLength = static_cast<uint16_t>(length);
  MarkDirty();
  FFieldsAreDirty = true;
}

void TNORVEXDataFile::ReadFields() {
  if (static_cast<int32_t>(FFieldDefinitions.size()) != FHeader.FieldCount) CorruptError();
  const int32_t size = NORVEX_FIELD_DEFINITION_SIZE * FHeader.FieldCount;
  // The run starts directly behind the header, and definition i lies i times the definition size
  // into it, so the order on disk is the order of field positions.
  ReadDefinitionRun(NORVEX_DATA_HEADER_SIZE, size, Encrypted(), [this](const uint8_t* bytes) {
    for (uint16_t i = 0; i < FHeader.FieldCount; ++i)
      ReadDiskFieldDefinition(bytes + i * NORVEX_FIELD_DEFINITION_SIZE, *FFieldDefinitions[i]);
  });
  FFieldsAreDirty = false;
}

bool TNORVEXDataFile::WriteFields() {
  if (!FFieldsAreDirty) return false;
  const int32_t size = NORVEX_FIELD_DEFINITION_SIZE * FHeader.FieldCount;
  WriteDefinitionRun(NORVEX_DATA_HEADER_SIZE, size, Encrypted(), [this](uint8_t* bytes) {
    for (uint16_t i = 0; i < FHeader.FieldCount; ++i)
      WriteDiskFieldDefinition(bytes + i * NORVEX_FIELD_DEFINITION_SIZE, *FFieldDefinitions[i]);
  });
  // Reached only when the run was written; after an exception the fields stay dirty and can be
  // written again.
  FFieldsAreDirty = false;
  return true;
}

void TNORVEXDataFile::FreeFieldDefinitions() { FFieldDefinitions.clear(); }

// Positions count from 1, with -1 and -2 for the pseudo-fields. Position 0 and positions beyond
// the list give null, which callers must expect.
TNORVEXFieldDefinition* TNORVEXDataFile::GetFieldDefinitionByPos(int32_t pos) {
  if (pos == -1) return &FRecordIDField;
  if (pos == -2) return &FRecordHashField;
  if (pos < 1 || pos > static_cast<int32_t>(FFieldDefinitions.size())) return nullptr;
  return FFieldDefinitions[static_cast<size_t>(pos - 1)].get();
}

TNORVEXFieldDefinition* TNORVEXDataFile::GetFieldDefinitionByNumber(int32_t fieldNum) {
  // A pseudo-field's own definition stores its number in 16 bits: -1 and -2 come back as 65535 and 65534.
  if (fieldNum == -1 || fieldNum == kRecordIDStoredNum) return &FRecordIDField;
  if (fieldNum == -2 || fieldNum == kRecordHashStoredNum) return &FRecordHashField;
  // Fields are mostly numbered by their position: that one is looked at first.
  if (fieldNum >= 1 && static_cast<size_t>(fieldNum) <= FFieldDefinitions.size()) {
    TNORVEXFieldDefinition* field = FFieldDefinitions[static_cast<size_t>(fieldNum) - 1].get();
    if (field->FieldNum == fieldNum) {
      field->FieldPos = static_cast<uint16_t>(fieldNum);
      return field;
    }
  }
  // Needed when numbers and positions differ. With fields numbered 1, 3, 2, a search for 3 finds
  // number 2 at position 3, then meets 3 here at position 2 and records that in FieldPos.
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (FFieldDefinitions[i]->FieldNum == fieldNum) {
      FFieldDefinitions[i]->FieldPos = static_cast<uint16_t>(i + 1);
      return FFieldDefinitions[i].get();
    }
  }
  return nullptr;
}

// The pseudo-fields are compared first, so a table field with one of their names cannot be reached
// by name.
TNORVEXFieldDefinition* TNORVEXDataFile::GetFieldDefinitionByName(const std::string& name) {
  if (SameName(name, kRecordIDName)) return &FRecordIDField;
  if (SameName(name, kRecordHashName)) return &FRecordHashField;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (SameName(FFieldDefinitions[i]->FieldName, name)) {
      FFieldDefinitions[i]->FieldPos = static_cast<uint16_t>(i + 1);
      return FFieldDefinitions[i].get();
    }
  }
  return nullptr;
}

// Returns the field's position, fit for GetFieldDefinitionByPos, and not its stored FieldNum; the
// two can differ. 0 means no such field.
int32_t TNORVEXDataFile::GetFieldNumber(const std::string& name) {
  if (SameName(name, kRecordIDName)) return -1;
  if (SameName(name, kRecordHashName)) return -2;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    if (SameName(FFieldDefinitions[i]->FieldName, name)) return static_cast<int32_t>(i + 1);
  return 0;
}

// Copies only what leaves the record layout as it is: type, length, size and offset are not taken
// over, so existing records still read correctly. Pseudo-fields and unknown positions are ignored
// silently.
void TNORVEXDataFile::UpdateFieldDefinitionByPos(int32_t pos, const TNORVEXFieldDefinition& definition) {
  TNORVEXFieldDefinition* field = GetFieldDefinitionByPos(pos);
  if (field == nullptr || pos < 1) return;
  field->FieldNum = definition.FieldNum;
  field->FieldName = definition.FieldName;
  field->SubType = definition.SubType;
  field->Description = definition.Description;
  field->Required = definition.Required;
  field->Minimum = definition.Minimum;
  field->Maximum = definition.Maximum;
  field->Default = definition.Default;
  FFieldsAreDirty = true;
}

// ---- Locks ----

bool TNORVEXDataFile::LockRecord(int32_t number) {
  return LockRegion(RecordLockByte(FTableManager->GetEngineManager().LockLayout(), number), 1, true);
}

bool TNORVEXDataFile::UnlockRecord(int32_t number) {
  return LockRegion(RecordLockByte(FTableManager->GetEngineManager().LockLayout(), number), 1, false);
}

bool TNORVEXDataFile::LockRecords(int32_t first, int32_t count) {
  // Refuses a run whose last record number would pass INT32_MAX, with the test arranged so that it
  // cannot overflow itself: from INT32_MAX a count of 1 passes and 2 does not.
  if (count < 1 || first < 1 || first > INT32_MAX - (count - 1)) return false;
  // Record r's byte lies below record r - 1's: the run starts at the byte of its last record.
  const TNORVEXLockLayout& layout = FTableManager->GetEngineManager().LockLayout();
  // For records 5 to 7 the run starts at record 7's byte and covers three bytes upwards, ending
  // with record 5's.
  return LockRegionRun(RecordLockByte(layout, int64_t{first} + count - 1), count);
}

// Computes the range just as LockRecords does, so the same first and count name the same bytes.
bool TNORVEXDataFile::UnlockRecords(int32_t first, int32_t count) {
  if (count < 1 || first < 1 || first > INT32_MAX - (count - 1)) return false;
  // Record r's byte lies below record r - 1's: the run starts at the byte of its last record.
  const TNORVEXLockLayout& layout = FTableManager->GetEngineManager().LockLayout();
  return UnlockRegionRun(RecordLockByte(layout, int64_t{first} + count - 1), count);
}

// The table lock is a range with its own offset and length in the layout, and UnlockTable must
// name the same one.
bool TNORVEXDataFile::LockTable() {
  TNORVEXLockRange range = TableLockRange(FTableManager->GetEngineManager().LockLayout());
  return LockRegion(range.Offset, range.Length, true);
}

bool TNORVEXDataFile::UnlockTable() {
  TNORVEXLockRange range = TableLockRange(FTableManager->GetEngineManager().LockLayout());
  return LockRegion(range.Offset, range.Length, false);
}

// Each semaphore number maps to a single byte of the lock layout, so different semaphores can be
// held independently.
bool TNORVEXDataFile::LockSemaphore(int32_t semaphore) {
  return LockRegion(SemaphoreLockByte(FTableManager->GetEngineManager().LockLayout(), semaphore), 1, true);
}

bool TNORVEXDataFile::UnlockSemaphore(int32_t semaphore) {
  return LockRegion(SemaphoreLockByte(FTableManager->GetEngineManager().LockLayout(), semaphore), 1, false);
}

}  // namespace norvex
