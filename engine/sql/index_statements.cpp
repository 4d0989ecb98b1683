// CREATE INDEX and DROP INDEX: the new index built from the open table's columns, added and deleted through
// the target cursor.
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/table_statement_support.h"

namespace norvex {

void TNORVEXQueryManager::PrepareCreateIndexQuery() {
  ReleaseDefinitions();
  AssignResultCursorParams();
  TNORVEXCursor& cursor = *FResultCursor;
  // The key columns are the table's: it is read exclusively, as the index will be added.
  cursor.SetSystemOpen(true);
  cursor.SetExclusive(true);
  cursor.SetTemporary(false);
  cursor.SetResultSet(false);
  TOpenedTarget opened(cursor);
  std::vector<TNORVEXFieldDefinition> columns;
  for (int32_t p = 1; p <= cursor.GetPhysicalFieldCount(); ++p) columns.push_back(cursor.GetPhysicalFieldDefinitionByPos(p));
  StoreDefinitions({});
  FillIndexDefinition(FIndexDefinitions[FIndexCount], *FCreateIndexes.front(), columns);
  opened.Close();
}

void TNORVEXQueryManager::ExecuteCreateIndexQuery() {
  TNORVEXCursor& cursor = *FResultCursor;
  TNORVEXIndexDefinition definition = FIndexDefinitions[0];
  {
    cursor.SetExclusive(false);
    TOpenedTarget shared(cursor);
    const bool exists = FOnlyIfNotExists && cursor.IndexExists(definition.IndexName);
    shared.Close();
    if (exists) return;
  }
  cursor.SetExclusive(true);
  TOpenedTarget opened(cursor);
  TCallbackRelays relays(*this, cursor, rkProgress | rkDataLost);
  cursor.AddSecondaryIndex(definition, false, relays.Sends(rkProgress), relays.Sends(rkDataLost));
  opened.Close();
}

void TNORVEXQueryManager::ExecuteDropIndexQuery() {
  TNORVEXCursor& cursor = *FResultCursor;
  // The table must exist: IF EXISTS concerns the index.
  TOpenedTarget opened(cursor);
  if (SameText(FResultIndexName, "PRIMARY")) {
    // The primary index is deleted by the empty name; with IF EXISTS only a primary index of the table's own.
    if (!FOnlyIfExists || !cursor.GetAutoPrimaryIndex()) cursor.DeleteIndex("");
  } else if (!FOnlyIfExists || cursor.IndexExists(FResultIndexName)) {
    cursor.DeleteIndex(FResultIndexName);
  }
  opened.Close();
}

}  // namespace norvex
