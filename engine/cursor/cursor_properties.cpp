/*
 * Answers a cursor's connection and encryption queries by asking the session manager on each call,
 * caching nothing here.
 */
#include "engine/cursor/cursor.h"
#include "engine/storage/session_manager.h"

namespace norvex {

bool TNORVEXCursor::Connected() const { return FDatabaseManager.SessionManager().GetConnected(); }

bool TNORVEXCursor::IsEncrypted() const { return FDatabaseManager.SessionManager().GetIsEncrypted(); }

}  // namespace norvex
