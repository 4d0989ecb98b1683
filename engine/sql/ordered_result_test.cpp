// An ordered canned result, or one without ORDER BY, gets its index in one go at the end of the generation.
// The oracle is the same statement with a TOP above the row count, whose rows go into the result one at a
// time through the index: both results must show the same rows, record IDs, hashes and record numbers,
// forwards and backwards, and the index built in one go must be a sound tree over exactly the result's keys.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/index_tree_checker.h"
#include "engine/sql/sql_engine_test_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/table_manager.h"

namespace norvex {
namespace {

using test::MakeField;

constexpr int32_t kOrderedRows = 700;

// Items: ID (primary key), Grp (few values, some blank), Name (mixed case, repeating), Qty.
TNORVEXTableStructure ItemsStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Grp", NORVEX_INTEGER),
              MakeField(3, "Name", NORVEX_STRING, 12), MakeField(4, "Qty", NORVEX_INTEGER)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

// One row of a result as a program sees it: everything after the slot header, and its record number.
struct TSeenRow {
  std::vector<uint8_t> Bytes;
  int32_t RecordNumber = 0;
  bool operator==(const TSeenRow&) const = default;
};

class OrderedResult : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql.Env.CreateTable("Items", ItemsStructure());
    TNORVEXCursor* cursor = Sql.Env.NewCursor("Items");
    cursor->OpenCursor();
    std::mt19937 random(20261215);
    std::vector<uint8_t> record(cursor->RecordSize());
    const char* names[] = {"bolt", "Bolt", "axle", "NUT", "nut", "gear", "cam", "Cam", "pin", "hub"};
    for (int32_t i = 0; i < kOrderedRows; ++i) {
      // IDs arrive shuffled, so that the rows come in no order the statements ask for.
      const int32_t id = static_cast<int32_t>((i * 7919) % kOrderedRows) + 1;
      const int32_t grp = static_cast<int32_t>(random() % 9);
      const int32_t qty = static_cast<int32_t>(random() % 50000) - 25000;
      const std::string name = names[random() % 10] + std::to_string(random() % 7);
      cursor->InitRecord(record.data());
      cursor->PutField(1, record.data(), &id, false, false);
      if (grp != 0) cursor->PutField(2, record.data(), &grp, false, false);
      cursor->PutField(3, record.data(), name.c_str(), false, false);
      cursor->PutField(4, record.data(), &qty, false, false);
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor->Free();
  }

  // The rows in index order, walked forwards, then backwards (given back in forward order).
  static std::vector<TSeenRow> Walk(TNORVEXCursor& result, bool backwards) {
    std::vector<TSeenRow> rows;
    std::vector<uint8_t> record(result.RecordSize());
    auto see = [&] {
      TSeenRow row;
      row.Bytes.assign(record.begin() + NORVEX_RECORD_ID_POS, record.end());
      row.RecordNumber = result.GetRecordNumber();
      rows.push_back(row);
    };
    if (backwards) {
      result.SetToEnd();
      while (result.GetPriorRecord(record.data()) == 0) see();
      std::reverse(rows.begin(), rows.end());
    } else {
      result.SetToBegin();
      while (result.GetNextRecord(record.data()) == 0) see();
    }
    return rows;
  }

  // The slots of the rows in index order.
  static std::vector<int32_t> Slots(TNORVEXCursor& result) {
    std::vector<int32_t> seen;
    std::vector<uint8_t> record(result.RecordSize());
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) seen.push_back(result.GetPhysicalRecordNumber());
    return seen;
  }

  // The keys the result's primary index must hold, in index order, with their slots.
  static std::vector<test::TExpectedKey> ExpectedKeys(TNORVEXCursor& result) {
    std::vector<test::TExpectedKey> keys;
    std::vector<uint8_t> record(result.RecordSize());
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) {
      test::TExpectedKey key;
      key.Key.resize(result.KeySize());
      result.GetKeyValues(record.data(), key.Key.data());
      key.Record = result.GetPhysicalRecordNumber();
      keys.push_back(key);
    }
    return keys;
  }

  // A result built in one go shows what the same statement built row by row shows: the same slots, rows both
  // ways (the second time read back from the files), last record ID and index tree.
  static void ExpectBuiltAsInserted(TNORVEXCursor& built, TNORVEXCursor& inserted,
                                    const std::vector<TSeenRow>& expected,
                                    const std::vector<int32_t>& expectedSlots) {
    EXPECT_EQ(Slots(built), expectedSlots);
    EXPECT_EQ(Walk(built, false), expected);
    EXPECT_EQ(built.GetLastRecordID(), inserted.GetLastRecordID());
    EXPECT_EQ(test::CheckIndexTree(built, ExpectedKeys(built)), "");
    built.FlushBuffers(true, false, true, true, false);
    built.FreeBuffers(false, true, false);
    EXPECT_EQ(Walk(built, true), expected);
  }

  test::TSqlEnvironment Sql;
};

TEST_F(OrderedResult, BuiltInOneGoAsOneRowAtATime) {
  struct TCase {
    const char* Text;
    int Runs;  // a second execution fills the emptied table again
  };
  const TCase cases[] = {
      {"SELECT ID, Grp FROM Items ORDER BY Grp", 2},
      {"SELECT ID, Grp, Qty FROM Items ORDER BY Grp DESC, Qty", 1},
      {"SELECT Name, Qty FROM Items ORDER BY Name NOCASE", 1},
      {"SELECT Name, Grp FROM Items WHERE Qty > 0 ORDER BY Name DESC, Grp", 1},
      {"SELECT Grp FROM Items WHERE ID < 0 ORDER BY Grp", 1},
      // Keys alike in their first bytes: a column of one value, then one turned over; a text of one value
      // turned over, longer than eight bytes with its flag, then two more columns.
      {"SELECT Grp, ID, Qty FROM Items WHERE Grp = 3 ORDER BY Grp, Qty DESC", 1},
      {"SELECT Name, Grp, Qty FROM Items WHERE Name = 'nut4' ORDER BY Name DESC, Grp, Qty", 1},
      {"SELECT Name, ID FROM Items WHERE Name LIKE 'gear%' ORDER BY Name, ID DESC", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TNORVEXStatementManager* oneGo = Sql.Prepare(c.Text);
    TNORVEXStatementManager* oneByOne =
        Sql.Prepare(std::string(c.Text) + " TOP " + std::to_string(kOrderedRows + 1));
    for (int run = 0; run < c.Runs; ++run) {
      TNORVEXCursor& built = *Sql.Execute(*oneGo);
      TNORVEXCursor& inserted = *Sql.Execute(*oneByOne);
      ASSERT_EQ(built.GetRecordCount(), inserted.GetRecordCount());
      const std::vector<TSeenRow> expected = Walk(inserted, false);
      EXPECT_EQ(Walk(built, false), expected);
      EXPECT_EQ(Walk(built, true), expected);
      EXPECT_EQ(built.GetLastRecordID(), inserted.GetLastRecordID());
      EXPECT_EQ(test::CheckIndexTree(built, ExpectedKeys(built)), "");
    }
    oneGo->Free();
    oneByOne->Free();
  }
}

// A table "Wide" of rows of about 7.7 KB: ID, Qty (37 values) and 16 padding strings.
void CreateWideTable(test::TSqlEnvironment& sql, int32_t rows) {
  constexpr uint16_t kPads = 16;
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Qty", NORVEX_INTEGER)};
  for (uint16_t p = 0; p < kPads; ++p)
    s.Fields.push_back(
        MakeField(static_cast<uint16_t>(3 + p), "Pad" + std::to_string(p), NORVEX_STRING, 480));
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  sql.Env.CreateTable("Wide", s);
  TNORVEXCursor* cursor = sql.Env.NewCursor("Wide");
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t id = i + 1;
    const int32_t qty = static_cast<int32_t>((i * 7919) % 37);
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->PutField(2, record.data(), &qty, false, false);
    for (uint16_t p = 0; p < kPads; ++p) {
      const std::string pad = std::string(static_cast<size_t>((i + p) % 470), 'x') + std::to_string(i);
      cursor->PutField(static_cast<uint16_t>(3 + p), record.data(), pad.c_str(), false, false);
    }
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  cursor->Free();
}

// Rows wide and many enough that the held records outgrow their first list and go to the file in more than
// one write (over a megabyte), arriving in an order far from the one asked for: the result is still the one
// built row by row, also read back from the file.
TEST_F(OrderedResult, ManyWideRowsBuiltInOneGoAsOneRowAtATime) {
  constexpr int32_t kWideRows = 170;
  CreateWideTable(Sql, kWideRows);
  const std::string text = "SELECT * FROM Wide ORDER BY Qty DESC, ID";
  TNORVEXStatementManager* oneGo = Sql.Prepare(text);
  TNORVEXStatementManager* oneByOne = Sql.Prepare(text + " TOP " + std::to_string(kWideRows + 1));
  TNORVEXCursor& built = *Sql.Execute(*oneGo);
  TNORVEXCursor& inserted = *Sql.Execute(*oneByOne);
  ASSERT_EQ(built.GetRecordCount(), kWideRows);
  ASSERT_EQ(inserted.GetRecordCount(), kWideRows);
  EXPECT_GE(static_cast<int64_t>(built.RecordSize()) * kWideRows, int64_t{1} << 20);
  const std::vector<TSeenRow> expected = Walk(inserted, false);
  EXPECT_EQ(Walk(built, false), expected);
  EXPECT_EQ(built.GetLastRecordID(), inserted.GetLastRecordID());
  EXPECT_EQ(test::CheckIndexTree(built, ExpectedKeys(built)), "");
  built.FlushBuffers(true, false, true, true, false);
  built.FreeBuffers(false, true, false);
  EXPECT_EQ(built.GetRecordCount(), kWideRows);
  EXPECT_EQ(Walk(built, true), expected);
  oneGo->Free();
  oneByOne->Free();
}

// Rows past the memory that holds records for writing in key order (made small here) go to the file in the
// order they came, a bound's worth at a time, as row-by-row appends put them: each row keeps the slot the
// result built row by row gives it, besides its bytes, ID and record number, for the last row alone past the
// bound, a few bounds' worth and many.
TEST_F(OrderedResult, RowsPastTheHeldMemoryKeepTheSlotsOfRowByRowAppends) {
  const std::string text = "SELECT Name, Qty, ID FROM Items ORDER BY Name DESC, Qty";
  TNORVEXStatementManager* oneGo = Sql.Prepare(text);
  TNORVEXStatementManager* oneByOne = Sql.Prepare(text + " TOP " + std::to_string(kOrderedRows + 1));
  TNORVEXCursor& inserted = *Sql.Execute(*oneByOne);
  const std::vector<TSeenRow> expected = Walk(inserted, false);
  const std::vector<int32_t> expectedSlots = Slots(inserted);
  const size_t rowBytes = inserted.RecordSize() + inserted.KeySize();
  for (size_t boundRows : {size_t{kOrderedRows} - 1, size_t{kOrderedRows} / 3, size_t{7}}) {
    SCOPED_TRACE("bound of " + std::to_string(boundRows) + " rows");
    TNORVEXCursor& first = *Sql.Execute(*oneGo);
    first.SetHeldRecordBytes(boundRows * rowBytes);
    TNORVEXCursor& built = *Sql.Execute(*oneGo);
    ASSERT_EQ(&built, &first);
    ExpectBuiltAsInserted(built, inserted, expected, expectedSlots);
    built.SetHeldRecordBytes(0);
  }
  oneGo->Free();
  oneByOne->Free();
}

// An encrypted result's records are encrypted as they go to the file, and read back from it as the result
// built row by row shows them.
TEST_F(OrderedResult, EncryptedRowsWrittenInOneGoReadBackAsBuiltRowByRow) {
  constexpr int32_t kWideRows = 170;
  CreateWideTable(Sql, kWideRows);
  const std::string text = "SELECT * FROM Wide ORDER BY Qty, Pad3 DESC";
  const std::string encrypted = " ENCRYPTED WITH 'wide pw'";
  TNORVEXStatementManager* oneGo = Sql.Prepare(text + encrypted);
  TNORVEXStatementManager* oneByOne = Sql.Prepare(text + " TOP " + std::to_string(kWideRows + 1) + encrypted);
  TNORVEXCursor& built = *Sql.Execute(*oneGo);
  TNORVEXCursor& inserted = *Sql.Execute(*oneByOne);
  ASSERT_EQ(built.GetRecordCount(), kWideRows);
  EXPECT_TRUE(built.TableManager()->DataFile().GetEncrypted());
  const std::vector<TSeenRow> expected = Walk(inserted, false);
  built.FlushBuffers(true, false, true, true, false);
  built.FreeBuffers(false, true, false);
  EXPECT_EQ(Walk(built, false), expected);
  EXPECT_EQ(Walk(built, true), expected);
  EXPECT_EQ(test::CheckIndexTree(built, ExpectedKeys(built)), "");
  oneGo->Free();
  oneByOne->Free();
}

// Thousands of rows, over a megabyte of them: the records' hashes are worked out on a second thread ahead of
// the writer, across several writes; every row, ID, hash and record number is the one built row by row, also
// read back from the file, and for a second execution into the emptied table.
TEST_F(OrderedResult, ThousandsOfRowsHashedAheadAsBuiltRowByRow) {
  constexpr int32_t kRows = 2500;
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Grp", NORVEX_INTEGER),
              MakeField(3, "Note", NORVEX_STRING, 400), MakeField(4, "Tag", NORVEX_STRING, 60)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  Sql.Env.CreateTable("Notes", s);
  TNORVEXCursor* cursor = Sql.Env.NewCursor("Notes");
  cursor->OpenCursor();
  // One transaction: the rows go to the files once.
  Sql.Database().StartTransaction(false, nullptr);
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = (i * 7919) % kRows + 1;
    const int32_t grp = (i * 31) % 13;
    const std::string note = std::string(static_cast<size_t>(i % 390), 'n') + std::to_string(i);
    const std::string tag = std::string(static_cast<size_t>(i % 50), 't');
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &id, false, false);
    if (grp != 0) cursor->PutField(2, record.data(), &grp, false, false);
    cursor->PutField(3, record.data(), note.c_str(), false, false);
    if (!tag.empty()) cursor->PutField(4, record.data(), tag.c_str(), false, false);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  Sql.Database().CommitTransaction(false, true, false);
  cursor->Free();
  const std::string text = "SELECT Note, Grp, Tag, ID FROM Notes ORDER BY Grp DESC, Note";
  TNORVEXStatementManager* oneGo = Sql.Prepare(text);
  TNORVEXStatementManager* oneByOne = Sql.Prepare(text + " TOP " + std::to_string(kRows + 1));
  TNORVEXCursor& inserted = *Sql.Execute(*oneByOne);
  const std::vector<TSeenRow> expected = Walk(inserted, false);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kRows));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TNORVEXCursor& built = *Sql.Execute(*oneGo);
    ASSERT_EQ(built.GetRecordCount(), kRows);
    EXPECT_GT(static_cast<int64_t>(built.RecordSize()) * kRows, int64_t{1} << 20);
    EXPECT_EQ(Walk(built, false), expected);
    EXPECT_EQ(test::CheckIndexTree(built, ExpectedKeys(built)), "");
    built.FlushBuffers(true, false, true, true, false);
    built.FreeBuffers(false, true, false);
    EXPECT_EQ(Walk(built, true), expected);
  }
  oneGo->Free();
  oneByOne->Free();
}

// A result that copies an auto-increment column follows its values as appends do: the result's last
// auto-increment value and record ID, and the session's last auto-increment value, are those of the result
// built row by row, also when the rows come in no order of those values.
TEST_F(OrderedResult, BuiltInOneGoFollowsAutoIncrementValuesAsOneRowAtATime) {
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "No", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC),
              MakeField(2, "Grp", NORVEX_INTEGER)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  Sql.Env.CreateTable("Tickets", s);
  TNORVEXCursor* cursor = Sql.Env.NewCursor("Tickets");
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t i = 0; i < 300; ++i) {
    const int32_t number = (i * 7919) % 300 + 1000;
    const int32_t grp = (i * 31) % 7;
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &number, false, false);
    cursor->PutField(2, record.data(), &grp, false, false);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  cursor->Free();
  TNORVEXSessionManager& session = Sql.Env.Engine.Session;
  for (const char* text :
       {"SELECT Grp, No FROM Tickets ORDER BY Grp", "SELECT No FROM Tickets ORDER BY No DESC"}) {
    SCOPED_TRACE(text);
    TNORVEXStatementManager* oneGo = Sql.Prepare(text);
    TNORVEXStatementManager* oneByOne = Sql.Prepare(std::string(text) + " TOP 301");
    session.SetSessionLastAutoInc(0);
    TNORVEXCursor& built = *Sql.Execute(*oneGo);
    const uint32_t builtSessionLast = session.SessionLastAutoInc();
    session.SetSessionLastAutoInc(0);
    TNORVEXCursor& inserted = *Sql.Execute(*oneByOne);
    EXPECT_EQ(builtSessionLast, session.SessionLastAutoInc());
    EXPECT_EQ(built.TableManager()->GetLastAutoIncID(), 1299);
    EXPECT_EQ(built.TableManager()->GetLastAutoIncID(), inserted.TableManager()->GetLastAutoIncID());
    EXPECT_EQ(built.GetLastRecordID(), inserted.GetLastRecordID());
    EXPECT_EQ(Walk(built, false), Walk(inserted, false));
    EXPECT_EQ(test::CheckIndexTree(built, ExpectedKeys(built)), "");
    oneGo->Free();
    oneByOne->Free();
  }
}

// A result without ORDER BY is also built in bulk, its rows written in the order they came, a megabyte at a
// time, and its keys (the master's key columns it selects, then the record ID) put in at the end in the same
// order: every row, ID, hash, record number and slot is the one the result built row by row gives, for one
// table walked in another order than its keys, a join, and wide rows past the held megabyte.
TEST_F(OrderedResult, UnorderedRowsBuiltInOneGoKeepTheSlotsOfRowByRowAppends) {
  constexpr int32_t kWideRows = 170;
  CreateWideTable(Sql, kWideRows);
  struct TCase {
    const char* Text;
    int32_t Rows;
  };
  const TCase cases[] = {
      {"SELECT Name, ID, Qty FROM Items", kOrderedRows},
      {"SELECT ID, Grp FROM Items WHERE Qty > 0", -1},
      {"SELECT a.ID, b.Name, a.Qty FROM Items a JOIN Items b ON a.ID = b.ID", kOrderedRows},
      {"SELECT w.Qty, w.Pad2, i.Name FROM Wide w JOIN Items i ON w.ID = i.ID", kWideRows},
      {"SELECT * FROM Wide", kWideRows},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TNORVEXStatementManager* oneGo = Sql.Prepare(c.Text);
    TNORVEXStatementManager* oneByOne = Sql.Prepare(std::string(c.Text) + " TOP 100000");
    TNORVEXCursor& inserted = *Sql.Execute(*oneByOne);
    if (c.Rows >= 0) {
      ASSERT_EQ(inserted.GetRecordCount(), c.Rows);
    }
    const std::vector<TSeenRow> expected = Walk(inserted, false);
    const std::vector<int32_t> expectedSlots = Slots(inserted);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      TNORVEXCursor& built = *Sql.Execute(*oneGo);
      ExpectBuiltAsInserted(built, inserted, expected, expectedSlots);
    }
    oneGo->Free();
    oneByOne->Free();
  }
}

TEST_F(OrderedResult, RowsAddedAfterTheGenerationGoThroughTheIndex) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT Qty, ID FROM Items ORDER BY Qty");
  TNORVEXCursor& result = *Sql.Execute(*statement);
  std::vector<uint8_t> record(result.RecordSize());
  for (int32_t qty : {-30000, 0, 30000, 7}) {
    const int32_t id = -qty;
    result.InitRecord(record.data());
    result.PutField(1, record.data(), &qty, false, false);
    result.PutField(2, record.data(), &id, false, false);
    result.AppendRecord(record.data(), true, true, false, true, false);
  }
  EXPECT_EQ(result.GetRecordCount(), kOrderedRows + 4);
  std::vector<int32_t> quantities;
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    int32_t qty = 0;
    bool blank = false;
    result.GetField(1, record.data(), &qty, blank);
    quantities.push_back(qty);
  }
  EXPECT_TRUE(std::is_sorted(quantities.begin(), quantities.end()));
  EXPECT_EQ(quantities.front(), -30000);
  EXPECT_EQ(quantities.back(), 30000);
  EXPECT_EQ(test::CheckIndexTree(result, ExpectedKeys(result)), "");
  statement->Free();
}

}  // namespace
}  // namespace norvex
