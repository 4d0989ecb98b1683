#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvex {

class TNORVEXSession;

// The restore confirmation's texts.
extern const char* const kRestoreWarningText;
extern const char* const kRestoreQuestion;

// The question before a restore: a custom form on the screen ("Restore Confirmation"), a scripted answer in
// the tests. True for "Yes". The window installs its form through SetRestoreConfirmationScreen.
bool ConfirmRestore();
void SetRestoreConfirmationScreen(std::function<bool()> screen);

// The contents of one archive and the restore of its tables ("View Archive Contents"), over the server user's
// session.
class TArchiveView {
 public:
  TArchiveView(TNORVEXSession& suser, std::string dataSet, std::string archiveName);

  // "ArchiveInfo": the table list (every entry checked), the description, the date as "dddd, mmmm d, yyyy"
  // and the time as "h:nn am/pm". An error puts its text in the description.
  void LoadArchiveInfo();
  void CheckAll(bool checked);
  int SelectedCount() const;
  std::string TotalFilesText() const { return "Total Files: " + std::to_string(Files.size()); }
  std::string SelectedFilesText() const { return "Selected Files: " + std::to_string(SelectedCount()); }

  // Asks for confirmation, then restores the checked tables ("Restore" with the names one per line). False
  // without a call when the answer is "No" or nothing is checked; StatusText tells the outcome.
  bool RestoreCheckedFiles();

  std::string ArchiveName;
  std::string Description;
  std::string DateText;
  std::string TimeText;
  std::vector<std::string> Files;
  std::vector<bool> Checked;
  std::string StatusText;

 private:
  TNORVEXSession& FSession;
  std::string FDataSet;
};

// "Restore Data Archive": the archive's tables restored at once (after the confirmation); false without
// anything shown when the data set or the archive name is empty.
bool RestoreArchive(TNORVEXSession& suser, const std::string& dataSet, const std::string& archiveName);

}  // namespace norvex
