#pragma once

// The administrator's dialogs, each created, shown modally and freed by one function. The server calls go
// through the session the caller passes: the administration session for the settings and the schedules, the
// server user's session for the archives. Every decision is taken by the classes of core/; these functions
// only put them on the screen.

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace norvex {

class TLabelBlinker;
class TNORVEXSession;
class TServiceControl;

// "Server Settings": the server's configuration in the boxes. True when the dialog closed with "&Save" and
// the server took the new configuration ("Cancel" sends nothing; a refusal is shown and the dialog stays
// open).
bool EditServerSettings(TNORVEXSession& remote, QWidget* parent = nullptr);

// "Restore Confirmation", modal over the parent: true on "Yes", false on "No" (the default) or Esc.
bool ExecuteRestoreConfirmation(QWidget* parent = nullptr);
// Makes every restore question of core/ (ConfirmRestore, also behind the backup page's "Restore Data
// Archive") show this form modally over the window. A scripted answer of the tests still comes first.
void InstallRestoreConfirmation(QWidget* window);

// "View Archive Contents" for the archive of the data set. False without showing anything when either name is
// empty. restoreNow: the archive's every table is restored after the confirmation, the list never shown;
// otherwise the list is shown and "Restore Selected Files" restores the checked tables after the
// confirmation. True when a restore ran and the server reported success. The confirmation and the list are
// modal over the parent.
bool ShowArchive(TNORVEXSession& suser, const std::string& dataSet, const std::string& archiveName,
                 bool restoreNow, QWidget* parent = nullptr);

// "Schedule Backup" for the named server event (new when the server has none of that name). True when it
// closed by a successful "&Save"; the lines then describe the saved event. "Delete" removes the event and
// answers false. (A description without the dialog is core's DescribeServerSchedule.)
bool ExecuteScheduleBackup(TNORVEXSession& remote, const std::string& eventName,
                           std::vector<std::string>& lines, QWidget* parent = nullptr);

// The "Services" console for the server's unit on this computer, modal over the parent, acting through the
// service manager (no shell, never sudo); a refusal of the manager is shown as its text.
void ExecuteServicesConsole(TServiceControl& control, QWidget* parent = nullptr);

// The whole of "Windows Services": the note starts blinking, the status labels are reloaded, the console
// runs, the labels are reloaded again and the note is hidden.
void ShowWindowsServices(TServiceControl& control, TLabelBlinker& note,
                         const std::function<void()>& reloadStatus, QWidget* parent);

}  // namespace norvex
