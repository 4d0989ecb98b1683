#pragma once

// The Store table's field rows and a list window over it, for the store list tests on a real server.
#include <QWidget>

#include <string>
#include <vector>

#include "engine/components/query.h"
#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/ui/list_window.h"

namespace norvex::test {

// Adds the Store table's rows to the system folder's DataField: each row's Field Name, Field Alias, Data Type,
// Sortable, Width Default, View Default and Query Requires as SQL values.
inline void AddStoreFieldRows(const std::vector<std::string>& rows) {
  const std::string system = MapDrivePath("c:\\Corvessa\\System");
  for (const std::string& row : rows) {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(system);
    query.SetSQLText("INSERT INTO \"DataField\" (\"Table Name\", \"Field Name\", \"Field Alias\", \"Data Type\","
                     " \"Sortable\", \"Width Default\", \"View Default\", \"Query Requires\", \"Hidden\")"
                     " VALUES ('Store', " + row + ", FALSE)");
    query.ExecSQL();
  }
}

// The stores' list window inside the host, set up as the Stores centre does (not yet run).
inline TformChildList* MakeStoreList(QWidget& host, TDataModuleMain& module) {
  auto* list = new TformChildList(&host);
  list->SetListCaption("Store List");
  list->SetDataConnection(module.AppDatabase());
  list->SetListRegistryPath("\\Software\\Corvessa HQ\\Manager");
  list->SetSystemDataConnection(module.SystemDatabase());
  list->SetPrimaryKeyField("Code");
  list->SetCenterKeyField("Code");
  list->SetCenterNameField("Name");
  list->SetFieldTableName("Store");
  return list;
}

}  // namespace norvex::test
