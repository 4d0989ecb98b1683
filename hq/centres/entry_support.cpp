#include "hq/centres/entry_support.h"

#include <QTabWidget>

#include <stdexcept>

#include "engine/components/table_component.h"
#include "hq/application_services.h"
#include "hq/data_module_main.h"
#include "hq/ui/data_edit.h"
#include "platform/qt/dialogs.h"

namespace norvex {

TDataModuleMain& EntryDataModule() {
  auto* data = dynamic_cast<TDataModuleMain*>(ApplicationServices().DataModule());
  if (data == nullptr) throw std::runtime_error("The program is not connected to its data.");
  return *data;
}

std::unique_ptr<TNORVEXTable> CompanyTable(const std::string& table, const std::string& index) {
  auto t = std::make_unique<TNORVEXTable>(nullptr);
  t->SetSessionName("RemoteSession");
  t->SetDatabaseName("AppDatabase");
  t->SetTableName(table);
  if (!index.empty()) t->SetIndexName(index);
  return t;
}

void StampRow(TDataSet& row, bool userCode) {
  TDataModuleMain& data = EntryDataModule();
  row.FieldByName("Date Modified")->SetAsDateTime(DateTimeToFloat(data.GetServerDateTime()));
  if (userCode) row.FieldByName("User Code")->SetAsString(data.UserID());
}

void ShowCheckFailure(QWidget* tabs, QWidget* control, const std::string& text) {
  Dialogs::ShowError(text);
  if (auto* tab = qobject_cast<QTabWidget*>(tabs)) tab->setCurrentIndex(0);
  if (control != nullptr) control->setFocus(Qt::OtherFocusReason);
}

void MakeKeyBoxReadOnly(TDataEdit* box) {
  box->SetReadOnlyBox(true);
  box->setFocusPolicy(Qt::NoFocus);
}

}  // namespace norvex
