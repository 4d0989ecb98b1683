#pragma once

#include <string>

#include "hq/schema/company_tables.h"

namespace norvex {

// The system table "DataField": one row per listable field of a company table (its column title, data type,
// default width and whether the list shows or always selects it), ranged by "BY TABLE NAME".
const TCompanyTable& DataFieldTable();

// Creates DataField in the system folder when it is missing; true when it did. Tables are opened through the
// program's default session, which must be local.
bool CreateDataFieldTable(const std::string& folder);

}  // namespace norvex
