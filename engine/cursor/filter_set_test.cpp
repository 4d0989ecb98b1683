// The cursor's filter bitmap is the set of slots in use that lie in the range and pass every active filter,
// and its record count is that set's size, however the AND is started: for filters of every density (one
// record, a few, most, none), with and without a range and in physical order, after activation and after the
// cursor's own appends, changes and deletes. The expected set is worked out from the evaluator record by
// record. In physical order without filters the set is every live slot, read from the records themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/filter_optimiser_test_support.h"
#include "engine/storage/data_file.h"

namespace norvex {
namespace {

using test::BitmapSlots;
using test::EvaluatedSlots;
using test::TMixRows;

class FilterSet : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("mix", test::MixStructure(false, 0));
    Cursor = Env.NewCursor("mix");
    Cursor->OpenCursor();
    // Slots in three leaves of the bitmaps, every ninth deleted.
    Rows.Fill(*Cursor, 520);
  }

  // The live slots that pass every active filter and, with the range, hold an ID in 40 .. 450.
  std::set<int32_t> Expected(bool withRange) {
    std::set<int32_t> slots;
    for (int32_t slot = 1; slot <= Cursor->GetPhysicalRecordsUsed(); ++slot) slots.insert(slot);
    for (TNORVEXFilter* filter : Cursor->Filters()) {
      if (!filter->FIsActive) continue;
      const std::set<int32_t> passing = EvaluatedSlots(*Cursor, filter->FFilterTokens);
      std::set<int32_t> kept;
      for (int32_t slot : slots)
        if (passing.count(slot) != 0) kept.insert(slot);
      slots.swap(kept);
    }
    if (withRange) {
      std::set<int32_t> kept;
      std::vector<uint8_t> record(Cursor->RecordSize());
      for (int32_t slot : slots) {
        TNORVEXRecord* read = nullptr;
        if (!Cursor->GetRecord(slot, 1, TNORVEXReadDirection::rdNone, read, false)) continue;
        std::memcpy(record.data(), read->Buffer(), record.size());
        Cursor->PutRecord(read);
        int32_t id = 0;
        bool blank = false;
        Cursor->GetField(test::mfID, record.data(), &id, blank);
        if (id >= 40 && id <= 450) kept.insert(slot);
      }
      slots.swap(kept);
    }
    // The reads above are outside the cursor's change detection: the read lock a miss took goes again.
    while (Cursor->TableIsReadLocked()) Cursor->ReadUnlockTable();
    return slots;
  }

  void CheckSet(bool withRange, const char* step) {
    SCOPED_TRACE(step);
    const std::set<int32_t> expected = Expected(withRange);
    EXPECT_EQ(BitmapSlots(Cursor->FilterBitmap()), expected);
    EXPECT_EQ(Cursor->FilterRecordCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    // The records a walk shows are the same ones.
    std::vector<uint8_t> record(Cursor->RecordSize());
    int32_t shown = 0;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record.data()) == 0) {
      EXPECT_EQ(expected.count(Cursor->GetPhysicalRecordNumber()), 1u) << Cursor->GetPhysicalRecordNumber();
      ++shown;
    }
    EXPECT_EQ(shown, static_cast<int32_t>(expected.size()));
    while (Cursor->TableIsReadLocked()) Cursor->ReadUnlockTable();
  }

  // The slots whose records are not deleted, read from the records themselves.
  std::set<int32_t> LiveSlots() {
    std::set<int32_t> slots;
    for (int32_t slot = 1; slot <= Cursor->GetPhysicalRecordsUsed(); ++slot) {
      TNORVEXRecord* read = nullptr;
      if (!Cursor->GetRecord(slot, 1, TNORVEXReadDirection::rdNone, read, false)) continue;
      if (read->GetStatus() != NORVEX_RECORD_DELETED) slots.insert(slot);
      Cursor->PutRecord(read);
    }
    while (Cursor->TableIsReadLocked()) Cursor->ReadUnlockTable();
    return slots;
  }

  static void Append(TNORVEXCursor& cursor, int32_t id) {
    test::TRecordBytes row(cursor);
    row.I32(test::mfID, id);
    row.I32(test::mfI, 3);
    cursor.AppendRecord(row.Data(), true, true, false, false, false);
  }

  // Deletes the n-th record a forward walk of the cursor shows.
  static void DeleteShown(TNORVEXCursor& cursor, int32_t n, bool refresh) {
    std::vector<uint8_t> shown(cursor.RecordSize());
    cursor.SetToBegin();
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(cursor.GetNextRecord(shown.data()), 0);
    cursor.DeleteRecord(shown.data(), refresh);
  }

  // The cursor in physical order without filters shows the live slots, walked both ways and skipped over,
  // and counts them. With setFirst its set holds them already at the first record, before the walk drops the
  // free slots it meets from it (a cursor's own deletes without a refresh stay in it until then).
  void CheckPhysical(const char* step, bool setFirst = false) {
    SCOPED_TRACE(step);
    std::vector<uint8_t> record(Cursor->RecordSize());
    // A move first, so that another cursor's changes are picked up.
    Cursor->SetToBegin();
    std::vector<int32_t> forward;
    std::set<int32_t> set;
    while (Cursor->GetNextRecord(record.data()) == 0) {
      if (forward.empty()) set = BitmapSlots(Cursor->FilterBitmap());
      forward.push_back(Cursor->GetPhysicalRecordNumber());
    }
    const std::set<int32_t> expected = LiveSlots();
    EXPECT_EQ(forward, std::vector<int32_t>(expected.begin(), expected.end()));
    if (setFirst && !expected.empty()) {
      EXPECT_EQ(set, expected);
    }
    EXPECT_EQ(BitmapSlots(Cursor->FilterBitmap()), expected);
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    std::vector<int32_t> backward;
    Cursor->SetToEnd();
    while (Cursor->GetPriorRecord(record.data()) == 0) backward.push_back(Cursor->GetPhysicalRecordNumber());
    EXPECT_EQ(backward, std::vector<int32_t>(expected.rbegin(), expected.rend()));
    // Skips from the first record land on the live slot that many places on.
    const std::vector<int32_t> slots(expected.begin(), expected.end());
    for (int32_t skip : {1, 7, 100}) {
      if (skip >= static_cast<int32_t>(slots.size())) continue;
      Cursor->SetToBegin();
      Cursor->SkipIndexKeys(skip);
      Cursor->GetCurrentRecord(record.data(), false);
      EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), slots[static_cast<size_t>(skip)]) << skip;
    }
    while (Cursor->TableIsReadLocked()) Cursor->ReadUnlockTable();
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  TMixRows Rows{20240611u};
};

TEST_F(FilterSet, BitmapIsTheIntersectionOfTheActiveFilters) {
  struct Case {
    std::vector<const char*> filters;
    bool range;
    bool physical;
  };
  const Case cases[] = {
      {{"ID > 0"}, false, false},
      {{"ID = 77"}, false, false},
      {{"ID = 9"}, false, false},  // a deleted record: nothing passes
      {{"ID > 0", "ID = 77"}, false, false},
      {{"ID = 77", "ID > 0"}, false, false},
      {{"I < 5", "ID BETWEEN 300 AND 320", "ID > 0"}, false, false},
      {{"ID > 0", "I < 5", "S > -100"}, false, false},
      {{"ID = 77"}, true, false},
      {{"ID > 0"}, true, false},
      {{"ID BETWEEN 400 AND 510", "I < 5"}, true, false},
      {{"ID = 500"}, true, false},  // passes the filter, not the range
      {{"ID > 480", "I < 5"}, false, true},
      {{"ID > 0", "ID < 3"}, false, true},
  };
  int32_t nextID = 1001;
  for (const Case& c : cases) {
    std::string name;
    for (const char* text : c.filters) name += std::string(text) + "; ";
    SCOPED_TRACE(name + (c.range ? "range" : "") + (c.physical ? "physical" : ""));
    if (c.physical) {
      Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    } else {
      Cursor->SetIndexPos(0);
    }
    if (c.range) {
      test::TRecordBytes low(*Cursor);
      test::TRecordBytes high(*Cursor);
      low.I32(test::mfID, 40);
      high.I32(test::mfID, 450);
      Cursor->SetRange(false, low.Data(), 1, high.Data(), 1);
    }
    std::vector<int32_t> handles;
    for (const char* text : c.filters) {
      int32_t handle = 0;
      Cursor->AddFilter(nullptr, text, nullptr, false, nullptr, {}, handle);
      Cursor->ActivateFilter(handle);
      handles.push_back(handle);
    }
    CheckSet(c.range, "activated");

    // The cursor's own writes refresh the set: two appends, a change that moves a record out of most
    // filters, a delete.
    for (int32_t id : {nextID, nextID + 1}) {
      test::TRecordBytes row(*Cursor);
      row.I32(test::mfID, id);
      row.I32(test::mfI, 1);
      Cursor->AppendRecord(row.Data(), true, true, false, false, false);
    }
    nextID += 2;
    CheckSet(c.range, "appended");
    std::vector<uint8_t> record(Cursor->RecordSize());
    Cursor->SetToBegin();
    if (Cursor->GetNextRecord(record.data()) == 0 && Cursor->GetCurrentRecord(record.data(), true) == 0) {
      test::TRecordBytes row(*Cursor);
      std::memcpy(row.Data(), record.data(), record.size());
      row.I32(test::mfI, 19);
      Cursor->ModifyRecord(row.Data(), true, true, false);
      CheckSet(c.range, "changed");
    }
    Cursor->SetToBegin();
    if (Cursor->GetNextRecord(record.data()) == 0) {
      Cursor->DeleteRecord(record.data(), true);
      CheckSet(c.range, "deleted");
    }

    // One filter off: the others alone.
    if (handles.size() > 1) {
      Cursor->DeactivateFilter(handles.front());
      CheckSet(c.range, "one deactivated");
    }
    for (int32_t handle : handles) Cursor->DropFilter(handle);
    if (c.range) Cursor->ResetRange();
    if (HasFailure()) break;
  }
}

// The rows of a DELETE: a run of records deleted one after another under the cursor without a refresh each,
// the walk going on from the deleted record, up to the end of the set, so that the last steps walk back over
// deleted records to the last one shown. The set, its count, the walks and the record the cursor ends on are
// those of the records left.
TEST_F(FilterSet, ARunDeletedUnderTheCursorUpToTheEndLeavesTheRecordsLeft) {
  struct Case {
    const char* filter;  // null: none
    bool range;
    bool physical;
    int32_t from, to;  // the IDs deleted, in the walk's order
  };
  const Case cases[] = {
      {"ID BETWEEN 150 AND 190", false, false, 150, 190},  // every record of the set
      {"ID > 0", true, false, 150, 200},
      {"ID > 100", false, true, 150, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter != nullptr ? c.filter : "no filter") + (c.range ? ", range" : "") +
                 (c.physical ? ", physical" : "") + ", " + std::to_string(c.from) + " .. " +
                 std::to_string(c.to));
    // A table of its own, filled as the fixture's but smaller.
    const std::string table = "run" + std::to_string(&c - cases);
    Env.CreateTable(table, test::MixStructure(false, 0));
    Cursor = Env.NewCursor(table);
    Cursor->OpenCursor();
    TMixRows rows{20240611u};
    rows.Fill(*Cursor, 200);
    Cursor->SetIndexPos(c.physical ? NORVEX_INDEX_POS_PHYSICAL : 0);
    if (c.range) {
      test::TRecordBytes low(*Cursor);
      test::TRecordBytes high(*Cursor);
      low.I32(test::mfID, 40);
      high.I32(test::mfID, 450);
      Cursor->SetRange(false, low.Data(), 1, high.Data(), 1);
    }
    int32_t handle = 0;
    if (c.filter != nullptr) {
      Cursor->AddFilter(nullptr, c.filter, nullptr, false, nullptr, {}, handle);
      Cursor->ActivateFilter(handle);
    }
    std::vector<uint8_t> record(Cursor->RecordSize());
    auto id = [&] {
      int32_t value = 0;
      bool blank = false;
      Cursor->GetField(test::mfID, record.data(), &value, blank);
      return value;
    };
    Cursor->SetToBegin();
    int32_t deleted = 0;
    int32_t result = Cursor->GetNextRecord(record.data());
    while (result == 0 && id() < c.from) result = Cursor->GetNextRecord(record.data());
    while (result == 0 && id() <= c.to) {
      Cursor->DeleteRecord(record.data(), false);
      ++deleted;
      result = Cursor->GetNextRecord(record.data());
    }
    EXPECT_NE(result, 0);  // the run reached the end of the set
    EXPECT_GT(deleted, 20);
    const std::set<int32_t> left = Expected(c.range);
    // The cursor stands past the last record shown: the prior one is it.
    if (!left.empty()) {
      ASSERT_EQ(Cursor->GetPriorRecord(record.data()), 0);
      if (c.physical) {
        EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), *left.rbegin());
      }
      EXPECT_LT(id(), c.from);
    }
    // The set is what a refresh gives now (records deleted without a refresh that no step visited stay in it
    // until then, as before), and so is its count unless a range caps it at the table's count, which the
    // deletes lowered.
    const std::set<int32_t> kept = BitmapSlots(Cursor->FilterBitmap());
    const int32_t count = Cursor->FilterRecordCount();
    Cursor->RebuildFilterBitmap();
    EXPECT_EQ(BitmapSlots(Cursor->FilterBitmap()), kept);
    if (!c.range) {
      EXPECT_EQ(Cursor->FilterRecordCount(), count);
    }
    for (int32_t slot : left) EXPECT_EQ(kept.count(slot), 1u) << slot;
    // A walk shows the records left, in order.
    std::vector<int32_t> shown;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record.data()) == 0) shown.push_back(Cursor->GetPhysicalRecordNumber());
    if (c.physical) {
      EXPECT_EQ(shown, std::vector<int32_t>(left.begin(), left.end()));
    } else {
      EXPECT_EQ(std::set<int32_t>(shown.begin(), shown.end()), left);
      EXPECT_EQ(shown.size(), left.size());
    }
    while (Cursor->TableIsReadLocked()) Cursor->ReadUnlockTable();
    if (HasFailure()) break;
  }
}

// Physical order without filters, through the cursor's own appends (into free slots first, then new ones),
// deletes with and without a refresh, a transaction of them rolled back, another cursor's appends and
// deletes, and deletes by another session of this process and by another process, which this one picks up
// when it next moves. After each step the set, its count and walks both ways, skips included, show the live
// slots.
TEST_F(FilterSet, PhysicalOrderWithoutFiltersShowsEveryLiveSlot) {
  Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  TNORVEXCursor* other = Env.NewCursor("mix");
  other->OpenCursor();
  other->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  test::TTestEngine
      second;  // another session: a table manager of its own, which learns of changes by the stamp
  TNORVEXDatabaseManager* secondDatabase = second.Session.OpenDatabase("Test", Env.Dir.Path(), {});
  test::TOtherProcess process("cursor_helper", "norvex_cursor_");
  // Another table manager's changes are learnt at the next table lock, whatever the cache holds.
  auto learn = [&] {
    Cursor->ReadLockTable();
    Cursor->ReadUnlockTable();
  };

  struct Step {
    const char* name;
    std::function<void()> action;
  };
  int32_t nextID = 2001;
  const Step steps[] = {
      {"filled, every ninth deleted", [] {}},
      {"own appends into the free slots and past them",
       [&] {
         for (int32_t i = 0; i < 70; ++i) Append(*Cursor, nextID++);
       }},
      {"own deletes with a refresh",
       [&] {
         for (int32_t n : {1, 5, 40}) DeleteShown(*Cursor, n, true);
       }},
      {"own deletes without a refresh",
       [&] {
         for (int32_t n : {2, 9}) DeleteShown(*Cursor, n, false);
       }},
      {"another cursor's appends",
       [&] {
         for (int32_t i = 0; i < 5; ++i) Append(*other, nextID++);
       }},
      {"another cursor's deletes",
       [&] {
         for (int32_t n : {1, 3}) DeleteShown(*other, n, true);
       }},
      {"own append after the other's deletes", [&] { Append(*Cursor, nextID++); }},
      {"another session's deletes",
       [&] {
         TNORVEXCursor* elsewhere = TNORVEXCursor::Create(*secondDatabase);
         elsewhere->SetTableName("mix");
         elsewhere->OpenCursor();
         for (int32_t n : {3, 12, 60}) DeleteShown(*elsewhere, n, true);
         elsewhere->Free();
         learn();
       }},
      {"own appends after the other session's deletes",
       [&] {
         for (int32_t i = 0; i < 2; ++i) Append(*Cursor, nextID++);
       }},
      {"own deletes and appends in a transaction, rolled back",
       [&] {
         Env.Database->StartTransaction(false, nullptr);
         for (int32_t n : {2, 30, 31}) DeleteShown(*Cursor, n, true);
         for (int32_t i = 0; i < 4; ++i) Append(*Cursor, nextID++);  // the freed slots, then a new one
         CheckPhysical("inside the transaction");
         Env.Database->RollbackTransaction(false);
       }},
      {"own append after the rollback", [&] { Append(*Cursor, nextID++); }},
      {"another process's deletes",
       [&] {
         const std::set<int32_t> slots = LiveSlots();
         ASSERT_EQ(process.Result("open " + Env.Dir.Path() + " mix"), 1);
         for (int32_t n : {4, 25, 200}) {
           const int32_t slot = *std::next(slots.begin(), n);
           ASSERT_EQ(process.Result("go " + std::to_string(slot)), 0);
           ASSERT_EQ(process.Result("delete"), 1);
         }
         learn();
       }},
      {"own appends after the other process's deletes",
       [&] {
         for (int32_t i = 0; i < 2; ++i) Append(*Cursor, nextID++);
       }},
  };
  for (const Step& step : steps) {
    step.action();
    while (other->TableIsReadLocked()) other->ReadUnlockTable();
    CheckPhysical(step.name);
    if (HasFailure()) break;
  }
}

// A cursor in physical order follows the free slots another cursor of the same table manager frees and takes
// between its moves, from what its set held at its last move: after a few changes, after a run of them longer
// than the table manager keeps for that, after moves in index order, and after its set held a filter's bits.
TEST_F(FilterSet, ASecondCursorFollowsTheFreeSlotsChangedBetweenItsMoves) {
  Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  TNORVEXCursor* writer = Env.NewCursor("mix");
  writer->OpenCursor();
  std::mt19937 random(20261216u);
  int32_t nextID = 5001;
  // Deletes among the first spread records shown, then appends into the slots freed first.
  auto change = [&](int32_t deletes, int32_t appends, int32_t spread = 100) {
    for (int32_t i = 0; i < deletes; ++i) {
      const int32_t shown = std::min(writer->GetRecordCount(), spread);
      DeleteShown(*writer, std::uniform_int_distribution<int32_t>(1, shown)(random), true);
    }
    for (int32_t i = 0; i < appends; ++i) Append(*writer, nextID++);
    while (writer->TableIsReadLocked()) writer->ReadUnlockTable();
  };
  CheckPhysical("filled", true);
  for (int32_t round = 0; round < 10 && !HasFailure(); ++round) {
    std::uniform_int_distribution<int32_t> few(0, 6);
    change(few(random), few(random));
    CheckPhysical(("a few changes, round " + std::to_string(round)).c_str(), true);
  }
  // 120 slots freed and taken between two moves, then 280 (more than the changes kept).
  change(60, 60, 3);
  CheckPhysical("120 changes", true);
  change(140, 140, 3);
  CheckPhysical("280 changes", true);
  // Moves in index order leave the set as it was; changes after them still count.
  change(3, 2);
  Cursor->SetIndexPos(0);
  Cursor->SetToBegin();
  change(2, 4);
  Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  CheckPhysical("after index order", true);
  // A filter's bits in the set: what the set holds once the filter is gone is the free slots again.
  int32_t handle = 0;
  Cursor->AddFilter(nullptr, "ID > 100", nullptr, false, nullptr, {}, handle);
  Cursor->ActivateFilter(handle);
  change(2, 1);
  Cursor->SetToBegin();
  change(1, 3);
  Cursor->DropFilter(handle);
  change(2, 2);
  CheckPhysical("after a filter", true);
}

// With one filter active the set is that filter's own result. Another cursor's deletes of passing records are
// met by the walk, which leaves them out and counts them off, in physical order and in an index's; a filter
// dropped while the cursor stands on one of its records leaves the cursor walking the table, and the next
// filter's set is its own again.
TEST_F(FilterSet, OneFilterSetFollowsAnotherCursorsDeletesAndItsDrop) {
  TNORVEXCursor* writer = Env.NewCursor("mix");
  writer->OpenCursor();
  std::vector<uint8_t> record(Cursor->RecordSize());
  for (const int32_t indexPos : {int32_t{NORVEX_INDEX_POS_PHYSICAL}, int32_t{0}}) {
    SCOPED_TRACE(indexPos == 0 ? "index order" : "physical order");
    Cursor->SetIndexPos(indexPos);
    int32_t handle = 0;
    Cursor->AddFilter(nullptr, "ID BETWEEN 100 AND 300", nullptr, false, nullptr, {}, handle);
    Cursor->ActivateFilter(handle);
    CheckSet(false, "activated");
    // The writer deletes every fifth record its walk of the same records shows.
    int32_t writerHandle = 0;
    writer->AddFilter(nullptr, "ID BETWEEN 100 AND 300", nullptr, false, nullptr, {}, writerHandle);
    writer->ActivateFilter(writerHandle);
    for (int32_t n = writer->GetRecordCount(); n >= 1; n -= 5) DeleteShown(*writer, n, true);
    writer->DropFilter(writerHandle);
    while (writer->TableIsReadLocked()) writer->ReadUnlockTable();
    const std::set<int32_t> expected = Expected(false);
    std::set<int32_t> shown;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record.data()) == 0) shown.insert(Cursor->GetPhysicalRecordNumber());
    EXPECT_EQ(shown, expected);
    if (indexPos != 0) {
      // Every deleted slot was met and counted off.
      EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    }
    // Dropped while the cursor stands on its first record: the walk goes on over the whole table.
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetNextRecord(record.data()), 0);
    const int32_t standing = Cursor->GetPhysicalRecordNumber();
    Cursor->DropFilter(handle);
    Cursor->GetCurrentRecord(record.data(), false);
    EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), standing);
    int32_t all = 0;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record.data()) == 0) ++all;
    EXPECT_EQ(all, static_cast<int32_t>(LiveSlots().size()));
    Cursor->AddFilter(nullptr, "ID > 400", nullptr, false, nullptr, {}, handle);
    Cursor->ActivateFilter(handle);
    CheckSet(false, "the next filter");
    Cursor->DropFilter(handle);
    while (Cursor->TableIsReadLocked()) Cursor->ReadUnlockTable();
    if (HasFailure()) break;
  }
}

// Physical order keeps its free slots as slots are freed and taken, not by reading the free chain back at
// every refresh: appends through a cursor in physical order read as many data blocks with two thousand free
// slots, far more than its data cache holds, as with none.
TEST(FreeSlotsInPhysicalOrder, AppendsReadAsMuchWithManyFreeSlotsAsWithNone) {
  constexpr int32_t kRows = 3000;
  constexpr int32_t kAppends = 5;
  auto appendReads = [](int32_t freeing, int64_t& reads) {
    test::TCursorEnvironment env;
    TNORVEXTableStructure s;
    s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Pad", NORVEX_STRING, 120)};
    s.Indexes[0].KeyFields[0] = 1;
    s.Indexes[0].KeyUnique = true;
    env.CreateTable("t", s);
    // Filled and thinned out by an exclusive cursor: two slots of every three freed, each found by its slot.
    TNORVEXCursor* cursor = env.NewCursor("t", true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    auto append = [&](int32_t id, bool flush) {
      cursor->InitRecord(record.data());
      cursor->PutField(1, record.data(), &id, false, false);
      cursor->PutField(2, record.data(), "padding", false, false);
      cursor->AppendRecord(record.data(), flush, flush, !flush, false, false);
    };
    for (int32_t id = 1; id <= kRows; ++id) append(id, false);
    int32_t freed = 0;
    for (int32_t slot = 1; freed < freeing; ++slot) {
      if (slot % 3 == 0) continue;
      cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      cursor->SetCurrentRecord(slot);
      ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
      cursor->DeleteRecord(record.data(), false);
      ++freed;
    }
    cursor->FlushBuffers(true, false, true, true, false);
    cursor->Free();
    cursor = env.NewCursor("t");
    cursor->OpenCursor();
    cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);  // the free chain read once
    EXPECT_EQ(cursor->GetRecordCount(), kRows - freeing);
    const TNORVEXDataFile& file = cursor->TableManager()->DataFile();
    const int32_t before = file.Reads();
    for (int32_t i = 1; i <= kAppends; ++i) append(kRows + i, true);
    reads = file.Reads() - before;
    EXPECT_EQ(cursor->GetRecordCount(), kRows - freeing + kAppends);
    cursor->Free();
  };
  int64_t none = 0;
  int64_t many = 0;
  appendReads(0, none);
  appendReads(2000, many);
  EXPECT_LE(many, none + kAppends) << "at most the free slots taken are read";
}

}  // namespace
}  // namespace norvex
