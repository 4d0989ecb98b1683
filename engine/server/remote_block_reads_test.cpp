#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/remote_client_cursor_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::TNameRow;

constexpr int32_t kRows = 10000;

// The names table's fields with the primary index alone (on ID).
TNORVEXTableStructure PrimaryOnly() {
  TNORVEXTableStructure s = test::NamesStructure(4096);
  for (int i = 1; i <= s.IndexCount; ++i) s.Indexes[i] = {};
  s.IndexCount = 0;
  return s;
}

// IDs 10, 20, .. 10 * kRows; the gaps take rows inserted later.
std::vector<TNameRow> ManyRows() {
  std::vector<TNameRow> rows;
  rows.reserve(kRows);
  for (int32_t i = 1; i <= kRows; ++i) rows.push_back({10 * i, "L" + std::to_string(i % 997), "F"});
  return rows;
}

// A remote cursor reading many records per request, a remote cursor of another session that changes rows, and
// a local cursor on the served files as the reference.
class RemoteBlockReads : public test::TRemoteClientCursorTest {
 protected:
  void Start() {
    WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", ManyRows(), PrimaryOnly()); });
    StartServer();
    Reader = NewCursor(Connect(), "Names");
    Reader->OpenCursor();
    Writer = NewCursor(Connect(), "Names");
    Writer->OpenCursor();
    LocalDatabase = Local.Session.OpenDatabase("x", Sales.string(), {});
    Reference = TNORVEXCursor::Create(*LocalDatabase);
    Reference->SetTableName("Names");
    Reference->OpenCursor();
  }
  void TearDown() override {
    if (Reference != nullptr) Reference->Free();
    if (LocalDatabase != nullptr) Local.Session.CloseDatabase(LocalDatabase, false);
    TRemoteClientCursorTest::TearDown();
  }

  // The writer finds the row; false when there is none.
  bool WriterFinds(int32_t id, std::vector<uint8_t>& record) {
    record.assign(Writer->RecordSize(), 0);
    std::vector<uint8_t> key(Writer->RecordSize(), 0);
    Writer->InitRecord(key.data());
    Writer->PutField(1, key.data(), &id, false, false);
    return Writer->Find(false, key.data(), 1, false, 0, record.data());
  }
  void Delete(int32_t id) {
    std::vector<uint8_t> record;
    ASSERT_TRUE(WriterFinds(id, record)) << id;
    Writer->DeleteRecord(record.data(), false);
  }
  void Insert(int32_t id) { test::AppendNameRow(*Writer, {id, "New" + std::to_string(id), "N"}); }
  void Rename(int32_t id, const std::string& last) {
    std::vector<uint8_t> record;
    ASSERT_TRUE(WriterFinds(id, record)) << id;
    TNameRow row = GetNameRow(*Writer, record.data());
    row.Last = last;
    test::PutNameRow(*Writer, record.data(), row);
    Writer->ModifyRecord(record.data(), true, false, false);
  }

  // Both cursors to the row of the key (or the next one).
  static void Seek(TNORVEXCursor& cursor, int32_t id) {
    std::vector<uint8_t> key(cursor.RecordSize(), 0);
    cursor.InitRecord(key.data());
    cursor.PutField(1, key.data(), &id, false, false);
    cursor.Find(false, key.data(), 1, true, 0, nullptr);
  }
  // One move of a cursor: its result and the row reached.
  struct TMove {
    int32_t Result = 0;
    TNameRow Row;
    bool operator==(const TMove& o) const {
      return Result == o.Result && Row.ID == o.Row.ID && Row.Last == o.Row.Last && Row.First == o.Row.First;
    }
  };
  static TMove Step(TNORVEXCursor& cursor, bool forward) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    TMove move;
    move.Result = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
    if (move.Result == 0) move.Row = GetNameRow(cursor, record.data());
    return move;
  }
  // steps moves of both cursors, every move alike; the last move of the local cursor.
  TMove WalkBoth(bool forward, int32_t steps, const std::string& what) {
    TMove last;
    for (int32_t i = 0; i < steps; ++i) {
      const TMove reference = Step(*Reference, forward);
      const TMove remote = Step(*Reader, forward);
      EXPECT_EQ(remote, reference) << what << ", move " << i << ": remote " << remote.Result << " ID "
                                   << remote.Row.ID << ", local " << reference.Result << " ID "
                                   << reference.Row.ID;
      if (!(remote == reference)) ++Mismatches;
      last = reference;
      if (reference.Result != 0 || Mismatches > 0) break;
    }
    return last;
  }

  int32_t Mismatches = 0;
  test::TTestEngine Local;
  TNORVEXDatabaseManager* LocalDatabase = nullptr;
  TNORVEXCursor* Reference = nullptr;
  TNORVEXCursor* Reader = nullptr;
  TNORVEXCursor* Writer = nullptr;
};

// Forward and backward over all rows, then seeks and walks both ways, with rows deleted, inserted and changed by
// the other session between the walks: the remote cursor, at each read size, sees what the local cursor sees.
TEST_F(RemoteBlockReads, WalksSeeWhatALocalCursorSees) {
  Start();
  for (const int32_t readSize : {250, 6000}) {
    SCOPED_TRACE("records per read " + std::to_string(readSize));
    Reader->SetRecordsToRead(readSize);
    Reader->SetToBegin();
    Reference->SetToBegin();
    WalkBoth(true, kRows + 5, "forward from the beginning");
    Reader->SetToEnd();
    Reference->SetToEnd();
    WalkBoth(false, kRows + 5, "backward from the end");
    if (HasFatalFailure()) return;
  }
  std::mt19937 random(108);
  std::uniform_int_distribution<int32_t> anyRow(1, kRows);
  std::uniform_int_distribution<int32_t> length(1, 200);
  std::set<int32_t> deleted;
  // A row of the loaded ones that is still there.
  const auto present = [&](int32_t id) {
    while (deleted.count(id) != 0) id = id % (10 * kRows) + 10;
    return id;
  };
  for (int32_t walk = 0; walk < 12 && Mismatches == 0; ++walk) {
    const int32_t readSizes[] = {250, 1, 33, 250};
    Reader->SetRecordsToRead(readSizes[walk % 4]);
    // Between walks the other session changes rows around where the walks go.
    const int32_t at = present(10 * anyRow(random));
    deleted.insert(at);
    Delete(at);
    Insert(at + 5 + walk % 3);
    Rename(present(10 * anyRow(random)), "Renamed" + std::to_string(walk));
    if (HasFatalFailure()) return;
    const int32_t target = 10 * anyRow(random) - 3;
    Seek(*Reader, target);
    Seek(*Reference, target);
    const bool forward = walk % 3 != 1;
    const std::string what = "walk " + std::to_string(walk) + " from " + std::to_string(target);
    const TMove last = WalkBoth(forward, length(random), what + ", first way");
    // Before the walk turns (the turn sends a new request) the other session deletes a row just behind the
    // reader, or the row it stands on.
    if (last.Result == 0) {
      const int32_t near = walk % 2 == 0 ? last.Row.ID : last.Row.ID / 10 * 10 + (forward ? -20 : 20);
      if (near >= 10 && near <= 10 * kRows && deleted.insert(near).second) Delete(near);
    }
    WalkBoth(!forward, length(random), what + ", back");
    if (HasFatalFailure()) return;
  }
}

// The reader walks onto a row with a block read, the other session deletes that row, and the reader turns: its
// next request starts from a gone row, and it gets the row next to it the way it now reads, as the local
// cursor does, wherever in the index the row was.
TEST_F(RemoteBlockReads, ATurnFromADeletedRowGetsTheRowBesideIt) {
  Start();
  Reader->SetRecordsToRead(40);
  for (int32_t i = 0; i < 80 && Mismatches == 0; ++i) {
    const bool forward = i % 2 == 0;
    const int32_t from = 10 * (20 + (i * 997) % (kRows - 40));
    Seek(*Reader, from);
    Seek(*Reference, from);
    const TMove last = WalkBoth(forward, 3, "case " + std::to_string(i) + ", onto the row");
    ASSERT_EQ(last.Result, 0);
    Delete(last.Row.ID);
    WalkBoth(!forward, 2, "case " + std::to_string(i) + " from deleted " + std::to_string(last.Row.ID));
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(Mismatches, 0);
}

// Rows another session deleted before a read never come back from it, whether the read starts the walk or
// continues it past the records the previous read brought.
TEST_F(RemoteBlockReads, ABlockNeverHoldsARowDeletedBeforeTheRead) {
  Start();
  Reader->SetRecordsToRead(500);
  std::set<int32_t> gone;
  for (int32_t id = 30; id <= 900; id += 30) gone.insert(id);  // inside the first read
  for (int32_t id = 7010; id <= 7990; id += 70) gone.insert(id);  // beyond it
  for (int32_t id : gone)
    if (id < 7000) Delete(id);
  Reader->SetToBegin();
  std::vector<uint8_t> record(Reader->RecordSize(), 0);
  int32_t seen = 0;
  int32_t expected = 10;
  while (Reader->GetNextRecord(record.data()) == 0) {
    const int32_t id = GetNameRow(*Reader, record.data()).ID;
    while (gone.count(expected) != 0) expected += 10;
    ASSERT_EQ(id, expected) << "after " << seen << " rows";
    expected += 10;
    // The first read brought rows up to about 5300: the rest are deleted before a later read.
    if (++seen == 1)
      for (int32_t later : gone)
        if (later > 7000) Delete(later);
  }
  EXPECT_EQ(seen, kRows - static_cast<int32_t>(gone.size()));
}

}  // namespace
}  // namespace norvex
