/*
 * Speaks to the administration port over real socket connections and checks reply codes, reply
 * items, log entries and the stored configuration. The fixture starts an administration server on
 * a fresh manager and reads its port; a test then goes through handshake, login and enciphered
 * requests, in that order, because the port serves nothing else before the login. Tests also reach
 * into the manager directly, to change users behind an open connection or to see what a request
 * left behind. The manager's clock is a value the tests set, so times can be compared exactly.
 */
#include "engine/server/admin_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/request_codes.h"

namespace norvex {
namespace {

using test::FrameReference;
using Body = FrameReference::Body;

// The administration port spoken to with raw frames: every message after the handshake is enciphered with the
// transport key, as the administrator program's connection is.
class AdminPort : public test::TServerManagerTest {
 protected:
  static constexpr const char* kAdminPassword = "admin secret";

  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    Make();
    Manager->StartAdminServer();
    Port = Manager->AdminServer().ServerSocketWrapper()->GetLocalPort();
    // The fourth argument is the administrator flag: carol has a good password but may not log in
    // here, boss may.
    ASSERT_TRUE(Manager->Config().AddUser("carol", "carol pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("boss", "boss pw", "", true, 100));
  }

  // One enciphered request and its deciphered reply.
  FrameReference::Frame AskE(FrameReference::Connection& c, uint16_t code, const std::vector<uint8_t>& body) {
    // The key is worked out anew for the request and used again to open the reply, so no cipher
    // state is carried from one call to the next.
    const TMD5Digest key = FrameReference::Key(kTransport);
    EXPECT_TRUE(c.Send(FrameReference::RawFrame(Engine.SignatureDigest(), code, body, 0, &key)));
    FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame(30000), &key);
    EXPECT_TRUE(f.Ok) << "no whole reply to request " << code;
    // A reply that could not be opened gets the code 65535, which none of the expected codes
    // equals, so the caller's own check fails too instead of comparing a leftover value.
    if (!f.Ok) f.Code = 0xFFFF;
    return f;
  }
  // For requests that get no reply, ping and logout; AskE would wait for a frame that does not
  // come.
  bool SendE(FrameReference::Connection& c, uint16_t code, const std::vector<uint8_t>& body) {
    const TMD5Digest key = FrameReference::Key(kTransport);
    return c.Send(FrameReference::RawFrame(Engine.SignatureDigest(), code, body, 0, &key));
  }
  // The enciphered handshake of a client of the version; the session ID (0 when refused).
  int32_t Handshake(FrameReference::Connection& c, int64_t version = 44500, std::string* uniqueID = nullptr) {
    // The handshake goes through Ask and not AskE, since the server uses no cipher while a
    // connection is initializing; the flag true announces that later messages will be enciphered.
    const FrameReference::Frame f = Ask(c, 0, HandshakeBody(version, true, "ADMINPC", 9));
    if (f.Code != 0) return 0;
    const auto items = FrameReference::SplitItems(f.Body);
    // The unique ID is the fifth item. If the reply has another number of items, the caller's
    // string stays as it was.
    if (uniqueID != nullptr && items.size() == 5) *uniqueID = FrameReference::Text(items[4]);
    return FrameReference::Value<int32_t>(items[0]);
  }
  uint16_t AdminLogin(FrameReference::Connection& c, const std::string& user, const std::string& password) {
    return AskE(c, REQUEST_LOGIN, LoginBody(user, password)).Code;
  }
  // A connection logged in as the administrator.
  void Open(FrameReference::Connection& c, int64_t version = 44500) {
    // A failed ASSERT leaves this helper but not the test that called it, which is how GoogleTest
    // treats fatal checks in subroutines.
    ASSERT_NE(Handshake(c, version), 0);
    ASSERT_EQ(AdminLogin(c, "Admin", kAdminPassword), 0);
  }
  static std::vector<std::vector<uint8_t>> Items(const FrameReference::Frame& f) {
    return FrameReference::SplitItems(f.Body);
  }
  // Item 0 of a name list is the count, so the names start at item 1.
  static std::vector<std::string> Names(const FrameReference::Frame& f) {
    const auto items = Items(f);
    std::vector<std::string> names;
    for (size_t i = 1; i < items.size(); ++i) names.push_back(FrameReference::Text(items[i]));
    return names;
  }

  int Port = 0;
};

TEST_F(AdminPort, HandshakeAdmitsOnlyEncipheredFourXClients) {
  struct Case {
    const char* name;
    int64_t version;
    bool encrypted;
    uint16_t code;
    const char* logged;
  };
  // Versions are multiplied by 10000, so 4.00 is 40000. The first four cases stand on both sides
  // of each end of the admitted range: 39900 and 50000 are refused, 40000 and 49999 accepted. The
  // last has a good version and fails for want of encryption alone.
  const Case cases[] = {
      {"3.99", 39900, true, NORVEX_REMOTEVERSION, "Admin connection rejected, incorrect client version"},
      {"5.00", 50000, true, NORVEX_REMOTEVERSION, "Admin connection rejected, incorrect client version"},
      {"4.00", 40000, true, 0, "Admin connection accepted"},
      {"4.99", 49999, true, 0, "Admin connection accepted"},
      {"plain 4.45", 44500, false, NORVEX_REMOTEENCRYPTREQ,
       "Admin connection rejected, encrypted connection required"},
  };
  // Without this precondition the refusal of the plain client could come from the server's general
  // setting and would not show that the administration port has a rule of its own.
  ASSERT_FALSE(Manager->EncryptedOnly()) << "the main port accepts plain connections";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReference::Connection conn(Port);
    const FrameReference::Frame f = Ask(conn, 0, HandshakeBody(c.version, c.encrypted, "ADMINPC", 9));
    EXPECT_EQ(f.Code, c.code);
    // Polled, because the entry is written by the server's worker thread and need not be there at
    // the moment the reply arrives.
    EXPECT_TRUE(WaitFor([&] { return Logged(c.logged); }));
    if (c.code != 0) {
      EXPECT_TRUE(Items(f).empty());
      EXPECT_TRUE(conn.ClosedWithoutReply());
    } else {
      const auto items = Items(f);
      ASSERT_GE(items.size(), 3u);
      // The server answers with its own version, 44500, whatever version the client sent.
      EXPECT_EQ(FrameReference::Value<int64_t>(items[1]), 44500);
    }
  }
  // The sessions of the connections that never logged in end with them.
  EXPECT_TRUE(WaitFor([&] { return SessionIDs().empty(); }));
}

TEST_F(AdminPort, OnlyAdministratorsLogInAndRefusalsKeepTheConnection) {
  // Denied logins concern the main port only.
  SetServer(
      [](TNORVEXServerConfig& config, TNORVEXStringList&, TNORVEXStringList&) { config.DenyLogins = true; });
  FrameReference::Connection c(Port);
  ASSERT_NE(Handshake(c), 0);
  // Before the login nothing but the session requests is served.
  EXPECT_EQ(AskE(c, REQUEST_GETUSERNAMES, {}).Code, NORVEX_REMOTEINVREQUEST);
  // The password is right, so the missing administrator flag decides the code; on the next line
  // the user is an administrator and the password decides.
  EXPECT_EQ(AdminLogin(c, "carol", "carol pw"), NORVEX_REMOTENOTADMIN);
  EXPECT_EQ(AdminLogin(c, "boss", "wrong"), NORVEX_REMOTEINVLOGIN);
  // Both refusals are logged with the same text although their reply codes differ, hence the count
  // of 2 below.
  int invalid = 0;
  for (const auto& r : Log()) {
    if (r.Text == "Invalid admin login") {
      ++invalid;
      EXPECT_EQ(r.EventType, leInvalidLogin);
      EXPECT_EQ(r.Category, lcWarning);
    }
  }
  EXPECT_EQ(invalid, 2);
  // The failed logins left the connection open but opened nothing: the request is still refused as
  // it was before them, and the login that follows uses the same connection.
  EXPECT_EQ(AskE(c, REQUEST_GETUSERNAMES, {}).Code, NORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(AdminLogin(c, "boss", "boss pw"), 0);
  EXPECT_TRUE(Logged("Admin login"));
  const FrameReference::Frame f = AskE(c, REQUEST_GETUSERNAMES, {});
  ASSERT_EQ(f.Code, 0);
  // Three users: the two from SetUp and the built-in Admin. The names come back sorted, with boss
  // before carol although carol was added first.
  EXPECT_EQ(FrameReference::Value<int32_t>(Items(f)[0]), 3);
  EXPECT_EQ(Names(f), (std::vector<std::string>{"Admin", "boss", "carol"}));
}

TEST_F(AdminPort, RefusedNamesAreAnsweredBeforeTheRestIsRead) {
  FrameReference::Connection c(Port);
  Open(c);
  struct Case {
    const char* name;
    uint16_t code;
    std::vector<uint8_t> body;
    uint16_t expected;
  };
  // Garbage stands where the next item should be. A handler that read on before judging the name
  // would run into it, so getting the code for the bad name shows that the name is checked first.
  // The cut request is the counterpart: its name is good, the items after it are missing, and the
  // reply is the read error.
  const Case cases[] = {
      {"database memory", REQUEST_ADDDB, Body().Text("memory").Garbage().Data, NORVEX_REMOTEINVDB},
      {"database Remote_Query", REQUEST_ADDDB, Body().Text("Remote_Query").Garbage().Data,
       NORVEX_REMOTEINVDB},
      {"blank database", REQUEST_ADDDB, Body().Text("").Garbage().Data, NORVEX_REMOTEINVDB},
      {"blank user", REQUEST_ADDUSER, Body().Text("").Garbage().Data, NORVEX_REMOTEINVUSER},
      {"blank procedure", REQUEST_ADDPROC, Body().Text("").Garbage().Data, 11299},
      {"blank event", REQUEST_ADDEVENT, Body().Text("").Garbage().Data, 11305},
      {"blank database user", REQUEST_ADDDBUSER, Body().Text("Nowhere").Text("").Garbage().Data,
       NORVEX_REMOTEINVDBUSER},
      {"blank procedure user", REQUEST_ADDPROCUSER, Body().Text("Nothing").Text("").Garbage().Data, 11302},
      {"cut request", REQUEST_ADDDB, Body().Text("Sales").Data, NORVEX_UNCOMPRESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(AskE(c, k.code, k.body).Code, k.expected);
  }
  // Looked up in the configuration itself: none of the refused requests may have left a database
  // behind.
  TNORVEXStringList names;
  Manager->Config().GetAllDatabaseList(names);
  EXPECT_EQ(names.Count(), 0);

  // An existing database is refused as existing even with a directory that cannot be made.
  const std::string good = Dir / "sales";
  EXPECT_EQ(AskE(c, REQUEST_ADDDB, Body().Text("Sales").Text("").Text(good).Data).Code, 0);
  // This path becomes an ordinary file, so no directory can be made beneath it.
  const std::string bad = Dir / "file";
  { std::ofstream(bad) << "x"; }
  EXPECT_EQ(AskE(c, REQUEST_ADDDB, Body().Text("Sales").Text("").Text(bad + "/sub").Data).Code,
            NORVEX_REMOTEDUPDB);
  // The name Stock is free, so here the directory alone causes the refusal, while Sales above was
  // refused for its name with the same directory.
  EXPECT_EQ(AskE(c, REQUEST_ADDDB, Body().Text("Stock").Text("").Text(bad + "/sub").Data).Code,
            NORVEX_REMOTEINVDB);
}

TEST_F(AdminPort, FixedWidthsAndListsAreBoundedBeforeUse) {
  FrameReference::Connection c(Port);
  Open(c);
  // Builds an otherwise good event whose two byte arrays have the given widths. The server takes 7
  // and 12 bytes; one byte fewer or more in either must be refused as unreadable, not padded or
  // cut.
  auto event = [](size_t dayBytes, size_t monthBytes) {
    Body b;
    b.Text("Nightly").Text("backup").U8(rtDaily);
    for (int i = 0; i < 4; ++i) b.Value<double>(46000.0);
    b.U16(0).Raw(std::vector<uint8_t>(dayBytes, 1)).U8(1).U8(1).Raw(std::vector<uint8_t>(monthBytes, 1));
    return b.Data;
  };
  EXPECT_EQ(AskE(c, REQUEST_ADDEVENT, event(6, 12)).Code, NORVEX_UNCOMPRESS);
  EXPECT_EQ(AskE(c, REQUEST_ADDEVENT, event(8, 12)).Code, NORVEX_UNCOMPRESS);
  EXPECT_EQ(AskE(c, REQUEST_ADDEVENT, event(7, 13)).Code, NORVEX_UNCOMPRESS);
  EXPECT_EQ(AskE(c, REQUEST_ADDEVENT, event(7, 12)).Code, 0);

  // The count is what the list claims, not what it carries: a pattern is written for counts from 1
  // to 9, so 1000000 and -1 come with no items at all. The closing zero is the count of the
  // second, empty list.
  auto config = [](int32_t count, const std::string& pattern) {
    Body b;
    b.U8(0).U16(10).U16(300).U16(30).U16(60).U16(5).Text("/tmp").I32(count);
    if (count > 0 && count < 10) b.Text(pattern);
    return b.I32(0).Data;
  };
  // A count this large has to be refused before space is set aside for it, and a negative one
  // before it is used as a size.
  EXPECT_EQ(AskE(c, REQUEST_MODIFYCONFIG, config(1000000, "")).Code, NORVEX_UNCOMPRESS);
  EXPECT_EQ(AskE(c, REQUEST_MODIFYCONFIG, config(-1, "")).Code, NORVEX_UNCOMPRESS);
  // 256 characters is one more than NORVEX_MAX_ADDRESS_PATTERN allows.
  EXPECT_EQ(AskE(c, REQUEST_MODIFYCONFIG, config(1, std::string(256, '1'))).Code, NORVEX_UNCOMPRESS);
  EXPECT_EQ(AskE(c, REQUEST_MODIFYCONFIG, config(1, "127.0.0.*")).Code, 0);
}

TEST_F(AdminPort, ServerSettingsStateAndClock) {
  FrameReference::Connection c(Port);
  Open(c);
  // The connect time-out is never below 60 seconds.
  const std::vector<uint8_t> settings =
      Body().U8(0).U16(25).U16(10).U16(30).U16(60).U16(5).Text("/tmp").List({"127.0.0.*"}).List({}).Data;
  EXPECT_EQ(AskE(c, REQUEST_MODIFYCONFIG, settings).Code, 0);
  const FrameReference::Frame got = AskE(c, REQUEST_GETCONFIG, {});
  ASSERT_EQ(got.Code, 0);
  const auto items = Items(got);
  // The ten items follow the order of the request: one flag, five numbers and the directory are
  // items 0 to 6, item 7 is the count of the first list, item 8 its one pattern and item 9 the
  // zero count of the second list.
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[1]), 25);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[2]), 60);
  EXPECT_EQ(FrameReference::Text(items[8]), "127.0.0.*");

  const FrameReference::Frame name = AskE(c, REQUEST_GETSERVERNAME, {});
  const FrameReference::Frame description = AskE(c, REQUEST_GETSERVERDESC, {});
  EXPECT_EQ(name.Code, 0);
  EXPECT_EQ(name.Body, description.Body);

  // Up time: -1 while the main server is stopped, counted from its start.
  EXPECT_EQ(FrameReference::Value<int64_t>(Items(AskE(c, REQUEST_GETUPTIME, {}))[0]), -1);
  EXPECT_EQ(AskE(c, REQUEST_STARTSERVER, {}).Code, 0);
  // Moves the test's clock on by 42 seconds instead of sleeping, so the up time is exactly 42.
  Now = Now.load() + test::Seconds(42);
  EXPECT_EQ(FrameReference::Value<int64_t>(Items(AskE(c, REQUEST_GETUPTIME, {}))[0]), 42);
  EXPECT_EQ(AskE(c, REQUEST_STOPSERVER, {}).Code, 0);
  EXPECT_EQ(FrameReference::Value<int64_t>(Items(AskE(c, REQUEST_GETUPTIME, {}))[0]), -1);
  EXPECT_EQ(AskE(c, REQUEST_STARTSERVER, {}).Code, 0);
  // The second start counts from its own moment: 0, not the 42 seconds of the first run.
  EXPECT_EQ(FrameReference::Value<int64_t>(Items(AskE(c, REQUEST_GETUPTIME, {}))[0]), 0);

  EXPECT_EQ(FrameReference::Value<double>(Items(AskE(c, REQUEST_GETMEMORYUSAGE, {}))[0]), 0.0);
  EXPECT_EQ(FrameReference::Value<double>(Items(AskE(c, REQUEST_GETUTCDATETIME, {}))[0]), Now.load());
  EXPECT_EQ(FrameReference::Text(Items(AskE(c, REQUEST_GETADMINADDRESS, {}))[0]), "127.0.0.1");
  // No record kept by the host: 416 zero bytes.
  const auto record = Items(AskE(c, REQUEST_GETLOGRECORD, Body().I32(999).Data));
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0], std::vector<uint8_t>(416, 0));
}

// A session's times in 1210 are the server's local date-times, as its clock request 1240 gives them, while the
// clock is in UTC: made and connected at the same instant, both read as 1240 does then.
TEST_F(AdminPort, SessionTimesAreLocalAsTheServersClockSaysIt) {
  // The main-port client connects first; its session is the one asked for below as ID 1.
  Manager->StartMainServer();
  FrameReference::Connection client(Manager->MainServer().ServerSocketWrapper()->GetLocalPort());
  ASSERT_NE(Connect(client), 0);
  FrameReference::Connection c(Port);
  Open(c);
  const char* saved = std::getenv("TZ");
  // Copied before the zone changes, because setenv may overwrite or free the text that getenv
  // pointed to. Afterwards the pointer is used merely to tell an unset variable from a set one.
  const std::string savedTZ = saved != nullptr ? saved : "";
  struct Case {
    const char* zone;
    double hours;
  };
  // POSIX zone strings count westwards: NVX-3 is three hours ahead of UTC and NVX+5 five hours
  // behind, so the signs of the expected hours are reversed.
  for (const Case& k : {Case{"NVX-3", 3}, Case{"NVX+5", -5}}) {
    SCOPED_TRACE(k.zone);
    setenv("TZ", k.zone, 1);
    // The server runs in this process, so setting the variable and calling tzset changes the zone
    // it sees too.
    tzset();
    const double local = FrameReference::Value<double>(Items(AskE(c, REQUEST_GETDATETIME, {}))[0]);
    // Date-times are counted in days, so the difference times 24 gives hours.
    EXPECT_NEAR((local - Now.load()) * 24.0, k.hours, 1e-6);
    const auto info = Items(AskE(c, REQUEST_GETSESSIONINFO, Body().I32(1).Data));
    ASSERT_EQ(info.size(), 8u);
    EXPECT_DOUBLE_EQ(FrameReference::Value<double>(info[2]), local);  // created on
    EXPECT_DOUBLE_EQ(FrameReference::Value<double>(info[3]), local);  // last connected on
  }
  // Puts the zone back for the tests that run later in this process; a variable that was not set
  // is removed rather than left empty.
  if (saved != nullptr) {
    setenv("TZ", savedTZ.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(AdminPort, InvalidCodesPingAndLogout) {
  FrameReference::Connection c(Port);
  Open(c);
  // All nine codes go over one connection, so the replies also show that an invalid code does not
  // end it.
  const uint16_t invalid[] = {REQUEST_GETMAINTHREADCACHESIZE,
                              REQUEST_GETADMINTHREADCACHESIZE,
                              REQUEST_GETTABLENAMES,
                              REQUEST_OPENDATADIR,
                              770,
                              780,
                              840,
                              REQUEST_PROCEDURE,
                              9999};
  for (uint16_t code : invalid) {
    SCOPED_TRACE(code);
    EXPECT_EQ(AskE(c, code, {}).Code, NORVEX_REMOTEINVREQUEST);
  }
  // Only administration sessions: none of the main port to report, disconnect or remove, this one included.
  EXPECT_EQ(Items(AskE(c, REQUEST_GETSESSIONINFO, Body().I32(1).Data))[0], std::vector<uint8_t>{0});
  // This connection's session is the first and only one in the list. Naming it must be answered
  // with 0 and must not cut the connection, which the next requests go on using.
  const int32_t own = SessionIDs().at(0);
  EXPECT_EQ(Items(AskE(c, REQUEST_DISCONNECTSESSION, Body().I32(own).Data))[0], std::vector<uint8_t>{0});
  EXPECT_EQ(Items(AskE(c, REQUEST_REMOVESESSION, Body().I32(own).Data))[0], std::vector<uint8_t>{0});
  // The reply is 0 although garbage follows the first byte, so the rest of the request does not
  // decide the answer.
  EXPECT_EQ(AskE(c, REQUEST_SESSIONPARAMS, Body().U8(1).Garbage().Data).Code, 0);

  // A ping is taken in without a reply; the wait is there to notice one that comes all the same.
  ASSERT_TRUE(SendE(c, REQUEST_PING, {}));
  EXPECT_TRUE(c.Silent(300));
  ASSERT_TRUE(SendE(c, REQUEST_LOGOUT, {}));
  EXPECT_TRUE(c.ClosedWithoutReply());
  EXPECT_TRUE(WaitFor([&] { return Logged("Admin logout"); }));
  // A logout ends the session, unlike a connection that merely drops, whose session can be taken
  // up again.
  EXPECT_TRUE(WaitFor([&] { return SessionIDs().empty(); }));
}

TEST_F(AdminPort, ARevokedAdministratorLosesThePortAtTheNextRequest) {
  FrameReference::Connection c(Port);
  ASSERT_NE(Handshake(c), 0);
  ASSERT_EQ(AdminLogin(c, "boss", "boss pw"), 0);
  EXPECT_EQ(AskE(c, REQUEST_GETUSERNAMES, {}).Code, 0);
  // Changed in the configuration behind the open connection, so the server can notice only by
  // checking the user again at the next request.
  ASSERT_TRUE(Manager->Config().ModifyUser("boss", "", "", false, 100));
  EXPECT_EQ(AskE(c, REQUEST_GETUSERNAMES, {}).Code, NORVEX_REMOTENOTADMIN);
  // Giving the right back makes the same session work again without a new login: the refusal did
  // not end it.
  ASSERT_TRUE(Manager->Config().ModifyUser("boss", "", "", true, 100));
  EXPECT_EQ(AskE(c, REQUEST_GETUSERNAMES, {}).Code, 0);
  ASSERT_TRUE(Manager->Config().DeleteUser("boss"));
  // The request is whole and well formed, so the deleted user is the reason for the refusal; the
  // lookup below shows that eve was not added.
  EXPECT_EQ(AskE(c, REQUEST_ADDUSER, Body().Text("eve").Text("pw").Text("").U8(1).U16(5).Data).Code,
            NORVEX_REMOTENOTADMIN);
  std::string description;
  bool admin = false;
  int32_t connections = 0;
  EXPECT_FALSE(Manager->Config().GetUser("eve", description, admin, connections));
}

TEST_F(AdminPort, ReconnectionNeedsTheSessionsUniqueID) {
  std::string uniqueID;
  int32_t id = 0;
  {
    FrameReference::Connection c(Port);
    id = Handshake(c, 44500, &uniqueID);
    ASSERT_NE(id, 0);
    ASSERT_EQ(AdminLogin(c, "Admin", kAdminPassword), 0);
  }
  // The connection closed at the end of the block without a logout. The test waits for the server
  // to notice, so that the attempts below meet a session without a connection.
  ASSERT_TRUE(WaitFor([&] { return Logged("Admin connection closed"); }));
  auto reconnect = [&](const std::string* unique, bool encrypted) {
    FrameReference::Connection c(Port);
    std::vector<uint8_t> body = ReconnectBody(44500, id, "ADMINPC", 9, unique);
    // The fixed offset holds for the layout that ReconnectBody writes; another item in front of
    // the flag would make this change the wrong byte.
    body[24] = encrypted ? 1 : 0;  // the encrypted flag, after the version and the session ID
    return Ask(c, REQUEST_RECONNECT, body).Code;
  };
  // The session number sent with it is right, so the differing unique ID alone must cause the
  // refusal.
  const std::string other = "{00000000-0000-0000-0000-000000000000}";
  EXPECT_EQ(reconnect(&uniqueID, false), NORVEX_REMOTEENCRYPTREQ);
  EXPECT_TRUE(Logged("Admin re-connection rejected, encrypted connection required"));
  EXPECT_EQ(reconnect(&other, true), NORVEX_REMOTECONNECT);
  EXPECT_TRUE(Logged("Admin re-connection rejected, session not found"));
  {
    FrameReference::Connection c(Port);
    EXPECT_EQ(Ask(c, REQUEST_RECONNECT,
                  [&] {
                    // A 4.37 client whose request is built without a unique ID is refused too;
                    // knowing the session number is not enough.
                    auto b = ReconnectBody(43700, id, "ADMINPC", 9, nullptr);
                    b[24] = 1;
                    return b;
                  }())
                  .Code,
              NORVEX_REMOTECONNECT);
  }
  FrameReference::Connection c(Port);
  std::vector<uint8_t> body = ReconnectBody(44500, id, "ADMINPC", 9, &uniqueID);
  body[24] = 1;
  // The refused attempts left the session in place. It takes this connection, and the request
  // after it is served without another login.
  ASSERT_EQ(Ask(c, REQUEST_RECONNECT, body).Code, 0);
  EXPECT_TRUE(Logged("Admin re-connection accepted"));
  EXPECT_EQ(AskE(c, REQUEST_GETUSERNAMES, {}).Code, 0);
}

TEST_F(AdminPort, PasswordsNeverLeaveTheServer) {
  FrameReference::Connection c(Port);
  Open(c, 40800);  // a client before 4.09: no maximum connections either way
  EXPECT_EQ(AskE(c, REQUEST_ADDUSER, Body().Text("dora").Text("s3cr3t!").Text("Dora").U8(0).Data).Code, 0);
  std::string description;
  bool admin = true;
  int32_t connections = 0;
  ASSERT_TRUE(Manager->Config().GetUser("dora", description, admin, connections));
  // The request carried no maximum, so the server filled in NORVEX_DEFAULT_USER_MAX_CONNECTIONS.
  EXPECT_EQ(connections, 100);
  const auto user = Items(AskE(c, REQUEST_GETUSER, Body().Text("dora").Data));
  ASSERT_EQ(user.size(), 3u);
  EXPECT_TRUE(user[0].empty()) << "no password comes back";
  EXPECT_EQ(FrameReference::Text(user[1]), "Dora");
  // A modification without a password keeps the stored one.
  EXPECT_EQ(AskE(c, REQUEST_MODIFYUSER, Body().Text("dora").Text("").Text("D").U8(0).Data).Code, 0);
  // Logging in with the first password proves that the empty one in the modification was not
  // stored.
  EXPECT_TRUE(Manager->Config().LoginUser("dora", "s3cr3t!"));
  EXPECT_EQ(AskE(c, REQUEST_ADDUSER, Body().Text("dora").Text("s3cr3t!").Text("").U8(0).Data).Code,
            NORVEX_REMOTEDUPUSER);
  // Runs last so that it covers the entries of all the requests above, the refused duplicate among
  // them.
  for (const auto& r : Log()) EXPECT_EQ(r.Text.find("s3cr3t!"), std::string::npos) << r.Text;
}

}  // namespace
}  // namespace norvex
