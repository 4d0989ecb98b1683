#pragma once

#include <QDialog>

#include <memory>

#include "hq/findserver/discovery_search.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QUdpSocket;
class QWidget;

namespace norvex {

struct TFindServerSeams;

// The datagrams of a search over UDP: the hello to the broadcast address (or the target of
// $CORVESSA_DISCOVERY), the replies on the reply port. Replies go to the search as they arrive.
class TUdpDiscoveryTransport : public IDiscoveryTransport {
 public:
  explicit TUdpDiscoveryTransport(TDiscoverySearch& search);
  ~TUdpDiscoveryTransport() override;
  bool OpenListen(const std::string& localAddress) override;
  void CloseListen() override;
  bool SendHello(const std::string& bindAddress, const std::string& hello) override;

 private:
  TDiscoverySearch& FSearch;
  std::unique_ptr<QUdpSocket> FListen;
};

// The discovery window: three pages without tabs ("Searching", "Server List", "Adapter List") mirroring the
// search's view; fully transparent until a page is shown.
class TformFindDatabaseServer : public QDialog, public IRoundTimer {
 public:
  TformFindDatabaseServer(TDiscoverySearch& search, IDiscoveryTransport* transport = nullptr,
                          IRoundTimer* timer = nullptr);
  ~TformFindDatabaseServer() override;

  // Places the window, makes it transparent, starts the search and runs the modal loop until it closes.
  void RunModal();
  // Places the window across the middle of the screen, a fifth of the free height from its top.
  void Place();
  // Mirrors the search's view.
  void Refresh();

  void Start(int intervalMs) override;
  void Stop() override;

  QStackedWidget* Pages = nullptr;
  QWidget *tsSearching = nullptr, *tsServerList = nullptr, *tsAdapter = nullptr;
  QProgressBar* meterRetry = nullptr;
  QProgressBar* animation = nullptr;
  QLabel *labMessage1 = nullptr, *labMessage2 = nullptr;
  QListWidget* lbServers = nullptr;
  QListWidget* lbAdapters = nullptr;
  QPushButton *btnStop = nullptr, *btnConnect = nullptr, *btnAbort = nullptr, *btnSearchAgain = nullptr,
              *btnSelectAdapter = nullptr, *btnContinue = nullptr;
  QWidget* pnlServerIP = nullptr;
  QLineEdit* edComputerIP = nullptr;
  QCheckBox *cbDoNotClear = nullptr, *cbSaveDefault = nullptr;
  QLabel *labAdapterName = nullptr, *labAdapterIP = nullptr, *labAdapterMAC = nullptr;
  QTimer* TimerClose = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildSearching();
  void BuildServerList();
  void BuildAdapter();

  TDiscoverySearch& FSearch;
  std::unique_ptr<TUdpDiscoveryTransport> FOwnTransport;
  bool FRefreshing = false;
};

// Points the seams' window, messages, warnings and question at the real window and message boxes.
void InstallDiscoveryWindow(TFindServerSeams& seams);

}  // namespace norvex
