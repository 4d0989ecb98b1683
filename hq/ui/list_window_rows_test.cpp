// The rows a list window shows, read a block at a time around the rows in view by record number: at the top,
// the middle and the end of the list they are the rows of its statement read whole, in the same order, whether
// the sort is read live through an index or from a sorted copy; and a live result holds the rows a sorted copy
// of the same statement holds, in the order its ORDER BY gives.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/session.h"
#include "hq/ui/list_window_test_support.h"
#include "platform/dataset/field.h"

namespace norvex {
namespace {

using RowTexts = std::vector<std::string>;

class ListWindowRows : public test::ListWindowFixture {
 protected:
  // Orders: Code (the primary key), Name (repeating values, with an index), City (repeating, no index), Qty
  // (with an index); 9 rows doubled five times into 288, the codes of each copy in another order than the
  // names and than the order the rows were added in, so that ties on a name fall in a different order by code
  // and by arrival.
  void MakeOrders() {
    App->Execute("CREATE TABLE \"Orders\" (\"Code\" INTEGER, \"Name\" VARCHAR(20), \"City\" VARCHAR(20),"
                 " \"Qty\" INTEGER, PRIMARY KEY (\"Code\"))");
    App->Execute("CREATE INDEX \"ByName\" ON \"Orders\" (\"Name\")");
    App->Execute("CREATE INDEX \"ByQty\" ON \"Orders\" (\"Qty\")");
    const char* rows[] = {"5, 'bolt', 'Leeds', 40", "2, 'Bolt', 'York', 7", "9, 'axle', 'Cork', 40",
                          "1, 'nut', 'Bath', 3",    "7, 'gear', 'Leeds', 12", "3, 'cam', 'York', 99",
                          "8, 'pin', 'Cork', 7",    "4, 'hub', 'Bath', 51",  "6, 'Zed', 'Leeds', 0"};
    for (const char* row : rows) App->Execute(std::string("INSERT INTO \"Orders\" VALUES (") + row + ")");
    for (int rows = 9; rows < kRows; rows *= 2) {
      App->Execute("INSERT INTO \"Orders\" SELECT " + std::to_string(2 * rows + 1) + " - \"Code\", \"Name\", \"City\","
                   " \"Qty\" + " + std::to_string(rows % 13) + " FROM \"Orders\"");
    }
    // Freed records are used again by later rows: arrival and physical order part too.
    App->Execute("DELETE FROM \"Orders\" WHERE \"Code\" BETWEEN 100 AND 130");
    App->Execute("INSERT INTO \"Orders\" SELECT \"Code\" + 1000, \"Name\", 'Ely', \"Qty\" FROM \"Orders\""
                 " WHERE \"Code\" BETWEEN 200 AND 240");
    AddField("Orders", "Code", "Code", "dtInteger", 8, true, true);
    AddField("Orders", "Name", "Name", "dtString", 20, true, false);
    AddField("Orders", "City", "City", "dtString", 20, true, false);
    AddField("Orders", "Qty", "Qty", "dtInteger", 6, true, false);
  }
  static constexpr int kRows = 288;

  TformChildList& OrdersList() {
    TformChildList& list = MakeList("Orders", "Orders");
    list.SetCenterNameField("Name");
    list.Model().SetCacheRows(120);
    list.show();
    list.RunQuery("");
    return list;
  }

  // The list's statement read whole from the first row to the last, live as the list reads it or as a copy.
  RowTexts Whole(TformChildList& list, bool live) {
    TNORVEXQuery query(nullptr);
    query.SetSessionName(list.Query().SessionName());
    query.SetDatabaseName(list.Query().DatabaseName());
    query.SetRequestLive(live);
    std::string text;
    for (const std::string& line : list.SQL()) text += line + "\n";
    query.SetSQLText(text);
    query.Open();
    EXPECT_EQ(query.ResultIsLive(), live);
    RowTexts rows;
    for (query.First(); !query.Eof(); query.Next()) rows.push_back(Row(query));
    return rows;
  }

  static std::string Row(TDataSet& data) {
    return data.FieldByName("Code")->AsString() + "|" + data.FieldByName("Name")->AsString() + "|" +
           data.FieldByName("City")->AsString() + "|" + data.FieldByName("Qty")->AsString();
  }

  // The model's rows at the top, the middle and the end, each compared with the whole result read in the
  // list's own way; and that result holds the rows of a sorted copy, in the order of the sort column (ties
  // may stand in either order: the statement orders by that column alone).
  void ExpectSameRows(TformChildList& list, const std::string& step, int sortColumn) {
    SCOPED_TRACE(step);
    const RowTexts whole = Whole(list, list.Query().ResultIsLive());
    TDataSetModel& model = list.Model();
    ASSERT_EQ(model.rowCount(), static_cast<int>(whole.size()));
    const int count = model.rowCount();
    for (int start : {0, count / 2 - 30, count - 60}) {
      for (int row = std::max(0, start); row < std::min(count, start + 60); ++row) {
        std::string seen;
        for (int column = 0; column < 4; ++column) {
          seen += (column > 0 ? "|" : "") + model.index(row, column).data().toString().toStdString();
        }
        ASSERT_EQ(seen, whole[static_cast<size_t>(row)]) << "row " << row;
      }
    }
    EXPECT_LE(model.CachedRows(), model.CacheRows());
    if (!list.Query().ResultIsLive()) return;
    const RowTexts copy = Whole(list, false);
    auto sortKeys = [&](const RowTexts& rows) {
      RowTexts keys;
      for (const std::string& row : rows) {
        size_t from = 0;
        for (int column = 0; column < sortColumn; ++column) from = row.find('|', from) + 1;
        keys.push_back(row.substr(from, row.find('|', from) - from));
      }
      return keys;
    };
    EXPECT_EQ(sortKeys(whole), sortKeys(copy));
    RowTexts a = whole, b = copy;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
};

// Each sort by a title click, as the list reads it: through the index where one gives the order, read
// forwards or backwards (a live result, positioned by record number), else a sorted copy.
TEST_F(ListWindowRows, SortsShowTheStatementsRowsAndUseAnIndexWhereOneFits) {
  MakeOrders();
  TformChildList& list = OrdersList();
  struct TCase {
    int Column;
    const char* Field;
    bool Ascending;
    bool Live;
  };
  const TCase cases[] = {
      {1, "", true, true},       // the first run sorts by the name field: through its index
      {2, "City", true, false},   // no index
      {3, "Qty", true, true},     // an index on a number
      {3, "Qty", false, true},    // descending: the ascending index read backwards
      {0, "Code", true, true},    // the primary index
      {1, "Name", true, true},
  };
  bool first = true;
  for (const TCase& c : cases) {
    if (!first) list.TitleClicked(c.Column);
    first = false;
    ASSERT_EQ(list.SortField(), c.Field);
    ASSERT_EQ(list.AscendingSort(), c.Ascending);
    EXPECT_EQ(list.Query().ResultIsLive(), c.Live) << c.Field;
    EXPECT_EQ(list.Query().IsSequenced(), true) << c.Field;
    ExpectSameRows(list, std::string("sorted by ") + c.Field, c.Column);
  }
  // A filtered list reads a sorted copy; closing the find reads through the index again.
  list.SetFindActive(true);
  list.SetFindFieldName("City");
  list.SetFindText("or");
  list.FindNow();
  EXPECT_FALSE(list.Query().ResultIsLive());
  ExpectSameRows(list, "found", 1);
  list.SetFindActive(false);
  EXPECT_TRUE(list.Query().ResultIsLive());
  ExpectSameRows(list, "find closed", 1);

  // Another session inserts and deletes rows, between refreshes of the list as after a dialog: each refresh
  // shows the table as it stands and stays on its record, wherever it lies.
  TNORVEXSession session(nullptr);
  session.SetSessionName("OtherSession");
  session.Open();
  std::unique_ptr<TNORVEXDatabase> other = MakeDatabase("OtherApp", "app");
  other->SetSessionName("OtherSession");
  const std::string kept = " AND \"Code\" NOT IN (150, 1220, 2)";
  int round = 0;
  for (const std::string key : {"150", "1220", "2"}) {
    list.RefreshTheQuery(key);
    ++round;
    const std::string added = std::to_string(10000 * round);
    const std::string changes[] = {
        round % 2 == 1
            ? "INSERT INTO \"Orders\" SELECT \"Code\" + " + added + ", 'axle', \"City\", \"Qty\" FROM \"Orders\""
              " WHERE \"Qty\" < 9 AND \"Code\" < 10000"
            : "INSERT INTO \"Orders\" SELECT \"Code\" + " + added + ", 'zz', \"City\", \"Qty\" FROM \"Orders\""
              " WHERE \"Code\" < 60",
        round % 2 == 1 ? "DELETE FROM \"Orders\" WHERE \"Qty\" = " + std::to_string(38 + round) + kept
                       : "DELETE FROM \"Orders\" WHERE \"Name\" = 'axle' AND \"Code\" < 500" + kept,
    };
    for (const std::string& change : changes) {
      other->Execute(change);
      list.RefreshTheQuery("");
      EXPECT_TRUE(list.Query().ResultIsLive());
      ExpectSameRows(list, "after " + change, 1);
      EXPECT_EQ(list.GetKeyValue(), key);
      ASSERT_GE(list.Model().CurrentRow(), 0);
      EXPECT_EQ(list.Model().RowFieldText(list.Model().CurrentRow(), "Code"), key);
    }
  }
}

}  // namespace
}  // namespace norvex
