#pragma once

#include <cstdint>

namespace norvex {

// The whole state of one keyed Blowfish cipher. A block is 8 bytes whose halves are read big-endian (bytes 0 to 3
// the left half). The ECB operations only read the state; the CBC layer moves LastBlock on every call, so one
// state serves one thread at a time.
struct TBlowfishData {
  uint8_t InitBlock[8];        // initial chaining block given to BFInit (zeros when none)
  uint8_t LastBlock[8];        // current chaining block of the CBC layer
  uint32_t SBoxM[4][256];      // S0 first
  uint32_t PBoxM[18];          // P0 first
};
static_assert(sizeof(TBlowfishData) == 4184);

// Key schedule of published Blowfish. `keyLength` is at least 1 (the engine passes 16-byte password digests;
// an empty key raises norvex::Exception); `initBlock` may be null for an all-zero chaining block.
void BFInit(TBlowfishData& data, const void* key, int keyLength, const void* initBlock);

// One block; input and output may be the same 8 bytes.
void BFEncryptECB(const TBlowfishData& data, const void* input, void* output);
void BFDecryptECB(const TBlowfishData& data, const void* input, void* output);

// One block in cipher-block-chaining mode; in place allowed.
void BFEncrypt(TBlowfishData& data, const void* input, void* output);
void BFDecrypt(TBlowfishData& data, const void* input, void* output);

// Restarts the chain: LastBlock := InitBlock.
void BFReset(TBlowfishData& data);

// output[i] := a[i] XOR b[i] for i in 0 .. length - 1.
void XorBlock(const void* a, const void* b, void* output, int length);

}  // namespace norvex
