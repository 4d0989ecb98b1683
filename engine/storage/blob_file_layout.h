#pragma once

#include <cstdint>

#include "engine/foundation/md5.h"

namespace norvex {

// The BLOB file: a 512-byte header (enciphered as one chain for an encrypted table), then blocks of the
// table's BLOB block size, each an 18-byte block header and a data area, each enciphered by itself.
constexpr int32_t NORVEX_BLOB_HEADER_SIZE = 512;
constexpr int32_t NORVEX_BLOCK_HEADER_SIZE = 18;
// The block sizes a table may have.
constexpr int32_t NORVEX_MIN_BLOB_BLOCK_SIZE = 64;
constexpr int32_t NORVEX_MAX_BLOB_BLOCK_SIZE = 65536;

struct TNORVEXBlobHeader {
  int32_t UpdateStamp = 0;       // 0
  uint8_t VersionNum = 0;        // 8
  TMD5Digest FileSignature{};    // 9
  int32_t NextFreeBlock = 0;     // 25: head of the free-block chain, 0 when empty
  int32_t NextEndingBlock = 0;   // 29: number of the next block appended at the end; 1 without blocks
  bool IsDirty = false;          // 33: written as it stands
};

void WriteBlobHeader(uint8_t* page, const TNORVEXBlobHeader& header);
void ReadBlobHeader(const uint8_t* page, TNORVEXBlobHeader& header);

struct TNORVEXBlockHeader {
  int32_t PrevNumber = 0;    // 0: previous block of the BLOB, 0 for the first
  int32_t NextNumber = 0;    // 4: next block of the BLOB (of the free chain in a free block), 0 for the last
  uint16_t Length = 0;       // 8: bytes of the data area in use
  int32_t Signature = 0;     // 10: the BLOB's signature in its first block, else 0
  int32_t TotalLength = 0;   // 14: the BLOB's stored length in its first block, else 0
};

void WriteBlockHeader(uint8_t* block, const TNORVEXBlockHeader& header);
void ReadBlockHeader(const uint8_t* block, TNORVEXBlockHeader& header);

// Whether a block size can lay out a BLOB file: 64 to 65536 bytes, a multiple of 8 (creation rounds up so).
bool ValidBlobBlockSize(int32_t blockSize);

// Whether a block number may be stored in a header or block of a file with this many blocks: 0 (none) or
// 1 .. blocksUsed.
inline bool ValidBlockNumber(int64_t number, int64_t blocksUsed) { return number >= 0 && number <= blocksUsed; }

// 0 when a block header read from a file with this data area and block count can be followed, else
// NORVEX_MEMOCORRUPT: a length beyond the data area, a previous or next number outside the file, a negative
// total length. A chain that goes on past its total length, and an empty BLOB's first block (total length 0),
// are valid.
uint16_t CheckBlockHeader(const TNORVEXBlockHeader& header, int32_t dataAreaSize, int64_t blocksUsed);

}  // namespace norvex
