/*
 * Builds and runs the server side of an engine: it owns the configuration, the session table, the
 * timers, the scheduler and two listeners, one for clients and one for administration. The
 * constructor reads the configuration and starts the background work but opens no listener; the
 * start calls do that, after choosing an address and setting the connection limits. Starts and
 * stops take turns under FServerSection, while log calls go to the engine under FLogSection. The
 * destructor undoes it all in an order that keeps shared objects alive until their users have
 * ended.
 */
#include "engine/server/server_manager.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/match_string.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/os_sync.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/server/admin_thread.h"
#include "engine/server/server_thread.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// How long a stop lets the lock waits of its workers end, in milliseconds.
constexpr int kStopWaitMs = 2000;

// Directory and file names as they were given: ".scf" ensured, the default name when none is given.
std::string ConfigFileName(const std::string& given) {
  std::string name = given;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty()) return "nvxsrvr.scf";
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("/\\");
  // A dot counts only behind the last slash. In "data.d/server" the dot belongs to the directory,
  // so the name becomes "data.d/server.scf".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (hasExtension) {
    std::string extension = name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Compared in lower case but returned as given, so "Main.SCF" stays unchanged. Any other
    // extension is kept and extended: "main.cfg" becomes "main.cfg.scf".
    if (extension == ".scf") return name;
  }
  return name + ".scf";
}

}  // namespace

TNORVEXServerManager::TNORVEXServerManager(const TNORVEXServerSettings& settings,
                                           TNORVEXServerManagerOptions options)
    : FSettings(settings),
      FEngine(options.Engine != nullptr ? options.Engine : &EngineManager()),
      FClock(options.Clock ? std::move(options.Clock) : std::function<double()>(OSUTCDateTime)),
      FSessionCapacity(options.SessionCapacity),
      FMainServer(std::make_unique<TNORVEXServerSocket>()),
      FAdminServer(std::make_unique<TNORVEXServerSocket>()) {
  FLoginThrottle.SetFreeFailures(std::max(settings.Guard.LoginFailuresBeforeDelay, 0));
  // With a limit of 0 or less no budget object is made, so FBufferBudget may be null and code that
  // uses it must allow for that.
  if (settings.Guard.BufferMemory > 0)
    FBufferBudget = std::make_unique<TNORVEXBufferBudget>(settings.Guard.BufferMemory);
  const std::string password = settings.EncryptionPassword;
  // The 16 bytes of the password's MD5 digest are the key material. FEncryptionData is set up once
  // here and released at the end of the destructor.
  const TMD5Digest digest = MD5String(password);
  FEngine->CryptoInit(digest.v, 16, FEncryptionData, FEncryptionDataSize);
  FSessions = std::make_unique<TNORVEXHandleObjects>(FSessionCapacity, true);

  FConfiguration = std::make_unique<TNORVEXServerConfiguration>();
  // The sink and the other settings are in place before ReadFromFile, which needs the name and
  // password and may already have something to log.
  FConfiguration->SetLogSink([this](TLogCategory category, TLogEventType type, const std::string& text) {
    LogServerEvent(category, type, text);
  });
  FConfiguration->SetDefaultAdminPassword(settings.ServerAdminPassword);
  if (options.VerifierIterations > 0) FConfiguration->SetVerifierIterations(options.VerifierIterations);
  FConfiguration->SetFileName(ConfigFileName(settings.ConfigFileName));
  FConfiguration->SetPassword(settings.ConfigPassword.empty() ? std::string("quintarbell")
                                                              : settings.ConfigPassword);
  FConfiguration->ReadFromFile();
  FConfiguration->CheckTemporaryDirectory();
  // Stays open until EndPreparation closes it at the first listener start, so that changes made in
  // between belong to one update.
  FConfiguration->BeginUpdate();

  TNORVEXServerConfig config;
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  FConfiguration->GetServer(config, authorized, blocked);
  FDeadSessionTimer = std::make_unique<TNORVEXThreadTimer>();
  // Seconds become milliseconds: 30 gives 30000. A value of 0 or below is raised to 1 second.
  FDeadSessionTimer->SetInterval(static_cast<uint32_t>(std::max(config.DeadSessionInterval, 1)) * 1000u);
  FDeadSessionTimer->SetOnTimer([this](TNORVEXBaseObject*) {
    // The exception is caught inside the callback, so a failed sweep ends as a log record instead
    // of leaving through the timer's thread.
    try {
      CheckForDeadServerSessions();
    } catch (const std::exception& e) {
      LogServerEvent(lcError, leDeadSession, std::string("Internal error removing dead session [") + e.what() +
                                                 "]");
    }
  });
  FScheduler = std::make_unique<TNORVEXScheduler>(
      *FConfiguration,
      [this](TLogCategory category, TLogEventType type, const std::string& text) {
        LogServerEvent(category, type, text);
      });
  FScheduler->SetEventHandler(
      [this](const std::string& name, bool& completed) { FEngine->ServerScheduledEvent(name, completed); });
  FGraceTimer = std::make_unique<TNORVEXThreadTimer>();
  FGraceTimer->SetInterval(1000);
  FGraceTimer->SetOnTimer([this](TNORVEXBaseObject*) {
    try {
      RollBackLostTransactions();
    } catch (const std::exception& e) {
      LogServerEvent(lcError, leDeadSession, std::string("Internal error rolling back a lost transaction [") +
                                                 e.what() + "]");
    }
  });
  // Enabled last, because the callbacks reach sessions, configuration and engine, which all have
  // to exist by then.
  FDeadSessionTimer->SetEnabled(true);
  FGraceTimer->SetEnabled(true);
  FScheduler->SetEnabled(true);
}

TNORVEXServerManager::~TNORVEXServerManager() {
  // Timers and scheduler go first: their callbacks use the sessions and the configuration that are
  // taken down below.
  FDeadSessionTimer.reset();
  FGraceTimer.reset();
  FScheduler.reset();
  try {
    StopMainServer();
  } catch (...) {
    // Logged by StopMainServer; the server goes on ending.
  }
  try {
    StopAdminServer();
  } catch (...) {
    // As above.
  }
  // Comes after both listeners have been stopped, since their workers use the sessions. The
  // configuration is written once the sessions are gone and before it is destroyed.
  FreeSessions();
  FConfiguration->WriteToFile();
  FConfiguration.reset();
  FSessions.reset();
  DeAllocMem(FEncryptionData);
  FEncryptionDataSize = 0;
}

std::unique_ptr<TNORVEXServerManagerService> CreateServerManager(const TNORVEXServerSettings& settings) {
  return std::make_unique<TNORVEXServerManager>(settings);
}

// ---- Listeners ----

std::string TNORVEXServerManager::ServerText(const char* what, const std::string& address, int32_t port) const {
  if (address.empty()) return std::string(what) + " on all addresses and port " + std::to_string(port);
  return std::string(what) + " on address " + address + " and port " + std::to_string(port);
}

namespace {

// Looks at the text only. An empty address, which listens everywhere, is not loopback, and neither
// is a host name.
bool IsLoopbackAddress(const std::string& address) { return address.rfind("127.", 0) == 0; }

}  // namespace

bool TNORVEXServerManager::BuiltInPasswordsInUse() {
  const TNORVEXServerGuard& guard = FSettings.Guard;
  // This setting decides alone, whatever users exist at the moment; a user added later could get
  // such a password.
  if (guard.BuiltInForNewUsers) return true;
  if (guard.BuiltInPasswords.empty()) return false;
  TNORVEXStringList users;
  FConfiguration->GetUserList(users);
  for (int32_t i = 0; i < users.Count(); ++i) {
    // Stored passwords are not read; each built-in password is tried as a login. The mask is
    // tested first, so LoginUser runs only for users the entry applies to, and the first hit ends
    // the search.
    const std::string& user = users.Get(i);
    for (const TNORVEXBuiltInPassword& builtIn : guard.BuiltInPasswords)
      if (MatchString(user, builtIn.UserMask, false, "", false) && FConfiguration->LoginUser(user, builtIn.Password))
        return true;
  }
  return false;
}

std::string TNORVEXServerManager::ListenAddress(const std::string& configured) {
  if (IsLoopbackAddress(configured) || !BuiltInPasswordsInUse()) return configured;
  const TNORVEXServerGuard& guard = FSettings.Guard;
  LogServerEvent(lcWarning, leServerStart, guard.LoopbackReason);
  if (guard.OnLoopbackOnly) guard.OnLoopbackOnly(guard.LoopbackReason);
  return "127.0.0.1";
}

TNORVEXListenerGuard TNORVEXServerManager::ListenerGuard() {
  TNORVEXListenerGuard guard;
  guard.WaitForFirstBytes = true;
  // The setting is in seconds and the guard wants milliseconds: 10 becomes 10000, and a negative
  // value becomes 0.
  guard.HandshakeTimeoutMs = std::max(FSettings.Guard.HandshakeTimeout, 0) * 1000;
  guard.MaxUnauthenticatedPerAddress = std::max(FSettings.Guard.MaxUnauthenticatedPerAddress, 0);
  // A function rather than a number, so a changed ConnectTimeout reaches a listener that is
  // already open. The default of 300 seconds gives 300000.
  guard.IdleTimeoutMs = [this] { return Timeout() * 1000; };
  return guard;
}

void TNORVEXServerManager::EndPreparation() {
  // The flag pairs the constructor's BeginUpdate with exactly one EndUpdate, whichever listener
  // starts first. Both callers hold FServerSection, so two starts cannot both get past it.
  if (!FPreparing) return;
  FPreparing = false;
  FConfiguration->EndUpdate();
}

void TNORVEXServerManager::StartAdminServer() {
  TNORVEXSectionGuard scope(FServerSection);
  EndPreparation();
  const std::string address = ListenAddress(FSettings.AdminAddress);
  LogServerEvent(lcInformation, leServerStart, ServerText("Starting admin server", address, FSettings.AdminPort));
  try {
    FAdminServer->SetAddress(address);
    FAdminServer->SetGuard(ListenerGuard());
    FAdminServer->SetPort(FSettings.AdminPort);
    FAdminServer->SetThreadCacheSize(FSettings.AdminThreadCacheSize);
    FAdminServer->SetOnGetThread(
        [this](TNORVEXBaseObject*, TNORVEXServerClientSocketWrapper* wrapper, TNORVEXServerClientThread*& thread) {
          AdminServerGetThread(wrapper, thread);
        });
    // Replies go out whole in one send: no-delay spares a small one the wait for an acknowledgement.
    FAdminServer->Open(true);
  } catch (const std::exception& e) {
    LogServerEvent(lcError, leServerStart, std::string("Internal error starting admin server [") + e.what() + "]");
    // Logged here and still passed on, so the caller learns that the listener is not running.
    throw;
  }
}

void TNORVEXServerManager::StopAdminServer() {
  TNORVEXSectionGuard scope(FServerSection);
  // The address comes from the socket and not from the settings, because ListenAddress may have
  // replaced the configured one.
  LogServerEvent(lcInformation, leServerStop,
                 ServerText("Stopping admin server", FAdminServer->Address(), FSettings.AdminPort));
  try {
    FAdminServer->Close();
  } catch (const std::exception& e) {
    LogServerEvent(lcError, leServerStop, std::string("Internal error stopping admin server [") + e.what() + "]");
    throw;
  }
}

void TNORVEXServerManager::StartMainServer() {
  TNORVEXSectionGuard scope(FServerSection);
  EndPreparation();
  // Starting a running server changes nothing; a second Open or a new start time would disturb it.
  if (!FStopped.load()) return;
  const std::string address = ListenAddress(FSettings.MainAddress);
  LogServerEvent(lcInformation, leServerStart, ServerText("Starting server", address, FSettings.MainPort));
  try {
    FMainServer->SetAddress(address);
    FMainServer->SetGuard(ListenerGuard());
    FMainServer->SetPort(FSettings.MainPort);
    FMainServer->SetThreadCacheSize(FSettings.MainThreadCacheSize);
    FMainServer->SetOnGetThread(
        [this](TNORVEXBaseObject*, TNORVEXServerClientSocketWrapper* wrapper, TNORVEXServerClientThread*& thread) {
          MainServerGetThread(wrapper, thread);
        });
    // An earlier stop left this flag set. It has to be cleared before Open lets clients in, or
    // their lock waits would give up at once.
    FEngine->SetStopping(false);
    FMainServer->Open(true);
    // The start time is stored before FStopped is cleared. GetUpTime takes no lock, and in the
    // other order it could combine a running server with an old start time.
    FStartTime = FClock();
    FStopped = false;
    FEngine->ServerStart();
  } catch (const std::exception& e) {
    LogServerEvent(lcError, leServerStart, std::string("Internal error starting server [") + e.what() + "]");
    throw;
  }
}

void TNORVEXServerManager::StopMainServer() {
  TNORVEXSectionGuard scope(FServerSection);
  // Makes a repeated stop harmless, which matters because the destructor calls this whether or not
  // the server was running.
  if (FStopped.load()) return;
  LogServerEvent(lcInformation, leServerStop,
                 ServerText("Stopping server", FMainServer->Address(), FSettings.MainPort));
  try {
    FStopped = true;
    // Workers waiting for locks give up at their next try, so that closing their connections ends soon.
    FEngine->SetStopping(true);
    // Their refusals, and the answers of the requests under way, reach the clients before the connections
    // close (a wait ends within a poll).
    for (int i = 0; i < kStopWaitMs && (FEngine->LockWaits() > 0 || FRequestsInProgress.load() > 0); ++i) {
      OSSleep(1);
    }
    FMainServer->Close();
    FEngine->ServerStop();
  } catch (const std::exception& e) {
    LogServerEvent(lcError, leServerStop, std::string("Internal error stopping server [") + e.what() + "]");
    throw;
  }
}

void TNORVEXServerManager::MainServerGetThread(TNORVEXServerClientSocketWrapper* wrapper,
                                               TNORVEXServerClientThread*& thread) {
  thread = TNORVEXThread::Create<TNORVEXServerThread>(this, wrapper->ServerSocketWrapper());
}

void TNORVEXServerManager::AdminServerGetThread(TNORVEXServerClientSocketWrapper* wrapper,
                                                TNORVEXServerClientThread*& thread) {
  thread = TNORVEXThread::Create<TNORVEXAdminThread>(this, wrapper->ServerSocketWrapper());
}

// ---- Clock, settings and log ----

void TNORVEXServerManager::SetDeadSessionTimerInterval(uint32_t milliseconds) {
  // Takes milliseconds, whereas the configured DeadSessionInterval is in seconds, so a caller
  // passing that value on has to convert it.
  FDeadSessionTimer->SetInterval(milliseconds);
}

int64_t TNORVEXServerManager::GetUpTime() {
  // -1 means not running, which keeps it apart from 0 for a server that has only just started.
  if (FStopped.load()) return -1;
  const double seconds = (FClock() - FStartTime.load()) * 86400.0;
  // Times are in days, and their difference can fall just short of a whole second: 1.9999996 would
  // floor to 1, but with 1e-6 added it gives 2. A clock set back yields 0, not a negative time.
  return seconds <= 0 ? 0 : static_cast<int64_t>(std::floor(seconds + 1e-6));
}

int32_t TNORVEXServerManager::Timeout() { return FConfiguration->ConnectTimeout(); }

void TNORVEXServerManager::LogEvent(const TNORVEXLogEntry& entry) {
  // The record is built before the lock is taken, so threads that log hold each other up only for
  // the engine call.
  const TNORVEXLogRecord record = MakeLogRecord(entry);
  TNORVEXSectionGuard scope(FLogSection);
  FEngine->LogServerEvent(record);
}

void TNORVEXServerManager::LogServerEvent(TLogCategory category, TLogEventType type, const std::string& text) {
  TNORVEXLogEntry entry;
  entry.DateTime = LocalDateTimeNow();
  entry.Category = category;
  entry.EventType = type;
  entry.Text = text;
  LogEvent(entry);
}

int32_t TNORVEXServerManager::GetLogCount() {
  TNORVEXSectionGuard scope(FLogSection);
  return FEngine->GetServerLogCount();
}

TNORVEXLogRecord TNORVEXServerManager::GetLogRecord(int32_t number) {
  // Count and record are fetched under separate locks, so the log may have changed between
  // GetLogCount and this call.
  TNORVEXSectionGuard scope(FLogSection);
  return FEngine->GetServerLogRecord(number);
}

// ---- Host notifications ----

void TNORVEXServerManager::DisplayConnect(TNORVEXServerSession* session) {
  // The value the engine returns identifies the connection on the host's side. The later
  // notifications hand it back, so this one has to come first for a session.
  session->FUserData = FEngine->ServerConnect(session->FIsEncrypted, session->FUserAddress);
}

void TNORVEXServerManager::DisplayReconnect(TNORVEXServerSession* session) {
  FEngine->ServerReconnect(session->FIsEncrypted, session->FUserAddress, session->FUserData);
}

void TNORVEXServerManager::DisplayLogin(TNORVEXServerSession* session) {
  FEngine->ServerLogin(session->FUserName, session->FUserData);
}

void TNORVEXServerManager::DisplayLogout(TNORVEXServerSession* session) { FEngine->ServerLogout(session->FUserData); }

void TNORVEXServerManager::DisplayDisconnect(TNORVEXServerSession* session) {
  FEngine->ServerDisconnect(session->FUserData, session->FLastAddress);
}

}  // namespace norvex
