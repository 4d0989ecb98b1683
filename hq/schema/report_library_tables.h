#pragma once

#include <string>
#include <vector>

#include "hq/schema/company_tables.h"
#include "hq/schema/schema_run.h"

namespace norvex {

// The report library of the system folder: "ReportItem" (the stored reports, code and data modules),
// "ReportFolder" (their folders), the designer's data dictionary "DataTable", "DataField" and "ReportJoin",
// and "ReportLookup" (the lookup lists of the report search dialog). Names are 60 characters long; the name
// indexes of items and folders ignore case, as the rule for unique report names does.
const std::vector<TCompanyTable>& ReportLibraryTables();

// The folders every report library has: the default folder for new reports and the favorites folder.
inline constexpr const char* kMyReportsFolder = "My Reports";
inline constexpr const char* kFavoritesFolder = "Favorites";

// Makes what is missing of the report library in the system folder: each table in the order above, then the
// folder "My Reports" when no folder has exactly that name and "Favorites" when no folder name contains
// "Favorite" (the favorites folder is found by that text), each with "Parent Number" 0 and "Date Modified"
// from the clock. Existing tables and rows are left as they are. True when anything was made. Tables are
// opened through the program's default session, which must be local.
bool CreateReportLibraryTables(const std::string& folder, ISchemaClock& clock);

// The same with the computer's local clock.
bool CreateReportLibraryTables(const std::string& folder);

}  // namespace norvex
