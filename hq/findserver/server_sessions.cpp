/*
 * Collects the server's sessions by asking for them one number at a time.
 */
#include "hq/findserver/server_sessions.h"

#include "engine/components/session.h"

namespace norvex {

std::vector<TServerSession> ReadServerSessions(TNORVEXSession& admin) {
  std::vector<TServerSession> sessions;
  const int32_t count = admin.GetRemoteSessionCount();
  for (int32_t number = 1; number <= count; ++number) {
    // A fresh record each turn, so a refused number leaves no values behind for the next.
    TServerSession s;
    if (!admin.GetRemoteSessionInfo(number, s.SessionID, s.CreatedOn, s.LastConnectedOn, s.UserName, s.UserAddress,
                                    s.Encrypted, s.LastUserAddress)) {
      continue;
    }
    sessions.push_back(std::move(s));
  }
  return sessions;
}

}  // namespace norvex
