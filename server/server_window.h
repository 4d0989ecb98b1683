#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <mutex>
#include <string>

#include "server/session_list.h"
#include "server/tray_backend.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableView;

namespace norvex {

class TformMainSkelder;

// The session list's rows, supplied on demand: the row count is TotalSessions while the window shows, 0 while
// it is hidden.
class TSessionListModel : public QAbstractTableModel {
 public:
  TSessionListModel(TSessionList& sessions, QObject* parent);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void SetRowCount(int count);
  void RedrawRows(int first, int last);

  static constexpr int PictureRole = Qt::UserRole;

 private:
  TSessionList& FSessions;
  int FRowCount = 0;
};

// The server window: a small fixed-size window, hidden at start, with the pages "Server Sessions" and
// "Server Information", and the tray icon with its menu. Main thread only.
//
// Where the desktop has no notification area, the hidden window would leave no way to stop, start or end the
// program; then the window shows at start with its start and stop buttons, and closing it ends the program (the
// stop question included). The tray is tried every second; once it is there, the window behaves as usual.
class TSkelderWindow : public QWidget {
 public:
  TSkelderWindow(TformMainSkelder& form, std::unique_ptr<TTrayBackend> tray);
  ~TSkelderWindow() override;

  // After the initialisation: fills the information page (unless NoUI), starts the icon timer and puts the
  // icon up at once (or shows the window when there is no notification area).
  void Begin();

  void ShowServerInfo();
  void ShowUpTime();
  void ShowSessionCounts();
  void UpdateTrayIcon();
  void RemoveTrayIcon();
  std::string RunningHint() const;
  std::string StoppedHint() const;
  void PlaceAtWorkAreaCorner(const QRect& workArea);

  // The server start and stop events.
  void ServerStarted();
  void ServerStopped();

  // The commands; errors reach the caller (the slot guard shows them), a No to the stop question ends them
  // with TSilentAbort.
  void StartCommand();
  void StopCommand();
  void ExitCommand();
  void OpenCommand();
  void CloseCommand();

  void TrayActivated(TTrayActivation activation);

  // Applies the queued session events (main thread).
  void DrainDisplayQueue();

  // For the tests and the form.
  TSessionListModel& SessionModel() { return *FModel; }
  std::string IconHint() const;
  // The tooltip text (at most 127 characters of it reach the icon).
  void SetIconHint(const std::string& hint);
  bool IconVisible() const { return FIconVisible; }
  bool IconShowsServerOn() const { return FIconServerOn; }
  bool NoTrayFallback() const { return FFallback; }
  QMenu& TrayMenu() { return *FTrayMenu; }
  QAction& StartItem() { return *FStartItem; }
  QAction& StopItem() { return *FStopItem; }
  QAction& ExitItem() { return *FExitItem; }
  QPushButton& StartButton() { return *FStartButton; }
  QPushButton& StopButton() { return *FStopButton; }
  QPushButton& CloseButton() { return *FCloseButton; }
  QTabWidget& Pages() { return *FPages; }
  // Hides "E&xit" and the separator above it (a service's window).
  void HideExit();
  // The help topic of a tag from the help file beside the program; empty when there is none.
  std::string HelpTopic(int tag) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Build();
  void TagForHelp(QWidget& widget, int tag);
  void EnterFallback();
  void LeaveFallback();
  TSessionListView View();

  TformMainSkelder& FForm;
  std::unique_ptr<TTrayBackend> FTray;
  std::recursive_mutex FIconSection;
  std::string FIconHint;
  bool FIconVisible = false;
  bool FIconServerOn = false;
  bool FFallback = false;
  QIcon FServerOn, FServerOff;
  QTimer FIconTimer;
  QTimer FSystemTimer;

  TSessionListModel* FModel = nullptr;
  QTabWidget* FPages = nullptr;
  QTableView* FSessionList = nullptr;
  QLineEdit* FTotalSessions = nullptr;
  QLineEdit* FTotalConnectedSessions = nullptr;
  QLineEdit* FServerVersion = nullptr;
  QLineEdit* FEngineVersion = nullptr;
  QLabel* FNotice = nullptr;
  QLineEdit* FMainAddress = nullptr;
  QLineEdit* FMainPort = nullptr;
  QLineEdit* FAdminAddress = nullptr;
  QLineEdit* FAdminPort = nullptr;
  QLineEdit* FUpTime = nullptr;
  QPushButton* FStartButton = nullptr;
  QPushButton* FStopButton = nullptr;
  QPushButton* FCloseButton = nullptr;
  std::unique_ptr<QMenu> FTrayMenu;
  QAction* FOpenItem = nullptr;
  QAction* FStartItem = nullptr;
  QAction* FStopItem = nullptr;
  QAction* FExitSeparator = nullptr;
  QAction* FExitItem = nullptr;
};

// The pictures of the session rows: 0 connected, 1 connected and encrypted, 2 disconnected.
QIcon SessionPicture(int picture);

}  // namespace norvex
