#include "engine/components/native_params.h"

#include "engine/foundation/bytes.h"
#include "engine/foundation/expr/param_blocks.h"

namespace norvex {

TNORVEXNativeParams::~TNORVEXNativeParams() { Reset(); }

void TNORVEXNativeParams::Reset() {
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
    PutU32(Values.data() + FBlobSlots[i] + 1 + 4, handle);
  }
}

}  // namespace norvex
