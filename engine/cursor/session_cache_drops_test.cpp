// A commit by one session of a process costs the other sessions only the blocks it wrote: their caches keep
// the other blocks, and every session still reads what was committed last. A change by another process, of
// which this process knows nothing, drops the whole cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::GetPerson;
using test::PutPerson;
using test::TCursorEnvironment;
using test::TOtherProcess;

constexpr int32_t kRows = 40;

class SessionCacheDrops : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("people", test::PeopleStructure());
    TNORVEXCursor* filler = Env.NewCursor("people");
    filler->OpenCursor();
    std::vector<uint8_t> record(filler->RecordSize());
    for (int32_t slot = 1; slot <= kRows; ++slot) {
      PutPerson(*filler, record.data(), {slot, "P" + std::to_string(slot), "D", slot, 0});
      filler->AppendRecord(record.data(), false, true, false, false, false);
    }
    filler->Free();
    Writer = Env.NewCursor("people");
    Writer->OpenCursor();
    Reader = TNORVEXCursor::Create(*ReaderSession.OpenDatabase("Other", Env.Dir.Path(), {}));
    Reader->SetTableName("people");
    Reader->OpenCursor();
  }
  void TearDown() override {
    Reader->Free();
    Writer->Free();
  }

  // The reader's counters of every row, read in ID order (each row then cached). A read that hits the cache
  // looks for no change: the caller refreshes first.
  std::vector<int32_t> ReadCounters() {
    std::vector<uint8_t> record(Reader->RecordSize());
    std::vector<int32_t> counters;
    Reader->SetIndexName("ByID");
    Reader->SetToBegin();
    while (Reader->GetNextRecord(record.data()) == 0) counters.push_back(GetPerson(*Reader, record.data()).Counter);
    return counters;
  }
  // Sets the counter of the row in the slot through the writer session.
  void SetCounter(int32_t slot, int32_t value) {
    std::vector<uint8_t> record(Writer->RecordSize());
    Writer->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Writer->SetCurrentRecord(slot);
    ASSERT_EQ(Writer->GetCurrentRecord(record.data(), false), 0);
    ASSERT_EQ(Writer->GetCurrentRecord(record.data(), true), 0);
    Writer->PutField(5, record.data(), &value, false, false);
    Writer->ModifyRecord(record.data(), true, false, false);
  }
  // The change detection of the reader's table under its read lock, as a cache miss makes it, without the
  // cursor's own refresh (which reads its current record, and that record's neighbours, again).
  void Detect() {
    Reader->TableManager()->ReadLockTable();
    Reader->TableManager()->ReadUnlockTable();
  }
  bool ReaderHolds(int32_t slot) const { return Reader->TableManager()->HoldsRecord(slot); }

  TCursorEnvironment Env;
  TNORVEXSessionManager ReaderSession{&Env.Engine.Engine};
  TNORVEXCursor* Writer = nullptr;
  TNORVEXCursor* Reader = nullptr;
};

TEST_F(SessionCacheDrops, AnotherSessionsCommitDropsOnlyTheBlocksItWrote) {
  struct Case {
    const char* what;
    std::vector<int32_t> slots;  // changed, with counter 100 + slot
    bool transaction;            // all in one database transaction
  };
  const Case cases[] = {
      {"one row posted", {5}, false},
      {"rows posted one after another", {3, 9, 30}, false},
      {"rows of one transaction", {12, 13, 40}, true},
  };
  int32_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    std::vector<int32_t> expected = ReadCounters();
    ASSERT_EQ(expected.size(), static_cast<size_t>(kRows));
    if (c.transaction) Env.Database->StartTransaction(true, nullptr);
    for (const int32_t slot : c.slots) {
      SetCounter(slot, 100 * round + slot);
      expected[static_cast<size_t>(slot - 1)] = 100 * round + slot;
    }
    if (c.transaction) Env.Database->CommitTransaction(false, true, true);
    Detect();
    for (int32_t slot = 1; slot <= kRows; ++slot) {
      const bool written = std::find(c.slots.begin(), c.slots.end(), slot) != c.slots.end();
      EXPECT_EQ(ReaderHolds(slot), !written) << "slot " << slot;
    }
    EXPECT_EQ(ReadCounters(), expected);
  }
}

TEST_F(SessionCacheDrops, AChangeByAnotherProcessDropsTheWholeCache) {
  TOtherProcess other{"cursor_helper", "norvex_cursor_"};
  ASSERT_EQ(other.Result("open " + Env.Dir.Path() + " people"), 1);
  // A commit of this process first, so that the write log has an entry the other process's write follows.
  std::vector<int32_t> expected = ReadCounters();
  SetCounter(2, 7);
  expected[1] = 7;
  Reader->Refresh();
  EXPECT_EQ(ReadCounters(), expected);
  ASSERT_EQ(other.Result("go 6"), 0);
  ASSERT_EQ(other.Result("edit"), 0);
  ASSERT_EQ(other.Result("set 5 66"), 1);
  ASSERT_EQ(other.Result("post"), 1);
  expected[5] = 66;
  Detect();
  for (int32_t slot = 1; slot <= kRows; ++slot) EXPECT_FALSE(ReaderHolds(slot)) << "slot " << slot;
  EXPECT_EQ(ReadCounters(), expected);
  // The writer session, whose cache the other process's write made stale as well, reads it too.
  SetCounter(3, 8);
  expected[2] = 8;
  Reader->Refresh();
  EXPECT_EQ(ReadCounters(), expected);
}

}  // namespace
}  // namespace norvex
