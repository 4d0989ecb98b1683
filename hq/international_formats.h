#pragma once

#include <string>

namespace norvex {

// The program's own date and time patterns (FormatDateTime's letters), empty until SetMyInternationalFormats
// sets them for the user's locale.
struct TMyFormats {
  std::string MyLongDateFormat;
  std::string MyDateDOWFormat;
  std::string MyDateTimeFormat;
  std::string MyReallyShortDate;
  std::string MyReallyShortTime;
  std::string MyDOWDateTimeFormat;
  std::string MyDOWDateFormat;
  std::string MyDateTimeDOWFormat;
  std::string MyReallyLongDOWDateTime;
};
TMyFormats& MyFormats();

// The user's locale name, language_TERRITORY without codeset or modifier: $LC_ALL, else $LANG; "C", "POSIX"
// or neither set count as "en_US". A test puts its own name in with SetUserLocaleOverride (empty: none).
std::string UserLocaleName();
void SetUserLocaleOverride(const std::string& name);

// The desktop platform's sub-language number of a locale name (en_US 1, en_GB 2, en_AU 3, en_CA 4, en_NZ 5,
// en_IE 6, de_DE 1, fr_BE 2, fr_CA 3, de_AT 3, ...): the number within the language, whatever the language.
// 0 for a name the table does not know.
int SubLanguageOf(const std::string& localeName);

// Sets the program's formats for the user's locale, from the sub-language number alone: for 1, 2, 3, 4 and 6
// the patterns, the phone style and length, the short time format "h:mm am/pm" (and, for 1, 3 and 4, negative
// currency amounts as "-$1.00"); for every locale the am and pm texts "am" and "pm". The process-wide settings
// change under the engine manager's locale lock.
void SetMyInternationalFormats();

}  // namespace norvex
