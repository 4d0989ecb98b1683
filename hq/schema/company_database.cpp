/*
 * Turns table definitions held as data into tables in a folder, setting the name, fields and
 * indexes on an engine table component before the create call. The whole database is one loop over
 * the definitions: create, perhaps convert, then fill.
 */
#include "hq/schema/company_database.h"

#include <optional>

#include "engine/components/table_component.h"
#include "hq/schema/default_rows.h"

namespace norvex {

bool CreateMissingTable(const std::string& folder, const TCompanyTable& definition) {
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName(definition.Name);
  table.SetExclusive(true);
  if (table.Exists()) return false;
  constexpr TIndexOptions kUnique = 1u << ixUnique;
  for (const TCompanyField& field : definition.Fields) table.FieldDefs().Add(field.Name, field.Type, field.Size);
  if (definition.RecordIDPrimary) table.IndexDefs().Add("", "RecordID", (1u << ixPrimary) | kUnique);
  for (const TCompanyIndex& index : definition.Indexes) {
    // The ix names are bit positions: a unique, case-insensitive index gets both bits, a plain one
    // 0.
    const TIndexOptions options = (index.Unique ? kUnique : 0) | (index.NoCase ? 1u << ixCaseInsensitive : 0);
    table.IndexDefs().Add(index.Name, index.Fields, options, {}, icNone, false);
  }
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  return true;
}

void MakeCompanyTables(TSchemaRun& run, const std::string& folder, const TConvertCompanyTable& convertExisting) {
  // Lives across the loop because the Number of an "Employee" group written for one table is
  // needed by the Permissions rows of a later one.
  TDefaultRowsState rows;
  for (const TCompanyTable& table : CompanyTables()) {
    const bool created = CreateMissingTable(folder, table);
    if (!created && table.Rule == TExistingTableRule::Converted && convertExisting) convertExisting(table);
    WriteDefaultRows(run, folder, table, created, rows);
  }
}

}  // namespace norvex
