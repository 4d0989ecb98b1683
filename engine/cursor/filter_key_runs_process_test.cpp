// A filter that few records pass keeps their keys in the cursor's index order, read from the records when the
// filter is activated. Those records are read in runs of misses, each run under one read lock and change
// check, the lock given back between runs: a writer in another process edits while filters are activated and
// walked, and every record shown is whole (old or new), the filter shows exactly its records, and every edit
// gets through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/scattered_people_test_support.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
// Named, not anonymous: this file is compiled in one unit with the other cursor tests.
namespace filter_key_runs_test {

using test::GetPerson;
using test::TCursorEnvironment;
using test::TOtherProcess;

constexpr int32_t kShown = test::kScatteredShown;

TEST(FilterKeyRuns, AWriterEditsWhileFiltersAreActivatedAndEveryRecordIsWhole) {
  TCursorEnvironment env;
  test::CreateScatteredPeople(env, "people");
  TOtherProcess other{"cursor_helper", "norvex_cursor_"};
  ASSERT_EQ(other.Result("open " + env.Dir.Path() + " people"), 1);
  ASSERT_EQ(other.Result("retries 50 10"), 1);
  TNORVEXCursor* cursor = env.NewCursor("people");
  cursor->OpenCursor();
  // Walked in name order: the filter keys are read from the records, not taken from the filter's index.
  cursor->SetIndexName("ByName");
  std::vector<uint8_t> record(cursor->RecordSize());
  constexpr int kEdits = 200;
  other.Send("pairs " + std::to_string(kEdits));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::vector<int32_t> ids;
    const uint16_t error = test::ErrorOf([&] {
      int32_t handle = 0;
      const std::string filter = "ID <= " + std::to_string(kShown);
      cursor->AddFilter(nullptr, filter.c_str(), nullptr, false, nullptr, {}, handle);
      cursor->ActivateFilter(handle);
      ASSERT_FALSE(cursor->TableIsReadLocked()) << "the activation kept the read lock";
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == 0) {
        const test::TPerson person = GetPerson(*cursor, record.data());
        ASSERT_EQ(person.Salary, person.Counter) << "a torn record, ID " << person.ID;
        ASSERT_LE(person.Salary, kEdits);
        ids.push_back(person.ID);
      }
      cursor->DropFilter(handle);
    });
    ASSERT_EQ(error, 0);
    std::sort(ids.begin(), ids.end());
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= kShown; ++id) expected.push_back(id);
    EXPECT_EQ(ids, expected);
  }
  EXPECT_EQ(other.Receive().Result, kEdits);
  EXPECT_FALSE(cursor->TableIsReadLocked());
  cursor->Free();
}

}  // namespace filter_key_runs_test
}  // namespace norvex
