#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/date_arith.h"
#include "hq/data_module.h"
#include "platform/dataset/dataset_types.h"

namespace norvex {

class EDatabaseError;
class TDataSet;
class TNORVEXDatabase;
class TNORVEXQuery;
class TNORVEXSession;
class TNORVEXTable;

// The kinds of audit row and the word each writes to Audit.Type ("Unknown" for any other value).
enum TAuditType : int { autChange = 0, autDelete = 1, autAccess = 2, autOverride = 3, autVoid = 4, autDiscard = 5 };
std::string AuditTypeWord(int kind);

// The staff password that stands for "the fingerprint reader has just verified this staff member".
extern const char kFingerprintMarker[];

// Sets the computer's clock to a local date and time; false when the system refused.
using TClockSetter = std::function<bool(const TNORVEXDateTime& local)>;
// The real one: converts through the local time zone and calls clock_settime (needs the right to set the clock).
bool SetSystemClock(const TNORVEXDateTime& local);
// The moment the clock is set to for a server time: milliseconds dropped, plus one second, carried upward.
TNORVEXDateTime ClockTimeForServerTime(const TNORVEXDateTime& serverTime);

// Starts a program without waiting for it: false with the system's reason in `error` when it cannot start.
// The child is reaped by a thread of its own, so it never lingers as a zombie.
using TProgramLauncher =
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments, std::string& error)>;
bool LaunchProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& error);

// Everything the data module reaches outside the engine; the defaults are the real ones.
struct TDataModuleSeams {
  // Finds the server and activates the session on it (default: ConnectToServer for "ZUL"). serverName is the
  // chosen server's name, message the reason when the answer is false.
  std::function<bool(TNORVEXSession& session, std::string& serverName, std::string& message)> Connect;
  TClockSetter SetClock;
  TProgramLauncher Launch;
  // The running program's file (default ProgramFilePath()) and its version text "a.b.c.build".
  std::function<std::string()> ProgramFile;
  std::function<std::string()> FileVersion;
  // The settings store's file ("\Software\Corvessa HQ\Setup"); empty: the user's own.
  std::string SettingsFile;
};
TDataModuleSeams DefaultDataModuleSeams();

// The program's data module: the remote session to the server with its two databases, the program options,
// the staff login, the permission check, the audit trail, the server's clock and the update check. The
// session is named "RemoteSession" and session names are process-wide, so one module lives at a time.
// Every call runs on the main thread.
class TDataModuleMain : public IHQDataModule {
 public:
  explicit TDataModuleMain(TDataModuleSeams seams = DefaultDataModuleSeams());
  ~TDataModuleMain() override;
  TDataModuleMain(const TDataModuleMain&) = delete;
  TDataModuleMain& operator=(const TDataModuleMain&) = delete;

  // ---- IHQDataModule ----
  // Connects and runs the update check; false (after saying why) when the program must end.
  bool StartDataModule() override;
  TNORVEXDatabase* AppDatabase() override;
  TNORVEXDatabase* SystemDatabase() override;
  std::string ServerName() override { return FServerName; }
  TNORVEXDateTime GetServerDateTime() override { return GetKDSServerDateTime(); }
  bool GetAppOptionBoolean(const std::string& name, bool defaultValue) override;
  double GetAppOptionCurrency(const std::string& name) override;
  int32_t GetAppOptionInteger(const std::string& name) override;
  std::string GetAppOptionString(const std::string& name) override;
  TNORVEXDateTime GetAppOptionDateTime(const std::string& name) override;
  void SetAppOptionBoolean(const std::string& name, bool value) override;
  void SetAppOptionCurrency(const std::string& name, double value) override;
  void SetAppOptionInteger(const std::string& name, int32_t value) override;
  void SetAppOptionString(const std::string& name, const std::string& value) override;
  void SetAppOptionDateTime(const std::string& name, const TNORVEXDateTime& value) override;
  bool CanUserDoOperation(int operation) override;
  std::string LoggedInUserName() override { return FUserName; }

  // ---- Connection ----
  // Connects the session, both databases, opens ProgramOptions and Audit once and sets the clock (when the
  // settings ask for it); false with the reason in ServerName().
  bool OpenAppConnection();
  void CloseAppConnections();
  bool ConnectToDatabase();
  TNORVEXDateTime GetKDSServerDateTime();
  // Sets the computer's clock to the server's time, only when "Set Computer Clock" is 1 in the settings.
  void SetThisComputerTimeToServer(const TNORVEXDateTime& serverTime);
  // True when Installables holds a higher build of this program.
  bool IsUpdateNeeded();

  // ---- Security ----
  bool CheckPermission(int operation, int32_t group);
  bool LoginUser(const std::string& code, const std::string& password, bool pinOnly, bool administratorOnly);
  bool CheckUserLogin(const std::string& password, std::string& code, std::string& name, int32_t& group,
                      bool pinOnly, bool administratorOnly);
  bool NoUsersYet();
  // Called by the fingerprint check when it has just verified the staff member: the next check of that code
  // with the marker passes once.
  void FingerprintVerified(const std::string& code);

  // ---- Audit ----
  // Appends an audit row stamped with the server's time; errors lose the row and are not passed on.
  void WriteAuditRecord(int kind, const std::string& tableName, const std::string& itemID,
                        const std::string& comment, const std::string& userCode, const std::string& overrideBy,
                        double amount);
  // The shared handler of edit and delete errors (tried action 1 edit, 2 delete, other "do something with").
  void TableEditError(int triedAction, const std::string& niceName, TDataAction& action, EDatabaseError& error,
                      TDataSet& dataSet);
  // The message shown when an audit row cannot be posted.
  static std::string AuditPostErrorMessage(EDatabaseError& error);
  std::string GetReportPassValue(const std::string& name);

  // ---- State ----
  const std::string& UserID() const { return FUserID; }
  int32_t UserGroup() const { return FUserGroup; }
  bool ProductionTemplateAdded() const { return FProductionTemplateAdded; }
  const std::string& LaunchErrorMessage() const { return FLaunchErrorMessage; }

  TNORVEXSession* sesAppSession() { return FSession.get(); }
  TNORVEXTable* tblProgramOptions() { return FProgramOptions.get(); }
  TNORVEXTable* tblStaff() { return FStaff.get(); }
  TNORVEXTable* tblAudit() { return FAudit.get(); }

 private:
  void MakeComponents();
  // Opens ProgramOptions when closed and finds the name on its index; the table stays open.
  bool FindOption(const std::string& name, bool refresh);
  // Writes an option's value (edit or append) and closes the table.
  void SetOptionValue(const std::string& name, const std::string& value);
  // The option's text when the row exists and is not empty.
  bool OptionText(const std::string& name, std::string& value);
  std::string SettingsFile() const;

  TDataModuleSeams FSeams;
  std::unique_ptr<TNORVEXSession> FSession;
  std::unique_ptr<TNORVEXDatabase> FDatabaseApp;
  std::unique_ptr<TNORVEXDatabase> FDatabaseSystem;
  std::unique_ptr<TNORVEXTable> FProgramOptions;
  std::unique_ptr<TNORVEXTable> FStaff;
  std::unique_ptr<TNORVEXTable> FGroups;
  std::unique_ptr<TNORVEXTable> FAudit;
  std::unique_ptr<TNORVEXQuery> FPermission;

  std::string FUserID;
  std::string FUserName;
  int32_t FUserGroup = 0;
  TNORVEXDateTime FLastLoginDateTime;
  int32_t FMainPort = 22007;
  int32_t FAdminPort = 22008;
  std::string FServerName;
  std::string FDataAlias = "ZUL Data";
  bool FProductionTemplateAdded = false;
  std::string FLaunchErrorMessage;
  std::vector<std::string> FReportPassValues;
  std::string FFingerprintCode;  // the code the fingerprint check has just verified, for one check
};

}  // namespace norvex
