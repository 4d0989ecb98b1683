/*
 * Shows two modal password windows: one asks for a report's password before it is used, the other
 * changes it. Both run the same way: Execute stores the value to check against and enters exec,
 * the buttons lead to accept or reject, and both of those reach the overridden done. There the
 * typed text is tested by the password rules, and a refusal returns without calling QDialog::done,
 * which keeps the window open for another try. Execute reads FOKPressed only after exec has ended.
 */
#include "hq/reports/report_password_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include "hq/reports/report_library_rules.h"
#include "hq/reports/report_password_rules.h"
#include "platform/base/code_page.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

// CustomizeWindowHint drops the default title bar buttons and WindowTitleHint brings back just the
// title, so the buttons in the window and the keyboard are the ways out.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

// Built without a parent; the layout it is added to hands it to the dialog, which then owns it.
// The length limit applies to typed and pasted text alike.
QLineEdit* PasswordBox(const char* name) {
  auto* box = new QLineEdit;
  box->setObjectName(name);
  box->setEchoMode(QLineEdit::Password);
  box->setMaxLength(static_cast<int>(kReportPasswordLength));
  return box;
}

// A buddy has to exist before its label, which is why the constructors create the boxes first.
QLabel* Label(const char* name, const char* text, QWidget* buddy = nullptr) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  if (buddy != nullptr) label->setBuddy(buddy);
  return label;
}

QPushButton* Button(const char* name, const char* text) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  return button;
}

// Typed letters become capitals as they are typed.
class TCapitalsValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // QLineEdit takes back the text changed here, so the capitals appear while typing. The answer is
  // Acceptable for whatever is entered, so the validator rewrites input but refuses none.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

}  // namespace

// The rules work on 8-bit text while Qt holds Unicode, so both windows pass their boxes through
// here before a check; otherwise accented letters would be compared in another encoding.
std::string ReportPasswordText(const QLineEdit& box) { return UTF8ToAnsi(box.text().toStdString()); }

TformAskReportPassword::TformAskReportPassword(QWidget* owner) : QDialog(owner, kDialogFlags) {
  setObjectName("formAskReportPassword");
  setWindowTitle("Enter Report Password");
  labText = Label("labText", "A password is required to print this report.");
  edPassword = PasswordBox("edPassword");
  labPassword = Label("labPassword", "Password:", edPassword);
  btnOk = Button("btnOk", "&Ok");
  // As the default button it also answers Enter, which takes the same path through accept and done
  // as a click.
  btnOk->setDefault(true);
  btnCancel = Button("btnCancel", "Cancel");
  auto* row = new QHBoxLayout;
  row->addWidget(labPassword);
  row->addWidget(edPassword);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(labText);
  layout->addLayout(row);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TformAskReportPassword::Execute(const std::string& stored) {
  // The same window can be run again, so text left from an earlier run is removed before it shows.
  edPassword->clear();
  FPassword = stored;
  FOKPressed = false;
  edPassword->setFocus();
  exec();
  return FOKPressed;
}

// FOKPressed is set before the check and stays true after a refusal. That does no harm, as Execute
// is still inside exec and the next attempt sets it anew: a wrong password followed by Cancel ends
// with false.
void TformAskReportPassword::done(int result) {
  FOKPressed = result == QDialog::Accepted;
  if (FOKPressed && !ReportPasswordMatches(ReportPasswordText(*edPassword), FPassword)) {
    Dialogs::ShowError(kPasswordNotValid);
    edPassword->setFocus();
    // Leaving before QDialog::done keeps exec running, so the prompt stays up with the rejected
    // text in its box.
    return;
  }
  QDialog::done(result);
}

TformChangePassword::TformChangePassword(QWidget* owner) : QDialog(owner, kDialogFlags) {
  setObjectName("formChangePassword");
  setWindowTitle("Change Report Password");
  edOldPassword = PasswordBox("edOldPassword");
  edNewPassword = PasswordBox("edNewPassword");
  edConfirmPassword = PasswordBox("edConfirmPassword");
  // setValidator does not take ownership, so each validator is made a child of its box and is
  // deleted with it.
  for (QLineEdit* box : {edOldPassword, edNewPassword, edConfirmPassword})
    box->setValidator(new TCapitalsValidator(box));
  labOld = Label("labOld", "Old Password:", edOldPassword);
  labNew = Label("labNew", "New Password:", edNewPassword);
  labConfirm = Label("labConfirm", "Confirm New Password:", edConfirmPassword);
  btnOk = Button("btnOk", "OK");
  btnOk->setDefault(true);
  btnCancel = Button("btnCancel", "Cancel");
  auto* grid = new QGridLayout;
  grid->addWidget(labOld, 0, 0);
  grid->addWidget(edOldPassword, 0, 1);
  grid->addWidget(labNew, 1, 0);
  grid->addWidget(edNewPassword, 1, 1);
  grid->addWidget(labConfirm, 2, 0);
  grid->addWidget(edConfirmPassword, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The value is both input and output: the stored password goes in, and it is overwritten only
// after OK, so Cancel leaves it as it was.
bool TformChangePassword::Execute(std::string& value) {
  FOldPassword = value;
  FOKPressed = false;
  if (FOldPassword.empty()) {
    edOldPassword->setEnabled(false);
    // The box takes the button colour as its background so that it looks unavailable as well as
    // being disabled. Focus then starts on the new password, the first box that can be typed in.
    QPalette palette = edOldPassword->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    edOldPassword->setPalette(palette);
    edNewPassword->setFocus();
  } else {
    edOldPassword->setFocus();
  }
  exec();
  // The boxes still hold their text after the window closes, so the new password is read here. An
  // empty one yields an empty value, which removes the password.
  if (FOKPressed) value = ChangedPasswordValue(ReportPasswordText(*edNewPassword));
  return FOKPressed;
}

void TformChangePassword::done(int result) {
  FOKPressed = result == QDialog::Accepted;
  if (FOKPressed) {
    // The rules return a message for the first failed check, or nothing when the change may go
    // ahead. With no stored password the disabled box simply contributes empty text.
    const std::optional<std::string> problem =
        ChangePasswordProblem(FOldPassword, ReportPasswordText(*edOldPassword),
                              ReportPasswordText(*edNewPassword), ReportPasswordText(*edConfirmPassword));
    if (problem) {
      Dialogs::ShowError(*problem);
      return;
    }
  }
  QDialog::done(result);
}

namespace ReportPassword {
bool Execute(QWidget* owner, const std::string& stored) {
  TformAskReportPassword prompt(owner);
  return prompt.Execute(stored);
}
}  // namespace ReportPassword

namespace ChangePassword {
// A new dialog for each call starts with empty boxes, and disabling the old password box lasts for
// that one change.
bool Execute(QWidget* owner, std::string& value) {
  TformChangePassword dialog(owner);
  return dialog.Execute(value);
}
}  // namespace ChangePassword

}  // namespace norvex
