/*
 * Drives TDiscoverySearch through SearchRig, which takes the place of the transport, timer, clock
 * and host callbacks and records what reaches them. After Start, the tests advance the rig's clock
 * by hand so that due rounds fire, feed replies through ReplyArrived or call the button methods.
 * They then compare the public fields with the recorded hellos, messages and traces. No real time
 * passes, so limits can be checked to the millisecond. Each scenario builds its own rig and
 * search, because counters, the trace and the closed state carry over within one search.
 */
#include "hq/findserver/discovery_search.h"

#include <gtest/gtest.h>

#include "hq/findserver/discovery_test_support.h"

namespace norvex {
namespace {

using test::SearchRig;

const char kReplyA[] = "dbsFound:ALPHA`22007~22008#1.0.0.17";
const char kReplyB[] = "dbsFound:BETA`23007~23008#1.0.0.17";

// One search from Start to a fixed instant, with the state expected at that instant. Both runMs
// and the reply times count from the first hello, and replies must be in order of time because the
// loop advances by differences. An empty message1 means that the text is not checked.
struct RoundCase {
  const char* name;
  bool setup;
  std::string defaultServer;
  // Replies as (milliseconds after the first hello, sender, text).
  std::vector<std::tuple<int64_t, std::string, std::string>> replies;
  int64_t runMs;
  int hellos;
  bool closed;
  int serverIndex;
  size_t listed;
  TDiscoveryPage page;
  std::string message1;
};

TEST(DiscoverySearchRounds, RoundsByClock) {
  // The runs of 3749 and 3750 ms sit on either side of 3000 + 750, when the single reply is
  // evaluated. Outside setup the "X" reply is not listed but still shortens its round, so hellos
  // go out at 0, 2750, 12750 and 22750 ms, four within 25000. The default "BETA" occurs in the
  // second reply alone and gives index 1, while "A" occurs in ALPHA, BETA and GAMMA and gives -2,
  // which a third match must not change.
  const RoundCase cases[] = {
      {"no reply", false, "", {}, 200000, 11, false, -1, 0, TDiscoveryPage::ServerList,
       "A Database Server cannot be found on this network."},
      {"one reply at 3 s", false, "", {{3000, "10.0.0.5", kReplyA}}, 3749, 1, false, -1, 1,
       TDiscoveryPage::None, ""},
      {"one reply at 3 s, 750 ms on", false, "", {{3000, "10.0.0.5", kReplyA}}, 3750, 1, true, 0, 1,
       TDiscoveryPage::None, ""},
      {"X reply outside setup", false, "", {{2000, "10.0.0.5", "dbsFoundX:ALPHA`22007~22008#1"}}, 25000, 4, false,
       -1, 0, TDiscoveryPage::Searching, ""},
      {"X reply in setup", true, "", {{2000, "10.0.0.5", "dbsFoundX:ALPHA`22007~22008#1"}}, 25000, 1, true, 0, 1,
       TDiscoveryPage::None, ""},
      {"two replies, one the default", false, "BETA", {{1000, "10.0.0.5", kReplyA}, {1500, "10.0.0.6", kReplyB}},
       5000, 1, true, 1, 2, TDiscoveryPage::ServerList, ""},
      {"two replies both the default", false, "A", {{1000, "10.0.0.5", kReplyA}, {1500, "10.0.0.6", kReplyB}}, 5000,
       1, false, -2, 2, TDiscoveryPage::ServerList, "Multiple databases for this program found."},
      {"three replies all the default", false, "A",
       {{1000, "10.0.0.5", kReplyA}, {1500, "10.0.0.6", kReplyB}, {1600, "10.0.0.7", "dbsFound:GAMMA`1~2#3"}}, 5000,
       1, false, -2, 3, TDiscoveryPage::ServerList, "Multiple databases for this program found."},
      {"two replies both the default, setup", true, "A",
       {{1000, "10.0.0.5", kReplyA}, {1500, "10.0.0.6", kReplyB}}, 5000, 1, false, -2, 2, TDiscoveryPage::ServerList,
       "Multiple Database Servers Found."},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", c.setup);
    search.FDefaultServer = c.defaultServer;
    search.Start();
    // Stops the test before the first hello is read from an empty list.
    ASSERT_EQ(rig.Transport.Hellos.size(), 1u);
    EXPECT_EQ(rig.Transport.Hellos[0].Text, "Helloooo skelder:ZUL");
    int64_t at = 0;
    for (const auto& [when, sender, text] : c.replies) {
      // Advance takes a span, not an instant: for replies at 1000 and 1500 ms it is given 1000 and
      // then 500.
      rig.Clock.Advance(when - at, search);
      at = when;
      search.ReplyArrived(text, sender);
    }
    rig.Clock.Advance(c.runMs - at, search);
    EXPECT_EQ(static_cast<int>(rig.Transport.Hellos.size()), c.hellos);
    EXPECT_EQ(search.Closed, c.closed);
    // The window must be told to close exactly once, even though a close can be reached through
    // both the timer and the evaluation.
    EXPECT_EQ(rig.Closes, c.closed ? 1 : 0);
    EXPECT_EQ(search.FServerIndex, c.serverIndex);
    EXPECT_EQ(search.FServerList.size(), c.listed);
    EXPECT_EQ(search.View.Page, c.page);
    if (!c.message1.empty()) {
      EXPECT_EQ(search.View.Message1, c.message1);
    }
    EXPECT_TRUE(rig.Messages.empty());
    EXPECT_TRUE(rig.Warnings.empty());
  }
}

TEST(DiscoverySearchRounds, HellosTenSecondsApartThenNotFound) {
  SearchRig rig;
  TDiscoverySearch search(rig.Host(), "ZUL", false);
  search.Start();
  rig.Clock.Advance(200000, search);
  ASSERT_EQ(rig.Transport.Hellos.size(), 11u);
  // The eleven hellos fall at 0, 10000 and so on up to 100000 ms; the remaining time up to 200000
  // shows that no further one follows.
  for (size_t i = 0; i < rig.Transport.Hellos.size(); ++i) EXPECT_EQ(rig.Transport.Hellos[i].At, 10000 * int64_t(i));
  EXPECT_EQ(search.View.Meter, 100);
  // With no server found there is nothing to select, so the list and the Connect button are both
  // hidden.
  EXPECT_FALSE(search.View.ListVisible);
  EXPECT_FALSE(search.View.ConnectVisible);
  EXPECT_TRUE(search.View.Opaque);
  EXPECT_TRUE(search.FMessageVisible);
  EXPECT_NE(search.View.Message2.find("(port 22009, UDP)"), std::string::npos);
  EXPECT_FALSE(rig.Transport.Listening);
  // Each of the eleven rounds traces "Send broadcast" and "Broadcast sent", and the evaluation
  // adds "No more responses" and an empty text, 24 lines in all.
  ASSERT_EQ(rig.SavedTrace.size(), 11u * 2 + 2);
  // The last hello leaves at 100 s and its round lasts 10 s more, so the evaluation is stamped at
  // 110 s, which is 1 minute and 50 seconds.
  EXPECT_EQ(rig.SavedTrace.back(), "0:01  50:000 - <<");
  EXPECT_EQ(rig.SavedTrace[rig.SavedTrace.size() - 2], "0:01  50:000 - No more responses<<");
}

TEST(DiscoverySearchRounds, TraceHoldsTheTextsInOrder) {
  SearchRig rig;
  // A start at 13:05:07.042 gives each part of the time a different value, so swapped parts would
  // show. The reply comes 3000 ms later at 10:042 and the evaluation 750 ms after that at 10:792.
  rig.Clock.Now = ((13 * 60 + 5) * 60 + 7) * 1000 + 42;
  TDiscoverySearch search(rig.Host(), "ZUL", false);
  search.Start();
  rig.Clock.Advance(3000, search);
  search.ReplyArrived(kReplyA, "127.0.0.1");
  rig.Clock.Advance(750, search);
  // The last two texts must appear once: RoundTimerFired evaluates the single reply, and
  // FEvaluated then keeps CloseRequested from evaluating and tracing it again.
  const std::vector<std::string> expected = {
      "13:05  07:042 - Send broadcast<<",
      "13:05  07:042 - Broadcast sent<<",
      std::string("13:05  10:042 - Response 1: ") + kReplyA + "<>127.0.0.1<<",
      "13:05  10:792 - No more responses<<",
      "13:05  10:792 - <<",
  };
  EXPECT_EQ(rig.SavedTrace, expected);
}

TEST(DiscoverySearchReplies, OnlyWholeRepliesAreListed) {
  // The refused replies have a port that is out of range, not a number or empty, or lack a
  // separator or the prefix. In the last two, the text up to "#" is 23 bytes long, so the filler
  // brings them to 1024 and 1023 bytes, one on each side of the size limit.
  const struct {
    std::string reply;
    bool listed;
  } cases[] = {
      {"dbsFound:A`22007~22008#1.0", true},
      {"dbsFound:A`22007~22008", true},
      {"dbsFound:A`0~22008#1", false},
      {"dbsFound:A`70000~22008#1", false},
      {"dbsFound:A`x~22008#1", false},
      {"dbsFound:A`22007~#1", false},
      {"dbsFound:A22007~22008#1", false},
      {"dbsFound:A`22007 22008#1", false},
      {"dbsFoundA`22007~22008#1", false},
      {"hello", false},
      {std::string("dbsFound:A`22007~22008#") + std::string(1024 - 23, 'v'), false},
      {std::string("dbsFound:A`22007~22008#") + std::string(1023 - 23, 'v'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40) + " (" + std::to_string(c.reply.size()) + " bytes)");
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", false);
    search.Start();
    search.ReplyArrived(c.reply, "10.1.1.1");
    EXPECT_EQ(search.FServerList.size(), c.listed ? 1u : 0u);
    // A malformed reply still counts as a response; one that reaches the size limit is dropped
    // before the counter.
    EXPECT_EQ(search.FResponseCount, c.reply.size() >= 1024 ? 0 : 1);
  }
}

TEST(DiscoverySearchReplies, ARepeatedReplyIsListedOnceAndKeepsTheChoice) {
  SearchRig rig;
  TDiscoverySearch search(rig.Host(), "ZUL", false);
  // The default matches the reply, so the first arrival sets index 0. If the repeat were listed
  // too, the second match would make it -2.
  search.FDefaultServer = "ALPHA";
  search.Start();
  search.ReplyArrived(kReplyA, "10.0.0.5");
  search.ReplyArrived(kReplyA, "10.0.0.5");
  EXPECT_EQ(search.FServerList.size(), 1u);
  EXPECT_EQ(search.FServerIndex, 0);
  EXPECT_EQ(search.FResponseCount, 2);
}

TEST(DiscoverySearchReplies, AHelloThatCannotBeSentIsSaidAndTheRoundGoesOn) {
  SearchRig rig;
  // The hello is still recorded when sending fails, which is why its text can be checked below.
  rig.Transport.SendWorks = false;
  TDiscoverySearch search(rig.Host(), "", false);
  search.FServerName = "LocalHost";
  search.AddressBox = "";
  search.Start();
  ASSERT_EQ(rig.Messages.size(), 1u);
  // The part in parentheses joins FServerName and AddressBox with a colon, so an empty box leaves
  // "LocalHost:".
  EXPECT_EQ(rig.Messages[0],
            "The server discovery message could not be sent. This computer must be connect to a network to run it "
            "in network mode.\r(LocalHost:)");
  // An empty application code drops the colon as well as the code.
  EXPECT_EQ(rig.Transport.Hellos[0].Text, "Helloooo skelder");
  EXPECT_TRUE(rig.Clock.Running);
  rig.Clock.Advance(10000, search);
  EXPECT_EQ(rig.Transport.Hellos.size(), 2u);
}

TEST(DiscoverySearchActions, Buttons) {
  {
    SCOPED_TRACE("Stop Searching evaluates at once");
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", false);
    search.Start();
    // Setting the meter to 100 makes the evaluation run without waiting for the round to end, so
    // the hello count stays at 1.
    search.StopSearching();
    EXPECT_EQ(search.View.Page, TDiscoveryPage::ServerList);
    EXPECT_EQ(search.View.Message1, "A Database Server cannot be found on this network.");
    EXPECT_EQ(rig.Transport.Hellos.size(), 1u);
    SCOPED_TRACE("Search Again starts a new round");
    search.SearchAgain();
    EXPECT_EQ(rig.Transport.Hellos.size(), 2u);
    // The meter was reset to 0 and then raised by one step before the new hello.
    EXPECT_EQ(search.View.Meter, 10);
    EXPECT_EQ(search.View.Page, TDiscoveryPage::Searching);
    EXPECT_FALSE(search.Closed);
    SCOPED_TRACE("Abort Connection closes");
    // No server is listed and no message page is up at this point, so an ordinary close would
    // evaluate and be refused; the abort flag skips that.
    search.AbortClicked();
    EXPECT_TRUE(search.FAbort);
    EXPECT_TRUE(search.Closed);
  }
  {
    SCOPED_TRACE("closing with servers listed and none chosen");
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", false);
    search.Start();
    search.ReplyArrived(kReplyA, "10.0.0.5");
    search.ReplyArrived(kReplyB, "10.0.0.6");
    // Both replies arrived at the same clock time, so one wait of 750 ms ends the round with two
    // rows and no default to choose between them.
    rig.Clock.Advance(750, search);
    ASSERT_EQ(search.View.Rows.size(), 2u);
    EXPECT_EQ(search.View.Rows[1], "\\\\BETA  - 10.0.0.6");
    EXPECT_EQ(search.View.Caption, "Select Data Server");
    EXPECT_TRUE(search.View.ConnectVisible);
    // Rows are shown but the index is still -1, so the close is refused with a warning and the
    // search stays usable.
    search.ConnectClicked();
    EXPECT_FALSE(search.Closed);
    EXPECT_EQ(rig.Warnings, std::vector<std::string>{"A computer (database server) must be selected to continue."});
    SCOPED_TRACE("double click chooses");
    search.DoubleClickRow(1);
    EXPECT_TRUE(search.Closed);
    EXPECT_EQ(search.FServerIndex, 1);
    // Select is what copies the name and ports into the fields; choosing the row sets just the
    // index.
    EXPECT_EQ(search.Select(search.FServerIndex), "10.0.0.6");
    EXPECT_EQ(search.FServerName, "BETA");
    EXPECT_EQ(search.FMainPort, 23007);
  }
  {
    SCOPED_TRACE("Server IP typed, nothing chosen");
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", false);
    search.Start();
    // Brings up the message page with no rows. In that state CloseRequested asks for no selection,
    // so Connect can close with a typed address alone.
    search.StopSearching();
    search.ToggleAddressPanel();
    EXPECT_TRUE(search.View.AddressPanelVisible);
    EXPECT_TRUE(search.View.ConnectVisible);
    search.AddressBox = "192.168.1.20";
    search.ConnectClicked();
    EXPECT_TRUE(search.Closed);
    EXPECT_EQ(search.FServerIndex, -1);
    // A negative index reads the address box, whose text becomes both the address and the name.
    EXPECT_EQ(search.Select(-1), "192.168.1.20");
    EXPECT_EQ(search.FServerName, "192.168.1.20");
  }
}

TEST(DiscoverySearchAdapters, WhereTheHelloGoesFrom) {
  const std::string one = "eth0\t10.0.0.7/255.255.255.0\t52:54:00:12:34:56";
  const std::string two = "wlan0\t192.168.5.9/255.255.255.0172.16.0.2/255.255.0.0\tAA:BB:CC:DD:EE:FF";
  {
    SCOPED_TRACE("one adapter: sent at once, bound to its address");
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", false);
    search.FAdapterLines = {one};
    // With one adapter the saved MAC has no say: the hello still uses that adapter's address, and
    // the field is cleared.
    search.FAdapterMAC = "stale";
    search.Start();
    ASSERT_EQ(rig.Transport.Hellos.size(), 1u);
    EXPECT_EQ(rig.Transport.Hellos[0].Bind, "10.0.0.7");
    EXPECT_EQ(rig.Transport.ListenAddresses.back(), "10.0.0.7");
    EXPECT_EQ(search.FAdapterMAC, "");
  }
  {
    SCOPED_TRACE("two adapters with a saved MAC");
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", false);
    search.FAdapterLines = {one, two};
    search.FAdapterMAC = "AA:BB:CC:DD:EE:FF";
    search.Start();
    ASSERT_EQ(rig.Transport.Hellos.size(), 1u);
    EXPECT_EQ(rig.Transport.Hellos[0].Bind, "192.168.5.9");
    EXPECT_TRUE(search.View.SelectAdapterVisible);
    // The saved MAC lets the hello go out at once, so no page is shown and the view stays as it
    // was.
    EXPECT_FALSE(search.View.Opaque);
  }
  {
    SCOPED_TRACE("two adapters without: the adapter page");
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", false);
    search.FAdapterLines = {one, two};
    search.Start();
    EXPECT_TRUE(rig.Transport.Hellos.empty());
    EXPECT_EQ(search.View.Page, TDiscoveryPage::Adapter);
    EXPECT_TRUE(search.View.Opaque);
    EXPECT_FALSE(search.View.ContinueEnabled);
    // Continue does nothing until an adapter is selected, so the hello list must stay empty.
    search.ContinueClicked();
    EXPECT_TRUE(rig.Transport.Hellos.empty());
    search.SelectAdapter(1);
    EXPECT_TRUE(search.View.ContinueEnabled);
    EXPECT_EQ(search.View.AdapterName, "wlan0");
    EXPECT_EQ(search.View.AdapterAddresses, "192.168.5.9/255.255.255.0172.16.0.2/255.255.0.0");
    EXPECT_EQ(search.View.AdapterMAC, "AA:BB:CC:DD:EE:FF");
    search.ContinueClicked();
    ASSERT_EQ(rig.Transport.Hellos.size(), 1u);
    EXPECT_EQ(rig.Transport.Hellos[0].Bind, "192.168.5.9");
    // Continue undoes the opaque state that the adapter page had set.
    EXPECT_FALSE(search.View.Opaque);
  }
  {
    SCOPED_TRACE("no adapter: unbound, listening on every address");
    SearchRig rig;
    TDiscoverySearch search(rig.Host(), "ZUL", false);
    search.Start();
    EXPECT_EQ(rig.Transport.Hellos[0].Bind, "");
    EXPECT_EQ(rig.Transport.ListenAddresses.back(), "0.0.0.0");
  }
}

}  // namespace
}  // namespace norvex
