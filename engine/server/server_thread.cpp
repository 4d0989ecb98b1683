#include "engine/server/server_thread.h"

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/foundation/string_list.h"
#include "engine/server/server_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

constexpr uint16_t kHandshake = 0;
constexpr uint16_t kPing = 1;
constexpr uint16_t kReconnect = 10;
constexpr uint16_t kLogin = 20;
constexpr uint16_t kLogout = 30;
constexpr uint16_t kSessionParams = 40;
constexpr uint16_t kRemoveMemoryTables = 41;
constexpr uint16_t kModifyUserPassword = 840;

bool BeginsWithText(const std::string& text, const std::string& prefix) {
  return prefix.size() <= text.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// An item too long for its field is a request this server does not serve.
struct TBadItem {};

std::string BoundedText(TNORVEXMessageBuffer& request, int32_t maxLength) {
  std::vector<uint8_t> bytes = request.UnpackBytes();
  if (static_cast<int64_t>(bytes.size()) > maxLength) throw TBadItem{};
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TNORVEXServerThread::TNORVEXServerThread(TNORVEXServerManager* serverManager,
                                         TNORVEXServerSocketWrapper* serverSocketWrapper)
    : TNORVEXBaseServerThread(serverManager, serverSocketWrapper), FManager(serverManager) {}

TNORVEXServerThread::~TNORVEXServerThread() { TerminateAndWait(); }

void TNORVEXServerThread::Reset() {
  TNORVEXBaseServerThread::Reset();
  const int32_t sessionID = FSessionHandle.load();
  if (sessionID == 0) return;
  // The session must let go of this thread before the thread serves another connection or ends, or it would
  // keep pointing at it: a session another thread holds for a moment is waited for.
  for (bool logged = false;;) {
    try {
      FManager->DisconnectServerSession(sessionID, this);
      break;
    } catch (const ENORVEXEngineError& e) {
      if (e.FErrorCode != NORVEX_SESSION_LOCK_ERROR) {
        LogEvent(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
        break;
      }
      if (!logged) LogEvent(lcWarning, leDisconnect, std::string("Waiting to close the session [") + e.what() + "]");
      logged = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (const std::exception& e) {
      LogEvent(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
      break;
    }
  }
  FSessionHandle = 0;
}

TNORVEXDatabaseManager* TNORVEXServerThread::FindDatabase(TNORVEXServerSession* session, int32_t handle) {
  TNORVEXDatabaseManager* database = session->FindDatabase(handle);
  if (database == nullptr) FManager->Engine().RaiseError(NORVEX_REMOTEINVREQUEST, {.RemoteName = FManager->Name()});
  return database;
}

TNORVEXHandleObject* TNORVEXServerThread::FindStatementManager(TNORVEXServerSession* session, int32_t handle) {
  TNORVEXHandleObject* statement = session->FindStatementManager(handle);
  if (statement == nullptr) FManager->Engine().RaiseError(NORVEX_REMOTEINVREQUEST, {.RemoteName = FManager->Name()});
  return statement;
}

TNORVEXCursor* TNORVEXServerThread::FindCursor(TNORVEXServerSession* session, int32_t handle) {
  TNORVEXCursor* cursor = session->FindCursor(handle);
  if (cursor == nullptr) FManager->Engine().RaiseError(NORVEX_REMOTEINVREQUEST, {.RemoteName = FManager->Name()});
  return cursor;
}

void TNORVEXServerThread::Answer(uint16_t code) {
  BeginPack(code);
  EndPack();
}

void TNORVEXServerThread::Refuse(uint16_t code, TLogEventType type, const std::string& text, uint32_t sessionID,
                                 const std::string& userName) {
  Answer(code);
  LogEventFor(sessionID, lcWarning, type, text, userName);
}

void TNORVEXServerThread::HandleReceive(uint16_t requestCode, bool callback) {
  switch (requestCode) {
    case kHandshake:
    case kReconnect: {
      if (FSessionHandle.load() != 0) {
        // A connection serves one session: a second handshake would leave the first one bound to nothing.
        DoInvalidRequest();
        FCloseAfterSend = true;
        return;
      }
      bool accepted = false;
      try {
        accepted = requestCode == kHandshake ? DoConnectionParams() : DoReconnect();
      } catch (const TBadItem&) {
        DoInvalidRequest();
      } catch (const std::exception& e) {
        ProcessException(e, {}, {});
      }
      if (!accepted) FCloseAfterSend = true;
      return;
    }
    case kPing:
      return;
    case kLogout:
      DoLogout();
      return;
    default:
      break;
  }
  TNORVEXServerSession* session = nullptr;
  try {
    session = FManager->AcquireServerSession(FSessionHandle.load(), !callback);
  } catch (const std::exception& e) {
    ProcessException(e, {}, {});
    return;
  }
  if (session != nullptr && session->Thread() != this) {
    // The session was taken from this connection (removed, or taken over by a reconnection) and its ID may
    // already name another client's session.
    if (!callback) session->Unlock();
    session = nullptr;
  }
  if (session == nullptr) {
    DoInvalidRequest();
    return;
  }
  const std::string userName = session->FUserName;
  try {
    if (requestCode == kLogin) {
      DoLogin(session);
    } else if (CheckSessionUser(session->FUserName)) {
      switch (requestCode) {
        case kSessionParams:
          DoSessionParams(session);
          break;
        case kRemoveMemoryTables:
          DoRemoveAllMemoryTables(session);
          break;
        case kModifyUserPassword:
          DoModifyUserPassword(session);
          break;
        default:
          DoInvalidRequest();
          break;
      }
    }
  } catch (const TBadItem&) {
    DoInvalidRequest();
  } catch (const std::exception& e) {
    ProcessException(e, userName, {});
  }
  if (!callback) session->Unlock();
}

// ---- Handshake and reconnection ----

bool TNORVEXServerThread::DoConnectionParams() {
  TNORVEXMessageBuffer& request = Request();
  FClientVersion = request.UnpackValue<int64_t>();
  FClientEncrypted = request.UnpackValue<uint8_t>() != 0;
  FClientProcess = BoundedText(request, NORVEX_MAX_PROCESS_TEXT);
  FClientThread = request.UnpackValue<uint32_t>();
  FClientUniqueID.clear();
  if (FClientVersion / 10000 != 4) {
    Refuse(NORVEX_REMOTEVERSION, leVersionMismatch, "Connection rejected, incorrect client version");
    return false;
  }
  if (FManager->EncryptedOnly() && !FClientEncrypted) {
    Refuse(NORVEX_REMOTEENCRYPTREQ, leEncryptionMismatch, "Connection rejected, encrypted connection required");
    return false;
  }
  if (!FManager->CheckMaxConnections()) {
    Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached");
    return false;
  }
  if (!FManager->Config().CheckIPAddress(FClientAddress)) {
    Refuse(NORVEX_REMOTEADDRESSBLOCK, leAddressBlock, "Connection rejected, address is blocked");
    return false;
  }
  TNORVEXServerSession* session = FManager->ConnectServerSession(this);
  FClientUniqueID = session->FUserUniqueID;
  BeginPack(0);
  Reply().PackValue<int32_t>(session->Handle());
  Reply().PackValue<int64_t>(NORVEX_SERVER_VERSION);
  if (FClientVersion >= NORVEX_BUILD_NUMBER_VERSION) Reply().PackValue<int32_t>(NORVEX_SERVER_BUILD);
  Reply().PackString("ZORIDOVUZID");
  if (FClientVersion >= NORVEX_UNIQUE_ID_VERSION) Reply().PackString(FClientUniqueID);
  EndPack();
  LogEvent(lcInformation, leConnect, "Connection accepted");
  session->Unlock();
  return true;
}

bool TNORVEXServerThread::DoReconnect() {
  TNORVEXMessageBuffer& request = Request();
  FClientVersion = request.UnpackValue<int64_t>();
  const int32_t sessionID = request.UnpackValue<int32_t>();
  FClientEncrypted = request.UnpackValue<uint8_t>() != 0;
  FClientProcess = BoundedText(request, NORVEX_MAX_PROCESS_TEXT);
  FClientThread = request.UnpackValue<uint32_t>();
  FClientUniqueID.clear();
  if (FClientVersion >= NORVEX_UNIQUE_ID_VERSION) FClientUniqueID = BoundedText(request, NORVEX_MAX_UNIQUE_ID);
  const auto logID = static_cast<uint32_t>(sessionID);
  if (FManager->EncryptedOnly() && !FClientEncrypted) {
    Refuse(NORVEX_REMOTEENCRYPTREQ, leEncryptionMismatch, "Re-connection rejected, encrypted connection required",
           logID);
    return false;
  }
  if (!FManager->CheckMaxConnections()) {
    Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Re-connection rejected, max connections reached", logID);
    return false;
  }
  if (!FManager->Config().CheckIPAddress(FClientAddress)) {
    Refuse(NORVEX_REMOTEADDRESSBLOCK, leAddressBlock, "Re-connection rejected, address is blocked", logID);
    return false;
  }
  TNORVEXServerSession* session = nullptr;
  if (!FManager->ReconnectServerSession(this, sessionID, session)) {
    Refuse(NORVEX_REMOTECONNECT, leNoSession, "Re-connection rejected, session not found", logID);
    return false;
  }
  const std::string userName = session->FUserName;
  bool accepted = false;
  try {
    if (FManager->Config().CheckUserMaxConnections(userName)) {
      session->FCounted = true;
      Answer(0);
      LogEvent(lcInformation, leReconnect, "Re-connection accepted", userName);
      accepted = true;
    } else {
      Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached", logID,
             userName);
    }
  } catch (...) {
    session->Unlock();
    throw;
  }
  session->Unlock();
  return accepted;
}

// ---- Login and logout ----

void TNORVEXServerThread::DoLogin(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  const int32_t size = request.UnpackValue<int32_t>();
  std::vector<uint8_t> block = request.UnpackBytes();
  std::string userName;
  std::string password;
  bool readable = size > 0 && size <= NORVEX_MAX_LOGIN_BLOCK && size % 8 == 0 &&
                  static_cast<int32_t>(block.size()) == size;
  if (readable) {
    DecipherWithTransportCipher(block.data(), size);
    const size_t n = block[0];
    readable = 1 + n + 1 <= block.size();
    if (readable) {
      const size_t m = block[1 + n];
      readable = 2 + n + m <= block.size();
      if (readable) {
        userName.assign(reinterpret_cast<const char*>(block.data()) + 1, n);
        password.assign(reinterpret_cast<const char*>(block.data()) + 2 + n, m);
      }
    }
  }
  std::fill(block.begin(), block.end(), 0);
  TNORVEXServerConfiguration& config = FManager->Config();
  TNORVEXServerConfig settings;
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  config.GetServer(settings, authorized, blocked);
  if (settings.DenyLogins) {
    Refuse(NORVEX_REMOTENOLOGIN, leLoginDenied, "Login denied", session->Handle(), userName);
    return;
  }
  if (!readable || !config.LoginUser(userName, password)) {
    Refuse(NORVEX_REMOTEINVLOGIN, leInvalidLogin, "Invalid login", session->Handle(), userName);
    return;
  }
  if (!config.CheckUserMaxConnections(userName)) {
    Refuse(NORVEX_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached",
           session->Handle(), userName);
    return;
  }
  // A session that logs in again gives its former user's connection back.
  if (session->FCounted.exchange(false)) config.DisconnectUser(session->FUserName);
  session->FCounted = true;
  FManager->LoginServerSession(session, userName);
  Answer(0);
  LogEvent(lcInformation, leLogin, "Login", userName);
}

void TNORVEXServerThread::DoLogout() {
  const int32_t sessionID = FSessionHandle.load();
  if (sessionID != 0) {
    try {
      FManager->RemoveServerSession(sessionID, this);
    } catch (const std::exception& e) {
      // The session stays bound to this connection, whose end disconnects it once it is free.
      LogEvent(lcError, leLogout, std::string("Internal error removing session [") + e.what() + "]");
    }
  }
  // No reply: the client does not wait for one.
  DisconnectClient();
}

// ---- Session requests ----

void TNORVEXServerThread::DoSessionParams(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  const bool flush = request.UnpackValue<uint8_t>() != 0;
  const bool strict = request.UnpackValue<uint8_t>() != 0;
  const uint8_t retries = request.UnpackValue<uint8_t>();
  const uint16_t wait = request.UnpackValue<uint16_t>();
  const uint8_t protocol = request.UnpackValue<uint8_t>();
  const uint16_t progress = request.UnpackValue<uint16_t>();
  TNORVEXSessionManager* engine = session->SessionManager();
  engine->SetForceBufferFlush(flush);
  engine->SetStrictChangeDetection(strict);
  engine->SetLockRetries(retries);
  engine->SetLockWait(wait);
  engine->SetLockProtocol(protocol == 0 ? TLockProtocol::lpPessimistic : TLockProtocol::lpOptimistic);
  engine->SetProgress(progress);
  Answer(0);
}

void TNORVEXServerThread::DoRemoveAllMemoryTables(TNORVEXServerSession* session) {
  const std::string text = BoundedText(Request(), NORVEX_MAX_PROCESS_TEXT);
  // Only the client's own process folders, under the address that made the session: a pattern or another
  // process's text would reach other clients' tables.
  if (text.find_first_of("*?/\\") != std::string::npos || !BeginsWithText(session->FUserProcess, text)) {
    DoInvalidRequest();
    return;
  }
  TNORVEXEngineManager& engine = FManager->Engine();
  const std::array<const std::string*, 12> extensions = {
      &engine.FDataExtension,  &engine.FDataTempExtension,  &engine.FDataUpgradeExtension,
      &engine.FDataBackupExtension, &engine.FIndexExtension, &engine.FIndexTempExtension,
      &engine.FIndexUpgradeExtension, &engine.FIndexBackupExtension, &engine.FBlobExtension,
      &engine.FBlobTempExtension, &engine.FBlobUpgradeExtension, &engine.FBlobBackupExtension};
  for (const std::string* extension : extensions) {
    FManager->DeleteMemoryFiles(session->FCreatedAddress + "/" + text + "*/*" + *extension);
  }
  Answer(0);
}

void TNORVEXServerThread::DoModifyUserPassword(TNORVEXServerSession* session) {
  const std::string userName = Request().UnpackString();
  const std::string password = Request().UnpackString();
  if (!SameText(userName, session->FUserName) || !FManager->Config().ModifyUserPassword(userName, password)) {
    FManager->Engine().RaiseError(NORVEX_REMOTENOUSER, {.RemoteName = FManager->Name(), .UserName = userName});
  }
  Answer(0);
}

}  // namespace norvex
