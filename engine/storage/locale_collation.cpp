#include "engine/storage/locale_collation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>

namespace norvex {

namespace {

using K = TNORVEXCollationKind;

// Windows locale IDs with the names and abbreviations Windows gives them, in ID order; the clock flags follow
// each locale's usual time format. All are Windows-1252 locales: a locale of another code page would need
// other case tables.
constexpr TNORVEXBuiltInLocale kLocales[] = {
    {0x0403, "Catalan", "CAT", true, true, 2, K::ckGeneral},
    {0x0406, "Danish", "DAN", true, true, 2, K::ckDanish},
    {0x0407, "German (Standard)", "DEU", true, true, 2, K::ckGeneral},
    {0x0409, "English (United States)", "ENU", false, false, 2, K::ckGeneral},
    {0x040A, "Spanish (Traditional Sort)", "ESP", true, false, 2, K::ckSpanishTraditional},
    {0x040B, "Finnish", "FIN", true, false, 2, K::ckSwedish},
    {0x040C, "French (Standard)", "FRA", true, true, 2, K::ckGeneral},
    {0x040F, "Icelandic", "ISL", true, true, 2, K::ckIcelandic},
    {0x0410, "Italian (Standard)", "ITA", true, false, 2, K::ckGeneral},
    {0x0413, "Dutch (Standard)", "NLD", true, false, 2, K::ckGeneral},
    {0x0414, "Norwegian (Bokmal)", "NOR", true, true, 2, K::ckDanish},
    {0x0416, "Portuguese (Brazilian)", "PTB", true, false, 2, K::ckGeneral},
    {0x041D, "Swedish", "SVE", true, true, 2, K::ckSwedish},
    {0x0421, "Indonesian", "IND", true, false, 2, K::ckGeneral},
    {0x042D, "Basque", "EUQ", true, true, 2, K::ckGeneral},
    {0x0436, "Afrikaans", "AFK", false, true, 2, K::ckGeneral},
    {0x043E, "Malay (Malaysia)", "MSL", false, false, 2, K::ckGeneral},
    {0x0441, "Swahili", "SWK", false, false, 2, K::ckGeneral},
    {0x0456, "Galician", "GLC", true, true, 2, K::ckGeneral},
    {0x0807, "German (Swiss)", "DES", true, true, 2, K::ckGeneral},
    {0x0809, "English (United Kingdom)", "ENG", true, true, 2, K::ckGeneral},
    {0x080A, "Spanish (Mexican)", "ESM", false, true, 2, K::ckSpanishModern},
    {0x080C, "French (Belgian)", "FRB", true, true, 2, K::ckGeneral},
    {0x0810, "Italian (Swiss)", "ITS", true, true, 2, K::ckGeneral},
    {0x0813, "Dutch (Belgian)", "NLB", true, false, 2, K::ckGeneral},
    {0x0814, "Norwegian (Nynorsk)", "NON", true, true, 2, K::ckDanish},
    {0x0816, "Portuguese (Standard)", "PTG", true, false, 2, K::ckGeneral},
    {0x081D, "Swedish (Finland)", "SVF", true, true, 2, K::ckSwedish},
    {0x0C07, "German (Austrian)", "DEA", true, true, 2, K::ckGeneral},
    {0x0C09, "English (Australian)", "ENA", false, false, 2, K::ckGeneral},
    {0x0C0A, "Spanish (Modern Sort)", "ESN", true, false, 2, K::ckSpanishModern},
    {0x0C0C, "French (Canadian)", "FRC", true, true, 2, K::ckGeneral},
    {0x1009, "English (Canadian)", "ENC", false, false, 2, K::ckGeneral},
    {0x100C, "French (Swiss)", "FRS", true, true, 2, K::ckGeneral},
    {0x1409, "English (New Zealand)", "ENZ", false, false, 2, K::ckGeneral},
    {0x1809, "English (Ireland)", "ENI", true, true, 2, K::ckGeneral},
};

constexpr bool InIDOrder() {
  for (size_t i = 1; i < std::size(kLocales); ++i)
    if (kLocales[i - 1].ID >= kLocales[i].ID) return false;
  return true;
}
static_assert(InIDOrder(), "the locale table is searched by ID");

// clang-format off
constexpr TNORVEXBuiltInLocale kGermanPhoneBook = {NORVEX_LOCALE_GERMAN_PHONE_BOOK, "German (German Phone Book)", "DEP",
                                                   true, true, 2, K::ckGermanPhoneBook};
// clang-format on

// Primary weights. Symbols take 1 up to their count, digits 0x200 upwards, letters 0x1000 upwards in steps of
// 0x20, so that a language's own letter can sit between two letters ("after c") or after z.
constexpr uint16_t kDigitBase = 0x0200;
constexpr uint16_t Letter(char c) { return static_cast<uint16_t>(0x1000 + (c - 'a') * 0x20); }
constexpr uint16_t After(char c) { return static_cast<uint16_t>(Letter(c) + 0x10); }
constexpr uint16_t kAfterZ1 = Letter('z') + 0x20;
constexpr uint16_t kAfterZ2 = Letter('z') + 0x40;
constexpr uint16_t kAfterZ3 = Letter('z') + 0x60;
constexpr uint16_t kThorn = Letter('z') + 0x100;
constexpr uint16_t kMicro = Letter('z') + 0x120;

// Characters that are neither letters nor digits, in sort order. Control characters and the code points that
// Windows-1252 leaves undefined come first, then the apostrophe and the dashes (as in a Windows string sort),
// the blanks, punctuation, quotes, brackets, marks, accents, signs and currency symbols.
// clang-format off
constexpr uint8_t kSymbolOrder[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xAD,
    '\'', '-', 0x96, 0x97,
    ' ', 0xA0,
    '_', ',', ';', ':', '!', 0xA1, '?', 0xBF, '.', 0x85, 0xB7,
    0x91, 0x92, 0x82, '"', 0x93, 0x94, 0x84, 0xAB, 0xBB, 0x8B, 0x9B,
    '(', ')', '[', ']', '{', '}',
    0xA7, 0xB6, '@', '*', '/', '\\', '&', '#', '%', 0x89, 0x86, 0x87, 0x95,
    '`', 0xB4, '^', 0x88, 0xA8, 0xB8, 0xAF, '~', 0x98, 0xB0,
    0xA9, 0xAE, 0x99,
    '+', 0xB1, 0xF7, 0xD7, '<', '=', '>', 0xAC, '|', 0xA6,
    0xA4, 0xA2, '$', 0xA3, 0xA5, 0x80,
};
// clang-format on

// What one byte contributes: one to three primary weights (ligatures and fractions expand).
struct Expansion {
  uint8_t Count = 0;
  std::array<uint16_t, 3> Weights{};
};

using WeightTable = std::array<Expansion, 256>;

void Set(WeightTable& t, uint8_t b, uint16_t w) { t[b] = Expansion{1, {w, 0, 0}}; }
void Set(WeightTable& t, uint8_t b, uint16_t w1, uint16_t w2) { t[b] = Expansion{2, {w1, w2, 0}}; }
void Set(WeightTable& t, uint8_t b, uint16_t w1, uint16_t w2, uint16_t w3) {
  t[b] = Expansion{3, {w1, w2, w3}};
}

// Upper and lower case of a letter of the general table.
void SetPair(WeightTable& t, uint8_t upper, uint16_t w) {
  Set(t, upper, w);
  Set(t, static_cast<uint8_t>(upper + 0x20), w);
}

WeightTable BuildGeneral() {
  WeightTable t{};
  uint16_t next = 1;
  for (uint8_t b : kSymbolOrder) Set(t, b, next++);
  const uint16_t slash = t['/'].Weights[0];
  for (int d = 0; d <= 9; ++d)
    Set(t, static_cast<uint8_t>('0' + d), static_cast<uint16_t>(kDigitBase + d * 0x10));
  auto digit = [](int d) { return static_cast<uint16_t>(kDigitBase + d * 0x10); };
  Set(t, 0xB9, digit(1));  // superscripts
  Set(t, 0xB2, digit(2));
  Set(t, 0xB3, digit(3));
  Set(t, 0xBC, digit(1), slash, digit(4));  // fractions
  Set(t, 0xBD, digit(1), slash, digit(2));
  Set(t, 0xBE, digit(3), slash, digit(4));
  for (char c = 'a'; c <= 'z'; ++c) SetPair(t, static_cast<uint8_t>(c - 0x20), Letter(c));
  Set(t, 0x8A, Letter('s'));  // S caron
  Set(t, 0x9A, Letter('s'));
  Set(t, 0x8E, Letter('z'));  // Z caron
  Set(t, 0x9E, Letter('z'));
  Set(t, 0x8C, Letter('o'), Letter('e'));  // OE ligature
  Set(t, 0x9C, Letter('o'), Letter('e'));
  Set(t, 0x9F, Letter('y'));  // Y diaeresis
  Set(t, 0xFF, Letter('y'));
  Set(t, 0x83, Letter('f'));  // f hook
  Set(t, 0xAA, Letter('a'));  // ordinal indicators
  Set(t, 0xBA, Letter('o'));
  Set(t, 0xB5, kMicro);
  // Latin-1 letters: C0-DE upper case, E0-FE their lower case (D7 and F7 are signs, set above).
  const char base[] = "aaaaaa?ceeeeiiiidnooooo?ouuuuy??";
  for (int i = 0; i < 32; ++i) {
    if (base[i] == '?') continue;
    SetPair(t, static_cast<uint8_t>(0xC0 + i), Letter(base[i]));
  }
  Set(t, 0xC6, Letter('a'), Letter('e'));  // AE ligature
  Set(t, 0xE6, Letter('a'), Letter('e'));
  SetPair(t, 0xDE, kThorn);
  Set(t, 0xDF, Letter('s'), Letter('s'));  // sharp s
  for (const Expansion& e : t)
    if (e.Count == 0) std::abort();  // every byte must have a weight
  return t;
}

WeightTable BuildKind(K kind) {
  WeightTable t = BuildGeneral();
  switch (kind) {
    case K::ckGeneral:
      break;
    case K::ckGermanPhoneBook:
      for (uint8_t b : {0xC4, 0xE4}) Set(t, b, Letter('a'), Letter('e'));
      for (uint8_t b : {0xD6, 0xF6}) Set(t, b, Letter('o'), Letter('e'));
      for (uint8_t b : {0xDC, 0xFC}) Set(t, b, Letter('u'), Letter('e'));
      break;
    case K::ckSpanishModern:
    case K::ckSpanishTraditional:  // ch and ll are contractions, handled by the reader
      SetPair(t, 0xD1, After('n'));
      break;
    case K::ckSwedish:
      SetPair(t, 0xC5, kAfterZ1);
      SetPair(t, 0xC4, kAfterZ2);
      SetPair(t, 0xC6, kAfterZ2);
      SetPair(t, 0xD6, kAfterZ3);
      SetPair(t, 0xD8, kAfterZ3);
      SetPair(t, 0xDC, Letter('y'));
      break;
    case K::ckDanish:
      SetPair(t, 0xC6, kAfterZ1);
      SetPair(t, 0xC4, kAfterZ1);
      SetPair(t, 0xD8, kAfterZ2);
      SetPair(t, 0xD6, kAfterZ2);
      SetPair(t, 0xC5, kAfterZ3);
      break;
    case K::ckIcelandic:
      SetPair(t, 0xC1, After('a'));
      SetPair(t, 0xD0, After('d'));
      SetPair(t, 0xC9, After('e'));
      SetPair(t, 0xCD, After('i'));
      SetPair(t, 0xD3, After('o'));
      SetPair(t, 0xDA, After('u'));
      SetPair(t, 0xDD, After('y'));
      SetPair(t, 0xDE, kAfterZ1);
      SetPair(t, 0xC6, kAfterZ2);
      SetPair(t, 0xC4, kAfterZ2);
      SetPair(t, 0xD6, kAfterZ3);
      SetPair(t, 0xD8, kAfterZ3);
      break;
  }
  return t;
}

constexpr size_t kKindCount = 7;

const WeightTable& TableOf(K kind) {
  static const std::array<WeightTable, kKindCount> tables = [] {
    std::array<WeightTable, kKindCount> all{};
    for (size_t k = 0; k < kKindCount; ++k) all[k] = BuildKind(static_cast<K>(k));
    return all;
  }();
  return tables[static_cast<size_t>(kind)];
}

bool IsUpper(uint8_t b) { return AnsiLowerChar(b) != b; }

// Yields the collation elements of a text one by one: a primary weight and whether the character that made it
// is upper case.
class ElementReader {
 public:
  ElementReader(K kind, const char* text, size_t len)
      : FTable(TableOf(kind)),
        FContractions(kind == K::ckSpanishTraditional),
        FText(reinterpret_cast<const uint8_t*>(text)),
        FLen(len) {}

  bool Next(uint16_t& weight, bool& upper) {
    if (FCurrent != nullptr && FPending < FCurrent->Count) {
      weight = FCurrent->Weights[FPending++];
      upper = FUpper;
      return true;
    }
    if (FPos >= FLen) return false;
    const uint8_t b = FText[FPos];
    FUpper = IsUpper(b);
    if (FContractions && FPos + 1 < FLen) {
      const uint8_t l1 = AnsiLowerChar(b);
      const uint8_t l2 = AnsiLowerChar(FText[FPos + 1]);
      if ((l1 == 'c' && l2 == 'h') || (l1 == 'l' && l2 == 'l')) {
        FPos += 2;
        FCurrent = nullptr;
        weight = l1 == 'c' ? After('c') : After('l');
        upper = FUpper;
        return true;
      }
    }
    ++FPos;
    FCurrent = &FTable[b];
    FPending = 1;
    weight = FCurrent->Weights[0];
    upper = FUpper;
    return true;
  }

 private:
  const WeightTable& FTable;
  bool FContractions;
  const uint8_t* FText;
  size_t FLen;
  size_t FPos = 0;
  const Expansion* FCurrent = nullptr;
  uint8_t FPending = 0;
  bool FUpper = false;
};

// One level of the comparison: primary weights, or the case of each element.
int CompareLevel(K kind, const char* s1, size_t len1, const char* s2, size_t len2, bool caseLevel) {
  ElementReader r1(kind, s1, len1);
  ElementReader r2(kind, s2, len2);
  for (;;) {
    uint16_t w1 = 0, w2 = 0;
    bool u1 = false, u2 = false;
    const bool more1 = r1.Next(w1, u1);
    const bool more2 = r2.Next(w2, u2);
    if (!more1 || !more2) return more1 == more2 ? 0 : (more1 ? 1 : -1);
    if (caseLevel) {
      if (u1 != u2) return u1 ? 1 : -1;
    } else if (w1 != w2) {
      return w1 > w2 ? 1 : -1;
    }
  }
}

}  // namespace

std::span<const TNORVEXBuiltInLocale> BuiltInLocales() { return kLocales; }

const TNORVEXBuiltInLocale* FindBuiltInLocale(uint32_t id) {
  // Every string comparison under a locale looks it up: the table is kept in ID order for a binary search.
  const auto* it = std::lower_bound(std::begin(kLocales), std::end(kLocales), id,
                                    [](const TNORVEXBuiltInLocale& l, uint32_t key) { return l.ID < key; });
  if (it != std::end(kLocales) && it->ID == id) return it;
  if (id == NORVEX_LOCALE_GERMAN_PHONE_BOOK && FindBuiltInLocale(0x0407) != nullptr) return &kGermanPhoneBook;
  return nullptr;
}

bool TNORVEXBuiltInCollation::IsInstalled(uint32_t locale) const {
  return FindBuiltInLocale(locale) != nullptr;
}

int TNORVEXBuiltInCollation::CompareKind(TNORVEXCollationKind kind, const char* s1, size_t len1,
                                         const char* s2, size_t len2, bool ignoreCase) {
  const int primary = CompareLevel(kind, s1, len1, s2, len2, false);
  if (primary != 0 || ignoreCase) return primary;
  return CompareLevel(kind, s1, len1, s2, len2, true);
}

int TNORVEXBuiltInCollation::Compare(uint32_t locale, const char* s1, size_t len1, const char* s2,
                                     size_t len2, bool ignoreCase) const {
  const TNORVEXBuiltInLocale* l = FindBuiltInLocale(locale);
  return CompareKind(l != nullptr ? l->Kind : K::ckGeneral, s1, len1, s2, len2, ignoreCase);
}

void TNORVEXBuiltInCollation::MapCase(uint32_t /*locale*/, char* text, size_t len, bool upper) const {
  auto* p = reinterpret_cast<uint8_t*>(text);
  for (size_t i = 0; i < len; ++i) p[i] = upper ? AnsiUpperChar(p[i]) : AnsiLowerChar(p[i]);
}

void InstallLocaleCollation() {
  static const TNORVEXBuiltInCollation collation;
  OSInstallCollation(&collation);
}

}  // namespace norvex
