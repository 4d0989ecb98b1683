// Filters on a names table: the records they let through, in index order and counted, checked against SQLite
// selecting the same rows; the filter list's limits, order and errors; callbacks; filter keys; upkeep.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/filters_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/database_manager.h"

namespace norvex {
namespace {

using test::AppendNameRow;
using test::CountingCallback;
using test::TCallbackCounter;
using test::ErrorOf;
using test::GetNameRow;
using test::TNameRow;

// Keeps two copies of the same rows: the engine's table, reached through Cursor, and the SQLite
// table behind Oracle. A test that changes rows has to change both, since expected IDs are
// selected from Oracle and compared with a walk of the cursor.
class Filters : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    Cursor = Env.NewCursor("names");
    Cursor->OpenCursor();
    // The record size is taken from the open cursor, so the buffer is sized after OpenCursor.
    Record.assign(Cursor->RecordSize(), 0);
  }

  void Exec(const std::string& sql) { Oracle.Exec(sql); }
  std::string Text() { return Oracle.Text(); }
  // Rows 1..count (slot = ID), then every seventh deleted.
  void Fill(int32_t count) { test::FillFilterRows(*Cursor, Oracle, count); }
  // Takes the row out of the table through the given cursor and out of the oracle too, so a caller
  // needs no Exec of its own.
  void Delete(TNORVEXCursor& cursor, int32_t id) { test::DeleteFilterRow(cursor, Oracle, id); }
  std::vector<int32_t> Walk(TNORVEXCursor& cursor) { return test::WalkIDs(cursor); }
  std::vector<int32_t> Select(const std::string& sql) { return Oracle.Select(sql); }
  // The filter is added but not put into effect: callers pass the returned handle to
  // ActivateFilter, and later to DropFilter.
  int32_t Add(const std::string& text, TNORVEXAddFilterOptions options = {}) {
    return test::AddTextFilter(*Cursor, text, options);
  }

  test::TFilterOracle Oracle;
  // An alias of the oracle's generator, not a second one: each draw a test makes also advances the
  // sequence the oracle draws from.
  std::mt19937& Random = Oracle.Random;
  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

TEST_F(Filters, SelectTheRowsSqliteSelectsInIndexOrderWithAndWithoutARange) {
  Fill(300);
  test::RunFilterSelectCases(*Cursor, Oracle);
}

TEST_F(Filters, ListLimitsOrderAndErrors) {
  Fill(20);
  test::RunFilterListCases(*Cursor);
}

TEST_F(Filters, CallbacksSeeExactlyTheirCandidates) {
  Fill(40);
  test::RunCallbackFilterCases(*Cursor);
}

// A record that another user deleted or replaced while a walk verifies it (8708 from the evaluation, as a
// BLOB read behind a changed record raises it) is left out, and the walk goes on; other errors pass out.
TEST_F(Filters, ARecordGoneWhileAWalkVerifiesItIsLeftOut) {
  Fill(10);
  struct Case {
    uint16_t code;
    uint16_t walkError;  // 0: the walk ends
    std::vector<int32_t> ids;
  };
  // Both cases raise on record 5. The first code costs the walk that one record, so 2, 4 and 6
  // remain; the second ends the walk with the error itself.
  const Case cases[] = {
      {NORVEX_KEYORRECDELETED, 0, {2, 4, 6}},
      {NORVEX_INDEXCORRUPT, NORVEX_INDEXCORRUPT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TCallbackCounter counter;
    counter.Accepted = {2, 4, 5, 6};
    int32_t handle = 0;
    Cursor->AddFilter(&counter, nullptr, nullptr, false, CountingCallback, {}, handle);
    Cursor->ActivateFilter(handle);
    // Record 5 passes at first, so its absence below can come only from the raised error.
    ASSERT_EQ(Walk(*Cursor), (std::vector<int32_t>{2, 4, 5, 6}));
    // From now on record 5 is gone whenever it is evaluated.
    counter.Raise = 5;
    counter.RaiseCode = c.code;
    std::vector<int32_t> ids;
    // The IDs are assigned when Walk returns; if it throws, the vector stays empty, so it is
    // compared only where no error is expected.
    const uint16_t error = ErrorOf([&] { ids = Walk(*Cursor); });
    EXPECT_EQ(error, c.walkError);
    if (c.walkError == 0) {
      EXPECT_EQ(ids, c.ids);
      EXPECT_EQ(Walk(*Cursor), c.ids) << "and it stays out";
    }
    // The filter was given the address of counter, which ends with this iteration, so it goes
    // first.
    Cursor->DropFilter(0);
  }
}

TEST_F(Filters, PreparedTreesAreBoundToTheTablesFields) {
  Fill(10);
  struct Case {
    uint16_t field;
    uint8_t type;
    int32_t size;
    uint16_t code;
  };
  // Field 1 is ID, a four-byte integer, and field 2 is the Last text. The number must exist, and
  // both type and size must match the field: SMALLINT of 2 bytes is consistent in itself but still
  // refused. Just the last case binds.
  const Case cases[] = {{9999, NORVEX_INTEGER, 4, NORVEX_INVALIDFILTER},
                        {0, NORVEX_INTEGER, 4, NORVEX_INVALIDFILTER},
                        {1, NORVEX_INTEGER, 2, NORVEX_INVALIDFILTER},
                        {1, NORVEX_SMALLINT, 2, NORVEX_INVALIDFILTER},
                        {2, NORVEX_INTEGER, 4, NORVEX_INVALIDFILTER},
                        {1, NORVEX_INTEGER, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " size " + std::to_string(c.size));
    // ID > 5 built by hand.
    auto* field = new TNORVEXExprToken;
    field->FTokenType = etFIELD;
    // The name is right in all the cases, so a refusal comes from the number, type or size.
    field->FFieldName = "ID";
    field->FFieldNumber = c.field;
    field->FDataType = c.type;
    field->SetDataSize(c.size);
    auto* constant = new TNORVEXExprToken;
    constant->FTokenType = etCONST;
    constant->FDataType = NORVEX_INTEGER;
    constant->SetDataSize(4);
    PutNative<int32_t>(constant->Value(), 5);
    TNORVEXExprToken* tree = new TNORVEXExprToken;
    tree->FTokenType = etBINARY;
    tree->FTokenOperator = eoGT;
    tree->FDataType = NORVEX_BOOLEAN;
    tree->SetDataSize(2);
    tree->FLeftExpToken = field;
    tree->FRightExpToken = constant;
    // The tree is linked both ways: each operand also points up to its operator.
    field->FUpperExpToken = tree;
    constant->FUpperExpToken = tree;
    int32_t handle = 0;
    EXPECT_EQ(ErrorOf([&] { Cursor->AddFilter(nullptr, nullptr, tree, true, nullptr, {}, handle); }), c.code);
    // A refused tree is not added to the list and remains the caller's to free. An accepted one is
    // left to the cursor, and freeing it here as well would break the filter.
    if (c.code != 0) {
      EXPECT_EQ(Cursor->FilterCount(), 0);
      FreeExpressionTokens(tree);
      continue;
    }
    Cursor->ActivateFilter(handle);
    // Of the IDs 6 to 10, 7 is a deleted row.
    EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{6, 8, 9, 10}));
    Cursor->DropFilter(handle);
  }
}

// The IDs of the live rows the filter text passes: every seventh ID is deleted.
std::string IdList(int32_t first, int32_t count) {
  std::string list;
  for (int32_t id = first; count > 0; ++id) {
    // A deleted ID is skipped without using up the count, so the list names exactly count live
    // rows. From 100 with count 10 it runs 100 to 104, leaves out 105, and ends at 110.
    if (id % 7 == 0) continue;
    list += (list.empty() ? "" : ", ") + std::to_string(id);
    --count;
  }
  return "ID IN (" + list + ")";
}

TEST_F(Filters, KeysAreBuiltWhenFewRecordsPassAndAgreeWithTheBitmapWalk) {
  Fill(1000);  // 1,000 slots, 858 live records
  TNORVEXEngineManager& engine = Cursor->DatabaseManager().GetEngineManager();
  // RebuildFilterKeys builds nothing in physical order, so an index has to be active before the
  // filter is.
  Cursor->SetIndexName("ByName");
  struct Case {
    int32_t passing;
    bool keys;
  };
  // The limit is a percentage of the slots used, deleted ones included. With a threshold of 1, 10
  // * 100 = 1000 does not exceed 1 * 1000 and keys are built; 11 * 100 = 1100 does, and none are.
  // Measured against the 858 live records, 10 would already be too many.
  for (const Case c : {Case{10, true}, Case{11, false}}) {
    SCOPED_TRACE(c.passing);
    const int32_t handle = Add(IdList(100, c.passing));
    Cursor->ActivateFilter(handle);
    EXPECT_EQ(Cursor->FilterKeys().size(), c.keys ? 10u : 0u);
    EXPECT_EQ(Cursor->GetRecordCount(), c.passing);
    std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
    test::PutNameRow(*Cursor, low.data(), {0, "A", ""});
    test::PutNameRow(*Cursor, high.data(), {0, "c", ""});
    Cursor->SetRange(false, low.data(), 1, high.data(), 1);
    // This tells something in the case of 10, which had keys before the range; with 11 there were
    // none to lose.
    EXPECT_TRUE(Cursor->FilterKeys().empty()) << "never with a range";
    Cursor->ResetRange();
    Cursor->DropFilter(handle);
  }

  // The same set walked through keys (threshold 100 %) and through the index (threshold 0).
  std::vector<int32_t> walks[2];
  std::vector<int32_t> backs[2];
  for (int pass = 0; pass < 2; ++pass) {
    // Set before the activation, which decides on the keys. At 100 no count can exceed the slots
    // used, so a set with any record gets keys; at 0 any positive count is over the limit.
    engine.FFilterIndexThreshhold = pass == 0 ? 100 : 0;
    const int32_t handle = Add("Last LIKE 'a%' AND ID < 400");
    Cursor->ActivateFilter(handle);
    EXPECT_EQ(Cursor->FilterKeys().empty(), pass == 1);
    walks[pass] = Walk(*Cursor);
    Cursor->SetToEnd();
    while (Cursor->GetPriorRecord(Record.data()) == 0) backs[pass].push_back(GetNameRow(*Cursor, Record.data()).ID);
    // Turned round so that the backward walk can be compared with the forward one.
    std::reverse(backs[pass].begin(), backs[pass].end());
    Cursor->DropFilter(handle);
  }
  // The sort spells out the order of ByName, with the ID settling equal names. The three
  // comparisons after it tie both directions of both passes to this one result.
  EXPECT_EQ(walks[0], Select("SELECT id FROM t WHERE last LIKE 'a%' AND id < 400 ORDER BY last, first DESC, id"));
  EXPECT_EQ(walks[0], walks[1]);
  EXPECT_EQ(backs[0], walks[0]);
  EXPECT_EQ(backs[1], walks[0]);
  engine.FFilterIndexThreshhold = 1;
}

TEST_F(Filters, UpkeepLeavesTheSetOfAFreshActivation) {
  Fill(120);
  TNORVEXEngineManager& engine = Cursor->DatabaseManager().GetEngineManager();
  // A second cursor without a filter, so that Cursor also has to take in changes it did not make
  // itself.
  TNORVEXCursor* other = Env.NewCursor("names");
  other->OpenCursor();
  const std::string filter = "Last LIKE 'a%' OR ID > 150";
  // Not reset between the thresholds, so IDs stay unique. Rows 121 to 150 pass by name alone; from
  // 151 on they pass whatever their name.
  int32_t nextId = 121;
  // At 0 the walk has no filter keys to use; at 100 it has them, so their upkeep is tested as
  // well.
  for (int32_t threshold : {0, 100}) {
    engine.FFilterIndexThreshhold = static_cast<uint8_t>(threshold);
    Cursor->SetIndexName("ByName");
    const int32_t handle = Add(filter);
    Cursor->ActivateFilter(handle);
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE("threshold " + std::to_string(threshold) + " step " + std::to_string(step));
      TNORVEXCursor& writer = Random() % 2 == 0 ? *Cursor : *other;
      const uint32_t what = Random() % 3;
      // This cursor sees only the records its filter passes.
      const std::vector<int32_t> live =
          &writer == Cursor ? Walk(*Cursor) : Select("SELECT id FROM t ORDER BY id");
      // A short list forces an append, which also keeps the remainders below from dividing by
      // zero.
      if (what == 0 || live.size() < 10) {
        const TNameRow row{nextId++, Text(), Text()};
        AppendNameRow(writer, row);
        Exec("INSERT INTO t VALUES(" + std::to_string(row.ID) + ", '" + row.Last + "', '" + row.First + "')");
      } else if (what == 1) {
        Delete(writer, live[Random() % live.size()]);
      } else {
        const int32_t id = live[Random() % live.size()];
        // The row is looked for at index position 0, and the writer's own position is put back
        // after the change, because Cursor is then expected to walk in ByName order.
        const uint8_t saved = writer.IndexPos();
        writer.SetIndexPos(0);
        writer.SetToBegin();
        while (writer.GetNextRecord(Record.data()) == 0 && GetNameRow(writer, Record.data()).ID != id) {
        }
        // The loop also stops when the records run out, so the match is confirmed before anything
        // is changed.
        ASSERT_EQ(GetNameRow(writer, Record.data()).ID, id);
        ASSERT_EQ(writer.GetCurrentRecord(Record.data(), true), 0);
        const std::string last = Text();
        // Last is both what the filter tests and the first part of the ByName order, so the change
        // can bring a row into the set, take it out or move it within.
        writer.PutField(2, Record.data(), last.c_str(), false, false);
        writer.ModifyRecord(Record.data(), true, true, false);
        writer.SetIndexPos(saved);
        Exec("UPDATE t SET last = '" + last + "' WHERE id = " + std::to_string(id));
      }
      const std::vector<int32_t> expected =
          Select("SELECT id FROM t WHERE last LIKE 'a%' OR id > 150 ORDER BY last, first DESC, id");
      // Asserted after each step, so a failure names the step that caused it and later steps do
      // not build on a wrong set.
      ASSERT_EQ(Walk(*Cursor), expected);
      ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    }
    Cursor->DropFilter(handle);
  }
  engine.FFilterIndexThreshhold = 1;
}

TEST(FilterBlobs, MemoFieldsAreReadWholeAndFreed) {
  test::TCursorEnvironment env;
  env.CreateTable("contacts");
  TNORVEXCursor* cursor = env.NewCursor("contacts");
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  // In the third note the word starts after 3000 other characters, so a filter that read just the
  // beginning of the BLOB would miss it.
  const std::string notes[] = {"", "short note", std::string(3000, 'z') + "needle", "needle first", ""};
  for (int32_t id = 1; id <= 5; ++id) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->PutField(2, record.data(), ("n" + std::to_string(id)).c_str(), false, false);
    // Rows 1 and 5 get no BLOB at all, and these are the ones IS NULL must find.
    if (!notes[id - 1].empty()) test::WriteBlobText(*cursor, record, 3, notes[id - 1]);
    cursor->AppendRecord(record.data(), true, true, false, false, false);
  }
  struct Case {
    const char* filter;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {{"Notes LIKE '%needle%'", {3, 4}},
                        {"Notes LIKE 'short%'", {2}},
                        {"Notes IS NULL", {1, 5}},
                        {"ID > 1 AND Notes IS NOT NULL", {2, 3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    int32_t handle = 0;
    cursor->AddFilter(nullptr, c.filter, nullptr, false, nullptr, {}, handle);
    cursor->ActivateFilter(handle);
    std::vector<int32_t> ids;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      int32_t id = 0;
      bool blank = false;
      cursor->GetField(1, record.data(), &id, blank);
      ids.push_back(id);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(cursor->BlobBuffers().NumObjects() == 0 || cursor->BlobBuffers().FindObject(1) == nullptr, true)
        << "every BLOB the filter opened is freed";
    cursor->DropFilter(handle);
  }
}

TEST_F(Filters, ExecutionTimeComesFromTheTickSourceAndCallbacksFollowTheirClient) {
  Fill(20);
  struct Case {
    uint32_t first, second;
    double seconds;
  };
  // Ticks are milliseconds: 2500 - 1000 gives 1.5 seconds. In the last case the second reading is
  // lower than the first, and the time is 0, not the 496 ms that a wrapped 32-bit subtraction
  // would give.
  const Case cases[] = {{1000, 2500, 1.5}, {1000, 1000, 0}, {4294967000u, 200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    int calls = 0;
    // The first call gives the start and any later call the end, however many are made.
    Cursor->SetFilterTickSource([&] { return calls++ == 0 ? c.first : c.second; });
    const int32_t handle = Add("ID > 3");
    Cursor->ActivateFilter(handle);
    EXPECT_DOUBLE_EQ(Cursor->FilterExecutionTime(), c.seconds);
    Cursor->DropFilter(handle);
    // The source refers to calls and c, which end with this iteration, so it is removed here.
    Cursor->SetFilterTickSource({});
  }

  TCallbackCounter before;
  TCallbackCounter after;
  after.Accepted = {2, 3};
  int32_t handle = 0;
  Cursor->AddFilter(&before, nullptr, nullptr, false, CountingCallback, {}, handle);
  // Done between adding and activating: the filter was added for before, and from here its
  // callbacks go to after, whose accepted IDs decide the walk.
  Cursor->CheckCallbacks(&after);
  Cursor->ActivateFilter(handle);
  EXPECT_TRUE(before.Calls.empty());
  EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{2, 3}));
}

}  // namespace
}  // namespace norvex
