#pragma once

#include <string>
#include <vector>

#include "hq/schema/company_tables.h"
#include "hq/schema/schema_run.h"

namespace norvex {

// Existing company tables are brought up to their current columns with the engine's SQL, so that their rows
// stay. Tables are named in the folder through the program's default session; each call opens and closes
// what it uses, so no table stays open between calls.

// Opens the table exclusively and drops the specs it already satisfies (see column_spec.h for the forms):
// a column that must exist and does; a sized column at least as wide as its size (a wider one is left alone:
// redefining it would cut stored text); a column to drop or resize that is not there. Answers whether any
// spec is left. When one is and checkOnly is false, the run's backup is made first unless it has succeeded.
bool TableNeedsConversion(TSchemaRun& run, const std::string& folder, const std::string& table, bool checkOnly,
                          std::vector<std::string>& specs);

// Runs one statement on the folder: ALTER TABLE "table", the clause of each spec (each but the last followed
// by ","), NOBACKUP. Nothing for no spec. Engine errors pass on.
void AlterTableColumns(TSchemaRun& run, const std::string& folder, const std::string& table,
                       const std::vector<std::string>& specs);

// CREATE [NOCASE ]INDEX IF NOT EXISTS "By field" ON "table" ("field") on the folder. Engine errors pass on.
void CreateIndexIfMissing(TSchemaRun& run, const std::string& folder, const std::string& table, bool noCase,
                          const std::string& field);

// The conversion of one existing table of the company schema: its check column looked for first (check only),
// then its conversion list applied in one statement, then the check column's index when it was missing.
void ConvertCompanyTable(TSchemaRun& run, const std::string& folder, const TCompanyTable& table);

}  // namespace norvex
