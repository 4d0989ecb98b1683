/*
 * Describes the DataField table and creates such a table in a folder where it is missing.
 * CreateDataFieldTable passes the definition to CreateMissingSystemTable, which works from any
 * definition of this type and leaves an existing table as it is.
 */
#include "maintenance/schema/data_field_table.h"

#include <optional>

#include "engine/components/table_component.h"

namespace norvex {

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const TCompanyTable& DataFieldTable() {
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
  return CreateMissingSystemTable(folder, DataFieldTable());
}

bool CreateMissingSystemTable(const std::string& folder, const TCompanyTable& definition) {
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName(definition.Name);
  table.SetExclusive(true);
  // An existing table is not compared with the definition; false means that nothing was created.
  if (table.Exists()) return false;
  for (const TCompanyField& field : definition.Fields)
    table.FieldDefs().Add(field.Name, field.Type, field.Size);
  // The primary index is on RecordID, which is not among the fields added from the definition.
  table.IndexDefs().Add("", "RecordID", (1u << ixPrimary) | (1u << ixUnique));
  for (const TCompanyIndex& index : definition.Indexes) {
    // Options are a bit mask: each flag is shifted to its place and the two are joined, 0 meaning
    // neither.
    const TIndexOptions options =
        (index.Unique ? 1u << ixUnique : 0) | (index.NoCase ? 1u << ixCaseInsensitive : 0);
    table.IndexDefs().Add(index.Name, index.Fields, options, {}, icNone, false);
  }
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  return true;
}

}  // namespace norvex
