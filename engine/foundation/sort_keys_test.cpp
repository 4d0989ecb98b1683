/*
 * Tests the index keys in two ways. ExactBytes pins the stored bytes for chosen values, so a
 * change of key format shows even if the order survives. ByteOrderIsValueOrder passes fixed edge
 * cases and random values of each type through CheckOrder, which sorts them and compares
 * neighbouring keys with CompareBytes.
 */
#include "engine/foundation/sort_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/compare_bytes.h"

namespace norvex {
namespace {

std::string Hex(const uint8_t* p, int n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

TEST(SortKeys, ExactBytes) {
  // Sized for the widest key. Narrower calls leave the later bytes from earlier calls, so Hex is
  // given the key's own width.
  uint8_t k[8];
  FlipIntegerBits(-1, k);
  EXPECT_EQ(Hex(k, 4), "7F FF FF FF");
  FlipIntegerBits(0, k);
  EXPECT_EQ(Hex(k, 4), "80 00 00 00");
  FlipIntegerBits(1, k);
  EXPECT_EQ(Hex(k, 4), "80 00 00 01");
  FlipWordBits(65535, k);
  EXPECT_EQ(Hex(k, 2), "FF FF");
  FlipWordBits(0x1234, k);
  EXPECT_EQ(Hex(k, 2), "12 34");
  FlipSmallIntBits(-32768, k);
  EXPECT_EQ(Hex(k, 2), "00 00");
  FlipSmallIntBits(1, k);
  EXPECT_EQ(Hex(k, 2), "80 01");
  FlipLargeIntBits(k, -2);
  EXPECT_EQ(Hex(k, 8), "7F FF FF FF FF FF FF FE");
  // 10000 is 0x2710, seen in the last two bytes; the leading 80 is the inverted sign bit.
  FlipCurrencyBits(k, 10000);
  EXPECT_EQ(Hex(k, 8), "80 00 00 00 00 00 27 10");
  FlipFloatBits(k, 0.0);
  EXPECT_EQ(Hex(k, 8), "80 00 00 00 00 00 00 00");
  FlipFloatBits(k, -0.0);
  EXPECT_EQ(Hex(k, 8), "80 00 00 00 00 00 00 00");
  FlipFloatBits(k, -1.0);
  EXPECT_EQ(Hex(k, 8), "40 0F FF FF FF FF FF FF");
  FlipFloatBits(k, 1.0);
  EXPECT_EQ(Hex(k, 8), "BF F0 00 00 00 00 00 00");
}

// For random values of each type (extremes, zeros and infinities among them), comparing keys as unsigned bytes
// must order them exactly as the values.
template <typename T, typename Flip>
void CheckOrder(std::vector<T> values, int width, Flip flip) {
  // Sorting needs a consistent order, so values must hold no NaN. Neighbours are then enough to
  // check, as byte order is transitive.
  std::sort(values.begin(), values.end());
  std::vector<std::vector<uint8_t>> keys;
  for (T v : values) {
    std::vector<uint8_t> key(width);
    flip(v, key.data());
    keys.push_back(key);
  }
  for (size_t i = 1; i < values.size(); ++i) {
    // After the sort the left value is never greater. Equal neighbours, such as -0.0 and 0.0, must
    // give identical keys.
    int expected = values[i - 1] < values[i] ? -1 : 0;
    ASSERT_EQ(CompareBytes(keys[i - 1].data(), keys[i].data(), static_cast<uint16_t>(width), false), expected)
        << "between " << values[i - 1] << " and " << values[i];
  }
}

TEST(SortKeys, ByteOrderIsValueOrder) {
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 rng(1113);
  std::vector<int16_t> smalls = {INT16_MIN, -1, 0, 1, INT16_MAX};
  std::vector<uint16_t> words = {0, 1, 255, 256, UINT16_MAX};
  std::vector<int32_t> ints = {INT32_MIN, -1, 0, 1, INT32_MAX};
  std::vector<int64_t> larges = {INT64_MIN, -1, 0, 1, INT64_MAX};
  std::vector<double> floats = {-std::numeric_limits<double>::infinity(), -1e308, -1.0, -0.0, 0.0,
                                std::numeric_limits<double>::denorm_min(), 1.0, 1e308,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::denorm_min()};
  for (int i = 0; i < 2000; ++i) {
    uint64_t r = rng();
    int shift = static_cast<int>(rng() % 64);
    smalls.push_back(static_cast<int16_t>(r));
    words.push_back(static_cast<uint16_t>(r));
    ints.push_back(static_cast<int32_t>(r >> (shift % 32)));
    // The signed shift spreads magnitudes: 0 keeps the full range, 63 leaves just 0 or -1.
    larges.push_back(static_cast<int64_t>(r) >> shift);
    double d;
    // Random bits taken as a double reach exponents of all sizes; NaN has no place in the order
    // and is dropped.
    std::memcpy(&d, &r, 8);
    if (!std::isnan(d)) floats.push_back(d);
    floats.push_back(static_cast<double>(static_cast<int64_t>(r) >> shift) / 1000.0);
  }
  CheckOrder(smalls, 2, [](int16_t v, uint8_t* k) { FlipSmallIntBits(v, k); });
  CheckOrder(words, 2, [](uint16_t v, uint8_t* k) { FlipWordBits(v, k); });
  CheckOrder(ints, 4, [](int32_t v, uint8_t* k) { FlipIntegerBits(v, k); });
  // The lambdas bring both argument orders to the (value, key) form CheckOrder calls.
  CheckOrder(larges, 8, [](int64_t v, uint8_t* k) { FlipLargeIntBits(k, v); });
  CheckOrder(larges, 8, [](int64_t v, uint8_t* k) { FlipCurrencyBits(k, v); });
  CheckOrder(floats, 8, [](double v, uint8_t* k) { FlipFloatBits(k, v); });
}

}  // namespace
}  // namespace norvex
