/*
 * Runs ConnectToMailServer against scripted loopback servers and CheckAndLoadPOP3Settings against
 * a table of settings. A recording TMailProgress takes the place of the window, so a case can
 * compare the exact order of messages, event pumps and waits, and the retry waits take no time.
 * The resolver's look-up count shows how many attempts were made.
 */
#include "hq/mail/mailbox_connect.h"

#include <gtest/gtest.h>

#include "hq/mail/mail_test_peers.h"

namespace norvex {
namespace {

using mailtest::TFakePeer;
using mailtest::TFakePop3Server;

// A distinctive value, so that finding it in an error text means the password leaked there.
constexpr const char* kSecret = "Hidden-Pa55word";

// Records everything the pass shows, in order; the sleeper only records.
struct TScriptedProgress : TMailProgress {
  std::vector<std::string> Events;
  void ShowStatus(const std::string& text) override { Events.push_back("status: " + text); }
  void ShowError(const std::string& text) override { Events.push_back("error: " + text); }
  void ShowInformation(const std::string& text) override { Events.push_back("info: " + text); }
  void ProcessMessages() override { Events.push_back("pump"); }
  void Sleep(int ms) override { Events.push_back("sleep " + std::to_string(ms)); }
};

// The events of `count` failures that are retried: Retries(2) gives status, pump and sleep for
// attempt 1, then the same for attempt 2, six entries. The wording and the 1000 ms are written out
// here, so a change to either in the code under test fails the comparison.
std::vector<std::string> Retries(int count) {
  std::vector<std::string> events;
  for (int i = 1; i <= count; ++i) {
    events.push_back("status: Error: cannot connect to mail server.  Retrying..." + std::to_string(i) +
                     " times");
    events.push_back("pump");
    events.push_back("sleep 1000");
  }
  return events;
}

TEST(ConnectToMailServer, AttemptsAndMessages) {
  TFakePop3Server refusing([](TFakePeer& peer, TFakePop3Server& s) {
    std::string line;
    // The greeting and USER are accepted and only PASS is refused, so the client has to report
    // LoginRefused and not a general failure.
    if (peer.Send("+OK\r\n") && s.Expect(peer, line) && peer.Send("+OK\r\n") && s.Expect(peer, line)) {
      peer.Send("-ERR [AUTH] Authentication failed.\r\n");
    }
    peer.WaitForClose();
  });
  TFakePop3Server accepting([](TFakePeer& peer, TFakePop3Server& s) {
    if (s.Login(peer)) peer.WaitForClose();
  });
  struct Case {
    const char* label;
    std::string host;
    uint16_t port;
    bool connected;
    TPop3ErrorKind kind;
    // One look-up is expected per attempt: 1 where the first result ends the loop, 5 for the
    // closed port.
    int lookups;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"a wrong password", "mail.example", refusing.Port(), false, TPop3ErrorKind::LoginRefused, 1,
       {std::string("error: ") + kLoginRefusedText}},
      {"a name that does not resolve", "no-such-host.invalid", accepting.Port(), false,
       TPop3ErrorKind::HostNotFound, 1, {std::string("error: ") + kHostNotFoundText}},
      {"a closed port", "mail.example", mailtest::FreePort(), false, TPop3ErrorKind::Other, 5, Retries(5)},
      {"a server that answers", "mail.example", accepting.Port(), true, TPop3ErrorKind::None, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new resolver starts the count at zero for each case; the function from Get() shares that
    // counter, so look-ups made inside the client show up here.
    mailtest::TLoopbackResolver resolver;
    TPop3Options o;
    o.Connection.Host = c.host;
    o.Connection.Port = c.port;
    o.Connection.Resolve = resolver.Get();
    o.Connection.TimeoutMs = 2000;
    o.User = "store";
    o.Password = kSecret;
    TPop3Client client(o);
    TScriptedProgress progress;
    EXPECT_EQ(ConnectToMailServer(client, progress), c.connected);
    EXPECT_EQ(client.LastError().Kind, c.kind);
    EXPECT_EQ(*resolver.Calls, c.lookups);
    EXPECT_EQ(progress.Events, c.events);
    EXPECT_EQ(client.LastError().Text.find(kSecret), std::string::npos);
    // Closing from this side lets a script blocked in WaitForClose return, and the server's
    // destructor has to join that thread.
    client.Disconnect();
  }
}

TEST(ConnectToMailServer, Settings) {
  struct Case {
    TMailSettings settings;
    // The port and tls columns are compared only when ok is true; the refused rows just fill them
    // with 0 and false.
    bool ok;
    uint16_t port;
    bool tls;
  };
  const Case cases[] = {
      {{"pop.example", "u", "p", "SSL", ""}, true, 995, true},
      {{"pop.example", "u", "p", "ssl", ""}, true, 110, false},
      {{"pop.example", "u", "p", "", ""}, true, 110, false},
      {{"", "u", "p", "SSL", ""}, false, 0, false},
      {{"pop.example", "", "p", "SSL", ""}, false, 0, false},
      {{"pop.example", "u", "", "SSL", ""}, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.Server + "/" + c.settings.Username + "/" + c.settings.PortType);
    TScriptedProgress progress;
    const std::optional<TPop3Options> o = CheckAndLoadPOP3Settings(c.settings, progress);
    ASSERT_EQ(o.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(progress.Events, (std::vector<std::string>{std::string("info: ") + kSettingsMissingText}));
      continue;
    }
    EXPECT_TRUE(progress.Events.empty());
    EXPECT_EQ(o->Connection.Port, c.port);
    EXPECT_EQ(o->Connection.ImplicitTls, c.tls);
    EXPECT_EQ(o->Connection.Host, "pop.example");
  }
}

}  // namespace
}  // namespace norvex
