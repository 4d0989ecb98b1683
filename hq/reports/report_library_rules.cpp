/*
 * Implements the report library's rules as free functions that share no state. Passwords and
 * engine messages are plain text transformations, while the name and folder functions scan an open
 * table from its first row. Those scans move the table's position, so a caller that needs its row
 * must find it again.
 */
#include "hq/reports/report_library_rules.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "engine/components/table_component.h"
#include "engine/foundation/os_locale.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// The round count, the salt and the capitalising below all shape the result: after a change to one
// of them, passwords already stored no longer match what users type.
constexpr int kPasswordRounds = 100000;
constexpr size_t kPasswordMinimum = 4;
const char kPasswordSalt[] = "Corvessa HQ report password";

// Takes five bits at a time from the top of those not yet written; bits counts what is left over.
// The byte 0xFF gives 31, "7", and leaves three bits, which are padded with zeros to 28, "4". No
// "=" padding is added.
std::string Base32(const unsigned char* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string text;
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text += kAlphabet[(buffer >> bits) & 31];
    }
  }
  if (bits > 0) text += kAlphabet[(buffer << (5 - bits)) & 31];
  return text;
}

}  // namespace

std::string EncryptPassword(const std::string& typed) {
  if (typed.size() < kPasswordMinimum) return {};
  std::string upper = typed;
  // The cast to uint8_t keeps characters above 127 from turning negative.
  for (char& c : upper) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  const std::string utf8 = AnsiToUTF8(upper);
  unsigned char key[32];
  // The salt's length leaves out its terminating zero.
  if (PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()),
                        reinterpret_cast<const unsigned char*>(kPasswordSalt), sizeof kPasswordSalt - 1,
                        kPasswordRounds, EVP_sha256(), sizeof key, key) != 1)
    throw std::runtime_error("The report password could not be transformed.");
  // The stored value is as long as the "Password" field, whatever the typed length: the length of a password
  // is not told and a short one still has 75 bits of digest.
  return Base32(key, sizeof key).substr(0, kReportPasswordLength);
}

std::optional<std::string> FormatReportException(const std::string& message) {
  if (message.find("NativeError = 2121") == std::string::npos) return std::nullopt;
  std::string text =
      "This report cannot be generated.  This report definition requires a data field that is not present in "
      "the "
      "current set of data.\n\n";
  const size_t column = message.find("Column not found");
  // Skips the six letters of "Column", so "Column not found: Tip" becomes "Field not found: Tip".
  if (column != std::string::npos) text += "Field" + message.substr(column + 6);
  return text;
}

std::string GetUniqueName(TNORVEXTable& items, const std::string& name, int32_t folder) {
  // Names are compared and cut as the table holds them: 8-bit characters.
  const std::string base = UTF8ToAnsi(name).substr(0, kReportNameLength);
  // Reads the table through once per candidate, stopping at the first match.
  auto taken = [&](const std::string& candidate) {
    for (items.First(); !items.Eof(); items.Next()) {
      if (items.FieldByName("Folder Number")->AsInteger() == folder &&
          AnsiSameText(UTF8ToAnsi(items.FieldByName("Name")->AsString()), candidate))
        return true;
    }
    return false;
  };
  std::string candidate = base;
  for (int i = 1; taken(candidate); ++i) {
    const std::string suffix = " (" + std::to_string(i) + ")";
    // Cuts the original base each time, not the previous candidate. A 60-character name keeps 56
    // characters before " (1)" and 55 before " (10)".
    candidate = base.substr(0, kReportNameLength - suffix.size()) + suffix;
  }
  return AnsiToUTF8(candidate);
}

std::string GetDefaultFolder(TNORVEXTable& folders, int32_t folder) {
  for (folders.First(); !folders.Eof(); folders.Next()) {
    if (folders.FieldByName("Number")->AsInteger() == folder) return folders.FieldByName("Name")->AsString();
  }
  return "My Reports";
}

TStandardFolders FindStandardFolders(TNORVEXTable& folders) {
  TStandardFolders found;
  // The loop runs to the end without stopping at a match, so a later row replaces an earlier one.
  for (folders.First(); !folders.Eof(); folders.Next()) {
    const std::string name = folders.FieldByName("Name")->AsString();
    const int32_t number = folders.FieldByName("Number")->AsInteger();
    if (name.find("Favorite") != std::string::npos) found.Favorites = number;
    if (name == "My Reports") found.MyReports = number;
  }
  return found;
}

}  // namespace norvex
