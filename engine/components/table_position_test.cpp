// Where the table stands after a posted append and after searches that leave it on its record: the record it
// shows and the cursor under it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"

namespace norvex {
namespace {

using test::MakeField;

// ID (unique primary index) and Name ("ByName", case-insensitive, not unique).
TNORVEXTableStructure IdsStructure() {
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Name", NORVEX_STRING, 10)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyFieldCount = 1;
  s.Indexes[1].KeyCaseInsensitive = true;
  return s;
}

class TablePosition : public ::testing::Test, public test::TDataSetFixture {
 protected:
  // A fresh table of its own, open, holding the rows appended in this order.
  std::unique_ptr<TNORVEXTable> OpenWith(const std::vector<int32_t>& ids) {
    const std::string name = "ids" + std::to_string(++FTables);
    CreateTable(name, IdsStructure());
    auto table = NewTable(name);
    table->Open();
    for (int32_t id : ids) Append(*table, id);
    return table;
  }
  static void Append(TNORVEXTable& table, int32_t id) {
    table.Append();
    table.FieldByName("ID")->SetAsInteger(id);
    table.FieldByName("Name")->SetAsString("n" + std::to_string(id));
    table.Post();
  }
  static int32_t ID(TNORVEXTable& table) { return table.FieldByName("ID")->AsInteger(); }
  // The ID of the record the table's cursor stands on; 0 when it stands on none.
  static int32_t CursorID(TNORVEXTable& table) {
    TNORVEXCursor& cursor = *table.Handle();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    if (cursor.GetCurrentRecord(record.data(), false) != 0) return 0;
    int32_t id = 0;
    bool blank = true;
    cursor.GetField(1, record.data(), &id, blank);
    return id;
  }

 private:
  int FTables = 0;
};

TEST_F(TablePosition, APostedAppendShowsItsRecordWhereverTheTableStood) {
  struct Case {
    const char* name;
    std::function<void(TNORVEXTable&)> stand;
    bool bof, eof;  // where the table stands before the append
    int32_t id;
    int32_t next;  // the record a next move shows then; 0: none, the table stays with Eof set
  };
  const Case cases[] = {
      {"at BOF", [](TNORVEXTable& t) { t.Last(); t.Prior(); t.Prior(); }, true, false, 20, 30},
      {"at EOF", [](TNORVEXTable& t) { t.First(); t.Next(); t.Next(); }, false, true, 20, 30},
      {"on the first record", [](TNORVEXTable& t) { t.First(); }, true, false, 20, 30},
      {"on the last record", [](TNORVEXTable& t) { t.First(); t.Next(); }, false, false, 20, 30},
      {"the first key at BOF", [](TNORVEXTable& t) { t.Last(); t.Prior(); t.Prior(); }, true, false, 5, 10},
      {"the last key at EOF", [](TNORVEXTable& t) { t.First(); t.Next(); t.Next(); }, false, true, 40, 0},
      {"the first key at EOF", [](TNORVEXTable& t) { t.First(); t.Next(); t.Next(); }, false, true, 5, 10},
      {"the last key at BOF", [](TNORVEXTable& t) { t.Last(); t.Prior(); t.Prior(); }, true, false, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = OpenWith({10, 30});
    c.stand(*table);
    ASSERT_EQ(table->Bof(), c.bof);
    ASSERT_EQ(table->Eof(), c.eof);
    Append(*table, c.id);
    EXPECT_EQ(ID(*table), c.id);
    EXPECT_EQ(CursorID(*table), c.id);
    table->Next();
    EXPECT_EQ(table->Eof(), c.next == 0);
    EXPECT_EQ(ID(*table), c.next == 0 ? c.id : c.next);
  }
}

// Setting the index in use again changes nothing, also after a search that took the cursor elsewhere.
TEST_F(TablePosition, TheIndexInUseSetAgainKeepsTheRecordAfterALookup) {
  struct Case {
    const char* name;
    std::function<void(TNORVEXTable&)> before;
    std::function<void(TNORVEXTable&)> again;
  };
  const Case cases[] = {
      {"IndexName ''", [](TNORVEXTable&) {}, [](TNORVEXTable& t) { t.SetIndexName(""); }},
      {"IndexName 'ByName'", [](TNORVEXTable& t) { t.SetIndexName("ByName"); },
       [](TNORVEXTable& t) { t.SetIndexName("ByName"); }},
      {"IndexFieldNames 'ID'", [](TNORVEXTable& t) { t.SetIndexFieldNames("ID"); },
       [](TNORVEXTable& t) { t.SetIndexFieldNames("ID"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = OpenWith({10, 20});
    c.before(*table);
    table->Last();
    ASSERT_EQ(ID(*table), 20);
    EXPECT_EQ(table->Lookup("ID", 10, "Name").AsString(), "n10");
    EXPECT_EQ(ID(*table), 20);
    c.again(*table);
    EXPECT_EQ(ID(*table), 20);
    EXPECT_EQ(CursorID(*table), 20);
    table->Prior();
    EXPECT_EQ(ID(*table), 10);
  }
}

// Searches that leave the table on its record put the cursor back on it: whatever reads from the cursor next
// starts from the record shown.
TEST_F(TablePosition, ASearchThatLeavesTheRecordPutsTheCursorBack) {
  // Partial and ignoring case: the search runs in "ByName" to the nearest key.
  constexpr TLocateOptions kPartial = (1 << loPartialKey) | (1 << loCaseInsensitive);
  struct Case {
    const char* name;
    std::function<void(TNORVEXTable&)> search;
  };
  const Case cases[] = {
      {"Lookup found", [](TNORVEXTable& t) { EXPECT_EQ(t.Lookup("ID", 10, "Name").AsString(), "n10"); }},
      {"Lookup not found", [](TNORVEXTable& t) { EXPECT_TRUE(t.Lookup("ID", 15, "Name").IsNull()); }},
      {"Lookup on an unindexed pair", [](TNORVEXTable& t) {
         EXPECT_EQ(t.Lookup("Name;ID", Variant::FromArray({"n10", 10}), "ID").AsInteger(), 10);
       }},
      {"Locate a partial name not there", [&](TNORVEXTable& t) { EXPECT_FALSE(t.Locate("Name", "n15", kPartial)); }},
      {"Locate a key not there", [](TNORVEXTable& t) { EXPECT_FALSE(t.Locate("ID", 15, 0)); }},
      {"FindKey on a partial name not there", [](TNORVEXTable& t) {
         t.SetIndexName("ByName");
         EXPECT_FALSE(t.FindKey({Variant("n15")}));
       }},
      {"FindNext with no match ahead", [](TNORVEXTable& t) {
         t.SetFilter("ID < 20");
         EXPECT_FALSE(t.FindNext());
       }},
      {"FindPrior with no match behind", [](TNORVEXTable& t) {
         t.SetFilter("ID > 40");
         EXPECT_FALSE(t.FindPrior());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = OpenWith({10, 20, 30, 40, 50});
    table->First();
    table->Next();
    table->Next();
    ASSERT_EQ(ID(*table), 30);
    c.search(*table);
    EXPECT_EQ(ID(*table), 30);
    EXPECT_EQ(CursorID(*table), 30);
  }
}

}  // namespace
}  // namespace norvex
