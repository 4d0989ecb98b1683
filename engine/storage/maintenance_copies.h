#pragma once

#include <cstdint>
#include <string>

namespace norvex {

class TNORVEXEngineManager;

// Temporary copies of maintenance work. An index build or rebuild copies the index file, and an optimize or a
// restructure without backups sets the old table's files aside, under the engine's temporary names (digits
// only, GetTempFileName) with the backup extensions. A process killed during the work leaves them behind;
// copies that repair and alteration keep on purpose carry their table's name instead.
//
// Whoever works with such a copy holds it open (TNORVEXCopyHold) from the moment it is filled until the
// moment it is restored, renamed or deleted: a file that any process holds open cannot be deleted, so a copy
// that can be deleted belongs to nobody alive.

// True for a file name (without folder) that a temporary maintenance copy may carry: a root of digits only and
// one of the engine's backup extensions (ignoring case).
bool IsMaintenanceCopyName(const TNORVEXEngineManager& engine, const std::string& fileName);

// Deletes, in a disk directory, the temporary maintenance copies that no live process holds. A copy whose root
// is also a table of the directory (a data file of that name exists) is that table's backup and stays. Never
// raises: a copy that cannot go stays for a later attempt. The number of copies deleted.
int32_t RemoveMaintenanceLeftovers(TNORVEXEngineManager& engine, const std::string& directory);

// Keeps a disk file open (shared, for reading) for the life of the object or until Release. An in-memory
// file, or one that cannot be opened, is not held (in-memory files go with the process that made them).
class TNORVEXCopyHold {
 public:
  TNORVEXCopyHold() = default;
  TNORVEXCopyHold(const std::string& fileName, bool inMemory) { Hold(fileName, inMemory); }
  ~TNORVEXCopyHold() { Release(); }
  TNORVEXCopyHold(const TNORVEXCopyHold&) = delete;
  TNORVEXCopyHold& operator=(const TNORVEXCopyHold&) = delete;

  // Holds the file (releasing what was held before).
  void Hold(const std::string& fileName, bool inMemory);
  // Lets the file go, so that it can be restored, renamed or deleted. Nothing when nothing is held.
  void Release();
  bool Held() const { return FHandle >= 0; }

 private:
  int32_t FHandle = -1;
};

}  // namespace norvex
