#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/sync.h"
#include "engine/storage/file_object.h"

namespace norvex {

class TNORVEXErrorState;

// What GetFileNames puts into each name. Named, so that the two choices cannot be swapped unseen:
// GetFileNames(true, mask, {.WithPath = true, .WithExtension = true}, list).
struct TNORVEXFileNameOptions {
  bool WithPath = false;       // in memory only: the registered folder stays in front of the name
  bool WithExtension = false;  // the extension stays
};

// The process's registries of open files, one for disk files and one for in-memory files, so that all cursors,
// sessions and server threads share one file object per file name. Each registry is kept sorted by file name
// (without leading and trailing blanks and control characters, ignoring case, "\" and "/" alike) and guarded by
// a reader/writer lock: creating, opening, closing, renaming and deleting take the write lock, existence checks
// and listings of in-memory files the read lock. The engine manager owns one.
//
// Lock order: the registry's lock first, then a file object's I/O section (opening and closing enter the file's
// section while the registry is held). So no thread calls the registry while it holds a file's I/O section.
//
// Results are handles (1 or more) or negated engine error codes: -11013 when a name is in use where exclusive
// access is needed, -11010 for an in-memory name that is not registered; other codes come from the file layer.
//
// A disk file object lives from its first successful create or open until its last handle is closed through
// CloseFile. A copy closes its handle directly on the file object; such an object stays registered without open
// handles: the next create or open of the name reuses it, and DeleteFile drops it. An in-memory file lives from
// its creation until it is deleted, its last handle closes while it is temporary, or the registry is reset.
class TNORVEXFileRegistry {
 public:
  explicit TNORVEXFileRegistry(TNORVEXErrorState& errors);
  ~TNORVEXFileRegistry();
  TNORVEXFileRegistry(const TNORVEXFileRegistry&) = delete;
  TNORVEXFileRegistry& operator=(const TNORVEXFileRegistry&) = delete;

  // Binary search: true with the entry's index, else false with the index where the name would go. The caller
  // holds the registry's lock.
  bool FindFile(const std::string& name, bool inMemory, int32_t& index) const;

  // A disk name is asked of the operating system; an in-memory name is looked up under the read lock.
  bool FileExists(const std::string& name, bool inMemory, bool hidden = false);

  // Creates an empty file, held exclusively, and gives its first handle; file is the shared object (null on
  // failure). A registered name with open handles gives -11013; one without is reused.
  int32_t CreateFile(const std::string& name, bool inMemory, TNORVEXFile*& file, bool temporary, bool hidden);

  // Opens a file and gives a new handle; file is the shared object (null on failure). readOnly is the request and
  // afterwards the mode obtained (a disk file that cannot be written is opened for reading); markedReadOnly tells
  // that the disk file carries the read-only attribute.
  int32_t OpenFile(const std::string& name, bool inMemory, TNORVEXFile*& file, bool& markedReadOnly,
                   bool& readOnly, bool exclusive, bool temporary, bool hidden);

  // Closes one handle: 0, or -11010 when the file is not registered or has no open handle. At the last close a
  // temporary file is deleted, and the object is dropped and freed, except a non-temporary in-memory file.
  int32_t CloseFile(TNORVEXFile* file, bool inMemory, int32_t handle);

  int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName);
  [[nodiscard]] int32_t DeleteFile(const std::string& name, bool inMemory);

  // A name for a new temporary file in the directory: the first 5 digits of the thread ID, a number and the
  // extension. A disk name is reserved by creating the empty file atomically (a later create of the name takes
  // it over; a caller that gives the name up deletes it); an in-memory name is only checked against the
  // registry. An empty text when all 65,536 numbers are taken.
  std::string GetTempFileName(const std::string& directory, const std::string& extension, bool inMemory,
                              bool hidden = false);

  // Clears the list, then adds the names of the files that match the mask. Disk: the names in the mask's folder
  // (WithPath does not apply). In memory: every registered name that matches, separators alike; with path and
  // extension the name is exactly the registered one.
  void GetFileNames(bool inMemory, const std::string& mask, TNORVEXFileNameOptions options,
                    std::vector<std::string>& list);

  void WriteLockPhysicalFiles() { FPhysical.Section.EnterWrite(NORVEX_INFINITE); }
  void WriteUnlockPhysicalFiles() { FPhysical.Section.LeaveWrite(); }
  void ReadLockMemoryFileList() { FMemory.Section.EnterRead(NORVEX_INFINITE); }
  void ReadUnlockMemoryFileList() { FMemory.Section.LeaveRead(); }
  void WriteLockMemoryFiles() { FMemory.Section.EnterWrite(NORVEX_INFINITE); }
  void WriteUnlockMemoryFiles() { FMemory.Section.LeaveWrite(); }

  // Frees every registered file object of both registries, each under its write lock (the engine's reset):
  // every in-memory file is gone.
  void Reset();

  // The number of registered objects and one of them, for diagnostics. The caller holds the registry's lock or
  // knows that no other thread changes it.
  int32_t Count(bool inMemory) const;
  TNORVEXFile* File(bool inMemory, int32_t index) const;

  // The first 5 characters of the decimal text of the thread ID's absolute value.
  static std::string TempFilePrefix(int32_t threadID);

 private:
  struct TList {
    std::vector<std::unique_ptr<TNORVEXFile>> Files;
    TNORVEXReadWriteLock Section;
  };

  TList& ListOf(bool inMemory) { return inMemory ? FMemory : FPhysical; }
  const TList& ListOf(bool inMemory) const { return inMemory ? FMemory : FPhysical; }
  std::unique_ptr<TNORVEXFile> NewFile(bool inMemory, const std::string& name);
  std::string TempFileName(const std::string& directory, const std::string& extension, bool inMemory, bool hidden,
                           int32_t threadID);

  TNORVEXErrorState& FErrors;
  TList FPhysical;
  TList FMemory;
};

}  // namespace norvex
