#pragma once

#include <string>
#include <vector>

namespace norvex {

class TNORVEXDatabaseLockManager;
class TNORVEXEngineManager;
class TNORVEXSessionManager;

// What the lock managers and the table managers of one open database read of the database manager that owns
// them. The database manager implements it; they keep it for their whole life, which ends before its own.
class TNORVEXDatabaseServices {
 public:
  virtual ~TNORVEXDatabaseServices() = default;

  virtual TNORVEXEngineManager& GetEngineManager() = 0;
  // The session the database belongs to: its passwords and its locking, flushing and change-detection
  // settings.
  virtual TNORVEXSessionManager& GetSessionManager() = 0;

  // The directory of the table files, with its trailing separator; empty for the process's in-memory
  // database.
  virtual std::string GetDirectory() const = 0;
  // The in-memory database: its files live in the in-memory registry.
  virtual bool GetInMemory() const = 0;
  // The lock file could not be used: the database is read-only and takes no locks.
  virtual bool GetReadOnly() const = 0;
  // The files of a shared table stay open after its last close.
  virtual bool GetKeepTablesOpen() const = 0;
  // The running transaction covers only the tables it lists: each takes its own transaction byte, in place
  // of the database-wide transaction range.
  virtual bool GetRestrictedTransaction() const = 0;
  // The name every error of the database carries: its directory without the trailing separator, or its name
  // for a remote session and in a server's session.
  virtual std::string GetProperDatabaseName() const = 0;
  // The lock manager of the directory's lock file; null for a database of a remote session.
  virtual TNORVEXDatabaseLockManager* GetLockManager() = 0;
  // Clears the list, then adds the names of the database's tables, without directory and extension, in the
  // order the directory lists them. With partialDirectory the tables of the directory's subdirectories are
  // listed instead.
  virtual void ListTableNames(std::vector<std::string>& names, bool partialDirectory) = 0;
};

}  // namespace norvex
