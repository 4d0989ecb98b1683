// The server manager's session table: look-ups and loops, the life of main-port sessions and the sweep of
// dead sessions.

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/foundation/os_sync.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/server/server_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// Milliseconds since the start tick, across the tick count's wrap.
uint32_t Elapsed(uint32_t start) { return OSGetTickCount() - start; }

// The client data must be the very TNORVEXBaseServerThread pointer that InstallThreadCallbacks
// registers. The cast from void* checks nothing, so registering a pointer of another type would go
// unnoticed until the callback runs.
bool PasswordThunk(void* clientData) { return static_cast<TNORVEXBaseServerThread*>(clientData)->PasswordCallback(); }

bool ProcedureProgressThunk(void* clientData, const std::string& status, uint16_t percentDone, bool& abort) {
  // The flag goes in with its present value and is replaced by the thread's answer, so a stop
  // asked for by the client reaches the engine through the same reference. The return value true
  // carries no news of it.
  abort = static_cast<TNORVEXBaseServerThread*>(clientData)
              ->ProcedureProgressCallback(status, static_cast<int16_t>(percentDone), abort);
  return true;
}

// Holds the table's read lock for one scope.
class TReadScope {
 public:
  explicit TReadScope(TNORVEXReadWriteLock& lock) : FLock(lock) { FLock.EnterRead(NORVEX_INFINITE); }
  ~TReadScope() { FLock.LeaveRead(); }

 private:
  TNORVEXReadWriteLock& FLock;
};

// The exclusive counterpart, for adding and removing sessions. The destructor gives the lock back
// on an exception too, which AddSession relies on when it rethrows.
class TWriteScope {
 public:
  explicit TWriteScope(TNORVEXReadWriteLock& lock) : FLock(lock) { FLock.EnterWrite(NORVEX_INFINITE); }
  ~TWriteScope() { FLock.LeaveWrite(); }

 private:
  TNORVEXReadWriteLock& FLock;
};

}  // namespace

// Both callbacks carry the thread as their client data, so the engine session asks and reports
// through this one connection. A later connection is handled by CheckCallbacks in
// ReconnectSessionOf, not by a second call here.
void TNORVEXServerManager::InstallThreadCallbacks(TNORVEXSessionManager* sessionManager,
                                                  TNORVEXBaseServerThread* thread) {
  sessionManager->SetPasswordCallback(thread, PasswordThunk);
  sessionManager->SetProcedureProgressCallback(thread, ProcedureProgressThunk);
}

// ---- The table ----

void TNORVEXServerManager::RaiseLockError(int32_t sessionID) {
  // The retry loops in FindSession and NextSession have no other way out once their wait is over:
  // they count on this call to throw.
  FEngine->RaiseError(NORVEX_SESSION_LOCK_ERROR, {.SessionID = sessionID});
}

// The table gives the session its handle here, so the session has no ID to log or send before this
// call. With acquireLock the caller comes back holding the session's lock and must release it or
// free the session.
void TNORVEXServerManager::AddSession(TNORVEXBaseSession* session, bool acquireLock) {
  TWriteScope scope(FSessionsLock);
  try {
    FSessions->AddObject(session, acquireLock);
  } catch (...) {
    // A session whose first lock failed stays registered: take it out again, so the caller may free it.
    if (session->Handle() != 0) FSessions->RemoveObject(session, false);
    throw;
  }
}

// The write lock waits until the look-ups and walks under way have left the table. After the
// return no new look-up can reach the session, which is what lets FreeSession delete it.
bool TNORVEXServerManager::RemoveSession(TNORVEXBaseSession* session, bool releaseLock) {
  TWriteScope scope(FSessionsLock);
  return FSessions->RemoveObject(session, releaseLock);
}

void TNORVEXServerManager::LockSession(TNORVEXBaseSession* session, uint32_t waitMs) {
  if (!TryLockSession(session, waitMs)) RaiseLockError(session->Handle());
}

// Takes no table lock, unlike FindSession: the caller must already be sure that the session is not
// freed during the wait.
bool TNORVEXServerManager::TryLockSession(TNORVEXBaseSession* session, uint32_t waitMs) {
  return FSessions->LockObject(session, waitMs);
}

void TNORVEXServerManager::UnlockSession(TNORVEXBaseSession* session) { FSessions->UnlockObject(session); }

// Expects the caller to hold the session's lock, which the removal releases, so the caller must
// not unlock or touch the session afterwards. The delete runs after the table's write lock is
// given back: closing an engine session then holds up no look-up. The destructor does not touch
// the table, hence the removal first.
void TNORVEXServerManager::FreeSession(TNORVEXBaseSession* session) {
  session->FReleaseLockOnFree = true;
  RemoveSession(session, true);
  delete session;
}

// Empties the table in one step under the write lock and deletes the sessions only after it is
// released. The sessions' own locks are neither taken nor released, so no worker may still be
// using a session when this is called.
void TNORVEXServerManager::FreeSessions() {
  std::vector<TNORVEXBaseSession*> sessions;
  {
    TWriteScope scope(FSessionsLock);
    int32_t handle = 0;
    TNORVEXHandleObject* object = nullptr;
    // The walk steers by the handle number, so it can go on after the session just visited has
    // been taken out.
    while (FSessions->NextObject(handle, object)) {
      auto* session = static_cast<TNORVEXBaseSession*>(object);
      FSessions->RemoveObject(session, false);
      sessions.push_back(session);
    }
  }
  for (TNORVEXBaseSession* session : sessions) delete session;
}

// Looks the session up afresh on each pass, because it may be freed while the table is unlocked
// between two attempts; the answer is then false, not a lock error. UniqueID and CancelProgress
// count only together with Lock.
bool TNORVEXServerManager::FindSession(int32_t sessionID, const TNORVEXFindSessionOptions& options,
                                       TNORVEXBaseSession*& session) {
  session = nullptr;
  const uint32_t start = OSGetTickCount();
  for (;;) {
    {
      TReadScope scope(FSessionsLock);
      auto* found = static_cast<TNORVEXBaseSession*>(FSessions->FindObject(sessionID));
      if (found == nullptr) return false;
      // A session served by another connection is turned down at once, without waiting for its
      // lock. The connection may still change before the lock is won, so LockPortSession compares
      // it again.
      if (options.ServedBy != nullptr && found->Thread() != options.ServedBy) return false;
      if (!options.Lock) {
        session = found;
        return true;
      }
      // No UniqueID means that no proof is asked for. A given but empty one never matches, not
      // even a session whose own unique ID is empty.
      const bool matches = options.UniqueID == nullptr ||
                           (!options.UniqueID->empty() && SameText(*options.UniqueID, found->FUserUniqueID));
      // The wait is kept to a moment because the table's read lock is held meanwhile. A holder of
      // the session's lock that is in FreeSession needs the write lock: a long wait here would
      // leave both threads waiting for each other until it ran out.
      if (FSessions->LockObject(found, 1)) {
        // A wrong unique ID gets the same answer as an unknown session ID, and the lock just won
        // must go back first.
        if (!matches) {
          FSessions->UnlockObject(found);
          return false;
        }
        session = found;
        return true;
      }
      // Only the rightful owner may push a stuck connection aside.
      if (options.CancelProgress && matches) found->CancelProgress();
    }
    OSYieldThread();
    // Checked after an attempt, so a WaitMs of 0 still tries once. The unsigned difference stays
    // right when the tick count wraps: from a start of 4294967290 to a present count of 10 it
    // gives 16.
    if (Elapsed(start) >= options.WaitMs) RaiseLockError(sessionID);
  }
}

// One step of a walk, with three outcomes: a session with busy 0; null with busy 0 at the end of
// the table; null with busy set to the handle of a session whose lock could not be had. The two
// callers differ only in what they do about the third.
TNORVEXBaseSession* TNORVEXServerManager::StepSession(int32_t& cursor, TSessionStep step, int32_t skipHandle,
                                                      int32_t& busy) {
  busy = 0;
  TReadScope scope(FSessionsLock);
  int32_t handle = cursor;
  TNORVEXHandleObject* object = nullptr;
  for (;;) {
    if (!FSessions->NextObject(handle, object)) return nullptr;
    auto* session = static_cast<TNORVEXBaseSession*>(object);
    // In a Locked step an administration session, or the one named by skipHandle, is still
    // returned but without its lock, so the caller must not unlock it. An Idle step passes over
    // such sessions, and what it returns is locked.
    const bool scanned = session->IncludeInScans() && handle != skipHandle;
    // A session whose connection is served is its worker's: a sweep has nothing to do there, and its hold,
    // however short, would refuse the connection's request if the sweep lost the processor meanwhile. The
    // connection state is read again under the lock by the sweep.
    if (step == TSessionStep::Idle && (!scanned || session->GetConnected() || session->Parked())) {
      cursor = handle;
      continue;
    }
    // The cursor stays before a busy session, which leaves the choice to the caller. With sessions
    // 3 and 5, the cursor at 3 and 5 locked elsewhere, busy becomes 5: NextSession tries 5 again,
    // NextIdleSession moves its cursor to 5 and goes on behind it.
    if (step != TSessionStep::Any && scanned && !FSessions->LockObject(session, 1)) {
      busy = handle;
      return nullptr;
    }
    cursor = handle;
    return session;
  }
}

// Insists on each session in turn: a busy one is tried again until waitMs is over and then raises
// the lock error. The time is counted anew for each call, so a whole loop may take longer than
// waitMs.
TNORVEXBaseSession* TNORVEXServerManager::NextSession(int32_t& cursor, uint32_t waitMs, bool lock,
                                                      int32_t skipHandle) {
  const uint32_t start = OSGetTickCount();
  for (;;) {
    int32_t busy = 0;
    TNORVEXBaseSession* session =
        StepSession(cursor, lock ? TSessionStep::Locked : TSessionStep::Any, skipHandle, busy);
    if (busy == 0) return session;
    OSYieldThread();
    if (Elapsed(start) >= waitMs) RaiseLockError(busy);
  }
}

// Returns the session locked, and the caller must unlock or free it before asking for the next. It
// raises no lock error for a busy session, so one that is in use cannot stop a sweep.
TNORVEXBaseSession* TNORVEXServerManager::NextIdleSession(int32_t& cursor) {
  for (;;) {
    int32_t busy = 0;
    TNORVEXBaseSession* session = StepSession(cursor, TSessionStep::Idle, 0, busy);
    if (busy == 0) return session;
    // Another thread works on it: the pass goes on after it.
    cursor = busy;
  }
}

// ---- Counts ----

int32_t TNORVEXServerManager::GetServerSessionCount() {
  TReadScope scope(FSessionsLock);
  int32_t count = 0;
  int32_t handle = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FSessions->NextObject(handle, object)) {
    if (static_cast<TNORVEXBaseSession*>(object)->IncludeInScans()) ++count;
  }
  return count;
}

// A session that lost its connection and waits for a reconnection is not counted. GetConnected is
// read before Parked because Park sets its flag before it clears the thread: in that order a
// session being parked is seen as one or the other.
int32_t TNORVEXServerManager::GetConnectedServerSessionCount() {
  TReadScope scope(FSessionsLock);
  int32_t count = 0;
  int32_t handle = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FSessions->NextObject(handle, object)) {
    auto* session = static_cast<TNORVEXBaseSession*>(object);
    // A connection that waits without a worker is a connection all the same.
    if (session->IncludeInScans() && (session->GetConnected() || session->Parked())) ++count;
  }
  return count;
}

bool TNORVEXServerManager::GetServerSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info) {
  // The list takes no session's lock: a session being served holds it, and a list that held it even briefly
  // could refuse the connection's request if it lost the processor meanwhile. The table's read lock keeps the
  // session from being freed while it is read.
  TReadScope scope(FSessionsLock);
  int32_t number = 0;
  int32_t handle = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FSessions->NextObject(handle, object)) {
    auto* session = static_cast<TNORVEXBaseSession*>(object);
    // The number is a position from 1 among the main-port sessions, not a session ID, and it
    // shifts when an earlier session goes. With handles 1 (main), 2 (administration) and 3 (main),
    // number 2 finds handle 3, as handle 2 fails the first test and is not counted. A number of 0
    // or beyond the last gives false.
    if (!session->IncludeInScans() || ++number != sessionNumber) continue;
    session->Show(info);
    return true;
  }
  return false;
}

bool TNORVEXServerManager::CheckMaxConnections() {
  TNORVEXServerConfig config;
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  FConfiguration->GetServer(config, authorized, blocked);
  // With MaxConnections at 10, nine connections leave room and ten do not. Disconnected sessions
  // take up no place.
  return GetConnectedServerSessionCount() < config.MaxConnections;
}

// ---- Main-port sessions ----

void TNORVEXServerManager::LogSession(TLogCategory category, TLogEventType type, const std::string& text,
                                      const TNORVEXBaseSession* session, const std::string& userName,
                                      const std::string& address) {
  // The address is passed in because the session's FUserAddress is empty once it is disconnected;
  // callers then give FLastAddress. The entry is stamped in local time, while the session's own
  // date-times are UTC.
  try {
    TNORVEXLogEntry entry;
    entry.DateTime = LocalDateTimeNow();
    entry.Category = category;
    entry.EventType = type;
    entry.Text = text;
    entry.ClientVersion = session->FClientVersion;
    entry.ClientUniqueID = session->FUserUniqueID;
    entry.ClientAddress = address;
    entry.ClientEncrypted = session->FIsEncrypted;
    entry.ClientUser = userName;
    TNORVEXBaseServerThread* thread = session->Thread();
    entry.ClientThread = thread != nullptr ? thread->ThreadID() : 0;
    entry.ClientSession = static_cast<uint32_t>(session->Handle());
    LogEvent(entry);
  } catch (...) {
    // A log that fails must not stop the session's end.
  }
}

void TNORVEXServerManager::ReleaseUserConnection(TNORVEXBaseSession* session) {
  // The exchange lets just one caller see true, so a second release of the same connection changes
  // nothing. The count is given back by name, so this must run before the user name is cleared.
  if (session->FCounted.exchange(false)) FConfiguration->DisconnectUser(session->FUserName);
}

template <class TSession>
TSession* TNORVEXServerManager::ConnectSessionOf(TNORVEXBaseServerThread* thread) {
  auto session = std::make_unique<TSession>(this);
  // Until the table has taken the session the unique_ptr owns it, so a failed AddSession leaves
  // nothing behind. From then on FreeSession is the way to end it. The session is returned to the
  // caller still locked.
  AddSession(session.get(), true);
  TSession* added = session.release();
  try {
    added->SetUserName({});
    if constexpr (std::is_same_v<TSession, TNORVEXServerSession>)
      InstallThreadCallbacks(added->SessionManager(), thread);
    added->Connect(thread);
    added->DisplayConnect();
  } catch (...) {
    // The thread may already have learned the handle from Connect, and it must not go on naming a
    // session that is about to be freed.
    thread->FSessionHandle = 0;
    FreeSession(added);
    throw;
  }
  return added;
}

template <class TSession>
TSession* TNORVEXServerManager::AcquireSessionOf(int32_t sessionID, bool lock) {
  TNORVEXBaseSession* found = nullptr;
  if (!FindSession(sessionID, {.Lock = lock, .WaitMs = SessionWait}, found)) return nullptr;
  // Both ports share one table, so an ID of the other port can be found here. It is answered with
  // null, like an unknown one, and unlocked only if this call locked it.
  auto* session = dynamic_cast<TSession*>(found);
  if (session == nullptr && lock) found->Unlock();
  return session;
}

template <class TSession>
TSession* TNORVEXServerManager::ReconnectSessionOf(TNORVEXBaseServerThread* thread, int32_t sessionID) {
  // The session ID is the lowest free handle and easy to guess: the unique ID, handed only to the client that
  // made the session, is what proves the caller's claim.
  if (sessionID == 0 || thread->FClientUniqueID.empty()) return nullptr;
  const std::string uniqueID = thread->FClientUniqueID;
  TNORVEXBaseSession* found = nullptr;
  // CancelProgress closes the socket of a connection stuck in the session, so that its worker
  // fails, lets go of the lock and a later pass can win it. The options point to the copy of the
  // unique ID, which must live until the search is over.
  if (!FindSession(sessionID, {.Lock = true, .WaitMs = SessionWait, .CancelProgress = true, .UniqueID = &uniqueID},
                   found))
    return nullptr;
  auto* session = dynamic_cast<TSession*>(found);
  if (session == nullptr) {
    found->Unlock();
    return nullptr;
  }
  try {
    // A connection still serving the session gives it up, and with it its count against the user's maximum.
    if (session->GetConnected()) ReleaseUserConnection(session);
    if constexpr (std::is_same_v<TSession, TNORVEXServerSession>) session->SessionManager()->CheckCallbacks(thread);
    session->Connect(thread);
    session->DisplayReconnect();
  } catch (...) {
    // Unlike a failed ConnectSessionOf, the session is only unlocked and not freed: it existed
    // before this call and still holds the client's work.
    session->Unlock();
    throw;
  }
  return session;
}

TNORVEXServerSession* TNORVEXServerManager::ConnectServerSession(TNORVEXBaseServerThread* thread) {
  return ConnectSessionOf<TNORVEXServerSession>(thread);
}

TNORVEXServerSession* TNORVEXServerManager::AcquireServerSession(int32_t sessionID, bool lock) {
  return AcquireSessionOf<TNORVEXServerSession>(sessionID, lock);
}

// On true the session comes back locked and the caller must unlock it. On false it is null, and
// the client needs a new session. A session that stays locked too long raises the lock error
// instead.
bool TNORVEXServerManager::ReconnectServerSession(TNORVEXBaseServerThread* thread, int32_t sessionID,
                                                  TNORVEXServerSession*& session) {
  session = ReconnectSessionOf<TNORVEXServerSession>(thread, sessionID);
  return session != nullptr;
}

TNORVEXAdminSession* TNORVEXServerManager::ConnectAdminSession(TNORVEXBaseServerThread* thread) {
  return ConnectSessionOf<TNORVEXAdminSession>(thread);
}

TNORVEXAdminSession* TNORVEXServerManager::AcquireAdminSession(int32_t sessionID, bool lock) {
  return AcquireSessionOf<TNORVEXAdminSession>(sessionID, lock);
}

bool TNORVEXServerManager::ReconnectAdminSession(TNORVEXBaseServerThread* thread, int32_t sessionID,
                                                 TNORVEXAdminSession*& session) {
  session = ReconnectSessionOf<TNORVEXAdminSession>(thread, sessionID);
  return session != nullptr;
}

void TNORVEXServerManager::LoginAdminSession(TNORVEXAdminSession* session, const std::string& userName) {
  session->SetUserName(userName);
  session->DisplayLogin();
}

void TNORVEXServerManager::LoginServerSession(TNORVEXServerSession* session, const std::string& userName) {
  session->SetUserName(userName);
  // The handle keeps several sessions of one user apart: user "clerk" on handle 12 gives the name
  // "clerk_12". The names are set before DisplayLogin, so that the notification finds them in
  // place.
  session->SessionManager()->SetName(userName + "_" + std::to_string(session->Handle()));
  session->SessionManager()->SetRemoteUserName(userName);
  session->DisplayLogin();
}

// The common entry to ending a session on either port. A null thread accepts whichever connection
// serves the session, or none. The result is locked, and its type fits the admin argument, which
// the casts in the callers build on.
TNORVEXBaseSession* TNORVEXServerManager::LockPortSession(int32_t sessionID, TNORVEXBaseServerThread* thread,
                                                         bool admin) {
  TNORVEXBaseSession* session = nullptr;
  if (!FindSession(sessionID, {.Lock = true, .WaitMs = SessionWait, .ServedBy = thread}, session)) return nullptr;
  const bool isAdmin = dynamic_cast<TNORVEXAdminSession*>(session) != nullptr;
  // A session of the other port, or one that has moved to another connection meanwhile, is not the caller's.
  if (isAdmin != admin || (thread != nullptr && session->Thread() != thread)) {
    session->Unlock();
    return nullptr;
  }
  return session;
}

bool TNORVEXServerManager::DisconnectServerSession(int32_t sessionID, TNORVEXBaseServerThread* thread) {
  return DisconnectPortSession(sessionID, thread, false);
}

bool TNORVEXServerManager::DisconnectAdminSession(int32_t sessionID, TNORVEXBaseServerThread* thread) {
  return DisconnectPortSession(sessionID, thread, true);
}

bool TNORVEXServerManager::RemoveServerSession(int32_t sessionID, TNORVEXBaseServerThread* thread) {
  return RemovePortSession(sessionID, thread, false);
}

bool TNORVEXServerManager::RemoveAdminSession(int32_t sessionID, TNORVEXBaseServerThread* thread) {
  return RemovePortSession(sessionID, thread, true);
}

// A session with a user stays in the table, disconnected, for a later reconnection; one without a
// user is freed. True means that the session was found, not that it had a connection.
bool TNORVEXServerManager::DisconnectPortSession(int32_t sessionID, TNORVEXBaseServerThread* thread, bool admin) {
  TNORVEXBaseSession* session = LockPortSession(sessionID, thread, admin);
  if (session == nullptr) return false;
  const char* closed = admin ? "Admin connection closed" : "Connection closed";
  // Logged before Disconnect, which empties the address and thread that the entry shows.
  if (session->GetConnected()) {
    LogSession(lcInformation, leDisconnect, closed, session, session->FUserName, session->FUserAddress);
    if (!session->FUserName.empty()) ReleaseUserConnection(session);
  }
  try {
    session->Disconnect();
  } catch (...) {
    // The host's notification failed; the session still loses its connection below.
  }
  // Still connected here means that the notification threw before the connection was dropped, so
  // it is closed directly. The exchange clears the thread's handle only if it still names this
  // session; a thread that has moved on to another keeps its own.
  if (session->GetConnected()) {
    TNORVEXBaseServerThread* served = session->Thread();
    served->CloseConnection();
    int32_t mine = session->Handle();
    served->FSessionHandle.compare_exchange_strong(mine, 0);
  }
  // With a positive grace the transactions stay open at first, and RollBackLostTransactions ends
  // them if the client is not back in time.
  if (!session->FUserName.empty()) {
    // Without a grace the transactions of the lost connection end here, their locks with them.
    if (!admin && FSettings.TransactionGrace <= 0)
      LoseSessionTransactions(static_cast<TNORVEXServerSession*>(session));
    session->Unlock();
    return true;
  }
  try {
    FreeSession(session);
  } catch (const std::exception& e) {
    LogServerEvent(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
  }
  return true;
}

// Ends the session whether or not it has a user, where DisconnectPortSession would keep a
// logged-in one. A connected session with a user logs both a disconnect and a logout; a
// disconnected one only the logout, with its last known address.
bool TNORVEXServerManager::RemovePortSession(int32_t sessionID, TNORVEXBaseServerThread* thread, bool admin) {
  TNORVEXBaseSession* session = LockPortSession(sessionID, thread, admin);
  if (session == nullptr) return false;
  const char* closed = admin ? "Admin connection closed" : "Connection closed";
  const char* logout = admin ? "Admin logout" : "Logout";
  const std::string userName = session->FUserName;
  if (session->GetConnected()) {
    LogSession(lcInformation, leDisconnect, closed, session, userName, session->FUserAddress);
    if (!userName.empty()) {
      ReleaseUserConnection(session);
      LogSession(lcInformation, leLogout, logout, session, userName, session->FUserAddress);
    }
  } else if (!userName.empty()) {
    LogSession(lcInformation, leLogout, logout, session, userName, session->FLastAddress);
  }
  // Clearing the name makes Disconnect treat this as a logout instead of a lost connection that
  // may be taken up again. It has to come after ReleaseUserConnection, which still needs the name.
  session->SetUserName({});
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
  return true;
}

// ---- The sweep ----

void TNORVEXServerManager::DeleteMemoryFiles(const std::string& mask) {
  std::vector<std::string> names;
  // The names are asked for with path and extension because each is handed to TryDeleteFile as it
  // stands.
  FEngine->GetFileNames(true, mask, {.WithPath = true, .WithExtension = true}, names);
  for (const std::string& name : names) {
    // A file still in use stays; the next sweep or request tries again.
    (void)FEngine->TryDeleteFile(name, true);
  }
}

void TNORVEXServerManager::RemoveAllMemoryTables() { DeleteMemoryFiles("*\\*.*"); }

// Expects the session's lock to be held and leaves it held. A failure is logged and not passed on,
// so that the callers still reach their unlock and a sweep goes on to the next session.
void TNORVEXServerManager::LoseSessionTransactions(TNORVEXServerSession* session) {
  try {
    if (session->LoseTransactions() > 0)
      LogSession(lcWarning, leDisconnect, "Transaction rolled back after the connection was lost", session,
                 session->FUserName, session->FLastAddress);
  } catch (const std::exception& e) {
    LogServerEvent(lcError, leDisconnect,
                   std::string("Internal error rolling back a lost transaction [") + e.what() + "]");
  }
}

// Ends only the transactions: the session stays in the table and its client may still reconnect.
// Later passes that find nothing left to roll back log nothing.
void TNORVEXServerManager::RollBackLostTransactions() {
  const double now = FClock();
  const double grace = std::max(FSettings.TransactionGrace, 0);
  int32_t cursor = 0;
  while (TNORVEXBaseSession* session = NextIdleSession(cursor)) {
    // Date-times count in days, so the difference times 86400 gives seconds: 0.0005 is 43.2
    // seconds. The small addition in the test below keeps a wait of exactly the grace, come out as
    // 29.9999999 instead of 30, from being put off to the next pass.
    const double seconds = (now - session->FLastConnected) * 86400.0;
    if (!session->GetConnected() && !session->FUserName.empty() && seconds + 1e-6 >= grace)
      LoseSessionTransactions(static_cast<TNORVEXServerSession*>(session));
    session->Unlock();
  }
}

void TNORVEXServerManager::CheckForDeadServerSessions() {
  TNORVEXServerConfig config;
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  FConfiguration->GetServer(config, authorized, blocked);
  {
    // The write lock is held through the deletion as well: AddSession needs it too, so no new
    // session can enter the table while the in-memory files are being removed.
    TWriteScope scope(FSessionsLock);
    bool any = false;
    int32_t handle = 0;
    TNORVEXHandleObject* object = nullptr;
    while (!any && FSessions->NextObject(handle, object)) {
      any = static_cast<TNORVEXBaseSession*>(object)->IncludeInScans();
    }
    if (!any) {
      RemoveAllMemoryTables();
      return;
    }
  }
  const double now = FClock();
  int32_t cursor = 0;
  // Counts the dead sessions of this pass in the order of the walk, including those it removes.
  // With MaxDeadSessions at 2 the third one met is removed whatever its age.
  int32_t dead = 0;
  // A session another thread works on is not dead.
  while (TNORVEXBaseSession* session = NextIdleSession(cursor)) {
    bool remove = false;
    if (!session->GetConnected() && !session->Parked()) {
      ++dead;
      // Whole seconds, with a little added so that 59.9999999 counts as 60. At a DeadSessionExpiry
      // of 60 a session stays at 60 seconds and goes at 61; an expiry of 0 switches the age test
      // off.
      const int64_t seconds = static_cast<int64_t>(std::floor((now - session->FLastConnected) * 86400.0 + 1e-6));
      remove = dead > config.MaxDeadSessions || (config.DeadSessionExpiry != 0 && seconds > config.DeadSessionExpiry);
    }
    if (!remove) {
      session->Unlock();
      continue;
    }
    try {
      session->DisplayLogout();
    } catch (...) {
      // The host's failure does not keep a dead session alive.
    }
    LogSession(lcWarning, leDeadSession, "Dead session removed", session, session->FUserName, session->FLastAddress);
    // Does nothing when the count was already given back at the disconnect. Like the log entry
    // above it, it reads the session and so must come before FreeSession.
    ReleaseUserConnection(session);
    try {
      FreeSession(session);
    } catch (const std::exception& e) {
      LogServerEvent(lcError, leDeadSession, std::string("Internal error removing dead session [") + e.what() + "]");
    }
  }
}

}  // namespace norvex
