/*
 * Serves one administration connection: it takes the handshake or a reconnection, then the login,
 * then the requests that the handler table answers. HandleReceive is the entry point; it deals
 * with connection-level codes itself and, for the others, finds the session through
 * FSessionHandle, checks that it still belongs to this thread and checks the user before
 * dispatching. Sessions live in the server manager and are locked while a normal request runs, so
 * code that obtains a locked session must unlock it. Reset separates thread and session before the
 * thread is used for another connection.
 */
#include "engine/server/admin_thread.h"

#include <chrono>
#include <thread>

#include "engine/foundation/error_codes.h"
#include "engine/server/login_throttle.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_thread.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/request_codes.h"

namespace norvex {

TNORVEXAdminThread::TNORVEXAdminThread(TNORVEXServerManager* serverManager,
                                       TNORVEXServerSocketWrapper* serverSocketWrapper)
    : TNORVEXBaseServerThread(serverManager, serverSocketWrapper), FManager(serverManager) {}

// The wait belongs in this destructor: by the time the base destructor runs, the members of this
// class are gone, and a thread still running would be using them.
TNORVEXAdminThread::~TNORVEXAdminThread() { TerminateAndWait(); }

// A handle of 0 means that no session is bound, so there is nothing to release. Otherwise the loop
// ends on success or on an error other than a lock error, and the handle is cleared in either
// case.
void TNORVEXAdminThread::Reset() {
  TNORVEXBaseServerThread::Reset();
  const int32_t sessionID = FSessionHandle.load();
  if (sessionID == 0) return;
  // The session must let go of this thread before the thread serves another connection or ends: a session
  // another thread holds for a moment is waited for.
  for (bool logged = false;;) {
    try {
      FManager->DisconnectAdminSession(sessionID, this);
      break;
    } catch (const ENORVEXEngineError& e) {
      // A lock error is the one failure worth another try, since the holder will let go. Others
      // are logged and end the loop, because repeating the call could keep this thread here for
      // good.
      if (e.FErrorCode != NORVEX_SESSION_LOCK_ERROR) {
        LogEvent(lcError, leDisconnect,
                 std::string("Internal error removing admin session [") + e.what() + "]");
        break;
      }
      // One warning covers the whole wait. A session held for 200 ms can mean up to about 200
      // tries, which would otherwise fill the log.
      if (!logged) {
        LogEvent(lcWarning, leDisconnect,
                 std::string("Waiting to close the admin session [") + e.what() + "]");
      }
      logged = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (const std::exception& e) {
      LogEvent(lcError, leDisconnect,
               std::string("Internal error removing admin session [") + e.what() + "]");
      break;
    }
  }
  FSessionHandle = 0;
}

void TNORVEXAdminThread::Answer(uint16_t code) {
  BeginPack(code);
  EndPack();
}

// Packs an empty reply with the code and logs a warning. It neither throws nor closes the
// connection, so the caller must return by itself and, in the handshake, report false.
void TNORVEXAdminThread::Refuse(uint16_t code, TLogEventType type, const std::string& text,
                                uint32_t sessionID, const std::string& userName) {
  Answer(code);
  LogEventFor(sessionID, lcWarning, type, text, userName);
}

// With callback set, the session is fetched without its lock and must not be unlocked here;
// without it, each path that got a session has to unlock it once. Handshake codes are handled
// before any session lookup because no session exists yet.
void TNORVEXAdminThread::HandleReceive(uint16_t requestCode, bool callback) {
  switch (requestCode) {
    case REQUEST_CONNECTPARAMS:
    case REQUEST_RECONNECT: {
      if (callback || FSessionHandle.load() != 0) {
        // A connection serves one session: a second handshake would leave the first one bound to nothing.
        DoInvalidRequest();
        FCloseAfterSend = true;
        return;
      }
      bool accepted = false;
      try {
        accepted = requestCode == REQUEST_CONNECTPARAMS ? DoConnectionParams() : DoReconnect();
      } catch (const std::exception& e) {
        ProcessException(e, {}, {});
      }
      // Covers a refusal and an exception alike, as accepted stays false when the handshake
      // throws. The connection closes after sending, so the client still receives the reason.
      if (!accepted) FCloseAfterSend = true;
      return;
    }
    // Returns before the session lookup and packs no reply here.
    case REQUEST_PING:
      return;
    case REQUEST_LOGOUT:
      if (callback) {
        DoInvalidRequest();
        return;
      }
      DoLogout();
      return;
    default:
      break;
  }
  TNORVEXAdminSession* session = nullptr;
  try {
    session = FManager->AcquireAdminSession(FSessionHandle.load(), !callback);
  } catch (const std::exception& e) {
    ProcessException(e, {}, {});
    return;
  }
  if (session != nullptr && session->Thread() != this) {
    // The session was taken from this connection (removed, or taken over by a reconnection).
    if (!callback) session->Unlock();
    session = nullptr;
  }
  if (session == nullptr) {
    DoInvalidRequest();
    return;
  }
  // A copy, because a login can give the session another user while the request runs; the checks
  // and the error report use the name it had on arrival.
  const std::string userName = session->FUserName;
  try {
    // Login skips the user checks below, since it is the step that establishes the user. Every
    // other code that gets this far must pass them first.
    if (requestCode == REQUEST_LOGIN) {
      DoLogin(session);
    } else if (CheckSessionUser(userName)) {
      // The user may have been deleted or lost the administrator flag since the login: a former
      // administrator keeps no rights on this port.
      if (!FManager->Config().CheckForAdministrator(userName)) {
        FManager->Engine().RaiseError(NORVEX_REMOTENOTADMIN,
                                      {.RemoteName = FManager->Name(), .UserName = userName});
      }
      if (!DispatchRequest(requestCode, session)) DoInvalidRequest();
    }
  } catch (const std::exception& e) {
    ProcessException(e, userName, {});
  }
  // Reached after the catch block too, so a request that failed with a standard exception also
  // releases the session.
  if (!callback) session->Unlock();
}

// ---- A connection that waits without its worker ----

bool TNORVEXAdminThread::DetachSession() { return FManager->ParkPortSession(FSessionHandle.load(), this, true); }

bool TNORVEXAdminThread::AttachSession(int32_t sessionID, const std::string& uniqueID) {
  return FManager->ResumePortSession(sessionID, uniqueID, this, true);
}

// Captures the manager and not this thread, so the returned function doesn't depend on the thread
// object still existing; the manager has to outlive it.
std::function<void(int32_t, const std::string&)> TNORVEXAdminThread::SessionAbandoner() {
  TNORVEXServerManager* manager = FManager;
  return [manager](int32_t sessionID, const std::string& uniqueID) {
    manager->AbandonParkedSession(sessionID, uniqueID, true);
  };
}

// ---- Handshake and reconnection ----

bool TNORVEXAdminThread::DoConnectionParams() {
  // All items are read first, then version, encryption and address are tested in that order. The
  // session is created after the last test, so a refused client leaves none behind.
  TNORVEXMessageBuffer& request = Request();
  FClientVersion = request.UnpackValue<int64_t>();
  FClientEncrypted = request.UnpackValue<uint8_t>() != 0;
  FClientProcess = request.UnpackString(NORVEX_MAX_PROCESS_TEXT);
  FClientThread = request.UnpackValue<uint32_t>();
  FClientUniqueID.clear();
  // Integer division accepts 40000 to 49999: 49999 / 10000 is 4, while 50000 gives 5 and is
  // refused.
  if (FClientVersion / 10000 != 4) {
    Refuse(NORVEX_REMOTEVERSION, leVersionMismatch, "Admin connection rejected, incorrect client version");
    return false;
  }
  if (!FClientEncrypted) {
    Refuse(NORVEX_REMOTEENCRYPTREQ, leEncryptionMismatch,
           "Admin connection rejected, encrypted connection required");
    return false;
  }
  if (!FManager->Config().CheckIPAddress(FClientAddress)) {
    Refuse(NORVEX_REMOTEADDRESSBLOCK, leAddressBlock, "Admin connection rejected, address is blocked");
    return false;
  }
  TNORVEXAdminSession* session = FManager->ConnectAdminSession(this);
  FClientUniqueID = session->FUserUniqueID;
  BeginPack(0);
  Reply().PackValue<int32_t>(session->Handle());
  Reply().PackValue<int64_t>(NORVEX_SERVER_VERSION);
  // Items that depend on the client version are left out for older clients, which would otherwise
  // misread what follows.
  if (FClientVersion >= NORVEX_BUILD_NUMBER_VERSION) Reply().PackValue<int32_t>(NORVEX_SERVER_BUILD);
  Reply().PackString("ZORIDOVUZID");
  if (FClientVersion >= NORVEX_UNIQUE_ID_VERSION) Reply().PackString(FClientUniqueID);
  EndPack();
  LogEvent(lcInformation, leConnect, "Admin connection accepted");
  session->Unlock();
  return true;
}

bool TNORVEXAdminThread::DoReconnect() {
  TNORVEXMessageBuffer& request = Request();
  FClientVersion = request.UnpackValue<int64_t>();
  const int32_t sessionID = request.UnpackValue<int32_t>();
  FClientEncrypted = request.UnpackValue<uint8_t>() != 0;
  FClientProcess = request.UnpackString(NORVEX_MAX_PROCESS_TEXT);
  FClientThread = request.UnpackValue<uint32_t>();
  FClientUniqueID.clear();
  // This has to be set before ReconnectAdminSession, which receives the thread but no separate
  // unique ID.
  if (FClientVersion >= NORVEX_UNIQUE_ID_VERSION)
    FClientUniqueID = request.UnpackString(NORVEX_MAX_UNIQUE_ID);
  const auto logID = static_cast<uint32_t>(sessionID);
  if (!FClientEncrypted) {
    Refuse(NORVEX_REMOTEENCRYPTREQ, leEncryptionMismatch,
           "Admin re-connection rejected, encrypted connection required", logID);
    return false;
  }
  if (!FManager->Config().CheckIPAddress(FClientAddress)) {
    Refuse(NORVEX_REMOTEADDRESSBLOCK, leAddressBlock, "Admin re-connection rejected, address is blocked",
           logID);
    return false;
  }
  // The session must carry the unique ID this client was handed: a session ID alone is easy to guess.
  TNORVEXAdminSession* session = nullptr;
  if (!FManager->ReconnectAdminSession(this, sessionID, session)) {
    Refuse(NORVEX_REMOTECONNECT, leNoSession, "Admin re-connection rejected, session not found", logID);
    return false;
  }
  const std::string userName = session->FUserName;
  bool accepted = false;
  try {
    if (FManager->Config().CheckUserMaxConnections(userName)) {
      // Notes that the session now holds one of its user's connections, which DoLogin looks at
      // before giving one back.
      session->FCounted = true;
      MarkAuthenticated();
      Answer(0);
      LogEvent(lcInformation, leReconnect, "Admin re-connection accepted", userName);
      accepted = true;
    } else {
      Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect,
             "Admin re-connection rejected, max user connections reached", logID, userName);
    }
  } catch (...) {
    // The session came back locked, so an exception must release it before going on to
    // HandleReceive.
    session->Unlock();
    throw;
  }
  session->Unlock();
  return accepted;
}

// ---- Login and logout ----

void TNORVEXAdminThread::DoLogin(TNORVEXAdminSession* session) {
  std::string userName;
  std::string password;
  const bool readable = UnpackLoginBlock(userName, password);
  TNORVEXServerConfiguration& config = FManager->Config();
  // An unreadable block doesn't reach LoginUser, but it is refused and throttled just like a wrong
  // password.
  const bool valid = readable && config.LoginUser(userName, password);
  std::fill(password.begin(), password.end(), '\0');
  if (!valid) {
    Refuse(NORVEX_REMOTEINVLOGIN, leInvalidLogin, "Invalid admin login", session->Handle(), userName);
    ThrottleFailedLogin();
    return;
  }
  // The throttle may be absent. A correct password counts as a success even if the user is then
  // refused for lacking administrator rights.
  if (TNORVEXLoginThrottle* throttle = FManager->LoginThrottle()) throttle->Success(FClientAddress);
  if (!config.CheckForAdministrator(userName)) {
    Refuse(NORVEX_REMOTENOTADMIN, leInvalidLogin, "Invalid admin login", session->Handle(), userName);
    return;
  }
  if (!config.CheckUserMaxConnections(userName)) {
    Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Admin connection rejected, max user connections reached",
           session->Handle(), userName);
    return;
  }
  // A session that logs in again gives its former user's connection back.
  if (session->FCounted.exchange(false)) config.DisconnectUser(session->FUserName);
  // Set again for the new user. The former connection is given back before LoginAdminSession,
  // while the session still carries the old name.
  session->FCounted = true;
  FManager->LoginAdminSession(session, userName);
  MarkAuthenticated();
  Answer(0);
  LogEvent(lcInformation, leLogin, "Admin login", userName);
}

void TNORVEXAdminThread::DoLogout() {
  const int32_t sessionID = FSessionHandle.load();
  if (sessionID != 0) {
    // A failed removal is logged and goes no further, so the client is disconnected either way.
    try {
      FManager->RemoveAdminSession(sessionID, this);
    } catch (const std::exception& e) {
      LogEvent(lcError, leLogout, std::string("Internal error removing admin session [") + e.what() + "]");
    }
  }
  // No reply: the client does not wait for one.
  DisconnectClient();
}

void TNORVEXAdminThread::DoSessionParams(TNORVEXAdminSession*) { Answer(0); }

}  // namespace norvex
