/*
 * Checks the size and both ends of the stop-word table, and that adding it keeps lines already in
 * a list.
 */
#include "engine/foundation/stop_words.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/string_list.h"

namespace norvex {
namespace {

TEST(StopWords, DefaultTable) {
  EXPECT_EQ(NORVEXDefaultStopWords.size(), 22u);
  int oneLetter = 0;
  for (const char* w : NORVEXDefaultStopWords) oneLetter += std::string(w).size() == 1;
  EXPECT_EQ(oneLetter, 1);
  EXPECT_STREQ(NORVEXDefaultStopWords.front(), "A");
  EXPECT_STREQ(NORVEXDefaultStopWords.back(), "WILL");
  TNORVEXStringList list;
  list.Add("MINE");
  AddDefaultStopWords(list);
  EXPECT_EQ(list.Count(), 23);
  // The list is unsorted, so MINE stays at 0 and the table fills 1 to 22.
  EXPECT_EQ(list.Get(1), "A");
  EXPECT_EQ(list.Get(22), "WILL");
}

}  // namespace
}  // namespace norvex
