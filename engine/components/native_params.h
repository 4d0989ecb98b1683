#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/field_definition.h"

namespace norvex {

// Limits of the native parameter buffer: its offsets and sizes are 16-bit and the engine's callers hold at
// most this many parameters.
constexpr int32_t NORVEX_MAX_PARAMS = 1024;
constexpr int32_t NORVEX_MAX_PARAM_AREA = 65535;

// The native parameter buffer: one field definition per parameter (one contiguous array, in collection
// order), the value area (per parameter a flag byte, 1 = has a value, then DataSize value bytes at the
// definition's Offset) and the copies of the BLOB values in parameter order.
//
// A BLOB slot is 8 bytes: the 32-bit byte length and a 32-bit handle of the copy in the in-process block
// registry (ResolveParamBlock). The handles are registered once the buffer is complete and released when it
// is destroyed, so a slot never names freed bytes.
// The bytes of a value area that count definitions describe: up to the end of its last slot (a BLOB slot
// holds 8 bytes whatever its definition's size).
size_t NativeValuesSize(uint16_t count, const TNORVEXFieldDefinition* definitions);

class TNORVEXNativeParams {
 public:
  TNORVEXNativeParams() = default;
  TNORVEXNativeParams(const TNORVEXNativeParams&) = delete;
  TNORVEXNativeParams& operator=(const TNORVEXNativeParams&) = delete;
  ~TNORVEXNativeParams();

  uint16_t Count() const { return static_cast<uint16_t>(Definitions.size()); }
  uint16_t BlobCount() const { return static_cast<uint16_t>(Blobs.size()); }

  // Empties the buffer, releasing its handles.
  void Reset();
  // Appends a BLOB copy; its handle is given by Complete.
  void AddBlob(std::string bytes, uint16_t slotOffset);
  // Registers the BLOB copies and writes their handles into their slots.
  void Complete();

  std::vector<TNORVEXFieldDefinition> Definitions;
  std::vector<uint8_t> Values;
  std::vector<std::unique_ptr<std::string>> Blobs;  // stable addresses: the registry holds them

 private:
  std::vector<uint16_t> FBlobSlots;     // value-area offset of each BLOB's slot (its flag byte)
  std::vector<uint32_t> FBlobHandles;   // registered handles, released on destruction
};

}  // namespace norvex
