/*
 * Puts one opener's open, read, write, copy and lock calls on top of the file object that the
 * registry hands out. OpenFile and CreateFile obtain FBaseFile and FHandle, the data calls pass
 * that handle on with each request, and CloseFile gives both back. Registry and copy calls report
 * failure as a negated error code, which CheckResult turns into a raised engine error. FKnownEnd
 * runs beside this: Write maintains it, while opening, closing, Allocate and copies into the file
 * reset it to -1. Data calls on a closed file raise, whereas seeks, sizes and locks answer 0 or
 * false.
 */
#include "engine/storage/engine_file.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_registry.h"

namespace norvex {

TNORVEXEngineFile::TNORVEXEngineFile(const TNORVEXFileServices& services, TNORVEXBaseObject* owner)
    : FServices(services), FOwner(owner) {}

TNORVEXEngineFile::~TNORVEXEngineFile() {
  // During destruction a call reaches only this class's CloseFile, never a descendant's override,
  // and the qualified name says so. A descendant with closing work of its own must do it in its
  // own destructor.
  if (FIsOpen) TNORVEXEngineFile::CloseFile();
}

std::string TNORVEXEngineFile::GetProperFileName() const { return FFileName; }

void TNORVEXEngineFile::RaiseFileError(uint16_t code, const std::string& name) const {
  FServices.Errors.RaiseError(code, {.TableName = name});
}

void TNORVEXEngineFile::CheckResult(int32_t result, const std::string& name) const {
  // Results of 0 and above pass, since an open returns its handle this way. A result of -11010 is
  // raised as 11010.
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result), name);
}

void TNORVEXEngineFile::OpenFile() {
  if (FIsOpen) CloseFile();
  if (!Exists()) RaiseFileError(NORVEX_OSENOENT, GetProperFileName());
  // Cleared first so that a mark from an earlier open does not survive. The registry call then
  // sets it, along with FReadOnly, to the mode obtained.
  FMarkedReadOnly = false;
  TNORVEXFile* file = nullptr;
  const int32_t result = FServices.Registry.OpenFile(FFileName, FInMemory, file, FMarkedReadOnly, FReadOnly,
                                                     FExclusive, FTemporary, FHidden);
  // Raises before any field is taken over, so a failed open leaves the object closed, with no file
  // object and handle 0.
  CheckResult(result, GetProperFileName());
  FBaseFile = file;
  FHandle = result;
  FKnownEnd = -1;
  FIsOpen = true;
}

void TNORVEXEngineFile::CloseFile() {
  if (FHandle > 0 && FBaseFile != nullptr) {
    FServices.Registry.CloseFile(FBaseFile, FInMemory, FHandle);
    FBaseFile = nullptr;
    FHandle = 0;
  }
  // Once closed, other openers may change the file's length, so the end this opener knew no longer
  // counts.
  FKnownEnd = -1;
  FIsOpen = false;
}

void TNORVEXEngineFile::CreateFile() {
  if (FIsOpen) CloseFile();
  TNORVEXFile* file = nullptr;
  const int32_t result = FServices.Registry.CreateFile(FFileName, FInMemory, file, FTemporary, FHidden);
  CheckResult(result, GetProperFileName());
  FBaseFile = file;
  FHandle = result;
  // A created file is open for writing, whatever read-only request was set before.
  FReadOnly = false;
  FMarkedReadOnly = false;
  FKnownEnd = -1;
  FIsOpen = true;
}

void TNORVEXEngineFile::DeleteFile() {
  CheckResult(FServices.Registry.DeleteFile(FFileName, FInMemory), GetProperFileName());
}

void TNORVEXEngineFile::RenameFile(const std::string& newName) {
  CheckResult(FServices.Registry.RenameFile(FFileName, FInMemory, newName), GetProperFileName());
  // Reached only when the rename succeeded; after a failure the object still carries the old name.
  FFileName = newName;
}

void TNORVEXEngineFile::CopyToFile(const std::string& newName, uint8_t level, void* clientData,
                                   TNORVEXProgressCallback progress, uint16_t progressStep) {
  if (FBaseFile == nullptr) RaiseFileError(NORVEX_READERR, GetProperFileName());
  CheckResult(norvex::CopyToFile(FServices, FBaseFile, FHandle, FInMemory, newName, level, clientData, progress,
                                 progressStep),
              GetProperFileName());
}

void TNORVEXEngineFile::CopyFromFile(const std::string& sourceName, void* clientData,
                                     TNORVEXProgressCallback progress, uint16_t progressStep) {
  if (FBaseFile == nullptr) RaiseFileError(NORVEX_WRITEERR, FFileName);
  // Dropped before the copy starts, because a copy that fails halfway may have changed the length
  // as well.
  FKnownEnd = -1;
  CheckResult(norvex::CopyFromFile(FServices, FBaseFile, FHandle, FInMemory, sourceName, clientData, progress,
                                   progressStep),
              FFileName);
}

void TNORVEXEngineFile::CopyTo(TNORVEXEngineFile& destination, uint8_t level, void* clientData,
                               TNORVEXProgressCallback progress, uint16_t progressStep) {
  if (FBaseFile == nullptr) RaiseFileError(NORVEX_READERR, GetProperFileName());
  if (destination.FBaseFile == nullptr) RaiseFileError(NORVEX_WRITEERR, destination.GetProperFileName());
  // The copy goes straight to the destination's file object and not through its Write, so the
  // destination's known end has to be dropped here.
  destination.FKnownEnd = -1;
  CheckResult(CopyToHandle(FServices, FBaseFile, FHandle, destination.FBaseFile, destination.FHandle, level,
                           clientData, progress, progressStep),
              GetProperFileName());
}

void TNORVEXEngineFile::CopyFrom(TNORVEXEngineFile& source, int64_t count, void* clientData,
                                 TNORVEXProgressCallback progress, uint16_t progressStep) {
  if (FBaseFile == nullptr) RaiseFileError(NORVEX_WRITEERR, GetProperFileName());
  if (source.FBaseFile == nullptr) RaiseFileError(NORVEX_READERR, source.GetProperFileName());
  FKnownEnd = -1;
  CheckResult(CopyFromHandle(FServices, FBaseFile, FHandle, source.FBaseFile, source.FHandle, count, clientData,
                             progress, progressStep),
              GetProperFileName());
}

void TNORVEXEngineFile::SkipFrom(TNORVEXEngineFile& source, int64_t count) {
  if (source.FBaseFile == nullptr) RaiseFileError(NORVEX_READERR, source.GetProperFileName());
  // Only the source is used and moved, yet an error from the skip names this file, the one whose
  // copy is being passed over.
  CheckResult(SkipFromHandle(FServices, source.FBaseFile, source.FHandle, count), GetProperFileName());
}

int32_t TNORVEXEngineFile::Read(void* buffer, int32_t count, bool acceptShort) {
  if (FBaseFile == nullptr) RaiseFileError(NORVEX_READERR, GetProperFileName());
  const int32_t n = FBaseFile->Read(FHandle, buffer, count);
  // With 100 bytes wanted and 40 left, n is 40: returned when short reads are accepted, raised as
  // an error otherwise. A negative n raises in both cases.
  if (n < 0 || (n != count && !acceptShort)) RaiseFileError(NORVEX_READERR, GetProperFileName());
  return n;
}

int32_t TNORVEXEngineFile::ReadBlocks(void* buffer, int32_t count, int64_t position) {
  if (FBaseFile == nullptr) RaiseFileError(NORVEX_READERR, GetProperFileName());
  const int32_t n = FBaseFile->ReadBlocks(FHandle, buffer, count, position);
  if (n < 0) RaiseFileError(NORVEX_READERR, GetProperFileName());
  return n;
}

int32_t TNORVEXEngineFile::ReadString(std::string& text, bool acceptShort) {
  uint8_t length = 0;
  // The length byte itself must be there: acceptShort covers the characters only, so a read at the
  // very end of the file raises. This call also proves the file open before FBaseFile is used
  // directly below.
  Read(&length, 1, false);
  text.assign(length, '\0');
  const int32_t n = length == 0 ? 0 : FBaseFile->Read(FHandle, text.data(), length);
  if (n < 0 || (n != length && !acceptShort)) RaiseFileError(NORVEX_READERR, GetProperFileName());
  // Cuts the text to what was really read: a length byte of 10 followed by only "abc" gives 3
  // characters.
  text.resize(static_cast<size_t>(n));
  return n;
}

void TNORVEXEngineFile::Write(const void* buffer, int32_t count) {
  // Takes the known end out and leaves -1, so a guard or a write that raises below leaves the end
  // unknown instead of stale.
  const int64_t end = std::exchange(FKnownEnd, -1);
  if (FBaseFile == nullptr) RaiseFileError(NORVEX_WRITEERR, GetProperFileName());
  int64_t position = 0;
  if (FWriteGuard != nullptr) {
    // Held from the position lookup to the end of the write: openers of a disk file share one
    // position, and another one moving it in between would make the guard keep the wrong bytes.
    TNORVEXFileSectionGuard section(*FBaseFile);
    position = GetPos();
    FWriteGuard->BeforeWrite(*this, position, count);
    if (FBaseFile->Write(FHandle, buffer, count) != count) RaiseFileError(NORVEX_WRITEERR, GetProperFileName());
  } else {
    position = GetPos();
    if (FBaseFile->Write(FHandle, buffer, count) != count) RaiseFileError(NORVEX_WRITEERR, GetProperFileName());
  }
  // A write of 0 bytes fixes the end whatever was known before. Other writes can only extend a
  // known end: with end 40, 20 bytes at 10 leave 40, and 20 bytes at 35 give 55. With an unknown
  // end they leave it unknown, as the file may reach further.
  if (count == 0)
    FKnownEnd = position;
  else if (end >= 0)
    FKnownEnd = std::max(end, position + count);
}

void TNORVEXEngineFile::Allocate(int64_t size, int64_t knownSize) {
  if (FBaseFile == nullptr) RaiseFileError(NORVEX_WRITEERR, GetProperFileName());
  FKnownEnd = -1;
  // Only the part past the current size is requested: size 4096 with 3 bytes present allocates
  // 4093 bytes from offset 3. A caller's knownSize saves the seek to the end and back.
  const int64_t current = knownSize >= 0 ? knownSize : GetSize();
  if (size <= current) return;
  if (!FBaseFile->Allocate(FHandle, current, size - current)) RaiseFileError(NORVEX_WRITEERR, GetProperFileName());
}

void TNORVEXEngineFile::WriteString(const std::string& text) {
  // Limits before narrowing: a text of 300 characters gets the length 255, where a bare cast would
  // store 44 and the reader would lose its place.
  const auto length = static_cast<uint8_t>(std::min<size_t>(255, text.size()));
  Write(&length, 1);
  if (length > 0) Write(text.data(), length);
}

void TNORVEXEngineFile::Flush() {
  if (FBaseFile != nullptr && !FBaseFile->Flush(FHandle)) RaiseFileError(NORVEX_WRITEERR, GetProperFileName());
}

int64_t TNORVEXEngineFile::Seek(int64_t position, TNORVEXSeekOrigin origin) {
  if (FBaseFile == nullptr) return 0;
  return FBaseFile->Seek(FHandle, position, origin);
}

int64_t TNORVEXEngineFile::GetPos() { return Seek(0, TNORVEXSeekOrigin::soFromCurrent); }

int64_t TNORVEXEngineFile::GetSize() {
  if (FBaseFile == nullptr) return 0;
  // The position is moved to the end and back, so the section keeps other openers of the file
  // object from seeing or using it in between.
  TNORVEXFileSectionGuard section(*FBaseFile);
  const int64_t position = GetPos();
  const int64_t size = Seek(0, TNORVEXSeekOrigin::soFromEnd);
  Seek(position, TNORVEXSeekOrigin::soFromBeginning);
  return size;
}

bool TNORVEXEngineFile::LockRegion(int64_t offset, int64_t length, bool lock) {
  if (FBaseFile == nullptr) return false;
  return lock ? FBaseFile->Lock(offset, length) : FBaseFile->Unlock(offset, length);
}

bool TNORVEXEngineFile::RegionHeldHere(int64_t offset, int64_t length) {
  return FBaseFile != nullptr && FBaseFile->LockHeldHere(offset, length);
}

bool TNORVEXEngineFile::LockRegionRun(int64_t offset, int64_t length) {
  return FBaseFile != nullptr && FBaseFile->LockRun(offset, length);
}

bool TNORVEXEngineFile::UnlockRegionRun(int64_t offset, int64_t length) {
  return FBaseFile != nullptr && FBaseFile->UnlockRun(offset, length);
}

void TNORVEXEngineFile::LockFile() {
  if (FBaseFile != nullptr) FBaseFile->LockFileSection();
}

void TNORVEXEngineFile::UnlockFile() {
  if (FBaseFile != nullptr) FBaseFile->UnlockFileSection();
}

bool TNORVEXEngineFile::Exists() { return FServices.Registry.FileExists(FFileName, FInMemory, FHidden); }

void DeleteFileOrRaise(const TNORVEXFileServices& services, const std::string& name, bool inMemory) {
  const int32_t result = services.Registry.DeleteFile(name, inMemory);
  if (result < 0) services.Errors.RaiseError(static_cast<uint16_t>(-result), {.TableName = name});
}

}  // namespace norvex
