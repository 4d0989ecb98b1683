#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvex {

// Equal-sized slots for the buffers of one cache, cut from large chunks and reused through a free list: a cache
// that makes and replaces a buffer per record read pays neither an allocation nor a free for each, and the
// buffers of a cache lie close together. A slot's bytes are not cleared. The chunks go back to the system only with the slab, so every slot must be released (or its
// owner gone for good) before the slab is destroyed. Not thread-safe: its owner serialises access.
class TNORVEXBufferSlab {
 public:
  TNORVEXBufferSlab() = default;
  ~TNORVEXBufferSlab();
  TNORVEXBufferSlab(const TNORVEXBufferSlab&) = delete;
  TNORVEXBufferSlab& operator=(const TNORVEXBufferSlab&) = delete;

  // A slot of `size` bytes (a multiple of the fundamental alignment, and aligned to it), or null when the
  // slab's slots have another size and some are still in use: the caller then allocates for itself. While
  // none is in use, a new size starts the slab afresh. Raises std::bad_alloc when there is no memory.
  void* Allocate(size_t size);
  // Gives a slot of this slab back for reuse.
  void Release(void* slot);
  // Slots handed out and not yet given back.
  size_t InUse() const { return FInUse; }
  // Gives the chunks back to the system when no slot is in use (a closed file's cache); true when it did.
  bool Trim();

 private:
  struct TFreeSlot {
    TFreeSlot* Next;
  };
  // Frees every chunk; only while no slot is in use.
  void FreeChunks();
  // A new chunk to cut slots from.
  void AddChunk();

  struct TChunk {
    void* Memory;
    size_t Size;
  };
  std::vector<TChunk> FChunks;
  TFreeSlot* FFree = nullptr;
  uint8_t* FCut = nullptr;  // the rest of the newest chunk, not yet cut into slots
  uint8_t* FCutEnd = nullptr;
  size_t FSlotSize = 0;
  size_t FInUse = 0;
};

}  // namespace norvex
