#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace norvex {

class TServiceControl;

// The "Services" console of the database server's unit on this computer: its state, "Start with the
// computer", "Start", "Stop", "Restart", "Refresh", "Close" and the manager's own report, read-only. Every
// action goes to the service manager; a refusal is shown as the manager's text, then the console shows the
// unit as it now is.
class TformServicesConsole : public QDialog {
 public:
  explicit TformServicesConsole(TServiceControl& control, QWidget* parent = nullptr);

  // Reads the state, the start-with-the-computer setting and the report again.
  void Refresh();

  QLabel* StateLabel() const { return FState; }
  QCheckBox* StartWithComputerBox() const { return FEnabled; }
  QPushButton* StartButton() const { return FStart; }
  QPushButton* StopButton() const { return FStop; }
  QPushButton* RestartButton() const { return FRestart; }
  QPushButton* RefreshButton() const { return FRefresh; }
  QPushButton* CloseButton() const { return FClose; }
  QPlainTextEdit* StatusBox() const { return FStatus; }

 private:
  // Runs one command of the manager; a refusal is shown, then the console refreshed.
  void Act(const std::function<bool()>& command);

  TServiceControl& FControl;
  QLabel* FState;
  QCheckBox* FEnabled;
  QPushButton* FStart;
  QPushButton* FStop;
  QPushButton* FRestart;
  QPushButton* FRefresh;
  QPushButton* FClose;
  QPlainTextEdit* FStatus;
};

// The text of a state: "Not installed", "Stopped", "Starting", "Stopping" or "Running".
const char* ServiceStateText(int state);

}  // namespace norvex
