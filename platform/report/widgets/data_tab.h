#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "platform/report/render/data_view.h"

class QListWidget;
class QPushButton;

namespace norvex {

class TReportObject;
class TReportTemplate;
class TTemplateStore;
struct TReportDataSettings;

// The data views of a template as the data tab changes them. The template is the only truth: each change is
// one call here, and the tab only shows what the template holds.
//
// Gives a new "TDataView" object the designer's data settings.
void SetDataViewSettings(TReportObject& view, const TReportDataSettings& settings);
// Writes a data view into the template: the "TDataView" of that name is rewritten, or added with the data
// settings when there is none.
void ApplyDataView(TReportTemplate& report, const TReportDataSettings& settings, const TDataView& view);
// A name "DataView<n>" that no object of the template has.
std::string NewDataViewName(const TReportTemplate& report);
// A data module holding copies of the report's data views.
TReportTemplate MakeDataModule(const TReportTemplate& report);
// Puts the module's data views into the report in place of its own.
void LoadDataModule(TReportTemplate& report, const TReportTemplate& module);

// Saves the designer's data views as a data module row: the template dialog is asked for a name with item type
// 3 and the store writes the module in place of its template for that one save (its events see a data module).
// The report, its name and its changed flag stay as they were. False when the dialog was cancelled.
bool SaveDataModuleAs(TTemplateStore& store, QWidget* parent);
// Asks the template dialog (item type 3) for a data module and puts its data views into the store's template.
// False when cancelled or when the name has no data module.
bool LoadDataModuleInto(TTemplateStore& store, QWidget* parent);

// The designer's "Data" tab: the template's data views and, beside them, the in-memory pipelines published to
// designers ("BoxLabelData"), with "New", "Edit...", "Delete", "Save as Data Module..." and "Load Data
// Module...".
class TDataTab : public QWidget {
 public:
  TDataTab(TTemplateStore& store, const TReportDataSettings& settings, QWidget* parent = nullptr);

  void SetDataDictionary(const TReportDataDictionary* dictionary);
  // Lists the template's data views and the published pipelines.
  void Refresh();

  // "New": the query builder over an empty view; OK writes the view into the template.
  void New();
  // "Edit...": the query builder over the chosen data view; OK writes it back in its place, Cancel keeps it.
  void EditView();
  // "Delete": the chosen data view leaves the template once confirmed. Components reading its fields stay as
  // they are written.
  void DeleteView();
  void SaveAsDataModule();
  void LoadDataModule();

  QListWidget* ViewList() const { return FViews; }

  // The template was changed here.
  std::function<void()> OnChange;
  // How the data module commands reach the store; a program that keeps state about the template being saved
  // or loaded wraps them to keep that state as it was.
  std::function<bool(TTemplateStore& store, QWidget* parent)> SaveModule = SaveDataModuleAs;
  std::function<bool(TTemplateStore& store, QWidget* parent)> LoadModule = LoadDataModuleInto;

 private:
  void Changed();
  // The template's data view on the list's current row, or nullptr (none chosen, or a published pipeline).
  TReportObject* ChosenView() const;

  TTemplateStore& FStore;
  const TReportDataSettings& FSettings;
  const TReportDataDictionary* FDictionary = nullptr;
  TReportDataDictionary FEmpty;
  QListWidget* FViews;
};

}  // namespace norvex
