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

namespace norvex {
namespace {

using testing::RunTool;

const std::string kScriptDir = std::string(NORVEX_SOURCE_DIR) + "/platform/report/widgets/";
constexpr const char* kUser = "reports";
constexpr const char* kPassword = "s3cret-Pa55";

bool HaveServer() { return RunTool("/usr/bin/python3 -c 'import aiosmtpd' && echo yes") == "yes\n"; }

std::vector<TReportPage> MailPages() {
  std::vector<TReportPage> pages(2);
  for (int i = 0; i < 2; ++i) {
    pages[i].Width = 215900;
    pages[i].Height = 279401;
    pages[i].PaperName = "Letter";
    TReportDrawOp op;
    op.Left = 20000;
    op.Top = 20000 + i * 10000;
    op.Width = 150000;
    op.Height = 8000;
    op.Text = i == 0 ? "Monthly sales by store" : "Grand total 1234.50";
    pages[i].Ops.push_back(op);
  }
  return pages;
}

// aiosmtpd on a free loopback port, storing what it receives in a maildir of the test's folder.
class TSmtpServer {
 public:
  TSmtpServer(const test::TTempDir& dir, const std::string& mode) : FMaildir(dir / "maildir") {
    Port = mailtest::FreePort();
    std::vector<std::string> args = {"/usr/bin/python3", kScriptDir + "smtp_test_server.py", std::to_string(Port),
                                     FMaildir, mode};
    if (mode != "plain") {
      for (const std::string& a : {dir / "cert.pem", dir / "key.pem", std::string(kUser), std::string(kPassword)}) {
        args.push_back(a);
      }
    }
    FPid = mailtest::Spawn(args, dir / "server.log", &FInput);
    Ready = FPid > 0 && mailtest::WaitForPort(Port);
  }
  ~TSmtpServer() {
    if (FInput >= 0) close(FInput);
    mailtest::Stop(FPid);
  }

  uint16_t Port = 0;
  bool Ready = false;

 private:
  std::string FMaildir;
  pid_t FPid = -1;
  int FInput = -1;
};

class ReportMail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveServer()) GTEST_SKIP() << "python3-aiosmtpd is installed by scripts/install-deps";
    mailtest::MakeTestCertificates(Dir.Path());
    Pdf = WriteReportPdfBytes(MailPages(), "Report");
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
    s.CAFile = Dir / "ca.pem";
    return s;
  }

  TReportMailMessage Message() {
    TReportMailMessage m;
    m.To = {"manager@store.example"};
    m.Cc = {"owner@store.example", "books@store.example"};
    m.Subject = "Umsätze März – Report";
    m.Body = "The report is attached.\nRegards";
    m.AttachmentName = "Report.pdf";
    m.Attachment = Pdf;
    return m;
  }

  // What Python's email package reads from the stored message, header by header.
  std::map<std::string, std::string> Received() {
    std::filesystem::create_directory(Dir / "out");
    std::istringstream lines(RunTool("/usr/bin/python3 " + kScriptDir + "read_mail_test_fixture.py '" +
                                     (Dir / "maildir") + "' '" + (Dir / "out") + "'"));
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) fields[line.substr(0, colon)] += line.substr(colon + 2);
    }
    return fields;
  }

  std::string AuthLog() {
    std::ifstream in(Dir / "auth.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TTempDir Dir;
  std::string Pdf;
};

TEST_F(ReportMail, EachSecurityDeliversTheReportAsItsPdfAttachment) {
  struct Case {
    const char* mode;
    TMailSecurity security;
    const char* auth;  // what the server's login log must hold afterwards
  };
  const Case cases[] = {{"starttls", TMailSecurity::StartTLS, "reports ok\n"},
                        {"tls", TMailSecurity::TLS, "reports ok\n"},
                        {"plain", TMailSecurity::None, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove_all(Dir / "maildir");
    std::filesystem::remove_all(Dir / "out");
    std::filesystem::remove(Dir / "auth.log");
    TSmtpServer server(Dir, c.mode);
    ASSERT_TRUE(server.Ready);
    EXPECT_EQ(SendReportMail(Settings(server.Port, c.security), Message()), "");
    // Security None never sends the login, although a user and password are set.
    EXPECT_EQ(AuthLog(), c.auth);

    std::map<std::string, std::string> got = Received();
    EXPECT_EQ(got["Messages"], "1");
    EXPECT_EQ(got["From"], "reports@store.example");
    EXPECT_EQ(got["To"], "manager@store.example");
    EXPECT_EQ(got["Cc"], "owner@store.example, books@store.example");
    EXPECT_EQ(got["Subject"], "Umsätze März – Report");
    EXPECT_FALSE(got["Date"].empty());
    EXPECT_NE(got["Message-ID"].find("@store.example>"), std::string::npos);
    EXPECT_EQ(got["Body"], "The report is attached.|Regards");
    EXPECT_EQ(got["Attachment"], "Report.pdf application/pdf");

    // The attachment is the PDF device's output: poppler reads it, with the same text as the device's file.
    const std::string received = Dir / "out/Report.pdf";
    ASSERT_TRUE(WriteReportPdf(Dir / "device.pdf", MailPages(), "Report"));
    int status = -1;
    EXPECT_NE(RunTool("pdfinfo '" + received + "'", &status).find("Pages:           2"), std::string::npos);
    EXPECT_EQ(status, 0);
    const std::string text = RunTool("pdftotext '" + received + "' -");
    EXPECT_NE(text.find("Grand total 1234.50"), std::string::npos);
    EXPECT_EQ(text, RunTool("pdftotext '" + (Dir / "device.pdf") + "' -"));
  }
}

TEST_F(ReportMail, AWrongPasswordGivesTheServersReplyAndNeverThePassword) {
  TSmtpServer server(Dir, "starttls");
  ASSERT_TRUE(server.Ready);
  TReportMailSettings s = Settings(server.Port, TMailSecurity::StartTLS);
  s.Password = "Wrong-" + std::string(kPassword);
  const std::string error = SendReportMail(s, Message());
  EXPECT_NE(error.find("535"), std::string::npos) << error;
  EXPECT_EQ(error.find(s.Password), std::string::npos);
  EXPECT_EQ(error.find(kPassword), std::string::npos);
  EXPECT_EQ(Received()["Messages"], "0");
  std::ifstream log(Dir / "server.log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}).find(kPassword), std::string::npos);
}

TEST_F(ReportMail, AnUntrustedCertificateIsRefusedBeforeTheLogin) {
  for (TMailSecurity security : {TMailSecurity::StartTLS, TMailSecurity::TLS}) {
    SCOPED_TRACE(static_cast<int>(security));
    TSmtpServer server(Dir, security == TMailSecurity::TLS ? "tls" : "starttls");
    ASSERT_TRUE(server.Ready);
    TReportMailSettings s = Settings(server.Port, security);
    s.CAFile.clear();  // the test CA is in no store the client trusts
    const std::string error = SendReportMail(s, Message());
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find(kPassword), std::string::npos);
    EXPECT_EQ(AuthLog(), "");
  }
  EXPECT_EQ(Received()["Messages"], "0");
}

// A socket that listens but never accepts: whatever connects to it waits in its queue.
class TListener {
 public:
  TListener() {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FSocket, 4);
    socklen_t len = sizeof a;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
  ~TListener() { close(FSocket); }
  bool Connected() {
    const int s = accept(FSocket, nullptr, nullptr);
    if (s >= 0) close(s);
    return s >= 0;
  }
  uint16_t Port = 0;

 private:
  int FSocket = -1;
};

TEST_F(ReportMail, HeaderInjectionAndBadAddressesAreRefusedBeforeConnecting) {
  struct Case {
    const char* what;
    std::function<void(TReportMailSettings&, TReportMailMessage&)> change;
  };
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
  TListener listener;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TReportMailSettings s = Settings(listener.Port, TMailSecurity::StartTLS);
    TReportMailMessage m = Message();
    c.change(s, m);
    const std::string error = SendReportMail(s, m);
    EXPECT_NE(error, "");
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
  const Case cases[] = {
      {"Report", "Report"},
      {"Umsätze", "=?UTF-8?B?VW1zw6R0emU=?="},
      {"=?x?", "=?UTF-8?B?PT94Pw==?="},
      // 44 ASCII bytes and a two-byte letter: the letter goes whole into the second word.
      {std::string(44, 'a') + "ä", "=?UTF-8?B?" + std::string("YWFh") + "" /* checked below */},
  };
  for (size_t i = 0; i + 1 < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].subject);
    EXPECT_EQ(EncodeMailHeaderText(cases[i].subject), cases[i].encoded);
  }
  const std::string split = EncodeMailHeaderText(cases[3].subject);
  const size_t fold = split.find("\r\n ");
  ASSERT_NE(fold, std::string::npos);
  EXPECT_EQ(split.substr(fold + 3), "=?UTF-8?B?w6Q=?=");
  EXPECT_LE(fold, 75u);
}

// The settings store keeps everything but the password, which goes to the program's secrets.
class TMemorySecrets : public IReportMailSecrets {
 public:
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
