// Key searches and ranges of the table component on a real table, checked against SQLite selecting and
// ordering the same rows (ASCII letters; locale 0 against BINARY, the case-insensitive index against NOCASE;
// equal keys in record order, which is insertion order and the ID).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/sqlite_oracle_test_support.h"

namespace norvex {
namespace {

using test::MakeField;
using test::MessageOf;

struct TPerson {
  int32_t ID;
  std::string Last, First;
  int32_t Age;
};

// ID, Last, First, Age; "ByName" on (Last, First), "ByNameCI" the same ignoring case, "ByAge" on Age (all
// non-unique).
TNORVEXTableStructure PeopleStructure() {
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Last", NORVEX_STRING, 12),
              MakeField(3, "First", NORVEX_STRING, 12), MakeField(4, "Age", NORVEX_INTEGER)};
  s.IndexCount = 3;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyFields[1] = 3;
  s.Indexes[1].KeyFieldCount = 2;
  s.Indexes[2].IndexName = "ByNameCI";
  s.Indexes[2].KeyFields[0] = 2;
  s.Indexes[2].KeyFields[1] = 3;
  s.Indexes[2].KeyFieldCount = 2;
  s.Indexes[2].KeyCaseInsensitive = true;
  s.Indexes[3].IndexName = "ByAge";
  s.Indexes[3].KeyFields[0] = 4;
  s.Indexes[3].KeyFieldCount = 1;
  return s;
}

const std::vector<TPerson>& People() {
  static const std::vector<TPerson> rows = {
      {1, "Miller", "Ann", 42},  {2, "Parker", "Zoe", 17},  {3, "miller", "Bob", 30}, {4, "Adams", "Cy", 42},
      {5, "Parker", "Al", 55},   {6, "Lee", "Kim", 8},      {7, "Miller", "Ann", 61}, {8, "Stone", "Eve", 30},
      {9, "Pa", "Rex", 19},      {10, "Miller", "Dan", 42}, {11, "Zed", "Max", 70},   {12, "Lee", "Amy", 25},
      {13, "MILLER", "ann", 33}, {14, "Park", "Ivy", 17},   {15, "Adams", "Al", 5},   {16, "Orr", "Tom", 64}};
  return rows;
}

class TableKeys : public ::testing::Test {
 public:
  void SetUp() override {
    Oracle.Exec("CREATE TABLE t(id INTEGER, last TEXT, first TEXT, age INTEGER)");
    Env.CreateTable("people", PeopleStructure());
    Table = Env.NewTable("people");
    Table->Open();
    for (const TPerson& p : People()) {
      Table->Append();
      Table->FieldByName("ID")->SetAsInteger(p.ID);
      Table->FieldByName("Last")->SetAsString(p.Last);
      Table->FieldByName("First")->SetAsString(p.First);
      Table->FieldByName("Age")->SetAsInteger(p.Age);
      Table->Post();
      Oracle.Exec("INSERT INTO t VALUES(" + std::to_string(p.ID) + ", '" + p.Last + "', '" + p.First + "', " +
                  std::to_string(p.Age) + ")");
    }
    Table->BeforeScroll = [this](TDataSet&) { Events += "B"; };
    Table->AfterScroll = [this](TDataSet&) { Events += "A"; };
  }
  std::vector<int32_t> Query(const std::string& sql) { return Oracle.Ints(sql); }

  // The IDs from the active record to the end.
  std::vector<int32_t> Scan() {
    std::vector<int32_t> ids;
    for (Table->First(); !Table->Eof(); Table->Next()) ids.push_back(ID());
    return ids;
  }
  int32_t ID() { return Table->FieldByName("ID")->AsInteger(); }
  // Writes values into the leading index fields of the key being edited, then its field count.
  void WriteKey(const std::vector<Variant>& values) {
    for (size_t i = 0; i < values.size(); ++i) Table->IndexFields(static_cast<int32_t>(i))->SetValue(values[i]);
    Table->SetKeyFieldCount(static_cast<int32_t>(values.size()));
  }

  test::TDataSetFixture Env;
  std::unique_ptr<TNORVEXTable> Table;
  test::TSQLiteOracle Oracle;
  std::string Events;
};

std::string OrderOf(const std::string& index) {
  if (index == "ByName") return " ORDER BY last, first, id";
  if (index == "ByNameCI") return " ORDER BY last COLLATE NOCASE, first COLLATE NOCASE, id";
  return " ORDER BY age, id";
}


// The WHERE of a key over leading index fields compared by op ("=", ">=", "<="), as a row value.
std::string KeyCondition(const std::string& index, const std::vector<Variant>& values, const std::string& op) {
  const std::vector<std::string> columns =
      index == "ByAge" ? std::vector<std::string>{"age"} : std::vector<std::string>{"last", "first"};
  const std::string collate = index == "ByNameCI" ? " COLLATE NOCASE" : "";
  std::string left = "(", right = "(";
  for (size_t i = 0; i < values.size(); ++i) {
    left += (i > 0 ? ", " : "") + columns[i] + collate;
    const std::string text = values[i].AsString();
    right += (i > 0 ? ", " : "") + (index == "ByAge" ? text : "'" + text + "'");
  }
  return left + ") " + op + " " + right + ")";
}

TEST_F(TableKeys, FindKeyAndFindNearestMatchSQLite) {
  struct TCase {
    std::string Index;
    std::vector<Variant> Values;
  };
  const std::vector<TCase> cases = {
      {"ByName", {"Miller", "Ann"}},   // two fields, duplicates: the first in record order
      {"ByName", {"Miller", "Dan"}},   // two fields, one match
      {"ByName", {"Miller", "Cat"}},   // not found; nearest between
      {"ByName", {"Parker"}},          // one of two fields
      {"ByName", {"Par"}},             // a prefix is not a key
      {"ByName", {"Zz"}},              // past the last key
      {"ByName", {"A"}},               // before the first key
      {"ByNameCI", {"MILLER", "ANN"}}, // ignoring case
      {"ByNameCI", {"miller"}},
      {"ByNameCI", {"parker", "b"}},
      {"ByAge", {42}},
      {"ByAge", {"42"}},  // text for an integer field
      {"ByAge", {43}},
      {"ByAge", {71}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index + " " + c.Values[0].AsString() + (c.Values.size() > 1 ? "," + c.Values[1].AsString() : ""));
    Table->SetIndexName(c.Index);
    Table->Last();
    const int32_t before = ID();
    const std::vector<int32_t> exact = Query("SELECT id FROM t WHERE " + KeyCondition(c.Index, c.Values, "=") +
                                             OrderOf(c.Index) + " LIMIT 1");
    Events.clear();
    const bool found = Table->FindKey(c.Values);
    EXPECT_EQ(found, !exact.empty());
    if (found) {
      EXPECT_EQ(ID(), exact[0]);
      EXPECT_EQ(Events, "BA");
    } else {
      EXPECT_EQ(ID(), before);
      EXPECT_EQ(Events, "B");
      Table->Next();  // the data set moves on from the record it kept
      EXPECT_TRUE(Table->Eof());
    }
    std::vector<int32_t> nearest = Query("SELECT id FROM t WHERE " + KeyCondition(c.Index, c.Values, ">=") +
                                         OrderOf(c.Index) + " LIMIT 1");
    if (nearest.empty()) nearest = {Query("SELECT id FROM t" + OrderOf(c.Index)).back()};
    Table->First();
    Events.clear();
    Table->FindNearest(c.Values);
    EXPECT_EQ(ID(), nearest[0]);
    EXPECT_EQ(Events, "BA");
  }
}

TEST_F(TableKeys, SetKeyFieldWritesAndGotoKey) {
  Table->SetIndexName("ByName");
  // Written in set-key state, the fields are the key; GotoKey searches them.
  Table->SetKey();
  EXPECT_EQ(Table->State(), dsSetKey);
  Table->FieldByName("Last")->SetAsString("Lee");
  Table->FieldByName("First")->SetAsString("Kim");
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(Table->State(), dsBrowse);
  EXPECT_EQ(ID(), 6);
  // A key field count of one searches the leading field only.
  Table->EditKey();
  EXPECT_EQ(Table->FieldByName("First")->AsString(), "Kim");
  Table->SetKeyFieldCount(1);
  Table->FieldByName("First")->SetAsString("Nobody");
  EXPECT_EQ(Table->KeyFieldCount(), 1);
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(ID(), 12);
  // A cancelled key edit returns to the key before it.
  Table->EditKey();
  Table->FieldByName("Last")->SetAsString("Zed");
  Table->Cancel();
  Table->First();
  EXPECT_TRUE(Table->GotoKey());
  EXPECT_EQ(ID(), 12);
  // Outside set-key state the key field count is refused; in it a field outside the index.
  EXPECT_EQ(MessageOf([&] { Table->KeyFieldCount(); }), "Dataset is not in edit or insert mode");
  Table->SetKey();
  EXPECT_EQ(MessageOf([&] { Table->FieldByName("Age")->SetAsInteger(3); }),
            "Field 'Age' is not in the current index");
  Table->Cancel();
  EXPECT_EQ(Table->State(), dsBrowse);
}

TEST_F(TableKeys, FindKeyEndsAnEditFirst) {
  Table->SetIndexName("ByName");
  Table->First();
  // A modified edit is posted, then searched.
  Table->Edit();
  Table->FieldByName("First")->SetAsString("Abe");
  EXPECT_TRUE(Table->FindKey({"Adams", "Abe"}));
  EXPECT_EQ(Table->State(), dsBrowse);
  EXPECT_EQ(ID(), 15);
  // An unmodified edit is cancelled.
  Table->Edit();
  EXPECT_TRUE(Table->FindKey({"Zed", "Max"}));
  EXPECT_EQ(Table->State(), dsBrowse);
  EXPECT_EQ(ID(), 11);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t")[0], Table->RecordCount());
}

TEST_F(TableKeys, RangesMatchSQLite) {
  struct TCase {
    std::string Index;
    std::vector<Variant> Start, End;  // an empty side is never edited: open
  };
  const std::vector<TCase> cases = {
      {"ByName", {"Lee"}, {"Miller"}},                 // both ends included, leading field
      {"ByName", {"Miller", "Ann"}, {"Parker", "Al"}}, // whole keys
      {"ByName", {}, {"Lee"}},                         // open lower end
      {"ByName", {"Parker"}, {}},                      // open upper end
      {"ByName", {"Q"}, {"B"}},                        // start above end: empty
      {"ByNameCI", {"miller"}, {"PA"}},
      {"ByAge", {17}, {42}},
      {"ByAge", {"30"}, {"30"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index + " " + (c.Start.empty() ? "-" : c.Start[0].AsString()) + " .. " +
                 (c.End.empty() ? "-" : c.End[0].AsString()));
    Table->SetIndexName(c.Index);
    std::string where = "1";
    if (!c.Start.empty()) where += " AND " + KeyCondition(c.Index, c.Start, ">=");
    if (!c.End.empty()) where += " AND " + KeyCondition(c.Index, c.End, "<=");
    const std::vector<int32_t> expected = Query("SELECT id FROM t WHERE " + where + OrderOf(c.Index));
    // Key-editing state on each range buffer; the end's SetRangeEnd posts the start.
    Table->SetRangeStart();
    WriteKey(c.Start);
    Table->SetRangeEnd();
    WriteKey(c.End);
    Table->ApplyRange();
    EXPECT_TRUE(Table->Ranged());
    EXPECT_EQ(Scan(), expected);
    Table->CancelRange();
    EXPECT_FALSE(Table->Ranged());
    EXPECT_EQ(Scan().size(), People().size());
  }
}

TEST_F(TableKeys, SetRangeReappliedMovesNothing) {
  Table->SetIndexName("ByAge");
  Table->SetRange({30}, {42});
  EXPECT_EQ(Scan(), Query("SELECT id FROM t WHERE age BETWEEN 30 AND 42 ORDER BY age, id"));
  Table->Last();
  const int32_t last = ID();
  // The same range again is not handed to the cursor: the record stays.
  Events.clear();
  Table->SetRange({30}, {42});
  EXPECT_EQ(ID(), last);
  EXPECT_EQ(Events, "");
  // A different one goes to the first record.
  Table->SetRange({30}, {33});
  EXPECT_EQ(Events, "BA");
  EXPECT_EQ(ID(), Query("SELECT id FROM t WHERE age BETWEEN 30 AND 33 ORDER BY age, id")[0]);
  // The range buffers hold what the cursor was given; a cancelled range clears them.
  EXPECT_EQ(Table->GetKeyBuffer(kiRangeStart), Table->GetKeyBuffer(kiCurRangeStart));
  Table->CancelRange();
  EXPECT_EQ(Table->GetKeyBuffer(kiRangeStart), Table->GetKeyBuffer(kiCurRangeStart));
  EXPECT_EQ(Table->GetKeyBuffer(kiRangeStart)[0], 0);
  // Cancelling without a range changes nothing.
  Table->CancelRange();
  EXPECT_FALSE(Table->Ranged());
}

TEST_F(TableKeys, RangeEmptiedByDeletesShowsAppendedRows) {
  Table->SetIndexName("ByAge");
  Table->SetRange({42}, {42});
  EXPECT_EQ(Scan(), (std::vector<int32_t>{1, 4, 10}));
  Table->First();
  while (!Table->IsEmpty()) Table->Delete();
  EXPECT_TRUE(Scan().empty());
  for (int32_t id : {100, 101}) {
    Table->Append();
    Table->FieldByName("ID")->SetAsInteger(id);
    Table->FieldByName("Age")->SetAsInteger(42);
    Table->Post();
  }
  EXPECT_EQ(Scan(), (std::vector<int32_t>{100, 101}));
  Table->CancelRange();
  EXPECT_EQ(Scan().size(), People().size() - 1);
}

TEST_F(TableKeys, MoreKeyValuesThanIndexFields) {
  Table->SetIndexName("ByAge");
  EXPECT_EQ(MessageOf([&] { Table->FindKey({1, 2}); }), "Field index out of range");
  EXPECT_EQ(Table->State(), dsBrowse);
}

TEST_F(TableKeys, LocateMatchesSQLite) {
  constexpr TLocateOptions kCase = 1 << loCaseInsensitive;
  constexpr TLocateOptions kPartial = 1 << loPartialKey;
  struct TCase {
    std::string Fields;
    Variant Values;
    TLocateOptions Options;
    std::string Where;  // the rows any of which may be found
  };
  const std::vector<TCase> cases = {
      {"Last;First;Age", Variant::FromArray({"miller", "ANN", 61}), kCase,
       "last = 'miller' COLLATE NOCASE AND first = 'ANN' COLLATE NOCASE AND age = 61"},
      {"Last;First", Variant::FromArray({"Miller", "ann"}), 0, "last = 'Miller' AND first = 'ann'"},
      {"First", "ann", kCase, "first = 'ann' COLLATE NOCASE"},
      {"Age", 42, 0, "age = 42"},
      {"Last", "Par", kPartial, "substr(last, 1, 3) = 'Par'"},
      {"Last", "par", kPartial | kCase, "substr(last, 1, 3) = 'par' COLLATE NOCASE"},
      {"Last", "Pa ", kPartial, "substr(last, 1, 3) = 'Pa '"},  // the blank is kept: nothing
      {"Last", "Pa", 0, "last = 'Pa'"},
      {"Last", "Nobody", 0, "last = 'Nobody'"},
  };
  for (const char* index : {"", "ByName", "ByAge"}) {
    Table->SetIndexName(index);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(index) + ": " + c.Where);
      const std::vector<int32_t> matches = Query("SELECT id FROM t WHERE " + c.Where);
      Table->Last();
      const int32_t before = ID();
      Events.clear();
      const bool found = Table->Locate(c.Fields, c.Values, c.Options);
      EXPECT_EQ(found, !matches.empty());
      if (found) {
        EXPECT_NE(std::find(matches.begin(), matches.end(), ID()), matches.end()) << ID();
        EXPECT_EQ(Events, "BA");
      } else {
        EXPECT_EQ(ID(), before);
        EXPECT_EQ(Events, "B");
      }
    }
  }
  EXPECT_EQ(MessageOf([&] { Table->Locate("", 1, 0); }), "No fields specified for locate");
  std::string many = "ID";
  for (int i = 0; i < 128; ++i) many += ";ID";
  EXPECT_EQ(MessageOf([&] { Table->Locate(many, 1, 0); }), "Too many fields for locate");
  EXPECT_EQ(MessageOf([&] { Table->Locate("Nope", 1, 0); }), "Field 'Nope' not found");
  EXPECT_EQ(Table->State(), dsBrowse);
}

TEST_F(TableKeys, LookupKeepsTheRecord) {
  Table->SetIndexName("ByName");
  Table->First();
  const int32_t before = ID();
  Events.clear();
  const Variant values = Table->Lookup("Last;First", Variant::FromArray({"Lee", "Kim"}), "ID;Age");
  ASSERT_TRUE(values.IsArray());
  EXPECT_EQ(values.Element(0).AsInteger(), 6);
  EXPECT_EQ(values.Element(1).AsInteger(), 8);
  EXPECT_EQ(Table->Lookup("Age", 70, "Last").AsString(), "Zed");
  EXPECT_TRUE(Table->Lookup("Last", "Nobody", "ID").IsNull());
  EXPECT_EQ(ID(), before);
  EXPECT_EQ(Events, "");
  Table->Next();
  EXPECT_EQ(ID(), Query("SELECT id FROM t ORDER BY last, first, id")[1]);
}

// groups: GroupAge (integer) and Title; the master of people on ByAge.
TNORVEXTableStructure GroupsStructure() {
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "GroupAge", NORVEX_INTEGER), MakeField(2, "Title", NORVEX_STRING, 10)};
  return s;
}

TEST_F(TableKeys, DetailFollowsMaster) {
  Env.CreateTable("groups", GroupsStructure());
  auto master = Env.NewTable("groups");
  master->Open();
  for (int32_t age : {42, 30, 99}) {
    master->Append();
    master->FieldByName("GroupAge")->SetAsInteger(age);
    master->Post();
  }
  master->First();
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  Table->Close();
  Table->SetIndexName("ByAge");
  Table->SetMasterSource(&source);
  Table->SetMasterFields("GroupAge");
  // Opening applies the master's range.
  Table->Open();
  EXPECT_TRUE(Table->Ranged());
  EXPECT_EQ(Scan(), Query("SELECT id FROM t WHERE age = 42 ORDER BY age, id"));
  // Every move of the master moves the range.
  master->Next();
  EXPECT_EQ(ID(), Query("SELECT id FROM t WHERE age = 30 ORDER BY age, id")[0]);
  EXPECT_EQ(Scan(), Query("SELECT id FROM t WHERE age = 30 ORDER BY age, id"));
  master->Next();
  EXPECT_TRUE(Table->IsEmpty());
  // A new detail record takes the master's value in its linked field.
  Table->Append();
  EXPECT_EQ(Table->FieldByName("Age")->AsInteger(), 99);
  Table->FieldByName("ID")->SetAsInteger(200);
  Table->Post();
  EXPECT_EQ(Scan(), (std::vector<int32_t>{200}));
  // The pairs a link makes: the master's fields and the active index's.
  std::vector<TField*> masterFields, detailFields;
  Table->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master->FieldByName("GroupAge"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], Table->FieldByName("Age"));
  // A closed master drops the range.
  master->Close();
  EXPECT_FALSE(Table->Ranged());
  EXPECT_EQ(Scan().size(), People().size() + 1);
  Table->Close();
  Table->SetMasterSource(nullptr);
}

TEST(TableLocate, BlobFieldsAreRefused) {
  test::TDataSetFixture env;
  env.CreateTable("items");
  auto table = env.NewTable("items");
  table->Open();
  EXPECT_EQ(MessageOf([&] { table->Locate("Name;Data", Variant::FromArray({"a", "b"}), 0); }),
            "Blob field 'Data' not allowed in locate or lookup");
  EXPECT_EQ(MessageOf([&] { table->Lookup("Notes", "x", "Name"); }),
            "Blob field 'Notes' not allowed in locate or lookup");
  EXPECT_EQ(table->State(), dsBrowse);
}

class TRangeSavingTable : public TNORVEXTable {
 public:
  TRangeSavingTable() : TNORVEXTable(nullptr) {}
  using TNORVEXTable::ClearRangeAndFilterData;
  using TNORVEXTable::RestoreRangeAndFilterData;
  using TNORVEXTable::SaveRangeAndFilterData;
};

TEST_F(TableKeys, RangeSavedClearedAndRestored) {
  TRangeSavingTable table;
  table.SetDatabaseName(Env.Dir.Path());
  table.SetTableName("people");
  table.SetIndexName("ByAge");
  table.Open();
  table.SetRange({30}, {42});
  const std::vector<uint8_t> start = table.GetKeyBuffer(kiRangeStart);
  table.SaveRangeAndFilterData();
  EXPECT_EQ(table.GetKeyBuffer(kiRangeStart), std::vector<uint8_t>(start.size(), 0));
  table.ClearRangeAndFilterData();
  EXPECT_FALSE(table.Ranged());
  // Restoring hands the same range to the cursor again.
  table.RestoreRangeAndFilterData();
  EXPECT_TRUE(table.Ranged());
  EXPECT_EQ(table.GetKeyBuffer(kiRangeStart), start);
  std::vector<int32_t> ids;
  for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, Query("SELECT id FROM t WHERE age BETWEEN 30 AND 42 ORDER BY age, id"));
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// amounts: ID and a 64-bit Amount with the unique index "ByAmount".
TNORVEXTableStructure AmountsStructure() {
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Amount", NORVEX_LARGEINT)};
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByAmount";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyFieldCount = 1;
  s.Indexes[1].KeyUnique = true;
  return s;
}

TEST(TableKeys64, FindKeyOnALargeIntegerTakesAll64Bits) {
  test::TDataSetFixture env;
  env.CreateTable("amounts", AmountsStructure());
  auto table = env.NewTable("amounts");
  table->SetIndexName("ByAmount");
  table->Open();
  // Values that differ only above bit 31, and the ends of the range.
  const int64_t values[] = {5000000000LL, 705032704LL, -5000000000LL, INT64_MAX, INT64_MIN + 1, 1};
  int32_t id = 0;
  for (int64_t value : values) {
    table->Append();
    table->FieldByName("ID")->SetAsInteger(++id);
    table->FieldByName("Amount")->SetAsLargeInt(value);
    table->Post();
  }
  id = 0;
  for (int64_t value : values) {
    ++id;
    SCOPED_TRACE(value);
    EXPECT_TRUE(table->FindKey({Variant(value)}));
    EXPECT_EQ(table->FieldByName("ID")->AsInteger(), id);
    EXPECT_EQ(table->FieldByName("Amount")->AsLargeInt(), value);
  }
  EXPECT_FALSE(table->FindKey({Variant(int64_t{5000000001LL})}));
  // A range between two values that a 32-bit cut would swap.
  table->SetRange({Variant(int64_t{1})}, {Variant(int64_t{5000000000LL})});
  std::vector<int64_t> inside;
  for (table->First(); !table->Eof(); table->Next()) inside.push_back(table->FieldByName("Amount")->AsLargeInt());
  EXPECT_EQ(inside, (std::vector<int64_t>{1, 705032704LL, 5000000000LL}));
}

TEST(TableKeysEmpty, GotoNearestOnAnEmptyTable) {
  test::TDataSetFixture env;
  env.CreateTable("people", PeopleStructure());
  auto table = env.NewTable("people");
  table->SetIndexName("ByAge");
  table->Open();
  std::string events;
  table->BeforeScroll = [&](TDataSet&) { events += "B"; };
  table->AfterScroll = [&](TDataSet&) { events += "A"; };
  table->FindNearest({30});
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_TRUE(table->Eof());
  EXPECT_EQ(events, "BA");
  EXPECT_FALSE(table->FindKey({30}));
  EXPECT_EQ(table->State(), dsBrowse);
  // The first record appended is found afterwards.
  table->Append();
  table->FieldByName("ID")->SetAsInteger(1);
  table->FieldByName("Age")->SetAsInteger(40);
  table->Post();
  table->FindNearest({30});
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 1);
}

TEST_F(TableKeys, LookupOfACalculatedField) {
  // Persistent fields: the data fields and a calculated one.
  Table->Close();
  for (const char* name : {"ID", "Age"}) test::AddField<TIntegerField>(*Table, name);
  for (const char* name : {"Last", "First"}) test::AddField<TStringField>(*Table, name, fkData, 12);
  test::AddField<TIntegerField>(*Table, "NextAge", fkCalculated);
  Table->OnCalcFields = [](TDataSet& d) {
    d.FieldByName("NextAge")->SetAsInteger(d.FieldByName("Age")->AsInteger() + 1);
  };
  Table->Open();
  Table->First();
  const int32_t before = ID();
  const int32_t shownNext = Table->FieldByName("NextAge")->AsInteger();
  EXPECT_EQ(Table->Lookup("ID", 6, "NextAge").AsInteger(), 9);
  const Variant values = Table->Lookup("Last;First", Variant::FromArray({"Zed", "Max"}), "NextAge;ID");
  ASSERT_TRUE(values.IsArray());
  EXPECT_EQ(values.Element(0).AsInteger(), 71);
  EXPECT_EQ(values.Element(1).AsInteger(), 11);
  // The active record and its calculated value stay.
  EXPECT_EQ(ID(), before);
  EXPECT_EQ(Table->FieldByName("NextAge")->AsInteger(), shownNext);
  EXPECT_EQ(Table->State(), dsBrowse);
}

}  // namespace
}  // namespace norvex
