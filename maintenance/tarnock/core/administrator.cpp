/*
 * Finds the database server, opens two sessions to it and turns its answers into the labels,
 * panes, lists and memory tables that the administrator's window shows. ConnectToDatabaseServer
 * drives the whole path: discovery gives the address and ports, the sessions are set up and
 * opened, and ShowServerInformation then runs the loaders one after another. The remote session
 * serves the administrative calls, the other one the application list. Discovery, secrets,
 * computer name and versions come in through the seams, so they can be replaced without touching
 * this logic.
 */
#include "maintenance/tarnock/core/administrator.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "hq/findserver/server_sessions.h"
#include "maintenance/tarnock/core/text_lines.h"
#include "platform/base/duration_text.h"
#include "platform/base/program_paths.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool ServerProgramBeside(const std::string& folder) {
  // An empty folder is refused first; otherwise the test would look for /skelder in the root
  // directory.
  return !folder.empty() && access((folder + "/skelder").c_str(), X_OK) == 0;
}

std::string FolderOf(const std::string& file) {
  // Gives the part before the last slash: /opt/admin/tarnock gives /opt/admin. A name without a
  // slash gives an empty folder, which ServerProgramBeside answers with false.
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace

// Wires the seams to the real program. Discovery, computer name and secrets are functions, so they
// are evaluated when called, while the program folder and the version are fixed here.
TAdminSeams DefaultAdminSeams() {
  TAdminSeams seams;
  seams.ProgramFolder = FolderOf(ProgramFilePath());
  seams.Discover = [](const std::string& serverName) {
    return Execute("", true, serverName, DefaultFindServerSeams());
  };
  seams.ThisComputerName = [] { return GetThisComputerName(); };
  seams.Secrets = [] { return LoadAdminSecrets(TUserRegistry()); };
  seams.AdminVersion = TarnockVersionInfo().FileVersion;
  // An empty answer makes ConnectToDatabaseServer fall back to the text Local when discovery
  // reports no version either.
  seams.ServerFileVersion = [] { return std::string(); };
  return seams;
}

// Hands out an open, empty table of the Memory database, creating whatever is still lacking: the
// component, the table itself, or just the open state. The caller's pointer keeps ownership, and
// the reference is good as long as that pointer holds the table.
TNORVEXTable& MemoryTable(std::unique_ptr<TNORVEXTable>& table, const std::string& name,
                          const std::function<void(TNORVEXTable&)>& defineFields) {
  if (!table) {
    table = std::make_unique<TNORVEXTable>(nullptr);
    table->SetDatabaseName("Memory");
    table->SetTableName(name);
  }
  if (!table->Active()) {
    // The table can exist although this component is closed, so the fields are defined and the
    // table created only when it is really absent.
    if (!table->Exists()) {
      table->FieldDefs().Clear();
      defineFields(*table);
      table->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
    }
    // Has to be set while the table is still closed, ahead of Open.
    table->SetExclusive(true);
    table->Open();
  }
  // Rows from earlier use go here, also when the table was already open. Callers that want to keep
  // their rows must not come this way.
  table->EmptyTable();
  return *table;
}

// Only names the sessions and fills the first labels; nothing is contacted until
// ConnectToDatabaseServer.
TAdministrator::TAdministrator(TAdminSeams seams) : FSeams(std::move(seams)) {
  FRemoteSession = std::make_unique<TNORVEXSession>(nullptr);
  FRemoteSession->SetSessionName("Remote");
  FSessionSuser = std::make_unique<TNORVEXSession>(nullptr);
  FSessionSuser->SetSessionName("SuSession");
  Labels["Database Server:"] = Panes.Server;
  // A computer name that cannot be had is reported, and construction carries on without that
  // label.
  try {
    Labels["This Computer:"] = FSeams.ThisComputerName();
  } catch (const std::exception& error) {
    Dialogs::ShowError(error.what());
  }
}

TAdministrator::~TAdministrator() {
  // The grids' tables go before the sessions they were opened in.
  FConnections.reset();
  FUsers.reset();
  FDatabases.reset();
  FSessionSuser.reset();
  FRemoteSession.reset();
}

TNORVEXTable& TAdministrator::Connections() {
  // An open table is returned as it stands, because MemoryTable would empty it. Reading the grid
  // therefore keeps its rows, and the loaders call EmptyTable themselves.
  if (FConnections && FConnections->Active()) return *FConnections;
  return MemoryTable(FConnections, "Connections", [](TNORVEXTable& t) {
    t.FieldDefs().Add("Encrypted", ftString, 3);
    t.FieldDefs().Add("Connection Name", ftString, 30);
    t.FieldDefs().Add("IP Address", ftString, 30);
    t.FieldDefs().Add("Computer Name", ftString, 30);
    t.FieldDefs().Add("Created On", ftDateTime);
    t.FieldDefs().Add("Last Connected", ftDateTime);
    t.FieldDefs().Add("Session ID", ftInteger);
  });
}

TNORVEXTable& TAdministrator::Users() {
  // Returned with its rows, for the same reason as in Connections.
  if (FUsers && FUsers->Active()) return *FUsers;
  return MemoryTable(FUsers, "Users", [](TNORVEXTable& t) {
    t.FieldDefs().Add("User", ftString, 20);
    t.FieldDefs().Add("Description", ftString, 50);
    t.FieldDefs().Add("Administrator", ftBoolean);
    t.FieldDefs().Add("Max Connections", ftInteger);
  });
}

TNORVEXTable& TAdministrator::Databases() {
  // Returned with its rows, for the same reason as in Connections.
  if (FDatabases && FDatabases->Active()) return *FDatabases;
  return MemoryTable(FDatabases, "Databases", [](TNORVEXTable& t) {
    t.FieldDefs().Add("Name", ftString, 30);
    t.FieldDefs().Add("Description", ftString, 50);
    t.FieldDefs().Add("Data Path", ftString, 100);
  });
}

// Answers false when discovery finds no address, without a message, and when a step throws, with
// one. In the second case both sessions are closed again, so a half-made connection does not
// remain.
bool TAdministrator::ConnectToDatabaseServer() {
  // Both sessions are closed before anything else, since the address, port and credentials below
  // are set anew and must apply to a fresh connection.
  FRemoteSession->SetActive(false);
  FSessionSuser->SetActive(false);
  const bool serverBeside = ServerProgramBeside(FSeams.ProgramFolder);
  try {
    // With the server program in the administrator's own folder only this computer is asked for;
    // otherwise the empty name leaves the choice to discovery.
    const TExecuteResult found = FSeams.Discover(serverBeside ? "LocalHost" : "");
    if (found.Address.empty()) return false;
    ServerName = found.ServerName;
    ServerAddress = found.Address;
    // The name as discovery reports it: this computer's own name, or a loopback address. Discovery names the
    // server beside the administrator "LocalHost" and means 127.0.0.1 by it.
    const std::string name = found.ServerName == "LocalHost" ? "127.0.0.1" : found.ServerName;
    RunningOnServer = name == FSeams.ThisComputerName() || name.rfind("127", 0) == 0;
    if (RunningOnServer)
      ServerAddress = "127.0.0.1";
    else
      ServicesVisible = false;

    // Fetched on each connection, so a changed setting takes effect at the next connect.
    const TAdminSecrets secrets = FSeams.Secrets();
    TNORVEXSession& remote = *FRemoteSession;
    remote.SetSessionType(stRemote);
    remote.SetRemoteAddress(ServerAddress);
    // The two sessions differ in their port: this one uses the administration port, the one below
    // the main port.
    remote.SetRemotePort(found.AdminPort);
    // Encryption is fixed on for this session; the Encrypt setting governs only the server user's
    // session.
    remote.SetRemoteEncryption(true);
    remote.SetRemoteEncryptionPassword(secrets.TransportPassword);
    remote.SetRemoteUser(secrets.AdminUser);
    remote.SetRemotePassword(secrets.AdminPassword);
    remote.SetRemotePing(true);
    remote.SetActive(true);

    TNORVEXSession& suser = *FSessionSuser;
    suser.SetSessionType(stRemote);
    suser.SetRemoteAddress(ServerAddress);
    suser.SetRemotePort(found.MainPort);
    suser.SetRemoteEncryption(secrets.Encrypt);
    suser.SetRemoteEncryptionPassword(secrets.TransportPassword);
    suser.SetRemoteUser(secrets.ServerUser);
    suser.SetRemotePassword(secrets.ServerPassword);
    suser.SetRemotePing(true);
    // Reached only when the administration session has opened, since a failure there throws past
    // this block.
    suser.SetActive(true);

    Labels[" DB Admin Version "] = FSeams.AdminVersion;
    // The version is taken from discovery, then from the program file if the server lies beside
    // the administrator, and finally becomes the text Local.
    std::string version = found.Version;
    if (version.empty()) {
      if (serverBeside && FSeams.ServerFileVersion) version = FSeams.ServerFileVersion();
      if (version.empty()) version = "Local";
    }
    Panes.Version = "Server: " + version;
    ShowServerInformation(found.ServerName);
    return true;
  } catch (const ENORVEXEngineError& error) {
    Dialogs::ShowInformation(
        error.FErrorCode == NORVEX_REMOTECONNECT
            ? "The Kestrane Database Server (Skelder.exe) is not running on this computer"
            : std::string(error.what()));
  } catch (const std::exception& error) {
    Dialogs::ShowInformation(error.what());
  }
  // Reached only from the handlers above, as the success path has already returned.
  FRemoteSession->SetActive(false);
  FSessionSuser->SetActive(false);
  return false;
}

// Needs both sessions open. The loaders run in sequence, and the first exception that leaves one
// skips the rest, closes the administration session and is shown; labels and tables filled before
// it keep their new contents.
void TAdministrator::ShowServerInformation(const std::string& serverName) {
  try {
    LoadSettingsLabels();
    LoadUsers();
    LoadDatabases();
    FRemoteSession->GetRemoteProcedureNames(Procedures);
    // Goes through the server user's session and handles its own errors, so a missing application
    // list does not stop the status labels below.
    LoadApplications();
    LoadStatusLabels();
    TNORVEXSession& remote = *FRemoteSession;
    // Prefers the host name and falls back to the address when no host is set.
    Panes.Server = "Connected To: " + serverName + " (" +
                   (!remote.RemoteHost().empty() ? remote.RemoteHost() : remote.RemoteAddress()) + ")";
    Labels["Database Server:"] = serverName;
    Panes.Port = !remote.RemoteService().empty() ? "Service: " + remote.RemoteService()
                                                 : "Port: " + std::to_string(remote.RemotePort());
    // Lower-casing makes the search ignore case, so a server name containing Application or
    // APPLICATION counts as application mode.
    if (Lower(remote.GetRemoteServerName()).find("application") != std::string::npos) {
      Panes.Mode = "Application Mode";
      ServicesVisible = false;
    } else {
      Panes.Mode = "Windows Service Mode";
      // The service console acts on this computer's unit: only for a server of this computer.
      ServicesVisible = RunningOnServer;
    }
  } catch (const std::exception& error) {
    FRemoteSession->SetActive(false);
    Dialogs::ShowError(std::string("Error retrieving server information - ") + error.what());
  }
}

void TAdministrator::LoadSettingsLabels() {
  bool denyLogins = false;
  uint16_t maxConnections = 0, connectTimeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
  std::string tempDirectory;
  std::vector<std::string> authorized, blocked;
  // Fills the variables above by reference. The authorized and blocked lists are demanded by the
  // call but have no label here.
  FRemoteSession->GetRemoteConfig(denyLogins, maxConnections, connectTimeout, deadInterval, deadExpires,
                                  maxDead, tempDirectory, authorized, blocked);
  Labels["Deny Logins:"] = denyLogins ? "Yes" : "No";
  Labels["Maximun Connections:"] = std::to_string(maxConnections);
  Labels["Connection Timeout:"] = std::to_string(connectTimeout) + " seconds";
  Labels["Cleanup Interval:"] = std::to_string(deadInterval) + " seconds";
  Labels["Expiration:"] = std::to_string(deadExpires) + " seconds";
  Labels["Maximum Number:"] = std::to_string(maxDead);
  Labels["Temporary File Directory "] = tempDirectory;
}

// Reloads the connection grid as well as the labels. It can be called again on its own, because
// the grid is emptied before it is filled.
void TAdministrator::LoadStatusLabels() {
  TNORVEXSession& remote = *FRemoteSession;
  Labels[" Engine Version "] = remote.GetRemoteEngineVersion();
  Labels["Main Port"] = std::to_string(remote.GetRemoteMainPort());
  Labels["Admin Port"] = std::to_string(remote.GetRemoteAdminPort());
  const int32_t count = remote.GetRemoteSessionCount();
  Labels["Total Sessions:"] = std::to_string(count);
  TNORVEXTable& connections = Connections();
  // Connections returns an open table with its old rows, so without this a second load would list
  // the sessions twice.
  connections.EmptyTable();
  for (const TServerSession& session : ReadServerSessions(remote)) {
    connections.Append();
    connections.FieldByName("Session ID")->SetAsInteger(session.SessionID);
    connections.FieldByName("Connection Name")->SetAsString(session.UserName);
    connections.FieldByName("Created On")->SetAsDateTime(session.CreatedOn);
    connections.FieldByName("Last Connected")->SetAsDateTime(session.LastConnectedOn);
    if (!session.UserAddress.empty()) {
      connections.FieldByName("Encrypted")->SetAsString(session.Encrypted ? "Yes" : "");
      connections.FieldByName("IP Address")->SetAsString(session.UserAddress);
    } else {
      connections.FieldByName("IP Address")->SetAsString("Disconnected (" + session.LastUserAddress + ")");
    }
    connections.Post();
  }
  // Back to the first row, as appending leaves the cursor on the last one.
  connections.First();
  const int64_t upTime = remote.GetRemoteUpTime();
  // An up time of -1 stands for a stopped server; the connected count is then written as 0 without
  // asking for it.
  if (upTime == -1) {
    Labels[" Server Up Time "] = "Stopped";
    Labels["Total Connected Sessions:"] = "0";
  } else {
    Labels[" Server Up Time "] = DurationToString(upTime);
    Labels["Total Connected Sessions:"] = std::to_string(remote.GetRemoteConnectedSessionCount());
  }
}

// Calls a procedure on the server and splits its Result parameter into lines. An error does not
// leave this method: its text goes to MessageLine and a single explanatory line takes the place of
// the list.
void TAdministrator::LoadApplications() {
  Applications.clear();
  ApplicationIndex = -1;
  try {
    TNORVEXSession& suser = *FSessionSuser;
    // Parameters left from an earlier call must not go along with this one.
    suser.RemoteParams().Clear();
    suser.CallRemoteProcedure("GetAppRegList");
    Applications = SplitAnswerLines(suser.RemoteParamByName("Result")->AsString());
  } catch (const std::exception& error) {
    MessageLine = error.what();
    Applications = {"Cannot get application list"};
  }
  // The first line is selected, which after an error is the explanatory one; with an empty list
  // the index stays -1.
  if (!Applications.empty()) ApplicationIndex = 0;
}

// Asks for the names first and then for each user separately, so the load costs one server call
// per user on top of the list.
void TAdministrator::LoadUsers() {
  std::vector<std::string> names;
  FRemoteSession->GetRemoteUserNames(names);
  TNORVEXTable& users = Users();
  // Needed because Users keeps the rows of an open table.
  users.EmptyTable();
  for (const std::string& name : names) {
    // The server keeps salted hashes: the password comes back empty and is not shown.
    std::string password, description;
    bool administrator = false;
    uint16_t maxConnections = 0;
    FRemoteSession->GetRemoteUser(name, password, description, administrator, maxConnections);
    users.Append();
    users.FieldByName("User")->SetAsString(name);
    users.FieldByName("Description")->SetAsString(description);
    users.FieldByName("Administrator")->SetAsBoolean(administrator);
    users.FieldByName("Max Connections")->SetAsInteger(maxConnections);
    users.Post();
  }
  users.First();
}

// Fills the grid in the same way as LoadUsers and also keeps the plain names as the data set list.
void TAdministrator::LoadDatabases() {
  std::vector<std::string> names;
  FRemoteSession->GetRemoteDatabaseNames(names);
  TNORVEXTable& databases = Databases();
  databases.EmptyTable();
  for (const std::string& name : names) {
    std::string description, path;
    FRemoteSession->GetRemoteDatabase(name, description, path);
    databases.Append();
    databases.FieldByName("Name")->SetAsString(name);
    databases.FieldByName("Description")->SetAsString(description);
    databases.FieldByName("Data Path")->SetAsString(path);
    databases.Post();
  }
  databases.First();
  // Assigned last, so if a call above throws, the previous list stays in place.
  DataSets = names;
}

// Asks the server afresh on every call and keeps nothing; errors pass to the caller.
std::vector<std::string> TAdministrator::DatabaseUsers(const std::string& database) {
  std::vector<std::string> names;
  FRemoteSession->GetRemoteDatabaseUserNames(database, names);
  return names;
}

std::vector<std::string> TAdministrator::ProcedureUsers(const std::string& procedure) {
  std::vector<std::string> names;
  FRemoteSession->GetRemoteProcedureUserNames(procedure, names);
  return names;
}

// Does nothing when the administration session is already closed, so a repeated call leaves the
// panes alone.
void TAdministrator::Exit() {
  if (FRemoteSession->Active()) {
    FRemoteSession->SetActive(false);
    Panes.Server = "Server not connected";
    Panes.Port.clear();
    Panes.Mode.clear();
  }
}

}  // namespace norvex
