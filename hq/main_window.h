#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hq/app_frame.h"

class QLabel;
class QMenuBar;
class QTimer;

namespace norvex {

class IHQDataModule;

// Registers one centre with the main window's right panel and action manager; the centre belongs to the owner.
using TCenterRegistration = std::function<void(QWidget* parentFrame, TActionManager* actionManager, QObject* owner)>;

// What the main window works with: the data module, the login dialog and the centres to register, in menu
// order (Home, Stores, Import Batch, Financials, Orders, Staff, Reports, Tools).
struct THQEnvironment {
  IHQDataModule* DataModule = nullptr;
  // The staff login (PIN only when asked); false when nobody logged in.
  std::function<bool(QWidget* owner, bool pinOnly)> UserLogin;
  std::vector<TCenterRegistration> Centers;
};
// The centres this program has: the Home centre first.
std::vector<TCenterRegistration> StandardCenters();

// The program's main window. Its start-up (StartUp) connects through the data module, registers the centres,
// shows the Home centre, checks the improper-shutdown marker and starts the login timer.
class TformMain : public TformAppFrame {
 public:
  explicit TformMain(THQEnvironment environment, QWidget* parent = nullptr);
  ~TformMain() override;

  // Runs the start-up steps; false when the data module did not start (the program ends; no centre is
  // registered). An error no step handles leaves it, and nothing after it has run.
  bool StartUp();
  // The login step (the login timer's): on failure or without the right to run the program, the window closes.
  void LoginStep();
  // Double click on the status bar: the server's name in the status panel.
  void ShowServerName();
  void ShowHelpContents();
  void OpenSupportPage();
  void OpenWebSite();
  void ShowAbout();

  TActionManager* MainActionManager = nullptr;
  QMenuBar* MainMenuBar = nullptr;
  QTimer* TimerLogin = nullptr;
  QLabel* StatusPanel = nullptr;
  QLabel* UserPanel = nullptr;
  QFrame* panelCorner = nullptr;
  QMenu* HelpMenu = nullptr;

  const std::string& AppPath() const { return FAppPath; }
  const std::string& HelpFile() const { return FHelpFile; }
  bool ShowShutDownMsg() const { return FShowShutDownMsg; }
  std::string StartUpFileName() const { return FAppPath + "/KVHQStartUp.txt"; }

  // The product line's web site (a build setting).
  static std::string WebSite();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RebuildMenuBar();

  THQEnvironment FEnvironment;
  std::vector<std::string> FStartUpFile;
  std::string FAppPath;
  std::string FHelpFile;
  bool FShowShutDownMsg = false;
};

}  // namespace norvex
