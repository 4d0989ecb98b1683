/*
 * Edits the program options for receiving data by email. The constructor builds the boxes and
 * fills them from the stored options, and nothing is written until Save. PressSave only sets
 * FSavePressed and closes; done() then warns, compares the passwords, writes the options, and
 * either lets the dialog go or keeps it open. Whenever it stays open the flag is cleared, so that
 * a later Cancel is not taken for a Save.
 */
#include "hq/centres/transfer_setup.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <exception>
#include <string>

#include "hq/application_services.h"
#include "hq/centres/entry_support.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

constexpr int kHelpTopic = 1616;

std::string Text(const QLineEdit* box) { return box->text().toStdString(); }

}  // namespace

TformTransferSetup::TformTransferSetup(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("formTransferSetup"));
  setWindowTitle(QStringLiteral("Data Transfer Setup"));
  setProperty("helpContext", kHelpTopic);

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  // Adds one labelled row to the form and returns its box, so the rows appear in the order of the
  // calls. A masked box hides only what is shown; text() still gives the real characters, which
  // the comparison in done() relies on.
  auto box = [&](const char* label, const char* name, bool masked) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    // The "*" of a masked box comes from the program's style.
    if (masked) edit->setEchoMode(QLineEdit::Password);
    form->addRow(QString::fromLatin1(label), edit);
    return edit;
  };
  editCentralOfficeEmail = box("Central Office Email:", "editCentralOfficeEmail", false);
  editPOP3Server = box("Incoming Email (POP3) Server:", "editPOP3Server", false);
  editPOP3Username = box("Username:", "editPOP3Username", false);
  editPOP3Password = box("Password:", "editPOP3Password", true);
  editConfirmPassword = box("Confirm Password:", "editConfirmPassword", true);

  rgPortType = new QGroupBox(QStringLiteral(" Port  "), this);
  rgPortType->setObjectName(QStringLiteral("rgPortType"));
  auto* ports = new QVBoxLayout(rgPortType);
  // Both radio buttons have the group box as parent, which makes Qt treat them as exclusive:
  // checking one clears the other.
  rbNonEncrypted = new QRadioButton(QStringLiteral("Non-encrypted port"), rgPortType);
  rbNonEncrypted->setObjectName(QStringLiteral("rbNonEncrypted"));
  rbSSL = new QRadioButton(QStringLiteral("SSL port (secure)"), rgPortType);
  rbSSL->setObjectName(QStringLiteral("rbSSL"));
  ports->addWidget(rbNonEncrypted);
  ports->addWidget(rbSSL);
  layout->addWidget(rgPortType);

  labNote = new QLabel(QStringLiteral("These fields must be setup in order for the program to properly receive data"),
                       this);
  labNote->setObjectName(QStringLiteral("labNote"));
  labNote->setWordWrap(true);
  layout->addWidget(labNote);
  layout->addStretch(1);

  const TEntryButtons buttons =
      AddEntryButtons(this, layout, QStringLiteral("&Save"), true, kHelpTopic, [this] { PressSave(); });
  btnSave = buttons.Save;
  btnCancel = buttons.Cancel;
  btnHelp = buttons.Help;
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnHelp->setObjectName(QStringLiteral("btnHelp"));

  TvxApplicationServices& services = ApplicationServices();
  editCentralOfficeEmail->setText(QString::fromStdString(services.GetProgramOptionString("Central Office Email")));
  editPOP3Server->setText(QString::fromStdString(services.GetProgramOptionString("POP3 Server")));
  editPOP3Username->setText(QString::fromStdString(services.GetProgramOptionString("POP3 Username")));
  const QString password = QString::fromStdString(services.GetProgramOptionString("POP3 Password"));
  editPOP3Password->setText(password);
  // The confirmation is filled in as well, so that changing another field and saving does not fail
  // the password comparison.
  if (!password.isEmpty()) editConfirmPassword->setText(password);
  // Only the exact text "SSL" selects the SSL button. An option that was never set reads as
  // something else and selects the non-encrypted one, which is saved as "None".
  const bool ssl = services.GetProgramOptionString("Central Office POP3 Port Type") == "SSL";
  (ssl ? rbSSL : rbNonEncrypted)->setChecked(true);
  resize(400, 330);
}

void TformTransferSetup::PressSave() {
  btnSave->setFocus(Qt::OtherFocusReason);
  // The flag has to be set before close(), because close() reaches done() before it returns.
  FSavePressed = true;
  close();
}

void TformTransferSetup::done(int result) {
  // Cancel, Escape and the window's close button end here with the options untouched.
  if (!FSavePressed) {
    QDialog::done(Rejected);
    return;
  }
  // This is a warning only: the save goes on with an empty server name.
  if (editPOP3Server->text().isEmpty())
    Dialogs::ShowWarning("If the POP3 Server is blank data cannot be received from remote locations.");
  // The comparison is exact, so "abc" and "ABC" differ. It is skipped when the password box is
  // empty. On a mismatch nothing has been written yet, and the focus returns to the first of the
  // two boxes.
  if (!editPOP3Password->text().isEmpty() && editConfirmPassword->text() != editPOP3Password->text()) {
    FSavePressed = false;
    Dialogs::ShowWarning("The Password and Confirm Password do no match.  Please re-enter them.");
    editPOP3Password->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The options are written one after another, and the first write that throws skips those after
  // it. The boxes keep their text, so pressing Save again starts over from the first option.
  try {
    TvxApplicationServices& services = ApplicationServices();
    services.SetProgramOptionString("Central Office Email", Text(editCentralOfficeEmail));
    services.SetProgramOptionString("POP3 Server", Text(editPOP3Server));
    services.SetProgramOptionString("POP3 Username", Text(editPOP3Username));
    services.SetProgramOptionString("POP3 Password", Text(editPOP3Password));
    services.SetProgramOptionString("Central Office POP3 Port Type", rbSSL->isChecked() ? "SSL" : "None");
  } catch (const std::exception& error) {
    // The server refused a write: said, and the dialog stays for another try.
    FSavePressed = false;
    Dialogs::ShowError(error.what());
    return;
  }
  // PressSave closes the window through close(), which arrives as Rejected; after the writes have
  // succeeded it is reported as Accepted.
  QDialog::done(result == Rejected ? Accepted : result);
}

// The dialog lives only for this call and its result is not passed on, so callers read the options
// again to see what changed.
void TransferSetup::Execute(QWidget* owner) {
  TformTransferSetup form(owner);
  form.exec();
}

}  // namespace norvex
