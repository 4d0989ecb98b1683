#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hq/schema/company_tables.h"
#include "hq/schema/schema_run.h"

namespace norvex {

class TNORVEXTable;

// Security operations that a new company's employees are denied (its administrators may do everything).
constexpr int32_t kOperationEditStaff = 3;
constexpr int32_t kOperationRemoveImportBatch = 6;
constexpr int32_t kOperationEditStaffPins = 7;
constexpr int32_t kOperationEditSecurityGroups = 8;

// What the default rows of one run remember between tables.
struct TDefaultRowsState {
  std::optional<int32_t> EmployeeGroup;  // the Number of the "Employee" group written in this run
};

// Writes the default rows of a company table (see TCompanyDefaultRows), opening it exclusively in the folder
// and closing it again. Rows carry the run's clock as Date Modified. created: the table was made in this run.
// An empty Permissions table gets the employees' denials for the "Employee" group written in this run, or for
// Group Number 0 when the Groups rows were there already.
void WriteDefaultRows(TSchemaRun& run, const std::string& folder, const TCompanyTable& table, bool created,
                      TDefaultRowsState& state);

// On the open ProgramOptions table: the Value of the property (found through the index "By Property")
// becomes value, or the row is appended when the property is missing.
void SetProgramOption(TNORVEXTable& options, const std::string& property, const std::string& value);

}  // namespace norvex
