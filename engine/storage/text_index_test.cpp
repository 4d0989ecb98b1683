/*
 * Checks how text is split into words for an index, and how the text filter and the token filter
 * change the outcome. The splitting tests go through Build, which turns the filled list into a map
 * from word to number, so one comparison covers both the words kept and their positions or counts.
 * Each test makes its own hooks object, so a callback installed in one test does not reach the
 * next.
 */
#include "engine/storage/text_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "engine/foundation/locale_string_list.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/string_list.h"

namespace norvex {
namespace {

using Words = std::map<std::string, uint32_t>;

// The set comes in by value, so a call returns a widened copy and leaves its argument as it was.
// Both ends are included: 42 to 47 sets six characters.
TNORVEXCharSet Range(TNORVEXCharSet set, int from, int to) {
  for (int c = from; c <= to; ++c) set.set(static_cast<size_t>(c));
  return set;
}

// The map orders words by their bytes, so comparisons do not depend on the order the list's locale
// gives them.
Words WordsOf(const TNORVEXLocaleStringList& list) {
  Words words;
  for (int i = 0; i < list.Count(); ++i) words[list.Get(i)] = list.GetObject(i);
  return words;
}

Words Build(TNORVEXTextIndexHooks& hooks, const std::string& text, bool occurrences = false,
            bool partialWords = false) {
  TNORVEXLocaleStringList list;
  // BuildWordList has to clear this entry; if it did not, the entry would turn up as an extra word
  // in the comparisons.
  list.Add("left over from an earlier text");
  hooks.BuildWordList("staff", "notes", text.data(), static_cast<int32_t>(text.size()), list,
                      GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars(), occurrences,
                      partialWords);
  return WordsOf(list);
}

TEST(TextIndex, DefaultCharacterSets) {
  TNORVEXCharSet space = Range({}, 1, 32);
  space = Range(space, 42, 47);
  space = Range(space, 58, 62);
  space.set(92);
  space.set(96);
  TNORVEXCharSet include = Range({}, '0', '9');
  include = Range(include, 'A', 'Z');
  include = Range(include, 'a', 'z');
  include.set('_');
  include = Range(include, 128, 254);
  EXPECT_EQ(GetDefaultTextIndexSpaceChars(), space);
  EXPECT_EQ(GetDefaultTextIndexIncludeChars(), include);
}

TEST(TextIndex, CharacterSetsAsStoredBytes) {
  uint8_t bytes[32];
  CharSetToBytes(GetDefaultTextIndexSpaceChars(), bytes);
  // 1 to 32: bits 1-7 of byte 0, bytes 1-3, bit 0 of byte 4; 42-47: bits 2-7 of byte 5; 58-62: bits 2-6 of
  // byte 7; 92: bit 4 of byte 11; 96: bit 0 of byte 12.
  const uint8_t expected[32] = {0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0xFC, 0x00, 0x7C, 0, 0, 0, 0x10, 0x01};
  // The initializer names 13 bytes and the language zeroes the other 19, so CharSetToBytes must
  // also write the zero bytes into a buffer that starts uninitialized.
  EXPECT_EQ(std::memcmp(bytes, expected, 32), 0);
  EXPECT_EQ(BytesToCharSet(bytes), GetDefaultTextIndexSpaceChars());
  // The space set ends at 96, in byte 12; this set reaches 254, so the round trip also covers the
  // upper bytes.
  CharSetToBytes(GetDefaultTextIndexIncludeChars(), bytes);
  EXPECT_EQ(BytesToCharSet(bytes), GetDefaultTextIndexIncludeChars());
}

TEST(TextIndex, DefaultParamsAppendTheStopWords) {
  TNORVEXStringList stopWords;
  stopWords.Add("KEEP");
  TNORVEXCharSet space;
  TNORVEXCharSet include;
  GetDefaultTextIndexParams(stopWords, space, include);
  // One entry of the caller plus 22 stop words. The test stops here on another count, because the
  // loop below reads up to index 22.
  ASSERT_EQ(stopWords.Count(), 23);
  EXPECT_EQ(stopWords.Get(0), "KEEP");
  const char* expected[] = {"A",   "AN",   "AND",  "BE",    "FOR",  "HOW", "IN",   "IS",
                            "IT",  "OF",   "ON",   "OR",    "THAT", "THE", "THIS", "TO",
                            "WAS", "WHAT", "WHEN", "WHICH", "WHY",  "WILL"};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(stopWords.Get(i + 1), expected[i]);
  EXPECT_EQ(space, GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(include, GetDefaultTextIndexIncludeChars());
}

TEST(TextIndex, WordsAndTheirFirstPositions) {
  TNORVEXTextIndexHooks hooks;
  const std::string seventy(70, 'x');
  struct Case {
    std::string text;
    bool partial;
    Words words;
  };
  // Positions count bytes of the original text, dropped and space characters included. In
  // "Smith-Jones, Inc." the hyphen is byte 5, so Jones starts at 6, and the comma and blank at 11
  // and 12 put Inc at 13. In "  'quoted'" the quote at byte 2 is dropped, so the word starts at 3.
  const Case cases[] = {
      {"Smith-Jones, Inc.", false, {{"Smith", 0}, {"Jones", 6}, {"Inc", 13}}},
      {"don't", false, {{"dont", 0}}},
      {"ab*cd", false, {{"ab", 0}, {"cd", 3}}},
      {"ab*cd", true, {{"ab*cd", 0}}},
      {"comp* data", true, {{"comp*", 0}, {"data", 6}}},
      {"  'quoted'", false, {{"quoted", 3}}},
      {"Apple pie apple", false, {{"Apple", 0}, {"pie", 6}}},  // one word under locale 0 ignoring case
      {seventy + " y", false, {{std::string(60, 'x'), 0}, {"y", 71}}},
      {" \t\r\n,.-*:;<=>\\`", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.partial ? " (partial)" : ""));
    EXPECT_EQ(Build(hooks, c.text, false, c.partial), c.words);
  }
}

TEST(TextIndex, OccurrencesAreCountedUpTo65535) {
  TNORVEXTextIndexHooks hooks;
  // The three spellings count as one word, which keeps the spelling met first.
  EXPECT_EQ(Build(hooks, "tax TAX, Tax. due", true), (Words{{"tax", 3}, {"due", 1}}));
  std::string many;
  // Two more than the limit: a count without a cap would give 65537, and one that wrapped at 16
  // bits would give 1.
  for (int i = 0; i < 65537; ++i) many += "a ";
  EXPECT_EQ(Build(hooks, many, true), (Words{{"a", 65535}}));
}

TEST(TextIndex, TokenFilterVetoesWordsAndAFailingFilterKeepsThem) {
  struct Filter {
    static void Call(void* clientData, const std::string& table, const std::string& field,
                     const std::string& word, bool& include) {
      EXPECT_EQ(table, "staff");
      EXPECT_EQ(field, "notes");
      // Other words leave include alone, since it comes in true.
      if (word == "secret") include = false;
      if (word == "broken") throw std::runtime_error("filter failed");
    }
  };
  TNORVEXTextIndexHooks hooks;
  hooks.SetTextIndexTokenFilterCallback(nullptr, &Filter::Call);
  // A vetoed word still takes up its bytes: secret covers 2 to 7, so broken stays at 9 and word at
  // 16.
  EXPECT_EQ(Build(hooks, "a secret broken word"), (Words{{"a", 0}, {"broken", 9}, {"word", 16}}));
  hooks.SetTextIndexTokenFilterCallback(nullptr, nullptr);
  EXPECT_EQ(Build(hooks, "secret").size(), 1u);
}

TEST(TextIndex, FilterReplacesTheTextOrLeavesTheInput) {
  struct Filter {
    static void Upper(void*, const std::string&, const std::string&, std::string& text) {
      // The cast matters where char is signed, as toupper is undefined for negative values other
      // than EOF.
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Makes the result one byte longer than the input, so a length carried over from the input
      // would be noticed.
      text += "!";
    }
    static void Fail(void*, const std::string&, const std::string&, std::string& text) {
      // Changes the text before raising, to show that a half-finished result is discarded along
      // with the exception.
      text = "half done";
      throw std::runtime_error("filter failed");
    }
  };
  TNORVEXTextIndexHooks hooks;
  const char input[] = "some text";
  void* output = nullptr;
  int32_t length = 0;

  hooks.TextIndexFilter("t", "f", input, 9, output, length);
  EXPECT_EQ(output, input);
  EXPECT_EQ(length, 9);

  hooks.SetTextIndexFilterCallback(nullptr, &Filter::Upper);
  hooks.TextIndexFilter("t", "f", input, 9, output, length);
  // Stops the test if no new block came back, because DeAllocMem below must not be given the local
  // array.
  ASSERT_NE(output, input);
  EXPECT_EQ(std::string(static_cast<char*>(output), static_cast<size_t>(length)), "SOME TEXT!");
  DeAllocMem(output);

  hooks.SetTextIndexFilterCallback(nullptr, &Filter::Fail);
  // Before this call output and length still hold the values of the previous one, a released block
  // and 10, so the checks below show that the failing path sets both.
  hooks.TextIndexFilter("t", "f", input, 9, output, length);
  EXPECT_EQ(output, input);
  EXPECT_EQ(length, 9);
}

}  // namespace
}  // namespace norvex
