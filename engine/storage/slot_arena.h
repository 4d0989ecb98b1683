#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvex {

// Memory in slots of one size for the many small objects of a cache (a record buffer and its bytes take one
// slot). Slots are carved from blocks that double in size up to 4 MiB, so that a cache that grows by a million
// records makes a few hundred allocations rather than two per record; blocks of 4 MiB are offered to the kernel
// for large pages, so that filling them costs a page fault per 2 MiB rather than one per 4 KiB. Freed slots are
// reused; when the last slot in use is freed, every block but the first goes back.
//
// The arena outlives its maker when slots are still in use: the maker gives it up with Abandon, and the arena
// frees itself with its last slot. Not thread-safe: used by one thread at a time, as its cache is.
class TNORVEXSlotArena {
 public:
  // slotSize: the bytes of a slot, rounded up to 16 (slots are 16-byte aligned).
  static TNORVEXSlotArena* Create(size_t slotSize);
  TNORVEXSlotArena(const TNORVEXSlotArena&) = delete;
  TNORVEXSlotArena& operator=(const TNORVEXSlotArena&) = delete;

  size_t SlotSize() const { return FSlotSize; }
  // A slot; its bytes are undefined. Raises std::bad_alloc.
  void* Take();
  // Gives back a slot that Take handed out.
  void Give(void* slot);
  // The maker is done with the arena: it is freed now if no slot is in use, else with its last slot.
  void Abandon();
  // Slots in use (a test hook).
  size_t SlotsInUse() const { return FInUse; }

 private:
  explicit TNORVEXSlotArena(size_t slotSize);
  ~TNORVEXSlotArena();
  // Frees every block but the first and starts carving the first again.
  void Reset();

  struct TBlock {
    uint8_t* Bytes;
    size_t Size;
  };
  size_t FSlotSize;
  std::vector<TBlock> FBlocks;
  uint8_t* FNext = nullptr;   // the next slot never handed out in the last block
  uint8_t* FEnd = nullptr;    // the end of the last block's whole slots
  void* FFree = nullptr;      // freed slots, each holding the next one's address
  size_t FInUse = 0;
  bool FAbandoned = false;
};

}  // namespace norvex
