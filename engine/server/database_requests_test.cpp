// The main port's database, transaction and backup requests, spoken by the reference peer over loopback to a
// real server thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/thread.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using Connection = FrameReference::Connection;
using Items = std::vector<std::vector<uint8_t>>;

using TBody = FrameReference::Body;

// Reads the wire layout of a string list: an integer count at `from`, then one text per item. In a
// backup-info reply with `from` 3, item 3 holds 2 and items 4 and 5 are the names. A `from` past
// the end or a negative count gives an empty list, and a count larger than the items that follow
// gives just the names present, so a malformed reply shows up as a failed comparison and not as a
// read out of range.
std::vector<std::string> ListOf(const Items& items, size_t from) {
  std::vector<std::string> names;
  if (items.size() <= from) return names;
  const int32_t count = FrameReference::Value<int32_t>(items[from]);
  for (int32_t i = 0; i < count && from + 1 + static_cast<size_t>(i) < items.size(); ++i)
    names.push_back(FrameReference::Text(items[from + 1 + static_cast<size_t>(i)]));
  return names;
}

// The rights word of every right.
constexpr uint32_t kAllRights = 2047;
// Single bits of the rights word. 2047 is 2^11 - 1, so kAllRights has bits 0 to 10 set and
// contains these three.
constexpr uint32_t kRead = 1u << 0;
constexpr uint32_t kBackup = 1u << 9;
constexpr uint32_t kRestore = 1u << 10;

// A request code this server leaves to a test thread: it asks the client for a table password on the database
// it names and answers what the client said.
constexpr uint16_t kAskForPassword = 9000;
// -1 until a password wait has ended, then 0 for no and 1 for yes. It is atomic because the
// server's thread writes it while the test polls it.
std::atomic<int> gPasswordAnswer{-1};
// Another asks, through the abort-progress sender, whether to stop at 40 per cent.
constexpr uint16_t kAskToAbort = 9001;

// Stands in for the ordinary client thread on the main port. It answers the two asking codes
// itself and hands every other code to the base class, so handshake, login and requests nested in
// a wait take the normal path. NestedRequests::SetUp installs it.
class TPasswordAskingThread : public TNORVEXServerThread {
 public:
  using TNORVEXServerThread::TNORVEXServerThread;

 protected:
  // Returns true once a request has been answered. The 0 given to BeginPack is the reply code the
  // client reads, and whatever is packed before EndPack becomes the items of that reply.
  bool DispatchRequest(uint16_t requestCode, TNORVEXServerSession* session) override {
    if (requestCode == kAskToAbort) {
      bool abort = false;
      // The sender fills `abort` through the reference. The call sends a callback frame and comes
      // back when the client has answered, so the reply below carries the client's decision.
      AbortProgressSender(this, 40, abort);
      BeginPack(0);
      Reply().PackValue<uint8_t>(abort ? 1 : 0);
      EndPack();
      return true;
    }
    if (requestCode != kAskForPassword) return TNORVEXServerThread::DispatchRequest(requestCode, session);
    // The lookup comes before the question because nested requests are judged against the database
    // this request works on: during the wait a close of that handle is refused, while a close of
    // another one is served.
    FindDatabase(session, Request().UnpackValue<int32_t>());
    const bool answer = session->SessionManager()->AskForPassword();
    // Stored before the reply is packed, so the outcome can be seen even when the connection is
    // gone and no reply can reach the client.
    gPasswordAnswer = answer ? 1 : 0;
    BeginPack(0);
    Reply().PackValue<uint8_t>(answer ? 1 : 0);
    EndPack();
    return true;
  }
};

// Fixture with two databases on disk and three users who share one password: ann holds all rights
// on both databases, carl may read Sales, and bob has no database at all. Tests talk to the server
// through a connection and then look straight into its session objects to see what a request
// changed.
class DatabaseRequests : public test::TServerManagerTest {
 protected:
  // The tables are made first, by a separate engine that is gone before the serving engine is
  // initialized. Users and databases are configured after that, ahead of the entries that join a
  // user to a database.
  void SetUp() override {
    std::filesystem::create_directories(Sales);
    std::filesystem::create_directories(Stock);
    MakeTables(Sales, {"Customer", "Orders", "Items"});
    MakeTables(Stock, {"Parts"});
    // Locales, limits and the lock layout of the engine the tables are served from; the server itself is the
    // one this test makes.
    Engine.FIsServer = false;
    // Initialize runs with the server flag off; the flag goes back on before Make builds the
    // server.
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    Engine.FReadLockTimeout = 2;
    Engine.FWriteLockTimeout = 2;
    Engine.FTransLockTimeout = 2;
    Make();
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("ann", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("bob", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("carl", "pw", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabase("Stock", "stock", Stock.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ann", kAllRights));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Stock", "ann", kAllRights));
    // carl gets bit 0 and nothing else, which the rights tests rely on, and bob gets no entry,
    // which the test of refused opens relies on.
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carl", kRead));
  }

  // Tables of the staff layout made through a local session of an engine of their own.
  void MakeTables(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    // The engine lives for this call only, and the database is closed before it goes, so the
    // server later opens the files with no other user on them.
    test::TTestEngine local;
    TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", dir.string(), {});
    for (const std::string& name : names) test::CreateStaffIn(*db, name);
    local.Session.CloseDatabase(db, false);
  }

  // A connection of a client of the version, logged in as the user; its session ID.
  int32_t LogIn(Connection& c, const std::string& user, int64_t version = 44500,
                std::string* uniqueID = nullptr) {
    // The handshake comes before the login and its reply starts with the session ID, by which the
    // tests find the server's own session object. EXPECT is used because an ASSERT cannot return
    // from a function that yields a value; an empty reply gives 0 with no login tried.
    const FrameReference::Frame f = Ask(c, 0, HandshakeBody(version, false, "HQPC7", 5));
    EXPECT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    if (items.empty()) return 0;
    // The unique ID is the last item of the handshake reply. A client has to present it together
    // with the session ID to take the session over again after a lost connection.
    if (uniqueID != nullptr && items.size() >= 5) *uniqueID = FrameReference::Text(items.back());
    EXPECT_EQ(Login(c, user, "pw"), 0);
    return FrameReference::Value<int32_t>(items[0]);
  }
  // This overload would hide the base class's Ask for raw bytes, so the using declaration below
  // brings that one back into scope.
  FrameReference::Frame Ask(Connection& c, uint16_t code, const TBody& body) {
    return TServerManagerTest::Ask(c, code, body.Data);
  }
  using TServerManagerTest::Ask;
  // Opens the database; its handle (0 when refused).
  int32_t Open(Connection& c, const std::string& name, int64_t version = 44500) {
    TBody body;
    body.Text(name);
    // Clients from 41700 on send a keep-tables-open byte after the name, here 0. The version given
    // must be the one used at login, because the server decides from that whether to read the
    // byte.
    if (version >= 41700) body.U8(0);
    const FrameReference::Frame f = Ask(c, REQUEST_OPENDATADIR, body);
    if (f.Code != 0) return 0;
    const Items items = FrameReference::SplitItems(f.Body);
    EXPECT_EQ(items.size(), 2u);
    return items.empty() ? 0 : FrameReference::Value<int32_t>(items[0]);
  }
  TNORVEXServerSession* Session(int32_t id) { return Manager->AcquireServerSession(id, false); }
  // Null for an unknown session. The object belongs to the server's session, so the pointer is
  // good only until the last close of that database.
  TNORVEXDatabaseManager* Database(int32_t id, int32_t handle) {
    TNORVEXServerSession* s = Session(id);
    return s != nullptr ? s->FindDatabase(handle) : nullptr;
  }
  // Walks the session's handle list; NextObject moves the cursor on from 0 and returns false at
  // the end. The ID must name an existing session, as the result of Session is used without a
  // test.
  int OpenDatabaseCount(int32_t id) {
    int n = 0;
    int32_t cursor = 0;
    TNORVEXHandleObject* object = nullptr;
    while (Session(id)->SessionManager()->DatabaseManagers().NextObject(cursor, object)) ++n;
    return n;
  }
  // True when the server no longer serves the session on any connection (its request has ended).
  bool Disconnected(int32_t id) {
    // The session must still exist: one that was dropped altogether gives false, so waiting on
    // this also proves that the server kept it.
    TNORVEXServerSession* s = Session(id);
    return s != nullptr && !s->GetConnected();
  }
  // The invalid-request reply of a 4.09 or later client: eight empty texts and two zero integers.
  static void ExpectInvalid(const FrameReference::Frame& f, const std::string& user = {}) {
    // Item 0 is the user name, which is empty unless the caller passes one. The ASSERT on the item
    // count guards the indexing below; it leaves this helper only, and the calling test goes on.
    EXPECT_EQ(f.Code, NORVEX_REMOTEINVREQUEST);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(FrameReference::Text(items[0]), user);
    // Item 5 is exempt from the check and may hold text; items 1 to 4, 6 and 7 must be empty.
    for (size_t i = 1; i < 8; ++i) EXPECT_TRUE(items[i].empty() || i == 5) << i;
    EXPECT_EQ(FrameReference::Value<int32_t>(items[8]), 0);
    EXPECT_EQ(FrameReference::Value<int32_t>(items[9]), 0);
  }
  // A snapshot of a folder as sorted "name:size" entries, with "dir" in place of a size for
  // folders. Two equal snapshots mean that nothing was added, removed or resized; a rewrite to the
  // same size would not show. Sorting is needed because directory iteration has no fixed order.
  std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string() + ":" +
                      (e.is_regular_file() ? std::to_string(std::filesystem::file_size(e.path())) : "dir"));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Dir belongs to the base class, which is constructed before these members, so it can be used in
  // their initializers.
  std::filesystem::path Sales = Dir / "sales";
  std::filesystem::path Stock = Dir / "stock";
  // Set by SetUp, and again by a test that rebuilds the server.
  int Port = 0;
};

// ---- The dispatcher ----

TEST_F(DatabaseRequests, CodesTheMainPortDoesNotServeAreInvalidAndTheConnectionGoesOn) {
  Connection c(Port);
  ASSERT_NE(Connect(c), 0);
  // Before the login every request but the session's own is invalid.
  for (uint16_t code : {REQUEST_GETTABLENAMES, REQUEST_GETDBNAMES, REQUEST_GETSERVERNAME}) {
    SCOPED_TRACE(code);
    ExpectInvalid(Ask(c, code, TBody{}));
  }
  // Logging in on the same connection shows that the refusals above did not close it.
  ASSERT_EQ(Login(c, "ann", "pw"), 0);
  // Named only, an answer outside a callback wait, the administration range, and numbers nobody assigned
  // (one just past the last family).
  for (uint16_t code : {uint16_t{770}, uint16_t{780}, uint16_t{850}, uint16_t{1050}, uint16_t{1171},
                        uint16_t{1370}, uint16_t{55}, uint16_t{9999}, uint16_t{65535}}) {
    SCOPED_TRACE(code);
    ExpectInvalid(Ask(c, code, TBody{}.I32(1)));
  }
  // The same request was refused before the login; now it is served, and on a connection that has
  // just taken nine refusals.
  const FrameReference::Frame name = Ask(c, REQUEST_GETSERVERNAME, TBody{});
  EXPECT_EQ(name.Code, 0);
  EXPECT_EQ(FrameReference::Text(FrameReference::SplitItems(name.Body).at(0)), "TESTSRV");
  // A client older than 4.09 gets the eight texts without line and column.
  Connection old(Port);
  // 40800 is 4.08, just under the 4.09 limit. Without the two integers the ten items of the newer
  // reply shrink to eight.
  LogIn(old, "ann", 40800);
  const FrameReference::Frame refused = Ask(old, 770, TBody{});
  EXPECT_EQ(refused.Code, NORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(FrameReference::SplitItems(refused.Body).size(), 8u);
  EXPECT_EQ(Ask(old, REQUEST_GETSERVERNAME, TBody{}).Code, 0);
}

TEST_F(DatabaseRequests, AHandleClosedBy70IsInvalidWithTheUsersName) {
  Connection c(Port);
  const int32_t id = LogIn(c, "ann");
  const int32_t handle = Open(c, "Sales");
  ASSERT_NE(handle, 0);
  const FrameReference::Frame names = Ask(c, REQUEST_GETTABLENAMES, TBody{}.I32(handle));
  ASSERT_EQ(names.Code, 0);
  std::vector<std::string> tables = ListOf(FrameReference::SplitItems(names.Body), 0);
  // The order of the table names is not part of what is tested, so they are sorted before the
  // comparison.
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"Customer", "Items", "Orders"}));
  EXPECT_EQ(Ask(c, REQUEST_CLOSEDATADIR, TBody{}.I32(handle)).Code, 0);
  EXPECT_EQ(OpenDatabaseCount(id), 0);
  for (uint16_t code :
       {REQUEST_GETTABLENAMES, REQUEST_CLOSEDATADIR, REQUEST_STARTTRANS, REQUEST_TABLEEXISTS}) {
    SCOPED_TRACE(code);
    // The refusal of a dead handle names the logged-in user, unlike that of an unserved code,
    // where item 0 is empty. The empty list adds a count of 0, so a start of a transaction has a
    // complete body and can fail on the handle alone.
    ExpectInvalid(Ask(c, code, TBody{}.I32(handle).List({})), "ann");
  }
  // The session goes on.
  EXPECT_NE(Open(c, "Sales"), 0);
}

// Opening a database twice gives the same handle and counts two uses, so it takes two closes to
// free it. The test sets up that count and puts one cursor on each of two databases to see which
// of them goes.
TEST_F(DatabaseRequests, ClosingADatabaseTakesItsCursorsOutOfTheSession) {
  Connection c(Port);
  const int32_t id = LogIn(c, "ann");
  const int32_t sales = Open(c, "Sales");
  const int32_t stock = Open(c, "Stock");
  ASSERT_EQ(Open(c, "Sales"), sales);  // a second use of the same database
  TNORVEXServerSession* session = Session(id);
  TNORVEXCursor* onSales = TNORVEXCursor::Create(*Database(id, sales));
  // The cursors are made directly on the server's objects and then registered, so that the session
  // can find them by handle as it would for a request.
  session->AddCursor(onSales);
  TNORVEXCursor* onStock = TNORVEXCursor::Create(*Database(id, stock));
  session->AddCursor(onStock);
  // The handles are read now because the last close frees the cursor; asking onSales for its
  // handle afterwards would touch freed memory.
  const int32_t salesCursor = onSales->Handle();
  const int32_t stockCursor = onStock->Handle();
  // The first close gives one use back: the cursor stays.
  ASSERT_EQ(Ask(c, REQUEST_CLOSEDATADIR, TBody{}.I32(sales)).Code, 0);
  EXPECT_EQ(session->FindCursor(salesCursor), onSales);
  // The last one frees the database and its cursors; the session no longer names them.
  ASSERT_EQ(Ask(c, REQUEST_CLOSEDATADIR, TBody{}.I32(sales)).Code, 0);
  EXPECT_EQ(session->FindCursor(salesCursor), nullptr);
  // Only the cursors of the freed database go; the one on Stock is still registered.
  EXPECT_EQ(session->FindCursor(stockCursor), onStock);
}

// Two kinds of refusal are told apart: a body that ends before its items do gives
// NORVEX_UNCOMPRESS, while a count that could be read but is negative gives
// NORVEX_REMOTEINVREQUEST.
TEST_F(DatabaseRequests, ItemsThatRunPastTheEndAreRefusedAndTheSessionGoesOn) {
  Connection c(Port);
  const int32_t id = LogIn(c, "ann");
  const int32_t handle = Open(c, "Sales");
  struct Case {
    const char* name;
    uint16_t code;
    TBody body;
    uint16_t expected;
  };
  // The counts are set against what follows them: 1 << 28 claims 268435456 names with no bytes
  // behind it, and 3 is followed by a single name. The server has to notice this while reading,
  // before it acts on the request.
  const Case cases[] = {
      {"no handle", REQUEST_GETTABLENAMES, TBody{}, NORVEX_UNCOMPRESS},
      {"short handle", REQUEST_GETTABLENAMES, TBody{}.U8(1), NORVEX_UNCOMPRESS},
      {"negative count", REQUEST_STARTTRANS, TBody{}.I32(handle).I32(-1), NORVEX_REMOTEINVREQUEST},
      {"count beyond the bytes", REQUEST_STARTTRANS, TBody{}.I32(handle).I32(1 << 28), NORVEX_UNCOMPRESS},
      {"names missing", REQUEST_STARTTRANS, TBody{}.I32(handle).I32(3).Text("Orders"), NORVEX_UNCOMPRESS},
      {"backup list beyond the bytes", REQUEST_BACKUP,
       TBody{}.I32(handle).Text("a.dbz").Text("d").U8(0).I32(1000).U8(0).U8(0), NORVEX_UNCOMPRESS},
      {"restore count negative", REQUEST_RESTORE, TBody{}.I32(handle).Text("a.dbz").I32(-5).U8(0).U8(0),
       NORVEX_REMOTEINVREQUEST},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Ask(c, k.code, k.body).Code, k.expected);
    // A start refused halfway through its list must not leave a transaction running.
    EXPECT_FALSE(Database(id, handle)->InTransaction());
  }
  EXPECT_FALSE(std::filesystem::exists(Sales / "a.dbz"));
  // The same handle and session still work: a count of 0 is a valid list and starts a transaction
  // on the whole database.
  EXPECT_EQ(Ask(c, REQUEST_STARTTRANS, TBody{}.I32(handle).I32(0)).Code, 0);
}

// ---- Open and close ----

TEST_F(DatabaseRequests, MemoryOpensWithAllRightsForAUserWithoutADatabase) {
  Connection c(Port);
  const int32_t id = LogIn(c, "bob");
  const int32_t handle = Open(c, "memory");
  ASSERT_NE(handle, 0);
  TNORVEXDatabaseManager* db = Database(id, handle);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->ServerRights(), kAllRights);
  // The folder of an in-memory database is made from the client's address and the computer name
  // sent in the handshake. It is a label and not a place on the server's disk.
  EXPECT_EQ(db->Directory(), "127.0.0.1/HQPC7/");
  // Unknown and not allowed: nothing opens.
  for (const char* name : {"Nowhere", "Sales"}) {
    SCOPED_TRACE(name);
    const FrameReference::Frame f = Ask(c, REQUEST_OPENDATADIR, TBody{}.Text(name).U8(0));
    EXPECT_EQ(f.Code, NORVEX_REMOTENODB);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(FrameReference::Text(items[1]), name);
    // The one left open is the in-memory database from above.
    EXPECT_EQ(OpenDatabaseCount(id), 1);
  }
}

TEST_F(DatabaseRequests, TheKeepOpenByteFollowsTheClientVersion) {
  struct Case {
    int64_t version;
    bool sendByte;
    uint16_t code;
    bool keepOpen;
  };
  // 41600 sends no byte and is served with the flag off; 41700 sends 1 and gets it on; 41700
  // without the byte is a body cut short, so nothing may be opened.
  const Case cases[] = {
      {41600, false, 0, false},
      {41700, true, 0, true},
      {41700, false, NORVEX_UNCOMPRESS, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.version) + (k.sendByte ? " with byte" : " without byte"));
    // Each case needs its own connection, since the client version is fixed by the handshake.
    Connection c(Port);
    const int32_t id = LogIn(c, "ann", k.version);
    TBody body;
    body.Text("Sales");
    // 1 here, where the Open helper sends 0, so that the byte can be seen in GetKeepTablesOpen.
    if (k.sendByte) body.U8(1);
    const FrameReference::Frame f = Ask(c, REQUEST_OPENDATADIR, body);
    ASSERT_EQ(f.Code, k.code);
    if (k.code != 0) {
      EXPECT_EQ(OpenDatabaseCount(id), 0);
      continue;
    }
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 2u);
    TNORVEXDatabaseManager* db = Database(id, FrameReference::Value<int32_t>(items[0]));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->GetKeepTablesOpen(), k.keepOpen);
    EXPECT_EQ(db->ServerRights(), kAllRights);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[1]), 0);
  }
}

// ---- Passwords ----

TEST_F(DatabaseRequests, TablePasswordsComeAndGoAndAreNeverLogged) {
  Connection c(Port);
  const int32_t id = LogIn(c, "ann");
  // The engine session behind the connection is inspected directly, because the replies to the
  // password requests say only that they succeeded.
  TNORVEXSessionManager* engine = Session(id)->SessionManager();
  EXPECT_EQ(Ask(c, REQUEST_ADDPASSWORD, TBody{}.Text("Sesame-1")).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_ADDPASSWORD, TBody{}.Text("Sesame-2")).Code, 0);
  EXPECT_TRUE(engine->CheckForPassword("Sesame-1"));
  EXPECT_EQ(Ask(c, REQUEST_DELPASSWORD, TBody{}.Text("Sesame-1")).Code, 0);
  EXPECT_FALSE(engine->CheckForPassword("Sesame-1"));
  EXPECT_TRUE(engine->CheckForPassword("Sesame-2"));
  EXPECT_EQ(Ask(c, REQUEST_DELALLPASSWORDS, TBody{}).Code, 0);
  EXPECT_EQ(engine->PasswordCount(), 0);
  // A cut request.
  EXPECT_EQ(Ask(c, REQUEST_ADDPASSWORD, TBody{}.Garbage()).Code, NORVEX_UNCOMPRESS);
  // Both passwords share this prefix, so one search of the log covers them. It comes last, to take
  // in the entries of every request above.
  for (const std::string& text : LogTexts()) EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;
}

// ---- Transactions ----

TEST_F(DatabaseRequests, TransactionsFollowTheClientVersion) {
  struct Case {
    int64_t version;
    std::vector<std::string> tables;
    bool sendCount;
    bool restricted;
    int tableManagers;
  };
  // From 40600 on the body carries a table count; 40500 sends the handle alone. An empty list
  // leaves the transaction unrestricted with no table managers, and naming two tables restricts it
  // to them with two managers.
  const Case cases[] = {
      {40600, {}, true, false, 0},
      {40600, {"Orders", "Items"}, true, true, 2},
      {40500, {}, false, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.version) + " with " + std::to_string(k.tables.size()) + " tables");
    Connection c(Port);
    const int32_t id = LogIn(c, "ann", k.version);
    // Passing the version matters: all of these are below 41700, so the keep-open byte must be
    // left out.
    const int32_t handle = Open(c, "Sales", k.version);
    TBody start;
    start.I32(handle);
    if (k.sendCount) start.List(k.tables);
    ASSERT_EQ(Ask(c, REQUEST_STARTTRANS, start).Code, 0);
    TNORVEXDatabaseManager* db = Database(id, handle);
    EXPECT_TRUE(db->InTransaction());
    EXPECT_EQ(db->RestrictedTransaction(), k.restricted);
    EXPECT_EQ(static_cast<int>(db->TransactionTableManagers().size()), k.tableManagers);
    // A second start while one runs leaves it as it is.
    EXPECT_EQ(Ask(c, REQUEST_STARTTRANS, TBody{}.I32(handle).List({"Customer"})).Code, 0);
    EXPECT_EQ(static_cast<int>(db->TransactionTableManagers().size()), k.tableManagers);
    // Release locks 0 is read and not used: the transaction ends.
    EXPECT_EQ(Ask(c, REQUEST_COMMITTRANS, TBody{}.I32(handle).U8(0).U8(1)).Code, 0);
    EXPECT_FALSE(db->InTransaction());
    // The same body starts a new transaction after the commit, this time to be ended by a
    // rollback.
    ASSERT_EQ(Ask(c, REQUEST_STARTTRANS, start).Code, 0);
    EXPECT_EQ(Ask(c, REQUEST_ROLLBACKTRANS, TBody{}.I32(handle)).Code, 0);
    EXPECT_FALSE(db->InTransaction());
  }
}

TEST_F(DatabaseRequests, AReconnectedSessionKeepsItsDatabaseAndTransaction) {
  std::string uniqueID;
  auto first = std::make_unique<Connection>(Port);
  const int32_t id = LogIn(*first, "ann", 44500, &uniqueID);
  const int32_t handle = Open(*first, "Sales");
  ASSERT_EQ(Ask(*first, REQUEST_STARTTRANS, TBody{}.I32(handle).List({"Orders"})).Code, 0);
  first->Close();
  // The client must not come back before the server has noticed the loss, or the session would
  // still count as connected when the reconnect arrives.
  ASSERT_TRUE(WaitFor([&] { return Disconnected(id); }));
  Connection second(Port);
  const FrameReference::Frame f =
      Ask(second, REQUEST_RECONNECT, ReconnectBody(44500, id, "HQPC7", 5, &uniqueID));
  ASSERT_EQ(f.Code, 0);
  // The old handle is still good on the new connection, because databases and transactions hang on
  // the session and not on the socket.
  EXPECT_TRUE(Database(id, handle)->InTransaction());
  EXPECT_EQ(Ask(second, REQUEST_COMMITTRANS, TBody{}.I32(handle).U8(1).U8(0)).Code, 0);
  EXPECT_FALSE(Database(id, handle)->InTransaction());
}

// ---- Backup and restore ----

class BackupRequests : public DatabaseRequests {
 protected:
  // The callbacks of a request up to its reply: "4 <step> <percent>" and "5 <line>", then the reply frame.
  FrameReference::Frame Collect(Connection& c, std::vector<std::string>& callbacks) {
    // These callbacks expect no answer, so the loop just reads until something else arrives. A
    // frame that cannot be opened is returned as well, which ends the loop when the connection
    // breaks.
    for (;;) {
      FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame());
      if (!f.Ok || f.Code != NORVEX_REMOTECALLBACK) return f;
      const Items items = FrameReference::SplitItems(f.Body);
      const uint16_t type = FrameReference::Value<uint16_t>(items.at(0));
      if (type == 4) {
        // A step has a text and a 16-bit percentage, as in "4 Customer (data) 50"; the other
        // callbacks read here have a text alone.
        callbacks.push_back("4 " + FrameReference::Text(items.at(1)) + " " +
                            std::to_string(FrameReference::Value<int16_t>(items.at(2))));
      } else {
        callbacks.push_back(std::to_string(type) + " " + FrameReference::Text(items.at(1)));
      }
    }
  }
  static TBody BackupBody(int32_t handle, const std::string& file, std::vector<std::string> tables,
                          bool progress, bool log) {
    // The order of the items is the order in which the server reads them: handle, file,
    // description, a byte, the tables and then the two flags. The description comes back in the
    // backup-info reply.
    TBody b;
    b.I32(handle).Text(file).Text("Month end").U8(6).List(tables).U8(progress ? 1 : 0).U8(log ? 1 : 0);
    return b;
  }
};

TEST_F(BackupRequests, BackupReportsStepsAndLinesInOrderThenInfoAndRestore) {
  Connection c(Port);
  const int32_t id = LogIn(c, "ann");
  const int32_t handle = Open(c, "Sales");
  // Sent with Send and not Ask, since Ask gives back one frame and here the callbacks come before
  // the reply.
  ASSERT_TRUE(c.Send(
      Frame(REQUEST_BACKUP, BackupBody(handle, "month.dbz", {"Customer", "Orders"}, true, true).Data)));
  std::vector<std::string> callbacks;
  const FrameReference::Frame reply = Collect(c, callbacks);
  ASSERT_EQ(reply.Code, 0);
  const Items items = FrameReference::SplitItems(reply.Body);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(FrameReference::Value<uint8_t>(items[0]), 1);
  // Log lines and steps as the database reported them, in order: the backup's first and last lines around
  // each table's lines, the steps of its files between them.
  ASSERT_GE(callbacks.size(), 8u);
  EXPECT_EQ(callbacks.front().rfind("5 Backup of database Sales started at ", 0), 0u) << callbacks.front();
  EXPECT_EQ(callbacks.back().rfind("5 Backup of database Sales completed at ", 0), 0u) << callbacks.back();
  // The table lines and the steps of each file (its percentages folded into one), in the order they came.
  std::vector<std::string> order;
  for (const std::string& line : callbacks) {
    std::string shown;
    if (line.rfind("5 Starting backup of table ", 0) == 0 || line.rfind("5 Backup of table ", 0) == 0)
      shown = line;
    // Cuts a step after its closing bracket: "4 Customer (data) 50" becomes "4 Customer (data)".
    // Without a bracket find gives npos, npos + 1 wraps to 0, and the empty result is skipped
    // below.
    if (line.rfind("4 ", 0) == 0) shown = line.substr(0, line.find(')') + 1);
    // Drops a repeat only when it directly follows its equal, so the percentages of one file fold
    // together while a step that came back later would be listed again and fail the comparison.
    if (!shown.empty() && (order.empty() || order.back() != shown)) order.push_back(shown);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"5 Starting backup of table Customer", "4 Customer (data)",
                                             "4 Customer (indexes)", "5 Backup of table Customer completed",
                                             "5 Starting backup of table Orders", "4 Orders (data)",
                                             "4 Orders (indexes)", "5 Backup of table Orders completed"}));
  // The senders went with the request.
  TNORVEXDatabaseManager* db = Database(id, handle);
  EXPECT_FALSE(db->SteppedProgressCallback().Assigned());
  EXPECT_FALSE(db->LogCallback().Assigned());

  // Both flags clear: no callback, one byte.
  ASSERT_TRUE(c.Send(Frame(REQUEST_BACKUP, BackupBody(handle, "quiet.dbz", {"Items"}, false, false).Data)));
  // Collect appends, so the callbacks of the first backup have to go before the emptiness check
  // means anything.
  callbacks.clear();
  const FrameReference::Frame quiet = Collect(c, callbacks);
  EXPECT_EQ(quiet.Code, 0);
  EXPECT_TRUE(callbacks.empty());
  EXPECT_EQ(FrameReference::SplitItems(quiet.Body).size(), 1u);

  const FrameReference::Frame info = Ask(c, REQUEST_BACKUPINFO, TBody{}.I32(handle).Text("month.dbz"));
  ASSERT_EQ(info.Code, 0);
  const Items infoItems = FrameReference::SplitItems(info.Body);
  // Success byte, description, time and table count make four items, and the two names bring it to
  // six.
  ASSERT_EQ(infoItems.size(), 6u);
  EXPECT_EQ(FrameReference::Value<uint8_t>(infoItems[0]), 1);
  EXPECT_EQ(FrameReference::Text(infoItems[1]), "Month end");
  // A date and time counted in days. The bound rules out a zero or unset value without fixing the
  // moment of the backup.
  EXPECT_GT(FrameReference::Value<double>(infoItems[2]), 40000.0);
  EXPECT_EQ(ListOf(infoItems, 3), (std::vector<std::string>{"Customer", "Orders"}));

  const auto customer = Sales / "Customer.dat";
  const auto saved = std::filesystem::file_size(customer);
  TBody restore;
  // Progress is off and logging on, so every callback of the restore must be a log line of type 5.
  restore.I32(handle).Text("month.dbz").List({"Customer"}).U8(0).U8(1);
  ASSERT_TRUE(c.Send(Frame(REQUEST_RESTORE, restore.Data)));
  callbacks.clear();
  const FrameReference::Frame restored = Collect(c, callbacks);
  ASSERT_EQ(restored.Code, 0);
  EXPECT_EQ(FrameReference::Value<uint8_t>(FrameReference::SplitItems(restored.Body).at(0)), 1);
  EXPECT_EQ(std::filesystem::file_size(customer), saved);
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(callbacks.empty());
  for (const std::string& line : callbacks) EXPECT_EQ(line.rfind("5 ", 0), 0u) << line;
}

// Refused with an error of its own (not the missing right's 11288) that names the file and the database; an
// in-memory database has no folder for any file, and a relative name never lands in the server's working
// directory.
TEST_F(BackupRequests, BackupFilesOutsideTheDirectoryOrOfItsTablesAreRefused) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t handle = Open(c, "Sales");
  const int32_t memory = Open(c, "Memory");
  const std::vector<std::string> before = FilesIn(Sales);
  // The parent folder is watched too, because "../x.dbk" and the absolute path would both land
  // there and not in Sales.
  const std::vector<std::string> parent = FilesIn(Dir.Path());
  const std::string absolute = Dir / "abs.dbz";
  struct Case {
    int32_t database;
    std::string name;
  };
  // In order: a step up to the parent, an absolute path, a table's data file, its index file in
  // another letter case, a drive path with a backslash, an empty name, and a plain name on the
  // in-memory database. The last is harmless in itself and is refused only because that database
  // has no folder.
  const Case cases[] = {{handle, "../x.dbk"},    {handle, absolute},     {handle, "Customer.dat"},
                        {handle, "customer.IDX"}, {handle, "c:\\x.dbz"}, {handle, ""},
                        {memory, "x.dbz"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (uint16_t code : {REQUEST_BACKUP, REQUEST_BACKUPINFO, REQUEST_RESTORE}) {
      SCOPED_TRACE(code);
      TBody body;
      if (code == REQUEST_BACKUP) body = BackupBody(k.database, k.name, {"Customer"}, true, true);
      if (code == REQUEST_BACKUPINFO) body.I32(k.database).Text(k.name);
      if (code == REQUEST_RESTORE) body.I32(k.database).Text(k.name).List({"Customer"}).U8(1).U8(1);
      // Progress and logging are asked for, yet Ask takes the first frame that comes. A callback
      // sent ahead of the refusal would therefore fail the code check.
      const FrameReference::Frame f = Ask(c, code, body);
      EXPECT_EQ(f.Code, NORVEX_REMOTEFILEPATH);
      const Items items = FrameReference::SplitItems(f.Body);
      ASSERT_GE(items.size(), 6u);
      EXPECT_EQ(FrameReference::Text(items[1]), k.database == handle ? "Sales" : "Memory");
      // The name comes back as the client sent it, not as a resolved path.
      EXPECT_EQ(FrameReference::Text(items[5]), k.name);
    }
  }
  EXPECT_EQ(FilesIn(Sales), before);
  EXPECT_EQ(FilesIn(Dir.Path()), parent);
  // The in-memory database's folder, a path relative to nothing on the server's disk.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "127.0.0.1"));
}

TEST_F(BackupRequests, RightsAreCheckedBeforeTheRestIsRead) {
  Connection c(Port);
  LogIn(c, "carl");
  const int32_t handle = Open(c, "Sales");
  ASSERT_NE(handle, 0);
  for (uint16_t code : {REQUEST_BACKUP, REQUEST_BACKUPINFO, REQUEST_RESTORE}) {
    SCOPED_TRACE(code);
    // The bytes after the handle cannot be read as a proper body. Reading them first would give
    // NORVEX_UNCOMPRESS, as in the cut requests above, so NORVEX_REMOTENOTAUTH proves that the
    // rights are tested first. carl holds bit 0 alone.
    const FrameReference::Frame f = Ask(c, code, TBody{}.I32(handle).Garbage());
    EXPECT_EQ(f.Code, NORVEX_REMOTENOTAUTH);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(FrameReference::Text(items[0]), "carl");
    EXPECT_EQ(FrameReference::Text(items[1]), "Sales");
  }
}

TEST_F(BackupRequests, ABackupWhoseConnectionBreaksEndsAndTheSessionStays) {
  std::string uniqueID;
  auto first = std::make_unique<Connection>(Port);
  const int32_t id = LogIn(*first, "ann", 44500, &uniqueID);
  const int32_t handle = Open(*first, "Sales");
  ASSERT_TRUE(first->Send(Frame(
      REQUEST_BACKUP, BackupBody(handle, "broken.dbz", {"Customer", "Orders", "Items"}, true, true).Data)));
  // Reading one callback makes sure that the backup is under way before the connection is dropped.
  const FrameReference::Frame callback = FrameReference::OpenFrame(first->ReadFrame());
  ASSERT_EQ(callback.Code, NORVEX_REMOTECALLBACK);
  first->Close();
  // The request ends on the server (its reply cannot go out) before the client comes back.
  ASSERT_TRUE(WaitFor([&] { return Disconnected(id); }));
  Connection second(Port);
  ASSERT_EQ(Ask(second, REQUEST_RECONNECT, ReconnectBody(44500, id, "HQPC7", 5, &uniqueID)).Code, 0);
  const FrameReference::Frame info = Ask(second, REQUEST_BACKUPINFO, TBody{}.I32(handle).Text("broken.dbz"));
  ASSERT_EQ(info.Code, 0);
  const Items items = FrameReference::SplitItems(info.Body);
  // Four leading items and three names: the backup ran through all its tables although nobody was
  // left to read its callbacks.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(FrameReference::Value<uint8_t>(items[0]), 1);
  EXPECT_EQ(ListOf(items, 3), (std::vector<std::string>{"Customer", "Orders", "Items"}));
}

// ---- Nested requests during a callback wait ----

class NestedRequests : public DatabaseRequests {
 protected:
  // The base SetUp has to run first, as it creates the Manager used here. The hook must be in
  // place before a test connects, since it decides which thread serves a new connection.
  void SetUp() override {
    DatabaseRequests::SetUp();
    // The variable is global and keeps its value from one test to the next, so an old answer could
    // be taken for a new one.
    gPasswordAnswer = -1;
    Manager->MainServer().SetOnGetThread([this](TNORVEXBaseObject*, TNORVEXServerClientSocketWrapper* wrapper,
                                                TNORVEXServerClientThread*& thread) {
      // Handing a thread back through the reference is what puts the asking thread behind the
      // connection.
      thread = TNORVEXThread::Create<TPasswordAskingThread>(Manager.get(), wrapper->ServerSocketWrapper());
    });
  }
  // Sends the asking request and reads the password callback it raises.
  void StartAsking(Connection& c, int32_t handle) {
    // Leaves the server waiting on this connection: what the caller sends next is served inside
    // the wait, until REQUEST_CALLBACKRESPONSE ends it. Callback type 0 is the question for a
    // password.
    ASSERT_TRUE(c.Send(Frame(kAskForPassword, TBody{}.I32(handle).Data)));
    const FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame());
    ASSERT_EQ(f.Code, NORVEX_REMOTECALLBACK);
    EXPECT_EQ(FrameReference::Value<uint16_t>(FrameReference::SplitItems(f.Body).at(0)), 0);
  }
};

TEST_F(NestedRequests, APasswordWaitServesWhatLeavesItsDatabaseAloneAndRefusesTheRest) {
  Connection c(Port);
  const int32_t id = LogIn(c, "ann");
  const int32_t sales = Open(c, "Sales");
  const int32_t stock = Open(c, "Stock");
  StartAsking(c, sales);
  // The client's application adds the password it was asked for.
  EXPECT_EQ(Ask(c, REQUEST_ADDPASSWORD, TBody{}.Text("open sesame")).Code, 0);
  EXPECT_TRUE(Session(id)->SessionManager()->CheckForPassword("open sesame"));
  // What would close, or end the transaction of, the database the wait works on is refused.
  for (uint16_t code :
       {REQUEST_CLOSEDATADIR, REQUEST_STARTTRANS, REQUEST_COMMITTRANS, REQUEST_ROLLBACKTRANS}) {
    SCOPED_TRACE(code);
    // A start of a transaction needs a four-byte count and only two bytes follow the handle.
    // Getting the invalid-request code and not NORVEX_UNCOMPRESS shows that it is refused before
    // its list is read.
    ExpectInvalid(Ask(c, code, TBody{}.I32(sales).U8(1).U8(1)), "ann");
  }
  ExpectInvalid(Ask(c, REQUEST_LOGOUT, TBody{}));
  ExpectInvalid(Ask(c, REQUEST_LOGIN, LoginBody("bob", "pw")));
  // The refused login must not have changed whose session this is.
  EXPECT_EQ(Session(id)->FUserName, "ann");
  // Another database is the client's to close.
  EXPECT_EQ(Ask(c, REQUEST_CLOSEDATADIR, TBody{}.I32(stock)).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_GETTABLENAMES, TBody{}.I32(sales)).Code, 0);
  // The answer ends the wait; the request's own reply follows.
  const FrameReference::Frame answered = Ask(c, REQUEST_CALLBACKRESPONSE, TBody{}.U8(1));
  ASSERT_EQ(answered.Code, 0);
  EXPECT_EQ(FrameReference::Value<uint8_t>(FrameReference::SplitItems(answered.Body).at(0)), 1);
  // Can be read without waiting, because the server's thread stores it before it packs the reply
  // just received.
  EXPECT_EQ(gPasswordAnswer.load(), 1);
  EXPECT_NE(Database(id, sales), nullptr);
  // Outside the wait the same close is served.
  EXPECT_EQ(Ask(c, REQUEST_CLOSEDATADIR, TBody{}.I32(sales)).Code, 0);
}

TEST_F(NestedRequests, AHandshakeDuringAWaitClosesTheConnectionAndTheWaitAnswersNo) {
  Connection c(Port);
  const int32_t id = LogIn(c, "ann");
  const int32_t sales = Open(c, "Sales");
  StartAsking(c, sales);
  ExpectInvalid(Ask(c, REQUEST_CONNECTPARAMS, HandshakeBody(44500, false, "HQPC7", 5)));
  EXPECT_TRUE(c.ClosedWithoutReply());
  // Polled, because the thread finishes in its own time after the connection is closed. 0 and not
  // -1 shows that AskForPassword returned no and that the request ran on to its end.
  EXPECT_TRUE(WaitFor([&] { return gPasswordAnswer.load() == 0; }));
  // The session the waiting request held stays, disconnected, with its database.
  EXPECT_TRUE(WaitFor([&] { return Disconnected(id); }));
  EXPECT_NE(Database(id, sales), nullptr);
}

TEST_F(NestedRequests, TheAbortProgressSenderAsksTheClient) {
  Connection c(Port);
  LogIn(c, "ann");
  // Both answers go over one connection, so the second round also shows that the first left
  // requests and replies in step.
  for (uint8_t answer : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(answer));
    ASSERT_TRUE(c.Send(Frame(kAskToAbort, {})));
    const FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame());
    ASSERT_EQ(f.Code, NORVEX_REMOTECALLBACK);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 3);
    // The percentage given to the sender by the asking thread arrives unchanged as a 16-bit value.
    EXPECT_EQ(FrameReference::Value<int16_t>(items[1]), 40);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[2]), 0);
    const FrameReference::Frame reply = Ask(c, REQUEST_CALLBACKRESPONSE, TBody{}.U8(answer));
    ASSERT_EQ(reply.Code, 0);
    EXPECT_EQ(FrameReference::Value<uint8_t>(FrameReference::SplitItems(reply.Body).at(0)), answer);
  }
}

// ---- Configuration queries and the clock ----

TEST_F(DatabaseRequests, ListsAndOwnRightsOfTheUser) {
  // Two procedures but an entry for carl on just one of them, so the list below must leave out
  // Restore.
  ASSERT_TRUE(Manager->Config().AddProcedure("Backup", "b"));
  ASSERT_TRUE(Manager->Config().AddProcedure("Restore", "r"));
  ASSERT_TRUE(Manager->Config().AddProcedureUser("Backup", "carl", 1));
  Connection c(Port);
  LogIn(c, "carl");
  const FrameReference::Frame dbs = Ask(c, REQUEST_GETDBNAMES, TBody{});
  ASSERT_EQ(dbs.Code, 0);
  EXPECT_EQ(ListOf(FrameReference::SplitItems(dbs.Body), 0), (std::vector<std::string>{"Sales"}));
  const FrameReference::Frame procs = Ask(c, REQUEST_GETPROCNAMES, TBody{});
  ASSERT_EQ(procs.Code, 0);
  EXPECT_EQ(ListOf(FrameReference::SplitItems(procs.Body), 0), (std::vector<std::string>{"Backup"}));
  struct Case {
    const char* database;
    const char* user;
    uint16_t code;
  };
  // Names match in either letter case. ann does have an entry on Sales, yet carl is told there is
  // none: a user can ask for his own rights alone. An unknown database has a different code from a
  // missing entry.
  const Case cases[] = {
      {"Sales", "CARL", 0},
      {"sales", "carl", 0},
      {"Sales", "ann", NORVEX_REMOTENODBUSER},
      {"Stock", "carl", NORVEX_REMOTENODBUSER},
      {"Nowhere", "carl", NORVEX_REMOTENODB},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.database) + " " + k.user);
    const FrameReference::Frame f = Ask(c, REQUEST_GETDBUSER, TBody{}.Text(k.database).Text(k.user));
    ASSERT_EQ(f.Code, k.code);
    const Items items = FrameReference::SplitItems(f.Body);
    if (k.code == 0) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(FrameReference::Value<uint32_t>(items[0]), kRead);
    } else {
      ASSERT_GE(items.size(), 2u);
      EXPECT_EQ(FrameReference::Text(items[1]), k.database);
      // Only the missing-entry error names the user in item 0; both errors name the database in
      // item 1, spelled as it was asked for.
      if (k.code == NORVEX_REMOTENODBUSER) {
        EXPECT_EQ(FrameReference::Text(items[0]), k.user);
      }
    }
  }
}

TEST_F(DatabaseRequests, ServerNameDescriptionAndClock) {
  TNORVEXServerSettings settings = Settings();
  settings.ServerDescription = "Head office";
  // The running server goes before its successor is made, and Port has to be taken again from the
  // new one. ann, added in SetUp, can still log in there.
  Manager.reset();
  Make(4096, settings);
  Port = StartMain();
  const char* saved = std::getenv("TZ");
  // Copied, because setenv below may invalidate the text that getenv points to. The pointer itself
  // is used later only to tell whether the variable was set.
  const std::string savedTZ = saved != nullptr ? saved : "";
  struct Case {
    const char* zone;
    double hours;
  };
  // In a POSIX zone the number is what must be added to local time to reach UTC, so "NVX-3" lies
  // three hours ahead and "NVX+5" five hours behind.
  const Case cases[] = {{"NVX-3", 3}, {"NVX+5", -5}, {"UTC0", 0}};
  Connection c(Port);
  LogIn(c, "ann");
  EXPECT_EQ(
      FrameReference::Text(FrameReference::SplitItems(Ask(c, REQUEST_GETSERVERDESC, TBody{}).Body).at(0)),
      "Head office");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.zone);
    // The server runs in this process, so changing the environment here moves its local time as
    // well; tzset makes the C library read the new zone.
    setenv("TZ", k.zone, 1);
    tzset();
    const double local = FrameReference::Value<double>(
        FrameReference::SplitItems(Ask(c, REQUEST_GETDATETIME, TBody{}).Body).at(0));
    const double utc = FrameReference::Value<double>(
        FrameReference::SplitItems(Ask(c, REQUEST_GETUTCDATETIME, TBody{}).Body).at(0));
    // UTC must equal the test clock's start in every zone; only the local time may move.
    EXPECT_DOUBLE_EQ(utc, kStart);
    // Times are in days, so three hours ahead is a difference of 0.125, and times 24 gives 3.
    EXPECT_NEAR((local - utc) * 24.0, k.hours, 1e-6);
  }
  // The zone belongs to the whole process and later tests would inherit it. A variable that was
  // not set is removed, since an empty TZ is not the same as none.
  if (saved != nullptr) {
    setenv("TZ", savedTZ.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace norvex
