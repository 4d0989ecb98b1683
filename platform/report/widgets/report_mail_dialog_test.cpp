/*
 * Drives the print, mail, settings and progress dialogs as a user would, against a local SMTP
 * server or a listener that stays silent. Each modal window blocks its opener, so a test queues
 * the step for a window before the action that opens it, and the steps nest in the order in which
 * the windows appear. The fixture keeps the registry, the secrets and the received mail in one
 * temporary directory or in memory. The tests then compare the delivered mail, the stored settings
 * and the return value.
 */
#include "platform/report/widgets/report_mail_dialog.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/report/render/devices.h"
#include "platform/report/widgets/mail_test_server.h"
#include "platform/report/widgets/report_print_dialog.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using testing::Find;
using testing::RunTool;

// Keeps passwords in a map that a test can inspect or clear. Reading an unknown key gives an empty
// password and also adds an empty entry, because of operator[].
class TMemorySecrets : public IReportMailSecrets {
 public:
  std::string ReadMailPassword(const std::string& key) override { return Store[key]; }
  void WriteMailPassword(const std::string& key, const std::string& password) override { Store[key] = password; }
  std::map<std::string, std::string> Store;
};

class ReportMailDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp returns at once and the test body does not run, so the options below may
    // stay unset then.
    if (!testing::HaveServer()) GTEST_SKIP() << "python3-aiosmtpd is installed by scripts/install-deps";
    mailtest::MakeTestCertificates(Dir.Path());
    Options.DocumentName = "Monthly Sales";
    Options.Registry = &Registry;
    Options.MailSettingsKey = "\\Software\\Test\\Report Mail";
    Options.Secrets = &Secrets;
  }

  // Saves through the same function as the program, so the print dialog later loads these values
  // by the key in Options.
  void StoreSettings(uint16_t port, TMailSecurity security) {
    TReportMailSettings s;
    s.Host = "localhost";
    s.Port = port;
    s.Security = security;
    s.User = testing::kUser;
    s.Password = testing::kPassword;
    s.Sender = "reports@store.example";
    s.CAFile = Dir / "ca.pem";
    SaveReportMailSettings(Registry, Options.MailSettingsKey, s, &Secrets);
  }

  // Drives the print dialog to E-mail and the mail dialog with the addresses given; step runs last.
  void DriveToMail(const std::string& to, std::function<void(QWidget*)> after = {}) {
    // The lambdas capture copies of the address and the last step, because they run after this
    // function has returned, once the print dialog is opened.
    DriveNextModal([this, to, after](QWidget* print) {
      ASSERT_NE(print, nullptr);
      Find<QRadioButton>(print, "ToMail")->setChecked(true);
      DriveNextModal([to, after](QWidget* mail) {
        ASSERT_NE(mail, nullptr);
        EXPECT_EQ(Find<QLineEdit>(mail, "Subject")->text().toStdString(), "Monthly Sales");
        EXPECT_EQ(Find<QLineEdit>(mail, "To")->echoMode(), QLineEdit::Normal);
        Find<QLineEdit>(mail, "To")->setText(QString::fromStdString(to));
        Find<QLineEdit>(mail, "Cc")->setText("owner@store.example");
        Find<QPlainTextEdit>(mail, "Message")->setPlainText("Attached.");
        // Must be queued before the accept below: accepting leads to the progress window, whose
        // exec() would otherwise wait with nobody to press its button.
        if (after) DriveNextModal(after);
        static_cast<QDialog*>(mail)->accept();
      });
      static_cast<QDialog*>(print)->accept();
    });
  }

  // The directory must stay above the registry, since members are built in declaration order and
  // the registry's path comes from Dir.
  test::TTempDir Dir;
  TUserRegistry Registry{Dir / "registry"};
  TMemorySecrets Secrets;
  TReportPrintOptions Options;
};

TEST_F(ReportMailDialog, ThePrintDialogsEmailSendsThePdfNamedAfterTheDocument) {
  testing::TSmtpServer server(Dir, "starttls");
  ASSERT_TRUE(server.Ready);
  StoreSettings(server.Port, TMailSecurity::StartTLS);
  DriveToMail("manager@store.example");
  const std::vector<TReportPage> pages = testing::MailPages();
  ASSERT_TRUE(PrintReportPagesWithDialog(pages, Options));
  std::map<std::string, std::string> got = testing::ReadReceivedMail(Dir);
  EXPECT_EQ(got["To"], "manager@store.example");
  EXPECT_EQ(got["Cc"], "owner@store.example");
  EXPECT_EQ(got["Subject"], "Monthly Sales");
  EXPECT_EQ(got["Attachment"], "Monthly Sales.pdf application/pdf");
  ASSERT_TRUE(WriteReportPdf(Dir / "device.pdf", pages, "Monthly Sales"));
  // The extracted text is compared, not the bytes, with a file written directly by the PDF device
  // from the same pages.
  EXPECT_EQ(RunTool("pdftotext '" + (Dir / "out/Monthly Sales.pdf") + "' -"),
            RunTool("pdftotext '" + (Dir / "device.pdf") + "' -"));
}

TEST_F(ReportMailDialog, AnInjectedAddressKeepsTheDialogOpenWithTheReason) {
  // The listener is a temporary and is gone after this statement. A port number is enough, because
  // accept() only checks the message and sends nothing.
  StoreSettings(testing::TListener().Port, TMailSecurity::StartTLS);
  TReportMailDialog dialog("Report", LoadReportMailSettings(Registry, Options.MailSettingsKey, &Secrets));
  Find<QLineEdit>(&dialog, "To")->setText("a@b\r\nBcc: c@d");
  dialog.show();
  // The script answers the warning box that accept() opens, which would otherwise block the test.
  // Nothing pending at the end proves that the warning did appear.
  TDialogScript script;
  script.Expect("not valid", TDialogAnswer::Ok);
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(script.Pending(), 0u);
  // The password box shows stars only.
  TReportMailSettingsDialog settings(dialog.Settings());
  EXPECT_EQ(Find<QLineEdit>(&settings, "Password")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Find<QLineEdit>(&settings, "Password")->displayText().toStdString().find(testing::kPassword),
            std::string::npos);
}

TEST_F(ReportMailDialog, SettingsChangedInTheDialogAreKeptAndThePasswordGoesToTheSecrets) {
  testing::TSmtpServer server(Dir, "starttls");
  ASSERT_TRUE(server.Ready);
  StoreSettings(server.Port, TMailSecurity::StartTLS);
  Secrets.Store.clear();  // the password is typed in the settings window
  DriveNextModal([this](QWidget* print) {
    Find<QRadioButton>(print, "ToMail")->setChecked(true);
    DriveNextModal([](QWidget* mail) {
      Find<QLineEdit>(mail, "To")->setText("manager@store.example");
      // Queued before the click, since click() returns only after the settings dialog has closed.
      DriveNextModal([mail](QWidget* settings) {
        ASSERT_EQ(settings->objectName().toStdString(), "MailSettingsDialog");
        Find<QLineEdit>(settings, "Password")->setText(testing::kPassword);
        Find<QLineEdit>(settings, "Sender")->setText("office@store.example");
        static_cast<QDialog*>(settings)->accept();
        // This runs inside the settings dialog's event loop, before the button's handler has
        // copied the new settings. The handler still finishes before the mail dialog's exec()
        // returns, so the send uses the new sender and password.
        static_cast<QDialog*>(mail)->accept();
      });
      Find<QPushButton>(mail, "SettingsButton")->click();
    });
    static_cast<QDialog*>(print)->accept();
  });
  ASSERT_TRUE(PrintReportPagesWithDialog(testing::MailPages(), Options));
  EXPECT_EQ(testing::ReadReceivedMail(Dir)["From"], "office@store.example");
  EXPECT_EQ(Registry.ReadString(Options.MailSettingsKey, "Sender"), "office@store.example");
  // The secrets are filed under the normalized form of the key, so the lookup has to normalize it
  // as well.
  EXPECT_EQ(Secrets.Store[TUserRegistry::NormalKey(Options.MailSettingsKey)], testing::kPassword);
  // Reads the whole registry file as raw text, so a password stored under whatever value name
  // would be found.
  std::ifstream file(Dir / "registry");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}).find(testing::kPassword), std::string::npos);
}

TEST_F(ReportMailDialog, CancelStopsASendThatWaitsForTheServer) {
  testing::TListener silent;  // takes the connection and never greets
  StoreSettings(silent.Port, TMailSecurity::None);
  DriveToMail("manager@store.example", [](QWidget* progress) {
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->objectName().toStdString(), "MailProgress");
    Find<QPushButton>(progress, "Cancel")->click();
  });
  // A cancelled send makes the print call return false, and SendByMail opens no error box for it,
  // so no further step is queued.
  EXPECT_FALSE(PrintReportPagesWithDialog(testing::MailPages(), Options));
}

}  // namespace
}  // namespace norvex
