/*
 * Shows a TDiscoverySearch in a dialog and carries its datagrams over UDP. Clicks, typed text,
 * timer ticks and received replies are passed to the search, which changes its own state and calls
 * Host.Changed; Refresh then copies that state into the widgets. The window keeps no decisions of
 * its own, and FRefreshing stops widget signals raised by Refresh from being taken for user input.
 * The constructor hooks the window into the search's Host and the destructor unhooks it, so the
 * search must outlive the window.
 */
#include "hq/findserver/discovery_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QVBoxLayout>

#include "hq/findserver/find_server.h"
#include "platform/base/discovery_datagram.h"
#include "platform/qt/dialogs.h"

namespace norvex {

TUdpDiscoveryTransport::TUdpDiscoveryTransport(TDiscoverySearch& search) : FSearch(search) {}

// Defined here, where QUdpSocket is a complete type, because the header only declares it and
// unique_ptr needs the full type to delete it.
TUdpDiscoveryTransport::~TUdpDiscoveryTransport() = default;

// Any earlier socket is closed first, so at most one listens at a time. If the bind fails, FListen
// stays empty and the new socket is dropped.
bool TUdpDiscoveryTransport::OpenListen(const std::string& localAddress) {
  CloseListen();
  auto socket = std::make_unique<QUdpSocket>();
  // Sharing the address lets another program on this computer that also shares it listen on the
  // same reply port.
  if (!socket->bind(QHostAddress(QString::fromStdString(localAddress)), DiscoveryPorts().ReplyPort,
                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
    return false;
  QUdpSocket* raw = socket.get();
  // The socket is also the context of the connection, so the handler goes away with it. The raw
  // pointer lets the handler tell its own socket from a later one.
  QObject::connect(raw, &QUdpSocket::readyRead, raw, [this, raw] {
    // Several datagrams may wait behind one readyRead, and Qt does not signal again until they are
    // read, so the queue is drained here.
    while (raw->hasPendingDatagrams()) {
      const QNetworkDatagram datagram = raw->receiveDatagram();
      if (!datagram.isValid()) break;
      const QByteArray bytes = datagram.data();
      bool ok = false;
      const QHostAddress sender(datagram.senderAddress().toIPv4Address(&ok));
      FSearch.ReplyArrived(std::string(bytes.constData(), static_cast<size_t>(bytes.size())),
                           ok ? sender.toString().toStdString() : datagram.senderAddress().toString().toStdString());
      // ReplyArrived can lead back into CloseListen or OpenListen, after which FListen is empty or
      // another socket and this one must not be read further.
      if (FListen.get() != raw) return;  // the reply ended the round
    }
  });
  FListen = std::move(socket);
  return true;
}

// Does nothing when no socket is open, so callers need not check first.
void TUdpDiscoveryTransport::CloseListen() {
  if (FListen) {
    FListen->close();
    // The socket may be inside its own readyRead; it goes once the event is over.
    FListen.release()->deleteLater();
  }
}

// Uses a fresh socket for each hello. A bind address fixes the sender's address, with port 0
// letting the system pick a free port; an empty one leaves both to the system. True means the
// whole datagram was handed to the system, not that anyone received it.
bool TUdpDiscoveryTransport::SendHello(const std::string& bindAddress, const std::string& hello) {
  const TDiscoveryPorts ports = DiscoveryPorts();
  QUdpSocket socket;
  if (!bindAddress.empty() && !socket.bind(QHostAddress(QString::fromStdString(bindAddress)), 0)) return false;
  const QByteArray bytes(hello.data(), static_cast<qsizetype>(hello.size()));
  return socket.writeDatagram(bytes, QHostAddress(QString::fromStdString(ports.Target)), ports.HelloPort) ==
         bytes.size();
}

// The widgets are built before the hooks are set, because Refresh touches all three pages. A
// caller may pass its own transport and timer; without them the window creates a UDP transport and
// acts as the timer itself.
TformFindDatabaseServer::TformFindDatabaseServer(TDiscoverySearch& search, IDiscoveryTransport* transport,
                                                 IRoundTimer* timer)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FSearch(search) {
  setObjectName("formFindDatabaseServer");
  setModal(true);
  setFixedSize(480, 340);
  auto* layout = new QVBoxLayout(this);
  Pages = new QStackedWidget(this);
  Pages->setObjectName("pcPages");
  layout->addWidget(Pages);
  BuildSearching();
  BuildServerList();
  BuildAdapter();
  TimerClose = new QTimer(this);
  TimerClose->setObjectName("TimerClose");
  TimerClose->setSingleShot(true);
  // The timer is single-shot, so another tick comes only after Start is called again.
  connect(TimerClose, &QTimer::timeout, this, [this] { FSearch.RoundTimerFired(); });

  if (transport == nullptr) {
    FOwnTransport = std::make_unique<TUdpDiscoveryTransport>(search);
    transport = FOwnTransport.get();
  }
  FSearch.Host.Transport = transport;
  FSearch.Host.Timer = timer != nullptr ? timer : this;
  // The socket is closed before the dialog ends, so no reply comes in through it afterwards. The
  // result code is the same for every outcome; what was chosen is read from the search.
  FSearch.Host.CloseWindow = [this] {
    if (FOwnTransport) FOwnTransport->CloseListen();
    done(QDialog::Accepted);
  };
  FSearch.Host.Changed = [this] { Refresh(); };
  Refresh();
}

// The callbacks capture this window, so they are cleared before it goes. Timer and Transport are
// reset only where they point at the window's own objects; ones supplied by the caller stay in
// place.
TformFindDatabaseServer::~TformFindDatabaseServer() {
  FSearch.Host.Changed = nullptr;
  FSearch.Host.CloseWindow = nullptr;
  if (FSearch.Host.Timer == this) FSearch.Host.Timer = nullptr;
  if (FOwnTransport) {
    FOwnTransport->CloseListen();
    if (FSearch.Host.Transport == FOwnTransport.get()) FSearch.Host.Transport = nullptr;
  }
}

// The page is created without a parent; adding it to Pages at the end gives the stack ownership.
// The other two pages are built the same way.
void TformFindDatabaseServer::BuildSearching() {
  tsSearching = new QWidget;
  tsSearching->setObjectName("tsSearching");
  auto* layout = new QVBoxLayout(tsSearching);
  layout->addWidget(new QLabel("Searching for server..."));
  layout->addWidget(new QLabel("Please wait."));
  meterRetry = new QProgressBar;
  meterRetry->setObjectName("meterRetry");
  meterRetry->setRange(0, 100);
  meterRetry->setValue(0);
  layout->addWidget(meterRetry);
  auto* note = new QLabel(
      "Note: If there is a firewall notice asking if a program (or port) is allowed access, please click on Unblock "
      "(or Allow)  button.");
  note->setWordWrap(true);
  layout->addWidget(note);
  // A bar without a range runs to and fro while the search goes on.
  animation = new QProgressBar;
  animation->setObjectName("aniSearch");
  animation->setRange(0, 0);
  animation->setTextVisible(false);
  layout->addWidget(animation);
  btnStop = new QPushButton("Stop Searching");
  btnStop->setObjectName("btnStopSearching");
  connect(btnStop, &QPushButton::clicked, this, [this] { FSearch.StopSearching(); });
  layout->addWidget(btnStop);
  Pages->addWidget(tsSearching);
}

void TformFindDatabaseServer::BuildServerList() {
  tsServerList = new QWidget;
  tsServerList->setObjectName("tsServerList");
  // A plain widget and a label have no click signal, so eventFilter watches this page and the
  // first message for the mouse.
  tsServerList->installEventFilter(this);
  auto* layout = new QVBoxLayout(tsServerList);
  labMessage1 = new QLabel;
  labMessage1->setObjectName("labMessage1");
  labMessage1->installEventFilter(this);
  layout->addWidget(labMessage1);
  labMessage2 = new QLabel;
  labMessage2->setObjectName("labMessage2");
  labMessage2->setWordWrap(true);
  layout->addWidget(labMessage2);
  lbServers = new QListWidget;
  lbServers->setObjectName("lbServers");
  // Rows are filled from View.Rows in order, so the row number is the index the search expects.
  connect(lbServers, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    FSearch.ClickRow(lbServers->row(item));
  });
  connect(lbServers, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    FSearch.DoubleClickRow(lbServers->row(item));
  });
  layout->addWidget(lbServers);
  pnlServerIP = new QWidget;
  pnlServerIP->setObjectName("pnlServerIP");
  auto* ipLayout = new QHBoxLayout(pnlServerIP);
  ipLayout->addWidget(new QLabel("Server IP:"));
  edComputerIP = new QLineEdit;
  edComputerIP->setObjectName("edComputerIP");
  // Accepts up to four groups of up to three digits, so a letter is refused as it is typed.
  // Unfinished input such as "10." must pass too, or the address could not be typed at all.
  edComputerIP->setValidator(new QRegularExpressionValidator(
      QRegularExpression("[0-9]{0,3}(\\.[0-9]{0,3}){0,3}"), edComputerIP));
  connect(edComputerIP, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Without the guard, text set by Refresh would be written back to the search as if the user
    // had typed it. The check boxes and the adapter list are guarded for the same reason.
    if (!FRefreshing) FSearch.AddressBox = text.toStdString();
  });
  ipLayout->addWidget(edComputerIP);
  layout->addWidget(pnlServerIP);
  cbDoNotClear = new QCheckBox("Do not clear other servers");
  cbDoNotClear->setObjectName("cbDoNotClear");
  connect(cbDoNotClear, &QCheckBox::toggled, this, [this](bool on) {
    if (!FRefreshing) FSearch.DoNotClear = on;
  });
  layout->addWidget(cbDoNotClear);
  cbSaveDefault = new QCheckBox("Save selected as the default server");
  cbSaveDefault->setObjectName("cbSaveDefault");
  connect(cbSaveDefault, &QCheckBox::toggled, this, [this](bool on) {
    if (!FRefreshing) FSearch.SaveAsDefault = on;
  });
  layout->addWidget(cbSaveDefault);
  auto* buttons = new QHBoxLayout;
  btnConnect = new QPushButton("Connect to Server");
  btnConnect->setObjectName("btnConnect");
  connect(btnConnect, &QPushButton::clicked, this, [this] { FSearch.ConnectClicked(); });
  btnAbort = new QPushButton("Abort Connection");
  btnAbort->setObjectName("btnAbort");
  connect(btnAbort, &QPushButton::clicked, this, [this] { FSearch.AbortClicked(); });
  btnSearchAgain = new QPushButton("Search Again");
  btnSearchAgain->setObjectName("btnSearchAgain");
  connect(btnSearchAgain, &QPushButton::clicked, this, [this] { FSearch.SearchAgain(); });
  btnSelectAdapter = new QPushButton("Select Network Adapter");
  btnSelectAdapter->setObjectName("btnSelectAdapter");
  connect(btnSelectAdapter, &QPushButton::clicked, this, [this] { FSearch.SelectAdapterClicked(); });
  for (QPushButton* button : {btnConnect, btnAbort, btnSearchAgain, btnSelectAdapter}) buttons->addWidget(button);
  layout->addLayout(buttons);
  Pages->addWidget(tsServerList);
}

void TformFindDatabaseServer::BuildAdapter() {
  tsAdapter = new QWidget;
  tsAdapter->setObjectName("tsAdapter");
  auto* layout = new QVBoxLayout(tsAdapter);
  auto* caption = new QLabel("Select a &Network Adapter");
  layout->addWidget(caption);
  lbAdapters = new QListWidget;
  lbAdapters->setObjectName("lbAdapters");
  // The buddy makes Alt+N, from the '&' in the caption, move the focus to the list.
  caption->setBuddy(lbAdapters);
  // Listens to the current row rather than to clicks, so choosing with the arrow keys works as
  // well. Clearing the list can also raise this signal, with row -1, which the guard drops.
  connect(lbAdapters, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!FRefreshing) FSearch.SelectAdapter(row);
  });
  layout->addWidget(lbAdapters);
  auto* group = new QGroupBox(" Selected Adapter ");
  group->setObjectName("gbAdapter");
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(new QLabel("Name:"));
  labAdapterName = new QLabel;
  labAdapterName->setObjectName("labAdapterName");
  groupLayout->addWidget(labAdapterName);
  groupLayout->addWidget(new QLabel("IP:"));
  labAdapterIP = new QLabel;
  labAdapterIP->setObjectName("labAdapterIP");
  groupLayout->addWidget(labAdapterIP);
  groupLayout->addWidget(new QLabel("MAC:"));
  labAdapterMAC = new QLabel;
  labAdapterMAC->setObjectName("labAdapterMAC");
  groupLayout->addWidget(labAdapterMAC);
  layout->addWidget(group);
  btnContinue = new QPushButton("Continue");
  btnContinue->setObjectName("btnContinue");
  connect(btnContinue, &QPushButton::clicked, this, [this] { FSearch.ContinueClicked(); });
  layout->addWidget(btnContinue);
  Pages->addWidget(tsAdapter);
}

// Copies in one direction only, from the search to the widgets, and may be called at any time
// after the pages are built.
void TformFindDatabaseServer::Refresh() {
  FRefreshing = true;
  const TDiscoveryView& view = FSearch.View;
  setWindowTitle(QString::fromStdString(view.Caption));
  switch (view.Page) {
    // None has no page of its own and shares the searching page; whether anything is seen depends
    // on the opacity set below.
    case TDiscoveryPage::None:
    case TDiscoveryPage::Searching: Pages->setCurrentWidget(tsSearching); break;
    case TDiscoveryPage::ServerList: Pages->setCurrentWidget(tsServerList); break;
    case TDiscoveryPage::Adapter: Pages->setCurrentWidget(tsAdapter); break;
  }
  setWindowOpacity(view.Opaque ? 1.0 : 0.0);
  meterRetry->setValue(view.Meter);
  labMessage1->setText(QString::fromStdString(view.Message1));
  labMessage2->setText(QString::fromStdString(view.Message2));
  QStringList rows;
  for (const std::string& row : view.Rows) rows << QString::fromStdString(row);
  QStringList shown;
  for (int i = 0; i < lbServers->count(); ++i) shown << lbServers->item(i)->text();
  // The list is rebuilt only when its texts differ, since clearing destroys the items and with
  // them the selection and the scroll position.
  if (rows != shown) {
    lbServers->clear();
    lbServers->addItems(rows);
  }
  // An index outside the list leaves the current row alone.
  if (FSearch.FServerIndex >= 0 && FSearch.FServerIndex < lbServers->count())
    lbServers->setCurrentRow(FSearch.FServerIndex);
  lbServers->setVisible(view.ListVisible);
  btnConnect->setVisible(view.ConnectVisible);
  pnlServerIP->setVisible(view.AddressPanelVisible);
  btnSelectAdapter->setVisible(view.SelectAdapterVisible);
  cbDoNotClear->setVisible(view.CheckBoxesVisible);
  cbSaveDefault->setVisible(view.CheckBoxesVisible);
  cbDoNotClear->setChecked(FSearch.DoNotClear);
  cbSaveDefault->setChecked(FSearch.SaveAsDefault);
  // setText moves the cursor to the end, so setting an equal text would disturb a user who is
  // editing in the middle of the address.
  if (edComputerIP->text().toStdString() != FSearch.AddressBox)
    edComputerIP->setText(QString::fromStdString(FSearch.AddressBox));
  // Selecting an adapter brings a refresh of its own; with an unchanged number of lines the list
  // is left alone, so the row just chosen stays current.
  if (lbAdapters->count() != static_cast<int>(FSearch.FAdapterLines.size())) {
    lbAdapters->clear();
    for (const std::string& line : FSearch.FAdapterLines) {
      std::string name, addresses, mac;
      // Only the name goes into the list; the labels below it show the addresses and MAC of the
      // selected adapter from the view.
      SplitAdapterLine(line, name, addresses, mac);
      lbAdapters->addItem(QString::fromStdString(name));
    }
  }
  labAdapterName->setText(QString::fromStdString(view.AdapterName));
  labAdapterIP->setText(QString::fromStdString(view.AdapterAddresses));
  labAdapterMAC->setText(QString::fromStdString(view.AdapterMAC));
  btnContinue->setEnabled(view.ContinueEnabled);
  FRefreshing = false;
}

void TformFindDatabaseServer::Start(int intervalMs) { TimerClose->start(intervalMs); }

void TformFindDatabaseServer::Stop() { TimerClose->stop(); }

// On a 1920 by 1080 screen at the origin, the 480 by 340 window goes to x = (1920 - 480) / 2 = 720
// and y = (1080 - 340) / 5 = 148. Without a screen the position is left as it is.
void TformFindDatabaseServer::Place() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 5);
}

void TformFindDatabaseServer::RunModal() {
  Place();
  // Set before exec shows the window, so it does not flash up before the search has a page to
  // show.
  setWindowOpacity(0.0);
  // The search starts from inside the modal loop, so that its first messages and replies arrive as events.
  QTimer::singleShot(0, this, [this] {
    FSearch.Start();
    Refresh();
  });
  exec();
}

// The search decides whether the window may close. When it refuses, the event is ignored and the
// window refreshed; once the search is closed, later close events pass without asking again.
void TformFindDatabaseServer::closeEvent(QCloseEvent* event) {
  if (FSearch.Closed) {
    event->accept();
    return;
  }
  if (FSearch.CloseRequested()) {
    // Set before the base class is called, because QDialog::closeEvent calls reject() on a visible
    // dialog, which would otherwise ask the search a second time.
    FSearch.Closed = true;
    TimerClose->stop();
    event->accept();
    QDialog::closeEvent(event);
  } else {
    Refresh();
    event->ignore();
  }
}

// Escape arrives here without a close event, so the same question is put to the search as in
// closeEvent.
void TformFindDatabaseServer::reject() {
  if (FSearch.Closed) {
    QDialog::reject();
    return;
  }
  if (FSearch.CloseRequested()) {
    FSearch.Closed = true;
    // A tick still pending would start another round for a search that is already closed.
    TimerClose->stop();
    QDialog::reject();
  } else {
    Refresh();
  }
}

// Handled events return true and go no further. A press that a child such as the list or a button
// accepts never reaches the page, so using those does not toggle the check boxes.
bool TformFindDatabaseServer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == labMessage1 && event->type() == QEvent::MouseButtonDblClick) {
    FSearch.ToggleAddressPanel();
    return true;
  }
  if (watched == tsServerList && event->type() == QEvent::MouseButtonPress) {
    FSearch.ToggleCheckBoxes();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// The window lives on the stack for one modal run, and its destructor unhooks it from the search,
// which the caller keeps and reads afterwards.
void InstallDiscoveryWindow(TFindServerSeams& seams) {
  seams.RunModal = [](TDiscoverySearch& search) {
    TformFindDatabaseServer window(search);
    window.RunModal();
  };
  seams.ShowMessage = [](const std::string& text) { Dialogs::ShowInformation(text); };
  seams.ShowWarning = [](const std::string& text) { Dialogs::ShowWarning(text); };
  seams.AskYesNo = [](const std::string& text) {
    // Any answer other than Yes counts as no, including a box closed without a choice.
    return Dialogs::Show(TDialogKind::Warning, text, TDialogButtons::YesNo) == TDialogAnswer::Yes;
  };
}

}  // namespace norvex
