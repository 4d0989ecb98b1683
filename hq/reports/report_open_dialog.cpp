/*
 * Builds the dialog that opens or saves a report and the small prompt for a new folder's name. The
 * caller hands over an item table and a folder table, which the dialog keeps as plain pointers,
 * opens when needed, and repositions and filters as it works. Choosing a folder filters the item
 * table and fills the list, so the item table must be set before a folder is selected. Execute
 * runs the dialog modally; done() takes over the typed name, asks OnClose, and leaves behind the
 * flags from which Execute forms its answer.
 */
#include "hq/reports/report_open_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cinttypes>
#include <cstdio>

#include "engine/components/remote_read_size.h"
#include "engine/components/table_component.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "hq/reports/report_properties_dialog.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

// Made without a parent: the button gets its owner when the dialog's layout takes it in.
QToolButton* ToolButton(const char* name, const char* text) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setText(text);
  return button;
}

// The buddy receives the focus when the user presses the label's "&" shortcut.
QLabel* Label(const char* name, const char* text, QWidget* buddy) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

// Whole kilobytes, rounded down: 1023 bytes read "0 KB" and 2047 read "1 KB".
std::string ReportSizeText(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 " KB", bytes / 1024);
  return text;
}

TformOpenReport::TformOpenReport(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("formOpenReport");
  setMinimumWidth(418);
  cbFolder = new QComboBox;
  cbFolder->setObjectName("cbFolder");
  labFolder = Label("labFolder", "Save &in:", cbFolder);
  btnUpLevel = ToolButton("btnUpLevel", "Up");
  btnUpLevel->hide();
  btnNewFolder = ToolButton("btnNewFolder", "New Folder");
  btnList = ToolButton("btnList", "List");
  btnDetails = ToolButton("btnDetails", "Details");
  for (QToolButton* button : {btnList, btnDetails}) {
    button->setCheckable(true);
    // Exclusive among buttons of the same parent, so checking List unchecks Details and the other
    // way round.
    button->setAutoExclusive(true);
  }
  btnList->setChecked(true);
  lvReports = new QTreeWidget;
  lvReports->setObjectName("lvReports");
  lvReports->setRootIsDecorated(false);
  lvReports->setHeaderLabels({"Report Name", "Size", "Modified"});
  lvReports->header()->setStretchLastSection(false);
  lvReports->setColumnWidth(0, 200);
  lvReports->setColumnWidth(2, 120);
  edName = new QLineEdit;
  edName->setObjectName("edName");
  labName = Label("labName", "Item &Name:", edName);
  cbType = new QComboBox;
  cbType->setObjectName("cbType");
  labType = Label("labType", "Save as &type:", cbType);
  labType->hide();
  cbType->hide();
  btnOk = new QPushButton("&Save");
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel");
  btnCancel->setObjectName("btnCancel");

  ListMenu = new QMenu(this);
  ListMenu->setObjectName("ListMenu");
  QMenu* view = ListMenu->addMenu("View");
  view->addAction("&List");
  view->addAction("&Details");
  ListMenu->addAction("New &Folder");
  ListMenu->addAction("&Delete");
  ListMenu->addAction("Rena&me");
  lvReports->setContextMenuPolicy(Qt::CustomContextMenu);
  // The tree reports the click in its viewport's coordinates, not in those of the whole widget
  // with its header, so the viewport must do the mapping.
  connect(lvReports, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ListMenu->popup(lvReports->viewport()->mapToGlobal(at)); });

  auto* top = new QHBoxLayout;
  top->addWidget(labFolder);
  top->addWidget(cbFolder, 1);
  for (QToolButton* button : {btnUpLevel, btnNewFolder, btnList, btnDetails}) top->addWidget(button);
  auto* bottom = new QGridLayout;
  bottom->addWidget(labName, 0, 0);
  bottom->addWidget(edName, 0, 1);
  bottom->addWidget(btnOk, 0, 2);
  bottom->addWidget(labType, 1, 0);
  bottom->addWidget(cbType, 1, 1);
  bottom->addWidget(btnCancel, 1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(lvReports, 1);
  layout->addLayout(bottom);

  // QDialog's accept and reject both end in done(), so OK and Cancel alike pass through OnClose.
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnList, &QToolButton::clicked, this, [this] { SetDetailView(false); });
  connect(btnDetails, &QToolButton::clicked, this, [this] { SetDetailView(true); });
  connect(btnNewFolder, &QToolButton::clicked, this, [this] { GuardSlot([this] { NewFolder(); }); });
  // The activated signal comes from the user's choice and not from setCurrentIndex, so SetFolderID
  // has to call SelectNewFolder itself. The item data holds the folder's number, which need not
  // equal its index.
  connect(cbFolder, &QComboBox::activated, this, [this](int index) {
    GuardSlot([this, index] { SelectNewFolder(cbFolder->itemData(index).toInt()); });
  });
  // Comes last, as it needs the tree and both buttons, and brings the columns into line with the
  // checked List button.
  SetDetailView(false);
}

void TformOpenReport::SetDetailView(bool details) {
  // The list style shows the names only; the detail style the three columns under their headers.
  lvReports->setHeaderHidden(!details);
  lvReports->setColumnHidden(1, !details);
  lvReports->setColumnHidden(2, !details);
  (details ? btnDetails : btnList)->setChecked(true);
}

// Null is accepted and leaves the dialog without a table. The list is not refilled here; that
// happens with the next choice of a folder.
void TformOpenReport::SetItemTable(TNORVEXTable* table) {
  FItemTable = table;
  if (FItemTable != nullptr && !FItemTable->Active()) FItemTable->Open();
  // A folder's reports are listed by reading the table through: on a server, in blocks.
  if (FItemTable != nullptr) UseBlockRemoteReads(*FItemTable);
}

void TformOpenReport::SetFolderTable(TNORVEXTable* table) {
  FFolderTable = table;
  if (FFolderTable != nullptr && !FFolderTable->Active()) FFolderTable->Open();
  // Called for a null table too, so that the folders of the previous table disappear from the box.
  FillFolders();
}

// Stores each folder's number as item data, by which the box is searched and read later. The loop
// leaves the folder table at its end.
void TformOpenReport::FillFolders() {
  cbFolder->clear();
  if (FFolderTable == nullptr) return;
  for (FFolderTable->First(); !FFolderTable->Eof(); FFolderTable->Next()) {
    cbFolder->addItem(QString::fromStdString(FFolderTable->FieldByName("Name")->AsString()),
                      FFolderTable->FieldByName("Number")->AsInteger());
  }
}

void TformOpenReport::SetFolderID(int32_t n) {
  int index = cbFolder->findData(n);
  if (index < 0 && FFolderTable != nullptr && !FFolderTable->IsEmpty()) {
    // No row of that number: the list shows the row the folder table stands on.
    index = cbFolder->findData(FFolderTable->FieldByName("Number")->AsInteger());
  }
  // The index is still -1 when neither search found a folder, which leaves the box without a
  // selection.
  cbFolder->setCurrentIndex(index);
  // The number asked for is kept even when the box had to show another folder, so the list and
  // FFolderID follow n and not the box.
  SelectNewFolder(n);
}

void TformOpenReport::SelectNewFolder(int32_t n) {
  // Set before the check for a table, so the choice is remembered even when there is nothing to
  // list.
  FFolderID = n;
  lvReports->clear();
  if (FItemTable == nullptr) return;
  // The filter is off while its text changes. It stays on after the listing, so the item table
  // goes on showing just this folder's rows; for folder 3 the text is "Folder Number" = 3.
  FItemTable->SetFiltered(false);
  FItemTable->SetFilter("\"Folder Number\" = " + std::to_string(n));
  FItemTable->SetFiltered(true);
  for (FItemTable->First(); !FItemTable->Eof(); FItemTable->Next()) {
    TField* modified = FItemTable->FieldByName("Date Modified");
    // A report without a modified date gets an empty cell, as a null field has no date to format.
    const std::string when = modified->IsNull() ? std::string() : ReportDateTimeText(modified->AsDateTime());
    auto* entry = new QTreeWidgetItem(
        QStringList{QString::fromStdString(FItemTable->FieldByName("Name")->AsString()),
                    QString::fromStdString(ReportSizeText(FItemTable->FieldByName("Size")->AsInteger())),
                    QString::fromStdString(when)});
    lvReports->addTopLevelItem(entry);
  }
}

void TformOpenReport::NewFolder() {
  if (FFolderTable == nullptr) return;
  std::string name;
  // Before "::" C++ looks up only namespaces, types and templates, so this reaches the prompt's
  // function below and not this method. A cancelled prompt leaves the table untouched.
  if (!NewFolder::Execute(this, name)) return;
  FFolderTable->Append();
  FFolderTable->FieldByName("Name")->SetAsString(name);
  FFolderTable->Post();
  // The number is not set here but read from the posted row, and it must be read before
  // FillFolders moves the table away from that row.
  const int32_t number = FFolderTable->FieldByName("Number")->AsInteger();
  FillFolders();
  SetFolderID(number);
}

// Answers from the edit box, so it gives what the user has typed so far, not the name last set.
std::string TformOpenReport::TemplateName() const { return edName->text().toStdString(); }

// The name is held in three places, the base class, FItemName for the window title and the edit
// box, and is set in them together.
void TformOpenReport::SetTemplateName(const std::string& value) {
  TTemplateDialog::SetTemplateName(value);
  FItemName = value;
  edName->setText(QString::fromStdString(value));
}

// True when the user pressed OK and OnClose, if there is one, agreed. The title of a save uses
// FItemName, which is the name last set or the one left by the previous run.
bool TformOpenReport::Execute() {
  const bool open = Mode == TTemplateDialogMode::Open;
  setWindowTitle(open ? QString("Open Report") : QString::fromStdString("Save " + FItemName + " As"));
  btnOk->setText(open ? "&Open" : "&Save");
  labFolder->setText(open ? "Look &in:" : "Save &in:");
  btnNewFolder->setVisible(!open);
  edName->setFocus();
  // Both flags are set afresh before exec(), so a second run does not start with the answer of the
  // first.
  FOKPressed = false;
  FHandled = true;
  exec();
  return FOKPressed && FHandled;
}

void TformOpenReport::done(int result) {
  // The typed name is taken over before OnClose runs, so the handler finds it in the dialog. This
  // happens on Cancel as well.
  FItemName = TemplateName();
  TTemplateDialog::SetTemplateName(FItemName);
  FOKPressed = result == QDialog::Accepted;
  FHandled = true;
  if (OnClose) {
    // Stays false unless OnClose returns true, so a handler that does not finish is not counted as
    // agreement.
    FHandled = false;
    GuardSlot([this] { FHandled = OnClose(*this); });
  }
  // The dialog closes whatever OnClose answered; a refusal shows as false from Execute and does
  // not keep the window open.
  QDialog::done(result);
}

TformNewFolder::TformNewFolder(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("formNewFolder");
  setWindowTitle("New Folder");
  edName = new QLineEdit;
  edName->setObjectName("edName");
  labName = Label("labName", "Enter the new folder name:", edName);
  btnCreate = new QPushButton("Create &Folder");
  btnCreate->setObjectName("btnCreate");
  btnCreate->setDefault(true);
  // Matches the box, which starts empty; the textChanged connection below keeps the button in step
  // with it from then on.
  btnCreate->setEnabled(false);
  btnCancel = new QPushButton("Cancel");
  btnCancel->setObjectName("btnCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnCreate);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(labName);
  layout->addWidget(edName);
  layout->addLayout(buttons);
  connect(edName, &QLineEdit::textChanged, this,
          [this](const QString& text) { btnCreate->setEnabled(!text.isEmpty()); });
  connect(btnCreate, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

namespace NewFolder {
// Offers the given name for editing and returns true when the user confirms. The name is
// overwritten on Cancel too, so callers must look at the result before using it.
bool Execute(QWidget* owner, std::string& name) {
  TformNewFolder dialog(owner);
  dialog.edName->setText(QString::fromStdString(name));
  // Setting an empty text into an empty box sends no textChanged, so the button's state is set
  // here directly.
  dialog.btnCreate->setEnabled(!dialog.edName->text().isEmpty());
  const bool created = dialog.exec() == QDialog::Accepted;
  name = dialog.edName->text().toStdString();
  return created;
}
}  // namespace NewFolder

}  // namespace norvex
