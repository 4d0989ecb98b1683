/*
 * Shows a report's data views in a tab and lets the user create, edit, delete, save and load them.
 * The views are TDataView objects directly under the root of the store's template, and the list is
 * rebuilt from there after a change. Commands that alter the views end in Changed, which marks the
 * store, refreshes the list and notifies the owner. A data module is a template that carries data
 * views between reports, copied through the binary form. Cancelling a dialog leaves the report's
 * views as they were.
 */
#include "platform/report/widgets/data_tab.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/binary_form.h"
#include "platform/report/pipeline.h"
#include "platform/report/template_model.h"
#include "platform/report/template_store.h"
#include "platform/report/widgets/query_builder.h"
#include "platform/report/widgets/report_designer.h"
#include "platform/report/widgets/report_template_dialog.h"

namespace norvex {
namespace {

constexpr const char* DataViewClass = "TDataView";

bool IsDataView(const TReportObject& object) { return ReportSameName(object.ClassName, DataViewClass); }

// Searches the object itself and its whole subtree, depth first, and stops at the first match.
bool HasObjectNamed(const TReportObject& object, const std::string& name) {
  if (ReportSameName(object.Name, name)) return true;
  for (const auto& child : object.Children) {
    if (HasObjectNamed(*child, name)) return true;
  }
  return false;
}

// Runs the template dialog for a data module; the name chosen, or "" when cancelled.
std::string AskDataModuleName(TTemplateStore& store, QWidget* parent, TTemplateDialogMode mode) {
  std::unique_ptr<TTemplateDialog> dialog = CreateTemplateDialog(parent);
  dialog->Mode = mode;
  dialog->ItemType = 3;
  store.CreateDialog(*dialog);
  if (!dialog->Execute()) return {};
  return dialog->TemplateName();
}

}  // namespace

// Updates the view of the same name if there is one, otherwise appends a new one. An existing view
// keeps its own session, type and collation settings, because the defaults are applied only on
// creation.
void ApplyDataView(TReportTemplate& report, const TReportDataSettings& settings, const TDataView& view) {
  using V = TReportValue;
  for (const auto& child : report.Root().Children) {
    if (IsDataView(*child) && ReportSameName(child->Name, view.Name)) {
      view.ToObject(*child);
      return;
    }
  }
  TReportObject& object = report.Root().AddChild(DataViewClass, view.Name);
  // The defaults go in before ToObject, so that what the view itself writes wins over them.
  SetDataViewSettings(object, settings);
  view.ToObject(object);
  // Applied after ToObject, so a view without a database name still ends up with the one from the
  // settings.
  if (view.DatabaseName.empty()) object.SetValue("DatabaseName", V::Str(settings.DatabaseName));
}

void SetDataViewSettings(TReportObject& view, const TReportDataSettings& settings) {
  using V = TReportValue;
  view.SetValue("DatabaseName", V::Str(settings.DatabaseName));
  view.SetValue("SessionType", V::Str(settings.SessionType));
  view.SetValue("DatabaseType", V::Ident(settings.DatabaseType));
  view.SetValue("SQLType", V::Ident(settings.SQLType));
  view.SetValue("Collation", V::Ident(settings.Collation));
  view.SetValue("IsCaseSensitive", V::Bool(settings.CaseSensitive));
  view.SetValue("AllowEditSQL", V::Bool(settings.AllowEditSQL));
}

// Returns the lowest free number: with DataView1 and DataView3 taken, the result is DataView2. The
// whole tree is searched, so a name used by any other object in the report is passed over too.
std::string NewDataViewName(const TReportTemplate& report) {
  for (int n = 1;; ++n) {
    std::string name = "DataView" + std::to_string(n);
    if (!HasObjectNamed(report.Root(), name)) return name;
  }
}

TReportTemplate MakeDataModule(const TReportTemplate& report) {
  TReportTemplate module("TDataModule");
  for (const auto& child : report.Root().Children) {
    // Writing to binary and reading back makes a deep copy, so the module shares no objects with
    // the report.
    if (IsDataView(*child)) module.Root().Children.push_back(ReadObjectBinary(WriteObjectBinary(*child)));
  }
  return module;
}

// Replaces all data views of the report with copies of the module's, leaving its other objects
// alone; a module without views therefore leaves the report with none. The two templates must be
// distinct, since the report's views are erased before the module's are read.
void LoadDataModule(TReportTemplate& report, const TReportTemplate& module) {
  std::erase_if(report.Root().Children, [](const auto& child) { return IsDataView(*child); });
  for (const auto& child : module.Root().Children) {
    if (IsDataView(*child)) report.Root().Children.push_back(ReadObjectBinary(WriteObjectBinary(*child)));
  }
}

bool SaveDataModuleAs(TTemplateStore& store, QWidget* parent) {
  const std::string currentName = store.CurrentName();
  const bool modified = store.Modified();
  TReportTemplate report = MakeDataModule(store.Template());
  // The store saves whatever template it holds, so the module takes the report's place during the
  // dialog and the save, and the report waits in the local variable.
  std::swap(report, store.Template());
  // Whatever happens the store gets its report back.
  struct TRestore {
    TTemplateStore& Store;
    TReportTemplate& Report;
    std::string Name;
    bool Modified;
    // Runs on cancel, on success and when an exception passes through. As restore is declared
    // after report, it is destroyed first, while report still exists to be swapped back.
    ~TRestore() {
      std::swap(Report, Store.Template());
      Store.SetCurrentName(Name);
      Store.SetModified(Modified);
    }
  } restore{store, report, currentName, modified};
  store.SetCurrentName({});
  const std::string name = AskDataModuleName(store, parent, TTemplateDialogMode::Save);
  if (name.empty()) return false;
  store.SaveToDatabase(name);
  return true;
}

// Reads into a separate template and checks its kind before touching the report, so a cancelled
// dialog, a name that is not found or a template of another kind returns false with the report
// unchanged.
bool LoadDataModuleInto(TTemplateStore& store, QWidget* parent) {
  const std::string name = AskDataModuleName(store, parent, TTemplateDialogMode::Open);
  if (name.empty()) return false;
  TReportPipeline* pipeline = store.Pipeline();
  if (pipeline == nullptr || !pipeline->Locate("Name", name, true)) return false;
  TReportTemplate module;
  module.LoadFromBinary(pipeline->GetBlob("Template"));
  if (module.Kind() != TReportTemplateKind::DataModule) return false;
  LoadDataModule(store.Template(), module);
  store.SetModified(true);
  return true;
}

TDataTab::TDataTab(TTemplateStore& store, const TReportDataSettings& settings, QWidget* parent)
    : QWidget(parent), FStore(store), FSettings(settings) {
  setObjectName("DataTab");
  FViews = new QListWidget;
  FViews->setObjectName("DataViews");
  // Builds a button whose click runs the given member function inside GuardSlot. The buttons start
  // without a parent and get the tab as theirs once their layout is added to the tab's.
  auto command = [this](const char* name, const char* text, void (TDataTab::*body)()) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    connect(button, &QPushButton::clicked, this, [this, body] { GuardSlot([this, body] { (this->*body)(); }); });
    return button;
  };
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(command("NewDataView", "&New", &TDataTab::New));
  buttons->addWidget(command("EditDataView", "&Edit...", &TDataTab::EditView));
  buttons->addWidget(command("DeleteDataView", "&Delete", &TDataTab::DeleteView));
  buttons->addWidget(command("SaveDataModule", "Save as Data &Module...", &TDataTab::SaveAsDataModule));
  buttons->addWidget(command("LoadDataModule", "&Load Data Module...", &TDataTab::LoadDataModule));
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(FViews);
  Refresh();
}

// Only the pointer is kept, so the dictionary must stay alive while the tab uses it. With null,
// New and EditView fall back to FEmpty.
void TDataTab::SetDataDictionary(const TReportDataDictionary* dictionary) { FDictionary = dictionary; }

void TDataTab::Refresh() {
  FViews->clear();
  for (const auto& child : FStore.Template().Root().Children) {
    if (!IsDataView(*child)) continue;
    const TReportValue* edited = child->Value("SQLEdited");
    auto* item = new QListWidgetItem(
        QString::fromStdString(child->Name + (edited != nullptr && edited->AsBoolean() ? " (SQL)" : "")), FViews);
    // The visible label may end in " (SQL)", so the plain name is stored beside it for ChosenView
    // to look up.
    item->setData(Qt::UserRole, QString::fromStdString(child->Name));
  }
  for (const std::string& name : PublishedReportPipelineNames()) {
    // These entries carry no UserRole data, so ChosenView finds an empty name and Edit and Delete
    // do nothing on them.
    FViews->addItem(QString::fromStdString(name + " (in memory)"));
  }
}

// The view is built apart from the template and applied only when the builder is accepted.
void TDataTab::New() {
  TDataView view;
  view.Name = NewDataViewName(FStore.Template());
  view.PipelineName = view.Name;
  view.DatabaseName = FSettings.DatabaseName;
  TQueryBuilder builder(view, FDictionary != nullptr ? *FDictionary : FEmpty, FSettings.AllowEditSQL, this);
  if (!builder.Execute()) return;
  ApplyDataView(FStore.Template(), FSettings, builder.View());
  Changed();
}

// Looks the object up by name on each call instead of keeping pointers in the list. The result
// belongs to the template and is valid only until that view is removed.
TReportObject* TDataTab::ChosenView() const {
  const QListWidgetItem* item = FViews->currentItem();
  if (item == nullptr) return nullptr;
  const std::string name = item->data(Qt::UserRole).toString().toStdString();
  if (name.empty()) return nullptr;
  for (const auto& child : FStore.Template().Root().Children) {
    if (IsDataView(*child) && ReportSameName(child->Name, name)) return child.get();
  }
  return nullptr;
}

void TDataTab::EditView() {
  const TReportObject* object = ChosenView();
  if (object == nullptr) return;
  const TReportDataDictionary& dictionary = FDictionary != nullptr ? *FDictionary : FEmpty;
  const std::string name = object->Name;
  TQueryBuilder builder(TDataView::FromObject(*object, dictionary), dictionary, FSettings.AllowEditSQL, this);
  if (!builder.Execute()) return;
  TDataView view = builder.View();
  // Puts the original name back, whatever the builder returned. Under a different name
  // ApplyDataView would find no match and append a second view.
  view.Name = name;
  ApplyDataView(FStore.Template(), FSettings, view);
  Changed();
}

void TDataTab::DeleteView() {
  const TReportObject* object = ChosenView();
  if (object == nullptr) return;
  if (!Dialogs::Confirm("Delete the data view " + object->Name + "?")) return;
  // Compares addresses, so exactly the chosen object goes. The pointer is dead after this line.
  std::erase_if(FStore.Template().Root().Children, [object](const auto& child) { return child.get() == object; });
  Changed();
}

void TDataTab::SaveAsDataModule() { SaveModule(FStore, this); }

void TDataTab::LoadDataModule() {
  if (LoadModule(FStore, this)) Changed();
}

// The listener is optional and is called last, when the store is already marked and the list is up
// to date.
void TDataTab::Changed() {
  FStore.SetModified(true);
  Refresh();
  if (OnChange) OnChange();
}

}  // namespace norvex
