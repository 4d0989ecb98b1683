/*
 * Shows the administrator's state in a tabbed window and turns clicks into calls on it. The
 * constructor builds the widgets, then binds the tables to the grids, and Connect fills the window
 * once the server answers. A command first changes the administrator or a page object; the Show
 * functions then copy texts, lists and rows from there into the widgets, so the widgets hold no
 * state of their own that matters. During a long command a timer repeats ShowRunState, and closing
 * waits for a maintenance run to end.
 */
#include "maintenance/tarnock/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "hq/security/security_grid.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/grid_columns.h"
#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/archive_view.h"
#include "maintenance/tarnock/core/backup_page.h"
#include "maintenance/tarnock/core/server_log_page.h"
#include "maintenance/tarnock/main_window_widgets.h"
#include "platform/dataset/data_link.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

// The widgets sit at fixed coordinates made for this size: the tabs and the Exit button both end
// at x = 703, which leaves a margin of 8.
constexpr int kMinimumWidth = 711;
constexpr int kMinimumHeight = 491;
constexpr int kNoteBlinkMs = 500;

// "Encrypted" of the connections grid: a padlock for an enciphered session, nothing otherwise.
class TEncryptedDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Draws in two passes: first the ordinary cell without its text, so that selection and
  // background look like those of the other columns, then the padlock over it.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    // The text has to be read before it is cleared below; initStyleOption has just filled it from
    // the model.
    const bool encrypted = plain.text == QStringLiteral("Yes");
    plain.text.clear();
    const QWidget* view = plain.widget;
    (view != nullptr ? view->style() : QApplication::style())
        ->drawControl(QStyle::CE_ItemViewItem, &plain, painter, view);
    if (!encrypted) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect cell = option.rect;
    // Leaves 2 pixels above and below but stops at 12: a cell 14 high gives 10, one 30 high gives
    // 12. The body is then 12 wide and 8 high, set a little below the middle to leave room for the
    // arc.
    const int size = std::min(cell.height() - 4, 12);
    const QRect body(cell.center().x() - size / 2, cell.center().y() - size / 2 + size / 3, size,
                     size * 2 / 3);
    painter->setPen(QPen(QColor(120, 90, 0), 1.5));
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half circle, the
    // padlock's shackle.
    painter->drawArc(QRect(body.left() + size / 5, body.top() - size / 2, size * 3 / 5, size * 2 / 3), 0,
                     180 * 16);
    painter->fillRect(body, QColor(218, 165, 32));
    painter->drawRect(body);
    painter->restore();
  }
};

}  // namespace

// What one grid needs. The view belongs to its Qt parent; only the data source is owned here, and
// the model merely points to it.
struct tarnock::TformMain::TGrid {
  QTableView* View = nullptr;
  TDataSetModel* Model = nullptr;
  std::unique_ptr<TDataSource> Source;
};

// The order matters: BuildFrame creates the labels, lists and grid holders that the timers,
// BindTable and ShowAll use. The window is first shown with the state of an administrator that may
// not be connected yet.
tarnock::TformMain::TformMain(TAdministrator& admin, TMainWindowSeams seams, QWidget* parent)
    : QMainWindow(parent), FAdmin(admin), FSeams(std::move(seams)) {
  FBackup = std::make_unique<TBackupPage>(FAdmin);
  FMaintenance = std::make_unique<TMaintenancePage>(FAdmin);
  FLog = std::make_unique<TServerLogPage>();
  FBackupCall = [this] { FBackup->BackupDataNow(); };
  // Installed only when the caller supplies one; the destructor takes it away under the same
  // condition.
  if (FSeams.ConfirmRestore) SetRestoreConfirmationScreen(FSeams.ConfirmRestore);

  setObjectName("formMain");
  setWindowTitle("Database Administration");
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kMinimumWidth, kMinimumHeight);
  BuildFrame();

  // With interval 0 the timer fires whenever the event loop has no other events waiting. It runs
  // only inside RunWithPagesDisabled, and so shows progress only when the running command lets
  // events through.
  FLive = new QTimer(this);
  FLive->setInterval(0);
  connect(FLive, &QTimer::timeout, this, [this] { ShowRunState(); });
  FBlink = new QTimer(this);
  FBlink->setInterval(kNoteBlinkMs);
  // The dark half of the blink paints the text in the window's background colour instead of hiding
  // the label, so the label keeps its place.
  connect(FBlink, &QTimer::timeout, this, [this] {
    FBlinkOn = !FBlinkOn;
    FServicesNote->setStyleSheet(FBlinkOn ? "color: #ff8000; font-weight: bold;"
                                          : "color: palette(window); font-weight: bold;");
  });

  // The start: the hidden pages hidden, the message line empty, the panes of a window not yet connected and
  // the connections' table bound to its grid.
  SetPageVisible(FUsersPage, false);
  SetPageVisible(FConnectionsPage, false);
  SetPageVisible(FDatabasePage, false);
  // The grid holders exist only after MakeGrid has run inside BuildFrame. The log's grid gets no
  // table here.
  BindTable(*FConnectionsData, &FAdmin.Connections());
  BindTable(*FUsersData, &FAdmin.Users());
  BindTable(*FDatabasesData, &FAdmin.Databases());
  ShowAll();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // rect() is in the window's own coordinates, so its centre is half the size. For a free area
    // of 1920 by 1080 at the origin this is (959, 539) - (355, 245) = (604, 294). Without a screen
    // the window stays where it is.
    move(area.center() - rect().center());
  }
}

// The members, data sources among them, are destroyed after this body but before QWidget deletes
// the child views with their models. A model left attached would point to a destroyed source in
// between.
tarnock::TformMain::~TformMain() {
  StopNoteBlink();
  if (FSeams.ConfirmRestore) SetRestoreConfirmationScreen(nullptr);
  // The models let go of their data sources before the tables go.
  for (auto* grid : {FConnectionsData.get(), FDatabasesData.get(), FUsersData.get(), FLogData.get()})
    if (grid != nullptr) grid->Model->SetDataSource(nullptr);
}

// Wires a button to a command of the window, run inside GuardSlot. Qt does not support exceptions
// that leave a slot, so a new button should be wired here and not with a bare connect.
void tarnock::TformMain::Connect(QPushButton* button, void (tarnock::TformMain::*command)()) {
  connect(button, &QPushButton::clicked, this,
          [this, command] { GuardSlot([this, command] { (this->*command)(); }); });
}

// Builds everything at fixed places, without layouts. The pages keep the order in which they are
// added, and Connect relies on the applications being page 0.
void tarnock::TformMain::BuildFrame() {
  auto* central = new QWidget(this);
  central->setObjectName("pnlMain");
  setCentralWidget(central);

  FPages = new QTabWidget(central);
  FPages->setObjectName("pcMain");
  FPages->setGeometry(8, 8, 695, 392);
  FPages->addTab(BuildApplicationsPage(), "&Applications");
  FPages->addTab(BuildServerPage(), "&Server Information");
  FPages->addTab(BuildBackupPage(), "Data &Backup");
  FPages->addTab(BuildMaintenancePage(), "Data &Maintenance");
  FPages->addTab(BuildLogPage(), "Server &Log");
  FPages->addTab(BuildConnectionsPage(), "C&onnections");
  FPages->addTab(BuildDatabasePage(), "&Database");
  FPages->addTab(BuildUsersPage(), "&Users and Procedures");

  FMessage = MakeLabel(central, "lblMessage", QString(), 8, 406, 590, 18);
  FFilesBar = new QProgressBar(central);
  FFilesBar->setObjectName("pbFiles");
  FFilesBar->setGeometry(8, 430, 290, 18);
  FFilesBar->hide();
  FPercentBar = new QProgressBar(central);
  FPercentBar->setObjectName("pbPercent");
  FPercentBar->setGeometry(306, 430, 290, 18);
  // The percentage has a constant range, whereas ShowRunState sets the range of the files bar anew
  // each time.
  FPercentBar->setRange(0, 100);
  FPercentBar->hide();
  FExit = MakeButton(central, "btnExit", "E&xit", 607, 424, 96, 28);
  Connect(FExit, &tarnock::TformMain::ExitClicked);

  QStatusBar* status = statusBar();
  status->setObjectName("sbMain");
  status->setSizeGripEnabled(false);
  auto pane = [status](const char* name, int width) {
    auto* label = new QLabel(status);
    label->setObjectName(QString::fromLatin1(name));
    label->setMinimumWidth(width);
    label->setFrameShape(QFrame::StyledPanel);
    // The width is the stretch factor as well as the minimum, so a wider window shares the extra
    // space in about the ratio 260 : 140 : 110 : 150.
    status->addWidget(label, width);
    return label;
  };
  FServerPane = pane("pnlServer", 260);
  FModePane = pane("pnlMode", 140);
  FPortPane = pane("pnlPort", 110);
  FVersionPane = pane("pnlVersion", 150);
  // A label has no double-click signal, so eventFilter has to watch for it.
  FVersionPane->installEventFilter(this);
}

QWidget* tarnock::TformMain::BuildApplicationsPage() {
  QWidget* page = MakePage("tsApplications");
  FApplications = new QTreeWidget(page);
  FApplications->setObjectName("lbApplications");
  FApplications->setAccessibleName("Applications");
  FApplications->setGeometry(8, 8, 673, 300);
  FApplications->setColumnCount(2);
  FApplications->setHeaderHidden(true);
  // Without the branch decoration the tree looks like a flat list; a tree is used for its second
  // column.
  FApplications->setRootIsDecorated(false);
  FApplications->setColumnWidth(0, 420);
  auto* refresh = MakeButton(page, "btnRefreshApplications", "Refresh Application List", 8, 318, 180);
  Connect(refresh, &tarnock::TformMain::RefreshApplicationsClicked);
  return page;
}

// Besides placing the widgets, this fills FValueLabels, by which ShowLabels finds the value for
// each label. The caption or group title is itself the key, to the last space and colon: " Engine
// Version " is looked up with both its spaces. Changing a visible text here without the matching
// key in the administrator's Labels leaves that value blank.
QWidget* tarnock::TformMain::BuildServerPage() {
  QWidget* page = MakePage("tsServerInformation");
  FServerPage = page;
  page->installEventFilter(this);

  // A caption and the label that shows the administrator's value of that name.
  auto row = [this](QWidget* group, const char* name, const char* caption, int y, int captionWidth) {
    MakeLabel(group, (std::string("lbl") + name).c_str(), QString::fromUtf8(caption), 10, y, captionWidth);
    // With a group 240 wide and a caption of 138 the value starts at 150 and is 240 - 138 - 22 =
    // 80 wide, which leaves 10 at the right edge. The two port labels below use the same numbers.
    QLabel* value = MakeLabel(group, (std::string("val") + name).c_str(), QString(), 12 + captionWidth, y,
                              group->width() - captionWidth - 22);
    FValueLabels.emplace_back(caption, value);
  };
  // A group that shows one value under its title (the title names the value).
  auto single = [this, page](const char* name, const char* title, int x, int y, int w) {
    QGroupBox* group = MakeGroup(page, (std::string("gb") + name).c_str(), title, x, y, w, 46);
    QLabel* value = MakeLabel(group, (std::string("val") + name).c_str(), QString(), 10, 20, w - 20);
    FValueLabels.emplace_back(title, value);
  };

  QGroupBox* connection = MakeGroup(page, "gbConnectionSettings", "Connection Settings ", 8, 4, 240, 142);
  const char* const kPortCaptions[] = {"Main Port:", "Admin Port:"};
  // The ports are looked up without the colon that their captions show, so row() cannot serve
  // them.
  const char* const kPortNames[] = {"Main Port", "Admin Port"};
  for (int i = 0; i < 2; ++i) {
    MakeLabel(connection, i == 0 ? "lblMainPort" : "lblAdminPort", kPortCaptions[i], 10, 20 + 24 * i, 138);
    QLabel* value =
        MakeLabel(connection, i == 0 ? "valMainPort" : "valAdminPort", QString(), 150, 20 + 24 * i, 80);
    FValueLabels.emplace_back(kPortNames[i], value);
  }
  row(connection, "MaxConnections", "Maximun Connections:", 68, 138);
  row(connection, "DenyLogins", "Deny Logins:", 92, 138);
  row(connection, "ConnectionTimeout", "Connection Timeout:", 116, 138);

  QGroupBox* dead = MakeGroup(page, "gbDeadSession", " Dead Session ", 8, 150, 240, 94);
  row(dead, "CleanupInterval", "Cleanup Interval:", 20, 136);
  row(dead, "Expiration", "Expiration:", 44, 136);
  row(dead, "MaximumNumber", "Maximum Number:", 68, 136);
  single("TempDirectory", "Temporary File Directory ", 8, 248, 240);

  single("UpTime", " Server Up Time ", 256, 4, 236);
  single("EngineVersion", " Engine Version ", 256, 54, 236);
  QGroupBox* sessions =
      MakeGroup(page, "gbConnectionInformation", " Connection Information ", 256, 104, 236, 70);
  row(sessions, "TotalSessions", "Total Sessions:", 20, 156);
  row(sessions, "ConnectedSessions", "Total Connected Sessions:", 44, 156);
  QGroupBox* names = MakeGroup(page, "gbComputerNames", "Computer Names ", 256, 178, 236, 70);
  row(names, "ThisComputer", "This Computer:", 20, 110);
  row(names, "DatabaseServer", "Database Server:", 44, 110);
  single("AdminVersion", " DB Admin Version ", 256, 252, 236);

  auto* edit = MakeButton(page, "btnEditServerSettings", "&Edit Server Settings", 500, 8, 181);
  Connect(edit, &tarnock::TformMain::EditServerSettingsClicked);
  auto* refresh = MakeButton(page, "btnRefreshServerInformation", "Refresh Server Information", 500, 44, 181);
  Connect(refresh, &tarnock::TformMain::RefreshServerInformationClicked);
  // Starts hidden and shows only while StartNoteBlink is in effect. The button below it is shown
  // by ShowAll when the administrator's ServicesVisible is set.
  FServicesNote = MakeLabel(page, "lblServicesNote", "Vista Users: Click on blinking orange item below", 500,
                            84, 181, 40);
  FServicesNote->setWordWrap(true);
  FServicesNote->hide();
  FServicesButton = MakeButton(page, "btnWindowsServices", "Windows Services", 500, 128, 181);
  FServicesButton->hide();
  Connect(FServicesButton, &tarnock::TformMain::WindowsServicesClicked);
  return page;
}

QWidget* tarnock::TformMain::BuildConnectionsPage() {
  QWidget* page = MakePage("tsConnections");
  FConnectionsPage = page;
  // Each column is given as field, width in characters and title, separated by tabs.
  FConnectionsGrid =
      MakeGrid(page, "grdConnections",
               {"Encrypted\t4\tType", "IP Address\t17\tIP Address", "Connection Name\t25\tConnection Name",
                "Created On\t24\tCreated On", "Last Connected\t25\tLast Connected"},
               FConnectionsData);
  FConnectionsGrid->setGeometry(8, 8, 673, 306);
  // The delegate is tied to column 0, so "Encrypted" must stay first in the list above. The view
  // does not take ownership of a delegate; as its parent the grid deletes it.
  FConnectionsGrid->setItemDelegateForColumn(0, new TEncryptedDelegate(FConnectionsGrid));
  auto* refresh = MakeButton(page, "btnRefreshConnections", "Refresh Connection Information", 8, 322, 200);
  Connect(refresh, &tarnock::TformMain::RefreshConnectionsClicked);
  return page;
}

QWidget* tarnock::TformMain::BuildDatabasePage() {
  QWidget* page = MakePage("tsDatabase");
  FDatabasePage = page;
  MakeLabel(page, "lblAllDatabases", "All Databases", 8, 4, 420);
  // The callback refills the list of authorized users for the database that becomes current. That
  // list is created further down, which is early enough because the grid gets its table only in
  // BindTable.
  FDatabasesGrid = MakeGrid(page, "grdDatabases",
                            {"Name\t13\tName", "Description\t28\tDescription", "Data Path\t23\tData Path"},
                            FDatabasesData, [this] { ShowDatabaseUsers(); });
  FDatabasesGrid->setGeometry(8, 24, 420, 326);
  MakeLabel(page, "lblAuthorizedUsers", "Authorized Users", 436, 4, 245);
  FDatabaseUsers = MakeList(page, "lbDatabaseUsers", 436, 24, 245, 326);
  return page;
}

QWidget* tarnock::TformMain::BuildUsersPage() {
  QWidget* page = MakePage("tsUsersAndProcedures");
  FUsersPage = page;
  MakeLabel(page, "lblAllUsers", "All User Accounts", 8, 4, 673);
  FUsersGrid = MakeGrid(page, "grdUsers",
                        {"User\t11\tUser", "Description\t25\tDescription", "Administrator\t8\tAdmin",
                         "Max Connections\t12\tMax Connections"},
                        FUsersData);
  FUsersGrid->setGeometry(8, 24, 673, 150);
  MakeLabel(page, "lblProcedures", "Procedures", 8, 182, 330);
  FProcedures = MakeList(page, "lbProcedures", 8, 202, 330, 148);
  MakeLabel(page, "lblProcedureUsers", "Authorized Users", 346, 182, 335);
  FProcedureUsers = MakeList(page, "lbProcedureUsers", 346, 202, 335, 148);
  connect(FProcedures, &QListWidget::currentRowChanged, this, [this](int) {
    // The signal also comes while ShowAll fills the list. Those are dropped, and ShowAll asks for
    // the users once at the end, which saves needless calls to the server.
    if (!FFilling) GuardSlot([this] { ShowProcedureUsers(); });
  });
  return page;
}

// Creates the holder in the caller's field, then the view, the model and a source without data.
// The grid stays empty until the source is given a table and the model the source, as BindTable
// does.
QTableView* tarnock::TformMain::MakeGrid(QWidget* parent, const char* name, const std::vector<std::string>& columns,
                                std::unique_ptr<TGrid>& grid, std::function<void()> onRecordChanged) {
  grid = std::make_unique<TGrid>();
  grid->View = new QTableView(parent);
  grid->View->setObjectName(QString::fromLatin1(name));
  grid->Model = new TDataSetModel(grid->View);
  grid->Model->SetColumns(columns);
  // Log entries and sessions are moments: their date-times show the time of day too.
  grid->Model->SetDateTimeFormat("ddddd tt");
  grid->Source = std::make_unique<TDataSource>(nullptr);
  QTableView* view = grid->View;
  ::norvex::BindGrid(view, grid->Model, std::move(onRecordChanged));
  const int character = view->fontMetrics().averageCharWidth();
  // With characters 6 pixels wide, a column of 17 becomes 17 * 6 + 8 = 110 pixels. A width below 1
  // counts as 1, so that the column cannot vanish.
  for (size_t i = 0; i < columns.size(); ++i)
    view->setColumnWidth(static_cast<int>(i), std::max(1, ParseGridColumn(columns[i]).Width) * character + 8);
  return view;
}

void tarnock::TformMain::BindTable(TGrid& grid, TDataSet* data) {
  // The source gets its table first, so the model already finds the data when it is attached.
  grid.Source->SetDataSet(data);
  grid.Model->SetDataSource(grid.Source.get());
}

void tarnock::TformMain::ReloadGrid(TGrid& grid) {
  // The rows are read again from the first; the first row becomes the current one.
  grid.Model->SetDataSource(nullptr);
  grid.Model->SetDataSource(grid.Source.get());
  // An empty table has no first row, so no cell is made current then.
  if (grid.Model->rowCount() > 0) grid.View->setCurrentIndex(grid.Model->index(0, 0));
}

// Searches all widgets below the tabs by object name, such as "tsDatabase"; null when there is
// none.
QWidget* tarnock::TformMain::Page(const char* objectName) const {
  return FPages->findChild<QWidget*>(QString::fromLatin1(objectName));
}

// Counts from the left: 0 is the server, 1 the mode, 2 the port, 3 the version. Any other index
// gives null.
QLabel* tarnock::TformMain::Pane(int index) const {
  QLabel* const panes[] = {FServerPane, FModePane, FPortPane, FVersionPane};
  return index >= 0 && index < 4 ? panes[index] : nullptr;
}

// Both outcomes redraw the whole window, since a failed attempt also has to show what the
// administrator holds now. The backup page is reloaded only with a connection, and before ShowAll
// so that its new contents are shown.
bool tarnock::TformMain::Connect() {
  if (!FAdmin.ConnectToDatabaseServer()) {
    ShowAll();
    return false;
  }
  FBackup->Reload();
  ShowAll();
  FPages->setCurrentIndex(0);
  return true;
}

// Also runs before there is a connection, so what it calls must cope with empty lists. The two
// user lists ask the server only while the session is active.
void tarnock::TformMain::ShowAll() {
  ShowPanes();
  ShowLabels();
  ShowApplications();
  ShowGrids();
  FServicesButton->setVisible(FAdmin.ServicesVisible);
  FFilling = true;
  FillList(FProcedures, FAdmin.Procedures, FAdmin.Procedures.empty() ? -1 : 0);
  FFilling = false;
  ShowProcedureUsers();
  ShowBackupPage();
  ShowMaintenancePage();
  ShowRunState();
}

void tarnock::TformMain::ShowPanes() {
  FServerPane->setText(QString::fromStdString(FAdmin.Panes.Server));
  FModePane->setText(QString::fromStdString(FAdmin.Panes.Mode));
  FPortPane->setText(QString::fromStdString(FAdmin.Panes.Port));
  FVersionPane->setText(QString::fromStdString(FAdmin.Panes.Version));
}

void tarnock::TformMain::ShowLabels() {
  for (const auto& [name, label] : FValueLabels) {
    const auto found = FAdmin.Labels.find(name);
    // A name without a value clears its label, so nothing old stays visible.
    label->setText(found == FAdmin.Labels.end() ? QString() : QString::fromStdString(found->second));
  }
}

void tarnock::TformMain::ShowApplications() {
  // Keeps the list from sending signals while it is cleared and refilled.
  const QSignalBlocker block(FApplications);
  FApplications->clear();
  // Each line is "description TAB code": the two parts in two aligned columns.
  for (const std::string& line : FAdmin.Applications) {
    const size_t tab = line.find('\t');
    auto* item = new QTreeWidgetItem(FApplications);
    // Without a tab, substr(0, npos) takes the whole line and the second column stays empty.
    item->setText(0, QString::fromStdString(line.substr(0, tab)));
    if (tab != std::string::npos) item->setText(1, QString::fromStdString(line.substr(tab + 1)));
  }
  const int index = FAdmin.ApplicationIndex;
  // An index outside the list, such as -1, leaves no application selected.
  if (index >= 0 && index < FApplications->topLevelItemCount())
    FApplications->setCurrentItem(FApplications->topLevelItem(index));
}

void tarnock::TformMain::ShowGrids() {
  ReloadGrid(*FConnectionsData);
  ReloadGrid(*FUsersData);
  ReloadGrid(*FDatabasesData);
  // Called directly because an empty table selects no row in ReloadGrid, and the users of an
  // earlier database would otherwise stay in the list.
  ShowDatabaseUsers();
}

void tarnock::TformMain::ShowDatabaseUsers() {
  const std::string database =
      FDatabasesData->Model->RowFieldText(FDatabasesData->Model->CurrentRow(), "Name");
  std::vector<std::string> users;
  // Without a current database or an active session the list is simply emptied, with no call to
  // the server.
  if (!database.empty() && FAdmin.RemoteSession().Active()) users = FAdmin.DatabaseUsers(database);
  FillList(FDatabaseUsers, users, users.empty() ? -1 : 0);
}

void tarnock::TformMain::ShowProcedureUsers() {
  QListWidgetItem* current = FProcedures->currentItem();
  std::vector<std::string> users;
  if (current != nullptr && FAdmin.RemoteSession().Active())
    users = FAdmin.ProcedureUsers(current->text().toStdString());
  FillList(FProcedureUsers, users, users.empty() ? -1 : 0);
}

// Copies the message line and the maintenance run's progress into the widgets. The live timer
// calls it over and over, so it must stay cheap and must not start commands.
void tarnock::TformMain::ShowRunState() {
  FMessage->setText(QString::fromStdString(FAdmin.MessageLine));
  const TMaintenancePage& run = *FMaintenance;
  FFilesBar->setVisible(run.ProgressVisible);
  FPercentBar->setVisible(run.ProgressVisible);
  // A range of 0 to 0 would turn the bar into Qt's busy indicator, so the maximum is at least 1.
  // The value is capped because QProgressBar ignores one outside its range: 6 of 5 files shows as
  // 5.
  FFilesBar->setRange(0, std::max(run.FileMax, 1));
  FFilesBar->setValue(std::min(run.FileProgress, std::max(run.FileMax, 1)));
  FPercentBar->setValue(std::clamp(run.Percent, 0, 100));
  // Only a changed number of lines refills the log; refilling at every tick would disturb the
  // user's scrolling and selection.
  if (FMaintenanceLog->count() != static_cast<int>(run.Log.size()))
    FillList(FMaintenanceLog, run.Log, run.LogIndex);
}

// Runs a long command in the window's own thread. With the tabs disabled no second command can be
// started from a page; the Exit button lies outside them and still works, which is why closeEvent
// checks for a running maintenance. The local object restores the window at the end, also when the
// command throws.
void tarnock::TformMain::RunWithPagesDisabled(const std::function<void()>& command) {
  struct TEnableAgain {
    tarnock::TformMain* Window;
    ~TEnableAgain() {
      Window->FLive->stop();
      Window->FPages->setEnabled(true);
      // One more update after the timer has stopped, as its last tick may have come before the
      // command's final changes.
      Window->ShowRunState();
    }
  };
  FPages->setEnabled(false);
  FLive->start();
  TEnableAgain enable{this};
  command();
}

void tarnock::TformMain::SetPageVisible(QWidget* page, bool visible) {
  FPages->setTabVisible(FPages->indexOf(page), visible);
}

bool tarnock::TformMain::PageVisible(QWidget* page) const { return FPages->isTabVisible(FPages->indexOf(page)); }

// The connections page alone decides the direction, and all three pages follow it. If
// ToggleUsersPage has shown only the users page, the next double click here shows all three
// instead of hiding that one.
void tarnock::TformMain::ToggleHiddenPages() {
  const bool show = !PageVisible(FConnectionsPage);
  SetPageVisible(FConnectionsPage, show);
  SetPageVisible(FDatabasePage, show);
  SetPageVisible(FUsersPage, show);
}

void tarnock::TformMain::ToggleUsersPage() { SetPageVisible(FUsersPage, !PageVisible(FUsersPage)); }

// Receives the events of the version pane and the server page, where the filter is installed. True
// marks a double click as handled, so the widget does not get it; everything else goes on to the
// base class.
bool tarnock::TformMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == FVersionPane) {
      ToggleHiddenPages();
      return true;
    }
    if (watched == FServerPage) {
      ToggleUsersPage();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void tarnock::TformMain::RefreshApplicationsClicked() {
  FAdmin.LoadApplications();
  ShowApplications();
  ShowRunState();
}

void tarnock::TformMain::RefreshServerInformationClicked() {
  FAdmin.LoadSettingsLabels();
  FAdmin.LoadStatusLabels();
  ShowLabels();
  ReloadGrid(*FConnectionsData);
}

// Like the refresh of the server information, but without reading the settings again.
void tarnock::TformMain::RefreshConnectionsClicked() {
  FAdmin.LoadStatusLabels();
  ShowLabels();
  ReloadGrid(*FConnectionsData);
}

void tarnock::TformMain::EditServerSettingsClicked() {
  // A missing dialog, or one that returns false, leaves the page as it is.
  if (!FSeams.EditServerSettings || !FSeams.EditServerSettings(this, FAdmin.RemoteSession())) return;
  RefreshServerInformationClicked();
}

void tarnock::TformMain::StartNoteBlink() {
  // Starts in the lit half, so the note is seen at once; the first tick after 500 ms turns it
  // dark.
  FBlinkOn = true;
  FServicesNote->setStyleSheet("color: #ff8000; font-weight: bold;");
  FServicesNote->show();
  FBlink->start();
}

// Called after the console, on closing and from the destructor, so it may well run when nothing
// blinks; stopping and hiding again does no harm.
void tarnock::TformMain::StopNoteBlink() {
  if (FBlink != nullptr) FBlink->stop();
  if (FServicesNote != nullptr) FServicesNote->hide();
}

void tarnock::TformMain::WindowsServicesClicked() {
  StartNoteBlink();
  // Ends the blinking on every way out, also when the console throws.
  struct TStopAgain {
    tarnock::TformMain* Window;
    ~TStopAgain() { Window->StopNoteBlink(); }
  } stop{this};
  // The console may stop the server: a reload that fails tells so in the message line.
  const auto reload = [this] {
    try {
      RefreshConnectionsClicked();
    } catch (const std::exception& error) {
      FAdmin.MessageLine = error.what();
    }
    // The refresh itself does not touch the message line, so an error text appears only through
    // this call.
    ShowRunState();
  };
  reload();
  if (FSeams.ServicesConsole) FSeams.ServicesConsole(this);
  reload();
}

void tarnock::TformMain::ExitClicked() { close(); }

// Asks the administrator to exit only when the window really closes; a refused close leaves the
// connection to the running maintenance alone.
void tarnock::TformMain::closeEvent(QCloseEvent* event) {
  // A running maintenance run goes to its end first; the window closes after it.
  if (FMaintenance->Running()) {
    event->ignore();
    // The zero timer puts the new close off until control is back in the event loop, so the window
    // does not close from inside the run's own callback. With the window as context, the call is
    // dropped if the window is gone by then.
    FMaintenance->CloseWhenIdle([this] { QTimer::singleShot(0, this, [this] { close(); }); });
    return;
  }
  StopNoteBlink();
  FLive->stop();
  FAdmin.Exit();
  // Comes after Exit so that the panes show the state it left.
  ShowPanes();
  event->accept();
}

void BringToFront(QWidget& window) {
  // Raising does not restore a minimized window, so that has to happen first.
  if (window.isMinimized()) window.showNormal();
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace norvex
