/*
 * Compares folder and file names as text and puts sub-folders onto a base folder. MappedRoot and
 * RelativeInside share one scan for parent elements, and ArchiveFileName builds on SafeFileName. A
 * refused root comes back as an empty string, so a caller has to test for that before using the
 * result.
 */
#include "server/server_paths.h"

#include <strings.h>

#include "engine/foundation/file_names.h"

namespace norvex {

namespace {

// True when one of the path's elements (between "/" or "\") is "..".
bool HoldsParentElement(const std::string& path) {
  // Whole elements are compared, so "a/../b" is caught while "a..b" and "..." pass.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string MappedRoot(const std::string& root) {
  if (root.empty() || HoldsParentElement(root)) return {};
  const std::string mapped = RemoveAllTrailingBS(MapDrivePath(root));
  const std::string base = RemoveAllTrailingBS(CorvessaRoot());
  // At least one character must follow the base and its separator. Testing that separator keeps
  // "/srv/database" from counting as inside "/srv/data".
  if (base.empty() || mapped.size() <= base.size() + 1) return {};
  if (mapped.compare(0, base.size(), base) != 0 || mapped[base.size()] != '/') return {};
  return mapped;
}

bool RelativeInside(const std::string& folder) {
  if (folder.empty()) return true;
  if (folder[0] == '/' || folder[0] == '\\') return false;
  if (folder.find(':') != std::string::npos) return false;
  return !HoldsParentElement(folder);
}

std::string JoinFolder(const std::string& folder, const std::string& sub) {
  const std::string inner = ConvertSlashes(RemoveAllBS(sub));
  if (inner.empty()) return folder;
  return RemoveAllTrailingBS(folder) + "/" + inner;
}

bool SafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

bool ArchiveFileName(const std::string& name) {
  // The length test refuses a bare ".dbz"; "a.dbz" is long enough.
  return SafeFileName(name) && name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dbz") == 0;
}

}  // namespace norvex
