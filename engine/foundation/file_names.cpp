/*
 * Takes file and directory names apart and rebuilds them as new strings, leaving the arguments
 * unchanged. The functions that add or remove separators share Trim and IsSeparator, those that
 * deal with extensions share ExtensionPos, and MapDrivePath puts the root from CorvessaRoot in
 * place of a drive. The environment is read again on each call, so a changed variable takes effect
 * at once.
 */
#include "engine/foundation/file_names.h"

#include <cstdlib>

#include "engine/foundation/os_locale.h"

namespace norvex {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The comparison is made on unsigned values; where char is signed, bytes from 128 up, as in UTF-8
// names, would otherwise be negative and be cut off as blanks.
std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Position of the extension's "." in the name, or npos when the name has no extension.
size_t ExtensionPos(const std::string& name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return dot;
  size_t sep = name.find_last_of("/\\");
  // The last dot belongs to a directory when a separator follows it: in "/a.b/file" the dot is at
  // 2 and the separator at 4, so there is no extension.
  if (sep != std::string::npos && sep > dot) return std::string::npos;
  return dot;
}

}  // namespace

std::string ConvertSlashes(const std::string& path) {
  std::string result = path;
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}

std::string CorvessaRoot() {
  const char* root = std::getenv("CORVESSA_ROOT");
  std::string result;
  // An empty variable counts as unset. Without HOME the result is "/.local/share/corvessa".
  if (root != nullptr && *root != '\0') {
    result = root;
  } else {
    const char* home = std::getenv("HOME");
    result = std::string(home != nullptr ? home : "") + "/.local/share/corvessa";
  }
  while (result.size() > 1 && IsSeparator(result.back())) result.pop_back();
  return ConvertSlashes(result);
}

std::string MapDrivePath(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
                     (path.size() == 2 || IsSeparator(path[2]));
  if (!drive) return ConvertSlashes(path);
  // The drive test lets only a separator or nothing follow the colon, so rest is empty or starts
  // with "/" and can be joined to the root directly.
  std::string rest = ConvertSlashes(path.substr(2));
  std::string root = CorvessaRoot();
  if (rest.empty()) return root;
  // CorvessaRoot keeps a lone "/", and joining it would give "//x" for "c:\x".
  if (root == "/") return rest;
  return root + rest;
}

std::string AddBS(const std::string& path) {
  std::string result = Trim(path);
  // A final "\" already counts as a separator, so "c:\data\" is returned as it is.
  if (!result.empty() && !IsSeparator(result.back())) result += '/';
  return result;
}

std::string RemoveBS(const std::string& path) {
  std::string result = Trim(path);
  if (!result.empty() && IsSeparator(result.back())) result.pop_back();
  return result;
}

std::string RemoveLeadingBS(const std::string& path) {
  std::string result = Trim(path);
  if (!result.empty() && IsSeparator(result.front())) result.erase(0, 1);
  return result;
}

std::string RemoveAllTrailingBS(const std::string& path) {
  // A path made only of separators, such as "/", becomes empty.
  std::string result = Trim(path);
  while (!result.empty() && IsSeparator(result.back())) result.pop_back();
  return result;
}

std::string RemoveAllLeadingBS(const std::string& path) {
  std::string result = Trim(path);
  size_t n = 0;
  while (n < result.size() && IsSeparator(result[n])) ++n;
  return result.substr(n);
}

std::string RemoveAllBS(const std::string& path) { return RemoveAllLeadingBS(RemoveAllTrailingBS(path)); }

bool ContainsDirectory(const std::string& name) { return name.find_first_of(":/\\") != std::string::npos; }

// "/memory/" passes this test and ContainsDirectory as well, so a caller that treats the two
// differently has to ask this one first.
bool MemoryDirectory(const std::string& name) { return OSCompareFileNames(RemoveAllBS(name), "Memory") == 0; }

std::string ExtractFileRoot(const std::string& fileName, const std::string& extension) {
  size_t dot = ExtensionPos(fileName);
  if (dot == std::string::npos) return fileName;
  // The compared part includes the dot, so the extension has to be given as ".dat", not "dat".
  if (!extension.empty() && OSCompareFileNames(fileName.substr(dot), extension) != 0) return fileName;
  return fileName.substr(0, dot);
}

std::string StripFilePathAndExtension(const std::string& fileName, const std::string& extension) {
  size_t sep = fileName.find_last_of("/\\:");
  // The directory part goes first, so "c:Orders.idx" is reduced to "Orders.idx" before its
  // extension is looked at.
  std::string last = sep == std::string::npos ? fileName : fileName.substr(sep + 1);
  return ExtractFileRoot(last, extension);
}

std::string EnsureFileExt(const std::string& fileName, const std::string& expectedExtension,
                          const std::string& newExtension) {
  std::string name = Trim(fileName);
  size_t dot = ExtensionPos(name);
  std::string current = dot == std::string::npos ? std::string() : name.substr(dot);
  if (OSCompareFileNames(current, expectedExtension) == 0) {
    // A name without an extension also gets here when the expected one is empty; erase at npos
    // would throw. Otherwise "/db/Customer.dat" is cut to "/db/Customer" before the new extension
    // is added.
    if (dot != std::string::npos) name.erase(dot);
  }
  return name + newExtension;
}

}  // namespace norvex
