// Scans in index order while another process changes the table. The scanning cursor walks leaf pages it
// cached before the change; the first record it has not cached is read under the read lock, which finds the
// change: the move must start again from the record the cursor stood on, so that no row comes at a key it no
// longer has and the order never goes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::GetPerson;
using test::PutPerson;
using test::TCursorEnvironment;
using test::TOtherProcess;

constexpr int32_t kRows = 40;

// Slot s holds ID 17 s mod 41: consecutive IDs lie far apart in the file, so reading one record ahead in ID
// order never brings in the next.
int32_t IdOfSlot(int32_t slot) { return slot * 17 % (kRows + 1); }
int32_t SlotOfId(int32_t id) {
  for (int32_t slot = 1; slot <= kRows; ++slot)
    if (IdOfSlot(slot) == id) return slot;
  return 0;
}

class ScanWhileAnotherProcessChanges : public ::testing::Test {
 public:
  void SetUp() override {
    // A few records cached at a time, so that the record after those read is read from the file, while the
    // index's one leaf stays cached.
    Env.Engine.Engine.FMaxDataBufferCount = 4;
    Env.CreateTable("people", test::PeopleStructure());
    TNORVEXCursor* filler = Env.NewCursor("people");
    filler->OpenCursor();
    std::vector<uint8_t> record(filler->RecordSize());
    for (int32_t slot = 1; slot <= kRows; ++slot) {
      PutPerson(*filler, record.data(), {IdOfSlot(slot), "P", "D", slot, 0});
      filler->AppendRecord(record.data(), false, true, false, false, false);
    }
    filler->Free();
    ASSERT_EQ(Other.Result("open " + Env.Dir.Path() + " people"), 1);
  }
  // A change by the other process that the next read lock here finds: the caches of this process start
  // empty then.
  void Touch() {
    ASSERT_EQ(Other.Result("go 1"), 0);
    ASSERT_EQ(Other.Result("edit"), 0);
    ASSERT_EQ(Other.Result("set 5 " + std::to_string(++Touches)), 1);
    ASSERT_EQ(Other.Result("post"), 1);
  }

  int32_t Touches = 0;

  TCursorEnvironment Env;
  TOtherProcess Other{"cursor_helper", "norvex_cursor_"};
};

TEST_F(ScanWhileAnotherProcessChanges, TheIndexOrderNeverGoesBackAndNoRowIsLost) {
  struct Case {
    const char* what;
    bool forward;
    int32_t newID;  // 0: the record is deleted
  };
  // Forward scans stop after ID 10 and the other process changes ID 11; backward ones stop after ID 31 and it
  // changes ID 30.
  const Case cases[] = {
      {"forward, key moved behind the scan", true, -5},
      {"forward, key moved ahead of the scan", true, 100},
      {"forward, record deleted", true, 0},
      {"backward, key moved behind the scan", false, 100},
      {"backward, key moved ahead of the scan", false, -5},
      {"backward, record deleted", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Touch();
    TNORVEXCursor* cursor = Env.NewCursor("people");
    cursor->OpenCursor();
    cursor->SetIndexName("ByID");
    cursor->Refresh();
    std::vector<uint8_t> record(cursor->RecordSize());
    auto move = [&] { return c.forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data()); };
    if (c.forward)
      cursor->SetToBegin();
    else
      cursor->SetToEnd();
    std::vector<int32_t> seen;
    for (int n = 0; n < 10; ++n) {
      ASSERT_EQ(move(), 0);
      seen.push_back(GetPerson(*cursor, record.data()).ID);
    }
    const int32_t changed = c.forward ? 11 : 30;
    const int32_t slot = SlotOfId(changed);
    ASSERT_EQ(Other.Result("go " + std::to_string(slot)), 0);
    if (c.newID == 0) {
      ASSERT_EQ(Other.Result("delete"), 1);
    } else {
      ASSERT_EQ(Other.Result("edit"), 0);
      ASSERT_EQ(Other.Result("set 1 " + std::to_string(c.newID)), 1);
      ASSERT_EQ(Other.Result("post"), 1);
    }
    const int32_t restarts = cursor->RestartCount();
    for (int n = 0; n < 3 * kRows && move() == 0; ++n) seen.push_back(GetPerson(*cursor, record.data()).ID);
    EXPECT_GT(cursor->RestartCount(), restarts) << "the step was taken on pages cached before the change";

    // The rows the scan still had ahead of it, each once, in order; a row moved ahead of it comes at its new
    // place, one moved behind it is not met again.
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= kRows; ++id)
      if (id != changed) expected.push_back(id);
    if ((c.forward && c.newID > kRows) || (!c.forward && c.newID < 0)) expected.push_back(c.newID);
    std::sort(expected.begin(), expected.end());
    if (!c.forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [&](int32_t a, int32_t b) { return c.forward ? a < b : a > b; }))
        << "the index order went back";
    EXPECT_FALSE(cursor->TableIsReadLocked());
    cursor->Free();

    // Back as it was for the next case.
    if (c.newID == 0) {
      TNORVEXCursor* writer = Env.NewCursor("people");
      writer->OpenCursor();
      PutPerson(*writer, record.data(), {changed, "P", "D", slot, 0});
      writer->AppendRecord(record.data(), false, true, false, false, false);
      writer->Free();
    } else {
      ASSERT_EQ(Other.Result("go " + std::to_string(slot)), 0);
      ASSERT_EQ(Other.Result("edit"), 0);
      ASSERT_EQ(Other.Result("set 1 " + std::to_string(changed)), 1);
      ASSERT_EQ(Other.Result("post"), 1);
    }
  }
}

// Scans in ID order, both ways, while the other process keeps giving records new IDs ahead of and behind
// every scan: no scan fails (a record changed under it is left out or met at its new place) and none goes back.
TEST_F(ScanWhileAnotherProcessChanges, ScansDuringManyChangesKeepTheirOrderAndNeverFail) {
  TNORVEXCursor* cursor = Env.NewCursor("people");
  cursor->OpenCursor();
  cursor->SetIndexName("ByID");
  std::vector<uint8_t> record(cursor->RecordSize());
  Other.Send("churn 300 1000");
  int32_t rows = 0;
  for (int scan = 0; scan < 40; ++scan) {
    SCOPED_TRACE(scan);
    const bool forward = scan % 2 == 0;
    std::vector<int32_t> seen;
    const uint16_t error = test::ErrorOf([&] {
      if (forward)
        cursor->SetToBegin();
      else
        cursor->SetToEnd();
      while ((forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data())) == 0 &&
             seen.size() < 10 * kRows)
        seen.push_back(GetPerson(*cursor, record.data()).ID);
    });
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [&](int32_t a, int32_t b) { return forward ? a <= b : a >= b; }) &&
                std::adjacent_find(seen.begin(), seen.end()) == seen.end())
        << "the index order went back";
    rows += static_cast<int32_t>(seen.size());
  }
  EXPECT_EQ(Other.Receive().Result, 300);
  EXPECT_GT(rows, 0);
  EXPECT_FALSE(cursor->TableIsReadLocked());
  cursor->Free();
}

}  // namespace
}  // namespace norvex
