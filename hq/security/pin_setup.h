#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace norvex {

class IFingerprintCapture;
class IHQDataModule;
class TDataSetModel;
class TDataSource;
class TNORVEXTable;

// The normal form of a PIN, the one the login looks up: a text holding ";" is first cut to 15 characters,
// then only its digits stay, cut to 15.
std::string PinNormalForm(const std::string& typed);

// "Personal Identification Number and Fingerprint Setup": a PIN and a fingerprint per staff member. PINs are
// stored in their normal form and are unique; the box shows a mask, never a PIN. The dialog closes only while
// some member of the "Administrator" group has a PIN.
class TformPINSetup : public QDialog {
 public:
  TformPINSetup(QWidget* owner, IHQDataModule& data);
  ~TformPINSetup() override;

  // What leaving the PIN box does: assigns its text to the current staff member, unless another member has
  // that PIN or the text holds no digit.
  void PinEntered();
  // Makes the staff member with this code the current row (as a click on the grid does).
  bool GoToStaff(const std::string& code);
  bool ReaderFound() const { return FReaderFound; }

  void RegisterFingerprint();
  void TestFingerprint();
  void RemoveFingerprint();

  void done(int result) override;

  QLabel* labStaffList = nullptr;
  QTableView* grdStaff = nullptr;
  QLabel* labPIN = nullptr;
  QLineEdit* edPIN = nullptr;
  QLabel* labNote = nullptr;
  QGroupBox* grpFingerprint = nullptr;
  QLabel* labFingerprintMessage = nullptr;
  QPushButton* btnRegister = nullptr;
  QPushButton* btnTest = nullptr;
  QPushButton* btnRemove = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnHelp = nullptr;

 private:
  void RecordChanged();
  void UpdateFingerprintButtons();
  // Leaves the dialog only when an administrator has a PIN; says how many members have none.
  bool MayClose();
  void PostEdits();

  IHQDataModule& FData;
  std::unique_ptr<TNORVEXTable> tblStaff;
  std::unique_ptr<TNORVEXTable> tblPasswords;  // the same table ordered "By Password", for look-ups
  std::unique_ptr<TDataSource> dsStaff;
  TDataSetModel* FModel = nullptr;
  bool FReaderFound = false;
};

namespace PINSetup {
// Opens the set-up while Staff has fewer than two rows (the first run) or when the logged-in user may edit
// staff PINs; otherwise "Access denied.".
void Execute(QWidget* owner, IHQDataModule& data);
}  // namespace PINSetup

}  // namespace norvex
