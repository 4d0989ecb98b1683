#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

constexpr size_t kPageSize = 1024;
constexpr size_t kArea = kPageSize - 13;

size_t PageAt(int32_t n) { return 512 + 32 * 768 + static_cast<size_t>(n - 1) * kPageSize; }

uint32_t Le32(const test::TBytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// 25 stop words of 96 characters over data areas of 1011 bytes. The stream, written out by hand from the
// layout (count, then per word its length and characters; each set's length and 32 bytes):
//   page 1: the count at 0; words 1 to 10 take 100 bytes each (4 .. 1003); word 11's length at 1004 .. 1007,
//           but its 96 characters would pass the end of the area, so they open page 2;
//   page 2: word 11's characters at 0 .. 95, words 12 to 20 (96 .. 995), word 21's length at 996 .. 999,
//           its characters open page 3;
//   page 3: word 21's characters, words 22 to 25 (96 .. 495), the space set (length 32 and bytes, 496 .. 531)
//           and the include set (532 .. 567).
TEST(TextIndexPages, AStopListOverThreePagesAsTheStreamLaysItOut) {
  test::TCursorEnvironment env;
  env.CreateTable("contacts");
  TNORVEXStringList words;
  std::vector<std::string> ordered;
  for (int i = 1; i <= 25; ++i) {
    std::string word = "W" + std::string(i < 10 ? "0" : "") + std::to_string(i) + std::string(93, 'K');
    words.Add(word);
    ordered.push_back(word);
  }
  TNORVEXCharSet space;
  space.set(' ');
  TNORVEXCharSet include;
  include.set('K');
  include.set('W');
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->OpenCursor();
  cursor->SetTextIndexParams(&words, space, include);
  cursor->CloseCursor(false);

  std::vector<std::vector<uint8_t>> expected(3);
  AppendLe32(expected[0], 25);
  const auto word = [&](int page, int i) {
    expected[static_cast<size_t>(page)].insert(expected[static_cast<size_t>(page)].end(), ordered[static_cast<size_t>(i)].begin(),
                                               ordered[static_cast<size_t>(i)].end());
  };
  for (int i = 0; i < 10; ++i) {
    AppendLe32(expected[0], 96);
    word(0, i);
  }
  AppendLe32(expected[0], 96);
  word(1, 10);
  for (int i = 11; i < 20; ++i) {
    AppendLe32(expected[1], 96);
    word(1, i);
  }
  AppendLe32(expected[1], 96);
  word(2, 20);
  for (int i = 21; i < 25; ++i) {
    AppendLe32(expected[2], 96);
    word(2, i);
  }
  std::vector<uint8_t> set(32, 0);
  set[' ' / 8] = static_cast<uint8_t>(1 << (' ' % 8));
  AppendLe32(expected[2], 32);
  expected[2].insert(expected[2].end(), set.begin(), set.end());
  std::fill(set.begin(), set.end(), 0);
  set['K' / 8] |= static_cast<uint8_t>(1 << ('K' % 8));
  set['W' / 8] |= static_cast<uint8_t>(1 << ('W' % 8));
  AppendLe32(expected[2], 32);
  expected[2].insert(expected[2].end(), set.begin(), set.end());
  ASSERT_EQ(expected[0].size(), 1008u);
  ASSERT_EQ(expected[1].size(), 1000u);
  ASSERT_EQ(expected[2].size(), 568u);

  const test::TBytes file = test::ReadBytes(env.FilePath("contacts.idx"));
  int32_t page = static_cast<int32_t>(Le32(file, 162 + 31 * 4));
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE("page " + std::to_string(n + 1) + " of the chain");
    ASSERT_GE(page, 1);
    const size_t at = PageAt(page);
    ASSERT_LE(at + kPageSize, file.size());
    EXPECT_EQ(file[at], 4);  // a data page
    const std::vector<uint8_t> area(file.begin() + static_cast<std::ptrdiff_t>(at + 13),
                                    file.begin() + static_cast<std::ptrdiff_t>(at + 13 + expected[static_cast<size_t>(n)].size()));
    EXPECT_EQ(area, expected[static_cast<size_t>(n)]);
    EXPECT_LE(expected[static_cast<size_t>(n)].size(), kArea);
    page = static_cast<int32_t>(Le32(file, at + 7));
  }
  EXPECT_EQ(page, 0);

  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetTextStopWords().Count(), 25);
  EXPECT_EQ(cursor->GetTextStopWords().Get(10), ordered[10]);
}

}  // namespace
}  // namespace norvex
