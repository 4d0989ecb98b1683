#pragma once

#include <QDialog>

#include "maintenance/tarnock/core/archive_view.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace norvex {

// "View Archive Contents": the archive's name, description, date and time, its tables as a check list and the
// counts in the status bar. "Restore Selected Files" accepts the dialog (the caller then restores the checked
// tables); "Close" rejects it. Every tick goes straight to the view's Checked.
class TformViewArchive : public QDialog {
 public:
  explicit TformViewArchive(TArchiveView& view, QWidget* parent = nullptr);

  // "Check All" (true) and "Uncheck All" (false).
  void CheckAll(bool checked);

  QListWidget* FileList() const { return FFiles; }
  QLabel* TotalFilesPane() const { return FTotal; }
  QLabel* SelectedFilesPane() const { return FSelected; }
  QPushButton* CheckAllButton() const { return FCheckAll; }
  QPushButton* UncheckAllButton() const { return FUncheckAll; }
  QPushButton* RestoreButton() const { return FRestore; }
  QPushButton* CloseButton() const { return FClose; }

 private:
  void ShowChecks();
  void UpdateCounts();

  TArchiveView& FView;
  QListWidget* FFiles;
  QLabel* FTotal;
  QLabel* FSelected;
  QPushButton* FCheckAll;
  QPushButton* FUncheckAll;
  QPushButton* FRestore;
  QPushButton* FClose;
};

// Shows the loaded view modally; after "Restore Selected Files" the checked tables are restored (the
// confirmation first). True when a restore ran and succeeded.
bool RunArchiveView(TArchiveView& view, QWidget* parent = nullptr);

}  // namespace norvex
