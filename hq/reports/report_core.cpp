/*
 * Runs a report library from one widget: it lists, designs, saves, previews and prints reports
 * kept as rows of an item table. The constructor opens the tables, loads the data dictionary and
 * wires the engine, the designer and the template store together through callbacks. Design, print
 * and preview calls go through Initialize first, which opens the item pipeline. They then load a
 * row into Store and hand its template to the engine or show the designer. The current folder,
 * number and type live in FCore and are shared by the store handlers, the dialogs and the save
 * path.
 */
#include "hq/reports/report_core.h"

#include <QAction>
#include <QMenu>
#include <utility>

#include "engine/components/table_component.h"
#include "hq/reports/box_labels.h"
#include "hq/reports/report_items.h"
#include "hq/reports/report_library_core.h"
#include "hq/reports/report_library_rules.h"
#include "hq/reports/report_open_dialog.h"
#include "hq/reports/report_password_dialogs.h"
#include "hq/reports/report_properties_dialog.h"
#include "hq/reports/report_saving.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"
#include "platform/report/pipeline.h"
#include "platform/report/widgets/data_tab.h"
#include "platform/report/widgets/report_designer.h"
#include "platform/report/widgets/report_print_dialog.h"
#include "platform/report/widgets/report_search_dialog.h"
#include "platform/report/widgets/report_template_dialog.h"
#include "platform/report/widgets/report_viewer.h"

namespace norvex {

namespace {

// Closes a table on every path out of a scope.
struct TCloseTable {
  TNORVEXTable& Table;
  ~TCloseTable() { Table.Close(); }
};

}  // namespace

// A missing value reads as an empty string, so a caller can't tell "never stored" from "stored
// empty".
std::string TSetupMailSecrets::ReadMailPassword(const std::string& key) {
  return FRegistry.ReadString(key, "Mail Password").value_or("");
}

void TSetupMailSecrets::WriteMailPassword(const std::string& key, const std::string& password) {
  FRegistry.WriteString(key, "Mail Password", password);
}

// The order matters: the registry must exist before the secrets and print options that point at
// it, and FCore, FItems and the designer are built over tables and a store that are already set
// up.
TformReportCore::TformReportCore(QWidget* owner, TReportCoreSettings settings)
    : QWidget(owner), FSettings(std::move(settings)) {
  setObjectName("formReportCore");
  // From here on FSettings.Registry is non-null, either the caller's or the one owned here, and
  // later code such as CanEditFactoryReports uses it unchecked.
  if (FSettings.Registry == nullptr) {
    FOwnRegistry = std::make_unique<TUserRegistry>();
    FSettings.Registry = FOwnRegistry.get();
  }
  tblReportItem = NewTable(FSettings.SystemDatabase, "ReportItem");
  tblReportFolder = NewTable(FSettings.SystemDatabase, "ReportFolder");
  tblDataTable = NewTable(FSettings.SystemDatabase, "DataTable");
  tblDataField = NewTable(FSettings.SystemDatabase, "DataField");
  tblReportJoin = NewTable(FSettings.SystemDatabase, "ReportJoin");
  // A second table object on ReportItem, with its own index and position, so that a name lookup
  // doesn't move the row plReportItems is reading through tblReportItem.
  tblItemNames = NewTable(FSettings.SystemDatabase, "ReportItem");
  plReportItems = std::make_unique<TDBPipeline>("plReportItems", *tblReportItem);

  tblReportItem->SetIndexName("BY NUMBER");
  tblReportItem->Open();
  {
    // The designer's dictionary is a copy: its tables are read once.
    tblDataTable->Open();
    // Each guard is made right after its own Open, so if a later Open or the load throws, the
    // tables already opened are still closed, in reverse order.
    TCloseTable closeTables{*tblDataTable};
    tblDataField->Open();
    TCloseTable closeFields{*tblDataField};
    tblReportJoin->Open();
    TCloseTable closeJoins{*tblReportJoin};
    DataDictionary.Load(tblDataTable.get(), tblDataField.get(), tblReportJoin.get());
  }
  DataDictionary.AutoJoins = true;
  RepEngine.SetDataDictionary(&DataDictionary);
  RepEngine.SetQuerySource(FSettings.QuerySource);
  TReportPrintOptions print;
  print.Registry = FSettings.Registry;
  print.MailSettingsKey = kSetupKey;
  // The fallback keeps mail passwords in the registry chosen above, so this has to follow the
  // registry default.
  if (FSettings.MailSecrets == nullptr) {
    FOwnSecrets = std::make_unique<TSetupMailSecrets>(*FSettings.Registry);
    FSettings.MailSecrets = FOwnSecrets.get();
  }
  print.Secrets = FSettings.MailSecrets;
  InstallReportPrintDialog(RepEngine, print, this);

  TReportCoreServices services;
  services.ServerNow = FSettings.ServerNow;
  // The registry is read again at each call, so a changed setting takes effect without rebuilding
  // this object.
  services.CanEditFactoryReports = [this] { return CanEditFactoryReports(); };
  services.ShowInformation = [](const std::string& text) { Dialogs::ShowInformation(text); };
  services.ShowWarning = [](const std::string& text) { Dialogs::ShowWarning(text); };
  services.ShowError = [](const std::string& text) { Dialogs::ShowError(text); };
  services.AskReportPassword = [this](const std::string& stored) {
    return ReportPassword::Execute(this, stored);
  };
  services.NotFactoryReport = [] { NotFactoryReport(); };
  FCore = std::make_unique<TReportLibraryCore>(*tblReportItem, *plReportItems, Store, services);
  // The save stores the properties dialog's values when the designer's report has one.
  Store.OnSaveEnd = [this, saveEnd = Store.OnSaveEnd] {
    // The properties are handed to FCore before the earlier handler runs. That handler is captured
    // while the lambda is being built, before the assignment replaces it.
    SaveReportProperties(FCore->Properties);
    saveEnd();
  };
  FItems = std::make_unique<TReportItems>(
      *tblReportItem, [](const std::string& question) { return Dialogs::Confirm(question); });

  RepDesigner = new TReportDesigner(Store, RepEngine, this);
  RepDesigner->setWindowTitle("Report Designer");
  RepDesigner->SetDataDictionary(&DataDictionary);
  RepDesigner->SetWindowStateStore(FSettings.Registry, kDesignerKey);
  RepDesigner->OnClose = [this] {
    // The save dialog filters the item table by folder: print and preview find reports of every folder again.
    tblReportItem->SetFiltered(false);
    FinalizeReportProperties();
  };
  // A data module is saved or loaded beside the report in the designer: the report's folder, number and type
  // stay those of the report.
  auto keepingReport = [this](std::function<bool(TTemplateStore&, QWidget*)> command) {
    return [this, command](TTemplateStore& store, QWidget* parent) {
      const int32_t folder = FCore->CurrentFolderId;
      const int32_t number = FCore->CurrentItemNumber;
      const int type = FCore->CurrentItemType;
      // The destructor puts the three values back whether the command succeeds, is cancelled or
      // throws. With folder 3, number 42 and type 1 on entry, those are the values afterwards,
      // even if the module's dialog has set another type in CreateDialog.
      struct TRestore {
        TReportLibraryCore& Core;
        int32_t Folder, Number;
        int Type;
        ~TRestore() {
          Core.CurrentFolderId = Folder;
          Core.CurrentItemNumber = Number;
          Core.CurrentItemType = Type;
        }
      } restore{*FCore, folder, number, type};
      return command(store, parent);
    };
  };
  RepDesigner->DataTab()->SaveModule = keepingReport(SaveDataModuleAs);
  RepDesigner->DataTab()->LoadModule = keepingReport(LoadDataModuleInto);
  ReportPropertiesItem = new QAction("Report Properties...", this);
  ReportPropertiesItem->setObjectName("ReportPropertiesItem");
  connect(ReportPropertiesItem, &QAction::triggered, this, [] { GuardSlot([] { ShowReportProperties(); }); });
  QMenu* file = RepDesigner->FileMenu();
  const QList<QAction*> actions = file->actions();
  QAction* before = nullptr;
  // The loop stops one short of the end so that actions[i + 1] exists. With New, Save As, Exit it
  // matches at i = 1 and picks Exit, which puts the new item right after Save As. If there is no
  // match, before stays null and Qt appends the item at the end of the menu.
  for (qsizetype i = 0; i + 1 < actions.size(); ++i) {
    if (actions[i]->text() == "Save &As...") before = actions[i + 1];
  }
  file->insertAction(before, ReportPropertiesItem);
  DevMenu = new QMenu("&Help", this);
  DevMenu->setObjectName("DevMenu");
  connect(DevMenu->addAction("Help &Topics"), &QAction::triggered, this, [] {
    // The handler is looked up at each click, so it may be set after this menu is built; with none
    // set, the click does nothing.
    if (ReportHelpHandler()) ReportHelpHandler()(0);
  });
  connect(DevMenu->addAction("&About"), &QAction::triggered, this, [this] {
    if (FSettings.ShowAbout) FSettings.ShowAbout();
  });
  RepDesigner->MergeMenu(DevMenu);

  BoxLabelData = MakeBoxLabelPipeline();
  PublishReportPipeline(*BoxLabelData);
  // Last: a creation that fails leaves the application's handler as it was.
  FPreviousHandler = SetSlotExceptionHandler([this](const std::exception& error) { HandleException(error); });
}

// Teardown runs against the order of construction. The designer is deleted by hand because Qt
// would delete it as a child only in the base destructor, after Store and RepEngine, which it was
// given, are gone. The pipeline is withdrawn while BoxLabelData still exists.
TformReportCore::~TformReportCore() {
  if (FInitialized) UnregisterTemplateDialogClass();
  FinalizeReportProperties();
  delete RepDesigner;
  WithdrawReportPipeline(*BoxLabelData);
  FItems.reset();
  FCore.reset();
  // These handlers reach into FCore and RepDesigner, which no longer exist at this point.
  Store.OnNew = nullptr;
  Store.OnLoadEnd = nullptr;
  Store.OnCreateDialog = nullptr;
  SetSlotExceptionHandler(std::move(FPreviousHandler));
}

// Returns the table closed, so callers can set an index or filter before opening it. An empty
// session name leaves the table's own session setting alone.
std::unique_ptr<TNORVEXTable> TformReportCore::NewTable(const std::string& database,
                                                        const std::string& name) {
  auto table = std::make_unique<TNORVEXTable>(nullptr);
  if (!FSettings.SessionName.empty()) table->SetSessionName(FSettings.SessionName);
  table->SetDatabaseName(database);
  table->SetTableName(name);
  return table;
}

// Text that FormatReportException recognises is shown here; other errors go to the handler that
// was installed before this one, or to a plain error box when there was none.
void TformReportCore::HandleException(const std::exception& error) {
  if (const std::optional<std::string> text = FormatReportException(error.what())) {
    Dialogs::ShowError(*text);
  } else if (FPreviousHandler) {
    FPreviousHandler(error);
  } else {
    Dialogs::ShowError(error.what());
  }
}

// Safe to call repeatedly: after the first success it returns at once, and after a failure to open
// the pipeline the next call tries again.
bool TformReportCore::Initialize() {
  if (FInitialized) return true;
  RegisterTemplateDialogClass([](QWidget* parent) { return std::make_unique<TformOpenReport>(parent); });
  bool opened = false;
  try {
    plReportItems->Open();
    opened = plReportItems->Active();
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) {
    // The destructor unregisters the dialog class only when FInitialized is set, so a failed start
    // has to undo the registration itself.
    UnregisterTemplateDialogClass();
    Dialogs::Show(TDialogKind::Confirmation, kPipelineNotOpened, TDialogButtons::Ok);
    return false;
  }
  ConfigureReportTemplate();
  // No report is current yet: folder, type and number all start at -1 until a load, a new report
  // or a dialog sets them.
  FCore->CurrentFolderId = -1;
  Store.SetCurrentName("");
  FCore->CurrentItemType = -1;
  FCore->CurrentItemNumber = -1;
  FInitialized = true;
  return true;
}

// Installs the store's handlers and field names and marks the template unmodified. It is repeated
// before each print, preview or design, after the load, so the loaded template starts out without
// pending changes.
void TformReportCore::ConfigureReportTemplate() {
  Store.OnNew = [this] {
    // Other extensions, such as data modules, leave the current report's name, number, type and
    // properties untouched.
    if (Store.Extension() != "rtm") return;
    Store.SetCurrentName(GetNewReportName(FCore->CurrentFolderId));
    FCore->CurrentItemNumber = -1;
    FCore->CurrentItemType = 1;
    FCore->Properties = {};
    InitializeReportProperties(RepDesigner, nullptr);
  };
  Store.OnLoadEnd = [this] {
    // The fields are read from the item table's current row, so an empty pipeline must be skipped.
    // The item number is not set here.
    if (plReportItems->HasRecords()) {
      FCore->CurrentFolderId = tblReportItem->FieldByName("Folder Number")->AsInteger();
      FCore->CurrentItemType = tblReportItem->FieldByName("Item Type")->AsInteger();
      InitializeReportProperties(RepDesigner, plReportItems.get());
    }
  };
  Store.OnCreateDialog = [this](TTemplateDialog& dialog) { CreateDialog(dialog); };
  Store.SetPipeline(plReportItems.get());
  Store.NameField = "Name";
  Store.TemplateField = "Template";
  Store.SetModified(false);
}

// Prepares the library's own dialog and ignores other dialog classes. The filter is switched off
// while its text changes, then on again, so the Favorites folder is not listed.
void TformReportCore::CreateDialog(TTemplateDialog& dialog) {
  auto* open = dynamic_cast<TformOpenReport*>(&dialog);
  if (open == nullptr) return;
  open->SetItemTable(tblReportItem.get());
  tblReportFolder->SetFiltered(false);
  tblReportFolder->SetFilter("\"Name\" <> 'Favorites'");
  tblReportFolder->SetFiltered(true);
  open->SetFolderTable(tblReportFolder.get());
  open->SetFolderID(FCore->CurrentFolderId);
  // The type follows from the template's extension, and the current name is offered only for type
  // 1, the type OnNew gives an rtm report.
  FCore->CurrentItemType = ItemTypeForTemplate(Store.Template());
  open->ItemType = FCore->CurrentItemType;
  if (FCore->CurrentItemType == 1) open->SetTemplateName(Store.CurrentName());
  open->OnClose = [this](TformOpenReport& closing) { return CloseDialog(closing); };
  FDialog = open;
}

// The folder filter is removed on every outcome, including cancel. The result tells the dialog's
// caller whether to go on: false for a cancel or a failed save.
bool TformReportCore::CloseDialog(TformOpenReport& dialog) {
  FDialog = nullptr;
  tblReportFolder->SetFiltered(false);
  tblReportFolder->SetFilter("");
  if (!dialog.OKPressed()) return false;
  // An open dialog chooses a row; only a save dialog writes the designer's template.
  if (dialog.Mode == TTemplateDialogMode::Open) return true;
  const bool saved = FCore->SaveFromDialog(dialog.ItemName(), dialog.FolderID(), dialog.ItemType);
  // The modified mark is cleared only after a successful save, so a failed one leaves the changes
  // pending.
  if (saved) Store.SetModified(false);
  return saved;
}

bool TformReportCore::UsesBoxLabels() { return RepEngine.DataPipelineName() == "BoxLabelData"; }

// Returns false when start-up fails, n is not positive or the row can't be loaded. True means that
// Print returned without throwing.
bool TformReportCore::PrintReport(int32_t n) {
  RepEngine.Reset();
  if (!Initialize() || n <= 0) return false;
  if (!FCore->LoadForOutput(n)) return false;
  // Properties belong to the designer's report: none are left for a later save to take.
  FinalizeReportProperties();
  ConfigureReportTemplate();
  RepEngine.SetTemplate(Store.Template());
  RepEngine.SetDeviceType(TReportDeviceType::Printer);
  // Declared before the label data is prepared, so the cleanup also runs when preparing or
  // printing throws.
  struct TAfterPrint {
    TformReportCore& Core;
    ~TAfterPrint() {
      // The loaded report is dropped: the next print or design starts from its own row.
      Core.Store.Template() = TReportTemplate();
      Core.CloseBoxLabelTables();
    }
  } after{*this};
  // UsesBoxLabels asks the engine for its pipeline name, so the test must come after SetTemplate.
  if (UsesBoxLabels()) PrepareBoxLabelData();
  RepEngine.Print();
  return true;
}

bool TformReportCore::PreviewReport(int32_t n, TReportViewer* preview) {
  RepEngine.Reset();
  if (!Initialize()) return false;
  if (preview == nullptr) {
    Dialogs::Show(TDialogKind::Confirmation, kPreviewFormNotSet, TDialogButtons::Ok);
    return false;
  }
  if (n <= 0 || !FCore->LoadForOutput(n)) return false;
  FinalizeReportProperties();
  preview->SetReport(&RepEngine);
  ConfigureReportTemplate();
  RepEngine.SetTemplate(Store.Template());
  if (UsesBoxLabels()) PrepareBoxLabelData();
  InstallAutoSearchDialog(RepEngine, &DataDictionary, this);
  // The search handler serves this one run. It is cleared even when regeneration throws, so a
  // later print doesn't start with it.
  struct TAfterPreview {
    TReportEngine& Engine;
    ~TAfterPreview() { Engine.OnAutoSearch = nullptr; }
  } after{RepEngine};
  return preview->RegenerateWithSearch();
}

void TformReportCore::DesignNewReport(int32_t folder) {
  if (!Initialize()) return;
  RegisterTemplateDialogClass([](QWidget* parent) { return std::make_unique<TformOpenReport>(parent); });
  // The folder must be set before Store.New, because OnNew picks the new report's name from it.
  // Initialize has already installed that handler.
  FCore->CurrentFolderId = folder;
  Store.FreeCodeModules();
  Store.New();
  ConfigureReportTemplate();
  RepDesigner->Refresh();
  RepDesigner->ShowModal();
}

void TformReportCore::DesignReport(int32_t n) {
  if (!Initialize()) return;
  // A folder filter left on the item table would hide reports of other folders from the load.
  tblReportItem->SetFiltered(false);
  if (!FCore->LoadForDesign(n)) return;
  ConfigureReportTemplate();
  RepDesigner->Refresh();
  RepDesigner->ShowModal();
}

void TformReportCore::SaveReport(const std::string& name, int32_t folder) {
  if (!Initialize()) return;
  FCore->SaveReport(name, folder);
}

// The item operations from here to ChangeReportPassword don't need Initialize: they work on
// tblReportItem, which the constructor opened. Questions go through the confirm callback given to
// FItems.
void TformReportCore::DeleteReports(int32_t n, const std::vector<std::string>& selected) {
  FItems->DeleteReports(n, selected);
}

void TformReportCore::DeleteAReport(int32_t n) { FItems->DeleteAReport(n); }

void TformReportCore::MoveReports(int32_t n, int32_t folder, const std::vector<std::string>& selected) {
  FItems->MoveReports(n, folder, selected);
}

void TformReportCore::RenameReport(int32_t n, const std::string& name) { FItems->RenameReport(n, name); }

void TformReportCore::MarkAsFavoriteReport(int32_t n) { FItems->MarkAsFavoriteReport(n); }

void TformReportCore::ChangeReportPassword(int32_t n) {
  FItems->ChangeReportPassword(n,
                               [this](std::string& value) { return ChangePassword::Execute(this, value); });
}

std::string TformReportCore::GetUniqueName(const std::string& name, int32_t folder) {
  tblItemNames->SetIndexName("BY NAME");
  tblItemNames->Open();
  TCloseTable close{*tblItemNames};
  // The norvex:: prefix is needed: the member of the same name hides the free function and takes
  // no table.
  return norvex::GetUniqueName(*tblItemNames, name, folder);
}

// Folder 0 stands for the current folder: with current folder 7, passing 0 looks up 7 and passing
// 5 looks up 5. The table is opened on first need and stays open for later calls.
std::string TformReportCore::GetDefaultFolder(int32_t folder) {
  if (!tblReportFolder->Active()) {
    tblReportFolder->SetFiltered(false);
    tblReportFolder->Open();
  }
  return norvex::GetDefaultFolder(*tblReportFolder, folder == 0 ? FCore->CurrentFolderId : folder);
}

// Only the exact value "Y" allows editing; a missing value, "y" or "Yes" refuses it.
bool TformReportCore::CanEditFactoryReports() {
  const std::optional<std::string> value = FSettings.Registry->ReadString(kSetupKey, "Edit Factory");
  return value && *value == "Y";
}

int TformReportCore::ItemTypeForTemplate(const TReportTemplate& reportTemplate) {
  return ItemTypeForExtension(reportTemplate.Extension());
}

// Unlike the library tables, these come from the application database. They are opened afresh for
// each run and destroyed when this call returns.
void TformReportCore::PrepareBoxLabelData() {
  std::unique_ptr<TNORVEXTable> orders = NewTable(FSettings.AppDatabase, "Order");
  std::unique_ptr<TNORVEXTable> items = NewTable(FSettings.AppDatabase, "OrderItems");
  std::unique_ptr<TNORVEXTable> products = NewTable(FSettings.AppDatabase, "Product");
  orders->Open();
  items->Open();
  products->Open();
  norvex::PrepareBoxLabelData(*BoxLabelData, *orders, *items, *products);
}

// Empties the pipeline's data; the order, item and product tables are already gone. PrintReport
// calls this for every report, with or without box labels.
void TformReportCore::CloseBoxLabelTables() { BoxLabelData->Clear(); }

int32_t TformReportCore::CurrentFolderId() const { return FCore->CurrentFolderId; }
int32_t TformReportCore::CurrentItemNumber() const { return FCore->CurrentItemNumber; }
int TformReportCore::CurrentItemType() const { return FCore->CurrentItemType; }

// The caller owns the result although owner is also its Qt parent, so it must be released before
// owner is destroyed, or it would be deleted twice.
std::unique_ptr<TformReportCore> InitializeReportCore(QWidget* owner, TReportCoreSettings settings) {
  return std::make_unique<TformReportCore>(owner, std::move(settings));
}

}  // namespace norvex
