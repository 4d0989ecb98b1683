// The main port's record requests (current record, clone, append, modify, delete, cancel), locks,
// semaphores, flushing and text-index parameters, spoken by the reference peer to a real server thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/text_index_wire.h"
#include "engine/server/remote_cursor_test_support.h"

namespace norvex {
namespace {

using namespace test;

class RecordRequests : public TRemoteCursorTest {
 protected:
  // Pessimistic or optimistic locking for the connection's session, with one short retry.
  void SetLockProtocol(Connection& c, bool optimistic) {
    EXPECT_EQ(Ask(c, REQUEST_SESSIONPARAMS, TBody{}.U8(0).U8(0).U8(1).U16(10).U8(optimistic ? 1 : 0).U16(0)).Code,
              0);
  }
  FrameReference::Frame GetCurrent(Connection& c, int32_t cursor, const TRemotePosition& at, const Bytes& record,
                                   bool lockIt) {
    TBody body;
    body.I32(cursor);
    Position(body, at).Raw(record).U8(lockIt ? 1 : 0);
    return Ask(c, REQUEST_GETCURRECORD, body);
  }
  // A record of the names table: record 1's image with another ID and last name, its header cleared.
  Bytes NameRecord(Connection& c, int32_t cursor, int32_t id, const std::string& last) {
    Bytes record;
    MoveTo(c, cursor, 1, record);
    std::fill(record.begin(), record.begin() + 25, 0);
    PutI32(record.data() + 26, id);
    std::fill(record.begin() + 31, record.begin() + 43, 0);
    std::memcpy(record.data() + 31, last.data(), last.size());
    return record;
  }
  static TBody& NoBlobs(TBody& body) { return body.I32(0); }
  int32_t RecordCount(Connection& c, int32_t cursor) { return SetToBegin(c, cursor).RecordCount; }
  FrameReference::Frame Append(Connection& c, int32_t cursor, const TRemotePosition& at, const Bytes& record) {
    TBody body;
    body.I32(cursor);
    Position(body, at).Raw(record).U8(1);
    return Ask(c, REQUEST_APPENDRECORD, NoBlobs(body));
  }
  FrameReference::Frame Modify(Connection& c, int32_t cursor, const TRemotePosition& at, const Bytes& record,
                               const TBody& blobs = TBody{}.I32(0)) {
    TBody body;
    body.I32(cursor);
    Position(body, at).Raw(record).U8(1).U8(1);
    body.Data.insert(body.Data.end(), blobs.Data.begin(), blobs.Data.end());
    return Ask(c, REQUEST_MODIFYRECORD, body);
  }
};

// ---- Rights ----

TEST_F(RecordRequests, ChangesWithoutTheRightAreRefusedBeforeTheRestIsRead) {
  Connection c(Port);
  const int32_t cursor = Session(c, "carl", "Customer");
  struct Case {
    const char* name;
    uint16_t code;
  };
  for (const Case& k : {Case{"append", REQUEST_APPENDRECORD}, Case{"modify", REQUEST_MODIFYRECORD},
                        Case{"delete", REQUEST_DELETERECORD}}) {
    SCOPED_TRACE(k.name);
    // Nothing past the handle is read: what follows it is no item at all.
    const FrameReference::Frame f = Ask(c, k.code, TBody{}.I32(cursor).Garbage());
    EXPECT_EQ(f.Code, NORVEX_REMOTENOTAUTH);
  }
  EXPECT_EQ(RecordCount(c, cursor), 5);
  // A user with the insert right alone may append, not modify or delete.
  Connection i(Port);
  const int32_t inserting = Session(i, "ines", "Customer");
  EXPECT_EQ(Ask(i, REQUEST_MODIFYRECORD, TBody{}.I32(inserting).Garbage()).Code, NORVEX_REMOTENOTAUTH);
  EXPECT_EQ(Ask(i, REQUEST_DELETERECORD, TBody{}.I32(inserting).Garbage()).Code, NORVEX_REMOTENOTAUTH);
  const Bytes record = NameRecord(i, inserting, 6, "Zed");
  const FrameReference::Frame f = Append(i, inserting, SetToBegin(i, inserting), record);
  ASSERT_EQ(f.Code, 0);
  EXPECT_EQ(PositionAt(FrameReference::SplitItems(f.Body), 0).RecordCount, 6);
}

// ---- Reading, changing, deleting ----

TEST_F(RecordRequests, AppendModifyAndDeleteThroughTheServersCursor) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Customer");
  ASSERT_EQ(Append(c, cursor, SetToBegin(c, cursor), NameRecord(c, cursor, 6, "Zed")).Code, 0);
  Bytes record;
  TRemotePosition at = MoveTo(c, cursor, 6, record);
  // The current record, read for an edit.
  FrameReference::Frame f = GetCurrent(c, cursor, at, record, true);
  ASSERT_EQ(f.Code, 0);
  Items items = FrameReference::SplitItems(f.Body);
  ASSERT_EQ(items.size(), 2 + kCursorInfoCount);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 0);
  EXPECT_EQ(items.back(), record);
  Bytes changed = record;
  std::memcpy(changed.data() + 31, "Yves", 4);
  ASSERT_EQ(Modify(c, cursor, at, changed).Code, 0);
  Bytes again;
  MoveTo(c, cursor, 6, again);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data() + 31)), "Yves");
  // Delete it again; a cancel between answers without items.
  EXPECT_EQ(Ask(c, REQUEST_CANCELRECORD, TBody{}.I32(cursor)).Body.size(), 0u);
  at = MoveTo(c, cursor, 6, again);
  TBody del;
  del.I32(cursor);
  Position(del, at).Raw(again).U8(1);
  f = Ask(c, REQUEST_DELETERECORD, del);
  ASSERT_EQ(f.Code, 0);
  EXPECT_EQ(PositionAt(FrameReference::SplitItems(f.Body), 0).RecordCount, 5);
  // Past the end the result says so, in an ordinary reply.
  at = SetToBegin(c, cursor);
  while (Next(c, cursor, at, again) == 0) {
  }
  f = GetCurrent(c, cursor, at, again, false);
  ASSERT_EQ(f.Code, 0);
  EXPECT_EQ(FrameReference::Value<uint16_t>(FrameReference::SplitItems(f.Body).at(0)), NORVEX_EOF);
}

TEST_F(RecordRequests, ARecordItemOfAnotherWidthIsRefused) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Customer");
  Bytes record;
  const TRemotePosition at = MoveTo(c, cursor, 2, record);
  for (size_t width : {record.size() - 1, record.size() + 1, size_t{0}}) {
    SCOPED_TRACE(width);
    Bytes other(width, 0);
    EXPECT_EQ(GetCurrent(c, cursor, at, other, false).Code, NORVEX_UNCOMPRESS);
    EXPECT_EQ(Modify(c, cursor, at, other).Code, NORVEX_UNCOMPRESS);
  }
  EXPECT_EQ(RecordCount(c, cursor), 5);
}

// ---- Locks ----

TEST_F(RecordRequests, ARecordLockIsSeenByAnotherSessionAndReleasedByUnlock) {
  for (bool optimistic : {false, true}) {
    SCOPED_TRACE(optimistic ? "optimistic" : "pessimistic");
    Connection a(Port);
    Connection b(Port);
    const int32_t first = Session(a, "ann", "Customer");
    const int32_t second = Session(b, "bea", "Customer");
    SetLockProtocol(a, optimistic);
    SetLockProtocol(b, optimistic);
    // Sessions outlive their connections: each protocol works on a record of its own.
    const int32_t id = optimistic ? 4 : 3;
    Bytes record;
    TRemotePosition at = MoveTo(a, first, id, record);
    ASSERT_EQ(GetCurrent(a, first, at, record, true).Code, 0);
    Bytes other;
    TRemotePosition there = MoveTo(b, second, id, other);
    if (!optimistic) {
      // The edit holds the record: the other session's edit fails until the unlock.
      EXPECT_EQ(GetCurrent(b, second, there, other, true).Code, NORVEX_RECLOCKFAILED);
      TBody unlock;
      unlock.I32(first);
      Position(unlock, at).I32(at.PhysicalRecordNumber);
      EXPECT_EQ(Ask(a, REQUEST_UNLOCKRECORD, unlock).Code, 0);
      EXPECT_EQ(GetCurrent(b, second, there, other, true).Code, 0);
      // A cancel ends the edit with its lock.
      EXPECT_EQ(Ask(b, REQUEST_CANCELRECORD, TBody{}.I32(second)).Code, 0);
      EXPECT_EQ(GetCurrent(a, first, at, record, true).Code, 0);
    } else {
      // The other session changes the record first: the stale edit is refused.
      ASSERT_EQ(GetCurrent(b, second, there, other, true).Code, 0);
      Bytes changed = other;
      std::memcpy(changed.data() + 31, "Quinn", 5);
      ASSERT_EQ(Modify(b, second, there, changed).Code, 0);
      Bytes mine = record;
      std::memcpy(mine.data() + 31, "Stale", 5);
      EXPECT_EQ(Modify(a, first, at, mine).Code, NORVEX_KEYORRECDELETED);
    }
  }
}

TEST_F(RecordRequests, SemaphoresAndTableLocksAreSharedBetweenSessions) {
  Connection a(Port);
  Connection b(Port);
  const int32_t first = Session(a, "ann", "Customer");
  const int32_t second = Session(b, "bea", "Customer");
  // A lock that cannot be had fails after one short retry.
  SetLockProtocol(b, false);
  auto semaphore = [&](Connection& c, int32_t cursor, uint16_t code, int32_t number) {
    const FrameReference::Frame f = Ask(c, code, TBody{}.I32(cursor).I32(number));
    EXPECT_EQ(f.Code, 0);
    return f.Code == 0 && FrameReference::Value<uint8_t>(FrameReference::SplitItems(f.Body).at(0)) != 0;
  };
  EXPECT_TRUE(semaphore(a, first, REQUEST_LOCKSEMAPHORE, 7));
  EXPECT_FALSE(semaphore(b, second, REQUEST_LOCKSEMAPHORE, 7));
  EXPECT_TRUE(semaphore(b, second, REQUEST_LOCKSEMAPHORE, 8));
  EXPECT_TRUE(semaphore(a, first, REQUEST_UNLOCKSEMAPHORE, 7));
  EXPECT_TRUE(semaphore(b, second, REQUEST_LOCKSEMAPHORE, 7));

  const FrameReference::Frame locked = Ask(a, REQUEST_LOCKTABLE, TBody{}.I32(first));
  ASSERT_EQ(locked.Code, 0);
  EXPECT_EQ(FrameReference::SplitItems(locked.Body).size(), kCursorInfoCount);
  EXPECT_NE(Ask(b, REQUEST_LOCKTABLE, TBody{}.I32(second)).Code, 0);
  EXPECT_EQ(Ask(a, REQUEST_UNLOCKTABLE, TBody{}.I32(first)).Code, 0);
  EXPECT_EQ(Ask(b, REQUEST_LOCKTABLE, TBody{}.I32(second)).Code, 0);
  EXPECT_EQ(Ask(b, REQUEST_UNLOCKTABLE, TBody{}.I32(second)).Code, 0);
}

// ---- Flushing ----

TEST_F(RecordRequests, AnExclusiveCursorWritesItsBuffersOnlyWhenTheFlushIsForced) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Customer", 44500, true);
  ASSERT_EQ(Append(c, cursor, SetToBegin(c, cursor), NameRecord(c, cursor, 6, "Zebedee")).Code, 0);
  auto contains = [](const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  };
  // ForceFlush first, then adjust buffers and the three header flags.
  auto flush = [&](uint8_t force, uint8_t others) {
    return Ask(c, REQUEST_FLUSHBUFFERS, TBody{}.I32(cursor).U8(force).U8(others).U8(others).U8(others).U8(others))
        .Code;
  };
  const Bytes before = FileBytes("Customer.dat");
  ASSERT_FALSE(contains(before, "Zebedee"));
  // Not forced: only the stamps move, nothing reaches the file, whatever headers are asked for.
  ASSERT_EQ(flush(0, 1), 0);
  EXPECT_EQ(FileBytes("Customer.dat"), before);
  // Forced: the record is written, with the data header that announces it.
  ASSERT_EQ(flush(1, 0), 0);
  const Bytes written = FileBytes("Customer.dat");
  EXPECT_TRUE(contains(written, "Zebedee"));
  EXPECT_FALSE(std::equal(before.begin(), before.begin() + 512, written.begin()));
  EXPECT_EQ(Ask(c, REQUEST_FLUSHOSBUFFERS, TBody{}.I32(cursor)).Code, 0);
}

// ---- Text index parameters ----

TEST_F(RecordRequests, TextIndexParametersAreTheTablesAsTheCursorHoldsThem) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Customer");
  const FrameReference::Frame f = Ask(c, REQUEST_TEXTINDEXPARAMS, TBody{}.I32(cursor));
  ASSERT_EQ(f.Code, 0);
  TNORVEXTextIndexParams params;
  size_t offset = 0;
  ASSERT_TRUE(UnpackTextIndexParams(f.Body.data(), f.Body.size(), offset, params));
  EXPECT_EQ(offset, f.Body.size());
  // The reference: the same table read by a cursor of the server's own engine.
  TNORVEXCursor* local = ServerCursor(LastSession, cursor);
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(params.StopWords.has_value());
  const TNORVEXLocaleStringList& words = local->GetTextStopWords();
  ASSERT_EQ(params.StopWords->size(), static_cast<size_t>(words.Count()));
  EXPECT_GT(words.Count(), 0);
  for (int i = 0; i < words.Count(); ++i) EXPECT_EQ((*params.StopWords)[static_cast<size_t>(i)], words.Get(i));
  TNORVEXCharSet spaces = local->GetTextSpaceChars();
  spaces.reset(0);
  EXPECT_EQ(params.SpaceChars, spaces);
  EXPECT_EQ(params.IncludeChars, local->GetTextIncludeChars());
}

}  // namespace
}  // namespace norvex
