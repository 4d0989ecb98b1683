// Large blocks: every byte of a block is usable whichever way it was served, and a vector that grows across the
// threshold keeps its bytes.
#include "engine/foundation/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace norvex {
namespace {

TEST(LargeBlock, BlocksOnEitherSideOfTheThresholdHoldEveryByte) {
  const size_t sizes[] = {0, 1, 4096, kLargeBlockBytes - 1, kLargeBlockBytes, kLargeBlockBytes + 1,
                          3 * kLargeBlockBytes + 12345};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    auto* block = static_cast<uint8_t*>(AllocLargeBlock(size));
    ASSERT_NE(block, nullptr);
    if (size > 0) {
      std::memset(block, 0xA5, size);
      EXPECT_EQ(block[0], 0xA5);
      EXPECT_EQ(block[size - 1], 0xA5);
    }
    if (size >= kLargeBlockBytes) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t{2} << 20), 0u);
    }
    FreeLargeBlock(block, size);
  }
}

TEST(LargeBlock, AVectorGrowingAcrossTheThresholdKeepsItsBytes) {
  std::vector<uint8_t, TLargeBlockAllocator<uint8_t>> bytes(16, 7);
  EXPECT_EQ(bytes[15], 7);
  // Appended a chunk at a time, so that the vector moves from the heap to mapped blocks and between those.
  std::vector<uint8_t> chunk(65521);
  uint32_t n = 0;
  while (bytes.size() < 2 * kLargeBlockBytes) {
    for (uint8_t& b : chunk) b = static_cast<uint8_t>(n++ * 31);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }
  uint32_t i = 0;
  size_t wrong = 0;
  for (size_t at = 16; at < bytes.size(); ++at, ++i) wrong += bytes[at] != static_cast<uint8_t>(i * 31);
  EXPECT_EQ(wrong, 0u);
  bytes.resize(bytes.size() + 100, 0);
  EXPECT_EQ(bytes.back(), 0);
  bytes.resize(10);
  bytes.shrink_to_fit();
  EXPECT_EQ(bytes[9], 7);
}

}  // namespace
}  // namespace norvex
