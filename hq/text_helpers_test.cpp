#include "hq/text_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace norvex {
namespace {

TEST(TextHelpers, KeepOnlyDigits) {
  struct Case {
    const char* text;
    int count;
    const char* expected;
  } cases[] = {
      {"12a34b", 0, "1234"},          {"(416) 555-1234", -3, "4165551234"}, {"12a34bxyz", 5, "1234bxyz"},
      {"1-2-3", 99, "123"},           {"", 0, ""},                           {"abc", 2, "c"},
      {"12 34 ext 5", 4, "1234 ext 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.count));
    EXPECT_EQ(KeepOnlyDigits(c.text, c.count), c.expected);
  }
}

TEST(TextHelpers, AlphaNumsAndSqlQuotes) {
  EXPECT_EQ(KeepOnlyAlphaNums("ab-12 c_Z"), "AB12CZ");
  EXPECT_EQ(KeepOnlyAlphaNums(""), "");
  EXPECT_EQ(KeepOnlyAlphaNums("--"), "");
  EXPECT_EQ(MakeSQLSafe("O'Brien"), "O''Brien");
  EXPECT_EQ(MakeSQLSafe("''"), "''''");
  EXPECT_EQ(MakeSQLSafe("plain \"text\""), "plain \"text\"");
}

TEST(TextHelpers, FormatPhoneByStyleAndLength) {
  struct Case {
    int style;
    int length;
    const char* area;
    const char* text;
    const char* expected;
  } cases[] = {
      // Style 0 (North America and every other locale): seven digits take the default area code.
      {0, 10, "905", "5551234", "(905) 555-1234"},
      {0, 10, "905", "4165551234", "(416) 555-1234"},
      {0, 10, "905", "(416) 555-1234", "(416) 555-1234"},
      {0, 10, "905", "14165551234", "(141) 655-5123 4"},
      {0, 10, "905", "12345678", "(123) 456-78"},
      {0, 10, "905", "911", "911"},
      {0, 10, "90", "5551234", "(90) 555-1234"},
      {0, 10, "9055", "5551234", "(905) 555-1234"},
      {0, 10, "905", "555 1234 ext 5", "555 1234 ext 5"},
      {0, 10, "905", "", ""},
      {0, 0, "", "416.555.1234", "(416) 555-1234"},
      // Style 1: five digits, a blank, the rest.
      {1, 11, "", "02071234567", "02071 234567"},
      {1, 11, "", "020 7123 4567", "02071 234567"},
      {1, 11, "", "123", "123 "},
      // Style 2: the full length as "(xx)xxxx-xxxx", else "xxxx-xxxx".
      {2, 10, "", "0298765432", "(02)9876-5432"},
      {2, 10, "", "98765432", "9876-5432"},
      {2, 10, "", "Ext 12", "Ext 12"},
      // Style 3: groups of three, three and the rest; empty groups left out.
      {3, 10, "", "0871234567", "087 123 4567"},
      {3, 10, "", "087-123-4567", "087 123 4567"},
      {3, 10, "", "12", "12"},
      {3, 10, "", "12345", "123 45"},
      {3, 10, "", "1234567890123", "123 456 7890123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.style) + " " + c.text);
    EXPECT_EQ(FormatPhone(c.text, TPhoneSettings{c.style, c.length, c.area}), c.expected);
  }
}

TEST(TextHelpers, FormatPhoneUsesTheProgramSettings) {
  const TPhoneSettings saved = PhoneSettings();
  PhoneSettings() = TPhoneSettings{0, 10, "905"};
  EXPECT_EQ(FormatPhone("5551234", true), "(905) 555-1234");
  PhoneSettings() = saved;
}

// Whatever is typed, the digits come out in the order they went in, none lost, in every style but the
// area-code case of style 0 (which adds the area code's digits in front).
TEST(TextHelpers, FormatPhoneKeepsEveryDigit) {
  std::mt19937 random(20240315);
  const std::string alphabet = "0123456789 -().";
  auto digits = [](const std::string& text) {
    std::string d;
    std::copy_if(text.begin(), text.end(), std::back_inserter(d), [](char c) { return c >= '0' && c <= '9'; });
    return d;
  };
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int size = static_cast<int>(random() % 16);
    for (int k = 0; k < size; ++k) text += alphabet[random() % alphabet.size()];
    for (const TPhoneSettings& settings : {TPhoneSettings{0, 10, ""}, TPhoneSettings{1, 11, ""},
                                           TPhoneSettings{2, 10, ""}, TPhoneSettings{3, 10, ""}}) {
      SCOPED_TRACE(text + " style " + std::to_string(settings.Style));
      const std::string out = FormatPhone(text, settings);
      EXPECT_EQ(digits(out), digits(text));
    }
  }
}

}  // namespace
}  // namespace norvex
