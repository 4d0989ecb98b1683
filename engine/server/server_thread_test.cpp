/*
 * Exercises the main-port server end to end: each fixture starts a real manager, and the tests
 * speak raw request frames to it over loopback connections, then check reply codes, item layouts,
 * log records and the server's own session objects. A client's path is handshake (0), login (20),
 * ordinary requests, then either a logout (30), which frees the session, or a broken connection,
 * which leaves a logged-in session behind for a reconnection (10). The server notices a closed
 * connection some time after the client closes it, so tests wait for that state before relying on
 * it. One test calls the thread's handle look-ups directly, without a client.
 */
#include "engine/server/server_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/string_list.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using test::TServerManagerTest;
using Connection = FrameReference::Connection;

// Fixture for the main port with a default manager. Its helpers reach the same manager from both
// sides: as a client through frames, and inside the process through the session objects.
class MainPort : public TServerManagerTest {
 protected:
  // Runs before each test, so a test that needs other settings has to reset Manager, make it again
  // and assign Port from a new StartMain.
  void SetUp() override {
    Make();
    Port = StartMain();
  }
  std::unique_ptr<Connection> Open() { return std::make_unique<Connection>(Port); }
  // The assertion sits in a void helper, so a failure ends only this helper and marks the test
  // failed; the test body itself goes on.
  void AddUser(const std::string& user, const std::string& password, int32_t maxConnections = 100) {
    ASSERT_TRUE(Manager->Config().AddUser(user, password, "", false, maxConnections));
  }
  // Null once the session has been freed, which is how the logout test recognises that it is gone.
  // The pointer is not locked for the caller.
  TNORVEXServerSession* Session(int32_t id) { return Manager->AcquireServerSession(id, false); }
  // True only for a session that still exists but has lost its connection. A freed session gives
  // false, so waiting on this also proves that the session was kept.
  bool Disconnected(int32_t id) {
    TNORVEXServerSession* s = Session(id);
    return s != nullptr && !s->GetConnected();
  }
  // A reply code to request 40, which a logged-in session answers with 0.
  uint16_t SessionParams(Connection& c) {
    // The items go by position and width: two one-byte flags, retries 7, a two-byte wait of 250,
    // the one-byte lock protocol 1 and a two-byte progress of 4.
    // SessionParametersReachTheEngineSession expects exactly these values, so change both
    // together.
    std::vector<uint8_t> body;
    FrameReference::AppendValue<uint8_t>(body, 1);
    FrameReference::AppendValue<uint8_t>(body, 1);
    FrameReference::AppendValue<uint8_t>(body, 7);
    FrameReference::AppendValue<uint16_t>(body, 250);
    FrameReference::AppendValue<uint8_t>(body, 1);
    FrameReference::AppendValue<uint16_t>(body, 4);
    return Ask(c, 40, body).Code;
  }
  // Compares the whole text, not a prefix, and returns copies in log order. An empty result means
  // no such record yet, so callers can assert exact counts.
  std::vector<TNORVEXLogEntry> RecordsOf(const std::string& text) {
    std::vector<TNORVEXLogEntry> found;
    for (const auto& r : Log()) {
      if (r.Text == text) found.push_back(r);
    }
    return found;
  }

  // Set by SetUp and again by tests that rebuild the manager; Open connects to whatever value it
  // holds at that moment.
  int Port = 0;
};

// ---- Handshake ----

TEST_F(MainPort, HandshakeOfACurrentClient) {
  auto c = Open();
  const FrameReference::Frame f = Ask(*c, 0, HandshakeBody(44500, false, "HQPC1234", 77));
  ASSERT_TRUE(f.Ok);
  EXPECT_EQ(f.Code, 0);
  const auto items = FrameReference::SplitItems(f.Body);
  // Version 44500 lies above both gates, 42300 for the build number and 43800 for the unique ID,
  // so the reply has its full five items: session ID, version, build, name and unique ID.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(FrameReference::Value<int32_t>(items[0]), 1);
  EXPECT_EQ(FrameReference::Value<int64_t>(items[1]), 44500);
  EXPECT_EQ(FrameReference::Value<int32_t>(items[2]), 5);
  EXPECT_EQ(FrameReference::Text(items[3]), "ZORIDOVUZID");
  const std::string uniqueID = FrameReference::Text(items[4]);
  // 38 characters are 36 of a hyphenated GUID plus the two braces, the same as
  // NORVEX_MAX_UNIQUE_ID.
  ASSERT_EQ(uniqueID.size(), 38u);
  EXPECT_EQ(uniqueID.front(), '{');
  EXPECT_EQ(uniqueID.back(), '}');
  TNORVEXServerSession* session = Session(1);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->FUserUniqueID, uniqueID);
  EXPECT_EQ(session->FUserProcess, "HQPC1234");
  EXPECT_EQ(session->FUserThread, 77u);
  EXPECT_EQ(session->FUserAddress, "127.0.0.1");
  EXPECT_EQ(session->SessionManager()->RemoteUserAddress(), "127.0.0.1");
  const auto accepted = RecordsOf("Connection accepted");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].EventType, leConnect);
  EXPECT_EQ(accepted[0].ClientSession, 1u);
  EXPECT_EQ(accepted[0].ClientVersion, 44500);
  // A session nobody logged into goes with its connection.
  c->Close();
  // The session was never logged in, so losing the connection frees it and the count falls to 0; a
  // logged-in one would stay in the table as disconnected.
  EXPECT_TRUE(WaitFor([&] { return Manager->GetServerSessionCount() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return Logged("Connection closed"); }));
}

TEST_F(MainPort, HandshakeItemsFollowTheClientVersion) {
  struct Case {
    int64_t version;
    uint16_t code;
    size_t items;
  };
  // Each gate is tried just below and exactly at its version: 42200 gives 3 items and 42300 gives
  // 4, 43700 still 4 and 43800 gives 5, so both gates include their own version. 35000 and 50000
  // lie outside the accepted range on either side and get 11286 without items.
  const Case cases[] = {{42200, 0, 3}, {42300, 0, 4}, {43700, 0, 4}, {43800, 0, 5},
                        {40000, 0, 3}, {35000, 11286, 0}, {50000, 11286, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto conn = Open();
    const FrameReference::Frame f = Ask(*conn, 0, HandshakeBody(c.version, false, "HQPC1", 1));
    ASSERT_TRUE(f.Ok);
    EXPECT_EQ(f.Code, c.code);
    const auto items = FrameReference::SplitItems(f.Body);
    EXPECT_EQ(items.size(), c.items);
    if (c.items >= 3) {
      // The build number sits before the name. With 3 items it is absent and the name is at index
      // 2; with 4 or 5 items it pushes the name to index 3.
      EXPECT_EQ(FrameReference::Text(items[c.items == 3 ? 2 : 3]), "ZORIDOVUZID");
    }
    if (c.code != 0) {
      EXPECT_TRUE(conn->ClosedWithoutReply());
    }
  }
}

TEST_F(MainPort, RefusedHandshakesAreLoggedAndClosed) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint16_t code;
    TLogEventType type;
    const char* text;
  };
  std::vector<std::unique_ptr<Connection>> held;
  // The order matters: the address case changes the server's lists for good, so the version case
  // has to run while the loopback address is still admitted.
  const Case cases[] = {
      {"version", [] {}, 11286, leVersionMismatch, "Connection rejected, incorrect client version"},
      {"address",
       [&] {
         SetServer([](TNORVEXServerConfig&, TNORVEXStringList& allowed, TNORVEXStringList& blocked) {
           allowed.Clear();
           allowed.Add("127.0.0.*");
           blocked.Clear();
           blocked.Add("127.0.0.1");
         });
       },
       11283, leAddressBlock, "Connection rejected, address is blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto conn = Open();
    // Only the version case sends an unacceptable version; the address case sends a good one, so
    // its refusal can come from the address alone.
    const int64_t version = c.code == 11286 ? 35000 : 44500;
    const FrameReference::Frame f = Ask(*conn, 0, HandshakeBody(version, false, "HQPC1", 1));
    EXPECT_EQ(f.Code, c.code);
    EXPECT_TRUE(FrameReference::SplitItems(f.Body).empty());
    EXPECT_TRUE(conn->ClosedWithoutReply());
    const auto records = RecordsOf(c.text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Category, lcWarning);
    EXPECT_EQ(records[0].EventType, c.type);
    EXPECT_EQ(records[0].ClientAddress, "127.0.0.1");
    EXPECT_EQ(records[0].ClientVersion, version);
  }
  // Records and RequestNames are read directly here instead of through Log(), hence the lock. The
  // two run in parallel: index i of one belongs to index i of the other.
  std::lock_guard<std::mutex> lock(Mutex);
  for (size_t i = 0; i < TServerManagerTest::Records.size(); ++i) {
    if (TServerManagerTest::Records[i].Text.rfind("Connection rejected", 0) == 0) {
      EXPECT_EQ(RequestNames[i], "REQUEST_CONNECTPARAMS");
    }
  }
}

TEST_F(MainPort, AServerThatRequiresEncryptionRefusesPlainClients) {
  TNORVEXServerSettings settings = Settings();
  settings.EncryptedOnly = true;
  // The manager that SetUp made is destroyed before its replacement is built, and Port is taken
  // again because Open would otherwise still use the earlier manager's value.
  Manager.reset();
  Make(4096, settings);
  Port = StartMain();
  auto conn = Open();
  const FrameReference::Frame f = Ask(*conn, 0, HandshakeBody(44500, false, "HQPC1", 1));
  EXPECT_EQ(f.Code, 11277);
  EXPECT_TRUE(conn->ClosedWithoutReply());
  const auto records = RecordsOf("Connection rejected, encrypted connection required");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].EventType, leEncryptionMismatch);
  // The same version and process text with the encryption flag set is accepted, so the flag alone
  // decides the refusal above.
  auto enciphered = Open();
  EXPECT_EQ(Ask(*enciphered, 0, HandshakeBody(44500, true, "HQPC1", 1)).Code, 0);
}

TEST_F(MainPort, TheMaximumCountsConnectedSessionsOnly) {
  // A hundred clients that do not log in, all from the loopback address: no limit per address here.
  Manager.reset();
  TNORVEXServerSettings settings = Settings();
  settings.Guard.MaxUnauthenticatedPerAddress = 0;
  Make(4096, settings);
  Port = StartMain();
  // These sessions fill places in the table without being connected. If they counted, 5 + 95 would
  // reach the maximum of 100 and the client with i = 95 would already be refused; instead all 100
  // get in and only the next one gets 11282.
  for (int i = 0; i < 5; ++i) DeadSession("gone" + std::to_string(i), kStart);
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(Open());
    ASSERT_NE(Connect(*clients.back(), nullptr, "HQPC" + std::to_string(i)), 0) << i;
  }
  EXPECT_EQ(Manager->GetConnectedServerSessionCount(), 100);
  auto extra = Open();
  EXPECT_EQ(Ask(*extra, 0, HandshakeBody(44500, false, "HQPCX", 1)).Code, 11282);
  EXPECT_TRUE(extra->ClosedWithoutReply());
  EXPECT_EQ(RecordsOf("Connection rejected, max connections reached").size(), 1u);
  clients.back()->Close();
  // The place is free only once the server has seen the close, so the next handshake must wait for
  // the count to drop from 100 to 99.
  EXPECT_TRUE(WaitFor([&] { return Manager->GetConnectedServerSessionCount() == 99; }));
  auto next = Open();
  EXPECT_NE(Connect(*next), 0);
}

// Has no SetUp that makes a manager, so the test can choose the table's capacity itself in its
// first Make.
class SmallSessionTable : public TServerManagerTest {};

TEST_F(SmallSessionTable, AFullSessionTableAnswersWithItsCapacity) {
  Make(8);
  const int port = StartMain();
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<Connection>(port));
    ASSERT_NE(Connect(*clients.back()), 0);
  }
  Connection extra(port);
  const FrameReference::Frame f = Ask(extra, 0, HandshakeBody(44500, false, "HQPC9", 9));
  // The ninth session does not fit into a table of 8. This refusal differs from the connection
  // maximum: it has its own code, and its reply carries items, the sixth being the message that
  // names the capacity.
  EXPECT_EQ(f.Code, 11279);
  const auto items = FrameReference::SplitItems(f.Body);
  ASSERT_GE(items.size(), 6u);
  EXPECT_EQ(FrameReference::Text(items[5]), "Handle objects container capacity (8) exceeded");
  EXPECT_TRUE(extra.ClosedWithoutReply());
  EXPECT_EQ(Manager->GetServerSessionCount(), 8);
}

TEST_F(MainPort, ASecondHandshakeOnAConnectionIsRefused) {
  auto c = Open();
  ASSERT_EQ(Connect(*c), 1);
  const FrameReference::Frame f = Ask(*c, 0, HandshakeBody(44500, false, "HQPC1234", 77));
  EXPECT_EQ(f.Code, 11308);
  // A second handshake would replace the session the connection already has, so the server refuses
  // it and closes. Nobody had logged in, so the session goes too and the count returns to 0.
  EXPECT_TRUE(c->ClosedWithoutReply());
  EXPECT_TRUE(WaitFor([&] { return Manager->GetServerSessionCount() == 0; }));
}

TEST_F(MainPort, RequestsNeedASessionAndALogin) {
  auto c = Open();
  // The same request is refused twice for different reasons, then accepted. Neither refusal closes
  // the connection, or the handshake and the login that follow could not succeed on it.
  EXPECT_EQ(SessionParams(*c), 11308);  // no session yet
  ASSERT_NE(Connect(*c), 0);
  EXPECT_EQ(SessionParams(*c), 11308);  // not logged in
  EXPECT_EQ(Login(*c, "Admin", "admin secret"), 0);
  EXPECT_EQ(SessionParams(*c), 0);
  EXPECT_EQ(Ask(*c, 9999, {}).Code, 11308);  // a code nobody assigned
  EXPECT_EQ(SessionParams(*c), 0) << "an invalid request keeps the connection";
}

// ---- Login ----

TEST_F(MainPort, LoginWithTheBlockAnOutsideCipherMade) {
  AddUser("abc", "");
  auto c = Open();
  const int32_t id = Connect(*c);
  EXPECT_EQ(Login(*c, "abc", ""), 0);
  TNORVEXServerSession* session = Session(id);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->FUserName, "abc");
  // The engine session's name is the user name, an underscore and the session ID, so session 1 of
  // this user is named abc_1. The remote user name stays plain.
  EXPECT_EQ(session->SessionManager()->Name(), "abc_" + std::to_string(id));
  EXPECT_EQ(session->SessionManager()->RemoteUserName(), "abc");
  const auto login = RecordsOf("Login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].EventType, leLogin);
  EXPECT_EQ(login[0].ClientUser, "abc");
}

TEST_F(MainPort, AWrongPasswordKeepsTheConnectionOpen) {
  AddUser("ann", "right");
  auto c = Open();
  ASSERT_NE(Connect(*c), 0);
  // Three refusals in a row neither close the connection nor block the right password on the
  // fourth try, and each one leaves its own log record.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(*c, "ann", "wrong"), 11287) << i;
  EXPECT_EQ(Login(*c, "ann", "right"), 0);
  const auto refused = RecordsOf("Invalid login");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0].EventType, leInvalidLogin);
  EXPECT_EQ(refused[0].ClientUser, "ann");
}

TEST_F(MainPort, DeniedLoginsAreRefused) {
  // Denying logins does not stop the handshake; the refusal comes at the login, even with a
  // correct name and password.
  SetServer([](TNORVEXServerConfig& c, TNORVEXStringList&, TNORVEXStringList&) { c.DenyLogins = true; });
  auto c = Open();
  ASSERT_NE(Connect(*c), 0);
  EXPECT_EQ(Login(*c, "Admin", "admin secret"), 11281);
  ASSERT_EQ(RecordsOf("Login denied").size(), 1u);
  EXPECT_EQ(RecordsOf("Login denied")[0].EventType, leLoginDenied);
}

TEST_F(MainPort, MalformedLoginBlocksAreInvalidLogins) {
  const TMD5Digest key = FrameReference::Key(kTransport);
  // Takes the block by value, so the caller's plain bytes stay as they are and an enciphered copy
  // is returned.
  auto enciphered = [&](std::vector<uint8_t> block) {
    FrameReference::Cipher(key, block.data(), block.size(), true);
    return block;
  };
  // A login body is the stated length followed by the block as an item. Passing the length
  // separately lets a case make the two disagree.
  auto body = [](int32_t n, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> b;
    FrameReference::AppendValue<int32_t>(b, n);
    FrameReference::AppendItem(b, block.data(), static_cast<int32_t>(block.size()));
    return b;
  };
  std::vector<uint8_t> pastEnd(8, 0);
  pastEnd[0] = 200;  // a user name longer than the block
  // A name of length 1 takes bytes 0 and 1, and byte 2 states a password of 9 bytes while only 5
  // remain in the block of 8. The name is valid here, so only the check on the password's length
  // can refuse it.
  std::vector<uint8_t> passwordPastEnd(8, 0);
  passwordPastEnd[0] = 1;
  passwordPastEnd[1] = 'A';
  passwordPastEnd[2] = 9;
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
  };
  // Each case breaks one rule: 16 stated for 8 bytes sent, 12 bytes that are not a multiple of 8,
  // a length inside the block running past its end, 8192 bytes that are whole blocks but too many,
  // and a negative length.
  const Case cases[] = {
      {"length differs from the block", body(16, enciphered(std::vector<uint8_t>(8, 0)))},
      {"not whole blocks", body(12, std::vector<uint8_t>(12, 0))},
      {"name past the end", body(8, enciphered(pastEnd))},
      {"password past the end", body(8, enciphered(passwordPastEnd))},
      {"too long", body(8192, std::vector<uint8_t>(8192, 0))},
      {"negative", body(-8, {})},
  };
  // All cases share one connection, so the valid login at the end also proves that no malformed
  // block closed it or spoiled its session.
  auto c = Open();
  ASSERT_NE(Connect(*c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Ask(*c, 20, k.body).Code, 11287);
  }
  EXPECT_EQ(Login(*c, "Admin", "admin secret"), 0);
}

TEST_F(MainPort, AUsersMaximumConnectionsHoldUntilAConnectionBreaks) {
  AddUser("solo", "pw", 1);
  auto first = Open();
  const int32_t firstID = Connect(*first);
  ASSERT_EQ(Login(*first, "solo", "pw"), 0);
  auto second = Open();
  ASSERT_NE(Connect(*second), 0);
  EXPECT_EQ(Login(*second, "solo", "pw"), 11282);
  EXPECT_EQ(RecordsOf("Connection rejected, max user connections reached").size(), 1u);
  first->Close();
  // The user's only place is given back when the server sees the break, not when the client
  // closes, so the second login has to wait for it. The first session itself still exists by then.
  EXPECT_TRUE(WaitFor([&] { return Disconnected(firstID); }));
  EXPECT_EQ(Login(*second, "solo", "pw"), 0);
}

TEST_F(MainPort, AConnectionThatEndsWaitsForItsSessionToBeFree) {
  auto c = Open();
  const int32_t id = Connect(*c);
  ASSERT_EQ(Login(*c, "Admin", "admin secret"), 0);
  TNORVEXServerSession* session = Session(id);
  // Holding the session's lock here keeps the connection's end from detaching the session, which
  // puts the server into its waiting path.
  ASSERT_TRUE(WaitFor([&] { return session->TryLock(1); }));
  c->Close();
  // Held far beyond the 30 ms a look-up waits: the session still names the ended connection's worker.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& r : Log()) {
      // Matched by prefix because the record's text goes on after these words, so RecordsOf would
      // not find it.
      if (r.Text.rfind("Waiting to close the session", 0) == 0) return true;
    }
    return false;
  }));
  EXPECT_TRUE(session->GetConnected());
  // Must come before the wait below: the session can become disconnected only after the test lets
  // go of the lock.
  session->Unlock();
  EXPECT_TRUE(WaitFor([&] { return Disconnected(id); }));
  EXPECT_EQ(RecordsOf("Connection closed").size(), 1u);
}

// ---- Reconnection ----

TEST_F(MainPort, AReconnectionByUniqueIDTakesTheSessionOver) {
  AddUser("ann", "pw");
  auto first = Open();
  std::string uniqueID;
  const int32_t id = Connect(*first, &uniqueID);
  ASSERT_EQ(Login(*first, "ann", "pw"), 0);
  // Both pointers are kept across the break to show that the reconnection finds the same session
  // and the same engine session, not new ones with equal contents. They stay valid because a
  // logged-in session outlives its connection.
  TNORVEXServerSession* session = Session(id);
  TNORVEXSessionManager* engineSession = session->SessionManager();
  first->Close();
  ASSERT_TRUE(WaitFor([&] { return Disconnected(id); }));
  EXPECT_EQ(engineSession->RemoteUserAddress(), "");

  auto second = Open();
  const FrameReference::Frame f = Ask(*second, 10, ReconnectBody(44500, id, "HQPC1234", 77, &uniqueID));
  EXPECT_EQ(f.Code, 0);
  EXPECT_TRUE(FrameReference::SplitItems(f.Body).empty());
  EXPECT_EQ(Session(id), session);
  EXPECT_EQ(session->FUserName, "ann");
  EXPECT_EQ(session->SessionManager(), engineSession);
  ASSERT_TRUE(session->GetConnected());
  // The callback's data must be the worker that serves the new connection; the worker of the first
  // connection has ended, so password questions could not be answered through it.
  EXPECT_EQ(engineSession->PasswordCallback().Load().Data, static_cast<void*>(session->Thread()));
  EXPECT_EQ(engineSession->RemoteUserAddress(), "127.0.0.1");
  // Answered with 0 without another login, so the login belongs to the session and survives the
  // change of connection.
  EXPECT_EQ(SessionParams(*second), 0);
  const auto accepted = RecordsOf("Re-connection accepted");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].EventType, leReconnect);
  EXPECT_EQ(accepted[0].ClientUser, "ann");
}

TEST_F(MainPort, AReconnectionWithoutTheRightUniqueIDFindsNothing) {
  AddUser("ann", "pw");
  auto live = Open();
  std::string uniqueID;
  const int32_t id = Connect(*live, &uniqueID);
  ASSERT_EQ(Login(*live, "ann", "pw"), 0);
  const std::string wrong = "{11111111-2222-3333-4444-555555555555}";
  const std::string empty;
  struct Case {
    const char* name;
    int64_t version;
    int32_t sessionID;
    const std::string* uniqueID;
  };
  // The session is live throughout, so each case fails on its identification alone: ID 0 in spite
  // of the right unique ID, a well-formed but different unique ID, an empty one, and version
  // 43700, which lies below 43800 and therefore sends none.
  const Case cases[] = {
      {"session ID 0", 44500, 0, &uniqueID},
      {"wrong unique ID", 44500, id, &wrong},
      {"empty unique ID", 44500, id, &empty},
      {"a client without unique IDs", 43700, id, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = Open();
    const FrameReference::Frame f = Ask(*other, 10, ReconnectBody(c.version, c.sessionID, "HQPC1234", 77, c.uniqueID));
    EXPECT_EQ(f.Code, 11280);
    EXPECT_TRUE(other->ClosedWithoutReply());
    EXPECT_EQ(SessionParams(*live), 0) << "the live connection keeps its session";
  }
  const auto refused = RecordsOf("Re-connection rejected, session not found");
  ASSERT_EQ(refused.size(), 4u);
  // Records follow the order of the cases, so index 1 is the wrong unique ID. The record names the
  // session ID that was asked for, although the request was refused.
  EXPECT_EQ(refused[1].EventType, leNoSession);
  EXPECT_EQ(refused[1].ClientSession, static_cast<uint32_t>(id));
}

TEST_F(MainPort, AReconnectionTakesASessionFromAConnectionStillOpen) {
  AddUser("solo", "pw", 1);
  auto stuck = Open();
  std::string uniqueID;
  const int32_t id = Connect(*stuck, &uniqueID);
  ASSERT_EQ(Login(*stuck, "solo", "pw"), 0);
  auto fresh = Open();
  // The user may have one connection and the stuck one still holds it. Taking the session over
  // must replace that connection in the count, not add to it, or this would be refused with 11282.
  ASSERT_EQ(Ask(*fresh, 10, ReconnectBody(44500, id, "HQPC1234", 77, &uniqueID)).Code, 0);
  // The old connection is closed, and its end leaves the session with the new one.
  EXPECT_TRUE(stuck->ClosedWithoutReply());
  ASSERT_TRUE(WaitFor([&] { return RecordsOf("Connection closed").empty() && Session(id)->GetConnected(); }));
  EXPECT_EQ(SessionParams(*fresh), 0);
  EXPECT_TRUE(Session(id)->GetConnected());
  // The user's one connection is the new one: counted once.
  auto third = Open();
  ASSERT_NE(Connect(*third), 0);
  EXPECT_EQ(Login(*third, "solo", "pw"), 11282);
  fresh->Close();
  // Each poll sends another login on the same connection; the tries made before the server sees
  // the close are refused but leave the connection usable.
  EXPECT_TRUE(WaitFor([&] { return Login(*third, "solo", "pw") == 0; }));
}

TEST_F(MainPort, ARefusedReconnectionLeavesTheUsersCountAlone) {
  AddUser("solo", "pw", 1);
  auto first = Open();
  std::string uniqueID;
  const int32_t id = Connect(*first, &uniqueID);
  ASSERT_EQ(Login(*first, "solo", "pw"), 0);
  first->Close();
  // The first session has to give its place back before the holder logs in, or the holder would be
  // refused. The session stays reconnectable but no longer counts.
  ASSERT_TRUE(WaitFor([&] { return Disconnected(id); }));
  auto holder = Open();
  ASSERT_NE(Connect(*holder), 0);
  ASSERT_EQ(Login(*holder, "solo", "pw"), 0);  // the one connection solo may have
  {
    auto retry = Open();
    // The unique ID is right, yet the holder has the user's only place, so the maximum applies to
    // reconnections as well as to logins.
    EXPECT_EQ(Ask(*retry, 10, ReconnectBody(44500, id, "HQPC1234", 77, &uniqueID)).Code, 11282);
    EXPECT_TRUE(retry->ClosedWithoutReply());
  }
  // The refused attempt must leave the session as it was, kept and disconnected, not half attached
  // to the closed connection.
  ASSERT_TRUE(WaitFor([&] { return Disconnected(id); }));
  auto third = Open();
  ASSERT_NE(Connect(*third), 0);
  // If the refusal had lowered the user's count from 1 to 0, this login would wrongly succeed
  // while the holder is still connected.
  EXPECT_EQ(Login(*third, "solo", "pw"), 11282) << "the holder's connection is still counted";
  holder->Close();
  EXPECT_TRUE(WaitFor([&] { return Login(*third, "solo", "pw") == 0; }));
}

// ---- Logout and the session requests ----

TEST_F(MainPort, LogoutFreesTheSessionWithoutAReply) {
  auto c = Open();
  const int32_t id = Connect(*c);
  ASSERT_EQ(Login(*c, "Admin", "admin secret"), 0);
  // Sent without asking for a reply, because a logout is answered only by the connection closing.
  ASSERT_TRUE(c->Send(Frame(30, {})));
  EXPECT_TRUE(c->ClosedWithoutReply());
  // Unlike a broken connection, a logout frees even a logged-in session, so nothing is left to
  // reconnect to.
  EXPECT_TRUE(WaitFor([&] { return Session(id) == nullptr; }));
  EXPECT_EQ(RecordsOf("Connection closed").size(), 1u);
  ASSERT_EQ(RecordsOf("Logout").size(), 1u);
  EXPECT_EQ(RecordsOf("Logout")[0].EventType, leLogout);
}

TEST_F(MainPort, SessionParametersReachTheEngineSession) {
  auto c = Open();
  const int32_t id = Connect(*c);
  ASSERT_EQ(Login(*c, "Admin", "admin secret"), 0);
  ASSERT_EQ(SessionParams(*c), 0);
  TNORVEXSessionManager* engine = Session(id)->SessionManager();
  EXPECT_TRUE(engine->GetForceBufferFlush());
  EXPECT_TRUE(engine->GetStrictChangeDetection());
  EXPECT_EQ(engine->GetLockRetries(), 7);
  EXPECT_EQ(engine->GetLockWait(), 250);
  EXPECT_EQ(engine->GetLockProtocol(), TLockProtocol::lpOptimistic);
  EXPECT_EQ(engine->GetProgress(), 4);
}

TEST_F(MainPort, OnlyTheUsersOwnPasswordChanges) {
  AddUser("ann", "old");
  AddUser("bob", "bobs");
  auto c = Open();
  ASSERT_NE(Connect(*c), 0);
  ASSERT_EQ(Login(*c, "ann", "old"), 0);
  auto change = [&](const std::string& user, const std::string& password) {
    std::vector<uint8_t> body;
    FrameReference::AppendText(body, user);
    FrameReference::AppendText(body, password);
    return Ask(*c, 840, body);
  };
  // The session belongs to ann, so naming bob is refused with 11291 and the name as the reply's
  // first item. The login check below shows that bob's password was left unchanged.
  const FrameReference::Frame refused = change("bob", "mine now");
  EXPECT_EQ(refused.Code, 11291);
  EXPECT_EQ(FrameReference::Text(FrameReference::SplitItems(refused.Body).at(0)), "bob");
  EXPECT_TRUE(Manager->Config().LoginUser("bob", "bobs"));
  // The name is compared without regard to case: ANN counts as the logged-in ann, and the new
  // password then works under the stored name.
  EXPECT_EQ(change("ANN", "new").Code, 0);
  EXPECT_TRUE(Manager->Config().LoginUser("ann", "new"));
}

TEST_F(MainPort, MemoryTablesGoOnlyForTheClientsOwnAddress) {
  auto c = Open();
  const int32_t id = Connect(*c, nullptr, "HQPC1234");
  ASSERT_EQ(Login(*c, "Admin", "admin secret"), 0);
  EXPECT_EQ(Session(id)->MemoryPath(), "127.0.0.1/HQPC1234");
  // Two files lie in the client's own memory path; the others differ from it in one part each, the
  // address or the process text, so a match on only one part would remove too much.
  const std::vector<std::string> names = {"127.0.0.1/HQPC1234/orders.dat", "127.0.0.1/HQPC1234/orders.idx",
                                          "10.0.0.2/HQPC1234/orders.dat", "127.0.0.1/TILL1/orders.dat"};
  for (const std::string& name : names) {
    TNORVEXFile* file = nullptr;
    const int32_t handle = Engine.CreateFile(name, true, file, false, false);
    ASSERT_GE(handle, 0);
    Engine.CloseFile(file, true, handle);
  }
  auto remove = [&](const std::string& text) {
    std::vector<uint8_t> body;
    FrameReference::AppendText(body, text);
    return Ask(*c, 41, body).Code;
  };
  // Wildcards, another client's process text, a full path and a step to a parent folder: none may
  // widen the removal beyond the client's own path. The count of 4 afterwards shows that the
  // refusals removed nothing.
  const char* refused[] = {"*", "HQ*", "TILL1", "127.0.0.1/HQPC1234", "..\\HQPC"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(remove(text), 11308);
  }
  std::vector<std::string> left;
  Engine.GetFileNames(true, "*\\*.*", {.WithPath = true, .WithExtension = true}, left);
  EXPECT_EQ(left.size(), 4u);
  EXPECT_EQ(remove("HQPC"), 0);
  Engine.GetFileNames(true, "*\\*.*", {.WithPath = true, .WithExtension = true}, left);
  EXPECT_EQ(left, (std::vector<std::string>{"10.0.0.2/HQPC1234/orders.dat", "127.0.0.1/TILL1/orders.dat"}));
}

TEST_F(MainPort, HandlesASessionDoesNotHoldAreInvalidRequests) {
  TNORVEXServerSession* session = DeadSession("ann", kStart);
  auto* statement = new TNORVEXHandleObject;
  session->AddStatementManager(statement);
  TNORVEXDatabaseManager* database = session->SessionManager()->OpenDatabase("Sales", Dir.Path(), {});
  // The worker is made directly so that the look-ups can be called from the test; no client or
  // request is involved.
  auto* thread = TNORVEXThread::Create<TNORVEXServerThread>(Manager.get(), Manager->MainServer().ServerSocketWrapper());
  EXPECT_EQ(thread->FindStatementManager(session, statement->Handle()), statement);
  EXPECT_EQ(thread->FindDatabase(session, database->Handle()), database);
  struct Case {
    const char* name;
    std::function<void()> find;
  };
  // The session holds one statement, one database and no cursor, so a handle one above a held one,
  // any cursor handle and a negative handle must all raise the same error and never return null.
  const Case cases[] = {
      {"statement", [&] { thread->FindStatementManager(session, statement->Handle() + 1); }},
      {"database", [&] { thread->FindDatabase(session, database->Handle() + 1); }},
      {"cursor", [&] { thread->FindCursor(session, 1); }},
      {"negative", [&] { thread->FindCursor(session, -4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.find();
      FAIL() << "found";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, 11308);
    }
  }
  delete thread;
}

// ---- The host's view ----

TEST_F(MainPort, HostNotificationsCarryTheConnectsUserData) {
  AddUser("ann", "pw");
  auto first = Open();
  std::string uniqueID;
  const int32_t id = Connect(*first, &uniqueID);
  ASSERT_EQ(Login(*first, "ann", "pw"), 0);
  first->Close();
  // Without this wait the reconnection could take over a connection still open, and the expected
  // disconnect call might not come before the reconnect.
  ASSERT_TRUE(WaitFor([&] { return Disconnected(id); }));
  auto second = Open();
  ASSERT_EQ(Ask(*second, 10, ReconnectBody(44500, id, "HQPC1234", 77, &uniqueID)).Code, 0);
  ASSERT_TRUE(second->Send(Frame(30, {})));
  EXPECT_TRUE(second->ClosedWithoutReply());
  EXPECT_TRUE(WaitFor([&] { return HostCalls().size() >= 5; }));
  // The 1 from the connect call comes back in every later call, also after the change of
  // connection. The logout ends the second connection without another disconnect call, so there
  // are five calls, not six.
  EXPECT_EQ(HostCalls(), (std::vector<std::string>{"connect 1 127.0.0.1", "login ann 1", "disconnect 1",
                                                   "reconnect 1", "logout 1"}));
}

}  // namespace
}  // namespace norvex
