#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/buffered_file.h"

namespace norvex {
namespace test {

// A buffered file with plain buffers and no header of its own, for the cache's tests and benchmarks: the header
// routines do nothing, and BlocksUsed counts the blocks in use. A subclass gives the geometry and the cache
// parameters.
class TPlainBufferedFile : public TNORVEXBufferedFile {
 public:
  using TNORVEXBufferedFile::TNORVEXBufferedFile;

  std::unique_ptr<TNORVEXBuffer> CreateBuffer() override { return std::make_unique<TNORVEXBuffer>(this); }
  void IncNextBuffer() override { ++BlocksUsed; }
  int32_t GetIOBlocksUsed() const override { return BlocksUsed; }
  int32_t GetLastUpdateStamp() const override { return 0; }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool RepairHeader(TNORVEXCursorServices*, bool) override { return true; }
  bool CheckForChanges() override { return false; }
  bool HeaderChanged() const override { return false; }
  void MarkChanged(bool /*header*/, bool /*definitions*/) override {}

  int32_t BlocksUsed = 0;
};

}  // namespace test
}  // namespace norvex
