/*
 * Stores a file's bytes in a vector of fixed-size chunks, while the base class keeps handles,
 * positions and the logical size. Read and Write call the base first, which moves the position,
 * and then copy the same span between the chunks and the caller's buffer. New chunks start as
 * zeros, a cut clears what it drops, and a failed growth restores the old size, so gaps read as
 * zeros. CreateNew, Read and Write hold FFileSection throughout; the two helpers take no lock
 * themselves.
 */
#include "engine/storage/memory_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/foundation/memory.h"
#include "engine/foundation/os_errors.h"

namespace norvex {

TNORVEXMemoryFile::TNORVEXMemoryFile(TNORVEXErrorState& errors) : TNORVEXFile(errors) {}

TNORVEXMemoryFile::~TNORVEXMemoryFile() = default;

void TNORVEXMemoryFile::ResizeFileBuffer(int64_t size) {
  if (size <= 0) {
    FFileBuffers.clear();
    FFileBufferSize = 0;
    return;
  }
  const int64_t wanted = BlockOffset(size, NORVEX_MEMORY_CHUNK);
  while (FFileBufferSize < wanted) {
    FFileBuffers.push_back(std::make_unique<uint8_t[]>(NORVEX_MEMORY_CHUNK));  // value-initialised: zeros
    // Counted only after push_back succeeds, so the size still matches the vector when an
    // allocation throws.
    FFileBufferSize += NORVEX_MEMORY_CHUNK;
  }
}

void TNORVEXMemoryFile::ZeroRange(int64_t from, int64_t to) {
  if (to > FFileBufferSize) to = FFileBufferSize;
  while (from < to) {
    const int64_t offset = from % NORVEX_MEMORY_CHUNK;
    // Stops at the chunk's end: clearing 65530 to 65540 takes 6 bytes in the first chunk and 4 in
    // the second.
    const int64_t n = std::min(NORVEX_MEMORY_CHUNK - offset, to - from);
    std::memset(FFileBuffers[from / NORVEX_MEMORY_CHUNK].get() + offset, 0, static_cast<size_t>(n));
    from += n;
  }
}

int32_t TNORVEXMemoryFile::CreateNew() {
  TNORVEXSectionGuard g(FFileSection);
  ResizeFileBuffer(0);
  return TNORVEXFile::CreateNew();
}

int32_t TNORVEXMemoryFile::Read(int32_t handle, void* buffer, int32_t count) {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t n = TNORVEXFile::Read(handle, buffer, count);
  if (n <= 0) return n;
  // The base call has already moved the position, so the span starts n bytes back: reading 20 at
  // 90 of a 100-byte file gives n = 10, position 100 and from = 90.
  int64_t from = FHandlesList[GetHandlePos(handle)].FilePos - n;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < n) {
    const int64_t offset = from % NORVEX_MEMORY_CHUNK;
    const int32_t part = static_cast<int32_t>(std::min<int64_t>(NORVEX_MEMORY_CHUNK - offset, n - done));
    std::memcpy(out + done, FFileBuffers[from / NORVEX_MEMORY_CHUNK].get() + offset, static_cast<size_t>(part));
    done += part;
    from += part;
  }
  return n;
}

int32_t TNORVEXMemoryFile::Write(int32_t handle, const void* buffer, int32_t count) {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t pos = GetHandlePos(handle);
  if (pos < 0) return 0;
  const int64_t oldSize = FFileSize;
  const int64_t start = FHandlesList[pos].FilePos;
  // The chunks hold zeros beyond the logical size, so a gap left by writing past the end, or by setting the end
  // beyond it, reads as zeros, also after the file was cut shorter.
  if (start >= 0 && start > NORVEX_MAX_MEMORY_FILE_SIZE - std::max(count, 0)) {
    // The test subtracts count from the limit instead of adding it to start, so a position of
    // INT64_MAX cannot overflow.
    OSSetLastError(ENOSPC);
    return -1;
  }
  try {
    const int32_t n = TNORVEXFile::Write(handle, buffer, count);
    const int64_t position = FHandlesList[pos].FilePos;
    if (count == 0) {
      // Cutting 100 bytes to 50 clears bytes 50 to 99, because their chunk stays allocated.
      if (position < oldSize) ZeroRange(position, oldSize);
      ResizeFileBuffer(position);
      return 0;
    }
    if (n <= 0) return n;
    if (position > oldSize) ResizeFileBuffer(position);
    int64_t to = position - n;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < n) {
      const int64_t offset = to % NORVEX_MEMORY_CHUNK;
      const int32_t part = static_cast<int32_t>(std::min<int64_t>(NORVEX_MEMORY_CHUNK - offset, n - done));
      std::memcpy(FFileBuffers[to / NORVEX_MEMORY_CHUNK].get() + offset, in + done, static_cast<size_t>(part));
      done += part;
      to += part;
    }
    return n;
  } catch (const std::bad_alloc&) {
    // Out of memory: the file keeps its old size and the writer its old position.
    FFileSize = oldSize;
    FHandlesList[pos].FilePos = start;
    // Chunks added before the failure stay, zero-filled and counted, and a later write can use
    // them.
    OSSetLastError(ENOMEM);
    return -1;
  }
}

}  // namespace norvex
