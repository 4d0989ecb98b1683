#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace norvex {

// The boxes of the password windows: masked with "*", at most the width of "ReportItem" "Password".
// Texts go to the password rules as the tables' 8-bit characters.
std::string ReportPasswordText(const QLineEdit& box);

// The prompt print and preview show for a report with a password. OK closes it only when the transform of the
// typed text is the stored value; otherwise "Password in not valid!" and the prompt stays, its box focused.
class TformAskReportPassword : public QDialog {
 public:
  explicit TformAskReportPassword(QWidget* owner = nullptr);

  // Clears the box, remembers the stored value and shows the prompt modally: true when OK closed it.
  bool Execute(const std::string& stored);
  void done(int result) override;

  QLabel* labText;
  QLabel* labPassword;
  QLineEdit* edPassword;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  std::string FPassword;
  bool FOKPressed = false;
};

// The report centre's password change. Every box turns typed letters into capitals. Without a stored
// password the old-password box is disabled. OK closes it only when the old password (if any) is right, a
// new one has 4 or more characters and the confirmation matches; each failure shows its message and the
// dialog stays.
class TformChangePassword : public QDialog {
 public:
  explicit TformChangePassword(QWidget* owner = nullptr);

  // Shows the dialog modally for the stored value; after OK the value holds what is to be stored (the
  // transform of the new password, or empty). True when OK closed it.
  bool Execute(std::string& value);
  void done(int result) override;

  QLabel* labOld;
  QLineEdit* edOldPassword;
  QLabel* labNew;
  QLineEdit* edNewPassword;
  QLabel* labConfirm;
  QLineEdit* edConfirmPassword;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  std::string FOldPassword;
  bool FOKPressed = false;
};

namespace ReportPassword {
// The prompt over a stored value: true when the user typed a password whose transform it is.
bool Execute(QWidget* owner, const std::string& stored);
}  // namespace ReportPassword

namespace ChangePassword {
// The change dialog over the stored value: true when the user confirmed; the value then holds the new one.
bool Execute(QWidget* owner, std::string& value);
}  // namespace ChangePassword

}  // namespace norvex
