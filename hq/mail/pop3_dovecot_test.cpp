#include <gtest/gtest.h>

#include "hq/mail/mail_test_peers.h"
#include "hq/mail/mailbox_connect.h"
#include "hq/mail/pop3_client.h"

namespace norvex {
namespace {

constexpr const char* kPassword = "Dove-Secret-77";

// Three mails, the second and third with lines that start with dots (stuffed on the wire).
const std::string kMails[] = {
    "From: store1@example.com\r\nSubject: Store Data\r\n\r\nfirst\r\n",
    "From: store2@example.com\r\nSubject: two\r\n\r\n.\r\n..\r\n.hidden\r\n...three dots\r\nend\r\n",
    "From: store3@example.com\r\nSubject: three\r\n\r\n" + std::string(100000, 'z') + "\r\n.x\r\n",
};

struct TRecordingProgress : TMailProgress {
  std::vector<std::string> Events;
  void ShowStatus(const std::string& t) override { Events.push_back(t); }
  void ShowError(const std::string& t) override { Events.push_back(t); }
  void ShowInformation(const std::string& t) override { Events.push_back(t); }
  void ProcessMessages() override {}
  void Sleep(int) override { Events.push_back("sleep"); }
};

class Pop3Dovecot : public mailtest::DovecotSuite {
 protected:
  static void SetUpTestSuite() { StartDovecot(kPassword); }
  void TearDown() override {
    // The password appears in no log line of the server.
    EXPECT_EQ(Server->Log().find(kPassword), std::string::npos);
  }

  static TPop3Options Options(const std::string& user, bool tls) {
    TPop3Options o;
    o.Connection.Host = tls ? "localhost" : "127.0.0.1";
    o.Connection.Port = tls ? Server->Pop3sPort() : Server->Pop3Port();
    o.Connection.ImplicitTls = tls;
    o.Connection.CaFile = Server->Folder() + "/ca.pem";
    o.Connection.Resolve = mailtest::TLoopbackResolver().Get();
    o.Connection.TimeoutMs = 5000;
    o.User = user;
    o.Password = kPassword;
    return o;
  }

  static void MailboxCommands(const std::string& user, bool tls);
};

// STAT, UIDL, RETR byte for byte, NOOP; DELE kept by a dropped connection and carried out by QUIT.
void Pop3Dovecot::MailboxCommands(const std::string& user, bool tls) {
  {
    for (int i = 0; i < 3; ++i) Server->Deliver(user, "100" + std::to_string(i) + ".M1P1.test", kMails[i]);

    TPop3Client client(Options(user, tls));
    ASSERT_TRUE(client.Connect()) << client.LastError().Text;
    uint32_t count = 0;
    uint64_t size = 0;
    ASSERT_TRUE(client.Stat(count, size)) << client.LastError().Text;
    EXPECT_EQ(count, 3u);
    std::vector<std::pair<uint32_t, std::string>> ids;
    ASSERT_TRUE(client.Uidl(ids)) << client.LastError().Text;
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_NE(ids[0].second, ids[1].second);
    std::vector<std::string> got(3);
    for (uint32_t n = 1; n <= 3; ++n) {
      ASSERT_TRUE(client.Retrieve(n, got[n - 1])) << client.LastError().Text;
    }
    // The order of the mails is the server's; each comes back byte for byte.
    std::vector<std::string> expected(std::begin(kMails), std::end(kMails));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_TRUE(client.Noop());

    // DELE, then the connection drops: nothing is deleted.
    ASSERT_TRUE(client.Delete(1));
    client.Disconnect();
    ASSERT_TRUE(client.Connect()) << client.LastError().Text;
    ASSERT_TRUE(client.Stat(count, size));
    EXPECT_EQ(count, 3u);

    // DELE, then QUIT: the message is gone.
    ASSERT_TRUE(client.Delete(2));
    ASSERT_TRUE(client.Quit());
    ASSERT_TRUE(client.Connect()) << client.LastError().Text;
    ASSERT_TRUE(client.Stat(count, size));
    EXPECT_EQ(count, 2u);
    std::vector<std::string> left(2);
    ASSERT_TRUE(client.Retrieve(1, left[0]));
    ASSERT_TRUE(client.Retrieve(2, left[1]));
    EXPECT_EQ(std::count(left.begin(), left.end(), got[1]), 0);
    EXPECT_TRUE(client.Quit());
    EXPECT_EQ(Server->MailCount(user), 2u);
  }
}

TEST_F(Pop3Dovecot, MailboxCommandsPlain) { MailboxCommands("user1", false); }

TEST_F(Pop3Dovecot, MailboxCommandsTls) { MailboxCommands("user2", true); }

TEST_F(Pop3Dovecot, WrongPasswordIsOneAttempt) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    TPop3Options o = Options("user3", tls);
    o.Password = "not-the-password";
    TPop3Client client(o);
    TRecordingProgress progress;
    EXPECT_FALSE(ConnectToMailServer(client, progress));
    EXPECT_EQ(client.LastError().Kind, TPop3ErrorKind::LoginRefused);
    EXPECT_EQ(progress.Events, (std::vector<std::string>{kLoginRefusedText}));
    EXPECT_EQ(client.LastError().Text.find("not-the-password"), std::string::npos);
  }
}

// A certificate that cannot be verified ends the attempt before USER: the server sees no login at all.
TEST_F(Pop3Dovecot, UnverifiedCertificatesRefusedBeforeLogin) {
  struct Case {
    const char* label;
    std::string host;
    bool trusted;
  };
  const Case cases[] = {
      {"a CA not trusted", "localhost", false},
      {"a certificate for localhost reached as 127.0.0.1", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TPop3Options o = Options("user4", true);
    o.Connection.Host = c.host;
    if (!c.trusted) o.Connection.CaFile.clear();
    TPop3Client client(o);
    TRecordingProgress progress;
    EXPECT_FALSE(ConnectToMailServer(client, progress));
    EXPECT_EQ(client.LastError().Kind, TPop3ErrorKind::CertificateRefused) << client.LastError().Text;
    EXPECT_EQ(progress.Events, (std::vector<std::string>{kCertificateRefusedText}));
  }
  // Give the login process a moment to write its line about the dropped connections.
  for (int i = 0; i < 40 && Server->Log().find("user4") == std::string::npos &&
                  Server->Log().find("no auth attempts") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Server->Log().find("user=<user4>"), std::string::npos) << Server->Log();
}

}  // namespace
}  // namespace norvex
