#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/moves_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"

namespace norvex {
namespace test {

// Record blocks against plain walks, written against the cursor's public operations only: the model runs on
// a local cursor and on a remote one with the same answers.

// A block as the cursor fills it.
struct TBlock {
  int32_t Result = 0;
  int32_t Count = 0;
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Bookmarks;
};

// A parameter buffer built field by field, its BLOB bytes registered for as long as it lives.
class TParamRecord {
 public:
  explicit TParamRecord(TNORVEXCursor& cursor) : FCursor(cursor) {
    for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
      const TNORVEXFieldDefinition& field = cursor.GetFieldDefinition(pos);
      FOffsets.push_back(static_cast<int32_t>(FBuffer.size()));
      FBuffer.resize(FBuffer.size() + (field.DataType == NORVEX_BLOB ? 9 : 1 + field.DataSize), 0);
    }
  }
  ~TParamRecord() {
    for (uint32_t handle : FHandles) ReleaseParamBlock(handle);
  }
  TParamRecord(const TParamRecord&) = delete;
  TParamRecord& operator=(const TParamRecord&) = delete;

  TParamRecord& Int(int32_t pos, int32_t value) {
    uint8_t* slot = Place(pos);
    slot[0] = 1;
    std::memcpy(slot + 1, &value, 4);
    return *this;
  }
  TParamRecord& Text(int32_t pos, const std::string& value) {
    uint8_t* slot = Place(pos);
    slot[0] = 1;
    std::memcpy(slot + 1, value.c_str(), value.size() + 1);
    return *this;
  }
  TParamRecord& Blob(int32_t pos, const std::string& value) {
    FBlobs.push_back(std::make_unique<std::string>(value));
    const uint32_t handle = RegisterParamBlock(FBlobs.back()->data());
    FHandles.push_back(handle);
    uint8_t* slot = Place(pos);
    slot[0] = 1;
    const auto size = static_cast<int32_t>(value.size());
    std::memcpy(slot + 1, &size, 4);
    std::memcpy(slot + 5, &handle, 4);
    return *this;
  }
  // A BLOB place as given, whatever its handle names.
  TParamRecord& BlobPlace(int32_t pos, uint8_t notNull, int32_t size, uint32_t handle) {
    uint8_t* slot = Place(pos);
    slot[0] = notNull;
    std::memcpy(slot + 1, &size, 4);
    std::memcpy(slot + 5, &handle, 4);
    return *this;
  }
  const uint8_t* Data() const { return FBuffer.data(); }

 private:
  uint8_t* Place(int32_t pos) { return FBuffer.data() + FOffsets[static_cast<size_t>(pos - 1)]; }

  TNORVEXCursor& FCursor;
  std::vector<uint8_t> FBuffer;
  std::vector<int32_t> FOffsets;
  std::vector<std::unique_ptr<std::string>> FBlobs;
  std::vector<uint32_t> FHandles;
};

// A plain walk of the cursor's view: each record's ID, bookmark and record number.
struct TVisible {
  int32_t ID;
  std::vector<uint8_t> Bookmark;
  int32_t RecordNumber;
};

inline std::vector<TVisible> Walk(TNORVEXCursor& cursor) {
  std::vector<TVisible> rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    cursor.GetBookmark(bookmark.data());
    rows.push_back({GetNameRow(cursor, record.data()).ID, bookmark, cursor.GetRecordNumber()});
  }
  return rows;
}

// The model's names table: IDs 1 to 80, last and first names drawn from the generator.
inline std::vector<TNameRow> BlockModelRows(std::mt19937& random) {
  const char* lasts[] = {"Adams", "Brown", "Jones", "Miller", "Ng", "Parker", "Smith", "Zed"};
  std::vector<TNameRow> rows;
  for (int32_t id = 1; id <= 80; ++id)
    rows.push_back({id, lasts[random() % 8], "F" + std::to_string(random() % 50)});
  return rows;
}

// A view of the model table: how the cursor is brought onto it (order, range, filters).
struct TBlockModelView {
  const char* name;
  std::function<void(TNORVEXCursor&)> make;
};

// The primary order with the range of IDs 10 to 70.
inline void SetIDRange(TNORVEXCursor& c) {
  c.SetIndexName("");
  int32_t low = 10;
  int32_t high = 70;
  std::vector<uint8_t> record(c.RecordSize());
  c.InitRecord(record.data());
  c.PutField(1, record.data(), &low, false, false);
  std::vector<uint8_t> recordHigh(c.RecordSize());
  c.InitRecord(recordHigh.data());
  c.PutField(1, recordHigh.data(), &high, false, false);
  c.SetRange(false, record.data(), 1, recordHigh.data(), 1);
}

// The order by last and first name with the range of last names Brown to Parker.
inline void SetNameRange(TNORVEXCursor& c) {
  c.SetIndexName("ByName");
  std::vector<uint8_t> low = NameRecord(c, {0, "Brown", ""});
  std::vector<uint8_t> high = NameRecord(c, {0, "Parker", ""});
  c.SetRange(false, low.data(), 1, high.data(), 1);
}

// The view the order sets, under the one filter of the model's views: no Smith and not ID 33.
inline std::function<void(TNORVEXCursor&)> Filtered(std::function<void(TNORVEXCursor&)> order) {
  return [order](TNORVEXCursor& c) {
    c.DropAllFilters();
    order(c);
    TNORVEXAddFilterOptions options;
    int32_t filter = 0;
    c.AddFilter(nullptr, "Last <> 'Smith' AND ID <> 33", nullptr, false, nullptr, options, filter);
    c.ActivateFilter(filter);
  };
}

// Random block reads (first, next, prior, last, absolute, from a bookmark; numbers past either end among
// them) over each view return exactly what a plain walk of the same view gives, in the same order and with
// the same bookmarks, and the cursor goes on from where the walk says.
inline void RunBlockModel(TNORVEXCursor& cursor, std::mt19937& random,
                          const std::vector<TBlockModelView>& views, int32_t steps) {
  using Bytes = std::vector<uint8_t>;
  for (const TBlockModelView& view : views) {
    SCOPED_TRACE(view.name);
    view.make(cursor);
    const std::vector<TVisible> rows = Walk(cursor);
    const auto count = static_cast<int32_t>(rows.size());
    ASSERT_GT(count, 20);
    const bool physical = cursor.IndexPos() == NORVEX_INDEX_POS_PHYSICAL;
    auto numberOf = [&](int32_t i) { return physical ? i + 1 : rows[static_cast<size_t>(i)].RecordNumber; };
    // The model's position: -1 before the first record, count past the last, else the record stood on.
    int32_t at = -1;
    cursor.SetToBegin();
    const int32_t bookmarkSize = cursor.GetBookmarkSize();
    for (int32_t step = 0; step < steps; ++step) {
      const int32_t kind = static_cast<int32_t>(random() % 6);
      const int32_t wanted = 1 + static_cast<int32_t>(random() % 11);
      SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind) + " wanted " +
                   std::to_string(wanted));
      TBlock block;
      block.Count = wanted;
      block.Records.assign(static_cast<size_t>(wanted) * cursor.RecordSize(), 0);
      block.Bookmarks.assign(static_cast<size_t>(wanted) * bookmarkSize, 0);
      int32_t from = 0;  // the model's first record of the block
      bool backward = false;
      int32_t result = 0;
      int32_t reset = -2;
      switch (kind) {
        case 0:
          result = cursor.ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
          from = 0;
          break;
        case 1:
          result = cursor.ReadNextRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
          from = std::min(at + 1, count);
          break;
        case 2:
          result = cursor.ReadPriorRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
          from = std::max((at >= count ? count : at) - wanted, 0);
          backward = true;
          break;
        case 3:
          result = cursor.ReadLastRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
          from = std::max(count - wanted, 0);
          backward = true;
          at = count;
          break;
        case 4: {
          const int32_t extremes[] = {INT32_MAX, -5, 0};
          const int32_t offset = random() % 8 == 0 ? extremes[random() % 3]
                                                   : numberOf(static_cast<int32_t>(random() % count)) +
                                                         static_cast<int32_t>(random() % 3) - 1;
          SCOPED_TRACE(offset);
          result = cursor.ReadAbsoluteRecordBlock(offset, block.Count, block.Records.data(),
                                                  block.Bookmarks.data());
          from = 0;
          while (from < count && numberOf(from) < offset) ++from;
          break;
        }
        default: {
          const int32_t mark = static_cast<int32_t>(random() % count);
          const int32_t extremes[] = {INT32_MAX, -5, INT32_MIN};
          const int32_t offset =
              random() % 8 == 0 ? extremes[random() % 3] : static_cast<int32_t>(random() % 7) - 3;
          const bool resetPosition = random() % 2 == 0;
          SCOPED_TRACE(offset);
          result = cursor.ReadBookmarkRecordBlock(offset, rows[static_cast<size_t>(mark)].Bookmark.data(),
                                                  resetPosition, block.Count, block.Records.data(),
                                                  block.Bookmarks.data());
          const int64_t start = int64_t{mark} + offset;
          from = static_cast<int32_t>(std::clamp<int64_t>(start, 0, count));
          if (resetPosition) reset = mark;
          break;
        }
      }
      const int32_t expected = backward
                                   ? (kind == 2 ? std::min(wanted, std::max((at >= count ? count : at), 0))
                                                : std::min(wanted, count))
                                   : std::min(wanted, count - from);
      ASSERT_EQ(block.Count, expected);
      for (int32_t i = 0; i < block.Count; ++i) {
        const TVisible& row = rows[static_cast<size_t>(from + i)];
        const uint8_t* record = block.Records.data() + static_cast<size_t>(i) * cursor.RecordSize();
        ASSERT_EQ(GetNameRow(cursor, record).ID, row.ID) << "slot " << i;
        ASSERT_EQ(Bytes(block.Bookmarks.begin() + i * bookmarkSize,
                        block.Bookmarks.begin() + (i + 1) * bookmarkSize),
                  row.Bookmark);
      }
      if (backward) {
        EXPECT_EQ(result, block.Count < wanted ? NORVEX_BOF : 0);
        at = block.Count < wanted ? -1 : from;
      } else {
        EXPECT_EQ(result, block.Count < wanted ? NORVEX_EOF : 0);
        if (block.Count < wanted)
          at = count;
        else
          at = from + wanted - 1;
      }
      if (reset != -2) at = reset;
    }
  }
}

}  // namespace test
}  // namespace norvex
