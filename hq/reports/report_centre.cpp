/*
 * Runs the Reports centre: a list of reports by folder, the actions on the current report and a
 * preview window, while the report core does the work on the reports themselves. Several actions
 * post a numbered command, which ApplicationCommand later turns into the call; others run
 * directly. The list and the preview are held by guarded pointers and tested before use, because
 * the windows can go away on their own. The chosen folder decides what the list shows and where
 * new or imported reports go. The functions at the end assemble the program's settings and
 * register the centre together with its search dialog, report functions and help handler.
 */
#include "hq/reports/report_centre.h"

#include <QItemSelectionModel>
#include <QKeySequence>
#include <QTableView>

#include <algorithm>
#include <charconv>

#include "engine/components/query.h"
#include "engine/components/table_component.h"
#include "engine/foundation/date_arith.h"
#include "hq/about_program.h"
#include "hq/application_services.h"
#include "hq/centres/program_search_seams.h"
#include "hq/data_module.h"
#include "hq/data_module_main.h"
#include "hq/reports/report_centre_dialogs.h"
#include "hq/reports/report_export.h"
#include "hq/reports/report_import_window.h"
#include "hq/reports/report_preview_form.h"
#include "hq/reports/report_properties_dialog.h"
#include "hq/reports/report_query_source.h"
#include "hq/reports/report_search_form.h"
#include "hq/security_operations.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/help_topics.h"
#include "hq/ui/list_window.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr int kMenuSlot = 7;
constexpr int kFolderGroup = 1;

// The whole text must be a number: "12" gives 12, while "", "12a" and a value too large for 32
// bits give 0. Callers take 0 as no report.
int32_t ToNumber(const std::string& text) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Without a data module the answer is yes; with one, the user's right to the operation decides.
bool MayEditReports() {
  IHQDataModule* data = ApplicationServices().DataModule();
  return data == nullptr || data->CanUserDoOperation(kOperationEditReports);
}

}  // namespace

TformCenterReport::TformCenterReport(QObject* owner, TReportCoreSettings settings)
    : TCustomCenter("Reports", owner), FSettings(std::move(settings)) {
  setObjectName(QStringLiteral("formCenterReport"));
  FCurrentChild = -1;
  FNoActionUpdate = false;
  // Uses FSettings, because the parameter was moved into it by the initializer and must not be
  // read again.
  FReportCore = InitializeReportCore(nullptr, FSettings);
  MakeActions();
}

TformCenterReport::~TformCenterReport() {
  // The windows go before the library they use.
  delete FPreviewForm.data();
  delete FMainListForm.data();
  FReportCore.reset();
  // Set by RegisterProgramCenter alone. A centre made through RegisterCenter did not install these
  // program-wide hooks and so leaves them in place.
  if (UnregisterProgramAddOnsAtEnd) {
    UnregisterReportSearchDialog();
    UnregisterReportFunctions();
    ReportHelpHandler() = nullptr;
  }
}

// Entries without a handler are headings and gaps, and the order here is the order in the list.
// "Choose Reports" must stay first, because BuildFolderButtons inserts the folders directly behind
// position 0.
void TformCenterReport::MakeActions() {
  FActionListCenter = new TActionList(this);
  TActionList& list = *FActionListCenter;
  list.Add(QStringLiteral("Choose Reports"));
  list.Add(QStringLiteral(" "));
  list.Add(QStringLiteral("Print Reports"));
  actPrint = list.Add(QStringLiteral("Print"), [this] { actPrintExecute(); });
  actPrint->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
  actPreview = list.Add(QStringLiteral("Preview"), [this] { actPreviewExecute(); });
  list.Add(QStringLiteral("Customize Reports"));
  // The posted numbers are the cases of ApplicationCommand; a change to one side needs the same
  // change to the other.
  actNewRecord = list.Add(QStringLiteral("Create new report..."), [this] { PostCenterCommand(3); });
  actEditRecord = list.Add(QStringLiteral("Edit report..."), [this] { PostCenterCommand(4); });
  actEditRecord->setShortcut(QKeySequence(QStringLiteral("F9")));
  list.Add(QStringLiteral("Manage Reports"));
  actRename = list.Add(QStringLiteral("Rename Report..."), [this] { actRenameExecute(); });
  actDeleteRecord = list.Add(QStringLiteral("Delete report..."), [this] { PostCenterCommand(2); });
  actMoveReport = list.Add(QStringLiteral("Move Report..."), [this] { actMoveReportExecute(); });
  actImportReport = list.Add(QStringLiteral("Import Report..."), [this] { actImportReportExecute(); });
  actExportReport = list.Add(QStringLiteral("Export Report..."), [this] { actExportReportExecute(); });
  list.Add(QStringLiteral(" "));
  actCustomizeView = list.Add(QStringLiteral("Customize view..."), [this] { PostCenterCommand(5); });
}

// Gives the first action with exactly this caption, or null. Captions need not be unique: the
// blank one is added twice, and folders bring their own names.
TCenterAction* TformCenterReport::CenterAction(const std::string& caption) const {
  const QString wanted = QString::fromStdString(caption);
  for (TCenterAction* action : FActionListCenter->Actions())
    if (action->text() == wanted) return action;
  return nullptr;
}

void TformCenterReport::BuildFolderButtons() {
  if (!FFolderActions.empty()) return;  // built once; later folders appear at the next start
  // A table of its own, closed again at the end, so the report core's folder table is not moved.
  TNORVEXTable folders(nullptr);
  folders.SetSessionName(FSettings.SessionName);
  folders.SetDatabaseName(FSettings.SystemDatabase);
  folders.SetTableName("ReportFolder");
  folders.Open();
  folders.First();
  // The first folder is the default until the user picks another. An empty table leaves the
  // default as it was.
  if (!folders.Eof()) FDefaultReportFolder = folders.FieldByName("Number")->AsInteger();
  // Lives beyond the loop, since the bin needs the next free place: three folders take positions 1
  // to 3 and the bin takes 4.
  size_t i = 0;
  for (; !folders.Eof(); folders.Next(), ++i) {
    const int32_t number = folders.FieldByName("Number")->AsInteger();
    const std::string name = folders.FieldByName("Name")->AsString();
    TCenterAction* action = FActionListCenter->Insert(i + 1, QString::fromStdString(name), nullptr, kFolderGroup);
    // The action is captured so that it can pass itself on; ShowFolder reads the folder's number
    // from its data.
    action->OnExecute = [this, action] { ShowFolder(action); };
    action->setCheckable(true);
    action->setData(number);
    FFolderActions.push_back(action);
    if (i == 0) FDefaultFolderAction = action;
    // A part of the name is enough here, whereas "My Reports" must match in full. With several
    // matches the last folder wins.
    if (name.find("Favorite") != std::string::npos) FFavoriteReports = number;
    if (name == "My Reports") FMyReportsFolder = number;
  }
  TCenterAction* bin = FActionListCenter->Insert(i + 1, QStringLiteral("Recycle Bin"), nullptr, kFolderGroup);
  bin->OnExecute = [this, bin] { ShowFolder(bin); };
  bin->setCheckable(true);
  // The bin is no row of the folder table; its number lets ShowFolder treat it like the other
  // folders.
  bin->setData(kRecycleBin);
  FFolderActions.push_back(bin);
  folders.Close();
}

void TformCenterReport::ShowCurrentChild(QObject*) {
  // Covers the first visit and a list window that has since been closed; both build the list
  // again.
  if (FCurrentChild == -1 || FMainListForm.isNull()) {
    ShowCenterMainWindow();
    return;
  }
  // A search left by PassFindInfomation is run on the list that is already there. Without one the
  // list keeps its rows and is just brought up.
  if (!FPassThruFindValue.empty()) {
    HandOverFind();
    FMainListForm->RunQuery(std::string());
  }
  ShowReportChild(FCurrentChild);
}

// Stores the search and nothing more; it takes effect when the centre is next shown.
void TformCenterReport::PassFindInfomation(const std::string& findValue, const std::string& findField) {
  FPassThruFindValue = findValue;
  FPassThruFindField = findField;
}

// The values are cleared after they are handed over, so one search is applied once. While there is
// no list they stay and wait for it.
void TformCenterReport::HandOverFind() {
  if (FPassThruFindValue.empty() || FMainListForm.isNull()) return;
  FMainListForm->PassFindInfo(FPassThruFindValue, FPassThruFindField, true);
  FPassThruFindValue.clear();
  FPassThruFindField.clear();
}

void TformCenterReport::ShowCenterMainWindow() {
  // An existing list is reused, so the setup below is done once for a list window.
  int index = FindChildByTitle(kListCaption);
  if (index == -1) {
    auto* list = new TformChildList(ParentFrame());
    index = AddChild(list);
    // Must be set before SetRecordActions, which works on this pointer without testing it.
    FMainListForm = list;
    TvxApplicationServices& services = ApplicationServices();
    list->SetListCaption(kListCaption);
    list->SetDataConnection(services.SystemDataConnection());
    list->SetListRegistryPath(services.UserRegistryPath());
    list->SetSystemDataConnection(services.SystemDataConnection());
    list->SetPrimaryKeyField("Number");
    list->SetCenterKeyField("Number");
    list->SetCenterNameField("Name");
    list->SetFieldTableName("ReportItem");
    list->SetNoDataMessage(kNoReports);
    SetRecordActions();
    // Moving to another row re-evaluates which actions are enabled.
    list->ConnectRowChanges(this, [this] { ActionListCenterUpdate(); });
  }
  HandOverFind();
  ShowReportChild(index);
  // Null stands for the default folder, which is the one picked last or else the first. This call
  // also runs the list's query.
  ShowFolder(nullptr);
}

// The list's record actions lead to the library only for users who may change reports.
void TformCenterReport::SetRecordActions() {
  TformChildList& list = *FMainListForm;
  // The early return also leaves the list without its print, preview, favorite and password
  // handlers. The centre's own Print and Preview actions are not touched and stay visible.
  if (!MayEditReports()) {
    actNewRecord->setVisible(false);
    actEditRecord->setVisible(false);
    actDeleteRecord->setVisible(false);
    return;
  }
  list.SetNewAction([this](QObject*) { PostCenterCommand(3); });
  list.SetEditAction([this](QObject*) { PostCenterCommand(4); });
  list.SetDeleteAction([this](QObject*) { PostCenterCommand(2); });
  list.SetPrintAction([this](QObject*) { actPrintExecute(); });
  list.SetPreviewAction([this](QObject*) { actPreviewExecute(); });
  list.SetMarkFavoriteAction([this](QObject*) { MarkAsFavorite(); });
  list.SetChangePasswordAction([this](QObject*) { ChangePassword(); });
}

void TformCenterReport::ShowReportChild(int index) {
  if (!BringUpChild(index)) return;
  // A one-time request from the preview code to leave the caption and the actions as they are. The
  // first child that does come up uses it up.
  if (FNoActionUpdate) {
    FNoActionUpdate = false;
    return;
  }
  ApplicationServices().SetCenterActions(FActionListCenter);
  ApplicationServices().SetCenterCaption(FCurrentCaption);
}

// Shows a folder in the list and makes it the default; with null it shows the current default
// again and changes nothing about the choice.
void TformCenterReport::ShowFolder(TCenterAction* action) {
  ClosePreview();
  if (FMainListForm.isNull()) return;
  TCenterAction* shown = action != nullptr ? action : FDefaultFolderAction;
  const int32_t folder = action != nullptr ? action->data().toInt() : FDefaultReportFolder;
  const std::string caption =
      std::string("Report List - ") + (shown != nullptr ? shown->text().toStdString() : std::string());
  FCurrentCaption = caption;
  ApplicationServices().SetCenterCaption(caption);
  // ClosePreview has merely posted the close, so DoPreviewClose runs after this and restores the
  // caption from here. Without this line the caption of the folder shown before would come back.
  FBeforePreviewCaption = caption;
  if (action != nullptr) {
    FDefaultReportFolder = folder;
    FDefaultFolderAction = action;
  }
  // Exactly the shown folder stays checked; checking one does not clear the others by itself here.
  for (TCenterAction* folderAction : FFolderActions) folderAction->setChecked(folderAction == shown);
  // Favorites are found by a flag on the report and not by its folder number. A 0 means that no
  // such folder was found, so the test must not match on it.
  if (FFavoriteReports != 0 && folder == FFavoriteReports)
    FMainListForm->PassFindInfo("True", "Favorite", false);
  else
    FMainListForm->PassFindInfo(std::to_string(folder), "Folder Number", false);
  FMainListForm->RunQuery(std::string());
}

// Gives 0 without a list or a numeric key; the callers take that as nothing to do.
int32_t TformCenterReport::CurrentReport() {
  return FMainListForm.isNull() ? 0 : ToNumber(FMainListForm->GetKeyValue());
}

std::vector<std::string> TformCenterReport::SelectedList() {
  std::vector<std::string> selected;
  if (FMainListForm) FMainListForm->GetSelectedList(selected);
  return selected;
}

// The folder for new and imported reports. The favorites folder shows flagged reports wherever
// they are stored, so "My Reports" is used in its place.
int32_t TformCenterReport::TargetFolder() const {
  const int32_t folder = FDefaultFolderAction != nullptr ? FDefaultFolderAction->data().toInt() : FDefaultReportFolder;
  return FFavoriteReports != 0 && folder == FFavoriteReports ? FMyReportsFolder : folder;
}

// Returns whether there was a preview. The close is posted, so the window still exists when this
// returns and FPreviewForm is still set.
bool TformCenterReport::ClosePreview() {
  if (FPreviewForm.isNull()) return false;
  // The posted step gets its own guarded pointer, because the window may be deleted before the
  // step runs.
  QPointer<TformReportPreview> preview = FPreviewForm;
  PostGuarded(preview, [preview] {
    if (preview) preview->close();
  });
  return true;
}

int TformCenterReport::IndexOfChild(const QWidget* child) const {
  for (size_t i = 0; i < FChildForms.size(); ++i)
    if (FChildForms[i].data() == child) return static_cast<int>(i);
  return -1;
}

// The preview is found by itself, not by its caption: once a report is generated, the caption is the report's
// document name.
void TformCenterReport::DoPreviewClose(TformReportPreview& preview) {
  const int index = IndexOfChild(&preview);
  // The search can end in -1, which must not reach erase.
  if (index >= 0) FChildForms.erase(FChildForms.begin() + index);
  if (FPreviewForm == &preview) FPreviewForm = nullptr;
  // Looked up again, because removing the preview may have shifted the positions of the other
  // children.
  FCurrentChild = FindChildByTitle(kListCaption);
  // Together with the next line this brings the list back up without replacing the actions or the
  // caption, which is restored below.
  FNoActionUpdate = true;
  PostCenterCommand(1);
  ApplicationServices().SetCenterCaption(FBeforePreviewCaption);
  FCurrentCaption = FBeforePreviewCaption;
  // Cleared last, after both uses above.
  FBeforePreviewCaption.clear();
}

// Receives the numbers given to PostCenterCommand: the actions post 0 and 2 to 5, and closing the
// preview posts 1. Other numbers are ignored.
void TformCenterReport::ApplicationCommand(int command) {
  switch (command) {
    case 0: PreviewCurrent(); return;
    case 1: ShowReportChild(FCurrentChild); return;
    case 2: DeleteReport(); return;
    case 3: NewReport(); return;
    case 4: EditReport(); return;
    case 5:
      ClosePreview();
      if (FMainListForm) FMainListForm->actCustomizeViewExecute(nullptr);
      return;
    default: return;
  }
}

void TformCenterReport::actPrintExecute() {
  // With a preview open, Print goes to the preview and not to the list's current row.
  if (FPreviewForm) {
    FPreviewForm->PrintClick();
    return;
  }
  if (const int32_t n = CurrentReport(); n != 0) FReportCore->PrintReport(n);
}

void TformCenterReport::actPreviewExecute() {
  // Does nothing while a preview is already open.
  if (FPreviewForm.isNull()) PostCenterCommand(0);
}

void TformCenterReport::PreviewCurrent() {
  const int32_t n = CurrentReport();
  if (n == 0 || FMainListForm.isNull()) return;
  TvxApplicationServices& services = ApplicationServices();
  // Taken before the next line replaces it; DoPreviewClose puts it back.
  FBeforePreviewCaption = services.GetCenterCaption();
  services.SetCenterCaption("Report Preview - " + FMainListForm->GetFieldValue("Name"));
  // A preview that is still open is reused for the new report.
  if (FPreviewForm.isNull()) {
    auto* preview = new TformReportPreview(ParentFrame(), [this](TformReportPreview& p) { DoPreviewClose(p); });
    preview->setWindowTitle(QString::fromUtf8(kPreviewCaption));
    // Points into the report core, which is why the destructor deletes the preview before the
    // core.
    preview->DataDictionary = &FReportCore->DataDictionary;
    preview->SetStatusBarText = [](const std::string& text) { ApplicationServices().SetStatusBarText(text); };
    FPreviewForm = preview;
    AddChild(preview);
  }
  // The preview's caption is the centre's own while it is up; the list's actions stay handed over.
  FNoActionUpdate = true;
  ShowReportChild(IndexOfChild(FPreviewForm));
  // When the core cannot show the report, the window just opened is closed again, and the normal
  // closing path restores the caption.
  if (!FReportCore->PreviewReport(n, FPreviewForm->Viewer())) ClosePreview();
}

void TformCenterReport::NewReport() {
  ClosePreview();
  FReportCore->DesignNewReport(TargetFolder());
  // Tested again after the designer returns, as the list window may have been closed in the
  // meantime.
  if (FMainListForm) FMainListForm->RefreshTheQuery(std::string());
}

void TformCenterReport::EditReport() {
  ClosePreview();
  const int32_t n = CurrentReport();
  if (n == 0) return;
  FReportCore->DesignReport(n);
  if (FMainListForm) FMainListForm->RefreshTheQuery(std::string());
}

void TformCenterReport::DeleteReport() {
  ClosePreview();
  const int32_t n = CurrentReport();
  if (n == 0) return;
  // Needs no test of its own: a number other than 0 from CurrentReport means that the list exists.
  TformChildList& list = *FMainListForm;
  // The selection and the current number are both taken before Prior() moves the row.
  std::vector<std::string> selected = SelectedList();
  // Steps to the row before, so the refreshed list has a report to return to that is not the
  // current one: with 4, 7 and 9 listed and 7 current, 4 is remembered.
  list.Query().Prior();
  const std::string remembered = list.GetFieldValue("Number");
  FReportCore->DeleteReports(n, selected);
  if (FMainListForm.isNull()) return;
  // The selection refers to rows that may now be deleted, so it is dropped before the refresh.
  list.Grid()->clearSelection();
  list.RefreshTheQuery(remembered);
}

void TformCenterReport::MarkAsFavorite() {
  const int32_t n = CurrentReport();
  if (n == 0) return;
  FReportCore->MarkAsFavoriteReport(n);
  // The refresh also matters when the favorites are shown, as the flag decides which reports
  // belong there.
  if (FMainListForm) FMainListForm->RefreshTheQuery(std::string());
}

void TformCenterReport::ChangePassword() {
  if (const int32_t n = CurrentReport(); n != 0) FReportCore->ChangeReportPassword(n);
}

void TformCenterReport::actRenameExecute() {
  ClosePreview();
  if (FMainListForm.isNull()) return;
  const std::string oldName = FMainListForm->GetFieldValue("Name");
  // Dialogs can supply a replacement for the built-in window; an empty result ends the rename
  // without a change.
  const std::string name = Dialogs.RenameReport ? Dialogs.RenameReport(FMainListForm, oldName)
                                                : RenameReport::Execute(FMainListForm, oldName);
  const int32_t n = CurrentReport();
  if (name.empty() || n == 0) return;
  FReportCore->RenameReport(n, name);
  if (FMainListForm) FMainListForm->RefreshTheQuery(std::string());
}

void TformCenterReport::actMoveReportExecute() {
  ClosePreview();
  const int32_t current = FDefaultFolderAction != nullptr ? FDefaultFolderAction->data().toInt() : 0;
  const int32_t folder =
      Dialogs.MoveReport ? Dialogs.MoveReport(FMainListForm, current)
                         : MoveReport::Execute(FMainListForm, current, FSettings.SystemDatabase, FSettings.SessionName);
  const int32_t n = CurrentReport();
  // A folder of 0 or below ends the action, so the move needs both a chosen folder and a current
  // report.
  if (folder <= 0 || n == 0) return;
  FReportCore->MoveReports(n, folder, SelectedList());
  if (FMainListForm) FMainListForm->RefreshTheQuery(std::string());
}

void TformCenterReport::actImportReportExecute() {
  ClosePreview();
  // The list is refreshed only when the import reports success and the window is still there.
  if (ImportReports(FMainListForm, TargetFolder()) && FMainListForm) FMainListForm->RefreshTheQuery(std::string());
}

void TformCenterReport::actExportReportExecute() {
  ClosePreview();
  const int32_t n = CurrentReport();
  if (n == 0) return;
  // The folder names of the files are read from a table of the centre's own, so that the library's folder
  // table keeps whatever filter its dialogs set.
  TNORVEXTable folders(nullptr);
  folders.SetSessionName(FSettings.SessionName);
  folders.SetDatabaseName(FSettings.SystemDatabase);
  folders.SetTableName("ReportFolder");
  folders.Open();
  ExportReports(*FReportCore->tblReportItem, folders, n, SelectedList());
}

// Enables the actions that need a current report. Creating, importing and customizing the view are
// left out, since they work on an empty list too.
bool TformCenterReport::ActionListCenterUpdate() {
  const bool haveReport = CurrentReport() != 0;
  for (TCenterAction* action :
       {actPrint, actPreview, actEditRecord, actDeleteRecord, actRename, actMoveReport, actExportReport})
    action->setEnabled(haveReport);
  return true;
}

TReportCoreSettings CenterReport::ProgramReportCoreSettings() {
  // Static, because the returned settings carry its address beyond this call. Repeated calls share
  // and set up the same object.
  static TNORVEXReportQuerySource querySource;
  TReportCoreSettings settings;
  settings.ServerNow = [] {
    IHQDataModule* data = ApplicationServices().DataModule();
    // Without a data module the reports get 0.0 as the time instead of failing.
    return data != nullptr ? DateTimeToFloat(data->GetServerDateTime()) : 0.0;
  };
  // The reports read the data module's databases, which belong to its remote session.
  querySource.SessionName = settings.SessionName;
  settings.QuerySource = &querySource;
  settings.ShowAbout = [] { AboutProgram::Execute(nullptr, true); };
  return settings;
}

TReportFunctionServices CenterReport::ProgramReportFunctionServices() {
  TReportFunctionServices services;
  services.GetReportPassValue = [](const std::string& name) {
    // The values to pass belong to the main data module's own class. With another data module, or
    // none, the cast gives null and the report receives an empty text.
    auto* data = dynamic_cast<TDataModuleMain*>(ApplicationServices().DataModule());
    return data != nullptr ? data->GetReportPassValue(name) : std::string();
  };
  services.OpenTable = [](const std::string& sessionName, const std::string& databaseName) {
    // Handed over with session and database set but neither named nor opened; that is left to the
    // receiver.
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    table->SetSessionName(sessionName);
    table->SetDatabaseName(databaseName);
    return table;
  };
  return services;
}

// Makes a centre without the program-wide hooks, which RegisterProgramCenter adds around this
// call.
TformCenterReport* CenterReport::RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner,
                                                TReportCoreSettings settings) {
  auto* center = new TformCenterReport(owner, std::move(settings));
  center->SetParentFrame(parentFrame);
  center->MakeMenuAction(actionManager, kMenuSlot);
  ApplicationServices().AddAppCenter(center);
  // Comes after the constructor has made the action list, into which the folders are inserted.
  center->BuildFolderButtons();
  return center;
}

TformCenterReport* CenterReport::RegisterProgramCenter(QWidget* parentFrame, TActionManager* actionManager,
                                                       QObject* owner) {
  TSearchLookupSettings search;
  search.PopupSeams = ProgramPopupSearchSeams();
  // Registered ahead of the centre, whose constructor already sets up the report core.
  RegisterReportSearchDialog(search);
  RegisterReportFunctions(ProgramReportFunctionServices());
  TformCenterReport* center = nullptr;
  // If the centre cannot be made, none has been told to undo the two registrations, so they are
  // taken back here before the error goes on.
  try {
    center = RegisterCenter(parentFrame, actionManager, owner, ProgramReportCoreSettings());
  } catch (...) {
    UnregisterReportSearchDialog();
    UnregisterReportFunctions();
    throw;
  }
  // From here on the centre's destructor removes the registrations and the help handler set below.
  center->UnregisterProgramAddOnsAtEnd = true;
  // Context 0 is the designer's "Help &Topics": the help's contents.
  ReportHelpHandler() = [](int context) { ShowHelpTopic(context == 0 ? kHelpContentsTopic : context); };
  return center;
}

}  // namespace norvex

namespace norvex {

std::vector<TCenterRegistration> CenterReport::ProgramCenters() {
  std::vector<TCenterRegistration> centers = StandardCenters();
  // Home, Stores, Import Batch, Financials, Orders, Staff: then Reports.
  const size_t afterStaff = std::min<size_t>(6, centers.size());
  centers.insert(centers.begin() + static_cast<std::ptrdiff_t>(afterStaff),
                 [](QWidget* frame, TActionManager* manager, QObject* owner) {
                   RegisterProgramCenter(frame, manager, owner);
                 });
  return centers;
}

}  // namespace norvex
