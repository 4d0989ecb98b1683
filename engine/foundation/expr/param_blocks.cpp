/*
 * Maps 32-bit handles to block addresses in one table for the whole process, with a single mutex
 * guarding both the table and the handle counter. A block is registered, looked up by handle and
 * released. Only the address is kept, so the block must outlive every use of its handle.
 */
#include "engine/foundation/expr/param_blocks.h"

#include <mutex>
#include <unordered_map>

namespace norvex {

namespace {

struct TParamBlocks {
  std::mutex Section;
  std::unordered_map<uint32_t, const void*> Blocks;
  uint32_t LastHandle = 0;
};

TParamBlocks& Blocks() {
  static TParamBlocks blocks;
  return blocks;
}

}  // namespace

uint32_t RegisterParamBlock(const void* block) {
  TParamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> hold(blocks.Section);
  // The next free handle after the last one given; 0 is skipped.
  do {
    // The counter wraps to 0 after 4294967295, so 0 and handles still in use are passed over.
    ++blocks.LastHandle;
  } while (blocks.LastHandle == 0 || blocks.Blocks.count(blocks.LastHandle) != 0);
  blocks.Blocks.emplace(blocks.LastHandle, block);
  return blocks.LastHandle;
}

const void* ResolveParamBlock(uint32_t handle) {
  TParamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> hold(blocks.Section);
  auto found = blocks.Blocks.find(handle);
  return found == blocks.Blocks.end() ? nullptr : found->second;
}

void ReleaseParamBlock(uint32_t handle) {
  TParamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> hold(blocks.Section);
  blocks.Blocks.erase(handle);
}

}  // namespace norvex
