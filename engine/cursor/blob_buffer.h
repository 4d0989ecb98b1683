#pragma once

#include <cstdint>

#include "engine/foundation/base_object.h"
#include "engine/foundation/field_definition.h"

namespace norvex {

class TNORVEXCursor;

// How a BLOB buffer was opened.
constexpr uint8_t NORVEX_BLOB_READONLY = 1;   // reads only; writes change nothing
constexpr uint8_t NORVEX_BLOB_READWRITE = 2;  // reads and writes; written back with the record
constexpr uint8_t NORVEX_BLOB_COPY = 3;       // a private copy: never written, re-signed or re-pointed

// A BLOB field's value in a record buffer, past its null flag: the first block (or the negated handle of an
// open buffer), then the signature.
inline uint8_t* BlobValue(uint8_t* recordBuffer, const TNORVEXFieldDefinition& field) {
  return recordBuffer + field.Offset + 1;
}
inline const uint8_t* BlobValue(const uint8_t* recordBuffer, const TNORVEXFieldDefinition& field) {
  return recordBuffer + field.Offset + 1;
}

// The contents of one open BLOB of a cursor, numbered in the cursor's table of BLOB buffers; while it is open
// the record buffer's BLOB field holds the negated number. The contents are held whole and uncompressed;
// the block chain is read when the BLOB is opened and written when its record is written.
//
// The buffer keeps its own copy of the field's definition, so that a change of the cursor's field mapping
// cannot leave it pointing at a definition that is gone.
class TNORVEXBlobBuffer : public TNORVEXHandleObject {
 public:
  TNORVEXBlobBuffer(TNORVEXCursor& owner, const TNORVEXFieldDefinition& field);
  ~TNORVEXBlobBuffer() override;
  TNORVEXBlobBuffer(const TNORVEXBlobBuffer&) = delete;
  TNORVEXBlobBuffer& operator=(const TNORVEXBlobBuffer&) = delete;

  TNORVEXCursor& Cursor() const { return FCursor; }
  const TNORVEXFieldDefinition& FieldDefinition() const { return FFieldDefinition; }

  // When the size differs: marks the buffer changed and resizes the contents (growth reads as zeros,
  // shrinking gives the memory back). A negative size counts as 0.
  void SetSize(int32_t newSize);
  int32_t Size() const { return FSize; }
  uint8_t* Buffer() const { return FBuffer; }
  // The contents as they were when the BLOB was opened (kept for text-indexed fields only).
  int32_t OldSize() const { return FOldSize; }
  const uint8_t* OldBuffer() const { return FOldBuffer; }
  // Copies the contents into the old contents.
  void SaveBuffer();

  // With the field's compression level (1 to 9) and contents: output becomes a new engine block holding
  // the compressed contents, which the caller frees with DeAllocMem; the contents stay as they are.
  // Without compression, or without contents, output is null. Failures raise 15001.
  void Compress(void*& output, int32_t& outputSize) const;
  // With the field's compression level and contents: replaces the compressed contents by what they inflate
  // to (at most 2^31 - 1 bytes). Damaged data raises 15002.
  void Decompress();

  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  uint16_t UseCount() const { return FUseCount; }

  bool FIsDirty = false;
  int32_t FSignature = 0;
  int32_t FBlockNumber = 0;   // first block of the chain; 0 = none yet
  int32_t FRecordNumber = 0;  // slot of the record the BLOB was opened from (its header's record number)
  uint8_t FOpenMode = NORVEX_BLOB_READONLY;
  bool FEngineAllocated = false;
  int32_t FRemoteID = 0;

 private:
  // Replaces the contents by an engine block of the given size (taken over).
  void TakeContents(void* block, int32_t size);

  TNORVEXCursor& FCursor;
  TNORVEXFieldDefinition FFieldDefinition;
  uint8_t* FBuffer = nullptr;
  int32_t FSize = 0;
  uint8_t* FOldBuffer = nullptr;
  int32_t FOldSize = 0;
  uint16_t FUseCount = 0;
};

}  // namespace norvex
