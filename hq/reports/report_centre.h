#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hq/custom_center.h"
#include "hq/main_window.h"
#include "hq/reports/report_core.h"
#include "hq/reports/report_functions.h"
#include "hq/reports/report_preview_form.h"
#include "hq/ui/list_window.h"

namespace norvex {

class TNORVEXTable;

// The dialogs the report centre asks; by default the centre's own rename and move dialogs.
struct TReportCentreDialogs {
  std::function<std::string(QWidget* owner, const std::string& oldName)> RenameReport;
  std::function<int32_t(QWidget* owner, int32_t folder)> MoveReport;
};

// The "Reports" centre: the reports of one folder at a time in the shared list window, one navigation action per
// report folder and the recycle bin, and the commands over the report library, which the centre owns. A preview
// runs in a preview window of its own beside the list; every command but print, preview, favorite and password
// (and every folder shown) closes it first.
class TformCenterReport : public TCustomCenter {
 public:
  static constexpr const char* kListCaption = "Report List";
  static constexpr const char* kPreviewCaption = "Report Preview";
  static constexpr const char* kNoReports =
      "There are no reports in this folder. Select another folder under \"Choose Reports\" (on the left side).";
  static constexpr int32_t kRecycleBin = -2;

  explicit TformCenterReport(QObject* owner, TReportCoreSettings settings = {});
  ~TformCenterReport() override;

  void ShowCurrentChild(QObject* sender) override;
  void PassFindInfomation(const std::string& findValue, const std::string& findField) override;

  // Makes the folder actions from "ReportFolder" (in its natural order) and the recycle bin, between the
  // "Choose Reports" heading and the rest of the navigation list.
  void BuildFolderButtons();

  // Commands 0 preview, 1 show the current child, 2 delete, 3 new, 4 edit, 5 customize view; others nothing.
  void ApplicationCommand(int command) override;

  void actPrintExecute();
  void actPreviewExecute();
  void actRenameExecute();
  void actMoveReportExecute();
  void actImportReportExecute();
  void actExportReportExecute();
  void MarkAsFavorite();
  void ChangePassword();
  // Shows the folder of the action (none: the default folder).
  void ShowFolder(TCenterAction* action);
  // Enables the seven report actions exactly when the list has a current report; true (handled).
  bool ActionListCenterUpdate();

  TformReportCore* ReportCore() const { return FReportCore.get(); }
  TformChildList* MainListForm() const { return FMainListForm.data(); }
  TformReportPreview* PreviewForm() const { return FPreviewForm.data(); }
  TActionList* ActionListCenter() const { return FActionListCenter; }
  // The index of the child window in the child list, or -1.
  int IndexOfChild(const QWidget* child) const;
  // The centre action with the caption, or null.
  TCenterAction* CenterAction(const std::string& caption) const;
  const std::vector<TCenterAction*>& FolderActions() const { return FFolderActions; }

  int32_t DefaultReportFolder() const { return FDefaultReportFolder; }
  TCenterAction* DefaultFolderAction() const { return FDefaultFolderAction; }
  int32_t FavoriteReports() const { return FFavoriteReports; }
  int32_t MyReportsFolder() const { return FMyReportsFolder; }
  const std::string& CurrentCaption() const { return FCurrentCaption; }
  const std::string& BeforePreviewCaption() const { return FBeforePreviewCaption; }
  bool NoActionUpdate() const { return FNoActionUpdate; }

  TReportCentreDialogs Dialogs;
  // Set by the program's registration: the program's search dialog, report functions and the report windows'
  // help go with the centre.
  bool UnregisterProgramAddOnsAtEnd = false;

  TCenterAction* actPrint = nullptr;
  TCenterAction* actPreview = nullptr;
  TCenterAction* actNewRecord = nullptr;
  TCenterAction* actEditRecord = nullptr;
  TCenterAction* actRename = nullptr;
  TCenterAction* actDeleteRecord = nullptr;
  TCenterAction* actMoveReport = nullptr;
  TCenterAction* actImportReport = nullptr;
  TCenterAction* actExportReport = nullptr;
  TCenterAction* actCustomizeView = nullptr;

 protected:
  void ShowCenterMainWindow() override;
  TActionList* ActionsFor(int) override { return FActionListCenter; }

 private:
  void MakeActions();
  // Shows and focuses the child; hands the navigation list and caption to the main window unless told once not to.
  void ShowReportChild(int index);
  void SetRecordActions();
  void HandOverFind();
  // Queues the preview's close when it is up; true when it was.
  bool ClosePreview();
  void DoPreviewClose(TformReportPreview& preview);
  void PreviewCurrent();
  void NewReport();
  void EditReport();
  void DeleteReport();
  // The list's current report number, 0 when there is none.
  int32_t CurrentReport();
  std::vector<std::string> SelectedList();
  // The folder new and imported reports go to.
  int32_t TargetFolder() const;

  std::unique_ptr<TformReportCore> FReportCore;
  QPointer<TformChildList> FMainListForm;
  QPointer<TformReportPreview> FPreviewForm;
  TActionList* FActionListCenter = nullptr;
  std::vector<TCenterAction*> FFolderActions;
  std::string FPassThruFindValue, FPassThruFindField;
  std::string FCurrentCaption, FBeforePreviewCaption;
  bool FNoActionUpdate = false;
  int32_t FDefaultReportFolder = 0;
  TCenterAction* FDefaultFolderAction = nullptr;
  int32_t FFavoriteReports = 0;
  int32_t FMyReportsFolder = 0;
  TReportCoreSettings FSettings;
};

namespace CenterReport {
// Makes the centre (owned by the owner) with its report library, puts its menu action into slot 7, registers it
// with the application services and builds its folder actions.
TformCenterReport* RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner,
                                  TReportCoreSettings settings = {});
// The library's settings in the program: the data module's server time, the reports' query source.
TReportCoreSettings ProgramReportCoreSettings();
// The report functions' services in the program: the data module's report pass values and tables of its
// sessions and databases by name.
TReportFunctionServices ProgramReportFunctionServices();
// The program's registration: the program's search dialog for reports (with the program's search list), the
// program's functions of the report language (over the data module's databases and report pass values), the
// report windows' help (the program's help topics; the designer's "Help &Topics" opens the contents) and the
// centre over the program's settings. When the centre goes, the platform's search dialog is put back and the
// functions and the help are unregistered.
TformCenterReport* RegisterProgramCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner);
// The program's centres: the standard ones with the report centre after the Staff centre.
std::vector<TCenterRegistration> ProgramCenters();
}  // namespace CenterReport

}  // namespace norvex
