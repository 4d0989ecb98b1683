/*
 * Fills the struct of dialog functions that the main window calls, each lambda reordering its
 * arguments for the dialog behind it; they capture nothing, so the struct may outlive this call.
 */
#include <QApplication>
#include <string>
#include <vector>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/core/service_control.h"
#include "maintenance/tarnock/main_window.h"

namespace norvex {

// The dialogs of the main window's buttons: "Server Settings", "Schedule Backup", "View Archive Contents",
// "Restore Confirmation" and the "Services" console.
TMainWindowSeams DefaultMainWindowSeams() {
  TMainWindowSeams seams;
  seams.EditServerSettings = [](QWidget* owner, TNORVEXSession& remote) {
    return EditServerSettings(remote, owner);
  };
  seams.EditSchedule = [](QWidget* owner, TNORVEXSession& remote, const std::string& eventName) {
    // The dialog wants a place for its lines; they are dropped here, as the caller asks only
    // whether it saved.
    std::vector<std::string> lines;
    return ExecuteScheduleBackup(remote, eventName, lines, owner);
  };
  seams.ViewArchive = [](QWidget* owner, TNORVEXSession& suser, const std::string& dataSet,
                         const std::string& archive) { ShowArchive(suser, dataSet, archive, false, owner); };
  // The question takes no owner, so the active window serves as parent; Qt gives null when none is
  // active.
  seams.ConfirmRestore = [] { return ExecuteRestoreConfirmation(QApplication::activeWindow()); };
  seams.ServicesConsole = [](QWidget* owner) {
    TSystemctlServiceControl control;
    ExecuteServicesConsole(control, owner);
  };
  return seams;
}

}  // namespace norvex
