#include "platform/base/code_page.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/bcd.h"
#include "engine/foundation/exceptions.h"
#include "platform/base/currency_bcd.h"

namespace norvex {
namespace {

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string utf8 = AnsiToUTF8(all);
  EXPECT_TRUE(IsAnsiCompatible(utf8));
  EXPECT_EQ(UTF8ToAnsi(utf8), all);
}

TEST(CodePage, Characters) {
  struct Case {
    const char* utf8;
    const char* ansi;
  };
  const Case cases[] = {
      {"\xE2\x82\xAC", "\x80"},        // euro sign
      {"\xC3\xA9", "\xE9"},            // e acute
      {"\xC5\x81", "?"},               // L with stroke: not in the code page
      {"\xC2\x81", "\x81"},            // an undefined byte travels as its C1 control
      {"\xE2\x84\xA2", "\x99"},        // trade mark
      {"a\xFF" "b", "a?b"},            // a byte that starts no sequence
      {"\xC3", "?"},                   // cut short
      {"\xC0\xAF", "??"},              // overlong form of "/"
      {"\xED\xA0\x80", "???"},         // a surrogate
      {"\xF0\x9F\x98\x80", "?"},       // a character beyond the basic plane
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(UTF8ToAnsi(c.utf8), c.ansi);
  }
  EXPECT_EQ(AnsiToUTF8("\x80"), "\xE2\x82\xAC");
  EXPECT_FALSE(IsAnsiCompatible("\xC5\x81"));
}

TEST(CodePage, NamesCompareIgnoringCaseByTheLocaleZeroTable) {
  EXPECT_TRUE(AnsiSameText("\xC3\x84RGER", "\xC3\xA4rger"));  // ÄRGER and ärger
  EXPECT_TRUE(AnsiSameText("Result", "RESULT"));
  EXPECT_FALSE(AnsiSameText("a", "b"));
  EXPECT_LT(AnsiCompareText("a", "B"), 0);
  EXPECT_LT(AnsiCompareText("ab", "abc"), 0);
  EXPECT_GT(AnsiCompareText("\xC3\xA9", "z"), 0);  // é sorts by its byte, above the letters
}

TEST(CurrencyBcd, FixedPrecisionAndPlaces) {
  // 12.5 with precision 32 and 4 places: 28 integer digits, then 5000.
  TBcd bcd = CurrToBCD(125000, 32, 4);
  TBcd expected{};
  expected.Precision = 32;
  expected.SignSpecialPlaces = 4;
  expected.Fraction[13] = 0x12;
  expected.Fraction[14] = 0x50;
  EXPECT_EQ(std::memcmp(&bcd, &expected, sizeof(TBcd)), 0);
  EXPECT_EQ(TBCDToCurr(bcd), 125000);

  struct Case {
    Currency value;
    int32_t precision, places;
    Currency back;
  };
  const Case cases[] = {
      {-125000, 32, 4, -125000}, {12345, 32, 2, 12300},   {12350, 32, 2, 12400},
      {-12350, 32, 2, -12400},   {15000, 32, 0, 20000},   {-14999, 32, 0, -10000},
      {INT64_MAX, 32, 4, INT64_MAX}, {INT64_MIN, 32, 4, INT64_MIN}, {0, 1, 0, 0},
      {-1, 32, 2, 0},  // rounds to zero: no negative zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const TBcd b = CurrToBCD(c.value, c.precision, c.places);
    EXPECT_EQ(b.Precision, c.precision);
    EXPECT_EQ(b.SignSpecialPlaces & 0x3F, c.places);
    EXPECT_EQ(TBCDToCurr(b), c.back);
  }
  EXPECT_EQ(CurrToBCD(-1, 32, 2).SignSpecialPlaces, 2);
}

TEST(CurrencyBcd, RefusesWhatDoesNotFit) {
  EXPECT_THROW(CurrToBCD(1230000, 4, 2), EConvertError);    // 123.00 needs five digits
  EXPECT_NO_THROW(CurrToBCD(120000, 4, 2));                 // 12.00 fits
  EXPECT_THROW(CurrToBCD(INT64_MAX, 32, 20), EConvertError);  // 15 integer digits, room for 12
  EXPECT_THROW(CurrToBCD(1, 0, 0), EConvertError);
  EXPECT_THROW(CurrToBCD(1, 65, 4), EConvertError);
  EXPECT_THROW(CurrToBCD(1, 4, 5), EConvertError);
}

}  // namespace
}  // namespace norvex
