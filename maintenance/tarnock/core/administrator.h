#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hq/findserver/find_server.h"
#include "maintenance/tarnock/core/admin_settings.h"

namespace norvex {

class TNORVEXSession;
class TNORVEXTable;

// What the administrator reaches outside itself; DefaultAdminSeams() gives the real ones.
struct TAdminSeams {
  // The administrator's folder (the server program "skelder" may lie in it).
  std::string ProgramFolder;
  // Discovery in set-up mode with an empty application code and the server name.
  std::function<TExecuteResult(const std::string& serverName)> Discover;
  std::function<std::string()> ThisComputerName;
  std::function<TAdminSecrets()> Secrets;
  // The administrator's own file version, and the file version of the server program beside it (empty when
  // it has none).
  std::string AdminVersion;
  std::function<std::string()> ServerFileVersion;
};
TAdminSeams DefaultAdminSeams();

// The administrator's connection to its server and the "&Applications" and "&Server Information" pages,
// without widgets: the window shows Panes, Labels, the lists and the in-memory tables. Errors are shown
// through Dialogs or put in MessageLine as the pages say. Single-threaded: every call runs on the main
// thread.
class TAdministrator {
 public:
  explicit TAdministrator(TAdminSeams seams);
  ~TAdministrator();
  TAdministrator(const TAdministrator&) = delete;
  TAdministrator& operator=(const TAdministrator&) = delete;

  // The administration session (administration port) and the server user's session (main port).
  TNORVEXSession& RemoteSession() { return *FRemoteSession; }
  TNORVEXSession& SessionSuser() { return *FSessionSuser; }

  // Finds the server, opens both sessions and shows the server's information. False (the program then ends)
  // when no server was chosen, or with the message shown when a session cannot be opened.
  bool ConnectToDatabaseServer();
  // Fills every page from the server; on an error closes RemoteSession and shows "Error retrieving server
  // information - " + the error.
  void ShowServerInformation(const std::string& serverName);

  void LoadSettingsLabels();
  void LoadStatusLabels();
  void LoadApplications();
  void LoadUsers();
  void LoadDatabases();
  // The authorised users of a database and the users allowed to run a procedure.
  std::vector<std::string> DatabaseUsers(const std::string& database);
  std::vector<std::string> ProcedureUsers(const std::string& procedure);

  // "E&xit": RemoteSession closed and the panes reset.
  void Exit();

  // The status bar.
  struct TPanes {
    std::string Server = "Server not connected";
    std::string Mode;
    std::string Port;
    std::string Version;
  } Panes;
  // Label texts by their captions ("Deny Logins:", "Total Sessions:", " DB Admin Version ", ...).
  std::map<std::string, std::string> Labels;
  std::string MessageLine;
  std::vector<std::string> Applications;  // each "description TAB code"
  int ApplicationIndex = -1;
  std::vector<std::string> DataSets;  // the server's database names
  std::vector<std::string> Procedures;
  bool RunningOnServer = false;
  bool ServicesVisible = false;  // "Windows Services"
  std::string ServerName;
  std::string ServerAddress;

  // The in-memory tables of the grids ("Memory" database, made on first use, held exclusively).
  TNORVEXTable& Connections();
  TNORVEXTable& Users();
  TNORVEXTable& Databases();

  const TAdminSeams& Seams() const { return FSeams; }

 private:
  TAdminSeams FSeams;
  std::unique_ptr<TNORVEXSession> FRemoteSession;
  std::unique_ptr<TNORVEXSession> FSessionSuser;
  std::unique_ptr<TNORVEXTable> FConnections;
  std::unique_ptr<TNORVEXTable> FUsers;
  std::unique_ptr<TNORVEXTable> FDatabases;
};

// An in-memory table of the "Memory" database, made on first use with the fields the definer adds (locale 0,
// version 1.0, index pages of 4096 bytes, BLOB blocks of 512), opened exclusively and emptied.
TNORVEXTable& MemoryTable(std::unique_ptr<TNORVEXTable>& table, const std::string& name,
                          const std::function<void(TNORVEXTable&)>& defineFields);

}  // namespace norvex
