#include "engine/storage/write_log.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace norvex {
namespace {

using TBlockLists = std::array<std::vector<int32_t>, 3>;

TNORVEXWrittenBlocks Written(int32_t before, int32_t after, TBlockLists blocks) {
  return {.StampBefore = before, .StampAfter = after, .Blocks = std::move(blocks)};
}

TEST(WriteLog, ChainsJoinUpOrFail) {
  TNORVEXWriteLog log;
  // Recorded out of chain order, and 5 -> 6 written twice: the first was rolled back and its stamp reused.
  log.Record(Written(2, 3, {{{4, 9}, {1}, {}}}));
  log.Record(Written(1, 2, {{{9, 12}, {}, {7}}}));
  log.Record(Written(5, 6, {{{100}, {}, {}}}));
  log.Record(Written(5, 6, {{{3}, {2}, {}}}));
  log.Record(Written(3, 5, {{{}, {1, 8}, {}}}));
  struct Case {
    int32_t from;
    int32_t to;
    bool joined;
    TBlockLists blocks;
  };
  const Case cases[] = {
      {1, 6, true, {{{3, 4, 9, 12}, {1, 2, 8}, {7}}}},
      {2, 3, true, {{{4, 9}, {1}, {}}}},
      {5, 6, true, {{{3}, {2}, {}}}},
      {4, 4, true, {}},    // nothing changed
      {0, 6, false, {}},   // nothing recorded from stamp 0: a gap
      {1, 7, false, {}},   // the chain stops at 6
      {6, 1, false, {}},   // no way back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    TBlockLists blocks{{{99}, {99}, {99}}};
    ASSERT_EQ(log.Collect(c.from, c.to, blocks), c.joined);
    if (c.joined) {
      EXPECT_EQ(blocks, c.blocks);
    }
  }
}

// A session that waited behind every other writing session of a server finds as many writes between its own
// two looks as there are such sessions: the chain must still join up for some hundreds of them.
TEST(WriteLog, ALongChainOfSmallWritesJoinsUp) {
  TNORVEXWriteLog log;
  constexpr int32_t kWriters = 300;
  for (int32_t s = 0; s < kWriters; ++s) log.Record(Written(s, s + 1, {{{s % 7}, {1000 + s}, {}}}));
  TBlockLists blocks;
  ASSERT_TRUE(log.Collect(0, kWriters, blocks));
  EXPECT_EQ(blocks[0], (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  std::vector<int32_t> index(kWriters);
  std::iota(index.begin(), index.end(), 1000);
  EXPECT_EQ(blocks[1], index);
  EXPECT_TRUE(blocks[2].empty());
}

// A write whose stamp was rolled back and used again replaces the old entry wherever it sits; the writes kept
// after it are still found, and so are those kept once the oldest went. Each commit moves the stamp by several.
TEST(WriteLog, AReusedStampReplacesItsEntryAndTheRestStillJoin) {
  TNORVEXWriteLog log;
  log.Record(Written(10, 16, {{{1}, {}, {}}}));
  log.Record(Written(16, 22, {{{2}, {}, {}}}));
  log.Record(Written(22, 28, {{{3}, {}, {}}}));
  log.Record(Written(28, 34, {{{4}, {}, {}}}));
  log.Record(Written(16, 19, {{{5}, {}, {}}}));  // 16 -> 22 was rolled back
  log.Record(Written(19, 22, {{{6}, {}, {}}}));
  TBlockLists blocks;
  ASSERT_TRUE(log.Collect(10, 34, blocks));
  EXPECT_EQ(blocks[0], (std::vector<int32_t>{1, 3, 4, 5, 6}));
  ASSERT_TRUE(log.Collect(22, 34, blocks));
  EXPECT_EQ(blocks[0], (std::vector<int32_t>{3, 4}));
  // Past the count kept, the oldest go and the newest still join up.
  for (int32_t s = 0; s < static_cast<int32_t>(TNORVEXWriteLog::kMaxWrites); ++s)
    log.Record(Written(100 + 7 * s, 107 + 7 * s, {{{s}, {}, {}}}));
  EXPECT_FALSE(log.Collect(10, 34, blocks));
  const int32_t last = 100 + 7 * static_cast<int32_t>(TNORVEXWriteLog::kMaxWrites);
  ASSERT_TRUE(log.Collect(last - 21, last, blocks));
  const int32_t top = static_cast<int32_t>(TNORVEXWriteLog::kMaxWrites) - 1;
  EXPECT_EQ(blocks[0], (std::vector<int32_t>{top - 2, top - 1, top}));
  ASSERT_TRUE(log.Collect(100, last, blocks));
  EXPECT_EQ(blocks[0].size(), TNORVEXWriteLog::kMaxWrites);
}

TEST(WriteLog, TheOldestWritesGoBeyondTheBounds) {
  TNORVEXWriteLog log;
  // A write too large to keep is a gap.
  log.Record(Written(0, 1, {{std::vector<int32_t>(TNORVEXWriteLog::kMaxBlocks + 1, 5), {}, {}}}));
  TBlockLists blocks;
  EXPECT_FALSE(log.Collect(0, 1, blocks));
  // Large writes push the oldest out once the blocks kept pass their bound.
  const int32_t fill = static_cast<int32_t>(TNORVEXWriteLog::kMaxKeptBlocks / TNORVEXWriteLog::kMaxBlocks);
  std::vector<int32_t> large(TNORVEXWriteLog::kMaxBlocks);
  std::iota(large.begin(), large.end(), 0);
  for (int32_t s = 1; s <= fill + 1; ++s) log.Record(Written(s, s + 1, {{large, {}, {}}}));
  EXPECT_FALSE(log.Collect(1, fill + 2, blocks));
  ASSERT_TRUE(log.Collect(2, fill + 2, blocks));
  EXPECT_EQ(blocks[0], large);
  // So do small ones past the count of writes kept.
  log.Clear();
  const int32_t many = static_cast<int32_t>(TNORVEXWriteLog::kMaxWrites) + 1;
  for (int32_t s = 0; s < many; ++s) log.Record(Written(s, s + 1, {{{s}, {}, {}}}));
  EXPECT_FALSE(log.Collect(0, many, blocks));
  EXPECT_TRUE(log.Collect(1, many, blocks));
}

}  // namespace
}  // namespace norvex
