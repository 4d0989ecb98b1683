#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/foundation/field_definition.h"

namespace norvex {

class TNORVEXMessageBuffer;

// A statement's or a server procedure's parameters as a peer sends them: a 16-bit count, one 768-byte field
// definition per parameter, then the values in definition order (per parameter one item of 1 + data size
// bytes; per BLOB parameter a 9-byte item of not-null byte, 32-bit size and 4 bytes without meaning, followed
// by one item with the BLOB's bytes).
//
// Read back they form the engine's native parameter buffer: the definitions with their offsets assigned in
// order (each parameter takes 1 + data size bytes, a BLOB's data size is 8), the value area, and the BLOBs'
// bytes beside it. A BLOB slot holds its not-null byte, its size and, in its last 4 bytes, the number of its
// bytes in Blobs (0 for the first BLOB parameter); whoever hands the buffer on replaces that number by what
// its reader expects there.
struct TNORVEXParameterBlock {
  std::vector<TNORVEXFieldDefinition> Definitions;
  std::vector<uint8_t> Buffer;
  std::vector<std::vector<uint8_t>> Blobs;

  uint16_t Count() const { return static_cast<uint16_t>(Definitions.size()); }
  void Clear();
};

// Makes the BLOB values of a block reachable to the engine's readers of a native parameter buffer: each BLOB
// slot's last 4 bytes name its bytes by a registered handle for as long as this object lives.
class TNORVEXRegisteredBlobs {
 public:
  explicit TNORVEXRegisteredBlobs(TNORVEXParameterBlock& block);
  TNORVEXRegisteredBlobs(const TNORVEXRegisteredBlobs&) = delete;
  TNORVEXRegisteredBlobs& operator=(const TNORVEXRegisteredBlobs&) = delete;
  ~TNORVEXRegisteredBlobs();

 private:
  std::vector<uint32_t> FHandles;
};

// Most parameters a block carries, and most bytes its value area takes (offsets and sizes are 16-bit).
constexpr int32_t NORVEX_PARAMETER_BLOCK_MAX_COUNT = 1024;
constexpr int32_t NORVEX_PARAMETER_BLOCK_MAX_AREA = 65535;

// 0 when the definition's native type is one a parameter may have and its data size the one that type takes
// (a string 1 to 513 bytes, its text and a zero byte; bytes and varbytes any size; a BLOB any, it is read as
// 8), else NORVEX_UNCOMPRESS.
uint16_t CheckParameterDefinition(const TNORVEXFieldDefinition& definition);

// Reads a block. Offsets the peer sent are never used. Refused before anything is allocated for them, the
// block then empty: more than 1024 parameters (NORVEX_REMOTEINVREQUEST); a definition
// CheckParameterDefinition refuses, a value area beyond 65,535 bytes, a value item of another width than its
// parameter's, a BLOB item of another size than stated, or items past the end of the message
// (NORVEX_UNCOMPRESS). A string with a value must hold a zero byte inside its data size (NORVEX_UNCOMPRESS).
void UnpackParameters(TNORVEXMessageBuffer& message, TNORVEXParameterBlock& block);

// Writes a block from a native parameter buffer of count definitions: the count, the definitions, and per
// definition the 1 + data size bytes at its offset in values (a BLOB slot goes out as its not-null byte, the
// size of its bytes and 4 zero bytes, followed by the bytes: blobs holds them in BLOB-parameter order). With
// no value area (values empty) only a count of 0 is written. A definition CheckParameterDefinition refuses, a
// slot beyond the value area or a BLOB parameter without bytes in blobs raises NORVEX_UNCOMPRESS before
// anything is written.
void PackParameters(TNORVEXMessageBuffer& message, const std::vector<TNORVEXFieldDefinition>& definitions,
                    const std::vector<uint8_t>& values, const std::vector<std::string_view>& blobs);

}  // namespace norvex
