// Locate: the choice of index, searches in another index than the active one, physical order, partial values,
// and the temporary-filter fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/moves_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::PutNameRow;
using test::TCursorEnvironment;
using test::TNameRow;

// Physical field numbers of the names table.
constexpr int16_t kID = 1;
// The same numbers serve in the field lists given to Locate and in the KeyFields of an index
// definition. The 9 used further down belongs to no field of the table.
constexpr int16_t kLast = 2;
constexpr int16_t kFirst = 3;

// A cursor that records the locates handed to the filter fallback and answers "not found".
class TFallbackProbe : public TNORVEXCursor {
 public:
  // The database takes ownership through the unique_ptr, so the pointer returned is only borrowed
  // and the fixture must not delete it. The table name is set here, but opening is left to the
  // caller.
  static TFallbackProbe* Create(TNORVEXDatabaseManager& database, const std::string& table) {
    auto* cursor = new TFallbackProbe(database);
    database.AddCursor(std::unique_ptr<TNORVEXDatabaseCursor>(cursor));
    cursor->SetTableName(table);
    return cursor;
  }
  // Takes the place of the real filter search, so a Locate that ends here returns false whatever
  // the table holds. A test that expects false must therefore look at Fallbacks to know whether an
  // index search or this probe gave the answer.
  bool FilterLocate(uint16_t numberOfFields, const int16_t* fields, const uint8_t* /*recordBuffer*/,
                    bool /*isCaseInsensitive*/, uint16_t /*lastPartialLength*/,
                    uint8_t* /*newRecordBuffer*/) override {
    // The field numbers are copied because the caller's array need not outlive the call.
    FallbackFields.assign(fields, fields + numberOfFields);
    ++Fallbacks;
    return false;
  }
  // Counts over the whole test, since nothing resets it; FallbackFields keeps the fields of the
  // latest call only.
  int Fallbacks = 0;
  std::vector<int16_t> FallbackFields;

 protected:
  // Protected, so that a probe is made through Create and is registered with its database.
  explicit TFallbackProbe(TNORVEXDatabaseManager& database) : TNORVEXCursor(database, false) {}
};

// The names table (indexes: 0 ID, 1 "ByLast" Last case-insensitive, 2 "ByName" Last then First descending,
// 3 "ByFirst") with five people, appended in ID order (slot n holds ID n).
class Locate : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    Cursor = TFallbackProbe::Create(*Env.Database, "names");
    Cursor->OpenCursor();
    for (const TNameRow& row :
         {TNameRow{1, "Smith", "Ann"}, TNameRow{2, "smith", "Bob"}, TNameRow{3, "Smyth", "Cy"},
          TNameRow{4, "Jones", "Al"}, TNameRow{5, "Smith", "Bea"}})
      test::AppendNameRow(*Cursor, row);
    Buffer.assign(Cursor->RecordSize(), 0);
  }
  // Locates the values of `row` in the fields; the same buffer receives the record found.
  bool Run(const std::vector<int16_t>& fields, const TNameRow& row, bool caseInsensitive,
           uint16_t partial = 0) {
    // Buffer is overwritten with the search values on every call, so whatever an earlier search
    // left there is lost. It then goes to Locate twice, as the source of the values and as the
    // target for the record found.
    PutNameRow(*Cursor, Buffer.data(), row);
    return Cursor->Locate(static_cast<uint16_t>(fields.size()), fields.data(), Buffer.data(), caseInsensitive,
                          partial, Buffer.data());
  }
  // Reads the cursor's own current record rather than Buffer, so a test can check the position and
  // the returned record separately.
  int32_t CurrentID() { return GetNameRow(*Cursor, Cursor->CurrentRecord()->Buffer()).ID; }
  // Moves the cursor one record on. It reads into a buffer of its own, leaving Buffer alone, and
  // gives 0, which is nobody's ID, when there is no next record.
  int32_t NextID() {
    std::vector<uint8_t> record(Cursor->RecordSize());
    return Cursor->GetNextRecord(record.data()) == 0 ? GetNameRow(*Cursor, record.data()).ID : 0;
  }

  TCursorEnvironment Env;
  TFallbackProbe* Cursor = nullptr;
  std::vector<uint8_t> Buffer;
};

TEST_F(Locate, TheIndexWhoseLeadingFieldsAreTheFields) {
  struct Case {
    const char* name;
    std::vector<int16_t> fields;
    bool caseInsensitive, matchDescending;
    int expected;  // -1: none
  };
  // ByName sorts First descending, yet it serves {Last, First} as long as matchDescending is
  // false; the same fields with the flag set find nothing. An integer field ignores the case flag,
  // so ID matches index 0 either way, while ByFirst is case-sensitive and is refused for a search
  // without case.
  const Case cases[] = {
      {"Last without case: ByLast", {kLast}, true, false, 1},
      {"Last with case: ByName leads with it", {kLast}, false, false, 2},
      {"Last, First", {kLast, kFirst}, false, false, 2},
      {"Last, First without case: no such index", {kLast, kFirst}, true, false, -1},
      {"the case flag counts for strings only", {kID}, true, false, 0},
      {"ID", {kID}, false, false, 0},
      {"First", {kFirst}, false, false, 3},
      {"First without case", {kFirst}, true, false, -1},
      {"the order of the fields counts", {kFirst, kLast}, false, false, -1},
      {"ID, Last: no index leads with both", {kID, kLast}, false, false, -1},
      {"descending fields must match when asked", {kLast, kFirst}, false, true, -1},
      {"an unknown field", {9}, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 77 is no index position of this table, so a call that reports success without setting the
    // position fails the check below.
    uint8_t pos = 77;
    const bool found = Cursor->IndexAvailableForFields(
        static_cast<uint16_t>(c.fields.size()), c.fields.data(), c.caseInsensitive, c.matchDescending, pos);
    EXPECT_EQ(found, c.expected >= 0);
    // The position is compared only on success; its content after a failed search is left open.
    if (c.expected >= 0) {
      EXPECT_EQ(pos, c.expected);
    }
  }
  // Whole definitions: the field counts count without partial matching, the whole-index flag with descending.
  TNORVEXIndexDefinition first;
  // A definition on Last alone, set against ByName with its two fields: it passes as a leading
  // part when partial matching is on and fails when one field must equal two.
  first.KeyFields[0] = kLast;
  first.KeyFieldCount = 1;
  const TNORVEXIndexDefinition& byName = Cursor->GetIndexDefinition(2);
  EXPECT_TRUE(Cursor->CompareIndexDefinitions(first, byName, true, false));
  EXPECT_FALSE(Cursor->CompareIndexDefinitions(first, byName, false, false));
  // The flag is ignored while the last argument is false, so the first comparison below still
  // passes; with true the same pair no longer matches.
  first.KeyDescending = true;
  EXPECT_TRUE(Cursor->CompareIndexDefinitions(first, byName, true, false));
  EXPECT_FALSE(Cursor->CompareIndexDefinitions(first, byName, true, true));
}

// Each case starts where the one before it left the cursor, which is why the position is read anew
// in every round. The active index is ID, with IDs 1 to 5 and no gaps, so a record's number in it
// equals its ID.
TEST_F(Locate, FindsThroughAnotherIndexAndKeepsTheActiveOne) {
  Cursor->SetIndexPos(0);  // by ID
  ASSERT_TRUE(Cursor->SetToRecordNumber(3));
  struct Case {
    const char* name;
    std::vector<int16_t> fields;
    TNameRow values;
    bool caseInsensitive;
    uint16_t partial;
    int32_t id;  // 0: not found
  };
  // A partial length of 0 compares whole values; otherwise it shortens only the last field. "Bx"
  // with length 1 is searched as "B" and finds Smith, Bea; Bob is not a candidate because his last
  // name is "smith" and case counts. "Ja" with length 2 finds nothing, as Jones starts with "Jo".
  const Case cases[] = {
      {"case-insensitive: the first SMITH", {kLast}, {0, "sMITH", ""}, true, 0, 1},
      {"case-sensitive", {kLast}, {0, "smith", ""}, false, 0, 2},
      {"two fields", {kLast, kFirst}, {0, "Smith", "Bea"}, false, 0, 5},
      {"a partial last value", {kLast}, {0, "Smy", ""}, false, 3, 3},
      {"partial on the second field", {kLast, kFirst}, {0, "Smith", "Bx"}, false, 1, 5},
      {"an integer", {kID}, {4, "", ""}, true, 0, 4},
      {"nothing equal", {kLast, kFirst}, {0, "Smith", "Zed"}, false, 0, 0},
      {"nothing equal in part", {kLast}, {0, "Ja", ""}, false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t before = CurrentID();
    const int32_t beforeNumber = Cursor->GetRecordNumber();
    EXPECT_EQ(Run(c.fields, c.values, c.caseInsensitive, c.partial), c.id != 0);
    EXPECT_EQ(Cursor->IndexPos(), 0) << "the active index stays";
    // Without this check the two "not found" cases would also pass if the probe had answered false
    // in place of an index search.
    EXPECT_EQ(Cursor->Fallbacks, 0);
    if (c.id != 0) {
      EXPECT_EQ(CurrentID(), c.id);
      EXPECT_EQ(GetNameRow(*Cursor, Buffer.data()).ID, c.id) << "one buffer for the values and the record";
      EXPECT_EQ(Cursor->GetRecordNumber(), c.id) << "numbered in the active index";
    } else {
      EXPECT_EQ(CurrentID(), before) << "not found: the cursor stays";
      EXPECT_EQ(Cursor->GetRecordNumber(), beforeNumber);
    }
  }
  // The position is one of the active index: the next move goes on by ID.
  EXPECT_TRUE(Run({kLast}, {0, "Jones", ""}, false));
  // By ID, 5 follows Jones with ID 4. Had the position stayed in ByLast, a Smith with ID 1 would
  // have come next.
  EXPECT_EQ(NextID(), 5);
}

TEST_F(Locate, RangesAndTheFilterFallback) {
  Cursor->SetIndexName("ByLast");
  std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
  PutNameRow(*Cursor, low.data(), {0, "smith", ""});
  PutNameRow(*Cursor, high.data(), {0, "smyth", ""});
  // Bounds on one field, compared without case: the three Smiths and Smyth lie inside, which makes
  // 4, and Jones lies outside.
  Cursor->SetRange(false, low.data(), 1, high.data(), 1);
  ASSERT_EQ(Cursor->GetRecordCount(), 4);

  // The active index leads with the field: the search stays inside the range.
  EXPECT_TRUE(Run({kLast}, {0, "SMYTH", ""}, true));
  EXPECT_EQ(CurrentID(), 3);
  // Jones exists but lies outside the range. With Fallbacks still 0 below, this false comes from
  // the index search itself.
  EXPECT_FALSE(Run({kLast}, {0, "Jones", ""}, true));
  EXPECT_EQ(Cursor->Fallbacks, 0);

  // Another index while a range is set: the filter fallback, with the range left as it was.
  EXPECT_FALSE(Run({kID}, {4, "", ""}, false));
  EXPECT_EQ(Cursor->Fallbacks, 1);
  EXPECT_EQ(Cursor->FallbackFields, std::vector<int16_t>{kID});
  EXPECT_FALSE(Run({kFirst}, {0, "", "al"}, true));  // no case-insensitive index on First
  EXPECT_EQ(Cursor->Fallbacks, 2);
  EXPECT_TRUE(Cursor->RangeInEffect());
  EXPECT_EQ(Cursor->GetRecordCount(), 4);
  EXPECT_EQ(Cursor->IndexName(), "ByLast");

  // Searched directly in another index, a record outside the range is not found and nothing moves.
  ASSERT_TRUE(Cursor->SetToRecordNumber(2));
  const int32_t before = CurrentID();
  PutNameRow(*Cursor, Buffer.data(), {0, "Jones", "Al"});
  // Calls the search in ByName directly, past the choice Locate makes. Jones, Al is in that index,
  // so only the check against the active range can turn it down.
  EXPECT_FALSE(Cursor->IndexLocate(2, Buffer.data(), 2, false, 0, nullptr));
  EXPECT_EQ(CurrentID(), before);
  EXPECT_TRUE(Cursor->RangeInEffect());
  EXPECT_EQ(Cursor->GetRecordCount(), 4);
  PutNameRow(*Cursor, Buffer.data(), {0, "Smith", "Bea"});
  // The same call for a record inside the range succeeds, which shows that the refusal above was
  // due to the range and not to the use of another index.
  EXPECT_TRUE(Cursor->IndexLocate(2, Buffer.data(), 2, false, 0, nullptr));
  EXPECT_EQ(CurrentID(), 5);
}

TEST_F(Locate, PhysicalOrderLandsOnTheSlot) {
  Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  EXPECT_TRUE(Run({kLast, kFirst}, {0, "Smyth", "Cy"}, false));
  EXPECT_EQ(Cursor->IndexPos(), NORVEX_INDEX_POS_PHYSICAL);
  EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 3);
  EXPECT_EQ(NextID(), 4) << "physical order goes on from the slot";
  EXPECT_FALSE(Run({kLast, kFirst}, {0, "Nobody", ""}, false));
  // 4 rather than 3, because NextID has moved the cursor on since the last successful search.
  EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 4) << "not found: the cursor stays";
  EXPECT_TRUE(Run({kID}, {2, "", ""}, false));
  EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 2);
}

TEST_F(Locate, AStringWithoutTerminatorIsReadToItsSize) {
  test::AppendNameRow(*Cursor, {6, "SSSSSSSSSSSS", "Max"});  // 12 characters, the most the field holds
  // A peer's buffer may fill the whole data area of a string field (13 bytes) without a zero.
  PutNameRow(*Cursor, Buffer.data(), {0, "", ""});
  const TNORVEXFieldDefinition& last = Cursor->GetFieldDefinition(kLast);
  // The data area starts one byte after Offset, so this byte is set apart from the characters.
  Buffer[last.Offset] = 1;
  // Fills all 13 bytes, including the one a terminator would take. The search must stop at the end
  // of the field and still match the stored value of 12 characters.
  std::memset(Buffer.data() + last.Offset + 1, 'S', last.DataSize);
  const int16_t fields[] = {kLast};
  EXPECT_TRUE(Cursor->Locate(1, fields, Buffer.data(), false, 0, Buffer.data()));
  EXPECT_EQ(GetNameRow(*Cursor, Buffer.data()).ID, 6);
}

// Every case runs twice from the same position, once through an index and once through the real
// filter search, and both must agree on the result, the position and the record number.
TEST_F(Locate, TheFilterPathLandsWhereTheIndexPathLands) {
  Cursor->SetIndexPos(0);  // by ID
  struct Case {
    const char* name;
    std::vector<int16_t> fields;
    TNameRow values;
    bool caseInsensitive;
    uint16_t partial;
    int32_t id;  // 0: not found
  };
  const Case cases[] = {
      {"case-insensitive: the first SMITH", {kLast}, {0, "sMITH", ""}, true, 0, 1},
      {"case-sensitive", {kLast}, {0, "smith", ""}, false, 0, 2},
      {"two fields", {kLast, kFirst}, {0, "Smith", "Bea"}, false, 0, 5},
      {"a partial last value", {kLast}, {0, "Smy", ""}, false, 3, 3},
      {"partial on the second field", {kLast, kFirst}, {0, "Smith", "Bx"}, false, 1, 5},
      {"an integer", {kID}, {4, "", ""}, true, 0, 4},
      {"nothing equal", {kLast, kFirst}, {0, "Smith", "Zed"}, false, 0, 0},
      {"nothing equal in part", {kLast}, {0, "Ja", ""}, false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Cursor->SetToRecordNumber(3));
    const bool byIndex = Run(c.fields, c.values, c.caseInsensitive, c.partial);
    // Makes sure the first result came from an index; otherwise the probe's false would be
    // compared with the filter search.
    ASSERT_EQ(Cursor->Fallbacks, 0);
    // 0 stands for "not found", as in the id column of the cases.
    const int32_t indexID = byIndex ? CurrentID() : 0;
    EXPECT_EQ(indexID, c.id);

    ASSERT_TRUE(Cursor->SetToRecordNumber(3));
    // The values are written again because the first search may have replaced them with the record
    // it found.
    PutNameRow(*Cursor, Buffer.data(), c.values);
    // The qualified name switches off virtual dispatch. A plain call would reach the probe's
    // override and never run the search under test.
    const bool byFilter =
        Cursor->TNORVEXCursor::FilterLocate(static_cast<uint16_t>(c.fields.size()), c.fields.data(),
                                            Buffer.data(), c.caseInsensitive, c.partial, Buffer.data());
    EXPECT_EQ(byFilter, byIndex);
    EXPECT_EQ(Cursor->FilterCount(), 0) << "the temporary filter is dropped";
    EXPECT_FALSE(Cursor->FiltersInEffect());
    EXPECT_EQ(Cursor->IndexPos(), 0);
    if (byFilter) {
      EXPECT_EQ(CurrentID(), indexID);
      EXPECT_EQ(GetNameRow(*Cursor, Buffer.data()).ID, indexID) << "one buffer for the values and the record";
      EXPECT_EQ(Cursor->GetRecordNumber(), indexID) << "numbered in the active index";
    } else {
      EXPECT_EQ(CurrentID(), 3) << "not found: back where it stood";
      EXPECT_EQ(Cursor->GetRecordNumber(), 3);
    }
  }
  // The handle table is empty again: the next filter gets the first handle.
  int32_t handle = 0;
  // A temporary filter left behind by any of the searches above would still occupy a place, and
  // the handle would not be 1.
  Cursor->AddFilter(nullptr, "ID > 0", nullptr, false, nullptr, {}, handle);
  EXPECT_EQ(handle, 1);
}

// A plain cursor on the names table of the Locate fixture's five people.
class LocateFallback : public ::testing::Test {
 public:
  // The same rows as in the Locate fixture, but with an ordinary cursor, so a fallback here runs
  // the real filter search. Strict change detection is switched on before the cursor exists, so
  // opening, appending and searching all happen under it.
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    Env.Engine.Session.SetStrictChangeDetection(true);
    Cursor = Env.NewCursor("names");
    Cursor->OpenCursor();
    for (const TNameRow& row :
         {TNameRow{1, "Smith", "Ann"}, TNameRow{2, "smith", "Bob"}, TNameRow{3, "Smyth", "Cy"},
          TNameRow{4, "Jones", "Al"}, TNameRow{5, "Smith", "Bea"}})
      test::AppendNameRow(*Cursor, row);
    Buffer.assign(Cursor->RecordSize(), 0);
  }
  // Runs before the members are destroyed, so the cursor is released while the environment is
  // still there.
  void TearDown() override { Cursor->Free(); }
  bool Run(const std::vector<int16_t>& fields, const TNameRow& row, bool caseInsensitive, uint16_t partial = 0) {
    PutNameRow(*Cursor, Buffer.data(), row);
    return Cursor->Locate(static_cast<uint16_t>(fields.size()), fields.data(), Buffer.data(), caseInsensitive,
                          partial, Buffer.data());
  }
  int32_t CurrentID() { return GetNameRow(*Cursor, Cursor->CurrentRecord()->Buffer()).ID; }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Buffer;
};

// None of these searches can use the active index ByLast, and a range is set, so they all go
// through a temporary filter that has to respect the range.
TEST_F(LocateFallback, SearchesInsideARangeOnAnotherIndex) {
  Cursor->SetIndexName("ByLast");
  std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
  PutNameRow(*Cursor, low.data(), {0, "smith", ""});
  PutNameRow(*Cursor, high.data(), {0, "smyth", ""});
  Cursor->SetRange(false, low.data(), 1, high.data(), 1);
  ASSERT_EQ(Cursor->GetRecordCount(), 4);
  ASSERT_TRUE(Cursor->SetToRecordNumber(2));
  // The ID is read rather than assumed, since the order among equal last names is up to the index.
  // It stays valid for the later checks, which return to record number 2 of the same range.
  const int32_t before = CurrentID();

  EXPECT_TRUE(Run({kID}, {5, "", ""}, false));
  EXPECT_EQ(CurrentID(), 5);
  EXPECT_EQ(GetNameRow(*Cursor, Buffer.data()).ID, 5);
  EXPECT_TRUE(Run({kFirst}, {0, "", "CY"}, true));  // no case-insensitive index on First
  EXPECT_EQ(CurrentID(), 3);
  // "ax" is cut to "a" and matches Ann without case, while ID 1 must still be equal in full.
  EXPECT_TRUE(Run({kID, kFirst}, {1, "", "ax"}, true, 1)) << "the last string compared on its first letter";
  EXPECT_EQ(CurrentID(), 1);
  // Here the last field is the integer, so the length does not shorten First: "ax" is compared
  // whole with "Ann" and fails.
  EXPECT_FALSE(Run({kFirst, kID}, {1, "", "ax"}, true, 1)) << "a partial length only for a last string";

  // Jones lies outside the range: not found, and the cursor goes back to where it stood.
  ASSERT_TRUE(Cursor->SetToRecordNumber(2));
  EXPECT_FALSE(Run({kID}, {4, "", ""}, false));
  EXPECT_EQ(CurrentID(), before);
  EXPECT_EQ(Cursor->GetRecordNumber(), 2);
  EXPECT_FALSE(Run({kFirst}, {0, "", "Zed"}, false));
  EXPECT_EQ(CurrentID(), before);

  // After successful and failed searches alike, the range, the index and the filters must be as
  // the caller set them, and no read lock may remain.
  EXPECT_TRUE(Cursor->RangeInEffect());
  EXPECT_EQ(Cursor->GetRecordCount(), 4);
  EXPECT_EQ(Cursor->IndexName(), "ByLast");
  EXPECT_EQ(Cursor->FilterCount(), 0);
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_FALSE(Cursor->TableIsReadLocked());
}

TEST_F(LocateFallback, FailuresLeaveNoFilterAndThePositionAsItWas) {
  Cursor->SetIndexPos(0);
  ASSERT_TRUE(Cursor->SetToRecordNumber(3));
  // A full handle table: the temporary filter cannot be added, its tree is freed and nothing moves.
  std::vector<int32_t> handles;
  // 64 filters use up every handle. Their condition holds for all five people, so they hide no
  // record from the searches below.
  for (int i = 0; i < 64; ++i) {
    int32_t handle = 0;
    Cursor->AddFilter(nullptr, "ID > 0", nullptr, false, nullptr, {}, handle);
    handles.push_back(handle);
  }
  PutNameRow(*Cursor, Buffer.data(), {0, "", "AL"});
  // First has no case-insensitive index, so this search needs a temporary filter and with it a
  // free handle.
  const int16_t first[] = {kFirst};
  EXPECT_EQ(test::ErrorOf([&] { Cursor->Locate(1, first, Buffer.data(), true, 0, Buffer.data()); }),
            NORVEX_INTERNALLIMIT);
  // The caller's own filters must survive the failure; clearing up may remove only what the search
  // itself added.
  EXPECT_EQ(Cursor->FilterCount(), 64);
  EXPECT_EQ(CurrentID(), 3);
  EXPECT_FALSE(Cursor->TableIsReadLocked());
  Cursor->DropFilter(handles.back());
  // One free handle is enough. Buffer still holds "AL", as the failed call wrote no record into
  // it, and the search finds Al with ID 4.
  EXPECT_TRUE(Cursor->Locate(1, first, Buffer.data(), true, 0, Buffer.data()));
  EXPECT_EQ(CurrentID(), 4);
  // 64 less the one dropped: the temporary filter has given its handle back.
  EXPECT_EQ(Cursor->FilterCount(), 63);

  // A field the table does not have.
  const int16_t unknown[] = {9};
  // Locate raises an error for an unknown field, whereas IndexAvailableForFields merely reports
  // that no index fits.
  EXPECT_NE(test::ErrorOf([&] { Cursor->Locate(1, unknown, Buffer.data(), false, 0, nullptr); }), 0);
  EXPECT_EQ(CurrentID(), 4);
  EXPECT_EQ(Cursor->FilterCount(), 63);
  EXPECT_EQ(test::ErrorOf([&] {
              // Each entry is a valid field, so the error can only come from their number.
              std::vector<int16_t> many(129, kID);
              Cursor->Locate(129, many.data(), Buffer.data(), false, 0, nullptr);
            }),
            NORVEX_OUTOFRANGE);
  // Missing search values count as "not found" and raise no error.
  EXPECT_FALSE(Cursor->Locate(1, first, nullptr, false, 0, nullptr));
  EXPECT_FALSE(Cursor->TableIsReadLocked());
}

// The locates that a remote cursor answers alike.
TEST(LocateCases, FieldsWithAndWithoutCase) {
  test::TLocalSixNames names;
  // The cases and their expected results live in the helper, which takes the cursor as an
  // argument; a change there affects every kind of cursor it is run on.
  test::RunLocateCases(*names.Cursor);
}

}  // namespace
}  // namespace norvex
