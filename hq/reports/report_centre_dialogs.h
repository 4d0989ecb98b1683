#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace norvex {

class TDataSetModel;
class TDataSource;
class TNORVEXTable;

// Asks for a report's new name: "Ok" only while the box holds more than blanks.
class TformRenameReport : public QDialog {
 public:
  TformRenameReport(QWidget* owner, const std::string& oldName);

  QLabel* labOldName;
  QLabel* labOldValue;
  QLabel* labNewName;
  QLineEdit* edNewName;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  void NameChange();
};

namespace RenameReport {
// The new name as typed (not trimmed), or empty when cancelled.
std::string Execute(QWidget* owner, const std::string& oldName);
}  // namespace RenameReport

// Asks for the folder to move reports to, in a grid of the report folders ("Favorites" is not offered; the
// recycle bin is no folder row). The folder names can be edited in place: an edit is posted when the row
// changes or on OK and dropped by Cancel.
class TformMoveReport : public QDialog {
 public:
  // The system database's "ReportFolder", in the session named.
  TformMoveReport(QWidget* owner, int32_t folder, const std::string& databaseName = "SystemDatabase",
                  const std::string& sessionName = "RemoteSession");
  ~TformMoveReport() override;

  // The "Number" of the grid's current row (0 with no row).
  int32_t CurrentFolder() const;

  QLabel* labMoveTo;
  QTableView* grdFolders;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  TNORVEXTable& ReportFolder() const { return *FReportFolder; }

 protected:
  void done(int result) override;

 private:
  std::unique_ptr<TNORVEXTable> FReportFolder;
  std::unique_ptr<TDataSource> FSource;
  TDataSetModel* FModel;
};

namespace MoveReport {
// The chosen folder's number, or 0 when cancelled.
int32_t Execute(QWidget* owner, int32_t folder, const std::string& databaseName = "SystemDatabase",
                const std::string& sessionName = "RemoteSession");
}  // namespace MoveReport

}  // namespace norvex
