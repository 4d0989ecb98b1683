// The main port's record block requests, spoken by the reference peer over loopback to a real server thread:
// golden replies, per-record statuses between two real sessions, rights, malformed requests, and block reads
// over the wire against plain walks by single-record reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_services_test_support.h"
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

// Eleven low bits set, 2^11 - 1. SetUp gives these to ann, while carl gets bit 0 alone, so the
// rights test can tell a refused write from an allowed read.
constexpr uint32_t kAllRights = 2047;
constexpr uint32_t kRead = 1u << 0;
// Replies to block requests carry these items ahead of their own payload. Read replies put a
// result item in front, so the information starts at item 1; replies to add, update, delete and
// refresh have no such item and start it at 0.
constexpr size_t kCursorInfoItems = 10;
// SetUp appends IDs 1 to 35 in order, and the expected counts and end-of-table cases below are
// worked out from that. Changing it means reworking literals such as the 30 records left after the
// fifth.
constexpr int32_t kCustomers = 35;
// The names table's record slot: 25 header bytes, ID (1 + 4), Last and First (1 + 13 each), 58 bytes taken up
// to a multiple of 8.
constexpr int32_t kNameRecordSize = 64;
// Its primary index's key: the ID's not-null byte and 4 bytes.
constexpr int32_t kNameBookmarkSize = 5;

// Copies the bytes instead of casting the pointer, because the values sit at odd offsets such as 1
// or 26 in a byte buffer. The value is taken in the host's byte order.
int32_t I32At(const uint8_t* bytes) {
  int32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

// The primary key of a positive ID, as the index orders it: the not-null byte, then the value big-endian with
// its sign bit flipped.
Bytes KeyOf(int32_t id) {
  // Flipping the sign bit makes a bytewise comparison follow signed order: 6 becomes 80 00 00 06
  // in hex, while -1 would become 7F FF FF FF and sort before it.
  const auto v = static_cast<uint32_t>(id) ^ 0x80000000u;
  return {1, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// The ID of the names or files table's record image (not-null byte at 25, the value behind it).
int32_t RecordID(const uint8_t* record) { return I32At(record + 26); }

// The BLOB buffers the cursor holds open.
int32_t OpenBlobCount(TNORVEXCursor& cursor) {
  // Counts by walking the cursor's open buffers, with number and object carrying the walk's state
  // from one call to the next. Both must start at zero and null for a full count.
  int32_t count = 0;
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (cursor.BlobBuffers().NextObject(number, object)) ++count;
  return count;
}

// A block as the reply carries it.
struct TBlockReply {
  // The defaults describe a request that brought no block. Count stays -1 when the reply has an
  // error code or the wrong number of items, which keeps a failure apart from an empty block,
  // whose count is 0.
  uint16_t Code = 0;
  uint16_t Result = 0;
  Bytes Bookmark;  // the cursor's, from its information
  int32_t Count = -1;
  Bytes Records;
  Bytes Bookmarks;
};

// A table with two BLOB fields behind a unique index on ID, so that the add tests can send one
// BLOB filled and the other empty. BLOB blocks are 512 bytes, small enough for short texts to need
// a chain of several.
TNORVEXTableStructure FilesStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.BlobBlockSize = 512;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 20),
              test::MakeField(3, "Photo", NORVEX_BLOB),
              test::MakeField(4, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

// 700 bytes do not fit one 512-byte block, so the stored photo spans a chain. The add test
// compares it again at the end to prove that no other record's add disturbed it.
const std::string kOriginalPhoto(700, 'o');

// Builds two tables with a local engine, then serves them from a real server thread. Tests speak
// to it through Ask and the helpers over it, OpenedCursor for the way in and Read for taking a
// block reply apart, and reach the server's own objects through ServerCursor for facts the wire
// does not show.
class BlockRequests : public test::TServerManagerTest {
 protected:
  // The tables are written first by a separate engine, then the server is brought up, then users
  // and the database are registered. Rights come last because they name both a user and a database
  // that must already be there.
  void SetUp() override {
    std::filesystem::create_directories(Sales);
    {
      // The scope ends this engine before the server's engine is initialized, so the exclusive
      // cursors used to create the tables are gone by the time a client opens them.
      test::TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
      TNORVEXCursor* table = TNORVEXCursor::Create(*db);
      table->SetTableName("Customer");
      table->SetExclusive(true);
      TNORVEXTableStructure structure = test::NamesStructure();
      table->CreateTable(structure, false, false);
      table->OpenCursor();
      // Last runs against the ID: record 1 has Last99 and record 35 has Last65. All the numbers
      // have two digits, so sorting by Last as text gives the exact reverse of the ID order.
      for (int32_t id = 1; id <= kCustomers; ++id)
        test::AppendNameRow(*table, {id, "Last" + std::to_string(100 - id), "First" + std::to_string(id)});
      table->Free();
      TNORVEXCursor* files = TNORVEXCursor::Create(*db);
      files->SetTableName("Files");
      files->SetExclusive(true);
      TNORVEXTableStructure fileStructure = FilesStructure();
      files->CreateTable(fileStructure, false, false);
      files->OpenCursor();
      // InitRecord has to come before PutField and the BLOB write, which fill the same buffer;
      // AppendRecord then stores the finished image.
      Bytes record(files->RecordSize(), 0);
      files->InitRecord(record.data());
      const int32_t id = 1;
      files->PutField(1, record.data(), &id, false, false);
      test::WriteBlobText(*files, record, 3, kOriginalPhoto);
      files->AppendRecord(record.data(), true, true, false, false, false);
      files->Free();
      local.Session.CloseDatabase(db, false);
    }
    // FIsServer is off only around Initialize and back on before Make and StartMain. Keep these
    // steps in this order.
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    // The lock timeouts are set before the server starts, so they hold from the first request on.
    Engine.FReadLockTimeout = 1;
    Engine.FWriteLockTimeout = 1;
    Engine.FTransLockTimeout = 1;
    Make();
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("ann", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("carl", "pw", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ann", kAllRights));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carl", kRead));
  }

  // Lets tests pass a request body as built. Declaring this overload would hide the base class's
  // Ask, hence the using-declaration below it, which keeps the form taking plain bytes callable.
  FrameReference::Frame Ask(Connection& c, uint16_t code, const TBody& body) {
    return TServerManagerTest::Ask(c, code, body.Data);
  }
  using TServerManagerTest::Ask;
  // Takes the handle from the reply's first item. An error code is recorded as a test failure and
  // gives 0, so the caller goes on with a handle of 0 instead of stopping here.
  int32_t Handle(const FrameReference::Frame& f) {
    EXPECT_EQ(f.Code, 0);
    return f.Code == 0 ? FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)) : 0;
  }
  // A logged-in connection with an open cursor on the table; the cursor handle.
  int32_t OpenedCursor(Connection& c, const std::string& table = "Customer",
                       const std::string& user = "ann") {
    // The requests build on each other: handshake, login, database, cursor, open. Checks here are
    // EXPECT because ASSERT cannot be used in a function that returns a value, so the first
    // failure reported is the one to look at.
    const FrameReference::Frame hello = Ask(c, 0, HandshakeBody(44500, false, "HQPC7", 5));
    EXPECT_EQ(hello.Code, 0);
    // Overwritten by each call. After opening a second connection, SessionID belongs to that one,
    // and pairing it with the first connection's cursor handle in ServerCursor would look in the
    // wrong session.
    SessionID = FrameReference::Value<int32_t>(FrameReference::SplitItems(hello.Body).at(0));
    EXPECT_EQ(Login(c, user, "pw"), 0);
    const int32_t database = Handle(Ask(c, REQUEST_OPENDATADIR, TBody{}.Text("Sales").U8(0)));
    const int32_t cursor = Handle(Ask(c, REQUEST_CREATECURSOR, TBody{}.I32(database)));
    EXPECT_EQ(Ask(c, REQUEST_OPENCURSOR, TBody{}.I32(cursor).Text(table).U8(0).U8(0)).Code, 0);
    return cursor;
  }
  // Gives the server's own cursor object, not a copy, so what a test does to it affects later
  // requests. Tests use it between requests, after a reply has arrived. Null if the session is not
  // found.
  TNORVEXCursor* ServerCursor(int32_t session, int32_t handle) {
    TNORVEXServerSession* s = Manager->AcquireServerSession(session, false);
    return s != nullptr ? s->FindCursor(handle) : nullptr;
  }

  // 1270 to 1320 and the reply taken apart.
  TBlockReply Read(Connection& c, uint16_t code, const TBody& body) {
    // Splits the 14 items of a read reply: the result at 0, cursor information at 1 to 10, then
    // count, records and bookmarks at 11, 12 and 13.
    TBlockReply block;
    const FrameReference::Frame f = Ask(c, code, body);
    block.Code = f.Code;
    if (f.Code != 0) return block;
    const Items items = FrameReference::SplitItems(f.Body);
    EXPECT_EQ(items.size(), 1 + kCursorInfoItems + 3);
    // EXPECT does not leave the function, so this return guards the indexing below. The block goes
    // back with Count still -1, and the caller's check on Count fails in turn.
    if (items.size() != 1 + kCursorInfoItems + 3) return block;
    block.Result = FrameReference::Value<uint16_t>(items[0]);
    // The bookmark is number 7 within the cursor information, and the leading result item shifts
    // it to 8.
    block.Bookmark = items[1 + 7];
    block.Count = FrameReference::Value<int32_t>(items[1 + kCursorInfoItems]);
    block.Records = items[2 + kCursorInfoItems];
    block.Bookmarks = items[3 + kCursorInfoItems];
    return block;
  }
  TBlockReply Next(Connection& c, int32_t cursor, int32_t n) {
    return Read(c, REQUEST_READNEXTRECORDBLOCK, TBody{}.I32(cursor).I32(n));
  }
  TBlockReply First(Connection& c, int32_t cursor, int32_t n) {
    return Read(c, REQUEST_READFIRSTRECORDBLOCK, TBody{}.I32(cursor).I32(n));
  }
  // Steps through the area by record size and takes the ID of each whole record; a trailing part
  // shorter than a record is left out. The size must be given for the Files table, whose records
  // are not 64 bytes.
  std::vector<int32_t> IDs(const TBlockReply& block, int32_t recordSize = kNameRecordSize) {
    std::vector<int32_t> ids;
    for (size_t at = 0; at + static_cast<size_t>(recordSize) <= block.Records.size(); at += recordSize)
      ids.push_back(RecordID(block.Records.data() + at));
    return ids;
  }
  // The table's IDs as a fresh block read of the whole view gives them.
  std::vector<int32_t> TableIDs(Connection& c, int32_t cursor, int32_t recordSize = kNameRecordSize) {
    // 1000 is more than either table holds, so one reply carries the whole view. The read moves
    // the cursor, so position checks must come before it.
    return IDs(First(c, cursor, 1000), recordSize);
  }
  // Cuts entry number index from an area of equal-width entries: index 2 and width 5 give bytes 10
  // to 14. Nothing is checked here, so the caller must first make sure the area holds index + 1
  // entries.
  static Bytes Slice(const Bytes& area, int32_t index, int32_t width) {
    return Bytes(area.begin() + static_cast<ptrdiff_t>(index) * width,
                 area.begin() + static_cast<ptrdiff_t>(index + 1) * width);
  }

  std::filesystem::path Sales = Dir / "sales";
  int Port = 0;
  // The session of the latest OpenedCursor call, as the handshake reply named it.
  int32_t SessionID = 0;
};

// ---- Golden replies ----

TEST_F(BlockRequests, ReadsAnswerTheResultCursorInformationCountAndOnlyTheRecordsRead) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  // The helpers cut blocks apart with these two constants, so a change in the table's layout
  // should stop the test here and not show up as wrong IDs further down.
  ASSERT_EQ(ServerCursor(SessionID, cursor)->RecordSize(), kNameRecordSize);
  ASSERT_EQ(ServerCursor(SessionID, cursor)->GetBookmarkSize(), kNameBookmarkSize);

  // 1290 for 0: count 0 and two empty areas.
  const TBlockReply none = First(c, cursor, 0);
  ASSERT_EQ(none.Code, 0);
  EXPECT_EQ(none.Result, 0);
  EXPECT_EQ(none.Count, 0);
  EXPECT_TRUE(none.Records.empty());
  EXPECT_TRUE(none.Bookmarks.empty());

  // 1270 for 100 with 30 left after the fifth record: 30 images and 30 bookmarks, 8706.
  const TBlockReply five = First(c, cursor, 5);
  ASSERT_EQ(five.Count, 5);
  EXPECT_EQ(five.Result, 0);
  // A block read leaves the cursor on the last record it returned, here the fifth, and the next
  // read carries on behind it.
  EXPECT_EQ(five.Bookmark, Slice(five.Bookmarks, 4, kNameBookmarkSize));
  const TBlockReply rest = Next(c, cursor, 100);
  ASSERT_EQ(rest.Code, 0);
  EXPECT_EQ(rest.Result, NORVEX_EOF);
  EXPECT_EQ(rest.Count, 30);
  // The areas are cut to the 30 records read, not padded to the 100 asked for: 1920 bytes of
  // records and 150 of bookmarks.
  ASSERT_EQ(rest.Records.size(), size_t{30} * kNameRecordSize);
  ASSERT_EQ(rest.Bookmarks.size(), size_t{30} * kNameBookmarkSize);
  for (int32_t i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    // The first read took IDs 1 to 5, so entry 0 is ID 6 and entry 29 is ID 35.
    const int32_t id = 6 + i;
    const uint8_t* record = rest.Records.data() + static_cast<size_t>(i) * kNameRecordSize;
    EXPECT_EQ(record[0], 0);  // a live record's status byte
    EXPECT_EQ(record[25], 1);
    EXPECT_EQ(RecordID(record), id);
    const std::string last = "Last" + std::to_string(100 - id);
    // Last's text starts at 31: 25 header bytes, 5 for the ID and its not-null byte, and Last's
    // own not-null byte at 30. For ID 6 the text is Last94.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 31)), last);
    // The bookmark is the primary key: the not-null byte and the ID.
    EXPECT_EQ(Slice(rest.Bookmarks, i, kNameBookmarkSize), KeyOf(id));
  }

  // 1280 for 10 with 4 records before the current one: those 4 at the front, ascending, 8705.
  ASSERT_EQ(First(c, cursor, 5).Count, 5);
  // The cursor stands on record 5, which is not part of a prior block, so only 1 to 4 are left to
  // return and the request for 10 comes up short.
  const TBlockReply prior = Read(c, REQUEST_READPRIORRECORDBLOCK, TBody{}.I32(cursor).I32(10));
  ASSERT_EQ(prior.Code, 0);
  EXPECT_EQ(prior.Result, NORVEX_BOF);
  EXPECT_EQ(prior.Count, 4);
  EXPECT_EQ(IDs(prior), (std::vector<int32_t>{1, 2, 3, 4}));
  ASSERT_EQ(prior.Bookmarks.size(), size_t{4} * kNameBookmarkSize);
  EXPECT_EQ(Slice(prior.Bookmarks, 0, kNameBookmarkSize), KeyOf(1));
}

TEST_F(BlockRequests, AbsoluteAndBookmarkReadsEndAfterOnePassForAnyOffset) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  const TBlockReply three = First(c, cursor, 3);
  // Kept for all the bookmark cases, whose offsets count from record 3: offset 1 starts at 4, and
  // -5 would start before the table and is taken as the first record.
  const Bytes mark = Slice(three.Bookmarks, 2, kNameBookmarkSize);  // record 3
  struct Case {
    const char* name;
    uint16_t code;
    TBody body;
    std::vector<int32_t> ids;
    uint16_t result;
  };
  // Offsets before the table start at its first record and still fill the block; offsets past it
  // return no records and NORVEX_EOF. In the bookmark cases the byte after the bookmark asks for
  // the cursor to return to it after the read.
  const Case cases[] = {
      {"absolute 2^31 - 1",
       REQUEST_READABSOLUTERECORDBLOCK,
       TBody{}.I32(cursor).I32(INT32_MAX).I32(3),
       {},
       NORVEX_EOF},
      {"absolute -5", REQUEST_READABSOLUTERECORDBLOCK, TBody{}.I32(cursor).I32(-5).I32(3), {1, 2, 3}, 0},
      {"absolute 34",
       REQUEST_READABSOLUTERECORDBLOCK,
       TBody{}.I32(cursor).I32(34).I32(3),
       {34, 35},
       NORVEX_EOF},
      {"bookmark 2^31 - 1",
       REQUEST_READBOOKMARKRECORDBLOCK,
       TBody{}.I32(cursor).I32(INT32_MAX).Raw(mark).U8(0).I32(3),
       {},
       NORVEX_EOF},
      {"bookmark -5",
       REQUEST_READBOOKMARKRECORDBLOCK,
       TBody{}.I32(cursor).I32(-5).Raw(mark).U8(0).I32(3),
       {1, 2, 3},
       0},
      {"bookmark 1",
       REQUEST_READBOOKMARKRECORDBLOCK,
       TBody{}.I32(cursor).I32(1).Raw(mark).U8(1).I32(2),
       {4, 5},
       0},
  };
  // The cases share one cursor and each names its own starting point, so none depends on the one
  // before. The last must stay last, since the check after the loop looks at where it left the
  // cursor.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TBlockReply block = Read(c, k.code, k.body);
    ASSERT_EQ(block.Code, 0);
    EXPECT_EQ(block.Result, k.result);
    EXPECT_EQ(IDs(block), k.ids);
    EXPECT_EQ(block.Count, static_cast<int32_t>(k.ids.size()));
  }
  // The last read went back to its bookmark.
  EXPECT_EQ(ServerCursor(SessionID, cursor)->GetPhysicalRecordNumber(), 3);
}

// ---- Writes between two sessions ----

TEST_F(BlockRequests, UpdateWithAnImageAnotherSessionChangedReportsTheRecordChanged) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  Connection other(Port);
  const int32_t otherCursor = OpenedCursor(other);
  // Read before the other session writes. The image of record 2 in this block goes stale below,
  // while that of record 1 stays current, and the test needs both.
  const TBlockReply block = First(c, cursor, 2);
  ASSERT_EQ(block.Count, 2);
  // Field values of the names table: ID, Last, First.
  auto values = [](int32_t id, const std::string& last) {
    // Each value is a not-null byte and the field's full width: 5 bytes for the integer, 14 for a
    // 13-byte string.
    Bytes idItem(5, 0);
    idItem[0] = 1;
    std::memcpy(idItem.data() + 1, &id, 4);
    Bytes lastItem(14, 0);
    lastItem[0] = 1;
    // The text is copied without its terminator; the zero-filled item supplies it, as long as the
    // text has at most 12 characters.
    std::memcpy(lastItem.data() + 1, last.c_str(), last.size());
    Bytes firstItem(14, 0);  // blank
    return std::vector<Bytes>{idItem, lastItem, firstItem};
  };
  auto update = [&](Connection& on, int32_t handle, const Bytes& image, const Bytes& bookmark, int32_t id,
                    const std::string& last) {
    // The image and the bookmark say which record is meant and how the client last saw it; the
    // field values behind them are the new contents. Handle, image, bookmark and values must go in
    // this order.
    TBody body = TBody{}.I32(handle).Raw(image).Raw(bookmark);
    for (const Bytes& item : values(id, last)) body.Raw(item);
    return Ask(on, REQUEST_UPDATERECORDBLOCK, body);
  };
  // The other session changes record 2 through a block of its own.
  const TBlockReply theirs = First(other, otherCursor, 2);
  const FrameReference::Frame changed = update(other, otherCursor, Slice(theirs.Records, 1, kNameRecordSize),
                                               Slice(theirs.Bookmarks, 1, 5), 2, "Theirs");
  ASSERT_EQ(changed.Code, 0);
  Items items = FrameReference::SplitItems(changed.Body);
  // A reply to an update has 13 items: ten of cursor information, then the number of records
  // written, the record and its bookmark.
  ASSERT_EQ(items.size(), kCursorInfoItems + 3);
  EXPECT_EQ(FrameReference::Value<int32_t>(items[kCursorInfoItems]), 1);
  EXPECT_EQ(items[kCursorInfoItems + 1][0], 0);

  // This session's image of record 2 is stale: status 2 with 8708, nothing written.
  const FrameReference::Frame stale =
      update(c, cursor, Slice(block.Records, 1, kNameRecordSize), Slice(block.Bookmarks, 1, 5), 2, "Mine");
  // The frame itself succeeds. A record that could not be written is reported in its own image,
  // with the status in byte 0 and the error code in the 4 bytes behind it, so both levels need
  // checking.
  ASSERT_EQ(stale.Code, 0);
  items = FrameReference::SplitItems(stale.Body);
  ASSERT_EQ(items.size(), kCursorInfoItems + 3);
  EXPECT_EQ(FrameReference::Value<int32_t>(items[kCursorInfoItems]), 0);
  const Bytes& record = items[kCursorInfoItems + 1];
  ASSERT_EQ(record.size(), size_t{kNameRecordSize});
  EXPECT_EQ(record[0], 2);
  EXPECT_EQ(I32At(record.data() + 1), NORVEX_KEYORRECDELETED);
  // Its image of record 1 is current: the update goes through and answers the stored record.
  const FrameReference::Frame fresh =
      update(c, cursor, Slice(block.Records, 0, kNameRecordSize), Slice(block.Bookmarks, 0, 5), 101, "Mine");
  // Changes are detected per record: the other session's write to record 2 does not stop an update
  // of record 1. The update also changes the key from 1 to 101, so the reply must bring the new
  // bookmark.
  ASSERT_EQ(fresh.Code, 0);
  items = FrameReference::SplitItems(fresh.Body);
  EXPECT_EQ(FrameReference::Value<int32_t>(items[kCursorInfoItems]), 1);
  EXPECT_EQ(items[kCursorInfoItems + 1][0], 0);
  EXPECT_EQ(RecordID(items[kCursorInfoItems + 1].data()), 101);
  EXPECT_EQ(items[kCursorInfoItems + 2], KeyOf(101));
  // Without strict change detection a session sees another's writes once it reads the table's header again:
  // the last writer's view is current.
  const TBlockReply after = First(c, cursor, 2);
  ASSERT_EQ(after.Count, 2);
  // Record 1 is now 101 and sorts last, so the block starts with record 2. Its text is the other
  // session's, which shows that the refused update left nothing behind.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.Records.data() + 31)), "Theirs");
  EXPECT_EQ(RecordID(after.Records.data()), 2);
}

TEST_F(BlockRequests, DeleteOfFiveBookmarksReportsTheOneDeletedMeanwhile) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  Connection other(Port);
  const int32_t otherCursor = OpenedCursor(other);
  // All five images and bookmarks are taken before the other session deletes record 3, so the
  // request below names one record that no longer exists.
  const TBlockReply block = First(c, cursor, 5);
  ASSERT_EQ(block.Count, 5);
  // The other session deletes record 3.
  const TBlockReply theirs = First(other, otherCursor, 3);
  const FrameReference::Frame gone = Ask(other, REQUEST_DELETERECORDBLOCK,
                                         TBody{}
                                             .I32(otherCursor)
                                             .I32(1)
                                             .Raw(Slice(theirs.Records, 2, kNameRecordSize))
                                             .Raw(Slice(theirs.Bookmarks, 2, kNameBookmarkSize)));
  ASSERT_EQ(gone.Code, 0);
  EXPECT_EQ(FrameReference::Value<int32_t>(FrameReference::SplitItems(gone.Body).at(kCursorInfoItems)), 1);

  const FrameReference::Frame f =
      Ask(c, REQUEST_DELETERECORDBLOCK, TBody{}.I32(cursor).I32(5).Raw(block.Records).Raw(block.Bookmarks));
  ASSERT_EQ(f.Code, 0);
  const Items items = FrameReference::SplitItems(f.Body);
  ASSERT_EQ(items.size(), kCursorInfoItems + 2);
  // One missing record does not stop the rest: the count gives the four that this request deleted,
  // and the fifth is found through its status.
  EXPECT_EQ(FrameReference::Value<int32_t>(items[kCursorInfoItems]), 4);
  const Bytes& records = items[kCursorInfoItems + 1];
  ASSERT_EQ(records.size(), size_t{5} * kNameRecordSize);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* record = records.data() + static_cast<size_t>(i) * kNameRecordSize;
    // Status 1 is set on all five, whether this request deleted the record or found it gone. Only
    // the error code and the zeroed ID tell the two apart.
    EXPECT_EQ(record[0], 1);
    if (i == 2) {
      EXPECT_EQ(I32At(record + 1), NORVEX_KEYORRECDELETED);
      EXPECT_EQ(RecordID(record), 0);
    } else {
      EXPECT_EQ(RecordID(record), i + 1);
    }
  }
  const std::vector<int32_t> left = TableIDs(c, cursor);
  // Five records are gone in all, four through this request and one through the other session,
  // which leaves 30 starting at ID 6.
  ASSERT_EQ(left.size(), size_t{kCustomers - 5});
  EXPECT_EQ(left.front(), 6);
}

TEST_F(BlockRequests, RefreshAnswersBothAreasWithAStatusPerRecord) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  Connection other(Port);
  const int32_t otherCursor = OpenedCursor(other);
  // The client's block is read first, so that it still lists record 2 when the other session
  // deletes it.
  const TBlockReply block = First(c, cursor, 3);
  const TBlockReply theirs = First(other, otherCursor, 2);
  ASSERT_EQ(Ask(other, REQUEST_DELETERECORDBLOCK,
                TBody{}
                    .I32(otherCursor)
                    .I32(1)
                    .Raw(Slice(theirs.Records, 1, kNameRecordSize))
                    .Raw(Slice(theirs.Bookmarks, 1, kNameBookmarkSize)))
                .Code,
            0);
  const FrameReference::Frame f =
      Ask(c, REQUEST_REFRESHRECORDBLOCK, TBody{}.I32(cursor).I32(3).Raw(block.Records).Raw(block.Bookmarks));
  ASSERT_EQ(f.Code, 0);
  const Items items = FrameReference::SplitItems(f.Body);
  ASSERT_EQ(items.size(), kCursorInfoItems + 2);
  // Refresh sends no count, so the records are at item 10 and the bookmarks at 11. The reply to a
  // delete also has 12 items, but there item 10 is the count and 11 the records.
  const Bytes& records = items[kCursorInfoItems];
  ASSERT_EQ(records.size(), size_t{3} * kNameRecordSize);
  EXPECT_EQ(items[kCursorInfoItems + 1].size(), size_t{3} * kNameBookmarkSize);
  // Entries keep the places they had in the request: the deleted record stays in the middle with
  // status 1 and a zeroed ID, and the areas are not closed up around it.
  const int32_t statuses[] = {0, 1, 0};
  const int32_t ids[] = {1, 0, 3};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* record = records.data() + static_cast<size_t>(i) * kNameRecordSize;
    EXPECT_EQ(record[0], statuses[i]);
    EXPECT_EQ(RecordID(record), ids[i]);
  }
  EXPECT_EQ(I32At(records.data() + kNameRecordSize + 1), NORVEX_KEYORRECDELETED);
}

// ---- Adding with BLOBs ----

// The field values of the files table: ID, Name, then each BLOB's 9 bytes and its data item.
TBody FileValues(TBody body, int32_t id, const std::string& name, const std::string& photo,
                 const std::string& notes) {
  // Appends to the body it is given, which must already hold the cursor, the image and the
  // bookmark.
  Bytes idItem(5, 0);
  idItem[0] = 1;
  std::memcpy(idItem.data() + 1, &id, 4);
  // 22 bytes are the not-null byte, 20 characters and a terminator. An empty name is sent as null.
  Bytes nameItem(22, 0);
  nameItem[0] = name.empty() ? 0 : 1;
  std::memcpy(nameItem.data() + 1, name.c_str(), name.size());
  body.Raw(idItem).Raw(nameItem);
  for (const std::string* blob : {&photo, &notes}) {
    // Holds the not-null byte, the size in bytes 1 to 4, and four bytes left zero. An empty BLOB
    // still sends both of its items, a null place of size 0 and an empty data item, because the
    // server expects a pair for each BLOB field.
    Bytes place(9, 0);
    place[0] = blob->empty() ? 0 : 1;
    const auto size = static_cast<int32_t>(blob->size());
    std::memcpy(place.data() + 1, &size, 4);
    body.Raw(place).Raw(Bytes(blob->begin(), blob->end()));
  }
  return body;
}

TEST_F(BlockRequests, AddAppendsARecordWithBothBlobsAndNeverTouchesAChainTheImageNames) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c, "Files");
  TNORVEXCursor* server = ServerCursor(SessionID, cursor);
  const int32_t recordSize = server->RecordSize();
  const int32_t photoAt = server->GetFieldDefinition(3).Offset;
  const TBlockReply existing = First(c, cursor, 1);
  ASSERT_EQ(existing.Count, 1);
  const Bytes original = existing.Records;
  // The second case puts this image into an add, which proves something only if the image names a
  // real first block. With 0 here the case would be no different from the blank one.
  ASSERT_NE(I32At(original.data() + photoAt + 1), 0);

  // 1300 bytes need at least three 512-byte blocks, so the new BLOB has to be linked across a
  // chain of its own.
  const std::string photo(1300, 'n');
  Bytes blank(static_cast<size_t>(recordSize), 0);
  Bytes pastTheFile = blank;
  // At 512 bytes a block, number 99999 lies about 51 million bytes into the BLOB file, far past
  // the little that this table stores.
  const int32_t farBlock = 99999;
  std::memcpy(pastTheFile.data() + photoAt + 1, &farBlock, 4);
  Bytes openHandle = blank;
  const int32_t handle = -1;
  std::memcpy(openHandle.data() + photoAt + 1, &handle, 4);
  struct Case {
    const char* name;
    Bytes image;
    std::string photo;
    std::string notes;
  };
  // Each image puts something different in the place of the photo's first block. The add must take
  // the BLOBs from the values sent and ignore what the image names, so all four cases expect the
  // same kind of success.
  const Case cases[] = {
      {"blank image, an empty BLOB", blank, photo, ""},
      {"another record's first block", original, "", "notes"},
      {"a block past the file", pastTheFile, photo, "n2"},
      {"an open buffer's handle", openHandle, "p", ""},
  };
  int32_t id = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ++id;
    // The bookmark is five zero bytes, as a record not yet stored has no key; the reply gives the
    // real one.
    const FrameReference::Frame f = Ask(c, REQUEST_ADDRECORDBLOCK,
                                        FileValues(TBody{}.I32(cursor).Raw(k.image).Raw(Bytes(5, 0)), id,
                                                   "N" + std::to_string(id), k.photo, k.notes));
    ASSERT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), kCursorInfoItems + 3);
    Bytes record = items[kCursorInfoItems + 1];
    ASSERT_EQ(record.size(), static_cast<size_t>(recordSize));
    EXPECT_EQ(record[0], 0) << I32At(record.data() + 1);
    EXPECT_EQ(FrameReference::Value<int32_t>(items[kCursorInfoItems]), 1);
    EXPECT_EQ(RecordID(record.data()), id);
    EXPECT_EQ(items[kCursorInfoItems + 2], KeyOf(id));
    // Read through the server's cursor from the image in the reply, so the image must name the
    // chains just written for this record.
    EXPECT_EQ(test::ReadBlobText(*server, record, 3), k.photo);
    EXPECT_EQ(test::ReadBlobText(*server, record, 4), k.notes);
    // An add that left a BLOB buffer open would go unnoticed in the reply, so the server's cursor
    // is asked directly after each case.
    EXPECT_EQ(OpenBlobCount(*server), 0);
  }
  // The record whose chain an image named keeps its BLOB.
  const TBlockReply first = First(c, cursor, 1);
  // Read again after the four adds. The photo would differ if the second case had written its
  // notes into the original chain or released it.
  Bytes now = first.Records;
  EXPECT_EQ(test::ReadBlobText(*server, now, 3), kOriginalPhoto);
  EXPECT_EQ(TableIDs(c, cursor, recordSize), (std::vector<int32_t>{1, 11, 12, 13, 14}));
}

// ---- Rights ----

TEST_F(BlockRequests, AReadOnlyUserWritesNothingByBlock) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c, "Customer", "carl");
  // Reading is within carl's rights. It gives current images and bookmarks, so the writes below
  // cannot fail for a stale or malformed record and the refusal must come from the rights.
  const TBlockReply block = First(c, cursor, 2);
  ASSERT_EQ(block.Count, 2);
  Bytes idItem(5, 0);
  idItem[0] = 1;
  const int32_t id = 500;
  std::memcpy(idItem.data() + 1, &id, 4);
  const Bytes text(14, 0);
  const Bytes image = Slice(block.Records, 0, kNameRecordSize);
  const Bytes bookmark = Slice(block.Bookmarks, 0, kNameBookmarkSize);
  struct Case {
    uint16_t code;
    TBody body;
  };
  const Case cases[] = {
      {REQUEST_ADDRECORDBLOCK, TBody{}.I32(cursor).Raw(image).Raw(bookmark).Raw(idItem).Raw(text).Raw(text)},
      {REQUEST_UPDATERECORDBLOCK,
       TBody{}.I32(cursor).Raw(image).Raw(bookmark).Raw(idItem).Raw(text).Raw(text)},
      {REQUEST_DELETERECORDBLOCK, TBody{}.I32(cursor).I32(2).Raw(block.Records).Raw(block.Bookmarks)},
  };
  // The refusal is the code of the whole reply, not a status per record, so no item of the reply
  // needs looking at.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    EXPECT_EQ(Ask(c, k.code, k.body).Code, NORVEX_REMOTENOTAUTH);
  }
  // 35 records from 1 to 35 show that ID 500 was not added, record 1 was not rewritten to 500, and
  // neither record of the delete is gone.
  const std::vector<int32_t> ids = TableIDs(c, cursor);
  ASSERT_EQ(ids.size(), size_t{kCustomers});
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), kCustomers);
}

// ---- Malformed requests ----

TEST_F(BlockRequests, MalformedRequestsAreRefusedAndTheSessionGoesOn) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  const TBlockReply block = First(c, cursor, 2);
  const Bytes image = Slice(block.Records, 0, kNameRecordSize);
  const Bytes bookmark = Slice(block.Bookmarks, 0, kNameBookmarkSize);
  // One byte short is the closest wrong size, so these cases catch a check that is off by one.
  const Bytes shortImage(image.begin(), image.end() - 1);
  const Bytes shortMark(bookmark.begin(), bookmark.end() - 1);
  Bytes idItem(5, 0);
  idItem[0] = 1;
  const int32_t id = 900;
  std::memcpy(idItem.data() + 1, &id, 4);
  const Bytes text(14, 0);
  const Bytes shortID(4, 1);
  // The cap divided by a record and a bookmark: the largest count whose areas fit one message.
  const int32_t fits = Engine.FMaxMessageSize / (kNameRecordSize + kNameBookmarkSize);
  struct Case {
    const char* name;
    uint16_t code;
    TBody body;
    uint16_t expected;
  };
  // Counts out of range and an unknown cursor answer NORVEX_REMOTEINVREQUEST; items whose size
  // does not match what the count or the fields call for answer NORVEX_UNCOMPRESS. The count named
  // fits passes the first check, and fails only because a single record and bookmark were sent for
  // it.
  const Case cases[] = {
      {"negative count", REQUEST_READNEXTRECORDBLOCK, TBody{}.I32(cursor).I32(-1), NORVEX_REMOTEINVREQUEST},
      {"huge count", REQUEST_READFIRSTRECORDBLOCK, TBody{}.I32(cursor).I32(INT32_MAX),
       NORVEX_REMOTEINVREQUEST},
      {"count past the cap", REQUEST_READABSOLUTERECORDBLOCK, TBody{}.I32(cursor).I32(1).I32(fits + 1),
       NORVEX_REMOTEINVREQUEST},
      {"negative refresh count", REQUEST_REFRESHRECORDBLOCK,
       TBody{}.I32(cursor).I32(-2).Raw(image).Raw(bookmark), NORVEX_REMOTEINVREQUEST},
      {"huge delete count", REQUEST_DELETERECORDBLOCK,
       TBody{}.I32(cursor).I32(INT32_MAX).Raw(image).Raw(bookmark), NORVEX_REMOTEINVREQUEST},
      {"areas the message cannot hold", REQUEST_REFRESHRECORDBLOCK,
       TBody{}.I32(cursor).I32(fits).Raw(image).Raw(bookmark), NORVEX_UNCOMPRESS},
      {"short records area", REQUEST_REFRESHRECORDBLOCK,
       TBody{}.I32(cursor).I32(2).Raw(image).Raw(block.Bookmarks).Raw(block.Bookmarks), NORVEX_UNCOMPRESS},
      {"short bookmarks area", REQUEST_DELETERECORDBLOCK,
       TBody{}.I32(cursor).I32(2).Raw(block.Records).Raw(bookmark).Raw(bookmark), NORVEX_UNCOMPRESS},
      {"short bookmark to read from", REQUEST_READBOOKMARKRECORDBLOCK,
       TBody{}.I32(cursor).I32(1).Raw(shortMark).U8(0).I32(2), NORVEX_UNCOMPRESS},
      {"short record to add", REQUEST_ADDRECORDBLOCK,
       TBody{}.I32(cursor).Raw(shortImage).Raw(bookmark).Raw(idItem).Raw(text).Raw(text), NORVEX_UNCOMPRESS},
      {"short value", REQUEST_ADDRECORDBLOCK,
       TBody{}.I32(cursor).Raw(image).Raw(bookmark).Raw(shortID).Raw(text).Raw(text), NORVEX_UNCOMPRESS},
      {"long value", REQUEST_UPDATERECORDBLOCK,
       TBody{}.I32(cursor).Raw(image).Raw(bookmark).Raw(idItem).Raw(Bytes(15, 0)).Raw(text),
       NORVEX_UNCOMPRESS},
      {"values missing", REQUEST_ADDRECORDBLOCK, TBody{}.I32(cursor).Raw(image).Raw(bookmark).Raw(idItem),
       NORVEX_UNCOMPRESS},
      {"unknown cursor", REQUEST_READNEXTRECORDBLOCK, TBody{}.I32(999).I32(1), NORVEX_REMOTEINVREQUEST},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // All cases go over the same connection, so each answer also shows that the request before it
    // left the stream and the session usable.
    EXPECT_EQ(Ask(c, k.code, k.body).Code, k.expected);
  }
  // Still 35 records, so neither the adds with ID 900 nor the deletes took effect in part before
  // they were refused.
  EXPECT_EQ(TableIDs(c, cursor).size(), size_t{kCustomers});
}

TEST_F(BlockRequests, ABlockTakenUnderAnotherOrderIsRefused) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  const TBlockReply block = First(c, cursor, 3);
  ASSERT_EQ(block.Count, 3);
  // The index on Last has keys of another width than the primary index's 5 bytes.
  ASSERT_EQ(
      Ask(c, REQUEST_SETINDEXNAME, TBody{}.I32(cursor).Raw(block.Bookmark).U8(0).U8(0).Text("ByLast")).Code,
      0);
  // The test depends on the two widths differing. If they were equal, the old bookmarks would fit
  // the new order and the size check could not refuse them.
  ASSERT_NE(ServerCursor(SessionID, cursor)->GetBookmarkSize(), kNameBookmarkSize);
  // Both requests send 3 bookmarks of 5 bytes, 15 in all, while the server now expects three of
  // the new width.
  for (uint16_t code : {REQUEST_REFRESHRECORDBLOCK, REQUEST_DELETERECORDBLOCK}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Ask(c, code, TBody{}.I32(cursor).I32(3).Raw(block.Records).Raw(block.Bookmarks)).Code,
              NORVEX_UNCOMPRESS);
  }
  // Read in the order of Last, so only the number of records is compared, not their sequence.
  EXPECT_EQ(TableIDs(c, cursor).size(), size_t{kCustomers});
}

TEST_F(BlockRequests, BlobValuesOfTheWrongShapeAreRefused) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c, "Files");
  const int32_t recordSize = ServerCursor(SessionID, cursor)->RecordSize();
  const Bytes image(static_cast<size_t>(recordSize), 0);
  Bytes idItem(5, 0);
  idItem[0] = 1;
  const Bytes nameItem(22, 0);
  // Builds a well-formed place with its not-null byte set, even for size 0, so that in each case
  // only the part named is wrong.
  auto place = [](int32_t size) {
    Bytes bytes(9, 0);
    bytes[0] = 1;
    std::memcpy(bytes.data() + 1, &size, 4);
    return bytes;
  };
  // A lambda, so that each case starts from its own correct body up to the name, to which the BLOB
  // items are then added.
  auto body = [&] { return TBody{}.I32(cursor).Raw(image).Raw(Bytes(5, 0)).Raw(idItem).Raw(nameItem); };
  struct Case {
    const char* name;
    TBody body;
  };
  // The size in the place must equal the length of the data item: 2 against 3 bytes and 4 against
  // 3 are both refused. The last case ends after the photo's pair, with nothing sent for Notes.
  const Case cases[] = {
      {"data longer than its size", body().Raw(place(2)).Raw(Bytes(3, 'x')).Raw(place(0)).Raw({})},
      {"data shorter than its size", body().Raw(place(4)).Raw(Bytes(3, 'x')).Raw(place(0)).Raw({})},
      {"negative size", body().Raw(place(-1)).Raw({}).Raw(place(0)).Raw({})},
      {"place of 8 bytes", body().Raw(Bytes(8, 0)).Raw({}).Raw(place(0)).Raw({})},
      {"second BLOB missing", body().Raw(place(1)).Raw(Bytes(1, 'x'))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Ask(c, REQUEST_ADDRECORDBLOCK, k.body).Code, NORVEX_UNCOMPRESS);
  }
  // Only the record from SetUp is left, so no refused add stored a record without its BLOBs.
  EXPECT_EQ(TableIDs(c, cursor, recordSize), (std::vector<int32_t>{1}));
}

// ---- Block reads over the wire against plain walks ----

TEST_F(BlockRequests, BlockReadsMatchAPlainWalkOverARangeAndAFilter) {
  Connection c(Port);
  const int32_t cursor = OpenedCursor(c);
  TNORVEXCursor* server = ServerCursor(SessionID, cursor);
  // A range on the ID from 4 to 30, by 430; a filter set on the server's cursor.
  const TBlockReply begin = First(c, cursor, 1);
  ASSERT_EQ(
      Ask(c, REQUEST_SETRANGE,
          TBody{}.I32(cursor).Raw(begin.Bookmark).U8(0).U8(0).Raw(KeyOf(4)).I32(1).Raw(KeyOf(30)).I32(1))
          .Code,
      0);
  TNORVEXAddFilterOptions options;
  int32_t filter = 0;
  // The range holds 27 IDs, 4 to 30, and the filter drops three of them. Both are set before the
  // walk and left alone afterwards, so the rows collected below stay valid for every step.
  server->AddFilter(nullptr, "ID <> 7 AND ID <> 8 AND ID <> 21", nullptr, false, nullptr, options, filter);
  server->ActivateFilter(filter);

  // The plain walk: 250 one record at a time from the beginning.
  struct TRow {
    int32_t ID;
    Bytes Bookmark;
  };
  std::vector<TRow> rows;
  const FrameReference::Frame start = Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(cursor));
  ASSERT_EQ(start.Code, 0);
  // This reply has no result item, so the cursor information starts at 0 and at[7] is the
  // bookmark. Items 7 to 9 are sent back with each step to say where the walk stands.
  Items at = FrameReference::SplitItems(start.Body);
  for (;;) {
    const FrameReference::Frame f =
        Ask(c, REQUEST_GETNEXTRECORD, TBody{}.I32(cursor).Raw(at[7]).Raw(at[8]).Raw(at[9]).I32(1));
    ASSERT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), kCursorInfoItems + 2);
    // A result other than 0 means there was no further record, so the loop ends before storing the
    // row.
    if (FrameReference::Value<uint16_t>(items[0]) != 0) break;
    // Here the information sits behind the result item. Copying from item 1 puts it back at 0,
    // where the next request looks for it.
    at.assign(items.begin() + 1, items.begin() + 1 + static_cast<ptrdiff_t>(kCursorInfoItems));
    rows.push_back({RecordID(items.back().data()), at[7]});
  }
  const auto count = static_cast<int32_t>(rows.size());
  ASSERT_EQ(count, 27 - 3);

  // The seed is fixed, so a failing step comes up again at the same number on the next run.
  std::mt19937 random(1361);
  // The test's own model of the server's cursor, an index into rows. Each step predicts the block
  // from it and then moves it as the server should move, so a wrong position shows at the next
  // relative read.
  int32_t position = -1;  // -1 before the first record, count past the last
  ASSERT_EQ(Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(cursor)).Code, 0);
  for (int32_t step = 0; step < 150; ++step) {
    const int32_t kind = static_cast<int32_t>(random() % 5);
    const int32_t wanted = 1 + static_cast<int32_t>(random() % 9);
    SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind));
    TBlockReply block;
    // The index in rows where the block should begin. Blocks come in ascending order in both
    // directions, so this is the lowest row even for backward reads.
    int32_t from = 0;
    bool backward = false;
    // -2 means no return to a bookmark; -1 cannot serve, being the position before the first
    // record.
    int32_t reset = -2;
    switch (kind) {
      case 0:
        block = First(c, cursor, wanted);
        break;
      case 1:
        block = Next(c, cursor, wanted);
        // From -1 this gives row 0. Past the last record it stays at count, which makes the
        // expected block empty.
        from = std::min(position + 1, count);
        break;
      case 2:
        block = Read(c, REQUEST_READPRIORRECORDBLOCK, TBody{}.I32(cursor).I32(wanted));
        // The block ends just before the current row: position 10 and 4 wanted give rows 6 to 9.
        // Near the start it begins at 0 and comes up short.
        from = std::max(std::min(position, count) - wanted, 0);
        backward = true;
        break;
      case 3:
        block = Read(c, REQUEST_READLASTRECORDBLOCK, TBody{}.I32(cursor).I32(wanted));
        // The last rows, still ascending: 9 wanted of 24 start at 15.
        from = std::max(count - wanted, 0);
        position = count;
        backward = true;
        break;
      default: {
        const int32_t mark = static_cast<int32_t>(random() % count);
        // Offsets run from -3 to 3, so marks near either end reach beyond the view.
        const int32_t offset = static_cast<int32_t>(random() % 7) - 3;
        const bool resetPosition = random() % 2 == 0;
        block = Read(c, REQUEST_READBOOKMARKRECORDBLOCK,
                     TBody{}
                         .I32(cursor)
                         .I32(offset)
                         .Raw(rows[static_cast<size_t>(mark)].Bookmark)
                         .U8(resetPosition ? 1 : 0)
                         .I32(wanted));
        // Before the first row the read starts at 0, as mark 1 with offset -3 does. Beyond the
        // last it starts at count and returns nothing: 23 + 3 is taken as 24.
        from = std::clamp(mark + offset, 0, count);
        if (resetPosition) reset = mark;
        break;
      }
    }
    ASSERT_EQ(block.Code, 0);
    // A prior read can give only the rows in front of the position, none at -1 and all 24 when
    // past the end. A forward read is limited by the rows from its start on: start 20 and 9 wanted
    // give 4.
    const int32_t expected =
        backward ? std::min(wanted, kind == 2 ? std::max(std::min(position, count), 0) : count)
                 : std::min(wanted, count - from);
    ASSERT_EQ(block.Count, expected);
    for (int32_t i = 0; i < block.Count; ++i) {
      ASSERT_EQ(RecordID(block.Records.data() + static_cast<size_t>(i) * kNameRecordSize),
                rows[static_cast<size_t>(from + i)].ID);
      ASSERT_EQ(Slice(block.Bookmarks, i, kNameBookmarkSize), rows[static_cast<size_t>(from + i)].Bookmark);
    }
    // Reaching the end exactly is not short: 9 wanted from row 15 fills the block with the last
    // row, answers 0 and leaves the cursor on row 23. Only a missing record brings NORVEX_EOF or
    // NORVEX_BOF.
    const bool short_ = block.Count < wanted;
    EXPECT_EQ(block.Result, short_ ? (backward ? NORVEX_BOF : NORVEX_EOF) : 0);
    // A full backward read leaves the cursor on the first row of its block, a full forward read on
    // the last. A short one leaves it outside the view, at -1 or count.
    if (backward)
      position = short_ ? -1 : from;
    else
      position = short_ ? count : from + wanted - 1;
    // Applied last because the return to the bookmark overrides where the read ended, even when
    // the block was short.
    if (reset != -2) position = reset;
  }
}

}  // namespace
}  // namespace norvex
