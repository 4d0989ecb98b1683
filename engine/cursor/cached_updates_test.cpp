#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TCursorEnvironment;
using TBytes = std::vector<uint8_t>;

struct TContact {
  int32_t ID = 0;
  std::string Name;
  std::string Notes;
  friend bool operator==(const TContact&, const TContact&) = default;
  friend bool operator<(const TContact& a, const TContact& b) { return a.ID < b.ID; }
};

// One record of a stream: its header and the Name field's text.
struct TStreamRecord {
  int32_t Number;
  uint8_t Status;
  std::string Name;
  friend bool operator==(const TStreamRecord&, const TStreamRecord&) = default;
};

// The records of a stream with headers, read by the stream format: each value sized by its descriptor.
std::vector<TStreamRecord> ParseStream(const TBytes& s) {
  size_t at = 16 + 8;
  const uint16_t count = GetU16(s.data() + at);
  at += 2;
  std::vector<std::pair<uint8_t, uint16_t>> fields;
  std::vector<std::string> names;
  for (uint16_t i = 0; i < count; ++i) {
    fields.emplace_back(s[at], GetU16(s.data() + at + 1));
    names.emplace_back(reinterpret_cast<const char*>(s.data() + at + 5), s[at + 4]);
    at += 5 + s[at + 4];
  }
  std::vector<TStreamRecord> records;
  while (at < s.size()) {
    TStreamRecord r{GetI32(s.data() + at), s[at + 24], {}};
    at += 25;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (s[at++] == 0) continue;
      if (fields[f].first == NORVEX_BLOB) {
        at += 4 + static_cast<size_t>(GetI32(s.data() + at));
        continue;
      }
      if (names[f] == "Name") r.Name = reinterpret_cast<const char*>(s.data() + at);
      at += fields[f].second;
    }
    records.push_back(r);
  }
  return records;
}

// The contacts table (ID, Name, memo Notes; index ByName) with four rows, open on a shared cursor whose updates
// are cached; a second shared cursor of the same table plays another user.
class CachedUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    Env.CreateTable("contacts");
    Own = Env.NewCursor("contacts");
    Own->OpenCursor();
    for (const TContact& c : Initial) Append(*Own, c);
    Other = Env.NewCursor("contacts");
    Other->OpenCursor();
  }
  void TearDown() override {
    Other->Free();
    if (Own != nullptr) Own->Free();
  }
  static void Put(TNORVEXCursor& cursor, TBytes& record, const TContact& c) {
    cursor.PutField(1, record.data(), &c.ID, false, false);
    cursor.PutField(2, record.data(), c.Name.c_str(), false, false);
    test::WriteBlobText(cursor, record, 3, c.Notes);
  }
  static void Append(TNORVEXCursor& cursor, const TContact& c) {
    TBytes record(cursor.RecordSize());
    cursor.InitRecord(record.data());
    Put(cursor, record, c);
    cursor.AppendRecord(record.data(), true, true, false, false, false);
  }
  // Onto the record with that ID in physical order; its buffer.
  static TBytes Goto(TNORVEXCursor& cursor, int32_t id) {
    TBytes record(cursor.RecordSize());
    cursor.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t value = 0;
      bool blank = false;
      cursor.GetField(1, record.data(), &value, blank);
      if (value == id) return record;
    }
    ADD_FAILURE() << "no record " << id;
    return record;
  }
  static void Modify(TNORVEXCursor& cursor, const TContact& c) {
    TBytes record = Goto(cursor, c.ID);
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    Put(cursor, record, c);
    cursor.ModifyRecord(record.data(), true, true, false);
  }
  static void Delete(TNORVEXCursor& cursor, int32_t id) {
    TBytes record = Goto(cursor, id);
    cursor.DeleteRecord(record.data(), true);
  }
  // The visible rows in the order of the index (physical order by default), read through the cursor.
  static std::vector<TContact> Rows(TNORVEXCursor& cursor, uint8_t indexPos = NORVEX_INDEX_POS_PHYSICAL) {
    std::vector<TContact> rows;
    TBytes record(cursor.RecordSize());
    cursor.SetIndexPos(indexPos);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      TContact c;
      bool blank = false;
      char name[64] = {};
      cursor.GetField(1, record.data(), &c.ID, blank);
      cursor.GetField(2, record.data(), name, blank);
      c.Name = name;
      c.Notes = test::ReadBlobText(cursor, record, 3);
      rows.push_back(c);
    }
    return rows;
  }
  static std::vector<TContact> Sorted(std::vector<TContact> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<TStreamRecord> CacheChanges(TNORVEXCursor& cache) {
    TBytes stream;
    cache.SaveToStream(stream, 2, false);
    return ParseStream(stream);
  }

  struct TCall {
    int32_t Number;
    uint8_t Type;
    bool Retrying;
    uint16_t Code;
  };
  // Answers the callback from a script; with retry (2) the record takes the hash of the second record (for an
  // update the record as the table holds it now), so that the change goes over what another user wrote.
  struct TScript {
    std::vector<uint8_t> Responses;
    std::vector<TCall> Calls = {};
  };
  void Answer(TScript& script) {
    Own->SetCacheErrorCallback(&script, [](void* data, int32_t number, int32_t, uint8_t* record, uint8_t* old,
                                           const std::exception& e, uint8_t type, bool retrying, uint8_t& r) {
      auto* s = static_cast<TScript*>(data);
      const auto* engine = dynamic_cast<const ENORVEXEngineError*>(&e);
      s->Calls.push_back({number, type, retrying, static_cast<uint16_t>(engine ? engine->FErrorCode : 0)});
      r = s->Calls.size() <= s->Responses.size() ? s->Responses[s->Calls.size() - 1] : 0;
      if (r == 2) std::memcpy(record + NORVEX_RECORD_HASH_POS, old + NORVEX_RECORD_HASH_POS, 16);
    });
  }

  const std::vector<TContact> Initial = {
      {1, "Ann", "a"}, {2, "Bob", "b"}, {3, "Cy", "c"}, {4, "Dot", std::string(1500, 'd')}};
  TCursorEnvironment Env;
  TNORVEXCursor* Own = nullptr;
  TNORVEXCursor* Other = nullptr;
};

// Modify, delete, insert, and insert then delete in the cache: the cache shows the changes at once, its change
// stream holds exactly the changed slots (deletes with status 1 and their source number, inserts numbered 0),
// and the apply gives the table the cache's rows.
TEST_F(CachedUpdates, ChangesReplayIntoTheTable) {
  TNORVEXCursor* cache = Own->GetCachedUpdatesCursor();
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->CachedUpdates());
  EXPECT_EQ(Own->CacheCursor(), cache);
  EXPECT_EQ(Rows(*cache), Initial);
  EXPECT_TRUE(CacheChanges(*cache).empty()) << "a fresh cache has no changes";

  Modify(*cache, {2, "Bobby", std::string(2000, 'B')});
  Delete(*cache, 3);
  Append(*cache, {5, "Eve", "e"});
  Append(*cache, {6, "Fay", "f"});
  Delete(*cache, 6);

  const std::vector<TContact> expected = {
      {1, "Ann", "a"}, {2, "Bobby", std::string(2000, 'B')}, {4, "Dot", std::string(1500, 'd')}, {5, "Eve", "e"}};
  // Deleted slots are neither navigated nor counted, in physical order, by index or through a filter.
  EXPECT_EQ(Rows(*cache), expected);
  EXPECT_EQ(cache->GetRecordCount(), 4);
  const std::vector<TContact> byName = Rows(*cache, 1);
  EXPECT_EQ(byName, expected);
  int32_t filter = 0;
  cache->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  cache->AddFilter(nullptr, "ID > 0", nullptr, false, nullptr, {}, filter);
  cache->ActivateFilter(filter);
  EXPECT_EQ(Rows(*cache), expected);
  cache->DropFilter(filter);
  EXPECT_EQ(Rows(*Own), Initial) << "the table is untouched before the apply";

  EXPECT_EQ(CacheChanges(*cache), (std::vector<TStreamRecord>{
                                      {2, NORVEX_RECORD_CACHED, "Bobby"},
                                      {3, NORVEX_RECORD_DELETED, "Cy"},
                                      {0, NORVEX_RECORD_CACHED, "Eve"},
                                      {0, NORVEX_RECORD_DELETED, "Fay"},
                                  }));

  cache->ApplyCachedUpdatesToCursor(*Own);
  EXPECT_EQ(Sorted(Rows(*Own)), expected);
  EXPECT_EQ(Sorted(Rows(*Other)), expected) << "another cursor of the table sees the changes";
  EXPECT_EQ(Own->GetRecordCount(), 4);
  Own->FreeCachedUpdates();
  EXPECT_EQ(Own->CacheCursor(), nullptr);
}

// A table whose slots have gaps: the cache's slots differ from the records' numbers, which the cache keeps in its
// headers; changes of memos and deletes reach the right records.
TEST_F(CachedUpdates, RecordNumbersWithGapsReachTheRightRecords) {
  Delete(*Own, 1);
  Append(*Own, {5, "Eve", "e"});  // takes slot 1 again
  Delete(*Own, 2);
  TNORVEXCursor* cache = Own->GetCachedUpdatesCursor();
  Modify(*cache, {4, "Dot", std::string(3000, 'D')});
  Modify(*cache, {5, "Evelyn", "ee"});
  Delete(*cache, 3);
  Append(*cache, {6, "Fay", std::string(700, 'f')});
  const std::vector<TContact> expected = {
      {4, "Dot", std::string(3000, 'D')}, {5, "Evelyn", "ee"}, {6, "Fay", std::string(700, 'f')}};
  EXPECT_EQ(Sorted(Rows(*cache)), expected);
  std::vector<TStreamRecord> changes = CacheChanges(*cache);
  ASSERT_EQ(changes.size(), 4u);
  cache->ApplyCachedUpdatesToCursor(*Own);
  EXPECT_EQ(Sorted(Rows(*Other)), expected);
}

// Records another user changed or deleted after the cache was filled fail with 8708: update type 1 and delete
// type 2 with the source record number. Skip goes on with the next change; retry with the table's hash applies.
TEST_F(CachedUpdates, RecordsChangedSinceReachTheCallback) {
  for (uint8_t answer : {uint8_t{3}, uint8_t{2}}) {
    SCOPED_TRACE(answer == 3 ? "skip" : "retry");
    TNORVEXCursor* cache = Own->GetCachedUpdatesCursor();
    Modify(*cache, {2, "Bobby", "bb"});
    Delete(*cache, 3);
    Modify(*cache, {4, "Dottie", "dd"});
    Modify(*Other, {2, "Robert", "r"});
    Modify(*Other, {3, "Cyrus", "c2"});
    // A delete cannot be put right from the callback's records: retry answers skip for it.
    TScript script{{answer, 3}};
    Answer(script);
    cache->ApplyCachedUpdatesToCursor(*Own);
    ASSERT_EQ(script.Calls.size(), 2u);
    EXPECT_EQ(script.Calls[0].Number, 2);
    EXPECT_EQ(script.Calls[0].Type, 1);
    EXPECT_EQ(script.Calls[0].Code, NORVEX_KEYORRECDELETED);
    EXPECT_FALSE(script.Calls[0].Retrying);
    EXPECT_EQ(script.Calls[1].Number, 3);
    EXPECT_EQ(script.Calls[1].Type, 2);
    EXPECT_EQ(script.Calls[1].Code, NORVEX_KEYORRECDELETED);
    if (answer == 3) {
      EXPECT_EQ(Sorted(Rows(*Other)), (std::vector<TContact>{
                                          {1, "Ann", "a"}, {2, "Robert", "r"}, {3, "Cyrus", "c2"}, {4, "Dottie", "dd"}}));
    } else {
      EXPECT_EQ(Sorted(Rows(*Other)), (std::vector<TContact>{
                                          {1, "Ann", "a"}, {2, "Bobby", "bb"}, {3, "Cyrus", "c2"}, {4, "Dottie", "dd"}}));
    }
    Own->SetCacheErrorCallback(nullptr, nullptr);
    // Back to the four starting rows for the next answer.
    Own->FreeCachedUpdates();
    if (answer == 3) {
      Modify(*Own, {2, "Bob", "b"});
      Modify(*Own, {3, "Cy", "c"});
      Modify(*Own, {4, "Dot", std::string(1500, 'd')});
    }
  }
}

// Fail (no callback) raises 8708 keeping the changes applied before; abort is silent.
TEST_F(CachedUpdates, FailKeepsEarlierChangesAndAbortIsSilent) {
  TNORVEXCursor* cache = Own->GetCachedUpdatesCursor();
  Modify(*cache, {1, "Annie", "aa"});
  Modify(*cache, {2, "Bobby", "bb"});
  Modify(*cache, {4, "Dottie", "dd"});
  Modify(*Other, {2, "Robert", "r"});
  EXPECT_EQ(ErrorOf([&] { cache->ApplyCachedUpdatesToCursor(*Own); }), NORVEX_KEYORRECDELETED);
  EXPECT_EQ(Sorted(Rows(*Other)), (std::vector<TContact>{{1, "Annie", "aa"},
                                                         {2, "Robert", "r"},
                                                         {3, "Cy", "c"},
                                                         {4, "Dot", std::string(1500, 'd')}}));

  cache = Own->GetCachedUpdatesCursor();
  Modify(*cache, {1, "Ann", "a"});
  Modify(*cache, {2, "Bobby", "bb"});
  Modify(*cache, {3, "Cyrus", "cc"});
  Modify(*Other, {2, "Rob", "r"});
  TScript script{{1}};
  Answer(script);
  bool aborted = false;
  try {
    cache->ApplyCachedUpdatesToCursor(*Own);
  } catch (const EAbort&) {
    aborted = true;
  }
  EXPECT_TRUE(aborted);
  EXPECT_EQ(script.Calls.size(), 1u);
  EXPECT_EQ(Sorted(Rows(*Other)), (std::vector<TContact>{{1, "Ann", "a"},
                                                         {2, "Rob", "r"},
                                                         {3, "Cy", "c"},
                                                         {4, "Dot", std::string(1500, 'd')}}));
}

// A record skipped after its change failed is not left locked: another process locks it at once.
TEST_F(CachedUpdates, ASkippedRecordIsLockableByAnotherProcess) {
  ASSERT_EQ(Own->DatabaseManager().SessionManager().GetLockProtocol(), TLockProtocol::lpPessimistic);
  TNORVEXCursor* cache = Own->GetCachedUpdatesCursor();
  Modify(*cache, {2, "Bobby", "bb"});
  Modify(*Other, {2, "Robert", "r"});
  TScript script{{3}};
  Answer(script);
  cache->ApplyCachedUpdatesToCursor(*Own);
  ASSERT_EQ(script.Calls.size(), 1u);
  test::TOtherProcess other("cursor_helper", "norvex_cursor_");
  ASSERT_EQ(other.Run("open " + Env.Dir.Path() + " contacts").Result, 1);
  EXPECT_EQ(other.Run("reclock 2").Result, 1);
}

// Every call fills the cache again: earlier changes are dropped and the same cursor serves on.
TEST_F(CachedUpdates, ASecondPopulateDropsEarlierChanges) {
  TNORVEXCursor* cache = Own->GetCachedUpdatesCursor();
  Modify(*cache, {2, "Bobby", "bb"});
  Delete(*cache, 3);
  Append(*cache, {5, "Eve", "e"});
  Modify(*Other, {4, "Dottie", "dd"});
  EXPECT_EQ(Own->GetCachedUpdatesCursor(), cache);
  EXPECT_TRUE(CacheChanges(*cache).empty());
  const std::vector<TContact> now = {{1, "Ann", "a"}, {2, "Bob", "b"}, {3, "Cy", "c"}, {4, "Dottie", "dd"}};
  EXPECT_EQ(Rows(*cache), now);
  cache->ApplyCachedUpdatesToCursor(*Own);
  EXPECT_EQ(Rows(*Own), now);
  // A new insert after a refill takes an ID above every record's.
  Append(*cache, {6, "Fay", "f"});
  TBytes record = Goto(*cache, 6);
  EXPECT_GT(GetI32(record.data() + NORVEX_RECORD_ID_POS), 4);
}

// The cache keeps the table's indexes whose key fields it holds, its last auto-increment value, and this
// cursor's index; it is no table of the database.
TEST_F(CachedUpdates, TheCacheTakesTheStructureAndIndex) {
  Own->SetIndexName("ByName");
  TNORVEXCursor* cache = Own->GetCachedUpdatesCursor();
  EXPECT_EQ(cache->GetIndexCount(), 1);
  EXPECT_EQ(cache->IndexName(), "ByName");
  EXPECT_EQ(cache->GetLastAutoIncID(), Own->GetLastAutoIncID());
  EXPECT_TRUE(cache->Exclusive());
  EXPECT_TRUE(cache->Temporary());
  EXPECT_TRUE(cache->SuppressTriggers());
  EXPECT_EQ(cache->ErrorTableName(), "contacts");
  EXPECT_TRUE(cache->DatabaseManager().GetInMemory());
  EXPECT_NE(&cache->DatabaseManager().SessionManager(), &Own->DatabaseManager().SessionManager());
  EXPECT_EQ(Rows(*cache, 1), Initial);
}

// FreeCachedUpdates, and closing the cursor, leave no in-memory file and no session behind; so does an engine
// that frees its sessions while a cache is alive (the cache's session may go first).
TEST_F(CachedUpdates, FreeingLeavesNothingBehind) {
  TNORVEXEngineManager& engine = Env.Engine.Engine;
  auto memoryFiles = [&] {
    std::vector<std::string> names;
    engine.GetFileNames(true, "*\\*.*", {.WithPath = true, .WithExtension = true}, names);
    // The engine's lock file of the folder is no table.
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return !n.ends_with(".lck"); });
  };
  const int32_t sessions = engine.SessionManagerCount();
  Own->GetCachedUpdatesCursor();
  EXPECT_EQ(memoryFiles(), 3) << "data, index and BLOB file";
  EXPECT_EQ(engine.SessionManagerCount(), sessions + 1);
  Own->FreeCachedUpdates();
  EXPECT_EQ(memoryFiles(), 0);
  EXPECT_EQ(engine.SessionManagerCount(), sessions);
  Own->FreeCachedUpdates();  // nothing left to free

  Own->GetCachedUpdatesCursor();
  Own->CloseCursor(false);
  EXPECT_EQ(Own->CacheCursor(), nullptr);
  EXPECT_EQ(memoryFiles(), 0);
  EXPECT_EQ(engine.SessionManagerCount(), sessions);

  // A session of the engine's own, whose cursor holds a cache when the engine frees every session.
  TNORVEXSessionManager* session = nullptr;
  engine.StartSession(session);
  TNORVEXDatabaseManager* database = session->OpenDatabase("Test", Env.Dir.Path(), {});
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
  cursor->SetTableName("contacts");
  cursor->OpenCursor();
  cursor->GetCachedUpdatesCursor();
  engine.FreeSessionManagers();
  EXPECT_EQ(memoryFiles(), 0);
}

}  // namespace
}  // namespace norvex
