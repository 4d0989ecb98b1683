#pragma once

#include "engine/storage/engine_file.h"

namespace norvex {

// Holds an engine file's I/O section for a seek and the transfer that follows it, and leaves it on every way
// out. Other openers share the file's position, so the two must not be split.
class TNORVEXIOSection {
 public:
  explicit TNORVEXIOSection(TNORVEXEngineFile& file) : FFile(file) { FFile.LockFile(); }
  ~TNORVEXIOSection() { FFile.UnlockFile(); }
  TNORVEXIOSection(const TNORVEXIOSection&) = delete;
  TNORVEXIOSection& operator=(const TNORVEXIOSection&) = delete;

 private:
  TNORVEXEngineFile& FFile;
};

}  // namespace norvex
