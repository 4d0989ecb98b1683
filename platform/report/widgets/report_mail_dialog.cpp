/*
 * Asks for a report e-mail and its server settings, then sends it without freezing the window. The
 * message dialog holds a working copy of the settings, which its settings button edits in a nested
 * dialog and which its OK check reads. A caller runs the dialog first, reads the message and
 * settings back, adds the attachment and then calls the sending function. That function runs the
 * send on a second thread and shares two atomic flags and a result string with it, while a timer
 * in the GUI thread watches for the end.
 */
#include "platform/report/widgets/report_mail_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {
namespace {

// The object name is how a widget is looked up from outside, as the tests do with "To" or
// "Password", so renaming one breaks those lookups.
QLineEdit* Box(const char* name, const std::string& text) {
  auto* box = new QLineEdit(QString::fromStdString(text));
  box->setObjectName(name);
  return box;
}

QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName("Buttons");
  // accept() is virtual, so OK in the message dialog runs its own check first, while the settings
  // dialog gets the plain QDialog behaviour. Cancel goes straight to reject() and checks nothing.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] { GuardSlot([dialog] { dialog->accept(); }); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

TReportMailSettingsDialog::TReportMailSettingsDialog(const TReportMailSettings& s, QWidget* parent) : QDialog(parent) {
  setObjectName("MailSettingsDialog");
  setWindowTitle("Mail Settings");
  auto* form = new QFormLayout;
  FHost = Box("Host", s.Host);
  FPort = new QSpinBox;
  FPort->setObjectName("Port");
  // The range comes before the value because a new QSpinBox holds 0 to 99: setting port 587 first
  // would clamp it to 99.
  FPort->setRange(1, 65535);
  FPort->setValue(s.Port);
  FSecurity = new QComboBox;
  FSecurity->setObjectName("Security");
  // The index is cast to and from TMailSecurity, here and in Settings(), so the items must stay in
  // the order of the enum's values.
  FSecurity->addItems({"None", "STARTTLS", "TLS"});
  FSecurity->setCurrentIndex(static_cast<int>(s.Security));
  FUser = Box("User", s.User);
  FPassword = Box("Password", s.Password);
  FPassword->setEchoMode(QLineEdit::Password);
  FSender = Box("Sender", s.Sender);
  FCAFile = Box("CAFile", s.CAFile);
  form->addRow("&Host:", FHost);
  form->addRow("&Port:", FPort);
  form->addRow("S&ecurity:", FSecurity);
  form->addRow("&User:", FUser);
  form->addRow("Pass&word:", FPassword);
  form->addRow("&Sender:", FSender);
  form->addRow("&CA File:", FCAFile);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
}

TReportMailSettings TReportMailSettingsDialog::Settings() const {
  TReportMailSettings s;
  // Blanks around the host and sender are dropped, as when pasted with a space. User, password and
  // CA file are taken exactly as typed.
  s.Host = FHost->text().trimmed().toStdString();
  s.Port = static_cast<uint16_t>(FPort->value());
  s.Security = static_cast<TMailSecurity>(FSecurity->currentIndex());
  s.User = FUser->text().toStdString();
  s.Password = FPassword->text().toStdString();
  s.Sender = FSender->text().trimmed().toStdString();
  s.CAFile = FCAFile->text().toStdString();
  return s;
}

TReportMailDialog::TReportMailDialog(const std::string& documentName, const TReportMailSettings& settings,
                                     QWidget* parent)
    : QDialog(parent), FSettings(settings) {
  setObjectName("MailDialog");
  setWindowTitle("Send Report by E-mail");
  auto* form = new QFormLayout;
  FTo = Box("To", "");
  FCc = Box("Cc", "");
  FSubject = Box("Subject", documentName);
  FBody = new QPlainTextEdit;
  FBody->setObjectName("Message");
  form->addRow("&To:", FTo);
  form->addRow("&Cc:", FCc);
  form->addRow("S&ubject:", FSubject);
  form->addRow("&Message:", FBody);
  auto* buttons = OkCancel(this);
  QPushButton* settingsButton = buttons->addButton("&Settings...", QDialogButtonBox::ActionRole);
  settingsButton->setObjectName("SettingsButton");
  connect(settingsButton, &QPushButton::clicked, this, [this] {
    GuardSlot([this] {
      // The nested dialog starts from the current copy, so opening it twice shows the values of
      // the first OK. Its Cancel leaves both the settings and the changed flag alone.
      TReportMailSettingsDialog dialog(FSettings, this);
      if (dialog.exec() == QDialog::Accepted) {
        FSettings = dialog.Settings();
        FSettingsChanged = true;
      }
    });
  });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

TReportMailMessage TReportMailDialog::Message() const {
  TReportMailMessage m;
  m.To = SplitMailAddresses(FTo->text().toStdString());
  m.Cc = SplitMailAddresses(FCc->text().toStdString());
  m.Subject = FSubject->text().toStdString();
  m.Body = FBody->toPlainText().toStdString();
  return m;
}

// The check gets the current FSettings along with the texts, so what was accepted in the settings
// window counts here. QDialog::accept() is reached only when no problem is reported.
void TReportMailDialog::accept() {
  TReportMailMessage m = Message();
  m.Attachment.assign(1, 'x');  // the attachment is made after the dialog; only the texts are checked here
  const std::string problem = CheckReportMail(FSettings, m);
  if (!problem.empty()) {
    Dialogs::ShowWarning(problem);
    return;
  }
  QDialog::accept();
}

std::string SendReportMailWithProgress(const TReportMailSettings& settings, const TReportMailMessage& message,
                                       QWidget* parent) {
  // The worker owns copies of what it sends; the flags outlive this call should the window go first.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<std::string>();
  // Done before the worker starts, so that what it sets up is in place when SendReportMail runs.
  InitializeReportMail();
  std::thread worker([settings, message, cancelled, finished, result] {
    *result = SendReportMail(settings, message, cancelled.get());
    // Stored after the result is written, so a true flag means that the worker has nothing left to
    // do but return.
    finished->store(true);
  });

  QDialog progress(parent);
  progress.setObjectName("MailProgress");
  progress.setWindowTitle("Sending");
  auto* layout = new QVBoxLayout(&progress);
  auto* label = new QLabel("Sending the report...");
  label->setObjectName("Text");
  layout->addWidget(label);
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("Cancel");
  layout->addWidget(cancel);
  // Cancel only raises the flag. The window stays until the worker notices it and finishes, and
  // the timer then closes the window.
  QObject::connect(cancel, &QPushButton::clicked, &progress, [cancelled] { cancelled->store(true); });
  // Widgets belong to the GUI thread, so the worker does not touch the window; the timer looks at
  // its flag every 20 ms instead.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &progress, [&progress, finished] {
    if (finished->load()) progress.done(QDialog::Accepted);
  });
  poll.start(20);
  // A send that is already over needs no window. If it ends just after this test, the first tick
  // inside exec() closes the window.
  if (!finished->load()) progress.exec();
  // However the window went (Cancel, or closed by the user), the worker is told to stop before it is awaited.
  if (!finished->load()) cancelled->store(true);
  // The join must come before the result is read, as the string itself has no lock. It is also
  // required because destroying a thread that is still joinable ends the program.
  worker.join();
  return *result;
}

}  // namespace norvex
