/*
 * Builds the main window and takes it from start-up through login to closing. The constructor
 * makes the widgets and the fixed menu items; StartUp then starts the data module, fills the
 * shared application services, registers the centres and arms a timer whose LoginStep decides
 * whether the window may stay open. The application services and the help handler hold pointers to
 * this window, so the destructor takes them back. A marker file written in StartUp and removed in
 * closeEvent tells the next run whether this one closed properly.
 */
#include "hq/main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "engine/foundation/date_time_text.h"
#include "hq/about_program.h"
#include "hq/application_services.h"
#include "hq/center_home.h"
#include "hq/centres/center_tools.h"
#include "hq/centres/list_centres.h"
#include "hq/data_module.h"
#include "hq/help_view.h"
#include "hq/international_formats.h"
#include "hq/security_operations.h"
#include "hq/text_helpers.h"
#include "hq/ui/help_topics.h"
#include "hq/url_opener.h"
#include "platform/base/program_paths.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"


namespace norvex {

namespace {

constexpr char kTitle[] = "Corvessa Headquarters";
// Colours in the form that FromTColor converts; a Qt palette needs that conversion first.
constexpr int kRed = 2238113;
constexpr int kNavigationGrey = 10329249;
constexpr int kHelpContext = kHelpContentsTopic;

// The date, time and milliseconds all come from one clock reading, so they cannot straddle a
// second. tm counts years from 1900 and months from 0, hence the two offsets: 125 and 0 become
// January 2025.
TNORVEXDateTime LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const int msec = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  TNORVEXDateTime result;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, result.Date);
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec, msec, result.Time);
  return result;
}

// Points become pixels at 96 per inch, in whole numbers: 23 points give 30 pixels and 13 give 17.
// A pixel size keeps the text within the fixed label geometry whatever the screen's resolution
// setting.
QLabel* WhiteBoldLabel(const char* text, int points, QWidget* parent) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(points * 4 / 3);
  font.setBold(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

}  // namespace

// The order of this list is the order in which StartUp registers the centres. The lambdas capture
// nothing, so the list can be copied and kept freely.
std::vector<TCenterRegistration> StandardCenters() {
  return {[](QWidget* frame, TActionManager* manager, QObject* owner) {
            CenterHome::RegisterCenter(frame, manager, owner);
          },
          [](QWidget* frame, TActionManager* manager, QObject* owner) {
            CenterStore::RegisterCenter(frame, manager, owner);
          },
          [](QWidget* frame, TActionManager* manager, QObject* owner) {
            CenterImportBatch::RegisterCenter(frame, manager, owner);
          },
          [](QWidget* frame, TActionManager* manager, QObject* owner) {
            CenterFinancials::RegisterCenter(frame, manager, owner);
          },
          [](QWidget* frame, TActionManager* manager, QObject* owner) {
            CenterCustomerOrders::RegisterCenter(frame, manager, owner);
          },
          [](QWidget* frame, TActionManager* manager, QObject* owner) {
            CenterStaff::RegisterCenter(frame, manager, owner);
          },
          [](QWidget* frame, TActionManager* manager, QObject* owner) {
            CenterTools::RegisterCenter(frame, manager, owner);
          }};
}

std::string TformMain::WebSite() { return ProgramWebSite(); }

TformMain::TformMain(THQEnvironment environment, QWidget* parent)
    : TformAppFrame(parent), FEnvironment(std::move(environment)) {
  setObjectName(QStringLiteral("formMain"));
  MainActionManager = new TActionManager(this);
  MainActionManager->setObjectName(QStringLiteral("MainActionManager"));
  MainMenuBar = new QMenuBar(panelButtons);
  MainMenuBar->setObjectName(QStringLiteral("MainMenuBar"));
  // Keeps the bar inside panelButtons on desktops that would otherwise move it to a global menu
  // bar.
  MainMenuBar->setNativeMenuBar(false);
  QFont menuFont(QStringLiteral("Tahoma"));
  menuFont.setPixelSize(11);  // 8 points
  MainMenuBar->setFont(menuFont);
  MainMenuBar->setStyleSheet(
      QStringLiteral("QMenuBar { background: transparent; color: white; }"
                     " QMenuBar::item:selected { background: white; color: black; }"));
  auto* buttonsLayout = new QVBoxLayout(panelButtons);
  buttonsLayout->setContentsMargins(0, 0, 0, 0);
  buttonsLayout->addWidget(MainMenuBar);
  buttonsLayout->addStretch(1);

  // The menu bar's fixed items: a blank first item, a hidden ninth, Help tenth.
  auto* blank = new TCenterAction(QStringLiteral(" "), this);
  MainActionManager->SetItem(0, blank);
  auto* hidden = new TCenterAction(QString(), this);
  hidden->setVisible(false);
  MainActionManager->SetItem(9, hidden);
  HelpMenu = new QMenu(QStringLiteral("&Help"), this);
  HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
  // The member pointer is captured by value, since the action runs long after this constructor has
  // returned. Each action is a child of HelpMenu and goes away with it.
  auto addHelp = [this](const char* caption, void (TformMain::*command)()) {
    auto* action = new TCenterAction(QString::fromLatin1(caption), HelpMenu);
    action->OnExecute = [this, command] { (this->*command)(); };
    HelpMenu->addAction(action);
  };
  addHelp("Table of &Contents", &TformMain::ShowHelpContents);
  // Without a configured web site there is nothing to open: no dead links.
  if (!WebSite().empty()) {
    addHelp("Quillmark &Support on the Web", &TformMain::OpenSupportPage);
    addHelp("&Quillmark Web Site", &TformMain::OpenWebSite);
  }
  addHelp("&About...", &TformMain::ShowAbout);
  MainActionManager->SetItem(10, HelpMenu->menuAction());
  MainActionManager->OnChange = [this] { RebuildMenuBar(); };
  // The items above were set before OnChange was attached, so the bar needs this first build by
  // hand.
  RebuildMenuBar();

  // The main window's own top of the navigation panel: the product name over a red corner.
  CirclePanel3->hide();
  panelCorner = new QFrame(panelNavagation);
  panelCorner->setObjectName(QStringLiteral("panelCorner"));
  panelCorner->setGeometry(0, 0, 145, 66);
  QLabel* product = WhiteBoldLabel("Corvessa", 23, panelCorner);
  product->setObjectName(QStringLiteral("labProduct1"));
  product->setGeometry(8, 2, 137, 34);
  QLabel* headquarters = WhiteBoldLabel("Headquarters", 13, panelCorner);
  headquarters->setObjectName(QStringLiteral("labProduct2"));
  headquarters->setGeometry(8, 38, 137, 22);

  StatusPanel = new QLabel(MainStatusBar);
  StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
  StatusPanel->setFixedWidth(400);
  UserPanel = new QLabel(MainStatusBar);
  UserPanel->setObjectName(QStringLiteral("UserPanel"));
  UserPanel->setFixedWidth(150);
  MainStatusBar->addWidget(StatusPanel);
  MainStatusBar->addWidget(UserPanel);
  // The two labels cover part of the status bar and receive the mouse events there first, so each
  // needs the filter as well.
  MainStatusBar->installEventFilter(this);
  StatusPanel->installEventFilter(this);
  UserPanel->installEventFilter(this);

  TimerLogin = new QTimer(this);
  TimerLogin->setObjectName(QStringLiteral("TimerLogin"));
  TimerLogin->setInterval(500);
  // One shot only: the login must not be asked for again while its dialog is still open.
  TimerLogin->setSingleShot(true);
  connect(TimerLogin, &QTimer::timeout, this, [this] { GuardSlot([this] { LoginStep(); }); });

  // Frame: the window opens maximised.
  FNavPanelTopOffset = 81;
  resize(1024, 720);  // the size it restores to
  setWindowState(Qt::WindowMaximized);
}

TformMain::~TformMain() {
  SetHelpTopicHandler(nullptr);
  // The action manager is a child object and outlives this destructor's body. A change reported
  // after that would call RebuildMenuBar on a window already partly destroyed.
  MainActionManager->OnChange = nullptr;
  // Asks for the existing services only, so that none are created during shutdown. The data module
  // is withdrawn only if it is still this window's own.
  if (TvxApplicationServices* services = ExistingApplicationServices()) {
    services->SetStatusBar(nullptr);
    services->SetCenterLabel(nullptr);
    services->SetActionListProc(nullptr);
    if (services->DataModule() == FEnvironment.DataModule) services->SetDataModule(nullptr);
  }
}

// Rebuilds from the manager's slots in index order and skips empty ones. Clearing the bar does not
// delete the actions, which belong to other owners.
void TformMain::RebuildMenuBar() {
  MainMenuBar->clear();
  for (int i = 0; i < TActionManager::kItemCount; ++i)
    if (QAction* action = MainActionManager->Item(i)) MainMenuBar->addAction(action);
}

bool TformMain::StartUp() {
  // 2. Colours and caption.
  SetHeaderButtonColor(kRed);
  SetTopPanelColor(kRed);
  SetCornerPanelColor(kRed);
  SetDatePanelColor(kRed);
  SetButtonTextColor(0xFFFFFF);
  SetNavagationPanelColorStart(kNavigationGrey);
  SetNavagationPaneColorEnd(kNavigationGrey);
  QPalette cornerPalette = panelCorner->palette();
  cornerPalette.setColor(QPalette::Window, FromTColor(kRed));
  panelCorner->setPalette(cornerPalette);
  panelCorner->setAutoFillBackground(true);
  setWindowTitle(QString::fromLatin1(kTitle));

  // 3. Services.
  TvxApplicationServices& services = ApplicationServices();
  services.SetUserRegistryPath("\\Software\\Corvessa HQ\\Manager");
  services.SetStatusBar(MainStatusBar);
  services.SetCenterLabel(labMainCaption);
  services.SetActionListProc([this](TActionList* actions) { SetSubActions(actions); });

  // 4. The data module.
  IHQDataModule* data = FEnvironment.DataModule;
  // Leaves before any centre is registered or the marker is written, so a failed start is not
  // reported as an improper shutdown next time.
  if (data == nullptr || !data->StartDataModule()) return false;
  services.SetDataModule(data);

  // 5. to 7. Connections and options.
  services.SetDataConnection(data->AppDatabase());
  services.SetSystemDataConnection(data->SystemDatabase());
  // Keeps at most three characters: "55512" becomes "555", while a shorter or empty option stays
  // as it is.
  PhoneSettings().DefaultAreaCode = data->GetAppOptionString("Default Area Code").substr(0, 3);
  FShowShutDownMsg = data->GetAppOptionBoolean("Show Improper Shutdown Message", false);

  // 8. The centres, in menu order.
  for (const TCenterRegistration& registration : FEnvironment.Centers) registration(panelRight, MainActionManager, this);

  // 9. Exit.
  auto* exitAction = new TCenterAction(QStringLiteral("Exit"), this);
  exitAction->setObjectName(QStringLiteral("actExit"));
  exitAction->GroupIndex = 0;
  exitAction->OnExecute = [this] { close(); };
  MainActionManager->SetItem(11, exitAction);

  // 10. and 11.
  FHelpFile = HelpTopicFile(kHelpContext);
  // The Help buttons of the program's windows open their topic's page.
  SetHelpTopicHandler([this](int topic) { OpenHelpTopic(topic, this); });
  services.GoToCenter("Home", std::string(), std::string());

  // 12. The server's date.
  const TNORVEXDateTime serverNow = data->GetServerDateTime();
  labDate2->setText(QString::fromStdString(FormatDateTime(MyFormats().MyLongDateFormat, serverNow)));
  labDate1->setText(QString::fromStdString(FormatDateTime("dddd", serverNow)));

  // 13. to 15. The improper-shutdown marker: there at start only when the last run never closed this window.
  FAppPath = GetAppdataPath();
  const std::string marker = StartUpFileName();
  // Look before writing: the new marker below would otherwise be mistaken for one left by the last
  // run. The option silences only the message; the marker is written either way.
  if (std::ifstream(marker).good() && FShowShutDownMsg)
    Dialogs::ShowInformation(std::string(kTitle) + " was improperly shut down. \r\nPress OK to continue.");
  FStartUpFile.assign(1, FormatDateTime("h:nn  ss:zzz", LocalNow()) + " - Corvessa Headquarters Startup <<");
  {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    for (const std::string& line : FStartUpFile) out << line << "\r\n";
  }

  // 16.
  TimerLogin->start();
  return true;
}

void TformMain::LoginStep() {
  // Matters when the step is called directly: a timer still pending would ask for a second login.
  TimerLogin->stop();
  IHQDataModule* data = FEnvironment.DataModule;
  // An unset login function counts as a failed login. The right to run the program is checked
  // afterwards, because it depends on who logged in.
  if (!FEnvironment.UserLogin || !FEnvironment.UserLogin(this, true)) {
    close();
    return;
  }
  if (data == nullptr || !data->CanUserDoOperation(kOperationRunProgram)) {
    Dialogs::ShowWarning("Access denied.");
    close();
    return;
  }
  UserPanel->setText(QString::fromStdString(" User: " + data->LoggedInUserName()));
}

void TformMain::ShowServerName() {
  if (FEnvironment.DataModule == nullptr) return;
  StatusPanel->setText(QString::fromStdString(" Server Name: " + FEnvironment.DataModule->ServerName()));
}

void TformMain::ShowHelpContents() { OpenHelpTopic(kHelpContext, this); }

// The page name is appended directly, so the configured address has to end with a slash.
void TformMain::OpenSupportPage() { OpenInBrowser(WebSite() + "support.htm"); }

void TformMain::OpenWebSite() { OpenInBrowser(WebSite()); }

void TformMain::ShowAbout() { AboutProgram::Execute(this, false); }

void TformMain::closeEvent(QCloseEvent* event) {
  // FAppPath is empty until StartUp reaches the marker step; without the test, an earlier close
  // would try to remove a file in the root folder. A refused login also closes the window and so
  // clears the marker.
  if (!FAppPath.empty()) std::remove(StartUpFileName().c_str());
  TformAppFrame::closeEvent(event);
}

bool TformMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == MainStatusBar || watched == StatusPanel || watched == UserPanel)) {
    GuardSlot([this] { ShowServerName(); });
    // Consumes the double click; other events go on to the frame's own filter.
    return true;
  }
  return TformAppFrame::eventFilter(watched, event);
}

}  // namespace norvex
