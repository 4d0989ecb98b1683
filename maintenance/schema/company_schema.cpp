/*
 * Both overloads end in one TSchemaRun, shared by the table maker and the conversion callback it
 * is given for tables. Sharing it lets the run's first conversion be told from later ones.
 */
#include "maintenance/schema/company_schema.h"

#include "hq/schema/company_database.h"
#include "maintenance/schema/table_conversion.h"

namespace norvex {

void CreateCompanyTables(const std::string& dataName, const std::string& folder, ISchemaProgress& progress,
                         ISchemaClock& clock) {
  TSchemaRun run(dataName, progress, clock);
  MakeCompanyTables(run, folder, [&run, &folder](const TCompanyTable& table) {
    ConvertCompanyTable(run, folder, table);
  });
}

void CreateCompanyTables(const std::string& dataName, const std::string& folder, ISchemaProgress& progress) {
  TLocalSchemaClock clock;
  CreateCompanyTables(dataName, folder, progress, clock);
}

}  // namespace norvex
