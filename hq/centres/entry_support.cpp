/*
 * Gives the entry dialogs their common parts: tables on the company database, bound boxes, the
 * notes tab, the button row and the steps that end an edit. A dialog builds itself with the Add
 * functions, which leave the widgets to their Qt parents, while tables belong to the caller. In
 * its done() it calls CloseWithoutSaving first and PostOrShowError last, both working with the
 * dialog's own save flag. The data module is looked up afresh on each stamp, so no state is kept
 * here.
 */
#include "hq/centres/entry_support.h"

#include <QDialog>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "engine/components/table_component.h"
#include "hq/application_services.h"
#include "hq/centres/insert_date_time.h"
#include "hq/data_module_main.h"
#include "hq/text_helpers.h"
#include "hq/ui/data_edit.h"
#include "hq/ui/data_memo.h"
#include "hq/ui/help_topics.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

TDataModuleMain& EntryDataModule() {
  auto* data = dynamic_cast<TDataModuleMain*>(ApplicationServices().DataModule());
  // The cast gives null both when there is no module and when it is of another type, so either
  // case raises.
  if (data == nullptr) throw std::runtime_error("The program is not connected to its data.");
  return *data;
}

std::unique_ptr<TNORVEXTable> CompanyTable(const std::string& table, const std::string& index) {
  auto t = std::make_unique<TNORVEXTable>(nullptr);
  t->SetSessionName("RemoteSession");
  t->SetDatabaseName("AppDatabase");
  t->SetTableName(table);
  // With an empty name the table's index is left unset.
  if (!index.empty()) t->SetIndexName(index);
  return t;
}

void StampRow(TDataSet& row, bool userCode) {
  // Fetched before the row is touched: if this raises, the row is unchanged.
  TDataModuleMain& data = EntryDataModule();
  row.FieldByName("Date Modified")->SetAsDateTime(DateTimeToFloat(data.GetServerDateTime()));
  if (userCode) row.FieldByName("User Code")->SetAsString(data.UserID());
}

void ShowCheckFailure(QWidget* tabs, QWidget* control, const std::string& text) {
  Dialogs::ShowError(text);
  // The tab is switched before the focus is set, so that the control is on the visible page. A
  // null or different widget in tabs just skips this step.
  if (auto* tab = qobject_cast<QTabWidget*>(tabs)) tab->setCurrentIndex(0);
  if (control != nullptr) control->setFocus(Qt::OtherFocusReason);
}

namespace {

// Runs before the box's own focus-out: the box's pending text goes into the field first, then the field takes
// the formatted number (which the box then shows).
class TPhoneFormatter : public QObject {
 public:
  // The box is also the parent, so the filter is deleted with it and FBox cannot outlive its
  // target.
  explicit TPhoneFormatter(TDataEdit* box) : QObject(box), FBox(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FBox && event->type() == QEvent::FocusOut) {
      FBox->UpdateRecord();
      TField* field = FBox->Field();
      if (field != nullptr && field->DataSet() != nullptr && field->DataSet()->CanModify()) {
        const std::string formatted = FormatPhone(field->AsString(), true);
        // A number already laid out is left alone, so tabbing through the box does not put a
        // browsed row into edit mode.
        if (formatted != field->AsString()) {
          if (field->DataSet()->State() == dsBrowse) field->DataSet()->Edit();
          field->SetAsString(formatted);
        }
      }
    }
    // Returning false lets the focus-out go on to the box, which still has its own work to do.
    return false;
  }

 private:
  TDataEdit* FBox;
};

}  // namespace

void FormatPhoneOnLeave(TDataEdit* box) { box->installEventFilter(new TPhoneFormatter(box)); }

void MakeKeyBoxReadOnly(TDataEdit* box) {
  box->SetReadOnlyBox(true);
  // Read-only alone would still let the box take the focus.
  box->setFocusPolicy(Qt::NoFocus);
}

void ConnectHelpButton(QPushButton* help, int topic) {
  help->setProperty("helpContext", topic);
  // The button is the context object too, so the connection ends with it; the topic is captured by
  // value.
  QObject::connect(help, &QPushButton::clicked, help, [topic] { GuardSlot([topic] { ShowHelpTopic(topic); }); });
}

TDataEdit* AddFieldEdit(QFormLayout* form, QWidget* parent, TDataSource* source, const char* label, const char* field,
                        const char* name) {
  auto* box = new TDataEdit(parent);
  box->setObjectName(QString::fromUtf8(name));
  box->SetDataSource(source);
  box->SetDataField(field);
  // The form layout makes the box its label's buddy, so the "&" in a label such as "&Phone:" gives
  // a key that jumps to the box.
  form->addRow(QString::fromUtf8(label), box);
  return box;
}

void AddNotesTab(QTabWidget* tabs, const QString& title, TDataSource* source, TframeInsertDateTime*& bar,
                 TDataMemo*& memo) {
  auto* notes = new QWidget(tabs);
  auto* notesLayout = new QVBoxLayout(notes);
  // The bar and the memo are handed back through the reference parameters, but the notes page owns
  // them.
  bar = new TframeInsertDateTime(notes);
  memo = new TDataMemo(notes);
  memo->setObjectName(QStringLiteral("memoNotes"));
  memo->SetDataSource(source);
  memo->SetDataField("Notes");
  bar->SetMemoControl(memo);
  notesLayout->addWidget(bar);
  notesLayout->addWidget(memo, 1);
  tabs->addTab(notes, title);
}

TEntryButtons AddEntryButtons(QDialog* dialog, QBoxLayout* layout, const QString& saveText, bool saveDefault,
                              int helpTopic, std::function<void()> onSave) {
  TEntryButtons made;
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  made.Save = new QPushButton(saveText, dialog);
  if (saveDefault) made.Save->setDefault(true);
  made.Cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  made.Help = new QPushButton(QStringLiteral("&Help"), dialog);
  for (QPushButton* b : {made.Save, made.Cancel, made.Help}) buttons->addWidget(b);
  ConnectHelpButton(made.Help, helpTopic);
  layout->addLayout(buttons);
  QObject::connect(made.Save, &QPushButton::clicked, dialog, std::move(onSave));
  // reject() goes through the virtual done(), so Cancel meets the same row handling as any other
  // close.
  QObject::connect(made.Cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
  return made;
}

bool CloseWithoutSaving(QDialog& dialog, bool savePressed, TDataSet& row) {
  if (savePressed) return false;
  // The row's table may never have been opened, in which case there is nothing to cancel.
  if (row.Active()) row.Cancel();
  // The qualified name skips the dialog's own done(), which calls this function; a virtual call
  // would recurse without end.
  dialog.QDialog::done(QDialog::Rejected);
  return true;
}

bool PostOrShowError(TDataSet& row, bool& savePressed) {
  try {
    row.Post();
  } catch (const std::exception& error) {
    // Cleared so that a Cancel after the refusal is not mistaken for a save.
    savePressed = false;
    Dialogs::ShowError(error.what());
    return false;
  }
  return true;
}

}  // namespace norvex
