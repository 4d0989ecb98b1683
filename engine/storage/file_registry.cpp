/*
 * Maps file names to shared file objects, in one sorted list for disk files and one for in-memory
 * files. A changing call takes the list's write lock, searches for the name, works on the object
 * found or on a fresh unregistered one, and inserts a fresh one only after its create or open
 * succeeded. The search and the change run under the same lock, so an index from FindFile stays
 * valid until it is used. The lists own the objects; callers get raw pointers, which dangle once a
 * close, delete or reset drops the object.
 */
#include "engine/storage/file_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/match_string.h"
#include "engine/foundation/os_errors.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/comparers.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"

namespace norvex {

namespace {

// Holds a reader/writer lock, for reading or for writing, for the life of a scope.
template <bool (TNORVEXReadWriteLock::*Enter)(uint32_t), bool (TNORVEXReadWriteLock::*Leave)()>
class TLockHold {
 public:
  explicit TLockHold(TNORVEXReadWriteLock& lock) : FLock(lock) { (FLock.*Enter)(NORVEX_INFINITE); }
  ~TLockHold() { (FLock.*Leave)(); }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

 private:
  TNORVEXReadWriteLock& FLock;
};

using TWriteHold = TLockHold<&TNORVEXReadWriteLock::EnterWrite, &TNORVEXReadWriteLock::LeaveWrite>;
using TReadHold = TLockHold<&TNORVEXReadWriteLock::EnterRead, &TNORVEXReadWriteLock::LeaveRead>;

// The position of the last separator ("\" or "/"), npos when none.
size_t LastSeparator(const std::string& name) { return name.find_last_of("/\\"); }

}  // namespace

TNORVEXFileRegistry::TNORVEXFileRegistry(TNORVEXErrorState& errors) : FErrors(errors) {}

TNORVEXFileRegistry::~TNORVEXFileRegistry() = default;

// The object is not registered here. Its owner is the caller's unique_ptr, so an early return on
// failure frees it and leaves the list as it was.
std::unique_ptr<TNORVEXFile> TNORVEXFileRegistry::NewFile(bool inMemory, const std::string& name) {
  std::unique_ptr<TNORVEXFile> file;
  if (inMemory)
    file = std::make_unique<TNORVEXMemoryFile>(FErrors);
  else
    file = std::make_unique<TNORVEXPhysicalFile>(FErrors);
  file->SetFileName(name);
  return file;
}

// For "d" in a list of a, c, e: middle 1 (c) is less, so low becomes 2; middle 2 (e) is greater,
// so high becomes 1 and the loop ends with index 2, just before e. An empty list starts with high
// at -1 and gives index 0. The search relies on the list being sorted by CompareFileNames, so
// inserts must use the index found here.
bool TNORVEXFileRegistry::FindFile(const std::string& name, bool inMemory, int32_t& index) const {
  const auto& files = ListOf(inMemory).Files;
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(files.size()) - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = CompareFileNames(files[middle]->FileName(), name);
    if (c < 0) {
      low = middle + 1;
    } else if (c == 0) {
      index = middle;
      return true;
    } else {
      high = middle - 1;
    }
  }
  index = low;
  return false;
}

bool TNORVEXFileRegistry::FileExists(const std::string& name, bool inMemory, bool hidden) {
  // The disk registry plays no part in this answer, so no lock is taken.
  if (!inMemory) return OSFileExists(name, hidden);
  TReadHold hold(FMemory.Section);
  int32_t index = 0;
  return FindFile(name, true, index);
}

int32_t TNORVEXFileRegistry::CreateFile(const std::string& name, bool inMemory, TNORVEXFile*& file, bool temporary,
                                        bool hidden) {
  TList& list = ListOf(inMemory);
  // Held through the create itself, so two threads that both miss the name cannot register two
  // objects for it.
  TWriteHold hold(list.Section);
  file = nullptr;
  int32_t index = 0;
  std::unique_ptr<TNORVEXFile> made;
  TNORVEXFile* target = nullptr;
  if (FindFile(name, inMemory, index)) {
    target = list.Files[index].get();
    if (target->UseCount() > 0) return -NORVEX_OSEACCES;
  } else {
    made = NewFile(inMemory, name);
    target = made.get();
  }
  // A reused object still carries the flags of its last use, so they are replaced before the
  // create.
  target->SetExclusive(true);
  target->SetTemporary(temporary);
  target->SetHidden(hidden);
  const int32_t result = target->CreateNew();
  if (result < 0) return result;  // a new object is freed; a reused one stays registered without handles
  // Only the unique_ptr moves into the list. The object stays where it is on the heap, so target
  // remains valid.
  if (made) list.Files.insert(list.Files.begin() + index, std::move(made));
  file = target;
  return result;
}

int32_t TNORVEXFileRegistry::OpenFile(const std::string& name, bool inMemory, TNORVEXFile*& file,
                                      bool& markedReadOnly, bool& readOnly, bool exclusive, bool temporary,
                                      bool hidden) {
  TList& list = ListOf(inMemory);
  TWriteHold hold(list.Section);
  file = nullptr;
  int32_t index = 0;
  std::unique_ptr<TNORVEXFile> made;
  TNORVEXFile* target = nullptr;
  if (FindFile(name, inMemory, index)) {
    target = list.Files[index].get();
    // While handles are open, the object keeps its temporary and hidden flags; what a further
    // opener passes for them is ignored. With no open handle, the new caller's flags replace the
    // old ones.
    if (target->UseCount() > 0) {
      if (target->Exclusive() || exclusive) return -NORVEX_OSEACCES;
      // A further handle on the shared operating-system handle: it cannot write when that one was opened for
      // reading, whatever this caller asks.
      target->SetReadOnly(readOnly || target->HandleReadOnly());
    } else {
      target->SetExclusive(exclusive);
      target->SetTemporary(temporary);
      target->SetHidden(hidden);
      target->SetReadOnly(readOnly);
    }
  } else {
    // Opening does not create an in-memory file. A disk file may exist without being registered,
    // so there the open itself decides.
    if (inMemory) return -NORVEX_OSENOENT;
    made = NewFile(false, name);
    target = made.get();
    target->SetExclusive(exclusive);
    target->SetTemporary(temporary);
    target->SetHidden(hidden);
    target->SetReadOnly(readOnly);
  }
  const int32_t result = target->Open();
  // Both are copied out before the result is tested, so the caller gets them after a failed open
  // too, and while a fresh object still exists.
  markedReadOnly = target->MarkedReadOnly();
  readOnly = target->ReadOnly();
  if (result < 0) return result;
  if (made) list.Files.insert(list.Files.begin() + index, std::move(made));
  file = target;
  return result;
}

int32_t TNORVEXFileRegistry::CloseFile(TNORVEXFile* file, bool inMemory, int32_t handle) {
  if (file == nullptr) return -NORVEX_OSENOENT;
  TList& list = ListOf(inMemory);
  TWriteHold hold(list.Section);
  // Found by the object itself, never by reading it: a pointer that was already closed and freed is only
  // compared.
  const auto it = std::find_if(list.Files.begin(), list.Files.end(),
                               [file](const std::unique_ptr<TNORVEXFile>& f) { return f.get() == file; });
  // The end test must come first: it keeps UseCount from being called on a pointer that is not in
  // the list.
  if (it == list.Files.end() || file->UseCount() == 0) return -NORVEX_OSENOENT;
  const auto index = it - list.Files.begin();
  file->Close(handle);
  if (file->UseCount() == 0) {
    if (file->Temporary()) {
      // A temporary file that cannot be deleted (another process holds it) is left on disk; the object goes.
      file->Delete();
    } else if (inMemory) {
      // The list holds the file's contents through this object, so it stays for the next open.
      return 0;
    }
    list.Files.erase(list.Files.begin() + index);
  }
  return 0;
}

int32_t TNORVEXFileRegistry::RenameFile(const std::string& name, bool inMemory, const std::string& newName) {
  TList& list = ListOf(inMemory);
  TWriteHold hold(list.Section);
  int32_t index = 0;
  int32_t newIndex = 0;
  const bool found = FindFile(name, inMemory, index);
  // The new name may be the old one in another letter case.
  if (FindFile(newName, inMemory, newIndex) && !(found && newIndex == index)) return -NORVEX_OSEACCES;
  if (!found) {
    if (inMemory) return -NORVEX_OSENOENT;
    // The unregistered disk file gets a short-lived object just for this call; it is freed on
    // return and the list does not change.
    std::unique_ptr<TNORVEXFile> probe = NewFile(false, name);
    return probe->Rename(newName);
  }
  TNORVEXFile* file = list.Files[index].get();
  if (file->UseCount() > 0) return -NORVEX_OSEACCES;
  const int32_t result = file->Rename(newName);
  if (result != 0) return result;
  // The object already has its new name, so its old slot may be out of order. It is taken out
  // before the second search, which needs a sorted list without the emptied pointer. Renaming a to
  // z in a, c, e leaves c, e; the search gives index 2 and z goes to the end.
  std::unique_ptr<TNORVEXFile> moved = std::move(list.Files[index]);
  list.Files.erase(list.Files.begin() + index);
  FindFile(newName, inMemory, newIndex);
  list.Files.insert(list.Files.begin() + newIndex, std::move(moved));
  return 0;
}

int32_t TNORVEXFileRegistry::DeleteFile(const std::string& name, bool inMemory) {
  TList& list = ListOf(inMemory);
  TWriteHold hold(list.Section);
  int32_t index = 0;
  if (!FindFile(name, inMemory, index)) {
    if (inMemory) return -NORVEX_OSENOENT;
    std::unique_ptr<TNORVEXFile> probe = NewFile(false, name);
    return probe->Delete();
  }
  TNORVEXFile* file = list.Files[index].get();
  if (file->UseCount() > 0) return -NORVEX_OSEACCES;
  const int32_t result = file->Delete();
  // The object is dropped whatever Delete returned; the caller learns of a failure from the result
  // alone.
  list.Files.erase(list.Files.begin() + index);
  return result;
}

std::string TNORVEXFileRegistry::TempFilePrefix(int32_t threadID) {
  // Widened before the absolute value is taken, because that of the lowest 32-bit number,
  // 2147483648, does not fit in 32 bits. It gives "21474".
  const int64_t id = std::llabs(static_cast<int64_t>(threadID));
  return std::to_string(id).substr(0, 5);
}

std::string TNORVEXFileRegistry::GetTempFileName(const std::string& directory, const std::string& extension,
                                                 bool inMemory, bool hidden) {
  return TempFileName(directory, extension, inMemory, hidden, OSGetThreadID());
}

std::string TNORVEXFileRegistry::TempFileName(const std::string& directory, const std::string& extension,
                                              bool inMemory, bool hidden, int32_t threadID) {
  const std::string stem = AddBS(directory) + TempFilePrefix(threadID);
  // The counter is wider than 16 bits, so it can pass 0xFFFF and end the loop. Thread 987654 with
  // ".dat" tries 987650.dat, then 987651.dat, and so on.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    const std::string candidate = stem + std::to_string(n) + extension;
    if (FileExists(candidate, inMemory, hidden)) continue;
    if (inMemory) return candidate;
    // Reserve the name, so that another process (or thread) asking at the same moment gets another one.
    if (OSFileCreateNew(candidate)) return candidate;
    if (OSLastError() == EEXIST) continue;  // appeared meanwhile
    return candidate;  // the directory refuses new files: the caller's create reports why
  }
  return std::string();
}

void TNORVEXFileRegistry::GetFileNames(bool inMemory, const std::string& mask, TNORVEXFileNameOptions options,
                                       std::vector<std::string>& list) {
  list.clear();
  if (!inMemory) {
    OSListFiles(list, mask, options.WithExtension);
    return;
  }
  // Mask and name are both converted for the comparison, while the list receives the registered
  // spelling.
  const std::string pattern = ConvertSlashes(mask);
  TReadHold hold(FMemory.Section);
  for (const auto& file : FMemory.Files) {
    const std::string& name = file->FileName();
    if (!MatchString(ConvertSlashes(name), pattern, false, std::string(), false)) continue;
    const size_t sep = LastSeparator(name);
    std::string entry = (options.WithPath || sep == std::string::npos) ? name : name.substr(sep + 1);
    if (!options.WithExtension) entry = ExtractFileRoot(entry, std::string());
    list.push_back(std::move(entry));
  }
}

// Open handles are not checked, so pointers handed out earlier dangle afterwards. The inner block
// releases the disk lock before the memory lock is taken, so the two are not held together.
void TNORVEXFileRegistry::Reset() {
  {
    TWriteHold hold(FPhysical.Section);
    FPhysical.Files.clear();
  }
  TWriteHold hold(FMemory.Section);
  FMemory.Files.clear();
}

int32_t TNORVEXFileRegistry::Count(bool inMemory) const {
  return static_cast<int32_t>(ListOf(inMemory).Files.size());
}

// The index is not checked; it must lie between 0 and Count - 1.
TNORVEXFile* TNORVEXFileRegistry::File(bool inMemory, int32_t index) const {
  return ListOf(inMemory).Files[index].get();
}

}  // namespace norvex
