/*
 * Gives locale-aware case mapping and text comparison on top of one pair of case tables computed
 * at compile time. Calls for locale 0 go straight to those tables; calls for other locales first
 * ask CollationFor for the installed collation and, when it returns nullptr, carry on into the
 * same table code with the last error set. The collation pointer is the one piece of mutable
 * shared state here, so it has to be installed before other locales get their own order. File name
 * comparison takes no locale and uses the upper-case table directly.
 */
#include "engine/foundation/os_locale.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/foundation/os_errors.h"

namespace norvex {

namespace {

struct CaseTables {
  std::array<uint8_t, 256> upper;
  std::array<uint8_t, 256> lower;
};

constexpr CaseTables MakeCaseTables() {
  CaseTables t{};
  for (int b = 0; b < 256; ++b) {
    t.upper[b] = static_cast<uint8_t>(b);
    t.lower[b] = static_cast<uint8_t>(b);
  }
  // Writes both directions at once so the two tables stay inverses for a paired byte: pair(0x9A,
  // 0x8A) sets upper[0x9A] to 0x8A and lower[0x8A] to 0x9A. Bytes never paired keep the identity
  // mapping from the loop above.
  auto pair = [&t](int lowerCase, int upperCase) {
    t.upper[lowerCase] = static_cast<uint8_t>(upperCase);
    t.lower[upperCase] = static_cast<uint8_t>(lowerCase);
  };
  for (int b = 'a'; b <= 'z'; ++b) pair(b, b - 0x20);
  // Stops at FE because FF minus 0x20 would be DF, which has no other case; FF gets its own pair
  // below.
  for (int b = 0xE0; b <= 0xFE; ++b)
    if (b != 0xF7) pair(b, b - 0x20);  // F7 is the division sign, D7 the multiplication sign
  pair(0x9A, 0x8A);                    // s caron
  pair(0x9C, 0x8C);                    // oe ligature
  pair(0x9E, 0x8E);                    // z caron
  pair(0xFF, 0x9F);                    // y diaeresis
  return t;
}

constexpr CaseTables kCase = MakeCaseTables();

// The release store and acquire loads make a collation's construction visible to a thread that
// sees its pointer.
std::atomic<const TNORVEXCollation*> gCollation{nullptr};

// The collation that serves a locale other than 0, or nullptr (last error EINVAL) when none knows it.
const TNORVEXCollation* CollationFor(uint32_t locale) {
  const TNORVEXCollation* c = gCollation.load(std::memory_order_acquire);
  if (c != nullptr && c->IsInstalled(locale)) return c;
  OSSetLastError(EINVAL);
  return nullptr;
}

// Callers are promised -1, 0 or 1, so a collation that returns other magnitudes still fits.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Locale-0 comparison of at most `limit` bytes, stopping at a terminator both texts share.
int CompareAnsi(const char* s1, const char* s2, size_t limit, bool ignoreCase) {
  const auto* a = reinterpret_cast<const uint8_t*>(s1);
  const auto* b = reinterpret_cast<const uint8_t*>(s2);
  for (size_t i = 0; i < limit; ++i) {
    uint8_t x = ignoreCase ? kCase.upper[a[i]] : a[i];
    uint8_t y = ignoreCase ? kCase.upper[b[i]] : b[i];
    if (x != y) return x > y ? 1 : -1;
    // Both bytes are equal here, so zero means both texts end. A terminator in one text only was
    // decided on the line above.
    if (x == 0) return 0;
  }
  return 0;
}

void MapAnsi(char* text, const std::array<uint8_t, 256>& table) {
  for (auto* p = reinterpret_cast<uint8_t*>(text); *p != 0; ++p) *p = table[*p];
}

}  // namespace

uint32_t OSLocaleID(uint16_t languageID, uint16_t sortID) {
  return (static_cast<uint32_t>(sortID) << 16) | languageID;
}

// Sublanguage 1 and primary language 9 give 0x0400 | 9 = 0x0409. A sublanguage above 0x3F loses
// its high bits in the cast.
uint16_t OSLanguageID(uint8_t primaryLanguage, uint8_t subLanguage) {
  return static_cast<uint16_t>((subLanguage << 10) | primaryLanguage);
}

uint16_t OSPrimaryLanguageID(uint16_t languageID) { return languageID & 0x3FF; }

uint16_t OSSubLanguageID(uint16_t languageID) { return languageID >> 10; }

uint8_t AnsiUpperChar(uint8_t c) { return kCase.upper[c]; }

uint8_t AnsiLowerChar(uint8_t c) { return kCase.lower[c]; }

void OSInstallCollation(const TNORVEXCollation* collation) {
  gCollation.store(collation, std::memory_order_release);
}

bool OSValidLocale(uint32_t locale) {
  if (locale == 0) return true;
  const TNORVEXCollation* c = gCollation.load(std::memory_order_acquire);
  return c != nullptr && c->IsInstalled(locale);
}

// Lengths come from the strings, so a zero byte does not end the comparison; when the common part
// is equal, the shorter name sorts first.
int OSCompareFileNames(const std::string& name1, const std::string& name2) {
  auto fold = [](char ch) -> uint8_t {
    auto u = kCase.upper[static_cast<uint8_t>(ch)];
    return u == '\\' ? '/' : u;
  };
  size_t n = std::min(name1.size(), name2.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = fold(name1[i]);
    uint8_t y = fold(name2[i]);
    if (x != y) return x > y ? 1 : -1;
  }
  return name1.size() == name2.size() ? 0 : (name1.size() < name2.size() ? -1 : 1);
}

int OSCompareCharNoAccent(uint32_t locale, char c1, char c2) {
  if (locale != 0) {
    if (const TNORVEXCollation* c = CollationFor(locale)) return Sign(c->Compare(locale, &c1, 1, &c2, 1, false));
  }
  // Plain char may be signed, which would put E9 before 'e'; as unsigned bytes 233 is greater than
  // 101.
  auto x = static_cast<uint8_t>(c1);
  auto y = static_cast<uint8_t>(c2);
  return x == y ? 0 : (x > y ? 1 : -1);
}

int CompareChar(uint32_t locale, char c1, char c2) { return OSCompareCharNoAccent(locale, c1, c2); }

int OSCompareStrings(uint32_t locale, const char* s1, const char* s2, uint32_t length, bool ignoreCase) {
  if (locale != 0) {
    if (const TNORVEXCollation* c = CollationFor(locale)) {
      // The collation gets explicit lengths without the terminator, and strnlen keeps a nonzero
      // length from reading past either text's end.
      size_t len1 = length == 0 ? std::strlen(s1) : strnlen(s1, length);
      size_t len2 = length == 0 ? std::strlen(s2) : strnlen(s2, length);
      return Sign(c->Compare(locale, s1, len1, s2, len2, ignoreCase));
    }
  }
  // With length 0 the first text's terminator takes part, so a text that is a prefix of the other sorts first.
  size_t limit = length == 0 ? std::strlen(s1) + 1 : length;
  return CompareAnsi(s1, s2, limit, ignoreCase);
}

void OSUpperString(uint32_t locale, char* text) {
  if (locale != 0) {
    if (const TNORVEXCollation* c = CollationFor(locale)) {
      c->MapCase(locale, text, std::strlen(text), true);
      return;
    }
  }
  MapAnsi(text, kCase.upper);
}

void OSLowerString(uint32_t locale, char* text) {
  if (locale != 0) {
    if (const TNORVEXCollation* c = CollationFor(locale)) {
      c->MapCase(locale, text, std::strlen(text), false);
      return;
    }
  }
  MapAnsi(text, kCase.lower);
}

}  // namespace norvex
