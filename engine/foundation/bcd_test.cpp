#include "engine/foundation/bcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/foundation/exceptions.h"

namespace norvex {
namespace {

// The record as "precision/places[-]:digits" for readable expectations.
std::string Describe(const TBcd& b) {
  std::string s = std::to_string(b.Precision) + "/" + std::to_string(b.SignSpecialPlaces & 0x3F) +
                  ((b.SignSpecialPlaces & 0x80) ? "-" : "") + ":";
  for (int i = 0; i < b.Precision; ++i) s += static_cast<char>('0' + ((i % 2 == 0) ? b.Fraction[i / 2] >> 4 : b.Fraction[i / 2] & 15));
  return s;
}

TEST(Bcd, CurrToTBCDShortestForm) {
  struct Case { Currency value; int places; const char* expected; };
  const Case cases[] = {
      {125000, 2, "4/2:1250"},                           // 12.5: odd digit count, one zero appended
      {0, 4, "10/2:0000000000"},                         // zero has its own form
      {500, 2, "4/3:0050"},                              // 0.05: one zero before the point
      {-10000, 0, "2/1-:10"},                            // -1
      {123456789, 4, "10/5:1234567890"},                 // 12345.6789
      {1000000, 8, "4/1:1000"},                          // 100: trailing integer zeros stay digits
      {INT64_MIN, 0, "20/5-:92233720368547758080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Describe(CurrToTBCD(c.value, c.places)), c.expected);
  }
  // The bytes as they go to disk for 12.5.
  TBcd b = CurrToTBCD(125000, 2);
  const uint8_t expected[34] = {4, 2, 0x12, 0x50};
  EXPECT_EQ(std::memcmp(&b, expected, 34), 0);
}

TEST(Bcd, TBCDToCurrReadsBothForms) {
  std::mt19937_64 rng(34);
  for (int i = 0; i < 2000; ++i) {
    Currency value = static_cast<int64_t>(rng()) >> (rng() % 64);
    if (i == 0) value = INT64_MIN;
    if (i == 1) value = INT64_MAX;
    ASSERT_EQ(TBCDToCurr(CurrToTBCD(value, 2)), value) << value;
  }
  // The fixed form other writers use: precision 32 with the given places and leading zero digits.
  TBcd fixed;
  std::memset(&fixed, 0, sizeof(fixed));
  fixed.Precision = 32;
  fixed.SignSpecialPlaces = 0x80 | 2;
  fixed.Fraction[13] = 0x12;
  fixed.Fraction[14] = 0x34;
  fixed.Fraction[15] = 0x56;
  fixed.Fraction[16] = 0x78;  // beyond 32 digits: not part of the value
  EXPECT_EQ(TBCDToCurr(fixed), -12345600);  // -1234.56
  fixed.Precision = 0;
  EXPECT_EQ(TBCDToCurr(fixed), 0);
}

TEST(Bcd, TBCDToCurrRoundsAndRefuses) {
  TBcd b;
  std::memset(&b, 0, sizeof(b));
  b.Precision = 6;  // 0.12345 -> 0.1235 (half away from zero)
  b.SignSpecialPlaces = 0x80 | 5;
  b.Fraction[0] = 0x01;
  b.Fraction[1] = 0x23;
  b.Fraction[2] = 0x45;
  EXPECT_EQ(TBCDToCurr(b), -1235);
  b.Fraction[2] = 0x4A;  // not a digit
  EXPECT_THROW(TBCDToCurr(b), Exception);
  b.Fraction[2] = 0x45;
  b.SignSpecialPlaces = 7;  // more places than digits
  EXPECT_THROW(TBCDToCurr(b), Exception);
  b.Precision = 65;
  EXPECT_THROW(TBCDToCurr(b), Exception);
  std::memset(&b, 0x99, sizeof(b));  // 64 nines, no places: far beyond a currency
  b.Precision = 64;
  b.SignSpecialPlaces = 0;
  EXPECT_THROW(TBCDToCurr(b), Exception);
}

TEST(Bcd, CompToCurr) {
  struct Case { int64_t stored; Currency value; };
  const Case cases[] = {
      {987652, 9876500}, {52, 500}, {-1003, -1000}, {0, 0}, {4, 0}, {120, 120000},
      {1234566, 1235},   // 0.123456: beyond four places, rounded
      {123455, 1234},    // 0.12345: half, to the even 1234
      {123555, 1236},    // 0.12355: half, to the even 1236
      {INT64_MAX, 922337203685478},   // 92233720368.5477580 (7 places)
      {INT64_MIN, -92233720368548},   // -9223372036.85477580 (8 places)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(CompToCurr(c.stored), c.value);
  }
  try {
    CompToCurr(9223372036854775800);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'922337203685477580' is not a valid floating point value");
  }
}

}  // namespace
}  // namespace norvex
