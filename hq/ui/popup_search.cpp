/*
 * Runs a modal search list over staff, import batches or stores and hands the chosen key back to a
 * lookup box and, when one is given, to a data set's field. Execute picks the set-up from the
 * table's name, builds the form around a list window and waits in an event loop. New, Edit and
 * Select lead to Choose once they have a key; it records the key and accepts the dialog. Execute
 * reads the key after the form has finished, and nothing outside the form is changed before that.
 */
#include "hq/ui/popup_search.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <filesystem>

#include "engine/components/table_component.h"
#include "engine/foundation/string_utils.h"
#include "hq/security_operations.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/ui/list_window.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {
namespace {

// One row per entry, indexed directly by the entry's value: kStore is 2 and reads the third row. A
// new entry needs its row at the matching place, and kNone (-1) must not be used as an index.
struct TSetUp {
  const char* Caption;
  const char* PrimaryKey;
  const char* CenterKey;
  const char* NameField;
  const char* Table;
};

// By TformPopupSearch::TEntry.
const TSetUp kSetUps[] = {
    {"Search Staff List", "Code", "Code", "Last Name", "Staff"},
    {"Search Import Batch List", "Number", "Number", "Number", "ImportBatch"},
    {"Search Store List", "Code", "Code", "Name", "Store"},
};

// An entry dialog's code; an error in it gives none.
std::string Code(const std::function<std::string()>& dialog) {
  // A dialog that was not supplied counts as one that saved nothing.
  if (!dialog) return std::string();
  try {
    return dialog();
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace

// The stem drops a folder and the last extension, and only the letters A to Z are lowered, so
// "Staff.dat" and "STAFF" both give kStaff.
TformPopupSearch::TEntry TformPopupSearch::EntryFor(const std::string& tableName) {
  std::string name = std::filesystem::path(tableName).stem().string();
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name == "staff") return kStaff;
  if (name == "importbatch") return kImportBatch;
  if (name == "store") return kStore;
  return kNone;
}

TformPopupSearch::TformPopupSearch(QWidget* owner, TEntry entry, const TPopupSearchSeams& seams)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), FSeams(seams), FEntryID(entry) {
  setObjectName("formPopupSearch");
  setWindowTitle("Search...");
  resize(640, 420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 4);
  auto* area = new QWidget(this);
  area->setObjectName("panelList");
  layout->addWidget(area, 1);
  FListForm = new TformChildList(area);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(4, 0, 4, 0);
  FNew = new QPushButton("Ne&w", this);
  FNew->setObjectName("btnNew");
  FNew->setShortcut(QKeySequence(Qt::Key_F8));
  FEdit = new QPushButton("E&dit", this);
  FEdit->setObjectName("btnEdit");
  FEdit->setShortcut(QKeySequence(Qt::Key_F9));
  auto* customize = new QPushButton("Customize &View...", this);
  customize->setObjectName("btnCustomizeView");
  auto* select = new QPushButton("&Select", this);
  select->setObjectName("btnSelect");
  select->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("btnCancel");
  // Esc is the dialog's own reject.
  for (QPushButton* b : {FNew, FEdit, customize}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(select);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // kNone has no row in kSetUps, so the form keeps its plain caption and an unconfigured list.
  if (entry == kNone) return;
  const TSetUp& setUp = kSetUps[entry];
  setWindowTitle(setUp.Caption);
  FListForm->SetListCaption(setUp.Caption);
  if (seams.AppDatabase != nullptr) FListForm->SetDataConnection(seams.AppDatabase);
  FListForm->SetListRegistryPath(seams.RegistryPath);
  if (seams.SystemDatabase != nullptr) FListForm->SetSystemDataConnection(seams.SystemDatabase);
  FListForm->SetPrimaryKeyField(setUp.PrimaryKey);
  FListForm->SetCenterKeyField(setUp.CenterKey);
  FListForm->SetCenterNameField(setUp.NameField);
  FListForm->SetFieldTableName(setUp.Table);

  // New and Edit on staff are staff editing, which the user's group may be denied; import batches have no
  // new record.
  const bool mayEditStaff = !seams.CanUserDoOperation || seams.CanUserDoOperation(kOperationEditStaff);
  // On staff a denied user gets neither button. A store has both whatever the permission, and an
  // import batch has Edit alone.
  const bool offerNew = entry == kStore || (entry == kStaff && mayEditStaff);
  const bool offerEdit = entry != kStaff || mayEditStaff;
  FNew->setVisible(offerNew);
  FEdit->setVisible(offerEdit);
  // The list's own actions run the same methods as the buttons and are set under the same
  // conditions, so the list does not offer what the buttons withhold.
  if (offerNew) FListForm->SetNewAction([this](QObject*) { NewRecord(); });
  if (offerEdit) FListForm->SetEditAction([this](QObject*) { EditRecord(); });
  FListForm->SetPopupSearchMode();

  connect(FNew, &QPushButton::clicked, this, [this] { GuardSlot([this] { NewRecord(); }); });
  connect(FEdit, &QPushButton::clicked, this, [this] { GuardSlot([this] { EditRecord(); }); });
  connect(customize, &QPushButton::clicked, this,
          [this, customize] { GuardSlot([&] { FListForm->actCustomizeViewExecute(customize); }); });
  connect(select, &QPushButton::clicked, this, [this] { GuardSlot([this] { SelectRecord(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs again when the form comes back after an entry dialog, so the keyboard returns to the list
// each time.
void TformPopupSearch::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FListForm->Grid()->setFocus();
}

// The key and the flag are set before accept, which emits finished and so ends Execute's loop.
// This works on a hidden form too, which is the state New and Edit call it in.
void TformPopupSearch::Choose(const std::string& key) {
  FPassBackValue = key;
  FSelectPressed = true;
  accept();
}

void TformPopupSearch::NewRecord() {
  // Without this check an import batch would fall through to the store dialog below, as only staff
  // is told apart there.
  if (FEntryID != kStaff && FEntryID != kStore) return;
  hide();
  const std::string code = Code(FEntryID == kStaff ? FSeams.NewStaff : FSeams.NewStore);
  if (!code.empty()) {
    Choose(code);
    return;
  }
  // No code came back, so the user returns to the same list; Execute's loop has been running all
  // along.
  show();
}

// Editing a record also chooses it. Only staff has an edit dialog here, so for stores and import
// batches Edit acts as Select. When the staff dialog throws, the list is shown again and nothing
// is chosen.
void TformPopupSearch::EditRecord() {
  const std::string key = FListForm->GetKeyValue();
  if (key.empty()) return;
  hide();
  if (FEntryID == kStaff && FSeams.EditStaff) {
    try {
      FSeams.EditStaff(key);
    } catch (const std::exception&) {
      show();
      return;
    }
  }
  Choose(key);
}

void TformPopupSearch::SelectRecord() {
  const std::string key = FListForm->GetKeyValue();
  // With no key, as when there is no current row, the form stays open.
  if (key.empty()) return;
  Choose(key);
}

bool TformPopupSearch::Execute(QWidget* owner, TDataLookupCombo* box, TDataSet* data, TNORVEXTable* lookupTable,
                               const TPopupSearchSeams& seams) {
  const std::string start = box->currentText().toStdString();
  const TEntry entry = EntryFor(lookupTable->TableName());
  if (entry == kNone) {
    Dialogs::ShowError("Table \"" + lookupTable->TableName() + "\" is not supported.");
    return false;
  }
  TformPopupSearch form(owner, entry, seams);
  form.FListForm->RunQuery(start);
  // Modal through a loop of its own: New and Edit hide the form while an entry dialog runs, and hiding would
  // end exec(); only closing the form ends this loop.
  form.setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  connect(&form, &QDialog::finished, &loop, &QEventLoop::quit);
  form.show();
  // If the form was already closed during show, finished has been emitted and nothing would be
  // left to end the loop, so it is not entered.
  if (form.isVisible()) loop.exec(QEventLoop::DialogExec);
  if (form.result() != QDialog::Accepted || !form.FSelectPressed) return false;
  const std::string value = form.FPassBackValue;
  // The refresh comes before ShowKey because New may have just added the chosen row. A closed
  // table stays closed.
  if (lookupTable->Active()) lookupTable->Refresh();
  box->ShowKey(value);
  if (data != nullptr) {
    // A data set already in edit or insert keeps that state and its pending changes. The new value
    // is not posted here; that is left to the caller.
    if (data->State() != dsEdit && data->State() != dsInsert) data->Edit();
    data->FieldByName(box->DataField())->SetAsString(value);
  }
  return true;
}

}  // namespace norvex
