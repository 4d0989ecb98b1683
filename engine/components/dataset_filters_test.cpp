// Filters of the data set on a real table, checked against SQLite selecting the same rows with the filter's
// WHERE (ASCII text; locale 0 against BINARY, case-insensitive options against NOCASE).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/runtime.h"
#include "engine/components/sqlite_oracle_test_support.h"
#include "engine/cursor/cursor.h"
#include "platform/base/error_sink.h"

namespace norvex {
namespace {

using test::MakeField;
using test::MessageOf;

// Loads the same rows into an engine table and a SQLite table, then applies expression filters,
// callback filters and searches to the engine table and compares the IDs it shows with the ones
// SQLite selects. Filter text, options, handler and the Filtered switch are set separately; much
// of the checking is about when a change takes effect, what a refused text leaves behind and which
// scroll events fire. The fixture's Events string is shared by the scroll handlers and the tests,
// so a test empties it just before the call it watches.
struct TFolder {
  int32_t ID;
  int32_t Number;
  std::string Name;
  int32_t Group;
};

// ID, "Folder Number" (index "ByNumber"), "Name", "Group Number".
TNORVEXTableStructure FoldersStructure() {
  // The named index goes into entry 1, and its key holds field number 2, the number given to
  // "Folder Number" below. It lets the tests run filters in an order other than that of the
  // records.
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Folder Number", NORVEX_INTEGER),
              MakeField(3, "Name", NORVEX_STRING, 20), MakeField(4, "Group Number", NORVEX_INTEGER)};
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByNumber";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyFieldCount = 1;
  return s;
}

const std::vector<TFolder>& Folders() {
  // IDs run from 1 upwards in insertion order, and several tests count on that. Folder 3 occurs in
  // IDs 1, 3, 6 and 10, "Inbox" and "inbox" differ in case alone, and ID 4 holds a literal
  // asterisk, so that wildcard and plain comparison give different results. The names are pasted
  // into SQL text unescaped, so a new row must not contain a single quote.
  static const std::vector<TFolder> rows = {
      {1, 3, "Favorites", 1}, {2, 1, "Inbox", 2},      {3, 3, "inbox", 1},  {4, 2, "Sm*", 3},
      {5, 5, "Smith", 2},     {6, 3, "Sm", 3},         {7, 4, "smooth", 1}, {8, 2, "Sent", 2},
      {9, 6, "Archive", 3},   {10, 3, "Favorites", 2}, {11, 7, "SMALL", 1}, {12, 1, "Drafts", 3}};
  return rows;
}

class DataSetFilters : public ::testing::Test {
 public:
  void SetUp() override {
    Oracle.Exec("CREATE TABLE t(id INTEGER, folder INTEGER, name TEXT, grp INTEGER)");
    Env.CreateTable("folders", FoldersStructure());
    Table = Env.NewTable("folders");
    Table->Open();
    for (const TFolder& f : Folders()) {
      Table->Append();
      Table->FieldByName("ID")->SetAsInteger(f.ID);
      Table->FieldByName("Folder Number")->SetAsInteger(f.Number);
      Table->FieldByName("Name")->SetAsString(f.Name);
      Table->FieldByName("Group Number")->SetAsInteger(f.Group);
      Table->Post();
      Oracle.Exec("INSERT INTO t VALUES(" + std::to_string(f.ID) + ", " + std::to_string(f.Number) + ", '" +
                  f.Name + "', " + std::to_string(f.Group) + ")");
    }
    // Hooked up after the rows are in, so that inserting them leaves nothing in Events. "BA" then
    // means a completed scroll and "B" one that was announced but did not happen.
    Table->BeforeScroll = [this](TDataSet&) { Events += "B"; };
    Table->AfterScroll = [this](TDataSet&) { Events += "A"; };
  }
  // The condition is pasted in as it stands. Ordering by ID makes the result comparable with a
  // scan in record order without sorting.
  std::vector<int32_t> Query(const std::string& where) {
    return Oracle.Ints("SELECT id FROM t WHERE " + where + " ORDER BY id");
  }
  // The IDs from the first record on; the primary index keeps record order.
  std::vector<int32_t> Scan() {
    std::vector<int32_t> ids;
    // Moves the table and leaves it at the end, adding scroll events on the way; a test that cares
    // about the position or about Events must set them up again afterwards.
    for (Table->First(); !Table->Eof(); Table->Next()) ids.push_back(ID());
    return ids;
  }
  int32_t ID() { return Table->FieldByName("ID")->AsInteger(); }
  // Off, set, on: the way the programs change a filter.
  void Refilter(const std::string& text, TFilterOptions options = 0) {
    // With the filter off, text and options are merely stored, so the new text is never combined
    // with the old options. A bad text therefore raises in the last call, not in SetFilter.
    // Leaving out the options resets them to 0, which keeps one case from inheriting those of the
    // case before.
    Table->SetFiltered(false);
    Table->SetFilter(text);
    Table->SetFilterOptions(options);
    Table->SetFiltered(true);
  }

  test::TDataSetFixture Env;
  std::unique_ptr<TNORVEXTable> Table;
  test::TSQLiteOracle Oracle;
  std::string Events;
};

constexpr TFilterOptions kCase = OptionBit(foCaseInsensitive);
// Makes a trailing asterisk an ordinary character: 'Sm*' then selects just ID 4, where without the
// option it is a prefix and selects 4, 5 and 6.
constexpr TFilterOptions kNoPartial = OptionBit(foNoPartialCompare);

// Where has to select the rows that Text selects under Options. SQLite knows nothing of the
// options, so prefix matching and case folding must be spelled out in it.
struct TFilterCase {
  std::string Text;
  TFilterOptions Options;
  std::string Where;
};

const std::vector<TFilterCase>& FilterCases() {
  // A trailing asterisk becomes a substr comparison of the characters before it. With case
  // ignored, 'sm*' selects IDs 4, 5, 6, 7 and 11, adding "smooth" and "SMALL" to the
  // case-sensitive result. The last case matches no row, which covers the empty set.
  static const std::vector<TFilterCase> cases = {
      {"\"Folder Number\" = 3", 0, "folder = 3"},
      {"\"Name\" <> 'Favorites'", 0, "name <> 'Favorites'"},
      {"\"Folder Number\" >= 2 AND \"Name\" <> 'Favorites'", 0, "folder >= 2 AND name <> 'Favorites'"},
      {"\"Folder Number\" = 3 OR \"Group Number\" = 3", 0, "folder = 3 OR grp = 3"},
      {"\"Name\" < 'S'", 0, "name < 'S'"},
      {"\"Name\" = 'inbox'", 0, "name = 'inbox'"},
      {"\"Name\" = 'inbox'", kCase, "name = 'inbox' COLLATE NOCASE"},
      {"\"Name\" = 'Sm*'", 0, "substr(name, 1, 2) = 'Sm'"},
      {"\"Name\" = 'Sm*'", kNoPartial, "name = 'Sm*'"},
      {"\"Name\" = 'sm*'", kCase, "substr(name, 1, 2) = 'sm' COLLATE NOCASE"},
      {"\"Name\" = 'Nowhere'", 0, "name = 'Nowhere'"},
  };
  return cases;
}

TEST_F(DataSetFilters, ExpressionFiltersMatchSQLite) {
  for (const char* index : {"", "ByNumber"}) {
    // On the second pass the index changes while the last filter, which matches nothing, is still
    // switched on.
    Table->SetIndexName(index);
    for (const TFilterCase& c : FilterCases()) {
      SCOPED_TRACE(std::string(index) + ": " + c.Text + " options " + std::to_string(c.Options));
      std::vector<int32_t> expected = Query(c.Where);
      Refilter(c.Text, c.Options);
      EXPECT_TRUE(Table->Filtered());
      std::vector<int32_t> got = Scan();
      // Under "ByNumber" the records come in folder order: for folder 3 or group 3, IDs 12 and 4
      // come before ID 1. Sorting makes the comparison independent of the index.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
      EXPECT_EQ(Table->RecordCount(), static_cast<int32_t>(expected.size()));
      EXPECT_EQ(Table->FilterRecordCount(), static_cast<int32_t>(expected.size()));
    }
  }
  // Switched off, every record shows again.
  Table->SetFiltered(false);
  EXPECT_EQ(Scan().size(), Folders().size());
}

TEST_F(DataSetFilters, FilterRecordCountsSetting) {
  Refilter("\"Folder Number\" = 3");
  const int32_t filtered = static_cast<int32_t>(Query("folder = 3").size());
  EXPECT_EQ(Table->RecordCount(), filtered);
  // RecordCount goes from the 4 filtered records to all 12, while FilterRecordCount stays at 4.
  // The data set reports itself as sequenced only while the setting is off.
  EngineInstance().SetFilterRecordCounts(false);
  EXPECT_EQ(Table->RecordCount(), static_cast<int32_t>(Folders().size()));
  EXPECT_EQ(Table->FilterRecordCount(), filtered);
  EXPECT_TRUE(Table->IsSequenced());
  // The setting belongs to the engine instance, not to this table, so it is switched on again
  // here. The checks above are EXPECTs, which do not leave the function, so a failed one does not
  // skip this line.
  EngineInstance().SetFilterRecordCounts(true);
  EXPECT_FALSE(Table->IsSequenced());
}

TEST_F(DataSetFilters, NewTextOnFilteredGoesFirstOnUnfilteredIsStored) {
  Refilter("\"Folder Number\" = 3");
  // The last record of folder 3 is ID 10, which is also in group 2. It would still be visible
  // under the new filter, so landing on ID 2 shows that the table moves to the first record and
  // does not just keep a matching one.
  Table->Last();
  Events.clear();
  Table->SetFilter("\"Group Number\" = 2");
  EXPECT_EQ(Events, "BA");
  EXPECT_EQ(ID(), Query("grp = 2")[0]);
  EXPECT_EQ(Scan(), Query("grp = 2"));
  // Options of a filtered data set refilter too.
  Table->SetFilter("\"Name\" = 'INBOX'");
  // No name is spelled "INBOX", so the exact comparison finds nothing; ignoring case, the same
  // text selects IDs 2 and 3.
  EXPECT_TRUE(Scan().empty());
  Table->SetFilterOptions(kCase);
  EXPECT_EQ(Scan(), Query("name = 'inbox' COLLATE NOCASE"));
  // Unfiltered: only stored, the record stays.
  Table->SetFiltered(false);
  Table->Last();
  const int32_t last = ID();
  Events.clear();
  Table->SetFilter("\"Folder Number\" = 1");
  EXPECT_EQ(Events, "");
  EXPECT_EQ(ID(), last);
  EXPECT_EQ(Table->Filter(), "\"Folder Number\" = 1");
  EXPECT_EQ(Scan().size(), Folders().size());
  // The text stored above takes effect only here and leaves IDs 2 and 12.
  Table->SetFiltered(true);
  EXPECT_EQ(Scan(), Query("folder = 1"));
}

TEST_F(DataSetFilters, RefusedTextKeepsThePreviousFilter) {
  Refilter("\"Folder Number\" = 3");
  const std::vector<int32_t> three = Query("folder = 3");
  // On a filtered data set: the old filter, text and selection stay.
  EXPECT_NE(MessageOf([&] { Table->SetFilter("\"Nope\" = 1"); }), "");
  EXPECT_EQ(Table->Filter(), "\"Folder Number\" = 3");
  EXPECT_TRUE(Table->Filtered());
  EXPECT_EQ(Scan(), three);
  // Stored on an unfiltered data set, it is refused when switched on: Filtered stays off.
  Table->SetFiltered(false);
  // The comparison lacks its right-hand value, yet storing it raises nothing, because the text is
  // not checked before the filter is switched on.
  Table->SetFilter("\"Folder Number\" = ");
  EXPECT_NE(MessageOf([&] { Table->SetFiltered(true); }), "");
  EXPECT_FALSE(Table->Filtered());
  EXPECT_EQ(Scan().size(), Folders().size());
  EXPECT_EQ(Table->RecordCount(), static_cast<int32_t>(Folders().size()));
  // A closed data set stores it; opening fails and keeps Filtered.
  Table->Close();
  // Raises nothing although the stored text is still the incomplete one: with no cursor open, the
  // check waits for Open.
  Table->SetFiltered(true);
  EXPECT_NE(MessageOf([&] { Table->Open(); }), "");
  EXPECT_FALSE(Table->Active());
  EXPECT_TRUE(Table->Filtered());
  // Filtered is still on from before, so replacing the text is enough for the next Open to succeed
  // and select.
  Table->SetFilter("\"Folder Number\" = 3");
  Table->Open();
  EXPECT_EQ(Scan(), three);
}

TEST_F(DataSetFilters, OpenedFilteredSelectsAtOnce) {
  // The fixture has already opened the table, so it is closed first to let text and switch be set
  // before a cursor exists.
  Table->Close();
  Table->SetFilter("\"Name\" <> 'Favorites'");
  Table->SetFiltered(true);
  Table->Open();
  EXPECT_EQ(Scan(), Query("name <> 'Favorites'"));
  // Closing and opening again makes the filters anew on the new cursor.
  Table->Close();
  Table->Open();
  EXPECT_EQ(Scan(), Query("name <> 'Favorites'"));
}

TEST_F(DataSetFilters, CallbackFilterSelectsWithTheExpression) {
  // A record must pass both the handler and the expression. Folder 3 has IDs 1, 3, 6 and 10; this
  // handler turns down group 2 and so removes 10, the next one removes 3 instead.
  Table->SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Group Number")->AsInteger() != 2; });
  EXPECT_EQ(Scan().size(), Folders().size());  // unfiltered: only stored
  Table->SetFilter("\"Folder Number\" = 3");
  Table->SetFiltered(true);
  EXPECT_EQ(Scan(), Query("folder = 3 AND grp <> 2"));
  // A new handler on a filtered data set refilters; removing it leaves the expression.
  Table->SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Name")->AsString() != "inbox"; });
  EXPECT_EQ(Scan(), Query("folder = 3 AND name <> 'inbox'"));
  Table->SetOnFilterRecord(nullptr);
  EXPECT_EQ(Scan(), Query("folder = 3"));
  // Running the handler must not leave the table in another state than browsing.
  EXPECT_EQ(Table->State(), dsBrowse);
}

TEST_F(DataSetFilters, CallbackFilterRaisingAcceptsUnlessRejectedFirst) {
  std::vector<std::string> shown;
  // An exception from the handler ends up in this sink and does not break off the scan. The sink
  // holds a reference to a local vector, so it must be replaced before the test returns.
  TExceptionSink saved = SetExceptionSink([&](const std::exception& e) { shown.push_back(e.what()); });
  Table->SetOnFilterRecord([](TDataSet& d, bool& accept) {
    const int32_t id = d.FieldByName("ID")->AsInteger();
    // Thrown before accept is assigned, so the record keeps the initial value, true, and is shown.
    if (id == 5) throw EDatabaseError("bad record 5");
    if (id == 6) {
      // Assigned before the throw, and the rejection holds although the handler never finishes.
      accept = false;
      throw EDatabaseError("bad record 6");
    }
    accept = id < 4;
  });
  Table->SetFiltered(true);
  const std::vector<int32_t> ids = Scan();
  // Put back ahead of the checks, since a failing ASSERT returns at once and would leave a sink
  // that refers to a dead vector.
  SetExceptionSink(saved);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 5}));
  ASSERT_FALSE(shown.empty());
  // Searched for, not compared as a whole list, so the test does not fix how often the handler
  // runs for a record.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "bad record 5"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "bad record 6"), shown.end());
  EXPECT_EQ(Table->State(), dsBrowse);
}

TEST_F(DataSetFilters, CallbackFilterWritesStayInItsCopy) {
  // Persistent fields with a calculated one, so that the handler can write its presence byte and value.
  Table->Close();
  for (const char* name : {"ID", "Folder Number", "Group Number"})
    test::AddField<TIntegerField>(*Table, name);
  test::AddField<TStringField>(*Table, "Name", fkData, 20);
  test::AddField<TIntegerField>(*Table, "Twice", fkCalculated);
  // The data set's own value is twice the ID and the handler writes ten times the ID, so a leak
  // shows: ID 3 must read 6 outside the handler, not 30.
  Table->OnCalcFields = [](TDataSet& d) {
    d.FieldByName("Twice")->SetAsInteger(d.FieldByName("ID")->AsInteger() * 2);
  };
  Table->Open();
  std::vector<int32_t> seenTwice;
  Table->SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    d.FieldByName("Twice")->SetAsInteger(d.FieldByName("ID")->AsInteger() * 10);
    seenTwice.push_back(d.FieldByName("Twice")->AsInteger());
    d.FieldByName("Name")->SetAsString("Overwritten");
    // Reading the name back proves that the handler sees its own write; the folder test then
    // leaves the same four records as SQLite.
    accept = d.FieldByName("Name")->AsString() == "Overwritten" &&
             d.FieldByName("Folder Number")->AsInteger() == 3;
  });
  Table->SetFiltered(true);
  EXPECT_EQ(Scan(), Query("folder = 3"));
  ASSERT_FALSE(seenTwice.empty());
  EXPECT_EQ(seenTwice[0] % 10, 0);
  // The records and the calculated values the data set shows are untouched.
  Table->SetFiltered(false);
  std::vector<std::string> names;
  for (Table->First(); !Table->Eof(); Table->Next()) {
    names.push_back(Table->FieldByName("Name")->AsString());
    EXPECT_EQ(Table->FieldByName("Twice")->AsInteger(), ID() * 2);
  }
  std::vector<std::string> expected;
  // No sorting is needed, as the scan runs in record order and the rows are listed in that order.
  for (const TFolder& f : Folders()) expected.push_back(f.Name);
  EXPECT_EQ(names, expected);
}

TEST_F(DataSetFilters, FindRecordSearchesThroughTheFilterText) {
  Table->SetFilter("\"Folder Number\" = 3");
  const std::vector<int32_t> three = Query("folder = 3");
  Events.clear();
  // Uses the filter text although Filtered is off, and does not switch it on.
  EXPECT_TRUE(Table->FindFirst());
  EXPECT_EQ(Events, "BA");
  EXPECT_EQ(ID(), three.front());
  EXPECT_FALSE(Table->Filtered());
  // The data set stays unfiltered: the next record is the next of all.
  Table->Next();
  // ID 2 is in folder 1; a filtered table would have gone to ID 3.
  EXPECT_EQ(ID(), three.front() + 1);
  // Back to ID 1, the starting point for FindNext, which then adds 3, 6 and 10 and fails.
  Table->Prior();
  std::vector<int32_t> found{ID()};
  while (Table->FindNext()) found.push_back(ID());
  EXPECT_FALSE(Table->Found());
  EXPECT_EQ(found, three);
  EXPECT_EQ(ID(), three.back());  // not found: the record stays
  EXPECT_TRUE(Table->FindLast());
  EXPECT_EQ(ID(), three.back());
  EXPECT_TRUE(Table->FindPrior());
  // From ID 10 the previous match is ID 6.
  EXPECT_EQ(ID(), three[three.size() - 2]);
  EXPECT_EQ(Table->RecordCount(), static_cast<int32_t>(Folders().size()));
  EXPECT_EQ(Table->FilterRecordCount(), static_cast<int32_t>(Folders().size()));
  // Nothing matches: before-scroll only.
  Table->SetFilter("\"Folder Number\" = 99");
  Table->First();
  Events.clear();
  EXPECT_FALSE(Table->FindFirst());
  EXPECT_EQ(Events, "B");
  EXPECT_EQ(ID(), 1);
  // A filtered data set searches its own set.
  Refilter("\"Group Number\" = 1");
  Table->SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Folder Number")->AsInteger() != 3; });
  EXPECT_TRUE(Table->FindFirst());
  EXPECT_EQ(ID(), Query("grp = 1 AND folder <> 3")[0]);
}

TEST_F(DataSetFilters, LocateWithCallbackFilterActive) {
  // Leaves IDs 1, 3, 7 and 11. "Inbox" is ID 2 and "Smith" ID 5, both in group 2: they exist in
  // the table but must not be found.
  Table->SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Group Number")->AsInteger() == 1; });
  Table->SetFiltered(true);
  // Inside the set: found; outside it: not found, the record kept.
  EXPECT_TRUE(Table->Locate("Name", "inbox", 0));
  EXPECT_EQ(ID(), 3);
  EXPECT_FALSE(Table->Locate("Name", "Inbox", 0));
  EXPECT_EQ(ID(), 3);
  // IDs 1 and 10 both match folder 3 and "Favorites", but 10 is outside the set.
  EXPECT_TRUE(Table->Locate("Folder Number;Name", Variant::FromArray({3, "Favorites"}), 0));
  EXPECT_EQ(ID(), 1);
  EXPECT_EQ(Table->Lookup("Name", "SMALL", "ID").AsInteger(), 11);
  EXPECT_TRUE(Table->Lookup("Name", "Smith", "ID").IsNull());
  EXPECT_EQ(Table->State(), dsBrowse);
  EXPECT_EQ(Scan(), Query("grp = 1"));
}

TEST_F(DataSetFilters, OptimizeLevelAndExecutionTime) {
  EXPECT_EQ(Table->FilterOptimizeLevel(), foNone);
  uint32_t ticks = 1000;
  // Each reading is 5 ticks later than the one before, so an activation timed by two successive
  // readings takes 5 ticks, reported as 0.005.
  Table->Handle()->SetFilterTickSource([&] { return ticks += 5; });
  struct TCase {
    std::string Text;
    TFilterOptimizeLevel Level;
  };
  // The level follows from the index: "Folder Number" is the key of "ByNumber", "Name" has no
  // index, and joining the two by AND can use the index for one half only.
  const TCase cases[] = {
      {"\"Folder Number\" = 3", foFull},
      {"\"Name\" = 'Inbox'", foNone},
      {"\"Folder Number\" = 3 AND \"Name\" = 'Inbox'", foPartial},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Refilter(c.Text);
    EXPECT_EQ(Table->FilterOptimizeLevel(), c.Level);
    EXPECT_DOUBLE_EQ(Table->FilterExecutionTime(), 0.005);
  }
  // Both filters activated: both times.
  Table->SetFiltered(false);
  Table->SetOnFilterRecord([](TDataSet&, bool& accept) { accept = true; });
  Table->SetFiltered(true);
  // The expression of the last case and the callback add 0.005 each.
  EXPECT_DOUBLE_EQ(Table->FilterExecutionTime(), 0.010);
  Table->Close();
  EXPECT_EQ(MessageOf([&] { Table->FilterOptimizeLevel(); }),
            "Cannot perform this operation on a closed dataset");
}

// The using declarations give the three methods public access here, so the test can call each step
// by itself and look at the state in between.
class TFilterSavingTable : public TNORVEXTable {
 public:
  TFilterSavingTable() : TNORVEXTable(nullptr) {}
  using TNORVEXTable::ClearRangeAndFilterData;
  using TNORVEXTable::RestoreRangeAndFilterData;
  using TNORVEXTable::SaveRangeAndFilterData;
};

TEST_F(DataSetFilters, FilterStateSavedClearedAndRestored) {
  // A second table object on the folder table the fixture has filled; the fixture's own Table
  // stays open beside it.
  TFilterSavingTable table;
  table.SetDatabaseName(Env.Dir.Path());
  table.SetTableName("folders");
  table.Open();
  table.SetFilter("\"Folder Number\" = 3");
  table.SetFilterOptions(kCase);
  table.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Group Number")->AsInteger() == 1; });
  table.SetFiltered(true);
  // IDs 1 and 3, a result that needs both the expression and the callback.
  const std::vector<int32_t> expected = Query("folder = 3 AND grp = 1");
  auto scan = [&] {
    std::vector<int32_t> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ID")->AsInteger());
    return ids;
  };
  EXPECT_EQ(scan(), expected);
  // Saving empties the properties and leaves the cursor's filters alone.
  table.SaveRangeAndFilterData();
  EXPECT_FALSE(table.Filtered());
  EXPECT_EQ(table.Filter(), "");
  EXPECT_EQ(table.FilterOptions(), 0);
  EXPECT_EQ(scan(), expected);
  // Clearing goes through the setters of an unfiltered data set: the saved filters stay in the cursor.
  table.ClearRangeAndFilterData();
  EXPECT_FALSE(static_cast<bool>(table.OnFilterRecord()));
  // Text, options, handler and the Filtered switch must all come back, not just the selection,
  // which was never lost.
  table.RestoreRangeAndFilterData();
  EXPECT_TRUE(table.Filtered());
  EXPECT_EQ(table.Filter(), "\"Folder Number\" = 3");
  EXPECT_EQ(table.FilterOptions(), kCase);
  EXPECT_TRUE(static_cast<bool>(table.OnFilterRecord()));
  EXPECT_EQ(scan(), expected);
  // The restored handles are the live ones: switching off and on again works on them.
  table.SetFiltered(false);
  EXPECT_EQ(scan().size(), Folders().size());
  table.SetFiltered(true);
  EXPECT_EQ(scan(), expected);
}

}  // namespace
}  // namespace norvex
