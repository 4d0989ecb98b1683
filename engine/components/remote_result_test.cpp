// A remote SELECT's result read through a query on a client runtime: the result cursor the statement's
// replies describe, its rows by the server's read-ahead, and what the server allows on it, against this
// library's server over loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/components/remote_read_size.h"
#include "engine/components/statement_remote_test_support.h"
#include "engine/components/table_component.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/server_admin.h"

namespace norvex {
namespace {

using test::ErrorOf;

constexpr uint32_t Right(TDatabaseRight right) { return 1u << right; }

// "Sales" with the table People (ID, Name; an index on Name, so that ORDER BY Name can be live) filled with
// names out of their order, and two more users: reader (drRead) and maker (drRead and drCreate).
class RemoteResult : public test::StatementRemote {
 protected:
  void SetUp() override {
    StatementRemote::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Manager->Config().AddUser("reader", "reader word", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "reader", Right(drRead)));
    ASSERT_TRUE(Manager->Config().AddUser("maker", "maker word", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "maker", Right(drRead) | Right(drCreate)));
    TNORVEXSession s(nullptr);
    Configure(s);
    s.Open();
    TNORVEXDatabase db(nullptr);
    Bind(db);
    db.Open();
    Exec("CREATE TABLE People (ID INTEGER, Name VARCHAR(20))");
    Exec("CREATE INDEX ByName ON People (Name)");
    for (size_t i = 0; i < Names.size(); ++i)
      Exec("INSERT INTO People VALUES (" + std::to_string(i + 1) + ", '" + Names[i] + "')");
    db.Close();
    s.Close();
  }

  void Exec(const std::string& sql) {
    TNORVEXQuery q(nullptr);
    Bind(q, sql);
    q.ExecSQL();
  }

  // A session as the user, and its database.
  void OpenAs(TNORVEXSession& s, TNORVEXDatabase& db, const std::string& user, const std::string& password) {
    Configure(s);
    s.SetRemoteUser(user);
    s.SetRemotePassword(password);
    s.Open();
    Bind(db);
    db.Open();
  }

  // The named column of every row, first to last.
  static std::vector<std::string> Column(TNORVEXQuery& q, const std::string& name) {
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) rows.push_back(q.FieldByName(name)->AsString());
    return rows;
  }

  // The code the server answers one request of a cursor handle (and a table name), sent by hand; 0 for none.
  static uint16_t CursorRequest(TNORVEXSessionManager& session, uint16_t code, int32_t handle,
                                const std::string* tableName = nullptr) {
    session.StartRemoteRequest();
    struct TEnd {
      TNORVEXSessionManager& Session;
      ~TEnd() { Session.EndRemoteRequest(); }
    } end{session};
    TNORVEXRemoteChannel& channel = session.Channel();
    channel.BeginPack(code);
    channel.PackValue<int32_t>(handle);
    if (tableName != nullptr) channel.PackString(*tableName);
    channel.EndPack();
    uint16_t callbackType = 0;
    session.SendReceive(callbackType);
    return ErrorOf([&] { channel.CheckForException(); });
  }

  size_t Count(const std::vector<uint16_t>& requests, uint16_t code) {
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), code));
  }

  const std::vector<std::string> Names{"mike",  "alpha", "kilo", "echo", "zulu",  "bravo",
                                       "oscar", "delta", "xray", "golf", "hotel", "india"};
};

// ORDER BY Name served live (by the index) and canned (a copy): both read the rows in the order a sort of the
// same names gives, by next requests of the result cursor that bring the query's remote read size of records
// each, and the open itself costs no request beyond the statement's.
TEST_F(RemoteResult, OrderedRowsComeLiveAndCannedByReadAhead) {
  constexpr int32_t kReadSize = 5;
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "carol", "pass word");
  std::vector<std::string> sorted = Names;
  std::sort(sorted.begin(), sorted.end());
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "canned");
    TNORVEXQuery q(nullptr);
    Bind(q, "SELECT ID, Name FROM People ORDER BY Name");
    q.SetRequestLive(live);
    q.SetRemoteReadSize(kReadSize);
    TakeRequests();
    q.Open();
    EXPECT_EQ(q.ResultIsLive(), live);
    const std::vector<uint16_t> opening = TakeRequests();
    EXPECT_EQ(Count(opening, REQUEST_OPENCURSOR), 0u);
    EXPECT_EQ(Count(opening, REQUEST_CREATECURSOR), 0u);
    EXPECT_EQ(q.RecordCount(), static_cast<int32_t>(Names.size()));
    EXPECT_EQ(Column(q, "Name"), sorted);
    const std::vector<uint16_t> reading = TakeRequests();
    // Twelve rows by five: three reads, and one more that finds the end.
    EXPECT_GE(Count(reading, REQUEST_GETNEXTRECORD), 3u);
    EXPECT_LE(Count(reading, REQUEST_GETNEXTRECORD), 4u);
    // Each name is still with its own ID.
    for (q.First(); !q.Eof(); q.Next()) {
      const size_t id = static_cast<size_t>(q.FieldByName("ID")->AsInteger());
      ASSERT_GE(id, 1u);
      ASSERT_LE(id, Names.size());
      EXPECT_EQ(q.FieldByName("Name")->AsString(), Names[id - 1]);
    }
    q.Close();
  }
  db.Close();
  s.Close();
}

// A live result numbers its records by their place in the order it is read in, as a canned one does, so that
// a client goes to the Nth row in one request; a live result that a condition thins out has no record numbers
// (they would have gaps), unless every row passes it. An order that is the index's turned round is the index
// read backwards: a live result as well, whose every move, number, bookmark and locate follows that order.
TEST_F(RemoteResult, ALiveResultOfTheWholeTableNumbersItsRecordsByPlace) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "carol", "pass word");
  std::vector<std::string> sorted = Names;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> descending(sorted.rbegin(), sorted.rend());
  struct Case {
    const char* Sql;
    bool Live;
    bool Sequenced;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {"SELECT ID, Name FROM People ORDER BY Name", true, true, sorted},
      {"SELECT ID, Name FROM People", true, true, Names},
      {"SELECT ID, Name FROM People WHERE ID > 0 ORDER BY Name", true, true, sorted},
      {"SELECT ID, Name FROM People WHERE ID >= 10 ORDER BY Name", true, false, {"golf", "hotel", "india"}},
      {"SELECT ID, Name FROM People ORDER BY Name DESC", true, true, descending},
      {"SELECT ID, Name FROM People WHERE ID >= 10 ORDER BY Name DESC", true, false, {"india", "hotel", "golf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TNORVEXQuery q(nullptr);
    Bind(q, c.Sql);
    q.SetRequestLive(true);
    q.SetRemoteReadSize(4);
    q.Open();
    ASSERT_EQ(q.ResultIsLive(), c.Live);
    EXPECT_EQ(Column(q, "Name"), c.Rows);
    std::vector<std::string> backwards;
    for (q.Last(); !q.Bof(); q.Prior()) backwards.push_back(q.FieldByName("Name")->AsString());
    EXPECT_EQ(backwards, std::vector<std::string>(c.Rows.rbegin(), c.Rows.rend()));
    // Bookmarks compare in the order read; a locate lands on its row.
    q.First();
    const TBookmark first = q.GetBookmark();
    q.Last();
    const TBookmark last = q.GetBookmark();
    EXPECT_LT(q.CompareBookmarks(first, last), 0);
    EXPECT_GT(q.CompareBookmarks(last, first), 0);
    ASSERT_TRUE(q.Locate("Name", Variant(c.Rows[1]), {}));
    EXPECT_EQ(q.FieldByName("Name")->AsString(), c.Rows[1]);
    q.Next();
    EXPECT_EQ(q.FieldByName("Name")->AsString(), c.Rows[2]);
    ASSERT_EQ(q.IsSequenced(), c.Sequenced);
    if (!c.Sequenced) continue;
    const int32_t count = static_cast<int32_t>(c.Rows.size());
    EXPECT_EQ(q.RecordCount(), count);
    int32_t number = 0;
    for (q.First(); !q.Eof(); q.Next()) EXPECT_EQ(q.RecNo(), ++number);
    // Out of order, from both ends and the middle, each in one move.
    for (const int32_t n : {count, 1, count / 2, 2, count - 1, 7}) {
      TakeRequests();
      q.SetRecNo(n);
      EXPECT_LE(TakeRequests().size(), 2u) << n;
      ASSERT_EQ(q.RecNo(), n);
      EXPECT_EQ(q.FieldByName("Name")->AsString(), c.Rows[static_cast<size_t>(n - 1)]) << n;
    }
    q.Close();
  }
  db.Close();
  s.Close();
}

// A result left alone reads a record a request; asked for block reads it brings about 64 KiB of records a
// request, so that the twelve rows and the end come in one.
TEST_F(RemoteResult, BlockReadsBringSixtyFourKiBOfRecordsARequest) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "carol", "pass word");
  TNORVEXQuery q(nullptr);
  Bind(q, "SELECT ID, Name FROM People");
  q.Open();
  ASSERT_NE(q.Handle(), nullptr);
  EXPECT_EQ(q.Handle()->RecordsToRead(), 1);
  UseBlockRemoteReads(q);
  const int32_t recordSize = q.Handle()->RecordSize();
  EXPECT_EQ(q.RemoteReadSize(), 65536 / recordSize);
  EXPECT_EQ(q.Handle()->RecordsToRead(), 65536 / recordSize);
  TakeRequests();
  EXPECT_EQ(Column(q, "ID").size(), Names.size());
  EXPECT_EQ(Count(TakeRequests(), REQUEST_GETNEXTRECORD), 1u);
  q.Close();
  db.Close();
  s.Close();

  struct Case { int32_t recordSize; int32_t records; };
  for (const Case c : {Case{1, 65536}, Case{64, 1024}, Case{100, 655}, Case{65536, 1}, Case{70000, 1}})
    EXPECT_EQ(BlockRemoteReadSize(c.recordSize), c.records) << c.recordSize;
}

// A second run of the same prepared statement refills the result; the client's cursor reads the new rows
// and nothing it read ahead before.
TEST_F(RemoteResult, ARunAgainReadsTheNewRows) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "carol", "pass word");
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "canned");
    TNORVEXQuery q(nullptr);
    Bind(q, "SELECT Name FROM People WHERE ID <= :n ORDER BY Name");
    q.SetRequestLive(live);
    q.Prepare();
    q.Params().ParamByName("n")->SetAsInteger(3);
    q.Open();
    EXPECT_EQ(Column(q, "Name"), (std::vector<std::string>{"alpha", "kilo", "mike"}));
    q.Close();
    q.Params().ParamByName("n")->SetAsInteger(5);
    q.Open();
    EXPECT_EQ(Column(q, "Name"), (std::vector<std::string>{"alpha", "echo", "kilo", "mike", "zulu"}));
    q.Close();
  }
  db.Close();
  s.Close();
}

// A live result over a table that a cursor of the same session already has open: the server leaves out the
// table's description then, and the client, filing the result under the same database, does not read one.
// Computed columns come as the result's fields.
TEST_F(RemoteResult, ALiveResultOverATableTheSessionHasOpen) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "carol", "pass word");
  TNORVEXTable table(nullptr);
  table.SetSessionName("Remote");
  table.SetDatabaseName("SalesDB");
  table.SetTableName("People");
  table.Open();
  struct Case {
    const char* Name;
    const char* Sql;
    const char* Column;
    std::vector<std::string> Rows;
  };
  for (const Case& k :
       {Case{"all columns", "SELECT * FROM People WHERE ID >= 10", "Name", {"golf", "hotel", "india"}},
        Case{"chosen columns",
             "SELECT Name, ID * 2 AS Twice FROM People WHERE ID >= 10",
             "Twice",
             {"20", "22", "24"}}}) {
    SCOPED_TRACE(k.Name);
    TNORVEXQuery q(nullptr);
    Bind(q, k.Sql);
    q.SetRequestLive(true);
    q.Open();
    ASSERT_TRUE(q.ResultIsLive());
    EXPECT_EQ(q.Handle()->TableManager(), table.Handle()->TableManager());
    EXPECT_EQ(q.Handle()->TableManager()->ClientUseCount(), 2);
    EXPECT_EQ(Column(q, k.Column), k.Rows);
    q.Close();
  }
  EXPECT_EQ(table.RecordCount(), static_cast<int32_t>(Names.size()));
  table.Close();
  db.Close();
  s.Close();
}

// A read-only user's canned result is the session's own copy and writable; a live one is the table, read
// only, and an append sent on it all the same is refused by the server.
TEST_F(RemoteResult, AReadOnlyUsersLiveResultIsReadOnly) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "reader", "reader word");
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "canned");
    TNORVEXQuery q(nullptr);
    Bind(q, "SELECT * FROM People ORDER BY Name");
    q.SetRequestLive(live);
    q.Open();
    ASSERT_EQ(q.ResultIsLive(), live);
    TNORVEXCursor& cursor = *q.Handle();
    EXPECT_EQ(cursor.ReadOnly(), live);
    // An append on the result's handle, whatever the client thinks of it, is refused before its record is
    // read.
    if (live) {
      EXPECT_EQ(CursorRequest(*s.Handle(), REQUEST_APPENDRECORD, cursor.RemoteID()), NORVEX_REMOTENOTAUTH);
    }
    q.Close();
  }
  TNORVEXQuery count(nullptr);
  Bind(count, "SELECT COUNT(*) AS Total FROM People");
  count.Open();
  EXPECT_EQ(count.FieldByName("Total")->AsInteger(), static_cast<int32_t>(Names.size()));
  db.Close();
  s.Close();
}

// SELECT ... INTO a table of the database: its result keeps the user's rights on that database, and a user
// who may create but not drop cannot delete the new table through the result's handle.
TEST_F(RemoteResult, AnIntoResultKeepsTheUsersRights) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "maker", "maker word");
  TNORVEXQuery q(nullptr);
  Bind(q, "SELECT ID, Name INTO Copied FROM People WHERE ID <= 4");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 4);
  const int32_t handle = q.Handle()->RemoteID();
  const std::string table = "Copied";
  EXPECT_EQ(CursorRequest(*s.Handle(), REQUEST_DELETETABLE, handle, &table), NORVEX_REMOTENOTAUTH);
  q.Close();
  db.Close();
  s.Close();
}

// A result cursor belongs to its statement: closing or freeing it by its handle is refused, and once the
// statement is freed the handle is unknown. The session goes on.
TEST_F(RemoteResult, AResultHandleIsTheStatements) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "carol", "pass word");
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "canned");
    int32_t handle = 0;
    {
      TNORVEXQuery q(nullptr);
      Bind(q, "SELECT ID, Name FROM People ORDER BY Name");
      q.SetRequestLive(live);
      q.Open();
      handle = q.Handle()->RemoteID();
      ASSERT_NE(handle, 0);
      for (const uint16_t code : {REQUEST_CLOSECURSOR, REQUEST_FREECURSOR}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(CursorRequest(*s.Handle(), code, handle), NORVEX_REMOTEINVREQUEST);
      }
      EXPECT_EQ(Column(q, "Name").size(), Names.size());
      TakeRequests();
    }
    EXPECT_EQ(Count(TakeRequests(), REQUEST_FREESTMT), 1u);
    for (const uint16_t code : {REQUEST_GETNEXTRECORD, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR}) {
      SCOPED_TRACE(code);
      EXPECT_EQ(CursorRequest(*s.Handle(), code, handle), NORVEX_REMOTEINVREQUEST);
    }
  }
  TNORVEXQuery next(nullptr);
  Bind(next, "SELECT Name FROM People WHERE ID = 2");
  next.Open();
  EXPECT_EQ(next.FieldByName("Name")->AsString(), "alpha");
  db.Close();
  s.Close();
}

// The columns a live result's reply describes are checked before the cursor takes them: a count the reply
// cannot hold, a table column outside the table's records and an expression whose stated size is not that of
// its bytes are refused as an unsound reply, and the cursor and its table use go with the statement.
TEST_F(RemoteResult, UnsoundResultColumnsAreRefused) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "carol", "pass word");
  // With the table open in the session the reply carries no table description.
  TNORVEXTable table(nullptr);
  table.SetSessionName("Remote");
  table.SetDatabaseName("SalesDB");
  table.SetTableName("People");
  table.Open();
  TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*db.Handle());
  statement->FWantLiveResult = true;
  statement->PrepareStatement("SELECT Name, ID * 2 AS Twice FROM People WHERE ID >= 10", 1, 1);
  ASSERT_TRUE(statement->FIsLiveResult);
  ASSERT_FALSE(statement->FSelectAllColumns);
  // The reply as the server sent it, item by item; the result's part starts after the statement's four flags
  // and its parameter count.
  TNORVEXMessageBuffer& received = s.Handle()->Channel().ReceiveBuffer();
  std::vector<std::vector<uint8_t>> items;
  for (int32_t at = NORVEX_MESSAGE_HEADER_SIZE; at < received.TotalSize();) {
    const int32_t length = static_cast<int32_t>(GetU32(received.Data() + at));
    items.emplace_back(received.Data() + at + 4, received.Data() + at + 4 + length);
    at += 4 + length;
  }
  const auto firstColumn = std::find_if(items.begin(), items.end(), [](const std::vector<uint8_t>& item) {
    return item.size() == static_cast<size_t>(NORVEX_FIELD_DEFINITION_SIZE);
  });
  ASSERT_NE(firstColumn, items.end());
  const auto column = static_cast<size_t>(firstColumn - items.begin());
  const size_t count = column - 1;
  ASSERT_EQ(items[count].size(), 2u);
  // Name, then Twice with its expression's size and bytes.
  ASSERT_EQ(items.size(), column + 4);
  const size_t treeSize = column + 2;
  ASSERT_EQ(items[treeSize].size(), 4u);

  struct Case {
    const char* Name;
    std::function<void(std::vector<std::vector<uint8_t>>&)> Change;
    uint16_t Error;
  };
  const std::vector<Case> cases{
      {"as sent", [](auto&) {}, 0},
      {"more columns than the reply holds", [&](auto& reply) { PutU16(reply[count].data(), 40); },
       NORVEX_UNCOMPRESS},
      {"no columns", [&](auto& reply) { PutU16(reply[count].data(), 0); }, NORVEX_UNCOMPRESS},
      {"a column outside the record",
       [&](auto& reply) {
         TNORVEXFieldDefinition field;
         ReadWireFieldDefinition(reply[column].data(), field);
         field.Offset = 60000;
         WriteWireFieldDefinition(reply[column].data(), field);
       },
       NORVEX_UNCOMPRESS},
      {"an expression longer than its bytes",
       [&](auto& reply) {
         PutU32(reply[treeSize].data(), static_cast<uint32_t>(reply[treeSize + 1].size() + 1));
       },
       NORVEX_UNCOMPRESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::vector<std::vector<uint8_t>> reply = items;
    k.Change(reply);
    TNORVEXMessageBuffer message(*s.Handle()->EngineManager());
    message.BeginPack(0);
    for (size_t i = 5; i < reply.size(); ++i)
      message.Pack(reply[i].data(), static_cast<int32_t>(reply[i].size()));
    message.EndPack({}, {});
    received.Grow(message.TotalSize());
    std::memcpy(received.Data(), message.Data(), static_cast<size_t>(message.TotalSize()));
    ASSERT_TRUE(received.BeginUnpack({}));
    statement->FreeRemoteResultCursor();
    EXPECT_EQ(ErrorOf([&] { statement->CreateRemoteResultCursor(); }), k.Error);
    TNORVEXCursor* result = statement->GetResultCursor();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->IsOpen(), k.Error == 0);
    if (k.Error == 0) {
      EXPECT_EQ(result->FieldCount(), 2);
    }
    statement->FreeRemoteResultCursor();
    EXPECT_EQ(table.Handle()->TableManager()->ClientUseCount(), 1);
  }
  statement->Free();
  EXPECT_EQ(table.RecordCount(), static_cast<int32_t>(Names.size()));
  table.Close();
  db.Close();
  s.Close();
}

// A canned result's first rows come with the execution: set to its beginning and read as far as the result
// cursor's read size, so that a point query is the execution alone and a range read in blocks is too. The rows
// read, forward, backward and again from the beginning, are the query's; a live result is read on request.
TEST_F(RemoteResult, ACannedResultsFirstRowsComeWithTheExecution) {
  TNORVEXSession s(nullptr);
  TNORVEXDatabase db(nullptr);
  OpenAs(s, db, "carol", "pass word");
  TNORVEXFieldDefinition parameters[2];
  const TNORVEXFieldDefinition* definitions[2] = {&parameters[0], &parameters[1]};
  for (uint16_t i = 0; i < 2; ++i) {
    parameters[i].FieldNum = static_cast<uint16_t>(i + 1);
    parameters[i].DataType = NORVEX_INTEGER;
    parameters[i].DataSize = 4;
    parameters[i].Offset = 5u * i;
  }
  // Executes with the bounds and reads one way to the end: the IDs met and the requests sent meanwhile.
  struct TRead {
    std::vector<int32_t> IDs;
    std::vector<uint16_t> Requests;
  };
  const auto execute = [&](TNORVEXStatementManager& statement, int32_t low, int32_t high) {
    uint8_t buffer[10] = {1, 0, 0, 0, 0, 1};
    std::memcpy(buffer + 1, &low, 4);
    std::memcpy(buffer + 6, &high, 4);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 2, definitions, buffer, false, plan, false, false, false);
    return result;
  };
  const auto walk = [&](TNORVEXCursor& result, bool forward, bool fromEnd) {
    TRead read;
    if (fromEnd)
      result.SetToEnd();
    else
      result.SetToBegin();
    std::vector<uint8_t> record(result.RecordSize(), 0);
    while ((forward ? result.GetNextRecord(record.data()) : result.GetPriorRecord(record.data())) == 0) {
      int32_t id = 0;
      bool blank = false;
      result.GetField(1, record.data(), &id, blank);
      read.IDs.push_back(id);
    }
    read.Requests = TakeRequests();
    return read;
  };
  const auto ids = [](int32_t low, int32_t high, bool forward) {
    std::vector<int32_t> expected;
    for (int32_t id = low; id <= high; ++id) expected.push_back(id);
    if (!forward) std::reverse(expected.begin(), expected.end());
    return expected;
  };
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "canned");
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*db.Handle());
    statement->FWantLiveResult = live;
    statement->PrepareStatement("SELECT ID, Name FROM People WHERE ID >= ? AND ID <= ?", 1, 1);
    ASSERT_EQ(statement->FIsLiveResult, live);
    struct Case {
      int32_t Low;
      int32_t High;
      int32_t ReadSize;
    };
    // A point, none, a range within one read, one beyond a read and one that ends with the read.
    for (const Case k : {Case{7, 7, 1}, Case{40, 50, 1}, Case{2, 9, 20}, Case{1, 12, 5}, Case{3, 12, 10}}) {
      SCOPED_TRACE("IDs " + std::to_string(k.Low) + " to " + std::to_string(k.High) + " by " +
                   std::to_string(k.ReadSize));
      const int32_t high = std::min<int32_t>(k.High, static_cast<int32_t>(Names.size()));
      TNORVEXCursor* result = execute(*statement, k.Low, k.High);
      ASSERT_NE(result, nullptr);
      result->SetRecordsToRead(k.ReadSize);
      TakeRequests();
      result = execute(*statement, k.Low, k.High);
      const TRead forward = walk(*result, true, false);
      EXPECT_EQ(forward.IDs, ids(k.Low, high, true));
      const size_t rowsInFirstRead = forward.IDs.size() + 1;  // and the end
      if (!live && static_cast<size_t>(k.ReadSize) >= rowsInFirstRead) {
        EXPECT_EQ(forward.Requests, (std::vector<uint16_t>{REQUEST_EXECUTESTMT}));
      } else if (!live) {
        EXPECT_EQ(Count(forward.Requests, REQUEST_SETTOBEGIN), 0u);
        EXPECT_GE(Count(forward.Requests, REQUEST_GETNEXTRECORD), 1u);
      } else {
        EXPECT_EQ(Count(forward.Requests, REQUEST_SETTOBEGIN), 1u);
      }
      EXPECT_EQ(walk(*result, false, true).IDs, ids(k.Low, high, false));
      // Once rows were taken the beginning is asked for again.
      const TRead again = walk(*result, true, false);
      EXPECT_EQ(again.IDs, ids(k.Low, high, true));
      EXPECT_EQ(Count(again.Requests, REQUEST_SETTOBEGIN), 1u);
    }
    // A point query at the default read size. A canned result is read without moving to the beginning first:
    // the execution put it there and brought the row.
    statement->GetResultCursor()->SetRecordsToRead(1);
    statement->GetResultCursor()->SetToEnd();
    TakeRequests();
    TNORVEXCursor* result = execute(*statement, 4, 4);
    if (live) result->SetToBegin();
    std::vector<uint8_t> record(result->RecordSize(), 0);
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    int32_t id = 0;
    bool blank = false;
    result->GetField(1, record.data(), &id, blank);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(TakeRequests(), live ? (std::vector<uint16_t>{REQUEST_EXECUTESTMT, REQUEST_SETTOBEGIN,
                                                            REQUEST_GETNEXTRECORD})
                                   : (std::vector<uint16_t>{REQUEST_EXECUTESTMT}));
    // The cursor's last request is the last one sent through it: rows that came with the execution were taken
    // without one.
    EXPECT_EQ(result->GetLastRequestCode(), live ? REQUEST_GETNEXTRECORD : REQUEST_SETTOEND);
    EXPECT_NE(result->GetNextRecord(record.data()), 0);
    statement->Free();
  }
  db.Close();
  s.Close();
}

}  // namespace
}  // namespace norvex
