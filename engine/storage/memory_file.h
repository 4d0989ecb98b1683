#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/file_object.h"

namespace norvex {

// A file kept in memory, for in-memory tables: its bytes live in chunks of 65,536 bytes. Every opener keeps its
// own position. Byte-range locks are the in-process list of the base class. The contents live as long as the
// object: the registry keeps a non-temporary memory file after its last close, until it is deleted or the engine
// is reset.
class TNORVEXMemoryFile : public TNORVEXFile {
 public:
  static constexpr int64_t NORVEX_MEMORY_CHUNK = 65536;
  // No memory file grows beyond the largest table file the engine makes.
  static constexpr int64_t NORVEX_MAX_MEMORY_FILE_SIZE = 128000000000;

  explicit TNORVEXMemoryFile(TNORVEXErrorState& errors);
  ~TNORVEXMemoryFile() override;

  // The chunks' total size.
  int64_t FileBufferSize() const { return FFileBufferSize; }

  // Empties the file (its chunks are freed) and gives a new handle.
  int32_t CreateNew() override;
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  // Writing beyond the end leaves a gap that reads as zeros; -1 when memory for the chunks runs out or the
  // file would pass NORVEX_MAX_MEMORY_FILE_SIZE.
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;

  // Size 0 frees every chunk; any other size is rounded up to whole chunks, and zero-filled chunks are added until
  // they reach it. The chunks never shrink except to 0.
  void ResizeFileBuffer(int64_t size);

 private:
  // Sets the bytes [from, to) of the chunks to zero.
  void ZeroRange(int64_t from, int64_t to);

  std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
  int64_t FFileBufferSize = 0;
};

}  // namespace norvex
