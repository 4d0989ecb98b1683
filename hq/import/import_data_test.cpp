// Removing a batch's data and importing a stored batch again, on a real server.
#include <QLabel>

#include "hq/import/import_data.h"
#include "hq/import/import_test_support.h"

namespace norvex {
namespace {

using ImportDataOnServer = test::ImportOnServer;
using Texts = std::vector<std::string>;

// Asked twice below, once refused and once agreed.
const char* const kRemoveQuestion =
    "Are you sure you want to remove the data associated with this batch?\n\nContinuing will delete all of the "
    "financial results\nand orders associated with this batch and the data\nwill need to be re-imported.";

// One batch goes through import, refused removal, removal and redo. Each step checks the state the
// step before left, so the order cannot change.
TEST_F(ImportDataOnServer, RemoveThenRedoBringsTheDataBack) {
  AddStore("ST1", "Main St");
  StartProgram();
  test::TTestBatch b;
  b.Financials = {"2024-03-11\tPaid Out\t\t\t\t5", "2024-03-12\tPaid Out\t\t\t\t6"};
  b.Orders = {"C1\tAnn Lee\t\t\t\t\t\t\t\t2024-03-11\t19.99\tDelivery\t"};
  b.Alerts = {"1\tLow Stock\tCups running out"};
  mailtest::TTempFolder zipFolder;
  // The redo unpacks the stored bytes, so this test needs a real archive and not the placeholder
  // text that Import stores by default.
  const std::string archive = test::PythonZip(b, zipFolder.Path());
  const TBatchResult first = Import(b, archive);
  ASSERT_EQ(first.Status, "Imported With Alerts");
  const std::string number = std::to_string(first.Number);

  TDialogScript script;
  script.Expect(kRemoveQuestion, TDialogAnswer::No);
  EXPECT_FALSE(RemoveImportedData(Window.get(), number));
  // A refused question must leave both rows in place.
  EXPECT_EQ(CountFor("FinancialResults", first.Number), 2u);

  script.Expect(kRemoveQuestion, TDialogAnswer::Yes);
  EXPECT_TRUE(RemoveImportedData(Window.get(), number));
  // Removal changes only the status, so the highlight set by the import with alerts stays True.
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Status", "Highlighted"}), (Texts{"Removed|True"}));
  EXPECT_EQ(CountFor("FinancialResults", first.Number), 0u);
  EXPECT_EQ(CountFor("CustomerOrder", first.Number), 0u);
  EXPECT_EQ(Alerts(first.Number), (Texts{"Remote|Low Stock|Cups running out"}));
  // The archive has to survive the removal byte for byte, or the redo below would have nothing to
  // read.
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Import Data"}), (Texts{archive}));
  const Texts audit = Rows(DataFolder(), "Audit", {"Type", "Table", "Item ID", "Description", "User Code"});
  ASSERT_FALSE(audit.empty());
  EXPECT_EQ(audit.back(), "Delete|ImportBatch|" + number + "|Program: Manager\r\nImport data was removed for this batch|JQP");

  // The stored archive runs again into the same row; its alerts come a second time.
  script.Expect("If you continue data will be re-imported\nfor this batch.  Are you sure you want to continue?",
                TDialogAnswer::Yes);
  // Execute returns only after the window has closed itself, so the checks that follow see a
  // finished run.
  ImportData::Execute(Window.get(), number);
  EXPECT_EQ(script.Pending(), 0u);
  // Still one row with the same number: the redo fills the old row and adds none.
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Number", "Status"}), (Texts{number + "|Imported With Alerts"}));
  EXPECT_EQ(CountFor("FinancialResults", first.Number), 2u);
  EXPECT_EQ(CountFor("CustomerOrder", first.Number), 1u);
  EXPECT_EQ(Alerts(first.Number), (Texts{"Remote|Low Stock|Cups running out", "Remote|Low Stock|Cups running out"}));

  // Only failed or removed batches run again; an unknown number finds nothing.
  script.Expect("Batches can only be re-imported for\nfailed or removed batches", TDialogAnswer::Ok);
  // The redo left the status at Imported With Alerts, so the same call that worked a moment ago is
  // now turned down.
  ImportData::Execute(Window.get(), number);
  // "999" is a number without a row and "x1" is no number at all. Both end in the same message.
  for (const char* unknown : {"999", "x1"}) {
    script.Expect("Batch not found!", TDialogAnswer::Ok);
    ImportData::Execute(Window.get(), unknown);
  }
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(CountFor("FinancialResults", first.Number), 2u);
}

// A stored archive that no longer passes its checks leaves the batch as it was.
TEST_F(ImportDataOnServer, ARedoOfABadArchiveChangesNothing) {
  AddStore("ST1", "Main St");
  StartProgram();
  test::TTestBatch b;
  b.Financials = {"2024-03-11\tPaid Out\t\t\t\t5"};
  // The first import succeeds with this text because Import writes the four files itself and only
  // stores the archive. Nothing unpacks it before the redo.
  const TBatchResult first = Import(b, "not a zip archive");
  ASSERT_EQ(first.Status, "Imported");
  // Execute takes only failed or removed batches, so the status is set by hand. The rows are
  // deleted too, so that a count of 0 at the end shows the redo added none.
  Sql(DataFolder(), "UPDATE \"ImportBatch\" SET \"Status\" = 'Failed'");
  Sql(DataFolder(), "DELETE FROM \"FinancialResults\"");
  TDialogScript script;
  script.Expect("re-imported", TDialogAnswer::Yes);
  script.Expect("", TDialogAnswer::Ok);  // the archive's fault
  ImportData::Execute(Window.get(), std::to_string(first.Number));
  EXPECT_EQ(script.Pending(), 0u);
  // Failed is the value set by hand above, so the redo did not touch the row.
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Status"}), (Texts{"Failed"}));
  EXPECT_EQ(CountFor("FinancialResults", first.Number), 0u);
}

// The Import Batch centre's actions run on the list's current batch.
TEST_F(ImportDataOnServer, TheCentreActionsRemoveAndRedoTheCurrentBatch) {
  AddStore("ST1", "Main St");
  StartProgram();
  test::TTestBatch b;
  b.Financials = {"2024-03-11\tPaid Out\t\t\t\t5", "2024-03-12\tPaid Out\t\t\t\t6"};
  mailtest::TTempFolder zipFolder;
  const TBatchResult first = Import(b, test::PythonZip(b, zipFolder.Path()));
  ASSERT_EQ(first.Status, "Imported");
  ApplicationServices().GoToCenter("Import Batch", "", "");
  TformListCenter* center = Center("Import Batch");
  ASSERT_NE(center, nullptr);
  // The actions below are given no number. This makes sure that the batch under test is the
  // current one before any data is removed.
  ASSERT_EQ(center->MainListForm()->GetKeyValue(), std::to_string(first.Number));
  TDialogScript script;
  script.Expect("Are you sure you want to remove the data associated with this batch?", TDialogAnswer::Yes);
  center->CenterAction("Remove Imported Data")->Execute();
  EXPECT_EQ(CountFor("FinancialResults", first.Number), 0u);
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Status"}), (Texts{"Removed"}));
  script.Expect("If you continue data will be re-imported", TDialogAnswer::Yes);
  // Works only after the removal, which set the status to Removed. The archive holds no alerts, so
  // the batch ends as plain Imported, with both rows back.
  center->CenterAction("Redo Import")->Execute();
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(CountFor("FinancialResults", first.Number), 2u);
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Status"}), (Texts{"Imported"}));
}

}  // namespace
}  // namespace norvex
