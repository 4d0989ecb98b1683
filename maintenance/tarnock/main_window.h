#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maintenance/tarnock/core/maintenance_page.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeWidget;

namespace norvex {

class TAdministrator;
class TBackupPage;
class TDataSet;
class TDataSetModel;
class TDataSource;
class TNORVEXSession;
class TServerLogPage;

// The dialogs and the service console the main window opens. Each is optional: without it the button does
// nothing (the restore question then falls back to a plain Yes/No message).
struct TMainWindowSeams {
  // "&Edit Server Settings" ("Server Settings" over the administration session): true when saved.
  std::function<bool(QWidget* owner, TNORVEXSession& remote)> EditServerSettings;
  // "Edit Backup Schedule" ("Schedule Backup" for the event): true when saved.
  std::function<bool(QWidget* owner, TNORVEXSession& remote, const std::string& eventName)> EditSchedule;
  // "View Archive Contents" (modal over the main window, showing the list of files).
  std::function<void(QWidget* owner, TNORVEXSession& suser, const std::string& dataSet,
                     const std::string& archive)>
      ViewArchive;
  // The question before "Restore Data Archive" ("Restore Confirmation"): true for "Yes".
  std::function<bool()> ConfirmRestore;
  // "Windows Services": the modal "Services" console of the server's unit.
  std::function<void(QWidget* owner)> ServicesConsole;
};

// The dialogs the program opens (empty until the dialogs are wired in).
TMainWindowSeams DefaultMainWindowSeams();

// Apart from the head-office program's main window of the same name, which a program may link beside it.
namespace tarnock {

// The administrator's main window "Database Administration": the pages, the message line, the two progress
// bars, "E&xit" and the status bar's panes. It shows what the administrator and its page classes decide; the
// page control is disabled while a backup, a restore or a maintenance run goes on.
class TformMain : public QMainWindow {
 public:
  TformMain(TAdministrator& admin, TMainWindowSeams seams, QWidget* parent = nullptr);
  ~TformMain() override;

  // Finds the server, opens both sessions and fills every page; false when there is no server to show.
  bool Connect();
  // Fills every page from what the administrator holds (after a connection or in a test).
  void ShowAll();

  // The commands of the buttons (also called by the tests).
  void RefreshApplicationsClicked();
  void RefreshServerInformationClicked();
  void EditServerSettingsClicked();
  void WindowsServicesClicked();
  void RefreshConnectionsClicked();
  void ExitClicked();
  void BackupClicked();
  void EditScheduleClicked();
  void ViewArchiveClicked();
  void RestoreArchiveClicked();
  void CopyToCDClicked();
  void CopyToFolderClicked();
  void MaintenanceClicked(TMaintenanceKind kind);
  void GetLogClicked();
  void SaveLogClicked();
  void ClearLogClicked();
  // The double clicks: the version pane toggles the three hidden pages, the "&Server Information" page
  // toggles "&Users and Procedures".
  void ToggleHiddenPages();
  void ToggleUsersPage();

  // The call "Backup Data Now" makes (the backup page's own unless a test replaces it).
  void SetBackupCall(std::function<void()> call) { FBackupCall = std::move(call); }

  TBackupPage& BackupPage() { return *FBackup; }
  TMaintenancePage& MaintenancePage() { return *FMaintenance; }
  TServerLogPage& LogPage() { return *FLog; }

  QTabWidget* Pages() const { return FPages; }
  QWidget* Page(const char* objectName) const;
  QLabel* MessageLine() const { return FMessage; }
  QProgressBar* FilesBar() const { return FFilesBar; }
  QProgressBar* PercentBar() const { return FPercentBar; }
  QLabel* VersionPane() const { return FVersionPane; }
  QLabel* Pane(int index) const;
  QPushButton* ServicesButton() const { return FServicesButton; }
  QLabel* ServicesNote() const { return FServicesNote; }
  QTimer* NoteBlinkTimer() const { return FBlink; }
  QTreeWidget* ApplicationsList() const { return FApplications; }
  QListWidget* DataSetList() const { return FBackupList; }
  QListWidget* ArchiveList() const { return FArchives; }
  QCheckBox* ShowAllEventsBox() const { return FShowAllEvents; }
  QGroupBox* DataSetGroup() const { return FDataSetGroup; }
  QPushButton* BackupButton() const { return FBackupButton; }
  QPlainTextEdit* ScheduleBox() const { return FSchedule; }
  QListWidget* MaintenanceList() const { return FMaintenanceList; }
  QListWidget* MaintenanceLog() const { return FMaintenanceLog; }
  QTableView* LogGrid() const { return FLogGrid; }
  QPushButton* SaveLogButton() const { return FSaveLog; }
  QPushButton* CopyToCDButton() const { return FCopyToCD; }
  QListWidget* DatabaseUsersList() const { return FDatabaseUsers; }
  QListWidget* ProceduresList() const { return FProcedures; }
  QListWidget* ProcedureUsersList() const { return FProcedureUsers; }
  QTableView* DatabasesGrid() const { return FDatabasesGrid; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TGrid;

  void BuildFrame();
  QWidget* BuildApplicationsPage();
  QWidget* BuildServerPage();
  QWidget* BuildBackupPage();
  QWidget* BuildMaintenancePage();
  QWidget* BuildLogPage();
  QWidget* BuildConnectionsPage();
  QWidget* BuildDatabasePage();
  QWidget* BuildUsersPage();
  void Connect(QPushButton* button, void (TformMain::*command)());

  // A grid over one of the in-memory tables, with columns "field TAB width TAB title".
  QTableView* MakeGrid(QWidget* parent, const char* name, const std::vector<std::string>& columns,
                       std::unique_ptr<TGrid>& grid, std::function<void()> onRecordChanged = nullptr);
  void BindTable(TGrid& grid, TDataSet* data);
  static void ReloadGrid(TGrid& grid);

  void ShowPanes();
  void ShowLabels();
  void ShowApplications();
  void ShowGrids();
  void ShowDatabaseUsers();
  void ShowProcedureUsers();
  void ShowBackupPage();
  void ShowBackupButtons();
  void ShowMaintenancePage();
  // The message line, the bars and the maintenance log: shown again whenever pending events run during a run.
  void ShowRunState();
  // Runs the command with the page control disabled; enabled again on every path.
  void RunWithPagesDisabled(const std::function<void()>& command);
  void SetPageVisible(QWidget* page, bool visible);
  bool PageVisible(QWidget* page) const;
  void StartNoteBlink();
  void StopNoteBlink();
  std::string SelectedMaintenanceDataSet() const;

  TAdministrator& FAdmin;
  TMainWindowSeams FSeams;
  std::unique_ptr<TBackupPage> FBackup;
  std::unique_ptr<TMaintenancePage> FMaintenance;
  std::unique_ptr<TServerLogPage> FLog;
  std::function<void()> FBackupCall;
  bool FFilling = false;  // lists are being filled: their selection signals are the window's own

  QTabWidget* FPages = nullptr;
  QWidget* FServerPage = nullptr;
  QWidget* FConnectionsPage = nullptr;
  QWidget* FDatabasePage = nullptr;
  QWidget* FUsersPage = nullptr;
  QLabel* FMessage = nullptr;
  QProgressBar* FFilesBar = nullptr;
  QProgressBar* FPercentBar = nullptr;
  QPushButton* FExit = nullptr;
  QLabel* FServerPane = nullptr;
  QLabel* FModePane = nullptr;
  QLabel* FPortPane = nullptr;
  QLabel* FVersionPane = nullptr;
  QTimer* FLive = nullptr;   // shows the run's state while pending events run
  QTimer* FBlink = nullptr;  // the note of "Windows Services"
  bool FBlinkOn = false;

  QTreeWidget* FApplications = nullptr;
  std::vector<std::pair<const char*, QLabel*>> FValueLabels;  // by the administrator's label names
  QPushButton* FServicesButton = nullptr;
  QLabel* FServicesNote = nullptr;

  QGroupBox* FDataSetGroup = nullptr;
  QListWidget* FBackupList = nullptr;
  QCheckBox* FShowAllEvents = nullptr;
  QPushButton* FBackupButton = nullptr;
  QPlainTextEdit* FSchedule = nullptr;
  QPushButton* FEditSchedule = nullptr;
  QListWidget* FArchives = nullptr;
  QPushButton* FViewArchive = nullptr;
  QPushButton* FRestoreArchive = nullptr;
  QPushButton* FCopyToCD = nullptr;
  QPushButton* FCopyToFolder = nullptr;

  QListWidget* FMaintenanceList = nullptr;
  QPushButton* FOptimize = nullptr;
  QPushButton* FVerify = nullptr;
  QPushButton* FRepair = nullptr;
  QListWidget* FMaintenanceLog = nullptr;

  QTableView* FLogGrid = nullptr;
  QPushButton* FSaveLog = nullptr;

  QTableView* FConnectionsGrid = nullptr;
  QTableView* FDatabasesGrid = nullptr;
  QListWidget* FDatabaseUsers = nullptr;
  QTableView* FUsersGrid = nullptr;
  QListWidget* FProcedures = nullptr;
  QListWidget* FProcedureUsers = nullptr;
  std::unique_ptr<TGrid> FConnectionsData, FDatabasesData, FUsersData, FLogData;
};

}  // namespace tarnock

// Brings the window to the front (a second start of the program asks for it).
void BringToFront(QWidget& window);

}  // namespace norvex
