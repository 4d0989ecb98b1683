#include "hq/mail/pop3_client.h"

#include <gtest/gtest.h>

#include "hq/mail/mail_test_peers.h"

namespace norvex {
namespace {

using mailtest::TFakePeer;
using mailtest::TFakePop3Server;

constexpr const char* kSecret = "pa55-Secret-w0rd";

TPop3Options FakeOptions(uint16_t port) {
  TPop3Options o;
  o.Connection.Host = "127.0.0.1";
  o.Connection.Port = port;
  o.Connection.TimeoutMs = 500;
  o.User = "store";
  o.Password = kSecret;
  return o;
}

// Answers STAT, LIST and RETR of one message the way `list` and `retr` say; everything else "+OK".
// With `hangUp` the server closes after the RETR reply, otherwise it waits for the client to.
TFakePop3Server::TScript Mailbox(std::string list, std::string retr, bool hangUp = false) {
  return [list, retr, hangUp](TFakePeer& peer, TFakePop3Server& server) {
    if (!server.Login(peer)) return;
    std::string line;
    while (server.Expect(peer, line)) {
      if (line.rfind("LIST", 0) == 0) {
        peer.Send(list);
      } else if (line.rfind("RETR", 0) == 0) {
        peer.Send(retr);
        if (!hangUp) peer.WaitForClose();
        return;
      } else if (line == "STAT") {
        peer.Send("+OK 1 1024\r\n");
      } else {
        peer.Send("+OK\r\n");
      }
    }
  };
}

// Hostile replies over a plain or a TLS connection: each ends in an error, its memory bounded by the limits.
void HostileReplies(bool tls) {
  struct Case {
    const char* label;
    TFakePop3Server::TScript script;
    const char* expected;  // part of the error text
    bool retrSent;
    uint64_t cap = 32ull << 20;
  };
  const std::string body = "+OK\r\n" + std::string(2000, 'x') + "\r\n";
  std::string overCap = "+OK\r\n";
  for (int i = 0; i < 1100; ++i) overCap += std::string(1022, 'y') + "\r\n";  // 1.07 MiB
  const Case cases[] = {
      {"a status line of 1 MiB",
       [](TFakePeer& peer, TFakePop3Server&) {
         peer.Send("+OK " + std::string(1 << 20, 'g') + "\r\n");
         peer.WaitForClose();
       },
       "longer than allowed", false},
      {"a body without its terminator", Mailbox("+OK 1 1024\r\n", body, true), "closed the connection", true},
      {"a stall", Mailbox("+OK 1 1024\r\n", "+OK\r\nhalf a li"), "did not answer in time", true},
      {"a LIST of 33 MiB", Mailbox("+OK 1 34603008\r\n", ""), "larger than allowed", false},
      {"a RETR past the cap after a LIST of 1 KiB", Mailbox("+OK 1 1024\r\n", overCap), "larger than allowed",
       true, 1 << 20},
      {"a LIST for another message", Mailbox("+OK 2 10\r\n", ""), "unreadable LIST", false},
  };
  mailtest::TTempFolder certificates;
  if (tls) mailtest::MakeTestCertificates(certificates.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (tls ? " over TLS" : ""));
    TFakePop3Server server(c.script, tls ? certificates.Path() : "");
    TPop3Options options = FakeOptions(server.Port());
    options.MaxMessageBytes = c.cap;
    if (tls) {
      options.Connection.Host = "localhost";
      options.Connection.Resolve = mailtest::TLoopbackResolver().Get();
      options.Connection.ImplicitTls = true;
      options.Connection.CaFile = certificates / "ca.pem";
    }
    TPop3Client client(options);
    std::string message;
    const bool connected = client.Connect();
    EXPECT_FALSE(connected && client.Retrieve(1, message));
    EXPECT_EQ(client.LastError().Kind, TPop3ErrorKind::Other);
    EXPECT_NE(client.LastError().Text.find(c.expected), std::string::npos) << client.LastError().Text;
    EXPECT_TRUE(message.empty());
    client.Disconnect();
    bool retr = false;
    for (const std::string& line : server.Received()) retr = retr || line.rfind("RETR", 0) == 0;
    EXPECT_EQ(retr, c.retrSent);
  }
}

TEST(Pop3Client, HostileRepliesEndInErrors) { HostileReplies(false); }

TEST(Pop3Client, HostileRepliesOverTlsEndInErrors) { HostileReplies(true); }

// Fifty bytes of a greeting over five seconds: the client gives up once its time-out has passed since the
// line began, not at the first pause, so the server never gets to send them all.
TEST(Pop3Client, SlowlyFedLineEndsAtTheTimeOut) {
  auto sent = std::make_shared<std::atomic<int>>(0);
  TFakePop3Server server([sent](TFakePeer& peer, TFakePop3Server&) {
    for (int i = 0; i < 50 && peer.Send(i == 0 ? "+" : "K"); ++i) {
      ++*sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  TPop3Client client(FakeOptions(server.Port()));
  EXPECT_FALSE(client.Connect());
  EXPECT_NE(client.LastError().Text.find("did not answer in time"), std::string::npos)
      << client.LastError().Text;
  EXPECT_LT(*sent, 50);
}

TEST(Pop3Client, ErrToStatIsOther) {
  TFakePop3Server server([](TFakePeer& peer, TFakePop3Server& s) {
    std::string line;
    if (s.Login(peer) && s.Expect(peer, line)) peer.Send("-ERR mailbox locked\r\n");
    peer.WaitForClose();
  });
  TPop3Client client(FakeOptions(server.Port()));
  ASSERT_TRUE(client.Connect()) << client.LastError().Text;
  uint32_t count = 0;
  uint64_t size = 0;
  EXPECT_FALSE(client.Stat(count, size));
  EXPECT_EQ(client.LastError().Kind, TPop3ErrorKind::Other);
  EXPECT_NE(client.LastError().Text.find("mailbox locked"), std::string::npos);
}

// The multi-line reply is unstuffed and keeps its CR LF; a line of a lone dot ends it.
TEST(Pop3Client, RetrieveUnstuffsDots) {
  TFakePop3Server server(
      Mailbox("+OK 1 60\r\n", "+OK\r\nSubject: x\r\n\r\n..\r\n...two\r\n.three\r\nbare\nend\r\n.\r\n"));
  TPop3Client client(FakeOptions(server.Port()));
  ASSERT_TRUE(client.Connect()) << client.LastError().Text;
  std::string message;
  ASSERT_TRUE(client.Retrieve(1, message)) << client.LastError().Text;
  EXPECT_EQ(message, "Subject: x\r\n\r\n.\r\n..two\r\nthree\r\nbare\nend\r\n");
}

// The server refuses the password and even repeats it: the error text must not carry it.
TEST(Pop3Client, RefusedLoginAndThePasswordNeverShown) {
  TFakePop3Server server([](TFakePeer& peer, TFakePop3Server& s) {
    std::string line;
    if (peer.Send("+OK\r\n") && s.Expect(peer, line) && peer.Send("+OK\r\n") && s.Expect(peer, line)) {
      peer.Send("-ERR [AUTH] wrong password: " + line.substr(5) + "\r\n");
    }
    peer.WaitForClose();
  });
  TPop3Client client(FakeOptions(server.Port()));
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastError().Kind, TPop3ErrorKind::LoginRefused);
  EXPECT_NE(client.LastError().Text.find("wrong password"), std::string::npos);
  EXPECT_EQ(client.LastError().Text.find(kSecret), std::string::npos) << client.LastError().Text;
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"USER store", std::string("PASS ") + kSecret}));
}

TEST(Pop3Client, ErrToUserIsARefusedLogin) {
  TFakePop3Server server([](TFakePeer& peer, TFakePop3Server& s) {
    std::string line;
    if (peer.Send("+OK\r\n") && s.Expect(peer, line)) peer.Send("-ERR no such user\r\n");
    peer.WaitForClose();
  });
  TPop3Client client(FakeOptions(server.Port()));
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastError().Kind, TPop3ErrorKind::LoginRefused);
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"USER store"}));
}

// Two addresses for one name, the first refusing: the second is used.
TEST(Pop3Client, EveryAddressIsTried) {
  TFakePop3Server server([](TFakePeer& peer, TFakePop3Server& s) {
    if (s.Login(peer)) peer.WaitForClose();
  });
  TPop3Options o = FakeOptions(server.Port());
  o.Connection.Host = "mail.example";
  const uint16_t closed = mailtest::FreePort();
  o.Connection.Resolve = [&](const std::string&, uint16_t port, std::vector<sockaddr_storage>& out) {
    for (const uint16_t p : {closed, port}) {
      sockaddr_storage s{};
      auto* a = reinterpret_cast<sockaddr_in*>(&s);
      a->sin_family = AF_INET;
      a->sin_port = htons(p);
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      out.push_back(s);
    }
    return 0;
  };
  TPop3Client client(o);
  EXPECT_TRUE(client.Connect()) << client.LastError().Text;
}

}  // namespace
}  // namespace norvex
