#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/os_read_batch.h"
#include "engine/foundation/sync.h"
#include "engine/storage/write_log.h"

namespace norvex {

class TNORVEXErrorState;

// Where a seek counts from. An enumeration, so that the position and the origin cannot be swapped unseen.
enum class TNORVEXSeekOrigin : uint16_t {
  soFromBeginning = 0,
  soFromCurrent = 1,
  soFromEnd = 2,
};

// One opener of a file object: its handle number and, for files without an operating-system handle, its
// position.
struct TNORVEXFileHandleRecord {
  int32_t Handle = 0;
  int64_t FilePos = 0;
};

// One byte range held through a file object: BeginOffset to EndOffset inclusive.
struct TNORVEXLockRecord {
  int64_t BeginOffset = 0;
  int64_t EndOffset = 0;
  int64_t ByteLength = 0;
};

// The engine's own file object: one per file name per process, shared by all openers of the name, each holding
// a handle number the object gave out. The registry of open files makes these objects, sets the name and mode
// flags before the first Open or CreateNew, and frees them.
//
// This base keeps every opener's position against a logical size and moves no data; it is the behaviour of
// files that have no operating-system handle. Its byte-range locks are an in-process list of held ranges that
// refuses overlaps; any opener may release a range by its begin offset, whatever the length.
//
// Results never raise: Open and CreateNew give a handle number (1 or more) or a negated engine error code;
// Rename and Delete 0 or a negated code; Read and Write a byte count (-1 when the operating system failed);
// Seek the new position.
//
// Threads: every operation runs inside the file's I/O section (recursive), the held-lock list inside its lock
// section. A caller that seeks and then reads or writes holds the I/O section across both (LockFileSection).
class TNORVEXFile : public TNORVEXBaseObject {
 public:
  // The error state records the engine code of a failed operating-system call (OSError), which the file
  // returns negated.
  explicit TNORVEXFile(TNORVEXErrorState& errors);
  ~TNORVEXFile() override;

  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool value) { FHidden = value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  // The file carries the read-only attribute on disk.
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  // The number of open handles.
  uint16_t UseCount() const { return FUseCount.load(); }
  int64_t FileSize() { return GetFileSize(); }

  virtual int64_t GetFileSize();
  // Gives a new handle on an emptied file (size 0).
  virtual int32_t CreateNew();
  // Gives a new handle. Handle numbers are never reused during the object's life.
  virtual int32_t Open();
  // Drops the handle; an unknown handle is ignored.
  virtual void Close(int32_t handle);
  virtual int32_t Rename(const std::string& newName);
  virtual int32_t Delete();
  // Reads up to count bytes at the handle's position: the bytes read, 0 for an unknown handle or a position
  // outside the file.
  virtual int32_t Read(int32_t handle, void* buffer, int32_t count);
  // Seek to position and Read, for a table file's blocks, read often and at scattered places: a disk file does
  // both in one step and may answer from a mapping.
  virtual int32_t ReadBlocks(int32_t handle, void* buffer, int32_t count, int64_t position) {
    Seek(handle, position, TNORVEXSeekOrigin::soFromBeginning);
    return Read(handle, buffer, count);
  }
  // A hint that ReadBlocks reads `length` bytes at each of the positions soon; changes nothing. Nothing to do
  // here: a disk file fetches the bytes of its mapping toward the processor.
  virtual void PrefetchBlocks(const int64_t* /*positions*/, size_t /*count*/, int32_t /*length*/) {}
  // ReadBlocks for many pieces whose places are known before the first, in one call where the file can: each
  // piece's Result is its byte count when it was read whole, else -1 (that piece is read again by ReadBlocks,
  // which reports as it does). False, with nothing read, here: only a disk file reads in batches. Changes no
  // position and no error state.
  virtual bool ReadPieces(TOSReadPiece* /*pieces*/, size_t /*count*/) { return false; }
  // ReadPieces for pieces over pages read often, each read as ReadBlocks reads it, under one call: the same
  // contract, and false here.
  virtual bool ReadMappedPieces(TOSReadPiece* /*pieces*/, size_t /*count*/) { return false; }
  // Writes count bytes at the handle's position; 0 bytes set the end of the file there. The count written, 0
  // for an unknown handle or a negative position.
  virtual int32_t Write(int32_t handle, const void* buffer, int32_t count);
  virtual bool Flush(int32_t handle);
  // Gives the file real blocks for [offset, offset + length), growing it past its end when needed, so that
  // writes there cannot run out of space later. True here: a file without an operating-system handle has
  // nothing to reserve.
  virtual bool Allocate(int32_t handle, int64_t offset, int64_t length);
  // The handle's new position (0 for an unknown handle). From the end, a negative position seeks back.
  virtual int64_t Seek(int32_t handle, int64_t position, TNORVEXSeekOrigin origin);
  // Takes the bytes [offset, offset + length) without waiting: false when any of them is held already.
  virtual bool Lock(int64_t offset, int64_t length);
  // Takes the bytes [offset, offset + length) at once, each held as a range of one byte; false, with nothing
  // taken, when any of them is held already.
  virtual bool LockRun(int64_t offset, int64_t length);
  // True when a holder of this process has a byte of [offset, offset + length): its release is seen here. False
  // when none has (a refusal came from another process, seen only by trying again).
  virtual bool LockHeldHere(int64_t offset, int64_t length);
  // Releases a held range. Here the range that begins at offset is released whatever its length.
  virtual bool Unlock(int64_t offset, int64_t length);
  // Releases, at once, held ranges that together cover [offset, offset + length) exactly, end to end; false,
  // with nothing released, when the held ranges there do not.
  virtual bool UnlockRun(int64_t offset, int64_t length);
  // True when the operating-system handle that all openers share could only be opened for reading.
  virtual bool HandleReadOnly() const { return false; }

  // The recent writes of the table whose data file this is, by this process's table managers.
  TNORVEXWriteLog& WriteLog() { return FWriteLog; }

  void LockLockSection() { FLockSection.Enter(); }
  void UnlockLockSection() { FLockSection.Leave(); }
  void LockFileSection() { FFileSection.Enter(); }
  void UnlockFileSection() { FFileSection.Leave(); }

  // The index of the handle's record, -1 when the handle is unknown.
  int32_t GetHandlePos(int32_t handle) const;
  // True with the index of the held range that begins at offset; false with the index where it would go.
  bool FindLock(int64_t offset, int32_t& index) const;
  void FreeLocks();
  void FreeHandles();
  // The number of held ranges in the in-process list.
  int32_t LockCount();

 protected:
  // The base Open without the I/O section: appends a handle record. -11012 when 65,535 handles are open.
  int32_t AddHandle();

  TNORVEXErrorState& FErrors;
  TNORVEXCriticalSection FLockSection;
  TNORVEXCriticalSection FFileSection;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  std::string FFileName;
  int64_t FFileSize = 0;
  std::vector<TNORVEXLockRecord> FLocksList;  // sorted by BeginOffset, disjoint
  // Changed inside the I/O section; read by the registry, which holds its own lock instead (a copy closes its
  // handle without the registry).
  std::atomic<uint16_t> FUseCount{0};
  std::vector<TNORVEXFileHandleRecord> FHandlesList;
  int32_t FLastHandle = 0;
  TNORVEXWriteLog FWriteLog;
};

// Holds a file object's I/O section for the life of a scope.
class TNORVEXFileSectionGuard {
 public:
  explicit TNORVEXFileSectionGuard(TNORVEXFile& file) : FFile(file) { FFile.LockFileSection(); }
  ~TNORVEXFileSectionGuard() { FFile.UnlockFileSection(); }
  TNORVEXFileSectionGuard(const TNORVEXFileSectionGuard&) = delete;
  TNORVEXFileSectionGuard& operator=(const TNORVEXFileSectionGuard&) = delete;

 private:
  TNORVEXFile& FFile;
};

}  // namespace norvex
