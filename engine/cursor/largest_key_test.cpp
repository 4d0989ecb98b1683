// The largest key an index may have: seven strings of 512 characters and 507 bytes (4106 bytes) plus the
// record ID of a non-unique index, on pages of 16384 bytes that hold three such keys. Every buffer that holds
// a key or a bookmark is filled to its end here, under the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/native_types.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TCursorEnvironment;

constexpr int kStrings = 7;

TNORVEXTableStructure WideStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 16384;
  for (int i = 1; i <= kStrings; ++i)
    s.Fields.push_back(MakeField(static_cast<uint16_t>(i), "S" + std::to_string(i), NORVEX_STRING, 512));
  s.Fields.push_back(MakeField(kStrings + 1, "B", NORVEX_BYTES, 507));
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "Wide";
  for (int i = 0; i <= kStrings; ++i)
    s.Indexes[1].KeyFields[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
  return s;
}

int32_t RecordID(TNORVEXCursor& cursor, const uint8_t* record) {
  int32_t id = 0;
  bool blank = false;
  cursor.GetField(NORVEX_RECORD_ID_FIELD, record, &id, blank);
  return id;
}

TEST(LargestKey, FindsAndBookmarksFillTheirBuffersExactly) {
  TCursorEnvironment env;
  env.CreateTable("wide", WideStructure());
  TNORVEXCursor* cursor = env.NewCursor("wide");
  cursor->OpenCursor();
  cursor->SetIndexName("Wide");
  ASSERT_EQ(cursor->KeySize(), 4106 + 4);
  ASSERT_EQ(cursor->GetBookmarkSize(), 4110);

  // 24 rows in four groups of the first string; every string filled to its 512 characters.
  std::mt19937 random(4110);
  std::vector<std::vector<uint8_t>> records;
  for (int row = 0; row < 24; ++row) {
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->InitRecord(record.data());
    for (int i = 1; i <= kStrings; ++i) {
      std::string text(512, static_cast<char>('a' + random() % 26));
      if (i == 1) text = std::string(1, static_cast<char>('P' + row % 4)) + std::string(511, 'q');
      if (i == 2) text[0] = static_cast<char>('A' + row % 3);
      cursor->PutField(i, record.data(), text.c_str(), false, false);
    }
    std::vector<uint8_t> bytes(507);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    cursor->PutField(kStrings + 1, record.data(), bytes.data(), false, false);
    cursor->AppendRecord(record.data(), true, true, false, false, false);
    records.push_back(record);
  }

  // Every record's bookmark brings it back, and bookmarks order as the walk.
  std::vector<std::vector<uint8_t>> bookmarks;
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    std::vector<uint8_t> bookmark(4110);
    cursor->GetBookmark(bookmark.data());
    bookmarks.push_back(bookmark);
    ids.push_back(RecordID(*cursor, record.data()));
  }
  ASSERT_EQ(bookmarks.size(), 24u);
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    EXPECT_TRUE(cursor->SetToBookmark(bookmarks[i].data(), false, false));
    EXPECT_EQ(RecordID(*cursor, cursor->CurrentRecord()->Buffer()), ids[i]);
    if (i > 0) {
      EXPECT_EQ(cursor->CompareBookmarks(bookmarks[i - 1].data(), bookmarks[i].data()), -1);
    }
  }

  // Whole keys, leading parts and a key past the last one.
  std::vector<uint8_t> found(cursor->RecordSize());
  for (const auto& r : records) {
    EXPECT_TRUE(cursor->Find(false, r.data(), 0, false, 0, found.data()));
    EXPECT_EQ(std::memcmp(found.data() + 25, r.data() + 25, cursor->RecordSize() - 25), 0);
    EXPECT_TRUE(cursor->Find(false, r.data(), 1, false, 1, found.data()));
    EXPECT_EQ(found[25 + 1], r[25 + 1]) << "the first string";
    EXPECT_EQ(found[25 + 514 + 1], r[25 + 514 + 1]) << "the second string's first character";
    EXPECT_TRUE(cursor->ExactFind(r.data(), nullptr));
  }
  std::vector<uint8_t> beyond(cursor->RecordSize());
  cursor->InitRecord(beyond.data());
  const std::string tildes(512, '~');
  cursor->PutField(1, beyond.data(), tildes.c_str(), false, false);
  EXPECT_FALSE(cursor->Find(false, beyond.data(), 1, true, 0, found.data()));
  EXPECT_EQ(RecordID(*cursor, found.data()), ids.back()) << "the last record";
  cursor->Free();
}

}  // namespace
}  // namespace norvex
