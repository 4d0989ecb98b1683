/*
 * Exercises a Qt table model that shows a data set's records as rows, run against a data set held
 * in memory. The usual path is to give the model its column entries, attach a data source and open
 * the data set, then read cells as a view would. Reads bring rows in by blocks into a bounded
 * cache while the data set's current record stays put. The other direction is covered too:
 * changing the current row moves the record, and leaving an edited row posts it.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <string>
#include <vector>

#include "hq/ui/data_set_model.h"
#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TextForm;
using testing::TMemDataSet;

// Row r holds code r + 1, because rows count from 0 and codes from 1. Data is declared before
// Source, so the source is destroyed while the data set it points at still exists.
struct TStores {
  explicit TStores(int rows) : Data({{"Code", ftInteger}, {"Name", ftString, 20}}), Source(nullptr) {
    for (int i = 1; i <= rows; ++i) Data.AddRow({IntForm(i), TextForm("Store " + std::to_string(i), 20)});
    Source.SetDataSet(&Data);
  }
  TMemDataSet Data;
  TDataSource Source;
};

TEST(DataSetModel, ColumnsComeFromTheGridsList) {
  TStores stores(2);
  TDataSetModel model;
  // The second entry names a field the data set lacks. Its column still counts and keeps its
  // place, so Code stays at column 2 and the missing one shows blank text.
  model.SetColumns({"Name\t20\tStore Name", "Missing\t6\tGone", "Code\t6\tCode"});
  model.SetDataSource(&stores.Source);
  EXPECT_EQ(model.rowCount(), 0);  // closed
  stores.Data.Open();
  ASSERT_EQ(model.columnCount(), 3);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Store Name");
  EXPECT_EQ(model.index(1, 0).data().toString(), "Store 2");
  EXPECT_EQ(model.index(1, 1).data().toString(), "");
  EXPECT_EQ(model.index(1, 2).data().toString(), "2");
  stores.Data.Close();
  EXPECT_EQ(model.rowCount(), 0);
}

// Reads a cell's display text by the same calls a view makes. A read can load a block, so calling
// this may change CachedRows().
std::string Cell(TDataSetModel& model, int row, int column = 0) {
  return model.index(row, column).data().toString().toStdString();
}

TEST(DataSetModel, ARowIsReadWithItsBlockWhenTheViewAsksForIt) {
  TStores stores(5000);
  TDataSetModel model;
  model.SetBlockSize(40);
  model.SetColumns({"Code\t6\tCode"});
  model.SetDataSource(&stores.Source);
  stores.Data.FetchCount = 0;
  stores.Data.Open();
  EXPECT_EQ(model.rowCount(), 5000);  // the grid is sized from the record count
  EXPECT_EQ(model.CachedRows(), 0);
  EXPECT_LT(stores.Data.FetchCount, 100);  // nothing but the data set's own window
  // With blocks starting at multiples of 40, row 4321 lies in rows 4320 to 4359, so row 4320 costs
  // nothing afterwards. Rows 4999 and 0 then add 4960 to 4999 and 0 to 39, which makes 120.
  EXPECT_EQ(Cell(model, 4321), "4322");
  EXPECT_EQ(model.CachedRows(), 40);
  EXPECT_EQ(Cell(model, 4320), "4321");  // the same block: nothing more is read
  EXPECT_EQ(model.CachedRows(), 40);
  EXPECT_EQ(Cell(model, 4999), "5000");
  EXPECT_EQ(Cell(model, 0), "1");
  EXPECT_EQ(model.CachedRows(), 120);
  // The data set stays on the record it was on while the model reads.
  EXPECT_EQ(stores.Data.FieldByName("Code")->AsString(), "1");
  EXPECT_EQ(model.RowFieldText(2500, "Code"), "2501");
  EXPECT_EQ(stores.Data.FieldByName("Code")->AsString(), "1");
}

TEST(DataSetModel, AWalkFromTheFirstRowToTheLastHoldsAtMostTheCache) {
  TStores stores(3000);
  TDataSetModel model;
  model.SetBlockSize(25);
  // 200 rows is eight blocks of 25, far below the 3000 rows walked, so blocks must be dropped on
  // the way.
  model.SetCacheRows(200);
  model.SetColumns({"Code\t6\tCode", "Name\t20\tName"});
  model.SetDataSource(&stores.Source);
  stores.Data.Open();
  int most = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    ASSERT_EQ(Cell(model, row), std::to_string(row + 1));
    ASSERT_EQ(Cell(model, row, 1), "Store " + std::to_string(row + 1));
    most = std::max(most, model.CachedRows());
  }
  // Equality checks both sides: the cache fills up to its limit and does not pass it at any step.
  EXPECT_EQ(most, 200);
  // Back at the top: the dropped rows are read again, the same as before.
  for (int row = 0; row < 60; ++row) ASSERT_EQ(Cell(model, row), std::to_string(row + 1));
  EXPECT_LE(model.CachedRows(), 200);
}

TEST(DataSetModel, ReadingRowsNeverEndsAnEdit) {
  TStores stores(10);
  TDataSetModel model;
  model.SetBlockSize(4);
  model.SetColumns({"Name\t20\tName"});
  model.SetDataSource(&stores.Source);
  stores.Data.Open();
  stores.Data.Edit();
  stores.Data.FieldByName("Name")->SetAsString("Half typed");
  // Row 7 is outside the edited row's block of 4, so showing it needs a read, and moving the data
  // set for that would end the edit. The blank must not be remembered: the same cell reads "Store
  // 8" after the cancel.
  EXPECT_EQ(Cell(model, 7), "");  // the view scrolled while the record is being edited
  EXPECT_EQ(stores.Data.State(), dsEdit);
  EXPECT_EQ(stores.Data.FieldByName("Name")->AsString(), "Half typed");
  stores.Data.Cancel();
  EXPECT_EQ(stores.Data.FieldByName("Name")->AsString(), "Store 1");
  EXPECT_EQ(Cell(model, 7), "Store 8");
}

TEST(DataSetModel, TheCurrentRowAndTheCurrentRecordFollowEachOther) {
  TStores stores(3000);
  TDataSetModel model;
  model.SetBlockSize(4);
  model.SetColumns({"Code\t6\tCode"});
  std::vector<int> rows;
  model.OnCurrentRowChanged = [&](int row) { rows.push_back(row); };
  model.SetDataSource(&stores.Source);
  stores.Data.Open();
  EXPECT_EQ(model.CurrentRow(), 0);
  model.SetCurrentRow(2);
  EXPECT_EQ(stores.Data.FieldByName("Code")->AsString(), "3");
  stores.Data.Next();
  EXPECT_EQ(model.CurrentRow(), 3);
  stores.Data.MoveBy(2000);  // far from any row read: its row is known at once
  EXPECT_EQ(model.CurrentRow(), 2003);
  stores.Data.Prior();
  EXPECT_EQ(model.CurrentRow(), 2002);
  model.SetCurrentRow(2999);  // the last row is the data set's last record
  EXPECT_EQ(stores.Data.FieldByName("Code")->AsString(), "3000");
  EXPECT_TRUE(stores.Data.Eof());
  model.SetCurrentRow(1500);
  EXPECT_EQ(stores.Data.FieldByName("Code")->AsString(), "1501");
  // One entry for each move, starting with the row 0 reported on opening. SetCurrentRow moves the
  // data set, and hearing of that move must not report the row twice.
  EXPECT_EQ(rows, (std::vector<int>{0, 2, 3, 2003, 2002, 2999, 1500}));
  EXPECT_EQ(model.CachedRows(), 0);  // following the record reads no rows
}

TEST(DataSetModel, TheSortColumnsTitleShowsItsDirection) {
  TStores stores(1);
  TDataSetModel model;
  model.SetColumns({"Code\t6\tCode", "Name\t20\tName"});
  // Each pixmap is a single colour, so one pixel is enough to tell which icon came back. QPixmap
  // needs a QGuiApplication to exist by now.
  QPixmap up(4, 4), down(4, 4);
  up.fill(Qt::red);
  down.fill(Qt::blue);
  model.SetSortImages(QIcon(up), QIcon(down));
  model.SetDataSource(&stores.Source);
  stores.Data.Open();
  struct Case { const char* field; bool ascending; int code, name; };
  // SortImage gives -1 for no mark, 0 for ascending and 1 for descending. The field name matches
  // without regard to case, and an empty name or one without a column marks nothing.
  const Case cases[] = {{"", true, -1, -1}, {"name", true, -1, 0}, {"Name", false, -1, 1}, {"Code", true, 0, -1},
                        {"Other", false, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + (c.ascending ? " ASC" : " DESC"));
    model.SetSort(c.field, c.ascending);
    EXPECT_EQ(model.SortImage(0), c.code);
    EXPECT_EQ(model.SortImage(1), c.name);
    const QVariant icon = model.headerData(1, Qt::Horizontal, Qt::DecorationRole);
    EXPECT_EQ(icon.isValid(), c.name >= 0);
    if (c.name >= 0) {
      EXPECT_EQ(icon.value<QIcon>().pixmap(4, 4).toImage().pixelColor(1, 1), c.name == 0 ? QColor(Qt::red) : QColor(Qt::blue));
    }
  }
}

TEST(DataSetModel, RowColoursComeFromTheRowsRecord) {
  TStores stores(3);
  TDataSetModel model;
  model.SetColumns({"Code\t6\tCode"});
  // Fields read in the callback are those of the row being coloured, whichever record is current.
  // Colours left at their defaults come back as invalid variants, so the view uses its own.
  model.OnRowColours = [](TDataSet& data) {
    TDataSetModel::TRowColours colours;
    if (data.FieldByName("Code")->AsString() == "2") colours = {Qt::white, Qt::red};
    return colours;
  };
  model.SetDataSource(&stores.Source);
  stores.Data.Open();
  EXPECT_FALSE(model.index(0, 0).data(Qt::BackgroundRole).isValid());
  EXPECT_EQ(model.index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_EQ(model.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
  EXPECT_FALSE(model.index(2, 0).data(Qt::ForegroundRole).isValid());
}

TEST(DataSetModel, ImportBatchColours) {
  // A default QColor() is invalid and means the rule sets no colour. The last case expects it
  // because the caption belongs to a different list.
  struct Case { const char* caption; const char* status; bool highlighted; QColor text, background; };
  const Case cases[] = {
      {"Import Batch List", "Failed", true, Qt::white, Qt::red},
      {"Import Batch List", "Removed", true, Qt::black, QColor(192, 192, 192)},
      {"Import Batch List", "Done", true, Qt::black, Qt::yellow},
      {"Import Batch List", "Done", false, Qt::black, Qt::white},
      {"Store List", "Failed", true, QColor(), QColor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + " " + c.status);
    const TDataSetModel::TRowColours colours = ImportBatchColours(c.caption, c.status, c.highlighted);
    EXPECT_EQ(colours.Text, c.text);
    EXPECT_EQ(colours.Background, c.background);
  }
}

TEST(DataSetModel, DatesTimesAndBooleansShowInTheirShortForms) {
  TMemDataSet data({{"Opened", ftDateTime}, {"Day", ftDate}, {"At", ftTime}, {"Active", ftBoolean}});
  data.AddRow({"", "", "", ""});
  data.AddRow({"", "", "", ""});
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  data.Open();
  // 2026-03-05 14:30 is day 46086.6041666 of the date-time count (Python: date(2026,3,5) - date(1899,12,30)).
  data.Edit();
  // The whole part counts days and the fraction is the time of day: 14.5 / 24 is about 0.60417,
  // half past two. The At field below gets the fraction alone.
  data.FieldByName("Opened")->SetAsDateTime(46086.0 + 14.5 / 24);
  data.FieldByName("Day")->SetAsDateTime(46086.0);
  data.FieldByName("At")->SetAsDateTime(14.5 / 24);
  data.FieldByName("Active")->SetAsBoolean(true);
  data.Post();
  data.Next();
  data.Edit();
  // False is stored explicitly because a field without a value also shows blank, and a real false
  // has to look the same.
  data.FieldByName("Active")->SetAsBoolean(false);
  data.Post();
  TDataSetModel model;
  model.SetColumns({"Opened\t10\tOpened", "Day\t10\tDay", "At\t8\tAt", "Active\t3\tActive"});
  model.SetDataSource(&source);
  ASSERT_EQ(model.rowCount(), 2);
  struct Case { int row, column; const char* text; };
  const Case cases[] = {{0, 0, "3/5/2026"}, {0, 1, "3/5/2026"}, {0, 2, "2:30 PM"}, {0, 3, "Yes"},
                        {1, 0, ""},         {1, 1, ""},         {1, 2, ""},        {1, 3, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    EXPECT_EQ(model.index(c.row, c.column).data().toString().toStdString(), c.text);
    EXPECT_EQ(model.index(c.row, c.column).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
  }
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST(DataSetModel, AnEditableModelPostsWhenTheRowIsLeft) {
  TStores stores(6);
  TDataSetModel model;
  model.SetColumns({"Code\t6\tCode", "Name\t20\tName", "Gone\t6\tGone"});
  model.SetDataSource(&stores.Source);
  stores.Data.Open();
  // Read only until asked.
  EXPECT_FALSE(model.flags(model.index(2, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.setData(model.index(2, 1), "Renamed"));
  model.SetEditable(true);
  EXPECT_TRUE(model.flags(model.index(2, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(2, 2)) & Qt::ItemIsEditable);  // no such field

  // Row 0 is current here. setData has to make row 2 current before it opens the edit, because the
  // data set edits only its current record.
  ASSERT_TRUE(model.setData(model.index(2, 1), "Renamed"));
  EXPECT_EQ(model.CurrentRow(), 2);
  EXPECT_EQ(stores.Data.State(), dsEdit);
  EXPECT_EQ(model.index(2, 1).data().toString(), "Renamed");
  EXPECT_EQ(model.index(2, 1).data(Qt::EditRole).toString(), "Renamed");
  ASSERT_TRUE(model.setData(model.index(2, 1), "Renamed again"));  // the same row: still one edit
  EXPECT_EQ(model.rowCount(), 6);

  // A failed post keeps the row current and the edit open.
  stores.Data.PostFailures = 1;
  // The post runs before the move, so its exception leaves the model on row 2. PostFailures covers
  // one post, and the next attempt succeeds.
  EXPECT_ANY_THROW(model.SetCurrentRow(4));
  EXPECT_EQ(model.CurrentRow(), 2);
  EXPECT_EQ(stores.Data.State(), dsEdit);

  model.SetCurrentRow(4);
  EXPECT_EQ(stores.Data.State(), dsBrowse);
  EXPECT_EQ(model.CurrentRow(), 4);
  EXPECT_EQ(model.rowCount(), 6);
  EXPECT_EQ(model.index(2, 1).data().toString(), "Renamed again");
  model.SetCurrentRow(2);
  EXPECT_EQ(stores.Data.FieldByName("Name")->AsString(), "Renamed again");
}

}  // namespace
}  // namespace norvex
