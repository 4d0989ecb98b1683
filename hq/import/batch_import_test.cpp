// One store data batch into the company tables of a real server.
#include <QPushButton>

#include "hq/centres/category_match_entry.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/import/import_test_support.h"

namespace norvex {
namespace {

using BatchImportOnServer = test::ImportOnServer;
using test::March;
using test::TTestBatch;
using test::Ymd;
using Texts = std::vector<std::string>;

// Three batches run one after the other against the same tables. The order matters: the checks
// name batch number 1, compare all rows of ImportBatch at the end, and expect Completed to be 2.
TEST_F(BatchImportOnServer, BatchesEndImportedFailedOrWithAlerts) {
  AddStore("ST1", "Main St");
  // This row must be there before the import, because a sales category with no match opens a
  // dialog. It is why the Soda line is expected back as Beverages, while Entrees is expected under
  // its own name without a row here.
  Sql(DataFolder(), "INSERT INTO \"ProductCategoryMatch\" (\"Remote Category\", \"Headquarters Category\") VALUES "
                    "('Soda', 'Beverages')");
  StartProgram();
  TDialogScript script;

  TTestBatch a;
  // The last column is what comes back as Net Amount: 10, 20 and -3.25. The Paid Out line names
  // Soda too, yet its row is expected with an empty category.
  a.Financials = {"2024-03-11\tSales\tSoda\t10.50\t0.50\t10", "2024-03-12\tSales\tEntrees\t20\t\t20",
                  "2024-03-12\tPaid Out\tSoda\t\t\t-3.25"};
  // The second name holds single bytes above 127 and is expected back as UTF-8. Its literal is
  // split after \xf1 because a hex escape takes every hex digit that follows, so the "e" of "ez"
  // would become part of it.
  a.Orders = {"C1\tAnn Lee\t1 Main St\t\tTown\tST\t12345\t555-1212\ta@b.c\t2024-03-11\t19.99\tDelivery\t",
              "C2\tBo N\xfa\xf1" "ez\t\t\t\t\t\t\t\t\t\tPickup\t2020-01-02"};
  const TBatchResult ra = Import(a);
  ASSERT_EQ(ra.Outcome, TBatchOutcome::Ended) << ra.Error;
  EXPECT_EQ(ra.Status, "Imported");
  EXPECT_EQ(StatusLines, (Texts{"Importing header and creating a batch...", "Importing financial data...",
                                "Importing customer orders...", "Import alerts...", "Batch 1 completed"}));
  EXPECT_EQ(Rows(DataFolder(), "FinancialResults", {"Import Batch", "Store Code", "Type", "Product Category", "Net Amount"}),
            (Texts{"1|ST1|Sales|Beverages|10", "1|ST1|Sales|Entrees|20", "1|ST1|Paid Out||-3.25"}));
  // An empty amount must stay empty and not turn into 0, so C2 shows nothing between the bars for
  // Street 2 and Order Amount.
  EXPECT_EQ(Rows(DataFolder(), "CustomerOrder", {"Import Batch", "Customer Code", "Customer Name", "Street 2",
                                                 "Order Amount", "Service Type"}),
            (Texts{"1|C1|Ann Lee||19.99|Delivery", "1|C2|Bo N\u00fa\u00f1ez|||Pickup"}));
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Number", "Store Code", "Remote Batch", "Status", "Highlighted", "User Code"}),
            (Texts{"1|ST1|7|Imported|False|JQP"}));
  EXPECT_FALSE(std::filesystem::exists(Temp / "Header.txt"));  // the text files go after a good import

  // An unknown store, not added: the batch fails and keeps its files and its archive.
  TTestBatch b;
  b.Store = "ZZ9";
  b.Financials = a.Financials;
  // The answer is queued before Import, since the question opens inside that call. Pending() at 0
  // afterwards proves it was really asked.
  script.Expect("Store Code: ZZ9\n\nThis Store Code was not found.  Do you want to add this store?", TDialogAnswer::No);
  const TBatchResult rb = Import(b);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(rb.Status, "Failed");
  EXPECT_EQ(Alerts(rb.Number), (Texts{"Headquarters|Unrecognized Store Code|The store code was not recognized and user "
                                      "chose not to add it to the system"}));
  EXPECT_EQ(CountFor("FinancialResults", rb.Number), 0u);
  EXPECT_TRUE(std::filesystem::exists(Temp / "Header.txt"));

  // The next week with an alert of its own.
  TTestBatch c;
  // Batch a ended on the 17th, so a start on the 18th leaves no gap and no overlap. The only alert
  // left is the one the store sent, which is stored with the location Remote.
  c.From = 18;
  c.To = 24;
  c.Alerts = {"1\tLow Stock\tCups running out"};
  const TBatchResult rc = Import(c);
  EXPECT_EQ(rc.Status, "Imported With Alerts");
  EXPECT_EQ(Alerts(rc.Number), (Texts{"Remote|Low Stock|Cups running out"}));
  // Only the batch with alerts is highlighted, the failed one is not. The archive is kept in each
  // of the three rows, also the failed one, and that is what a later redo reads.
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Status", "Highlighted", "Import Data"}),
            (Texts{"Imported|False|archive bytes of ST1", "Failed|False|archive bytes of ZZ9",
                   "Imported With Alerts|True|archive bytes of ST1"}));
  // Batches a and c count as completed, the failed b does not.
  EXPECT_EQ(Completed, 2);
}

// The store's earlier batches against a new one: missing days, overlap, both or neither.
TEST_F(BatchImportOnServer, MissingDaysAndOverlap) {
  AddStore("ST1", "Main St");
  StartProgram();
  // The days are days of March 2024. An empty status leaves the field of the earlier row unset.
  struct Earlier { const char* status; int from, to; };
  struct Case {
    const char* name;
    std::vector<Earlier> earlier;
    int from, to;
    const char* status;
    bool missing;
    int overlapping;  // the earlier batch named (its place in the list), or -1
  };
  // Missing days are expected when the start lies more than one day from the latest counted end,
  // in either direction. With an end on the 17th, starts on the 16th, 17th and 18th give no alert,
  // while the 15th and the 19th do. In the last case the latest end is the 24th, so a start on the
  // 11th counts as missing though both neighbours touch. Only earlier batches with status Imported
  // or Imported With Alerts count. A gap alone still imports, with alerts; an overlap fails the
  // batch.
  const Case cases[] = {
      {"one day after the latest", {{"Imported", 11, 17}}, 18, 24, "Imported", false, -1},
      {"two days after", {{"Imported", 11, 17}}, 19, 25, "Imported With Alerts", true, -1},
      {"two days before, inside the older range", {{"Imported", 11, 17}}, 15, 15, "Failed", true, 0},
      {"only failed, removed or empty earlier batches",
       {{"Failed", 1, 7}, {"Removed", 1, 7}, {"", 1, 7}}, 11, 17, "Imported", false, -1},
      {"overlap with Imported", {{"Imported", 11, 17}}, 17, 23, "Failed", false, 0},
      {"overlap with Imported With Alerts", {{"Imported With Alerts", 11, 17}}, 16, 17, "Failed", false, 0},
      {"enclosing an older range", {{"Failed", 1, 30}, {"Imported", 13, 14}}, 12, 15, "Failed", true, 1},
      {"adjacent ranges", {{"Imported", 4, 10}, {"Imported", 18, 24}}, 11, 17, "Imported With Alerts", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Batches left by the previous case would count as earlier ones and change the result.
    ClearBatches();
    // The overlap alert names the earlier batch by its number, which is known only once the row is
    // posted. The numbers are kept in list order so that the case can point at one by its place.
    std::vector<int32_t> numbers;
    for (const Earlier& e : c.earlier) numbers.push_back(AddEarlierBatch("ST1", e.status, e.from, e.to));
    TTestBatch b;
    b.From = c.from;
    b.To = c.to;
    // One row is enough to tell the outcomes apart: a failed batch must leave 0 rows, any other
    // exactly 1.
    b.Financials = {Ymd(c.from) + "\tPaid Out\t\t\t\t1"};
    const TBatchResult r = Import(b);
    ASSERT_EQ(r.Outcome, TBatchOutcome::Ended) << r.Error;
    EXPECT_EQ(r.Status, c.status);
    // The order is part of the check: the missing days alert comes before the overlap alert.
    Texts expected;
    if (c.missing) expected.push_back("Headquarters|Missing Days|Missing days between the last batch and this batch");
    if (c.overlapping >= 0) {
      expected.push_back("Headquarters|Date Overlap|Overlapping with previous batch: " +
                         std::to_string(numbers[static_cast<size_t>(c.overlapping)]));
    }
    EXPECT_EQ(Alerts(r.Number), expected);
    EXPECT_EQ(CountFor("FinancialResults", r.Number), std::string(c.status) == "Failed" ? 0u : 1u);
  }
}

// A failed batch carries every alert that applies.
TEST_F(BatchImportOnServer, AFailedBatchGetsBothAlerts) {
  // This writes only a batch row, so NEW has history but is still not a known store. The new batch
  // starts on the 14th, three days before the old end on the 17th, which gives both missing days
  // and an overlap. All three alerts must appear, so the refused store does not cut the date
  // checks short.
  AddEarlierBatch("NEW", "Imported", 11, 17);
  StartProgram();
  TDialogScript script;
  script.Expect("This Store Code was not found.", TDialogAnswer::No);
  TTestBatch b;
  b.Store = "NEW";
  b.From = 14;
  b.To = 20;
  const TBatchResult r = Import(b);
  EXPECT_EQ(r.Status, "Failed");
  EXPECT_EQ(Alerts(r.Number), (Texts{"Headquarters|Missing Days|Missing days between the last batch and this batch",
                                     "Headquarters|Unrecognized Store Code|The store code was not recognized and user "
                                     "chose not to add it to the system",
                                     "Headquarters|Date Overlap|Overlapping with previous batch: 1"}));
}

TEST_F(BatchImportOnServer, CategoryMatchAsksOnceAndACancelFailsTheBatch) {
  AddStore("ST1", "Main St");
  StartProgram();
  TDialogScript script;
  TTestBatch b;
  // Twenty lines share one unknown category, so a dialog count of 1 shows that the first answer
  // serves the other nineteen.
  for (int i = 0; i < 20; ++i) b.Financials.push_back("2024-03-11\tSales\tPop\t" + std::to_string(i) + "\t\t");
  int dialogs = 0;
  // The driver is set up before Import because the dialog is modal and holds that call until it
  // closes. An ASSERT that fails in here leaves only the lambda, not the test.
  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformCategoryMatchEntry*>(modal);
    ASSERT_NE(form, nullptr);
    ++dialogs;
    const int index = form->cbCategory->findText(QStringLiteral("Beverages"));
    ASSERT_GE(index, 0);
    // QComboBox emits activated only for a choice made by the user, so the test emits it itself.
    emit form->cbCategory->activated(index);
    form->PressSave();
  });
  const TBatchResult r = Import(b);
  EXPECT_EQ(r.Status, "Imported");
  EXPECT_EQ(dialogs, 1);
  const Texts categories = Rows(DataFolder(), "FinancialResults", {"Product Category"});
  EXPECT_EQ(categories, Texts(20, "Beverages"));
  // The answer is stored as a match row with the user's code. That is why Pop raises no question
  // in the next batch.
  EXPECT_EQ(Rows(DataFolder(), "ProductCategoryMatch", {"Remote Category", "Headquarters Category", "User Code"}),
            (Texts{"Pop|Beverages|JQP"}));

  // A new category on the third line; the user cancels the import there.
  TTestBatch c;
  c.From = 18;
  c.To = 24;
  // Pop is matched by the stored row and Beverages is a headquarters category already, so two
  // lines pass before Burger opens the dialog. The cancel must still leave no row of this batch.
  c.Financials = {"2024-03-18\tSales\tPop\t1\t\t", "2024-03-18\tSales\tBeverages\t1\t\t",
                  "2024-03-18\tSales\tBurger\t1\t\t"};
  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformCategoryMatchEntry*>(modal);
    ASSERT_NE(form, nullptr);
    // The click opens the confirmation at once, so its answer has to be queued first.
    script.Expect("Are you sure you want to cancel?", TDialogAnswer::Yes);
    form->btnCancel->click();
  });
  // Cleared so that the last line checked below can only come from this import.
  StatusLines.clear();
  const TBatchResult rc = Import(c);
  EXPECT_EQ(rc.Status, "Failed");
  EXPECT_EQ(CountFor("FinancialResults", rc.Number), 0u);
  EXPECT_EQ(Alerts(rc.Number),
            (Texts{"Headquarters|Product Category|The process of matching product categories was cancelled"}));
  EXPECT_EQ(StatusLines.back(), "Cancelling import...");
  EXPECT_EQ(Completed, 1);
}

// A sender's store code is a value, never part of a statement.
TEST_F(BatchImportOnServer, AHostileStoreCodeIsOnlyAValue) {
  AddStore("ST1", "Main St");
  AddEarlierBatch("ST1", "Imported", 11, 17);
  StartProgram();
  TDialogScript script;
  script.Expect("Store Code: ' OR ''='\n\n", TDialogAnswer::No);
  TTestBatch b;
  // Pasted between quotes into a condition, this text would read = '' OR ''='' and match every
  // row. ST1's batch of 11 to 17 would then overlap 12 to 13 and add alerts.
  b.Store = "' OR ''='";
  b.From = 12;
  b.To = 13;
  const TBatchResult r = Import(b);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(r.Status, "Failed");
  // Neither ST1's overlap nor its missing days count for it.
  EXPECT_EQ(Alerts(r.Number), (Texts{"Headquarters|Unrecognized Store Code|The store code was not recognized and user "
                                     "chose not to add it to the system"}));
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Store Code"}), (Texts{"ST1", "' OR ''='"}));

  // Too long a code, or a bad date, refuses the batch before anything is written.
  TTestBatch longCode;
  longCode.Store = "ABCDEFGHIJK";
  EXPECT_EQ(Import(longCode).Outcome, TBatchOutcome::Refused);
  TTestBatch badDate;
  // Month 13 does not exist, and the error has to quote the text as it was sent.
  badDate.Financials = {"2024-13-01\tSales\tPop\t1\t\t"};
  const TBatchResult bad = Import(badDate);
  EXPECT_EQ(bad.Outcome, TBatchOutcome::Refused);
  EXPECT_NE(bad.Error.find("'2024-13-01' is not a valid date"), std::string::npos) << bad.Error;
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Store Code"}).size(), 2u);
}

// A database error after the batch row was written: its results go, its row says "Failed", the error is told.
TEST_F(BatchImportOnServer, ADatabaseErrorLeavesAFailedBatchWithoutData) {
  AddStore("ST1", "Main St");
  StartProgram();
  // Holding CustomerOrder open exclusively makes the order step fail. Financial data is imported
  // before orders, so the failure comes after the batch row and its financial row were written,
  // and both zero counts below mean something.
  TNORVEXTable locker(nullptr);
  locker.SetDatabaseName(DataFolder());
  locker.SetTableName("CustomerOrder");
  locker.SetExclusive(true);
  locker.Open();
  TTestBatch b;
  b.Financials = {"2024-03-11\tPaid Out\t\t\t\t5"};
  b.Orders = {"C1\tAnn Lee\t\t\t\t\t\t\t\t\t\tPickup\t"};
  const TBatchResult r = Import(b);
  // Closed before the checks, because they read CustomerOrder themselves.
  locker.Close();
  EXPECT_EQ(r.Outcome, TBatchOutcome::Error);
  EXPECT_FALSE(r.Error.empty());
  EXPECT_EQ(r.Status, "Failed");
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Status"}), (Texts{"Failed"}));
  EXPECT_EQ(CountFor("FinancialResults", r.Number), 0u);
  EXPECT_EQ(CountFor("CustomerOrder", r.Number), 0u);
  EXPECT_EQ(Completed, 0);
}

}  // namespace
}  // namespace norvex
