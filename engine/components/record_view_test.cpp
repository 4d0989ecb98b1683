// The record view over a record buffer that the caller reads from a real table through its cursor.
#include "engine/components/record_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/cursor/cursor.h"

namespace norvex {
namespace {

using test::MessageOf;

class RecordView : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("items");
    Table = Env.NewTable("items");
    Table->Open();
    for (const char* name : {"Bolt", "Nut", "Washer"}) {
      Table->Append();
      Table->FieldByName("Name")->SetAsString(name);
      Table->FieldByName("Qty")->SetAsInteger(static_cast<int32_t>(std::string(name).size()));
      Table->FieldByName("Notes")->SetAsString(std::string("memo of ") + name);
      Table->Post();
    }
    // The second record, read by the cursor into a buffer of our own, and a copy as old values.
    TNORVEXCursor& cursor = *Table->Handle();
    Record.assign(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(Record.data()), 0);
    ASSERT_EQ(cursor.GetNextRecord(Record.data()), 0);
    RecordNumber = cursor.GetRecordNumber();
    Old = Record;
  }

  test::TDataSetFixture Env;
  std::unique_ptr<TNORVEXTable> Table;
  std::vector<uint8_t> Record, Old;
  int32_t RecordNumber = 0;
};

TEST_F(RecordView, ShowsOneRecord) {
  for (bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical fields" : "cursor fields");
    TNORVEXRecordView view;
    view.Initialize(Table->Handle(), 7, Record.data(), Old.data(), physical);
    TNORVEXRecordDataSet& data = view.RecordDataSet();
    std::vector<std::string> names;
    view.GetFieldNames(names);
    std::vector<std::string> tableNames;
    Table->GetFieldNames(tableNames);
    EXPECT_EQ(names, tableNames);
    EXPECT_EQ(view.FieldCount(), Table->FieldCount());
    EXPECT_EQ(view.FieldByName("Name")->AsString(), "Nut");
    EXPECT_EQ(view.FieldValues("Qty").AsInteger(), 3);
    EXPECT_EQ(view.FindField("Nope"), nullptr);
    EXPECT_EQ(data.RecordCount(), 1);
    EXPECT_EQ(view.RecNo(), 7);
    EXPECT_EQ(view.RecordSize(), Table->Handle()->RecordSize());
    std::vector<uint8_t> memo;
    const int32_t size = view.GetBlobFieldData(view.FieldByName("Notes")->FieldNo(), memo);
    EXPECT_EQ(std::string(memo.begin(), memo.begin() + size), "memo of Nut");
    EXPECT_EQ(view.FieldByName("Notes")->AsString(), "memo of Nut");
    // Before the record, shown again, and past it.
    data.Prior();
    EXPECT_TRUE(data.Bof());
    view.Initialize(Table->Handle(), 7, Record.data(), Old.data(), physical);
    EXPECT_FALSE(data.Bof());
    data.Next();
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(view.FieldByName("Name")->AsString(), "Nut");
  }
}

TEST_F(RecordView, IdentityOfTheRecord) {
  Table->First();
  Table->Next();
  TNORVEXRecordView view;
  view.Initialize(Table->Handle(), RecordNumber, Record.data(), Old.data(), false);
  EXPECT_EQ(view.RecNo(), RecordNumber);
  EXPECT_EQ(view.RecordID(), Table->RecordID());
  EXPECT_EQ(view.RecordHash(), Table->RecordHash());
  EXPECT_EQ(view.RecordHash().size(), 32u);
}

TEST_F(RecordView, WritesOnlyInUpdateMode) {
  TNORVEXRecordView view;
  // A calculated field among the view's own fields: writes to it are ignored.
  TNORVEXRecordDataSet& data = view.RecordDataSet();
  test::AddField<TIntegerField>(data, "Calc", fkCalculated);
  test::AddField<TStringField>(data, "Name", fkData, 30);
  test::AddField<TIntegerField>(data, "Qty");
  view.Initialize(Table->Handle(), RecordNumber, Record.data(), Old.data(), false);
  const std::vector<uint8_t> before = Record;
  // Outside update mode: nothing changes, nothing is raised.
  EXPECT_EQ(MessageOf([&] { view.FieldByName("Name")->SetAsString("Changed"); }), "");
  EXPECT_EQ(MessageOf([&] { view.SetFieldValues("Qty", 99); }), "");
  EXPECT_EQ(Record, before);
  EXPECT_FALSE(view.Updating());
  // In update mode the buffer itself changes; the old values stay with the second buffer.
  view.StartUpdateableTrigger();
  EXPECT_TRUE(view.Updating());
  EXPECT_FALSE(view.Modified());
  view.FieldByName("Name")->SetAsString("Changed");
  EXPECT_EQ(MessageOf([&] { view.FieldByName("Calc")->SetAsInteger(5); }), "");
  EXPECT_TRUE(view.FieldByName("Calc")->IsNull());
  EXPECT_TRUE(view.Modified());
  EXPECT_EQ(view.FieldByName("Name")->AsString(), "Changed");
  EXPECT_EQ(view.FieldByName("Name")->OldValue().AsString(), "Nut");
  bool blank = true;
  char name[31] = {};
  Table->Handle()->GetField(view.FieldByName("Name")->FieldNo(), Record.data(), name, blank);
  EXPECT_EQ(std::string(name), "Changed");
  view.EndUpdateableTrigger();
  EXPECT_FALSE(view.Updating());
  EXPECT_EQ(view.FieldByName("Name")->AsString(), "Changed");
  // A second round without writes cancels and keeps the buffer.
  view.StartUpdateableTrigger();
  view.EndUpdateableTrigger();
  EXPECT_FALSE(view.Updating());
  EXPECT_EQ(view.FieldByName("Name")->AsString(), "Changed");
  // The table's record is the engine's own, untouched.
  Table->First();
  Table->Next();
  EXPECT_EQ(Table->FieldByName("Name")->AsString(), "Nut");
}

}  // namespace
}  // namespace norvex
