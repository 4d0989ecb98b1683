#include "maintenance/schema/company_schema.h"

#include <optional>

#include "engine/components/table_component.h"
#include "maintenance/schema/company_tables.h"
#include "maintenance/schema/default_rows.h"
#include "maintenance/schema/table_conversion.h"

namespace norvex {

namespace {

constexpr TIndexOptions kPrimary = 1u << ixPrimary;
constexpr TIndexOptions kUnique = 1u << ixUnique;
constexpr TIndexOptions kNoCase = 1u << ixCaseInsensitive;

void DefineTable(TNORVEXTable& table, const TCompanyTable& definition) {
  for (const TCompanyField& field : definition.Fields) table.FieldDefs().Add(field.Name, field.Type, field.Size);
  if (definition.RecordIDPrimary) table.IndexDefs().Add("", "RecordID", kPrimary | kUnique);
  for (const TCompanyIndex& index : definition.Indexes) {
    const TIndexOptions options = (index.Unique ? kUnique : 0) | (index.NoCase ? kNoCase : 0);
    table.IndexDefs().Add(index.Name, index.Fields, options, {}, icNone, false);
  }
}

// Creates the table when it is missing; true when it did.
bool CreateIfMissing(const std::string& folder, const TCompanyTable& definition) {
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName(definition.Name);
  table.SetExclusive(true);
  if (table.Exists()) return false;
  DefineTable(table, definition);
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  return true;
}

}  // namespace

void CreateCompanyTables(const std::string& dataName, const std::string& folder, ISchemaProgress& progress,
                         ISchemaClock& clock) {
  TSchemaRun run(dataName, progress, clock);
  TDefaultRowsState rows;
  for (const TCompanyTable& table : CompanyTables()) {
    const bool created = CreateIfMissing(folder, table);
    if (!created && table.Rule == TExistingTableRule::Converted) ConvertCompanyTable(run, folder, table);
    WriteDefaultRows(run, folder, table, created, rows);
  }
}

void CreateCompanyTables(const std::string& dataName, const std::string& folder, ISchemaProgress& progress) {
  TLocalSchemaClock clock;
  CreateCompanyTables(dataName, folder, progress, clock);
}

}  // namespace norvex
