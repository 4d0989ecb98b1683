// The main window's "Data &Backup", "Data &Maintenance" and "Server &Log" pages.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <optional>

#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/os_system.h"
#include "hq/ui/data_set_model.h"
#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/backup_page.h"
#include "maintenance/tarnock/core/server_log_page.h"
#include "maintenance/tarnock/main_window.h"
#include "maintenance/tarnock/main_window_widgets.h"
#include "platform/dataset/data_link.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/file_dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr char kBackupWarning[] =
    "WARNING: Only the last 50 backup files (DBZ) are kept. The oldest backup file is automatically deleted "
    "when a "
    "backup is done and when the number of files exceeds 50.";
constexpr char kBackupNotice[] =
    "IMPORTANT: You are ultimately responsible for backing up your data. Backups should be copied from this "
    "computer and stored in a safe place.";
constexpr char kOptimizeText[] =
    "Optimizing the data will physically re-order the data records based upon the main index of each table "
    "in "
    "order to improve read-ahead performance and will also physically remove any empty space in the data.\n\n"
    "Note: Exclusive access to the data is required. No other program can be using the data to perform this "
    "operation.";
constexpr char kVerifyText[] =
    "Verifying the data will check the data for any corruption and indicate whether the data is valid or "
    "whether "
    "it is corrupted. Repairing a data will perform the actual repair of a data, which is primarily making "
    "sure "
    "that the data is structurally sound, and indicate whether the data was valid or whether it was "
    "corrupted.\n\nNote: Exclusive access to the data is required. No other program can be using the data to "
    "perform this operation.";

// The label has a fixed rectangle, so the text wraps within the width, but a text longer than the
// height is cut off at the bottom.
QLabel* MakeNotice(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  QLabel* label = MakeLabel(parent, name, QString::fromUtf8(text), x, y, w, h);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// Puts a line break between lines and none at the end: {"a", "", "b"} gives "a", a blank line,
// "b". The break depends on the text so far being non-empty, so empty lines at the start add
// nothing and {"", "a"} gives just "a".
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

// Creates the widgets and wires their signals; the contents come later from ShowBackupPage. The
// coordinates are fixed and line up by hand: the left group ends at 8 + 220 = 228 and the right
// column starts 8 further, at 236, while both columns end at the same height, 4 + 348 = 104 + 248
// = 352.
QWidget* tarnock::TformMain::BuildBackupPage() {
  QWidget* page = MakePage("tsBackup");

  FDataSetGroup = MakeGroup(page, "gbDataSet", " Select Data Set ", 8, 4, 220, 348);
  FBackupList = MakeList(FDataSetGroup, "lbDataSets", 10, 22, 200, 250);
  FShowAllEvents = new QCheckBox("Show All Events", FDataSetGroup);
  FShowAllEvents->setObjectName("cbShowAllEvents");
  FShowAllEvents->setGeometry(10, 280, 200, 20);
  FBackupButton = MakeButton(FDataSetGroup, "btnBackup", "Backup Data Now", 10, 308, 200);

  QGroupBox* schedule = MakeGroup(page, "gbSchedule", " Scheduled Backup ", 236, 4, 445, 96);
  FSchedule = new QPlainTextEdit(schedule);
  FSchedule->setObjectName("memoSchedule");
  FSchedule->setReadOnly(true);
  FSchedule->setGeometry(10, 22, 283, 64);
  FEditSchedule = MakeButton(schedule, "btnEditSchedule", "Edit Backup Schedule", 301, 22, 134);

  QGroupBox* archive = MakeGroup(page, "gbArchive", "Data Archive ", 236, 104, 445, 248);
  FArchives = MakeList(archive, "lbArchives", 10, 22, 240, 118);
  FViewArchive = MakeButton(archive, "btnViewArchive", "View Archive Contents", 258, 22, 177);
  FRestoreArchive = MakeButton(archive, "btnRestoreArchive", "Restore Data Archive", 258, 52, 177);
  FCopyToCD = MakeButton(archive, "btnCopyToCD", "Copy Archive File to CD", 258, 82, 177);
  FCopyToFolder = MakeButton(archive, "btnCopyToFolder", "Copy Archive File to Folder", 258, 112, 177);
  MakeNotice(archive, "lblBackupWarning", kBackupWarning, 10, 146, 425, 48);
  MakeNotice(archive, "lblBackupNotice", kBackupNotice, 10, 196, 425, 46);

  // The signal also comes when ShowBackupPage refills the list, and the flag stops that from
  // counting as a choice and starting another refill. A real choice redraws the whole page, since
  // archives, schedule and captions are read again from the backup page object. Qt passes row -1
  // when no row is current.
  connect(FBackupList, &QListWidget::currentRowChanged, this, [this](int row) {
    if (FFilling) return;
    GuardSlot([this, row] {
      FBackup->Select(row);
      ShowBackupPage();
    });
  });
  // Another archive changes only which buttons are enabled, so the lists are left alone here.
  connect(FArchives, &QListWidget::currentRowChanged, this, [this](int row) {
    if (FFilling) return;
    GuardSlot([this, row] {
      FBackup->SelectArchive(row);
      ShowBackupButtons();
    });
  });
  // A double click does not pass through the button's enabled state; ViewArchiveClicked checks the
  // selection itself.
  connect(FArchives, &QListWidget::itemDoubleClicked, this,
          [this] { GuardSlot([this] { ViewArchiveClicked(); }); });
  // setChecked in ShowBackupPage raises this signal too when it changes the state, hence the same
  // test of the flag.
  connect(FShowAllEvents, &QCheckBox::toggled, this, [this](bool checked) {
    if (FFilling) return;
    GuardSlot([this, checked] {
      FBackup->SetShowAllEvents(checked);
      ShowBackupPage();
    });
  });
  // This is the private two-argument Connect, which binds a button to a command without
  // parameters, and not the public one that opens the sessions.
  Connect(FBackupButton, &tarnock::TformMain::BackupClicked);
  Connect(FEditSchedule, &tarnock::TformMain::EditScheduleClicked);
  Connect(FViewArchive, &tarnock::TformMain::ViewArchiveClicked);
  Connect(FRestoreArchive, &tarnock::TformMain::RestoreArchiveClicked);
  Connect(FCopyToCD, &tarnock::TformMain::CopyToCDClicked);
  Connect(FCopyToFolder, &tarnock::TformMain::CopyToFolderClicked);
  return page;
}

QWidget* tarnock::TformMain::BuildMaintenancePage() {
  QWidget* page = MakePage("tsMaintenance");
  FMaintenanceList = MakeList(page, "lbMaintenanceDataSets", 8, 8, 170, 344);
  FOptimize = MakeButton(page, "btnOptimize", "Optimize Data Now", 186, 8, 150);
  FVerify = MakeButton(page, "btnVerify", "Verify Data Now", 186, 42, 150);
  FRepair = MakeButton(page, "btnRepair", "Repair Data Now", 186, 76, 150);
  MakeLabel(page, "lblMaintenanceLog", "Verify and Repair Log", 186, 112, 150);
  FMaintenanceLog = MakeList(page, "lbMaintenanceLog", 186, 132, 150, 220);
  MakeNotice(page, "lblOptimizeText", kOptimizeText, 344, 8, 337, 130);
  MakeNotice(page, "lblVerifyText", kVerifyText, 344, 146, 337, 206);

  // Choosing a data set only brings the three buttons up to date. During a refill the flag keeps
  // ShowMaintenancePage from being entered again from within itself.
  connect(FMaintenanceList, &QListWidget::currentRowChanged, this, [this] {
    if (!FFilling) ShowMaintenancePage();
  });
  // These three need a lambda each because MaintenanceClicked takes the kind of run, which the
  // shared Connect helper cannot pass.
  connect(FOptimize, &QPushButton::clicked, this,
          [this] { GuardSlot([this] { MaintenanceClicked(TMaintenanceKind::Optimize); }); });
  connect(FVerify, &QPushButton::clicked, this,
          [this] { GuardSlot([this] { MaintenanceClicked(TMaintenanceKind::Verify); }); });
  connect(FRepair, &QPushButton::clicked, this,
          [this] { GuardSlot([this] { MaintenanceClicked(TMaintenanceKind::Repair); }); });
  return page;
}

QWidget* tarnock::TformMain::BuildLogPage() {
  QWidget* page = MakePage("tsServerLog");
  // MakeGrid fills FLogData through its reference parameter. GetLogClicked dereferences it, so
  // this page must be built before that command can run.
  FLogGrid = MakeGrid(
      page, "grdServerLog",
      {"Time\t18\tTime", "Description\t30\tDescription", "User\t8\tUser", "Address\t8\tAddress",
       "Thread\t5\tThread", "Encrypted\t4\tEncrypted", "Session\t8\tSession", "Comment\t12\tComment"},
      FLogData);
  FLogGrid->setGeometry(8, 8, 673, 306);
  auto* get = MakeButton(page, "btnGetLog", "Get Log From Server", 8, 322, 160);
  FSaveLog = MakeButton(page, "btnSaveLog", "Save Log to File", 176, 322, 160);
  // There is nothing to save at first; GetLogClicked sets this again from CanSave after each
  // fetch.
  FSaveLog->setEnabled(false);
  auto* clear = MakeButton(page, "btnClearLog", "Clear the Server Log", 344, 322, 160);
  Connect(get, &tarnock::TformMain::GetLogClicked);
  Connect(FSaveLog, &tarnock::TformMain::SaveLogClicked);
  Connect(clear, &tarnock::TformMain::ClearLogClicked);
  return page;
}

// Copies the state of the backup page object into the widgets, and is called after each change
// that may touch the lists, captions or schedule.
void tarnock::TformMain::ShowBackupPage() {
  // From here until the flag is cleared, the row and check box signals raised by the filling are
  // ignored. New code that sets a selection or the check box belongs between these two lines.
  FFilling = true;
  FDataSetGroup->setTitle(QString::fromStdString(FBackup->GroupTitle()));
  FBackupButton->setText(QString::fromStdString(FBackup->BackupCaption()));
  FShowAllEvents->setChecked(FBackup->ShowAllEvents);
  FillList(FBackupList, FBackup->Entries, FBackup->EntryIndex);
  FillList(FArchives, FBackup->Archives, FBackup->ArchiveIndex);
  FSchedule->setPlainText(QString::fromStdString(Joined(FBackup->ScheduleText)));
  FFilling = false;
  FCopyToCD->setVisible(FBackup->CopyToCDVisible());
  ShowBackupButtons();
  ShowRunState();
}

void tarnock::TformMain::ShowBackupButtons() {
  // One snapshot serves all six buttons, so they agree with each other. The backup page object
  // makes the decision; the widgets only show it.
  const TBackupPage::TButtons buttons = FBackup->Buttons();
  FViewArchive->setEnabled(buttons.ViewArchive);
  FRestoreArchive->setEnabled(buttons.RestoreArchive);
  FCopyToCD->setEnabled(buttons.CopyToCD);
  FCopyToFolder->setEnabled(buttons.CopyToFolder);
  FBackupButton->setEnabled(buttons.Backup);
  FEditSchedule->setEnabled(buttons.EditSchedule);
}

// Gives an empty string when no row is current, which ShowMaintenancePage takes as "nothing
// selected". The item text is the data set name itself, so the list must show names unchanged.
std::string tarnock::TformMain::SelectedMaintenanceDataSet() const {
  QListWidgetItem* item = FMaintenanceList->currentItem();
  return item == nullptr ? std::string() : item->text().toStdString();
}

void tarnock::TformMain::ShowMaintenancePage() {
  std::vector<std::string> shown;
  for (int i = 0; i < FMaintenanceList->count(); ++i)
    shown.push_back(FMaintenanceList->item(i)->text().toStdString());
  // The list is refilled only when the names or their order differ, because a refill moves the
  // selection to the first row. With "A" and "B" shown and "B" selected, a call with the same two
  // names keeps "B"; once "C" is added, the list is refilled with row 0, "A". Without any data set
  // the row is -1.
  if (shown != FAdmin.DataSets) {
    FFilling = true;
    FillList(FMaintenanceList, FAdmin.DataSets, FAdmin.DataSets.empty() ? -1 : 0);
    FFilling = false;
  }
  // Read after the refill, as that may have changed the selection.
  const bool selected = !SelectedMaintenanceDataSet().empty();
  FOptimize->setEnabled(selected);
  FVerify->setEnabled(selected);
  FRepair->setEnabled(selected);
}

void tarnock::TformMain::BackupClicked() {
  // Goes through the stored call and not straight to the backup page, so that SetBackupCall can
  // put another in its place.
  RunWithPagesDisabled([this] { FBackupCall(); });
  ShowBackupPage();
}

void tarnock::TformMain::EditScheduleClicked() {
  // The backup page object supplies the event name and learns from the result whether the schedule
  // was saved. Without a dialog the answer is false, the same as for one closed without saving.
  FBackup->EditBackupSchedule([this](const std::string& eventName) {
    return FSeams.EditSchedule ? FSeams.EditSchedule(this, FAdmin.RemoteSession(), eventName) : false;
  });
  ShowBackupPage();
}

void tarnock::TformMain::ViewArchiveClicked() {
  const std::string archive = FBackup->SelectedArchive();
  if (archive.empty() || !FSeams.ViewArchive) return;
  // The archive is opened over the SessionSuser session, unlike the schedule dialog, which gets
  // the remote one.
  FSeams.ViewArchive(this, FAdmin.SessionSuser(), FBackup->SelectedEntry(), archive);
}

void tarnock::TformMain::RestoreArchiveClicked() {
  RunWithPagesDisabled([this] { FBackup->RestoreDataArchive(); });
  ShowBackupPage();
}

// Only the run state is shown again afterwards; the lists and their selections stay as they are.
void tarnock::TformMain::CopyToCDClicked() {
  FBackup->CopyArchiveToCD();
  ShowRunState();
}

void tarnock::TformMain::CopyToFolderClicked() {
  // Tested before the dialog opens, so nobody is asked for a folder when there is no archive to
  // copy.
  if (FBackup->SelectedArchive().empty()) return;
  // The folder is one of the server's computer: the administrator copies only on that computer's own files.
  const std::optional<std::string> folder = FileDialogs::SelectFolder("Copy archive file to folder");
  if (!folder) return;
  FBackup->CopyArchiveToFolder(*folder);
  ShowRunState();
}

// The name is read before the run starts, so the run keeps the data set chosen at the click. The
// lambda holds it by reference, which relies on the command finishing before RunWithPagesDisabled
// returns. A direct call without a selection passes an empty name on to Run.
void tarnock::TformMain::MaintenanceClicked(TMaintenanceKind kind) {
  const std::string dataSet = SelectedMaintenanceDataSet();
  RunWithPagesDisabled([this, kind, &dataSet] { FMaintenance->Run(kind, dataSet); });
}

void tarnock::TformMain::GetLogClicked() {
  // A failed fetch becomes the message line, and the steps below still run, so the grid and the
  // save button follow whatever the log object holds after the failure.
  try {
    FLog->GetLogFromServer(FAdmin.RemoteSession());
  } catch (const std::exception& error) {
    FAdmin.MessageLine = error.what();
  }
  // The table is bound before the reload, so the grid reads its rows from the log's current table.
  BindTable(*FLogData, &FLog->Table());
  ReloadGrid(*FLogData);
  FSaveLog->setEnabled(FLog->CanSave());
  ShowRunState();
}

void tarnock::TformMain::SaveLogClicked() {
  // The button is disabled in this case, but the command can also be called directly.
  if (!FLog->CanSave()) return;
  TFileDialogOptions options;
  options.Title = "Save Log to File";
  options.Filter = "Text File|*.txt";
  options.DefaultExtension = "txt";
  options.OverwritePrompt = true;
  // The dialog starts with a full path: a folder derived from the program folder, then a name made
  // from the current local time.
  options.FileName = TServerLogPage::ProposedFolder(FAdmin.Seams().ProgramFolder) + "/" +
                     TServerLogPage::ProposedFileName(LocalDateTimeNow());
  const std::optional<std::string> file = FileDialogs::Save(options);
  if (!file) return;
  std::string error;
  // A failure to write is reported in a dialog of its own, whereas errors in fetching or clearing
  // the log go to the message line.
  if (!FLog->SaveToFile(*file, error)) Dialogs::ShowError(error);
}

void tarnock::TformMain::ClearLogClicked() {
  // An empty result means success and leaves the message line alone. The grid is not touched, so
  // entries fetched earlier stay on show until the log is fetched again.
  const std::string error = ClearServerLog(FAdmin.SessionSuser());
  if (!error.empty()) FAdmin.MessageLine = error;
  ShowRunState();
}

}  // namespace norvex
