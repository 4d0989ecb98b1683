#include "engine/storage/buffer_slab.h"

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A slot not handed out is poisoned, so that the checked build catches a buffer used after it was freed as it
// did when each buffer had an allocation of its own.
#define NORVEX_SLAB_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define NORVEX_SLAB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define NORVEX_SLAB_POISON(p, n) static_cast<void>(0)
#define NORVEX_SLAB_UNPOISON(p, n) static_cast<void>(0)
#endif

namespace norvex {

namespace {

// Chunks grow from a few dozen slots (a small cache stays small) to a size that the system maps by itself.
constexpr size_t kFirstChunkSlots = 32;
constexpr size_t kLargestChunk = size_t{2} << 20;

}  // namespace

TNORVEXBufferSlab::~TNORVEXBufferSlab() { FreeChunks(); }

void TNORVEXBufferSlab::FreeChunks() {
  for (const TChunk& c : FChunks) {
    NORVEX_SLAB_UNPOISON(c.Memory, c.Size);
    ::operator delete(c.Memory);
  }
  FChunks.clear();
  FFree = nullptr;
  FCut = nullptr;
  FCutEnd = nullptr;
}

bool TNORVEXBufferSlab::Trim() {
  if (FInUse > 0) return false;
  FreeChunks();
  return true;
}

void TNORVEXBufferSlab::AddChunk() {
  FChunks.reserve(FChunks.size() + 1);  // before the chunk exists, so that it cannot be lost
  const size_t last = FChunks.empty() ? 0 : FChunks.back().Size;
  size_t size = last == 0 ? kFirstChunkSlots * FSlotSize : std::min(last * 2, kLargestChunk);
  // A slot larger than the largest chunk gets a chunk of its own size.
  if (size < FSlotSize) size = FSlotSize;
  void* memory = ::operator new(size);
  FChunks.push_back({memory, size});
  NORVEX_SLAB_POISON(memory, size);
  FCut = static_cast<uint8_t*>(memory);
  FCutEnd = FCut + size / FSlotSize * FSlotSize;
}

void* TNORVEXBufferSlab::Allocate(size_t size) {
  if (size == 0) size = alignof(std::max_align_t);
  if (size != FSlotSize) {
    if (FInUse > 0) return nullptr;
    FreeChunks();
    FSlotSize = std::max(size, sizeof(TFreeSlot));
  }
  void* slot = nullptr;
  if (FFree != nullptr) {
    slot = FFree;
    NORVEX_SLAB_UNPOISON(slot, FSlotSize);
    FFree = FFree->Next;
  } else {
    if (FCut == FCutEnd) AddChunk();
    slot = FCut;
    FCut += FSlotSize;
    NORVEX_SLAB_UNPOISON(slot, FSlotSize);
  }
  ++FInUse;
  return slot;
}

void TNORVEXBufferSlab::Release(void* slot) {
  if (slot == nullptr) return;
  auto* free = static_cast<TFreeSlot*>(slot);
  free->Next = FFree;
  FFree = free;
  NORVEX_SLAB_POISON(slot, FSlotSize);
  --FInUse;
}

}  // namespace norvex
