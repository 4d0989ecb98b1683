/*
 * Wires the server engine to the log, the discovery listener, the procedure handlers and an
 * optional window. Construction gives the engine its defaults and hooks, then opens discovery on
 * loopback; Initialize layers the settings, opens the log and activates the engine, and the start
 * and stop commands act on it from then on. Engine events arrive on engine threads, so they go
 * straight to the log, pass a gate into the handlers, or become queued items that the window
 * drains on the main thread. Two atomic flags, what the guard found and where discovery is bound,
 * decide whether discovery has to be reopened. Destruction undoes this in a fixed order, because
 * the callbacks capture the form.
 */
#include "server/main_skelder.h"

#include <strings.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <exception>

#include "engine/components/engine_component.h"
#include "engine/foundation/file_names.h"
#include "platform/base/program_paths.h"
#include "platform/qt/slot_guard.h"
#include "server/app_registry.h"
#include "server/backups.h"
#include "server/procedures.h"
#include "server/tls_setup.h"
#include "server/server_window.h"
#include "server/tray_backend.h"
#include "engine/foundation/os_system.h"

namespace norvex {

// The product name set here is the form's caption until Initialize replaces it with the server
// description, and the resulting file version is what discovery answers report.
TVersionInfo ReadVersionInfo() {
  TProgramVersion version;
  version.Major = 1;
  version.Minor = 0;
  version.Release = 0;
  version.Build = 1;
  version.FileDescription = "Kestrane Database Server";
  version.OriginalFilename = "skelder";
  version.CompanyName = "Corvessa";
  version.ProductName = "Kestrane Database Server";
  version.InternalName = "Skelder";
  version.LegalCopyright = "Copyright Corvessa";
  version.LegalTrademarks = "Kestrane and Skelder are trademarks of Corvessa";
  return MakeVersionInfo(version);
}

TformMainSkelder::TformMainSkelder(const TSkelderProgram& program, TFormUI ui, std::unique_ptr<TTrayBackend> tray)
    : FProgram(program) {
  FServerEngine = std::make_unique<TNORVEXEngine>(nullptr);
  // Built in the body because it refers to the log and the settings, members declared after it
  // that exist only once the body runs. It gets the settings by pointer, so it is made before they
  // are loaded.
  FProcedureHost = std::make_unique<TProcedureHost>(TProcedureHost{*FServerEngine, FLog, &FSettings, nullptr});
  SetDesignTimeSettings();

  ForceDirectories(MapDrivePath("c:\\Skelder Supporting Files"));
  FAppVersionInformation = ReadVersionInfo();
  // With "/opt/kd/skelder.exe" the folder is "/opt/kd/" and the name below "skelder.exe". Without
  // a slash, rfind gives npos, which wraps to 0 when 1 is added: the folder is then empty and the
  // name is the whole string.
  const std::string folder = FProgram.ProgramFile.substr(0, FProgram.ProgramFile.rfind('/') + 1);
  FAppDirectory = AddBS(folder);
  FCaption = FAppVersionInformation.ProductName;
  std::string helpName = FProgram.ProgramFile.substr(FProgram.ProgramFile.rfind('/') + 1);
  // The case is ignored, so "Skelder.EXE" (11 characters) is cut to 7, "Skelder". A file named
  // just ".exe" fails the length test and keeps its name.
  if (helpName.size() > 4 && strcasecmp(helpName.c_str() + helpName.size() - 4, ".exe") == 0)
    helpName.resize(helpName.size() - 4);
  FHelpFile = FAppDirectory + helpName + ".html";
  if (ui == TFormUI::Window) FWindow = std::make_unique<TSkelderWindow>(*this, tray ? std::move(tray) : MakeSystemTrayBackend());

  TDiscoveryListener::THost host;
  host.Log = [this](const std::string& text, const std::string& address) {
    WriteServerLogText(text, address, "DISCOVERY");
  };
  host.ComputerName = [] { return GetThisComputerName(); };
  // The ports are asked of the engine at each call rather than copied, since ApplySettings changes
  // them after the listener has been opened here.
  host.MainPort = [this] { return FServerEngine->Instance().ServerMainPort(); };
  host.AdminPort = [this] { return FServerEngine->Instance().ServerAdminPort(); };
  host.Version = [this] { return FAppVersionInformation.FileVersion; };
  host.IsApplicationRegistered = [this](const std::string& code) { return IsApplicationRegistered(code); };
  host.BindLoopback = [this] { return FListenerOnLoopback.load(); };
  host.LoopbackSendersOnly = [this] { return FSettings.MainAddress.rfind("127.", 0) == 0; };
  FListener = std::make_unique<TDiscoveryListener>(std::move(host));
  FListener->Open();
}

TformMainSkelder::~TformMainSkelder() {
  // The listener goes first: its callbacks read the engine, the log and the settings.
  FListener.reset();
  if (FWindow) FWindow->hide();
  // An install run skips the gate, the deactivation and the closing of the log.
  if (!FProgram.InstallCommand) {
    // Procedures and scheduled events still running keep the engine until they are done; later ones do nothing.
    FHandlerGate.Close();
    // Errors of the deactivation cannot be reported at the program's end; the log records what the engine saw.
    try {
      FServerEngine->SetActive(false);
    } catch (const std::exception&) {
    }
    // Closed only after the deactivation, during which the engine can still send log events.
    FLog.Close();
  }
  // Members are destroyed in reverse order of declaration, so the engine outlives the window, the
  // session list, the gate and the log. Clearing the handlers keeps it from calling into any of
  // them while it is torn down. A hook added later needs its line here too.
  TNORVEXEngineInstance& e = FServerEngine->Instance();
  e.SetOnServerLogEvent(nullptr);
  e.SetOnServerLogCount(nullptr);
  e.SetOnServerLogRecord(nullptr);
  e.SetOnServerProcedure(nullptr);
  e.SetOnServerScheduledEvent(nullptr);
  e.SetOnServerStart(nullptr);
  e.SetOnServerStop(nullptr);
  e.SetOnServerConnect(nullptr);
  e.SetOnServerDisconnect(nullptr);
  e.SetOnServerReconnect(nullptr);
  e.SetOnServerLogin(nullptr);
  e.SetOnServerLogout(nullptr);
}

// Puts the engine into a complete state before any settings are read. ApplySettings later
// overwrites the name, ports, cache sizes and passwords; the file extensions and the lock file
// name are set nowhere else here.
void TformMainSkelder::SetDesignTimeSettings() {
  TNORVEXEngineInstance& e = FServerEngine->Instance();
  e.SetEngineType(etServer);
  e.SetServerName("NVXSRVR");
  e.SetServerMainPort(22007);
  e.SetServerAdminPort(22008);
  e.SetServerAdminThreadCacheSize(4);
  e.SetServerEncryptionPassword(FSettings.EncryptionPassword);
  e.SetServerConfigFileName(FSettings.ConfigFileName);
  e.SetServerConfigPassword(FSettings.ConfigPassword);
  e.SetLockFileName("norvex.lck");
  e.SetTableDataExtension(".dat");
  e.SetTableIndexExtension(".idx");
  e.SetTableBlobExtension(".blb");
  // Temporary tables share the extensions of lasting ones, so the extension does not tell them
  // apart; backup and upgrade copies have their own.
  e.SetTableDataTempExtension(".dat");
  e.SetTableIndexTempExtension(".idx");
  e.SetTableBlobTempExtension(".blb");
  e.SetTableDataBackupExtension(".dbk");
  e.SetTableIndexBackupExtension(".ibk");
  e.SetTableBlobBackupExtension(".bbk");
  e.SetTableDataUpgradeExtension(".dup");
  e.SetTableIndexUpgradeExtension(".iup");
  e.SetTableBlobUpgradeExtension(".bup");
  e.SetCreateTempTablesInDatabase(true);
  // These two defaults are the engine's own. ApplySettings writes both fields back
  // unconditionally, so without reading them here a run that sets neither would replace the
  // engine's values with those of a fresh settings record.
  FSettings.MainThreadCacheSize = e.ServerMainThreadCacheSize();
  FSettings.EncryptedOnly = e.ServerEncryptedOnly();
  HookEngineEvents();
}

void TformMainSkelder::HookEngineEvents() {
  TNORVEXEngineInstance& e = FServerEngine->Instance();
  e.SetOnServerLogEvent([this](TNORVEXBaseObject*, const TLogRecord& record) { FLog.LogEvent(record); });
  // The engine reads its log back through these two hooks: the count and the record are returned
  // in the reference parameters.
  e.SetOnServerLogCount([this](TNORVEXBaseObject*, int32_t& count) { count = FLog.LogCount(); });
  e.SetOnServerLogRecord(
      [this](TNORVEXBaseObject*, int32_t number, TLogRecord& record) { FLog.LogRecord(number, record); });
  e.SetOnServerProcedure([this](TNORVEXBaseObject*, TNORVEXSession* session, const std::string& name) {
    // The passage must be a named local: it spans the whole handler, so closing the gate can wait
    // for it. A temporary would end before the handler ran.
    const THandlerPassage passage(FHandlerGate);
    if (passage.Entered()) ServerEngineServerProcedure(*FProcedureHost, session, name);
  });
  e.SetOnServerScheduledEvent([this](TNORVEXBaseObject*, const std::string& name, bool& completed) {
    const THandlerPassage passage(FHandlerGate);
    // Once the gate is closed the event is skipped and "completed" stays as the engine passed it.
    if (passage.Entered()) ServerEngineServerScheduledEvent(*FProcedureHost, name, completed);
  });
  HookSessionEvents();
}

// Callers check ShowsSessions first, since the window is used here without a null test. If three
// events arrive before the drain runs, the first posts it and the other two only add their items.
void TformMainSkelder::QueueDisplayItem(std::unique_ptr<TSessionDisplayItem> item) {
  // The first item of an empty queue posts one drain; it takes every item queued until it runs.
  if (FSessions.QueueDisplayItem(std::move(item)))
    PostGuarded(FWindow.get(), [this] { FWindow->DrainDisplayQueue(); });
}

// A session's row object is made at connect and travels to the window inside the queued item,
// which owns it. The engine keeps only a raw pointer as user data and hands it back with each
// later event, so the row must live until its logout item is drained.
void TformMainSkelder::HookSessionEvents() {
  TNORVEXEngineInstance& e = FServerEngine->Instance();
  // The server start and stop events come from the main thread's commands and the activation.
  // Should one come from another thread, it is handed to the main thread.
  e.SetOnServerStart([this](TNORVEXBaseObject*) {
    if (!ShowsSessions()) return;
    // On the main thread the window is updated before the engine call returns; from another thread
    // the update waits for the event loop.
    if (QThread::currentThread() == FWindow->thread()) FWindow->ServerStarted();
    else PostGuarded(FWindow.get(), [this] { FWindow->ServerStarted(); });
  });
  e.SetOnServerStop([this](TNORVEXBaseObject*) {
    if (!ShowsSessions()) return;
    if (QThread::currentThread() == FWindow->thread()) FWindow->ServerStopped();
    else PostGuarded(FWindow.get(), [this] { FWindow->ServerStopped(); });
  });
  // The session events run on the engine's worker threads: they only make items and queue them.
  e.SetOnServerConnect([this](TNORVEXBaseObject*, bool isEncrypted, const std::string& address,
                              TNORVEXBaseObject*& userData) {
    // Set before the display test, so a session that is not shown carries null and its later
    // events return early.
    userData = nullptr;
    if (!ShowsSessions()) return;
    auto session = std::make_unique<TSessionItem>();
    auto item = std::make_unique<TSessionDisplayItem>();
    item->FActionType = atConnect;
    item->FNewEncrypted = isEncrypted;
    item->FNewAddress = CutTo255(address);
    // Taken when the connection is made, not when the main thread gets round to drawing it.
    item->FNewCreatedOn = LocalDateTimeNow();
    // Both raw pointers are taken before the move below, after which session.get() would be null.
    item->FSessionItem = session.get();
    userData = session.get();
    item->FNewSessionItem = std::move(session);
    QueueDisplayItem(std::move(item));
  });
  e.SetOnServerDisconnect([this](TNORVEXBaseObject*, TNORVEXBaseObject* userData, const std::string& address) {
    // The cast of a null pointer gives null, which covers sessions that connected undisplayed or
    // have already logged out.
    auto* session = dynamic_cast<TSessionItem*>(userData);
    if (!ShowsSessions() || session == nullptr) return;
    auto item = std::make_unique<TSessionDisplayItem>();
    item->FActionType = atDisconnect;
    item->FNewAddress = CutTo255(address);
    item->FSessionItem = session;
    QueueDisplayItem(std::move(item));
  });
  e.SetOnServerReconnect([this](TNORVEXBaseObject*, bool isEncrypted, const std::string& address,
                                TNORVEXBaseObject* userData) {
    auto* session = dynamic_cast<TSessionItem*>(userData);
    if (!ShowsSessions() || session == nullptr) return;
    auto item = std::make_unique<TSessionDisplayItem>();
    item->FActionType = atReconnect;
    // The row exists already; a reconnect may bring another address or encryption state, so both
    // are sent again.
    item->FNewEncrypted = isEncrypted;
    item->FNewAddress = CutTo255(address);
    item->FSessionItem = session;
    QueueDisplayItem(std::move(item));
  });
  e.SetOnServerLogin([this](TNORVEXBaseObject*, const std::string& userName, TNORVEXBaseObject* userData) {
    auto* session = dynamic_cast<TSessionItem*>(userData);
    if (!ShowsSessions() || session == nullptr) return;
    auto item = std::make_unique<TSessionDisplayItem>();
    item->FActionType = atLogin;
    // Only the name is new here; address and encryption came with the connect.
    item->FNewUserName = CutTo255(userName);
    item->FSessionItem = session;
    QueueDisplayItem(std::move(item));
  });
  e.SetOnServerLogout([this](TNORVEXBaseObject*, TNORVEXBaseObject*& userData) {
    auto* session = dynamic_cast<TSessionItem*>(userData);
    if (!ShowsSessions() || session == nullptr) return;
    // The row goes with the drain; no later event of this session may reach it.
    userData = nullptr;
    auto item = std::make_unique<TSessionDisplayItem>();
    item->FActionType = atLogout;
    item->FSessionItem = session;
    QueueDisplayItem(std::move(item));
  });
}

// Layers the settings: the caller's defaults, then the file, then the switches, so a later layer
// wins. With port 5000 in the file and "/SP6000" as a switch, the main port is 6000. Only then is
// everything passed to the engine, which must happen before its activation.
void TformMainSkelder::ApplySettings(const std::vector<std::string>& switches) {
  // The settings file is named after the program file, without an ".exe" it may have.
  std::string fileName = FProgram.ProgramFile.substr(FProgram.ProgramFile.rfind('/') + 1);
  if (fileName.size() > 4 && strcasecmp(fileName.c_str() + fileName.size() - 4, ".exe") == 0)
    fileName.resize(fileName.size() - 4);
  ApplySettingsFile(FAppDirectory + fileName + ".ini", FSettings);
  FTlsSetupError = ApplyTlsSettings(FAppDirectory + fileName + ".ini", FAppDirectory, FSettings.ServerName);
  ApplySwitches(switches, FSettings);
  TNORVEXEngineInstance& e = FServerEngine->Instance();
  e.SetServerName(FSettings.ServerName);
  e.SetServerDescription(FSettings.ServerDescription);
  e.SetServerMainAddress(FSettings.MainAddress);
  e.SetServerMainPort(FSettings.MainPort);
  e.SetServerMainThreadCacheSize(FSettings.MainThreadCacheSize);
  e.SetServerAdminAddress(FSettings.AdminAddress);
  e.SetServerAdminPort(FSettings.AdminPort);
  e.SetServerAdminThreadCacheSize(FSettings.AdminThreadCacheSize);
  e.SetServerConfigFileName(FSettings.ConfigFileName);
  e.SetServerConfigPassword(FSettings.ConfigPassword);
  e.SetServerEncryptedOnly(FSettings.EncryptedOnly);
  e.SetServerTransactionGrace(FSettings.TransactionGrace);
  e.SetServerEncryptionPassword(FSettings.EncryptionPassword);
  // Built after the switches, because the guard copies its limits out of the settings. It gets the
  // bare file name, which is all the notice shows.
  e.SetServerGuard(ServerGuard(fileName + ".ini"));
  FNoUI = FSettings.NoUI;
  FAppendToLog = FSettings.AppendToLog;
  FAllowMultipleServers = FSettings.AllowMultipleServers;
  FShieldAppUnregistration = FSettings.ShieldAppUnregistration;
}

TNORVEXServerGuard TformMainSkelder::ServerGuard(const std::string& settingsFile) {
  TNORVEXServerGuard guard;
  guard.HandshakeTimeout = FSettings.HandshakeTimeout;
  guard.MaxUnauthenticatedPerAddress = FSettings.UnauthenticatedPerAddress;
  // The setting counts mebibytes and is widened before multiplying: 2048 * 1024 * 1024 is
  // 2,147,483,648, one more than a signed 32-bit integer holds.
  guard.BufferMemory = int64_t{FSettings.ConnectionBufferMemory} * 1024 * 1024;
  guard.LoginFailuresBeforeDelay = FSettings.LoginFailuresBeforeDelay;
  // Application users are named after their application's code.
  guard.BuiltInPasswords = {{"Admino", kBuiltInAdministratorPassword},
                            {"SUser", kBuiltInServerUserPassword},
                            {"* User", kBuiltInApplicationUserPassword}};
  // Tells the engine whether application users made from now on would get the built-in password.
  guard.BuiltInForNewUsers = FSettings.ApplicationUserPassword == kBuiltInApplicationUserPassword;
  guard.LoopbackReason = "Listening on 127.0.0.1 only: users keep passwords built into the program. Set "
                         "\"Administrator Password\", \"Server User Password\" and \"Application User Password\" "
                         "under [Server Parameters] in " + settingsFile + " before the users are made";
  guard.OnLoopbackOnly = [this](const std::string& reason) {
    // The flag is only ever raised here. Whoever starts the server clears it beforehand and reads
    // it afterwards to place the discovery listener.
    FLoopbackOnly = true;
    std::fprintf(stderr, "%s\n", reason.c_str());
  };
  return guard;
}

// The order matters: defaults, settings, log, window, then activation. A null service means an
// ordinary run configured by the program's own arguments.
void TformMainSkelder::Initialize(const TServiceStart* service) {
  FAllowMultipleServers = true;
  // The configuration file is named relative to this folder; one that cannot be entered fails the log's open.
  (void)!chdir(FAppDirectory.c_str());
  FFromService = service != nullptr;
  FNoUI = false;
  FAppendToLog = true;
  FShieldAppUnregistration = false;

  // Replaces the default name from SetDesignTimeSettings; the file or a switch may still change
  // it.
  FSettings.ServerName = FProgram.ServiceName;
  FSettings.ServerDescription = FProgram.DisplayName;
  FSettings.NoUI = FNoUI;
  FSettings.AppendToLog = FAppendToLog;
  FSettings.AllowMultipleServers = FAllowMultipleServers;
  FSettings.ShieldAppUnregistration = FShieldAppUnregistration;
  ApplySettings(FFromService ? service->Parameters : FProgram.Arguments);
  FCaption = FSettings.ServerDescription;
  SetCDBurnAreaFolder(FSettings.CDBurnFolder);
  if (FWindow) {
    if (FFromService) FWindow->HideExit();
    FWindow->setWindowTitle(QString::fromUtf8(FCaption.c_str()));
  }
  // Comes after ApplySettings and so overrides its NoUI: in a service run only the interactive
  // flag decides whether sessions are shown.
  if (FFromService) FNoUI = !service->Interactive;

  // The log needs the final server name, append choice and size limit, hence its place after the
  // settings.
  FLog.Configure(FAppDirectory, FSettings.ServerName, FAppendToLog);
  FLog.SetSizeLimit(static_cast<uint64_t>(FSettings.LogSizeLimit));
  // An exception here leaves the function before the window begins and before the engine is
  // activated.
  FLog.Open();
  if (!FTlsSetupError.empty()) WriteServerLogText(FTlsSetupError, "", "Server");
  FInitialized = true;
  // Begun ahead of the activation, whose start event may already call into the window.
  if (FWindow) FWindow->Begin();

  if (!FAllowMultipleServers && OtherServerRunning()) return;
  // Discovery answers where the server listens. Until the activation has seen the users' passwords it stays on
  // the loopback address, unless the main port listens on one anyway (it then hears only loopback senders).
  const bool mainOnLoopback = FSettings.MainAddress.rfind("127.", 0) == 0;
  if (FListenerOnLoopback != !mainOnLoopback) OpenListener(!mainOnLoopback);
  FLoopbackOnly = false;
  bool active = true;
  try {
    // The default users and procedures are in place before the ports listen: a client connecting at once finds
    // them, and never the engine's own default administrator.
    FServerEngine->ActivateServer([this] {
      // Caught inside the callback, so a failed registration is logged but does not abort the
      // activation around it.
      try {
        RegisterDefaultServerObjects(*FServerEngine, FSettings);
      } catch (const std::exception& e) {
        WriteServerLogText(e.what(), "", "Server");
      }
    });
  } catch (const std::exception&) {
    // The engine logged its own failure; the program runs on and shows the server as stopped. Discovery then
    // stays where it is: whether the users' passwords allow more was never seen.
    active = false;
  }
  // Reopens only on a change. With an empty main address and no loopback notice, true differs from
  // false and discovery moves to every address; with the notice both are true and it stays. With a
  // "127." address and no notice both are already false.
  if (active && FListenerOnLoopback != FLoopbackOnly.load()) OpenListener(FLoopbackOnly);
}

void TformMainSkelder::OpenListener(bool loopback) {
  // Set before Open, because the listener learns where to bind by calling back for this flag.
  FListenerOnLoopback = loopback;
  FListener->Open();
}

bool TformMainSkelder::IsApplicationRegistered(const std::string& applicationCode) {
  try {
    // The qualifier is needed: inside the class the plain name finds this member instead of the
    // namespace's function.
    return norvex::IsApplicationRegistered(*FProcedureHost, applicationCode);
  } catch (const std::exception& e) {
    FLog.WriteServerLogText(e.what(), "", "Server");
    return false;
  }
}

bool TformMainSkelder::EngineActive() const { return FServerEngine->Active(); }

// Opens discovery unconditionally, unlike Initialize, because StopCommand has closed it. If the
// start throws, discovery is left as it was and the error reaches the caller.
void TformMainSkelder::StartCommand() {
  FLoopbackOnly = false;
  FServerEngine->StartMainServer();
  OpenListener(FLoopbackOnly);
}

void TformMainSkelder::StopCommand() {
  // Should this throw, the listener stays open.
  FServerEngine->StopMainServer();
  FListener->Close();
}

void TformMainSkelder::ExitCommand() {
  // With a window, its own exit command takes over entirely; stopping and quitting below are for a
  // form without one.
  if (FWindow) {
    FWindow->ExitCommand();
    return;
  }
  StopCommand();
  Quit();
}

// Only asks the main loop to end and returns; teardown happens when the owner destroys the form.
void TformMainSkelder::Quit() {
  if (FQuitHandler) FQuitHandler();
  else QCoreApplication::quit();
}

// The program's own lines pass an empty address and a word such as "Server" or "DISCOVERY" in
// place of a user.
void TformMainSkelder::WriteServerLogText(const std::string& text, const std::string& clientAddress,
                                          const std::string& clientUser) {
  FLog.WriteServerLogText(text, clientAddress, clientUser);
}

}  // namespace norvex
