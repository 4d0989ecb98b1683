#include "engine/storage/buffer_slab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace norvex {
namespace {

TEST(BufferSlab, ReleasedSlotsAreReusedAndCounted) {
  TNORVEXBufferSlab slab;
  void* a = slab.Allocate(112);
  void* b = slab.Allocate(112);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(slab.InUse(), 2u);
  slab.Release(a);
  EXPECT_EQ(slab.InUse(), 1u);
  EXPECT_EQ(slab.Allocate(112), a);  // the slot given back is the next one handed out
  slab.Release(nullptr);             // ignored
  EXPECT_EQ(slab.InUse(), 2u);
  slab.Release(a);
  EXPECT_FALSE(slab.Trim());  // b is still in use
  slab.Release(b);
  EXPECT_EQ(slab.InUse(), 0u);
  EXPECT_TRUE(slab.Trim());
  void* again = slab.Allocate(112);  // a trimmed slab starts afresh
  ASSERT_NE(again, nullptr);
  std::memset(again, 0, 112);
  slab.Release(again);
}

// Enough slots to fill the small chunks and several of the largest: every slot is aligned, none overlaps another, and
// what is written into one stays there while the others are written.
TEST(BufferSlab, SlotsOverManyChunksAreDistinct) {
  struct Case {
    size_t size;
    size_t count;
  };
  const Case cases[] = {{16, 5000}, {112, 60000}, {4128, 1200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TNORVEXBufferSlab slab;
    std::vector<uint8_t*> slots;
    for (size_t i = 0; i < c.count; ++i) {
      auto* slot = static_cast<uint8_t*>(slab.Allocate(c.size));
      ASSERT_NE(slot, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(slot) % alignof(std::max_align_t), 0u);
      std::memset(slot, static_cast<int>(i % 251), c.size);
      slots.push_back(slot);
    }
    std::set<uint8_t*> sorted(slots.begin(), slots.end());
    ASSERT_EQ(sorted.size(), slots.size());
    for (auto it = sorted.begin(); std::next(it) != sorted.end(); ++it) ASSERT_GE(*std::next(it) - *it, static_cast<ptrdiff_t>(c.size));
    for (size_t i = 0; i < slots.size(); ++i) {
      ASSERT_EQ(slots[i][0], static_cast<uint8_t>(i % 251));
      ASSERT_EQ(slots[i][c.size - 1], static_cast<uint8_t>(i % 251));
    }
    for (uint8_t* slot : slots) slab.Release(slot);
    EXPECT_EQ(slab.InUse(), 0u);
  }
}

// A file whose records change length (the table restructured) makes buffers of the new size: the slab serves
// it once the old slots are all back, and refuses it before, leaving the allocation to the caller.
TEST(BufferSlab, OtherSizeOnlyOnceEverySlotIsBack) {
  TNORVEXBufferSlab slab;
  void* old = slab.Allocate(96);
  EXPECT_EQ(slab.Allocate(160), nullptr);
  EXPECT_EQ(slab.InUse(), 1u);
  slab.Release(old);
  void* fresh = slab.Allocate(160);
  ASSERT_NE(fresh, nullptr);
  std::memset(fresh, 0xA5, 160);
  EXPECT_EQ(slab.Allocate(96), nullptr);
  slab.Release(fresh);
  // A slot larger than the largest chunk has a chunk of its own.
  void* huge = slab.Allocate(size_t{3} << 20);
  ASSERT_NE(huge, nullptr);
  std::memset(huge, 1, size_t{3} << 20);
  slab.Release(huge);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BufferSlabDeathTest, ReleasedSlotIsPoisoned) {
  TNORVEXBufferSlab slab;
  auto* slot = static_cast<volatile uint8_t*>(slab.Allocate(64));
  slot[8] = 1;
  slab.Release(const_cast<uint8_t*>(slot));
  EXPECT_DEATH(slot[8] = 2, "use-after-poison");
}
#endif

}  // namespace
}  // namespace norvex
