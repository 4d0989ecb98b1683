/*
 * Pins down the rounding of BlockOffset and the life of a block through ResizeBuffer and
 * DeAllocMem. The resize test walks one buffer through allocation, growth, a refused and a forced
 * shrink, and release, so each step relies on the state left by the one before.
 */
#include "engine/foundation/memory.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(Memory, BlockOffset) {
  struct Case { int64_t value, block, expected; };
  const Case cases[] = {{0, 256, 0}, {1, 256, 256}, {256, 256, 256}, {257, 256, 512}, {512, 256, 512},
                        {65537, 65536, 131072}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(BlockOffset(c.value, c.block), c.expected);
  }
}

TEST(Memory, ResizeBufferGrowsZeroFilledAndShrinksOnlyWhenAsked) {
  uint8_t* buf = nullptr;
  int64_t size = 0;
  ResizeBuffer(4, buf, size, false);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], 0);
  // A marker that has to survive growing and shrinking.
  buf[0] = 7;
  ResizeBuffer(1000, buf, size, false);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(buf[0], 7);
  // Bytes from the old size on must be zero, although realloc itself does not clear them.
  for (int i = 4; i < 1000; ++i) ASSERT_EQ(buf[i], 0);
  uint8_t* before = buf;
  ResizeBuffer(10, buf, size, false);  // no shrink: buffer and size stay
  EXPECT_EQ(buf, before);
  EXPECT_EQ(size, 1000);
  ResizeBuffer(10, buf, size, true);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(buf[0], 7);
  ResizeBuffer(0, buf, size, false);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(Memory, DeAllocMemTwiceIsHarmless) {
  void* p = AllocMem(16);
  DeAllocMem(p);
  EXPECT_EQ(p, nullptr);
  DeAllocMem(p);
  EXPECT_EQ(p, nullptr);
}

}  // namespace
}  // namespace norvex
