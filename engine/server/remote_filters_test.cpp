// Filters of remote cursors over loopback: the case tables of the local cursor answered alike, callback
// filters asked by the server and answered by the right client and cursor, and the text-index parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/filters_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/remote_client_cursor_test_support.h"
#include "engine/server/server_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"

namespace norvex {
namespace {

using test::CountingCallback;
using test::ErrorOf;
using test::GetNameRow;
using test::TCallbackCounter;

class RemoteFilters : public test::TRemoteClientCursorTest {
 protected:
  // The names table filled as the local case tables fill theirs (rows 1..count, slot = ID, every seventh
  // deleted), mirrored in the oracle.
  void WriteNames(int32_t count) {
    WriteLocally([&](TNORVEXDatabaseManager& db) {
      CreateNames(db, "names", {});
      TNORVEXCursor* local = TNORVEXCursor::Create(db);
      local->SetTableName("names");
      local->OpenCursor();
      test::FillFilterRows(*local, Oracle, count);
      local->Free();
    });
  }
  // The names table served and a remote cursor of a new client open on it.
  void ServeNames(int32_t count) {
    WriteNames(count);
    StartServer();
    Client = &Connect();
    Cursor = Open(*Client, "names");
  }
  static TNORVEXCursor* Open(TClient& client, const std::string& table) {
    TNORVEXCursor* cursor = NewCursor(client, table);
    cursor->OpenCursor();
    return cursor;
  }

  test::TFilterOracle Oracle;
  TClient* Client = nullptr;
  TNORVEXCursor* Cursor = nullptr;
};

// ---- The local case tables ----

TEST_F(RemoteFilters, SelectTheRowsSqliteSelectsInIndexOrderWithAndWithoutARange) {
  ServeNames(300);
  // Walks read ahead as remote cursors do over many records.
  Cursor->SetRecordsToRead(50);
  test::RunFilterSelectCases(*Cursor, Oracle, "ByName");
}

TEST_F(RemoteFilters, SelectTheRowsSqliteSelectsInPrimaryIndexOrder) {
  ServeNames(300);
  // Walks read ahead as remote cursors do over many records.
  Cursor->SetRecordsToRead(50);
  test::RunFilterSelectCases(*Cursor, Oracle, "");
}

TEST_F(RemoteFilters, ListLimitsOrderAndErrors) {
  ServeNames(20);
  test::RunFilterListCases(*Cursor);
}

TEST_F(RemoteFilters, CallbacksSeeExactlyTheirCandidates) {
  ServeNames(40);
  test::RunCallbackFilterCases(*Cursor);
}

// The server numbers filters of its own: the client's handles name them through FRemoteID, and a drop
// without a remote call leaves the server's filter in place.
TEST_F(RemoteFilters, HandlesNameTheServersFilters) {
  ServeNames(20);
  const int32_t first = test::AddTextFilter(*Cursor, "ID > 2");
  const int32_t second = test::AddTextFilter(*Cursor, "ID < 10");
  // Dropped on the client and on the server: the server numbers the next one as it likes.
  Cursor->DropFilter(first);
  const int32_t third = test::AddTextFilter(*Cursor, "ID <> 5");
  EXPECT_NE(Cursor->FindFilter(second)->FRemoteID, Cursor->FindFilter(third)->FRemoteID);
  EXPECT_GT(Cursor->FindFilter(third)->FRemoteID, 0);
  Cursor->ActivateFilter(0);
  EXPECT_EQ(test::WalkIDs(*Cursor), (std::vector<int32_t>{1, 2, 3, 4, 6, 8, 9}));
  // The client forgets the second filter; the server still applies it.
  Cursor->DropFilter(second, true);
  EXPECT_EQ(Cursor->FilterCount(), 1);
  EXPECT_EQ(ErrorOf([&] { Cursor->FindFilter(second); }), NORVEX_NOSUCHFILTER);
  EXPECT_EQ(test::WalkIDs(*Cursor), (std::vector<int32_t>{1, 2, 3, 4, 6, 8, 9}));
  // Handle 0 drops every filter on the server, the forgotten one too.
  Cursor->DropFilter(0);
  EXPECT_EQ(Cursor->FilterCount(), 0);
  EXPECT_EQ(test::WalkIDs(*Cursor).size(), 18u);
  EXPECT_EQ(Cursor->GetRecordCount(), 18);
}

// ---- Callback filters ----

// Two clients, each with callback filters on its own cursors of one table (one client with two): the server
// asks each about its own records, and the answer comes from the filter of the cursor it names.
TEST_F(RemoteFilters, EveryCallbackReachesItsClientAndCursor) {
  WriteNames(20);
  StartServer();
  TClient& one = Connect();
  TClient& two = Connect();
  struct TAsked {
    TNORVEXCursor* Cursor;
    TCallbackCounter Counter;
    std::vector<int32_t> Expected;
    int32_t Handle = 0;
  };
  TAsked first{Open(one, "names"), {}, {2, 4, 6, 8}};
  TAsked second{Open(two, "names"), {}, {1, 3, 5, 9, 11}};
  TAsked third{Open(two, "names"), {}, {10, 12, 13, 15, 16, 17, 18, 19, 20}};
  for (TAsked* asked : {&first, &second, &third}) {
    asked->Counter.Cursor = asked->Cursor;
    asked->Counter.Accepted = {asked->Expected.begin(), asked->Expected.end()};
    asked->Cursor->AddFilter(&asked->Counter, nullptr, nullptr, false, CountingCallback, {}, asked->Handle);
  }
  std::atomic<int> wrong{0};
  auto run = [&](std::vector<TAsked*> list) {
    for (int round = 0; round < 3; ++round) {
      for (TAsked* asked : list) {
        asked->Cursor->ActivateFilter(asked->Handle);
        if (test::WalkIDs(*asked->Cursor) != asked->Expected) ++wrong;
        if (asked->Cursor->GetRecordCount() != static_cast<int32_t>(asked->Expected.size())) ++wrong;
        asked->Cursor->DeactivateFilter(asked->Handle);
      }
    }
  };
  std::thread a([&] { run({&first}); });
  std::thread b([&] { run({&second, &third}); });
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  for (TAsked* asked : {&first, &second, &third}) {
    // Each activation asks about every live record: only this cursor's callback heard them.
    EXPECT_GE(asked->Counter.Calls.size(), 3u * 18u);
  }
}

// Inside a callback the cursor asked about refuses a move (11308, which would shift the server's scan) and
// serves the opening of its record's memo; once the answer is in, it serves everything again.
TEST_F(RemoteFilters, InsideACallbackTheCursorRefusesMovesAndOpensItsMemo) {
  const std::vector<std::string> memos = {"first memo", "", std::string(2000, 'm') + " long", "", "last"};
  WriteLocally([&](TNORVEXDatabaseManager& db) {
    TNORVEXCursor* table = TNORVEXCursor::Create(db);
    table->SetTableName("contacts");
    table->SetExclusive(true);
    TNORVEXTableStructure structure = test::ContactsStructure();
    table->CreateTable(structure, false, false);
    table->OpenCursor();
    std::vector<uint8_t> record(table->RecordSize());
    for (int32_t id = 1; id <= static_cast<int32_t>(memos.size()); ++id) {
      table->InitRecord(record.data());
      table->PutField(1, record.data(), &id, false, false);
      table->PutField(2, record.data(), ("n" + std::to_string(id)).c_str(), false, false);
      if (!memos[static_cast<size_t>(id - 1)].empty())
        test::WriteBlobText(*table, record, 3, memos[static_cast<size_t>(id - 1)]);
      table->AppendRecord(record.data(), true, true, false, false, false);
    }
    table->Free();
  });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* cursor = Open(client, "contacts");
  struct TContext {
    TNORVEXCursor* Cursor;
    TNORVEXSessionManager* Session;
    std::map<int32_t, std::string> Read;
    std::vector<uint16_t> MoveErrors;
  } context{cursor, &client.Engine.Session, {}, {}};
  auto callback = [](void* data, TNORVEXCursor* c, int32_t size, uint8_t* record, int32_t) {
    auto* ctx = static_cast<TContext*>(data);
    std::vector<uint8_t> moved(static_cast<size_t>(size));
    ctx->MoveErrors.push_back(ErrorOf([&] { c->GetNextRecord(moved.data()); }));
    // The memo opened read-only, the whole of it in the reply, then freed.
    TNORVEXSessionManager& session = *ctx->Session;
    TNORVEXRemoteChannel& channel = session.Channel();
    session.StartRemoteRequest();
    channel.BeginPack(REQUEST_OPENBLOB);
    channel.PackValue<int32_t>(c->RemoteID());
    channel.PackValue<uint16_t>(3);
    channel.Pack(record, size);
    channel.PackValue<uint8_t>(NORVEX_BLOB_READONLY);
    channel.PackValue<uint8_t>(0);
    channel.PackValue<uint8_t>(0);
    channel.EndPack();
    session.SendReceive();
    channel.CheckForException();
    std::vector<uint8_t> opened(static_cast<size_t>(size));
    channel.ReceiveBuffer().Unpack(opened.data(), size);
    const int32_t length = channel.ReceiveBuffer().UnpackValue<int32_t>();
    const std::vector<uint8_t> bytes = channel.ReceiveBuffer().UnpackBytes();
    EXPECT_EQ(static_cast<int32_t>(bytes.size()), length);
    channel.BeginPack(REQUEST_FREEBLOB);
    channel.PackValue<int32_t>(c->RemoteID());
    channel.PackValue<uint16_t>(3);
    channel.Pack(opened.data(), size);
    channel.PackValue<uint8_t>(0);
    channel.EndPack();
    session.SendReceive();
    channel.CheckForException();
    session.EndRemoteRequest();
    int32_t id = 0;
    bool blank = false;
    c->GetField(1, record, &id, blank);
    ctx->Read[id] = std::string(bytes.begin(), bytes.end());
    return !bytes.empty();
  };
  int32_t handle = 0;
  cursor->AddFilter(&context, nullptr, nullptr, false, callback, {}, handle);
  cursor->ActivateFilter(handle);
  ASSERT_GE(context.MoveErrors.size(), memos.size());
  for (uint16_t error : context.MoveErrors) EXPECT_EQ(error, NORVEX_REMOTEINVREQUEST);
  ASSERT_EQ(context.Read.size(), memos.size());
  for (const auto& [id, text] : context.Read) EXPECT_EQ(text, memos[static_cast<size_t>(id - 1)]) << id;
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  // Outside the callback the cursor moves again.
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  context.MoveErrors.clear();
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t id = 0;
    bool blank = false;
    cursor->GetField(1, record.data(), &id, blank);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 5}));
}

// A client whose connection drops while its callback is asked: the server hears no answer, so the record
// does not pass; the request's reply is lost (11276); the session stays and is taken up again by the next
// request, whose callbacks come over the new connection.
TEST_F(RemoteFilters, AConnectionLostDuringACallbackKeepsTheSession) {
  ServeNames(10);
  struct TContext {
    TNORVEXSessionManager* Session;
    int32_t Calls = 0;
  } context{&Client->Engine.Session};
  auto callback = [](void* data, TNORVEXCursor*, int32_t, uint8_t*, int32_t) {
    auto* ctx = static_cast<TContext*>(data);
    if (ctx->Calls++ == 0) ctx->Session->Channel().Disconnect();
    return true;
  };
  int32_t handle = 0;
  Cursor->AddFilter(&context, nullptr, nullptr, false, callback, {}, handle);
  const int32_t remoteID = Cursor->RemoteID();
  EXPECT_EQ(ErrorOf([&] { Cursor->ActivateFilter(handle); }), NORVEX_REMOTECOMMLOST);
  EXPECT_EQ(context.Calls, 1);
  EXPECT_FALSE(Client->Engine.Session.GetConnected());
  // The same server cursor, its filter active with no record passed. The server may still be finishing the
  // request of the lost connection: the session is taken up once that is done.
  uint16_t error = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    error = ErrorOf([&] { Cursor->SetToBegin(); });
    if (error != NORVEX_SESSION_LOCK_ERROR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(Client->Engine.Session.GetConnected());
  EXPECT_EQ(Cursor->RemoteID(), remoteID);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  Cursor->DeactivateFilter(handle);
  EXPECT_EQ(Cursor->GetRecordCount(), 9);
  context.Calls = 1;
  Cursor->ActivateFilter(handle);
  EXPECT_GE(context.Calls, 1 + 9);
  EXPECT_EQ(test::WalkIDs(*Cursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 8, 9, 10}));
}

// ---- Text-index parameters ----

// A remote cursor asks once for its table's parameters and gets what a local cursor reads: the defaults of a
// table without stored ones, and stored ones exactly.
TEST_F(RemoteFilters, TextIndexParametersAreTheStoredOnes) {
  TNORVEXCharSet space;
  for (char ch : std::string(" ,;-")) space.set(static_cast<uint8_t>(ch));
  TNORVEXCharSet include;
  for (int ch = 'a'; ch <= 'z'; ++ch) include.set(static_cast<size_t>(ch));
  include.set(0xE9);
  struct TRead {
    std::vector<std::string> Words;
    TNORVEXCharSet Space;
    TNORVEXCharSet Include;
  };
  auto read = [](TNORVEXCursor& cursor) {
    TRead r;
    const TNORVEXLocaleStringList& words = cursor.GetTextStopWords();
    for (int i = 0; i < words.Count(); ++i) r.Words.push_back(words.Get(i));
    r.Space = cursor.GetTextSpaceChars();
    r.Include = cursor.GetTextIncludeChars();
    return r;
  };
  TRead defaults;
  TRead stored;
  WriteLocally([&](TNORVEXDatabaseManager& db) {
    for (const char* name : {"plain", "stored"}) CreateNames(db, name, {});
    TNORVEXCursor* plain = TNORVEXCursor::Create(db);
    plain->SetTableName("plain");
    plain->OpenCursor();
    defaults = read(*plain);
    plain->Free();
    TNORVEXCursor* table = TNORVEXCursor::Create(db);
    table->SetTableName("stored");
    table->SetExclusive(true);
    table->OpenCursor();
    TNORVEXStringList words;
    for (const char* w : {"und", "the", "a\xE9"}) words.Add(w);
    table->SetTextIndexParams(&words, space, include);
    table->Free();
    table = TNORVEXCursor::Create(db);
    table->SetTableName("stored");
    table->OpenCursor();
    stored = read(*table);
    table->Free();
  });
  ASSERT_EQ(stored.Words.size(), 3u);
  ASSERT_EQ(stored.Space, space);
  StartServer();
  TClient& client = Connect();
  struct Case {
    const char* table;
    const TRead* expected;
  };
  for (const Case& c : {Case{"plain", &defaults}, Case{"stored", &stored}}) {
    SCOPED_TRACE(c.table);
    TNORVEXCursor* cursor = Open(client, c.table);
    TakeRequests();
    const TRead got = read(*cursor);
    EXPECT_EQ(got.Words, c.expected->Words);
    EXPECT_EQ(got.Space, c.expected->Space);
    EXPECT_EQ(got.Include, c.expected->Include);
    EXPECT_FALSE(got.Space.test(0));
    read(*cursor);
    EXPECT_EQ(TakeRequests(), (std::vector<uint16_t>{REQUEST_TEXTINDEXPARAMS})) << "asked once";
    cursor->Free();
  }
}

}  // namespace
}  // namespace norvex
