#include "engine/foundation/compare_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace norvex {
namespace {

TEST(CompareBytes, Cases) {
  const uint8_t a[] = {0x01, 0xFF};
  const uint8_t b[] = {0x01, 0x00};
  EXPECT_EQ(CompareBytes(a, b, 2, false), 1);
  EXPECT_EQ(CompareBytes(a, b, 2, true), -1);
  EXPECT_EQ(CompareBytes(b, a, 2, false), -1);
  EXPECT_EQ(CompareBytes(a, b, 1, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 0, false), 0);
  EXPECT_EQ(CompareBytes(nullptr, b, 2, false), 1);
}

// Against the lexicographic order of unsigned bytes: buffers of every length up to 64 that differ at one place
// (any byte value, the high ones included) or nowhere, both ways round and reversed.
TEST(CompareBytes, FollowTheLexicographicOrderOfUnsignedBytes) {
  std::mt19937 random(7);
  for (int length = 0; length <= 64; ++length) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint8_t> a(static_cast<size_t>(length) + 1), b;
      for (uint8_t& byte : a) byte = static_cast<uint8_t>(random());
      b = a;
      if (length > 0 && trial % 8 != 0) b[random() % static_cast<uint32_t>(length)] = static_cast<uint8_t>(random());
      const bool less = std::lexicographical_compare(a.begin(), a.begin() + length, b.begin(), b.begin() + length);
      const bool greater = std::lexicographical_compare(b.begin(), b.begin() + length, a.begin(), a.begin() + length);
      const int expected = less ? -1 : greater ? 1 : 0;
      SCOPED_TRACE("length " + std::to_string(length) + ", trial " + std::to_string(trial));
      EXPECT_EQ(CompareBytes(a.data(), b.data(), static_cast<uint16_t>(length), false), expected);
      EXPECT_EQ(CompareBytes(a.data(), b.data(), static_cast<uint16_t>(length), true), -expected);
      EXPECT_EQ(CompareBytes(b.data(), a.data(), static_cast<uint16_t>(length), false), -expected);
    }
  }
}

}  // namespace
}  // namespace norvex
