// Filters over rows with blank (NULL) texts: the engine's comparison rules, not SQL's. = and <> treat one NULL
// as unequal and two as equal; ordering a text against a text compares a NULL as the empty text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::TNameRow;

// Only the sign matters. The empty text sorts before every other one, which models a blank that is
// ordered as ''.
int Order(const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()); }

// Runs each filter over all 25 pairs of five texts and compares the IDs it passes with those a
// plain C++ predicate picks from the same rows.
TEST(CursorFilterNulls, BlankTextsFollowTheEnginesComparisonRules) {
  test::TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());
  TNORVEXCursor* cursor = env.NewCursor("names");
  cursor->OpenCursor();
  // Listed in ascending order; "a" and "ab", like "b" and "ba", differ only by length, so a
  // comparison that stopped at the shorter text would show up.
  const char* const texts[] = {"", "a", "ab", "b", "ba"};
  std::vector<TNameRow> rows;
  int32_t id = 0;
  for (const char* last : texts)
    for (const char* first : texts) rows.push_back({++id, last, first});
  for (const TNameRow& row : rows) test::AppendNameRow(*cursor, row);

  struct Case {
    const char* filter;
    std::function<bool(const TNameRow&)> passes;
  };
  // For example, Last < 'b' passes "", "a" and "ab" with any First, which is IDs 1 to 15, while
  // Last = First passes IDs 1, 7, 13, 19 and 25.
  const Case cases[] = {
      {"Last = 'ab'", [](const TNameRow& r) { return r.Last == "ab"; }},
      {"Last <> 'ab'", [](const TNameRow& r) { return r.Last != "ab"; }},  // a blank is unequal
      {"NOT (Last = 'ab')", [](const TNameRow& r) { return r.Last != "ab"; }},
      {"Last < 'b'", [](const TNameRow& r) { return Order(r.Last, "b") < 0; }},  // a blank as ''
      {"Last >= 'a'", [](const TNameRow& r) { return Order(r.Last, "a") >= 0; }},
      {"Last IS NULL", [](const TNameRow& r) { return r.Last.empty(); }},
      {"Last IS NOT NULL AND First IS NULL", [](const TNameRow& r) { return !r.Last.empty() && r.First.empty(); }},
      {"Last = First", [](const TNameRow& r) { return r.Last == r.First; }},  // two blanks are equal
      {"Last <> First", [](const TNameRow& r) { return r.Last != r.First; }},
      {"Last > First", [](const TNameRow& r) { return Order(r.Last, r.First) > 0; }},
      {"Last <= First", [](const TNameRow& r) { return Order(r.Last, r.First) <= 0; }},
  };
  std::vector<uint8_t> record(cursor->RecordSize());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    int32_t handle = 0;
    cursor->AddFilter(nullptr, c.filter, nullptr, false, nullptr, {}, handle);
    cursor->ActivateFilter(handle);
    // IDs rise in the order of the rows, so the walk has to return the right records in ascending
    // ID order as well.
    std::vector<int32_t> expected;
    for (const TNameRow& row : rows)
      if (c.passes(row)) expected.push_back(row.ID);
    std::vector<int32_t> ids;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(*cursor, record.data()).ID);
    EXPECT_EQ(ids, expected);
    // The record count is asked of the cursor separately, so it is checked as well as the walk.
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    // Dropped so that the next case does not run behind this filter.
    cursor->DropFilter(handle);
  }
}

}  // namespace
}  // namespace norvex
