#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvex {

// A settings ("ini") file read as the desktop platform's profile functions read one: "[Section]" lines open a
// section, "Key=Value" lines inside it give values, lines starting with ";" are comments. Section and key names
// compare ignoring letter case; names and values are trimmed of blanks, and a value held between a matching
// pair of double or single quotes loses them. The first section of a name and the first key of a name in it
// win. A missing file reads as an empty one. The file is read once, by the constructor.
class TProfile {
 public:
  explicit TProfile(const std::string& fileName);

  bool Exists() const { return FExists; }
  bool ValueExists(const std::string& section, const std::string& key) const;
  // The value, cut to 2047 bytes, or the default when the key is missing.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
  // A decimal number with an optional sign (or "$"/"0x" followed by hexadecimal digits) in the 32-bit range;
  // anything else, an empty value included, gives the default.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t defaultValue) const;
  // ReadInteger with the default as 0 or 1: 0 is false, any other number true.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

 private:
  struct TEntry {
    std::string Section;
    std::string Key;
    std::string Value;
  };
  const TEntry* Find(const std::string& section, const std::string& key) const;

  bool FExists = false;
  std::vector<TEntry> FEntries;
};

// The number of a profile integer (see ReadInteger); false when the text is not one.
bool ProfileTextToInt(const std::string& text, int32_t& value);

}  // namespace norvex
