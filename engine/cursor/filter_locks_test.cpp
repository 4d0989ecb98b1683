// The table read lock around filter evaluation: a scan in physical order gives the lock back every k records
// so that other sessions can write, unless change detection is strict; and while a callback filter is active
// every read lock evaluates the filters again, since the callback may answer differently now.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::GetNameRow;

// The cursor's own lock, counted: the scan takes and gives back through it.
class TCountingLocks : public TNORVEXCursor::TFilterScanLocks {
 public:
  explicit TCountingLocks(TNORVEXCursor& cursor) : FCursor(cursor) {}
  bool IsReadLocked() override { return FCursor.TableIsReadLocked(); }
  void ReadLock() override {
    ++Locks;
    FCursor.InternalReadLockTable();
  }
  void ReadUnlock() override {
    ++Unlocks;
    FCursor.ReadUnlockTable();
  }
  int Locks = 0;
  int Unlocks = 0;

 private:
  TNORVEXCursor& FCursor;
};

struct TCallbackState {
  int32_t Below = 0;      // accepted: IDs below this
  int Calls = 0;
  int CallsUnlocked = 0;  // calls made while this session held no read lock (the upkeep's included)
};

bool AcceptBelow(void* clientData, TNORVEXCursor* cursor, int32_t, uint8_t* recordBuffer, int32_t) {
  auto* state = static_cast<TCallbackState*>(clientData);
  ++state->Calls;
  if (!cursor->TableIsReadLocked()) ++state->CallsUnlocked;
  return GetNameRow(*cursor, recordBuffer).ID < state->Below;
}

class FilterLocks : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    TNORVEXCursor* loader = Env.NewCursor("names", true);
    loader->OpenCursor();
    std::vector<uint8_t> record(loader->RecordSize());
    for (int32_t id = 1; id <= 1000; ++id) {
      test::PutNameRow(*loader, record.data(), {id, "n", ""});
      loader->AppendRecord(record.data(), false, true, false, false, false);
    }
    loader->Free();
    Cursor = Env.NewCursor("names");
    Cursor->OpenCursor();
  }
  std::vector<int32_t> Walk() {
    std::vector<uint8_t> record(Cursor->RecordSize());
    std::vector<int32_t> ids;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(*Cursor, record.data()).ID);
    return ids;
  }
  TNORVEXEngineManager& Engine() { return Cursor->DatabaseManager().GetEngineManager(); }
  void SetStrict(bool strict) { Cursor->DatabaseManager().SessionManager().SetStrictChangeDetection(strict); }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
};

TEST_F(FilterLocks, ScansGiveTheReadLockBackEveryKRecords) {
  struct Case {
    int16_t maxReadLockCount;
    bool candidatesOnly;  // behind a filter that passes 500 records, using its bitmap
    int releases;
  };
  const Case cases[] = {
      {100, false, 100},  // k = 10
      {1000, false, 1000},  // k = 1
      {2000, false, 1000},  // k = max(1, 0)
      {3, false, 4},        // k = 333: after 333, 666 and 999, then at the end
      {100, true, 100},     // 500 candidates, k = 5
  };
  TCountingLocks locks(*Cursor);
  Cursor->SetFilterScanLocks(&locks);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxReadLockCount) + (c.candidatesOnly ? " candidates" : " all"));
    Engine().FMaxReadLockCount = c.maxReadLockCount;
    TCallbackState state;
    state.Below = 2000;
    int32_t ahead = 0;
    if (c.candidatesOnly) {
      Cursor->AddFilter(nullptr, "ID > 500", nullptr, false, nullptr, {}, ahead);
      Cursor->ActivateFilter(ahead);
    }
    int32_t handle = 0;
    Cursor->AddFilter(&state, nullptr, nullptr, false, AcceptBelow, {.UseExisting = c.candidatesOnly}, handle);
    locks.Locks = 0;
    locks.Unlocks = 0;
    state.Calls = 0;
    Cursor->ActivateFilter(handle);
    EXPECT_GE(state.Calls, c.candidatesOnly ? 500 : 1000);
    EXPECT_EQ(locks.Unlocks, c.releases);
    // Taken again only for a record that is read: never after the last release.
    EXPECT_EQ(locks.Locks, c.releases);
    EXPECT_FALSE(Cursor->TableIsReadLocked());
    Cursor->DropFilter(0);
  }

  // Strict change detection: the activation's one read lock covers the whole evaluation.
  SetStrict(true);
  Engine().FMaxReadLockCount = 100;
  TCallbackState state;
  state.Below = 2000;
  int32_t handle = 0;
  Cursor->AddFilter(&state, nullptr, nullptr, false, AcceptBelow, {}, handle);
  locks.Locks = 0;
  locks.Unlocks = 0;
  Cursor->ActivateFilter(handle);
  EXPECT_GE(state.Calls, 1000);
  EXPECT_EQ(locks.Locks, 0);
  EXPECT_EQ(locks.Unlocks, 0);
  EXPECT_EQ(state.CallsUnlocked, 0);
  EXPECT_FALSE(Cursor->TableIsReadLocked()) << "given back at the end of the activation";
  Cursor->DropFilter(0);
  SetStrict(false);
  Cursor->SetFilterScanLocks(nullptr);
}

TEST_F(FilterLocks, TheRangeWalkGivesTheReadLockBack) {
  Cursor->SetIndexName("ByLast");
  std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
  test::PutNameRow(*Cursor, low.data(), {0, "a", ""});
  test::PutNameRow(*Cursor, high.data(), {0, "z", ""});
  Cursor->SetRange(false, low.data(), 1, high.data(), 1);
  // A filter without fields keeps the range's records without reading any: only the index walk ran.
  int32_t handle = 0;
  Cursor->AddFilter(nullptr, "1 = 1", nullptr, false, nullptr, {}, handle);
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    SetStrict(strict);
    Cursor->ReadLockTable();
    ASSERT_TRUE(Cursor->TableIsReadLocked());
    Cursor->ActivateFilter(handle);
    EXPECT_EQ(Cursor->TableIsReadLocked(), strict);
    EXPECT_EQ(Cursor->GetRecordCount(), 1000);
    Cursor->ReadUnlockTable();
    Cursor->DeactivateFilter(handle);
  }
  SetStrict(false);
  Cursor->DropFilter(0);
}

TEST_F(FilterLocks, ACallbackFilterIsEvaluatedAgainOnEveryReadLock) {
  TCallbackState state;
  state.Below = 4;
  int32_t handle = 0;
  Cursor->AddFilter(&state, nullptr, nullptr, false, AcceptBelow, {}, handle);
  Cursor->ActivateFilter(handle);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3}));

  // The table is unchanged; only the callback's answers are new.
  state.Below = 6;
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3})) << "no read lock, no refresh";
  EXPECT_FALSE(Cursor->ReadLockTable()) << "no change found in the table";
  Cursor->ReadUnlockTable();
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Cursor->GetRecordCount(), 5);

  // Under strict change detection every operation takes the read lock, and so refreshes.
  SetStrict(true);
  state.Below = 3;
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2}));
  SetStrict(false);

  // An inactive callback filter is not evaluated by a read lock.
  Cursor->DeactivateFilter(handle);
  int32_t plain = 0;
  Cursor->AddFilter(nullptr, "ID < 3", nullptr, false, nullptr, {}, plain);
  Cursor->ActivateFilter(plain);
  state.Calls = 0;
  Cursor->Refresh();
  EXPECT_EQ(state.Calls, 0);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2}));
  Cursor->DropFilter(0);
}

}  // namespace
}  // namespace norvex
