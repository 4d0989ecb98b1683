#include "engine/storage/slot_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace norvex {
namespace {

// Slots of several sizes, across many blocks: each is aligned, none overlaps another, freed ones are handed out
// again, and the arena given up with slots in use lives until the last of them is given back (the sanitizer
// build reports a slot used after that or memory never freed).
TEST(SlotArena, SlotsAreDistinctReusedAndOutliveTheMaker) {
  struct Case {
    size_t SlotSize;
    size_t Count;
  };
  const Case cases[] = {{1, 10}, {24, 3000}, {176, 40000}, {5000, 300}, {40000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SlotSize);
    TNORVEXSlotArena* arena = TNORVEXSlotArena::Create(c.SlotSize);
    ASSERT_GE(arena->SlotSize(), c.SlotSize);
    EXPECT_EQ(arena->SlotSize() % 16, 0u);
    std::vector<uint8_t*> slots;
    for (size_t n = 0; n < c.Count; ++n) {
      auto* slot = static_cast<uint8_t*>(arena->Take());
      ASSERT_EQ(reinterpret_cast<uintptr_t>(slot) % 16, 0u);
      std::memset(slot, static_cast<int>(n % 251), c.SlotSize);
      slots.push_back(slot);
    }
    EXPECT_EQ(arena->SlotsInUse(), c.Count);
    // Every slot still holds its own pattern: no two overlap.
    for (size_t n = 0; n < c.Count; ++n) {
      ASSERT_EQ(slots[n][0], n % 251);
      ASSERT_EQ(slots[n][c.SlotSize - 1], n % 251);
    }
    // The odd slots go back and are the ones handed out next.
    std::set<uint8_t*> given;
    for (size_t n = 1; n < c.Count; n += 2) {
      arena->Give(slots[n]);
      given.insert(slots[n]);
    }
    for (size_t n = 1; n < c.Count; n += 2) {
      auto* slot = static_cast<uint8_t*>(arena->Take());
      EXPECT_EQ(given.erase(slot), 1u);
      slots[n] = slot;
    }
    arena->Abandon();
    for (uint8_t* slot : slots) {
      slot[0] = 1;  // still the caller's until given back
      arena->Give(slot);
    }
  }
}

// Emptied, the arena keeps its first block and starts carving it again; abandoned empty, it is freed at once.
TEST(SlotArena, EmptiedArenaStartsOver) {
  TNORVEXSlotArena* arena = TNORVEXSlotArena::Create(64);
  std::vector<void*> slots;
  for (int n = 0; n < 20000; ++n) slots.push_back(arena->Take());
  void* first = slots.front();
  for (void* slot : slots) arena->Give(slot);
  EXPECT_EQ(arena->SlotsInUse(), 0u);
  EXPECT_EQ(arena->Take(), first);
  EXPECT_EQ(arena->SlotsInUse(), 1u);
  arena->Give(first);
  arena->Abandon();
}

}  // namespace
}  // namespace norvex
