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
#include "engine/cursor/record_blocks_test_support.h"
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
  // Both variables carry the position from one NextObject call to the next, so they start at 0 and
  // null and the loop body leaves them alone; the count is the number of calls that returned true.
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (cursor.BlobBuffers().NextObject(number, object)) ++count;
  return count;
}

using test::TBlock;
using test::TVisible;
using test::Walk;

// The tests below meet three values: 0 after a read or write that succeeded, 1 for a record that
// is deleted or already gone, 2 for a write that was refused.
int32_t Status(const uint8_t* record) { return record[NORVEX_RECORD_STATUS_POS]; }
// The error code travels in the header's next-free field as a 32-bit integer, next to the status
// byte that says how the record fared.
int32_t StatusCode(const uint8_t* record) { return GetI32(record + NORVEX_RECORD_NEXTFREE_POS); }

using test::TParamRecord;

// Fixture with one open cursor on a table of seven names. The helpers move that one cursor, so a
// test has to fetch bookmarks before it takes up the position it wants to read from.
class RecordBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    Cursor = Env.NewCursor("names");
    Cursor->OpenCursor();
    // Last names run against the IDs: ID 1 gets Last7 and ID 7 gets Last1. A read that followed
    // the last names instead of the primary order would therefore return the IDs reversed and
    // fail.
    for (int32_t id = 1; id <= 7; ++id)
      test::AppendNameRow(*Cursor, {id, "Last" + std::to_string(8 - id), "First" + std::to_string(id)});
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and then there may be no cursor to free.
    if (Cursor != nullptr) Cursor->Free();
  }

  // Makes the buffers for a block call. Count goes in as the number of records wanted and comes
  // back as the number read; the 0xEE filling keeps a slot that was not written from passing for a
  // zeroed record.
  TBlock Block(int32_t wanted) {
    TBlock block;
    block.Count = wanted;
    // A negative count gives empty buffers here instead of a huge size after the cast to size_t.
    block.Records.assign(static_cast<size_t>(std::max(wanted, 0)) * Cursor->RecordSize(), 0xEE);
    block.Bookmarks.assign(static_cast<size_t>(std::max(wanted, 0)) * Cursor->GetBookmarkSize(), 0xEE);
    return block;
  }
  // Decodes only the first Count slots, so after a short read the untouched slots behind them are
  // left out.
  std::vector<int32_t> IDs(const TBlock& block) const {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < block.Count; ++i) ids.push_back(GetNameRow(*Cursor, Record(block, i)).ID);
    return ids;
  }
  // Records lie end to end without gaps, so slot i starts at i times the record size; slot 2
  // starts two whole records in.
  const uint8_t* Record(const TBlock& block, int32_t i) const {
    return block.Records.data() + static_cast<size_t>(i) * Cursor->RecordSize();
  }
  uint8_t* Record(TBlock& block, int32_t i) {
    return block.Records.data() + static_cast<size_t>(i) * Cursor->RecordSize();
  }
  // Returns a copy of the slot's bytes, which lets tests compare bookmarks with == and pass one on
  // while the block changes.
  Bytes Bookmark(const TBlock& block, int32_t i) const {
    const size_t size = static_cast<size_t>(Cursor->GetBookmarkSize());
    return Bytes(block.Bookmarks.begin() + static_cast<ptrdiff_t>(i * size),
                 block.Bookmarks.begin() + static_cast<ptrdiff_t>((i + 1) * size));
  }
  // Stands on the record with the ID (primary order), the whole record in Current.
  void StandOn(int32_t id) {
    Cursor->SetToBegin();
    Current.assign(Cursor->RecordSize(), 0);
    // The scan returns as soon as the ID matches, which leaves the cursor on that record and its
    // bytes in Current for a later delete or modify.
    while (Cursor->GetNextRecord(Current.data()) == 0)
      if (GetNameRow(*Cursor, Current.data()).ID == id) return;
    // FAIL leaves only this helper. The test that called it runs on, with the cursor past the last
    // record.
    FAIL() << "no record " << id;
  }
  // Moves the cursor to the record and overwrites Current as a side effect, so a test that needs
  // another position must call StandOn afterwards.
  Bytes BookmarkOf(int32_t id) {
    StandOn(id);
    Bytes bookmark(static_cast<size_t>(Cursor->GetBookmarkSize()));
    Cursor->GetBookmark(bookmark.data());
    return bookmark;
  }
  // The table's content as a plain walk sees it, used at the end of the write tests to show which
  // records survived.
  std::vector<int32_t> TableIDs() {
    std::vector<int32_t> ids;
    for (const TVisible& row : Walk(*Cursor)) ids.push_back(row.ID);
    return ids;
  }

  test::TCursorEnvironment Env;
  // Released through Free in TearDown, which runs before Env, the environment that created it, is
  // destroyed.
  TNORVEXCursor* Cursor = nullptr;
  Bytes Current;
};

// ---- Reads ----

TEST_F(RecordBlocks, ReadsFillFromTheFirstSlotInAscendingOrder) {
  using TRead = std::function<int32_t(TNORVEXCursor&, TBlock&)>;
  // The wrappers give the differing read methods one signature, so the table of cases can drive
  // them all. b.Count is passed on directly and the read overwrites it with the number of records
  // delivered.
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
    // The offset is captured by value because the returned function is called after absolute has
    // ended and its parameter is gone.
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
    // 0 when the block was filled; otherwise the code of the end the read ran into, even if some
    // records were delivered.
    int32_t result;
  };
  // Standing on 5, a prior read of 10 finds only 1 to 4: they come back ascending from slot 0,
  // with NORVEX_BOF. Absolute positions count from 1, and 0 or a negative one reads from the first
  // record. Position 7 with 3 wanted delivers record 7 and NORVEX_EOF, while a position far past
  // the end delivers nothing.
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
    // A fatal check, because the loop below indexes k.ids by block.Count and would run off its end
    // if the read reported too many records.
    ASSERT_EQ(block.Count, static_cast<int32_t>(k.ids.size()));
    EXPECT_EQ(IDs(block), k.ids);
    for (int32_t i = 0; i < block.Count; ++i)
      EXPECT_EQ(Bookmark(block, i), BookmarkOf(k.ids[static_cast<size_t>(i)]));
  }
}

// Shows that a block read leaves the cursor where the next one has to start: a next read goes on
// behind the last record of the block, a prior read before its first.
TEST_F(RecordBlocks, ConsecutiveBlocksWalkTheWholeView) {
  std::vector<int32_t> forward;
  TBlock block = Block(3);
  int32_t result = Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  for (;;) {
    for (int32_t id : IDs(block)) forward.push_back(id);
    // The result is looked at only after the records were collected, since the last block carries
    // both. With seven records in threes the blocks are {1, 2, 3}, {4, 5, 6} and {7}, the last
    // with NORVEX_EOF.
    if (result != 0) break;
    // Count now holds what the previous read delivered, so each round starts with a fresh block
    // that asks for 3 again.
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
    // Each block is ascending in itself but lies before the blocks already read, so it goes in at
    // the front: {6, 7}, {4, 5}, {2, 3}, then {1} with NORVEX_BOF.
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
  // Offsets count from record 3, the bookmarked one: 1 starts at record 4, 0 at record 3 itself,
  // and -5 stops at the first record and still fills the block. INT32_MIN and INT32_MAX would wrap
  // if the start were worked out in 32 bits; they have to behave like any offset beyond that end.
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
    // Standing on 6 separates the two possible origins: offset 1 counted from the current record
    // would give 7, counted from the bookmark it gives 4. The bookmark is fetched first because
    // doing so moves the cursor.
    StandOn(6);
    TBlock block = Block(2);
    EXPECT_EQ(Cursor->ReadBookmarkRecordBlock(k.offset, bookmark.data(), k.reset, block.Count,
                                              block.Records.data(), block.Bookmarks.data()),
              k.result);
    EXPECT_EQ(IDs(block), k.ids);
    // With reset the cursor ends on the bookmarked record and not on the last one read. This holds
    // for offset INT32_MAX too, where no record is read at all.
    if (k.reset) {
      Bytes at(Cursor->RecordSize());
      ASSERT_EQ(Cursor->GetCurrentRecord(at.data(), false), 0);
      EXPECT_EQ(GetNameRow(*Cursor, at.data()).ID, 3);
    }
  }
}

TEST_F(RecordBlocks, ABookmarkThatLeadsNowhereReadsNothing) {
  Bytes bookmark = BookmarkOf(3);
  // BookmarkOf left the cursor on record 3 and its bytes in Current, so the delete below works on
  // the very record the bookmark names.
  Bytes record = Current;
  Cursor->DeleteRecord(record.data(), true);
  TBlock block = Block(4);
  // With its record deleted, the bookmark gives no starting point: the read reports the end and a
  // count of 0 and does not go on from a neighbouring record.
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
  // Runs every read once in the primary order and once in physical order.
  for (uint8_t index : {uint8_t{0}, NORVEX_INDEX_POS_PHYSICAL}) {
    SCOPED_TRACE(static_cast<int>(index));
    cursor->SetIndexPos(index);
    Bytes records(4 * static_cast<size_t>(cursor->RecordSize()), 0xEE);
    Bytes bookmarks(4 * static_cast<size_t>(cursor->GetBookmarkSize()), 0xEE);
    const Bytes mark(static_cast<size_t>(cursor->GetBookmarkSize()), 0);
    using TRead = std::function<int32_t(int32_t&)>;
    // On an empty view the code names the end each read heads for: prior and last report
    // NORVEX_BOF, the other four NORVEX_EOF.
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
      // Set to 4 again for every read, so the 0 expected below must have been written by that read
      // and cannot be left over from the one before.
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
    // A second session on the same engine, so the changes reach the table without passing through
    // the cursor under test.
    TNORVEXSessionManager session(&Env.Engine.Engine);
    TNORVEXCursor* other = TNORVEXCursor::Create(*session.OpenDatabase("Other", Env.Dir.Path(), {}));
    other->SetTableName("names");
    other->OpenCursor();
    Bytes record(other->RecordSize());
    other->SetToBegin();
    while (other->GetNextRecord(record.data()) == 0) {
      const int32_t id = GetNameRow(*other, record.data()).ID;
      if (id == 2) {
        // Passing true fetches the record again and locks it, which comes before the edit;
        // ModifyRecord then stores it.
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
    // Slot 3 holds record 4, the deleted one. Refresh clears its fields, so its ID reads 0, and
    // puts the reason into the header.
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
    // Bookmarks of the surviving records must still lead to them, including the one for record 2,
    // whose content was replaced.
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
  // Record 4 is locked and edited through the same cursor; the block read earlier keeps the old
  // last name, which is the mismatch the delete has to notice.
  ASSERT_EQ(Cursor->GetCurrentRecord(Current.data(), true), 0);
  Cursor->PutField(2, Current.data(), "Moved", false, false);
  Cursor->ModifyRecord(Current.data(), true, true, false);
  // Starts at -1, a number no delete can report, so the call itself must set the count.
  int32_t deleted = -1;
  Cursor->DeleteRecordBlock(5, deleted, block.Records.data(), block.Bookmarks.data());
  EXPECT_EQ(deleted, 3);
  // Records 1, 3 and 5 are deleted and record 2 was already gone, all with status 1. Record 4
  // still exists but differs from the image, so it gets 2 and stays. Only the three real deletions
  // count.
  const int32_t statuses[] = {1, 1, 1, 2, 1};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Status(Record(block, i)), statuses[i]);
  }
  // The status byte alone does not tell a record that had vanished from one this call deleted, so
  // the code in the header is checked as well.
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
  // Two steps from the beginning bring the other cursor to record 2.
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
    // The update writes its outcome and the new record into the image and bookmark it is given, so
    // each round works on copies and leaves the block as it was read.
    Bytes image(Record(block, i), Record(block, i) + Cursor->RecordSize());
    Bytes bookmark = Bookmark(block, i);
    int32_t updated = -1;
    Cursor->UpdateRecordBlock(updated, values.Data(), image.data(), bookmark.data());
    if (i == 0) {
      EXPECT_EQ(updated, 1);
      EXPECT_EQ(Status(image.data()), 0);
      EXPECT_EQ(GetNameRow(*Cursor, image.data()).ID, 100);
      // The update changed the key from 1 to 100, so the old bookmark would no longer fit; the
      // call must hand back one for the record under its new key.
      EXPECT_EQ(bookmark, BookmarkOf(100));
      // The returned image is the stored one: a delete by it goes through.
      int32_t deleted = 0;
      // Delete refuses an image that differs from the stored record, as the test above shows, so a
      // count of 1 proves that the update returned exactly what it stored.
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
  // Record 1 became 100 and was then deleted. Record 2 keeps its ID, since the refused update
  // would have made it 101.
  EXPECT_EQ(TableIDs(), (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
}

TEST_F(RecordBlocks, AFailedUpdateOrAddKeepsNoLockAndChangesNothing) {
  TBlock block = Block(1);
  ASSERT_EQ(Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data()), 0);
  TParamRecord duplicate(*Cursor);
  // ID 5 is already in the table, so writing these values into record 1, or adding them as a new
  // record, breaks the unique key.
  duplicate.Int(1, 5).Text(2, "Dup").Text(3, "Dup");
  int32_t updated = -1;
  Cursor->UpdateRecordBlock(updated, duplicate.Data(), block.Records.data(), block.Bookmarks.data());
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(Status(block.Records.data()), 2);
  EXPECT_EQ(StatusCode(block.Records.data()), NORVEX_KEYVIOL);
  // Finding ID 1 also shows that the refused update left the key alone.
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
    // Gives back the lock just taken before the cursor is freed.
    other->CancelRecord();
    other->Free();
  }
  Bytes record(Cursor->RecordSize(), 0);
  Bytes bookmark(static_cast<size_t>(Cursor->GetBookmarkSize()));
  int32_t added = -1;
  // The same duplicate values through an add: the count is 0, status and code land in the record's
  // header, and the table below still holds seven records.
  Cursor->AddRecordBlock(added, duplicate.Data(), record.data(), bookmark.data());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(Status(record.data()), 2);
  EXPECT_EQ(StatusCode(record.data()), NORVEX_KEYVIOL);
  EXPECT_EQ(TableIDs(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RecordBlocks, UnderStrictChangeDetectionEveryOperationGivesBackTheReadLockItTook) {
  Env.Engine.Session.SetStrictChangeDetection(true);
  TBlock block = Block(3);
  // Fetched before the operations run, since fetching it moves the cursor the next and prior reads
  // depend on.
  Bytes mark = BookmarkOf(2);
  TParamRecord values(*Cursor);
  values.Int(1, 50).Text(2, "Strict");
  Bytes record(Cursor->RecordSize(), 0);
  Bytes bookmark(static_cast<size_t>(Cursor->GetBookmarkSize()));
  using TOperation = std::function<void()>;
  // The order matters, as the operations share their buffers by reference. Refresh works on the
  // block left by the bookmark read, and update and delete work on the record and bookmark that
  // add filled in; moved before add, they would have no record to find.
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
    // Checked after each operation and not once at the end, so a lock left behind is reported
    // under the name of the operation that took it.
    EXPECT_FALSE(Cursor->TableIsReadLocked());
  }
  // A read lock the caller holds stays held.
  Cursor->ReadLockTable();
  ASSERT_TRUE(Cursor->TableIsReadLocked());
  // Here the caller took the lock itself. The block read may give back only what it acquired, so
  // the table must still be locked afterwards.
  block = Block(2);
  EXPECT_EQ(Cursor->ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data()), 0);
  EXPECT_TRUE(Cursor->TableIsReadLocked());
  Cursor->ReadUnlockTable();
  // The record added with ID 50 was deleted again by the last operation, so the seven original
  // ones remain.
  EXPECT_EQ(TableIDs(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// ---- Add with BLOBs ----

TNORVEXTableStructure TwoBlobStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  // Small blocks make test data of moderate length span several of them: 1500 bytes need three
  // blocks of 512.
  s.BlobBlockSize = 512;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 20),
              test::MakeField(3, "Photo", NORVEX_BLOB),
              test::MakeField(4, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  // The unique key on ID is what makes the add with a taken ID fail in the test below.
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
  // Covers a BLOB in the first field only, in the second only, and in both with different lengths,
  // so that swapped or mixed-up fields would show.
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
    // Goes to the record by the returned bookmark and reads it afresh, so the stored data is
    // checked apart from the image the add handed back.
    ASSERT_TRUE(cursor->SetToBookmark(bookmark.data(), false, false));
    ASSERT_EQ(cursor->GetCurrentRecord(stored.data(), false), 0);
    int32_t id = 0;
    bool blank = true;
    cursor->GetField(1, stored.data(), &id, blank);
    EXPECT_EQ(id, k.id);
    EXPECT_EQ(test::ReadBlobText(*cursor, stored, 3), k.photo);
    EXPECT_EQ(test::ReadBlobText(*cursor, stored, 4), k.notes);
    // The byte at the field's offset is non-zero when the field has a value. An empty photo must
    // leave it at 0, and not be stored as a value of length zero.
    EXPECT_EQ(stored[static_cast<size_t>(cursor->GetFieldDefinition(3).Offset)] != 0, !k.photo.empty());
  }
  // A failed add (the ID is taken) cancels the BLOBs it opened.
  TParamRecord values(*cursor);
  // ID 2 was added in the loop above, so this add fails after it was given a photo to write.
  values.Int(1, 2).Blob(3, photo);
  Bytes record(cursor->RecordSize(), 0);
  Bytes bookmark(static_cast<size_t>(cursor->GetBookmarkSize()));
  int32_t added = -1;
  cursor->AddRecordBlock(added, values.Data(), record.data(), bookmark.data());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(Status(record.data()), 2);
  EXPECT_EQ(OpenBlobCount(*cursor), 0);
  // The failed add must not leave a record behind: three were added, and three are there.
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
  // One buffer holds both records: the updates write only to the first half, and the second half
  // keeps the image of record 2 as first read.
  Bytes records(2 * static_cast<size_t>(cursor->RecordSize()));
  Bytes bookmarks(2 * static_cast<size_t>(cursor->GetBookmarkSize()));
  ASSERT_EQ(cursor->ReadFirstRecordBlock(wanted, records.data(), bookmarks.data()), 0);
  struct Case {
    const char* name;
    std::string photo;
    std::string notes;
  };
  // The photo goes from 1200 bytes to 2400, then to 1 and then to none, so BLOB storage has to
  // grow, shrink and disappear in turn.
  const Case cases[] = {{"longer", first + first, ""}, {"shorter", "c", "new note"}, {"empty", "", ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TParamRecord values(*cursor);
    values.Int(1, 1).Blob(3, k.photo).Blob(4, k.notes);
    int32_t updated = 0;
    // The same buffers go into every round. An update is refused when the image is out of date, so
    // each round succeeds only if the one before wrote the new record back.
    cursor->UpdateRecordBlock(updated, values.Data(), records.data(), bookmarks.data());
    ASSERT_EQ(updated, 1) << StatusCode(records.data());
    EXPECT_EQ(OpenBlobCount(*cursor), 0);
    Bytes image(records.begin(), records.begin() + cursor->RecordSize());
    EXPECT_EQ(test::ReadBlobText(*cursor, image, 3), k.photo);
    EXPECT_EQ(test::ReadBlobText(*cursor, image, 4), k.notes);
    // Reads the BLOBs of record 2 through its old image. If an update of record 1 had released or
    // overwritten the blocks of record 2, the text would no longer match.
    Bytes other(records.begin() + cursor->RecordSize(), records.end());
    EXPECT_EQ(test::ReadBlobText(*cursor, other, 3), second);
    EXPECT_EQ(test::ReadBlobText(*cursor, other, 4), "note 2");
  }
  cursor->Free();
}

// ---- Model: block reads against plain walks ----

// The model over a range and a filter in the primary order, a filter in a secondary order and a filter in
// physical order.
void RunBlockModel(uint32_t seed, int32_t steps, bool strict = false) {
  test::TCursorEnvironment env;
  env.Engine.Session.SetStrictChangeDetection(strict);
  env.CreateTable("names", test::NamesStructure());
  TNORVEXCursor* cursor = env.NewCursor("names");
  cursor->OpenCursor();
  // One generator supplies both the rows and the random steps, so a seed repeats a whole run.
  std::mt19937 random(seed);
  for (const TNameRow& row : test::BlockModelRows(random)) test::AppendNameRow(*cursor, row);
  const std::vector<test::TBlockModelView> views = {
      {"primary, range 10 to 70, filter", test::Filtered(test::SetIDRange)},
      {"by name, filter", test::Filtered([](TNORVEXCursor& c) { c.SetIndexName("ByName"); })},
      {"physical, filter",
       test::Filtered([](TNORVEXCursor& c) { c.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL); })},
  };
  // The views are tried on one table with the generator as the rows left it; steps sets the length
  // of the run.
  test::RunBlockModel(*cursor, random, views, steps);
  cursor->Free();
}

TEST(RecordBlockModel, BlockReadsMatchPlainWalks) { RunBlockModel(61, 300); }

// The views a remote cursor is walked over as well: ranges in two orders.
TEST(RecordBlockModel, BlockReadsMatchPlainWalksOverRangesInTwoOrders) {
  test::TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());
  TNORVEXCursor* cursor = env.NewCursor("names");
  cursor->OpenCursor();
  // The same seed as the filtered run above, so the generator starts from the same state when it
  // draws the rows.
  std::mt19937 random(61);
  for (const TNameRow& row : test::BlockModelRows(random)) test::AppendNameRow(*cursor, row);
  test::RunBlockModel(
      *cursor, random,
      {{"primary, range 10 to 70", test::SetIDRange}, {"by name, range Brown to Parker", test::SetNameRange}},
      300);
  cursor->Free();
}

TEST(RecordBlockModel, BlockReadsMatchPlainWalksUnderStrictChangeDetection) { RunBlockModel(62, 150, true); }

TEST(RecordBlockModelSoak, BlockReadsMatchPlainWalks) {
  // Twenty seeds of 3000 steps each, with strict change detection on for the even ones, so both
  // settings get ten runs.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    // A failure shows its seed, which can be passed to RunBlockModel alone, with the same number
    // of steps and the same strict setting, to repeat it.
    SCOPED_TRACE(seed);
    RunBlockModel(seed, 3000, seed % 2 == 0);
  }
}

}  // namespace
}  // namespace norvex
