/*
 * Runs the backup page: it lists databases or server events, shows the archives and schedule of
 * the selected entry, and carries out backup, restore and copy commands. Archive procedures go
 * over the server user's session, while events and schedules use the administration session. A
 * selection drives the rest: Select reloads the archives and then the schedule, and Buttons
 * derives what is enabled from the current state. Long commands go through Run, whose Busy flag
 * keeps a second one from starting. Results and errors are reported in the administrator's
 * MessageLine.
 */
#include "maintenance/tarnock/core/backup_page.h"

#include <QCoreApplication>

#include <initializer_list>
#include <utility>

#include "engine/components/session.h"
#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/archive_view.h"
#include "maintenance/tarnock/core/backup_schedule.h"
#include "maintenance/tarnock/core/text_lines.h"

namespace norvex {

namespace {

// Lets the window paint the progress message before a server call blocks the main thread. Without
// a Qt application object there is nothing to process.
void RunPendingEvents() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

// Calls the server's procedure with the text inputs given; the answer's "Result" parameter.
TNORVEXParam* CallWithInputs(TNORVEXSession& session, const std::string& procedure,
                             std::initializer_list<std::pair<const char*, std::string>> inputs) {
  // The session has one parameter list for inputs and answers, so leftovers of the previous call
  // are cleared first. For the same reason the returned parameter must be read before the next
  // call.
  session.RemoteParams().Clear();
  for (const auto& [name, value] : inputs) session.RemoteParams().CreateParam(ftString, name)->SetAsString(value);
  session.CallRemoteProcedure(procedure);
  return session.RemoteParamByName("Result");
}

}  // namespace

TBackupPage::TBackupPage(TAdministrator& admin) : FAdmin(admin) {}

std::string TBackupPage::SelectedEntry() const {
  // An index of -1 or one past the list gives an empty string, which callers treat as "nothing
  // selected".
  return EntryIndex >= 0 && EntryIndex < static_cast<int>(Entries.size()) ? Entries[EntryIndex]
                                                                          : std::string();
}

std::string TBackupPage::SelectedArchive() const {
  return ArchiveIndex >= 0 && ArchiveIndex < static_cast<int>(Archives.size()) ? Archives[ArchiveIndex]
                                                                               : std::string();
}

std::string TBackupPage::SelectedEventName() const {
  const std::string entry = SelectedEntry();
  if (entry.empty()) return {};
  // A database's backup event is named by a prefix, so "ZUL Data" becomes "Backup:ZUL Data". In
  // the list of all events the entry is already the full event name.
  return ShowAllEvents ? entry : "Backup:" + entry;
}

TBackupPage::TButtons TBackupPage::Buttons() const {
  TButtons buttons;
  const bool archive = !SelectedArchive().empty();
  buttons.ViewArchive = buttons.RestoreArchive = buttons.CopyToCD = buttons.CopyToFolder = archive;
  buttons.Backup = !SelectedEntry().empty();
  // Backup stays enabled in the list of all events, where the command deletes the selected event.
  // Editing needs a database entry, because the event name is built from it.
  buttons.EditSchedule = buttons.Backup && !ShowAllEvents;
  return buttons;
}

bool TBackupPage::CopyToCDVisible() const { return FAdmin.RunningOnServer; }

bool TBackupPage::Run(const std::string& message, const std::function<void()>& command) {
  if (Busy) return false;
  // Set before pending events are processed: a click handled there may call Run again, and that
  // nested call must return false without doing anything.
  Busy = true;
  if (!message.empty()) FAdmin.MessageLine = message;
  try {
    RunPendingEvents();
    command();
  } catch (...) {
    // Busy is released on any exception before it is passed on; left set, it would make the page
    // ignore every later command.
    Busy = false;
    throw;
  }
  Busy = false;
  return true;
}

void TBackupPage::Reload() {
  Entries = FAdmin.DataSets;
  Select(Entries.empty() ? -1 : 0);
}

void TBackupPage::Select(int index) {
  EntryIndex = index >= 0 && index < static_cast<int>(Entries.size()) ? index : -1;
  // The archives come first because LoadArchiveList clears MessageLine. In the other order, an
  // error from reading the schedule would be wiped at once.
  LoadArchiveList();
  ShowSchedule();
}

void TBackupPage::LoadArchiveList() {
  Archives.clear();
  ArchiveIndex = -1;
  FAdmin.MessageLine.clear();
  // An event has no archives of its own, so the list stays empty and the archive buttons go off.
  if (ShowAllEvents) return;
  const std::string dataSet = SelectedEntry();
  if (dataSet.empty()) {
    FAdmin.MessageLine = "No Data Set is selected, no backup was made";
    return;
  }
  try {
    Archives = SplitAnswerLines(
        CallWithInputs(FAdmin.SessionSuser(), "GetArchiveList", {{"DataName", dataSet}})->AsString());
  } catch (const std::exception& error) {
    FAdmin.MessageLine = error.what();
  }
}

void TBackupPage::ShowSchedule() {
  ScheduleText.clear();
  const std::string eventName = SelectedEventName();
  if (eventName.empty()) return;
  try {
    ScheduleText = DescribeServerSchedule(FAdmin.RemoteSession(), eventName);
  } catch (const std::exception& error) {
    FAdmin.MessageLine = error.what();
  }
}

void TBackupPage::SetShowAllEvents(bool value) {
  ShowAllEvents = value;
  // The old archives belong to an entry of the previous list and are dropped before the entries
  // change.
  Archives.clear();
  ArchiveIndex = -1;
  try {
    if (value) {
      Entries.clear();
      FAdmin.RemoteSession().GetRemoteEventNames(Entries);
    } else {
      FAdmin.LoadDatabases();
      Entries = FAdmin.DataSets;
    }
  } catch (const std::exception& error) {
    FAdmin.MessageLine = error.what();
  }
  EntryIndex = Entries.empty() ? -1 : 0;
  // Leaves MessageLine alone unless reading the schedule fails, so an error from loading the
  // entries normally stays visible.
  ShowSchedule();
}

void TBackupPage::BackupDataNow() {
  // In the list of all events this command deletes the selected event. It does not go through Run
  // and so tests Busy itself.
  if (ShowAllEvents) {
    const std::string eventName = SelectedEntry();
    if (eventName.empty() || Busy) return;
    try {
      FAdmin.RemoteSession().DeleteRemoteEvent(eventName);
    } catch (const std::exception& error) {
      FAdmin.MessageLine = error.what();
    }
    // The list is fetched again whether or not the deletion worked, so it shows what the server
    // holds now. The first event becomes the selected one.
    SetShowAllEvents(true);
    return;
  }
  Run("Backup in progress. Please wait...", [&] {
    const std::string dataSet = SelectedEntry();
    if (dataSet.empty()) {
      FAdmin.MessageLine = "No Data Set is selected, no backup was made.";
      return;
    }
    try {
      if (CallWithInputs(FAdmin.SessionSuser(), "Backup", {{"DataName", dataSet}})->AsBoolean()) {
        // The list is reloaded so that it includes the new archive, and the success text is set
        // afterwards because the reload clears MessageLine.
        LoadArchiveList();
        FAdmin.MessageLine = "Backup successful";
      } else {
        FAdmin.MessageLine = "Cannot do backup, check the server log.";
      }
    } catch (const std::exception& error) {
      FAdmin.MessageLine = error.what();
    }
  });
}

void TBackupPage::EditBackupSchedule(const std::function<bool(const std::string& eventName)>& editor) {
  if (ShowAllEvents || SelectedEntry().empty() || Busy) return;
  // Busy stays set while the editor is open, so commands arriving meanwhile are ignored.
  Busy = true;
  try {
    editor("Backup:" + SelectedEntry());
  } catch (const std::exception& error) {
    FAdmin.MessageLine = error.what();
  }
  Busy = false;
  // The schedule is read from the server again whatever the editor returned, so the text shows
  // what is stored there.
  ShowSchedule();
}

void TBackupPage::RestoreDataArchive() {
  Run("Restoring data in progress. Please wait...", [&] {
    // The confirmation appears inside this call, so the page stays busy while the question is
    // open. Server errors during the restore come back as false, not as exceptions.
    const bool restored = RestoreArchive(FAdmin.SessionSuser(), SelectedEntry(), SelectedArchive());
    FAdmin.MessageLine = restored ? "Restore data was successful" : "Restore data failed";
  });
}

void TBackupPage::CopyArchiveToCD() {
  // The empty message keeps the current MessageLine until the result replaces it.
  Run("", [&] {
    try {
      FAdmin.MessageLine = CallWithInputs(FAdmin.SessionSuser(), "CDBurn",
                                          {{"DataName", SelectedEntry()}, {"ArchiveName", SelectedArchive()}})
                               ->AsBoolean()
                               ? "The archive file has been copied to the CD Burn Area of the Server"
                               : "Error: The archive file was not copied";
    } catch (const std::exception& error) {
      FAdmin.MessageLine = error.what();
    }
  });
}

void TBackupPage::CopyArchiveToFolder(const std::string& folder) {
  // An empty folder ends the command before Run, leaving MessageLine as it was and calling nothing
  // on the server.
  if (folder.empty()) return;
  Run("", [&] {
    try {
      FAdmin.MessageLine = CallWithInputs(FAdmin.SessionSuser(), "CopyBackup",
                                          {{"DataName", SelectedEntry()},
                                           {"ArchiveName", SelectedArchive()},
                                           {"DestFolder", folder}})
                               ->AsBoolean()
                               ? "The archive file has been copied to folder: " + folder
                               : "Error: The archive file was not copied";
    } catch (const std::exception& error) {
      FAdmin.MessageLine = error.what();
    }
  });
}

}  // namespace norvex
