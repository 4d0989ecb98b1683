// A walk in index order whose record misses the cache reads the records of the leaf's following keys along,
// under the read lock and change check of that one miss: the steps after it hit the cache, no lock stays held
// between steps, and a writer in another process waits for the run instead of interleaving with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::GetPerson;
using test::PutPerson;
using test::TCursorEnvironment;
using test::TOtherProcess;

constexpr int32_t kRows = 400;

// Slot s holds ID 97 s mod 401: consecutive IDs lie far apart in the file, so a run's slots are scattered.
int32_t IdOfSlot(int32_t slot) { return slot * 97 % (kRows + 1); }

class LeafRuns : public ::testing::Test {
 public:
  void SetUp() override {
    // A cache of 64 records, under a quarter of the table: a miss reads its record alone (no neighbours), and
    // a run reads at most the read-ahead allowance of 16. The index pages of 4 KiB hold a few hundred keys each.
    Env.Engine.Engine.FMaxDataBufferCount = 64;
    Env.CreateTable("people", test::PeopleStructure(4096));
    TNORVEXCursor* filler = Env.NewCursor("people");
    filler->OpenCursor();
    std::vector<uint8_t> record(filler->RecordSize());
    for (int32_t slot = 1; slot <= kRows; ++slot) {
      PutPerson(*filler, record.data(), {IdOfSlot(slot), "P", "D", 0, 0});
      filler->AppendRecord(record.data(), false, true, false, false, false);
    }
    filler->Free();
  }

  TCursorEnvironment Env;
};

TEST_F(LeafRuns, StepsAfterAMissHitTheCacheAndHoldNoLock) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    TNORVEXCursor* cursor = Env.NewCursor("people");
    cursor->OpenCursor();
    cursor->SetIndexName("ByID");
    std::vector<uint8_t> record(cursor->RecordSize());
    const TNORVEXDataFile& data = cursor->TableManager()->DataFile();
    if (forward)
      cursor->SetToBegin();
    else
      cursor->SetToEnd();
    const int32_t hitsBefore = data.CacheHits();
    std::vector<int32_t> seen;
    while ((forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data())) == 0) {
      seen.push_back(GetPerson(*cursor, record.data()).ID);
      ASSERT_FALSE(cursor->TableIsReadLocked()) << "a run kept the read lock after the step";
    }
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= kRows; ++id) expected.push_back(id);
    if (!forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    // Without runs every step of this scattered walk misses.
    EXPECT_GT(data.CacheHits() - hitsBefore, kRows / 2) << "the steps after a miss read their records alone";
    cursor->Free();
  }
}

// The other process keeps setting Salary and Counter of records to one new value per edit while this process
// walks in ID order: every record read holds a pair of equal values, old or new, and every edit gets through
// (the writer waits for a run, never past its lock retries).
TEST_F(LeafRuns, AWriterWaitsForARunAndEveryRecordIsWhole) {
  TOtherProcess other{"cursor_helper", "norvex_cursor_"};
  ASSERT_EQ(other.Result("open " + Env.Dir.Path() + " people"), 1);
  ASSERT_EQ(other.Result("retries 50 10"), 1);
  TNORVEXCursor* cursor = Env.NewCursor("people");
  cursor->OpenCursor();
  cursor->SetIndexName("ByID");
  std::vector<uint8_t> record(cursor->RecordSize());
  constexpr int kEdits = 100;
  other.Send("pairs " + std::to_string(kEdits));
  int32_t rows = 0;
  for (int walk = 0; walk < 8; ++walk) {
    SCOPED_TRACE(walk);
    const bool forward = walk % 2 == 0;
    const uint16_t error = test::ErrorOf([&] {
      if (forward)
        cursor->SetToBegin();
      else
        cursor->SetToEnd();
      while ((forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data())) == 0) {
        const test::TPerson person = GetPerson(*cursor, record.data());
        ASSERT_EQ(person.Salary, person.Counter) << "a torn record, ID " << person.ID;
        ASSERT_GE(person.Salary, 0);
        ASSERT_LE(person.Salary, kEdits);
        ++rows;
      }
    });
    ASSERT_EQ(error, 0);
  }
  EXPECT_EQ(other.Receive().Result, kEdits);
  EXPECT_GT(rows, 0);
  EXPECT_FALSE(cursor->TableIsReadLocked());
  cursor->Free();
}

}  // namespace
}  // namespace norvex
