/*
 * Shows the staff in a grid and lets a PIN and a fingerprint template be kept for the current row.
 * The grid, the PIN box and the fingerprint buttons share one cursor, tblStaff: moving to a row
 * runs RecordChanged, which refills the box and resets the buttons, and edits go back through Edit
 * and Post on that row. Leaving the dialog goes through done, which first saves a pending PIN and
 * then counts the stored rows to decide whether it may close. PINSetup::Execute is the way in and
 * checks the user's right before the dialog is built.
 */
#include "hq/security/pin_setup.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "engine/components/query.h"
#include "engine/components/table_component.h"
#include "hq/data_module.h"
#include "hq/security/fingerprint_dialogs.h"
#include "hq/security/security_grid.h"
#include "hq/ui/help_topics.h"
#include "hq/security_operations.h"
#include "hq/text_helpers.h"
#include "hq/ui/data_set_model.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"
#include "platform/fingerprint/fingerprint_device.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr int kHelpTopic = 1612;
constexpr char kNote[] =
    "Note: Staff members who don't have a PIN will not be able to login to the system.  Also, PINs must be "
    "unique.";

// The Staff table must hold this column as a blob, since the cast gives null for any other kind of
// field.
TBlobField* Template(TNORVEXTable& staff) {
  return dynamic_cast<TBlobField*>(staff.FieldByName("Fingerprint Template"));
}

// The lines must form a query that names its count Staff_Total, because the result is read by that
// name.
int32_t Count(IHQDataModule& data, const std::vector<std::string>& lines) {
  std::unique_ptr<TNORVEXQuery> query = CompanyQuery(data);
  for (const std::string& line : lines) query->SQL().Add(line);
  query->Open();
  const int32_t count = query->FieldByName("Staff_Total")->AsInteger();
  query->Close();
  return count;
}

}  // namespace

std::string PinNormalForm(const std::string& typed) {
  std::string text = typed;
  // The cut comes before the digits are picked, so other characters use up room:
  // ";12-34567890123456" is cut to ";12-34567890123" and gives 1234567890123, 13 digits instead of
  // 15.
  if (text.find(';') != std::string::npos) text = text.substr(0, 15);
  text = KeepOnlyDigits(text, 0);
  if (text.size() > 15) text.resize(15);
  return text;
}

TformPINSetup::TformPINSetup(QWidget* owner, IHQDataModule& data) : QDialog(owner), FData(data) {
  setObjectName(QStringLiteral("formPINSetup"));
  setWindowTitle(QStringLiteral("Personal Identification Number and Fingerprint Setup"));
  setProperty("helpContext", kHelpTopic);
  setFixedSize(640, 380);

  labStaffList = PlaceLabel(this, "labStaffList", QStringLiteral("Staff List"), 12, 8, 120, 16);
  grdStaff = new QTableView(this);
  grdStaff->setObjectName(QStringLiteral("grdStaff"));
  grdStaff->setGeometry(12, 28, 340, 340);

  labPIN = PlaceLabel(this, "labPIN", QStringLiteral("Employee PIN:"), 368, 28, 100, 16);
  edPIN = new QLineEdit(this);
  edPIN->setObjectName(QStringLiteral("edPIN"));
  edPIN->setGeometry(472, 24, 156, 22);
  // Twice the 15 digits a PIN can have, so a PIN typed with separators, such as "12-34", still
  // fits; PinNormalForm does the final cut.
  edPIN->setMaxLength(30);
  // The box masks what it holds and, masked, offers no copy: browsing the staff never shows their PINs.
  edPIN->setEchoMode(QLineEdit::Password);
  labPIN->setBuddy(edPIN);
  labNote = PlaceLabel(this, "labNote", QString::fromLatin1(kNote), 368, 56, 260, 48);
  labNote->setWordWrap(true);

  grpFingerprint = new QGroupBox(QStringLiteral(" Fingerprint Login "), this);
  grpFingerprint->setObjectName(QStringLiteral("grpFingerprint"));
  grpFingerprint->setGeometry(368, 112, 260, 180);
  labFingerprintMessage = PlaceLabel(grpFingerprint, "labFingerprintMessage", QString(), 10, 20, 240, 48);
  labFingerprintMessage->setWordWrap(true);
  btnRegister = PlaceButton(grpFingerprint, "btnRegister", "Register Fingerprint", 10, 72, 240);
  btnTest = PlaceButton(grpFingerprint, "btnTest", "Test Fingerprint", 10, 106, 240);
  btnRemove = PlaceButton(grpFingerprint, "btnRemove", "Remove Fingerprint", 10, 140, 240);
  btnClose = PlaceButton(this, "btnClose", "Close", 452, 340, 84);
  // Return in the PIN box ends the edit and then clicks the default button, so the PIN is handled
  // before the dialog tries to close.
  btnClose->setDefault(true);
  btnHelp = PlaceButton(this, "btnHelp", "&Help", 544, 340, 84);

  // Qt does not support exceptions that leave a slot, so the methods connected below run inside
  // GuardSlot.
  auto guarded = [this](void (TformPINSetup::*run)()) {
    return [this, run] { GuardSlot([this, run] { (this->*run)(); }); };
  };
  connect(edPIN, &QLineEdit::editingFinished, this, guarded(&TformPINSetup::PinEntered));
  connect(btnRegister, &QPushButton::clicked, this, guarded(&TformPINSetup::RegisterFingerprint));
  connect(btnTest, &QPushButton::clicked, this, guarded(&TformPINSetup::TestFingerprint));
  connect(btnRemove, &QPushButton::clicked, this, guarded(&TformPINSetup::RemoveFingerprint));
  connect(btnClose, &QPushButton::clicked, this, [this] { GuardSlot([this] { close(); }); });
  connect(btnHelp, &QPushButton::clicked, this, [] { GuardSlot([] { ShowHelpTopic(kHelpTopic); }); });

  // Staff in code order with the name made up from its parts.
  tblStaff = CompanyTable(FData, "Staff", "By Code");
  TDataSet& staff = *tblStaff;
  // The stored columns get their field objects here, so that the set holds them beside the
  // calculated field added next.
  staff.FieldDefs().Update();
  for (int i = 0; i < staff.FieldDefs().Count(); ++i) staff.FieldDefs().Items(i)->CreateField(tblStaff.get());
  auto* name = new TStringField(tblStaff.get());
  name->SetFieldName("Name");
  name->SetFieldKind(fkCalculated);
  name->SetSize(60);
  name->SetDataSet(tblStaff.get());
  // Gives "Last, First M". Without a middle initial the name ends in a space.
  tblStaff->OnCalcFields = [](TDataSet& d) {
    d.FieldByName("Name")->SetAsString(d.FieldByName("Last Name")->AsString() + ", " +
                                       d.FieldByName("First Name")->AsString() + " " +
                                       d.FieldByName("Middle Initial")->AsString());
  };
  // A cursor of its own, so that FindKey in PinEntered can move it while the grid and the row
  // being edited stay where they are.
  tblPasswords = CompanyTable(FData, "Staff", "By Password");
  dsStaff = std::make_unique<TDataSource>(nullptr);
  dsStaff->SetDataSet(tblStaff.get());
  FModel = new TDataSetModel(this);
  FModel->SetColumns({"Code\t14\tCode", "Name\t37\tName"});
  FModel->SetDataSource(dsStaff.get());
  BindGrid(grdStaff, FModel, [this] { RecordChanged(); });
  grdStaff->setColumnWidth(0, 90);
  // Opened only after the fields, the name calculation and the grid are in place, so that the
  // first row can be shown complete.
  tblPasswords->Open();
  tblStaff->Open();

  // Is there a reader? Capture starts only where one is.
  std::unique_ptr<IFingerprintCapture> probe = FingerprintDevice().NewCapture();
  // An EFingerprintError means that there is no usable reader; any other exception leaves the
  // constructor. If StopCapture is what fails, the handler sets FReaderFound back to false.
  try {
    probe->StartCapture();
    FReaderFound = true;
    labFingerprintMessage->setText(QStringLiteral("Fingerprint scanner is found and ready for scanning."));
    probe->StopCapture();
  } catch (const EFingerprintError&) {
    FReaderFound = false;
    labFingerprintMessage->setText(QStringLiteral(
        "A fingerprint scanner and scanner driver must be installed to use the fingerprint login."));
  }
  // The buttons depend on FReaderFound, which is known only after the probe, so they are set again
  // here.
  RecordChanged();
}

// The model is a child of the dialog and is deleted by the QObject base, after the members dsStaff
// and tblStaff are gone. Detaching it first keeps it from holding a dead data source.
TformPINSetup::~TformPINSetup() { FModel->SetDataSource(nullptr); }

void TformPINSetup::RecordChanged() {
  // setText also resets the box's modified flag, so PostEdits does not take a PIN loaded from the
  // table for one that was typed.
  edPIN->setText(tblStaff->IsEmpty() ? QString()
                                     : QString::fromStdString(tblStaff->FieldByName("Password")->AsString()));
  edPIN->setEnabled(!tblStaff->IsEmpty());
  UpdateFingerprintButtons();
}

void TformPINSetup::UpdateFingerprintButtons() {
  // Without a reader a template can be neither made nor tried.
  const bool stored = !tblStaff->IsEmpty() && !Template(*tblStaff)->AsBytes().empty();
  btnRegister->setEnabled(FReaderFound && !tblStaff->IsEmpty());
  btnTest->setEnabled(FReaderFound && stored);
  // Remove follows Test, so it needs both a reader and a stored template.
  btnRemove->setEnabled(btnTest->isEnabled());
}

void TformPINSetup::PinEntered() {
  if (tblStaff->IsEmpty()) return;
  const std::string typed = edPIN->text().toStdString();
  TField* password = tblStaff->FieldByName("Password");
  // Leaving the box untouched, or a second call after a PIN was stored, ends here without opening
  // an edit.
  if (typed == password->AsString()) return;
  if (typed.empty()) {
    tblStaff->Edit();
    // Cleared to NULL, not set to an empty text, because the queries in MayClose recognise a
    // missing PIN by NULL.
    password->Clear();
    tblStaff->Post();
    return;
  }
  const std::string pin = PinNormalForm(typed);
  if (pin.empty()) {
    // Nothing in it the login could ever match: the member keeps the PIN they had.
    edPIN->setText(QString::fromStdString(password->AsString()));
    return;
  }
  const std::string code = tblStaff->FieldByName("Code")->AsString();
  // The rows were changed through tblStaff, so this second cursor is brought up to date before it
  // looks for duplicates.
  tblPasswords->Refresh();
  // Finding the member's own row is no duplicate: "12 34" typed for the holder of 1234 finds that
  // same code and is stored as 1234 again.
  if (tblPasswords->FindKey({Variant(pin)}) && tblPasswords->FieldByName("Code")->AsString() != code) {
    // The message names only what was typed here, never the other member's stored PIN.
    Dialogs::ShowError("PIN " + typed + " already exists!  It will not be assigned to this staff member.");
    // A duplicate also costs the member the PIN they had before, unlike a text without digits,
    // which leaves it alone.
    tblStaff->Edit();
    password->Clear();
    tblStaff->Post();
    edPIN->clear();
    return;
  }
  tblStaff->Edit();
  password->SetAsString(pin);
  tblStaff->Post();
  edPIN->setText(QString::fromStdString(pin));
}

bool TformPINSetup::GoToStaff(const std::string& code) {
  // Selecting a grid row moves tblStaff with it, so the code can be read from the table. If none
  // matches, the last row tried stays current.
  for (int row = 0; row < FModel->rowCount(); ++row) {
    grdStaff->setCurrentIndex(FModel->index(row, 0));
    if (tblStaff->FieldByName("Code")->AsString() == code) return true;
  }
  return false;
}

void TformPINSetup::RegisterFingerprint() {
  if (tblStaff->IsEmpty()) return;
  TFingerprintBytes stored;
  // Before "::" the language looks only for namespaces and types, so this name is not the method
  // it stands in. When Execute returns false, the row is left as it was.
  if (!RegisterFingerprint::Execute(this, stored)) return;
  if (tblStaff->State() != dsEdit) tblStaff->Edit();
  Template(*tblStaff)->SetAsBytes(std::string(stored.begin(), stored.end()));
  tblStaff->Post();
  // The template changed but the row did not, so the buttons are refreshed here.
  UpdateFingerprintButtons();
}

void TformPINSetup::TestFingerprint() {
  if (tblStaff->IsEmpty()) return;
  const std::string stored = Template(*tblStaff)->AsBytes();
  TestFingerprint::Execute(this, TFingerprintBytes(stored.begin(), stored.end()));
}

void TformPINSetup::RemoveFingerprint() {
  if (tblStaff->IsEmpty()) return;
  tblStaff->Edit();
  Template(*tblStaff)->Clear();
  tblStaff->Post();
  UpdateFingerprintButtons();
}

void TformPINSetup::PostEdits() {
  // Closing by Escape or the title bar need not take the focus from the box, so editingFinished
  // may not have run for what was typed. PinEntered does not reset the flag on each of its paths,
  // so it is reset here.
  if (edPIN->isModified()) {
    PinEntered();
    edPIN->setModified(false);
  }
  if (tblStaff->State() == dsEdit || tblStaff->State() == dsInsert) tblStaff->Post();
}

bool TformPINSetup::MayClose() {
  // Must come first: the counts read stored rows and would miss a PIN still waiting in the box.
  PostEdits();
  const int32_t administrators =
      Count(FData, {"SELECT COUNT(*) AS Staff_Total FROM \"Staff\" T1, \"Groups\" T2",
                    "WHERE T1.\"Security Group\" = T2.\"Number\"",
                    "AND (T1.\"Password\" IS NOT NULL) AND (T2.\"Description\" = "
                    "'Administrator')"});
  if (administrators == 0) {
    Dialogs::ShowError(
        "A PIN must be assigned to at least one staff member\nthat belongs to the \"Administrator\" security "
        "group.");
    return false;
  }
  const int32_t without =
      Count(FData, {"SELECT COUNT(*) AS Staff_Total FROM \"Staff\"", "WHERE (\"Password\" IS NULL)"});
  if (without == 1) {
    Dialogs::ShowInformation("There is 1 staff member that has no PIN assigned to them.");
  } else if (without > 1) {
    Dialogs::ShowInformation("There are " + std::to_string(without) +
                             " staff members that have no PIN assigned to them.");
  }
  return true;
}

void TformPINSetup::done(int result) {
  // Close button, title bar, Escape and reject all end up in done, so the rule is checked here
  // once. The flag starts as false, so the dialog stays open if MayClose does not finish.
  bool mayClose = false;
  GuardSlot([&] { mayClose = MayClose(); });
  if (mayClose) QDialog::done(result);
}

namespace PINSetup {

void Execute(QWidget* owner, IHQDataModule& data) {
  std::unique_ptr<TNORVEXQuery> query = CompanyQuery(data);
  query->SetSQLText("SELECT COUNT(*) AS Staff_Total FROM \"Staff\"");
  query->Open();
  const int32_t staff = query->FieldByName("Staff_Total")->AsInteger();
  query->Close();
  // With no or one staff member the right is not even asked for, since a first run has nobody who
  // could log in and hold it.
  if (staff >= 2 && !data.CanUserDoOperation(kOperationEditPins)) {
    Dialogs::ShowWarning("Access denied.");
    return;
  }
  TformPINSetup dialog(owner, data);
  dialog.exec();
}

}  // namespace PINSetup

}  // namespace norvex
