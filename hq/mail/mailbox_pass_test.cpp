/*
 * Checks CheckForMail from the outside: the messages it shows, the batches it runs and the mails
 * left in the mailbox afterwards. The MailboxPass tests deliver mails to a Dovecot server shared
 * by the suite, while the MailboxPassSessions tests script a fake POP3 server to get a dropped
 * connection and a refused command at a chosen moment. In both, TRecordingProgress turns what the
 * pass shows into a list of strings, and a callback stands in for the batch run; its result
 * decides whether a mail is deleted, stays or ends the pass.
 */
#include "hq/mail/mailbox_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "hq/mail/mail_test_peers.h"
#include "hq/mail/mail_test_support.h"
#include "hq/mail/store_mail_test_support.h"

namespace norvex {
namespace {

using mailtest::ReadFile;
using mailtest::StoreMail;
using mailtest::TTempFolder;

constexpr const char* kPassword = "Pass-Run-31";

// Plain POP3 to a server of this test on the loopback address.
TPop3Options LoopbackOptions(uint16_t port, const std::string& user, const std::string& password) {
  TPop3Options o;
  o.Connection.Host = "127.0.0.1";
  o.Connection.Port = port;
  o.Connection.Resolve = mailtest::TLoopbackResolver().Get();
  o.Connection.TimeoutMs = 5000;
  o.User = user;
  o.Password = password;
  return o;
}

// Keeps the three kinds of message in one list, in the order shown, with a prefix that tells them
// apart. Sleep returns at once, so pauses the pass asks for cost the tests no time.
struct TRecordingProgress : TMailProgress {
  std::vector<std::string> Events;
  void ShowStatus(const std::string& t) override { Events.push_back("status: " + t); }
  void ShowError(const std::string& t) override { Events.push_back("error: " + t); }
  void ShowInformation(const std::string& t) override { Events.push_back("box: " + t); }
  void ProcessMessages() override {}
  void Sleep(int) override {}
};

// The server is started once for the suite, and each test uses a user name of its own, so mail
// left by one cannot change the counts of another. Temp and Headers are new for each test.
class MailboxPass : public mailtest::DovecotSuite {
 protected:
  static void SetUpTestSuite() { StartDovecot(kPassword); }

  static TPop3Options Options(const std::string& user) { return LoopbackOptions(Server->Pop3Port(), user, kPassword); }
  static std::string Fixture(const std::string& name) {
    return ReadFile(std::string(NORVEX_HELPER_DIR) + "/zip_fixtures/" + name);
  }

  // Runs a pass; each batch run records the header it read and ends as the archive's check says.
  std::vector<std::string> Pass(const std::string& user, const TZipLimits& zipLimits = {}) {
    TRecordingProgress progress;
    // Suits only passes that reach their final box, since a false result fails the test; a test of
    // a stopped pass calls CheckForMail directly.
    const bool done = CheckForMail(Options(user), Temp.Path(), progress,
                                   [&](const TUnzipResult& unzipped, const std::string&, std::string& error) {
                                     if (!unzipped.Ok) {
                                       error = unzipped.Error;
                                       return TStoreMessageOutcome::Refused;
                                     }
                                     // Read while the run lasts, because the next batch is
                                     // unzipped into the same folder.
                                     Headers.push_back(ReadFile(Temp / "Header.txt"));
                                     return TStoreMessageOutcome::Ended;
                                   },
                                   TMimeLimits(), zipLimits);
    EXPECT_TRUE(done);
    return progress.Events;
  }

  TTempFolder Temp;
  std::vector<std::string> Headers;
};

// Store mails are imported and deleted one by one; refused ones, mails without a batch and other mail stay,
// and a second pass imports nothing again.
TEST_F(MailboxPass, StoreMailsGoOthersStay) {
  const std::string good = Fixture("deflated.zip");
  const std::string header = ReadFile(std::string(NORVEX_HELPER_DIR) + "/zip_fixtures/deflated.d/Header.txt");
  const char* user = "user1";
  // Mails 1001 and 1007 are imported; 1001 also shows that the last attachment counts, as its
  // first is a bad archive. 1002 and 1006 are refused and 1004 has no attachment, which makes the
  // three left and counted. 1003 and 1005 have another subject ("Store data" differs in case) and
  // stay uncounted, so five of the seven mails remain.
  Server->Deliver(user, "1001.M1P1.test", StoreMail("a@store.example", "Store Data", {Fixture("bad_dotdot.zip"), good}));
  Server->Deliver(user, "1002.M1P1.test", StoreMail("b@store.example", "Store Data", {Fixture("bad_dotdot.zip")}));
  Server->Deliver(user, "1003.M1P1.test", "From: c@x.example\r\nSubject: Hello\r\n\r\nhi\r\n");
  Server->Deliver(user, "1004.M1P1.test", StoreMail("d@store.example", "Store Data", {}));
  Server->Deliver(user, "1005.M1P1.test", StoreMail("e@store.example", "Store data", {good}));
  Server->Deliver(user, "1006.M1P1.test", StoreMail("f@store.example", "Store Data", {Fixture("bad_bomb.zip")}));
  Server->Deliver(user, "1007.M1P1.test", StoreMail("g@store.example", "Store Data", {good}));

  const std::vector<std::string> events = Pass(user);
  EXPECT_EQ(Headers, (std::vector<std::string>{header, header}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "status: Checking for data...");
  EXPECT_EQ(events.back(), "box: 2 batches were received\n\n3 message(s) could not be imported and were left in the "
                           "mailbox.");
  EXPECT_NE(std::find(events.begin(), events.end(), "status: Recieving batch from b@store.example"), events.end());
  EXPECT_EQ(Server->MailCount(user), 5u);
  // Nothing was written outside the folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Temp.Path()).parent_path() / "evil"));

  // Pass appends, so the headers of the first pass have to go before the second is judged.
  Headers.clear();
  const std::vector<std::string> again = Pass(user);
  EXPECT_TRUE(Headers.empty());
  EXPECT_EQ(again.back(), "box: There were no store batches waiting to be received\n\n3 message(s) could not be "
                          "imported and were left in the mailbox.");
  EXPECT_EQ(Server->MailCount(user), 5u);
}

// The archive limits the pass is given hold: a batch whose files are larger stays in the mailbox, and the next
// pass with the usual limits imports it.
TEST_F(MailboxPass, ABatchOverTheArchiveLimitsStays) {
  const char* user = "user4";
  Server->Deliver(user, "1001.M1P1.test", StoreMail("a@store.example", "Store Data", {Fixture("deflated.zip")}));
  TZipLimits small;
  // Less than the fixture's files need, so the unzip result is not Ok and the callback in Pass
  // refuses the batch.
  small.MaxEntryBytes = 8;
  const std::vector<std::string> events = Pass(user, small);
  EXPECT_TRUE(Headers.empty());
  EXPECT_EQ(events.back(), "box: There were no store batches waiting to be received\n\n1 message(s) could not be "
                           "imported and were left in the mailbox.");
  EXPECT_EQ(Server->MailCount(user), 1u);
  Pass(user);
  EXPECT_EQ(Headers.size(), 1u);
  EXPECT_EQ(Server->MailCount(user), 0u);
}

// Compares the whole list, so an extra status line would fail too. With no mail left behind, the
// final box has no second paragraph about messages that could not be imported.
TEST_F(MailboxPass, AnEmptyMailboxSaysSo) {
  const std::vector<std::string> events = Pass("user2");
  EXPECT_EQ(events, (std::vector<std::string>{"status: Checking for data...", "status: Done",
                                              "box: There were no store batches waiting to be received"}));
}

// A database error stops the pass: the mails already run are gone, the failing one and the rest stay.
TEST_F(MailboxPass, AStopKeepsTheMailAndEndsThePass) {
  const std::string good = Fixture("deflated.zip");
  const char* user = "user3";
  for (int i = 1; i <= 3; ++i) {
    Server->Deliver(user, "100" + std::to_string(i) + ".M1P1.test", StoreMail("s@x.example", "Store Data", {good}));
  }
  TRecordingProgress progress;
  int runs = 0;
  EXPECT_FALSE(CheckForMail(Options(user), Temp.Path(), progress,
                            [&](const TUnzipResult&, const std::string&, std::string&) {
                              // The first run ends and its mail is deleted, the second stops the
                              // pass, and a third call would show in the count checked below.
                              return ++runs == 2 ? TStoreMessageOutcome::Stop : TStoreMessageOutcome::Ended;
                            }));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Server->MailCount(user), 2u);
}

// A mailbox the fake server keeps across sessions: deletions take effect at QUIT, and the first session ends
// without a word right after the first message was sent, as a server's autologout does while a dialog waits.
struct TFakeMailbox {
  struct TMail {
    std::string Id;
    std::string Text;
  };
  // Serve holds this from login to the end of the session, so sessions take turns and the test can
  // look at Mails only when none is running.
  std::mutex Mutex;
  std::vector<TMail> Mails;
  // Cleared at the first RETR, so only one session is cut and the later ones can run to their
  // QUIT.
  bool DropAfterFirstRetrieve = true;

  void Serve(mailtest::TFakePeer& peer, mailtest::TFakePop3Server& server) {
    if (!server.Login(peer)) return;
    std::lock_guard<std::mutex> lock(Mutex);
    // Sized under the lock, since a QUIT in an earlier session may have shortened Mails. The marks
    // belong to this session and are lost if it ends without QUIT.
    std::vector<bool> deleted(Mails.size(), false);
    std::string line;
    while (server.Expect(peer, line)) {
      const size_t space = line.find(' ');
      const std::string verb = line.substr(0, space);
      const size_t n = space == std::string::npos ? 0 : std::stoul(line.substr(space + 1));
      const bool valid = n >= 1 && n <= Mails.size() && !deleted[n - 1];
      if (verb == "STAT") {
        peer.Send("+OK " + std::to_string(Mails.size()) + " 100\r\n");
      } else if (verb == "UIDL") {
        std::string reply = "+OK\r\n";
        for (size_t i = 0; i < Mails.size(); ++i) {
          if (!deleted[i]) reply += std::to_string(i + 1) + " " + Mails[i].Id + "\r\n";
        }
        peer.Send(reply + ".\r\n");
      } else if (verb == "LIST" && valid) {
        peer.Send("+OK " + std::to_string(n) + " " + std::to_string(Mails[n - 1].Text.size()) + "\r\n");
      } else if (verb == "RETR" && valid) {
        // The text goes out as it stands, so it has to end in a line break and have no line
        // starting with a dot for the final dot to be read as the end.
        peer.Send("+OK\r\n" + Mails[n - 1].Text + ".\r\n");
        if (DropAfterFirstRetrieve) {
          DropAfterFirstRetrieve = false;
          return;
        }
      } else if (verb == "DELE" && valid) {
        deleted[n - 1] = true;
        peer.Send("+OK\r\n");
      } else if (verb == "QUIT") {
        // From the back, so an erase does not move the entries still to be checked and `deleted`
        // keeps matching the indexes of Mails.
        for (size_t i = Mails.size(); i-- > 0;) {
          if (deleted[i]) Mails.erase(Mails.begin() + static_cast<std::ptrdiff_t>(i));
        }
        peer.Send("+OK bye\r\n");
        return;
      } else {
        peer.Send("-ERR\r\n");
      }
    }
  }
};

TEST(MailboxPassSessions, ASessionDroppedDuringABatchIsOpenedAgain) {
  TFakeMailbox mailbox;
  const std::string good = ReadFile(std::string(NORVEX_HELPER_DIR) + "/zip_fixtures/deflated.zip");
  // After id-a is deleted, id-b moves from number 3 to number 2 in the next session, so the pass
  // has to find it by its id. id-hello in between must be left alone.
  mailbox.Mails = {{"id-a", StoreMail("a@store.example", "Store Data", {good})},
                   {"id-hello", "From: c@x.example\r\nSubject: Hello\r\n\r\nhi\r\n"},
                   {"id-b", StoreMail("b@store.example", "Store Data", {good})}};
  mailtest::TFakePop3Server server(
      [&](mailtest::TFakePeer& peer, mailtest::TFakePop3Server& s) { mailbox.Serve(peer, s); });
  const TPop3Options options = LoopbackOptions(server.Port(), "u", "p");
  TTempFolder temp;
  TRecordingProgress progress;
  int runs = 0;
  auto run = [&](const TUnzipResult& unzipped, const std::string&, std::string&) {
    ++runs;
    // The run waits in a dialog while the server ends the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return unzipped.Ok ? TStoreMessageOutcome::Ended : TStoreMessageOutcome::Refused;
  };
  ASSERT_TRUE(CheckForMail(options, temp.Path(), progress, run));
  // Two, not three: the batch of id-a is not run again after its session was dropped.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(progress.Events.back(), "box: 2 batches were received");
  // The dropped session, the one that deleted its message, and the one for the next message.
  EXPECT_EQ(server.Connections(), 3);
  {
    std::lock_guard<std::mutex> lock(mailbox.Mutex);
    ASSERT_EQ(mailbox.Mails.size(), 1u);
    EXPECT_EQ(mailbox.Mails[0].Id, "id-hello");
  }
  // A second run imports nothing.
  runs = 0;
  ASSERT_TRUE(CheckForMail(options, temp.Path(), progress, run));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(progress.Events.back(), "box: There were no store batches waiting to be received");
}

// A server that refuses STAT ends the pass with its text and QUIT.
TEST(MailboxPassSessions, AStatRefusalEndsThePass) {
  mailtest::TFakePop3Server server([](mailtest::TFakePeer& peer, mailtest::TFakePop3Server& s) {
    std::string line;
    // The first command after the login is taken as the STAT, without a check of its verb.
    if (!s.Login(peer) || !s.Expect(peer, line)) return;
    peer.Send("-ERR mailbox is locked\r\n");
    if (s.Expect(peer, line)) peer.Send("+OK bye\r\n");
  });
  const TPop3Options options = LoopbackOptions(server.Port(), "u", "p");
  TTempFolder temp;
  TRecordingProgress progress;
  EXPECT_FALSE(CheckForMail(options, temp.Path(), progress,
                            [](const TUnzipResult&, const std::string&, std::string&) {
                              return TStoreMessageOutcome::Ended;
                            }));
  ASSERT_FALSE(progress.Events.empty());
  EXPECT_NE(progress.Events.back().find("mailbox is locked"), std::string::npos) << progress.Events.back();
  EXPECT_EQ(server.Received().back(), "QUIT");
}

}  // namespace
}  // namespace norvex
