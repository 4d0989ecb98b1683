// The shared list window over a long Store table on a real server: the grid reads only the rows in view, and
// what it shows is what reading the whole result shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTableView>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/remote_read_size.h"
#include "engine/components/table_component.h"
#include "engine/cursor/cursor.h"
#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/store_list_test_support.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/list_window.h"
#include "platform/dataset/field.h"

namespace norvex {
namespace {

using Texts = std::vector<std::string>;

// Twice the rows the model may hold, so that a walk through the list must drop rows.
constexpr int kStores = 240;
constexpr int kCacheRows = 120;
// The store that stands current in the refresh test: far enough down that the rows deleted come before it.
constexpr int kFarStore = kStores * 3 / 4;

std::string StoreCode(int number) {
  std::string digits = std::to_string(number);
  return "S" + std::string(5 - std::min<size_t>(5, digits.size()), '0') + digits;
}

class LongStoreListOnServer : public test::HeadOfficeFixture {
 protected:
  static void SetUpTestSuite() {
    HeadOfficeFixture::SetUpTestSuite();
    if (TheServer() == nullptr) return;
    TNORVEXRuntime runtime;
    test::AddStoreFieldRows({
        "'Code', 'Code', 'dtString', 'T', 8, TRUE, TRUE",
        "'Name', 'Name', 'dtString', 'T', 24, TRUE, FALSE",
        "'City', 'City', 'dtString', 'T', 14, TRUE, FALSE",
    });
  }

  void SetUp() override {
    HeadOfficeFixture::SetUp();
    {
      // Names and cities repeat, so sorts on them have ties; names have an index, so their sort reads the table
      // live through it.
      Sql(DataFolder(), "CREATE INDEX \"By Name\" ON \"Store\" (\"Name\")");
      TNORVEXTable stores(nullptr);
      stores.SetDatabaseName(DataFolder());
      stores.SetTableName("Store");
      // Nobody else has the table yet: the rows reach the file when it closes, not one by one.
      stores.SetExclusive(true);
      stores.Open();
      const char* cities[] = {"Leeds", "York", "Cork", "Bath", "Ely", "Hull", "Wells"};
      for (int i = 1; i <= kStores; ++i) {
        stores.Append();
        stores.FieldByName("Code")->SetAsString(StoreCode(i));
        stores.FieldByName("Name")->SetAsString("Store " + std::to_string((i * 37) % 97));
        stores.FieldByName("City")->SetAsString(cities[(i * 5) % 7]);
        stores.Post();
      }
      stores.Close();
    }
    Module = std::make_unique<TDataModuleMain>(Seams());
    ASSERT_TRUE(Module->OpenAppConnection());
    Host = std::make_unique<QWidget>();
    Host->resize(720, 300);
    List = test::MakeStoreList(*Host, *Module);
    List->Model().SetCacheRows(kCacheRows);
    Host->show();
    List->RunQuery("");
    ASSERT_EQ(List->ColumnList().size(), 3u);
  }

  void TearDown() override {
    Host.reset();
    Module.reset();
    HeadOfficeFixture::TearDown();
  }

  // Every row of the list's statement, read whole through a query of its own (live where the list's result is,
  // else a sorted copy): code, name and city.
  Texts WholeResult() { return WholeResult(List->Query().ResultIsLive()); }
  Texts WholeResult(bool live) {
    TNORVEXQuery query(nullptr);
    query.SetRequestLive(live);
    query.SetSessionName(Module->AppDatabase()->SessionName());
    query.SetDatabaseName(Module->AppDatabase()->DatabaseName());
    std::string text;
    for (const std::string& line : List->SQL()) text += line + "\n";
    query.SetSQLText(text);
    query.Open();
    // The rows come a block at a time, as the list reads them.
    UseBlockRemoteReads(query);
    EXPECT_EQ(query.ResultIsLive(), live);
    Texts rows;
    for (query.First(); !query.Eof(); query.Next()) {
      rows.push_back(query.FieldByName("Code")->AsString() + "|" + query.FieldByName("Name")->AsString() + "|" +
                     query.FieldByName("City")->AsString());
    }
    query.Close();
    return rows;
  }

  std::string Shown(int row) {
    TDataSetModel& model = List->Model();
    return model.index(row, 0).data().toString().toStdString() + "|" +
           model.index(row, 1).data().toString().toStdString() + "|" +
           model.index(row, 2).data().toString().toStdString();
  }

  // The grid's rows at the top, in the middle, at the end and around the current row equal the whole result.
  void ExpectTheWholeResult(const char* step) {
    SCOPED_TRACE(step);
    const Texts whole = WholeResult();
    TDataSetModel& model = List->Model();
    ASSERT_EQ(model.rowCount(), static_cast<int>(whole.size()));
    const int n = static_cast<int>(whole.size());
    const int current = std::max(0, model.CurrentRow());
    for (int from : {0, n / 2 - 30, n - 60, current - 30}) {
      for (int row = std::max(0, from); row < std::min(n, from + 60); ++row) {
        ASSERT_EQ(Shown(row), whole[static_cast<size_t>(row)]) << "row " << row;
      }
    }
    EXPECT_LE(model.CachedRows(), kCacheRows);
    if (List->Query().ResultIsLive()) ExpectTheSortedCopysRows(whole);
  }

  // A live result holds the rows of a sorted copy of its statement, in the order of the sort field; rows that
  // tie on it may stand in either order, as the statement orders by that field alone.
  void ExpectTheSortedCopysRows(const Texts& live) {
    const Texts copy = WholeResult(false);
    const std::string& order = List->SQL().back();
    const size_t column = order.find("\"Name\"") != std::string::npos ? 1 : order.find("\"City\"") != std::string::npos ? 2 : 0;
    auto sortKeys = [&](const Texts& rows) {
      Texts keys;
      for (const std::string& row : rows) {
        size_t from = 0;
        for (size_t i = 0; i < column; ++i) from = row.find('|', from) + 1;
        keys.push_back(row.substr(from, row.find('|', from) - from));
      }
      return keys;
    };
    EXPECT_EQ(sortKeys(live), sortKeys(copy));
    Texts a = live, b = copy;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }

  // The current record's key is the grid's current row's.
  void ExpectCurrentShown(const std::string& key) {
    EXPECT_EQ(List->GetKeyValue(), key);
    const int row = List->Model().CurrentRow();
    ASSERT_GE(row, 0);
    EXPECT_EQ(List->Grid()->currentIndex().row(), row);
    EXPECT_EQ(Shown(row).substr(0, key.size() + 1), key + "|");
  }

  std::unique_ptr<TDataModuleMain> Module;
  std::unique_ptr<QWidget> Host;
  TformChildList* List = nullptr;
};

TEST_F(LongStoreListOnServer, TheGridShowsTheWholeResultReadingOnlyWhatItShows) {
  // A remote read brings about 64 KiB of records.
  ASSERT_NE(List->Query().Handle(), nullptr);
  EXPECT_EQ(List->Query().RemoteReadSize(), BlockRemoteReadSize(List->Query().Handle()->RecordSize()));
  EXPECT_GT(List->Query().RemoteReadSize(), 50);
  ExpectTheWholeResult("opened");

  // A row in the middle is reached by its record number, not by stepping to it.
  int scrolls = 0;
  List->Query().AfterScroll = [&](TDataSet&) { ++scrolls; };
  List->Model().SetCacheRows(1);
  EXPECT_EQ(List->Model().RowFieldText(kStores / 2, "Code").substr(0, 1), "S");
  EXPECT_EQ(List->Model().index(kStores / 2 + 1, 0).data().toString().isEmpty(), false);
  EXPECT_LT(scrolls, 120);
  List->Query().AfterScroll = nullptr;
  List->Model().SetCacheRows(kCacheRows);

  // A walk from the first row to the last holds no more rows than the cache.
  const Texts whole = WholeResult();
  int most = 0;
  for (int row = 0; row < List->Model().rowCount(); ++row) {
    ASSERT_EQ(Shown(row), whole[static_cast<size_t>(row)]) << "row " << row;
    most = std::max(most, List->Model().CachedRows());
  }
  EXPECT_LE(most, kCacheRows);

  struct TSort {
    int Column;
    bool Live;
  };
  // By name (through its index, live), by name descending (the index read backwards, live), by city (a sorted
  // copy): ties in each.
  for (const TSort sort : {TSort{1, true}, TSort{1, true}, TSort{2, false}}) {
    List->TitleClicked(sort.Column);
    EXPECT_EQ(List->Query().ResultIsLive(), sort.Live);
    EXPECT_TRUE(List->Query().IsSequenced());
    ExpectTheWholeResult(List->SQL().back().c_str());
  }
  List->SetFindActive(true);
  List->SetFindFieldName("Name");
  List->SetFindText("store 1");
  List->FindNow();
  ExpectTheWholeResult("found");
  List->SetFindActive(false);
  ExpectTheWholeResult("find closed");
}

TEST_F(LongStoreListOnServer, ARefreshShowsTheCurrentRecordWhereverItLies) {
  List->TitleClicked(0);  // by code
  const std::string far = StoreCode(kFarStore);
  List->RefreshTheQuery(far);
  ExpectCurrentShown(far);
  EXPECT_EQ(List->Model().CurrentRow(), kFarStore - 1);

  // Another session inserts and deletes rows: the open result stays as it was read, a refresh shows the
  // changes and keeps the current record.
  const Texts before = WholeResult();
  for (int i = 1; i <= 40; ++i) {
    Sql(DataFolder(), "INSERT INTO \"Store\" (\"Code\", \"Name\", \"City\") VALUES ('A" + std::to_string(1000 + i) +
                          "', 'Added', 'Ely')");
  }
  Sql(DataFolder(), "DELETE FROM \"Store\" WHERE \"Code\" >= 'S00100' AND \"Code\" < 'S00130'");
  for (int row : {0, kStores / 2, kStores - 1}) EXPECT_EQ(Shown(row), before[static_cast<size_t>(row)]);
  List->RefreshTheQuery("");
  ExpectCurrentShown(far);
  EXPECT_EQ(List->Model().CurrentRow(), kFarStore - 1 + 40 - 30);
  ExpectTheWholeResult("refreshed after another session's changes");

  // Sorted by name, the list reads the table live through the name's index, forwards and then backwards: the
  // rows another session adds and deletes come in with each refresh, and the current record stays current
  // wherever the changes move it.
  List->TitleClicked(1);
  ASSERT_TRUE(List->Query().ResultIsLive());
  ExpectCurrentShown(far);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 3) {
      List->TitleClicked(1);  // descending
      ASSERT_TRUE(List->Query().ResultIsLive());
      ExpectCurrentShown(far);
    }
    for (int i = 1; i <= 12; ++i) {
      Sql(DataFolder(), "INSERT INTO \"Store\" (\"Code\", \"Name\", \"City\") VALUES ('B" +
                            std::to_string(100 * round + i) + "', 'Store " + std::to_string((i * 13) % 97) +
                            "', 'Ely')");
    }
    Sql(DataFolder(), "DELETE FROM \"Store\" WHERE \"Name\" = 'Store " + std::to_string(round * 11) +
                          "' AND \"Code\" <> '" + far + "'");
    List->RefreshTheQuery("");
    ExpectCurrentShown(far);
    ExpectTheWholeResult("live, refreshed after another session's changes");
  }
  List->TitleClicked(0);  // by code again

  // A sort keeps the record; so does a refresh after another session moved the record to another city, where
  // the sorted copy no longer has it among the rows of its old city; the record gone lands on the first row.
  List->TitleClicked(2);
  ExpectCurrentShown(far);
  ExpectTheWholeResult("sorted by city");
  Sql(DataFolder(), "UPDATE \"Store\" SET \"City\" = 'Aberdeen' WHERE \"Code\" = '" + far + "'");
  List->RefreshTheQuery("");
  ExpectCurrentShown(far);
  EXPECT_EQ(List->Model().CurrentRow(), 0);
  List->Model().SetCurrentRow(kStores / 2);
  const std::string middle = List->GetKeyValue();
  List->RefreshTheQuery("");
  ExpectCurrentShown(middle);
  EXPECT_EQ(List->Model().CurrentRow(), kStores / 2);
  List->RefreshTheQuery(far);
  ExpectCurrentShown(far);
  Sql(DataFolder(), "DELETE FROM \"Store\" WHERE \"Code\" = '" + far + "'");
  List->RefreshTheQuery("");
  EXPECT_EQ(List->Model().CurrentRow(), 0);
  ExpectCurrentShown(WholeResult().front().substr(0, WholeResult().front().find('|')));

  // Ctrl+End is the query's last record, Ctrl+Home its first.
  List->Grid()->setFocus();
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QApplication::sendEvent(List->Grid(), &end);
  const Texts whole = WholeResult();
  EXPECT_EQ(List->Model().CurrentRow(), static_cast<int>(whole.size()) - 1);
  ExpectCurrentShown(whole.back().substr(0, whole.back().find('|')));
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
  QApplication::sendEvent(List->Grid(), &home);
  ExpectCurrentShown(whole.front().substr(0, whole.front().find('|')));
  List->GoToLast();
  ExpectCurrentShown(whole.back().substr(0, whole.back().find('|')));
}

}  // namespace
}  // namespace norvex
