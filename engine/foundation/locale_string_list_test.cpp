/*
 * Checks the sorted locale list by filling small lists and comparing their order, found indexes
 * and insertion points with expected values. The fixture installs a small accent-folding collation
 * around each test, while lists that keep locale 0 follow byte order of upper-cased text. Searches
 * with prefix patterns are also held against a plain scan of every line, first on chosen lists and
 * then on random ones. The last tests use the list for word counts and stop words, and run the
 * LIKE matcher under the same collation.
 */
#include "engine/foundation/locale_string_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/like.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/stop_words.h"
#include "engine/foundation/string_list_test_support.h"

namespace norvex {
namespace {

using test::Lines;

// A stand-in locale for the tests: letters fold to their unaccented upper-case letter (a few Windows-1252
// accented vowels are enough), then bytes decide.
constexpr uint32_t kTestLocale = 0x0409;

class TestCollation : public TNORVEXCollation {
 public:
  // The accent is removed before the case is folded, so with ignoreCase 0xE9 becomes 'e' and then
  // 'E'. Without it, 0xE9 equals 'e' but still differs from 'E'.
  static uint8_t Fold(uint8_t c, bool ignoreCase) {
    switch (c) {
      case 0xE9: case 0xE8: c = 'e'; break;
      case 0xC9: case 0xC8: c = 'E'; break;
      case 0xE0: c = 'a'; break;
      case 0xC0: c = 'A'; break;
      default: break;
    }
    return ignoreCase ? AnsiUpperChar(c) : c;
  }
  bool IsInstalled(uint32_t locale) const override { return locale == kTestLocale; }
  int Compare(uint32_t, const char* s1, size_t len1, const char* s2, size_t len2, bool ignoreCase) const override {
    for (size_t i = 0; i < len1 && i < len2; ++i) {
      const uint8_t a = Fold(static_cast<uint8_t>(s1[i]), ignoreCase);
      const uint8_t b = Fold(static_cast<uint8_t>(s2[i]), ignoreCase);
      if (a != b) return a < b ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter sorts first. Zero means equal after
    // folding, which a list that ignores duplicates takes as the same line.
    return len1 < len2 ? -1 : (len1 > len2 ? 1 : 0);
  }
  void MapCase(uint32_t, char* text, size_t len, bool upper) const override {
    for (size_t i = 0; i < len; ++i) {
      const auto c = static_cast<uint8_t>(text[i]);
      text[i] = static_cast<char>(upper ? AnsiUpperChar(c) : AnsiLowerChar(c));
    }
  }
};

class LocaleStringList : public ::testing::Test {
 protected:
  // The installed collation is a pointer to a member of the fixture, so TearDown must uninstall it
  // before the fixture is destroyed; otherwise later comparisons would use a dead object.
  void SetUp() override { OSInstallCollation(&FCollation); }
  void TearDown() override { OSInstallCollation(nullptr); }
  TestCollation FCollation;
};

TEST_F(LocaleStringList, AddsInOrderIgnoringCaseAndDuplicates) {
  TNORVEXLocaleStringList list;
  EXPECT_TRUE(list.Sorted());
  EXPECT_EQ(list.Duplicates(), TNORVEXDuplicates::dupIgnore);
  list.SetLocaleID(0);
  list.AddObject("b", 1);
  list.AddObject("A", 2);
  EXPECT_EQ(list.AddObject("a", 3), 0);  // equal to the A that came first: its index, nothing added
  list.AddObject("C", 4);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"A", "b", "C"}));
  // The ignored add also leaves the held line's object alone: it is still the 2 given with "A",
  // not the 3 given with "a".
  EXPECT_EQ(list.GetObject(0), 2u);

  int index = -1;
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 1);
  // A failed search gives the insertion point: "Ab" sorts after "A" and before "b", hence 1, and
  // "d" sorts after all three lines, hence 3.
  EXPECT_FALSE(list.Find("Ab", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("d", index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.IndexOf("c"), 2);
}

TEST_F(LocaleStringList, EmptyListSearchesFailAtZero) {
  TNORVEXLocaleStringList list;
  // Starting from 5 shows that a failed search overwrites the index. FindPartial reads the index
  // as its starting line, so it is given 0 instead.
  int index = 5;
  EXPECT_FALSE(list.Find("x", index));
  EXPECT_EQ(index, 0);
  index = 5;
  EXPECT_FALSE(list.FindUsingPartials("x", index));
  EXPECT_EQ(index, 0);
  index = 0;
  EXPECT_FALSE(list.FindPartial("x", index, 1));
  EXPECT_EQ(index, 0);
}

TEST_F(LocaleStringList, PrefixPatterns) {
  TNORVEXLocaleStringList list;
  list.Add("COMP*");
  list.Add("data");
  list.Add("zebra");
  int index = -1;
  EXPECT_TRUE(list.FindUsingPartials("computer", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(list.FindUsingPartials("COMP", index));
  EXPECT_TRUE(list.FindUsingPartials("Zebra", index));
  EXPECT_EQ(index, 2);
  // The text must hold the whole prefix: "COMP" matches with nothing left over, but "com" is one
  // character short. Find treats the "*" as an ordinary character, so it finds "comp*" and not
  // "computer".
  EXPECT_FALSE(list.FindUsingPartials("com", index));
  EXPECT_FALSE(list.Find("computer", index));
  EXPECT_TRUE(list.Find("comp*", index));

  TNORVEXLocaleStringList star;
  star.Add("*");
  EXPECT_TRUE(star.FindUsingPartials("anything", index));
  EXPECT_EQ(index, 0);
}

// What FindUsingPartials must answer, by a scan of every line: a line ending in "*" matches each text that begins
// with the rest of the line, any other line only the text itself; letters compare ignoring case (locale 0).
bool MatchesByScan(const std::string& line, const std::string& text) {
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
    return s;
  };
  if (!line.empty() && line.back() == '*') return upper(text).starts_with(upper(line.substr(0, line.size() - 1)));
  return upper(line) == upper(text);
}

// Checks one search against the scan: found exactly when some line matches, then at a matching line; else at the
// text's insertion point.
void ExpectPartialsAsScan(const TNORVEXLocaleStringList& list, const std::string& text) {
  SCOPED_TRACE("[" + ::testing::PrintToString(test::Lines(list)) + "] " + text);
  bool any = false;
  // Counts the lines that sort before the text as whole lines, "*" included. In a sorted list that
  // count is the insertion point expected when nothing matches.
  int before = 0;
  for (int i = 0; i < list.Count(); ++i) {
    any = any || MatchesByScan(list.Get(i), text);
    if (list.CompareStrings(list.Get(i), text) < 0) ++before;
  }
  int index = -1;
  const bool found = list.FindUsingPartials(text, index);
  ASSERT_EQ(found, any);
  if (found) {
    ASSERT_TRUE(index >= 0 && index < list.Count());
    // Several lines may match, for example AB* and A* for ABZ, and which one is answered depends
    // on the search's path, so any matching line is accepted.
    EXPECT_TRUE(MatchesByScan(list.Get(index), text)) << list.Get(index);
  } else {
    EXPECT_EQ(index, before);
  }
}

TEST_F(LocaleStringList, PrefixPatternsMatchWhereverTheySort) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  // "*" sorts before the letters, so COMP* stands ahead of COMPANY. A search for COMPUTER that
  // compares COMPANY first moves right, away from the pattern, and only the lookup of the text's
  // prefixes reaches COMP* at index 0.
  const Case cases[] = {
      {{"COMP*", "COMPANY", "ZEBRA"}, "COMPUTER"},  // a line between the pattern and the text's place
      {{"COMP*", "COMPANY", "ZEBRA"}, "computer"},
      {{"COMP*", "COMPANY", "ZEBRA"}, "COMPANY"},
      {{"COMP*", "COMPANY", "ZEBRA"}, "COMP"},
      {{"COMP*", "COMPANY", "ZEBRA"}, "COM"},
      {{"COMP*", "COMPANY", "ZEBRA"}, "COMPANIES"},
      {{"A*", "AB", "AC", "AD", "AE", "AF", "AG", "B"}, "AZ"},
      {{"A*", "AB*", "ABC", "ABD", "B"}, "ABZ"},
      {{"*", "B", "C", "D"}, "E"},
      {{"*", "B", "C", "D"}, ""},
      {{"TE*", "TEA", "TEXT", "TEXTILE", "TEXTURE"}, "TEXTS"},
      {{"TE*", "TEA", "TEXT", "TEXTILE", "TEXTURE"}, "TEN"},
      {{"TE*", "TEA", "TEXT", "TEXTILE", "TEXTURE"}, "T"},
      {{"DATA", "ZEBRA"}, "DAT"},
      {{}, "ANY"},
  };
  for (const Case& c : cases) {
    TNORVEXLocaleStringList list;
    for (const std::string& line : c.lines) list.Add(line);
    ExpectPartialsAsScan(list, c.text);
  }
  TNORVEXLocaleStringList list;
  for (const char* line : {"COMP*", "COMPANY", "ZEBRA"}) list.Add(line);
  int index = -1;
  EXPECT_TRUE(list.FindUsingPartials("COMPUTER", index));
  EXPECT_EQ(index, 0);
}

TEST_F(LocaleStringList, PrefixPatternsAgreeWithAScanOnRandomLists) {
  // Short lines over a small alphabet, so that patterns, their prefixes and the lines between them meet often.
  std::mt19937 random(20261213);
  auto word = [&](size_t maxLength) {
    static const char kLetters[] = "abAB";
    std::string w(std::uniform_int_distribution<size_t>(0, maxLength)(random), ' ');
    for (char& c : w) c = kLetters[std::uniform_int_distribution<int>(0, 3)(random)];
    return w;
  };
  for (int round = 0; round < 2000; ++round) {
    TNORVEXLocaleStringList list;
    const int lines = std::uniform_int_distribution<int>(0, 8)(random);
    for (int i = 0; i < lines; ++i) {
      std::string line = word(4);
      if (std::uniform_int_distribution<int>(0, 2)(random) == 0) line += '*';
      // Empty lines are left out, but an empty word that received a "*" stays, so the pattern
      // matching every text also occurs. Words differing only in case collapse into one line, so a
      // list may hold fewer than `lines` entries.
      if (!line.empty()) list.Add(line);
    }
    for (int t = 0; t < 5; ++t) ExpectPartialsAsScan(list, word(5));
    // A failed ASSERT returns only from the helper, so the test has to stop the remaining rounds
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST_F(LocaleStringList, FindPartialWalksEveryLineWithThePrefix) {
  TNORVEXLocaleStringList list;
  for (const char* w : {"TEXTURE", "apple", "TEXTILE", "TEX", "TEXT", "tea", "zoo"}) list.Add(w);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"apple", "tea", "TEX", "TEXT", "TEXTILE", "TEXTURE", "zoo"}));
  std::vector<std::string> walked;
  int index = 0;
  while (list.FindPartial("tex", index, 3)) {
    walked.push_back(list.Get(index));
    // The next search must start behind the line just found, or it would find the same line
    // forever. After TEXTURE at 5 the search starts at 6, meets only "zoo" and fails with 6.
    ++index;
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"TEX", "TEXT", "TEXTILE", "TEXTURE"}));
  EXPECT_EQ(index, 6);  // insertion point after the last match

  TNORVEXLocaleStringList three;
  for (const char* w : {"TEXT", "TEXTILE", "TEXTURE"}) three.Add(w);
  // All three lines match, so only the first-match rule makes the answer equal to the start; a
  // search that stopped at any match could answer a later line.
  for (int start = 0; start < 3; ++start) {
    index = start;
    EXPECT_TRUE(three.FindPartial("TEX", index, 3));
    EXPECT_EQ(index, start);  // the first match at or after the start
  }
  index = 3;
  EXPECT_FALSE(three.FindPartial("TEX", index, 3));
  index = 0;
  // Cut to five characters the lines are TEXT, TEXTI and TEXTU. TEXTS sorts between the last two,
  // which gives 2.
  EXPECT_FALSE(three.FindPartial("TEXTS", index, 5));
  EXPECT_EQ(index, 2);  // after TEXTILE, before TEXTURE
  index = 0;
  EXPECT_TRUE(three.FindPartial("textile", index, 0));  // 0: whole lines
  EXPECT_EQ(index, 1);
}

TEST_F(LocaleStringList, LocaleOrderIgnoresAccents) {
  TNORVEXLocaleStringList bytes;
  TNORVEXLocaleStringList locale;
  locale.SetLocaleID(kTestLocale);
  // The literal is split after \xC9 because the "c" of "cole" is a hex digit and would be read as
  // part of the escape.
  for (const char* w : {"zoo", "\xC9" "cole", "dog", "ete", "\xE9t\xE9", "fish"}) {
    bytes.Add(w);
    locale.Add(w);
  }
  EXPECT_EQ(Lines(bytes), (std::vector<std::string>{"dog", "ete", "fish", "zoo", "\xC9" "cole", "\xE9t\xE9"}));
  // Under the test locale "\xE9t\xE9" equals the "ete" added before it and is dropped, leaving
  // five lines. In byte order both stay, and the accented words sort after "zoo".
  EXPECT_EQ(Lines(locale), (std::vector<std::string>{"dog", "\xC9" "cole", "ete", "fish", "zoo"}));
  EXPECT_EQ(CompareLanguageStrings(locale, 0, 1), -1);
  EXPECT_EQ(CompareLanguageStrings(locale, 2, 2), 0);
  EXPECT_EQ(CompareLanguageStrings(bytes, 4, 0), 1);
  int index = -1;
  EXPECT_TRUE(locale.Find("ECOLE", index));
  EXPECT_EQ(index, 1);
}

TEST_F(LocaleStringList, WordCountsAndStopWords) {
  TNORVEXLocaleStringList words;
  for (const char* w : {"the", "cat", "The", "THE", "cat", "sat"}) {
    const int i = words.AddObject(w, 0);
    // AddObject answers the held line's index for a repeated word and keeps its object, so the 0
    // passed in sets only a new word's count. "the", "The" and "THE" all raise the same object, to
    // 3, under the first spelling.
    words.PutObject(i, words.GetObject(i) + 1);
  }
  EXPECT_EQ(Lines(words), (std::vector<std::string>{"cat", "sat", "the"}));
  EXPECT_EQ(words.GetObject(0), 2u);
  EXPECT_EQ(words.GetObject(2), 3u);

  TNORVEXLocaleStringList stop;
  AddDefaultStopWords(stop);
  EXPECT_EQ(stop.Count(), 22);
  int index = -1;
  EXPECT_TRUE(stop.Find("which", index));
  EXPECT_FALSE(stop.Find("what's", index));
}

TEST_F(LocaleStringList, LikeIgnoresAccentsUnderALocale) {
  EXPECT_TRUE(LikeString(kTestLocale, "\xE9", "e", 0));
  EXPECT_FALSE(LikeString(0, "\xE9", "e", 0));
  // The accented letter matches the plain "e", and the match then ends at the final "%" without
  // looking at the rest of the value.
  EXPECT_TRUE(LikeString(kTestLocale, "caf\xE9 noir", "cafe%", 0));
  EXPECT_FALSE(LikeString(kTestLocale, "Cafe", "cafe", 0));  // still case-sensitive
}

}  // namespace
}  // namespace norvex
