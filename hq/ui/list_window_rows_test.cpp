// The rows a list window shows, read a block at a time around the rows in view, against the oracle of the same
// statement read whole in a sorted copy: the same rows in the same order at the top, the middle and the end of
// the list, whether the sort is read through an index or from a sorted copy.
#include <gtest/gtest.h>

#include <QApplication>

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
  // Orders: Code (a key), Name (repeating values, with an index), City (repeating, no index), Qty (with an
  // index); 9 rows doubled six times into 576, the codes of each copy in another order than the names.
  void MakeOrders() {
    App->Execute("CREATE TABLE \"Orders\" (\"Code\" INTEGER, \"Name\" VARCHAR(20), \"City\" VARCHAR(20), \"Qty\" INTEGER)");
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
    AddField("Orders", "Code", "Code", "dtInteger", 8, true, true);
    AddField("Orders", "Name", "Name", "dtString", 20, true, false);
    AddField("Orders", "City", "City", "dtString", 20, true, false);
    AddField("Orders", "Qty", "Qty", "dtInteger", 6, true, false);
  }
  static constexpr int kRows = 576;

  TformChildList& OrdersList() {
    TformChildList& list = MakeList("Orders", "Orders");
    list.SetCenterNameField("Name");
    list.show();
    list.RunQuery("");
    return list;
  }

  // The oracle: the list's statement run as a sorted copy and read from the first row to the last.
  RowTexts Whole(TformChildList& list) {
    TNORVEXQuery query(nullptr);
    query.SetSessionName(list.Query().SessionName());
    query.SetDatabaseName(list.Query().DatabaseName());
    query.SetRequestLive(false);
    std::string text;
    for (const std::string& line : list.SQL()) text += line + "\n";
    query.SetSQLText(text);
    query.Open();
    RowTexts rows;
    for (query.First(); !query.Eof(); query.Next()) rows.push_back(Row(query));
    return rows;
  }

  static std::string Row(TDataSet& data) {
    return data.FieldByName("Code")->AsString() + "|" + data.FieldByName("Name")->AsString() + "|" +
           data.FieldByName("City")->AsString() + "|" + data.FieldByName("Qty")->AsString();
  }

  // The model's rows at the top, the middle and the end, each compared with the oracle's.
  void ExpectSameRows(TformChildList& list, const std::string& step) {
    const RowTexts whole = Whole(list);
    TDataSetModel& model = list.Model();
    ASSERT_EQ(model.rowCount(), static_cast<int>(whole.size())) << step;
    const int count = model.rowCount();
    for (int start : {0, count / 2 - 30, count - 60}) {
      for (int row = std::max(0, start); row < std::min(count, start + 60); ++row) {
        std::string seen;
        for (int column = 0; column < 4; ++column) {
          seen += (column > 0 ? "|" : "") + model.index(row, column).data().toString().toStdString();
        }
        ASSERT_EQ(seen, whole[static_cast<size_t>(row)]) << step << ", row " << row;
      }
    }
  }
};

// Each sort by a title click, as the list reads it: through the index where one gives the order (a live
// result), else a sorted copy; either way the rows of the sorted copy in its order.
TEST_F(ListWindowRows, SortsShowTheSortedCopysRowsAndUseAnIndexWhereOneFits) {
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
      {3, "Qty", false, false},   // descending: the ascending index does not give the order
      {0, "Code", true, false},
      {1, "Name", true, true},
  };
  bool first = true;
  for (const TCase& c : cases) {
    if (!first) list.TitleClicked(c.Column);
    first = false;
    ASSERT_EQ(list.SortField(), c.Field);
    ASSERT_EQ(list.AscendingSort(), c.Ascending);
    EXPECT_EQ(list.Query().ResultIsLive(), c.Live) << c.Field;
    ExpectSameRows(list, std::string("sorted by ") + c.Field);
  }
  // A filtered list reads a sorted copy; closing the find reads through the index again.
  list.SetFindActive(true);
  list.SetFindFieldName("City");
  list.SetFindText("or");
  list.FindNow();
  EXPECT_FALSE(list.Query().ResultIsLive());
  ExpectSameRows(list, "found");
  list.SetFindActive(false);
  EXPECT_TRUE(list.Query().ResultIsLive());
  ExpectSameRows(list, "find closed");

  // Another session inserts and deletes rows; a refresh of the live result shows them and stays on its record.
  list.RefreshTheQuery("300");
  TNORVEXSession session(nullptr);
  session.SetSessionName("OtherSession");
  session.Open();
  std::unique_ptr<TNORVEXDatabase> other = MakeDatabase("OtherApp", "app");
  other->SetSessionName("OtherSession");
  other->Execute("INSERT INTO \"Orders\" SELECT \"Code\" + 5000, 'axle', \"City\", \"Qty\" FROM \"Orders\" WHERE \"Qty\" < 9");
  other->Execute("DELETE FROM \"Orders\" WHERE \"Qty\" = 40 AND \"Code\" <> 300");
  list.RefreshTheQuery("");
  EXPECT_TRUE(list.Query().ResultIsLive());
  ExpectSameRows(list, "after another session's changes");
  EXPECT_EQ(list.GetKeyValue(), "300");
  EXPECT_EQ(list.Model().RowFieldText(list.Model().CurrentRow(), "Code"), "300");
}

}  // namespace
}  // namespace norvex
