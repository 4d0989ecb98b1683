#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/storage/file_copy.h"
#include "engine/storage/file_object.h"
#include "engine/storage/file_services.h"

namespace norvex {

// One opener's view of a file: a name, an in-memory flag, open-mode flags and, while open, the shared file object
// that the registry keeps for the name, with this opener's handle number in it. Where the file layer returns
// codes, this raises engine errors naming the file by its proper name (as the table name of the error).
//
// Strings in files are one length byte (0 to 255) and that many 8-bit characters.
//
// One thread at a time uses an engine file. Its file object is shared with other openers, possibly on other
// threads, and openers of a disk file share one position: a caller that seeks and then reads or writes brackets
// both with LockFile and UnlockFile.
class TNORVEXEngineFile;

// Told of every write to a file it guards before the bytes go (a commit keeps the bytes about to be
// overwritten). The caller holds the file's I/O section with the position at the write; a guard that reads the
// file puts the position back. A guard that raises stops the write.
class TNORVEXWriteGuard {
 public:
  virtual ~TNORVEXWriteGuard() = default;
  // count 0: the end of the file is about to be set at position.
  virtual void BeforeWrite(TNORVEXEngineFile& file, int64_t position, int32_t count) = 0;
};

class TNORVEXEngineFile : public TNORVEXBaseObject {
 public:
  // The owner is kept by descendants (the table files keep their table).
  explicit TNORVEXEngineFile(const TNORVEXFileServices& services, TNORVEXBaseObject* owner = nullptr);
  // Closes the file when it is open.
  ~TNORVEXEngineFile() override;

  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  // Set before opening: the request. After opening: the mode obtained.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool value) { FHidden = value; }
  TNORVEXBaseObject* Owner() const { return FOwner; }
  TNORVEXFile* BaseFile() const { return FBaseFile; }
  int32_t Handle() const { return FHandle; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool IsOpen() const { return FIsOpen; }
  std::string ProperFileName() const { return GetProperFileName(); }

  // The name used in error messages.
  virtual std::string GetProperFileName() const;
  // Opens through the registry: 11010 when the file does not exist, or the registry's error. OpenFile and
  // CreateFile close the file first when it is open, so that no handle is left behind.
  virtual void OpenFile();
  // Hands the handle back to the registry; only clears IsOpen when the file was not open.
  virtual void CloseFile();
  // Creates the file empty through the registry (replacing a disk file nobody has open).
  virtual void CreateFile();
  virtual void DeleteFile();
  // Renames the closed file and takes the new name.
  virtual void RenameFile(const std::string& newName);
  // Copies this open file into a new file of the same kind (in memory or on disk), at a compression level (0:
  // plain).
  virtual void CopyToFile(const std::string& newName, uint8_t level, void* clientData,
                          TNORVEXProgressCallback progress, uint16_t progressStep);
  // Fills this open file from a copy file of the same kind.
  virtual void CopyFromFile(const std::string& sourceName, void* clientData, TNORVEXProgressCallback progress,
                            uint16_t progressStep);
  // Writes a copy of this file into another open engine file at its position.
  virtual void CopyTo(TNORVEXEngineFile& destination, uint8_t level, void* clientData,
                      TNORVEXProgressCallback progress, uint16_t progressStep);
  // Restores into this file, from its start, the copy of a file of count bytes that begins at the source's
  // position.
  virtual void CopyFrom(TNORVEXEngineFile& source, int64_t count, void* clientData,
                        TNORVEXProgressCallback progress, uint16_t progressStep);
  // Advances the source past the copy of a file of count bytes.
  virtual void SkipFrom(TNORVEXEngineFile& source, int64_t count);
  // Bytes read; 9217 when fewer were read and short reads are not accepted, or when the file is not open.
  virtual int32_t Read(void* buffer, int32_t count, bool acceptShort);
  // Read at position with short reads accepted, for a cache's missed blocks: the disk file seeks and reads in
  // one step and may answer from a mapping.
  virtual int32_t ReadBlocks(void* buffer, int32_t count, int64_t position);
  // Reads a length byte and that many characters: the number of characters read.
  virtual int32_t ReadString(std::string& text, bool acceptShort);
  // Writes every byte or raises 9218. 0 bytes set the end of the file at the position.
  virtual void Write(const void* buffer, int32_t count);
  // Flushes the file to disk; 9218 when that fails.
  virtual void Flush();
  // The end of the file as this opener's own writes last left it, -1 when not known (nothing set it since the
  // file was opened, or a copy wrote it). Only an opener that alone writes the file may rely on it.
  int64_t KnownEnd() const { return FKnownEnd; }
  // Makes the file at least size bytes long with real blocks (a full disk or a file-size limit raises 9218
  // here, not at a later write); a larger file stays as it is. knownSize, when not -1, is a size the file is
  // known to have at least (nothing has shortened it since): the blocks from there on are made real without a
  // look at the file's end.
  void Allocate(int64_t size, int64_t knownSize = -1);
  // The guard told of every write from now on (null: none).
  TNORVEXWriteGuard* WriteGuard() const { return FWriteGuard; }
  void SetWriteGuard(TNORVEXWriteGuard* value) { FWriteGuard = value; }

  // The length byte and the first 255 characters at most.
  void WriteString(const std::string& text);
  // The new position; 0 when not open.
  int64_t Seek(int64_t position, TNORVEXSeekOrigin origin = TNORVEXSeekOrigin::soFromBeginning);
  // The current position; 0 when not open.
  int64_t GetPos();
  // The size, the position left where it was; 0 when not open.
  int64_t GetSize();
  // Locks or unlocks [offset, offset + length) through the file object; false when not open or refused.
  bool LockRegion(int64_t offset, int64_t length, bool lock);
  // True when a holder of this process has a byte of [offset, offset + length) (see TNORVEXFile::LockHeldHere).
  bool RegionHeldHere(int64_t offset, int64_t length);
  // Locks [offset, offset + length) in one call, each byte held as a range of its own; false when not open or
  // when any byte is held (nothing is locked then).
  bool LockRegionRun(int64_t offset, int64_t length);
  // Unlocks held ranges that cover [offset, offset + length) end to end in one call; false when not open or
  // when the held ranges there do not cover it exactly (nothing is unlocked then).
  bool UnlockRegionRun(int64_t offset, int64_t length);
  // Enter and leave the file object's I/O section (nothing when not open).
  void LockFile();
  void UnlockFile();
  // Whether the name exists (on disk or among the in-memory files).
  bool Exists();

 protected:
  // Raises the code of a negative result naming the file.
  void CheckResult(int32_t result, const std::string& name) const;
  [[noreturn]] void RaiseFileError(uint16_t code, const std::string& name) const;

  TNORVEXFileServices FServices;  // a copy: it only holds references
  TNORVEXBaseObject* FOwner;
  bool FInMemory = false;
  TNORVEXFile* FBaseFile = nullptr;
  std::string FFileName;
  int32_t FHandle = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  bool FTemporary = false;
  bool FHidden = false;
  TNORVEXWriteGuard* FWriteGuard = nullptr;
  int64_t FKnownEnd = -1;
};

// Deletes a file through the registry and raises its error (11013 in use, 11010 missing, ...) with the name as
// the table name: the raising form that the server's calls use (also as the engine manager's
// DeleteFileOrRaise), beside TryDeleteFile and the registry's DeleteFile, which return the negated code.
void DeleteFileOrRaise(const TNORVEXFileServices& services, const std::string& name, bool inMemory);

}  // namespace norvex
