#include "engine/storage/lock_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace norvex {
namespace {

// A writer at the front of its queue that a holder of this process keeps out sleeps until a release wakes it:
// the release of its own range, or of any range of the same file that overlaps it (a commit's range over all
// tables holds off each table's writers, a table's transaction byte lies within the database's transaction
// range). Releases that cannot have freed its range leave it asleep.
TEST(LockQueues, AReleaseWakesTheFrontWritersOfTheRangesItOverlaps) {
  TNORVEXLockQueues& queues = TNORVEXLockQueues::Instance();
  const std::string file = "dir/overlap_wakes.lck";
  const TNORVEXLockQueues::TKey waited{.FileName = file, .Offset = 1000, .Length = 100};
  struct Case {
    const char* name;
    TNORVEXLockQueues::TKey released;
    bool woken;
  };
  const Case cases[] = {
      {"the same range", waited, true},
      {"a range around it", {.FileName = file, .Offset = 0, .Length = 5000}, true},
      {"its last byte", {.FileName = file, .Offset = 1099, .Length = 1}, true},
      {"the byte before it", {.FileName = file, .Offset = 999, .Length = 1}, false},
      {"the byte after it", {.FileName = file, .Offset = 1100, .Length = 1}, false},
      {"the same range of another file", {.FileName = "other.lck", .Offset = 1000, .Length = 100}, false},
      // The file registry shares one file, and its locks, among these spellings of its name.
      {"the same range under the name in capitals, with a backslash",
       {.FileName = "DIR\\OVERLAP_WAKES.LCK", .Offset = 1000, .Length = 100},
       true},
      {"the same range in memory", {.FileName = file, .InMemory = true, .Offset = 1000, .Length = 100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXLockQueues::TTicket front(queues, waited);
    ASSERT_TRUE(front.AwaitTurn());  // its first try: refused, say
    ASSERT_FALSE(queues.FrontWoken(waited));
    queues.Released(c.released);
    EXPECT_EQ(queues.FrontWoken(waited), c.woken);
    front.Leave();
    EXPECT_EQ(queues.Waiting(waited), 0);
  }
}

}  // namespace
}  // namespace norvex
