#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTableView;

namespace norvex {

class IHQDataModule;
class TDataSetModel;
class TDataSource;
class TNORVEXQuery;
class TNORVEXTable;

// "User Group Entry": a group's name, at most 25 characters. OK is enabled while the box is not empty and
// closes only when no other group (another Number) has the name, ignoring case.
class TformGroupEntry : public QDialog {
 public:
  TformGroupEntry(QWidget* owner, IHQDataModule& data, int32_t groupNumber);

  // "OK": true when the dialog closed with the name.
  bool PressOk();

  QLabel* labGroupName = nullptr;
  QLineEdit* edGroupName = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  bool NameTaken(const std::string& name);

  IHQDataModule& FData;
  int32_t FGroupNumber;
};

// "Move Users to Another Group": the group that takes over the staff of the group being deleted.
class TformAskSecurityGroup : public QDialog {
 public:
  TformAskSecurityGroup(QWidget* owner, IHQDataModule& data, int32_t groupNumber);
  ~TformAskSecurityGroup() override;

  // The Number of the group shown, 0 when none is.
  int32_t ChosenGroup() const;

  QLabel* labText = nullptr;
  QLabel* labMoveTo = nullptr;
  QComboBox* cbGroups = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

// "Security Groups and Profiles": the groups, and for the current one the operations it may do. Permissions
// rows are denials. The profile shown belongs to the group it was loaded for; a change is saved for that
// group before another group's profile loads and when the dialog closes in any way.
class TformSecurity : public QDialog {
 public:
  TformSecurity(QWidget* owner, IHQDataModule& data);
  ~TformSecurity() override;

  // The commands of the buttons, keys and pop-up menu.
  void AddGroup();
  void EditGroup();
  void DeleteGroup();
  // Makes the group with this Number the current row (as a click on the grid does).
  bool GoToGroup(int32_t number);
  // Whether the profile's check box of an operation is checked.
  bool Allowed(int operation) const;
  void SetAllowed(int operation, bool allowed);

  QTableView* grdGroups = nullptr;
  QListWidget* lstProfile = nullptr;
  QLabel* labProfile = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnEdit = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnHelp = nullptr;
  QMenu* mnuGroups = nullptr;

  void done(int result) override;

 private:
  void RecordChanged();
  void LoadProfile();
  void SaveProfile();
  void UpdateCommands();
  bool CurrentIsAdministrator() const;
  int32_t CurrentNumber() const;
  void RangeOnGroup(int32_t number);

  IHQDataModule& FData;
  std::unique_ptr<TNORVEXTable> tblGroups;
  std::unique_ptr<TNORVEXTable> tblPermissions;
  std::unique_ptr<TDataSource> dsGroups;
  TDataSetModel* FModel = nullptr;
  bool FListChanged = false;
  bool FLoading = false;
  int32_t FLoadedNumber = -1;  // the group whose profile the list shows
  bool FLoadedAdministrator = false;
};

namespace GroupNameEntry {
// The name is prefilled and on OK becomes the name entered; on Cancel it is emptied. groupNumber: the group
// being renamed, 0 for a new one.
bool Execute(QWidget* owner, IHQDataModule& data, std::string& name, int32_t groupNumber);
}  // namespace GroupNameEntry

namespace AskSecurityGroup {
// The Number of the chosen group, 0 on Cancel.
int32_t Execute(QWidget* owner, IHQDataModule& data, int32_t groupNumber);
}  // namespace AskSecurityGroup

namespace SecurityEntry {
// Opens the dialog when the logged-in user may edit security group profiles; otherwise "Access denied.".
void Execute(QWidget* owner, IHQDataModule& data);
}  // namespace SecurityEntry

}  // namespace norvex
