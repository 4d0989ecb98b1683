/*
 * Shows the server's sessions, addresses and up time in a small fixed window and keeps a tray icon
 * in step with the engine. Buttons, menu items and timers call the window's command methods
 * through GuardSlot; these pass the work to the form, and ServerStarted and ServerStopped then set
 * the controls and the hint. The tray hint and icon state are shared under FIconSection. When no
 * tray is available the window switches to a fallback mode, in which it shows its own Start and
 * Stop buttons and closing it ends the program. Begin has to be called once the window is built,
 * as it starts the icon timer.
 */
#include "server/server_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "engine/components/engine_component.h"
#include "platform/base/duration_text.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"
#include "server/entry_point.h"
#include "server/main_skelder.h"

namespace norvex {

namespace {

constexpr char kStopQuestion[] =
    "There are active sessions currently connected and stopping the server will disconnect these active sessions, "
    "are you sure you want to stop the server ?";

// Draws a 16 by 16 disc on a transparent ground. An invalid mark colour, which is what a default
// QColor() is, leaves out the small square in the lower right corner.
QIcon Disc(const QColor& fill, const QColor& mark) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::black);
  painter.setBrush(fill);
  painter.drawEllipse(1, 1, 14, 14);
  if (mark.isValid()) {
    painter.setBrush(mark);
    painter.drawRect(9, 9, 6, 6);
  }
  return QIcon(pixmap);
}

// Reads the text as UTF-8 up to its first NUL byte, because it goes through c_str().
QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

QLineEdit* ReadOnlyBox(QWidget* parent, const char* name) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setReadOnly(true);
  return box;
}

}  // namespace

// Picture 0 is a green disc, 1 the same disc with a yellow mark, and any other number falls
// through to grey.
QIcon SessionPicture(int picture) {
  switch (picture) {
    case 0:
      return Disc(QColor(0, 160, 0), QColor());
    case 1:
      return Disc(QColor(0, 160, 0), QColor(230, 180, 0));
    default:
      break;
  }
  return Disc(QColor(150, 150, 150), QColor());
}

// ---- TSessionListModel ----

TSessionListModel::TSessionListModel(TSessionList& sessions, QObject* parent)
    : QAbstractTableModel(parent), FSessions(sessions) {}

// The model answers with its own FRowCount, not with the list's current total, so the view's idea
// of the rows changes only when SetRowCount announces it. A valid parent gets 0 because the table
// is flat and its cells have no children.
int TSessionListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FRowCount; }

int TSessionListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TSessionListModel::data(const QModelIndex& index, int role) const {
  // An index kept from before a shrink can point past the end, so it is refused before the session
  // list is asked. The row is then fetched anew for each call and nothing is cached here, which is
  // why RedrawRows is enough to bring changed sessions onto the screen.
  if (!index.isValid() || index.row() >= FRowCount) return QVariant();
  const TSessionRow row = FSessions.FillSessionListItem(index.row());
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0:
        return Q(row.Caption);
      case 1:
        return Q(row.Address);
      default:
        return Q(row.CreatedOn);
    }
  }
  if (index.column() == 0 && role == Qt::DecorationRole) return SessionPicture(row.Picture);
  if (index.column() == 0 && role == PictureRole) return row.Picture;
  return QVariant();
}

QVariant TSessionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const char* const kColumns[3] = {"User Name", "Address", "Created On"};
  return section >= 0 && section < 3 ? QVariant(QString::fromLatin1(kColumns[section])) : QVariant();
}

void TSessionListModel::SetRowCount(int count) {
  // A model reset makes the view drop its selection, so an unchanged count must not cause one. The
  // new count has to be stored between the begin and end calls, as Qt requires for a reset.
  if (count == FRowCount) return;
  beginResetModel();
  FRowCount = count;
  endResetModel();
}

void TSessionListModel::RedrawRows(int first, int last) {
  // The range is cut to the rows the model has: with 5 rows, a request for 3 to 9 announces 3 to
  // 4. An empty model or a start past the end announces nothing, so showEvent may pass a last row
  // of -1 when there are no sessions.
  if (FRowCount == 0 || first >= FRowCount) return;
  emit dataChanged(index(first, 0), index(std::min(last, FRowCount - 1), 2));
}

// ---- TSkelderWindow ----

TSkelderWindow::TSkelderWindow(TformMainSkelder& form, std::unique_ptr<TTrayBackend> tray)
    : FForm(form), FTray(std::move(tray)) {
  FServerOn = Disc(QColor(0, 170, 0), QColor());
  FServerOff = Disc(QColor(200, 0, 0), QColor());
  Build();
  FTray->OnActivated = [this](TTrayActivation activation) { TrayActivated(activation); };
  // Both timers get just their interval and handler here. Begin starts the icon timer, and
  // showEvent starts the up-time timer, which runs only from a show until the program hides the
  // window.
  FIconTimer.setInterval(1000);
  QObject::connect(&FIconTimer, &QTimer::timeout, this, [this] { GuardSlot([this] { UpdateTrayIcon(); }); });
  FSystemTimer.setInterval(1000);
  QObject::connect(&FSystemTimer, &QTimer::timeout, this, [this] { GuardSlot([this] { ShowUpTime(); }); });
  FIconHint = StoppedHint();
}

TSkelderWindow::~TSkelderWindow() {
  FIconTimer.stop();
  FSystemTimer.stop();
  RemoveTrayIcon();
}

void TSkelderWindow::TagForHelp(QWidget& widget, int tag) {
  widget.setProperty("helpTag", tag);
  // The custom policy replaces the widget's own context menu, such as the copy and select menu of
  // a line edit, with the single help entry. The handler keeps a reference to the widget, and the
  // connection ends when either the widget or this window is destroyed.
  widget.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&widget, &QWidget::customContextMenuRequested, this, [this, &widget, tag](const QPoint& at) {
    GuardSlot([&] {
      QMenu menu;
      QAction* whatsThis = menu.addAction(QStringLiteral("What's This ?"));
      const QPoint global = widget.mapToGlobal(at);
      // exec blocks until the menu closes and returns null when it is dismissed, so help is shown
      // only after a real choice.
      if (menu.exec(global) == whatsThis) {
        const std::string topic = HelpTopic(tag);
        QWhatsThis::showText(global, topic.empty() ? QStringLiteral("No help is available for this item.")
                                                   : Q(topic),
                             &widget);
      }
    });
  });
}

void TSkelderWindow::Build() {
  setObjectName(QStringLiteral("formMainSkelder"));
  setWindowTitle(Q(FForm.Caption()));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(456, 336);

  FPages = new QTabWidget(this);
  FPages->setObjectName(QStringLiteral("pageControl"));

  auto* sessionsPage = new QWidget();
  sessionsPage->setObjectName(QStringLiteral("tabSessions"));
  // The model refers to the form's session list and does not copy it, so that list has to outlive
  // this window.
  FModel = new TSessionListModel(FForm.Sessions(), this);
  FSessionList = new QTableView(sessionsPage);
  FSessionList->setObjectName(QStringLiteral("listSessions"));
  FSessionList->setModel(FModel);
  FSessionList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FSessionList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FSessionList->verticalHeader()->hide();
  FSessionList->horizontalHeader()->setStretchLastSection(true);
  FSessionList->setColumnWidth(0, 120);
  FSessionList->setColumnWidth(1, 140);
  TagForHelp(*FSessionList, 1);
  auto* totalLabel = new QLabel(QStringLiteral("Total Sessions:"), sessionsPage);
  FTotalSessions = ReadOnlyBox(sessionsPage, "editTotalSessions");
  TagForHelp(*FTotalSessions, 2);
  auto* connectedLabel = new QLabel(QStringLiteral("Total Connected Sessions:"), sessionsPage);
  FTotalConnectedSessions = ReadOnlyBox(sessionsPage, "editTotalConnectedSessions");
  TagForHelp(*FTotalConnectedSessions, 3);
  auto* sessionsLayout = new QGridLayout(sessionsPage);
  sessionsLayout->addWidget(FSessionList, 0, 0, 1, 4);
  sessionsLayout->addWidget(totalLabel, 1, 0);
  sessionsLayout->addWidget(FTotalSessions, 1, 1);
  sessionsLayout->addWidget(connectedLabel, 1, 2);
  sessionsLayout->addWidget(FTotalConnectedSessions, 1, 3);
  FPages->addTab(sessionsPage, QStringLiteral("Server Sessions"));

  auto* infoPage = new QWidget();
  infoPage->setObjectName(QStringLiteral("tabInformation"));
  auto* info = new QGridLayout(infoPage);
  int row = 0;
  // Adds one label and box pair and moves row on, so the order of the calls is the order on the
  // page. The boxes must be created before their call, since addLine places them and tags them for
  // help.
  auto addLine = [&](const char* label, QLineEdit* box, int tag) {
    info->addWidget(new QLabel(QString::fromLatin1(label), infoPage), row, 0);
    info->addWidget(box, row, 1);
    TagForHelp(*box, tag);
    ++row;
  };
  FServerVersion = ReadOnlyBox(infoPage, "editServerVersion");
  FEngineVersion = ReadOnlyBox(infoPage, "editEngineVersion");
  addLine("Server Version:", FServerVersion, 4);
  addLine("Engine Version:", FEngineVersion, 4);
  FNotice = new QLabel(infoPage);
  FNotice->setObjectName(QStringLiteral("labelNotice"));
  // The notice spans both columns and takes a row of its own, so row is advanced by hand here
  // instead of by addLine.
  info->addWidget(FNotice, row++, 0, 1, 2);
  FMainAddress = ReadOnlyBox(infoPage, "editMainAddress");
  FMainPort = ReadOnlyBox(infoPage, "editMainPort");
  FAdminAddress = ReadOnlyBox(infoPage, "editAdminAddress");
  FAdminPort = ReadOnlyBox(infoPage, "editAdminPort");
  FUpTime = ReadOnlyBox(infoPage, "editUpTime");
  addLine("Main Address:", FMainAddress, 7);
  addLine("Main Port:", FMainPort, 7);
  addLine("Admin Address:", FAdminAddress, 8);
  addLine("Admin Port:", FAdminPort, 8);
  addLine("Server Up Time:", FUpTime, 6);
  // The empty row below the last line takes up the spare height and keeps the lines together at
  // the top. Rows 0 to 7 are filled at this point, so it is row 8 that stretches.
  info->setRowStretch(row, 1);
  FPages->addTab(infoPage, QStringLiteral("Server Information"));

  FStartButton = new QPushButton(QStringLiteral("&Start"), this);
  FStartButton->setObjectName(QStringLiteral("buttonStart"));
  // Start and Stop are hidden explicitly, because Qt would otherwise show them along with their
  // parent. EnterFallback brings them out when there is no tray menu to offer the same commands.
  FStartButton->hide();
  TagForHelp(*FStartButton, 9);
  FStopButton = new QPushButton(QStringLiteral("S&top"), this);
  FStopButton->setObjectName(QStringLiteral("buttonStop"));
  FStopButton->hide();
  TagForHelp(*FStopButton, 10);
  FCloseButton = new QPushButton(QStringLiteral("&Close"), this);
  FCloseButton->setObjectName(QStringLiteral("buttonClose"));
  TagForHelp(*FCloseButton, 12);
  QObject::connect(FStartButton, &QPushButton::clicked, this, [this] { GuardSlot([this] { StartCommand(); }); });
  QObject::connect(FStopButton, &QPushButton::clicked, this, [this] { GuardSlot([this] { StopCommand(); }); });
  QObject::connect(FCloseButton, &QPushButton::clicked, this, [this] { GuardSlot([this] { CloseCommand(); }); });

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(FStartButton);
  buttons->addWidget(FStopButton);
  buttons->addWidget(FCloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FPages);
  layout->addLayout(buttons);

  // The menu has no parent widget and belongs to the unique_ptr; the actions added to it belong to
  // the menu.
  FTrayMenu = std::make_unique<QMenu>();
  FTrayMenu->setObjectName(QStringLiteral("menuTray"));
  FOpenItem = FTrayMenu->addAction(QStringLiteral("&Open"));
  FTrayMenu->setDefaultAction(FOpenItem);
  FTrayMenu->addSeparator();
  FStartItem = FTrayMenu->addAction(QStringLiteral("&Start"));
  FStopItem = FTrayMenu->addAction(QStringLiteral("S&top"));
  FExitSeparator = FTrayMenu->addSeparator();
  FExitItem = FTrayMenu->addAction(QStringLiteral("E&xit"));
  QObject::connect(FOpenItem, &QAction::triggered, this, [this] { GuardSlot([this] { OpenCommand(); }); });
  QObject::connect(FStartItem, &QAction::triggered, this, [this] { GuardSlot([this] { StartCommand(); }); });
  QObject::connect(FStopItem, &QAction::triggered, this, [this] { GuardSlot([this] { StopCommand(); }); });
  QObject::connect(FExitItem, &QAction::triggered, this, [this] { GuardSlot([this] { ExitCommand(); }); });
  // Neither command can be chosen until the server's state is known: ServerStarted and
  // ServerStopped enable the one that fits. A button and its menu item are always switched as a
  // pair, so a new place that changes one must change the other.
  FStartButton->setEnabled(false);
  FStartItem->setEnabled(false);
  FStopButton->setEnabled(false);
  FStopItem->setEnabled(false);
}

void TSkelderWindow::HideExit() {
  FExitSeparator->setVisible(false);
  FExitItem->setVisible(false);
}

// Reads the help file anew on each request and returns the inside of the div whose id is "topic-"
// and the tag, so tag 4 looks for "topic-4". The match may run over several lines and ends at the
// first closing div, so a topic must not contain a div of its own. A file that can't be opened and
// a missing topic both give an empty string, which TagForHelp turns into its "No help" text.
std::string TSkelderWindow::HelpTopic(int tag) const {
  QFile file(Q(FForm.HelpFile()));
  if (!file.open(QIODevice::ReadOnly)) return std::string();
  const QString html = QString::fromUtf8(file.readAll());
  const QRegularExpression topic(QStringLiteral("<div id=\"topic-%1\">(.*?)</div>").arg(tag),
                                 QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = topic.match(html);
  return match.hasMatch() ? match.captured(1).trimmed().toStdString() : std::string();
}

void TSkelderWindow::Begin() {
  // Without a user interface neither the texts are filled nor the timer started, and
  // UpdateTrayIcon makes the same test for its other callers. Otherwise the direct update puts the
  // icon up at once instead of after the first one-second tick.
  if (FForm.NoUI()) return;
  ShowServerInfo();
  FIconTimer.start();
  UpdateTrayIcon();
}

void TSkelderWindow::ShowServerInfo() {
  const TVersionInfo& version = FForm.AppVersionInformation();
  TNORVEXEngineInstance& e = FForm.ServerEngine().Instance();
  FServerVersion->setText(Q(version.FileVersion));
  FEngineVersion->setText(Q(TNORVEXEngine::EngineVersion()));
  FNotice->setText(Q(version.LegalCopyright));
  // An empty address means the server listens on all of them, so words are shown in place of a
  // blank box. The two hint methods treat the main address the same way.
  FMainAddress->setText(e.ServerMainAddress().empty() ? QStringLiteral("All Addresses") : Q(e.ServerMainAddress()));
  FMainPort->setText(QString::number(e.ServerMainPort()));
  FAdminAddress->setText(e.ServerAdminAddress().empty() ? QStringLiteral("All Addresses")
                                                         : Q(e.ServerAdminAddress()));
  FAdminPort->setText(QString::number(e.ServerAdminPort()));
}

void TSkelderWindow::ShowUpTime() {
  const int64_t upTime = FForm.ServerEngine().GetServerUpTime();
  // A negative up time is the engine's sign for a stopped server; 0 already counts as running.
  // UpdateTrayIcon draws the same line when it picks the icon.
  FUpTime->setText(upTime < 0 ? QStringLiteral("Stopped") : Q(DurationToString(upTime)));
}

void TSkelderWindow::ShowSessionCounts() {
  FTotalSessions->setText(QString::number(FForm.Sessions().TotalSessions()));
  FTotalConnectedSessions->setText(QString::number(FForm.Sessions().TotalConnectedSessions()));
}

// An empty address and port 5000, for example, give "Running on all addresses and port 5000".
// StoppedHint builds the same text with the other first word.
std::string TSkelderWindow::RunningHint() const {
  TNORVEXEngineInstance& e = FForm.ServerEngine().Instance();
  const std::string port = std::to_string(e.ServerMainPort());
  return e.ServerMainAddress().empty() ? "Running on all addresses and port " + port
                                       : "Running on address " + e.ServerMainAddress() + " and port " + port;
}

std::string TSkelderWindow::StoppedHint() const {
  TNORVEXEngineInstance& e = FForm.ServerEngine().Instance();
  const std::string port = std::to_string(e.ServerMainPort());
  return e.ServerMainAddress().empty() ? "Stopped on all addresses and port " + port
                                       : "Stopped on address " + e.ServerMainAddress() + " and port " + port;
}

std::string TSkelderWindow::IconHint() const {
  // The method is const but locking changes the mutex, hence the cast. The hint is copied out
  // while the lock is held, so the caller gets a string that a later SetIconHint can't alter.
  auto& self = const_cast<TSkelderWindow&>(*this);
  std::lock_guard<std::recursive_mutex> lock(self.FIconSection);
  return FIconHint;
}

void TSkelderWindow::SetIconHint(const std::string& hint) {
  // The lock covers just the assignment and is free again before a caller goes on to
  // UpdateTrayIcon, which queries the engine first and must not do so under this lock.
  std::lock_guard<std::recursive_mutex> lock(FIconSection);
  FIconHint = hint;
}

void TSkelderWindow::UpdateTrayIcon() {
  if (FForm.NoUI()) return;
  // The engine is asked, and the fallback window shown (it asks the engine too), before the icon lock is taken:
  // the engine's activation holds its own lock while its start event sets the hint under the icon lock.
  const bool serverOn = FForm.EngineActive() && FForm.ServerEngine().GetServerUpTime() >= 0;
  if (!FTray->Available()) {
    // While the tray stays away, each tick ends here, and the flag keeps the window from being
    // raised again every second.
    if (!FFallback) EnterFallback();
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(FIconSection);
  // The tip is cut to 127 UTF-16 units, so a long address can lose its tail.
  const QString tip = Q(FIconHint).left(127);
  FIconServerOn = serverOn;
  const QIcon& icon = FIconServerOn ? FServerOn : FServerOff;
  if (FIconVisible) {
    // A failed change is taken to mean that the icon is gone, so it is added afresh. If that fails
    // too, FIconVisible becomes false and the next tick tries Add again.
    if (!FTray->Modify(icon, tip)) FIconVisible = FTray->Add(icon, tip);
  } else if (FTray->Add(icon, tip)) {
    FIconVisible = true;
  }
  // Fallback ends only once an icon is really in place, not as soon as a tray reports itself
  // available; until then the window remains the way to reach the commands.
  if (FIconVisible && FFallback) LeaveFallback();
}

void TSkelderWindow::RemoveTrayIcon() {
  std::lock_guard<std::recursive_mutex> lock(FIconSection);
  // The flag is cleared only when the tray confirms the removal.
  if (FTray->Remove()) FIconVisible = false;
}

void TSkelderWindow::EnterFallback() {
  // Set before the window opens, so the new mode already holds for events that showing it sets
  // off. In this mode changeEvent leaves a minimized window in place and CloseCommand ends the
  // program.
  FFallback = true;
  FStartButton->show();
  FStopButton->show();
  OpenCommand();
}

// Takes back just the mode and the two buttons. The window stays open until it is closed or
// minimized, which from now on hides it again.
void TSkelderWindow::LeaveFallback() {
  FFallback = false;
  FStartButton->hide();
  FStopButton->hide();
}

void TSkelderWindow::PlaceAtWorkAreaCorner(const QRect& workArea) {
  // The right and bottom edges of the work area as the system counts them: one past its last pixel.
  const int right = workArea.x() + workArea.width();
  const int bottom = workArea.y() + workArea.height();
  // The frame with its title bar is measured, since move() places the frame and not the inner
  // area. In a work area of 1920 by 1040 at 0,0, a frame of 460 by 370 goes to 1450,660, which
  // leaves 10 pixels free on both sides.
  move(right - frameGeometry().width() - 10, bottom - frameGeometry().height() - 10);
}

void TSkelderWindow::ServerStarted() {
  FStartButton->setEnabled(false);
  FStartItem->setEnabled(false);
  FStopButton->setEnabled(true);
  FStopItem->setEnabled(true);
  // The hint comes before the update, because UpdateTrayIcon copies it into the tip; the other way
  // round the old text would stay until the next tick.
  SetIconHint(RunningHint());
  UpdateTrayIcon();
  ShowUpTime();
}

void TSkelderWindow::ServerStopped() {
  FStartButton->setEnabled(true);
  FStartItem->setEnabled(true);
  FStopButton->setEnabled(false);
  FStopItem->setEnabled(false);
  SetIconHint(StoppedHint());
  UpdateTrayIcon();
  ShowUpTime();
}

void TSkelderWindow::StartCommand() {
  // Start is disabled before the form is called, so a second click can't start the server twice.
  // On success nothing here enables Stop, which is left to ServerStarted; on failure the controls
  // and the hint go back to the stopped state and the exception passes on to the caller.
  FStartButton->setEnabled(false);
  FStartItem->setEnabled(false);
  SetIconHint("Starting");
  UpdateTrayIcon();
  try {
    FForm.StartCommand();
  } catch (...) {
    FStartButton->setEnabled(true);
    FStartItem->setEnabled(true);
    FStopButton->setEnabled(false);
    FStopItem->setEnabled(false);
    SetIconHint(StoppedHint());
    UpdateTrayIcon();
    throw;
  }
}

void TSkelderWindow::StopCommand() {
  // The question is asked only when sessions are connected and the stop did not come from a
  // signal. It comes before any control or hint is changed, so a refusal leaves the window as it
  // was.
  if (FForm.ServerEngine().GetServerConnectedSessionCount() > 0 && !StopRequestedBySignal() &&
      !Dialogs::Confirm(kStopQuestion))
    throw TSilentAbort();
  SetIconHint("Stopping");
  UpdateTrayIcon();
  FStopButton->setEnabled(false);
  FStopItem->setEnabled(false);
  try {
    FForm.StopCommand();
  } catch (...) {
    // A failed stop counts as a server still running: Stop can be chosen again and the running
    // hint returns. The exception is passed on, so ExitCommand does not quit after it.
    FStartButton->setEnabled(false);
    FStartItem->setEnabled(false);
    FStopButton->setEnabled(true);
    FStopItem->setEnabled(true);
    SetIconHint(RunningHint());
    UpdateTrayIcon();
    throw;
  }
}

void TSkelderWindow::ExitCommand() {
  // An engine that never became active has no main server to stop: the program still ends.
  if (FForm.EngineActive()) StopCommand();
  // Reached only when StopCommand returns normally. A refused question or a failed stop leaves by
  // exception and the program keeps running.
  FForm.Quit();
}

void TSkelderWindow::OpenCommand() {
  if (isMinimized()) showNormal();
  else show();
  raise();
  activateWindow();
}

void TSkelderWindow::CloseCommand() {
  // In fallback mode a hidden window could not be reached again, so closing means exit there, with
  // the same question about connected sessions as the menu's Exit.
  if (FFallback) ExitCommand();
  else hide();
}

void TSkelderWindow::TrayActivated(TTrayActivation activation) {
  // With the window on screen, clicks on the icon do nothing, and the tray menu opens only while
  // it is hidden.
  if (isVisible()) return;
  switch (activation) {
    case TTrayActivation::Press:
      raise();
      activateWindow();
      FTray->PopupMenu(*FTrayMenu);
      break;
    case TTrayActivation::DoubleClick:
      // Goes through the menu item instead of calling OpenCommand, so the call runs inside the
      // GuardSlot that Build connected to it.
      FOpenItem->trigger();
      break;
    case TTrayActivation::Other:
      break;
  }
}

// Gives the session list a set of callbacks in place of the window itself. They capture this, so a
// view must not be kept longer than the window; DrainDisplayQueue makes a new one for each call.
TSessionListView TSkelderWindow::View() {
  TSessionListView view;
  view.Visible = [this] { return isVisible(); };
  view.SetRowCount = [this](int count) { FModel->SetRowCount(count); };
  view.RedrawRows = [this](int first, int last) { FModel->RedrawRows(first, last); };
  view.ShowSessionCounts = [this] { ShowSessionCounts(); };
  return view;
}

void TSkelderWindow::DrainDisplayQueue() { FForm.Sessions().DrainDisplayQueue(View()); }

void TSkelderWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FModel->SetRowCount(FForm.Sessions().TotalSessions());
  // SetRowCount does nothing when the total is unchanged, as after a minimize that kept the rows,
  // so the rows are redrawn explicitly to replace old contents.
  FModel->RedrawRows(0, FForm.Sessions().TotalSessions() - 1);
  ShowUpTime();
  ShowSessionCounts();
  FSystemTimer.start();
  if (QScreen* s = screen()) PlaceAtWorkAreaCorner(s->availableGeometry());
  FCloseButton->setFocus();
}

void TSkelderWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous event comes from the window system, for instance on minimizing, and leaves rows
  // and timer alone. When the program hides the window, the rows are dropped and the up-time timer
  // stops until showEvent sets both up again.
  if (event->spontaneous()) return;
  FModel->SetRowCount(0);
  FSystemTimer.stop();
}

void TSkelderWindow::closeEvent(QCloseEvent* event) {
  // Closing hides the window; without a notification area it is the program's only door and ends it.
  event->ignore();
  GuardSlot([this] { CloseCommand(); });
}

void TSkelderWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Hidden once the state change is over (hiding inside it leaves the window system's state behind).
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && !FFallback)
    PostGuarded(this, [this] {
      hide();
      // Clears the minimized state after hiding, so the next show opens the window at normal size
      // and not as a minimized one.
      setWindowState(windowState() & ~Qt::WindowMinimized);
    });
}

}  // namespace norvex
