#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace norvex {

class TDataEdit;
class TDataLookupCombo;
class TDataMemo;
class TDataSource;
class TNORVEXTable;
class TframeInsertDateTime;

// The code a staff member gets when none is typed: the first characters of the first name, the middle initial
// and the last name, kept to A-Z (upper-cased) and 0-9, filled with "0" up to 3 characters; then, while
// taken(code) says so, the base followed by 1, 2, 3 ... Empty when the name pieces give nothing at all.
std::string MakeStaffCode(const std::string& firstName, const std::string& middleInitial, const std::string& lastName,
                          const std::function<bool(const std::string& code)>& taken);

// What runs after the first staff member was saved in the first-run mode: the PIN set-up for that code.
using TStaffPinSetup = std::function<void(QWidget* owner, const std::string& staffCode)>;
// The PIN set-up of the program's data module (PINSetup::Execute) unless replaced.
TStaffPinSetup& StaffPinSetup();

// "Staff Entry": one row of Staff, its security group and status. Save makes a code when none was typed,
// checks the row and posts it; a changed group is audited. The last current administrator with a PIN can
// neither be deleted nor moved out of the group.
class TformStaffEntry : public QDialog {
 public:
  explicit TformStaffEntry(QWidget* owner);
  ~TformStaffEntry() override;

  // The steps of StaffEntry::Execute.
  std::string Run(const std::string& staffCode, const std::string& lastName, bool remove);

  void PressSave();
  void done(int result) override;
  // Whether deleting (or changing the group of) this staff member leaves a current administrator with a PIN;
  // warns when it does not.
  bool CheckForAdministrator(bool deleting);

  QTabWidget* Tabs = nullptr;
  TDataEdit* editCode = nullptr;
  QLabel* labelCodeNote = nullptr;
  TDataEdit* editLastName = nullptr;
  TDataEdit* editFirstName = nullptr;
  TDataEdit* editMiddleInitial = nullptr;
  TDataEdit* editTitle = nullptr;
  TDataLookupCombo* comboGroup = nullptr;
  QComboBox* comboStatus = nullptr;
  TDataMemo* memoNotes = nullptr;
  TframeInsertDateTime* DateBar = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

  bool FirstTimeMode() const { return FFirstTime; }
  int32_t AdministratorGroup() const { return FAdministratorGroup; }
  TNORVEXTable& Table() const { return *FStaff; }
  // Runs just before each post (tests: another user's row arriving first).
  std::function<void()> BeforePost;

 private:
  bool CheckRow(QWidget*& control, std::string& text, bool& codeMade);
  void GroupChosen();
  void ShowStatus();
  void WriteStatus();
  std::string GroupDescription(int32_t number);
  bool CodeTaken(const std::string& code);

  std::unique_ptr<TNORVEXTable> FStaff;
  std::unique_ptr<TNORVEXTable> FStaffCheck;
  std::unique_ptr<TNORVEXTable> FGroups;
  std::unique_ptr<TDataSource> FSource;
  std::unique_ptr<TDataSource> FGroupSource;
  bool FSavePressed = false;
  bool FNewRecord = false;
  bool FFirstTime = false;
  int32_t FAdministratorGroup = 0;
  int32_t FOldSecurityGroup = 0;
};

}  // namespace norvex
