/*
 * Lets a user maintain security groups and the operations each may perform, storing a row in
 * Permissions for each operation that is denied. Moving to another group in the grid passes
 * through BindGrid to RecordChanged, which saves the profile on screen for the group it was loaded
 * for and then loads the new one. FLoadedNumber, FListChanged and FLoading carry that state
 * between loading, editing and saving. Adding and renaming go through a name dialog that refuses
 * duplicates, and deleting a group with staff first asks which group takes them over. The entry
 * point checks the user's right before the main dialog is built.
 */
#include "hq/security/security_groups.h"

#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>

#include "engine/components/query.h"
#include "engine/components/table_component.h"
#include "engine/foundation/date_arith.h"
#include "hq/data_module.h"
#include "hq/security/security_grid.h"
#include "hq/ui/help_topics.h"
#include "hq/security_operations.h"
#include "hq/ui/data_set_model.h"
#include "platform/base/code_page.h"
#include "platform/dataset/data_link.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

// The administrators' group is recognised by this exact spelling, case included, and not by its
// Number. Under another name it would be treated as an ordinary group, so the commands below
// refuse to rename or delete it.
constexpr char kAdministrator[] = "Administrator";
constexpr int kGroupsHelpTopic = 1613;

// Dates are stamped from the server's clock, so they do not depend on the clock of the
// workstation.
double ServerNow(IHQDataModule& data) { return DateTimeToFloat(data.GetServerDateTime()); }

}  // namespace

// ---- Group name entry ----

TformGroupEntry::TformGroupEntry(QWidget* owner, IHQDataModule& data, int32_t groupNumber)
    : QDialog(owner), FData(data), FGroupNumber(groupNumber) {
  setObjectName(QStringLiteral("formGroupEntry"));
  setWindowTitle(QStringLiteral("User Group Entry"));
  setFixedSize(320, 110);
  labGroupName = PlaceLabel(this, "labGroupName", QStringLiteral("Group Name:"), 12, 20, 80, 16);
  edGroupName = new QLineEdit(this);
  edGroupName->setObjectName(QStringLiteral("edGroupName"));
  edGroupName->setGeometry(96, 16, 210, 22);
  edGroupName->setMaxLength(25);
  labGroupName->setBuddy(edGroupName);
  btnOk = PlaceButton(this, "btnOk", "OK", 140, 70, 80);
  btnOk->setDefault(true);
  // OK starts disabled because textChanged has not fired yet. A prefilled name fires it and
  // enables the button; setting an empty name changes nothing, so the button stays disabled for a
  // new group.
  btnOk->setEnabled(false);
  btnCancel = PlaceButton(this, "btnCancel", "Cancel", 226, 70, 80);
  connect(edGroupName, &QLineEdit::textChanged, this,
          [this](const QString& text) { btnOk->setEnabled(!text.isEmpty()); });
  connect(btnOk, &QPushButton::clicked, this, [this] { GuardSlot([this] { PressOk(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TformGroupEntry::NameTaken(const std::string& name) {
  // A table of its own is scanned, so the record current in the main dialog's grid does not move
  // during the check.
  std::unique_ptr<TNORVEXTable> groups = CompanyTable(FData, "Groups", "");
  groups->Open();
  bool taken = false;
  for (groups->First(); !groups->Eof() && !taken; groups->Next()) {
    // The group being renamed is skipped, so group 2 may go from "Employee" to "EMPLOYEE". A new
    // group is passed as 0, which skips nothing as long as no stored group has Number 0.
    taken = groups->FieldByName("Number")->AsInteger() != FGroupNumber &&
            AnsiSameText(groups->FieldByName("Description")->AsString(), name);
  }
  groups->Close();
  return taken;
}

bool TformGroupEntry::PressOk() {
  // The disabled button does not cover direct calls to this method, so the empty name is refused
  // here as well.
  if (edGroupName->text().isEmpty()) return false;
  if (NameTaken(edGroupName->text().toStdString())) {
    Dialogs::ShowError("This group name already exists!");
    return false;
  }
  accept();
  return true;
}

namespace GroupNameEntry {

bool Execute(QWidget* owner, IHQDataModule& data, std::string& name, int32_t groupNumber) {
  TformGroupEntry dialog(owner, data, groupNumber);
  // This must follow the constructor, whose textChanged connection enables OK for a prefilled
  // name.
  dialog.edGroupName->setText(QString::fromStdString(name));
  const bool ok = dialog.exec() == QDialog::Accepted;
  name = ok ? dialog.edGroupName->text().toStdString() : std::string();
  return ok;
}

}  // namespace GroupNameEntry

// ---- The receiving group ----

TformAskSecurityGroup::TformAskSecurityGroup(QWidget* owner, IHQDataModule& data, int32_t groupNumber)
    : QDialog(owner) {
  setObjectName(QStringLiteral("formAskSecurityGroup"));
  setWindowTitle(QStringLiteral("Move Users to Another Group"));
  setFixedSize(340, 140);
  labText = PlaceLabel(
      this, "labText",
      QStringLiteral("Before deleting this group, its members must be moved to another security group."), 12,
      8, 316, 36);
  labText->setWordWrap(true);
  labMoveTo = PlaceLabel(this, "labMoveTo", QStringLiteral("Move To Group:"), 12, 60, 100, 16);
  cbGroups = new QComboBox(this);
  cbGroups->setObjectName(QStringLiteral("cbGroups"));
  cbGroups->setGeometry(116, 56, 212, 24);
  labMoveTo->setBuddy(cbGroups);
  btnOk = PlaceButton(this, "btnOk", "OK", 162, 100, 80);
  btnOk->setDefault(true);
  btnCancel = PlaceButton(this, "btnCancel", "Cancel", 248, 100, 80);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  std::unique_ptr<TNORVEXQuery> groups = CompanyQuery(data);
  // The group about to be deleted is left out, so its staff cannot be moved back into it.
  groups->SetSQLText("SELECT * FROM Groups WHERE \"Number\" <> " + std::to_string(groupNumber));
  groups->Open();
  for (groups->First(); !groups->Eof(); groups->Next()) {
    // The Number travels as the item's data, so ChosenGroup does not have to look it up by a
    // description.
    cbGroups->addItem(QString::fromStdString(groups->FieldByName("Description")->AsString()),
                      groups->FieldByName("Number")->AsInteger());
  }
  groups->Close();
  // With no other group to offer, the index is -1 and ChosenGroup gives 0, which DeleteGroup
  // handles like Cancel.
  cbGroups->setCurrentIndex(cbGroups->count() > 0 ? 0 : -1);
}

TformAskSecurityGroup::~TformAskSecurityGroup() = default;

int32_t TformAskSecurityGroup::ChosenGroup() const {
  return cbGroups->currentIndex() < 0 ? 0 : cbGroups->currentData().toInt();
}

namespace AskSecurityGroup {

int32_t Execute(QWidget* owner, IHQDataModule& data, int32_t groupNumber) {
  TformAskSecurityGroup dialog(owner, data, groupNumber);
  if (dialog.exec() != QDialog::Accepted) return 0;
  return dialog.ChosenGroup();
}

}  // namespace AskSecurityGroup

// ---- Groups and profiles ----

TformSecurity::TformSecurity(QWidget* owner, IHQDataModule& data) : QDialog(owner), FData(data) {
  setObjectName(QStringLiteral("formSecurity"));
  setWindowTitle(QStringLiteral("Security Groups and Profiles"));
  setProperty("helpContext", kGroupsHelpTopic);
  setFixedSize(604, 330);

  grdGroups = new QTableView(this);
  grdGroups->setObjectName(QStringLiteral("grdGroups"));
  grdGroups->setGeometry(12, 12, 200, 300);
  btnAdd = PlaceButton(this, "btnAdd", "&Add User Group...", 222, 12, 150);
  btnEdit = PlaceButton(this, "btnEdit", "&Edit User Group Name...", 222, 46, 150);
  btnDelete = PlaceButton(this, "btnDelete", "Delete User Group...", 222, 80, 150);
  btnClose = PlaceButton(this, "btnClose", "Close", 222, 250, 150);
  btnHelp = PlaceButton(this, "btnHelp", "&Help", 222, 284, 150);
  labProfile = PlaceLabel(this, "labProfile", QStringLiteral("Group Security &Profile"), 384, 12, 208, 16);
  lstProfile = new QListWidget(this);
  lstProfile->setObjectName(QStringLiteral("lstProfile"));
  lstProfile->setGeometry(384, 32, 208, 280);
  labProfile->setBuddy(lstProfile);

  // The profile list: the header, then the operations with their numbers.
  auto* header = new QListWidgetItem(QStringLiteral("Corvessa Permissions"), lstProfile);
  // The header has no check box and no operation number. It takes row 0 of the list, which is why
  // the loops over the operations start at 1.
  header->setFlags(Qt::ItemIsEnabled);
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  for (const TSecurityOperation& operation : kSecurityOperations) {
    auto* item = new QListWidgetItem(QString::fromLatin1(operation.Name), lstProfile);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // Loading and saving find the operation through this number, so the order and wording of the
    // list can change without touching stored rows.
    item->setData(Qt::UserRole, operation.Number);
    item->setCheckState(Qt::Checked);
  }
  // Connected after the list is filled, so the initial check marks do not count as changes. While
  // LoadProfile sets the marks, FLoading keeps them from counting too.
  connect(lstProfile, &QListWidget::itemChanged, this, [this] {
    if (!FLoading) FListChanged = true;
  });

  mnuGroups = new QMenu(this);
  mnuGroups->setObjectName(QStringLiteral("mnuGroups"));
  QAction* add = mnuGroups->addAction(QStringLiteral("Add User Groups..."));
  QAction* edit = mnuGroups->addAction(QStringLiteral("Edit User Group Name..."));
  QAction* remove = mnuGroups->addAction(QStringLiteral("Delete User Group..."));
  grdGroups->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position arrives in the coordinates of the grid's viewport, so it is the viewport that
  // maps it to the screen.
  connect(grdGroups, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { mnuGroups->popup(grdGroups->viewport()->mapToGlobal(at)); });
  connect(mnuGroups, &QMenu::aboutToShow, this, [this] { UpdateCommands(); });

  // Wraps a command so that it runs inside GuardSlot. The returned lambda takes no arguments,
  // which lets the same wrapper serve clicked, triggered, doubleClicked and activated, whose own
  // arguments Qt drops. It copies the method pointer because it outlives this constructor.
  auto guarded = [this](void (TformSecurity::*run)()) {
    return [this, run] { GuardSlot([this, run] { (this->*run)(); }); };
  };
  auto key = [this](Qt::Key k) { return new QShortcut(QKeySequence(k), this); };
  connect(btnAdd, &QPushButton::clicked, this, guarded(&TformSecurity::AddGroup));
  connect(btnEdit, &QPushButton::clicked, this, guarded(&TformSecurity::EditGroup));
  connect(btnDelete, &QPushButton::clicked, this, guarded(&TformSecurity::DeleteGroup));
  connect(add, &QAction::triggered, this, guarded(&TformSecurity::AddGroup));
  connect(edit, &QAction::triggered, this, guarded(&TformSecurity::EditGroup));
  connect(remove, &QAction::triggered, this, guarded(&TformSecurity::DeleteGroup));
  connect(grdGroups, &QTableView::doubleClicked, this, guarded(&TformSecurity::EditGroup));
  connect(key(Qt::Key_F8), &QShortcut::activated, this, guarded(&TformSecurity::AddGroup));
  connect(key(Qt::Key_F9), &QShortcut::activated, this, guarded(&TformSecurity::EditGroup));
  connect(key(Qt::Key_Delete), &QShortcut::activated, this, guarded(&TformSecurity::DeleteGroup));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [] { GuardSlot([] { ShowHelpTopic(kGroupsHelpTopic); }); });

  // The index matters: RangeOnGroup gives a group number as the range's bounds, which fits an
  // index that begins with the group.
  tblPermissions = CompanyTable(FData, "Permissions", "By Group");
  tblGroups = CompanyTable(FData, "Groups", "By Number");
  dsGroups = std::make_unique<TDataSource>(nullptr);
  // Records reach the grid from tblGroups through dsGroups and FModel, so a move in the grid also
  // moves tblGroups, and CurrentNumber reads the group just selected.
  dsGroups->SetDataSet(tblGroups.get());
  FModel = new TDataSetModel(this);
  FModel->SetColumns({"Description\t25\tDescription"});
  FModel->SetDataSource(dsGroups.get());
  // The buttons, the menu and the profile list must exist by now, because RecordChanged uses all
  // of them.
  BindGrid(grdGroups, FModel, [this] { RecordChanged(); });
  // Permissions open first, since a record change raised while tblGroups opens would make
  // LoadProfile set a range on them.
  tblPermissions->Open();
  tblGroups->Open();
  // Loads the first profile if opening the table has not already done so; when it has, the
  // matching FLoadedNumber makes this call harmless.
  RecordChanged();
}

// FModel is a child of the dialog and is deleted by the base class, after the table and data
// source members are gone. It must therefore be detached here. Nothing is saved at this point;
// that happens in done.
TformSecurity::~TformSecurity() {
  // The model lets go of the data source before the tables close.
  FModel->SetDataSource(nullptr);
}

bool TformSecurity::CurrentIsAdministrator() const {
  return !tblGroups->IsEmpty() && tblGroups->FieldByName("Description")->AsString() == kAdministrator;
}

// An empty table gives -1, the same value FLoadedNumber starts with, meaning that no group is
// loaded.
int32_t TformSecurity::CurrentNumber() const {
  return tblGroups->IsEmpty() ? -1 : tblGroups->FieldByName("Number")->AsInteger();
}

// The commands are refreshed on each call, but the profile is exchanged only when the Number
// differs. Renaming a group keeps its Number, so check marks not yet saved survive it.
void TformSecurity::RecordChanged() {
  UpdateCommands();
  if (CurrentNumber() == FLoadedNumber) return;
  // The row has already changed: what the list holds belongs to the group it was loaded for.
  SaveProfile();
  LoadProfile();
}

void TformSecurity::UpdateCommands() {
  const bool other = !tblGroups->IsEmpty() && !CurrentIsAdministrator();
  btnEdit->setEnabled(other);
  btnDelete->setEnabled(other);
  const QList<QAction*> actions = mnuGroups->actions();
  // The positions follow the order in which the constructor added the actions: 0 adds, 1 renames
  // and 2 deletes. Adding stays available for any group, and a new menu entry in front would shift
  // these numbers.
  actions[1]->setEnabled(other);
  actions[2]->setEnabled(other);
}

void TformSecurity::RangeOnGroup(int32_t number) {
  // Equal bounds leave just this group's rows visible, and First, Eof, IsEmpty and Delete then
  // work within them.
  tblPermissions->SetRange({Variant(number)}, {Variant(number)});
}

// Fills the list from the denials: rows for operations 3, 6, 7 and 8 uncheck those four and leave
// the others checked. The administrators' group is shown fully checked without reading its rows,
// and its list is disabled.
void TformSecurity::LoadProfile() {
  FLoading = true;
  FLoadedNumber = CurrentNumber();
  FLoadedAdministrator = CurrentIsAdministrator();
  std::vector<int> denied;
  if (!FLoadedAdministrator && FLoadedNumber >= 0) {
    RangeOnGroup(FLoadedNumber);
    for (tblPermissions->First(); !tblPermissions->Eof(); tblPermissions->Next())
      denied.push_back(tblPermissions->FieldByName("Operation")->AsInteger());
  }
  lstProfile->setEnabled(!FLoadedAdministrator && FLoadedNumber >= 0);
  for (int i = 1; i < lstProfile->count(); ++i) {
    QListWidgetItem* item = lstProfile->item(i);
    const int operation = item->data(Qt::UserRole).toInt();
    const bool isDenied = std::find(denied.begin(), denied.end(), operation) != denied.end();
    item->setCheckState(isDenied ? Qt::Unchecked : Qt::Checked);
  }
  // Both flags are reset last, after the marks are set, so the profile starts out unchanged and
  // later clicks count again.
  FListChanged = false;
  FLoading = false;
}

// Writes the list for FLoadedNumber, not for the current row, which may already be another group.
// An unchanged profile is left alone, so its rows keep their dates.
void TformSecurity::SaveProfile() {
  if (!FListChanged) return;
  FListChanged = false;
  if (FLoadedAdministrator || FLoadedNumber < 0) return;
  // The group's rows are replaced as a whole, so denials that stay also get the new date. The
  // range has to be set before the loop below, which would otherwise empty the table for all
  // groups.
  RangeOnGroup(FLoadedNumber);
  tblPermissions->First();
  while (!tblPermissions->IsEmpty()) tblPermissions->Delete();
  const double now = ServerNow(FData);
  for (int i = 1; i < lstProfile->count(); ++i) {
    QListWidgetItem* item = lstProfile->item(i);
    // A checked operation gets no row, so a fully checked group has none in Permissions.
    if (item->checkState() == Qt::Checked) continue;
    tblPermissions->Append();
    tblPermissions->FieldByName("Group Number")->SetAsInteger(FLoadedNumber);
    tblPermissions->FieldByName("Operation")->SetAsInteger(item->data(Qt::UserRole).toInt());
    tblPermissions->FieldByName("Date Modified")->SetAsDateTime(now);
    tblPermissions->Post();
  }
}

bool TformSecurity::Allowed(int operation) const {
  for (int i = 1; i < lstProfile->count(); ++i) {
    if (lstProfile->item(i)->data(Qt::UserRole).toInt() == operation)
      return lstProfile->item(i)->checkState() == Qt::Checked;
  }
  // An operation number that is not in the list counts as not allowed.
  return false;
}

// The change raises itemChanged like a click on the box, so it is marked for saving and written
// when the group changes or the dialog closes.
void TformSecurity::SetAllowed(int operation, bool allowed) {
  for (int i = 1; i < lstProfile->count(); ++i) {
    if (lstProfile->item(i)->data(Qt::UserRole).toInt() == operation)
      lstProfile->item(i)->setCheckState(allowed ? Qt::Checked : Qt::Unchecked);
  }
}

// Searches by making one row after another current, so profiles are saved and loaded along the
// way. When no group has the Number, the last row stays current.
bool TformSecurity::GoToGroup(int32_t number) {
  for (int row = 0; row < FModel->rowCount(); ++row) {
    const QModelIndex index = FModel->index(row, 0);
    grdGroups->setCurrentIndex(index);
    if (CurrentNumber() == number) return true;
  }
  return false;
}

void TformSecurity::AddGroup() {
  std::string name;
  // The 0 stands for a new group, so the name is compared with those of all stored groups.
  if (!GroupNameEntry::Execute(this, FData, name, 0)) return;
  tblGroups->Append();
  tblGroups->FieldByName("Description")->SetAsString(name);
  tblGroups->FieldByName("Date Modified")->SetAsDateTime(ServerNow(FData));
  tblGroups->Post();
  // The Number is not set here and is read back after Post. The call saves a pending change of the
  // group shown before and loads the new group, which has no denials and so comes up fully
  // checked.
  RecordChanged();
}

void TformSecurity::EditGroup() {
  // The keys and a double click get here whatever the state of the buttons, so the condition is
  // tested again.
  if (tblGroups->IsEmpty() || CurrentIsAdministrator()) return;
  // Execute works on this copy and empties it on Cancel, so the record is not touched until the
  // dialog was accepted.
  std::string name = tblGroups->FieldByName("Description")->AsString();
  if (!GroupNameEntry::Execute(this, FData, name, CurrentNumber())) return;
  tblGroups->Edit();
  tblGroups->FieldByName("Description")->SetAsString(name);
  tblGroups->FieldByName("Date Modified")->SetAsDateTime(ServerNow(FData));
  tblGroups->Post();
}

void TformSecurity::DeleteGroup() {
  if (tblGroups->IsEmpty() || CurrentIsAdministrator()) return;
  // Number and description are read before any dialog or deletion, because the current record is
  // another one after the delete.
  const int32_t number = CurrentNumber();
  const std::string description = tblGroups->FieldByName("Description")->AsString();
  std::unique_ptr<TNORVEXQuery> query = CompanyQuery(FData);
  query->SetSQLText("SELECT COUNT(*) AS Total FROM Staff WHERE \"Security Group\" = " +
                    std::to_string(number));
  query->Open();
  const int32_t staff = query->FieldByName("Total")->AsInteger();
  query->Close();
  std::string question;
  if (staff > 0)
    question = "There are " + std::to_string(staff) + " staff members that belong to this group.\n";
  question += "Do you want to delete group \"" + description + "\"?";
  if (!Dialogs::Confirm(question)) return;
  if (staff > 0) {
    const int32_t receiver = AskSecurityGroup::Execute(this, FData, number);
    // Cancel ends the command before anything was written. The staff, the profile and the group
    // change only after both questions are answered.
    if (receiver == 0) return;
    // The query is reused, so the text of the count has to go before the two lines of the update
    // are added.
    query->SQL().Clear();
    query->SQL().Add("UPDATE Staff SET \"Security Group\" = " + std::to_string(receiver));
    query->SQL().Add("WHERE \"Security Group\" = " + std::to_string(number));
    query->ExecSQL();
  }
  // The group goes with its profile: nothing is saved for it any more.
  if (FLoadedNumber == number) FListChanged = false;
  // The range may still be on another group, so it is set again before the rows are deleted.
  RangeOnGroup(number);
  tblPermissions->First();
  while (!tblPermissions->IsEmpty()) tblPermissions->Delete();
  tblGroups->Delete();
  // Loads the profile of the group that became current. The deleted group's Number is still in
  // FLoadedNumber, so a change flag left set would make SaveProfile write denials for it again.
  RecordChanged();
}

// Qt routes accept, reject, Esc and closing the window through done, so saving here covers them
// all. It comes before the base call, while the dialog is still open.
void TformSecurity::done(int result) {
  GuardSlot([this] { SaveProfile(); });
  QDialog::done(result);
}

namespace SecurityEntry {

void Execute(QWidget* owner, IHQDataModule& data) {
  // TformSecurity does not check the right itself, so program code should open it through this
  // function.
  if (!data.CanUserDoOperation(kOperationEditSecurity)) {
    Dialogs::ShowWarning("Access denied.");
    return;
  }
  TformSecurity dialog(owner, data);
  dialog.exec();
}

}  // namespace SecurityEntry

}  // namespace norvex
