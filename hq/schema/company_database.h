#pragma once

#include <functional>
#include <string>

#include "hq/schema/company_tables.h"
#include "hq/schema/schema_run.h"

namespace norvex {

// Creates a table of a folder from its definition when it is missing: exclusive open, the fields and indexes in
// definition order, locale 0, user version 1.0, no encryption, password or description, 4096-byte index pages,
// 512-byte BLOB blocks, last auto-increment value 0, no text index. True when it did. Tables are opened through
// the program's default session, which must be local.
bool CreateMissingTable(const std::string& folder, const TCompanyTable& definition);

// What is done to a company table that already exists and whose rule is Converted.
using TConvertCompanyTable = std::function<void(const TCompanyTable& table)>;

// Makes the company database in a folder: each of the thirteen company tables, in order, is created when it
// is missing or handed to convertExisting when it exists and its rule says so (none: left as it is), then
// given its default rows before the next one. Engine errors end the run and pass on: the tables before the
// failing one are finished, the later ones are not touched.
void MakeCompanyTables(TSchemaRun& run, const std::string& folder, const TConvertCompanyTable& convertExisting);

}  // namespace norvex
