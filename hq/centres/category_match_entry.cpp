/*
 * Shows a modal dialog that adds or edits one row linking a remote category to a headquarters
 * category, or deletes it after a question, and hands back the outcome as a string. Run puts
 * FMatch into insert or edit state before exec(), because the data controls write into that
 * pending row. Save, Cancel and the window's close button all end in done(), which tells a save
 * from a cancel by FSavePressed. A successful save sets FSaved and FResult there, and Run builds
 * its return value from them once exec() is back.
 */
#include "hq/centres/category_match_entry.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/components/table_component.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "hq/centres/category_dialogs.h"
#include "hq/centres/entry_support.h"
#include "hq/ui/data_edit.h"
#include "hq/ui/data_lookup_combo.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

const char* const TformCategoryMatchEntry::kImportHeadText =
    "This remote product category did not have a corresponding\rheadquarters category.  Choose a corresponding "
    "category:";
const char* const TformCategoryMatchEntry::kImportCancelQuestion =
    "Are you sure you want to cancel?\n\nIf you decide to cancel the import for this batch\nwill be cancelled and "
    "you will need to retry the\nimport later.";

namespace {

// Returned by Run when an import dialog closes without a save, so the caller can tell a cancelled
// import from a chosen category.
const char* const kCancelled = "!cancelled!";

bool Editing(TDataSet& data) { return data.State() == dsEdit || data.State() == dsInsert; }

}  // namespace

TformCategoryMatchEntry::TformCategoryMatchEntry(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("formCategoryMatchEntry"));
  setWindowTitle(QStringLiteral("Product Category Match Entry"));
  FMatch = CompanyTable("ProductCategoryMatch", "By Remote Category");
  FCategories = CompanyTable("ProductCategory", "By Description");
  FSource = std::make_unique<TDataSource>(nullptr);
  FSource->SetDataSet(FMatch.get());
  FCategorySource = std::make_unique<TDataSource>(nullptr);
  FCategorySource->SetDataSet(FCategories.get());

  auto* layout = new QVBoxLayout(this);
  // The text keeps its carriage return; the label shows it as a line break.
  lblHeadText = new QLabel(QString::fromUtf8(kImportHeadText).replace(u'\r', u'\n'), this);
  lblHeadText->setObjectName(QStringLiteral("lblHeadText"));
  layout->addWidget(lblHeadText);

  auto* form = new QFormLayout;
  auto* remoteRow = new QHBoxLayout;
  editRemote = new TDataEdit(this);
  editRemote->setObjectName(QStringLiteral("editRemote"));
  editRemote->SetDataSource(FSource.get());
  editRemote->SetDataField("Remote Category");
  lblRemote = new QLabel(this);
  lblRemote->setObjectName(QStringLiteral("lblRemote"));
  lblRemote->hide();
  remoteRow->addWidget(editRemote, 1);
  remoteRow->addWidget(lblRemote, 1);
  form->addRow(QStringLiteral("Remote Category:"), remoteRow);

  auto* categoryRow = new QHBoxLayout;
  cbCategory = new TDataLookupCombo(this);
  cbCategory->setObjectName(QStringLiteral("cbCategory"));
  // NoInsert keeps Qt from adding typed text to the list; text that is not in it goes to
  // OnNotInList instead. Key and list field are both Description, so the match row stores the
  // category's text itself.
  cbCategory->setEditable(true);
  cbCategory->setInsertPolicy(QComboBox::NoInsert);
  cbCategory->SetListSource(FCategorySource.get());
  cbCategory->SetKeyField("Description");
  cbCategory->SetListField("Description");
  cbCategory->SetDataSource(FSource.get());
  cbCategory->SetDataField("Headquarters Category");
  cbCategory->OnNotInList = [this](const QString& text) { return TypeNotInList(this, *FCategories, text); };
  btnCategories = new QPushButton(QStringLiteral("..."), this);
  btnCategories->setObjectName(QStringLiteral("btnCategories"));
  btnCategories->setFlat(true);
  btnCategories->setFixedWidth(28);
  categoryRow->addWidget(cbCategory, 1);
  categoryRow->addWidget(btnCategories);
  form->addRow(QStringLiteral("Headquarters Category:"), categoryRow);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnSave = new QPushButton(QStringLiteral("Save"), this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnSave->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  connect(btnSave, &QPushButton::clicked, this, [this] { GuardSlot([this] { PressSave(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnCategories, &QPushButton::clicked, this, [this] { GuardSlot([this] { OpenTypeList(); }); });
  resize(420, 170);
}

// Members are destroyed before the QWidget base deletes the child controls, so the detaching is
// done here, while sources, tables and controls all still exist.
TformCategoryMatchEntry::~TformCategoryMatchEntry() {
  // The controls let go of the sources before the tables go.
  FSource->SetDataSet(nullptr);
  FCategorySource->SetDataSet(nullptr);
}

// Outside import mode a non-empty result means the table changed: the remote category after a
// save, "x" after a delete, and an empty string when nothing was done. In import mode the result
// is the headquarters category or kCancelled, and remove is not looked at.
std::string TformCategoryMatchEntry::Run(const std::string& remoteCategory, bool remove, bool importMode) {
  FImportMode = importMode;
  FRemoteCategory = remoteCategory;
  lblHeadText->setVisible(importMode);
  FCategories->Open();
  FMatch->Open();
  if (importMode) {
    FMatch->Append();
    FMatch->FieldByName("Remote Category")->SetAsString(remoteCategory);
    editRemote->hide();
    lblRemote->setText(QString::fromStdString(remoteCategory));
    lblRemote->show();
    cbCategory->setFocus(Qt::OtherFocusReason);
    exec();
    return FSaved ? FResult : kCancelled;
  }
  if (!remoteCategory.empty()) {
    // A match another user has deleted since the list was read: nothing to change.
    if (!FMatch->FindKey({Variant(remoteCategory)})) return std::string();
    if (remove) {
      if (!Dialogs::Confirm("Are you sure you want to delete this product category match?")) return std::string();
      FMatch->Delete();
      return "x";
    }
    FMatch->Edit();
  } else {
    if (remove) return std::string();
    FMatch->Append();
  }
  editRemote->setFocus(Qt::OtherFocusReason);
  exec();
  return FSaved ? FResult : std::string();
}

void TformCategoryMatchEntry::PressSave() {
  // Save is a close request with the flag set: done() checks and posts, or keeps the dialog open.
  FSavePressed = true;
  // close() leads through QDialog's close event and reject() to done(Rejected), so the flag has to
  // be set first.
  close();
}

void TformCategoryMatchEntry::OpenTypeList() {
  cbCategory->UpdateRecord();
  TypeEntry::Execute(this, cbCategory, FMatch.get(), *FCategories);
}

// Reads the fields, not the controls, so pending edits must be in the row already. An import skips
// the first check because Run has filled that field and its edit is hidden, which leaves no
// control to send the user to.
bool TformCategoryMatchEntry::CheckRow(QWidget*& control, std::string& text) {
  if (!FImportMode && FMatch->FieldByName("Remote Category")->AsString().empty()) {
    control = editRemote;
    text = "Remote Category cannot be blank";
    return true;
  }
  if (FMatch->FieldByName("Headquarters Category")->AsString().empty()) {
    control = cbCategory;
    text = "Headquarters Category cannot be blank";
    return true;
  }
  return false;
}

// Looks through a second table because FMatch still holds the refused insert. That insert is
// cancelled once the stored match is found; on false it is left alone and the dialog stays open.
bool TformCategoryMatchEntry::TakeStoredMatch() {
  std::unique_ptr<TNORVEXTable> stored = CompanyTable("ProductCategoryMatch", "By Remote Category");
  stored->Open();
  if (!stored->FindKey({Variant(FRemoteCategory)})) return false;
  FResult = stored->FieldByName("Headquarters Category")->AsString();
  FMatch->Cancel();
  return true;
}

void TformCategoryMatchEntry::done(int result) {
  if (!FSavePressed) {
    // Answering no returns without QDialog::done, which keeps the dialog and the pending row as
    // they were.
    if (FImportMode && !Dialogs::Confirm(kImportCancelQuestion)) return;
    if (FMatch->Active() && Editing(*FMatch)) FMatch->Cancel();
    QDialog::done(Rejected);
    return;
  }
  // Cleared before anything can fail: if a check or the post keeps the dialog open, the next
  // Cancel must not be taken for a save.
  FSavePressed = false;
  // Brings text still sitting in the controls into the row, which CheckRow reads next.
  FMatch->UpdateRecord();
  QWidget* control = nullptr;
  std::string text;
  if (CheckRow(control, text)) {
    Dialogs::ShowInformation(text);
    control->setFocus(Qt::OtherFocusReason);
    return;
  }
  StampRow(*FMatch, true);
  try {
    FMatch->Post();
  } catch (const ENORVEXEngineError& error) {
    // Another user matched the same store category first: during an import that match is the answer.
    if (FImportMode && error.FErrorCode == NORVEX_KEYVIOL && TakeStoredMatch()) {
      FSaved = true;
      QDialog::done(result == Rejected ? Accepted : result);
      return;
    }
    Dialogs::ShowError(error.what());
    return;
  } catch (const std::exception& error) {
    Dialogs::ShowError(error.what());
    return;
  }
  FSaved = true;
  // Read after the post, so a remote category the user edited comes back in its new form: opened
  // with "Soda" and saved as "Soft Drinks", the result is "Soft Drinks".
  FResult = FMatch->FieldByName(FImportMode ? "Headquarters Category" : "Remote Category")->AsString();
  // A save arrives here as Rejected because close() goes through reject(); it is turned into
  // Accepted so that the dialog's result code agrees with the save.
  QDialog::done(result == Rejected ? Accepted : result);
}

std::string CategoryMatchEntry::Execute(QWidget* owner, const std::string& remoteCategory, bool remove,
                                        bool importMode) {
  TformCategoryMatchEntry form(owner);
  return form.Run(remoteCategory, remove, importMode);
}

}  // namespace norvex
