/*
 * Checks the search through a cursor's list of filter keys and the release of that list. The
 * fixture opens a cursor whose active index has 5-byte keys, and the tests append keys to the list
 * directly instead of running a filter. Expected positions come from a fixed table of cases and
 * from std::lower_bound over the same IDs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/sort_keys.h"

namespace norvex {
namespace {

using test::TCursorEnvironment;

// A key of the automatic primary index: the not-null byte, then the record ID in its sortable form.
std::vector<uint8_t> IDKey(int32_t id) {
  std::vector<uint8_t> key(5);
  key[0] = 1;
  FlipIntegerBits(id, key.data() + 1);
  return key;
}

class FilterKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    env.CreateTable("contacts");
    cursor = env.NewCursor("contacts");
    cursor->OpenCursor();  // the automatic primary index is active: keys of 5 bytes
    ASSERT_EQ(cursor->KeySize(), 5);
  }
  // Nothing is sorted here: the IDs must come in ascending order, as the search expects.
  void Fill(const std::vector<int32_t>& sortedIDs) {
    for (int32_t id : sortedIDs) cursor->FilterKeys().push_back(IDKey(id));
  }

  TCursorEnvironment env;
  TNORVEXCursor* cursor = nullptr;
};

TEST_F(FilterKeys, SearchFindsTheKeyOrItsInsertionPlace) {
  struct Case {
    int32_t id;
    bool found;
    int32_t index;
  };
  // Starting at -1 shows that the search sets the index even for an empty list.
  int32_t atEmpty = -1;
  EXPECT_FALSE(cursor->SearchFilterKeys(IDKey(5).data(), atEmpty));
  EXPECT_EQ(atEmpty, 0);
  Fill({-7, 10, 20, 30});
  // A missing key reports where it would go: 15 lies between 10 at 1 and 20 at 2, so it gives 2,
  // and 31 gives 4, the length of the list.
  const Case cases[] = {{-8, false, 0}, {-7, true, 0}, {0, false, 1}, {10, true, 1}, {15, false, 2},
                        {20, true, 2},  {25, false, 3}, {30, true, 3}, {31, false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int32_t index = -1;
    EXPECT_EQ(cursor->SearchFilterKeys(IDKey(c.id).data(), index), c.found);
    EXPECT_EQ(index, c.index);
  }
}

TEST_F(FilterKeys, SearchAgreesWithLowerBoundOnRandomKeys) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int32_t> ids(-1000, 1000);
  // The set sorts the IDs and drops repeats, so the list holds 300 distinct keys.
  std::set<int32_t> model;
  while (model.size() < 300) model.insert(ids(random));
  const std::vector<int32_t> sorted(model.begin(), model.end());
  Fill(sorted);
  for (int i = 0; i < 2000; ++i) {
    const int32_t id = ids(random);
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), id);
    int32_t index = -1;
    ASSERT_EQ(cursor->SearchFilterKeys(IDKey(id).data(), index), model.count(id) == 1) << id;
    ASSERT_EQ(index, at - sorted.begin()) << id;
  }
}

TEST_F(FilterKeys, FreeingEmptiesTheListAndACloseFreesIt) {
  Fill({1, 2, 3});
  cursor->FreeFilterKeys();
  EXPECT_TRUE(cursor->FilterKeys().empty());
  // Filled again so that the close has a key to free.
  Fill({4});
  cursor->CloseCursor(false);
  EXPECT_TRUE(cursor->FilterKeys().empty());
}

}  // namespace
}  // namespace norvex
