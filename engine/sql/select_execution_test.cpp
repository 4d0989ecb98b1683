// SELECT preparation and execution over small hand-made tables: the live or canned decision, the result
// table's definition, TOP and the row cap, record IDs, parameters, progress, transactions and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/foundation/error_codes.h"
#include "engine/sql/sql_engine_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TRow;

// One row of Parts, its members in the order of the table's columns, as Append writes them to
// fields 1 to 3.
struct TPart {
  int32_t ID;
  const char* Name;
  int32_t Qty;
};

// Parts: ID (primary key), Name (required), Qty; "ByName" on Name.
TNORVEXTableStructure PartsStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Name", NORVEX_STRING, 10),
              MakeField(3, "Qty", NORVEX_INTEGER)};
  // Required here and the minimum on Qty give ResultTableDefinition something to look for: columns
  // of a result table must carry neither.
  s.Fields[1].Required = true;
  s.Fields[2].Minimum = "0";
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  // Slot 0 is the primary index, which has no name and is not counted, so the count is 1 with two
  // slots filled. Loops over the indexes therefore run from 0 up to and including the count.
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 2;
  return s;
}

// Ten parts, appended out of every order the tests ask for.
const TPart kParts[] = {{7, "gear", 40},  {2, "bolt", 10}, {9, "axle", 5},  {4, "nut", 70},   {1, "cam", 25},
                        {10, "pin", 15},  {3, "disc", 60}, {8, "hub", 35},  {6, "lever", 20}, {5, "fan", 50}};

class SelectExecution : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so a test that edits Parts, as the live one
  // does, leaves the others their ten rows.
  void SetUp() override {
    Sql.Env.CreateTable("Parts", PartsStructure());
    TNORVEXCursor* cursor = Sql.Env.NewCursor("Parts");
    cursor->OpenCursor();
    for (const TPart& part : kParts) Append(*cursor, part);
    cursor->Free();
  }

  static void Append(TNORVEXCursor& cursor, const TPart& part) {
    // One buffer per record, sized by the open cursor; InitRecord has to come before the fields
    // are put, as it resets the record.
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitRecord(record.data());
    cursor.PutField(1, record.data(), &part.ID, false, false);
    cursor.PutField(2, record.data(), part.Name, false, false);
    cursor.PutField(3, record.data(), &part.Qty, false, false);
    cursor.AppendRecord(record.data(), true, true, false, false, false);
  }

  // The rows of a statement run once (canned unless live).
  std::vector<TRow> Rows(const std::string& text, bool live = false, int32_t maxRows = -1) {
    // The default of -1 for maxRows means no cap, while 0 is a real cap that lets no row through.
    // The rows are copied out before the statement is freed, because the result goes with it.
    TNORVEXStatementManager* statement = Sql.Prepare(text, live, maxRows);
    std::vector<TRow> rows = test::ReadRows(*Sql.Execute(*statement));
    statement->Free();
    return rows;
  }

  test::TSqlEnvironment Sql;
};

// The column counts from 0, unlike the engine's field numbers. A cell that does not hold an
// integer makes std::get throw, which fails the test.
std::vector<int64_t> Column(const std::vector<TRow>& rows, size_t column) {
  std::vector<int64_t> values;
  for (const TRow& row : rows) values.push_back(std::get<int64_t>(row[column]));
  return values;
}

TEST_F(SelectExecution, LiveOnlyWhenTheTableItselfCanBeTheResult) {
  struct Case {
    const char* text;
    bool wantLive;
    bool live;
  };
  // Name DESC can be live because it is ByName read backwards. Adding ID asks for a key pair no
  // index has, NOCASE for a case-insensitive index, and Qty has no index at all. Qty * 2 in the
  // list does no harm until the order depends on it. TOP and INTO rule out a live result even
  // where an index fits.
  const Case cases[] = {
      {"SELECT * FROM Parts", true, true},
      {"SELECT ID, Qty * 2 FROM Parts WHERE Qty > 10", true, true},
      {"SELECT * FROM Parts ORDER BY ID", true, true},
      {"SELECT * FROM Parts ORDER BY Name", true, true},
      {"SELECT * FROM Parts", false, false},
      {"SELECT * FROM Parts ORDER BY Name DESC", true, true},
      {"SELECT * FROM Parts ORDER BY Name DESC, ID", true, false},
      {"SELECT * FROM Parts ORDER BY Name NOCASE", true, false},
      {"SELECT * FROM Parts ORDER BY Qty", true, false},
      {"SELECT ID, Qty * 2 AS Twice FROM Parts ORDER BY Twice", true, false},
      {"SELECT * FROM Parts ORDER BY ID TOP 3", true, false},
      {"SELECT * INTO Copy FROM Parts", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXStatementManager* statement = Sql.Prepare(c.text, c.wantLive);
    // Checked before Execute: the choice between live and canned is made during preparation.
    EXPECT_EQ(statement->FIsLiveResult, c.live);
    EXPECT_EQ(statement->FInplaceResult, c.live);
    TNORVEXCursor* cursor = Sql.Execute(*statement);
    EXPECT_EQ(cursor->ResultSet(), true);
    // INTO names a lasting table, so that case is neither live nor temporary; the other canned
    // ones are temporary.
    EXPECT_EQ(cursor->Temporary(), !c.live && std::string(c.text).find("INTO") == std::string::npos);
    // The count is taken behind the filters. For the live case with Qty > 10 both sides are 8,
    // since the rows with 10 and 5 drop out.
    EXPECT_EQ(test::ReadRows(*cursor).size(), static_cast<size_t>(statement->FRowsAffected));
    statement->Free();
  }
}

TEST_F(SelectExecution, LiveResultIsTheTableBehindFilters) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID, Name, Qty + 1 AS More FROM Parts WHERE Qty >= 40", true);
  TNORVEXCursor* result = Sql.Execute(*statement);
  ASSERT_TRUE(statement->FIsLiveResult);
  // Ordered by the primary index, the expression computed by the cursor.
  std::vector<TRow> rows = test::ReadRows(*result);
  // The parts arrived as 7, 4, 3, 5, so this order can come only from the index. ID 7 has a Qty of
  // exactly 40 and shows that the bound is included.
  EXPECT_EQ(Column(rows, 0), (std::vector<int64_t>{3, 4, 5, 7}));
  EXPECT_EQ(Column(rows, 2), (std::vector<int64_t>{61, 71, 51, 41}));
  // An edit through the result reaches the table.
  std::vector<uint8_t> record(result->RecordSize());
  // The first row is ID 3, "disc", the lowest ID that passes the filter; the edit below and the
  // check by ID = 3 both rely on that.
  result->SetToBegin();
  ASSERT_EQ(result->GetNextRecord(record.data()), 0);
  ASSERT_EQ(result->GetCurrentRecord(record.data(), true), 0);
  result->PutField(2, record.data(), "DISC", false, false);
  result->ModifyRecord(record.data(), true, true, false);
  statement->Free();
  // A canned statement of its own, run after the live one is freed, so the new name is read from
  // the table and not from the result's cursor.
  std::vector<TRow> table = Rows("SELECT Name FROM Parts WHERE ID = 3");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(std::get<std::string>(table[0][0]), "DISC");
}

TEST_F(SelectExecution, ResultTableDefinition) {
  const std::string seventy(70, 'L');
  // Exactly 60 characters, with different letters at both ends so that the expected name shows
  // which end was cut.
  const std::string sixty = "S" + std::string(58, 'x') + "E";
  TNORVEXStatementManager* statement =
      Sql.Prepare("SELECT Name, Name, ID AS RecordID, Qty AS " + seventy + ", Name AS " + sixty + ", ID AS " + sixty +
                  ", '' AS Empty, UPPER(Name) FROM Parts ORDER BY Qty DESC, 1 NOCASE");
  TNORVEXCursor* result = Sql.Execute(*statement);
  // The 70 letters are cut to 60. The second 60-character name must make room for "_1", so it
  // loses its first two characters: 58 + 2 = 60. RecordID gets a suffix although no other column
  // in the list has that name, and the unnamed UPPER(Name) becomes "Expression".
  const std::vector<std::string> names = {"Name",  "Name_1", "RecordID_1", std::string(60, 'L'), sixty,
                                          sixty.substr(2) + "_1", "Empty", "Expression"};
  ASSERT_EQ(result->FieldCount(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const TNORVEXFieldDefinition& field = result->GetFieldDefinitionByPos(static_cast<int32_t>(i + 1));
    EXPECT_EQ(field.FieldName, names[i]);
    EXPECT_EQ(field.FieldNum, i + 1);
    EXPECT_FALSE(field.Required);
    EXPECT_TRUE(field.Minimum.empty());
  }
  EXPECT_EQ(result->GetFieldDefinitionByPos(7).DataType, NORVEX_STRING);
  EXPECT_EQ(result->GetFieldDefinitionByPos(7).Length, 512);
  // UPPER(Name) takes over the length of Name, which is 10.
  EXPECT_EQ(result->GetFieldDefinitionByPos(8).Length, 10);
  const TNORVEXIndexDefinition& primary = result->GetIndexDefinition(0);
  // Qty is the fourth column of the list, hence key field 4; the 1 in ORDER BY means the first
  // column. The record ID comes last so that rows equal in both still have different keys, which a
  // unique index needs.
  ASSERT_EQ(primary.KeyFieldCount, 3);
  EXPECT_EQ(primary.KeyFields[0], 4);
  EXPECT_EQ(primary.KeyFields[1], 1);
  EXPECT_EQ(primary.KeyFields[2], NORVEX_RECORD_ID_FIELD);
  EXPECT_TRUE(primary.KeyDescendingFields[0]);
  EXPECT_FALSE(primary.KeyDescendingFields[1]);
  // The direction is kept per column. With one key descending and one ascending, the flag for the
  // whole index stays false.
  EXPECT_FALSE(primary.KeyDescending);
  EXPECT_TRUE(primary.KeyCaseInsensitive);
  EXPECT_TRUE(primary.KeyUnique);
  EXPECT_EQ(result->ErrorTableName(), "query (" + result->TableName() + ")");
  statement->Free();

  // Without ORDER BY: the selected key columns of the table's primary index, then the record ID.
  statement = Sql.Prepare("SELECT Name, ID FROM Parts");
  result = Sql.Execute(*statement);
  const TNORVEXIndexDefinition& keys = result->GetIndexDefinition(0);
  ASSERT_EQ(keys.KeyFieldCount, 2);
  // ID stands second in this list, so the key refers to field 2 of the result, not to field 1 as
  // in Parts.
  EXPECT_EQ(keys.KeyFields[0], 2);
  EXPECT_EQ(keys.KeyFields[1], NORVEX_RECORD_ID_FIELD);
  EXPECT_FALSE(keys.KeyCaseInsensitive);
  EXPECT_EQ(Column(test::ReadRows(*result), 1), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  statement->Free();
}

TEST_F(SelectExecution, TopKeepsTheFirstRowsInOrderWhateverTheArrival) {
  // Qty has no index: the rows arrive in ID order and only three are kept while they come.
  EXPECT_EQ(Column(Rows("SELECT Qty, ID FROM Parts ORDER BY Qty TOP 3"), 0), (std::vector<int64_t>{5, 10, 15}));
  // The first to arrive are 25, 10 and 60. Then 70 pushes out 10 and 50 pushes out 25, and the
  // five rows after that rank below the third place and are not added.
  EXPECT_EQ(Column(Rows("SELECT Qty FROM Parts ORDER BY Qty DESC TOP 3"), 0), (std::vector<int64_t>{70, 60, 50}));
  // Ordered by an existing index the reading stops after three rows; unordered, three rows come.
  EXPECT_EQ(Column(Rows("SELECT ID FROM Parts ORDER BY ID TOP 3"), 0), (std::vector<int64_t>{1, 2, 3}));
  // Without ORDER BY no particular rows are promised, so the test looks at their number alone.
  EXPECT_EQ(Rows("SELECT ID FROM Parts TOP 3").size(), 3u);
}

TEST_F(SelectExecution, RowCap) {
  // The cap is tested before a row is stored, so with 0 the first candidate already ends the walk
  // and the result stays empty.
  EXPECT_EQ(Rows("SELECT * FROM Parts", false, 0).size(), 0u);
  EXPECT_EQ(Rows("SELECT * FROM Parts", false, 4).size(), 4u);
  // TOP and the cap apply together, and the smaller one decides the count.
  EXPECT_EQ(Rows("SELECT ID, Qty FROM Parts ORDER BY Qty TOP 6", false, 2).size(), 2u);
}

TEST_F(SelectExecution, RowsKeepTheirRecordIDsUnderTheRecordIDIndex) {
  // Contacts has the automatic primary index: the result's primary index is the record ID alone.
  Sql.Env.CreateTable("Contacts");
  TNORVEXCursor* contacts = Sql.Env.NewCursor("Contacts");
  contacts->OpenCursor();
  std::vector<uint8_t> record(contacts->RecordSize());
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= 6; ++i) {
    contacts->InitRecord(record.data());
    contacts->PutField(1, record.data(), &i, false, false);
    contacts->AppendRecord(record.data(), true, true, false, false, false);
  }
  // Two deleted in the middle: the IDs left are not 1..n.
  contacts->SetToBegin();
  // Each pass reads two records and deletes the second, which leaves gaps between the records that
  // stay.
  for (int i = 0; i < 2; ++i) {
    contacts->GetNextRecord(record.data());
    contacts->GetNextRecord(record.data());
    contacts->DeleteRecord(record.data(), true);
  }
  contacts->SetToBegin();
  while (contacts->GetNextRecord(record.data()) == 0) {
    int32_t id = 0;
    bool blank = false;
    // Field number -1 reads the record ID, which is no column of the table. The expected IDs are
    // read back from the table, so the test does not assume how they are given out.
    contacts->GetField(-1, record.data(), &id, blank);
    ids.push_back(id);
  }
  contacts->Free();
  // Leaving out the first of the four remaining records matters: a result that numbered its own
  // rows would start again at 1 and could not match the source's IDs.
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID FROM Contacts WHERE ID > 1");
  TNORVEXCursor* result = Sql.Execute(*statement);
  std::vector<int32_t> carried;
  result->SetToBegin();
  std::vector<uint8_t> row(result->RecordSize());
  while (result->GetNextRecord(row.data()) == 0) {
    int32_t id = 0;
    bool blank = false;
    result->GetField(-1, row.data(), &id, blank);
    carried.push_back(id);
  }
  // The carry-over lasts for one generation: TSuppressRecordIDsScope turns it off when the rows
  // are done.
  EXPECT_FALSE(result->SuppressRecordIDs());
  ids.erase(ids.begin());  // ID 1 is not selected
  EXPECT_EQ(carried, ids);
  statement->Free();
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST_F(SelectExecution, TemporaryResultTableGoesWithTheStatement) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT Name FROM Parts ORDER BY Name DESC");
  TNORVEXCursor* result = Sql.Execute(*statement);
  // The path is built while the statement lives, because the result cursor cannot be asked for its
  // name after Free.
  const std::string file = Sql.Env.Dir / (result->TableName() + ".dat");
  EXPECT_TRUE(std::filesystem::exists(file));
  // A second run empties and refills the same table.
  Sql.Execute(*statement);
  // The pointer from the first run still serves, as both runs use the same cursor. Ten rows and
  // not twenty show that the table was emptied before it was filled again.
  EXPECT_EQ(test::ReadRows(*result).size(), 10u);
  statement->Free();
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST_F(SelectExecution, MemoColumnsAreCopiedIntoTheResult) {
  Sql.Env.CreateTable("Contacts");
  TNORVEXCursor* contacts = Sql.Env.NewCursor("Contacts", true);
  contacts->OpenCursor();
  std::vector<uint8_t> record(contacts->RecordSize());
  // More rows than a cursor holds open BLOBs: every row's BLOBs are released as it is done.
  for (int32_t i = 1; i <= 300; ++i) {
    contacts->InitRecord(record.data());
    contacts->PutField(1, record.data(), &i, false, false);
    // Every third contact gets no note, so the copy also meets rows with a blank BLOB field.
    if (i % 3 != 0) {
      const std::string note = "note " + std::to_string(i);
      int32_t size = 0;
      // The note goes in before the record is appended, so that the stored record already refers
      // to it; the BLOBs are let go after the append.
      contacts->OpenBlob(3, record.data(), NORVEX_BLOB_READWRITE, false, false, size);
      contacts->PutBlob(3, record.data(), 0, note.data(), static_cast<int32_t>(note.size()), false);
    }
    contacts->AppendRecord(record.data(), true, true, false, false, false);
    contacts->FreeAllBlobs(true);
  }
  contacts->Free();
  // Notes is field 3 of Contacts but second in the select list. Reading it below as field 2 in
  // both rounds shows that a live result answers to the list's numbers too.
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID, Notes FROM Contacts WHERE ID > 1", live);
    TNORVEXCursor* result = Sql.Execute(*statement);
    EXPECT_EQ(statement->FIsLiveResult, live);
    std::vector<uint8_t> row(result->RecordSize());
    result->SetToBegin();
    int32_t rows = 0;
    while (result->GetNextRecord(row.data()) == 0) {
      int32_t id = 0;
      bool blank = false;
      result->GetField(1, row.data(), &id, blank);
      int32_t size = 0;
      std::string text;
      uint8_t reference[8] = {};
      // Of this read just the blank flag is used: a contact without a note has no BLOB to open,
      // and its text stays empty.
      result->GetField(2, row.data(), reference, blank);
      if (!blank) {
        result->OpenBlob(2, row.data(), NORVEX_BLOB_READONLY, false, false, size);
        text.resize(static_cast<size_t>(size));
        int32_t actual = 0;
        result->GetBlob(2, row.data(), 0, text.data(), size, actual, false);
        result->FreeBlob(2, row.data(), false, false);
      }
      EXPECT_EQ(text, id % 3 != 0 ? "note " + std::to_string(id) : "") << id;
      ++rows;
    }
    // 300 contacts less ID 1, which the condition leaves out.
    EXPECT_EQ(rows, 299);
    statement->Free();
  }
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST_F(SelectExecution, ResultsAreSavedAsTables) {
  struct Case {
    const char* text;
    bool live;
    const char* table;
  };
  // The two ways a save can go: a canned result is copied from its own table, a live one from
  // Parts behind its filter.
  const Case cases[] = {
      {"SELECT ID, Name FROM Parts WHERE Qty > 30 ORDER BY Name DESC", false, "Saved1"},
      {"SELECT ID, Name FROM Parts WHERE Qty > 30", true, "Saved2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXStatementManager* statement = Sql.Prepare(c.text, c.live);
    EXPECT_EQ(statement->FIsLiveResult, c.live);
    std::vector<TRow> rows = test::ReadRows(*Sql.Execute(*statement));
    // Has to come before Free, while the result is still open.
    statement->SaveResultToTable(Sql.Env.Dir.Path(), c.table, false);
    statement->Free();
    // Selecting * shows that the live save holds the two listed columns and not Qty as well.
    std::vector<TRow> saved = Rows(std::string("SELECT * FROM ") + c.table);
    // Both sides are sorted because the saved table need not give its rows back in the order of
    // the result, here Name DESC.
    std::sort(rows.begin(), rows.end());
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, rows);
    // Equal but empty sets would pass the comparison above, so the count is fixed as well: Qty 40,
    // 70, 60, 35 and 50 are over 30.
    EXPECT_EQ(saved.size(), 5u);
  }
}

}  // namespace
}  // namespace norvex
