/*
 * Brings an existing table to its current columns by comparing column specs with the columns found
 * and running SQL for the difference. ConvertCompanyTable leads: TableNeedsConversion cuts the
 * spec list down in place and sees to the backup, AlterTableColumns turns what is left into one
 * statement, and CreateIndexIfMissing follows where needed. The run object carries the progress,
 * the clock and the mark of a successful backup from table to table.
 */
#include "maintenance/schema/table_conversion.h"

#include "engine/components/query.h"
#include "engine/components/table_component.h"
#include "maintenance/schema/column_spec.h"
#include "maintenance/schema/conversion_backup.h"

namespace norvex {

namespace {

// Whether a table with these columns still needs the spec.
bool SpecNeedsWork(const TNORVEXFieldDefs& columns, const std::string& spec) {
  const TColumnSpec parsed = ParseColumnSpec(spec);
  const int index = columns.IndexOf(parsed.Name);
  if (index < 0) return parsed.Size == 0;  // missing: only a column that must exist needs work
  if (parsed.Size == -1) return true;      // present and to be dropped
  if (parsed.Size == 0) return false;      // present as it must be
  // For a spec of 60, a column of 30 needs work while one of 60 or 80 does not.
  return columns.Items(index)->Size() < parsed.Size;
}

void RunStatement(TSchemaRun& run, const std::string& folder, const std::string& action,
                  const std::vector<std::string>& lines) {
  // Progress is told before the statement runs, so a statement that fails has already been shown.
  run.Progress.ShowAction(action);
  run.Progress.StatementRunning(lines);
  TNORVEXQuery query(nullptr);
  query.SetDatabaseName(folder);
  for (const std::string& line : lines) query.SQL().Add(line);
  query.ExecSQL();
}

}  // namespace

bool TableNeedsConversion(TSchemaRun& run, const std::string& folder, const std::string& table, bool checkOnly,
                          std::vector<std::string>& specs) {
  {
    // The inner block ends the exclusive use of the table before the backup and the later
    // statements need it.
    TNORVEXTable columns(nullptr);
    columns.SetDatabaseName(folder);
    columns.SetTableName(table);
    columns.SetExclusive(true);
    columns.Open();
    columns.FieldDefs().Update();
    std::vector<std::string> remaining;
    for (const std::string& spec : specs) {
      if (SpecNeedsWork(columns.FieldDefs(), spec)) remaining.push_back(spec);
    }
    specs.swap(remaining);
    columns.Close();
  }
  const bool work = !specs.empty();
  // A failed backup leaves the mark false, so the next table with work tries again; after a
  // success no further one is made.
  if (work && !checkOnly && !run.BackupSucceeded) {
    run.BackupSucceeded = BackupBeforeConversion(run.DataName, folder, run.Progress, run.Clock);
  }
  return work;
}

void AlterTableColumns(TSchemaRun& run, const std::string& folder, const std::string& table,
                       const std::vector<std::string>& specs) {
  if (specs.empty()) return;
  std::vector<std::string> lines{"ALTER TABLE \"" + table + "\""};
  for (size_t i = 0; i < specs.size(); ++i) {
    // With two specs, the first clause gets a comma (1 < 2) and the second none (2 < 2 is false).
    lines.push_back(GetColumnClause(specs[i]) + (i + 1 < specs.size() ? "," : ""));
  }
  lines.push_back("NOBACKUP");
  RunStatement(run, folder, "Converting " + table, lines);
}

void CreateIndexIfMissing(TSchemaRun& run, const std::string& folder, const std::string& table, bool noCase,
                          const std::string& field) {
  const std::string statement = std::string("CREATE ") + (noCase ? "NOCASE " : "") + "INDEX IF NOT EXISTS \"By " +
                                field + "\" ON \"" + table + "\" (\"" + field + "\")";
  RunStatement(run, folder, "Creating index for " + table, {statement});
}

void ConvertCompanyTable(TSchemaRun& run, const std::string& folder, const TCompanyTable& table) {
  std::vector<std::string> specs;
  bool checkColumnMissing = false;
  if (table.Check != nullptr) {
    specs.push_back(table.Check->Spec);
    // Asked before the ALTER TABLE, after which the column could no longer be seen to have been
    // missing. Being a check only, it makes no backup.
    checkColumnMissing = TableNeedsConversion(run, folder, table.Name, true, specs);
    // Without KeepSpec the check just decides about the index. With it, an unmet spec stays at the
    // head of the list and is applied with the others; a met one has already been removed.
    if (!table.Check->KeepSpec) specs.clear();
  }
  specs.insert(specs.end(), table.ConversionSpecs.begin(), table.ConversionSpecs.end());
  if (TableNeedsConversion(run, folder, table.Name, false, specs)) AlterTableColumns(run, folder, table.Name, specs);
  // Comes last, because the indexed column may have been added by the statement just run.
  if (checkColumnMissing) CreateIndexIfMissing(run, folder, table.Name, true, table.Check->IndexField);
}

}  // namespace norvex
