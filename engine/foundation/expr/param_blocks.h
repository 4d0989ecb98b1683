#pragma once

#include <cstdint>

namespace norvex {

// In-process value blocks named by 32-bit handles. A custom function's BLOB and long-string parameters carry a
// 32-bit reference after their length, the same slot the wire uses; a 64-bit address does not fit there, so
// the block is registered and its handle stands in the slot. Thread-safe. Handles start at 1; 0 names nothing.
uint32_t RegisterParamBlock(const void* block);
// The block of a registered handle, or null.
const void* ResolveParamBlock(uint32_t handle);
// Forgets the handle; unknown handles are ignored.
void ReleaseParamBlock(uint32_t handle);

}  // namespace norvex
