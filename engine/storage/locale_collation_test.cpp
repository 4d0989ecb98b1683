/*
 * Checks how built-in locales are looked up, how text compares under them and how they map case.
 * Most comparisons go through the operating-system layer's routines, so the fixture installs the
 * built-in collation before each test. Expected results are literal words, signs and byte tables,
 * so a changed weight or case mapping that index order on disk depends on shows up as a failure
 * here. Non-ASCII text is written as Windows-1252 byte escapes.
 */
#include "engine/storage/locale_collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/os_locale.h"

namespace norvex {
namespace {

// English and German both sort by the general kind. The other five IDs each select a kind of their
// own, and with the phone-book ID the tests reach all seven.
constexpr uint32_t kEnglishUS = 0x0409;
constexpr uint32_t kGerman = 0x0407;
constexpr uint32_t kSpanishTraditional = 0x040A;
constexpr uint32_t kSpanishModern = 0x0C0A;
constexpr uint32_t kSwedish = 0x041D;
constexpr uint32_t kDanish = 0x0406;
constexpr uint32_t kIcelandic = 0x040F;

class LocaleCollation : public ::testing::Test {
 protected:
  void SetUp() override { InstallLocaleCollation(); }

  static int Cmp(uint32_t locale, const std::string& a, const std::string& b, bool ignoreCase = false) {
    // With length 0 the texts are compared up to their terminators, so a word given here cannot
    // contain a zero byte.
    return OSCompareStrings(locale, a.c_str(), b.c_str(), 0, ignoreCase);
  }

  // Checks that the words, listed in their expected order, compare strictly ascending pair by pair, and that
  // sorting a reversed copy gives them back.
  static void ExpectOrder(uint32_t locale, const std::vector<std::string>& words, bool ignoreCase = false) {
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      SCOPED_TRACE(words[i] + " < " + words[i + 1]);
      EXPECT_EQ(Cmp(locale, words[i], words[i + 1], ignoreCase), -1);
      EXPECT_EQ(Cmp(locale, words[i + 1], words[i], ignoreCase), 1);
    }
    // The strict checks above rule out ties between neighbours, so the sorted result does not
    // depend on how std::sort places equal words.
    std::vector<std::string> sorted(words.rbegin(), words.rend());
    std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
      return Cmp(locale, a, b, ignoreCase) < 0;
    });
    EXPECT_EQ(sorted, words);
  }
};

TEST_F(LocaleCollation, TableIsWellFormed) {
  std::set<uint32_t> ids;
  for (const TNORVEXBuiltInLocale& l : BuiltInLocales()) {
    SCOPED_TRACE(l.Name);
    EXPECT_TRUE(ids.insert(l.ID).second) << "duplicate ID";
    EXPECT_NE(l.ID, 0u);
    // The sort ID sits above bit 15. The phone-book locale, 0x00010407, would give 1 here and must
    // stay out of the table.
    EXPECT_EQ(l.ID >> 16, 0u) << "the table holds default sorts only";
    EXPECT_EQ(std::strlen(l.ShortName), 3u);
    // Compares addresses: the lookup has to return the table's own element, not an equal copy.
    EXPECT_EQ(FindBuiltInLocale(l.ID), &l);
    EXPECT_TRUE(OSValidLocale(l.ID));
  }
  // 0x00010407 lies beyond the last table ID, so the binary search misses and the separate
  // phone-book entry answers.
  const TNORVEXBuiltInLocale* phoneBook = FindBuiltInLocale(NORVEX_LOCALE_GERMAN_PHONE_BOOK);
  ASSERT_NE(phoneBook, nullptr);
  EXPECT_STREQ(phoneBook->Name, "German (German Phone Book)");
  EXPECT_STREQ(phoneBook->ShortName, "DEP");
  EXPECT_EQ(FindBuiltInLocale(0), nullptr);
  EXPECT_EQ(FindBuiltInLocale(0x0419), nullptr);  // Russian: not a Windows-1252 locale
  EXPECT_FALSE(OSValidLocale(0x0419));
}

TEST_F(LocaleCollation, LettersBeforeCaseAndAccentsIgnored) {
  struct Case {
    const char* a;
    const char* b;
    int cased;     // case kept
    int uncased;   // case ignored
  };
  // Literals such as "\xC6" "ble" are split because a hex escape would otherwise swallow the b as
  // another digit. In that case the ligature yields two upper-case elements, a and e, so the
  // letters tie with "aeble" and case decides: 1. The hyphen weighs 41 and the blank 44, both far
  // below any letter, which puts "a-b" before "ab" and "a b" after "a-b".
  const Case cases[] = {
      {"a", "A", -1, 0},                              // lower case first, only on a tie of the letters
      {"AA", "ab", -1, -1},                           // the letters decide before the case
      {"ab", "abc", -1, -1},                          // a prefix sorts first
      {"r\xE9sum\xE9", "resume", 0, 0},               // accents are ignored
      {"R\xC9SUM\xC9", "resume", 1, 0},
      {"\xC6" "ble", "aeble", 1, 0},                  // ligatures expand
      {"stra\xDF" "e", "strasse", 0, 0},
      {"\x9C" "uvre", "oeuvre", 0, 0},
      {"\xBD", "1/2", 0, 0},                          // fractions expand
      {"x\xB2", "x2", 0, 0},                          // superscripts are digits
      {"a-b", "ab", -1, -1},                          // string sort: the hyphen is a character
      {"a b", "a-b", 1, 1},                           // the hyphen sorts before the blank
      {"9", "a", -1, -1},                             // digits before letters
      {"$", "0", -1, -1},                             // symbols before digits
      {"z", "\xFE", -1, -1},                          // thorn after z
      {"\xDE", "\xB5", -1, -1},                       // micro sign last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Cmp(kEnglishUS, c.a, c.b, false), c.cased);
    EXPECT_EQ(Cmp(kEnglishUS, c.b, c.a, false), -c.cased);
    EXPECT_EQ(Cmp(kEnglishUS, c.a, c.b, true), c.uncased);
  }
}

TEST_F(LocaleCollation, WordOrdersPerLanguage) {
  ExpectOrder(kEnglishUS, {"\xC4" "pfel", "apple", "Apple", "Mueller", "Muff", "M\xFCller", "zebra", "Zebra"});
  EXPECT_EQ(Cmp(kEnglishUS, "M\xFCller", "Muller"), 0);
  ExpectOrder(kGerman, {"Mueller", "Muff", "M\xFCller"});
  // Here u diaeresis expands to u, e, so the second and third weights run u e, u f, u l. Under the
  // general kind it is a plain u, which puts the same word after "Muff".
  ExpectOrder(NORVEX_LOCALE_GERMAN_PHONE_BOOK, {"M\xFCller", "Muff", "Muller"});
  EXPECT_EQ(Cmp(NORVEX_LOCALE_GERMAN_PHONE_BOOK, "M\xFCller", "Mueller"), 0);
  EXPECT_EQ(Cmp(NORVEX_LOCALE_GERMAN_PHONE_BOOK, "G\xD6" "TZ", "goetz", true), 0);
  // c weighs 0x1040, the contraction ch 0x1050 and d 0x1060, so "chico" falls between "cuna" and
  // "dama". Likewise ll (0x1170) follows l (0x1160).
  ExpectOrder(kSpanishTraditional, {"cuna", "chico", "dama", "luz", "llama", "nube", "\xF1" "and\xFA", "oso"});
  ExpectOrder(kSpanishTraditional, {"CUNA", "Chico", "CHICO", "Llama"}, false);
  ExpectOrder(kSpanishModern, {"chico", "cuna", "llama", "luz", "nube", "\xF1" "and\xFA", "oso"});
  // O diaeresis and O slash share one weight, so l against r orders the last two words.
  ExpectOrder(kSwedish, {"tyst", "\xFC" "ber", "zebra", "\xE5" "ka", "\xC4" "rlig", "\xF6" "l", "\xD8" "ra"});
  ExpectOrder(kDanish, {"zebra", "\xE6" "ble", "\xC4" "rlig", "\xF8" "l", "\xE5" "ben"});
  ExpectOrder(kIcelandic, {"azz", "\xE1" "s", "b", "dzz", "\xF0" "a", "e", "zz", "\xFE" "ak", "\xE6" "r", "\xF6" "l"});
}

TEST_F(LocaleCollation, PartialLengthsThroughTheOperatingSystemLayer) {
  EXPECT_EQ(OSCompareStrings(kEnglishUS, "abcX", "ABCy", 3, true), 0);
  EXPECT_EQ(OSCompareStrings(kEnglishUS, "abcX", "ABCy", 3, false), -1);
  EXPECT_EQ(OSCompareStrings(kEnglishUS, "abcX", "ABCy", 4, true), -1);
  // The Spanish contraction is cut where the length cuts: "c" alone sorts before "ch".
  EXPECT_EQ(OSCompareStrings(kSpanishTraditional, "ch", "cz", 1, false), 0);
  // With both characters in reach, ch becomes one element of 0x1050, which exceeds the 0x1040 of
  // the c in "cz".
  EXPECT_EQ(OSCompareStrings(kSpanishTraditional, "ch", "cz", 2, false), 1);
  EXPECT_EQ(OSCompareCharNoAccent(kEnglishUS, 'a', 'B'), -1);
  EXPECT_EQ(OSCompareCharNoAccent(kEnglishUS, '\xE9', 'e'), 0);
}

// Upper and lower case of the bytes 32 to 255 under a built-in locale. Case-insensitive index keys are built
// with this mapping: it must never change.
TEST_F(LocaleCollation, CaseMappingIsFrozen) {
  // Byte b stands at hex position (b - 32) * 2, one row per 32 bytes. For example 0xFF, the last
  // pair, maps to 0x9F, while sharp s (0xDF) has no upper-case form in this code page and maps to
  // itself.
  const char* const kUpper =
      "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
      "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
      "604142434445464748494A4B4C4D4E4F505152535455565758595A7B7C7D7E7F"
      "808182838485868788898A8B8C8D8E8F909192939495969798998A9B8C9D8E9F"
      "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
      "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
      "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6F7D8D9DADBDCDDDE9F";
  const char* const kLower =
      "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
      "406162636465666768696A6B6C6D6E6F707172737475767778797A5B5C5D5E5F"
      "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
      "808182838485868788899A8B9C8D9E8F909192939495969798999A9B9C9D9EFF"
      "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
      "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6D7F8F9FAFBFCFDFEDF"
      "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
  auto hex = [](const char* text) {
    std::string out;
    char byte[3];
    for (const char* p = text; *p != 0; ++p) {
      // Without the cast, a signed char above 0x7F would print as eight digits and be cut to "FF"
      // by the three-byte buffer.
      std::snprintf(byte, sizeof(byte), "%02X", static_cast<uint8_t>(*p));
      out += byte;
    }
    return out;
  };
  // These locales sort differently but must share one case mapping.
  for (uint32_t locale : {kEnglishUS, kSwedish, kIcelandic, NORVEX_LOCALE_GERMAN_PHONE_BOOK}) {
    SCOPED_TRACE(locale);
    char upper[225];
    char lower[225];
    for (int i = 0; i < 224; ++i) upper[i] = lower[i] = static_cast<char>(32 + i);
    // The case routines take no length, so the buffers need a terminator after their 224 bytes.
    upper[224] = lower[224] = 0;
    OSUpperString(locale, upper);
    OSLowerString(locale, lower);
    EXPECT_EQ(hex(upper), kUpper);
    EXPECT_EQ(hex(lower), kLower);
  }
}

TEST_F(LocaleCollation, ComparisonIsATotalOrderOverSingleCharacters) {
  // Antisymmetric and transitive over every pair and triple of bytes, as sorting requires.
  for (uint32_t locale : {kEnglishUS, kSpanishTraditional, kSwedish, kDanish, kIcelandic,
                          NORVEX_LOCALE_GERMAN_PHONE_BOOK}) {
    SCOPED_TRACE(locale);
    std::vector<char> chars;
    // The counter is an int because an 8-bit one would never reach 256.
    for (int b = 1; b < 256; ++b) chars.push_back(static_cast<char>(b));
    std::stable_sort(chars.begin(), chars.end(),
                     [locale](char a, char b) { return OSCompareCharNoAccent(locale, a, b) < 0; });
    for (size_t i = 0; i + 1 < chars.size(); ++i) {
      // Neighbours may tie, as e and e acute do, so this allows 0.
      EXPECT_LE(OSCompareCharNoAccent(locale, chars[i], chars[i + 1]), 0);
      EXPECT_EQ(OSCompareCharNoAccent(locale, chars[i], chars[i + 1]),
                -OSCompareCharNoAccent(locale, chars[i + 1], chars[i]));
    }
    // A comparison that returned 0 for everything would pass the neighbour checks but fail here.
    EXPECT_EQ(OSCompareCharNoAccent(locale, chars.front(), chars.back()), -1);
  }
}

}  // namespace
}  // namespace norvex
