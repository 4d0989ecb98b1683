// The main port's BLOB requests and the BLOB buffer blocks of record changes, spoken by the reference peer to
// a real server thread.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/server/remote_cursor_test_support.h"

namespace norvex {
namespace {

using namespace test;

constexpr uint16_t kNotes = 3;  // the memo field of the contacts table

// Fixture of helpers that spell out request bodies item by item, in the order in which the server
// thread unpacks them. An open BLOB is named by the handle inside the record that the open
// answered, so a later get, put, truncate, size or free must send that returned record and not the
// one first read from the table.
class BlobRequests : public TRemoteCursorTest {
 protected:
  // Where the field's 9 bytes (not-null byte, reference) stand in a record of the cursor.
  size_t FieldOffset(int32_t cursor, uint16_t field) {
    // The offset comes from the server's own cursor of LastSession, so call this while the session
    // that opened the cursor is still the last one. A cursor that is not found gives 0.
    TNORVEXCursor* server = ServerCursor(LastSession, cursor);
    return server != nullptr ? static_cast<size_t>(server->GetFieldDefinition(field).Offset) : 0;
  }
  // The four bytes after the not-null byte hold either a first-block number, zero or above, or an
  // open buffer's handle with its sign flipped. A stored -3 therefore gives handle 3, and a result
  // of zero or below means that the record holds no open handle.
  static int32_t HandleIn(const Bytes& record, size_t offset) { return -GetI32(record.data() + offset + 1); }
  // A BLOB buffer block of one entry.
  static TBody Block(int32_t handle, const std::string& bytes) {
    TBody block;
    block.I32(1).I32(handle).U8(0).I32(static_cast<int32_t>(bytes.size()));
    // A size of 0 is the end of its entry: no data item follows it, not even an empty one.
    if (!bytes.empty()) block.Raw(Bytes(bytes.begin(), bytes.end()));
    return block;
  }
  FrameReference::Frame Change(Connection& c, uint16_t code, int32_t cursor, const TRemotePosition& at,
                               const Bytes& record, const TBody& block) {
    // Both record changes share this body. A modification has one byte more than an append after
    // the record, and leaving it out would shift each item behind it.
    TBody body;
    body.I32(cursor);
    Position(body, at).Raw(record);
    if (code == REQUEST_MODIFYRECORD) body.U8(1);
    body.U8(1);
    // The block is already encoded as separate items, so its bytes are appended as they stand.
    // Passing it through Raw would wrap it in one item of its own, and the server would not find
    // the entry count where it reads it.
    body.Data.insert(body.Data.end(), block.Data.begin(), block.Data.end());
    return Ask(c, code, body);
  }
  FrameReference::Frame GetBlob(Connection& c, int32_t cursor, const Bytes& record, int32_t offset,
                                int32_t wanted) {
    // The last byte is the flag for physical fields. 0 makes the server look the number up among
    // the cursor's own fields, as FieldOffset does.
    return Ask(c, REQUEST_GETBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(record).I32(offset).I32(wanted).U8(0));
  }
  int32_t BlobSize(Connection& c, int32_t cursor, const Bytes& record) {
    const FrameReference::Frame f = Ask(c, REQUEST_GETBLOBSIZE, TBody{}.I32(cursor).U16(kNotes).Raw(record).U8(0));
    EXPECT_EQ(f.Code, 0);
    // EXPECT_EQ does not end the call, so a refused request answers -1, which matches no real
    // size, instead of reading an item the reply may not hold.
    return f.Code == 0 ? FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)) : -1;
  }
  static std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
};

// ---- Open ----

TEST_F(BlobRequests, OpenAnswersTheRecordTheSizeAndTheWholeBlob) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  const int32_t session = LastSession;
  const size_t offset = FieldOffset(cursor, kNotes);
  for (int32_t id : {1, 3}) {
    SCOPED_TRACE(id);
    // Ids count from 1 and the memos from 0: id 3 is entry 2.
    const std::string& memo = ContactMemos()[static_cast<size_t>(id - 1)];
    Bytes record;
    MoveTo(c, cursor, id, record);
    const TOpened opened = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READONLY);
    ASSERT_EQ(opened.Code, 0);
    // Always three items: an empty BLOB answers size 0 and an empty data item.
    EXPECT_EQ(opened.ItemCount, 3u);
    EXPECT_EQ(opened.Size, static_cast<int32_t>(memo.size()));
    EXPECT_EQ(Text(opened.Data), memo);
    // The record comes back holding the open buffer's handle.
    EXPECT_GT(HandleIn(opened.Record, offset), 0);
    // The size is asked with the returned record, which carries the handle; the record read by
    // MoveTo holds only the stored reference.
    EXPECT_EQ(BlobSize(c, cursor, opened.Record), static_cast<int32_t>(memo.size()));
    // Of the two bytes after the record the server reads the first, the physical flag, and leaves
    // the second unread.
    EXPECT_EQ(Ask(c, REQUEST_FREEBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(opened.Record).U8(0).U8(0)).Code, 0);
  }
  // One free per pass must have closed both opens; a handle left behind by either pass would show
  // here.
  EXPECT_EQ(OpenBlobCount(session, cursor), 0);
}

// The reply is packed only after the cursor has opened the BLOB, so a reply that does not fit
// fails with a buffer already open. The handler frees that buffer before it passes the error on,
// and the second open shows that the cursor still works.
TEST_F(BlobRequests, ABlobPastTheMessageCapFailsWholeAndStaysClosed) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  const int32_t session = LastSession;
  Bytes record;
  MoveTo(c, cursor, 4, record);
  const int32_t before = Engine.FMaxMessageSize;
  // The cap belongs to the engine that the whole test uses. It is lowered after the record has
  // been read and restored before the first check, so only this one open meets it.
  Engine.FMaxMessageSize = 4096;
  const TOpened refused = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READONLY);
  Engine.FMaxMessageSize = before;
  EXPECT_EQ(refused.Code, NORVEX_REMOTEUNKNOWN);
  // The client never received a handle and could not free the buffer itself, so the count must
  // already be 0.
  EXPECT_EQ(OpenBlobCount(session, cursor), 0);
  const TOpened opened = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READONLY);
  ASSERT_EQ(opened.Code, 0);
  EXPECT_EQ(Text(opened.Data), ContactMemos()[3]);
}

// ---- Reading, writing, sizing an open BLOB ----

TEST_F(BlobRequests, GetBlobAnswersWhatLiesBeyondTheOffset) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  Bytes record;
  MoveTo(c, cursor, 1, record);
  const TOpened opened = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READONLY);
  ASSERT_EQ(opened.Code, 0);
  const std::string& memo = ContactMemos()[0];
  // The offsets in the table below are chosen around this length: 50 is the first position past
  // the end, 60 lies well beyond it.
  ASSERT_EQ(memo.size(), 50u);
  struct Case {
    int32_t offset;
    int32_t wanted;
    uint16_t code;
    std::string bytes;
  };
  // An offset at or past the end is no error and answers no bytes. From 10, a wish for 100 gives
  // the 40 bytes that are left. The upper bound is on offset plus count: INT_MAX from offset 1
  // exceeds INT_MAX - 1 and is refused, while INT_MAX from 0 just fits and is cut to the 50 bytes
  // there are.
  const Case cases[] = {
      {60, 10, 0, ""},
      {50, 1, 0, ""},
      {10, 100, 0, memo.substr(10)},
      {0, 5, 0, memo.substr(0, 5)},
      {45, 0, 0, ""},
      {-1, 5, NORVEX_INVALIDBLOBOFFSET, ""},
      {0, -1, NORVEX_INVALIDBLOBLEN, ""},
      {1, INT_MAX, NORVEX_INVALIDBLOBLEN, ""},
      // Only what lies beyond the offset is allocated, however much is asked for.
      {0, INT_MAX, 0, memo},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.offset) + " " + std::to_string(k.wanted));
    const FrameReference::Frame f = GetBlob(c, cursor, opened.Record, k.offset, k.wanted);
    ASSERT_EQ(f.Code, k.code);
    if (k.code != 0) continue;
    const Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 2u);
    // The count item and the length of the data item are checked apart, since the server packs
    // them as two values that must agree.
    EXPECT_EQ(FrameReference::Value<int32_t>(items[0]), static_cast<int32_t>(k.bytes.size()));
    EXPECT_EQ(Text(items[1]), k.bytes);
  }
}

TEST_F(BlobRequests, PutAndTruncateActOnlyOnABlobOpenForWriting) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  const int32_t session = LastSession;
  // The count is a parameter of its own, not taken from the bytes, so that the cases below can
  // make the two disagree.
  auto put = [&](const Bytes& record, int32_t offset, int32_t count, const std::string& bytes) {
    return Ask(c, REQUEST_PUTBLOB,
               TBody{}.I32(cursor).U16(kNotes).Raw(record).I32(offset).I32(count).Raw(Bytes(bytes.begin(),
                                                                                           bytes.end())).U8(0));
  };
  auto truncate = [&](const Bytes& record, int32_t size) {
    return Ask(c, REQUEST_TRUNCATEBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(record).I32(size).U8(0));
  };
  Bytes record;
  MoveTo(c, cursor, 1, record);
  const TOpened reading = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READONLY);
  ASSERT_EQ(reading.Code, 0);
  // Open for reading: both reply with the record and change nothing.
  FrameReference::Frame f = put(reading.Record, 0, 3, "XYZ");
  ASSERT_EQ(f.Code, 0);
  EXPECT_EQ(FrameReference::SplitItems(f.Body), Items{reading.Record});
  EXPECT_EQ(truncate(reading.Record, 2).Code, 0);
  EXPECT_EQ(BlobSize(c, cursor, reading.Record), 50);

  MoveTo(c, cursor, 2, record);
  const TOpened writing = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READWRITE);
  ASSERT_EQ(writing.Code, 0);
  // This write starts past the end. The memo has 23 bytes, so positions 23 to 29 are filled with 7
  // zero bytes and the size becomes 30 + 5 = 35.
  f = put(writing.Record, 30, 5, "12345");
  ASSERT_EQ(f.Code, 0);
  EXPECT_EQ(BlobSize(c, cursor, writing.Record), 35);
  f = GetBlob(c, cursor, writing.Record, 20, 100);
  ASSERT_EQ(f.Code, 0);
  // Read from 20, the answer is the last 3 bytes of the old memo, the 7 zero bytes of the gap and
  // the 5 bytes written: 15 in all, although 100 were asked for.
  EXPECT_EQ(Text(FrameReference::SplitItems(f.Body).at(1)), std::string("rds") + std::string(7, '\0') + "12345");
  EXPECT_EQ(truncate(writing.Record, 5).Code, 0);
  EXPECT_EQ(BlobSize(c, cursor, writing.Record), 5);
  // The server thread hands the new size to the cursor as it came, so this refusal is the
  // cursor's.
  EXPECT_EQ(truncate(writing.Record, -1).Code, NORVEX_INVALIDBLOBLEN);

  struct Case {
    const char* name;
    int32_t offset;
    int32_t count;
    std::string bytes;
    uint16_t code;
  };
  // The cases stop at different checks. A sign or an end past the limit is refused before the data
  // item is looked at. INT_MAX - 1 from offset 0 passes that check but exceeds what is left of the
  // message, so nothing is allocated for it. Counts of 5 and 3 fit the message and fail only when
  // the 4-byte item is unpacked.
  for (const Case& k : {Case{"count above the item", 0, 5, "1234", NORVEX_UNCOMPRESS},
                        Case{"count below the item", 0, 3, "1234", NORVEX_UNCOMPRESS},
                        Case{"count past the message", 0, INT_MAX - 1, "1", NORVEX_UNCOMPRESS},
                        Case{"negative count", 0, -1, "", NORVEX_INVALIDBLOBLEN},
                        Case{"negative offset", -1, 1, "1", NORVEX_INVALIDBLOBOFFSET},
                        Case{"end past 2^31 - 1", INT_MAX, 1, "1", NORVEX_INVALIDBLOBLEN}}) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(put(writing.Record, k.offset, k.count, k.bytes).Code, k.code);
  }
  // Still the 5 bytes left by the truncation: a refused put changes nothing in the buffer.
  EXPECT_EQ(BlobSize(c, cursor, writing.Record), 5);
  // Freeing every BLOB of the cursor leaves none open.
  EXPECT_EQ(Ask(c, REQUEST_FREEALLBLOBS, TBody{}.I32(cursor).U8(1)).Code, 0);
  EXPECT_EQ(OpenBlobCount(session, cursor), 0);
  // Writing, truncating and freeing touched the open buffer alone. The stored memo changes only
  // when a record change carries the BLOB along, and none was sent here.
  EXPECT_EQ(ReadMemo("Notes", 2), ContactMemos()[1]);
}

// Each of the six requests unpacks the record before it looks up the field. A record of the wrong
// width must stop there, because the field's offset is applied to the record's bytes without a
// further look at their length.
TEST_F(BlobRequests, ARecordOfAnotherWidthIsRefusedBeforeTheFieldIsRead) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  Bytes record;
  MoveTo(c, cursor, 1, record);
  const TOpened opened = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READONLY);
  ASSERT_EQ(opened.Code, 0);
  // One byte short is enough, and the bytes that remain still hold the valid handle.
  Bytes shorter(opened.Record.begin(), opened.Record.end() - 1);
  struct Case {
    const char* name;
    uint16_t code;
    TBody body;
  };
  const Case cases[] = {
      {"open", REQUEST_OPENBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(shorter).U8(1).U8(0).U8(0)},
      {"free", REQUEST_FREEBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(shorter).U8(0).U8(0)},
      {"get", REQUEST_GETBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(shorter).I32(0).I32(5).U8(0)},
      {"put", REQUEST_PUTBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(shorter).I32(0).I32(1).Text("x").U8(0)},
      {"truncate", REQUEST_TRUNCATEBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(shorter).I32(0).U8(0)},
      {"size", REQUEST_GETBLOBSIZE, TBody{}.I32(cursor).U16(kNotes).Raw(shorter).U8(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The bodies are complete apart from the record, so the code answers for its width and not for
    // a missing item.
    EXPECT_EQ(Ask(c, k.code, k.body).Code, NORVEX_UNCOMPRESS);
  }
  // The landed checks of the field follow for a record of the right width.
  EXPECT_EQ(Ask(c, REQUEST_GETBLOBSIZE, TBody{}.I32(cursor).U16(2).Raw(opened.Record).U8(0)).Code,
            NORVEX_INVALIDBLOBHANDLE);
  EXPECT_EQ(Ask(c, REQUEST_GETBLOBSIZE, TBody{}.I32(cursor).U16(9).Raw(opened.Record).U8(0)).Code,
            NORVEX_OUTOFRANGE);
  // The refused free and truncate in the table left the buffer open and whole.
  EXPECT_EQ(BlobSize(c, cursor, opened.Record), 50);
}

// ---- BLOB buffer blocks of record changes ----

TEST_F(BlobRequests, AClientBlockOutsideItsBoundsIsRefusedAndNothingIsWritten) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  Bytes record;
  MoveTo(c, cursor, 2, record);
  const TOpened opened = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READWRITE);
  ASSERT_EQ(opened.Code, 0);
  const int32_t handle = HandleIn(opened.Record, FieldOffset(cursor, kNotes));
  // This turns the opened record into a new one: the 25 bytes ahead of the first field are cleared
  // and the id, which follows its not-null byte at 25, becomes 77, an id the table does not have.
  // The BLOB field keeps the open handle, so the blocks below can refer to it.
  Bytes fresh = opened.Record;
  std::fill(fresh.begin(), fresh.begin() + 25, 0);
  PutI32(fresh.data() + 26, 77);
  struct Case {
    const char* name;
    TBody block;
    uint16_t code;
  };
  // The first two bodies end after the count, so the count must be judged before any entry is
  // read. In the last one the first entry is valid and names the open buffer: if entries were
  // applied while they are read, the buffer would hold the 3 bytes of its text when the second is
  // refused.
  const Case cases[] = {
      {"257 entries", TBody{}.I32(257), NORVEX_REMOTEINVREQUEST},
      {"negative count", TBody{}.I32(-1), NORVEX_REMOTEINVREQUEST},
      {"negative size", TBody{}.I32(1).I32(handle).U8(0).I32(-1), NORVEX_UNCOMPRESS},
      {"size above the item", TBody{}.I32(1).I32(handle).U8(0).I32(10).Text("short"), NORVEX_UNCOMPRESS},
      {"size past the message", TBody{}.I32(1).I32(handle).U8(0).I32(INT_MAX).Text("x"), NORVEX_UNCOMPRESS},
      {"unknown handle", Block(99, "text"), NORVEX_INVALIDBLOBHANDLE},
      {"second entry bad", TBody{}.I32(2).I32(handle).U8(0).I32(3).Text("abc").I32(99).U8(0).I32(0),
       NORVEX_INVALIDBLOBHANDLE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Change(c, REQUEST_APPENDRECORD, cursor, SetToBegin(c, cursor), fresh, k.block).Code, k.code);
  }
  // The table started with 4 records, so none of the appends got through.
  EXPECT_EQ(SetToBegin(c, cursor).RecordCount, 4);
  // The buffer was left as it was.
  EXPECT_EQ(BlobSize(c, cursor, opened.Record), static_cast<int32_t>(ContactMemos()[1].size()));
}

TEST_F(BlobRequests, BlobsEditedByTheClientAreWrittenWithTheirRecord) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  const size_t offset = FieldOffset(cursor, kNotes);
  struct Case {
    const char* name;
    int32_t id;
    std::string text;
  };
  // The cases build on one another in one table: record 1 is first shortened and then emptied, and
  // record 3 must end with the text that the check after the append expects.
  for (const Case& k : {Case{"longer", 2, std::string(1500, 'L')}, Case{"shorter", 1, "tiny"},
                        Case{"emptied", 1, ""}, Case{"filled", 3, "now there is a memo"}}) {
    SCOPED_TRACE(k.name);
    Bytes record;
    TRemotePosition at = MoveTo(c, cursor, k.id, record);
    ASSERT_EQ(Ask(c, REQUEST_GETCURRECORD, Position(TBody{}.I32(cursor), at).Raw(record).U8(1)).Code, 0);
    const TOpened opened = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READWRITE);
    ASSERT_EQ(opened.Code, 0);
    ASSERT_EQ(Change(c, REQUEST_MODIFYRECORD, cursor, at, opened.Record,
                     Block(HandleIn(opened.Record, offset), k.text))
                  .Code,
              0);
    EXPECT_EQ(ReadMemo("Notes", k.id), k.text);
    Bytes stored;
    MoveTo(c, cursor, k.id, stored);
    // An empty BLOB is stored as null, so the field's not-null byte goes back to 0.
    EXPECT_EQ(stored[offset], k.text.empty() ? 0 : 1);
  }
  // A new record with a BLOB of its own.
  Bytes record;
  MoveTo(c, cursor, 3, record);
  const TOpened opened = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READWRITE);
  ASSERT_EQ(opened.Code, 0);
  // The new record borrows the buffer that was opened for record 3. Its text must land in a chain
  // of the new record, and the check of record 3 below shows that the borrowed chain was not
  // written.
  Bytes fresh = opened.Record;
  std::fill(fresh.begin(), fresh.begin() + 25, 0);
  PutI32(fresh.data() + 26, 8);
  ASSERT_EQ(Change(c, REQUEST_APPENDRECORD, cursor, SetToBegin(c, cursor), fresh,
                   Block(HandleIn(opened.Record, offset), "appended memo"))
                .Code,
            0);
  EXPECT_EQ(ReadMemo("Notes", 8), "appended memo");
  EXPECT_EQ(ReadMemo("Notes", 3), "now there is a memo");
  EXPECT_TRUE(VerifyTable("Notes"));
}

// A client can name a BLOB by a first block in the record's image, by a handle in the image or by
// a handle in the block. This test tries each against a record that does not own the BLOB, and
// reads the memos back to see that the owner's is unchanged.
TEST_F(BlobRequests, ChainsNamedByAClientAreNeverAnotherRecords) {
  const size_t annIndex = 0;
  const size_t bobIndex = 1;
  {
    // By a user who may insert only: another record's memo opened for writing and written into, then named by
    // an append, goes into the new record's own chain.
    Connection c(Port);
    const int32_t cursor = Session(c, "ines", "Notes");
    const size_t offset = FieldOffset(cursor, kNotes);
    Bytes record;
    MoveTo(c, cursor, 2, record);
    const TOpened opened = OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READWRITE);
    ASSERT_EQ(opened.Code, 0);
    const std::string intruder = "INTRUDER";
    // The put succeeds because it changes only the open buffer; record 2 in the table is not
    // written by it.
    ASSERT_EQ(Ask(c, REQUEST_PUTBLOB,
                  TBody{}.I32(cursor).U16(kNotes).Raw(opened.Record).I32(0).I32(8).Text(intruder).U8(0))
                  .Code,
              0);
    Bytes fresh = opened.Record;
    std::fill(fresh.begin(), fresh.begin() + 25, 0);
    PutI32(fresh.data() + 26, 9);
    ASSERT_EQ(Change(c, REQUEST_APPENDRECORD, cursor, SetToBegin(c, cursor), fresh,
                     Block(HandleIn(opened.Record, offset), "the new record's memo"))
                  .Code,
              0);
    // The text of the block replaces what the put had left in the buffer, so the new record holds
    // neither INTRUDER nor the old memo.
    EXPECT_EQ(ReadMemo("Notes", 9), "the new record's memo");
    EXPECT_EQ(ReadMemo("Notes", 2), ContactMemos()[bobIndex]);
  }
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  const size_t offset = FieldOffset(cursor, kNotes);
  Bytes ann;
  MoveTo(c, cursor, 1, ann);
  // The copy is taken before any open, so the 9 bytes are the not-null byte and a stored
  // first-block reference, not a handle.
  const Bytes annReference(ann.begin() + static_cast<std::ptrdiff_t>(offset),
                           ann.begin() + static_cast<std::ptrdiff_t>(offset) + 9);
  // The record is taken by value: the caller's copy keeps its own reference, and only the returned
  // one carries that of record 1.
  auto forge = [&](Bytes record) {
    std::copy(annReference.begin(), annReference.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
    return record;
  };
  {
    // An open reads the record's own memo whatever first block its image carries.
    for (int32_t id : {2, 3}) {
      SCOPED_TRACE(id);
      Bytes record;
      MoveTo(c, cursor, id, record);
      const TOpened opened = OpenBlob(c, cursor, kNotes, forge(record), NORVEX_BLOB_READONLY);
      ASSERT_EQ(opened.Code, 0);
      // The forged reference is not negative, so the server replaces it with the one from the
      // stored record, found by the slot and record ID that forge leaves alone.
      EXPECT_EQ(Text(opened.Data), ContactMemos()[static_cast<size_t>(id - 1)]);
      EXPECT_EQ(Ask(c, REQUEST_FREEBLOB, TBody{}.I32(cursor).U16(kNotes).Raw(opened.Record).U8(0)).Code, 0);
    }
    // A record ID that is not the slot's: the record is gone.
    Bytes record;
    MoveTo(c, cursor, 2, record);
    // The slot number stays valid and only the ID moves, so the slot is found to hold another
    // record than the one named and the open is refused instead of reading that record's memo.
    PutI32(record.data() + NORVEX_RECORD_ID_POS, GetI32(record.data() + NORVEX_RECORD_ID_POS) + 1000);
    EXPECT_EQ(OpenBlob(c, cursor, kNotes, record, NORVEX_BLOB_READONLY).Code, NORVEX_KEYORRECDELETED);
  }
  {
    // A modification naming a buffer of another record is refused.
    const TOpened annOpen = OpenBlob(c, cursor, kNotes, ann, NORVEX_BLOB_READWRITE);
    ASSERT_EQ(annOpen.Code, 0);
    Bytes bob;
    const TRemotePosition at = MoveTo(c, cursor, 2, bob);
    ASSERT_EQ(Ask(c, REQUEST_GETCURRECORD, Position(TBody{}.I32(cursor), at).Raw(bob).U8(1)).Code, 0);
    // The handle itself is open on this cursor; what is wrong is that the record being modified
    // does not hold it.
    EXPECT_EQ(Change(c, REQUEST_MODIFYRECORD, cursor, at, bob, Block(HandleIn(annOpen.Record, offset), "stolen"))
                  .Code,
              NORVEX_INVALIDBLOBHANDLE);
    // So is one whose record holds that handle itself.
    Bytes holding = bob;
    // All 9 bytes are copied, so the record now holds the open handle. The block sent with it has
    // no entries, which leaves the record's own field as the only cause of the refusal.
    std::copy(annOpen.Record.begin() + static_cast<std::ptrdiff_t>(offset),
              annOpen.Record.begin() + static_cast<std::ptrdiff_t>(offset) + 9,
              holding.begin() + static_cast<std::ptrdiff_t>(offset));
    EXPECT_EQ(Change(c, REQUEST_MODIFYRECORD, cursor, at, holding, TBody{}.I32(0)).Code, NORVEX_INVALIDBLOBHANDLE);
    // The buffer of record 1 is closed here, so that the next modification meets only a stored
    // reference and no open handle.
    EXPECT_EQ(Ask(c, REQUEST_FREEALLBLOBS, TBody{}.I32(cursor).U8(1)).Code, 0);
    // One whose record carries another record's first block keeps its own chain.
    Bytes renamed = forge(bob);
    // Position 31 is past the id's four bytes at 26 and the next field's not-null byte at 30.
    // Changing the text there gives the modification something to write besides the forged
    // reference.
    std::memcpy(renamed.data() + 31, "Bobby", 5);
    ASSERT_EQ(Change(c, REQUEST_MODIFYRECORD, cursor, at, renamed, TBody{}.I32(0)).Code, 0);
    EXPECT_EQ(ReadMemo("Notes", 2), ContactMemos()[bobIndex]);
  }
  // Record 1 is read back too: its chain must have been neither written nor released by the
  // changes to record 2.
  EXPECT_EQ(ReadMemo("Notes", 1), ContactMemos()[annIndex]);
  EXPECT_TRUE(VerifyTable("Notes"));
}

// ---- Clone ----

TEST_F(BlobRequests, ACloneAnswersItsOwnBlobsInFieldOrder) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Docs");
  Bytes other;
  MoveTo(c, cursor, 2, other);
  // A BLOB of another record open on the cursor takes no part.
  ASSERT_EQ(OpenBlob(c, cursor, kDocPacked, other, NORVEX_BLOB_READONLY).Code, 0);
  Bytes record;
  // No BLOB of record 1 is opened first; the clone's reply must bring their contents itself.
  const TRemotePosition at = MoveTo(c, cursor, 1, record);
  const FrameReference::Frame f = Ask(c, REQUEST_CLONECURRECORD, Position(TBody{}.I32(cursor), at));
  ASSERT_EQ(f.Code, 0);
  const Items items = FrameReference::SplitItems(f.Body);
  // One result, the cursor information, the record, and a size and data item for each of the two
  // BLOB fields. The plain indexes 12 to 15 below fit only while kCursorInfoCount is 10, as 1 + 10
  // + 1 = 12; if that count changes, they must move with it.
  ASSERT_EQ(items.size(), 1 + kCursorInfoCount + 1 + 4);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 0);
  EXPECT_EQ(GetI32(items[1 + kCursorInfoCount].data() + 26), 1);
  EXPECT_EQ(FrameReference::Value<int32_t>(items[12]), static_cast<int32_t>(DocumentNotes(1).size()));
  EXPECT_EQ(Text(items[13]), DocumentNotes(1));
  EXPECT_EQ(FrameReference::Value<int32_t>(items[14]), static_cast<int32_t>(DocumentPacked(1).size()));
  EXPECT_EQ(Text(items[15]), DocumentPacked(1));
}

}  // namespace
}  // namespace norvex
