/*
 * Exercises the data set through a real table on disk: navigation, typed values, editing,
 * bookmarks, sessions, parameters and record identity. Most cases append the same seven rows, act
 * through the table and compare the result with fixed values, with a second cursor or with the raw
 * data file. Closing and reopening separates what was really stored from what was still in a
 * buffer. The order of the seven rows matters, since many checks name a record by its position.
 */
#include "engine/components/dataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/params.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/md5.h"
#include "platform/base/code_page.h"

namespace norvex {
namespace {

using test::MessageOf;

// Opens the protected framework steps that the small cases look at.
class TProbeTable : public TNORVEXTable {
 public:
  using TNORVEXTable::TNORVEXTable;
  using TNORVEXTable::GetRecord;
  using TNORVEXTable::GetRecInfo;
  using TNORVEXTable::SetStateFieldValue;
  using TNORVEXTable::TempBuffer;
};

struct TItem {
  std::string Name;
  int32_t Qty;
};

class DataSetTest : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override { CreateTable("items"); }

  void AppendItems(TNORVEXTable& table, const std::vector<TItem>& items) {
    for (const TItem& item : items) {
      // Each row is posted by itself, so record numbers and IDs follow the order of the list.
      table.Append();
      table.FieldByName("Name")->SetAsString(item.Name);
      table.FieldByName("Qty")->SetAsInteger(item.Qty);
      table.Post();
    }
  }

  static std::vector<std::string> Names(TNORVEXTable& table) {
    std::vector<std::string> names;
    // Walks the whole table and leaves it at the end, so callers must position again before they
    // edit.
    for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName("Name")->AsString());
    return names;
  }

  // The names in the cursor's own order of an index, read by a second cursor of the default session.
  std::vector<std::string> CursorNames(const std::string& indexName) {
    // The second cursor reads past the component layer, so an error in the data set's buffering
    // cannot hide in both lists.
    TNORVEXDatabase* db = Session().OpenDatabase(Dir.Path());
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*db->Handle());
    cursor->SetTableName("items");
    cursor->OpenCursor();
    cursor->SetIndexName(indexName);
    // Sized after opening, when the record layout is known.
    std::vector<uint8_t> record(cursor->RecordSize());
    std::vector<std::string> names;
    cursor->SetToBegin();
    // SetToBegin stands before the first row, so the first step already delivers it. A nonzero
    // code at the end stops the loop.
    while (cursor->GetNextRecord(record.data()) == 0) {
      char text[64] = {};
      bool blank = false;
      cursor->GetField(1, record.data(), text, blank);
      // The cursor returns 8-bit text, while AsString gives UTF-8; without the conversion accented
      // names would not compare equal.
      names.push_back(AnsiToUTF8(text));
    }
    // Released from the inside out: cursor first, then the database it was created on.
    cursor->CloseCursor(false);
    cursor->Free();
    Session().CloseDatabase(db);
    return names;
  }

  // Unsorted and in mixed case, so insertion order, byte order and order without regard to case
  // all differ.
  const std::vector<TItem> FItems = {{"pear", 5}, {"Apple", 3}, {"fig", 9}, {"banana", 1}, {"Cherry", 7},
                                     {"date", 2}, {"Elder", 8}};
};

TEST_F(DataSetTest, NavigationInPrimaryAndSecondaryOrderMatchesTheCursor) {
  auto table = NewTable("items");
  table->Open();
  AppendItems(*table, FItems);
  EXPECT_EQ(table->RecordCount(), 7);
  // The empty index name selects the primary order, which here is the order of insertion.
  EXPECT_EQ(Names(*table), CursorNames(""));
  EXPECT_EQ(Names(*table)[0], "pear");

  table->SetIndexName("ByName");
  const std::vector<std::string> byName = Names(*table);
  EXPECT_EQ(byName, CursorNames("ByName"));
  // Case is ignored. By byte value Apple, Cherry and Elder would all come before banana.
  EXPECT_EQ(byName, (std::vector<std::string>{"Apple", "banana", "Cherry", "date", "Elder", "fig", "pear"}));
  // Backwards and by record number.
  std::vector<std::string> back;
  // Reading from the end and then reversing must give the same list, which shows that no row is
  // skipped or repeated backwards.
  for (table->Last(); !table->Bof(); table->Prior()) back.push_back(table->FieldByName("Name")->AsString());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, byName);
  // Record numbers follow the active index: date is fourth by name but was appended sixth.
  table->SetRecNo(4);
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "date");
  EXPECT_EQ(table->RecNo(), 4);
}

TEST_F(DataSetTest, EveryTypedValueComesBackAfterReopening) {
  auto table = NewTable("items");
  table->Open();
  table->Append();
  table->FieldByName("Name")->SetAsString("Crème brûlée");
  table->FieldByName("Qty")->SetAsInteger(-12);
  table->FieldByName("Born")->SetAsDateTime(22466);
  // A time is a fraction of a day: 13:45:30 is 49530 seconds, about 0.57326.
  table->FieldByName("At")->SetAsDateTime((13 * 3600 + 45 * 60 + 30) / 86400.0);
  table->FieldByName("Stamp")->SetAsDateTime(45366.5);
  // Currency is an integer scaled by 10000, so four decimal places are exact.
  table->FieldByName("Price")->SetAsCurrency(123456);  // 12.3456
  table->FieldByName("Amount")->SetAsCurrency(123400);  // 12.34
  table->FieldByName("Active")->SetAsBoolean(true);
  table->FieldByName("Notes")->SetAsString("Notes in UTF-8: é");
  // The explicit length of 3 is needed because the data begins with a zero byte, which would end a
  // C string.
  table->FieldByName("Data")->SetAsString(std::string("\x00\x01\xff", 3));
  table->Post();
  table->Close();

  // Reopening forces the values to come from the stored record.
  table->Open();
  ASSERT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "Crème brûlée");
  EXPECT_EQ(table->FieldByName("Qty")->AsInteger(), -12);
  EXPECT_DOUBLE_EQ(table->FieldByName("Born")->AsDateTime(), 22466);
  // Compared with a tolerance because a fraction of a day rarely survives storage as exactly the
  // same double.
  EXPECT_NEAR(table->FieldByName("At")->AsDateTime(), (13 * 3600 + 45 * 60 + 30) / 86400.0, 1e-9);
  EXPECT_DOUBLE_EQ(table->FieldByName("Stamp")->AsDateTime(), 45366.5);
  EXPECT_EQ(table->FieldByName("Price")->AsCurrency(), 123456);
  EXPECT_EQ(table->FieldByName("Amount")->AsCurrency(), 123400);
  EXPECT_TRUE(table->FieldByName("Active")->AsBoolean());
  EXPECT_EQ(table->FieldByName("Notes")->AsString(), "Notes in UTF-8: é");
  EXPECT_EQ(static_cast<TBlobField*>(table->FieldByName("Data"))->AsBytes(), std::string("\x00\x01\xff", 3));

  // The record the cursor stored holds the decimal with its 2 places, in the form the field size says.
  TBcd stored;
  ASSERT_TRUE(table->GetFieldData(7, &stored));
  EXPECT_EQ(TBCDToCurr(stored), 123400);
  // The low six bits of this byte hold the number of decimal places; the upper two are flags and
  // are masked off.
  EXPECT_EQ(stored.SignSpecialPlaces & 0x3f, 2);
  EXPECT_EQ(stored.Precision, 32);

  // A decimal the engine wrote in its shortest form reads the same through the field.
  table->Edit();
  // 5.00 with two places. It is passed to SetFieldData directly, so the field's own conversion
  // does not reshape it first.
  const TBcd shortest = CurrToTBCD(50000, 2);
  table->SetFieldData(table->FieldByName("Amount"), &shortest);
  table->Post();
  EXPECT_EQ(table->FieldByName("Amount")->AsCurrency(), 50000);
}

TEST_F(DataSetTest, EditDeleteAndCancelReachTheStoredRows) {
  auto table = NewTable("items");
  table->Open();
  AppendItems(*table, FItems);

  table->First();
  table->Next();  // Apple
  table->Edit();
  table->FieldByName("Qty")->SetAsInteger(30);
  table->Post();
  table->Next();  // fig
  table->Delete();
  // After the delete the following row moves up into the place of fig.
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "banana");
  table->Edit();
  table->FieldByName("Name")->SetAsString("never");
  // The change lived only in the record buffer, so cancelling brings the stored name back.
  table->Cancel();
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "banana");
  table->Append();
  table->FieldByName("Name")->SetAsString("discarded");
  table->Cancel();
  table->Close();

  table->Open();
  EXPECT_EQ(Names(*table), CursorNames(""));
  // Seven rows less fig. Neither the cancelled edit nor the cancelled append left a trace.
  EXPECT_EQ(Names(*table), (std::vector<std::string>{"pear", "Apple", "banana", "Cherry", "date", "Elder"}));
  table->First();
  table->Next();
  EXPECT_EQ(table->FieldByName("Qty")->AsInteger(), 30);
  // Deleting the old-record copy: the record before the delete.
  table->Delete();
  TNORVEXCursor& cursor = *table->Handle();
  char text[64] = {};
  bool blank = false;
  // Read through the cursor from the copy made before the delete, because the active buffer
  // already shows another row.
  cursor.GetField(1, table->OldRecordBuffer().data(), text, blank);
  EXPECT_STREQ(text, "Apple");
}

TEST_F(DataSetTest, CopyOnAppendCopiesTheCurrentRecordIntoTheNewOneAndTheOldRecordBuffer) {
  auto table = NewTable("items");
  table->Open();
  AppendItems(*table, FItems);
  table->SetCopyOnAppend(true);
  table->First();
  table->Next();  // Apple, 3
  table->Insert();
  // The values are there before any assignment, so they come from the row the insert started on.
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "Apple");
  EXPECT_EQ(table->FieldByName("Qty")->AsInteger(), 3);
  TNORVEXCursor& cursor = *table->Handle();
  int32_t oldQty = 0;
  // Starts as true, so the check below fails if the cursor never reports a value.
  bool blank = true;
  cursor.GetField(2, table->OldRecordBuffer().data(), &oldQty, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(oldQty, 3);
  table->FieldByName("Qty")->SetAsInteger(33);  // the unique index refuses a second 3
  table->Post();
  EXPECT_EQ(table->RecordCount(), 8);

  table->SetCopyOnAppend(false);
  table->Append();
  // With copying off, the new record and the old record buffer both start blank, although the
  // earlier clone had filled them.
  EXPECT_TRUE(table->FieldByName("Name")->IsNull());
  cursor.GetField(2, table->OldRecordBuffer().data(), &oldQty, blank);
  EXPECT_TRUE(blank);
  table->Cancel();
}

TEST_F(DataSetTest, SmallCasesOfTheCore) {
  TProbeTable table(nullptr);
  table.SetDatabaseName(Dir.Path());
  table.SetTableName("items");
  // Without a session name the default session serves.
  EXPECT_EQ(table.DBSession(), &DefaultNORVEXSession());
  // Flushing needs an open table, so this has to run before Open.
  EXPECT_EQ(MessageOf([&] { table.FlushBuffers(); }), "Cannot perform this operation on a closed dataset");
  table.Open();
  AppendItems(table, FItems);
  EXPECT_EQ(table.DBSession(), &DefaultNORVEXSession());
  EXPECT_NE(table.DBHandle(), nullptr);
  table.FlushBuffers();
  EXPECT_TRUE(table.IsSequenced());
  EXPECT_EQ(table.FilterRecordCount(), 7);
  // The setting is engine-wide, so it is put back below for the cases that follow. Without a
  // filter it changes neither the count nor the sequencing.
  EngineInstance().SetFilterRecordCounts(false);
  EXPECT_TRUE(table.IsSequenced());
  EXPECT_EQ(table.RecordCount(), 7);
  EngineInstance().SetFilterRecordCounts(true);

  // SetRecNo to the current number scrolls nothing.
  table.First();
  table.Next();
  int scrolls = 0;
  table.BeforeScroll = [&](TDataSet&) { ++scrolls; };
  table.AfterScroll = [&](TDataSet&) { ++scrolls; };
  table.SetRecNo(2);
  EXPECT_EQ(scrolls, 0);
  table.SetRecNo(5);
  // One move raises one event before and one after it, so two in total.
  EXPECT_EQ(scrolls, 2);
  EXPECT_EQ(table.RecNo(), 5);

  // Read sizes ignore 0 and negative values.
  table.SetRemoteReadSize(8);
  table.SetRemoteReadSize(0);
  table.SetRemoteReadSize(-3);
  EXPECT_EQ(table.RemoteReadSize(), 8);
  table.SetLocalReadSize(4);
  table.SetLocalReadSize(0);
  EXPECT_EQ(table.LocalReadSize(), 4);
  // The local size also reaches the cursor that is already open.
  EXPECT_EQ(table.Handle()->ReadAheadRecords(), 4);

  // Bookmarks: nil ones and real ones.
  const TBookmark b5 = table.GetBookmark();
  table.First();
  const TBookmark b1 = table.GetBookmark();
  EXPECT_EQ(table.CompareBookmarks({}, {}), 0);
  // An empty bookmark ranks behind a real one, and two empty ones are equal.
  EXPECT_EQ(table.CompareBookmarks({}, b1), 1);
  EXPECT_EQ(table.CompareBookmarks(b1, {}), -1);
  EXPECT_EQ(table.CompareBookmarks(b1, b5), -1);
  EXPECT_EQ(table.CompareBookmarks(b5, b1), 1);
  EXPECT_EQ(table.CompareBookmarks(b5, b5), 0);
  EXPECT_TRUE(table.BookmarkValid(b5));
  table.GotoBookmark(b5);
  EXPECT_EQ(table.RecNo(), 5);

  // Past the end: grEOF with the cursor's record number in the buffer.
  table.Last();
  TRecordBuffer buffer = table.TempBuffer();
  // The check is requested, yet nothing is raised, because the end of the table is a normal
  // result.
  EXPECT_EQ(table.GetRecord(buffer, gmNext, true), grEOF);
  EXPECT_EQ(table.GetRecInfo(buffer).RecordNumber, table.Handle()->GetRecordNumber());
}

TEST_F(DataSetTest, ADatabaseComponentLeftInTheDefaultSessionIsBoundToItsOwnSession) {
  // The database names a session that did not exist yet: it waits in the default session.
  TNORVEXDatabase sales(nullptr);
  sales.SetDatabaseName("Sales");
  sales.SetDirectory(Dir.Path());
  sales.SetSessionName("Branch");
  EXPECT_EQ(sales.Session(), &DefaultNORVEXSession());
  TNORVEXSession branch(nullptr);
  branch.SetSessionName("Branch");
  auto table = NewTable("items", "Branch");
  table->SetDatabaseName("Sales");
  table->Open();
  // Opening the table looked up the named session, which exists by now, and moved the database
  // component there.
  EXPECT_EQ(sales.Session(), &branch);
  EXPECT_EQ(table->Database(), &sales);
  EXPECT_EQ(table->DBSession(), &branch);
  EXPECT_EQ(MessageOf([&] { table->SetDatabaseName("Other"); }), "Cannot perform this operation on an open dataset");
  table->Close();
  // Closing releases the link, so the table holds no pointer to a component that may be destroyed
  // first.
  EXPECT_EQ(table->Database(), nullptr);
}

TEST_F(DataSetTest, FieldDataRefusalsSayWhy) {
  TProbeTable table(nullptr);
  table.SetDatabaseName(Dir.Path());
  table.SetTableName("items");
  table.Open();
  AppendItems(table, FItems);
  TField* name = table.FieldByName("Name");
  // The table is browsing, so the state test refuses the write before the field is looked at.
  EXPECT_EQ(MessageOf([&] { name->SetAsString("x"); }), "Dataset is not in edit or insert mode");
  TField* qty = table.FieldByName("Qty");
  qty->SetReadOnly(true);
  table.First();
  table.Edit();
  // The refusal comes although the table is in edit state: read-only fields are closed to edits as
  // well.
  EXPECT_EQ(MessageOf([&] { qty->SetAsInteger(4); }), "Field 'Qty' cannot be modified");
  EXPECT_EQ(MessageOf([&] { table.SetStateFieldValue(dsOldValue, name, Variant(std::string("y"))); }),
            "Field 'Name' cannot be modified");
  // The old value is the record before the edit.
  name->SetAsString("changed");
  // The first row was copied when the edit began, so assigning a new name does not alter its old
  // value.
  EXPECT_EQ(name->OldValue().AsString(), "pear");
  table.Cancel();
}

TEST_F(DataSetTest, ParametersTakeFieldValuesAndGiveThemBack) {
  auto table = NewTable("items");
  table->Open();
  table->Append();
  table->FieldByName("Name")->SetAsString("Crème");
  table->FieldByName("Qty")->SetAsInteger(4);
  table->FieldByName("Amount")->SetAsCurrency(25000);
  table->Post();

  TNORVEXParams params(nullptr);
  // Created without a type and with a placeholder name; the assignment from the field supplies
  // both.
  TNORVEXParam* name = params.CreateParam(ftUnknown, "p1");
  name->AssignField(*table->FieldByName("Name"));
  EXPECT_EQ(name->Name(), "Name");
  EXPECT_EQ(name->DataType(), ftString);
  EXPECT_EQ(name->AsString(), "Crème");
  EXPECT_TRUE(name->Bound());
  TNORVEXParam* amount = params.CreateParam(ftUnknown, "p2");
  amount->AssignField(*table->FieldByName("Amount"));
  EXPECT_EQ(amount->DataType(), ftBCD);
  EXPECT_EQ(amount->AsCurrency(), 25000);
  TNORVEXParam* born = params.CreateParam(ftUnknown, "p3");
  born->AssignField(*table->FieldByName("Born"));
  // The field was never set. An assigned null still counts as bound, which keeps it apart from a
  // parameter nobody filled.
  EXPECT_TRUE(born->IsNull());
  EXPECT_TRUE(born->Bound());

  table->Edit();
  name->SetAsString("Brûlée");
  name->AssignTo(*table->FieldByName("Name"));
  // Scaled like currency: 12500 stands for 1.25.
  amount->SetAsBCD(12500);
  amount->AssignTo(*table->FieldByName("Amount"));
  table->Post();
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "Brûlée");
  EXPECT_EQ(table->FieldByName("Amount")->AsCurrency(), 12500);
}

TEST_F(DataSetTest, RecordIdentityFromTheRecordHeader) {
  auto table = NewTable("items");
  table->Open();
  AppendItems(*table, FItems);
  table->First();
  table->Next();
  table->Next();
  // IDs were given in order of insertion, so two steps from the first row lead to ID 3.
  EXPECT_EQ(table->RecordID(), 3);
  const std::string hash = table->RecordHash();
  table->Close();

  // The hash the data file holds for the third slot, read without the engine.
  test::TRawDataFile raw(Dir / "items.dat");
  ASSERT_EQ(raw.Slots.size(), 7u);
  TMD5Digest stored;
  // In the raw slot the hash takes 16 bytes starting at byte 9.
  std::memcpy(stored.v, raw.Slot(3).data() + 9, 16);
  EXPECT_EQ(hash, MD5DigestToString(stored));
  EXPECT_EQ(raw.ID(3), 3);
  // Each of the 16 bytes is written as two hexadecimal digits.
  EXPECT_EQ(hash.size(), 32u);
}

}  // namespace
}  // namespace norvex
