/*
 * Carries file operations to one shared operating-system handle, each operation under
 * FFileSection. Creating, opening, renaming and deleting return the negated system error when the
 * system refuses them. The base class TNORVEXFile looks after the openers, and this class reads
 * FUseCount after calling it to decide whether the handle must go.
 */
#include "engine/storage/physical_file.h"

#include "engine/foundation/os_files.h"
#include "engine/storage/engine_error.h"

namespace norvex {

TNORVEXPhysicalFile::TNORVEXPhysicalFile(TNORVEXErrorState& errors) : TNORVEXFile(errors) {}

TNORVEXPhysicalFile::~TNORVEXPhysicalFile() { CloseHandle(); }

// Repeating the call does nothing more, since the handle is then -1. Zero counts as an open
// handle, hence the test for >= 0.
void TNORVEXPhysicalFile::CloseHandle() {
  if (FPhysicalHandle >= 0) OSFileClose(FPhysicalHandle);
  FPhysicalHandle = -1;
  FHandleReadOnly = false;
}

int64_t TNORVEXPhysicalFile::GetFileSize() {
  TNORVEXSectionGuard g(FFileSection);
  // Origin 2 counts from the end, so a seek of 0 bytes returns the size.
  return OSFileSeek(FPhysicalHandle, 0, 2);
}

int32_t TNORVEXPhysicalFile::CreateNew() {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t handle = OSFileCreate(FFileName, FTemporary, FHidden);
  if (handle < 0) return -FErrors.OSError();
  // The old handle is given up only once the new one exists; a failed creation leaves it open.
  CloseHandle();
  FPhysicalHandle = handle;
  FReadOnly = false;
  FMarkedReadOnly = false;
  const int32_t result = TNORVEXFile::CreateNew();
  // If the base class refuses and there is no other opener, nobody would be left to close the new
  // handle.
  if (result < 0 && FUseCount == 0) CloseHandle();
  return result;
}

int32_t TNORVEXPhysicalFile::Open() {
  TNORVEXSectionGuard g(FFileSection);
  if (FUseCount == 0) {
    // Only the mark is cleared. FReadOnly keeps its value from before the call and, when set,
    // rules out the attempt to open for writing.
    FMarkedReadOnly = false;
    const int32_t attr = OSFileAttr(FFileName);
    if (attr < 0) return -FErrors.OSError();
    if (attr == 1) {
      FReadOnly = true;
      FMarkedReadOnly = true;
    }
    int32_t handle = OSFileOpen(FFileName, FReadOnly, FExclusive, FTemporary, FHidden);
    if (handle < 0) {
      // With FReadOnly set, the first attempt was already for reading, so a second would only
      // repeat it.
      if (FReadOnly) return -FErrors.OSError();
      handle = OSFileOpen(FFileName, true, FExclusive, FTemporary, FHidden);
      if (handle < 0) return -FErrors.OSError();
      FReadOnly = true;
    }
    CloseHandle();
    FPhysicalHandle = handle;
    // Taken after the fallback above, so it tells how the handle was really opened.
    FHandleReadOnly = FReadOnly;
  }
  const int32_t result = TNORVEXFile::Open();
  if (result < 0 && FUseCount == 0) CloseHandle();
  return result;
}

void TNORVEXPhysicalFile::Close(int32_t handle) {
  TNORVEXSectionGuard g(FFileSection);
  // The base class must let the opener go first: the count tested next has to be the one that
  // remains.
  TNORVEXFile::Close(handle);
  if (FUseCount == 0) CloseHandle();
}

int32_t TNORVEXPhysicalFile::Rename(const std::string& newName) {
  TNORVEXSectionGuard g(FFileSection);
  // The disk comes first, so a refused rename never reaches the base class.
  if (!OSFileRename(FFileName, newName)) return -FErrors.OSError();
  return TNORVEXFile::Rename(newName);
}

int32_t TNORVEXPhysicalFile::Delete() {
  TNORVEXSectionGuard g(FFileSection);
  if (!OSFileDelete(FFileName)) return -FErrors.OSError();
  return 0;
}

int32_t TNORVEXPhysicalFile::Read(int32_t handle, void* buffer, int32_t count) {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t n = OSFileRead(FPhysicalHandle, buffer, count);
  if (n < 0) FErrors.OSError();
  return n;
}

int32_t TNORVEXPhysicalFile::ReadBlocks(int32_t handle, void* buffer, int32_t count, int64_t position) {
  TNORVEXSectionGuard g(FFileSection);
  const int32_t n = OSFileReadMapped(FPhysicalHandle, buffer, count, position);
  if (n < 0) FErrors.OSError();
  return n;
}

void TNORVEXPhysicalFile::PrefetchBlocks(const int64_t* positions, size_t count, int32_t length) {
  TNORVEXSectionGuard g(FFileSection);
  OSFilePrefetchMapped(FPhysicalHandle, positions, count, length);
}

bool TNORVEXPhysicalFile::ReadPieces(TOSReadPiece* pieces, size_t count) {
  TNORVEXSectionGuard g(FFileSection);
  // False is passed back without recording a system error, unlike in Read.
  return OSFileReadPieces(FPhysicalHandle, pieces, count);
}

bool TNORVEXPhysicalFile::ReadMappedPieces(TOSReadPiece* pieces, size_t count) {
  TNORVEXSectionGuard g(FFileSection);
  return OSFileReadMappedPieces(FPhysicalHandle, pieces, count);
}

int32_t TNORVEXPhysicalFile::Write(int32_t handle, const void* buffer, int32_t count) {
  TNORVEXSectionGuard g(FFileSection);
  // A count of 0 sets the end of the file at the shared position instead of writing: seek to 4096,
  // then Write with count 0, and the file is 4096 bytes long.
  if (count == 0) {
    if (OSSetEndOfFile(FPhysicalHandle)) return 0;
    FErrors.OSError();
    return -1;
  }
  const int32_t n = OSFileWrite(FPhysicalHandle, buffer, count);
  if (n < 0) FErrors.OSError();
  return n;
}

bool TNORVEXPhysicalFile::Flush(int32_t handle) {
  TNORVEXSectionGuard g(FFileSection);
  if (OSFileFlush(FPhysicalHandle)) return true;
  FErrors.OSError();
  return false;
}

bool TNORVEXPhysicalFile::Allocate(int32_t handle, int64_t offset, int64_t length) {
  TNORVEXSectionGuard g(FFileSection);
  if (OSFileAllocate(FPhysicalHandle, offset, length)) return true;
  FErrors.OSError();
  return false;
}

int64_t TNORVEXPhysicalFile::Seek(int32_t handle, int64_t position, TNORVEXSeekOrigin origin) {
  TNORVEXSectionGuard g(FFileSection);
  // The enumerators go through by number, so their values must match the origins OSFileSeek takes,
  // where 2 is the end.
  return OSFileSeek(FPhysicalHandle, position, static_cast<int32_t>(origin));
}

bool TNORVEXPhysicalFile::Lock(int64_t offset, int64_t length) {
  TNORVEXSectionGuard g(FFileSection);
  // A refusal is returned as plain false and leaves FErrors alone; the other lock and unlock calls
  // below do the same.
  return OSFileLock(FPhysicalHandle, offset, length);
}

bool TNORVEXPhysicalFile::LockRun(int64_t offset, int64_t length) {
  TNORVEXSectionGuard g(FFileSection);
  return OSFileLockRun(FPhysicalHandle, offset, length);
}

bool TNORVEXPhysicalFile::LockHeldHere(int64_t offset, int64_t length) {
  TNORVEXSectionGuard g(FFileSection);
  return OSFileLockHeldHere(FPhysicalHandle, offset, length);
}

bool TNORVEXPhysicalFile::Unlock(int64_t offset, int64_t length) {
  TNORVEXSectionGuard g(FFileSection);
  return OSFileUnlock(FPhysicalHandle, offset, length);
}

bool TNORVEXPhysicalFile::UnlockRun(int64_t offset, int64_t length) {
  TNORVEXSectionGuard g(FFileSection);
  return OSFileUnlockRun(FPhysicalHandle, offset, length);
}

}  // namespace norvex
