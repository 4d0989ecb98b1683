#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// The version record of a program file. Each program states its own record (there is no version resource on
// this platform); the texts are 8-bit.
struct TVersionInfo {
  std::string FileDescription;
  std::string FileVersion;  // four numbers "major.minor.release.build"
  std::string OriginalFilename;
  std::string FileNameRoot;  // OriginalFilename without its extension
  std::string CompanyName;
  std::string ProductName;
  std::string ProductVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string LegalTrademarks;
};

// What a program declares about itself; MakeVersionInfo turns it into the record.
struct TProgramVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  const char* FileDescription = "";
  const char* OriginalFilename = "";
  const char* CompanyName = "";
  const char* ProductName = "";
  const char* InternalName = "";
  const char* LegalCopyright = "";
  const char* LegalTrademarks = "";
};

// The record of a program: FileVersion and ProductVersion are the four numbers joined by ".", FileNameRoot is
// OriginalFilename up to its last ".".
TVersionInfo MakeVersionInfo(const TProgramVersion& version);

}  // namespace norvex
