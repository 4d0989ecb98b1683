// The table component's maintenance operations: each checks the table's state, takes its cursor (the open
// one or one for the call), installs the relays of its events and runs the cursor's operation.

#include "engine/components/table_component.h"
#include "engine/components/table_cursor.h"

namespace norvex {

void TNORVEXTable::DeleteTable() {
  CheckInactive();
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, false, true);
  cursor->DeleteTable();
  cursor.Release();
}

void TNORVEXTable::EmptyTable() {
  TDBFlagHold hold(*this, dbfTable);
  if (Active()) {
    CheckBrowseMode();
    FHandle->EmptyTable();
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  TTableCursor cursor(*this, true, true);
  cursor->EmptyTable();
  cursor.Release();
}

void TNORVEXTable::RenameTable(const std::string& newTableName) {
  CheckInactive();
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, false, true);
  cursor->RenameTable(UTF8ToAnsi(newTableName));
  // The cursor keeps the name it was opened by; the component follows its table to the new name, in the
  // form the cursor keeps names (without the data file's extension).
  cursor->SetTableName(UTF8ToAnsi(newTableName));
  const std::string name = AnsiToUTF8(cursor->TableName());
  cursor.Release();
  SetTableName(name);
}

void TNORVEXTable::CopyTable(const std::string& newDatabaseName, const std::string& newTableName, bool copyData) {
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, true, false);
  cursor.InstallRelays({rlCopyProgress});
  std::string database = UTF8ToAnsi(newDatabaseName);
  std::string table = UTF8ToAnsi(newTableName);
  cursor->CopyTable(database, table, true, cursor.Assigned(rlCopyProgress), copyData);
  cursor.Release();
}

void TNORVEXTable::OptimizeTable(const std::string& indexName, bool suppressBackups) {
  CheckInactive();
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, false, true);
  cursor.InstallRelays({rlOptimizeProgress});
  std::string index = UTF8ToAnsi(indexName);
  cursor->OptimizeTable(index, suppressBackups, cursor.Assigned(rlOptimizeProgress));
  cursor.Release();
}

bool TNORVEXTable::VerifyTable() {
  CheckInactive();
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, false, true);
  cursor.InstallRelays({rlVerifyProgress, rlVerifyLog});
  const bool sound = cursor->RepairTable(true, false, cursor.Assigned(rlVerifyProgress),
                                         cursor.Assigned(rlVerifyLog), false, false);
  cursor.Release();
  return sound;
}

bool TNORVEXTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, false, true);
  cursor.InstallRelays({rlRepairProgress, rlRepairLog});
  const bool sound = cursor->RepairTable(false, false, cursor.Assigned(rlRepairProgress),
                                         cursor.Assigned(rlRepairLog), forceIndexRebuild, false);
  cursor.Release();
  return sound;
}

void TNORVEXTable::UpgradeTable() {
  CheckInactive();
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, false, true);
  cursor.InstallRelays({rlUpgradeProgress, rlUpgradeLog});
  cursor->UpgradeTable(cursor.Assigned(rlUpgradeProgress), cursor.Assigned(rlUpgradeLog));
  cursor.Release();
}

}  // namespace norvex
