#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/blob_file_layout.h"
#include "engine/storage/buffered_file.h"

namespace norvex {

class TNORVEXBlobFile;

// The buffer of one BLOB block: its 18-byte block header and its data area. The byte area always has room for
// the whole data area (block size - 18); the buffer's size follows the block's Length. A block is enciphered
// whole, header included, by itself.
//
// Numbers and lengths read from the file are checked where they are used: Length against the data area,
// PrevNumber and NextNumber against the file's blocks, TotalLength not negative (8963 otherwise).
class TNORVEXBlock : public TNORVEXBuffer {
 public:
  explicit TNORVEXBlock(TNORVEXBlobFile* blobFile);

  // Copies the other block's header, data area, dirty flag and number.
  void Copy(const TNORVEXBuffer& other) override;
  // Zero-fills the whole data area and the header and clears the flags.
  void Initialize(uint8_t definitionPosition) override;
  // Deciphers the block in place (encrypted table) and takes its header and data area, unless the buffer is
  // held, dirty or read-flagged.
  void Read(uint8_t* source) override;
  // Stores the header and the data area and enciphers the block in place (encrypted table).
  void Write(uint8_t* destination) override;

  const TNORVEXBlockHeader& Header() const { return FHeader; }
  uint16_t GetLength() const;
  // Marks the block dirty and makes the buffer's size the length when it changes.
  void SetLength(uint16_t value);
  int32_t GetTotalLength() const;
  void SetTotalLength(int32_t value);
  int32_t GetSignature() const { return FHeader.Signature; }
  void SetSignature(int32_t value);
  int32_t GetPrevNumber() const;
  void SetPrevNumber(int32_t value);
  int32_t GetNextNumber() const;
  void SetNextNumber(int32_t value);

  // Copies up to count bytes of the data in use from the offset; returns how many. 10029 when the count is
  // larger than the data area or the offset lies outside it.
  int32_t GetBlockData(int32_t offset, int32_t count, void* destination) const;
  // Stores count bytes at the offset; the data in use then ends after them. 10029 when they would not fit in
  // the data area. Returns count.
  int32_t PutBlockData(int32_t offset, int32_t count, const void* source);
  // The data in use ends at the offset; the rest of the area is zeroed. 10029 when the offset is not inside the
  // data area.
  void TruncateBlockData(int32_t offset);

 private:
  TNORVEXBlobFile* BlobFile() const;
  int32_t DataAreaSize() const;

  TNORVEXBlockHeader FHeader;
};

// The BLOB file of a table with BLOB fields: its header and its blocks, read and written through the buffer
// cache. Each BLOB value is a chain of blocks; free blocks form a chain from the header. The table manager owns
// it and gives it the block size from the data header before opening or creating it. For an encrypted table
// the header is enciphered as one chain and every block by itself.
class TNORVEXBlobFile : public TNORVEXBufferedFile {
 public:
  using TNORVEXBufferedFile::TNORVEXBufferedFile;
  ~TNORVEXBlobFile() override;

  // The data header's BLOB block size; set before OpenFile or CreateFile.
  void SetBlobBlockSize(int32_t value) { FBlobBlockSize = value; }
  int32_t GetBlobBlockSize() const { return FBlobBlockSize; }
  // Bytes of data a block holds.
  int32_t GetDataAreaSize() const { return FBlobBlockSize - NORVEX_BLOCK_HEADER_SIZE; }

  std::string GetProperFileName() const override;
  // Opens, reads the header (deciphered for an encrypted table), checks version and signature (12035, 12036)
  // and that the block size and block count can lay out the file (8961), sizes the cache.
  void OpenFile() override;
  // Creates the file empty with a new header (version 6, the engine's signature, no blocks), dirty. A block
  // size outside 64 .. 65536 raises 9498.
  void CreateFile() override;

  std::unique_ptr<TNORVEXBuffer> CreateBuffer() override;
  // 8963 with the table and database names.
  [[noreturn]] void CorruptError() override;
  // 9479 when the file passed the engine's maximum file size.
  void CheckMaxBuffers() override;
  void IncNextBuffer() override;
  int32_t CalculateCapacity() override;
  int32_t CalculateReadAhead() override { return 1; }
  int32_t GetIOBlockSize() const override { return FBlobBlockSize; }
  int32_t GetBufferSize() const override { return GetDataAreaSize(); }
  int64_t GetHeaderSize() const override { return NORVEX_BLOB_HEADER_SIZE; }
  int32_t GetIOBlocksUsed() const override { return FHeader.NextEndingBlock - 1; }
  int32_t GetLastUpdateStamp() const override { return FHeader.UpdateStamp; }
  uint8_t GetMRUBuffers() const override { return 4; }
  uint8_t GetBufferExpand() const override { return 32; }
  int32_t GetReadAheadBuffers(TNORVEXCursorServices* cursor, TNORVEXReadDirection direction) override;
  void ReadHeader() override;
  // A remote table's BLOB header as its server sent it.
  void TakeHeader(const uint8_t* header);
  bool WriteHeader(bool force) override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  // 8961 when the free-block head is not a valid block number.
  void CheckHeader() override;
  // Reports (and unless verifying only, fixes) blocks not aligned on the block size, a wrong block count and an
  // invalid free-block head. True when the header was valid.
  bool RepairHeader(TNORVEXCursorServices* cursor, bool verifyOnly) override;
  bool CheckForChanges() override;
  bool HeaderChanged() const override { return FHeader.IsDirty; }
  void MarkChanged(bool header, bool /*definitions*/) override { FHeader.IsDirty |= header; }

  const TNORVEXBlobHeader& Header() const { return FHeader; }
  // The 512 bytes of the header in plain text.
  void GetHeader(uint8_t* header) const;
  bool HeaderIsDirty() const { return FHeader.IsDirty; }
  // The head of the free chain, else a new block at the end. A head outside the file raises 8963.
  int32_t GetNextFreeBlockNumber();
  void SetNextFreeBlockNumber(int32_t value);
  // 0, or 1 .. the blocks in use of a file that has blocks.
  bool CheckBlockNumber(int64_t number) const;

  // Raises an engine error with the table and database names.
  using TNORVEXBufferedFile::RaiseTableError;

 private:
  void CheckOpenedHeader();

  TNORVEXBlobHeader FHeader;
  int32_t FBlobBlockSize = 0;
};

}  // namespace norvex
