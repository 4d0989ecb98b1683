/*
 * Hands out fixed-size slots from a growing list of blocks. Take prefers the list of freed slots,
 * then carves the last block, then allocates another block. Give pushes a slot onto the free list,
 * and the last slot to come back either resets the arena to its first block or, after Abandon,
 * deletes it. FInUse drives that choice, so each Take must be matched by exactly one Give.
 */
#include "engine/storage/slot_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NORVEX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define NORVEX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define NORVEX_POISON(p, n) ((void)(p), (void)(n))
#define NORVEX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace norvex {

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kFirstBlockBytes = size_t{16} << 10;
constexpr size_t kLargestBlockBytes = size_t{4} << 20;
constexpr size_t kLargePageBytes = size_t{2} << 20;

uint8_t* AllocateBlock(size_t bytes) {
  void* p = nullptr;
  if (bytes >= kLargestBlockBytes) {
    p = std::aligned_alloc(kLargePageBytes, bytes);
#ifdef MADV_HUGEPAGE
    // Advice only: refused or not, the memory is the same.
    if (p != nullptr) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

TNORVEXSlotArena* TNORVEXSlotArena::Create(size_t slotSize) { return new TNORVEXSlotArena(slotSize); }

TNORVEXSlotArena::TNORVEXSlotArena(size_t slotSize)
    : FSlotSize((std::max(slotSize, sizeof(void*)) + kAlign - 1) / kAlign * kAlign) {}

TNORVEXSlotArena::~TNORVEXSlotArena() {
  for (const TBlock& block : FBlocks) {
    NORVEX_UNPOISON(block.Bytes, block.Size);
    std::free(block.Bytes);
  }
}

void* TNORVEXSlotArena::Take() {
  void* slot = FFree;
  if (slot != nullptr) {
    NORVEX_UNPOISON(slot, FSlotSize);
    std::memcpy(&FFree, slot, sizeof(void*));
  } else {
    if (FNext == FEnd) {
      // The next block: twice the last, at least one slot, at most the largest size unless one slot needs more.
      size_t bytes = FBlocks.empty() ? kFirstBlockBytes : std::min(FBlocks.back().Size * 2, kLargestBlockBytes);
      // With slots of 40000 bytes the first block is 40000 bytes rather than 16384, and the second
      // is 80000.
      bytes = std::max(bytes, FSlotSize);
      // Reserved before the allocation, so that push_back cannot throw and leak the new block.
      FBlocks.reserve(FBlocks.size() + 1);
      uint8_t* block = AllocateBlock(bytes);
      FBlocks.push_back({block, bytes});
      FNext = block;
      // The tail that holds no whole slot is left out: 16384 bytes with slots of 5008 give three
      // slots and end at 15024. FNext therefore meets FEnd exactly.
      FEnd = block + bytes / FSlotSize * FSlotSize;
      // A sanitizer build reports any use of a slot that is not handed out.
      NORVEX_POISON(block, bytes);
    }
    slot = FNext;
    FNext += FSlotSize;
    NORVEX_UNPOISON(slot, FSlotSize);
  }
  ++FInUse;
  return slot;
}

void TNORVEXSlotArena::Give(void* slot) {
  std::memcpy(slot, &FFree, sizeof(void*));
  FFree = slot;
  NORVEX_POISON(static_cast<uint8_t*>(slot) + sizeof(void*), FSlotSize - sizeof(void*));
  if (--FInUse > 0) return;
  if (FAbandoned) {
    // No member may be touched after this.
    delete this;
    return;
  }
  Reset();
}

void TNORVEXSlotArena::Abandon() {
  FAbandoned = true;
  if (FInUse == 0) delete this;
}

void TNORVEXSlotArena::Reset() {
  // The free list may point into the blocks released below, so it is dropped and carving starts
  // afresh.
  FFree = nullptr;
  if (FBlocks.empty()) return;
  for (size_t n = 1; n < FBlocks.size(); ++n) {
    NORVEX_UNPOISON(FBlocks[n].Bytes, FBlocks[n].Size);
    std::free(FBlocks[n].Bytes);
  }
  FBlocks.resize(1);
  FNext = FBlocks.front().Bytes;
  FEnd = FNext + FBlocks.front().Size / FSlotSize * FSlotSize;
  NORVEX_POISON(FNext, FBlocks.front().Size);
}

}  // namespace norvex
