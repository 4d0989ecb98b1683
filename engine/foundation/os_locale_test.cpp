/*
 * Pins the locale routines to fixed results: the full case tables, identifier packing, locale-0
 * text and file name comparison, and the hand-over to an installed collation. Locale-0
 * expectations are literal values, so a change to the tables shows up as a failure here. The
 * collation test first runs with nothing installed to see the fallback, then installs a small fake
 * and repeats similar calls. Because the installed pointer is global to the process, that test
 * must start and end with none installed.
 */
#include "engine/foundation/os_locale.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/foundation/os_errors.h"

namespace norvex {
namespace {

// Writes two digits per byte, high half first, so the mapping of byte b stands at characters 2b
// and 2b + 1 of the golden strings.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// The locale-0 case mapping of every byte, frozen: case-insensitive index keys on disk are built with it. The
// upper-case row agrees with Python's cp1252 codec upper-casing each single byte (bytes that have no single-byte
// upper case stay).
TEST(OSLocale, AnsiCaseTableGolden) {
  const char* upper =
      "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
      "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
      "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
      "604142434445464748494A4B4C4D4E4F505152535455565758595A7B7C7D7E7F"
      "808182838485868788898A8B8C8D8E8F909192939495969798998A9B8C9D8E9F"
      "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
      "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
      "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6F7D8D9DADBDCDDDE9F";
  const char* lower =
      "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
      "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
      "406162636465666768696A6B6C6D6E6F707172737475767778797A5B5C5D5E5F"
      "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
      "808182838485868788899A8B9C8D9E8F909192939495969798999A9B9C9D9EFF"
      "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
      "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6D7F8F9FAFBFCFDFEDF"
      "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
  // Every byte 1..255 in one zero-terminated text, mapped in place; byte 0 maps to itself.
  uint8_t up[257], low[257];
  // Byte 0 is set by hand and the mapping starts at index 1, since a leading zero would end the
  // text before anything was mapped. Index and byte value stay equal this way.
  up[0] = low[0] = 0;
  for (int b = 1; b < 256; ++b) up[b] = low[b] = static_cast<uint8_t>(b);
  // This terminator stops the in-place mapping after byte FF; Hex leaves it out by taking 256
  // bytes.
  up[256] = low[256] = 0;
  OSUpperString(0, reinterpret_cast<char*>(up + 1));
  OSLowerString(0, reinterpret_cast<char*>(low + 1));
  EXPECT_EQ(Hex(up, 256), upper);
  EXPECT_EQ(Hex(low, 256), lower);
  // The single-byte functions must agree with the string functions, which were checked against the
  // golden rows just above.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(AnsiUpperChar(static_cast<uint8_t>(b)), up[b]);
    EXPECT_EQ(AnsiLowerChar(static_cast<uint8_t>(b)), low[b]);
  }
}

TEST(OSLocale, Identifiers) {
  EXPECT_EQ(OSLocaleID(0x0409, 0), 0x00000409u);
  EXPECT_EQ(OSLocaleID(0x0407, 1), 0x00010407u);
  EXPECT_EQ(OSLanguageID(9, 1), 0x0409);
  EXPECT_EQ(OSPrimaryLanguageID(0x0409), 9);
  EXPECT_EQ(OSSubLanguageID(0x0409), 1);
  // The widest sublanguage fills bits 10-15: 0x3F << 10 | 0x3F is 0xFC3F, and shifting right by 10
  // gives 0x3F back with no sign extension.
  EXPECT_EQ(OSSubLanguageID(OSLanguageID(0x3F, 0x3F)), 0x3F);
}

TEST(OSLocale, CompareStringsLocaleZero) {
  struct Case {
    const char* a;
    const char* b;
    uint32_t length;
    bool ignoreCase;
    int result;
  };
  // Some rows guard less obvious rules. "abc" and "abd" are equal at length 2 because the third
  // byte is never reached. DF against FF with case ignored gives 1, since FF upper-cases to 9F
  // while DF stays. 80 sorts after 'a' only when bytes are compared as unsigned.
  const Case cases[] = {
      {"ab", "abc", 0, false, -1},      {"abc", "ab", 0, false, 1},      {"ABC", "abc", 0, true, 0},
      {"ABC", "abc", 0, false, -1},     {"abc", "abd", 2, false, 0},     {"abc", "abd", 3, false, -1},
      {"", "", 0, false, 0},            {"", "a", 0, false, -1},         {"\xE9t\xE9", "\xC9T\xC9", 0, true, 0},
      {"\xFF", "\x9F", 0, true, 0},     {"\xDF", "\xFF", 0, true, 1},    {"\x80", "a", 0, false, 1},
      {"ab", "ab", 10, false, 0},  // stops at the shared terminator, whatever lies past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " / " + std::to_string(c.length));
    EXPECT_EQ(OSCompareStrings(0, c.a, c.b, c.length, c.ignoreCase), c.result);
  }
  // Despite the function's name, locale 0 keeps accents apart: E9 is simply a larger byte than
  // 'e'.
  EXPECT_EQ(OSCompareCharNoAccent(0, '\xE9', 'e'), 1);
  EXPECT_EQ(CompareChar(0, 'a', 'b'), -1);
  EXPECT_EQ(CompareChar(0, 'b', 'b'), 0);
}

TEST(OSLocale, FileNamesCompareIgnoringCaseAndSeparators) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  // "a" against "B" shows that folding happens before ordering: 41 is below 42, whereas the raw
  // bytes 61 and 42 would give 1.
  const Case cases[] = {
      {"Customer.dat", "CUSTOMER.DAT", 0}, {"data\\x.dat", "DATA/X.DAT", 0}, {"a", "B", -1},
      {"b", "A", 1},                       {"ab", "a", 1},                   {"\xC9t\xE9", "\xE9T\xC9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(OSCompareFileNames(c.a, c.b), c.result);
  }
}

// A stand-in for the storage layer's locale table: one locale whose collation ignores the accent of e-acute and
// the case of ASCII letters when asked.
class FakeCollation : public TNORVEXCollation {
 public:
  static constexpr uint32_t kLocale = 0x0409;
  bool IsInstalled(uint32_t locale) const override { return locale == kLocale; }
  // Both texts are turned into keys and the keys compared, so the rules for accents and case live
  // in Key alone. A key that is a prefix of the other sorts first.
  int Compare(uint32_t, const char* s1, size_t len1, const char* s2, size_t len2, bool ignoreCase) const override {
    std::string a = Key(s1, len1, ignoreCase), b = Key(s2, len2, ignoreCase);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  void MapCase(uint32_t, char* text, size_t len, bool upper) const override {
    for (size_t i = 0; i < len; ++i) text[i] = upper ? Upper(text[i]) : static_cast<char>(std::tolower(text[i]));
  }

 private:
  static char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
  static std::string Key(const char* s, size_t len, bool ignoreCase) {
    std::string k(s, len);
    for (char& c : k) {
      // The accent goes before the case is folded, so E9 becomes 'e' and then 'E'. In the reverse
      // order that 'e' would stay lower case and "caf\xE9" would no longer match "CAFE".
      if (c == '\xE9') c = 'e';
      if (ignoreCase) c = Upper(c);
    }
    return k;
  }
};

TEST(OSLocale, OtherLocalesGoThroughTheInstalledCollation) {
  EXPECT_TRUE(OSValidLocale(0));
  // Holds only while no collation is installed, so an earlier test that left one behind could
  // break it.
  EXPECT_FALSE(OSValidLocale(FakeCollation::kLocale));
  // Unknown locales act as locale 0 and report EINVAL.
  OSSetLastError(0);
  EXPECT_EQ(OSCompareCharNoAccent(FakeCollation::kLocale, '\xE9', 'e'), 1);
  EXPECT_EQ(OSLastError(), EINVAL);
  // A writable array is needed because the mapping works in place. E9 turning into C9 shows that
  // the locale-0 table did the work.
  char text[] = "abc\xE9";
  OSUpperString(FakeCollation::kLocale, text);
  EXPECT_STREQ(text, "ABC\xC9");

  FakeCollation collation;
  OSInstallCollation(&collation);
  EXPECT_TRUE(OSValidLocale(FakeCollation::kLocale));
  // An installed collation is not enough; it must also know the locale asked for.
  EXPECT_FALSE(OSValidLocale(0x0407));
  EXPECT_EQ(OSCompareCharNoAccent(FakeCollation::kLocale, '\xE9', 'e'), 0);
  EXPECT_EQ(CompareChar(FakeCollation::kLocale, 'a', 'b'), -1);
  EXPECT_EQ(OSCompareStrings(FakeCollation::kLocale, "caf\xE9", "CAFE", 0, true), 0);
  // With case kept the keys are "cafe" and "CAFE", and 'c' (63) is above 'C' (43), hence 1.
  EXPECT_EQ(OSCompareStrings(FakeCollation::kLocale, "caf\xE9", "CAFE", 0, false), 1);
  // The length cuts both texts to "abc" before the collation sees them, so X and Y play no part.
  EXPECT_EQ(OSCompareStrings(FakeCollation::kLocale, "abcX", "abcY", 3, false), 0);
  EXPECT_EQ(OSCompareStrings(FakeCollation::kLocale, "ab", "abc", 0, false), -1);
  char mapped[] = "abc";
  OSUpperString(FakeCollation::kLocale, mapped);
  EXPECT_STREQ(mapped, "ABC");
  OSLowerString(FakeCollation::kLocale, mapped);
  EXPECT_STREQ(mapped, "abc");
  // The fake is a local object and the caller owns it, so it must be removed before it goes out of
  // scope or the global pointer would dangle. The EXPECT checks above do not return on failure, so
  // this line is still reached.
  OSInstallCollation(nullptr);
  EXPECT_FALSE(OSValidLocale(FakeCollation::kLocale));
}

}  // namespace
}  // namespace norvex
