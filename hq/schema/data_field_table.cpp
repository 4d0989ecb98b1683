/*
 * Holds the definition of the "DataField" table and creates it through the same routine as the
 * company tables, without writing any rows.
 */
#include "hq/schema/data_field_table.h"

#include "hq/schema/company_database.h"

namespace norvex {

const TCompanyTable& DataFieldTable() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The values follow the member order of TCompanyTable: after the fields come RecordIDPrimary,
  // the indexes, the rule, the check, the conversion specs and the default rows.
  static const TCompanyTable table{
      "DataField",
      {
          {"Table Name", ftString, 60},
          {"Field Name", ftString, 60},
          {"Field Alias", ftString, 60},
          {"Data Type", ftString, 60},
          {"Selectable", ftString, 1},
          {"Searchable", ftString, 1},
          {"Sortable", ftString, 1},
          {"Autosearch", ftString, 1},
          {"Mandatory", ftString, 1},
          {"Width Default", ftInteger, 0},
          {"View Default", ftBoolean, 0},
          {"Query Requires", ftBoolean, 0},
          {"Date Modified", ftDateTime, 0},
          {"Hidden", ftBoolean, 0},
      },
      true,
      {{"BY TABLE NAME", "Table Name", false, true}},
      TExistingTableRule::Unchanged,
      nullptr,
      {},
      TCompanyDefaultRows::None,
  };
  return table;
}

bool CreateDataFieldTable(const std::string& folder) {
  return CreateMissingTable(folder, DataFieldTable());
}

}  // namespace norvex
