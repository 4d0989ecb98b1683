// A run of misses whose records are known before its first read (a filter's records in slot order) reads them
// from the file in one batch under the run's read lock and change check, where the system offers batches;
// elsewhere each miss reads for itself. Both ways, with a writer in another process: a change
// it committed before a run is seen by the run, every record is whole (old or new), and the rows are the
// same.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/scattered_people_test_support.h"
#include "engine/foundation/os_read_batch.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
// Named, not anonymous: this file is compiled in one unit with the other cursor tests.
namespace batched_runs_test {

using test::GetPerson;
using test::TCursorEnvironment;
using test::TOtherProcess;

constexpr int32_t kRows = test::kScatteredRows;
constexpr int32_t kShown = test::kScatteredShown;
using test::ScatteredSlotOfId;

class BatchedRuns : public ::testing::TestWithParam<bool> {
 public:
  void SetUp() override {
    ASSERT_EQ(test::ScatteredIdOfSlot(ScatteredSlotOfId(17)), 17);
    Batched = GetParam();
    if (Batched && !OSReadPiecesAvailable()) GTEST_SKIP() << "this system offers no batches of reads";
    OSRefuseReadPiecesForTesting(!Batched);
    test::CreateScatteredPeople(Env, "people");
  }
  void TearDown() override { OSRefuseReadPiecesForTesting(false); }

  // The rows the cursor shows in its order, each a whole record, with the pairs' value by ID.
  static std::map<int32_t, int32_t> Walk(TNORVEXCursor& cursor, std::vector<int32_t>& ids) {
    std::vector<uint8_t> record(cursor.RecordSize());
    std::map<int32_t, int32_t> values;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      const test::TPerson person = GetPerson(cursor, record.data());
      EXPECT_EQ(person.Salary, person.Counter) << "a torn record, ID " << person.ID;
      EXPECT_FALSE(cursor.TableIsReadLocked()) << "a run kept the read lock after the step";
      values[person.ID] = person.Salary;
      ids.push_back(person.ID);
    }
    return values;
  }

  TCursorEnvironment Env;
  bool Batched = false;
};

// Between walks the other process sets one record's pair to the round's number and commits: the next walks,
// in ID order (after the batches of the rounds before) and through a filter in name order (its records read
// in slot order), show the new pair on that record and the same rows as before.
TEST_P(BatchedRuns, ARunSeesWhatAnotherProcessCommittedBeforeIt) {
  TOtherProcess other{"cursor_helper", "norvex_cursor_"};
  ASSERT_EQ(other.Result("open " + Env.Dir.Path() + " people"), 1);
  TNORVEXCursor* cursor = Env.NewCursor("people");
  cursor->OpenCursor();
  const TNORVEXDataFile& data = cursor->TableManager()->DataFile();
  std::vector<int32_t> all;
  for (int32_t id = 1; id <= kRows; ++id) all.push_back(id);
  std::vector<int32_t> shown(all.begin(), all.begin() + kShown);
  for (int32_t round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const int32_t id = round * 13;  // within the filter's IDs
    ASSERT_EQ(other.Result("go " + std::to_string(ScatteredSlotOfId(id))), 0);
    ASSERT_EQ(other.Result("edit"), 0);
    ASSERT_EQ(other.Result("set 4 " + std::to_string(round)), 1);
    ASSERT_EQ(other.Result("set 5 " + std::to_string(round)), 1);
    ASSERT_EQ(other.Result("post"), 1);

    cursor->SetIndexName("ByID");
    std::vector<int32_t> ids;
    std::map<int32_t, int32_t> values = Walk(*cursor, ids);
    EXPECT_EQ(ids, all);
    EXPECT_EQ(values[id], round) << "the walk in ID order missed the committed change";

    cursor->SetIndexName("ByName");
    int32_t handle = 0;
    const std::string filter = "ID <= " + std::to_string(kShown);
    cursor->AddFilter(nullptr, filter.c_str(), nullptr, false, nullptr, {}, handle);
    cursor->ActivateFilter(handle);
    EXPECT_FALSE(cursor->TableIsReadLocked()) << "the activation kept the read lock";
    ids.clear();
    values = Walk(*cursor, ids);
    cursor->DropFilter(handle);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, shown);
    EXPECT_EQ(values[id], round) << "the filter's records missed the committed change";
  }
  if (Batched)
    EXPECT_GT(data.StagedReads(), 0) << "no run read its records in a batch";
  else
    EXPECT_EQ(data.StagedReads(), 0);
  cursor->Free();
}

// The other process keeps setting pairs while filters are activated and walked: every record is whole, the
// filter shows exactly its records, and every edit gets through (the writer waits one run at most).
TEST_P(BatchedRuns, AWriterEditsDuringRunsAndEveryRecordIsWhole) {
  TOtherProcess other{"cursor_helper", "norvex_cursor_"};
  ASSERT_EQ(other.Result("open " + Env.Dir.Path() + " people"), 1);
  ASSERT_EQ(other.Result("retries 50 10"), 1);
  TNORVEXCursor* cursor = Env.NewCursor("people");
  cursor->OpenCursor();
  constexpr int kEdits = 200;
  other.Send("pairs " + std::to_string(kEdits));
  std::vector<int32_t> shown;
  for (int32_t id = 1; id <= kShown; ++id) shown.push_back(id);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    cursor->SetIndexName(round % 2 == 0 ? "ByName" : "ByID");
    std::vector<int32_t> ids;
    const uint16_t error = test::ErrorOf([&] {
      int32_t handle = 0;
      const std::string filter = "ID <= " + std::to_string(kShown);
      cursor->AddFilter(nullptr, filter.c_str(), nullptr, false, nullptr, {}, handle);
      cursor->ActivateFilter(handle);
      const std::map<int32_t, int32_t> values = Walk(*cursor, ids);
      for (const auto& [id, value] : values) ASSERT_LE(value, kEdits) << id;
      cursor->DropFilter(handle);
    });
    ASSERT_EQ(error, 0);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, shown);
  }
  EXPECT_EQ(other.Receive().Result, kEdits);
  EXPECT_FALSE(cursor->TableIsReadLocked());
  cursor->Free();
}

INSTANTIATE_TEST_SUITE_P(Reads, BatchedRuns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Batched" : "OneByOne");
                         });

}  // namespace batched_runs_test
}  // namespace norvex
