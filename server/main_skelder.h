#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/server_admin.h"
#include "platform/base/version_info.h"
#include "server/discovery_answer.h"
#include "server/handler_gate.h"
#include "server/server_log.h"
#include "server/session_list.h"
#include "server/tray_backend.h"
#include "server/settings.h"

namespace norvex {

class TNORVEXEngine;
struct TProcedureHost;
class TSkelderWindow;

// Whether the form has its window (application mode with a display) or none (a service, or no display).
enum class TFormUI { None, Window };

// What the entry point knows before the main form exists.
struct TSkelderProgram {
  std::string ProgramFile;  // canonical
  std::string ServiceName;  // the program file's name, upper-cased
  std::string DisplayName;
  std::vector<std::string> Arguments;  // command-line arguments 1 to the last
  bool InstallCommand = false;
};

// The start of a service run: the words it was started with and whether it may show anything.
struct TServiceStart {
  bool Interactive = false;
  std::vector<std::string> Parameters;
};

// The server program's main form without widgets: it owns the server engine component, the log file and the
// discovery listener, and hooks the engine's server events. Everything here runs on the main thread but the
// engine's events, which run on the engine's threads and touch only the log, the engine and the session queue.
// With TFormUI::Window (a QApplication must exist) it also has the server window and its tray icon; the tray
// backend given is used, else the system's.
class TformMainSkelder {
 public:
  explicit TformMainSkelder(const TSkelderProgram& program, TFormUI ui = TFormUI::None,
                            std::unique_ptr<TTrayBackend> tray = nullptr);
  ~TformMainSkelder();
  TformMainSkelder(const TformMainSkelder&) = delete;
  TformMainSkelder& operator=(const TformMainSkelder&) = delete;

  // Applies the settings, opens the log (raising its error, before the engine is touched), then activates the
  // engine and registers the default users and procedures. A failure of those two is kept from the caller:
  // the program runs on and EngineActive() tells.
  void Initialize(const TServiceStart* service);

  // The start and stop commands: the main server and the discovery listener; errors reach the caller.
  void StartCommand();
  void StopCommand();
  // Stops the main server, then ends the main loop (the form is destroyed by its owner afterwards).
  void ExitCommand();
  // Ends the main loop; the tests put their own handler in.
  void Quit();
  void SetQuitHandler(std::function<void()> handler) { FQuitHandler = std::move(handler); }

  bool EngineActive() const;
  TNORVEXEngine& ServerEngine() { return *FServerEngine; }
  TSkelderLog& Log() { return FLog; }
  const std::string& AppDirectory() const { return FAppDirectory; }
  const std::string& Caption() const { return FCaption; }
  const TVersionInfo& AppVersionInformation() const { return FAppVersionInformation; }
  bool FromService() const { return FFromService; }
  bool NoUI() const { return FNoUI; }
  TSessionList& Sessions() { return FSessions; }
  // The window, or null without one.
  TSkelderWindow* Window() { return FWindow.get(); }
  // The help file beside the program: its name without an ".exe" it may have, with ".html".
  const std::string& HelpFile() const { return FHelpFile; }

  // One information line of the program's own in the log.
  void WriteServerLogText(const std::string& text, const std::string& clientAddress,
                          const std::string& clientUser);

 private:
  void SetDesignTimeSettings();
  void HookEngineEvents();
  void HookSessionEvents();
  // Session events are shown only with a window and without NoUI.
  bool ShowsSessions() const { return FWindow != nullptr && !FNoUI; }
  void QueueDisplayItem(std::unique_ptr<TSessionDisplayItem> item);
  void ApplySettings(const std::vector<std::string>& switches);
  // (Re)opens the discovery listener, bound to the loopback address or to every address.
  void OpenListener(bool loopback);
  // The guards of the ports from the settings; the settings file's name goes into the loopback notice.
  TNORVEXServerGuard ServerGuard(const std::string& settingsFile);
  // Whether another server runs already (asked only when "Servers" is off): none is ever found.
  bool OtherServerRunning() const { return false; }
  // Asked by the discovery answer on the main thread; a registry that cannot be read answers false.
  bool IsApplicationRegistered(const std::string& applicationCode);

  const TSkelderProgram FProgram;
  std::unique_ptr<TNORVEXEngine> FServerEngine;
  std::unique_ptr<TProcedureHost> FProcedureHost;
  TSkelderLog FLog;
  std::unique_ptr<TDiscoveryListener> FListener;
  TSkelderSettings FSettings;
  TVersionInfo FAppVersionInformation;
  std::string FAppDirectory;
  std::string FTlsSetupError;  // why the server's certificate could not be made; logged once the log is open
  std::string FCaption;
  bool FFromService = false;
  std::atomic<bool> FNoUI{false};
  // The ports are held to the loopback address (built-in passwords in use), as the last start found.
  std::atomic<bool> FLoopbackOnly{false};
  // The discovery listener is bound to the loopback address; so it starts, until the settings are known.
  std::atomic<bool> FListenerOnLoopback{true};
  bool FAppendToLog = true;
  bool FAllowMultipleServers = true;
  bool FShieldAppUnregistration = false;
  bool FInitialized = false;
  std::string FHelpFile;
  std::function<void()> FQuitHandler;
  // The procedure and scheduled-event handlers inside; closed before the engine is deactivated.
  THandlerGate FHandlerGate;
  TSessionList FSessions;
  // Last: destroyed first, while the engine (deactivated by then) and the session list still exist.
  std::unique_ptr<TSkelderWindow> FWindow;
};

// The program's version record.
TVersionInfo ReadVersionInfo();

}  // namespace norvex
