/*
 * Runs a modal editor for a description table and hands the chosen description back to the caller.
 * Run opens two tables of the same name: FTable feeds the grid and the box, while FCheck serves
 * the duplicate search and the undo. Rows are posted as the user works, with the journal watching
 * FTable, so OK has only a pending row left to post and Cancel has to reverse the earlier changes.
 * Both meet in done(), which tells them apart by the flag PressOK sets. TypeNotInList adds a
 * single row without the form but with the same stamp.
 */
#include "hq/centres/type_entry.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "engine/components/table_component.h"
#include "engine/foundation/date_arith.h"
#include "hq/centres/category_dialogs.h"
#include "hq/centres/entry_support.h"
#include "hq/data_module_main.h"
#include "hq/security/security_grid.h"
#include "hq/ui/data_edit.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/help_topics.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

const char* const kDescriptionMask = "*[{&,#,;#,;&}[*?]*[{#, ,.,;,,;;,:,;[,;],(,)}]]";

namespace {

const char* const kNewItem = "New item";

// "Date Modified" and "User Code", where the row has them.
void StampDescriptionRow(TDataSet& row) {
  TDataModuleMain& data = EntryDataModule();
  // FindField gives null for a column the table lacks, so the one function serves tables with both
  // columns, one or neither.
  if (TField* modified = row.FindField("Date Modified")) {
    modified->SetAsDateTime(DateTimeToFloat(data.GetServerDateTime()));
  }
  if (TField* user = row.FindField("User Code")) user->SetAsString(data.UserID());
}

// An appended row and a changed stored row both count as pending.
bool Editing(TDataSet& data) { return data.State() == dsEdit || data.State() == dsInsert; }

}  // namespace

// "ProductCategory.db" becomes "productcategory". A dot followed by a slash belongs to a folder
// and is kept, so "/data.v2/Types" becomes "/data.v2/types"; the folder itself is not removed.
std::string TypeTableBaseName(const std::string& tableName) {
  std::string name = tableName;
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && name.find_first_of("/\\", dot) == std::string::npos) name.resize(dot);
  // Taken as unsigned char because tolower is undefined for the negative values a plain char can
  // hold.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

TformTypeEntry::TformTypeEntry(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("formTypeEntry"));
  setWindowTitle(QStringLiteral("Type List"));
  // With these hints the title bar carries no close button, which leaves the form's own buttons
  // and the Escape key.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setProperty("helpContext", FHelpTopic);

  auto* layout = new QHBoxLayout(this);
  grdTypes = new QTableView(this);
  grdTypes->setObjectName(QStringLiteral("grdTypes"));
  layout->addWidget(grdTypes, 1);

  auto* side = new QVBoxLayout;
  auto* label = new QLabel(QStringLiteral("&Selected Item"), this);
  editSelected = new TDataEdit(this);
  editSelected->setObjectName(QStringLiteral("editSelected"));
  label->setBuddy(editSelected);
  editSelected->SetPictureMask(QString::fromUtf8(kDescriptionMask));
  side->addWidget(label);
  side->addWidget(editSelected);
  // The buttons join the side column in the order of these calls, so moving a call moves its
  // button.
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromUtf8(name));
    side->addWidget(b);
    return b;
  };
  btnAdd = button("btnAdd", "&Add Item");
  btnDelete = button("btnDelete", "Delete Item");
  side->addStretch(1);
  btnOK = button("btnOK", "OK");
  btnOK->setDefault(true);
  btnCancel = button("btnCancel", "Cancel");
  btnHelp = button("btnHelp", "&Help");
  layout->addLayout(side);

  mnuTypes = new QMenu(this);
  mnuTypes->setObjectName(QStringLiteral("mnuTypes"));
  actNewItem = mnuTypes->addAction(QStringLiteral("New Item"));
  actNewItem->setShortcut(QKeySequence(Qt::Key_F8));
  actDeleteItem = mnuTypes->addAction(QStringLiteral("Delete Item"));
  actDeleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
  // F8 anywhere in the window; Del only in the grid, where it cannot be a key of the box.
  actNewItem->setShortcutContext(Qt::WindowShortcut);
  actDeleteItem->setShortcutContext(Qt::WidgetShortcut);
  // A shortcut is judged by the widgets its action is attached to, hence New Item on the form and
  // Delete Item on the grid, besides the menu that holds both.
  addAction(actNewItem);
  grdTypes->addAction(actDeleteItem);
  grdTypes->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grdTypes, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { mnuTypes->popup(grdTypes->viewport()->mapToGlobal(at)); });

  // The returned lambda takes no arguments, so it fits clicked, triggered and doubleClicked alike,
  // and each command runs through GuardSlot.
  auto guarded = [this](void (TformTypeEntry::*run)()) {
    return [this, run] { GuardSlot([this, run] { (this->*run)(); }); };
  };
  connect(btnAdd, &QPushButton::clicked, this, guarded(&TformTypeEntry::AddItem));
  connect(btnDelete, &QPushButton::clicked, this, guarded(&TformTypeEntry::DeleteItem));
  connect(actNewItem, &QAction::triggered, this, guarded(&TformTypeEntry::AddItem));
  connect(actDeleteItem, &QAction::triggered, this, guarded(&TformTypeEntry::DeleteItem));
  connect(btnOK, &QPushButton::clicked, this, guarded(&TformTypeEntry::PressOK));
  connect(grdTypes, &QTableView::doubleClicked, this, guarded(&TformTypeEntry::PressOK));
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [this] { GuardSlot([this] { ShowHelpTopic(FHelpTopic); }); });

  FSource = std::make_unique<TDataSource>(nullptr);
  FModel = new TDataSetModel(this);
  FModel->SetColumns({"Description\t43\tDescription"});
  FModel->SetDataSource(FSource.get());
  // Moving in the grid and gaining, losing or reloading rows can all change whether there is
  // something to delete, so each refreshes the commands. These can fire before Run has made the
  // table, which UpdateCommands allows for.
  BindGrid(grdTypes, FModel, [this] { UpdateCommands(); });
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { UpdateCommands(); });
  connect(FModel, &QAbstractItemModel::rowsInserted, this, [this] { UpdateCommands(); });
  connect(FModel, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateCommands(); });
  editSelected->SetDataSource(FSource.get());
  editSelected->SetDataField("Description");
  resize(330, 300);
}

// FModel is a child object, destroyed by the base class only after the members. Without this it
// would still point at FSource when that is already gone.
TformTypeEntry::~TformTypeEntry() {
  // The controls let go of the source before the table goes.
  FModel->SetDataSource(nullptr);
  FSource->SetDataSet(nullptr);
}

// The name must already be in lower case, as TypeTableBaseName returns it. A table not listed here
// gets its base name as the title and keeps the default size and help topic.
void TformTypeEntry::ApplyLook(const std::string& baseName) {
  if (baseName == "productcategory") {
    setWindowTitle(QStringLiteral("Product Category"));
    resize(416, height());
    editSelected->SetMaxLength(20);
    FHelpTopic = 1614;
  } else {
    setWindowTitle(QString::fromStdString(baseName));
  }
  // Set again after the choice above, since the constructor stored the default topic.
  setProperty("helpContext", FHelpTopic);
  btnHelp->setProperty("helpContext", FHelpTopic);
}

// True after OK, false after any other close. The caller's typeTable supplies the name, session
// and database and is refreshed at the end; the editing happens in separate tables.
bool TformTypeEntry::Run(TDataLookupCombo* lookupBox, TDataSet* dataTable, TNORVEXTable& typeTable) {
  const std::string start = lookupBox != nullptr ? lookupBox->currentText().toStdString() : std::string();
  ApplyLook(TypeTableBaseName(typeTable.TableName()));

  // Only builds and configures a table. Opening comes later, once the stamp, the journal and the
  // data source are attached to FTable.
  auto open = [&typeTable] {
    auto table = CompanyTable(typeTable.TableName(), "By Description");
    if (!typeTable.SessionName().empty()) table->SetSessionName(typeTable.SessionName());
    if (!typeTable.DatabaseName().empty()) table->SetDatabaseName(typeTable.DatabaseName());
    return table;
  };
  FTable = open();
  FCheck = open();
  FTable->BeforePost = [](TDataSet& row) { StampDescriptionRow(row); };
  FJournal.Watch(*FTable);
  FSource->SetDataSet(FTable.get());
  FTable->Open();
  FCheck->Open();
  if (!start.empty()) {
    // Starts on the row the lookup box shows, ignoring case. The result is not checked, so a text
    // without a row is no error.
    FTable->Locate("Description", Variant(start), static_cast<TLocateOptions>(1u << loCaseInsensitive));
  }
  UpdateCommands();
  grdTypes->setFocus(Qt::OtherFocusReason);
  exec();

  // Done after Cancel too, because both the posts and their undoing went through other table
  // objects.
  if (typeTable.Active()) typeTable.Refresh();
  if (!FOKPressed) return false;
  const std::string chosen = FTable->IsEmpty() ? std::string() : FTable->FieldByName("Description")->AsString();
  if (lookupBox != nullptr) {
    TField* bound = dataTable != nullptr ? dataTable->FindField(lookupBox->DataField()) : nullptr;
    if (bound != nullptr) {
      // Edit is called only from browse state, so a record already being edited or inserted is
      // used as it is. The change is not posted here; that stays with the caller.
      if (dataTable->State() == dsBrowse) dataTable->Edit();
      bound->SetAsString(chosen);
    }
    lookupBox->ShowKey(chosen);
  }
  return true;
}

bool TformTypeEntry::FinishPending() {
  if (!FTable->Active() || !Editing(*FTable)) return true;
  // Moves what is typed in the box into the field first, or Post would store the earlier text.
  FTable->UpdateRecord();
  // Blanks count as empty. Clearing the box over the stored row "Tools" and pressing OK therefore
  // leaves "Tools" as it was, and the call succeeds because nothing is pending any more.
  if (editSelected->text().trimmed().isEmpty()) {
    FTable->Cancel();
    return true;
  }
  try {
    FTable->Post();
  } catch (const std::exception& error) {
    // The row is not cancelled here, so the user can correct the text and try again; callers must
    // stop on false.
    Dialogs::ShowError(error.what());
    return false;
  }
  return true;
}

void TformTypeEntry::AddItem() {
  // A name typed over a stored row's is a new item: the stored row keeps its name.
  const std::optional<std::string> stored = FJournal.EditOriginalText("Description");
  // With "Tools" stored and "Toys" typed over it, the edit is dropped and "Toys" is appended,
  // leaving both rows. An unposted new row, a blank text or an unchanged name goes on to
  // FinishPending instead.
  if (FTable->State() == dsEdit && stored) {
    // Read before Cancel, which puts the stored text back.
    const std::string typed = editSelected->text().trimmed().toStdString();
    if (!typed.empty() && typed != *stored) {
      FTable->Cancel();
      AppendItem(typed);
      return;
    }
  }
  if (!FinishPending()) return;
  // Searched in FCheck so that the grid's current row does not move. Case is ignored, so "NEW
  // ITEM" also stops the append.
  if (FCheck->Locate("Description", Variant(kNewItem), static_cast<TLocateOptions>(1u << loCaseInsensitive))) {
    Dialogs::ShowError(std::string("The item \"") + kNewItem + "\" already exists.");
    return;
  }
  // The row stays pending under its placeholder name until the next Add Item or OK posts it. The
  // selected text lets the user type straight over it.
  FTable->Append();
  FTable->FieldByName("Description")->SetAsString(kNewItem);
  editSelected->setFocus(Qt::OtherFocusReason);
  editSelected->selectAll();
  UpdateCommands();
}

void TformTypeEntry::AppendItem(const std::string& description) {
  FTable->Append();
  FTable->FieldByName("Description")->SetAsString(description);
  try {
    FTable->Post();
  } catch (const std::exception& error) {
    // Unlike FinishPending, this drops the refused row, and does so before the message appears, so
    // no half-made insert is left behind.
    FTable->Cancel();
    Dialogs::ShowError(error.what());
  }
  UpdateCommands();
}

void TformTypeEntry::DeleteItem() {
  // A new row that is not yet posted can still be deleted when the table holds no others.
  if (FTable->IsEmpty() && FTable->State() != dsInsert) return;
  // Lets the question quote the text now in the box. Answering no leaves the pending row as it is.
  if (Editing(*FTable)) FTable->UpdateRecord();
  const std::string description = FTable->FieldByName("Description")->AsString();
  if (!Dialogs::Confirm("Are you sure you want to delete \"" + description + "\"?")) return;
  if (FTable->State() == dsInsert) {
    // An unposted row exists only in the buffer, so cancelling removes it; a Delete after that
    // would hit a stored row.
    FTable->Cancel();
  } else {
    if (FTable->State() == dsEdit) FTable->Cancel();
    FTable->Delete();
  }
  UpdateCommands();
}

void TformTypeEntry::UpdateCommands() {
  const bool rows = FTable != nullptr && FTable->Active() && (!FTable->IsEmpty() || FTable->State() == dsInsert);
  btnDelete->setEnabled(rows);
  actDeleteItem->setEnabled(rows);
}

void TformTypeEntry::PressOK() {
  // OK is a close request with the flag set: done() posts the pending row, or keeps the window open.
  FOKPressed = true;
  accept();
}

void TformTypeEntry::done(int result) {
  if (!FOKPressed) {
    // Cancel takes back everything since the window opened.
    if (FTable != nullptr && FTable->Active()) {
      // The unposted row goes first; the journal then takes back the changes already posted. It
      // works through FCheck, which it does not watch, so the undo is not recorded as new changes.
      if (Editing(*FTable)) FTable->Cancel();
      try {
        FJournal.Undo(*FCheck);
      } catch (const std::exception& error) {
        // A failed undo is shown, and the window closes all the same.
        Dialogs::ShowError(error.what());
      }
    }
    QDialog::done(Rejected);
    return;
  }
  if (!FinishPending()) {
    // Cleared so that a later Cancel takes the undo path rather than being handled as OK.
    FOKPressed = false;
    return;
  }
  // Once the flag is set the close counts as accepted, whatever code it came with. Run itself goes
  // by the flag, not by this result.
  QDialog::done(result == Rejected ? Accepted : result);
}

bool TypeEntry::Execute(QWidget* owner, TDataLookupCombo* lookupBox, TDataSet* dataTable, TNORVEXTable& typeTable) {
  TformTypeEntry form(owner);
  return form.Run(lookupBox, dataTable, typeTable);
}

bool TypeNotInList(QWidget*, TNORVEXTable& lookupTable, const QString& newValue) {
  const std::string value = newValue.toStdString();
  if (!Dialogs::Confirm("Do you want to add \"" + value + "\"?")) return false;
  lookupTable.Append();
  try {
    lookupTable.FieldByName("Description")->SetAsString(value);
    // Called directly because the caller's table does not get the BeforePost handler that Run
    // installs on its own.
    StampDescriptionRow(lookupTable);
    lookupTable.Post();
  } catch (const std::exception& error) {
    // Leaves the caller's table without a pending insert before the message is shown.
    lookupTable.Cancel();
    Dialogs::ShowError(error.what());
    return false;
  }
  return true;
}

}  // namespace norvex
