// The main port's cursor requests (create, open, close, free, moves, read-ahead, seeks, ranges, table
// information), spoken by the reference peer over loopback to a real server thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/cursor/remote_table_info.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using Connection = FrameReference::Connection;
using Bytes = std::vector<uint8_t>;
using Items = std::vector<Bytes>;

using TBody = FrameReference::Body;

// 2047 is 0x7FF, the eleven low bits set, so it includes the kRead bit and ann may do at least
// what carl may.
constexpr uint32_t kAllRights = 2047;
constexpr uint32_t kRead = 1u << 0;
// Also the stride of read-ahead replies: one entry is a result, these ten items and a record,
// twelve items in all.
constexpr size_t kCursorInfoItems = 10;
// Field and index definitions both travel as items of this fixed width, whatever the length of the
// name inside.
constexpr size_t kDefinitionBytes = 768;
// 58 fields of 512 characters make 29,696 bytes of text a record, and 40 rows make 1,187,840
// bytes. That is more than 1,048,576, so one read-ahead reply cannot hold the whole table.
// Lowering any of the three constants can take that property away and leave the megabyte test
// without its cut-off.
constexpr uint16_t kWideText = 512;
constexpr uint16_t kWideFields = 58;
constexpr int32_t kWideRows = 40;

// The cursor information block as the client reads it.
struct TCursorInfo {
  int32_t RecordNumber = 0;
  int32_t PhysicalRecordNumber = 0;
  int32_t RecordCount = 0;
  int32_t PhysicalRecordsUsed = 0;
  int32_t TotalRecordCount = 0;
  Bytes Bookmark;
  bool BOF = false;
  // The underscore is needed because EOF is a macro of the C standard library.
  bool EOF_ = false;
};

// Reads the ten items that start at `from`; callers pass 0, 1 or a later offset, depending on what
// the reply puts in front. ADD_FAILURE does not end the test, so after a short reply the caller
// goes on with zeros and an empty bookmark.
TCursorInfo CursorInfoAt(const Items& items, size_t from) {
  TCursorInfo info;
  if (items.size() < from + kCursorInfoItems) {
    ADD_FAILURE() << "no cursor information at item " << from;
    return info;
  }
  info.RecordNumber = FrameReference::Value<int32_t>(items[from]);
  info.PhysicalRecordNumber = FrameReference::Value<int32_t>(items[from + 1]);
  info.RecordCount = FrameReference::Value<int32_t>(items[from + 2]);
  info.PhysicalRecordsUsed = FrameReference::Value<int32_t>(items[from + 3]);
  // Item 4 of the block is not looked at, and item 5 is checked for its width alone, so neither
  // reaches the struct.
  EXPECT_EQ(items[from + 5].size(), 8u);
  info.TotalRecordCount = FrameReference::Value<int32_t>(items[from + 6]);
  info.Bookmark = items[from + 7];
  info.BOF = FrameReference::Value<uint8_t>(items[from + 8]) != 0;
  info.EOF_ = FrameReference::Value<uint8_t>(items[from + 9]) != 0;
  return info;
}

// The ID field of a staff record (a not-null byte at 25, the value behind it).
int32_t StaffID(const Bytes& record) {
  // A record too short to hold the field gives 0, which no row has because IDs start at 1. The
  // flag byte at 25 is not tested. The value is copied out because offset 26 is not aligned for an
  // int32_t.
  int32_t id = 0;
  if (record.size() >= 30) std::memcpy(&id, record.data() + 26, 4);
  return id;
}

// Fixture for tests that watch both ends of a connection. The helpers speak the protocol through a
// Connection, while ServerCursor reaches the live cursor object behind a handle, which works
// because the server runs as a thread of this process. Tests usually go from LogIn to
// OpenDatabase, CreateCursor and OpenCursor, or take all four steps at once with OpenedCursor.
class CursorRequests : public test::TServerManagerTest {
 protected:
  // The tables are written by a local engine first, and the server starts on the finished files.
  // The ASSERTs matter here: a fatal failure in SetUp makes the framework skip the test body, so
  // no test runs against a half-configured server.
  void SetUp() override {
    std::filesystem::create_directories(Sales);
    {
      // Lives in its own block so that the local engine is gone before the server's engine is
      // initialized below.
      test::TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
      for (const auto& [name, rows] : {std::pair<const char*, int>{"Customer", 5}, {"Orders", 1}}) {
        TNORVEXCursor* table = TNORVEXCursor::Create(*db);
        table->SetTableName(name);
        table->SetExclusive(true);
        TNORVEXTableStructure structure = test::NamesStructure();
        table->CreateTable(structure, false, false);
        table->OpenCursor();
        // Last names run against the IDs: ID 1 gets "Last5" and ID 5 gets "Last1", while first
        // names run with them. Order by last name is therefore the reverse of order by ID. Rows
        // are appended in ID order, so tests can expect ID 4 to be physical record 4.
        for (int32_t id = 1; id <= rows; ++id)
          test::AppendNameRow(*table, {id, "Last" + std::to_string(6 - id), "First" + std::to_string(id)});
        table->Free();
      }
      // Notes stays without rows, since its test looks at the BLOB header alone.
      TNORVEXCursor* notes = TNORVEXCursor::Create(*db);
      notes->SetTableName("Notes");
      notes->SetExclusive(true);
      TNORVEXTableStructure contacts = test::ContactsStructure();
      notes->CreateTable(contacts, false, false);
      notes->Free();
      // Records of about 30 KB each.
      TNORVEXTableStructure wide;
      wide.IndexPageSize = 1024;
      wide.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER)};
      // Field numbers 2 to 59, which is kWideFields text fields after the ID.
      for (uint16_t field = 2; field <= kWideFields + 1; ++field)
        wide.Fields.push_back(test::MakeField(field, "T" + std::to_string(field), NORVEX_STRING, kWideText));
      // Index 0 is keyed on field number 1, the ID, so the wide rows are read back in the order
      // they were appended.
      wide.Indexes[0].KeyFields[0] = 1;
      wide.Indexes[0].KeyUnique = true;
      TNORVEXTableStructure structure = wide;
      TNORVEXCursor* table = TNORVEXCursor::Create(*db);
      table->SetTableName("Wide");
      table->SetExclusive(true);
      table->CreateTable(structure, false, false);
      table->OpenCursor();
      // One buffer serves all rows; InitRecord resets it at the start of each turn, before the
      // fields are put in.
      std::vector<uint8_t> record(table->RecordSize(), 0);
      const std::string text(kWideText, 'w');
      for (int32_t id = 1; id <= kWideRows; ++id) {
        table->InitRecord(record.data());
        table->PutField(1, record.data(), &id, false, false);
        for (int32_t field = 2; field <= kWideFields + 1; ++field)
          table->PutField(field, record.data(), text.c_str(), false, false);
        table->AppendRecord(record.data(), true, true, false, false, false);
      }
      table->Free();
      // Comes after each cursor on the database has been freed.
      local.Session.CloseDatabase(db, false);
    }
    // Initialize runs with the server flag off, and the flag goes on before Make and StartMain
    // bring up the server.
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    // Short timeouts keep the test that asks for an already locked record from waiting long for
    // its refusal.
    Engine.FReadLockTimeout = 1;
    Engine.FWriteLockTimeout = 1;
    Engine.FTransLockTimeout = 1;
    Make();
    Port = StartMain();
    // The users and the database are entered before the rights that join them by name. Both users
    // share the password that LogIn sends.
    ASSERT_TRUE(Manager->Config().AddUser("ann", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("carl", "pw", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ann", kAllRights));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carl", kRead));
  }

  // Request code 0 is the handshake and has to come before the login, because its reply carries
  // the session number as the first item. The version sent here also decides the shape of later
  // replies, such as whether an open reply has a password item. Returns 0 when the handshake reply
  // is empty.
  int32_t LogIn(Connection& c, const std::string& user, int64_t version = 44500) {
    const FrameReference::Frame f = Ask(c, 0, HandshakeBody(version, false, "HQPC7", 5));
    EXPECT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    EXPECT_EQ(Login(c, user, "pw"), 0);
    return items.empty() ? 0 : FrameReference::Value<int32_t>(items[0]);
  }
  // Declaring this overload hides the base class's functions of the same name, so the
  // using-declaration below is needed to keep the raw-bytes form callable.
  FrameReference::Frame Ask(Connection& c, uint16_t code, const TBody& body) {
    return TServerManagerTest::Ask(c, code, body.Data);
  }
  using TServerManagerTest::Ask;
  // Returns the database handle, or 0 after a refusal. The check on the code does not stop the
  // test, so a refused open shows up again in the requests that use handle 0.
  int32_t OpenDatabase(Connection& c) {
    const FrameReference::Frame f = Ask(c, REQUEST_OPENDATADIR, TBody{}.Text("Sales").U8(0));
    EXPECT_EQ(f.Code, 0);
    return f.Code == 0 ? FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)) : 0;
  }
  int32_t CreateCursor(Connection& c, int32_t database) {
    const FrameReference::Frame f = Ask(c, REQUEST_CREATECURSOR, TBody{}.I32(database));
    EXPECT_EQ(f.Code, 0);
    return f.Code == 0 ? FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)) : 0;
  }
  // Returns the whole frame and checks nothing, because several tests expect the open to be
  // refused.
  FrameReference::Frame OpenCursor(Connection& c, int32_t cursor, const std::string& table,
                                   bool exclusive = false) {
    return Ask(c, REQUEST_OPENCURSOR, TBody{}.I32(cursor).Text(table).U8(exclusive ? 1 : 0).U8(0));
  }
  // A logged-in connection with an open cursor on the table; the cursor handle.
  int32_t OpenedCursor(Connection& c, const std::string& table = "Customer",
                       const std::string& user = "ann") {
    // Overwritten by each call. A test that opens cursors on two connections must copy the first
    // number before the second call.
    SessionID = LogIn(c, user);
    const int32_t cursor = CreateCursor(c, OpenDatabase(c));
    EXPECT_EQ(OpenCursor(c, cursor, table).Code, 0);
    return cursor;
  }
  // Gives the server's own object, not a copy, so calls on it act on the state the next request
  // will find. An unknown session gives null.
  TNORVEXCursor* ServerCursor(int32_t session, int32_t handle) {
    TNORVEXServerSession* s = Manager->AcquireServerSession(session, false);
    return s != nullptr ? s->FindCursor(handle) : nullptr;
  }
  // 250 or 260 from the position; the reply's entries as (result, cursor information, record).
  struct TEntry {
    uint16_t Result;
    TCursorInfo Info;
    Bytes Record;
  };
  // The request carries the position the client believes it has: bookmark, BOF and EOF flags.
  // Passing an older entry's Info therefore replays a client that stayed behind while the server
  // read ahead.
  std::vector<TEntry> Read(Connection& c, int32_t cursor, const TCursorInfo& at, int32_t count,
                           uint16_t code = REQUEST_GETNEXTRECORD) {
    const FrameReference::Frame f =
        Ask(c, code, TBody{}.I32(cursor).Raw(at.Bookmark).U8(at.BOF).U8(at.EOF_).I32(count));
    EXPECT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    // The loop below takes whole entries only, so this check is what reports a ragged tail. In the
    // first entry the result is item 0, the cursor information items 1 to 10 and the record item
    // 11; the second entry starts at item 12.
    EXPECT_EQ(items.size() % (kCursorInfoItems + 2), 0u);
    std::vector<TEntry> entries;
    for (size_t i = 0; i + kCursorInfoItems + 2 <= items.size(); i += kCursorInfoItems + 2)
      entries.push_back({FrameReference::Value<uint16_t>(items[i]), CursorInfoAt(items, i + 1),
                         items[i + 1 + kCursorInfoItems]});
    return entries;
  }
  // This request needs no position from the client, so its answer is the usual starting point for
  // Read.
  TCursorInfo SetToBegin(Connection& c, int32_t cursor) {
    const FrameReference::Frame f = Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(cursor));
    EXPECT_EQ(f.Code, 0);
    return CursorInfoAt(FrameReference::SplitItems(f.Body), 0);
  }
  // The buffer starts out as zeros, so a missing or short file gives zero bytes at the end and
  // shows up as a mismatch in the caller's comparison.
  Bytes FileHead(const std::string& name, size_t count) {
    std::ifstream in(Sales / name, std::ios::binary);
    Bytes bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    return bytes;
  }

  // Built from the base class's Dir, which is ready because base classes are constructed before
  // the members of a derived class.
  std::filesystem::path Sales = Dir / "sales";
  int Port = 0;
  // Set by OpenedCursor alone; tests that call LogIn directly keep the number it returns.
  int32_t SessionID = 0;
};

// ---- Open: the table and cursor information ----

TEST_F(CursorRequests, OpenAnswersTableInformationCursorInformationAndTheIndexByte) {
  // `password` says whether a client of that version is sent the password item. The versions
  // straddle the change: 41500 goes without it, 41600 has it.
  struct Case {
    int64_t version;
    bool password;
  };
  for (const Case& k : {Case{44500, true}, Case{41600, true}, Case{41500, false}}) {
    SCOPED_TRACE(k.version);
    Connection c(Port);
    LogIn(c, "ann", k.version);
    const int32_t cursor = CreateCursor(c, OpenDatabase(c));
    const FrameReference::Frame f = OpenCursor(c, cursor, "Customer");
    ASSERT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    // read-only, marked read-only, data header, [password], 3 fields, index header, indexes 0 to 3, slot 31,
    // BLOB header, cursor information, index byte.
    const size_t tableItems = 2 + 1 + (k.password ? 1 : 0) + 3 + 1 + 4 + 1 + 1;
    // With the password item the table part is 14 items and the reply 25; without it they are 13
    // and 24. This has to be an ASSERT because the code below indexes items by position.
    ASSERT_EQ(items.size(), tableItems + kCursorInfoItems + 1);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[0]), 0);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[1]), 0);
    // The data header is the file's first 512 bytes, never enciphered.
    // The data header is the file's first 512 bytes (never enciphered), but for the byte that marks the
    // table open on disk.
    Bytes onDisk = FileHead("Customer.dat", 512);
    onDisk[197] = 0;
    EXPECT_EQ(items[2], onDisk);
    // Walks the table part from here on. It moves past the password slot only when that item was
    // sent, so the later checks are the same for all versions.
    size_t at = 3;
    if (k.password) {
      EXPECT_TRUE(items[at++].empty());
    }
    const char* names[] = {"ID", "Last", "First"};
    for (int field = 0; field < 3; ++field, ++at) {
      SCOPED_TRACE(field);
      const Bytes& d = items[at];
      ASSERT_EQ(d.size(), kDefinitionBytes);
      // A field definition starts with its number in two bytes, low byte first, then a length byte
      // at 2 and the name from byte 3.
      EXPECT_EQ(d[0] | (d[1] << 8), field + 1);
      EXPECT_EQ(std::string(d.begin() + 3, d.begin() + 3 + d[2]), names[field]);
      // The expression-token slot and everything after the last field are zero.
      EXPECT_TRUE(std::all_of(d.begin() + 481, d.begin() + 485, [](uint8_t b) { return b == 0; }));
      EXPECT_TRUE(std::all_of(d.begin() + 692, d.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(items[at++].size(), 512u);
    const char* indexes[] = {"", "ByLast", "ByName", "ByFirst", "Sys Text"};
    for (const char* index : indexes) {
      SCOPED_TRACE(index);
      const Bytes& d = items[at++];
      ASSERT_EQ(d.size(), kDefinitionBytes);
      // Index definitions carry no leading number: the length byte is at 0 and the name starts at
      // byte 1.
      EXPECT_EQ(std::string(d.begin() + 1, d.begin() + 1 + d[0]), index);
    }
    // No BLOB fields: the BLOB header is 512 zero bytes.
    EXPECT_EQ(items[at++], Bytes(512, 0));
    // By now `at` has passed the whole table part and stands on the first item of the cursor
    // information, 14 with a password item and 13 without.
    const TCursorInfo info = CursorInfoAt(items, at);
    EXPECT_EQ(info.RecordCount, 5);
    EXPECT_EQ(info.TotalRecordCount, 5);
    EXPECT_EQ(info.PhysicalRecordsUsed, 5);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items.back()), 0);
  }
}

// Finds the header by counting from the end, so the number of fields and indexes does not matter:
// the last item is the index byte, the ten before it are the cursor information, and the BLOB
// header comes just before those.
TEST_F(CursorRequests, ATableWithBlobFieldsSendsItsBlobHeader) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  const FrameReference::Frame f = OpenCursor(c, cursor, "Notes");
  ASSERT_EQ(f.Code, 0);
  const Items items = FrameReference::SplitItems(f.Body);
  // Guards the unsigned subtraction below, which would wrap around on a short reply.
  ASSERT_GT(items.size(), kCursorInfoItems + 2);
  const Bytes& blobHeader = items[items.size() - kCursorInfoItems - 2];
  ASSERT_EQ(blobHeader.size(), 512u);
  EXPECT_NE(blobHeader, Bytes(512, 0));
}

// Feeds the server's reply to the reading code of the client instead of picking items by position.
// The readers consume the message in sequence, so the table part must be unpacked before the
// cursor information.
TEST_F(CursorRequests, TheClientsReadersTakeTheOpenReplyApart) {
  for (int64_t version : {int64_t{44500}, int64_t{41500}}) {
    SCOPED_TRACE(version);
    Connection c(Port);
    LogIn(c, "ann", version);
    const int32_t cursor = CreateCursor(c, OpenDatabase(c));
    const FrameReference::Frame f = OpenCursor(c, cursor, "Customer");
    ASSERT_EQ(f.Code, 0);
    // The reference peer hands over the body alone, so a complete frame is built around it again
    // for the message buffer to unpack.
    const Bytes bytes = FrameReference::RawFrame(NORVEX_DEFAULT_SIGNATURE_DIGEST, 0, f.Body, 0);
    TNORVEXMessageBuffer reply(Engine);
    reply.Grow(static_cast<int64_t>(bytes.size()));
    std::memcpy(reply.Data(), bytes.data(), bytes.size());
    ASSERT_TRUE(reply.BeginUnpack({}));
    TNORVEXStaticTableInfo table;
    // The version must be the one the session logged in with. At 41500 no password item is sent,
    // and a reader expecting one would take each later item for its neighbour.
    UnpackStaticTableInfo(Engine, reply, version, table);
    const TNORVEXTableStructure made = test::NamesStructure();
    ASSERT_EQ(table.Fields.size(), made.Fields.size());
    for (size_t i = 0; i < made.Fields.size(); ++i) {
      EXPECT_EQ(table.Fields[i].FieldName, made.Fields[i].FieldName);
      EXPECT_EQ(table.Fields[i].DataType, made.Fields[i].DataType);
      EXPECT_EQ(table.Fields[i].ExpressionTokens, nullptr);
    }
    // One more than IndexCount, because index 0 is not part of that count.
    ASSERT_EQ(table.Indexes.size(), size_t{made.IndexCount} + 1);
    for (size_t i = 0; i < table.Indexes.size(); ++i) {
      EXPECT_EQ(table.Indexes[i].IndexName, made.Indexes[i].IndexName);
      EXPECT_EQ(table.Indexes[i].KeyFields[0], made.Indexes[i].KeyFields[0]);
    }
    TNORVEXCursorInfo info;
    UnpackCursorInfo(reply, info);
    EXPECT_EQ(info.TotalRecordCount, 5);
    // After the index byte nothing may be left over; this shows that both readers took exactly as
    // many items as the server sent.
    EXPECT_EQ(reply.UnpackValue<uint8_t>(), 0);
    EXPECT_EQ(reply.RemainingSize(), 0);
  }
}

TEST_F(CursorRequests, TableInformationTravelsOnlyWithTheSessionsOnlyCursorOnTheTable) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t database = OpenDatabase(c);
  const int32_t first = CreateCursor(c, database);
  const int32_t second = CreateCursor(c, database);
  const int32_t third = CreateCursor(c, database);
  // A failed open counts no use.
  EXPECT_NE(OpenCursor(c, third, "Nowhere").Code, 0);
  // At the default version these are 25 items for the first open and 11 for the second, which has
  // only the cursor information and the index byte.
  const size_t withTable = FrameReference::SplitItems(OpenCursor(c, first, "Customer").Body).size();
  const size_t without = FrameReference::SplitItems(OpenCursor(c, second, "Customer").Body).size();
  EXPECT_EQ(without, kCursorInfoItems + 1);
  EXPECT_GT(withTable, without);
  // Reopened while the other stays open: still no table information.
  ASSERT_EQ(Ask(c, REQUEST_CLOSECURSOR, TBody{}.I32(second)).Code, 0);
  EXPECT_EQ(FrameReference::SplitItems(OpenCursor(c, second, "Customer").Body).size(), without);
  // Both closed, the next open is the only one again.
  ASSERT_EQ(Ask(c, REQUEST_CLOSECURSOR, TBody{}.I32(first)).Code, 0);
  // One cursor is closed and the other freed while still open, so both ways of giving up a table
  // are covered. The third cursor also shows that a handle stays usable after a failed open.
  ASSERT_EQ(Ask(c, REQUEST_FREECURSOR, TBody{}.I32(second)).Code, 0);
  EXPECT_EQ(FrameReference::SplitItems(OpenCursor(c, third, "Customer").Body).size(), withTable);
}

// The server learns that the reply is too large only after the cursor has been opened, so it has
// to undo the open. Otherwise the client would see an error while the server kept the table in
// use.
TEST_F(CursorRequests, AnOpenWhoseReplyCannotBeSentLeavesTheCursorClosed) {
  Connection c(Port);
  const int32_t session = LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  // The table information alone is larger than this.
  const int32_t before = Engine.FMaxMessageSize;
  Engine.FMaxMessageSize = 4096;
  // An EXPECT, so that the limit is restored even when the code is a different one.
  EXPECT_EQ(OpenCursor(c, cursor, "Customer").Code, NORVEX_REMOTEUNKNOWN);
  Engine.FMaxMessageSize = before;
  EXPECT_FALSE(ServerCursor(session, cursor)->IsOpen());
  // Its use of the table was given back: the next open is the session's only one again.
  const FrameReference::Frame f = OpenCursor(c, cursor, "Customer");
  ASSERT_EQ(f.Code, 0);
  EXPECT_GT(FrameReference::SplitItems(f.Body).size(), kCursorInfoItems + 1);
}

// Each turn logs in on a new connection, so its cursor is the session's first on the table and the
// reply begins with the two read-only bytes. The user's rights change the first byte alone; the
// second stays 0 for carl too.
TEST_F(CursorRequests, AUserWhoMayOnlyReadSeesTheTableReadOnly) {
  for (const char* user : {"ann", "carl"}) {
    SCOPED_TRACE(user);
    Connection c(Port);
    LogIn(c, user);
    const int32_t cursor = CreateCursor(c, OpenDatabase(c));
    const FrameReference::Frame f = OpenCursor(c, cursor, "Customer");
    ASSERT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items.at(0)), std::string(user) == "carl" ? 1 : 0);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items.at(1)), 0);
  }
}

TEST_F(CursorRequests, OpenOnAnOpenCursorChangesNothingAndTheCursorStillLocksRecords) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  // Copied because the second OpenedCursor below replaces SessionID.
  const int32_t session = SessionID;
  // Asks for another table and for exclusive use, so that a request applied in part before its
  // refusal would show in the cursor's name or mode.
  const FrameReference::Frame again = OpenCursor(c, cursor, "Orders", true);
  EXPECT_EQ(again.Code, NORVEX_TABLEOPEN);
  TNORVEXCursor* mine = ServerCursor(session, cursor);
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(mine->Exclusive());
  EXPECT_EQ(mine->TableName(), "Customer");
  // Another session's cursor on the table: the first cursor's record lock keeps it out.
  Connection other(Port);
  const int32_t otherCursor = OpenedCursor(other);
  TNORVEXCursor* theirs = ServerCursor(SessionID, otherCursor);
  ASSERT_NE(theirs, nullptr);
  // Locks are taken directly on the server's objects, with no request under way on either
  // connection.
  mine->LockRecord(1);
  try {
    theirs->LockRecord(1);
    ADD_FAILURE() << "the lock was granted twice";
  } catch (const ENORVEXEngineError& e) {
    // The failure has to be this code; an engine error for some other reason must not pass as a
    // refused lock.
    EXPECT_EQ(e.FErrorCode, NORVEX_RECLOCKFAILED);
  }
  mine->UnlockRecord(1);
}

// ---- Read-ahead and the position check ----

TEST_F(CursorRequests, ReadAheadAnswersUpToTheEndAndTheNextReadStartsWhereTheClientStands) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  // Kept to look at ServerSynched, which tells whether the server's cursor still stands where the
  // client does.
  TNORVEXCursor* server = ServerCursor(SessionID, cursor);
  const TCursorInfo begin = SetToBegin(c, cursor);
  EXPECT_TRUE(begin.BOF);
  const std::vector<TEntry> two = Read(c, cursor, begin, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(StaffID(two[0].Record), 1);
  EXPECT_EQ(StaffID(two[1].Record), 2);
  // The client has been given two records and may stand on either, so the server no longer counts
  // itself in step.
  EXPECT_FALSE(server->ServerSynched());
  // Three records follow: four entries, the last at the end.
  const std::vector<TEntry> rest = Read(c, cursor, two[1].Info, 10);
  ASSERT_EQ(rest.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rest[static_cast<size_t>(i)].Result, 0);
    EXPECT_EQ(StaffID(rest[static_cast<size_t>(i)].Record), 3 + i);
  }
  EXPECT_EQ(rest[3].Result, NORVEX_EOF);
  EXPECT_TRUE(rest[3].Info.EOF_);
  EXPECT_FALSE(server->ServerSynched());
  // The client stands on the first record: the server goes back there first; one record keeps it in step.
  const std::vector<TEntry> next = Read(c, cursor, two[0].Info, 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(StaffID(next[0].Record), 2);
  EXPECT_TRUE(server->ServerSynched());
  // Backwards: the first record, then nothing before it.
  const std::vector<TEntry> prior = Read(c, cursor, next[0].Info, 5, REQUEST_GETPRIORRECORD);
  ASSERT_EQ(prior.size(), 2u);
  EXPECT_EQ(StaffID(prior[0].Record), 1);
  EXPECT_EQ(prior[1].Result, NORVEX_BOF);
  // A count of 0 answers no entries.
  EXPECT_TRUE(Read(c, cursor, begin, 0).empty());
}

// The size limit is tested after an entry is added, so a reply may pass a megabyte by part of one
// entry. The client must therefore accept fewer entries than it asked for without taking that for
// the end of the table.
TEST_F(CursorRequests, AReadAheadReplyStopsAtAMegabyte) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c, "Wide");
  const TCursorInfo begin = SetToBegin(c, cursor);
  // Sent without the Read helper because the sizes of the raw items are needed below.
  const FrameReference::Frame f =
      Ask(c, REQUEST_GETNEXTRECORD,
          TBody{}.I32(cursor).Raw(begin.Bookmark).U8(begin.BOF).U8(begin.EOF_).I32(kWideRows));
  ASSERT_EQ(f.Code, 0);
  const Items items = FrameReference::SplitItems(f.Body);
  const size_t entryItems = kCursorInfoItems + 2;
  ASSERT_EQ(items.size() % entryItems, 0u);
  const size_t entries = items.size() / entryItems;
  EXPECT_LT(entries, static_cast<size_t>(kWideRows));
  // Every entry read a record; the last one took the reply past a megabyte, the one before had not.
  for (size_t i = 0; i < entries; ++i)
    EXPECT_EQ(FrameReference::Value<uint16_t>(items[i * entryItems]), 0) << i;
  size_t bytes = 0;
  // Each item counts with the four bytes of its length in front, which is how the reply grows in
  // the message.
  for (const Bytes& item : items) bytes += 4 + item.size();
  size_t lastEntry = 0;
  for (size_t i = items.size() - entryItems; i < items.size(); ++i) lastEntry += 4 + items[i].size();
  EXPECT_GE(bytes, 1024u * 1024u);
  EXPECT_LT(bytes - lastEntry, 1024u * 1024u);
  // The client asks again from the last record it got and receives the rest.
  const std::vector<TEntry> rest =
      Read(c, cursor, CursorInfoAt(items, items.size() - entryItems + 1), kWideRows);
  // The rows still missing plus the end entry. If the first reply held 36 entries, for example, 4
  // rows would remain and 5 entries would come back.
  ASSERT_EQ(rest.size(), kWideRows - entries + 1);
  EXPECT_EQ(rest.back().Result, NORVEX_EOF);
}

TEST_F(CursorRequests, AClientAtBOFGetsTheFirstRecordEvenWhenTheServerStandsElsewhere) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  const TCursorInfo begin = SetToBegin(c, cursor);
  // Moves the server on to record 4. If it ignored the BOF flag in the next request and read on
  // from there, record 5 would come back instead of record 1.
  ASSERT_EQ(Read(c, cursor, begin, 4).size(), 4u);
  const std::vector<TEntry> first = Read(c, cursor, begin, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Result, 0);
  EXPECT_EQ(StaffID(first[0].Record), 1);
}

// ---- Moves, seeks and ranges ----

TEST_F(CursorRequests, MovesSeeksAndRangesAnswerTheCursorsNewState) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  const TCursorInfo begin = SetToBegin(c, cursor);
  // The requests below build on each other on one cursor, so their order matters. The bookmarks
  // collected here belong to the index that is active now and stop fitting once the index is
  // changed near the end.
  const std::vector<TEntry> all = Read(c, cursor, begin, 5);
  ASSERT_EQ(all.size(), 5u);
  // References into `all`, which must stay unchanged while they are in use.
  const TCursorInfo& second = all[1].Info;
  const TCursorInfo& fourth = all[3].Info;

  // 350: the bookmark of the primary index is the record's key.
  for (uint8_t want : {0, 1}) {
    SCOPED_TRACE(int{want});
    const FrameReference::Frame f = Ask(c, REQUEST_FIND,
                                        TBody{}
                                            .I32(cursor)
                                            .Raw(begin.Bookmark)
                                            .U8(1)
                                            .U8(0)
                                            .Raw(fourth.Bookmark)
                                            .I32(0)
                                            .U8(0)
                                            .U16(0)
                                            .U8(want));
    ASSERT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    // The final byte of the request asks for the record: 11 items come back without it and 12 with
    // it. The first item is the found flag.
    ASSERT_EQ(items.size(), 1 + kCursorInfoItems + want);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[0]), 1);
    EXPECT_EQ(CursorInfoAt(items, 1).PhysicalRecordNumber, 4);
    if (want != 0) {
      EXPECT_EQ(StaffID(items.back()), 4);
    }
  }

  // 360 on the name field with the values of the second record.
  Bytes numbers(256, 0);
  numbers[0] = 2;
  const FrameReference::Frame located = Ask(c, REQUEST_LOCATE,
                                            TBody{}
                                                .I32(cursor)
                                                .Raw(fourth.Bookmark)
                                                .U8(0)
                                                .U8(0)
                                                .U16(1)
                                                .Raw(numbers)
                                                .Raw(all[1].Record)
                                                .U8(0)
                                                .U16(0)
                                                .U8(1));
  ASSERT_EQ(located.Code, 0);
  Items items = FrameReference::SplitItems(located.Body);
  ASSERT_EQ(items.size(), 1 + kCursorInfoItems + 1);
  EXPECT_EQ(FrameReference::Value<uint8_t>(items[0]), 1);
  // Record 2 is found although the position sent with the request was the fourth record, so the
  // search is not limited to what follows the client's place.
  EXPECT_EQ(StaffID(items.back()), 2);

  // 370 from the second to the fourth record, 380 back to all five.
  const TCursorInfo at = CursorInfoAt(items, 1);
  const FrameReference::Frame ranged = Ask(c, REQUEST_SETRANGE,
                                           TBody{}
                                               .I32(cursor)
                                               .Raw(at.Bookmark)
                                               .U8(at.BOF)
                                               .U8(at.EOF_)
                                               .Raw(second.Bookmark)
                                               .I32(1)
                                               .Raw(fourth.Bookmark)
                                               .I32(1));
  ASSERT_EQ(ranged.Code, 0);
  const TCursorInfo inRange = CursorInfoAt(FrameReference::SplitItems(ranged.Body), 0);
  // Both ends belong to the range: records 2, 3 and 4.
  EXPECT_EQ(inRange.RecordCount, 3);
  const FrameReference::Frame reset =
      Ask(c, REQUEST_RESETRANGE, TBody{}.I32(cursor).Raw(inRange.Bookmark).U8(inRange.BOF).U8(inRange.EOF_));
  ASSERT_EQ(reset.Code, 0);
  EXPECT_EQ(CursorInfoAt(FrameReference::SplitItems(reset.Body), 0).RecordCount, 5);

  // 200, 210 and 340.
  const FrameReference::Frame end = Ask(c, REQUEST_SETTOEND, TBody{}.I32(cursor));
  ASSERT_EQ(end.Code, 0);
  EXPECT_TRUE(CursorInfoAt(FrameReference::SplitItems(end.Body), 0).EOF_);
  const FrameReference::Frame third = Ask(c, REQUEST_SETTORECNO, TBody{}.I32(cursor).I32(3));
  ASSERT_EQ(third.Code, 0);
  EXPECT_EQ(CursorInfoAt(FrameReference::SplitItems(third.Body), 0).RecordNumber, 3);
  const FrameReference::Frame marked =
      Ask(c, REQUEST_SETTOBOOKMARK, TBody{}.I32(cursor).Raw(second.Bookmark).U8(0).U8(0));
  ASSERT_EQ(marked.Code, 0);
  items = FrameReference::SplitItems(marked.Body);
  EXPECT_EQ(FrameReference::Value<uint8_t>(items.at(0)), 1);
  EXPECT_EQ(CursorInfoAt(items, 1).PhysicalRecordNumber, 2);

  // 180: an unknown index changes nothing.
  const TCursorInfo now = CursorInfoAt(items, 1);
  EXPECT_EQ(
      Ask(c, REQUEST_SETINDEXNAME, TBody{}.I32(cursor).Raw(now.Bookmark).U8(0).U8(0).Text("ByNothing")).Code,
      NORVEX_INVALIDINDEXNAME);

  // 220: a second cursor goes to the record the first stands on.
  const int32_t other = CreateCursor(c, OpenDatabase(c));
  const FrameReference::Frame opened = OpenCursor(c, other, "Customer");
  // The session already has a cursor on this table, so the reply has no table information and the
  // cursor information starts at item 0.
  const TCursorInfo otherAt = CursorInfoAt(FrameReference::SplitItems(opened.Body), 0);
  // Carries two positions, the moving cursor's own and the one the client holds for the source
  // cursor, since the server may stand elsewhere on both.
  const FrameReference::Frame followed = Ask(c, REQUEST_SETTOCURSOR,
                                             TBody{}
                                                 .I32(other)
                                                 .Raw(otherAt.Bookmark)
                                                 .U8(otherAt.BOF)
                                                 .U8(otherAt.EOF_)
                                                 .I32(cursor)
                                                 .Raw(fourth.Bookmark)
                                                 .U8(0)
                                                 .U8(0));
  ASSERT_EQ(followed.Code, 0);
  EXPECT_EQ(CursorInfoAt(FrameReference::SplitItems(followed.Body), 0).PhysicalRecordNumber, 4);

  // 180 to another index keeps the record (the source of 220 took its client's place, the fourth record); the
  // bookmark becomes that index's key. 330 answers the same place.
  const FrameReference::Frame byLast =
      Ask(c, REQUEST_SETINDEXNAME, TBody{}.I32(cursor).Raw(fourth.Bookmark).U8(0).U8(0).Text("bylast"));
  ASSERT_EQ(byLast.Code, 0);
  const TCursorInfo onLast = CursorInfoAt(FrameReference::SplitItems(byLast.Body), 0);
  EXPECT_EQ(onLast.PhysicalRecordNumber, 4);
  // Different widths show that the key changed with the index, and they are what lets the last
  // check below detect an outdated bookmark.
  EXPECT_NE(onLast.Bookmark.size(), fourth.Bookmark.size());
  const FrameReference::Frame refreshed =
      Ask(c, REQUEST_REFRESH, TBody{}.I32(cursor).Raw(onLast.Bookmark).U8(0).U8(0));
  ASSERT_EQ(refreshed.Code, 0);
  EXPECT_EQ(CursorInfoAt(FrameReference::SplitItems(refreshed.Body), 0).PhysicalRecordNumber, 4);
  // The bookmark of the index that was active before is no longer the cursor's width.
  EXPECT_EQ(Ask(c, REQUEST_REFRESH, TBody{}.I32(cursor).Raw(fourth.Bookmark).U8(0).U8(0)).Code,
            NORVEX_UNCOMPRESS);
}

// The cursor starts out closed, and the name in the request chooses the table. Folder and
// extension have no effect on the choice: all three spellings give the header of Customer in this
// database.
TEST_F(CursorRequests, DataHeaderAndTableSizeNameOnlyTablesOfTheDatabase) {
  Connection c(Port);
  LogIn(c, "ann");
  const int32_t cursor = CreateCursor(c, OpenDatabase(c));
  for (const char* name : {"Customer", "../sales/Customer.dat", "/etc/Customer"}) {
    SCOPED_TRACE(name);
    const FrameReference::Frame f = Ask(c, REQUEST_GETDATAHEADER, TBody{}.I32(cursor).Text(name));
    ASSERT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 2u);
    // Compared whole, without clearing byte 197 as the open test does, because no cursor of this
    // test has the table open yet.
    EXPECT_EQ(items[0], FileHead("Customer.dat", 512));
    EXPECT_TRUE(items[1].empty());
  }
  // A closed cursor has no size; an open one the sum of its table's files.
  FrameReference::Frame size = Ask(c, REQUEST_TABLESIZE, TBody{}.I32(cursor));
  ASSERT_EQ(size.Code, 0);
  EXPECT_EQ(FrameReference::Value<int64_t>(FrameReference::SplitItems(size.Body).at(0)), 0);
  ASSERT_EQ(OpenCursor(c, cursor, "Customer").Code, 0);
  // An open cursor answers for its own table; another name would change an open cursor's table.
  EXPECT_EQ(Ask(c, REQUEST_GETDATAHEADER, TBody{}.I32(cursor).Text("Customer")).Code, 0);
  EXPECT_EQ(Ask(c, REQUEST_GETDATAHEADER, TBody{}.I32(cursor).Text("Orders")).Code, NORVEX_TABLEOPEN);
  size = Ask(c, REQUEST_TABLESIZE, TBody{}.I32(cursor));
  ASSERT_EQ(size.Code, 0);
  int64_t files = 0;
  // Matching on the stem takes in the table's files whatever their extension, so the sum does not
  // depend on which ones the table has.
  for (const auto& e : std::filesystem::directory_iterator(Sales))
    if (e.path().stem() == "Customer") files += static_cast<int64_t>(e.file_size());
  EXPECT_EQ(FrameReference::Value<int64_t>(FrameReference::SplitItems(size.Body).at(0)), files);
}

// ---- Refusals ----

TEST_F(CursorRequests, ItemsOfTheWrongWidthAndFieldNumbersOutsideTheCursorAreRefused) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  const int32_t session = SessionID;
  const TCursorInfo begin = SetToBegin(c, cursor);
  const std::vector<TEntry> one = Read(c, cursor, begin, 1);
  ASSERT_EQ(one.size(), 1u);
  // The requests below are built from real values of this cursor, so that each can be made wrong
  // in one place.
  const Bytes& record = one[0].Record;
  const Bytes key = begin.Bookmark;
  Bytes longKey = key;
  longKey.push_back(0);
  // One byte short, where longKey is one byte too long; the smallest errors in width must be
  // noticed in both directions.
  const Bytes shortMark(key.begin(), key.end() - 1);
  Bytes shortRecord(record.begin(), record.end() - 1);
  Bytes firstField(256, 0);
  firstField[0] = 1;
  // Builds a locate request whose widths are right and whose count or first field number can be
  // chosen. The number is signed so that negative values can be sent as well.
  auto locate = [&](uint16_t count, int16_t number) {
    Bytes numbers(256, 0);
    std::memcpy(numbers.data(), &number, 2);
    return TBody{}.I32(cursor).Raw(key).U8(0).U8(0).U16(count).Raw(numbers).Raw(record).U8(0).U16(0).U8(1);
  };
  // Created and left unopened: its handle is known to the session, but there is no table behind
  // it.
  const int32_t closed = CreateCursor(c, OpenDatabase(c));
  struct Case {
    const char* name;
    uint16_t code;
    TBody body;
    uint16_t expected;
  };
  // Three kinds of refusal are told apart: an item of the wrong width, a field number outside the
  // cursor, and a request that makes no sense as a whole. The count of 129 is one more than the
  // 128 numbers that fit in the 256-byte list, so it is refused as a request and not as a field
  // number.
  const Case cases[] = {
      {"short bookmark", REQUEST_GETNEXTRECORD, TBody{}.I32(cursor).Raw(shortMark).U8(0).U8(0).I32(1),
       NORVEX_UNCOMPRESS},
      {"long key", REQUEST_FIND,
       TBody{}.I32(cursor).Raw(key).U8(0).U8(0).Raw(longKey).I32(0).U8(0).U16(0).U8(0), NORVEX_UNCOMPRESS},
      {"short bookmark to go to", REQUEST_SETTOBOOKMARK, TBody{}.I32(cursor).Raw(shortMark).U8(0).U8(0),
       NORVEX_UNCOMPRESS},
      {"short range end", REQUEST_SETRANGE,
       TBody{}.I32(cursor).Raw(key).U8(0).U8(0).Raw(key).I32(1).Raw(shortMark).I32(1), NORVEX_UNCOMPRESS},
      {"short record", REQUEST_LOCATE,
       TBody{}.I32(cursor).Raw(key).U8(0).U8(0).U16(1).Raw(firstField).Raw(shortRecord).U8(0).U16(0).U8(0),
       NORVEX_UNCOMPRESS},
      {"129 fields", REQUEST_LOCATE, locate(129, 1), NORVEX_REMOTEINVREQUEST},
      {"field 0", REQUEST_LOCATE, locate(1, 0), NORVEX_OUTOFRANGE},
      {"field 1025", REQUEST_LOCATE, locate(1, 1025), NORVEX_OUTOFRANGE},
      {"field -3", REQUEST_LOCATE, locate(1, -3), NORVEX_OUTOFRANGE},
      {"closed cursor", REQUEST_SETTOBEGIN, TBody{}.I32(closed), NORVEX_REMOTEINVREQUEST},
      {"closed cursor reading", REQUEST_GETNEXTRECORD, TBody{}.I32(closed).Raw(key).U8(0).U8(0).I32(1),
       NORVEX_REMOTEINVREQUEST},
      {"unknown source", REQUEST_SETTOCURSOR,
       TBody{}.I32(cursor).Raw(key).U8(0).U8(0).I32(999).Raw(key).U8(0).U8(0), NORVEX_REMOTEINVREQUEST},
  };
  // The single-record read above left this cursor on record 1. The loop checks after each refusal
  // that it is still there, so a request must be checked before it moves anything.
  TNORVEXCursor* server = ServerCursor(session, cursor);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Ask(c, k.code, k.body).Code, k.expected);
    // Nothing moved: the cursor still stands on the first record.
    EXPECT_EQ(server->GetPhysicalRecordNumber(), 1);
  }
  // A statement's result cursor is its statement's to close and free.
  TNORVEXCursor* result = TNORVEXCursor::Create(server->DatabaseManager());
  result->SetResultSet(true);
  Manager->AcquireServerSession(session, false)->AddCursor(result);
  const int32_t resultHandle = result->Handle();
  for (uint16_t code : {REQUEST_CLOSECURSOR, REQUEST_FREECURSOR}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Ask(c, code, TBody{}.I32(resultHandle)).Code, NORVEX_REMOTEINVREQUEST);
    // The lookup must still give the same object, which shows that the refused request neither
    // freed the cursor nor took it out of the session.
    EXPECT_EQ(ServerCursor(session, resultHandle), result);
  }
  // Taken out of the session before it is freed, so that the session is not left holding a pointer
  // to a destroyed cursor.
  Manager->AcquireServerSession(session, false)->RemoveCursor(result);
  result->Free();
}

}  // namespace
}  // namespace norvex
