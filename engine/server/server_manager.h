#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/handle_objects.h"
#include "engine/foundation/sync.h"
#include "engine/foundation/thread_timer.h"
#include "engine/server/base_server_thread.h"
#include "engine/server/buffer_budget.h"
#include "engine/server/login_throttle.h"
#include "engine/server/scheduler.h"
#include "engine/server/server_factory.h"
#include "engine/server/server_configuration.h"
#include "engine/server/server_session.h"
#include "engine/server/server_socket.h"
#include "engine/storage/server_admin.h"

namespace norvex {

class TNORVEXEngineManager;

// "Cannot lock the session (ID: %u)": a session another thread held for the whole wait.
inline constexpr uint16_t NORVEX_SESSION_LOCK_ERROR = 10243;

// What a server manager is built with besides the engine's server settings.
struct TNORVEXServerManagerOptions {
  int32_t SessionCapacity = 4096;  // sessions of both ports together
  // The server's clock (UTC date-time); the session times and the dead-session sweep read it.
  std::function<double()> Clock;
  // The engine the server works for; the process's engine manager when null.
  TNORVEXEngineManager* Engine = nullptr;
  // PBKDF2 iterations of the configuration's new password verifiers (0: the configuration's default).
  int32_t VerifierIterations = 0;
};

// How FindSession looks for a session.
struct TNORVEXFindSessionOptions {
  bool Lock = false;            // hand the session out locked (attempts of 1 ms up to WaitMs, then 10243)
  uint32_t WaitMs = 30;
  bool CancelProgress = false;  // close the connection of a session another thread holds, when it matches
  // When set the session must carry this unique ID (compared ignoring case); an empty one matches nothing.
  const std::string* UniqueID = nullptr;
  // When set the session must be served by this thread: one that is not is passed over without its lock, which
  // the connection serving it may need meanwhile.
  const TNORVEXBaseServerThread* ServedBy = nullptr;
};

// The database server of a server engine: the two listeners and their protocol threads, the configuration, the
// transport cipher, the table of the sessions of both ports with their locks, the dead-session sweep, the
// scheduler of the configured events and the server log.
//
// Lock order: the session table, then a session (always an attempt, with the table lock given up between
// attempts), then the configuration, then the log (innermost). The table lock is a read/write lock that is
// neither re-entrant nor upgradable. No host notification runs under the table lock.
class TNORVEXServerManager : public TNORVEXServerManagerService, public TNORVEXServerThreadOwner {
 public:
  // Waits on the session table and on sessions: 1 ms attempts up to this, then 10243.
  static constexpr uint32_t SessionWait = 30;

  // Reads the configuration (binding its failures to the log), keys the transport cipher and starts the
  // dead-session timer and the scheduler. Neither listener listens yet. Changes of the configuration until the
  // first listener starts (the host preparing its server) are written once, when it starts; later ones each at
  // once.
  explicit TNORVEXServerManager(const TNORVEXServerSettings& settings, TNORVEXServerManagerOptions options = {});
  // Stops the timers and both servers, frees every session and writes the configuration.
  ~TNORVEXServerManager() override;
  TNORVEXServerManager(const TNORVEXServerManager&) = delete;
  TNORVEXServerManager& operator=(const TNORVEXServerManager&) = delete;

  // ---- TNORVEXServerManagerService ----
  std::string Name() const override { return FSettings.ServerName; }
  const std::string& Description() const { return FSettings.ServerDescription; }
  const TNORVEXServerSettings& Settings() const { return FSettings; }
  TNORVEXServerConfigurationService& Configuration() override { return *FConfiguration; }
  void SetDeadSessionTimerInterval(uint32_t milliseconds) override;
  void StartAdminServer() override;
  void StopAdminServer() override;
  // Starting a running server, or stopping a stopped one, does nothing.
  void StartMainServer() override;
  void StopMainServer() override;
  double GetUTCDateTime() override { return FClock(); }
  int64_t GetUpTime() override;
  double GetMemoryUsage() override { return 0; }
  int32_t GetServerSessionCount() override;
  int32_t GetConnectedServerSessionCount() override;
  bool GetServerSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info) override;
  bool DisconnectServerSession(int32_t sessionID) override { return DisconnectServerSession(sessionID, nullptr); }
  bool RemoveServerSession(int32_t sessionID) override { return RemoveServerSession(sessionID, nullptr); }

  // ---- TNORVEXServerThreadOwner ----
  TNORVEXEngineManager& Engine() override { return *FEngine; }
  int32_t Timeout() override;
  const void* EncryptionData() override { return FEncryptionData; }
  int32_t EncryptionDataSize() override { return FEncryptionDataSize; }
  // Hands one record to the host under the log lock, one at a time and in order.
  void LogEvent(const TNORVEXLogEntry& entry) override;
  TNORVEXBufferBudget* BufferBudget() override { return FBufferBudget.get(); }
  TNORVEXLoginThrottle* LoginThrottle() override { return &FLoginThrottle; }

  // ---- Log ----
  // A record of the server itself (no client fields).
  void LogServerEvent(TLogCategory category, TLogEventType type, const std::string& text);
  int32_t GetLogCount();
  TNORVEXLogRecord GetLogRecord(int32_t number);

  TNORVEXServerConfiguration& Config() { return *FConfiguration; }
  TNORVEXScheduler& Scheduler() { return *FScheduler; }
  TNORVEXServerSocket& MainServer() { return *FMainServer; }
  TNORVEXServerSocket& AdminServer() { return *FAdminServer; }
  bool Stopped() const { return FStopped.load(); }
  // Requests of the main port under way: a stop lets them give their answers before the connections close.
  void EnterRequest() { FRequestsInProgress.fetch_add(1); }
  void LeaveRequest() { FRequestsInProgress.fetch_sub(1); }
  bool EncryptedOnly() const { return FSettings.EncryptedOnly; }

  // ---- The session table ----
  // Enters the session under the write lock, locked when asked; a full table raises the table's capacity
  // error and leaves the session out.
  void AddSession(TNORVEXBaseSession* session, bool acquireLock);
  bool RemoveSession(TNORVEXBaseSession* session, bool releaseLock);
  void LockSession(TNORVEXBaseSession* session, uint32_t waitMs);
  bool TryLockSession(TNORVEXBaseSession* session, uint32_t waitMs);
  void UnlockSession(TNORVEXBaseSession* session);
  // Takes the session out of the table (releasing its lock) and frees it.
  void FreeSession(TNORVEXBaseSession* session);
  // True and the session when one has that ID (and matches, see the options).
  bool FindSession(int32_t sessionID, const TNORVEXFindSessionOptions& options, TNORVEXBaseSession*& session);
  // The next session of either port after the cursor, in handle order, or null at the end. A main-port session
  // is handed out locked (with lock set and unless it is the skipped one); the table lock is given up between
  // attempts and 10243 is raised once the wait has passed. Administration sessions come without a lock.
  TNORVEXBaseSession* NextSession(int32_t& cursor, uint32_t waitMs, bool lock, int32_t skipHandle = 0);
  void FreeSessions();
  int32_t SessionCapacity() const { return FSessionCapacity; }

  // ---- Main-port sessions ----
  // A new session, entered locked, connected to the thread, its host notified. Raises the table's capacity
  // error when it is full.
  TNORVEXServerSession* ConnectServerSession(TNORVEXBaseServerThread* thread);
  // The main-port session with that ID, locked when asked (30 ms); null when there is none.
  TNORVEXServerSession* AcquireServerSession(int32_t sessionID, bool lock);
  // Takes over the session for the thread: the session ID and the thread's unique ID must both match. Its
  // engine callbacks are pointed at the thread; the session is handed back locked.
  bool ReconnectServerSession(TNORVEXBaseServerThread* thread, int32_t sessionID, TNORVEXServerSession*& session);
  // On the locked session.
  void LoginServerSession(TNORVEXServerSession* session, const std::string& userName);
  // The end of a connection: a logged-in session stays as a disconnected one, any other is freed. With a
  // thread given, only a session still served by that thread is touched.
  bool DisconnectServerSession(int32_t sessionID, TNORVEXBaseServerThread* thread);
  // Logs the session out and frees it. With a thread given, only a session still served by that thread.
  bool RemoveServerSession(int32_t sessionID, TNORVEXBaseServerThread* thread);
  // ---- Administration-port sessions: the same life, without an engine session or host notifications ----
  TNORVEXAdminSession* ConnectAdminSession(TNORVEXBaseServerThread* thread);
  TNORVEXAdminSession* AcquireAdminSession(int32_t sessionID, bool lock);
  bool ReconnectAdminSession(TNORVEXBaseServerThread* thread, int32_t sessionID, TNORVEXAdminSession*& session);
  void LoginAdminSession(TNORVEXAdminSession* session, const std::string& userName);
  bool DisconnectAdminSession(int32_t sessionID, TNORVEXBaseServerThread* thread);
  bool RemoveAdminSession(int32_t sessionID, TNORVEXBaseServerThread* thread);

  // ---- Sessions whose connection waits without a worker (its peer has not logged in), either port ----
  // The session still served by the thread lets go of it; false when it is not the thread's.
  bool ParkPortSession(int32_t sessionID, TNORVEXBaseServerThread* thread, bool admin);
  // The parked session with the ID and unique ID takes the thread up (its engine callbacks pointed at it);
  // false when there is none.
  bool ResumePortSession(int32_t sessionID, const std::string& uniqueID, TNORVEXBaseServerThread* thread,
                         bool admin);
  // The connection of a parked session ended: the session (which never logged in) is freed.
  void AbandonParkedSession(int32_t sessionID, const std::string& uniqueID, bool admin);

  // Connected main-port sessions are below the configured maximum.
  bool CheckMaxConnections();
  // The sweep of the dead-session timer.
  void CheckForDeadServerSessions();
  // The sweep of the grace timer (every second): the transactions of every logged-in session whose connection
  // has been gone for the transaction grace are rolled back, their locks released; the session stays for its
  // client's reconnection. A session another thread holds waits for the next sweep.
  void RollBackLostTransactions();
  // Deletes the in-memory files matching the mask (each on its own, failures skipped).
  void DeleteMemoryFiles(const std::string& mask);
  void RemoveAllMemoryTables();

  // The engine session's callbacks that reach the connection (password and procedure progress).
  static void InstallThreadCallbacks(TNORVEXSessionManager* sessionManager, TNORVEXBaseServerThread* thread);

  // Notifications to the host.
  void DisplayConnect(TNORVEXServerSession* session);
  void DisplayReconnect(TNORVEXServerSession* session);
  void DisplayLogin(TNORVEXServerSession* session);
  void DisplayLogout(TNORVEXServerSession* session);
  void DisplayDisconnect(TNORVEXServerSession* session);

 private:
  // Which sessions a step of a session loop hands out, and whether locked.
  enum class TSessionStep {
    Any,     // every session, none locked
    Locked,  // every session; a main-port one locked
    // Main-port sessions that no connection serves (neither connected nor parked), locked; the others are passed
    // over without their locks, so that a sweep never holds up a connection's requests.
    Idle,
  };
  // One step of a session loop: the next session after the cursor, as the step says; busy is set (and null
  // answered) when the session there could not be locked at once, the cursor then left before it.
  TNORVEXBaseSession* StepSession(int32_t& cursor, TSessionStep step, int32_t skipHandle, int32_t& busy);
  // The next session of the sweeps (TSessionStep::Idle) after the cursor, locked; one another thread holds is
  // passed over. Null at the end.
  TNORVEXBaseSession* NextIdleSession(int32_t& cursor);
  void LogSession(TLogCategory category, TLogEventType type, const std::string& text,
                  const TNORVEXBaseSession* session, const std::string& userName, const std::string& address);
  // The parked session of the port with the ID and unique ID, locked; null when there is none.
  TNORVEXBaseSession* LockParkedSession(int32_t sessionID, const std::string& uniqueID, bool admin);
  // The session of the port, locked, still served by the thread when one is given; null otherwise.
  TNORVEXBaseSession* LockPortSession(int32_t sessionID, TNORVEXBaseServerThread* thread, bool admin);
  bool DisconnectPortSession(int32_t sessionID, TNORVEXBaseServerThread* thread, bool admin);
  // The port's session operations, alike for both kinds of session.
  template <class TSession>
  TSession* ConnectSessionOf(TNORVEXBaseServerThread* thread);
  template <class TSession>
  TSession* AcquireSessionOf(int32_t sessionID, bool lock);
  template <class TSession>
  TSession* ReconnectSessionOf(TNORVEXBaseServerThread* thread, int32_t sessionID);
  bool RemovePortSession(int32_t sessionID, TNORVEXBaseServerThread* thread, bool admin);
  // Rolls back the transactions of the locked, disconnected session, logging what it did.
  void LoseSessionTransactions(TNORVEXServerSession* session);
  // Releases the user's count when the session holds one.
  void ReleaseUserConnection(TNORVEXBaseSession* session);
  void MainServerGetThread(TNORVEXServerClientSocketWrapper* wrapper, TNORVEXServerClientThread*& thread);
  void AdminServerGetThread(TNORVEXServerClientSocketWrapper* wrapper, TNORVEXServerClientThread*& thread);
  std::string ServerText(const char* what, const std::string& address, int32_t port) const;
  // True while a user still logs in with its built-in password (or new users will get one).
  bool BuiltInPasswordsInUse();
  // The address a port listens on: the configured one, or the loopback address (logged with its reason) while
  // built-in passwords are in use and the configured one is not a loopback address.
  std::string ListenAddress(const std::string& configured);
  // The guard of a listener from the server's settings.
  TNORVEXListenerGuard ListenerGuard();
  // Ends the preparation's hold on the configuration's writes (writing what it kept); the caller holds
  // FServerSection.
  void EndPreparation();
  [[noreturn]] void RaiseLockError(int32_t sessionID);

  TNORVEXServerSettings FSettings;
  TNORVEXEngineManager* FEngine;
  std::function<double()> FClock;
  int32_t FSessionCapacity;
  std::unique_ptr<TNORVEXServerSocket> FMainServer;
  std::unique_ptr<TNORVEXServerSocket> FAdminServer;
  void* FEncryptionData = nullptr;
  int32_t FEncryptionDataSize = 0;
  std::atomic<bool> FStopped{true};
  std::atomic<int32_t> FRequestsInProgress{0};
  std::atomic<double> FStartTime{0};
  std::unique_ptr<TNORVEXHandleObjects> FSessions;
  TNORVEXReadWriteLock FSessionsLock;
  TNORVEXCriticalSection FLogSection;
  TNORVEXCriticalSection FServerSection;  // starting and stopping the listeners
  bool FPreparing = true;                  // no listener started yet; the configuration's writes wait
  std::unique_ptr<TNORVEXServerConfiguration> FConfiguration;
  std::unique_ptr<TNORVEXThreadTimer> FDeadSessionTimer;
  std::unique_ptr<TNORVEXThreadTimer> FGraceTimer;
  std::unique_ptr<TNORVEXScheduler> FScheduler;
  // Shared by the connections of both ports.
  std::unique_ptr<TNORVEXBufferBudget> FBufferBudget;
  TNORVEXLoginThrottle FLoginThrottle;
};

}  // namespace norvex
