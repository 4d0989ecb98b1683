#include "engine/sql/source_table.h"

#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/file_names.h"
#include "engine/sql/query_manager.h"

namespace norvex {

void TNORVEXSourceTable::SetTableName(const std::string& value) {
  std::string name = ConvertSlashes(value);
  if (name == FTableName) return;
  TNORVEXExprServices* services = GetExprServices();
  const std::string extension = services != nullptr ? services->GetDataExtension() : std::string();
  TNORVEXStatementOwner* owner = FQueryManager->GetStatementManager();
  FTableName = StripFilePathAndExtension(name, extension);
  if (ContainsDirectory(name)) {
    size_t end = name.find_last_of("/:");
    std::string directory = name.substr(0, end + 1);
    if (owner->GetIsServer()) {
      FDatabaseName = RemoveAllLeadingBS(RemoveAllTrailingBS(directory));
    } else if (MemoryDirectory(directory)) {
      FDatabaseName = "Memory";
    } else {
      FDatabaseName = RemoveAllTrailingBS(directory);
    }
  } else if (owner->GetIsServer()) {
    FDatabaseName = owner->GetDatabaseName();
  } else if (owner->GetInMemory()) {
    FDatabaseName = "Memory";
  } else {
    FDatabaseName = owner->GetDatabaseDirectory();
  }
  if (FAliasName.empty()) FAliasName = FTableName;
}

}  // namespace norvex
