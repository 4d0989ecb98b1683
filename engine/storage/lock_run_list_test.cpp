#include "engine/storage/lock_run_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

namespace norvex {
namespace {

std::set<int32_t> Members(const TNORVEXLockRunList& list) {
  std::set<int32_t> members;
  int32_t previousLast = INT32_MIN;
  for (const TNORVEXLockRunList::TRun& run : list.Runs()) {
    EXPECT_LE(run.First, run.Last);
    EXPECT_LT(previousLast, run.First);  // ascending and disjoint
    previousLast = run.Last;
    for (int32_t n = run.First; n <= run.Last; ++n) members.insert(n);
  }
  return members;
}

// Runs filed in any order and records taken in walk order, at random and from either end, checked against a set
// after every step: a take answers whether the record was held and leaves every other record as it was.
TEST(LockRunList, MatchesAReferenceSet) {
  struct Case {
    const char* name;
    bool ascendingTakes;
  };
  for (const Case& c : {Case{"walk order", true}, Case{"random order", false}}) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(20261217);
    TNORVEXLockRunList list;
    std::set<int32_t> reference;
    int32_t walk = 1;
    for (int step = 0; step < 4000; ++step) {
      if (random() % 4 == 0) {
        const int32_t first = static_cast<int32_t>(random() % 600) + 1;
        const int32_t last = first + static_cast<int32_t>(random() % 12);
        bool free = true;
        for (int32_t n = first; n <= last; ++n) free = free && reference.count(n) == 0;
        if (!free) continue;
        list.Add(first, last);
        for (int32_t n = first; n <= last; ++n) reference.insert(n);
      } else {
        const int32_t n = c.ascendingTakes ? walk : static_cast<int32_t>(random() % 620);
        walk = walk % 620 + 1;
        EXPECT_EQ(list.Take(n), reference.erase(n) == 1) << n;
      }
      ASSERT_EQ(Members(list), reference);
      ASSERT_EQ(list.Empty(), reference.empty());
    }
  }
}

TEST(LockRunList, TakesSplitAndEmptyRuns) {
  TNORVEXLockRunList list;
  list.Add(10, 14);
  list.Add(1, 1);
  EXPECT_TRUE(list.Take(12));  // the middle: two runs remain
  EXPECT_EQ(Members(list), (std::set<int32_t>{1, 10, 11, 13, 14}));
  EXPECT_FALSE(list.Take(12));
  EXPECT_FALSE(list.Take(0));
  EXPECT_FALSE(list.Take(15));
  for (const int32_t n : {1, 10, 14, 11, 13}) EXPECT_TRUE(list.Take(n)) << n;
  EXPECT_TRUE(list.Empty());
  EXPECT_FALSE(list.Take(10));
}

}  // namespace
}  // namespace norvex
