#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hq/findserver/find_server.h"

namespace norvex {

class ISchemaProgress;
class TNORVEXParams;
class TNORVEXSession;

// The data creator's command line (the words after the program's name):
//   1 "install" (exactly): unattended when a data path is known;
//   2 "-n" (any case): the name "ZUL Data", fixed, and the path "Data"; registration and set-up only;
//     "import" (any case): report files only; empty: everything;
//   3, 4: the proposed data name and data path (the path dropped without a name).
struct TDataCreatorArguments {
  bool Unattended = false;
  std::string Mode;  // word 2 as given
  std::string DataName;
  std::string DataPath;
  bool NameFixed = false;  // "-n"

  static TDataCreatorArguments Parse(const std::vector<std::string>& words);
  bool ImportOnly() const;
  bool MakesTables() const { return Mode.empty(); }
};

// The server as the data creator reaches it: one remote session in set-up mode on this computer.
class IDataCreatorServer {
 public:
  virtual ~IDataCreatorServer() = default;
  // Finds the server and connects; false with the reason in message. isLocal tells whether the server runs on
  // this computer.
  virtual bool Connect(std::string& message, bool& isLocal) = 0;
  // The session's remote parameters: what a call sends and, after it, what the server answered.
  virtual TNORVEXParams& Params() = 0;
  // Calls the server procedure with the parameters; raises on failure, leaving them as they were sent.
  virtual void Call(const std::string& procedure) = 0;
};

// The real server: the remote session "SessionSuser" (address "127.0.0.1", buffers flushed after every
// write), connected through discovery as the set-up user of the application "ZUL".
class TSessionSuserServer : public IDataCreatorServer {
 public:
  explicit TSessionSuserServer(TFindServerSeams seams = DefaultFindServerSeams());
  ~TSessionSuserServer() override;
  bool Connect(std::string& message, bool& isLocal) override;
  TNORVEXParams& Params() override;
  void Call(const std::string& procedure) override;
  TNORVEXSession& Session() { return *FSession; }

 private:
  TFindServerSeams FSeams;
  std::unique_ptr<TNORVEXSession> FSession;
};

// Imports the report files of the list (full paths) into the system database "SystemDatabase" of the session
// "RemoteSession": each report into the folder its file names, else into the folder of that number; each
// file deleted after its import when asked. True when anything was imported.
using TReportImportCall =
    std::function<bool(const std::vector<std::string>& files, int32_t folder, bool deleteFiles)>;

// The work of the data creator, free of widgets. Messages go through Dialogs; the log lines go to OnLog.
class TDataCreator {
 public:
  struct TSeams {
    IDataCreatorServer* Server = nullptr;
    // The progress of the company tables; null: none shown.
    ISchemaProgress* Progress = nullptr;
    TReportImportCall ImportReports;
  };

  TDataCreator(TDataCreatorArguments arguments, TSeams seams);

  const TDataCreatorArguments& Arguments() const { return FArguments; }
  const std::vector<std::string>& Log() const { return FLog; }
  std::function<void(const std::string& line)> OnLog;

  // Connects and tells whether the server runs on this computer; otherwise warns (the connection's message is
  // logged in both cases).
  bool CheckServerIsLocal();

  // Checks the name and the path, then registers, sets up, makes the tables and imports as the mode says.
  // False when the name or the path was refused (nothing was called) or when an error ended the work (shown
  // and written to standard error).
  bool CreateNewDatabase(const std::string& dataName, const std::string& dataPath);

  bool RegisterApplication();
  void SetupServerDatabase(const std::string& dataName, const std::string& dataPath);
  void ImportNewReports();

  // Whether a name or path was refused, or an error ended the work, and the work has not run since.
  bool Failed() const { return FFailed; }

  // The refusal of a data path or name, or empty when it is acceptable.
  static std::string CheckDataPath(const std::string& dataPath);
  static std::string CheckDataName(const std::string& dataName);

  // Appends a line to the log.
  void AddLog(const std::string& line);

 private:
  TDataCreatorArguments FArguments;
  TSeams FSeams;
  std::vector<std::string> FLog;
  bool FFailed = false;
};

// The whole program's run before its event loop: the server check, then the work unattended or the window
// "Create New Database" run modally by showWindow, which answers false when it cannot show it. The exit
// status: 0 when nothing failed, 1 when the server check failed, the window could not be shown or the work
// was refused or ended by an error.
int RunDataCreator(TDataCreator& creator, const std::function<bool(TDataCreator&)>& showWindow);

inline constexpr const char* kDataCreatorTitle = "Corvessa Data Creator";
inline constexpr const char* kNotLocalWarning =
    "This program can only be run on the same computer as the Database Server (skelder.exe).";
inline constexpr const char* kBlankFieldsError = "The Data Name and Data Path cannot be blank!";
inline constexpr const char* kBadPathError = "The Data Path must be a sub-directory of c:\\Corvessa.";
inline constexpr const char* kBadNameError = "The Data Name cannot contain \\, /, : or control characters.";

}  // namespace norvex
