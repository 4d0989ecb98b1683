// The data module's components, its connection to the server, the server's clock, the update check, the audit
// trail and the shared edit-error handler. Options and the staff login are in data_module_security.cpp.
#include "hq/data_module_main.h"

#include <QCoreApplication>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/engine_error.h"
#include "hq/about_program.h"
#include "hq/big_message.h"
#include "hq/findserver/find_server.h"
#include "platform/base/program_paths.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"

// POSIX leaves it to the program to declare this. LaunchProgram hands it to posix_spawn, so a
// started program inherits this one's environment.
extern char** environ;

namespace norvex {

const char kFingerprintMarker[] = "~~kdr~3NbqeXt";

namespace {

constexpr char kSetupKey[] = "\\Software\\Corvessa HQ\\Setup";

// Keeps the trailing slash, so a file name can be appended as it is: "/opt/hq/corvessahq" gives
// "/opt/hq/". A name without a slash gives an empty text, and whatever is appended is then looked
// up in the current directory.
std::string Folder(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string FileName(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Cuts at the last dot only: "a.b.c" gives "a.b". A dot in first place is part of the name, so
// ".profile" stays whole.
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::string AuditTypeWord(int kind) {
  switch (kind) {
    case autChange: return "Change";
    case autDelete: return "Delete";
    case autAccess: return "Access";
    case autOverride: return "Override";
    case autVoid: return "Void";
    case autDiscard: return "Discard";
    default: return "Unknown";
  }
}

// Time counts milliseconds from midnight, and the integer division drops the part below a second.
// 10:15:59.700 is 36959700, which becomes 36959000 and then 36960000, that is 10:16:00.000. A
// whole second moves on by one as well.
TNORVEXDateTime ClockTimeForServerTime(const TNORVEXDateTime& serverTime) {
  TNORVEXDateTime result = serverTime;
  result.Time = serverTime.Time / 1000 * 1000 + 1000;
  // 86400000 is a full day in milliseconds and no valid time of day. 23:59:59.999 on 31 December
  // 2024 reaches exactly that value, so it becomes 0 on the next date. Date is a day count, which
  // lets a plain increment cross month and year ends.
  if (result.Time >= 86400000) {
    result.Time -= 86400000;
    ++result.Date;
  }
  return result;
}

bool SetSystemClock(const TNORVEXDateTime& local) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(local.Date, year, month, day);
  DecodeTime(local.Time, hour, minute, second, msec);
  // clock_settime takes universal time: the local moment goes through the local zone, daylight saving decided
  // by the zone's rules for that moment.
  std::tm parts{};
  // std::tm counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // A zero here would declare the moment to be standard time and put a summer clock an hour off.
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  // mktime answers -1 when it cannot represent the moment. The clock is then left alone and the
  // caller gets false.
  if (seconds == static_cast<std::time_t>(-1)) return false;
  timespec moment{};
  moment.tv_sec = seconds;
  // std::tm has no field below a second, so the milliseconds travel separately: 250 becomes
  // 250000000 nanoseconds.
  moment.tv_nsec = static_cast<long>(msec) * 1000000L;
  return clock_settime(CLOCK_REALTIME, &moment) == 0;
}

bool LaunchProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& error) {
  // By convention the first word of an argument list is the program itself, so the child finds the
  // caller's arguments from position one on.
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings held by `words`. That vector must therefore neither change
  // nor go out of scope before posix_spawn has returned.
  for (std::string& word : words) argv.push_back(word.data());
  // The argument list has no length of its own; the null pointer is what ends it.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn reports an exec failure (a missing or unusable file) as its result.
  const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    // posix_spawn returns the error number instead of setting errno, so that result is what
    // strerror must be given.
    error = std::strerror(spawned);
    return false;
  }
  // Not waited for by the caller: a detached thread reaps it when it ends.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait before the child has ended, and only that case is tried
    // again. Any other failure ends the loop, since there is then no child left to wait for. The
    // thread outlives this call, which is why it holds its own copy of pid.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

TDataModuleSeams DefaultDataModuleSeams() {
  TDataModuleSeams seams;
  seams.Connect = [](TNORVEXSession& session, std::string& serverName, std::string& message) {
    bool isLocal = false;
    // ConnectToServer also fills isLocal. The seam has no place for that answer, so it is dropped
    // here.
    return ConnectToServer("ZUL", false, serverName, session, isLocal, message);
  };
  seams.SetClock = SetSystemClock;
  seams.Launch = LaunchProgram;
  seams.ProgramFile = [] { return ProgramFilePath(); };
  seams.FileVersion = [] { return CorvessaHQVersionInfo().FileVersion; };
  return seams;
}

// ---- Creation ----

TDataModuleMain::TDataModuleMain(TDataModuleSeams seams) : FSeams(std::move(seams)) {
  // Each function the caller left empty is filled in separately, so a test can replace one seam
  // and keep the others real. Calling an empty std::function would throw. SettingsFile is not
  // filled here because an empty text has a meaning of its own, resolved in SettingsFile().
  const TDataModuleSeams defaults = DefaultDataModuleSeams();
  if (!FSeams.Connect) FSeams.Connect = defaults.Connect;
  if (!FSeams.SetClock) FSeams.SetClock = defaults.SetClock;
  if (!FSeams.Launch) FSeams.Launch = defaults.Launch;
  if (!FSeams.ProgramFile) FSeams.ProgramFile = defaults.ProgramFile;
  if (!FSeams.FileVersion) FSeams.FileVersion = defaults.FileVersion;
  MakeComponents();
  FMainPort = 22007;
  FAdminPort = 22008;
  // With an error_code, exists() reports a file system failure instead of throwing it out of the
  // constructor. Such a failure counts as "not there". ProgramFile is called here, so the seams
  // must have been completed first.
  std::error_code error;
  FProductionTemplateAdded =
      std::filesystem::exists(Folder(FSeams.ProgramFile()) + "ProductionT.dll", error) && !error;
}

TDataModuleMain::~TDataModuleMain() {
  // Components go in the reverse order of their dependencies; each closes what it holds.
  try {
    // An exception that leaves a destructor ends the program through std::terminate, so both calls
    // that may meet a dead connection have a try of their own.
    FProgramOptions->Close();
  } catch (const std::exception&) {
    // Nothing to tell at the end of the program.
  }
  FPermission.reset();
  FAudit.reset();
  FGroups.reset();
  FStaff.reset();
  FProgramOptions.reset();
  FDatabaseSystem.reset();
  FDatabaseApp.reset();
  try {
    // The session goes last because the tables, the query and the databases all refer to it by its
    // name.
    FSession->SetActive(false);
  } catch (const std::exception&) {
    // A lost connection has nothing left to close.
  }
  FSession.reset();
}

// Builds the components and ties them together by name only: tables and the query name
// "AppDatabase", and both databases name "RemoteSession". Nothing is opened here, so constructing
// the module needs no server. A name changed in one place must be changed in all of them.
void TDataModuleMain::MakeComponents() {
  FSession = std::make_unique<TNORVEXSession>(nullptr);
  FSession->SetSessionName("RemoteSession");
  FSession->SetSessionType(stRemote);
  FSession->SetRemotePort(22007);
  FSession->SetRemotePing(true);
  FSession->SetKeepConnections(true);

  auto database = [this](const char* name, const char* remote) {
    auto db = std::make_unique<TNORVEXDatabase>(nullptr);
    db->SetDatabaseName(name);
    db->SetRemoteDatabase(remote);
    db->SetSessionName("RemoteSession");
    // The callback is stored inside the database it works on, so a plain pointer is enough and
    // cannot outlive its target. Ownership stays with the unique_ptr that is returned.
    TNORVEXDatabase* raw = db.get();
    db->SetInternalBeforeConnect([raw](TCustomConnection*) {
      // Runs before every connect and puts both settings back, whatever was assigned since: no
      // local directory, and the module's own session.
      raw->SetDirectory(std::string());
      raw->SetSessionName("RemoteSession");
    });
    return db;
  };
  FDatabaseApp = database("AppDatabase", "ZUL Data");
  FDatabaseSystem = database("SystemDatabase", "ZUL System Data");

  auto table = [](const char* name, const char* index) {
    auto t = std::make_unique<TNORVEXTable>(nullptr);
    t->SetSessionName("RemoteSession");
    t->SetDatabaseName("AppDatabase");
    t->SetTableName(name);
    // Audit passes an empty name and so keeps the table's default order; rows are only appended to
    // it here.
    if (index[0] != '\0') t->SetIndexName(index);
    return t;
  };
  FProgramOptions = table("ProgramOptions", "BY PROPERTY");
  FStaff = table("Staff", "By Code");
  FGroups = table("Groups", "BY NUMBER");
  FAudit = table("Audit", "");
  FPermission = std::make_unique<TNORVEXQuery>(nullptr);
  FPermission->SetSessionName("RemoteSession");
  FPermission->SetDatabaseName("AppDatabase");

  FProgramOptions->OnDeleteError = [this](TDataSet& dataSet, EDatabaseError& error, TDataAction& action) {
    // The 2 selects the word "delete" in the message. TableEditError sets the action to daAbort,
    // so the failed Delete reaches its caller as EAbort after the user has been told.
    TableEditError(2, "program setting", action, error, dataSet);
  };
  FAudit->OnPostError = [](TDataSet&, EDatabaseError& error, TDataAction& action) {
    // The post stays failed; WriteAuditRecord then discards the row and carries on.
    action = daFail;
    Dialogs::ShowInformation(AuditPostErrorMessage(error));
  };
}

TNORVEXDatabase* TDataModuleMain::AppDatabase() { return FDatabaseApp.get(); }
TNORVEXDatabase* TDataModuleMain::SystemDatabase() { return FDatabaseSystem.get(); }

std::string TDataModuleMain::SettingsFile() const {
  return FSeams.SettingsFile.empty() ? TUserRegistry::DefaultFileName() : FSeams.SettingsFile;
}

// ---- Start ----

bool TDataModuleMain::StartDataModule() {
  // Only a warning: the start goes on, and OpenAppConnection closes the session and connects
  // afresh.
  if (FDatabaseApp->Connected()) Dialogs::ShowInformation("WARNING: sesAppSession is not DISABLED! Contact support.");
  if (!OpenAppConnection()) {
    Dialogs::ShowError("Data connection error: \n" + FServerName + "\nCheck database server log for more information.");
    return false;
  }
  if (!IsUpdateNeeded()) return true;

  FLaunchErrorMessage.clear();
  const std::string program = FSeams.ProgramFile();
  std::string error;
  // The installer is expected beside the program and receives two words, "u" and the program's
  // full path. Only a failure to start is noticed here, because the launcher does not wait for the
  // installer to finish.
  if (!FSeams.Launch(Folder(program) + "gantrell", {"u", program}, error))
    FLaunchErrorMessage = error.empty() ? "The installer could not be started." : error;
  QCoreApplication::processEvents();
  // An empty message means the installer is running, so the answer false ends this program. If it
  // could not be started, the user is told and the program goes on with its present version.
  if (FLaunchErrorMessage.empty()) return false;
  Dialogs::ShowError(
      "A newer version of this software is available to be automatically installed, \r\n"
      "but the installation (Gantrell.exe) program could not be run.\r\n(" +
      FLaunchErrorMessage + ")\r\n\r\nThis program will continue to run now without updating.");
  return true;
}

bool TDataModuleMain::ConnectToDatabase() {
  std::string serverName, message;
  const bool connected = FSeams.Connect(*FSession, serverName, message);
  // FServerName has two roles: after a successful connect it holds the server's name, otherwise
  // the reason, which StartDataModule shows. A server found without a name also leaves the message
  // here.
  FServerName = connected && !serverName.empty() ? serverName : message;
  // The discovery opens its session as it likes; the module's own name is what its components use.
  return connected;
}

bool TDataModuleMain::OpenAppConnection() {
  // The search for a server starts from a closed session without an address, so nothing of an
  // earlier connection carries over into it.
  FSession->SetActive(false);
  FSession->SetRemoteAddress(std::string());
  // Holds the name for the error message and is set just before each table is opened. A failing
  // database therefore leaves it empty, and a failure while reading or setting the clock is
  // reported under "Audit", the last name set.
  std::string tableName;
  if (!ConnectToDatabase()) return false;
  bool result = false;
  try {
    FDatabaseApp->SetRemoteDatabase("ZUL Data");
    FDataAlias = "ZUL Data";
    FDatabaseSystem->SetRemoteDatabase("ZUL System Data");
    FDatabaseApp->Open();
    FDatabaseSystem->Open();
    tableName = "ProgramOptions";
    FProgramOptions->Open();
    tableName = "Audit";
    FAudit->Open();
    SetThisComputerTimeToServer(GetKDSServerDateTime());
    result = true;
  } catch (const EDatabaseError&) {
    Dialogs::ShowInformation("Database error when attempting to open " + tableName + " table.");
    result = false;
  }
  // Both tables were opened only to prove that they can be. They are closed again after success
  // and after a database error, and the methods that need them later open them on their own.
  FAudit->Close();
  FProgramOptions->Close();
  return result;
}

void TDataModuleMain::CloseAppConnections() { FSession->SetActive(false); }

TNORVEXDateTime TDataModuleMain::GetKDSServerDateTime() {
  // The same list carries the parameters in and the result out, so values left from an earlier
  // call are cleared first.
  FSession->RemoteParams().Clear();
  FSession->CallRemoteProcedure("GetDateTime");
  return FloatToDateTime(FSession->RemoteParams().ParamByName("Result")->AsDateTime());
}

void TDataModuleMain::SetThisComputerTimeToServer(const TNORVEXDateTime& serverTime) {
  // "GetDateTime" carries no time zone: a workstation in another zone would be set hours wrong, so the clock
  // is set only where the settings ask for it.
  const std::optional<int32_t> wanted = TUserRegistry(SettingsFile()).ReadInteger(kSetupKey, "Set Computer Clock");
  if (!wanted || *wanted != 1) return;
  // A refusal (no right to set the clock) changes nothing and is not an error of the start-up.
  FSeams.SetClock(ClockTimeForServerTime(serverTime));
}

// ---- Update check ----

bool TDataModuleMain::IsUpdateNeeded() {
  // Uses a session of its own with another user name, but takes address and port from the main
  // session. It can therefore run only after OpenAppConnection has found the server.
  const TDiscoverySecrets secrets = DiscoverySecrets();
  TNORVEXSession install(nullptr);
  install.SetSessionType(stRemote);
  install.SetRemoteAddress(FSession->RemoteAddress());
  install.SetRemotePort(FSession->RemotePort());
  install.SetRemoteUser("SUser");
  install.SetRemotePassword(secrets.ServerUserPassword);
  install.SetRemoteEncryption(secrets.Encrypt);
  install.SetRemoteEncryptionPassword(secrets.TransportPassword);
  // Differs from "RemoteSession" because session names are shared by the whole process. The
  // database and the table below find this session through the name.
  install.SetSessionName("AppInstall");
  TNORVEXDatabase software(nullptr);
  software.SetDatabaseName("SoftwareInstall");
  software.SetRemoteDatabase("Install");
  software.SetSessionName("AppInstall");
  software.SetKeepConnection(false);
  TNORVEXTable installables(nullptr);
  installables.SetSessionName("AppInstall");
  installables.SetDatabaseName("SoftwareInstall");
  installables.SetTableName("Installables");

  bool result = false;
  // Closes from the inside out: table, database, session. Both ways out of the method use it.
  auto close = [&] {
    installables.Close();
    software.Close();
    install.SetActive(false);
  };
  try {
    install.SetActive(true);
    installables.Open();
    // FindKey searches the current index, so this must come before it.
    installables.SetIndexName("By Program Name");
    // The key is the bare file name: "/opt/hq/corvessahq" is looked up as "corvessahq". Without
    // such a row there is no update.
    const std::string program = WithoutExtension(FileName(FSeams.ProgramFile()));
    if (installables.FindKey({Variant(program)})) {
      const std::string version = FSeams.FileVersion();
      const size_t dot = version.find_last_of('.');
      int32_t build = 0;
      if (dot != std::string::npos && TryTextToInt32(version.substr(dot + 1), build))
        result = build < installables.FieldByName("Build Number")->AsInteger();
    }
  } catch (...) {
    // StartDataModule does not catch what is thrown on from here, so a failed check reaches its
    // caller as an exception, with the extra session already closed.
    close();
    throw;
  }
  close();
  return result;
}

// ---- Audit ----

void TDataModuleMain::WriteAuditRecord(int kind, const std::string& tableName, const std::string& itemID,
                                       const std::string& comment, const std::string& userCode,
                                       const std::string& overrideBy, double amount) {
  try {
    // The table is opened for one row and closed again at the end, so it is not held open between
    // rows.
    if (!FAudit->Active()) FAudit->Open();
    FAudit->Append();
    FAudit->FieldByName("Type")->SetAsString(AuditTypeWord(kind));
    // Asks the server for its time for every row, so rows from workstations with differing clocks
    // remain comparable.
    FAudit->FieldByName("Change Date")->SetAsDateTime(DateTimeToFloat(GetServerDateTime()));
    FAudit->FieldByName("Table")->SetAsString(tableName);
    FAudit->FieldByName("Item ID")->SetAsString(itemID);
    FAudit->FieldByName("Description")->SetAsString("Program: Manager\r\n" + comment);
    FAudit->FieldByName("User Code")->SetAsString(userCode);
    FAudit->FieldByName("Override By")->SetAsString(overrideBy);
    // For other kinds, and for an amount of zero, the field is left untouched and stays empty: a
    // change written with amount 5 stores none.
    if ((kind == autDelete || kind == autVoid || kind == autDiscard) && amount != 0)
      FAudit->FieldByName("Deleted Amount")->SetAsFloat(amount);
    FAudit->Post();
  } catch (const std::exception&) {
    // The audit trail never stops the work it records: the row is lost (the post-error handler has said so).
    try {
      // Drops the half-filled row, so that the Close below does not meet a pending insert.
      FAudit->Cancel();
    } catch (const std::exception&) {
      // Nothing more can be done for a table that cannot cancel.
    }
  }
  try {
    FAudit->Close();
  } catch (const std::exception&) {
    // As above.
  }
}

// Only an ENORVEXEngineError carries a code. Any other database error, or a code not listed, gives
// the plain message without a prefix.
std::string TDataModuleMain::AuditPostErrorMessage(EDatabaseError& error) {
  std::string prefix;
  if (auto* engine = dynamic_cast<ENORVEXEngineError*>(&error)) {
    switch (engine->FErrorCode) {
      case 9729: prefix = "Duplicate Key: "; break;
      case 8961: prefix = "Header Corrupt: "; break;
      case 8962: prefix = "File Corrupt: "; break;
      case 8965: prefix = "Index Corrupt: "; break;
      case 9218: prefix = "Write Error: "; break;
      default: break;
    }
  }
  return prefix + "Could not write to audit file. \n\nUse Database Maintenance to repair your data.";
}

void TDataModuleMain::TableEditError(int triedAction, const std::string& niceName, TDataAction& action,
                                     EDatabaseError& error, TDataSet& dataSet) {
  const char* word = triedAction == 1 ? "edit" : triedAction == 2 ? "delete" : "do something with";
  // Set before any dialog, so the operation is given up silently in each of the three cases; the
  // user has heard the reason from here.
  action = daAbort;
  auto* engine = dynamic_cast<ENORVEXEngineError*>(&error);
  // An error that did not come from the engine gets 0, which matches no case below, so its own
  // text is shown.
  const int code = engine != nullptr ? engine->FErrorCode : 0;
  if (code == 10258) {
    BigMessageDlg(nullptr, "The " + niceName + " you are trying to " + word + " is currently in use by another user.\r\r",
                  bmWarning);
  } else if (code == 8708) {
    BigMessageDlg(nullptr, "The " + niceName + " you are trying to " + word + " was deleted (or changed) by another user.",
                  bmWarning);
    // The row on screen no longer matches the stored one, so the data is read again.
    dataSet.Refresh();
  } else {
    Dialogs::ShowError(error.what());
  }
}

std::string TDataModuleMain::GetReportPassValue(const std::string& name) {
  for (const std::string& line : FReportPassValues) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals < 1) continue;
    if (SameText(line.substr(0, equals), name)) return line.substr(equals + 1);
  }
  return std::string();
}

}  // namespace norvex
