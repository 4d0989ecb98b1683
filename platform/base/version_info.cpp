/*
 * Builds a program's version record from the numbers and texts it declares.
 */
#include "platform/base/version_info.h"

namespace norvex {

TVersionInfo MakeVersionInfo(const TProgramVersion& version) {
  TVersionInfo info;
  info.FileDescription = version.FileDescription;
  info.FileVersion = std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." +
                     std::to_string(version.Release) + "." + std::to_string(version.Build);
  info.OriginalFilename = version.OriginalFilename;
  // Only the last dot ends the root: "a.b.exe" gives "a.b", and a name without a dot is kept
  // whole.
  const size_t dot = info.OriginalFilename.rfind('.');
  info.FileNameRoot = dot == std::string::npos ? info.OriginalFilename : info.OriginalFilename.substr(0, dot);
  info.CompanyName = version.CompanyName;
  info.ProductName = version.ProductName;
  // Copies the text joined above, so FileVersion must be set first.
  info.ProductVersion = info.FileVersion;
  info.InternalName = version.InternalName;
  info.LegalCopyright = version.LegalCopyright;
  info.LegalTrademarks = version.LegalTrademarks;
  return info;
}

}  // namespace norvex
