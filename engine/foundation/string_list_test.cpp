/*
 * Exercises the string list in its unsorted and sorted modes. The cases cover index shifts, the
 * three duplicate policies, the position Find reports for a missing line, and the switch from
 * unsorted to sorted. Several check the object values too, to show that they travel with their
 * lines.
 */
#include "engine/foundation/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/string_list_test_support.h"

namespace norvex {
namespace {

using test::Lines;

TEST(StringList, UnsortedKeepsOrderAndDuplicates) {
  TNORVEXStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.AddObject("a", 7), 1);
  EXPECT_EQ(list.Add("b"), 2);
  // Every later line moves up by one, so "a" with object 7 goes from index 1 to 2.
  list.Insert(0, "z", 9);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"z", "b", "a", "b"}));
  EXPECT_EQ(list.GetObject(0), 9u);
  EXPECT_EQ(list.GetObject(2), 7u);
  EXPECT_EQ(list.IndexOf("b"), 1);
  EXPECT_EQ(list.IndexOf("q"), -1);
  list.Put(0, "y");
  list.PutObject(0, 3);
  list.Delete(1);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"y", "a", "b"}));
  EXPECT_EQ(list.GetObject(0), 3u);
  EXPECT_THROW(list.Get(3), Exception);
  EXPECT_THROW(list.Get(-1), Exception);
  // Three lines remain, so Insert would still take index 3 but not 5.
  EXPECT_THROW(list.Insert(5, "x"), Exception);
}

TEST(StringList, SortedIgnoresDuplicatesAndAnswersTheHeldIndex) {
  TNORVEXStringList list;
  list.SetDuplicates(TNORVEXDuplicates::dupIgnore);
  list.SetSorted(true);
  list.AddObject("pear", 1);
  list.AddObject("apple", 2);
  list.AddObject("plum", 3);
  EXPECT_EQ(list.AddObject("pear", 99), 1);  // the existing line's index; its object stays
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"apple", "pear", "plum"}));
  EXPECT_EQ(list.GetObject(1), 1u);

  int index = -1;
  EXPECT_TRUE(list.Find("plum", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("peach", index));
  // The search tries "pear" (greater), then "apple" (less), and ends with the insertion point
  // between them at 1.
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("zzz", index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.IndexOf("apple"), 0);
  EXPECT_THROW(list.Insert(0, "x"), Exception);
  EXPECT_THROW(list.Put(0, "x"), Exception);
}

TEST(StringList, DuplicatePolicies) {
  // No policy is set because a new list accepts duplicates.
  TNORVEXStringList accept;
  accept.SetSorted(true);
  accept.Add("b");
  accept.Add("a");
  accept.Add("b");
  accept.Add("b");
  EXPECT_EQ(Lines(accept), (std::vector<std::string>{"a", "b", "b", "b"}));
  int index = -1;
  EXPECT_TRUE(accept.Find("b", index));
  // The probe meets "b" at 1, goes on to the left, finds "a" at 0 and settles on 1.
  EXPECT_EQ(index, 1);  // the first of equal lines

  TNORVEXStringList error;
  error.SetDuplicates(TNORVEXDuplicates::dupError);
  error.SetSorted(true);
  error.Add("a");
  EXPECT_THROW(error.Add("a"), Exception);
  // The exception comes before the insertion, so the list is unchanged.
  EXPECT_EQ(error.Count(), 1);
}

TEST(StringList, SortingLaterAndAssign) {
  TNORVEXStringList list;
  list.AddObject("c", 3);
  list.AddObject("a", 1);
  list.AddObject("\xE9", 5);  // byte order: above every ASCII letter
  list.AddObject("b", 2);
  list.SetSorted(true);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b", "c", "\xE9"}));
  EXPECT_EQ(list.GetObject(0), 1u);
  EXPECT_EQ(list.GetObject(3), 5u);

  TNORVEXStringList copy;
  copy.Add("old");
  copy.Assign(list);
  EXPECT_TRUE(copy.Sorted());
  EXPECT_EQ(Lines(copy), Lines(list));
  EXPECT_EQ(copy.GetObject(2), 3u);
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
  int index = -1;
  // Clear leaves the sorted flag on; with no lines the search loop never runs and the insertion
  // point is 0.
  EXPECT_FALSE(copy.Find("a", index));
  EXPECT_EQ(index, 0);
}

}  // namespace
}  // namespace norvex
