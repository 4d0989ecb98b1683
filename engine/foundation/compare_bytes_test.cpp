#include "engine/foundation/compare_bytes.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace norvex
