/*
 * Tests mail sending below the dialogs: delivery in each security mode, refusals, header encoding
 * and the settings store. The fixture builds one valid message and matching settings, and each
 * test changes just what it is about. Outcomes are read from what the server leaves behind, namely
 * the received mail and the login log, besides the error string, where empty means success.
 * Refusal tests also look for the password in the error text. The encoding and store tests need no
 * server and so do not use the fixture.
 */
#include "platform/report/widgets/report_mail.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/storage/file_test_support.h"
#include "hq/mail/mail_test_peers.h"
#include "norvex_source_dir.h"
#include "platform/base/user_registry.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/widgets/mail_test_server.h"

namespace norvex {
namespace {

using testing::RunTool;
using testing::HaveServer;
using testing::kPassword;
using testing::kScriptDir;
using testing::kUser;
using testing::MailPages;
using testing::ReadReceivedMail;
using testing::TListener;
using testing::TSmtpServer;

class ReportMail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveServer()) GTEST_SKIP() << "python3-aiosmtpd is installed by scripts/install-deps";
    mailtest::MakeTestCertificates(Dir.Path());
    Pdf = WriteReportPdfBytes(MailPages(), "Report");
    // Without a PDF the delivery tests would have nothing meaningful to compare, so the test stops
    // here.
    ASSERT_FALSE(Pdf.empty());
  }

  TReportMailSettings Settings(uint16_t port, TMailSecurity security) {
    TReportMailSettings s;
    s.Host = "localhost";
    s.Port = port;
    s.Security = security;
    s.User = kUser;
    s.Password = kPassword;
    s.Sender = "reports@store.example";
    // The server's certificate comes from the test CA, so a client can verify it only when given
    // this file. Clearing the field is how the untrusted case is made.
    s.CAFile = Dir / "ca.pem";
    return s;
  }

  TReportMailMessage Message() {
    TReportMailMessage m;
    m.To = {"manager@store.example"};
    m.Cc = {"owner@store.example", "books@store.example"};
    // The umlauts and the dash are outside ASCII, so the subject has to survive encoding on the
    // way out and decoding on the way back.
    m.Subject = "Umsätze März – Report";
    m.Body = "The report is attached.\nRegards";
    m.AttachmentName = "Report.pdf";
    m.Attachment = Pdf;
    return m;
  }

  std::map<std::string, std::string> Received() { return ReadReceivedMail(Dir); }

  // A log that does not exist reads as an empty string, so an empty result means that no login was
  // recorded, whether or not the file was made.
  std::string AuthLog() {
    std::ifstream in(Dir / "auth.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TTempDir Dir;
  std::string Pdf;
};

struct TSecurityCase {
  const char* Mode;
  TMailSecurity Security;
  const char* Auth;  // what the server's login log must hold afterwards
};

// The parameter pairs a server mode with the client's setting, so one test body covers each kind
// of connection.
class ReportMailSecurity : public ReportMail, public ::testing::WithParamInterface<TSecurityCase> {};

TEST_P(ReportMailSecurity, DeliversTheReportAsItsPdfAttachment) {
  const TSecurityCase& c = GetParam();
  TSmtpServer server(Dir, c.Mode);
  ASSERT_TRUE(server.Ready);
  EXPECT_EQ(SendReportMail(Settings(server.Port, c.Security), Message()), "");
  // Security None never sends the login, although a user and password are set.
  EXPECT_EQ(AuthLog(), c.Auth);

  std::map<std::string, std::string> got = Received();
  EXPECT_EQ(got["Messages"], "1");
  EXPECT_EQ(got["From"], "reports@store.example");
  EXPECT_EQ(got["To"], "manager@store.example");
  EXPECT_EQ(got["Cc"], "owner@store.example, books@store.example");
  EXPECT_EQ(got["Subject"], "Umsätze März – Report");
  EXPECT_FALSE(got["Date"].empty());
  EXPECT_NE(got["Message-ID"].find("@store.example>"), std::string::npos);
  // The bar stands for the line break in the body, which the reader of received mail reports as
  // one line.
  EXPECT_EQ(got["Body"], "The report is attached.|Regards");
  EXPECT_EQ(got["Attachment"], "Report.pdf application/pdf");

  // The attachment is the PDF device's output: poppler reads it, with the same text as the device's file.
  const std::string received = Dir / "out/Report.pdf";
  ASSERT_TRUE(WriteReportPdf(Dir / "device.pdf", MailPages(), "Report"));
  int status = -1;
  // The search text includes pdfinfo's column padding, so the number of blanks before the 2
  // matters.
  EXPECT_NE(RunTool("pdfinfo '" + received + "'", &status).find("Pages:           2"), std::string::npos);
  EXPECT_EQ(status, 0);
  const std::string text = RunTool("pdftotext '" + received + "' -");
  EXPECT_NE(text.find("Grand total 1234.50"), std::string::npos);
  EXPECT_EQ(text, RunTool("pdftotext '" + (Dir / "device.pdf") + "' -"));
}

// The last field is the expected login log: one successful login with STARTTLS and TLS, and
// nothing for the plain server. The mode also names the test, as in Modes/starttls.
INSTANTIATE_TEST_SUITE_P(Modes, ReportMailSecurity,
                         ::testing::Values(TSecurityCase{"starttls", TMailSecurity::StartTLS, "reports ok\n"},
                                           TSecurityCase{"tls", TMailSecurity::TLS, "reports ok\n"},
                                           TSecurityCase{"plain", TMailSecurity::None, ""}),
                         [](const auto& info) { return std::string(info.param.Mode); });

TEST_F(ReportMail, AWrongPasswordGivesTheServersReplyAndNeverThePassword) {
  TSmtpServer server(Dir, "starttls");
  ASSERT_TRUE(server.Ready);
  TReportMailSettings s = Settings(server.Port, TMailSecurity::StartTLS);
  // The wrong password contains the right one, so the searches below would catch either of them in
  // the error or the server's log.
  s.Password = "Wrong-" + std::string(kPassword);
  const std::string error = SendReportMail(s, Message());
  // 535 is the SMTP reply code for failed authentication; finding it shows that the server's own
  // answer reaches the user.
  EXPECT_NE(error.find("535"), std::string::npos) << error;
  EXPECT_EQ(error.find(s.Password), std::string::npos);
  EXPECT_EQ(error.find(kPassword), std::string::npos);
  EXPECT_EQ(Received()["Messages"], "0");
  std::ifstream log(Dir / "server.log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}).find(kPassword), std::string::npos);
}

// A suite of its own, because the plain mode has no certificate to refuse and so is not among its
// values.
class ReportMailUntrusted : public ReportMail, public ::testing::WithParamInterface<TSecurityCase> {};

TEST_P(ReportMailUntrusted, TheCertificateIsRefusedBeforeTheLogin) {
  const TSecurityCase& c = GetParam();
  TSmtpServer server(Dir, c.Mode);
  ASSERT_TRUE(server.Ready);
  TReportMailSettings s = Settings(server.Port, c.Security);
  s.CAFile.clear();  // the test CA is in no store the client trusts
  const std::string error = SendReportMail(s, Message());
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find(kPassword), std::string::npos);
  // An empty login log is the point of the test: the refusal has to come during the TLS handshake,
  // before the user and password are sent.
  EXPECT_EQ(AuthLog(), "");
  EXPECT_EQ(Received()["Messages"], "0");
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportMailUntrusted,
                         ::testing::Values(TSecurityCase{"starttls", TMailSecurity::StartTLS, ""},
                                           TSecurityCase{"tls", TMailSecurity::TLS, ""}),
                         [](const auto& info) { return std::string(info.param.Mode); });

// Falling back to an unencrypted connection would deliver the mail here, since the server accepts
// a plain login. The empty log and the count of 0 show that the client gave up instead.
TEST_F(ReportMail, StartTlsChosenIsRequiredOfTheServer) {
  TSmtpServer server(Dir, "plain");  // offers no STARTTLS, and a login in the clear
  ASSERT_TRUE(server.Ready);
  const std::string error = SendReportMail(Settings(server.Port, TMailSecurity::StartTLS), Message());
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find(kPassword), std::string::npos);
  EXPECT_EQ(AuthLog(), "");
  EXPECT_EQ(Received()["Messages"], "0");
}

TEST_F(ReportMail, HeaderInjectionAndBadAddressesAreRefusedBeforeConnecting) {
  // Each change is applied to a fresh valid message and settings, so the refusal can come only
  // from that one change.
  struct Case {
    const char* what;
    std::function<void(TReportMailSettings&, TReportMailMessage&)> change;
  };
  // The NUL address needs its explicit length: 3 characters, the NUL and 3 more make 7. Built from
  // a plain C string it would end at the NUL and become the valid a@b. The last case is one byte
  // over the limit, the smallest attachment that must be refused.
  const Case cases[] = {
      {"Bcc in To", [](auto&, auto& m) { m.To = {"a@b\r\nBcc: c@d"}; }},
      {"LF in Cc", [](auto&, auto& m) { m.Cc = {"a@b\nX: y"}; }},
      {"NUL in To", [](auto&, auto& m) { m.To = {std::string("a@b\0c@d", 7)}; }},
      {"CR LF in subject", [](auto&, auto& m) { m.Subject = "Report\r\nBcc: c@d"; }},
      {"no domain", [](auto&, auto& m) { m.To = {"manager@"}; }},
      {"no local part", [](auto&, auto& m) { m.To = {"@store.example"}; }},
      {"two at signs", [](auto&, auto& m) { m.To = {"a@b@c"}; }},
      {"angle brackets", [](auto&, auto& m) { m.To = {"<a@b>"}; }},
      {"blank", [](auto&, auto& m) { m.To = {"a b@c"}; }},
      {"no recipient", [](auto&, auto& m) { m.To.clear(); }},
      {"bad sender", [](auto& s, auto&) { s.Sender = "reports@store.example\r\nBcc: x@y"; }},
      {"too large", [](auto&, auto& m) { m.Attachment.assign(ReportMailMaxAttachment + 1, 'x'); }},
  };
  // A real listening port, so that a connection attempt would succeed and be noticed; a closed
  // port would give an error too and hide the difference.
  TListener listener;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TReportMailSettings s = Settings(listener.Port, TMailSecurity::StartTLS);
    TReportMailMessage m = Message();
    c.change(s, m);
    const std::string error = SendReportMail(s, m);
    EXPECT_NE(error, "");
    // The error may quote the refused text, but it must not carry its line breaks along.
    EXPECT_EQ(error.find('\r'), std::string::npos);
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_FALSE(listener.Connected());
  }
}

TEST(ReportMailText, SubjectsAreEncodedWordsOnlyWhenNeeded) {
  struct Case {
    std::string subject;
    std::string encoded;
  };
  // Plain ASCII passes unchanged. "=?x?" is ASCII too, but it looks like the start of an encoded
  // word and must be encoded so that a reader does not try to decode it.
  const Case cases[] = {
      {"Report", "Report"},
      {"Umsätze", "=?UTF-8?B?VW1zw6R0emU=?="},
      {"=?x?", "=?UTF-8?B?PT94Pw==?="},
      // 44 ASCII bytes and a two-byte letter: the letter goes whole into the second word.
      {std::string(44, 'a') + "ä", "=?UTF-8?B?" + std::string("YWFh") + "" /* checked below */},
  };
  // Stops one short: the last case holds only the start of its expected text, and its two words
  // are checked separately below.
  for (size_t i = 0; i + 1 < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].subject);
    EXPECT_EQ(EncodeMailHeaderText(cases[i].subject), cases[i].encoded);
  }
  // An encoded word may have 75 characters. The frame "=?UTF-8?B?" and "?=" takes 12, which leaves
  // room for 60 of base64, or 45 bytes. The 44 letters and the two-byte one make 46, so a cut at
  // 45 would split the letter.
  const std::string split = EncodeMailHeaderText(cases[3].subject);
  const size_t fold = split.find("\r\n ");
  ASSERT_NE(fold, std::string::npos);
  // Skips the CR, LF and blank of the fold. The two bytes C3 A4 alone give w6Q= in base64.
  EXPECT_EQ(split.substr(fold + 3), "=?UTF-8?B?w6Q=?=");
  // The position of the fold is the length of the first word: 44 bytes give 60 base64 characters,
  // and with the frame 72.
  EXPECT_LE(fold, 75u);
}

// The settings store keeps everything but the password, which goes to the program's secrets.
class TMemorySecrets : public IReportMailSecrets {
 public:
  // An unknown key reads as an empty password, so a load under the wrong key would show up as a
  // mismatch.
  std::string ReadMailPassword(const std::string& key) override { return Store[key]; }
  void WriteMailPassword(const std::string& key, const std::string& password) override { Store[key] = password; }
  std::map<std::string, std::string> Store;
};

TEST(ReportMailSettingsStore, ThePasswordGoesToTheSecretsOnly) {
  test::TTempDir dir;
  TUserRegistry registry(dir / "registry");
  TMemorySecrets secrets;
  TReportMailSettings s;
  s.Host = "mail.store.example";
  s.Port = 465;
  s.Security = TMailSecurity::TLS;
  s.User = "reports";
  s.Password = kPassword;
  s.Sender = "reports@store.example";
  s.CAFile = "/etc/corvessa/ca.pem";
  SaveReportMailSettings(registry, "\\Software\\Test\\Mail", s, &secrets);
  std::ifstream file(dir / "registry");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}).find(kPassword), std::string::npos);
  // Loaded with other capitals than it was saved with. Both the registry and the key passed to the
  // secrets have to ignore case for the values and the password to come back.
  const TReportMailSettings back = LoadReportMailSettings(registry, "\\software\\test\\MAIL", &secrets);
  EXPECT_EQ(back.Host, s.Host);
  EXPECT_EQ(back.Port, 465);
  EXPECT_EQ(back.Security, TMailSecurity::TLS);
  EXPECT_EQ(back.User, s.User);
  EXPECT_EQ(back.Sender, s.Sender);
  EXPECT_EQ(back.CAFile, s.CAFile);
  EXPECT_EQ(back.Password, kPassword);
}

}  // namespace
}  // namespace norvex
