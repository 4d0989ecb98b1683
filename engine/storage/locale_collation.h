#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/foundation/os_locale.h"

namespace norvex {

// The engine's built-in locales. Linux has no enumeration of Windows locales, and index order on disk depends
// on how a locale compares and upper-cases text, so every locale other than 0 ("ANSI Standard") comes from
// this fixed table and compares by the engine's own collation over Windows-1252, never by the host's locales.
// Changing a weight or a case mapping here changes the order of existing case-insensitive and text indexes:
// the tests freeze both.

// How the letters of a locale sort. Every kind ignores accents, sorts symbols before digits before letters,
// and expands the ligatures (ae, oe, ss); the kinds differ in the letters a language keeps apart.
enum class TNORVEXCollationKind : uint8_t {
  ckGeneral,             // accented letters sort with their base letter
  ckGermanPhoneBook,     // a, o, u with diaeresis sort as ae, oe, ue
  ckSpanishModern,       // n with tilde is a letter after n
  ckSpanishTraditional,  // and ch, ll are letters after c, l
  ckSwedish,             // after z: a ring, a diaeresis (ae), o diaeresis (o slash); u diaeresis as y
  ckDanish,              // after z: ae (a diaeresis), o slash (o diaeresis), a ring
  ckIcelandic,           // accented vowels and eth are letters of their own; after z: thorn, ae, o diaeresis
};

// One locale of the table, as the operating system would describe it.
struct TNORVEXBuiltInLocale {
  uint32_t ID;             // Windows locale ID: sort ID in bits 16-19, language ID in bits 0-15
  const char* Name;        // language name (8-bit text)
  const char* ShortName;   // abbreviated language name
  bool Hour24;             // 24-hour clock (else 12-hour with AM/PM)
  bool HourLeadingZero;    // hours written with two digits
  uint8_t CurrencyDigits;  // decimals of currency amounts
  TNORVEXCollationKind Kind;
};

// The German phone-book sort: language 7, sublanguage 1, sort ID 1. It is known whenever 0x0407 is.
constexpr uint32_t NORVEX_LOCALE_GERMAN_PHONE_BOOK = 0x00010407;

// The locales the "operating system" supports, in table order (not sorted). The phone-book locale is not
// among them: the locale list derives it from 0x0407, as it does on Windows.
std::span<const TNORVEXBuiltInLocale> BuiltInLocales();

// The entry of a locale: a table entry, or the phone-book locale (named "German (German Phone Book)", short
// name "DEP", otherwise as 0x0407). nullptr for 0 and for IDs the table does not know.
const TNORVEXBuiltInLocale* FindBuiltInLocale(uint32_t id);

// The collation of the built-in locales; the operating-system layer's locale routines answer through it once
// it is installed. Stateless and thread-safe.
class TNORVEXBuiltInCollation final : public TNORVEXCollation {
 public:
  bool IsInstalled(uint32_t locale) const override;
  // Windows-style string sort with accents ignored: the letters' primary weights over both whole texts decide
  // first (a text that is a prefix of the other sorts first); on a tie, unless case is ignored, lower case
  // sorts before upper case, position by position.
  int Compare(uint32_t locale, const char* s1, size_t len1, const char* s2, size_t len2,
              bool ignoreCase) const override;
  // Every built-in locale is a Windows-1252 locale and maps case by the fixed table of locale 0.
  void MapCase(uint32_t locale, char* text, size_t len, bool upper) const override;

  // The same comparison for a collation kind, without a locale ID (the locale list sorts names this way).
  static int CompareKind(TNORVEXCollationKind kind, const char* s1, size_t len1, const char* s2, size_t len2,
                         bool ignoreCase);
};

// Installs the built-in collation for the operating-system layer's locale routines. Idempotent; the collation
// is constant data that lives as long as the process, so it may stay installed after the engine stops.
void InstallLocaleCollation();

}  // namespace norvex
