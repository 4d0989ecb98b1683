#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/file_object.h"

namespace norvex {

// A disk file behind one operating-system handle that all openers share, and with it one position: a caller that
// seeks and then reads or writes holds the I/O section across both. Only the first opener opens the disk file and
// the last close closes it. Byte-range locks are the operating system's, through the shared handle: a range that
// overlaps one held through any handle (this one included) or by another process is refused at once, and only the
// exact range that was locked can be unlocked.
class TNORVEXPhysicalFile : public TNORVEXFile {
 public:
  explicit TNORVEXPhysicalFile(TNORVEXErrorState& errors);
  // Closes the operating-system handle when it is still open.
  ~TNORVEXPhysicalFile() override;

  // The shared operating-system handle, -1 when none.
  int32_t PhysicalHandle() const { return FPhysicalHandle; }

  // The size on disk. Leaves the shared position at the end of the file.
  int64_t GetFileSize() override;
  // Creates the disk file, or empties an existing one nobody has open.
  int32_t CreateNew() override;
  // The first opener opens the disk file: a file with the read-only attribute is opened for reading and marked
  // so; a file that cannot be opened for writing is opened for reading (ReadOnly set, MarkedReadOnly clear).
  int32_t Open() override;
  void Close(int32_t handle) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  // Read and Write work at the shared position; the handle number is not used.
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  // Read from a read-only mapping of the disk file where it can (OSFileReadMapped).
  int32_t ReadBlocks(int32_t handle, void* buffer, int32_t count, int64_t position) override;
  void PrefetchBlocks(const int64_t* positions, size_t count, int32_t length) override;
  bool ReadPieces(TOSReadPiece* pieces, size_t count) override;
  bool ReadMappedPieces(TOSReadPiece* pieces, size_t count) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;
  bool Flush(int32_t handle) override;
  bool Allocate(int32_t handle, int64_t offset, int64_t length) override;
  // The new shared position, -1 when the operating system refused the seek.
  int64_t Seek(int32_t handle, int64_t position, TNORVEXSeekOrigin origin) override;
  bool Lock(int64_t offset, int64_t length) override;
  bool LockRun(int64_t offset, int64_t length) override;
  bool LockHeldHere(int64_t offset, int64_t length) override;
  bool Unlock(int64_t offset, int64_t length) override;
  bool UnlockRun(int64_t offset, int64_t length) override;
  bool HandleReadOnly() const override { return FHandleReadOnly; }

 private:
  void CloseHandle();

  int32_t FPhysicalHandle = -1;
  bool FHandleReadOnly = false;
};

}  // namespace norvex
