// Sessions whose connection waits without a worker: a peer that has not logged in gives its worker up between
// two messages, and the session waits for the connection's return.
#include "engine/server/server_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

bool TNORVEXServerManager::ParkPortSession(int32_t sessionID, TNORVEXBaseServerThread* thread, bool admin) {
  TNORVEXBaseSession* session = nullptr;
  try {
    session = LockPortSession(sessionID, thread, admin);
  } catch (const std::exception&) {
    return false;
  }
  if (session == nullptr) return false;
  session->Park();
  int32_t mine = sessionID;
  thread->FSessionHandle.compare_exchange_strong(mine, 0);
  session->Unlock();
  return true;
}

TNORVEXBaseSession* TNORVEXServerManager::LockParkedSession(int32_t sessionID, const std::string& uniqueID,
                                                            bool admin) {
  TNORVEXBaseSession* session = nullptr;
  try {
    if (!FindSession(sessionID, {.Lock = true, .WaitMs = SessionWait, .UniqueID = &uniqueID}, session))
      return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  const bool isAdmin = dynamic_cast<TNORVEXAdminSession*>(session) != nullptr;
  if (isAdmin != admin || !session->Parked() || session->GetConnected()) {
    session->Unlock();
    return nullptr;
  }
  return session;
}

bool TNORVEXServerManager::ResumePortSession(int32_t sessionID, const std::string& uniqueID,
                                             TNORVEXBaseServerThread* thread, bool admin) {
  TNORVEXBaseSession* session = LockParkedSession(sessionID, uniqueID, admin);
  if (session == nullptr) return false;
  try {
    if (auto* server = dynamic_cast<TNORVEXServerSession*>(session)) server->SessionManager()->CheckCallbacks(thread);
    session->Connect(thread);
  } catch (...) {
    session->Unlock();
    throw;
  }
  session->Unlock();
  return true;
}

void TNORVEXServerManager::AbandonParkedSession(int32_t sessionID, const std::string& uniqueID, bool admin) {
  TNORVEXBaseSession* session = LockParkedSession(sessionID, uniqueID, admin);
  if (session == nullptr) return;
  if (!session->FUserName.empty()) {
    // Only sessions that never logged in wait this way; a logged-in one stays for its reconnection.
    session->Unlock();
    return;
  }
  try {
    session->Disconnect();
  } catch (...) {
    // The host's notification failed; the session is freed all the same.
  }
  try {
    FreeSession(session);
  } catch (const std::exception& e) {
    LogServerEvent(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
  }
}

}  // namespace norvex
