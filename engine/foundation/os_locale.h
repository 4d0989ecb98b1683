#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvex {

// Locale identifiers: sort identifier in bits 16-31, language identifier in bits 0-15. A language identifier holds
// the primary language in bits 0-9 and the sublanguage in bits 10-15.
uint32_t OSLocaleID(uint16_t languageID, uint16_t sortID);
uint16_t OSLanguageID(uint8_t primaryLanguage, uint8_t subLanguage);
uint16_t OSPrimaryLanguageID(uint16_t languageID);
uint16_t OSSubLanguageID(uint16_t languageID);

// Locale 0 ("ANSI Standard") compares bytes and maps case by a fixed Windows-1252 table: a-z <-> A-Z,
// E0-FE <-> C0-DE except F7/D7, 9A<->8A, 9C<->8C, 9E<->8E, FF<->9F; DF and B5 have no other case. Case-insensitive
// index keys on disk are built with it, so the table never changes.
uint8_t AnsiUpperChar(uint8_t c);
uint8_t AnsiLowerChar(uint8_t c);

// The collation of every locale other than 0. The storage layer installs one built from its fixed locale table;
// the foundation library knows locale 0 only. Implementations must be safe to call from any thread.
class TNORVEXCollation {
 public:
  virtual ~TNORVEXCollation() = default;

  // True when the locale is one the collation knows.
  virtual bool IsInstalled(uint32_t locale) const = 0;

  // Compares len1 bytes of s1 with len2 bytes of s2 under an installed locale in string-sort order with accents
  // ignored, letter case ignored when asked: -1, 0 or 1.
  virtual int Compare(uint32_t locale, const char* s1, size_t len1, const char* s2, size_t len2,
                      bool ignoreCase) const = 0;

  // Maps len bytes in place to upper case (upper set) or lower case under an installed locale.
  virtual void MapCase(uint32_t locale, char* text, size_t len, bool upper) const = 0;
};

// Installs the collation for locales other than 0 (nullptr removes it). The caller keeps ownership and keeps the
// object alive while it is installed; install before the engine starts, remove after it stops.
void OSInstallCollation(const TNORVEXCollation* collation);

// True for locale 0 and for every locale the installed collation knows.
bool OSValidLocale(uint32_t locale);

// Compares two file names as this system compares them: case-insensitively by the locale-0 table, with "\" and
// "/" alike. -1, 0 or 1; 0 means the names denote the same file.
int OSCompareFileNames(const std::string& name1, const std::string& name2);

// Locale routines. A locale other than 0 that no installed collation knows is treated as locale 0 and sets the
// thread's last native error to EINVAL, so that sorting never sees an inconsistent order.

// Compares two characters: locale 0 as unsigned bytes; otherwise by the locale's collation, accents ignored.
int OSCompareCharNoAccent(uint32_t locale, char c1, char c2);

// -1, 0 or 1 by OSCompareCharNoAccent.
int CompareChar(uint32_t locale, char c1, char c2);

// Compares two zero-terminated texts. length 0 compares the whole texts, otherwise at most `length` characters of
// each. Locale 0 compares bytes (upper-cased by the locale-0 table when case is ignored); a text that is a
// prefix of the other sorts first, and the comparison stops at a terminator both texts share, so no byte past a
// terminator decides. Other locales compare by the installed collation, accents ignored.
int OSCompareStrings(uint32_t locale, const char* s1, const char* s2, uint32_t length, bool ignoreCase);

// Upper- or lower-cases a zero-terminated text in place under the locale.
void OSUpperString(uint32_t locale, char* text);
void OSLowerString(uint32_t locale, char* text);

}  // namespace norvex
