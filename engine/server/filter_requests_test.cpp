// The main port's filter requests: expression filters from packed trees, callback filters that ask the
// client about each record, and dropping, activating and deactivating them, spoken by the reference peer to a
// real server thread.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/memory.h"
#include "engine/server/remote_cursor_test_support.h"

namespace norvex {
namespace {

using namespace test;

// The packed tree of "ID > limit" over the first field (a 32-bit integer), in the numbering of the version.
Bytes PackedIDAbove(int32_t limit, bool oldNumbering) {
  auto* field = new TNORVEXExprToken;
  field->FTokenType = etFIELD;
  field->FFieldName = "ID";
  field->FFieldNumber = 1;
  field->FDataType = NORVEX_INTEGER;
  field->SetDataSize(4);
  auto* constant = new TNORVEXExprToken;
  constant->FTokenType = etCONST;
  constant->FDataType = NORVEX_INTEGER;
  constant->SetDataSize(4);
  PutNative<int32_t>(constant->Value(), limit);
  TNORVEXExprTree tree(new TNORVEXExprToken);
  tree->FTokenType = etBINARY;
  tree->FTokenOperator = eoGT;
  tree->FDataType = NORVEX_BOOLEAN;
  tree->SetDataSize(2);
  tree->FLeftExpToken = field;
  tree->FRightExpToken = constant;
  field->FUpperExpToken = tree.get();
  constant->FUpperExpToken = tree.get();
  if (oldNumbering) TranslateExpressionTokens(tree.get());
  uint8_t* buffer = nullptr;
  const int32_t size = PackExpressionTokens(tree.get(), buffer);
  Bytes bytes(buffer, buffer + size);
  DeAllocMem(buffer);
  return bytes;
}

class FilterRequests : public TRemoteCursorTest {
 protected:
  // 720 with the free-tokens byte clear: the server's tree must outlive the request all the same.
  FrameReference::Frame AddExpression(Connection& c, int32_t cursor, const Bytes& packed, bool extraByte) {
    TBody body;
    body.I32(cursor).I32(static_cast<int32_t>(packed.size())).Raw(packed).U8(0).U8(0);
    if (extraByte) body.U8(0);
    body.U8(0);
    return Ask(c, REQUEST_ADDEXPRFILTER, body);
  }
  TBody FilterBody(int32_t cursor, const TRemotePosition& at, int32_t filter) {
    TBody body;
    body.I32(cursor);
    Position(body, at).I32(filter);
    return body;
  }
  // Sends the request and answers each filter callback as answer says (nested requests may go out inside it);
  // the request's own reply.
  FrameReference::Frame Serve(Connection& c, uint16_t code, const TBody& body,
                              const std::function<bool(const Items&)>& answer) {
    EXPECT_TRUE(c.Send(Frame(code, body.Data)));
    for (;;) {
      FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame());
      if (f.Code != NORVEX_REMOTECALLBACK) return f;
      const Items items = FrameReference::SplitItems(f.Body);
      const bool pass = answer(items);
      EXPECT_TRUE(c.Send(Frame(REQUEST_CALLBACKRESPONSE, TBody{}.U8(pass ? 1 : 0).Data)));
    }
  }
  int32_t AddCallback(Connection& c, int32_t cursor, bool extraByte = false) {
    TBody body;
    body.I32(cursor).U8(0);
    if (extraByte) body.U8(0);
    body.U8(0);
    const FrameReference::Frame f = Ask(c, REQUEST_ADDCALLBACKFILTER, body);
    EXPECT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? 0 : FrameReference::Value<int32_t>(items[0]);
  }
};

// ---- Expression filters ----

TEST_F(FilterRequests, ExpressionFiltersFollowTheClientsVersion) {
  struct Case {
    int64_t version;
    bool extraByte;
    bool oldNumbering;
    bool executionTime;
  };
  for (const Case& k : {Case{44500, false, false, true}, Case{41100, false, false, true},
                        Case{41000, true, false, true}, Case{40600, true, false, true},
                        Case{40500, true, true, false}}) {
    SCOPED_TRACE(k.version);
    Connection c(Port);
    const int32_t cursor = Session(c, "ann", "Customer", k.version);
    const TRemotePosition at = SetToBegin(c, cursor);
    // The extra byte of older clients is an item of its own: without it the request runs short.
    if (k.extraByte) {
      EXPECT_EQ(AddExpression(c, cursor, PackedIDAbove(2, k.oldNumbering), false).Code, NORVEX_UNCOMPRESS);
    }
    FrameReference::Frame f = AddExpression(c, cursor, PackedIDAbove(2, k.oldNumbering), k.extraByte);
    ASSERT_EQ(f.Code, 0);
    Items items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 2u);
    const int32_t filter = FrameReference::Value<int32_t>(items[0]);
    EXPECT_GT(filter, 0);
    EXPECT_EQ(items[1].size(), 1u);
    f = Ask(c, REQUEST_ACTIVATEFILTER, FilterBody(cursor, at, filter));
    ASSERT_EQ(f.Code, 0);
    items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), kCursorInfoCount + (k.executionTime ? 1 : 0));
    if (k.executionTime) {
      EXPECT_EQ(items[0].size(), 8u);
    }
    const TRemotePosition filtered = PositionAt(items, k.executionTime ? 1 : 0);
    EXPECT_EQ(filtered.RecordCount, 3);
    f = Ask(c, REQUEST_DEACTIVATEFILTER, FilterBody(cursor, filtered, filter));
    ASSERT_EQ(f.Code, 0);
    EXPECT_EQ(PositionAt(FrameReference::SplitItems(f.Body), 0).RecordCount, 5);
    f = Ask(c, REQUEST_DROPFILTER, FilterBody(cursor, filtered, filter));
    ASSERT_EQ(f.Code, 0);
    EXPECT_EQ(Ask(c, REQUEST_ACTIVATEFILTER, FilterBody(cursor, filtered, filter)).Code, NORVEX_NOSUCHFILTER);
  }
}

TEST_F(FilterRequests, HandleZeroDropsEveryFilter) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Customer");
  const TRemotePosition at = SetToBegin(c, cursor);
  std::vector<int32_t> filters;
  for (int32_t limit : {1, 3}) {
    const FrameReference::Frame f = AddExpression(c, cursor, PackedIDAbove(limit, false), false);
    ASSERT_EQ(f.Code, 0);
    filters.push_back(FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)));
    ASSERT_EQ(Ask(c, REQUEST_ACTIVATEFILTER, FilterBody(cursor, at, filters.back())).Code, 0);
  }
  EXPECT_EQ(SetToBegin(c, cursor).RecordCount, 2);
  ASSERT_EQ(Ask(c, REQUEST_DROPFILTER, FilterBody(cursor, at, 0)).Code, 0);
  EXPECT_EQ(SetToBegin(c, cursor).RecordCount, 5);
  EXPECT_EQ(ServerCursor(LastSession, cursor)->FilterCount(), 0);
}

TEST_F(FilterRequests, ATreeThatCannotBeRebuiltAddsNoFilter) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Customer");
  const Bytes packed = PackedIDAbove(2, false);
  Bytes damaged = packed;
  damaged.resize(damaged.size() / 2);
  struct Case {
    const char* name;
    TBody body;
  };
  const Case cases[] = {
      {"negative size", TBody{}.I32(cursor).I32(-1).Raw(packed).U8(0).U8(0).U8(0)},
      {"size above the item", TBody{}.I32(cursor).I32(static_cast<int32_t>(packed.size()) + 1).Raw(packed).U8(0)
                                  .U8(0).U8(0)},
      {"size past the message", TBody{}.I32(cursor).I32(0x7fffffff).Raw(packed).U8(0).U8(0).U8(0)},
      {"cut tree", TBody{}.I32(cursor).I32(static_cast<int32_t>(damaged.size())).Raw(damaged).U8(0).U8(0).U8(0)},
      {"garbage", TBody{}.I32(cursor).I32(5).Raw(Bytes{1, 2, 3, 4, 5}).U8(0).U8(0).U8(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Ask(c, REQUEST_ADDEXPRFILTER, k.body).Code, NORVEX_UNCOMPRESS);
    EXPECT_EQ(ServerCursor(LastSession, cursor)->FilterCount(), 0);
  }
}

// ---- Callback filters ----

TEST_F(FilterRequests, CallbacksCarryTheRecordItsNumberAndFromFourFortyTheCursor) {
  for (int64_t version : {int64_t{44500}, int64_t{44000}, int64_t{43900}, int64_t{41000}}) {
    SCOPED_TRACE(version);
    Connection c(Port);
    const int32_t cursor = Session(c, "ann", "Customer", version);
    const TRemotePosition at = SetToBegin(c, cursor);
    if (version < 41100) {
      // The extra byte of older clients is an item of its own: without it the request runs short.
      EXPECT_EQ(Ask(c, REQUEST_ADDCALLBACKFILTER, TBody{}.I32(cursor).U8(0).U8(0)).Code, NORVEX_UNCOMPRESS);
    }
    const int32_t filter = AddCallback(c, cursor, version < 41100);
    ASSERT_GT(filter, 0);
    EXPECT_EQ(ServerCursor(LastSession, cursor)->FilterCount(), 1);
    std::vector<int32_t> numbers;
    const FrameReference::Frame f = Serve(c, REQUEST_ACTIVATEFILTER, FilterBody(cursor, at, filter), [&](const Items& items) {
      // The callback type, the record, its number and (from 4.40) the cursor.
      EXPECT_EQ(items.size(), version >= 44000 ? 4u : 3u);
      if (items.size() < 3) return false;
      EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 1);
      if (items.size() == 4) {
        EXPECT_EQ(FrameReference::Value<int32_t>(items[3]), cursor);
      }
      const int32_t number = FrameReference::Value<int32_t>(items[2]);
      numbers.push_back(number);
      // Records with even IDs pass.
      return GetI32(items[1].data() + 26) % 2 == 0;
    });
    ASSERT_EQ(f.Code, 0);
    // The evaluation asks about every record in physical order (the cursor may ask again about the record it
    // comes to stand on).
    ASSERT_GE(numbers.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(numbers.begin(), numbers.begin() + 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(PositionAt(FrameReference::SplitItems(f.Body), 1).RecordCount, 2);
  }
}

TEST_F(FilterRequests, InsideACallbackTheEvaluatingCursorServesOnlyReads) {
  Connection c(Port);
  const int32_t cursor = Session(c, "ann", "Notes");
  const TRemotePosition at = SetToBegin(c, cursor);
  const int32_t filter = AddCallback(c, cursor);
  const int32_t other = OpenCursor(c, OpenDatabase(c), "Customer");
  int32_t calls = 0;
  const FrameReference::Frame f = Serve(c, REQUEST_ACTIVATEFILTER, FilterBody(cursor, at, filter), [&](const Items& items) {
    ++calls;
    const Bytes& record = items.at(1);
    const int32_t id = GetI32(record.data() + 26);
    // A move of the evaluating cursor would shift the scan.
    TBody next;
    next.I32(cursor);
    Position(next, at).I32(1);
    EXPECT_EQ(Ask(c, REQUEST_GETNEXTRECORD, next).Code, NORVEX_REMOTEINVREQUEST);
    EXPECT_EQ(Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(cursor)).Code, NORVEX_REMOTEINVREQUEST);
    // Its record's memo can be read, and other cursors serve anything.
    const TOpened memo = OpenBlob(c, cursor, 3, record, NORVEX_BLOB_READONLY);
    EXPECT_EQ(memo.Code, 0);
    EXPECT_EQ(std::string(memo.Data.begin(), memo.Data.end()), ContactMemos()[static_cast<size_t>(id - 1)]);
    EXPECT_EQ(Ask(c, REQUEST_FREEBLOB, TBody{}.I32(cursor).U16(3).Raw(memo.Record).U8(0)).Code, 0);
    EXPECT_EQ(Ask(c, REQUEST_TABLESIZE, TBody{}.I32(cursor)).Code, 0);
    EXPECT_EQ(Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(other)).Code, 0);
    return !memo.Data.empty();
  });
  ASSERT_EQ(f.Code, 0);
  EXPECT_GE(calls, 4);
  EXPECT_EQ(PositionAt(FrameReference::SplitItems(f.Body), 1).RecordCount, 3);
  // Once the answer is in, the cursor serves everything again (a move asks about the record it comes to).
  const FrameReference::Frame begin = Serve(c, REQUEST_SETTOBEGIN, TBody{}.I32(cursor), [&](const Items& items) {
    const int32_t id = GetI32(items.at(1).data() + 26);
    return !ContactMemos()[static_cast<size_t>(id - 1)].empty();
  });
  ASSERT_EQ(begin.Code, 0);
  EXPECT_EQ(PositionAt(FrameReference::SplitItems(begin.Body), 0).RecordCount, 3);
}

TEST_F(FilterRequests, TwoClientsEachHearOnlyTheirOwnCallbacks) {
  Connection a(Port);
  Connection b(Port);
  const int32_t first = Session(a, "ann", "Customer");
  const int32_t second = Session(b, "bea", "Customer");
  // Both cursors of the second session get a filter: the handle tells them apart.
  const int32_t third = OpenCursor(b, OpenDatabase(b), "Customer");
  const int32_t firstFilter = AddCallback(a, first);
  const int32_t secondFilter = AddCallback(b, second);
  const int32_t thirdFilter = AddCallback(b, third);
  std::atomic<int> wrong{0};
  auto run = [&](Connection& c, std::vector<std::pair<int32_t, int32_t>> cursors, int32_t keep) {
    for (const auto& [cursor, filter] : cursors) {
      const TRemotePosition at = SetToBegin(c, cursor);
      for (int round = 0; round < 3; ++round) {
        const FrameReference::Frame f =
            Serve(c, REQUEST_ACTIVATEFILTER, FilterBody(cursor, at, filter), [&, cursor = cursor](const Items& items) {
              if (items.size() != 4 || FrameReference::Value<int32_t>(items[3]) != cursor) ++wrong;
              return GetI32(items.at(1).data() + 26) <= keep;
            });
        if (f.Code != 0 || PositionAt(FrameReference::SplitItems(f.Body), 1).RecordCount != keep) ++wrong;
        if (Ask(c, REQUEST_DEACTIVATEFILTER, FilterBody(cursor, at, filter)).Code != 0) ++wrong;
      }
    }
  };
  std::thread one([&] { run(a, {{first, firstFilter}}, 2); });
  std::thread two([&] { run(b, {{second, secondFilter}, {third, thirdFilter}}, 4); });
  one.join();
  two.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FilterRequests, AClientLostDuringACallbackKeepsItsSessionAndTheRecordDoesNotPass) {
  std::string uniqueID;
  int32_t session = 0;
  int32_t cursor = 0;
  int32_t filter = 0;
  TRemotePosition at;
  {
    Connection c(Port);
    session = Connect(c, &uniqueID);
    ASSERT_EQ(Login(c, "ann", "pw"), 0);
    cursor = OpenCursor(c, OpenDatabase(c), "Customer");
    at = SetToBegin(c, cursor);
    filter = AddCallback(c, cursor);
    ASSERT_TRUE(c.Send(Frame(REQUEST_ACTIVATEFILTER, FilterBody(cursor, at, filter).Data)));
    // The first callback comes; the client goes away without answering.
    const FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame());
    EXPECT_EQ(f.Code, NORVEX_REMOTECALLBACK);
  }
  // The session outlives the connection and is taken over by a reconnection once the server has seen the
  // connection go (its request ends when the callback finds no client); no record passed meanwhile.
  ASSERT_TRUE(WaitFor([&] {
    TNORVEXServerSession* s = Manager->AcquireServerSession(session, false);
    return s != nullptr && !s->GetConnected();
  }));
  Connection c(Port);
  const FrameReference::Frame back =
      Ask(c, REQUEST_RECONNECT, ReconnectBody(44500, session, "HQPC1234", 77, &uniqueID));
  ASSERT_EQ(back.Code, 0);
  const TRemotePosition empty = SetToBegin(c, cursor);
  EXPECT_EQ(empty.RecordCount, 0);
  // Its callbacks now come over the new connection.
  ASSERT_EQ(Ask(c, REQUEST_DEACTIVATEFILTER, FilterBody(cursor, empty, filter)).Code, 0);
  int32_t calls = 0;
  const FrameReference::Frame f = Serve(c, REQUEST_ACTIVATEFILTER, FilterBody(cursor, empty, filter), [&](const Items&) {
    ++calls;
    return true;
  });
  ASSERT_EQ(f.Code, 0);
  EXPECT_GE(calls, 5);
  EXPECT_EQ(PositionAt(FrameReference::SplitItems(f.Body), 1).RecordCount, 5);
}

}  // namespace
}  // namespace norvex
