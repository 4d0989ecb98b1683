#pragma once

#include <string>
#include <vector>

namespace norvex {

class ENORVEXEngineError;
class TNORVEXSession;

// A table a maintenance program needs alone (an exclusive open) that another program has open: most often the
// head-office program, whose tables the database server holds open for it.

// True for the engine's refusal of an exclusive open of a named table that another program has open.
bool IsTableInUse(const ENORVEXEngineError& error);

// Says the table is open in another program and must be closed first; names the users when any are given.
std::string TableInUseMessage(const std::string& table, const std::vector<std::string>& users);

// The users of the server's sessions (a disconnected one may still hold tables open), once each, through an administration session. One session of
// `own` (the user the caller itself is connected as) is left out. Nothing when the server cannot tell.
std::vector<std::string> ConnectedServerUsers(TNORVEXSession& admin, const std::string& own);

}  // namespace norvex
