// Moves, ranges, counts and record numbers on small tables whose answers are written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/moves_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_page.h"

namespace norvex {
namespace {

using test::AppendNameRow;
using test::ErrorOf;
using test::GetNameRow;
using test::TCursorEnvironment;
using test::TNameRow;

// A cursor whose filter layer is a seam: one active filter passing the records of a set, with filter keys
// built from it on request.
class TSeamCursor : public TNORVEXCursor {
 public:
  static TSeamCursor* Create(TNORVEXDatabaseManager& database, const std::string& table) {
    auto* cursor = new TSeamCursor(database);
    database.AddCursor(std::unique_ptr<TNORVEXDatabaseCursor>(cursor));
    cursor->SetTableName(table);
    return cursor;
  }
  // Activates the filter passing the records whose ID the predicate accepts.
  void Filter(std::function<bool(const TNameRow&)> passes, bool buildKeys) {
    // The predicate and the key choice are stored before the filter becomes active, because the
    // overrides below call FPasses and an empty std::function throws when it is called.
    FPasses = std::move(passes);
    FBuildKeys = buildKeys;
    FActive = true;
    CheckForActiveFilters();
    RefreshRangeAndFilters();
    // The record the cursor stood on may no longer pass, so the position is settled again after
    // the range and the filter are renewed.
    RepositionCurrentRecord();
  }

 protected:
  explicit TSeamCursor(TNORVEXDatabaseManager& database) : TNORVEXCursor(database, false) {}
  bool AnyFilterActive() const override { return FActive; }
  // Builds FPassing anew by reading every slot in use, one bit per slot, with slots counted from
  // 1. A slot whose record has status 1 gets no bit, and the predicate is not asked about it.
  void UpdateAllFilters() override {
    FPassing.ClearBits();
    FPassing.SetBitCount(GetPhysicalRecordsUsed());
    for (int32_t slot = 1; slot <= GetPhysicalRecordsUsed(); ++slot) {
      TNORVEXRecord* record = nullptr;
      ASSERT_TRUE(GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, false));
      if (record->GetStatus() != 1 && FPasses(GetNameRow(*this, record->Buffer()))) FPassing.SetBit(slot);
      // Gives back the record that GetRecord handed out, once its buffer has been read for the
      // last time; each round of the loop pairs the two calls.
      PutRecord(record);
    }
  }
  // Bits can only be taken away here: a slot stays in the bitmap when it was there before and also
  // passes the filter. The second bitmap is not needed for that and is ignored.
  void AndActiveFilterBitmaps(TNORVEXSparseBitmap& bitmap, const TNORVEXSparseBitmap* /*contained*/) override {
    bitmap.AndBits(FPassing);
  }
  // Asks the predicate about the row as it is now, so the answer does not depend on the stored
  // bit. A failing row loses its bit at once; bits are set only in UpdateAllFilters.
  bool VerifyActiveFilters(int32_t recordNumber, const uint8_t* recordBuffer) override {
    const bool passes = FPasses(GetNameRow(*this, recordBuffer));
    if (!passes) FPassing.ClearBit(recordNumber, false);
    return passes;
  }
  // The old keys go first, so the list stays empty when no keys were asked for or the order is
  // physical, where there is no index key to build. Otherwise it gets one key for each slot in the
  // filter bitmap.
  void RebuildFilterKeys() override {
    FreeFilterKeys();
    if (!FBuildKeys || IndexPos() == NORVEX_INDEX_POS_PHYSICAL) return;
    int32_t slot = 0;
    while (FilterBitmap().NextBitSet(slot)) {
      TNORVEXRecord* record = nullptr;
      ASSERT_TRUE(GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, false));
      // The key is built in a buffer of the largest size and then cut to the length of the current
      // index, so all the keys in the list are equally long.
      std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE, 0);
      GetKeyValues(record->Buffer(), key.data());
      key.resize(KeySize());
      PutRecord(record);
      FilterKeys().push_back(std::move(key));
    }
    // The bitmap yields slots in ascending order, which is not the key order in general, so the
    // keys are sorted by the index's own comparison.
    std::sort(FilterKeys().begin(), FilterKeys().end(),
              [this](const auto& a, const auto& b) { return CompareKeys(a.data(), b.data(), KeySize()) < 0; });
    // Records which index the keys belong to, since keys built for one index say nothing about the
    // order of another.
    SetFilterKeyIndexPos(IndexPos());
  }

 private:
  bool FActive = false;
  bool FBuildKeys = false;
  // Empty until Filter is called; the overrides that use it rely on FActive being set only after
  // it.
  std::function<bool(const TNameRow&)> FPasses;
  TNORVEXSparseBitmap FPassing;
};

// Each test starts with an empty "names" table and fills it as needed. Open sizes the shared
// buffer Record, and the helpers Walk and CurrentID leave the row they read last in it.
class Navigation : public ::testing::Test {
 public:
  void SetUp() override { Env.CreateTable("names", test::NamesStructure()); }
  TNORVEXCursor* Open() {
    TNORVEXCursor* cursor = Env.NewCursor("names");
    cursor->OpenCursor();
    Record.assign(cursor->RecordSize(), 0);
    return cursor;
  }
  // IDs 10, 20, .. with last names A, B, ...
  void Fill(TNORVEXCursor& cursor, int count) {
    // The ID is ten times the slot on a new table: the third row is ID 30, last name C, slot 3.
    // The letters run out after 26 rows.
    for (int i = 0; i < count; ++i)
      AppendNameRow(cursor, {10 * (i + 1), std::string(1, static_cast<char>('A' + i)), "x"});
  }
  // The record the cursor stands on (a skip moves without loading it).
  int32_t CurrentID(TNORVEXCursor& cursor) {
    // Also leaves the row in Record, and the tests that delete straight afterwards pass that
    // buffer on. It cannot be used at BOF or EOF, where GetCurrentRecord does not answer 0 and the
    // expectation fails.
    RunUnderChangeDetection(cursor, [&] { cursor.RefreshCurrentRecord(TNORVEXReadDirection::rdNone); });
    EXPECT_EQ(cursor.GetCurrentRecord(Record.data(), false), 0);
    return GetNameRow(cursor, Record.data()).ID;
  }
  // IDs delivered by next moves from the start.
  std::vector<int32_t> Walk(TNORVEXCursor& cursor) {
    std::vector<int32_t> ids;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(Record.data()) == 0) ids.push_back(GetNameRow(cursor, Record.data()).ID);
    return ids;
  }

  TCursorEnvironment Env;
  std::vector<uint8_t> Record;
};

TEST_F(Navigation, EmptyTableEndsEveryMove) {
  TNORVEXCursor* cursor = Open();
  // Fills the buffer with a value other than zero, so that the check of byte 30 shows the failed
  // move really cleared it.
  Record.assign(Record.size(), 0xAB);
  EXPECT_EQ(cursor->GetNextRecord(Record.data()), NORVEX_EOF);
  EXPECT_TRUE(cursor->BOF());
  EXPECT_TRUE(cursor->EOF_());
  EXPECT_EQ(Record[30], 0) << "the buffer is cleared";
  EXPECT_EQ(cursor->GetPriorRecord(Record.data()), NORVEX_BOF);
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_EQ(cursor->GetRecordNumber(), 0);
  EXPECT_FALSE(cursor->SetToRecordNumber(1));
  cursor->SetToEnd();
  // With no record to stand on, both flags hold together, whichever end was asked for.
  EXPECT_TRUE(cursor->BOF() && cursor->EOF_());
}

TEST_F(Navigation, EndsSkipsAndRecordNumbers) {
  TNORVEXCursor* cursor = Open();
  Fill(*cursor, 6);
  struct Case {
    const char* name;
    std::function<void()> move;
    int32_t id;  // the record the cursor stands on
    bool bof, eof;
    int32_t recordNumber;
  };
  // The cases share one cursor and run in this order: the second starts at BOF and the fourth at
  // EOF, where the case before left the cursor. Moving one of them changes what it tests.
  const Case cases[] = {
      {"begin stays on the first key with BOF", [&] { cursor->SetToBegin(); }, 10, true, false, 1},
      {"next after begin delivers the first", [&] { cursor->GetNextRecord(nullptr); }, 10, false, false, 1},
      {"end stays on the last key with EOF", [&] { cursor->SetToEnd(); }, 60, false, true, 6},
      {"prior after end delivers the last", [&] { cursor->GetPriorRecord(nullptr); }, 60, false, false, 6},
      {"3 from the second-to-last ends on the last with EOF",
       [&] {
         // Record 5 is ID 50. One step reaches 60, and the two left over have nowhere to go, so
         // EOF is set while the cursor stays on the last record.
         cursor->SetToRecordNumber(5);
         cursor->SkipIndexKeys(3);
       },
       60, false, true, 6},
      {"-9 from the third ends on the first with BOF",
       [&] {
         cursor->SetToRecordNumber(3);
         // Two steps back from ID 30 reach 10; the other seven only set BOF.
         cursor->SkipIndexKeys(-9);
       },
       10, true, false, 1},
      {"+2 from the second", [&] {
         cursor->SetToRecordNumber(2);
         cursor->SkipIndexKeys(2);
       },
       40, false, false, 4},
      {"record number 0 is BOF", [&] { EXPECT_FALSE(cursor->SetToRecordNumber(0)); }, 10, true, false, 1},
      {"a negative record number is BOF", [&] { EXPECT_FALSE(cursor->SetToRecordNumber(-4)); }, 10, true, false, 1},
      {"beyond the count is EOF", [&] { EXPECT_FALSE(cursor->SetToRecordNumber(7)); }, 60, false, true, 6},
      {"record number 4", [&] { EXPECT_TRUE(cursor->SetToRecordNumber(4)); }, 40, false, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.move();
    EXPECT_EQ(cursor->BOF(), c.bof);
    EXPECT_EQ(cursor->EOF_(), c.eof);
    EXPECT_EQ(cursor->GetRecordNumber(), c.recordNumber);
    // Loads the record for the position the move chose. The buffer is then read directly, because
    // at BOF or EOF GetCurrentRecord would answer with the end instead of the row.
    RunUnderChangeDetection(*cursor, [&] { cursor->RefreshCurrentRecord(TNORVEXReadDirection::rdNone); });
    EXPECT_EQ(GetNameRow(*cursor, cursor->CurrentRecord()->Buffer()).ID, c.id);
  }
}

TEST_F(Navigation, RangesCountsAndIndexNames) {
  TNORVEXCursor* cursor = Open();
  Fill(*cursor, 6);  // last names A .. F
  cursor->SetIndexName("ByLast");
  EXPECT_EQ(cursor->IndexName(), "ByLast");
  std::vector<uint8_t> low(cursor->RecordSize()), high(cursor->RecordSize());
  // Writes both bounds into the same two buffers each time, so a new call replaces the range
  // before it.
  auto range = [&](const std::string& from, const std::string& to) {
    test::PutNameRow(*cursor, low.data(), {0, from, ""});
    test::PutNameRow(*cursor, high.data(), {0, to, ""});
    cursor->SetRange(false, low.data(), 1, high.data(), 1);
  };
  // Both bounds belong to the range: B, C and D give 3 records.
  range("B", "D");
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{20, 30, 40}));
  // Record numbers count from the start of the range: number 2 is C, which lies in slot 3 and
  // would be number 3 in the whole index.
  EXPECT_TRUE(cursor->SetToRecordNumber(2));
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3);

  // BA and BZ both sort after B and before C. An empty range is expressed by an end sequence
  // number one below the begin, so that end - begin + 1 gives 0.
  range("BA", "BZ");  // between two adjacent keys
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_EQ(cursor->EndSequenceNumber(), cursor->BeginSequenceNumber() - 1);
  EXPECT_TRUE(Walk(*cursor).empty());

  // A reversed range is not turned round; it is empty, and the first next move already answers
  // EOF.
  range("E", "B");  // begin above end
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_EQ(cursor->GetNextRecord(Record.data()), NORVEX_EOF);

  range("a", "b");  // the bounds are keys of a case-insensitive index
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{10, 20}));

  cursor->ResetRange();
  EXPECT_EQ(cursor->GetRecordCount(), 6);
  EXPECT_EQ(cursor->GetRecordCount(), cursor->GetTotalRecordCount());

  // Sets a range again, so that the change of index below has one to cancel.
  range("C", "D");
  cursor->SetIndexName("");
  EXPECT_EQ(cursor->IndexPos(), 0) << "the empty name is the primary index";
  EXPECT_FALSE(cursor->RangeInEffect()) << "a change of index cancels the range";
  EXPECT_EQ(cursor->GetRecordCount(), 6);

  // A name that is not found raises the error and leaves the current index as it was.
  EXPECT_EQ(ErrorOf([&] { cursor->SetIndexName("NoSuchIndex"); }), NORVEX_INVALIDINDEXNAME);
  EXPECT_EQ(cursor->IndexPos(), 0);
  cursor->SetIndexName("byname");
  EXPECT_EQ(cursor->IndexPos(), 2) << "names compare without case";
}

// ID 2 has a different place in each order: second by ID, first by last name (Amy) and last by
// first name (c). A cursor that kept its position instead of its record would land on another ID.
TEST_F(Navigation, IndexChangesKeepTheCurrentRecord) {
  TNORVEXCursor* cursor = Open();
  AppendNameRow(*cursor, {1, "Zed", "b"});
  AppendNameRow(*cursor, {2, "Amy", "c"});
  AppendNameRow(*cursor, {3, "Max", "a"});
  EXPECT_TRUE(cursor->SetToRecordNumber(2));  // ID 2 by the primary index
  for (const char* name : {"ByLast", "ByFirst", "ByName", ""}) {
    SCOPED_TRACE(name);
    cursor->SetIndexName(name);
    EXPECT_EQ(CurrentID(*cursor), 2);
  }
  cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  EXPECT_EQ(CurrentID(*cursor), 2);
  // ID 2 was appended second, so it lies in slot 2.
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 2);
}

// A walk steps along its leaf; between two steps another cursor of the session inserts or deletes a key on
// that leaf just ahead of the walk. The next step delivers the record the index holds now.
TEST_F(Navigation, AStepSeesTheLeafAsAnotherCursorLeftIt) {
  struct TCase {
    const char* Name;
    bool Insert;
    std::vector<int32_t> Expected;
  };
  const TCase cases[] = {{"a key inserted ahead", true, {10, 20, 30, 35, 40, 50}},
                         {"the next key deleted", false, {10, 20, 30, 50}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own environment, because the insert or delete would otherwise change the
    // table for the next one.
    TCursorEnvironment env;
    env.CreateTable("names", test::NamesStructure());
    TNORVEXCursor* walker = env.NewCursor("names");
    walker->OpenCursor();
    TNORVEXCursor* writer = env.NewCursor("names");
    writer->OpenCursor();
    std::vector<uint8_t> record(walker->RecordSize(), 0);
    for (int32_t i = 1; i <= 5; ++i)
      AppendNameRow(*writer, {10 * i, std::string(1, static_cast<char>('A' + i - 1)), "x"});
    walker->SetIndexName("ByLast");
    walker->SetToBegin();
    std::vector<int32_t> ids;
    // Three steps bring the walker to C, ID 30, so the change that follows concerns the key it
    // would read next.
    for (int i = 0; i < 3 && walker->GetNextRecord(record.data()) == 0; ++i)
      ids.push_back(GetNameRow(*walker, record.data()).ID);
    if (c.Insert) {
      // CC sorts between C and D, which puts ID 35 directly ahead of the walker.
      AppendNameRow(*writer, {35, "CC", "x"});
    } else {
      writer->SetIndexName("ByLast");
      writer->SetToBegin();
      // Four steps bring the writer to D and leave ID 40 in record, the row the delete is given.
      // The walker is not told of the change.
      for (int i = 0; i < 4; ++i) ASSERT_EQ(writer->GetNextRecord(record.data()), 0);
      writer->DeleteRecord(record.data(), false);
    }
    while (walker->GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(*walker, record.data()).ID);
    EXPECT_EQ(ids, c.Expected);
    writer->Free();
    walker->Free();
  }
}

// An insert or update made from an end: the cursor stands on the record written, found by its key (by its slot
// in physical order), and an end flag stays only when that record is the first (last) one.
TEST_F(Navigation, AWriteFromAnEndStandsOnTheRecordWritten) {
  enum TFrom { fromBegin, fromEnd, fromFirstRecord };
  // One write from one starting place, with the flags and the next move expected after it. The
  // table holds 10 in slot 1 and 30 in slot 2 when a case begins.
  struct Case {
    const char* name;
    bool physical;
    TFrom from;
    bool freeFirstSlot;  // ID 10 (slot 1) deleted first, so that the append takes slot 1 again
    bool modify;         // the record stood on (10 at the beginning, 30 at the end) takes the ID; else appended
    int32_t id;
    bool bof, eof;
    int32_t next;  // what a next move delivers then; 0 for EOF
  };
  // A kept BOF makes the next move deliver the written record itself: 5 after appending 5. Without
  // the flag the move goes on past it: 20 between 10 and 30 is followed by 30. In physical order
  // 20 goes to slot 3 behind 30, so nothing follows it, unless slot 1 was freed first.
  const Case cases[] = {
      {"append between from BOF", false, fromBegin, false, false, 20, false, false, 30},
      {"append between from EOF", false, fromEnd, false, false, 20, false, false, 30},
      {"append between on a record", false, fromFirstRecord, false, false, 20, false, false, 30},
      {"append the first key from BOF keeps BOF", false, fromBegin, false, false, 5, true, false, 5},
      {"append the last key from EOF keeps EOF", false, fromEnd, false, false, 40, false, true, 0},
      {"append the first key from EOF", false, fromEnd, false, false, 5, false, false, 10},
      {"append the last key from BOF", false, fromBegin, false, false, 40, false, false, 0},
      {"modify to the last key from BOF", false, fromBegin, false, true, 40, false, false, 0},
      {"modify to the first key from EOF", false, fromEnd, false, true, 5, false, false, 10},
      {"modify to the first key from BOF keeps BOF", false, fromBegin, false, true, 7, true, false, 7},
      {"physical: append from BOF", true, fromBegin, false, false, 20, false, false, 0},
      {"physical: append from EOF into the first slot", true, fromEnd, true, false, 20, false, false, 30},
      {"physical: append from EOF keeps EOF", true, fromEnd, false, false, 20, false, true, 0},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a table with a new name, so slots and free slots start the same way each
    // time.
    const std::string name = "written" + std::to_string(++table);
    Env.CreateTable(name, test::NamesStructure());
    TNORVEXCursor* cursor = Env.NewCursor(name);
    cursor->OpenCursor();
    Record.assign(cursor->RecordSize(), 0);
    for (int32_t id : {10, 30}) AppendNameRow(*cursor, {id, "N", "x"});
    if (c.physical) cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    if (c.freeFirstSlot) {
      cursor->GotoPhysicalRecordNumber(1);
      // Besides checking the slot, this loads ID 10 into Record, which the delete below needs.
      ASSERT_EQ(CurrentID(*cursor), 10);
      cursor->DeleteRecord(Record.data(), true);
    }
    if (c.from == fromBegin) cursor->SetToBegin();
    if (c.from == fromEnd) cursor->SetToEnd();
    if (c.from == fromFirstRecord) {
      ASSERT_TRUE(cursor->SetToRecordNumber(1));
    }
    // Makes sure the case starts from the end it names; otherwise the flags checked later could be
    // right for the wrong reason.
    ASSERT_EQ(cursor->BOF(), c.from == fromBegin);
    ASSERT_EQ(cursor->EOF_(), c.from == fromEnd);
    if (c.modify) {
      std::vector<uint8_t> edit(cursor->CurrentRecord()->Buffer(),
                                cursor->CurrentRecord()->Buffer() + cursor->RecordSize());
      // At an end the answer is BOF (EOF) and the buffer is cleared; the edit has started all the same.
      EXPECT_NE(cursor->GetCurrentRecord(edit.data(), true), 0);
      // The call above cleared edit, so the row is copied again from the cursor's own record.
      // Otherwise the modification would write empty fields next to the new ID.
      std::copy_n(cursor->CurrentRecord()->Buffer(), cursor->RecordSize(), edit.begin());
      cursor->PutField(1, edit.data(), &c.id, false, false);
      cursor->ModifyRecord(edit.data(), true, true, false);
    } else {
      AppendNameRow(*cursor, {c.id, "N", "x"});
    }
    EXPECT_EQ(cursor->BOF(), c.bof);
    EXPECT_EQ(cursor->EOF_(), c.eof);
    // Loads the record at the position after the write. The buffer is read directly, since some
    // cases still stand at BOF or EOF.
    RunUnderChangeDetection(*cursor, [&] { cursor->RefreshCurrentRecord(TNORVEXReadDirection::rdNone); });
    EXPECT_EQ(GetNameRow(*cursor, cursor->CurrentRecord()->Buffer()).ID, c.id);
    // Answers 0 for a failed move, which matches the 0 in the table because no row has that ID.
    const int32_t next = cursor->GetNextRecord(Record.data()) == 0 ? GetNameRow(*cursor, Record.data()).ID : 0;
    EXPECT_EQ(next, c.next);
    cursor->Free();
  }
}

TEST_F(Navigation, PhysicalRecordNumbers) {
  TNORVEXCursor* cursor = Open();
  Fill(*cursor, 4);
  cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  EXPECT_EQ(cursor->GetRecordCount(), 4);
  cursor->GotoPhysicalRecordNumber(3);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3);
  cursor->GotoPhysicalRecordNumber(0);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3) << "0 does nothing";
  // Numbers outside the table are drawn to the nearest end: -5 goes to slot 1 and 99 to slot 4.
  // Only 0 leaves the cursor where it is.
  cursor->GotoPhysicalRecordNumber(-5);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 1);
  cursor->GotoPhysicalRecordNumber(99);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4);
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{10, 20, 30, 40}));
}

TEST_F(Navigation, PhysicalCountLeavesOutFreedSlotsAsAppendsRefillThem) {
  TNORVEXCursor* cursor = Open();
  Fill(*cursor, 6);
  cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  // The slot freed last is filled first, so the order of these two deletes decides where the
  // appends below go: slot 5, then slot 2, and only then a new slot.
  for (int32_t slot : {2, 5}) {  // IDs 20 and 50; slot 5 heads the free chain
    cursor->GotoPhysicalRecordNumber(slot);
    // Also loads the row into Record for the delete that follows.
    EXPECT_EQ(CurrentID(*cursor), 10 * slot);
    cursor->DeleteRecord(Record.data(), true);
  }
  EXPECT_EQ(cursor->GetRecordCount(), 4);
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{10, 30, 40, 60}));
  AppendNameRow(*cursor, {70, "G", "x"});  // slot 5
  EXPECT_EQ(cursor->GetRecordCount(), 5);
  AppendNameRow(*cursor, {80, "H", "x"});  // slot 2
  AppendNameRow(*cursor, {90, "I", "x"});  // slot 7, past the old end
  EXPECT_EQ(cursor->GetRecordCount(), 7);
  // The walk follows the slots and not the IDs: 80 took the place of 20, and 70 that of 50, ahead
  // of 60 in slot 6.
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{10, 80, 30, 40, 70, 60, 90}));
}

TEST_F(Navigation, RecordNumbersHaveGapsUnderAFilter) {
  for (bool keys : {false, true}) {
    SCOPED_TRACE(keys ? "with filter keys" : "with the bitmap");
    // Both rounds work on the same table, so the rows are filled in only once, in the round
    // without filter keys; the second round finds the eight rows there.
    TSeamCursor* cursor = TSeamCursor::Create(*Env.Database, "names");
    cursor->OpenCursor();
    Record.assign(cursor->RecordSize(), 0);
    if (!keys) Fill(*cursor, 8);
    cursor->Filter([](const TNameRow& row) { return row.ID % 20 == 0; }, keys);  // 20, 40, 60, 80
    // Shows that each round really takes its own path: with the bitmap alone the key list is
    // empty, and with keys it is not.
    EXPECT_EQ(cursor->FilterKeys().empty(), !keys);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    std::vector<int32_t> ids, numbers;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(Record.data()) == 0) {
      ids.push_back(GetNameRow(*cursor, Record.data()).ID);
      numbers.push_back(cursor->GetRecordNumber());
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{20, 40, 60, 80}));
    EXPECT_EQ(numbers, (std::vector<int32_t>{2, 4, 6, 8})) << "ordinals in the whole index";
    cursor->SetToEnd();
    EXPECT_EQ(cursor->GetPriorRecord(Record.data()), 0);
    EXPECT_EQ(GetNameRow(*cursor, Record.data()).ID, 80);
    // The skip counts records that pass the filter: two back from 80 is 40. Counted over the whole
    // index it would have been 60.
    cursor->SkipIndexKeys(-2);
    EXPECT_EQ(CurrentID(*cursor), 40);
    // Number 6 is ID 60 in the whole index, though it is only the third record that passes. Number
    // 5 below is ID 50, which the filter hides.
    EXPECT_TRUE(cursor->SetToRecordNumber(6));
    EXPECT_EQ(CurrentID(*cursor), 60);
    cursor->SetToRecordNumber(5);
    EXPECT_EQ(CurrentID(*cursor), 60) << "a number between two passing records lands on the next";
    cursor->Free();
  }
}

TEST_F(Navigation, IndexedBitsRunsAndBlockCounts) {
  TNORVEXCursor* cursor = Open();
  // The letter changes with every row and comes back after 26: i = 2 gives C1002 and i = 28 gives
  // C1028. Rows next to each other by name are therefore far apart in the file.
  for (int32_t i = 0; i < 300; ++i)
    AppendNameRow(*cursor, {i, std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(1000 + i), ""});
  cursor->SetIndexName("ByLast");
  // The records whose last names lie from "C" to "E1100": by the first letter C, D, and E up to E1100.
  std::vector<uint8_t> from(NORVEX_KEY_BUFFER_SIZE, 0), to(NORVEX_KEY_BUFFER_SIZE, 0);
  test::PutNameRow(*cursor, Record.data(), {0, "C", ""});
  cursor->GetKeyValues(Record.data(), from.data());
  test::PutNameRow(*cursor, Record.data(), {0, "E1100", ""});
  cursor->GetKeyValues(Record.data(), to.data());
  // Fills the key behind its first field with high bytes, so that the bound lies above any entry
  // with the last name E1100, whatever follows the name in the key.
  cursor->SetHighBytes(to.data(), cursor->KeyFieldsLength(1));
  TNORVEXSparseBitmap bitmap;
  // The bitmap has to cover every slot in use before bits are set in it.
  bitmap.SetBitCount(cursor->GetPhysicalRecordsUsed());
  RunUnderChangeDetection(*cursor, [&] {
    TNORVEXPage* page = nullptr;
    bool notDelivered = false;
    ASSERT_TRUE(cursor->GetRootPage(page, notDelivered));
    int32_t position = 0;
    // Goes down from the root: BeginScan finds the place for the lower bound on each page, and the
    // entry there names the page below. The loop stops at the first page of type 2 or higher, with
    // position at the start of the scan.
    for (;;) {
      cursor->BeginScan(*page, position, from.data());
      if (page->GetPageType() >= 2) break;
      // The child's number is read before the page is given back, since the page must not be used
      // after PutPage.
      const int32_t child = page->GetRecordNumber(position);
      cursor->PutPage(page);
      ASSERT_TRUE(cursor->GetPage(child, page));
    }
    bool restart = false;
    cursor->FilterSetIndexedBits(page, bitmap, to.data(), position, restart);
    EXPECT_FALSE(restart);
    // The scan takes the page by its variable and may leave it null; only a page still held is
    // given back.
    if (page != nullptr) cursor->PutPage(page);
  });
  std::vector<int32_t> slots;
  // Works out the same set without the index: 12 names with C, 12 with D, and E1004, E1030, E1056
  // and E1082, which makes 28 slots. E1108 is already above the bound.
  for (int32_t i = 0; i < 300; ++i) {
    const char letter = static_cast<char>('A' + i % 26);
    if (letter == 'C' || letter == 'D' || (letter == 'E' && 1000 + i <= 1100)) slots.push_back(i + 1);
  }
  std::vector<int32_t> set;
  int32_t slot = 0;
  while (bitmap.NextBitSet(slot)) set.push_back(slot);
  // Both lists are in ascending slot order, so they can be compared directly although the index
  // scan met the slots in name order.
  EXPECT_EQ(set, slots);

  // In the primary index (IDs in slot order) the run from a key to the end of its page is sequential.
  cursor->SetIndexName("");
  cursor->SetToRecordNumber(5);
  const TNORVEXPage& page = *cursor->CurrentPage();
  // The run includes the current key, hence the + 1: with 40 keys on the page and the cursor on
  // key 5 it would be 36.
  const int32_t onPage = page.GetNumberOfKeys() - cursor->CurKeyCounter() + 1;
  EXPECT_EQ(cursor->CountSequentialRecords(page, 1000, TNORVEXReadDirection::rdForward, cursor->CurKeyCounter()),
            onPage);
  EXPECT_EQ(cursor->CountSequentialRecords(page, 3, TNORVEXReadDirection::rdForward, cursor->CurKeyCounter()), 3);
  // Backwards the run ends at the first key of the page, so its length equals the position of the
  // current key.
  EXPECT_EQ(cursor->CountSequentialRecords(page, 1000, TNORVEXReadDirection::rdBackward, cursor->CurKeyCounter()),
            cursor->CurKeyCounter());
  cursor->SetIndexName("ByLast");
  cursor->SetToRecordNumber(5);
  EXPECT_EQ(cursor->CountSequentialRecords(*cursor->CurrentPage(), 1000, TNORVEXReadDirection::rdForward,
                                           cursor->CurKeyCounter()),
            1)
      << "neighbours in name order are 26 slots apart";

  const int32_t data = cursor->GetBlobBlockSize() - 18;
  struct Case {
    int32_t size, offset, blocks;
  };
  // The blocks needed are those for size minus offset, rounded up, and never fewer than one: 100
  // from offset 200 still answers 1. From offset 1, 2 * data + 1 leaves exactly two full blocks,
  // and one byte more needs a third.
  for (const Case& c : {Case{0, 0, 1}, Case{100, 100, 1}, Case{100, 200, 1}, Case{data, 0, 1},
                        Case{data + 1, 0, 2}, Case{2 * data + 1, 1, 2}, Case{2 * data + 2, 1, 3}}) {
    EXPECT_EQ(cursor->GetBlockCount(c.size, c.offset), c.blocks) << c.size << " from " << c.offset;
  }
}

// The moves that a remote cursor answers alike.
TEST(NavigationCases, MovesThroughIndexesAndRanges) {
  test::TLocalSixNames names;
  // The cases take only a cursor, so the same moves and answers can be asked of another kind of
  // cursor; here they run on a local one.
  test::RunMoveCases(*names.Cursor);
}

}  // namespace
}  // namespace norvex
