#pragma once

#include <string>

namespace norvex {

// What FormatPhone lays phone numbers out by: the style and length follow the user's locale (set by
// SetMyInternationalFormats), the default area code the program option "Default Area Code" (its first three
// characters, set at start-up). All 0 or empty until set.
struct TPhoneSettings {
  int Style = 0;
  int Length = 0;
  std::string DefaultAreaCode;
};
TPhoneSettings& PhoneSettings();

// Removes every character that is not a digit 0-9 from the first count characters of the text; the characters
// after them stay as they are. A count of 0 or less, or past the end, means the whole text.
std::string KeepOnlyDigits(const std::string& text, int count);

// The text upper-cased with every character but A-Z and 0-9 removed.
std::string KeepOnlyAlphaNums(const std::string& text);

// Every single quote doubled, for a value placed inside a single-quoted SQL literal.
std::string MakeSQLSafe(const std::string& text);

// A typed phone number laid out in the style of PhoneSettings(). A text with a letter in it (an extension
// written "ext") stays exactly as typed. No digit typed is ever dropped: callers store the result back into
// the phone field. The flag has no effect.
std::string FormatPhone(const std::string& text, bool flag = true);
std::string FormatPhone(const std::string& text, const TPhoneSettings& settings);

}  // namespace norvex
