// The table maintenance statements: EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, DROP and RENAME TABLE, each
// one cursor operation on the target table. With IF EXISTS a table missing from the target database makes the
// statement do nothing.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/file_names.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"
#include "engine/sql/table_statement_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/transfer_files.h"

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

void TNORVEXQueryManager::ExecuteVerifyTableQuery() {
  if (FOnlyIfExists && !TargetTableExists()) return;
  TNORVEXCursor& cursor = *FResultCursor;
  TCallbackRelays relays(*this, cursor, rkSteppedProgress | rkLog);
  cursor.RepairTable(true, false, relays.Sends(rkSteppedProgress), relays.Sends(rkLog), false, false);
}

void TNORVEXQueryManager::ExecuteRepairTableQuery() {
  if (FOnlyIfExists && !TargetTableExists()) return;
  TNORVEXCursor& cursor = *FResultCursor;
  TCallbackRelays relays(*this, cursor, rkSteppedProgress | rkLog);
  cursor.RepairTable(false, false, relays.Sends(rkSteppedProgress), relays.Sends(rkLog), FForceIndexRebuild, false);
}

void TNORVEXQueryManager::ExecuteUpgradeTableQuery() {
  if (FOnlyIfExists && !TargetTableExists()) return;
  TNORVEXCursor& cursor = *FResultCursor;
  TCallbackRelays relays(*this, cursor, rkSteppedProgress | rkLog);
  cursor.UpgradeTable(relays.Sends(rkSteppedProgress), relays.Sends(rkLog));
}

// ---- EXPORT and IMPORT ----

void TNORVEXQueryManager::ExecuteExportTableQuery() { ExecuteTransferQuery(false); }
void TNORVEXQueryManager::ExecuteImportTableQuery() { ExecuteTransferQuery(true); }

std::string TNORVEXQueryManager::GetTransferFileName() const {
  // A client holding only the read or insert right must not reach the other files of the server.
  std::string fileName;
  switch (norvex::GetTransferFileName(FResultCursor->DatabaseManager(), FResultFile, fileName)) {
    case TTransferFileCheck::Accepted:
      break;
    case TTransferFileCheck::Outside:
      Statement().ExecuteError("The file " + FResultFile + " is outside the database directory");
    case TTransferFileCheck::TableFile:
      Statement().ExecuteError("The file " + FResultFile + " is a file of the database's tables");
  }
  return fileName;
}

void TNORVEXQueryManager::ExecuteTransferQuery(bool import) {
  if (FOnlyIfExists && !TargetTableExists()) return;
  TNORVEXCursor& cursor = *FResultCursor;
  cursor.SetExclusive(FResultExclusive);
  const std::string fileName = GetTransferFileName();
  TOpenedTarget opened(cursor);
  // One definition per column: the COLUMNS in their order, else every field of the table. An import whose
  // first line names the fields takes none.
  std::vector<TNORVEXFieldDefinition> fields;
  if (!(import && FHeaders)) {
    if (FFields != nullptr) {
      for (int i = 0; i < FFields->Count(); ++i) fields.push_back(cursor.GetFieldDefinitionByName(FFields->Get(i)));
    } else {
      for (int32_t p = 1; p <= cursor.FieldCount(); ++p) fields.push_back(cursor.GetFieldDefinitionByPos(p));
    }
  }
  std::vector<const TNORVEXFieldDefinition*> slots(fields.size() + 1, nullptr);
  for (size_t i = 0; i < fields.size(); ++i) slots[i] = &fields[i];
  const auto count = static_cast<uint16_t>(fields.size());
  TCallbackRelays relays(*this, cursor, rkProgress);
  if (import) {
    FRowsAffected = cursor.ImportTable(fileName, FDelimiter, count, slots.data(), FDateFormat, FTimeFormat,
                                       FDecSeparator, FHeaders, relays.Sends(rkProgress));
  } else {
    FRowsAffected = cursor.ExportTable(fileName, FDelimiter, count, slots.data(), FDateFormat, FTimeFormat,
                                       FDecSeparator, FHeaders, relays.Sends(rkProgress));
  }
  opened.Close();
}

}  // namespace norvex
