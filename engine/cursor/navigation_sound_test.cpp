// Where moves must stay right although the obvious reading would not: free slots in physical order, the
// cursor's own writes behind its page copy, indexes without key statistics, the read lock of a move, and the
// read-ahead a physical scan asks for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/lock_layout.h"

namespace norvex {
namespace {

using test::AppendNameRow;
using test::GetNameRow;
using test::TCursorEnvironment;
using test::TNameRow;

// Each test gets its own environment with an empty "names" table. Record is one scratch buffer
// shared by the helpers: Walk, WalkBack and Delete overwrite it, so a test must not expect a row
// to stay in it across those calls.
class NavigationSound : public ::testing::Test {
 public:
  void SetUp() override { Env.CreateTable("names", test::NamesStructure()); }
  // Sizes Record to the open table, so it has to run before a helper reads through Record.data().
  // A second cursor on the same table can be opened without it, because its record size is the
  // same.
  TNORVEXCursor* Open() {
    TNORVEXCursor* cursor = Env.NewCursor("names");
    cursor->OpenCursor();
    Record.assign(cursor->RecordSize(), 0);
    return cursor;
  }
  // SetToBegin stands before the first record, so the first next move delivers that one rather
  // than the second. The cursor is left at the end, not where it stood before.
  std::vector<int32_t> Walk(TNORVEXCursor& cursor) {
    std::vector<int32_t> ids;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(Record.data()) == 0) ids.push_back(GetNameRow(cursor, Record.data()).ID);
    return ids;
  }
  // Inserting each ID at the front turns the backward walk into ascending order, so the result can
  // be compared with the same list as Walk.
  std::vector<int32_t> WalkBack(TNORVEXCursor& cursor) {
    std::vector<int32_t> ids;
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(Record.data()) == 0) ids.insert(ids.begin(), GetNameRow(cursor, Record.data()).ID);
    return ids;
  }
  // Deletes the record with the ID through the cursor, found along its primary index.
  void Delete(TNORVEXCursor& cursor, int32_t id, bool refreshFilter) {
    // The search runs along index 0 whatever order the cursor is in; the order saved here comes
    // back before the delete, so the delete happens in the order under test.
    const uint8_t saved = cursor.IndexPos();
    cursor.SetIndexPos(0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(Record.data()) == 0) {
      if (GetNameRow(cursor, Record.data()).ID != id) continue;
      cursor.SetIndexPos(saved);
      // Loads the row again after the change of index, which also checks that the cursor still
      // stands on the record found. A failing ASSERT or FAIL leaves only this helper, and the test
      // goes on.
      ASSERT_EQ(cursor.GetCurrentRecord(Record.data(), false), 0);
      cursor.DeleteRecord(Record.data(), refreshFilter);
      return;
    }
    FAIL() << "no record " << id;
  }

  TCursorEnvironment Env;
  std::vector<uint8_t> Record;
};

// The IDs are appended in order to a new table, so ID n sits in slot n until a slot is freed.
// Deleting 3 and 7 leaves 8 of 10 to show.
TEST_F(NavigationSound, PhysicalOrderNeverShowsAFreeSlotAndCountsWhatItShows) {
  TNORVEXCursor* cursor = Open();
  for (int32_t id = 1; id <= 10; ++id) AppendNameRow(*cursor, {id, "n" + std::to_string(id), ""});
  Delete(*cursor, 3, true);
  Delete(*cursor, 7, true);
  cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  const std::vector<int32_t> live = {1, 2, 4, 5, 6, 8, 9, 10};
  EXPECT_EQ(Walk(*cursor), live);
  EXPECT_EQ(WalkBack(*cursor), live);
  EXPECT_EQ(cursor->GetRecordCount(), 8);

  // A fresh cursor in physical order builds its set from the free chain.
  TNORVEXCursor* second = Env.NewCursor("names");
  second->OpenCursor();
  second->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  EXPECT_EQ(Walk(*second), live);
  EXPECT_EQ(second->GetRecordCount(), 8);
  cursor->GotoPhysicalRecordNumber(3);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4) << "a free slot moves to the next one shown";

  // Deleted by another process: seen after a refresh, gone from the walk and the count.
  {
    // The child process deletes ID 5, so this process learns of it only by looking at the table
    // again; the expected count falls from 8 to 7.
    test::TOtherProcess child("cursor_helper", "norvex_cursor_");
    ASSERT_EQ(child.Run("namesdelete " + Env.Dir.Path() + " names 5").Result, 1);
  }
  cursor->Refresh();
  EXPECT_EQ(cursor->GetRecordCount(), 7);
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{1, 2, 4, 6, 8, 9, 10}));

  // Deleted by a cursor of this process while this one stands on it: no move delivers it again.
  cursor->SetToRecordNumber(4);  // the fourth slot shown: ID 6 (physical order numbers no records)
  ASSERT_EQ(cursor->GetCurrentRecord(Record.data(), false), 0);
  ASSERT_EQ(GetNameRow(*cursor, Record.data()).ID, 6);
  // Delete loads ID 6 into the shared Record through the other cursor, so the prior move below has
  // to replace it with another row. Which row that is stays open; only ID 6 is ruled out.
  Delete(*second, 6, true);
  EXPECT_EQ(cursor->GetPriorRecord(Record.data()), 0);
  EXPECT_NE(GetNameRow(*cursor, Record.data()).ID, 6);
  // No Refresh comes before this count: a delete by a cursor of the same process has to show at
  // once, 7 becoming 6.
  EXPECT_EQ(cursor->GetRecordCount(), 6);
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{1, 2, 4, 8, 9, 10}));
}

TEST_F(NavigationSound, OwnWritesWithoutRefreshStepFromTheOldKey) {
  for (int32_t rows : {6, 400}) {
    for (bool modify : {false, true}) {
      SCOPED_TRACE(std::to_string(rows) + (modify ? " rows, modified" : " rows, deleted"));
      // Every round builds its own table, so no round sees the rows or moved keys of another. The
      // fixture's Env is not used, and Record is sized by hand because Open is not called.
      TCursorEnvironment env;
      env.CreateTable("names", test::NamesStructure());
      TNORVEXCursor* cursor = env.NewCursor("names");
      cursor->OpenCursor();
      Record.assign(cursor->RecordSize(), 0);
      // Last names K0000, K0001, ...: the key order is the ID order.
      auto last = [](int32_t i) {
        // Adding 10000 pads the number with zeros: 7 gives "10007" and then "K0007". Without the
        // padding K10 would sort before K9 and the IDs would no longer follow the key order.
        std::string text = std::to_string(10000 + i);
        return "K" + text.substr(1);
      };
      for (int32_t i = 0; i < rows; ++i) AppendNameRow(*cursor, {i, last(i), ""});
      cursor->SetIndexName("ByLast");
      // IDs start at 0 and record numbers at 1, hence at + 1 below. With 6 rows this is ID 3, with
      // 400 rows ID 200.
      const int32_t at = rows / 2;
      ASSERT_TRUE(cursor->SetToRecordNumber(at + 1));
      ASSERT_EQ(cursor->GetCurrentRecord(Record.data(), false), 0);
      ASSERT_EQ(GetNameRow(*cursor, Record.data()).ID, at);
      if (modify) {
        ASSERT_EQ(cursor->GetCurrentRecord(Record.data(), true), 0);  // the edit starts
        // The key moves forward, behind the next two.
        const std::string moved = last(at + 2) + "x";
        // With 6 rows ID 3 moves from K0003 to K0005x, behind every other key. A step from the new
        // key would meet the end at once instead of delivering ID 4.
        cursor->PutField(2, Record.data(), moved.c_str(), false, false);
        cursor->ModifyRecord(Record.data(), true, false, false);
      } else {
        cursor->DeleteRecord(Record.data(), false);
      }
      std::vector<uint8_t> next(cursor->RecordSize());
      ASSERT_EQ(cursor->GetNextRecord(next.data()), 0);
      EXPECT_EQ(GetNameRow(*cursor, next.data()).ID, at + 1) << "the successor of the old key";
      // The moved record is met a second time, since the walk now reaches its new key: with 6 rows
      // the moves deliver 4, 5 and then 3.
      if (modify) {
        ASSERT_EQ(cursor->GetNextRecord(next.data()), 0);
        EXPECT_EQ(GetNameRow(*cursor, next.data()).ID, at + 2);
        ASSERT_EQ(cursor->GetNextRecord(next.data()), 0);
        EXPECT_EQ(GetNameRow(*cursor, next.data()).ID, at) << "the moved record in its new place";
      }
    }
  }
}

TEST_F(NavigationSound, OwnDeleteWithoutRefreshStepsBackFromTheOldKey) {
  TNORVEXCursor* cursor = Open();
  for (int32_t i = 0; i < 6; ++i) AppendNameRow(*cursor, {i, std::string(1, static_cast<char>('A' + i)), ""});
  cursor->SetIndexName("ByLast");
  // Record 3 is last name C with ID 2. Once it is deleted, the step back from the old key C has to
  // deliver B, which is ID 1.
  ASSERT_TRUE(cursor->SetToRecordNumber(3));
  ASSERT_EQ(cursor->GetCurrentRecord(Record.data(), false), 0);
  cursor->DeleteRecord(Record.data(), false);
  ASSERT_EQ(cursor->GetPriorRecord(Record.data()), 0);
  EXPECT_EQ(GetNameRow(*cursor, Record.data()).ID, 1);
}

TEST_F(NavigationSound, AnIndexWithoutKeyStatisticsCountsAlongItsLeaves) {
  TNORVEXCursor* cursor = Open();
  // Enough first names for several leaves; every tenth is blank.
  for (int32_t id = 1; id <= 600; ++id)
    AppendNameRow(*cursor, {id, "x", id % 10 == 0 ? "" : "F" + std::to_string(1000 + (id * 37) % 600)});
  cursor->SetIndexName("ByFirst");
  // Records with a blank first name count too: 60 blank and 540 filled make 600.
  EXPECT_EQ(cursor->GetRecordCount(), 600);
  EXPECT_TRUE(cursor->SetToRecordNumber(250));
  EXPECT_EQ(cursor->GetRecordNumber(), 250);
  std::vector<uint8_t> low(cursor->RecordSize()), high(cursor->RecordSize());
  test::PutNameRow(*cursor, low.data(), {0, "", "F1100"});
  test::PutNameRow(*cursor, high.data(), {0, "", "F1199"});
  cursor->SetRange(false, low.data(), 1, high.data(), 1);
  // F1100 .. F1199 are the first names of the IDs whose (id * 37) % 600 lies in 100 .. 199 and is no multiple of 10.
  int32_t expected = 0;
  // 37 and 600 share no factor, so no two IDs get the same remainder, and the remainder is a
  // multiple of 10 just when the ID is. Of the 100 remainders from 100 to 199 ten drop out, which
  // leaves 90.
  for (int32_t id = 1; id <= 600; ++id)
    if (id % 10 != 0 && (id * 37) % 600 >= 100 && (id * 37) % 600 <= 199) ++expected;
  EXPECT_EQ(cursor->GetRecordCount(), expected);
  EXPECT_EQ(static_cast<int32_t>(Walk(*cursor).size()), expected);
  EXPECT_TRUE(cursor->SetToRecordNumber(expected));
  EXPECT_EQ(cursor->GetRecordNumber(), expected);
  // One past the last record of the range is refused although the index goes on beyond F1199; the
  // cursor ends at EOF.
  EXPECT_FALSE(cursor->SetToRecordNumber(expected + 1));
  EXPECT_TRUE(cursor->EOF_());
}

TEST_F(NavigationSound, PhysicalReadAheadCrossesShortGapsOnly) {
  TNORVEXCursor* cursor = Open();
  for (int32_t id = 1; id <= 10; ++id) AppendNameRow(*cursor, {id, "n", ""});
  // Slots 1, 7, 8, 9 and 10 remain. Delete walks the primary index, so the physical order is
  // chosen only after the gap exists.
  for (int32_t id = 2; id <= 6; ++id) Delete(*cursor, id, true);  // a gap of five free slots after slot 1
  cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetPhysicalRecordNumber(), 1);
  struct Case {
    int32_t count, run;
  };
  // A visible slot within count div 4 + 2 slots is read along: 12 allows 5 (slot 7 is 6 away), 16 allows 6.
  for (const Case& c : {Case{1, 1}, Case{12, 1}, Case{16, 5}, Case{3, 1}}) {
    // The run counts records shown, not slots crossed: for 16 it is 1, 7, 8, 9 and 10, which makes
    // 5.
    EXPECT_EQ(cursor->CountSequentialPhysicalRecords(c.count, TNORVEXReadDirection::rdForward), c.run) << c.count;
  }
  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPhysicalRecordNumber(), 10);
  EXPECT_EQ(cursor->CountSequentialPhysicalRecords(3, TNORVEXReadDirection::rdBackward), 3);
  // 100 allows 27 slots, so the run 10, 9, 8, 7 goes on across the gap to slot 1 and makes 5. The
  // setting of 7 below then raises this run of 5 to 7.
  EXPECT_EQ(cursor->CountSequentialPhysicalRecords(100, TNORVEXReadDirection::rdBackward), 5);
  cursor->SetReadAheadRecords(7);
  EXPECT_EQ(cursor->GetNumReadAheadRecords(100, TNORVEXReadDirection::rdBackward), 7) << "at least the setting";
}

// A cursor that asks a second process, during the visibility check of every move, whether the table's read
// lock is held.
class TLockProbeCursor : public TNORVEXCursor {
 public:
  // The database takes ownership through the unique_ptr, and the pointer returned is only
  // borrowed. The protected constructor makes this the way in for tests.
  static TLockProbeCursor* Create(TNORVEXDatabaseManager& database) {
    auto* cursor = new TLockProbeCursor(database);
    database.AddCursor(std::unique_ptr<TNORVEXDatabaseCursor>(cursor));
    cursor->SetTableName("names");
    return cursor;
  }
  // The flag is set first, so that AnyFilterActive already answers true when the filter state is
  // checked and the bitmap rebuilt.
  void PassEverything() {
    FActive = true;
    CheckForActiveFilters();
    RebuildFilterBitmap();
  }
  // Not owned. While it is null no question is asked, so Held must be filled in before Probe is
  // set.
  test::TOtherProcess* Probe = nullptr;
  std::string Held;
  std::vector<long long> Answers;

 protected:
  explicit TLockProbeCursor(TNORVEXDatabaseManager& database) : TNORVEXCursor(database, false) {}
  bool AnyFilterActive() const override { return FActive; }
  // Lets every record pass, so the filter changes no move. It exists to run code in the middle of
  // a move, where the lock state can be asked for.
  bool VerifyActiveFilters(int32_t, const uint8_t*) override {
    if (Probe != nullptr) Answers.push_back(Probe->Run(Held).Result);
    return true;
  }

 private:
  bool FActive = false;
};

TEST_F(NavigationSound, UnderStrictDetectionTheReadLockIsHeldOnlyDuringAMove) {
  {
    TNORVEXCursor* writer = Open();
    for (int32_t id = 1; id <= 3; ++id) AppendNameRow(*writer, {id, "n", ""});
  }
  Env.Engine.Session.SetStrictChangeDetection(true);
  TLockProbeCursor* cursor = TLockProbeCursor::Create(*Env.Database);
  cursor->OpenCursor();
  cursor->PassEverything();
  const TNORVEXLockRange area = TableLockArea(Env.Engine.Engine.LockLayout(), cursor->TableManager()->TableID());
  test::TOtherProcess child("cursor_helper", "norvex_cursor_");
  cursor->Held = "held " + Env.FilePath("norvex.lck") + " " + std::to_string(area.Offset) + " " +
                 std::to_string(area.Length);
  cursor->Probe = &child;
  // The baseline: with the cursor open but no move under way, the other process finds the lock
  // free.
  EXPECT_EQ(child.Run(cursor->Held).Result, 0);
  EXPECT_EQ(cursor->GetNextRecord(Record.data()), 0);
  cursor->SetToRecordNumber(3);
  EXPECT_EQ(cursor->GetPriorRecord(Record.data()), 0);
  // Ends the asking inside moves, so Answers holds only what the three moves above recorded.
  cursor->Probe = nullptr;
  // Without this check the loop below would pass even if no move had called the visibility check.
  ASSERT_FALSE(cursor->Answers.empty());
  for (long long answer : cursor->Answers) EXPECT_EQ(answer, 1) << "held during the move";
  EXPECT_EQ(child.Run(cursor->Held).Result, 0) << "given back after it";

  // A caller's own read lock outlives the moves inside it.
  cursor->ReadLockTable();
  EXPECT_EQ(cursor->GetNextRecord(Record.data()), 0);
  // The move has taken and given back its own hold, yet the lock must still be there for the
  // caller; only ReadUnlockTable releases it.
  EXPECT_EQ(child.Run(cursor->Held).Result, 1);
  cursor->ReadUnlockTable();
  EXPECT_EQ(child.Run(cursor->Held).Result, 0);
}

TEST(NavigationReadAhead, APhysicalScanReadsRunsOfTheAllowance) {
  TCursorEnvironment env;
  TNORVEXTableStructure s;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 10)};
  env.CreateTable("plain", s);
  TNORVEXCursor* cursor = env.NewCursor("plain");
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  constexpr int32_t kRows = 10000;
  for (int32_t id = 1; id <= kRows; ++id) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->AppendRecord(record.data(), false, false, true, false, false);
  }
  cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  // The setting is a lower bound for the read-ahead, so 1 leaves the length of a run to the
  // allowance of the file.
  cursor->SetReadAheadRecords(1);
  // The rows are written out and the buffers then dropped, so the scan has to fetch them from the
  // file. Rows still in memory would make the read count too small.
  cursor->FlushBuffers(true, false, true, true, false);
  cursor->FreeBuffers(false, false, false);
  TNORVEXDataFile& file = cursor->TableManager()->DataFile();
  const int32_t allowance = file.ReadAheadBuffers();
  ASSERT_EQ(allowance, file.Capacity() / 4);
  // Taken after the appends and the flush, so that only the reads of the scan are counted.
  const int32_t readsBefore = file.Reads();
  int32_t seen = 0;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) ++seen;
  EXPECT_EQ(seen, kRows);
  // The division rounds up, since a last partial run costs a full read: with an allowance of 300,
  // 10000 rows would take 34 reads, 33 full ones and one for the last 100 rows.
  EXPECT_EQ(file.Reads() - readsBefore, (kRows + allowance - 1) / allowance);
  EXPECT_GE(cursor->TotalSizeReadAheads(), kRows);
}

}  // namespace
}  // namespace norvex
