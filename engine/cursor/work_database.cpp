#include "engine/cursor/work_database.h"

#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

TNORVEXDatabaseManager* OpenWork(TNORVEXDatabaseManager& table) {
  TNORVEXSessionManager& session = table.SessionManager();
  if (table.GetInMemory()) return session.OpenDatabase("Memory", "Temp", {});
  if (table.GetEngineManager().FTempTablesInDatabase) return session.OpenDatabase(table.Name(), table.Directory(), {});
  return session.OpenDatabase(session.GetPrivateDirectory(), session.GetPrivateDirectory(), {});
}

}  // namespace

TNORVEXWorkDatabase::TNORVEXWorkDatabase(TNORVEXDatabaseManager& tableDatabase)
    : FTableDatabase(tableDatabase), FDatabase(OpenWork(tableDatabase)) {}

namespace {

// The work database holds no transaction and no table of its own once the work is over, so a failure of its
// reset cannot lose anything; it is dropped, as a destructor must not raise.
void CloseQuietly(TNORVEXSessionManager& session, TNORVEXDatabaseManager* database) noexcept {
  try {
    session.CloseDatabase(database, false);
  } catch (...) {
  }
}

}  // namespace

TNORVEXWorkDatabase::~TNORVEXWorkDatabase() { CloseQuietly(FTableDatabase.SessionManager(), FDatabase); }

TNORVEXOpenedDatabase::TNORVEXOpenedDatabase(TNORVEXSessionManager& session, const std::string& name,
                                             const std::string& path)
    : FSession(session), FDatabase(session.OpenDatabase(name, path, {})) {}

TNORVEXOpenedDatabase::~TNORVEXOpenedDatabase() { CloseQuietly(FSession, FDatabase); }

}  // namespace norvex
