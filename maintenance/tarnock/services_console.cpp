/*
 * Shows the state of one system service and passes the user's commands to a TServiceControl. Each
 * command goes through Act, which reports a refusal and then calls Refresh, so the widgets follow
 * the service manager's answers rather than the user's clicks. The constructor refreshes once
 * itself, so the console opens already filled. ShowWindowsServices wraps the modal console with a
 * blinking note and a status reload before and after it.
 */
#include "maintenance/tarnock/services_console.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/blinking_label.h"
#include "maintenance/tarnock/core/service_control.h"
#include "maintenance/tarnock/form_parts.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

// Only a caption; commands and queries go out under kSkelderServiceName.
constexpr char kServiceDisplayName[] = "Kestrane Database Server";
// Stands in when a command fails but LastError() is empty, so the user never gets a blank message.
constexpr char kRefusedWithoutText[] = "The service manager did not carry out the request.";

}  // namespace

const char* ServiceStateText(int state) {
  switch (state) {
    case ssStopped:
      return "Stopped";
    case ssStartPending:
      return "Starting";
    case ssStopPending:
      return "Stopping";
    case ssRunning:
      return "Running";
    // Any value outside the four named states ends here, so a new state needs its own case or it
    // will read as not installed.
    default:
      return "Not installed";
  }
}

// Keeps a reference to the control, which must outlive the dialog.
TformServicesConsole::TformServicesConsole(TServiceControl& control, QWidget* parent)
    : QDialog(parent), FControl(control) {
  setObjectName("formServices");
  setWindowTitle("Services");
  setFixedSize(440, 364);

  AddLabel(this, kServiceDisplayName, "lblServiceName", QRect(12, 12, 416, 20))
      ->setStyleSheet("font-weight: bold;");
  AddLabel(this, kSkelderServiceName, "lblUnit", QRect(12, 36, 416, 20));
  AddLabel(this, "Status:", "lblStatusCaption", QRect(12, 64, 60, 20));
  FState = AddLabel(this, "", "lblStatus", QRect(76, 64, 352, 20));
  FEnabled = new QCheckBox("Start with the computer", this);
  FEnabled->setObjectName("cbStartWithComputer");
  FEnabled->setGeometry(12, 92, 416, 20);

  FStart = AddButton(this, "Start", "btnStart", QRect(12, 122, 96, 28));
  FStop = AddButton(this, "Stop", "btnStop", QRect(118, 122, 96, 28));
  FRestart = AddButton(this, "Restart", "btnRestart", QRect(224, 122, 96, 28));
  FRefresh = AddButton(this, "Refresh", "btnRefresh", QRect(332, 122, 96, 28));

  FStatus = new QPlainTextEdit(this);
  FStatus->setObjectName("memoStatus");
  FStatus->setReadOnly(true);
  FStatus->setLineWrapMode(QPlainTextEdit::NoWrap);
  FStatus->setGeometry(12, 160, 416, 156);

  FClose = AddButton(this, "Close", "btnClose", QRect(332, 326, 96, 28), true);

  // The slots run after this local is gone, so they copy the name. The inner lambdas may take it
  // by reference, because Act runs them before it returns.
  const std::string service = kSkelderServiceName;
  connect(FStart, &QPushButton::clicked, this,
          [this, service] { Act([&] { return FControl.Start(service); }); });
  connect(FStop, &QPushButton::clicked, this,
          [this, service] { Act([&] { return FControl.Stop(service); }); });
  connect(FRestart, &QPushButton::clicked, this,
          [this, service] { Act([&] { return FControl.Restart(service); }); });
  connect(FRefresh, &QPushButton::clicked, this, [this] { GuardSlot([this] { Refresh(); }); });
  // clicked is sent for the user's action and not for setChecked(), so a refresh that changes the
  // tick doesn't send a command back to the manager.
  connect(FEnabled, &QCheckBox::clicked, this, [this, service](bool on) {
    Act([&] { return on ? FControl.Enable(service) : FControl.Disable(service); });
  });
  connect(FClose, &QPushButton::clicked, this, &QDialog::accept);

  // Runs outside GuardSlot, so an exception here leaves the constructor and reaches whoever is
  // opening the console.
  Refresh();
}

void TformServicesConsole::Refresh() {
  const std::string service = kSkelderServiceName;
  FState->setText(ServiceStateText(FControl.State(service)));
  {
    // Signals are blocked while the box takes over the manager's setting, so that nobody listening
    // mistakes it for a user's change.
    const QSignalBlocker blocker(FEnabled);
    FEnabled->setChecked(FControl.IsEnabled(service));
  }
  FStatus->setPlainText(QString::fromStdString(FControl.StatusText(service)));
}

void TformServicesConsole::Act(const std::function<bool()>& command) {
  GuardSlot([&] {
    if (!command())
      Dialogs::ShowError(FControl.LastError().empty() ? kRefusedWithoutText : FControl.LastError());
    // Runs after success and refusal alike. When enabling is refused, the click has already ticked
    // the box, and this puts it back to the real setting. A command that throws skips it.
    Refresh();
  });
}

void ExecuteServicesConsole(TServiceControl& control, QWidget* parent) {
  TformServicesConsole form(control, parent);
  form.exec();
}

// The first reload comes before the console opens, the second picks up what was changed in it. An
// empty reloadStatus is skipped.
void ShowWindowsServices(TServiceControl& control, TLabelBlinker& note,
                         const std::function<void()>& reloadStatus, QWidget* parent) {
  note.Start();
  try {
    if (reloadStatus) reloadStatus();
    ExecuteServicesConsole(control, parent);
    if (reloadStatus) reloadStatus();
  } catch (...) {
    // An exception from a reload or the console must not leave the note blinking, so it is stopped
    // here too before the exception goes on to the caller.
    note.Stop();
    throw;
  }
  note.Stop();
}

}  // namespace norvex
