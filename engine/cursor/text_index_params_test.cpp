/*
 * Tests how a table's text index parameters (stop words, space characters and include characters)
 * are stored in the index file and read back. Two independent views are compared: the cursor's
 * getters, and a small reader that follows the page chain in the raw file bytes without any engine
 * code. The tests go from defaults and given values over long lists and encryption to damaged
 * chains. Parameters set on a cursor reach the file when it closes, so the tests close it before
 * they look at the bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace test {
namespace {

// Index file positions written by hand from the file format: the data root of slot 31 in the header, pages
// of 1024 bytes after the header and the 32 definitions, 13 header bytes per page (type at 0, right number at
// 7).
constexpr size_t kRootOfSlot31 = 162 + 31 * 4;
constexpr size_t kPageSize = 1024;
// 1024 - 13 = 1011 bytes of the stream fit on a page.
constexpr size_t kArea = kPageSize - 13;

// Pages count from 1: page 1 starts at 512 + 24576 = 25088. Number 0 means no page and must not be
// passed in.
size_t PageAt(int32_t n) { return 512 + 32 * 768 + static_cast<size_t>(n - 1) * kPageSize; }

// The bounds-checked at() makes a wrong page number throw instead of reading past the buffer. The
// result is signed, as counts and lengths are in the stream.
int32_t Le32(const TBytes& b, size_t at) {
  return static_cast<int32_t>(uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
                              uint32_t{b.at(at + 3)} << 24);
}

// The parameters as the file holds them, read by following the page chain: an item that does not fit the rest
// of a page starts on the next one.
struct TStoredParams {
  std::vector<std::string> Words;
  TBytes Space, Include;
  // The root first, then each page the reader moved to. Pages still linked behind the end of the
  // stream do not appear here.
  std::vector<int32_t> Pages;
  // Stays false once a single visited page has another type.
  bool AllDataPages = true;
};

// Repeats the writer's placement rule by hand, so a mistake shared by the cursor's own reading and
// writing would still show up here. It works on plain bytes and so cannot read an encrypted table.
TStoredParams ReadStoredParams(const std::string& path) {
  const TBytes b = ReadBytes(path);
  TStoredParams p;
  int32_t page = Le32(b, kRootOfSlot31);
  p.Pages.push_back(page);
  size_t pos = 0;
  // Reserves the next n bytes and returns their absolute file position. With pos at 1008, a
  // 96-byte word would end at 1104, past 1011, so it moves to the page named at offset 7 and
  // starts at 0; an item that ends exactly at 1011 stays. Since each call advances pos, the calls
  // must follow the order of the stream.
  auto item = [&](size_t n) {
    if (pos + n > kArea) {
      page = Le32(b, PageAt(page) + 7);
      p.Pages.push_back(page);
      pos = 0;
    }
    p.AllDataPages = p.AllDataPages && b.at(PageAt(page)) == 4;
    const size_t at = PageAt(page) + 13 + pos;
    pos += n;
    return at;
  };
  const int32_t count = Le32(b, item(4));
  for (int32_t i = 0; i < count; ++i) {
    // Length and characters are two separate items, so a word's length can end one page while its
    // characters open the next.
    const size_t length = static_cast<size_t>(Le32(b, item(4)));
    const size_t at = item(length);
    p.Words.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                         b.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  // The space set comes before the include set in the stream; swapping them here would exchange
  // the results.
  for (TBytes* set : {&p.Space, &p.Include}) {
    const size_t length = static_cast<size_t>(Le32(b, item(4)));
    const size_t at = item(length);
    set->assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  return p;
}

// A 32-byte set with bit c of byte c div 8 for each listed character range.
TBytes SetBytes(std::initializer_list<std::pair<int, int>> ranges) {
  TBytes bytes(32, 0);
  for (auto [from, to] : ranges) {
    // Both ends of a range are included. For 'A' (65) this sets bit 1 of byte 8.
    for (int c = from; c <= to; ++c) bytes[static_cast<size_t>(c / 8)] |= static_cast<uint8_t>(1u << (c % 8));
  }
  return bytes;
}

std::vector<std::string> Lines(const TNORVEXStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

TNORVEXCharSet Chars(const std::string& text) {
  TNORVEXCharSet set;
  // Going through unsigned char keeps characters from 128 up from becoming negative bit positions.
  for (unsigned char c : text) set.set(c);
  return set;
}

TEST(TextIndexParams, ANewTableStoresTheEngineDefaults) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  const TStoredParams stored = ReadStoredParams(env.FilePath("contacts.idx"));
  // The defaults need only 4 + 22 * 4 + 62 letters + 2 * 36 = 226 bytes, so the root page holds
  // them all.
  EXPECT_EQ(stored.Pages, (std::vector<int32_t>{1}));
  EXPECT_TRUE(stored.AllDataPages);
  EXPECT_EQ(stored.Words, (std::vector<std::string>{"A", "AN", "AND", "BE", "FOR", "HOW", "IN", "IS", "IT", "OF",
                                                    "ON", "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN",
                                                    "WHICH", "WHY", "WILL"}));
  EXPECT_EQ(stored.Space, SetBytes({{1, 32}, {42, 47}, {58, 62}, {92, 92}, {96, 96}}));
  EXPECT_EQ(stored.Include, SetBytes({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}, {128, 254}}));

  TNORVEXCursor* cursor = env.NewCursor("contacts");
  cursor->OpenCursor();
  EXPECT_EQ(Lines(cursor->GetTextStopWords()), stored.Words);
  // The ranges hold 32, 6 and 5 characters, plus the two single ones: 45 in total. Character 0 is
  // not among them.
  EXPECT_EQ(cursor->GetTextSpaceChars().count(), 32u + 6 + 5 + 2);
}

TEST(TextIndexParams, GivenParametersReplaceTheDefaults) {
  struct Case {
    const char* name;
    // No value and an empty list differ: the first keeps the 22 default words, the second leaves
    // the table without stop words.
    std::optional<std::vector<std::string>> words;
    // For the sets there is no such difference: an empty one selects the default characters.
    std::string space, include;
    std::vector<std::string> expectedWords;  // empty with defaultWords
    bool defaultWords;
  };
  // The first case also shows what the list does to its input: words come back sorted, and "alpha"
  // is dropped because "Alpha" came first and differs only in case.
  const Case cases[] = {
      {"words and spaces", std::vector<std::string>{"zeta", "Alpha", "alpha", "mid"}, " ", "",
       {"Alpha", "mid", "zeta"}, false},
      {"an empty list leaves none", std::vector<std::string>{}, "", "abc", {}, false},
      {"no list keeps the default words", std::nullopt, "", "", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCursorEnvironment env;
    TNORVEXTableStructure s = ContactsStructure();
    s.TextStopWords = c.words;
    s.TextSpaceChars = Chars(c.space);
    s.TextIncludeChars = Chars(c.include);
    env.CreateTable("contacts", s);
    TNORVEXCursor* cursor = env.NewCursor("contacts");
    cursor->OpenCursor();
    if (c.defaultWords)
      EXPECT_EQ(cursor->GetTextStopWords().Count(), 22);
    else
      EXPECT_EQ(Lines(cursor->GetTextStopWords()), c.expectedWords);
    EXPECT_EQ(cursor->GetTextSpaceChars(),
              c.space.empty() ? TNORVEXEngineManager::GetDefaultTextIndexSpaceChars() : Chars(c.space));
    EXPECT_EQ(cursor->GetTextIncludeChars(),
              c.include.empty() ? TNORVEXEngineManager::GetDefaultTextIndexIncludeChars() : Chars(c.include));
  }
}

TEST(TextIndexParams, AKeptOpenNewTableKeepsTheGivenParametersAndWritesThemAtClose) {
  TCursorEnvironment env;
  TNORVEXTableStructure s = ContactsStructure();
  s.TextStopWords = std::vector<std::string>{"ONLY"};
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->CreateTable(s, false, true);
  EXPECT_EQ(Lines(cursor->GetTextStopWords()), (std::vector<std::string>{"ONLY"}));
  // The flag marks the parameters as still to be written; CloseCursor does nothing for them
  // without it.
  EXPECT_TRUE(cursor->TextParamsDirty());
  cursor->CloseCursor(false);
  EXPECT_EQ(ReadStoredParams(env.FilePath("contacts.idx")).Words, (std::vector<std::string>{"ONLY"}));
  cursor->SetExclusive(false);
  cursor->OpenCursor();
  EXPECT_EQ(Lines(cursor->GetTextStopWords()), (std::vector<std::string>{"ONLY"}));
}

TEST(TextIndexParams, ALongListRunsOverChainedPagesWithoutSplittingAnItem) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TNORVEXStringList words;
  // The four-digit numbers make every word distinct and keep the words in ascending order, so the
  // sorted stop list has the same order as the input. Lengths run from 45 to 69 characters, so
  // page ends fall at varying points within the items.
  for (int i = 0; i < 300; ++i) words.Add("W" + std::to_string(1000 + i) + std::string(40 + i % 25, 'x'));
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->OpenCursor();
  cursor->SetTextIndexParams(&words, Chars(" ,"), Chars("Wx0123456789"));
  cursor->CloseCursor(false);

  const TStoredParams stored = ReadStoredParams(env.FilePath("contacts.idx"));
  EXPECT_TRUE(stored.AllDataPages);
  EXPECT_EQ(stored.Words, Lines(words));
  // About 300 x 61 bytes over data areas of 1011 bytes: a chain of distinct pages from the root.
  EXPECT_GT(stored.Pages.size(), 17u);
  // A page visited twice would shrink the set, so equal sizes rule out a loop in the chain.
  EXPECT_EQ(std::set<int32_t>(stored.Pages.begin(), stored.Pages.end()).size(), stored.Pages.size());
  EXPECT_EQ(stored.Pages.front(), 1);

  // From here the cursor is shared, so its next close writes the parameters under the table's
  // write lock.
  cursor->SetExclusive(false);
  cursor->OpenCursor();
  EXPECT_EQ(Lines(cursor->GetTextStopWords()), Lines(words));
  EXPECT_EQ(cursor->GetTextSpaceChars(), Chars(" ,"));
  EXPECT_EQ(cursor->GetTextIncludeChars(), Chars("Wx0123456789"));

  // A shorter list rewritten by a shared cursor: the root stays, the pages behind it stay chained.
  TNORVEXStringList few;
  few.Add("ONE");
  cursor->SetTextIndexParams(&few, Chars(" "), Chars("ONE"));
  cursor->CloseCursor(false);
  const TStoredParams rewritten = ReadStoredParams(env.FilePath("contacts.idx"));
  EXPECT_EQ(rewritten.Words, (std::vector<std::string>{"ONE"}));
  const TBytes bytes = ReadBytes(env.FilePath("contacts.idx"));
  // The new stream is 4 + 4 + 3 + 36 + 36 = 83 bytes and ends on page 1, so the reader above never
  // follows the link. It is therefore read directly: it must still name the old second page, or
  // the pages behind would be cut off from reuse.
  EXPECT_EQ(Le32(bytes, PageAt(1) + 7), stored.Pages[1]);
  cursor->OpenCursor();
  EXPECT_EQ(Lines(cursor->GetTextStopWords()), (std::vector<std::string>{"ONE"}));
}

TEST(TextIndexParams, AnEncryptedTableKeepsThemEnciphered) {
  TCursorEnvironment env;
  TNORVEXTableStructure s = ContactsStructure();
  s.Encrypted = true;
  s.Password = "secret";
  s.TextStopWords = std::vector<std::string>{"PLAINWORD"};
  env.Engine.Session.AddPassword("secret");
  env.CreateTable("vault", s);
  const TBytes bytes = ReadBytes(env.FilePath("vault.idx"));
  const std::string word = "PLAINWORD";
  // Reaching the end means the word occurs nowhere in the file as plain text. The check through
  // the cursor below shows that it was stored all the same.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), word.begin(), word.end()), bytes.end());
  TNORVEXCursor* cursor = env.NewCursor("vault");
  cursor->OpenCursor();
  EXPECT_EQ(Lines(cursor->GetTextStopWords()), (std::vector<std::string>{"PLAINWORD"}));
}

TEST(TextIndexParams, WithoutStoredParametersTheDefaultsApply) {
  TCursorEnvironment env;
  CreateStaffIn(*env.Database, "staff");
  TNORVEXCursor* cursor = env.NewCursor("staff");
  cursor->OpenCursor();
  // Root number 0 means that no parameters are stored, which is what sends the cursor to the
  // engine defaults.
  EXPECT_EQ(cursor->GetDataRootPageNumber(), 0);
  EXPECT_EQ(cursor->GetTextStopWords().Count(), 22);
  EXPECT_EQ(cursor->GetTextIncludeChars(), TNORVEXEngineManager::GetDefaultTextIndexIncludeChars());
  // Loading the parameters took a read lock of its own, which has to be gone again on this path
  // too.
  EXPECT_FALSE(cursor->TableIsReadLocked());
}

TEST(TextIndexParams, ADamagedChainIsReportedAndTheReadLockGivenBack) {
  struct Case {
    const char* name;
    size_t at;
    int32_t value;
    // Bytes to overwrite: 1 for the page type, 4 for the integers.
    int width;
  };
  // The stream starts with the word count; the first word's length follows at stream + 4.
  const size_t stream = PageAt(1) + 13;
  const Case cases[] = {
      {"not a data page", PageAt(1), 2, 1},
      {"negative count", stream, -1, 4},
      {"word longer than the data area", stream + 4, static_cast<int32_t>(kArea) + 1, 4},
      {"negative word length", stream + 4, -5, 4},
      {"the stream goes on past the last page", stream, 500, 4},
      {"a chain that runs in a circle", PageAt(1) + 7, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCursorEnvironment env;
    env.CreateTable("contacts");
    TBytes bytes = ReadBytes(env.FilePath("contacts.idx"));
    Put(bytes, c.at, static_cast<uint32_t>(c.value), c.width);
    // With 22 words the stream ends at byte 226 and the link of page 1 would never be followed.
    // The huge count drives the reader to the end of the page and into the circle.
    if (std::string(c.name).find("circle") != std::string::npos) Put(bytes, stream, 100000, 4);
    WriteBytes(env.FilePath("contacts.idx"), bytes);
    TNORVEXCursor* cursor = env.NewCursor("contacts");
    // Opening must succeed despite the damage, because the parameters are read only when first
    // asked for.
    cursor->OpenCursor();
    EXPECT_EQ(ErrorOf([&] { cursor->GetTextIndexParams(); }), NORVEX_INDEXCORRUPT);
    // The error leaves through an exception, so this checks that the lock is released on that way
    // out as well.
    EXPECT_FALSE(cursor->TableIsReadLocked());
  }
}

}  // namespace
}  // namespace test
}  // namespace norvex
