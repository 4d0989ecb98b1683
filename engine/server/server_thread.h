#pragma once

#include <cstdint>
#include <string>

#include "engine/server/base_server_thread.h"

namespace norvex {

class TNORVEXServerManager;
class TNORVEXServerSession;
class TNORVEXDatabaseManager;
class TNORVEXCursor;
class TNORVEXHandleObject;

// Client versions (x 10000) from which the handshake reply carries more items.
inline constexpr int64_t NORVEX_BUILD_NUMBER_VERSION = 42300;  // the server's build number
inline constexpr int64_t NORVEX_UNIQUE_ID_VERSION = 43800;     // the session's unique ID (also sent back by 10)
inline constexpr int32_t NORVEX_SERVER_BUILD = 5;
// Bounds of the items of the handshake, the reconnection and the login.
inline constexpr int32_t NORVEX_MAX_PROCESS_TEXT = 255;
inline constexpr int32_t NORVEX_MAX_UNIQUE_ID = 38;
inline constexpr int32_t NORVEX_MAX_LOGIN_BLOCK = 4096;

// A main-port connection: the session requests (handshake 0, ping 1, reconnection 10, login 20, logout 30,
// session parameters 40, removal of memory tables 41, change of one's own password 840); every other request
// is answered as invalid. A request other than 0, 1, 10 and 30 runs with the connection's session locked.
class TNORVEXServerThread : public TNORVEXBaseServerThread {
 public:
  TNORVEXServerThread(TNORVEXServerManager* serverManager, TNORVEXServerSocketWrapper* serverSocketWrapper);
  ~TNORVEXServerThread() override;

  // The session's object with that handle; a handle the session does not hold raises 11308.
  TNORVEXDatabaseManager* FindDatabase(TNORVEXServerSession* session, int32_t handle);
  TNORVEXHandleObject* FindStatementManager(TNORVEXServerSession* session, int32_t handle);
  TNORVEXCursor* FindCursor(TNORVEXServerSession* session, int32_t handle);

 protected:
  void HandleReceive(uint16_t requestCode, bool callback) override;
  // The base reset, then the session loses this connection (and is freed when nobody logged in).
  void Reset() override;

 private:
  // Each answers the reply; false when the connection must close after it.
  bool DoConnectionParams();
  bool DoReconnect();
  void DoLogin(TNORVEXServerSession* session);
  void DoLogout();
  void DoSessionParams(TNORVEXServerSession* session);
  void DoRemoveAllMemoryTables(TNORVEXServerSession* session);
  void DoModifyUserPassword(TNORVEXServerSession* session);
  // A reply without items.
  void Answer(uint16_t code);
  // A refusal: the code without items and a warning record.
  void Refuse(uint16_t code, TLogEventType type, const std::string& text, uint32_t sessionID = 0,
              const std::string& userName = {});

  TNORVEXServerManager* FManager;
};

}  // namespace norvex
