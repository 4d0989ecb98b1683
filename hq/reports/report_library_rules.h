#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvex {

class TNORVEXTable;

// The rules of the report library that need no window: report passwords, the text shown for a report that
// asks for a field its data lacks, unique report names and folder names. Text is 8-bit (Windows-1252), as the
// system tables hold it.

// Report names hold at most this many characters ("ReportItem" "Name").
inline constexpr size_t kReportNameLength = 60;
// Typed report passwords hold at most this many characters ("ReportItem" "Password").
inline constexpr size_t kReportPasswordLength = 15;
// The folder number of the recycle bin, which has no folder row.
inline constexpr int32_t kRecycleBinFolder = -2;

// The stored form of a typed report password: empty for fewer than 4 characters; otherwise PBKDF2-HMAC-SHA256
// (100,000 rounds, a fixed salt) of the text in capitals, as UTF-8, written in base32 (A-Z, 2-7), of which
// the first kReportPasswordLength characters are stored, whatever the typed length. One-way: a stored value
// is checked by transforming the typed text again, so a password typed in small letters matches one set in
// capitals. A text longer than the password box is transformed as typed and so never matches the value of
// its first kReportPasswordLength characters.
std::string EncryptPassword(const std::string& typed);

// The message the report library shows for an exception message that tells of a column the report's data
// lacks ("NativeError = 2121"): two sentences, a blank line and, when the engine named the column ("Column
// not found"), "Field" and the engine's text after the word "Column". Nothing for every other message, which
// the application's standard handler shows.
std::optional<std::string> FormatReportException(const std::string& message);

// The first of name, "name (1)", "name (2)", ... that no row of the open item table has in the folder (names
// compared without case). Each candidate keeps within the report name length: the name is shortened before
// " (i)" as far as the number needs. Names are UTF-8 here, counted and compared as the table's 8-bit
// characters. The table's position is not kept.
std::string GetUniqueName(TNORVEXTable& items, const std::string& name, int32_t folder);

// The "Name" of the open folder table's row of that number, or "My Reports" when there is none (also for the
// recycle bin).
std::string GetDefaultFolder(TNORVEXTable& folders, int32_t folder);

// The folder numbers of the open folder table's favorites folder (the last row, in natural order, whose name
// contains "Favorite", with case) and of the default folder (the last row named exactly "My Reports"); 0
// when there is none.
struct TStandardFolders {
  int32_t Favorites = 0;
  int32_t MyReports = 0;
};
TStandardFolders FindStandardFolders(TNORVEXTable& folders);

}  // namespace norvex
