#pragma once

#include <string>

namespace norvex {

class TNORVEXDatabaseManager;

// What the check of a transfer file's name found.
enum class TTransferFileCheck {
  Accepted,
  Outside,    // an absolute path, a drive, or a relative one that leads out of the database's directory
  TableFile,  // a name the database's own files use: a table file's extension or the lock file's name
};

// The file a client names for a transfer of the database (export, import, backup, restore). A session of this
// process may name any file: the name is handed back as it is. A server session's client reaches only the
// database's directory: the name must be relative and stay inside it (".." steps taken as written, symbolic
// links followed as far as the path exists, "\" read as "/"), and must not be a table file (data, index, BLOB
// or journal extension, compared as file names) or the directory's lock file. An accepted name comes back as
// a full path; a refused one leaves fullName untouched.
TTransferFileCheck GetTransferFileName(TNORVEXDatabaseManager& database, const std::string& fileName,
                                       std::string& fullName);

}  // namespace norvex
