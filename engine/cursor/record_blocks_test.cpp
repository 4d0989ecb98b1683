// Record blocks of the cursor: block reads against plain walks of the same cursor, and block writes whose
// per-record outcome lands in each record's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::TNameRow;
using Bytes = std::vector<uint8_t>;

// The BLOB buffers the cursor holds open.
int32_t OpenBlobCount(TNORVEXCursor& cursor) {
  int32_t count = 0;
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (cursor.BlobBuffers().NextObject(number, object)) ++count;
  return count;
}

// A block as the cursor fills it.
struct TBlock {
  int32_t Result = 0;
  int32_t Count = 0;
  Bytes Records;
  Bytes Bookmarks;
};

// A plain walk of the cursor's view: each record's ID, bookmark and record number.
struct TVisible {
  int32_t ID;
  Bytes Bookmark;
  int32_t RecordNumber;
};

std::vector<TVisible> Walk(TNORVEXCursor& cursor) {
  std::vector<TVisible> rows;
  Bytes record(cursor.RecordSize());
  Bytes bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    cursor.GetBookmark(bookmark.data());
    rows.push_back({GetNameRow(cursor, record.data()).ID, bookmark, cursor.GetRecordNumber()});
  }
  return rows;
}

int32_t Status(const uint8_t* record) { return record[NORVEX_RECORD_STATUS_POS]; }
int32_t StatusCode(const uint8_t* record) { return GetI32(record + NORVEX_RECORD_NEXTFREE_POS); }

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
  const uint8_t* Data() const { return FBuffer.data(); }

 private:
  uint8_t* Place(int32_t pos) { return FBuffer.data() + FOffsets[static_cast<size_t>(pos - 1)]; }

  TNORVEXCursor& FCursor;
  Bytes FBuffer;
  std::vector<int32_t> FOffsets;
  std::vector<std::unique_ptr<std::string>> FBlobs;
  std::vector<uint32_t> FHandles;
};

class RecordBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    Cursor = Env.NewCursor("names");
    Cursor->OpenCursor();
    for (int32_t id = 1; id <= 7; ++id)
      test::AppendNameRow(*Cursor, {id, "Last" + std::to_string(8 - id), "First" + std::to_string(id)});
  }
  void TearDown() override {
    if (Cursor != nullptr) Cursor->Free();
  }

  TBlock Block(int32_t wanted) {
    TBlock block;
    block.Count = wanted;
    block.Records.assign(static_cast<size_t>(std::max(wanted, 0)) * Cursor->RecordSize(), 0xEE);
    block.Bookmarks.assign(static_cast<size_t>(std::max(wanted, 0)) * Cursor->GetBookmarkSize(), 0xEE);
    return block;
  }
  std::vector<int32_t> IDs(const TBlock& block) const {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < block.Count; ++i) ids.push_back(GetNameRow(*Cursor, Record(block, i)).ID);
    return ids;
  }
  const uint8_t* Record(const TBlock& block, int32_t i) const {
    return block.Records.data() + static_cast<size_t>(i) * Cursor->RecordSize();
  }
  uint8_t* Record(TBlock& block, int32_t i) {
    return block.Records.data() + static_cast<size_t>(i) * Cursor->RecordSize();
  }
  Bytes Bookmark(const TBlock& block, int32_t i) const {
    const size_t size = static_cast<size_t>(Cursor->GetBookmarkSize());
    return Bytes(block.Bookmarks.begin() + static_cast<ptrdiff_t>(i * size),
                 block.Bookmarks.begin() + static_cast<ptrdiff_t>((i + 1) * size));
  }
  // Stands on the record with the ID (primary order), the whole record in Current.
  void StandOn(int32_t id) {
    Cursor->SetToBegin();
    Current.assign(Cursor->RecordSize(), 0);
    while (Cursor->GetNextRecord(Current.data()) == 0)
      if (GetNameRow(*Cursor, Current.data()).ID == id) return;
    FAIL() << "no record " << id;
  }
  Bytes BookmarkOf(int32_t id) {
    StandOn(id);
    Bytes bookmark(static_cast<size_t>(Cursor->GetBookmarkSize()));
    Cursor->GetBookmark(bookmark.data());
    return bookmark;
  }
  std::vector<int32_t> TableIDs() {
    std::vector<int32_t> ids;
    for (const TVisible& row : Walk(*Cursor)) ids.push_back(row.ID);
    return ids;
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  Bytes Current;
};

// ---- Reads ----

TEST_F(RecordBlocks, ReadsFillFromTheFirstSlotInAscendingOrder) {
  using TRead = std::function<int32_t(TNORVEXCursor&, TBlock&)>;
  auto first = [](TNORVEXCursor& c, TBlock& b) {
    return c.ReadFirstRecordBlock(b.Count, b.Records.data(), b.Bookmarks.data());
  };
  auto next = [](TNORVEXCursor& c, TBlock& b) {
    return c.ReadNextRecordBlock(b.Count, b.Records.data(), b.Bookmarks.data());
  };
  auto prior = [](TNORVEXCursor& c, TBlock& b) {
    return c.ReadPriorRecordBlock(b.Count, b.Records.data(), b.Bookmarks.data());
  };
  auto last = [](TNORVEXCursor& c, TBlock& b) {
    return c.ReadLastRecordBlock(b.Count, b.Records.data(), b.Bookmarks.data());
  };
  auto absolute = [](int32_t offset) -> TRead {
    return [offset](TNORVEXCursor& c, TBlock& b) {
      return c.ReadAbsoluteRecordBlock(offset, b.Count, b.Records.data(), b.Bookmarks.data());
    };
  };
  struct Case {
    const char* name;
    int32_t standOn;  // 0: before the first record
    TRead read;
    int32_t wanted;
    std::vector<int32_t> ids;
    int32_t result;
  };
  const Case cases[] = {
      {"first 10 of 7", 4, first, 10, {1, 2, 3, 4, 5, 6, 7}, NORVEX_EOF},
      {"first 3", 4, first, 3, {1, 2, 3}, 0},
      {"first 0", 4, first, 0, {}, 0},
      {"next 3", 2, next, 3, {3, 4, 5}, 0},
      {"next from BOF", 0, next, 2, {1, 2}, 0},
      {"next past the end", 6, next, 3, {7}, NORVEX_EOF},
      {"prior 10 with 4 before", 5, prior, 10, {1, 2, 3, 4}, NORVEX_BOF},
      {"prior 2", 5, prior, 2, {3, 4}, 0},
      {"last 3", 1, last, 3, {5, 6, 7}, 0},
      {"last 10", 1, last, 10, {1, 2, 3, 4, 5, 6, 7}, NORVEX_BOF},
      {"absolute 3", 6, absolute(3), 2, {3, 4}, 0},
      {"absolute 1", 6, absolute(1), 2, {1, 2}, 0},
      {"absolute 0", 6, absolute(0), 2, {1, 2}, 0},
      {"absolute -5", 6, absolute(-5), 3, {1, 2, 3}, 0},
      {"absolute INT32_MIN", 6, absolute(INT32_MIN), 1, {1}, 0},
      {"absolute 7", 1, absolute(7), 3, {7}, NORVEX_EOF},
      {"absolute 2^31 - 1", 1, absolute(INT32_MAX), 3, {}, NORVEX_EOF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.standOn == 0)
      Cursor->SetToBegin();
    else
      StandOn(k.standOn);
    TBlock block = Block(k.wanted);
    EXPECT_EQ(k.read(*Cursor, block), k.result);
    ASSERT_EQ(block.Count, static_cast<int32_t>(k.ids.size()));
    EXPECT_EQ(IDs(block), k.ids);
    for (int32_t i = 0; i < block.Count; ++i)
      EXPECT_EQ(Bookmark(block, i), BookmarkOf(k.ids[static_cast<size_t>(i)]));
  }
}

TEST_F(RecordBlocks, ConsecutiveBlocksWalkTheWholeView) {
  std::vector<int32_t> forward;
  TBlock block = Block(3);
  int32_t result = Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  for (;;) {
    for (int32_t id : IDs(block)) forward.push_back(id);
    if (result != 0) break;
    block = Block(3);
    result = Cursor->ReadNextRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  }
  EXPECT_EQ(result, NORVEX_EOF);
  EXPECT_EQ(forward, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));

  std::vector<int32_t> backward;
  block = Block(2);
  result = Cursor->ReadLastRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  for (;;) {
    const std::vector<int32_t> ids = IDs(block);
    backward.insert(backward.begin(), ids.begin(), ids.end());
    if (result != 0) break;
    block = Block(2);
    result = Cursor->ReadPriorRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  }
  EXPECT_EQ(result, NORVEX_BOF);
  EXPECT_EQ(backward, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RecordBlocks, BookmarkReadsCountFromTheBookmarkAndStopAtEitherEnd) {
  struct Case {
    int32_t offset;
    bool reset;
    std::vector<int32_t> ids;
    int32_t result;
  };
  const Case cases[] = {
      {1, false, {4, 5}, 0},
      {0, false, {3, 4}, 0},
      {2, true, {5, 6}, 0},
      {-5, false, {1, 2}, 0},
      {INT32_MIN, false, {1, 2}, 0},
      {4, false, {7}, NORVEX_EOF},
      {INT32_MAX, true, {}, NORVEX_EOF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset);
    const Bytes bookmark = BookmarkOf(3);
    StandOn(6);
    TBlock block = Block(2);
    EXPECT_EQ(Cursor->ReadBookmarkRecordBlock(k.offset, bookmark.data(), k.reset, block.Count,
                                              block.Records.data(), block.Bookmarks.data()),
              k.result);
    EXPECT_EQ(IDs(block), k.ids);
    if (k.reset) {
      Bytes at(Cursor->RecordSize());
      ASSERT_EQ(Cursor->GetCurrentRecord(at.data(), false), 0);
      EXPECT_EQ(GetNameRow(*Cursor, at.data()).ID, 3);
    }
  }
}

TEST_F(RecordBlocks, ABookmarkThatLeadsNowhereReadsNothing) {
  Bytes bookmark = BookmarkOf(3);
  Bytes record = Current;
  Cursor->DeleteRecord(record.data(), true);
  TBlock block = Block(4);
  EXPECT_EQ(Cursor->ReadBookmarkRecordBlock(1, bookmark.data(), false, block.Count, block.Records.data(),
                                            block.Bookmarks.data()),
            NORVEX_EOF);
  EXPECT_EQ(block.Count, 0);
}

TEST(RecordBlockReads, AnEmptyViewReadsNothingFromEitherEnd) {
  test::TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());
  TNORVEXCursor* cursor = env.NewCursor("names");
  cursor->OpenCursor();
  for (uint8_t index : {uint8_t{0}, NORVEX_INDEX_POS_PHYSICAL}) {
    SCOPED_TRACE(static_cast<int>(index));
    cursor->SetIndexPos(index);
    Bytes records(4 * static_cast<size_t>(cursor->RecordSize()), 0xEE);
    Bytes bookmarks(4 * static_cast<size_t>(cursor->GetBookmarkSize()), 0xEE);
    const Bytes mark(static_cast<size_t>(cursor->GetBookmarkSize()), 0);
    using TRead = std::function<int32_t(int32_t&)>;
    const std::pair<TRead, int32_t> reads[] = {
        {[&](int32_t& n) { return cursor->ReadFirstRecordBlock(n, records.data(), bookmarks.data()); },
         NORVEX_EOF},
        {[&](int32_t& n) { return cursor->ReadNextRecordBlock(n, records.data(), bookmarks.data()); },
         NORVEX_EOF},
        {[&](int32_t& n) { return cursor->ReadPriorRecordBlock(n, records.data(), bookmarks.data()); },
         NORVEX_BOF},
        {[&](int32_t& n) { return cursor->ReadLastRecordBlock(n, records.data(), bookmarks.data()); },
         NORVEX_BOF},
        {[&](int32_t& n) { return cursor->ReadAbsoluteRecordBlock(1, n, records.data(), bookmarks.data()); },
         NORVEX_EOF},
        {[&](int32_t& n) {
           return cursor->ReadBookmarkRecordBlock(1, mark.data(), true, n, records.data(), bookmarks.data());
         },
         NORVEX_EOF},
    };
    for (const auto& [read, result] : reads) {
      int32_t count = 4;
      EXPECT_EQ(read(count), result);
      EXPECT_EQ(count, 0);
    }
  }
  cursor->Free();
}

// ---- Refresh, update and delete by bookmark ----

TEST_F(RecordBlocks, RefreshReadsEachRecordAgainOrMarksItGone) {
  TBlock block = Block(5);
  ASSERT_EQ(Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data()), 0);
  // Another session changes record 2 and deletes record 4.
  {
    TNORVEXSessionManager session(&Env.Engine.Engine);
    TNORVEXCursor* other = TNORVEXCursor::Create(*session.OpenDatabase("Other", Env.Dir.Path(), {}));
    other->SetTableName("names");
    other->OpenCursor();
    Bytes record(other->RecordSize());
    other->SetToBegin();
    while (other->GetNextRecord(record.data()) == 0) {
      const int32_t id = GetNameRow(*other, record.data()).ID;
      if (id == 2) {
        ASSERT_EQ(other->GetCurrentRecord(record.data(), true), 0);
        other->PutField(3, record.data(), "Changed", false, false);
        other->ModifyRecord(record.data(), true, true, false);
      } else if (id == 4) {
        other->DeleteRecord(record.data(), true);
      }
    }
    other->Free();
  }
  Cursor->RefreshRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* record = Record(block, i);
    if (i == 3) {
      EXPECT_EQ(Status(record), 1);
      EXPECT_EQ(StatusCode(record), NORVEX_KEYORRECDELETED);
      EXPECT_EQ(GetNameRow(*Cursor, record).ID, 0);
      continue;
    }
    EXPECT_EQ(Status(record), 0);
    const TNameRow row = GetNameRow(*Cursor, record);
    EXPECT_EQ(row.ID, i + 1);
    EXPECT_EQ(row.First, i == 1 ? "Changed" : "First" + std::to_string(i + 1));
    EXPECT_EQ(Bookmark(block, i), BookmarkOf(i + 1));
  }
}

TEST_F(RecordBlocks, DeleteReportsEachRecordAndGoesOnPastAGoneOne) {
  TBlock block = Block(5);
  ASSERT_EQ(Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data()), 0);
  // Record 2 goes meanwhile; record 4 is changed, so the caller's image of it no longer matches.
  StandOn(2);
  Cursor->DeleteRecord(Current.data(), true);
  StandOn(4);
  ASSERT_EQ(Cursor->GetCurrentRecord(Current.data(), true), 0);
  Cursor->PutField(2, Current.data(), "Moved", false, false);
  Cursor->ModifyRecord(Current.data(), true, true, false);
  int32_t deleted = -1;
  Cursor->DeleteRecordBlock(5, deleted, block.Records.data(), block.Bookmarks.data());
  EXPECT_EQ(deleted, 3);
  const int32_t statuses[] = {1, 1, 1, 2, 1};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Status(Record(block, i)), statuses[i]);
  }
  EXPECT_EQ(StatusCode(Record(block, 1)), NORVEX_KEYORRECDELETED);
  EXPECT_EQ(StatusCode(Record(block, 3)), NORVEX_KEYORRECDELETED);
  // A deleted record keeps its record-number field.
  EXPECT_EQ(GetNameRow(*Cursor, Record(block, 0)).ID, 1);
  EXPECT_EQ(TableIDs(), (std::vector<int32_t>{4, 6, 7}));
}

TEST_F(RecordBlocks, UpdateWritesTheValuesOnlyIntoTheRecordTheCallerRead) {
  TBlock block = Block(2);
  ASSERT_EQ(Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data()), 0);
  // Record 1 as read is still current; record 2 is changed by another cursor after it was read.
  TNORVEXCursor* other = Env.NewCursor("names");
  other->OpenCursor();
  Bytes record(other->RecordSize());
  other->SetToBegin();
  other->GetNextRecord(record.data());
  other->GetNextRecord(record.data());
  ASSERT_EQ(other->GetCurrentRecord(record.data(), true), 0);
  other->PutField(3, record.data(), "Other", false, false);
  other->ModifyRecord(record.data(), true, true, false);
  other->Free();

  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TParamRecord values(*Cursor);
    values.Int(1, 100 + i).Text(2, "New").Text(3, "Value");
    Bytes image(Record(block, i), Record(block, i) + Cursor->RecordSize());
    Bytes bookmark = Bookmark(block, i);
    int32_t updated = -1;
    Cursor->UpdateRecordBlock(updated, values.Data(), image.data(), bookmark.data());
    if (i == 0) {
      EXPECT_EQ(updated, 1);
      EXPECT_EQ(Status(image.data()), 0);
      EXPECT_EQ(GetNameRow(*Cursor, image.data()).ID, 100);
      EXPECT_EQ(bookmark, BookmarkOf(100));
      // The returned image is the stored one: a delete by it goes through.
      int32_t deleted = 0;
      Cursor->DeleteRecordBlock(1, deleted, image.data(), bookmark.data());
      EXPECT_EQ(deleted, 1);
    } else {
      EXPECT_EQ(updated, 0);
      EXPECT_EQ(Status(image.data()), 2);
      EXPECT_EQ(StatusCode(image.data()), NORVEX_KEYORRECDELETED);
      // No lock stays behind: another cursor edits the record.
      StandOn(2);
      EXPECT_FALSE(Cursor->RecordIsLocked());
    }
  }
  EXPECT_EQ(TableIDs(), (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
}

TEST_F(RecordBlocks, AFailedUpdateOrAddKeepsNoLockAndChangesNothing) {
  TBlock block = Block(1);
  ASSERT_EQ(Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data()), 0);
  TParamRecord duplicate(*Cursor);
  duplicate.Int(1, 5).Text(2, "Dup").Text(3, "Dup");
  int32_t updated = -1;
  Cursor->UpdateRecordBlock(updated, duplicate.Data(), block.Records.data(), block.Bookmarks.data());
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(Status(block.Records.data()), 2);
  EXPECT_EQ(StatusCode(block.Records.data()), NORVEX_KEYVIOL);
  StandOn(1);
  EXPECT_FALSE(Cursor->RecordIsLocked());
  // Another session can lock it at once.
  {
    TNORVEXSessionManager session(&Env.Engine.Engine);
    TNORVEXCursor* other = TNORVEXCursor::Create(*session.OpenDatabase("Other", Env.Dir.Path(), {}));
    other->SetTableName("names");
    other->OpenCursor();
    Bytes record(other->RecordSize());
    other->SetToBegin();
    other->GetNextRecord(record.data());
    EXPECT_EQ(other->GetCurrentRecord(record.data(), true), 0);
    other->CancelRecord();
    other->Free();
  }
  Bytes record(Cursor->RecordSize(), 0);
  Bytes bookmark(static_cast<size_t>(Cursor->GetBookmarkSize()));
  int32_t added = -1;
  Cursor->AddRecordBlock(added, duplicate.Data(), record.data(), bookmark.data());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(Status(record.data()), 2);
  EXPECT_EQ(StatusCode(record.data()), NORVEX_KEYVIOL);
  EXPECT_EQ(TableIDs(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RecordBlocks, UnderStrictChangeDetectionEveryOperationGivesBackTheReadLockItTook) {
  Env.Engine.Session.SetStrictChangeDetection(true);
  TBlock block = Block(3);
  Bytes mark = BookmarkOf(2);
  TParamRecord values(*Cursor);
  values.Int(1, 50).Text(2, "Strict");
  Bytes record(Cursor->RecordSize(), 0);
  Bytes bookmark(static_cast<size_t>(Cursor->GetBookmarkSize()));
  using TOperation = std::function<void()>;
  const std::pair<const char*, TOperation> operations[] = {
      {"first",
       [&] {
         block = Block(3);
         Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
       }},
      {"next",
       [&] {
         block = Block(3);
         Cursor->ReadNextRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
       }},
      {"prior",
       [&] {
         block = Block(3);
         Cursor->ReadPriorRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
       }},
      {"last",
       [&] {
         block = Block(3);
         Cursor->ReadLastRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
       }},
      {"absolute",
       [&] {
         block = Block(3);
         Cursor->ReadAbsoluteRecordBlock(2, block.Count, block.Records.data(), block.Bookmarks.data());
       }},
      {"bookmark",
       [&] {
         block = Block(3);
         Cursor->ReadBookmarkRecordBlock(1, mark.data(), true, block.Count, block.Records.data(),
                                         block.Bookmarks.data());
       }},
      {"refresh",
       [&] { Cursor->RefreshRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data()); }},
      {"add",
       [&] {
         int32_t n = 0;
         Cursor->InitRecord(record.data());
         Cursor->AddRecordBlock(n, values.Data(), record.data(), bookmark.data());
         EXPECT_EQ(n, 1) << StatusCode(record.data());
       }},
      {"update",
       [&] {
         int32_t n = 0;
         Cursor->UpdateRecordBlock(n, values.Data(), record.data(), bookmark.data());
         EXPECT_EQ(n, 1);
       }},
      {"delete",
       [&] {
         int32_t n = 0;
         Cursor->DeleteRecordBlock(1, n, record.data(), bookmark.data());
         EXPECT_EQ(n, 1);
       }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    operation();
    EXPECT_FALSE(Cursor->TableIsReadLocked());
  }
  // A read lock the caller holds stays held.
  Cursor->ReadLockTable();
  ASSERT_TRUE(Cursor->TableIsReadLocked());
  block = Block(2);
  EXPECT_EQ(Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data()), 0);
  EXPECT_TRUE(Cursor->TableIsReadLocked());
  Cursor->ReadUnlockTable();
  EXPECT_EQ(TableIDs(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// ---- Add with BLOBs ----

TNORVEXTableStructure TwoBlobStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.BlobBlockSize = 512;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 20),
              test::MakeField(3, "Photo", NORVEX_BLOB),
              test::MakeField(4, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

TEST(RecordBlockBlobs, AddWritesEveryFieldAndBothBlobsAndLeavesNoneOpen) {
  test::TCursorEnvironment env;
  env.CreateTable("files", TwoBlobStructure());
  TNORVEXCursor* cursor = env.NewCursor("files");
  cursor->OpenCursor();
  const std::string photo(1500, 'p');  // more than two blocks
  struct Case {
    int32_t id;
    std::string photo;
    std::string notes;
  };
  const Case cases[] = {{1, photo, ""}, {2, "", "short note"}, {3, photo, photo + "x"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    TParamRecord values(*cursor);
    values.Int(1, k.id).Text(2, "Name" + std::to_string(k.id)).Blob(3, k.photo).Blob(4, k.notes);
    Bytes record(cursor->RecordSize(), 0);
    cursor->InitRecord(record.data());
    Bytes bookmark(static_cast<size_t>(cursor->GetBookmarkSize()));
    int32_t added = -1;
    cursor->AddRecordBlock(added, values.Data(), record.data(), bookmark.data());
    ASSERT_EQ(added, 1) << StatusCode(record.data());
    EXPECT_EQ(Status(record.data()), 0);
    EXPECT_EQ(OpenBlobCount(*cursor), 0);
    // The image returned is the stored record, with its BLOB blocks.
    EXPECT_EQ(test::ReadBlobText(*cursor, record, 3), k.photo);
    EXPECT_EQ(test::ReadBlobText(*cursor, record, 4), k.notes);
    Bytes stored(cursor->RecordSize());
    ASSERT_TRUE(cursor->SetToBookmark(bookmark.data(), false, false));
    ASSERT_EQ(cursor->GetCurrentRecord(stored.data(), false), 0);
    int32_t id = 0;
    bool blank = true;
    cursor->GetField(1, stored.data(), &id, blank);
    EXPECT_EQ(id, k.id);
    EXPECT_EQ(test::ReadBlobText(*cursor, stored, 3), k.photo);
    EXPECT_EQ(test::ReadBlobText(*cursor, stored, 4), k.notes);
    EXPECT_EQ(stored[static_cast<size_t>(cursor->GetFieldDefinition(3).Offset)] != 0, !k.photo.empty());
  }
  // A failed add (the ID is taken) cancels the BLOBs it opened.
  TParamRecord values(*cursor);
  values.Int(1, 2).Blob(3, photo);
  Bytes record(cursor->RecordSize(), 0);
  Bytes bookmark(static_cast<size_t>(cursor->GetBookmarkSize()));
  int32_t added = -1;
  cursor->AddRecordBlock(added, values.Data(), record.data(), bookmark.data());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(Status(record.data()), 2);
  EXPECT_EQ(OpenBlobCount(*cursor), 0);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  cursor->Free();
}

TEST(RecordBlockBlobs, UpdateReplacesTheRecordsOwnBlobsOnly) {
  test::TCursorEnvironment env;
  env.CreateTable("files", TwoBlobStructure());
  TNORVEXCursor* cursor = env.NewCursor("files");
  cursor->OpenCursor();
  const std::string first(1200, 'a');
  const std::string second(900, 'b');
  for (int32_t id : {1, 2}) {
    TParamRecord values(*cursor);
    values.Int(1, id).Blob(3, id == 1 ? first : second).Blob(4, "note " + std::to_string(id));
    Bytes record(cursor->RecordSize(), 0);
    Bytes bookmark(static_cast<size_t>(cursor->GetBookmarkSize()));
    int32_t added = 0;
    cursor->AddRecordBlock(added, values.Data(), record.data(), bookmark.data());
    ASSERT_EQ(added, 1);
  }
  int32_t wanted = 2;
  Bytes records(2 * static_cast<size_t>(cursor->RecordSize()));
  Bytes bookmarks(2 * static_cast<size_t>(cursor->GetBookmarkSize()));
  ASSERT_EQ(cursor->ReadFirstRecordBlock(wanted, records.data(), bookmarks.data()), 0);
  struct Case {
    const char* name;
    std::string photo;
    std::string notes;
  };
  const Case cases[] = {{"longer", first + first, ""}, {"shorter", "c", "new note"}, {"empty", "", ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TParamRecord values(*cursor);
    values.Int(1, 1).Blob(3, k.photo).Blob(4, k.notes);
    int32_t updated = 0;
    cursor->UpdateRecordBlock(updated, values.Data(), records.data(), bookmarks.data());
    ASSERT_EQ(updated, 1) << StatusCode(records.data());
    EXPECT_EQ(OpenBlobCount(*cursor), 0);
    Bytes image(records.begin(), records.begin() + cursor->RecordSize());
    EXPECT_EQ(test::ReadBlobText(*cursor, image, 3), k.photo);
    EXPECT_EQ(test::ReadBlobText(*cursor, image, 4), k.notes);
    Bytes other(records.begin() + cursor->RecordSize(), records.end());
    EXPECT_EQ(test::ReadBlobText(*cursor, other, 3), second);
    EXPECT_EQ(test::ReadBlobText(*cursor, other, 4), "note 2");
  }
  cursor->Free();
}

// ---- Model: block reads against plain walks ----

// Random block reads over a view with a range and a filter return exactly what a plain walk of the same view
// gives, in the same order and with the same bookmarks; the cursor ends where the walk says.
void RunBlockModel(uint32_t seed, int32_t steps, bool strict = false) {
  test::TCursorEnvironment env;
  env.Engine.Session.SetStrictChangeDetection(strict);
  env.CreateTable("names", test::NamesStructure());
  TNORVEXCursor* cursor = env.NewCursor("names");
  cursor->OpenCursor();
  std::mt19937 random(seed);
  const char* lasts[] = {"Adams", "Brown", "Jones", "Miller", "Ng", "Parker", "Smith", "Zed"};
  for (int32_t id = 1; id <= 80; ++id)
    test::AppendNameRow(*cursor, {id, lasts[random() % 8], "F" + std::to_string(random() % 50)});

  struct TView {
    const char* name;
    std::function<void(TNORVEXCursor&)> make;
  };
  const TView views[] = {
      {"primary, range 10 to 70, filter",
       [](TNORVEXCursor& c) {
         c.SetIndexName("");
         int32_t low = 10;
         int32_t high = 70;
         Bytes record(c.RecordSize());
         c.InitRecord(record.data());
         c.PutField(1, record.data(), &low, false, false);
         Bytes recordHigh(c.RecordSize());
         c.InitRecord(recordHigh.data());
         c.PutField(1, recordHigh.data(), &high, false, false);
         c.SetRange(false, record.data(), 1, recordHigh.data(), 1);
       }},
      {"by name, filter", [](TNORVEXCursor& c) { c.SetIndexName("ByName"); }},
      {"physical, filter", [](TNORVEXCursor& c) { c.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL); }},
  };
  for (const TView& view : views) {
    SCOPED_TRACE(view.name);
    cursor->DropAllFilters();
    view.make(*cursor);
    TNORVEXAddFilterOptions options;
    int32_t filter = 0;
    cursor->AddFilter(nullptr, "Last <> 'Smith' AND ID <> 33", nullptr, false, nullptr, options, filter);
    cursor->ActivateFilter(filter);
    const std::vector<TVisible> rows = Walk(*cursor);
    const auto count = static_cast<int32_t>(rows.size());
    ASSERT_GT(count, 20);
    const bool physical = cursor->IndexPos() == NORVEX_INDEX_POS_PHYSICAL;
    auto numberOf = [&](int32_t i) { return physical ? i + 1 : rows[static_cast<size_t>(i)].RecordNumber; };
    // The model's position: -1 before the first record, count past the last, else the record stood on.
    int32_t at = -1;
    cursor->SetToBegin();
    const int32_t bookmarkSize = cursor->GetBookmarkSize();
    for (int32_t step = 0; step < steps; ++step) {
      const int32_t kind = static_cast<int32_t>(random() % 6);
      const int32_t wanted = 1 + static_cast<int32_t>(random() % 11);
      SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind) + " wanted " +
                   std::to_string(wanted));
      TBlock block;
      block.Count = wanted;
      block.Records.assign(static_cast<size_t>(wanted) * cursor->RecordSize(), 0);
      block.Bookmarks.assign(static_cast<size_t>(wanted) * bookmarkSize, 0);
      int32_t from = 0;  // the model's first record of the block
      bool backward = false;
      int32_t result = 0;
      int32_t reset = -2;
      switch (kind) {
        case 0:
          result = cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
          from = 0;
          break;
        case 1:
          result = cursor->ReadNextRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
          from = std::min(at + 1, count);
          break;
        case 2:
          result = cursor->ReadPriorRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
          from = std::max((at >= count ? count : at) - wanted, 0);
          backward = true;
          break;
        case 3:
          result = cursor->ReadLastRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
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
          result = cursor->ReadAbsoluteRecordBlock(offset, block.Count, block.Records.data(),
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
          result = cursor->ReadBookmarkRecordBlock(offset, rows[static_cast<size_t>(mark)].Bookmark.data(),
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
        const uint8_t* record = block.Records.data() + static_cast<size_t>(i) * cursor->RecordSize();
        ASSERT_EQ(GetNameRow(*cursor, record).ID, row.ID) << "slot " << i;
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
  cursor->Free();
}

TEST(RecordBlockModel, BlockReadsMatchPlainWalks) { RunBlockModel(61, 300); }

TEST(RecordBlockModel, BlockReadsMatchPlainWalksUnderStrictChangeDetection) { RunBlockModel(62, 150, true); }

TEST(RecordBlockModelSoak, BlockReadsMatchPlainWalks) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    RunBlockModel(seed, 3000, seed % 2 == 0);
  }
}

}  // namespace
}  // namespace norvex
