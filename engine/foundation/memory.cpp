/*
 * Allocates, resizes and frees zero-filled blocks on top of the C heap, and counts allocations in
 * one process-wide atomic that AllocMem and ResizeBuffer both raise.
 */
#include "engine/foundation/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace norvex {

namespace {
std::atomic<int64_t> GAllocationCount{0};
}  // namespace

int64_t GetMemoryAllocationCount() { return GAllocationCount.load(std::memory_order_relaxed); }

void* AllocMem(int64_t size) {
  // A size of 0 or less yields null without being counted.
  if (size <= 0) return nullptr;
  GAllocationCount.fetch_add(1, std::memory_order_relaxed);
  void* p = std::calloc(1, static_cast<size_t>(size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void DeAllocMem(void*& block) {
  void* p = block;
  block = nullptr;
  std::free(p);
}

void ResizeBuffer(int64_t newSize, void*& buffer, int64_t& size, bool shrink) {
  if (newSize <= 0) {
    DeAllocMem(buffer);
    size = 0;
    return;
  }
  if (buffer == nullptr) {
    buffer = AllocMem(newSize);
    size = newSize;
    return;
  }
  if (newSize == size || (newSize < size && !shrink)) return;
  GAllocationCount.fetch_add(1, std::memory_order_relaxed);
  // If realloc fails, the old block stays valid; buffer and size are assigned only after success,
  // so the caller still owns a consistent pair.
  void* p = std::realloc(buffer, static_cast<size_t>(newSize));
  if (p == nullptr) throw std::bad_alloc();
  if (newSize > size) std::memset(static_cast<uint8_t*>(p) + size, 0, static_cast<size_t>(newSize - size));
  buffer = p;
  size = newSize;
}

int64_t BlockOffset(int64_t value, int64_t blockSize) {
  // Example: 257 with blocks of 256 leaves 1, so 255 is added, giving 512.
  if (blockSize <= 0) return value;
  int64_t rem = value % blockSize;
  return rem == 0 ? value : value + (blockSize - rem);
}

}  // namespace norvex
