/*
 * Carries one Store row through add, edit or delete in a modal dialog. Run finds or appends the
 * row before the window is shown, and the field boxes reach that row through the shared FSource.
 * Save and the other ways of closing meet in done(), where FSavePressed tells them apart and a
 * failed check or post keeps the window open. Run reads the same flag after exec() to decide what
 * to return, while FNewRecord switches the duplicate check on.
 */
#include "hq/centres/store_entry.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/components/table_component.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/centres/entry_support.h"
#include "hq/centres/insert_date_time.h"
#include "hq/data_module_main.h"
#include "hq/ui/data_edit.h"
#include "hq/ui/data_memo.h"
#include "platform/dataset/data_link.h"
#include "platform/qt/dialogs.h"

namespace norvex {

TformStoreEntry::TformStoreEntry(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("formStoreEntry"));
  setWindowTitle(QStringLiteral("Store Entry"));
  setProperty("helpContext", 1604);
  // Two tables on the same index: FStore holds the row being edited, and FStoreCheck looks up
  // duplicates. Searching with FStore itself would move it off the unposted row.
  FStore = CompanyTable("Store", "By Code");
  FStoreCheck = CompanyTable("Store", "By Code");
  FSource = std::make_unique<TDataSource>(nullptr);
  FSource->SetDataSet(FStore.get());

  auto* layout = new QVBoxLayout(this);
  Tabs = new QTabWidget(this);
  Tabs->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(Tabs, 1);

  auto* general = new QWidget(Tabs);
  auto* form = new QFormLayout(general);
  auto edit = [&](const char* label, const char* field, const char* name) {
    return AddFieldEdit(form, general, FSource.get(), label, field, name);
  };
  editCode = edit("Code:", "Code", "editCode");
  editCode->SetUpperCase(true);
  editName = edit("Name:", "Name", "editName");
  editContact = edit("Contact Name:", "Contact", "editContact");
  editStreet1 = edit("Street 1:", "Street 1", "editStreet1");
  editStreet2 = edit("Street 2:", "Street 2", "editStreet2");
  editCity = edit("City:", "City", "editCity");
  editState = edit("State:", "State", "editState");
  editZip = edit("Postal Code:", "Zip Code", "editZip");
  editPhone = edit("&Phone:", "Phone", "editPhone");
  editFax = edit("Fax Phone:", "Fax", "editFax");
  editEmail = edit("E-mail:", "Email", "editEmail");
  FormatPhoneOnLeave(editPhone);
  FormatPhoneOnLeave(editFax);
  Tabs->addTab(general, QStringLiteral("Name && Address"));

  AddNotesTab(Tabs, QStringLiteral("Notes"), FSource.get(), DateBar, memoNotes);

  const TEntryButtons buttons =
      AddEntryButtons(this, layout, QStringLiteral("&Save"), false, 1604, [this] { PressSave(); });
  btnSave = buttons.Save;
  btnCancel = buttons.Cancel;
  btnHelp = buttons.Help;
  resize(420, 420);
}

TformStoreEntry::~TformStoreEntry() {
  // The controls let go of the source before the table goes.
  FSource->SetDataSet(nullptr);
}

// Returns the stored code after a save, "x" after a confirmed delete, and an empty string when
// nothing changed. An empty storeCode means a new row; a given one is looked up, unless
// newWithCode asks for a new row that starts with that code.
std::string TformStoreEntry::Run(const std::string& storeCode, bool remove, bool newWithCode) {
  std::string result;
  Tabs->setCurrentIndex(0);
  FStore->Open();
  FStoreCheck->Open();
  QWidget* first = editCode;
  if (!storeCode.empty()) {
    if (newWithCode) {
      FStore->Append();
      FStore->FieldByName("Code")->SetAsString(storeCode);
      FNewRecord = true;
    } else if (!FStore->FindKey({Variant(storeCode)})) {
      // Deleted by another user since the list was read: nothing to show, change or delete.
      Dialogs::ShowError("Store not found!");
      return result;
    }
    // Reached for a found row and for a new one with a given code. Both have their code fixed by
    // the caller, so typing starts at the name.
    MakeKeyBoxReadOnly(editCode);
    first = editName;
  } else {
    FStore->Append();
    FNewRecord = true;
  }
  if (remove) {
    // A row appended a moment ago has nothing stored to delete, so it is dropped without a
    // question.
    if (FNewRecord) {
      FStore->Cancel();
      return result;
    }
    if (Dialogs::Confirm("Are you sure \"" + FStore->FieldByName("Name")->AsString() + "\" should be deleted?")) {
      // The code is copied before Delete, because afterwards the table no longer stands on this
      // row and the audit record needs it.
      const std::string code = FStore->FieldByName("Code")->AsString();
      FStore->Delete();
      result.assign(1, 'x');
      TDataModuleMain& data = EntryDataModule();
      data.WriteAuditRecord(autDelete, "Store", code, "Store was deleted", data.UserID(), std::string(), 0);
    }
    return result;
  }
  // An appended row is already in edit state. Edit comes before exec(), so a row locked elsewhere
  // raises its error before the window appears.
  if (!FNewRecord) FStore->Edit();
  first->setFocus(Qt::OtherFocusReason);
  exec();
  if (FSavePressed) result = FStore->FieldByName("Code")->AsString();
  return result;
}

void TformStoreEntry::PressSave() {
  // Save is a close request with the flag set: done() checks and posts, or keeps the dialog open.
  FSavePressed = true;
  close();
}

bool TformStoreEntry::CheckRow(QWidget*& control, std::string& text) {
  const std::string code = FStore->FieldByName("Code")->AsString();
  if (code.empty()) {
    control = editCode;
    text = "The store \"Code\" cannot be blank";
    return true;
  }
  // Only a new row is looked up; an existing one would find itself and be refused.
  if (FNewRecord && FStoreCheck->FindKey({Variant(code)})) {
    control = editCode;
    text = "Code \"" + code + "\" already exists";
    return true;
  }
  if (FStore->FieldByName("Name")->AsString().empty()) {
    control = editName;
    text = "The store \"Name\" cannot be blank";
    return true;
  }
  return false;
}

void TformStoreEntry::done(int result) {
  if (CloseWithoutSaving(*this, FSavePressed, *FStore)) return;
  // Every control hands over what it still holds, then the checks run in order.
  FStore->UpdateRecord();
  QWidget* control = nullptr;
  std::string text;
  if (CheckRow(control, text)) {
    // Without this reset, a Cancel after a failed check would be taken for another Save, and Run
    // would return the code.
    FSavePressed = false;
    ShowCheckFailure(Tabs, control, text);
    return;
  }
  // The stamp goes in after the checks and before the post, so it is written together with the
  // user's changes.
  StampRow(*FStore, true);
  if (!PostOrShowError(*FStore, FSavePressed)) return;
  // close() arrives here as Rejected even when Save started it, so a posted row turns that into
  // Accepted.
  QDialog::done(result == Rejected ? Accepted : result);
}


std::string StoreEntry::Execute(QWidget* owner, const std::string& storeCode, bool remove, bool newWithCode) {
  TformStoreEntry form(owner);
  return form.Run(storeCode, remove, newWithCode);
}

}  // namespace norvex
