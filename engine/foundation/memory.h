#pragma once

#include <cstdint>

namespace norvex {

// Engine memory blocks: zero-filled on allocation, freed with DeAllocMem. Blocks handed between the components
// and the engine are allocated and freed this way.
void* AllocMem(int64_t size);

// Frees the block when the pointer is set and clears the pointer, so a second call does nothing.
void DeAllocMem(void*& block);
template <typename T>
void DeAllocMem(T*& block) {
  void* p = block;
  DeAllocMem(p);
  block = nullptr;
}

// Resizes an engine block. A new size of 0 or less frees the buffer and sets the size to 0; growing allocates
// (or reallocates) and zero-fills the bytes beyond the old size; shrinking reallocates only when `shrink` is
// set, otherwise buffer and size stay as they are.
void ResizeBuffer(int64_t newSize, void*& buffer, int64_t& size, bool shrink);
template <typename T>
void ResizeBuffer(int64_t newSize, T*& buffer, int64_t& size, bool shrink) {
  void* p = buffer;
  ResizeBuffer(newSize, p, size, shrink);
  buffer = static_cast<T*>(p);
}

// The number of blocks AllocMem and ResizeBuffer have allocated or moved in this process (a test hook that
// shows where a path allocates).
int64_t GetMemoryAllocationCount();

// The value rounded up to a multiple of blockSize (unchanged when it already is one).
int64_t BlockOffset(int64_t value, int64_t blockSize);

}  // namespace norvex
