#pragma once

#include <string>

#include "hq/schema/schema_run.h"

namespace norvex {

// Makes the company database in a folder: each of the thirteen company tables, in order, is created when it
// is missing (locale 0, user version 1.0, no encryption, password or description, 4096-byte index pages,
// 512-byte BLOB blocks, last auto-increment value 0, no text index) or handled by its rule when it exists
// (left as it is, or converted; the first conversion of the run backs the folder up first under dataName),
// then given its default rows and closed before the next one. Tables are opened exclusively through the
// program's default session, which must be local.
//
// Engine errors end the run and pass on: the tables before the failing one are finished, the later ones are
// not touched.
void CreateCompanyTables(const std::string& dataName, const std::string& folder, ISchemaProgress& progress,
                         ISchemaClock& clock);

// The same with the computer's local clock.
void CreateCompanyTables(const std::string& dataName, const std::string& folder, ISchemaProgress& progress);

}  // namespace norvex
