/*
 * Sizes the value area of native parameters and manages the BLOB copies behind its slots: AddBlob
 * collects them, Complete registers them and writes their handles, Reset releases them.
 */
#include "engine/components/native_params.h"

#include "engine/foundation/bytes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/native_types.h"

namespace norvex {

size_t NativeValuesSize(uint16_t count, const TNORVEXFieldDefinition* definitions) {
  size_t size = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const TNORVEXFieldDefinition& d = definitions[i];
    // A 4-byte value at Offset 10 ends at 10 + 1 + 4 = 15, the 1 being its flag byte.
    const size_t end = static_cast<size_t>(d.Offset) + 1 + (d.DataType == NORVEX_BLOB ? 8u : d.DataSize);
    if (end > size) size = end;
  }
  return size;
}

TNORVEXNativeParams::~TNORVEXNativeParams() { Reset(); }

void TNORVEXNativeParams::Reset() {
  // Handles are released before Blobs is cleared, since the registry holds the addresses of those
  // bytes.
  for (uint32_t handle : FBlobHandles) ReleaseParamBlock(handle);
  FBlobHandles.clear();
  FBlobSlots.clear();
  Blobs.clear();
  Definitions.clear();
  Values.clear();
}

void TNORVEXNativeParams::AddBlob(std::string bytes, uint16_t slotOffset) {
  Blobs.push_back(std::make_unique<std::string>(std::move(bytes)));
  FBlobSlots.push_back(slotOffset);
}

void TNORVEXNativeParams::Complete() {
  FBlobHandles.reserve(Blobs.size());
  for (size_t i = FBlobHandles.size(); i < Blobs.size(); ++i) {
    const uint32_t handle = RegisterParamBlock(Blobs[i]->data());
    FBlobHandles.push_back(handle);
    // Skips the flag byte and the 4-byte length; Values must already have its full size.
    PutU32(Values.data() + FBlobSlots[i] + 1 + 4, handle);
  }
}

}  // namespace norvex
