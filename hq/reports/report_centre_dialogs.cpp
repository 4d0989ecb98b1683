/*
 * Builds two modal dialogs in code and runs each to a single answer: a new report name or the
 * number of a target folder. Each Execute keeps its dialog on the stack and reads the answer after
 * exec returns, while the widgets and table still exist. In the move dialog, rows travel from
 * table to data source to model to grid, and the current row is passed both ways between grid and
 * model. The folder returned is therefore the table's current record, not something read from the
 * grid.
 */
#include "hq/reports/report_centre_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "engine/components/table_component.h"
#include "hq/ui/data_set_model.h"
#include "platform/dataset/data_link.h"

namespace norvex {

namespace {

// No border icons, a dialog border, centred on the screen.
void DialogFrame(QDialog& dialog, const char* caption) {
  dialog.setWindowTitle(QString::fromUtf8(caption));
  // CustomizeWindowHint drops the default title bar buttons, so only the hints listed here apply:
  // a title and no system menu or close box.
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog.setSizeGripEnabled(false);
  dialog.setModal(true);
}

// The row has no parent yet; the caller's addLayout takes ownership of it. The stretch pushes both
// buttons to the right.
QHBoxLayout* Buttons(QPushButton* ok, QPushButton* cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  ok->setDefault(true);
  return row;
}

}  // namespace

TformRenameReport::TformRenameReport(QWidget* owner, const std::string& oldName) : QDialog(owner) {
  setObjectName(QStringLiteral("formRenameReport"));
  DialogFrame(*this, "Rename Report");
  labOldName = new QLabel(QStringLiteral("Old Report Name:"), this);
  labOldValue = new QLabel(QString::fromStdString(oldName), this);
  labOldValue->setObjectName(QStringLiteral("labOldValue"));
  labNewName = new QLabel(QStringLiteral("New Report Name:"), this);
  edNewName = new QLineEdit(QString::fromStdString(oldName), this);
  edNewName->setObjectName(QStringLiteral("edNewName"));
  btnOk = new QPushButton(QStringLiteral("Ok"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* grid = new QGridLayout;
  grid->addWidget(labOldName, 0, 0);
  grid->addWidget(labOldValue, 0, 1);
  grid->addWidget(labNewName, 1, 0);
  grid->addWidget(edNewName, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(Buttons(btnOk, btnCancel));
  connect(edNewName, &QLineEdit::textChanged, this, [this] { NameChange(); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The box was filled before textChanged was connected, so no signal has set the button yet; a
  // blank old name must start with Ok disabled.
  NameChange();
  edNewName->selectAll();
  edNewName->setFocus();
}

// Trimming serves the test only: "  " disables Ok, while " Sales " enables it and is returned with
// its blanks.
void TformRenameReport::NameChange() { btnOk->setEnabled(!edNewName->text().trimmed().isEmpty()); }

std::string RenameReport::Execute(QWidget* owner, const std::string& oldName) {
  TformRenameReport dialog(owner, oldName);
  // Ok needs a non-blank name, so an empty result can only mean cancelled. An unchanged name comes
  // back like a new one.
  if (dialog.exec() != QDialog::Accepted) return std::string();
  return dialog.edNewName->text().toStdString();
}

TformMoveReport::TformMoveReport(QWidget* owner, int32_t folder, const std::string& databaseName,
                                 const std::string& sessionName)
    : QDialog(owner), FReportFolder(std::make_unique<TNORVEXTable>(nullptr)),
      FSource(std::make_unique<TDataSource>(nullptr)) {
  setObjectName(QStringLiteral("formMoveReport"));
  DialogFrame(*this, "Move Report");
  labMoveTo = new QLabel(QStringLiteral("Move Report to Folder:"), this);
  grdFolders = new QTableView(this);
  grdFolders->setObjectName(QStringLiteral("grdFolders"));
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(labMoveTo);
  layout->addWidget(grdFolders, 1);
  layout->addLayout(Buttons(btnOk, btnCancel));
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  TNORVEXTable& folders = *FReportFolder;
  // Session, database, table name and filter are all in place before Open, so the first rows
  // fetched are already the right ones.
  folders.SetSessionName(sessionName);
  folders.SetDatabaseName(databaseName);
  folders.SetTableName("ReportFolder");
  folders.SetFilter("Name <> 'Favorites'");
  folders.SetFiltered(true);
  folders.Open();
  FSource->SetDataSet(&folders);
  FModel = new TDataSetModel(this);
  FModel->SetEditable(true);
  FModel->SetColumns({"Name\t30\tReport Folders"});
  FModel->SetDataSource(FSource.get());
  grdFolders->setModel(FModel);
  grdFolders->horizontalHeader()->setVisible(true);
  grdFolders->horizontalHeader()->setStretchLastSection(true);
  grdFolders->verticalHeader()->setVisible(false);
  grdFolders->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdFolders->setSelectionMode(QAbstractItemView::SingleSelection);
  grdFolders->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
  // Must follow setModel, which gives the grid a new selection model. Selecting row 3 makes row 3
  // the table's current record.
  connect(grdFolders->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { FModel->SetCurrentRow(current.row()); });
  FModel->OnCurrentRowChanged = [this](int row) {
    // The row comparison stops a move that began in the grid from being echoed back to it, which
    // would also reset the column to 0.
    if (row >= 0 && grdFolders->currentIndex().row() != row)
      grdFolders->setCurrentIndex(FModel->index(row, 0));
  };
  // Starts on the report's present folder. The result isn't checked: the grid takes whatever row
  // the model then reports, or none if it is negative.
  folders.Locate("Number", Variant(folder), 0);
  const int row = FModel->CurrentRow();
  if (row >= 0) grdFolders->setCurrentIndex(FModel->index(row, 0));
}

// The members holding the source and table are destroyed before QDialog deletes its child widgets,
// the grid and model among them. Unhooking the chain from the grid down keeps those children from
// reaching freed objects.
TformMoveReport::~TformMoveReport() {
  grdFolders->setModel(nullptr);
  FModel->SetDataSource(nullptr);
  FSource->SetDataSet(nullptr);
}

int32_t TformMoveReport::CurrentFolder() const {
  TNORVEXTable& folders = *FReportFolder;
  // With no record to read, the answer is 0, the same value Execute gives for a cancelled dialog.
  if (!folders.Active() || folders.IsEmpty()) return 0;
  return folders.FieldByName("Number")->AsInteger();
}

// Both accept and reject end here, so a pending folder name edit is settled in one place, before
// the dialog closes. Cancel drops only the edit still open; names already posted by moving to
// another row stay changed.
void TformMoveReport::done(int result) {
  TNORVEXTable& folders = *FReportFolder;
  if (folders.Active() && (folders.State() == dsEdit || folders.State() == dsInsert)) {
    if (result == QDialog::Accepted) folders.Post();
    else folders.Cancel();
  }
  QDialog::done(result);
}

int32_t MoveReport::Execute(QWidget* owner, int32_t folder, const std::string& databaseName,
                            const std::string& sessionName) {
  TformMoveReport dialog(owner, folder, databaseName, sessionName);
  if (dialog.exec() != QDialog::Accepted) return 0;
  return dialog.CurrentFolder();
}

}  // namespace norvex
