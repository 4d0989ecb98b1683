/*
 * Sweeps a directory for leftover backup copies, recognised by a name of digits alone before one
 * of the engine's three backup extensions, and lets a user of such a copy keep it open meanwhile.
 * The sweep gathers matching names first, then deletes those without a data file of the same root.
 * It shares no state with a hold: an open handle shows only as a refused delete.
 */
#include "engine/storage/maintenance_copies.h"

#include <vector>

#include "engine/foundation/file_names.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

bool EndsWithIgnoringCase(const std::string& name, const std::string& extension) {
  // An empty extension would match every name, and a name that is just the extension has no root
  // to test.
  if (extension.empty() || name.size() <= extension.size()) return false;
  return SameText(name.substr(name.size() - extension.size()), extension);
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The backup extension the name carries, or null.
const std::string* BackupExtensionOf(const TNORVEXEngineManager& engine, const std::string& fileName) {
  for (const std::string* extension :
       {&engine.FDataBackupExtension, &engine.FIndexBackupExtension, &engine.FBlobBackupExtension}) {
    if (EndsWithIgnoringCase(fileName, *extension)) return extension;
  }
  return nullptr;
}

}  // namespace

bool IsMaintenanceCopyName(const TNORVEXEngineManager& engine, const std::string& fileName) {
  const std::string* extension = BackupExtensionOf(engine, fileName);
  // With ".bak" as extension, "1207.bak" leaves "1207" and matches, while "a12.bak" does not.
  return extension != nullptr && AllDigits(fileName.substr(0, fileName.size() - extension->size()));
}

int32_t RemoveMaintenanceLeftovers(TNORVEXEngineManager& engine, const std::string& directory) {
  int32_t removed = 0;
  try {
    const std::string folder = AddBS(directory);
    std::vector<std::string> names;
    std::vector<std::string> candidates;
    for (const std::string* extension :
         {&engine.FDataBackupExtension, &engine.FIndexBackupExtension, &engine.FBlobBackupExtension}) {
      if (extension->empty()) continue;
      engine.GetFileNames(false, folder + "*" + *extension, {.WithExtension = true}, names);
      for (const std::string& name : names)
        if (IsMaintenanceCopyName(engine, name)) candidates.push_back(name);
    }
    for (const std::string& name : candidates) {
      // Not null: each candidate already matched an extension above.
      const std::string* extension = BackupExtensionOf(engine, name);
      const std::string root = name.substr(0, name.size() - extension->size());
      if (engine.FileExists(folder + root + engine.FDataExtension, false)) continue;  // that table's backup
      // Refused while any process holds the copy: its work is still going on.
      if (engine.TryDeleteFile(folder + name, false) == 0) ++removed;
    }
  } catch (...) {
    // A directory that cannot be listed keeps its copies; the work that asked goes on without the clean-up.
  }
  // After an exception this still counts the copies deleted before it.
  return removed;
}

void TNORVEXCopyHold::Hold(const std::string& fileName, bool inMemory) {
  // Letting go first means one handle at most, and none after an early return.
  Release();
  if (inMemory || fileName.empty() || !OSFileExists(fileName)) return;
  FHandle = OSFileOpen(fileName, true, false);
}

void TNORVEXCopyHold::Release() {
  if (FHandle < 0) return;
  OSFileClose(FHandle);
  // Makes a repeated release do nothing.
  FHandle = -1;
}

}  // namespace norvex
