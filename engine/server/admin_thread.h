#pragma once

#include <cstdint>
#include <string>

#include "engine/server/base_server_thread.h"

namespace norvex {

class TNORVEXServerManager;
class TNORVEXAdminSession;
class TNORVEXServerAdministration;
class TNORVEXStringList;
struct TNORVEXServerEvent;

// Client versions (x 10000) from which the user requests of this port carry the maximum connections.
inline constexpr int64_t NORVEX_USER_MAX_CONNECTIONS_VERSION = 40900;
// The maximum connections of a user added or modified by an older client.
inline constexpr int32_t NORVEX_DEFAULT_USER_MAX_CONNECTIONS = 100;
// The longest address pattern of the server's settings.
inline constexpr int32_t NORVEX_MAX_ADDRESS_PATTERN = 255;

// An administration-port connection. Only enciphered connections of 4.x clients are admitted and only
// administrators log in; the session requests (handshake 0, ping 1, reconnection 10, login 20, logout 30)
// come first, every other request needs a logged-in session whose user is still an administrator, runs with
// the session locked and is served by the handler its code has in this port's request table (a code without
// one, every main-port code among them, is answered as invalid).
//
// The configuration is changed through the server's administration, so a remote administrator gets the
// answers a local one gets.
class TNORVEXAdminThread : public TNORVEXBaseServerThread {
 public:
  TNORVEXAdminThread(TNORVEXServerManager* serverManager, TNORVEXServerSocketWrapper* serverSocketWrapper);
  ~TNORVEXAdminThread() override;

 protected:
  void HandleReceive(uint16_t requestCode, bool callback) override;
  // The base reset, then the session loses this connection (and is freed when nobody logged in).
  void Reset() override;
  // The connection waits without this worker: the session lets go of it, takes the next worker up, or is freed.
  bool DetachSession() override;
  bool AttachSession(int32_t sessionID, const std::string& uniqueID) override;
  std::function<void(int32_t, const std::string&)> SessionAbandoner() override;

 private:
  using THandler = void (TNORVEXAdminThread::*)(TNORVEXAdminSession*);
  struct THandlerEntry {
    uint16_t Code;
    THandler Handler;
  };
  static const THandlerEntry kHandlers[];
  bool DispatchRequest(uint16_t requestCode, TNORVEXAdminSession* session);

  // ---- Session requests ----
  bool DoConnectionParams();
  bool DoReconnect();
  void DoLogin(TNORVEXAdminSession* session);
  void DoLogout();
  void DoSessionParams(TNORVEXAdminSession* session);
  void Answer(uint16_t code);
  void Refuse(uint16_t code, TLogEventType type, const std::string& text, uint32_t sessionID = 0,
              const std::string& userName = {});

  // ---- Reading and writing items ----
  std::string ReadText();
  std::string ReadPattern();
  void ReadList(TNORVEXStringList& list);
  void PackList(const TNORVEXStringList& list);
  void ReadEvent(TNORVEXServerEvent& info);
  TNORVEXServerAdministration Administration();

  // ---- The request table ----
  void DoGetUserNames(TNORVEXAdminSession* session);
  void DoAddUser(TNORVEXAdminSession* session);
  void DoModifyUser(TNORVEXAdminSession* session);
  void DoDeleteUser(TNORVEXAdminSession* session);
  void DoGetUser(TNORVEXAdminSession* session);
  void DoGetDatabaseNames(TNORVEXAdminSession* session);
  void DoGetProcedureNames(TNORVEXAdminSession* session);
  void DoAddDatabase(TNORVEXAdminSession* session);
  void DoAddProcedure(TNORVEXAdminSession* session);
  void DoModifyDatabase(TNORVEXAdminSession* session);
  void DoModifyProcedure(TNORVEXAdminSession* session);
  void DoDeleteDatabase(TNORVEXAdminSession* session);
  void DoDeleteProcedure(TNORVEXAdminSession* session);
  void DoGetDatabase(TNORVEXAdminSession* session);
  void DoGetProcedure(TNORVEXAdminSession* session);
  void DoGetDatabaseUserNames(TNORVEXAdminSession* session);
  void DoGetProcedureUserNames(TNORVEXAdminSession* session);
  void DoAddDatabaseUser(TNORVEXAdminSession* session);
  void DoAddProcedureUser(TNORVEXAdminSession* session);
  void DoModifyDatabaseUser(TNORVEXAdminSession* session);
  void DoModifyProcedureUser(TNORVEXAdminSession* session);
  void DoDeleteDatabaseUser(TNORVEXAdminSession* session);
  void DoDeleteProcedureUser(TNORVEXAdminSession* session);
  void DoGetDatabaseUser(TNORVEXAdminSession* session);
  void DoGetProcedureUser(TNORVEXAdminSession* session);
  void DoGetEventNames(TNORVEXAdminSession* session);
  void DoAddEvent(TNORVEXAdminSession* session);
  void DoModifyEvent(TNORVEXAdminSession* session);
  void DoDeleteEvent(TNORVEXAdminSession* session);
  void DoGetEvent(TNORVEXAdminSession* session);
  void DoModifyConfig(TNORVEXAdminSession* session);
  void DoGetConfig(TNORVEXAdminSession* session);
  void DoGetLogCount(TNORVEXAdminSession* session);
  void DoGetLogRecord(TNORVEXAdminSession* session);
  void DoGetServerDescription(TNORVEXAdminSession* session);
  void DoStartServer(TNORVEXAdminSession* session);
  void DoStopServer(TNORVEXAdminSession* session);
  void DoGetUpTime(TNORVEXAdminSession* session);
  void DoGetMemoryUsage(TNORVEXAdminSession* session);
  void DoGetMainPort(TNORVEXAdminSession* session);
  void DoGetAdminPort(TNORVEXAdminSession* session);
  void DoGetMainAddress(TNORVEXAdminSession* session);
  void DoGetAdminAddress(TNORVEXAdminSession* session);
  void DoGetSessionCount(TNORVEXAdminSession* session);
  void DoGetConnectedSessionCount(TNORVEXAdminSession* session);
  void DoGetSessionInfo(TNORVEXAdminSession* session);
  // Whether the ID names a main-port session, looked at without taking its lock.
  bool IsServerSession(int32_t sessionID);
  void DoDisconnectSession(TNORVEXAdminSession* session);
  void DoRemoveSession(TNORVEXAdminSession* session);
  void DoGetDateTime(TNORVEXAdminSession* session);
  void DoGetUTCDateTime(TNORVEXAdminSession* session);

  TNORVEXServerManager* FManager;
};

}  // namespace norvex
