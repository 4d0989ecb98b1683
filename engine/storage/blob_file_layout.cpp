/*
 * Moves the two headers between their structs and fixed byte offsets in the file, and judges
 * values read from it. Each read takes back the offsets its write used, so a change to one side
 * must be made to the other. Reading checks nothing; CheckBlockHeader does that as a separate
 * step.
 */
#include "engine/storage/blob_file_layout.h"

#include <cstring>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"

namespace norvex {

void WriteBlobHeader(uint8_t* page, const TNORVEXBlobHeader& h) {
  // Zeroing first clears the bytes that have no field, 4 to 7 and 34 to 511, so the page needs
  // room for all 512.
  std::memset(page, 0, NORVEX_BLOB_HEADER_SIZE);
  PutI32(page + 0, h.UpdateStamp);
  PutU8(page + 8, h.VersionNum);
  std::memcpy(page + 9, h.FileSignature.v, 16);
  PutI32(page + 25, h.NextFreeBlock);
  PutI32(page + 29, h.NextEndingBlock);
  PutU8(page + 33, h.IsDirty ? 1 : 0);
}

void ReadBlobHeader(const uint8_t* page, TNORVEXBlobHeader& h) {
  h.UpdateStamp = GetI32(page + 0);
  h.VersionNum = GetU8(page + 8);
  std::memcpy(h.FileSignature.v, page + 9, 16);
  h.NextFreeBlock = GetI32(page + 25);
  h.NextEndingBlock = GetI32(page + 29);
  h.IsDirty = GetU8(page + 33) != 0;
}

void WriteBlockHeader(uint8_t* block, const TNORVEXBlockHeader& h) {
  PutI32(block + 0, h.PrevNumber);
  PutI32(block + 4, h.NextNumber);
  PutU16(block + 8, h.Length);
  PutI32(block + 10, h.Signature);
  PutI32(block + 14, h.TotalLength);
}

void ReadBlockHeader(const uint8_t* block, TNORVEXBlockHeader& h) {
  h.PrevNumber = GetI32(block + 0);
  h.NextNumber = GetI32(block + 4);
  h.Length = GetU16(block + 8);
  h.Signature = GetI32(block + 10);
  h.TotalLength = GetI32(block + 14);
}

bool ValidBlobBlockSize(int32_t blockSize) {
  return blockSize >= NORVEX_MIN_BLOB_BLOCK_SIZE && blockSize <= NORVEX_MAX_BLOB_BLOCK_SIZE &&
         blockSize % 8 == 0;
}

uint16_t CheckBlockHeader(const TNORVEXBlockHeader& h, int32_t dataAreaSize, int64_t blocksUsed) {
  // With 64-byte blocks the data area is 46: a Length of 46 passes, 47 is refused.
  if (h.Length > dataAreaSize) return NORVEX_MEMOCORRUPT;
  if (!ValidBlockNumber(h.PrevNumber, blocksUsed) || !ValidBlockNumber(h.NextNumber, blocksUsed))
    return NORVEX_MEMOCORRUPT;
  if (h.TotalLength < 0) return NORVEX_MEMOCORRUPT;
  return 0;
}

}  // namespace norvex
