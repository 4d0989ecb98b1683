#include "engine/storage/block_number_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace norvex {
namespace {

// Random inserts, replacements and erasures checked against std::map after every step. The number ranges make
// long probe runs that wrap around the table's end (a small range), far-apart numbers (the whole 32-bit range,
// negatives included) and a table that grows and shrinks several times over.
TEST(BlockNumberMap, MatchesAReferenceMap) {
  struct Case {
    const char* name;
    int64_t low, high;
    int32_t steps;
    int insertPercent;
  };
  const Case cases[] = {
      {"dense, wrapping probe runs", 1, 200, 20000, 55},
      {"spread over the 32-bit range", INT32_MIN, INT32_MAX, 20000, 60},
      {"grows then empties", 1, 100000, 30000, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int64_t> numbers(c.low, c.high);
    std::uniform_int_distribution<int> percent(0, 99);
    TNORVEXBlockNumberMap<int> map;
    std::map<int32_t, int*> reference;
    std::vector<int> targets(16);
    std::vector<int32_t> held;
    for (int32_t step = 0; step < c.steps; ++step) {
      // In the last third only erasures: the table shrinks back.
      const bool insert = step < c.steps * 2 / 3 && percent(random) < c.insertPercent;
      if (insert || held.empty()) {
        const auto number = static_cast<int32_t>(numbers(random));
        int* value = &targets[static_cast<size_t>(step) % targets.size()];
        map.Insert(number, value);
        if (reference.emplace(number, value).second)
          held.push_back(number);
        else
          reference[number] = value;
      } else {
        const size_t at = static_cast<size_t>(random()) % held.size();
        const int32_t number = held[at];
        held[at] = held.back();
        held.pop_back();
        map.Erase(number);
        reference.erase(number);
        // A number never filed: erasing it changes nothing.
        map.Erase(number);
      }
      ASSERT_EQ(map.Count(), reference.size()) << "step " << step;
      if (step % 64 == 0 || c.high - c.low < 1000) {
        for (const auto& [number, value] : reference) ASSERT_EQ(map.Find(number), value) << number;
      }
      const auto probe = static_cast<int32_t>(numbers(random));
      const auto it = reference.find(probe);
      ASSERT_EQ(map.Find(probe), it == reference.end() ? nullptr : it->second) << probe;
    }
    map.Clear();
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.Find(held.empty() ? 1 : held.front()), nullptr);
  }
}

}  // namespace
}  // namespace norvex
