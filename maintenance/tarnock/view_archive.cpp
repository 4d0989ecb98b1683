/*
 * Shows an archive's details with a check list of its files, and restores the checked ones once
 * the dialog is accepted. The view's Checked vector is the state that counts: ShowChecks copies it
 * to the list, and the itemChanged handler copies single ticks back. Both ways end in
 * UpdateCounts, which takes its texts from the view. The form itself restores nothing;
 * RunArchiveView does so after exec(). ShowArchive is the entry that either restores at once or
 * loads the view and opens the list.
 */
#include "maintenance/tarnock/view_archive.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/form_parts.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

TformViewArchive::TformViewArchive(TArchiveView& view, QWidget* parent) : QDialog(parent), FView(view) {
  setObjectName("formViewArchive");
  setWindowTitle("View Archive Contents");
  setFixedSize(440, 404);

  AddLabel(this, QString::fromStdString(view.ArchiveName), "lblArchiveName", QRect(12, 8, 416, 20))
      ->setStyleSheet("font-weight: bold;");
  AddLabel(this, "Description:", "lblDescriptionCaption", QRect(12, 36, 80, 20));
  AddLabel(this, QString::fromStdString(view.Description), "lblDescription", QRect(96, 36, 332, 20));
  AddLabel(this, "Date:", "lblDateCaption", QRect(12, 60, 80, 20));
  AddLabel(this, QString::fromStdString(view.DateText), "lblDate", QRect(96, 60, 332, 20));
  AddLabel(this, "Time:", "lblTimeCaption", QRect(12, 84, 80, 20));
  AddLabel(this, QString::fromStdString(view.TimeText), "lblTime", QRect(96, 84, 332, 20));
  AddLabel(this, "Files In Archive:", "lblFilesInArchive", QRect(12, 112, 200, 20));

  FFiles = new QListWidget(this);
  FFiles->setObjectName("clbFiles");
  FFiles->setGeometry(12, 136, 268, 220);
  // Constructing an item with the list as parent appends it, so row i is Files[i]. The handler and
  // ShowChecks index Checked by row, so sorting the list would tick the wrong files.
  for (const std::string& file : view.Files) {
    auto* item = new QListWidgetItem(QString::fromStdString(file), FFiles);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  }

  FCheckAll = AddButton(this, "Check All", "btnCheckAll", QRect(292, 136, 136, 28));
  FUncheckAll = AddButton(this, "Uncheck All", "btnUncheckAll", QRect(292, 172, 136, 28));
  FRestore = AddButton(this, "Restore Selected Files", "btnRestore", QRect(292, 292, 136, 28));
  FClose = AddButton(this, "Close", "btnClose", QRect(292, 328, 136, 28));

  auto* status = new QStatusBar(this);
  status->setObjectName("sbCounts");
  status->setSizeGripEnabled(false);
  status->setGeometry(0, 368, 440, 36);
  FTotal = new QLabel(status);
  FTotal->setObjectName("lblTotalFiles");
  FSelected = new QLabel(status);
  FSelected->setObjectName("lblSelectedFiles");
  status->addWidget(FTotal, 1);
  status->addWidget(FSelected, 1);

  // This has to follow the creation of the list and both count labels, which it fills. It also
  // gives the items their first check state, without which no check box is drawn.
  ShowChecks();
  connect(FFiles, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    const int row = FFiles->row(item);
    if (row >= 0 && static_cast<size_t>(row) < FView.Checked.size())
      FView.Checked[row] = item->checkState() == Qt::Checked;
    UpdateCounts();
  });
  connect(FCheckAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(FUncheckAll, &QPushButton::clicked, this, [this] { CheckAll(false); });
  connect(FRestore, &QPushButton::clicked, this, &QDialog::accept);
  connect(FClose, &QPushButton::clicked, this, &QDialog::reject);
}

// The view changes first and the list is then redrawn from it, so the two cannot drift apart.
void TformViewArchive::CheckAll(bool checked) {
  FView.CheckAll(checked);
  ShowChecks();
}

void TformViewArchive::ShowChecks() {
  // Checked gets one entry for each file, and added entries start unchecked: with three files,
  // {true} becomes {true, false, false}.
  FView.Checked.resize(FView.Files.size(), false);
  {
    // Setting a check state emits itemChanged. Blocked, the loop does not write each state back to
    // the view and recount for each row; one count follows at the end.
    const QSignalBlocker blocker(FFiles);
    for (int i = 0; i < FFiles->count(); ++i)
      FFiles->item(i)->setCheckState(FView.Checked[i] ? Qt::Checked : Qt::Unchecked);
  }
  UpdateCounts();
}

void TformViewArchive::UpdateCounts() {
  FTotal->setText(QString::fromStdString(FView.TotalFilesText()));
  FSelected->setText(QString::fromStdString(FView.SelectedFilesText()));
}

// Both "Close" and Esc reject the dialog and return false before any restore. The view is held by
// reference and keeps its ticks after the form is gone.
bool RunArchiveView(TArchiveView& view, QWidget* parent) {
  TformViewArchive form(view, parent);
  if (form.exec() != QDialog::Accepted) return false;
  return view.RestoreCheckedFiles();
}

bool ShowArchive(TNORVEXSession& suser, const std::string& dataSet, const std::string& archiveName,
                 bool restoreNow, QWidget* parent) {
  if (dataSet.empty() || archiveName.empty()) return false;
  // The question comes as the program's own form, modal over the same window as the list.
  InstallRestoreConfirmation(parent);
  // An immediate restore skips the list, but the confirmation form is already installed for it.
  if (restoreNow) return RestoreArchive(suser, dataSet, archiveName);
  TArchiveView view(suser, dataSet, archiveName);
  // Loading comes before the form, whose constructor reads the texts and the file list just once.
  view.LoadArchiveInfo();
  return RunArchiveView(view, parent);
}

}  // namespace norvex
