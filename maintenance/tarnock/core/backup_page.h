#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvex {

class TAdministrator;

// The "Data &Backup" page without widgets: the data sets (or, with "Show All Events", the server's events),
// the selected entry's archives and schedule, and the page's commands. Messages go to the administrator's
// message line. While a command runs (and lets pending events run), the page is busy and refuses other
// commands.
class TBackupPage {
 public:
  explicit TBackupPage(TAdministrator& admin);

  // The list of the group: data sets, or every server event.
  std::vector<std::string> Entries;
  int EntryIndex = -1;
  std::vector<std::string> Archives;
  int ArchiveIndex = -1;
  std::vector<std::string> ScheduleText;
  bool ShowAllEvents = false;
  // The page control is disabled while true.
  bool Busy = false;

  std::string GroupTitle() const { return ShowAllEvents ? " All Events " : " Select Data Set "; }
  std::string BackupCaption() const { return ShowAllEvents ? "Delete Event" : "Backup Data Now"; }
  struct TButtons {
    bool ViewArchive = false;
    bool RestoreArchive = false;
    bool CopyToCD = false;
    bool CopyToFolder = false;
    bool Backup = false;
    bool EditSchedule = false;
  };
  TButtons Buttons() const;
  // "Copy Archive File to CD" is shown only on the server's computer.
  bool CopyToCDVisible() const;

  // The data sets from the administrator (after it loaded the server's databases); the first selected.
  void Reload();
  // Selecting an entry: the archive list, then the schedule.
  void Select(int index);
  void SelectArchive(int index) {
    ArchiveIndex = index >= 0 && index < static_cast<int>(Archives.size()) ? index : -1;
  }
  void LoadArchiveList();
  void ShowSchedule();
  void SetShowAllEvents(bool value);

  // "Backup Data Now" (or "Delete Event" with "Show All Events").
  void BackupDataNow();
  // "Edit Backup Schedule": the dialog runs through the editor (the window's schedule dialog), which answers
  // whether it saved; the schedule is shown again either way.
  void EditBackupSchedule(const std::function<bool(const std::string& eventName)>& editor);
  // "Restore Data Archive": asks, then restores every table of the selected archive.
  void RestoreDataArchive();
  void CopyArchiveToCD();
  void CopyArchiveToFolder(const std::string& folder);

  // The event of the selected entry: the entry itself with "Show All Events", else "Backup:" + the data set.
  std::string SelectedEventName() const;
  std::string SelectedEntry() const;
  std::string SelectedArchive() const;

 private:
  // Runs a command unless another one runs; the page busy during it, on every path.
  bool Run(const std::string& message, const std::function<void()>& command);

  TAdministrator& FAdmin;
};

}  // namespace norvex
