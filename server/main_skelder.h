#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/version_info.h"
#include "server/discovery_answer.h"
#include "server/server_log.h"
#include "server/settings.h"

namespace norvex {

class TNORVEXEngine;
struct TProcedureHost;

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
// engine's events, which run on the engine's threads and touch only the log and the engine.
class TformMainSkelder {
 public:
  explicit TformMainSkelder(const TSkelderProgram& program);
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

  bool EngineActive() const;
  TNORVEXEngine& ServerEngine() { return *FServerEngine; }
  TSkelderLog& Log() { return FLog; }
  const std::string& AppDirectory() const { return FAppDirectory; }
  const std::string& Caption() const { return FCaption; }
  const TVersionInfo& AppVersionInformation() const { return FAppVersionInformation; }
  bool FromService() const { return FFromService; }
  bool NoUI() const { return FNoUI; }

  // One information line of the program's own in the log.
  void WriteServerLogText(const std::string& text, const std::string& clientAddress,
                          const std::string& clientUser);

 private:
  void SetDesignTimeSettings();
  void HookEngineEvents();
  void ApplySettings(const std::vector<std::string>& switches);
  // Whether another server runs already (asked only when "Servers" is off): none is ever found.
  bool OtherServerRunning() const { return false; }
  bool IsApplicationRegistered(const std::string& applicationCode) const { return false; }

  const TSkelderProgram FProgram;
  std::unique_ptr<TNORVEXEngine> FServerEngine;
  std::unique_ptr<TProcedureHost> FProcedureHost;
  TSkelderLog FLog;
  std::unique_ptr<TDiscoveryListener> FListener;
  TSkelderSettings FSettings;
  TVersionInfo FAppVersionInformation;
  std::string FAppDirectory;
  std::string FCaption;
  bool FFromService = false;
  bool FNoUI = false;
  bool FAppendToLog = true;
  bool FAllowMultipleServers = true;
  bool FShieldAppUnregistration = false;
  bool FInitialized = false;
};

// The program's version record.
TVersionInfo ReadVersionInfo();

}  // namespace norvex
