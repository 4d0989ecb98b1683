/*
 * Checks the string routines with fixed inputs and exact expected results, mostly at the edges:
 * empty text, counts of 0 or less, starts outside the text, embedded zeros and bytes above 127.
 * Where a routine has many cases, a local table of rows is run through one loop, and a trace names
 * the row that failed. The routines on zero-terminated text write into buffers that the tests size
 * themselves. The list tests go through TNORVEXStringList, which StringToList fills and
 * CompareTStrings reads.
 */
#include "engine/foundation/string_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/string_list.h"
#include "engine/foundation/string_list_test_support.h"

namespace norvex {
namespace {

using test::Lines;

TEST(StringUtils, ConvertToLiteral) {
  // The input is a std::string because one row holds a zero byte, at which a plain C string would
  // end. The expected literal can stay a C string, since that zero appears in it as the text #0.
  struct Case { std::string text; const char* literal; };
  const Case cases[] = {
      {"ab", "'ab'"},
      {"", "''"},
      {"'", "''''"},
      {"O'Brien", "'O''Brien'"},
      {"it's", "'it''s'"},
      {"a\nb", "'a'+#10+'b'"},
      {"a\r\nb", "'a'+#13+#10+'b'"},
      {"\n", "''+#10"},
      {"\r", "''+#13"},
      {"\tx", "''+#9+'x'"},
      {"x\n", "'x'+#10"},
      {"'\n'", "''''+#10+''''"},
      {std::string("a\0b", 3), "'a'+#0+'b'"},
      {"\x1F \x7F\xE9", "''+#31+' \x7F\xE9'"},  // only codes below 32 leave the quotes
  };
  for (const Case& c : cases) {
    // Labels the row by its expected literal, which stays readable where the input holds control
    // characters.
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(ConvertToLiteral(c.text), c.literal);
  }
}

TEST(StringUtils, ConvertQuotes) {
  struct Case { char quote; const char* text; const char* result; };
  const Case cases[] = {
      {'\'', "it''s", "it's"},
      {'\'', "''", "'"},
      {'\'', "'''", "''"},        // scanned from the end: the last two collapse, the first stays
      {'\'', "''''", "''"},
      {'\'', "a\"\"b", "a\"\"b"},  // only the given quote
      {'"', "a\"\"b''", "a\"b''"},
      {0, "a\"\"b''c", "a\"b'c"},  // any other quote character: both kinds collapse
      {0, "'\"", "'\""},           // a pair is two equal quotes
      {'\'', "", ""},
      {'\'', "'", "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ConvertQuotes(c.quote, c.text), c.result);
  }
  // A long literal made of quotes (statements come from clients) collapses in one pass over the text.
  const std::string quotes(2000001, '\'');
  // An odd run: 2000001 quotes are 1000000 pairs, each leaving one quote, plus the unpaired first
  // one, so 1000001 remain.
  EXPECT_EQ(ConvertQuotes('\'', quotes), std::string(1000001, '\''));
  // Same run through the branch for both kinds of quote. The "x" in front must survive next to the
  // unpaired quote.
  EXPECT_EQ(ConvertQuotes(0, "x" + quotes), "x" + std::string(1000001, '\''));
}

TEST(StringUtils, PiecesOfStrings) {
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(Replicate("ab", 3), "ababab");
  EXPECT_EQ(Replicate("ab", 0), "");
  EXPECT_EQ(Replicate("ab", -2), "");
  EXPECT_EQ(GetLeft("abc", 2), "ab");
  EXPECT_EQ(GetLeft("abc", 5), "abc");
  EXPECT_EQ(GetLeft("abc", -1), "");
  EXPECT_EQ(GetRight("abc", 2), "bc");
  EXPECT_EQ(GetRight("abc", 5), "abc");
  EXPECT_EQ(GetRight("abc", 0), "");
  EXPECT_EQ(Substr("abcdef", 2, 3), "bcd");
  EXPECT_EQ(Substr("abcdef", 0, 2), "ab");
  // The start is raised to 1 without shortening the count: still two characters, not the part of
  // positions -5 to -4 that overlaps the text.
  EXPECT_EQ(Substr("abcdef", -5, 2), "ab");
  EXPECT_EQ(Substr("abcdef", 5, 10), "ef");
  // Position 7 is just past the six characters, so nothing is left to take and the result is empty
  // rather than an error.
  EXPECT_EQ(Substr("abcdef", 7, 1), "");
  EXPECT_EQ(At("b", "abcb"), 2);
  EXPECT_EQ(Rat("b", "abcb"), 4);
  EXPECT_EQ(At("x", "abc"), 0);
  EXPECT_EQ(Rat("", "abc"), 0);
  EXPECT_EQ(At("B", "abc"), 0);  // exact bytes
  EXPECT_EQ(StripCRLFs("a\r\nb\nc\r"), "abc");
  EXPECT_EQ(TrimText(" \t Name \x01"), "Name");
  EXPECT_EQ(TrimText("a b"), "a b");
  EXPECT_EQ(TrimText("   "), "");
  EXPECT_EQ(TrimText("\xA0x"), "\xA0x");  // bytes above 32 stay
  EXPECT_TRUE(SameText("Name", "nAME"));
  EXPECT_FALSE(SameText("Name", "Name "));
  // The explicit length keeps the zero byte and the "x" after it. A comparison that stopped at the
  // zero would see "Na" twice and answer true.
  EXPECT_FALSE(SameText("Na", std::string("Na\0x", 4)));
}

TEST(StringUtils, ExtractAndStringToList) {
  std::string text = "a,,b";
  EXPECT_EQ(Extract(text, ','), "a");
  EXPECT_EQ(text, ",b");
  EXPECT_EQ(Extract(text, ','), "");
  EXPECT_EQ(Extract(text, ','), "b");
  EXPECT_EQ(text, "");

  TNORVEXStringList list;
  // An old line that must be gone after the first StringToList, as the list is cleared before it
  // is filled.
  list.Add("stale");
  StringToList("a,b,", ',', list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b"}));
  StringToList("a,,b", ',', list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "", "b"}));
  // Extract takes the empty piece before the comma and leaves an empty text, which ends the loop:
  // one empty line, not two.
  StringToList(",", ',', list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{""}));
  StringToList("", ',', list);
  EXPECT_EQ(list.Count(), 0);

  // A long list (stop words and aliases come in statements from clients) is split in one pass.
  std::string many;
  // Each round adds one comma, so there are 200000 pieces and the final comma adds no further one.
  // Rounds 0, 1000, up to 199000 put "w" in front, which makes the piece number equal to the round
  // number.
  for (int i = 0; i < 200000; ++i) many += i % 1000 == 0 ? "w," : ",";
  StringToList(many, ',', list);
  // Stops the test on a wrong count, so the reads by index below stay inside the list.
  ASSERT_EQ(list.Count(), 200000);
  EXPECT_EQ(list.Get(0), "w");
  EXPECT_EQ(list.Get(1), "");
  EXPECT_EQ(list.Get(199000), "w");
}

TEST(StringUtils, CharSets) {
  // Six bytes, with the length given so that the zero does not end the text. The "a" occurs twice,
  // which leaves five distinct members.
  const TNORVEXCharSet set = StringToCharSet(std::string("cab\0a\xFF", 6));
  EXPECT_TRUE(set.test(0));
  EXPECT_EQ(set.count(), 5u);
  EXPECT_EQ(CharSetToString(set), "abc\xFF");  // ascending, character 0 never written
  EXPECT_EQ(CharSetToString(StringToCharSet("")), "");
}

TEST(StringUtils, ZeroTerminatedTrims) {
  char a[] = "xxabcxx";
  // The answer must be the start of the buffer itself: the remaining text is moved down to it, not
  // reached through an advanced pointer.
  EXPECT_EQ(LeftTrimString(a, 'x'), a);
  EXPECT_STREQ(a, "abcxx");
  char b[] = "xxabcxx";
  EXPECT_STREQ(RightTrimString(b, 'x'), "xxabc");
  char c[] = "xxabcxx";
  EXPECT_STREQ(TrimString(c, 'x'), "abc");
  char d[] = "xxxx";
  EXPECT_STREQ(TrimString(d, 'x'), "");
  // With no last character to look at, the scan from the end must stop before it leaves the
  // buffer.
  char e[] = "";
  EXPECT_STREQ(RightTrimString(e, ' '), "");
}

TEST(StringUtils, ZeroTerminatedPieces) {
  // Reused by every call below, so each result must bring its own terminator. The longest,
  // "ababab", needs 7 bytes.
  char buf[64];
  EXPECT_STREQ(LeftString("abc", 2, buf), "ab");
  EXPECT_STREQ(LeftString("abc", 5, buf), "abc");
  EXPECT_STREQ(LeftString("abc", 0, buf), "");
  EXPECT_STREQ(RightString("abc", 2, buf), "bc");
  EXPECT_STREQ(RightString("abc", 3, buf), "abc");
  EXPECT_STREQ(RightString("abc", 5, buf), "");  // shorter than count: empty, unlike GetRight
  EXPECT_STREQ(RepeatString("ab", 3, buf), "ababab");
  EXPECT_STREQ(RepeatString("ab", 0, buf), "ab");  // one copy below 1
  EXPECT_STREQ(RepeatString("ab", -1, buf), "ab");
}

TEST(StringUtils, SearchAndReplace) {
  EXPECT_EQ(PosString("cd", "abcdcd"), 3);
  EXPECT_EQ(PosString("x", "abc"), 0);
  EXPECT_EQ(PosString("", "abc"), 0);
  // Matches may not overlap: the search resumes at position 3 after the first match, giving 2
  // where overlapping matches would give 3.
  EXPECT_EQ(OccursString("aa", "aaaa"), 2);
  EXPECT_EQ(OccursString("aa", "aaa"), 1);
  EXPECT_EQ(OccursString("", "aaa"), 0);

  struct Case { const char* oldPart; const char* newPart; const char* text; const char* result; };
  const Case cases[] = {
      {"aa", "b", "aaaaa", "bba"},
      {"a", "xyz", "banana", "bxyznxyznxyz"},
      {"an", "", "banana", "ba"},
      {"q", "r", "banana", "banana"},
      {"na", "na", "banana", "banana"},
      {"", "x", "banana", "banana"},
      {"a", "aa", "aa", "aaaa"},  // no rescan of what was put in
      {"x", "y", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ": " + c.oldPart + " -> " + c.newPart);
    // For "aa" to "b" in "aaaaa" there are two matches, each one character shorter: 5 - 2 = 3, the
    // length of "bba".
    const int size = CalculateReplaceSize(c.oldPart, c.newPart, c.text);
    EXPECT_EQ(size, static_cast<int>(std::string(c.result).size()));
    // Exactly the promised size plus the terminator, filled with '#', so a missing terminator is
    // not hidden by a zero already there.
    std::vector<char> dest(static_cast<size_t>(size) + 1, '#');
    EXPECT_STREQ(ReplaceString(c.oldPart, c.newPart, c.text, dest.data()), c.result);
  }
}

TEST(StringUtils, CharacterClasses) {
  std::string alpha, numeric, nonLeading, space;
  // An int counter, because an 8-bit one would wrap to 0 before reaching 256. Going up in code
  // order makes the collected strings comparable with the ascending ones below.
  for (int code = 1; code < 256; ++code) {
    const char ch = static_cast<char>(code);
    if (IsAlpha(ch)) alpha += ch;
    if (IsNumeric(ch)) numeric += ch;
    if (IsNonLeading(ch)) nonLeading += ch;
    if (IsSpace(ch)) space += ch;
    EXPECT_EQ(IsAlphaNumeric(ch), IsAlpha(ch) || IsNumeric(ch)) << code;
  }
  std::string high;
  // Stops at 254: code 255 is not a letter.
  for (int code = 128; code <= 254; ++code) high += static_cast<char>(code);
  EXPECT_EQ(alpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz" + high);
  EXPECT_EQ(numeric, "0123456789");
  EXPECT_EQ(nonLeading, "!$@");
  EXPECT_EQ(space, "*+,-./:;<=>\\`");
  // Code 0 is checked apart, since the loop starts at 1.
  EXPECT_FALSE(IsAlpha('\0'));
}

TEST(StringUtils, CharacterSteps) {
  const char text[] = "ab";
  const char* p = text;
  MBCSInc(0, p);
  MBCSInc(0, p);
  EXPECT_EQ(*p, '\0');
  MBCSInc(0, p);  // never past the terminator
  EXPECT_EQ(p, text + 2);
  EXPECT_EQ(CompareMBCSChar(0, "b", "a"), 1);
  // 0xE9 is 233 and sorts after "a" (97). Compared as signed char it would be negative and sort
  // first.
  EXPECT_EQ(CompareMBCSChar(0, "a", "\xE9"), -1);  // unsigned bytes
}

TEST(StringUtils, CompareTStrings) {
  TNORVEXStringList a, b;
  a.Add("Apple");
  a.Add("pear");
  b.Add("APPLE");
  b.Add("Pear");
  EXPECT_TRUE(CompareTStrings(0, &a, &b));
  EXPECT_TRUE(CompareTStrings(0, nullptr, nullptr));
  EXPECT_FALSE(CompareTStrings(0, &a, nullptr));
  EXPECT_FALSE(CompareTStrings(0, nullptr, &b));
  b.Add("plum");
  EXPECT_FALSE(CompareTStrings(0, &a, &b));
  // Indexes count from 0, so this removes "plum" and makes the counts equal again. The next
  // comparison can then fail only on the text of the second line.
  b.Delete(2);
  b.Put(1, "peach");
  EXPECT_FALSE(CompareTStrings(0, &a, &b));
}

}  // namespace
}  // namespace norvex
