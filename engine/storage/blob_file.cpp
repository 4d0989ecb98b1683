/*
 * Stores the BLOB data of a table in equal-sized blocks behind a file header. A block is decoded
 * from its raw bytes by Read, changed in memory through setters that mark it dirty, and encoded
 * again by Write. Lengths and links that come from disk are checked when a getter hands them out,
 * and bad ones raise a corruption error. The file object keeps its header in memory the same way,
 * with a dirty flag that WriteHeader acts on and clears. An update stamp in that header lets
 * CheckForChanges notice that the file has been written since the last read.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/header_repair_log.h"
#include "engine/storage/io_section.h"

namespace norvex {

// ---- TNORVEXBlock ----

TNORVEXBlock::TNORVEXBlock(TNORVEXBlobFile* blobFile) : TNORVEXBuffer(blobFile) {
  ResizeFileBuffer(DataAreaSize());
  // FSize counts the bytes in use, not the room allocated, so a new block starts at zero.
  FSize = 0;
}

// The cast holds because the constructor accepts nothing but a TNORVEXBlobFile.
TNORVEXBlobFile* TNORVEXBlock::BlobFile() const { return static_cast<TNORVEXBlobFile*>(FBufferedFile); }

int32_t TNORVEXBlock::DataAreaSize() const { return BlobFile()->GetDataAreaSize(); }

void TNORVEXBlock::Copy(const TNORVEXBuffer& other) {
  TNORVEXBuffer::Copy(other);
  const auto* block = dynamic_cast<const TNORVEXBlock*>(&other);
  // Another kind of buffer has no block header or data area to take, so the base class copy is all
  // it gets.
  if (block == nullptr) return;
  FHeader = block->FHeader;
  std::memcpy(FBuffer, block->FBuffer, static_cast<size_t>(DataAreaSize()));
  FSize = std::min<int32_t>(FHeader.Length, DataAreaSize());
}

// The buffer is resized before it is cleared, since the clearing covers the whole data area. A
// fresh header keeps a reused buffer from carrying over old links and lengths.
void TNORVEXBlock::Initialize(uint8_t definitionPosition) {
  ResizeFileBuffer(DataAreaSize());
  TNORVEXBuffer::Initialize(definitionPosition);
  std::memset(FBuffer, 0, static_cast<size_t>(DataAreaSize()));
  FHeader = TNORVEXBlockHeader();
  FSize = 0;
}

void TNORVEXBlock::Read(uint8_t* source) {
  // A block that is in use or has unsaved changes keeps its memory contents, which may be newer
  // than source. FReadFlag has the same effect for one call, then is cleared.
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  TNORVEXBlobFile* file = BlobFile();
  // Decryption works in place on the whole block, header included, so it must come before the
  // header is decoded, and the caller's bytes are changed.
  if (file->TableManager()->GetEncrypted()) file->TableManager()->Decrypt(source, file->GetIOBlockSize());
  ReadBlockHeader(source, FHeader);
  std::memcpy(FBuffer, source + NORVEX_BLOCK_HEADER_SIZE, static_cast<size_t>(DataAreaSize()));
  // A length beyond the data area is refused when it is used (GetLength); the size never passes the area.
  FSize = std::min<int32_t>(FHeader.Length, DataAreaSize());
  FIsDirty = false;
}

void TNORVEXBlock::Write(uint8_t* destination) {
  TNORVEXBlobFile* file = BlobFile();
  WriteBlockHeader(destination, FHeader);
  std::memcpy(destination + NORVEX_BLOCK_HEADER_SIZE, FBuffer, static_cast<size_t>(DataAreaSize()));
  // Encryption comes last because it covers the header and data together. The flags are cleared
  // once destination is filled; nothing is written to disk here.
  if (file->TableManager()->GetEncrypted()) file->TableManager()->Encrypt(destination, file->GetIOBlockSize());
  FWriteFlag = false;
  FIsDirty = false;
}

uint16_t TNORVEXBlock::GetLength() const {
  if (FHeader.Length > DataAreaSize()) BlobFile()->CorruptError();
  return FHeader.Length;
}

void TNORVEXBlock::SetLength(uint16_t value) {
  if (FHeader.Length == value) return;
  if (value > DataAreaSize()) BlobFile()->RaiseTableError(NORVEX_INVALIDBLOBLEN);
  FHeader.Length = value;
  FSize = value;
  FIsDirty = true;
}

int32_t TNORVEXBlock::GetTotalLength() const {
  if (FHeader.TotalLength < 0) BlobFile()->CorruptError();
  return FHeader.TotalLength;
}

void TNORVEXBlock::SetTotalLength(int32_t value) {
  if (FHeader.TotalLength == value) return;
  FHeader.TotalLength = value;
  FIsDirty = true;
}

void TNORVEXBlock::SetSignature(int32_t value) {
  if (FHeader.Signature == value) return;
  FHeader.Signature = value;
  FIsDirty = true;
}

int32_t TNORVEXBlock::GetPrevNumber() const {
  // The number comes from disk, so it is checked on each call against the blocks now in use,
  // before anyone follows it.
  if (!ValidBlockNumber(FHeader.PrevNumber, BlobFile()->GetIOBlocksUsed())) BlobFile()->CorruptError();
  return FHeader.PrevNumber;
}

void TNORVEXBlock::SetPrevNumber(int32_t value) {
  if (FHeader.PrevNumber == value) return;
  FHeader.PrevNumber = value;
  FIsDirty = true;
}

int32_t TNORVEXBlock::GetNextNumber() const {
  if (!ValidBlockNumber(FHeader.NextNumber, BlobFile()->GetIOBlocksUsed())) BlobFile()->CorruptError();
  return FHeader.NextNumber;
}

void TNORVEXBlock::SetNextNumber(int32_t value) {
  if (FHeader.NextNumber == value) return;
  FHeader.NextNumber = value;
  FIsDirty = true;
}

int32_t TNORVEXBlock::GetBlockData(int32_t offset, int32_t count, void* destination) const {
  const int32_t area = DataAreaSize();
  if (count < 0 || count > area || offset < 0 || offset > area) BlobFile()->RaiseTableError(NORVEX_INVALIDBLOBLEN);
  const int32_t inUse = GetLength();
  // Reading stops at the bytes in use. With a length of 100, offset 80 and count 50 give 20 bytes,
  // and offset 120 gives 0 instead of a negative count.
  const int32_t n = std::max(0, std::min(count, inUse - offset));
  if (n > 0) std::memcpy(destination, FBuffer + offset, static_cast<size_t>(n));
  return n;
}

int32_t TNORVEXBlock::PutBlockData(int32_t offset, int32_t count, const void* source) {
  const int32_t area = DataAreaSize();
  if (count < 0 || count > area || offset < 0 || offset > area - count)
    BlobFile()->RaiseTableError(NORVEX_INVALIDBLOBLEN);
  if (count > 0) std::memcpy(FBuffer + offset, source, static_cast<size_t>(count));
  // The length becomes the end of this write, even if more was in use before: 10 bytes at offset
  // 20 leave a length of 30. Pieces of one block therefore have to be put in ascending order.
  FHeader.Length = static_cast<uint16_t>(offset + count);
  FSize = FHeader.Length;
  FIsDirty = true;
  return count;
}

void TNORVEXBlock::TruncateBlockData(int32_t offset) {
  const int32_t area = DataAreaSize();
  if (offset < 0 || offset >= area) BlobFile()->RaiseTableError(NORVEX_INVALIDBLOBLEN);
  FHeader.Length = static_cast<uint16_t>(offset);
  FSize = offset;
  // The rest is zeroed because Write copies the whole data area, and the cut-off data would
  // otherwise go back to disk.
  std::memset(FBuffer + offset, 0, static_cast<size_t>(area - offset));
  FIsDirty = true;
}

// ---- TNORVEXBlobFile ----

TNORVEXBlobFile::~TNORVEXBlobFile() = default;

std::string TNORVEXBlobFile::GetProperFileName() const { return FTableManager->GetProperTableName(); }

void TNORVEXBlobFile::CorruptError() { RaiseTableError(NORVEX_MEMOCORRUPT); }

void TNORVEXBlobFile::CheckOpenedHeader() {
  CheckVersionAndSignature(FHeader.VersionNum, FHeader.FileSignature);
  if (FHeader.NextEndingBlock < 1) RaiseTableError(NORVEX_HEADERCORRUPT);
}

void TNORVEXBlobFile::OpenFile() {
  // The block size must be set before opening. It is checked first because block counts are found
  // by dividing by it.
  if (!ValidBlobBlockSize(FBlobBlockSize)) RaiseTableError(NORVEX_HEADERCORRUPT);
  TNORVEXBufferedFile::OpenFile();
  FHeader = TNORVEXBlobHeader();
  ReadHeader();
  CheckOpenedHeader();
  InitializeBuffers();
}

void TNORVEXBlobFile::CreateFile() {
  if (!ValidBlobBlockSize(FBlobBlockSize)) RaiseTableError(NORVEX_BLOBLIMIT);
  TNORVEXBufferedFile::CreateFile();
  FHeader = TNORVEXBlobHeader();
  FHeader.VersionNum = NORVEX_FILE_VERSION;
  FHeader.FileSignature = FTableManager->GetEngineManager().SignatureDigest();
  FHeader.NextEndingBlock = 1;
  // The header is only filled in memory here; WriteHeader acts on the dirty flag later.
  FHeader.IsDirty = true;
}

std::unique_ptr<TNORVEXBuffer> TNORVEXBlobFile::CreateBuffer() { return std::make_unique<TNORVEXBlock>(this); }

void TNORVEXBlobFile::CheckMaxBuffers() {
  if (GetFileSize() > FTableManager->GetEngineManager().FMaximumFileSize) RaiseTableError(NORVEX_TABLEFULL);
}

void TNORVEXBlobFile::IncNextBuffer() {
  ++FHeader.NextEndingBlock;
  FHeader.IsDirty = true;
}

int32_t TNORVEXBlobFile::CalculateCapacity() {
  const TNORVEXEngineManager& engine = FTableManager->GetEngineManager();
  const int32_t area = GetDataAreaSize();
  // With 1,000,000 bytes allowed and an area of 500, this gives 2000 buffers before the count
  // limit applies. An area of zero would divide by zero, so the count limit is used then. The
  // result is at least 1.
  int64_t count = area > 0 ? engine.FMaxBlobBufferSize / area : engine.FMaxBlobBufferCount;
  count = std::min<int64_t>(count, engine.FMaxBlobBufferCount);
  return static_cast<int32_t>(std::max<int64_t>(count, 1));
}

int32_t TNORVEXBlobFile::GetReadAheadBuffers(TNORVEXCursorServices* cursor, TNORVEXReadDirection direction) {
  if (cursor == nullptr) return 1;
  return cursor->GetNumReadAheadBlocks(FReadAheadBuffers, direction);
}

void TNORVEXBlobFile::ReadHeader() {
  uint8_t page[NORVEX_BLOB_HEADER_SIZE];
  {
    // Seek and read share one section, and the braces end it before the header is decrypted and
    // decoded.
    TNORVEXIOSection section(*this);
    Seek(0);
    Read(page, NORVEX_BLOB_HEADER_SIZE, false);
  }
  if (FTableManager->GetEncrypted()) FTableManager->Decrypt(page, NORVEX_BLOB_HEADER_SIZE);
  ReadBlobHeader(page, FHeader);
  FHeader.IsDirty = false;
}

// The bytes must already be decrypted, in the form that GetHeader gives out; unlike ReadHeader,
// this neither reads the file nor decrypts.
void TNORVEXBlobFile::TakeHeader(const uint8_t* header) {
  ReadBlobHeader(header, FHeader);
  FHeader.IsDirty = false;
}

bool TNORVEXBlobFile::WriteHeader(bool force) {
  if (!force && !FHeader.IsDirty) return false;
  // The stamp rises before encoding so that the file receives the new value, which is what
  // CheckForChanges compares. A forced write raises it even when nothing else changed.
  ++FHeader.UpdateStamp;
  uint8_t page[NORVEX_BLOB_HEADER_SIZE];
  WriteBlobHeader(page, FHeader);
  if (FTableManager->GetEncrypted()) FTableManager->Encrypt(page, NORVEX_BLOB_HEADER_SIZE);
  {
    TNORVEXIOSection section(*this);
    Seek(0);
    Write(page, NORVEX_BLOB_HEADER_SIZE);
  }
  FTableManager->SetWrittenTo(true);
  // Cleared only after the write, so a write that throws leaves the header dirty.
  FHeader.IsDirty = false;
  return true;
}

// The stamp rises here and again in WriteHeader, so 7 may reach the file as 9. That does no harm,
// because stamps are only compared for being different.
void TNORVEXBlobFile::UpdateHeaderStamp() {
  ++FHeader.UpdateStamp;
  FHeader.IsDirty = true;
  FTableManager->SetWrittenTo(true);
}

void TNORVEXBlobFile::ClearHeader() {
  TNORVEXBufferedFile::ClearHeader();
  FHeader.VersionNum = NORVEX_FILE_VERSION;
  FHeader.UpdateStamp = 0;
  // Blocks count from 1, so an ending block of 1 means there are none, and 0 as the free block
  // means an empty free list.
  FHeader.NextEndingBlock = 1;
  FHeader.NextFreeBlock = 0;
  FHeader.IsDirty = true;
}

bool TNORVEXBlobFile::CheckBlockNumber(int64_t number) const {
  // Zero stands for no block and is valid even in an empty file.
  if (number == 0) return true;
  return number > 0 && FHeader.NextEndingBlock != 1 && number <= GetIOBlocksUsed();
}

void TNORVEXBlobFile::CheckHeader() {
  if (!CheckBlockNumber(FHeader.NextFreeBlock)) RaiseTableError(NORVEX_HEADERCORRUPT);
}

bool TNORVEXBlobFile::RepairHeader(TNORVEXCursorServices* cursor, bool verifyOnly) {
  TNORVEXRepairLog log(cursor, verifyOnly);
  int64_t size = GetSize();
  // An incomplete block at the end shows up as a remainder. With blocks of 512 bytes, 1124 bytes
  // after the header leave 100 over; cutting them off leaves two blocks, so the ending block must
  // be 3.
  const int64_t remainder = size > NORVEX_BLOB_HEADER_SIZE ? (size - NORVEX_BLOB_HEADER_SIZE) % FBlobBlockSize : 0;
  if (remainder != 0) {
    log.Fixed("BLOB blocks not aligned on even block size boundaries");
    if (log.Repairing()) {
      TruncateFile(size - remainder);
      size = GetSize();
    }
  }
  const int64_t slots = size > NORVEX_BLOB_HEADER_SIZE ? (size - NORVEX_BLOB_HEADER_SIZE) / FBlobBlockSize : 0;
  if (FHeader.NextEndingBlock != slots + 1) {
    log.Fixed("Physical BLOB block count not correct");
    if (log.Repairing()) FHeader.NextEndingBlock = static_cast<int32_t>(slots + 1);
  }
  // This check depends on the ending block, so it has to follow the correction above. Setting the
  // pointer to 0 gives up the free list, and new blocks are then taken from the end.
  if (!CheckBlockNumber(FHeader.NextFreeBlock)) {
    log.Fixed("Invalid free BLOB block pointer in header");
    if (log.Repairing()) FHeader.NextFreeBlock = 0;
  }
  if (log.Repairing()) {
    FHeader.VersionNum = NORVEX_FILE_VERSION;
    FHeader.IsDirty = true;
  }
  return log.Valid();
}

bool TNORVEXBlobFile::CheckForChanges() {
  // The old stamp is saved first because ReadHeader replaces the whole header in memory, including
  // changes not yet written.
  int32_t stamp = FHeader.UpdateStamp;
  ReadHeader();
  if (FHeader.NextEndingBlock < 1) RaiseTableError(NORVEX_HEADERCORRUPT);
  return FHeader.UpdateStamp != stamp;
}

void TNORVEXBlobFile::GetHeader(uint8_t* header) const { WriteBlobHeader(header, FHeader); }

int32_t TNORVEXBlobFile::GetNextFreeBlockNumber() {
  // With no free block, the answer is the position just past the last block. Nothing is reserved
  // here: the header moves on only through IncNextBuffer or SetNextFreeBlockNumber.
  if (FHeader.NextFreeBlock == 0) return FHeader.NextEndingBlock;
  if (!CheckBlockNumber(FHeader.NextFreeBlock)) CorruptError();
  return FHeader.NextFreeBlock;
}

void TNORVEXBlobFile::SetNextFreeBlockNumber(int32_t value) {
  if (FHeader.NextFreeBlock == value) return;
  FHeader.NextFreeBlock = value;
  FHeader.IsDirty = true;
}

}  // namespace norvex
