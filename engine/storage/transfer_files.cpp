/*
 * Decides which path a transfer may use. Outside a server the name passes through unread. On a
 * server it is resolved against the database's directory, tested for having stayed inside, and
 * only then are its leaf and extension compared with the engine's own file names.
 */
#include "engine/storage/transfer_files.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "engine/foundation/file_names.h"
#include "engine/foundation/os_locale.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

TTransferFileCheck GetTransferFileName(TNORVEXDatabaseManager& database, const std::string& fileName,
                                       std::string& fullName) {
  if (!database.SessionManager().GetIsServer()) {
    fullName = fileName;
    return TTransferFileCheck::Accepted;
  }
  namespace fs = std::filesystem;
  const std::string name = ConvertSlashes(fileName);
  std::error_code failure;
  const fs::path directory =
      fs::weakly_canonical(fs::path(RemoveAllTrailingBS(database.Directory())), failure);
  // Joining an absolute path with operator/ would drop the directory altogether, so a leading
  // slash is refused before the join.
  if (failure || name.empty() || name.front() == '/' || name.find(':') != std::string::npos)
    return TTransferFileCheck::Outside;
  // Symbolic links are followed as far as the path exists, ".." steps taken as written.
  const fs::path file = fs::weakly_canonical(directory / name, failure);
  // Compared component by component: from /data/db, "../db2/x" stays "../db2/x" and is refused,
  // though /data/db2 shares the text prefix, while "sub/../x" becomes "x".
  const fs::path relative = file.lexically_relative(directory);
  if (failure || relative.empty() || *relative.begin() == ".." || relative == ".")
    return TTransferFileCheck::Outside;
  TNORVEXEngineManager& engine = database.GetEngineManager();
  const std::string leaf = file.filename().string();
  if (OSCompareFileNames(leaf, engine.FLockFileName) == 0) return TTransferFileCheck::TableFile;
  const std::string extension = file.extension().string();
  const std::array<const std::string*, 4> tableExtensions = {
      &engine.FDataExtension, &engine.FIndexExtension, &engine.FBlobExtension, &engine.FJournalExtension};
  for (const std::string* tableExtension : tableExtensions) {
    // An unset extension is skipped, or every file without one would match it.
    if (!tableExtension->empty() && OSCompareFileNames(extension, *tableExtension) == 0)
      return TTransferFileCheck::TableFile;
  }
  fullName = file.string();
  return TTransferFileCheck::Accepted;
}

}  // namespace norvex
