// The table maintenance statements: EMPTY, OPTIMIZE, DROP and RENAME TABLE, each one cursor operation on the
// target table. With IF EXISTS a table missing from the target database makes the statement do nothing.
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/foundation/file_names.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/table_statement_support.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

void TNORVEXQueryManager::ExecuteEmptyTableQuery() {
  if (FOnlyIfExists && !TargetTableExists()) return;
  TNORVEXCursor& cursor = *FResultCursor;
  TOpenedTarget opened(cursor);
  FRowsAffected = cursor.GetRecordCount();
  cursor.EmptyTable();
  opened.Close();
}

void TNORVEXQueryManager::ExecuteOptimizeTableQuery() {
  if (FOnlyIfExists && !TargetTableExists()) return;
  TNORVEXCursor& cursor = *FResultCursor;
  TCallbackRelays relays(*this, cursor, rkProgress);
  std::string indexName = FResultIndexName;
  FRowsAffected = cursor.OptimizeTable(indexName, FNoBackups, relays.Sends(rkProgress));
}

void TNORVEXQueryManager::ExecuteDropTableQuery() {
  if (FOnlyIfExists && !TargetTableExists()) return;
  FResultCursor->DeleteTable();
}

void TNORVEXQueryManager::ExecuteRenameTableQuery() {
  if (FOnlyIfExists && !TargetTableExists()) return;
  TNORVEXCursor& cursor = *FResultCursor;
  // The table stays in its database: a directory written before the new name is not followed.
  const std::string newName = StripFilePathAndExtension(ConvertSlashes(FNewResultTableName),
                                                        cursor.DatabaseManager().GetEngineManager().FDataExtension);
  cursor.RenameTable(newName);
}

}  // namespace norvex
