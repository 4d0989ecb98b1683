#pragma once

#include <filesystem>

#include "norvex_source_dir.h"  // written by the build: NORVEX_SOURCE_DIR, the top of the source tree

namespace norvex {

// A file of the source tree, given relative to its top, for tests that run a reference script kept beside their
// code. The build passes source files to the compiler by relative paths (so clones share compiled objects),
// which leaves __FILE__ unusable for this.
inline std::filesystem::path SourceTreePath(const char* relative) {
  return std::filesystem::path(NORVEX_SOURCE_DIR) / relative;
}

}  // namespace norvex
