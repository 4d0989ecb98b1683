// The import batch view on a real server.
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <vector>

#include "engine/components/table_component.h"
#include "hq/centres/centre_test_support.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/centres/import_batch_view.h"
#include "hq/ui/data_check_box.h"

namespace norvex {
namespace {

using ImportBatchViewOnServer = test::CentresOnServer;

// Four kinds of bad number, unknown, not numeric, empty and negative, must end the same way: the
// message is shown and Execute returns an empty string.
TEST_F(ImportBatchViewOnServer, AnUnknownNumberFindsNoBatch) {
  StartProgram();
  TDialogScript script;
  for (const char* number : {"999", "abc", "", "-1"}) {
    SCOPED_TRACE(number);
    // The answer is queued before Execute, which waits in the message until it gets one.
    script.Expect("Batch not found!", TDialogAnswer::Ok);
    EXPECT_EQ(ImportBatchView::Execute(Window.get(), number), "");
  }
  // Nothing left pending proves that the message came up for each of the four numbers and not just
  // that the results were empty.
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(ImportBatchViewOnServer, AnEditedAlertIsPostedEvenWhenTheBatchIsCancelled) {
  AddStore("ST1", "Main St");
  // The insert gives no batch number. The test relies on the first row being numbered 1, which the
  // first alert and Execute below refer to.
  Sql(DataFolder(), "INSERT INTO \"ImportBatch\" (\"Store Code\", \"Status\") VALUES ('ST1', 'Imported')");
  Sql(DataFolder(), "INSERT INTO \"AlertMessage\" (\"Import Batch\", \"Location\", \"Type\", \"Description\") VALUES"
                    " (1, 'Till 1', 'Warning', 'Drawer open')");
  // An alert with another batch number, there to show that the grid leaves it out and that posting
  // leaves it unchanged.
  Sql(DataFolder(), "INSERT INTO \"AlertMessage\" (\"Import Batch\", \"Location\", \"Type\", \"Description\") VALUES"
                    " (2, 'Elsewhere', 'Note', 'Not this batch')");
  StartProgram();
  TDialogScript script;
  // The steps are set up before Execute, because Execute does not return until the dialog has
  // closed; they run while it is open.
  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformImportBatchView*>(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->labelStoreName->text().toStdString(), "Main St");
    EXPECT_EQ(form->labelStatus->text().toStdString(), "Imported");
    ASSERT_EQ(form->gridAlerts->rowCount(), 1);
    // "Highlighted" is null: unticked.
    EXPECT_FALSE(form->checkHighlight->isChecked());
    // The row is made current before its text changes, as it would be for a user. No other row is
    // entered afterwards, so closing the dialog is what has to post the edit.
    form->gridAlerts->setCurrentCell(0, 2);
    form->gridAlerts->item(0, 2)->setText(QStringLiteral("Drawer closed"));
    form->checkHighlight->click();
    form->btnCancel->click();
  });
  // A cancelled view returns an empty string and a saved one returns the batch number, as the
  // second run below shows.
  EXPECT_EQ(ImportBatchView::Execute(Window.get(), "1"), "");
  EXPECT_EQ(Rows(DataFolder(), "AlertMessage", {"Import Batch", "Description"}),
            (std::vector<std::string>{"1|Drawer closed", "2|Not this batch"}));
  // The tick belongs to the batch and not to an alert, so Cancel drops it and the field is still
  // null, which Rows writes as an empty string.
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Highlighted"}), (std::vector<std::string>{""}));

  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformImportBatchView*>(modal);
    ASSERT_NE(form, nullptr);
    // The field is still null, so one click turns the unticked box on and Save posts True.
    form->checkHighlight->click();
    form->PressSave();
  });
  EXPECT_EQ(ImportBatchView::Execute(Window.get(), "1"), "1");
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Highlighted"}), (std::vector<std::string>{"True"}));
}

// The alerts of a batch are read through the batch's index: the rows of other batches are never visited.
TEST_F(ImportBatchViewOnServer, TheAlertsAreReadThroughTheBatchIndex) {
  Sql(DataFolder(), "INSERT INTO \"ImportBatch\" (\"Store Code\", \"Status\") VALUES ('ST1', 'Imported')");
  Sql(DataFolder(), "INSERT INTO \"ImportBatch\" (\"Store Code\", \"Status\") VALUES ('ST1', 'Imported')");
  // Of the 30 alerts only 17 and 23 belong to batch 2, so a read of the whole table would be easy
  // to tell from one through the index.
  for (int i = 0; i < 30; ++i) {
    const std::string batch = i == 17 || i == 23 ? "2" : "1";
    Sql(DataFolder(), "INSERT INTO \"AlertMessage\" (\"Import Batch\", \"Description\") VALUES (" + batch + ", 'Alert " +
                          std::to_string(i) + "')");
  }
  StartProgram();
  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformImportBatchView*>(modal);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->gridAlerts->rowCount(), 2);
    EXPECT_EQ(form->gridAlerts->item(0, 2)->text().toStdString(), "Alert 17");
    EXPECT_EQ(form->gridAlerts->item(1, 2)->text().toStdString(), "Alert 23");
    int visited = 0;
    // The handler counts the rows that the alert table's cursor lands on during the read. It is
    // taken off again before anything else moves the cursor.
    form->Alerts().AfterScroll = [&visited](TDataSet&) { ++visited; };
    form->ReadAlerts(2);
    form->Alerts().AfterScroll = nullptr;
    EXPECT_EQ(form->gridAlerts->rowCount(), 2);
    // Two alerts match; the limit of 3 leaves room for one more cursor move, far below the 30 of a
    // full scan.
    EXPECT_LE(visited, 3);
    // Reading the batch again shows the busy cursor while the alerts are read, and gives it back.
    std::vector<bool> busy;
    form->Alerts().AfterScroll = [&busy](TDataSet&) {
      busy.push_back(QGuiApplication::overrideCursor() != nullptr &&
                     QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
    };
    EXPECT_TRUE(form->ReadBatch(2));
    form->Alerts().AfterScroll = nullptr;
    // An empty list would pass the comparison on the next line, so this check proves that at least
    // one row was visited.
    EXPECT_FALSE(busy.empty());
    EXPECT_EQ(busy, std::vector<bool>(busy.size(), true));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form->gridAlerts->rowCount(), 2);
    // An edited alert is still found again by its number.
    form->gridAlerts->setCurrentCell(1, 2);
    form->gridAlerts->item(1, 2)->setText(QStringLiteral("Changed"));
    // Moving to the other row makes the grid post the edit before the dialog closes, unlike the
    // test above, where the close does it.
    form->gridAlerts->setCurrentCell(0, 2);
    form->btnCancel->click();
  });
  EXPECT_EQ(ImportBatchView::Execute(Window.get(), "2"), "");
  const std::vector<std::string> rows = Rows(DataFolder(), "AlertMessage", {"Import Batch", "Description"});
  // One changed row and no old one show that the edit went to the right alert and added no second
  // one.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "2|Changed"), 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "2|Alert 23"), 0);
}

}  // namespace
}  // namespace norvex
