#pragma once

#include <string>

#include "engine/storage/database_manager.h"

namespace norvex {

// The database that table maintenance writes its temporary tables and index copies into, open for the life of
// the object: the in-memory database "Memory" (directory "Temp") for a table of the in-memory database; else
// the table's own directory when the engine keeps temporary tables in the database (FTempTablesInDatabase);
// else the session's private directory. Opened through the table database's session and closed again on every
// path. It may be the table's database manager itself (one more use of it).
class TNORVEXWorkDatabase {
 public:
  explicit TNORVEXWorkDatabase(TNORVEXDatabaseManager& tableDatabase);
  ~TNORVEXWorkDatabase();
  TNORVEXWorkDatabase(const TNORVEXWorkDatabase&) = delete;
  TNORVEXWorkDatabase& operator=(const TNORVEXWorkDatabase&) = delete;

  TNORVEXDatabaseManager& Database() const { return *FDatabase; }
  // The work database is the table's own database manager.
  bool IsTableDatabase() const { return FDatabase == &FTableDatabase; }

 private:
  TNORVEXDatabaseManager& FTableDatabase;
  TNORVEXDatabaseManager* FDatabase = nullptr;
};

// A database opened through a session for the life of the object, closed on every path.
class TNORVEXOpenedDatabase {
 public:
  TNORVEXOpenedDatabase(TNORVEXSessionManager& session, const std::string& name, const std::string& path);
  ~TNORVEXOpenedDatabase();
  TNORVEXOpenedDatabase(const TNORVEXOpenedDatabase&) = delete;
  TNORVEXOpenedDatabase& operator=(const TNORVEXOpenedDatabase&) = delete;
  TNORVEXDatabaseManager& Database() const { return *FDatabase; }

 private:
  TNORVEXSessionManager& FSession;
  TNORVEXDatabaseManager* FDatabase = nullptr;
};

}  // namespace norvex
