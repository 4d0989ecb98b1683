#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvex {

class TNORVEXSession;

// One session of the server's main port, as its administration reports it.
struct TServerSession {
  int32_t SessionID = 0;
  double CreatedOn = 0;
  double LastConnectedOn = 0;
  std::string UserName;
  std::string UserAddress;  // empty while disconnected
  bool Encrypted = false;
  std::string LastUserAddress;
};

// The server's sessions, numbers 1 to its session count, through an administration session; a number the server
// no longer has is left out.
std::vector<TServerSession> ReadServerSessions(TNORVEXSession& admin);

}  // namespace norvex
