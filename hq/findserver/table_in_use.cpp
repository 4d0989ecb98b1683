/*
 * Recognises the refusal of a table that is open elsewhere and builds the message for it, with the
 * names of the connected users.
 */
#include "hq/findserver/table_in_use.h"

#include <algorithm>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "hq/findserver/server_sessions.h"

namespace norvex {

bool IsTableInUse(const ENORVEXEngineError& error) {
  // An access error without a table name does not count, since the message has to name the table.
  return error.FErrorCode == NORVEX_OSEACCES && !error.FErrorTableName.empty();
}

std::string TableInUseMessage(const std::string& table, const std::vector<std::string>& users) {
  std::string text = "The table \"" + table +
                     "\" is open in another program, such as the head-office program (through the database "
                     "server). Close that program first, then try again.";
  if (users.empty()) return text;
  text += " Connected to the server: ";
  // Users ANN and BOB give "Connected to the server: ANN, BOB."
  for (size_t i = 0; i < users.size(); ++i) text += (i == 0 ? "" : ", ") + users[i];
  return text + ".";
}

std::vector<std::string> ConnectedServerUsers(TNORVEXSession& admin, const std::string& own) {
  std::vector<std::string> users;
  // Only the first session under the caller's name is skipped. A second one belongs to another
  // connection, so the name is then listed.
  bool ownSkipped = false;
  try {
    for (const TServerSession& session : ReadServerSessions(admin)) {
      if (session.UserName.empty()) continue;
      if (!ownSkipped && session.UserName == own) {
        ownSkipped = true;
        continue;
      }
      // Keeps the order in which the names were first met.
      if (std::find(users.begin(), users.end(), session.UserName) == users.end()) users.push_back(session.UserName);
    }
  } catch (const std::exception&) {
    // The names only add to the message; a server that will not tell leaves them out.
    return {};
  }
  return users;
}

}  // namespace norvex
