/*
 * Parses a settings file into a flat list of section, key and value entries, then answers lookups
 * from that list without touching the file again. The constructor keeps the entries in file order,
 * so Find can settle a repeated key by taking the earliest match. The readers go through Find:
 * ReadBool rests on ReadInteger, which passes the stored text to ProfileTextToInt and gives the
 * default when that refuses it.
 */
#include "platform/base/profile.h"

#include <fstream>
#include <limits>
#include <strings.h>

namespace norvex {

namespace {

// Every byte up to and including the space counts as blank, so tabs and other control characters
// go too. The casts keep bytes from 0x80 up, as in UTF-8 text, from comparing as negative and
// being trimmed.
std::string TrimBlanks(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

bool SameName(const std::string& a, const std::string& b) {
  // The size test is needed because only a.size() bytes are compared: without it "Port" would
  // match "PortName".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

constexpr size_t kMaxValueBytes = 2047;

}  // namespace

TProfile::TProfile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return;
  FExists = true;
  std::string line;
  std::string section;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = TrimBlanks(line);
    // The empty test must come first, since the tests after it read trimmed[0]. A ";" further
    // along a line stays part of the value.
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      const size_t close = trimmed.find(']');
      // A header without "]" takes the rest of the line as its name, so "[A" and "[A]" both open
      // section A.
      section = TrimBlanks(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = true;
      continue;
    }
    if (!inSection) continue;
    // The first "=" splits the line: "a=b=c" gives the key "a" and the value "b=c".
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    std::string key = TrimBlanks(trimmed.substr(0, equals));
    std::string value = TrimBlanks(trimmed.substr(equals + 1));
    // The size test keeps a lone quote from serving as both ends of a pair. Blanks inside the
    // quotes survive, because trimming is already done.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    FEntries.push_back(TEntry{section, std::move(key), std::move(value)});
  }
}

// The result points into FEntries, so it must not outlive the profile.
const TProfile::TEntry* TProfile::Find(const std::string& section, const std::string& key) const {
  // The first section of the name holds the answer; a later section of the same name is not looked at.
  const std::string* firstSection = nullptr;
  for (const TEntry& entry : FEntries) {
    if (!SameName(entry.Section, section)) continue;
    if (firstSection == nullptr) firstSection = &entry.Section;
    if (entry.Section != *firstSection) continue;
    if (SameName(entry.Key, key)) return &entry;
  }
  return nullptr;
}

bool TProfile::ValueExists(const std::string& section, const std::string& key) const {
  return Find(section, key) != nullptr;
}

std::string TProfile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  const TEntry* entry = Find(section, key);
  if (entry == nullptr) return defaultValue;
  // The cut applies to the returned copy; ReadInteger parses the whole stored value.
  return entry->Value.substr(0, kMaxValueBytes);
}

// Writes value only on success. Blanks are not skipped, so the caller trims the text first.
bool ProfileTextToInt(const std::string& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    number = number * base + digit;
    // Checking after each digit keeps number at or below 2^32 before the next multiplication, so
    // int64_t cannot overflow however long the text is.
    if (number > int64_t{std::numeric_limits<uint32_t>::max()} + 1) return false;
  }
  if (negative) number = -number;
  // "$FFFFFFFF" is 4294967295 and becomes -1, while "$1F" stays 31. With a minus sign the number
  // has to pass the signed range test below instead.
  if (base == 16 && !negative && number <= std::numeric_limits<uint32_t>::max()) {
    value = static_cast<int32_t>(static_cast<uint32_t>(number));  // hexadecimal spells the bit pattern
    return true;
  }
  // The sign is already applied here, so "-2147483648" passes and "2147483648" does not.
  if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(number);
  return true;
}

int32_t TProfile::ReadInteger(const std::string& section, const std::string& key, int32_t defaultValue) const {
  const TEntry* entry = Find(section, key);
  if (entry == nullptr) return defaultValue;
  int32_t value = 0;
  return ProfileTextToInt(entry->Value, value) ? value : defaultValue;
}

bool TProfile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

}  // namespace norvex
