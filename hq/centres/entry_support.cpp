#include "hq/centres/entry_support.h"

#include <QEvent>
#include <QPushButton>
#include <QTabWidget>

#include <stdexcept>

#include "engine/components/table_component.h"
#include "hq/application_services.h"
#include "hq/data_module_main.h"
#include "hq/text_helpers.h"
#include "hq/ui/data_edit.h"
#include "hq/ui/help_topics.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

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

namespace {

// Runs before the box's own focus-out: the box's pending text goes into the field first, then the field takes
// the formatted number (which the box then shows).
class TPhoneFormatter : public QObject {
 public:
  explicit TPhoneFormatter(TDataEdit* box) : QObject(box), FBox(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FBox && event->type() == QEvent::FocusOut) {
      FBox->UpdateRecord();
      TField* field = FBox->Field();
      if (field != nullptr && field->DataSet() != nullptr && field->DataSet()->CanModify()) {
        const std::string formatted = FormatPhone(field->AsString(), true);
        if (formatted != field->AsString()) {
          if (field->DataSet()->State() == dsBrowse) field->DataSet()->Edit();
          field->SetAsString(formatted);
        }
      }
    }
    return false;
  }

 private:
  TDataEdit* FBox;
};

}  // namespace

void FormatPhoneOnLeave(TDataEdit* box) { box->installEventFilter(new TPhoneFormatter(box)); }

void MakeKeyBoxReadOnly(TDataEdit* box) {
  box->SetReadOnlyBox(true);
  box->setFocusPolicy(Qt::NoFocus);
}

void ConnectHelpButton(QPushButton* help, int topic) {
  help->setProperty("helpContext", topic);
  QObject::connect(help, &QPushButton::clicked, help, [topic] { GuardSlot([topic] { ShowHelpTopic(topic); }); });
}

}  // namespace norvex
