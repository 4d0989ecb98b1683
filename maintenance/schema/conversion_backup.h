#pragma once

#include <string>

#include "hq/schema/schema_run.h"

namespace norvex {

// Backs up every table of the folder into one archive in "c:\Corvessa\Backup" (made with its parents when
// missing), named the data name + the local time as " yyyy-mmdd hhmmss" + ".dbz", compression level 6,
// described as "Conversion Backup for " + data name. Works through a local session and a database both
// named "ConvertBackup", freed again on every path so that a later attempt can make them anew.
//
// True when the archive was written. False, with nothing written, for an empty folder or data name, for a
// data name that cannot be a file name of that folder ("/", "\", ":" or a control character in it, or "."
// or ".."), and for a folder without tables. A failure of any step is reported to the progress and answered
// false: the conversion that asked for the backup goes on.
bool BackupBeforeConversion(const std::string& dataName, const std::string& folder, ISchemaProgress& progress,
                            ISchemaClock& clock);

}  // namespace norvex
