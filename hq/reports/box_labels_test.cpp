/*
 * Checks the box-label rows against tables that the fixture creates with SQL in its own folder. A
 * test adds orders and items with Order() and Item(), and Labels() then runs the preparation and
 * returns a row as one line of text. The filled pipeline stays in a member, so a test can
 * afterwards look at cells which that line leaves out. The last test takes the longer way, through
 * a saved report and the report core's print.
 */
#include "hq/reports/box_labels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/query.h"
#include "hq/reports/report_core.h"
#include "hq/schema/report_library_tables.h"
#include "platform/base/user_registry.h"
#include "platform/report/render/page_model.h"

namespace norvex {
namespace {

// Company tables with the fields the labels read: "Order", "OrderItems" and "Product".
class BoxLabels : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    // "Customer Name" and "Street 1" hold 60 characters here and 30 on the label, so the cut can
    // be seen.
    Sql("CREATE TABLE \"Order\" (\"Number\" INTEGER, \"Status\" VARCHAR(10), \"Customer Code\" VARCHAR(10), "
        "\"Order Date\" DATE, \"Business Day\" DATE, \"Daily Order Sequence\" INTEGER, \"Server\" "
        "VARCHAR(10), "
        "\"Customer Name\" VARCHAR(60), \"Street 1\" VARCHAR(60), \"Street 2\" VARCHAR(60), \"City\" "
        "VARCHAR(20), "
        "\"State\" VARCHAR(20), \"Zip Code\" VARCHAR(10), \"Phone\" VARCHAR(20), \"Contact\" VARCHAR(30), "
        "\"Service Type\" VARCHAR(10), \"Total Amount\" MONEY, \"Time Promised\" TIMESTAMP, \"Cross Street\" "
        "VARCHAR(40), \"Address Zone\" VARCHAR(10), \"Driving Instructions\" MEMO, \"Pay Type\" VARCHAR(20), "
        "\"Time Ordered\" TIMESTAMP, \"Payment Status\" VARCHAR(20), \"Comment\" MEMO, \"Points Earned\" "
        "INTEGER)");
    // This index and the two below must carry the names that PrepareBoxLabelData selects.
    Sql("CREATE INDEX \"BY NUMBER\" ON \"Order\" (\"Number\")");
    // "Quantity" is a FLOAT here, while the labels take it as a whole number.
    Sql("CREATE TABLE \"OrderItems\" (\"Number\" INTEGER, \"Order Number\" INTEGER, \"Prep Printed\" "
        "BOOLEAN, "
        "\"Group Leader\" BOOLEAN, \"Menu ID\" INTEGER, \"Tab Number\" INTEGER, \"Type\" VARCHAR(1), "
        "\"Is Refund Item\" BOOLEAN, \"Receipt Description\" VARCHAR(60), \"Product\" VARCHAR(20), "
        "\"Quantity\" "
        "FLOAT, \"Amount\" MONEY, \"Send Status\" VARCHAR(20), \"Category\" VARCHAR(20), \"Portion Size\" "
        "INTEGER, "
        "\"Portion ID\" INTEGER)");
    // Ordered by item number within the order, so an ingredient line follows its product as long
    // as its number is higher.
    Sql("CREATE INDEX \"BY ORDER NUMBER\" ON \"OrderItems\" (\"Order Number\", \"Number\")");
    Sql("CREATE TABLE \"Product\" (\"Code\" VARCHAR(20), \"Box Label\" INTEGER)");
    Sql("CREATE INDEX \"BY CODE\" ON \"Product\" (\"Code\")");
    // SOUP and TEA belong to the box printer, CAKE to printer 2. A code outside this list serves
    // as the unknown product.
    for (const char* row : {"'SOUP', 1", "'CAKE', 2", "'TEA', 1"})
      Sql(std::string("INSERT INTO \"Product\" VALUES (") + row + ")");
  }

  // Values are pasted into the text as they are, so an apostrophe in a test value would have to be
  // doubled.
  void Sql(const std::string& text) {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(Dir.Path());
    query.SetSQLText(text);
    query.ExecSQL();
  }

  // Columns not named here stay null and give null cells. The street is 35 letters long, 5 more
  // than the label keeps.
  void Order(int number, const char* status) {
    Sql("INSERT INTO \"Order\" (\"Number\", \"Status\", \"Customer Name\", \"Street 1\", \"Total Amount\") "
        "VALUES (" +
        std::to_string(number) + ", '" + status + "', 'Customer " + std::to_string(number) + "', '" +
        std::string(35, 'S') + "', 12.5)");
  }

  // An item: number, order, leader, menu, tab, type, description, product, quantity; printed and refund
  // flags.
  void Item(int number, int order, bool leader, int menu, int tab, const char* type, const char* description,
            const char* product, double quantity, bool printed = false, bool refund = false) {
    // std::to_string writes the quantity with six decimals, so 2 goes in as 2.000000 and comes
    // back as 2. "Send Status", "Category" and the portion fields stay null.
    Sql("INSERT INTO \"OrderItems\" (\"Number\", \"Order Number\", \"Prep Printed\", \"Group Leader\", "
        "\"Menu ID\", "
        "\"Tab Number\", \"Type\", \"Is Refund Item\", \"Receipt Description\", \"Product\", \"Quantity\", "
        "\"Amount\") VALUES (" +
        std::to_string(number) + ", " + std::to_string(order) + ", " + (printed ? "TRUE" : "FALSE") + ", " +
        (leader ? "TRUE" : "FALSE") + ", " + std::to_string(menu) + ", " + std::to_string(tab) + ", '" +
        type + "', " + (refund ? "TRUE" : "FALSE") + ", '" + description + "', '" + product + "', " +
        std::to_string(quantity) + ", 3.25)");
  }

  // Each label as "Number|OrderItemNumber|Label Number|Total Labels|Quantity|Receipt
  // Description|Ingredients".
  std::vector<std::string> Labels() {
    // Opened anew at a call, after the test has inserted its rows.
    auto orders = Open("Order");
    auto items = Open("OrderItems");
    auto products = Open("Product");
    auto labels = MakeBoxLabelPipeline();
    PrepareBoxLabelData(*labels, *orders, *items, *products);
    // Kept in the member, since the tests read further cells after this function has returned.
    Pipeline = std::move(labels);
    std::vector<std::string> rows;
    for (size_t i = 0; i < Pipeline->RowCount(); ++i) {
      std::string row;
      for (const char* column : {"Number", "OrderItemNumber", "Label Number", "Total Labels", "Quantity",
                                 "Receipt Description", "Ingredients"}) {
        const TReportVariant& cell = Pipeline->Cell(i, column);
        // The bar is left out while the line is still empty, which works because the first cell,
        // the order's number, has a value in these tests. A null cell adds nothing, so a label
        // without ingredients ends in a bar.
        row += (row.empty() ? "" : "|") + (cell.IsNull() ? std::string() : cell.ToText());
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::unique_ptr<TNORVEXTable> Open(const std::string& name) {
    auto table = NewTable(name);
    table->Open();
    return table;
  }

  std::unique_ptr<TMemoryPipeline> Pipeline;
};

// Order 2 is the one expected: order 3 is closed and order 1 comes earlier. Its items pass through
// each skip rule in turn.
TEST_F(BoxLabels, SkipRulesIngredientsAndCountersOfTheLastOpenOrder) {
  Order(1, "Open");
  Order(2, "Open");
  Order(3, "Closed");
  Item(1, 1, true, 0, 1, "P", "Other order", "SOUP", 1);
  Item(1, 2, true, 0, 1, "P", "Soup", "SOUP", 2);
  // The surrounding blanks must be gone on the label.
  Item(2, 2, false, 0, 0, "I", "  no onion ", "", 1);
  Item(3, 2, false, 0, 0, "I", "extra salt", "", 1);
  Item(4, 2, true, 0, 1, "P", "Printed", "SOUP", 1, true);
  // Skipped for its menu and tab together; item 12 has the same menu but tab 1 and is kept.
  Item(5, 2, true, -7, 0, "P", "Menu leader", "SOUP", 1);
  Item(6, 2, true, 0, 1, "Z", "Z leader", "SOUP", 1);
  Item(7, 2, true, 0, 1, "P", "Refund", "SOUP", 1, false, true);
  Item(8, 2, true, 0, 1, "P", "Cake", "CAKE", 1);  // another printer's: skipped
  Item(9, 2, false, 0, 0, "I", "cream", "", 1);    // after it: on no label
  // Looking up a box product again reopens the way for ingredients, so "lemon" lands here although
  // "cream" was dropped.
  Item(10, 2, true, 0, 2, "P", "Tea", "TEA", 3);
  Item(11, 2, false, 0, 0, "I", "lemon", "", 1);
  Item(12, 2, true, -7, 1, "P", "Unknown", "NOSUCH", 1);  // not in Product: the box printer's
  // The label numbers add up the kept quantities 2, 3 and 1 to 2, 5 and 6; the cake, the refund
  // and the other skipped items add nothing to the total of 6.
  EXPECT_EQ(Labels(), (std::vector<std::string>{"2|1|2|6|2|Soup|no onion, extra salt", "2|10|5|6|3|Tea|lemon",
                                                "2|12|6|6|1|Unknown|"}));
  // The order's text is cut to the label's widths and its values reach every label.
  EXPECT_EQ(Pipeline->Cell(0, "Street 1").AsString(), std::string(30, 'S'));
  EXPECT_EQ(Pipeline->Cell(2, "Customer Name").AsString(), "Customer 2");
  EXPECT_DOUBLE_EQ(Pipeline->Cell(1, "Total Amount").AsDouble(), 12.5);
  EXPECT_DOUBLE_EQ(Pipeline->Cell(1, "Item Amount").AsDouble(), 3.25);
}

// With both orders closed the backward scan finds nothing and the lower number, 4, is used. Its
// ingredient "alone" comes before a product has been looked up, so there is no label to join.
TEST_F(BoxLabels, WithoutAnOpenOrderTheFirstAndAnIngredientBeforeAnyLabelIsDropped) {
  Order(4, "Closed");
  Order(5, "Closed");
  Item(1, 4, false, 0, 0, "I", "alone", "", 1);
  Item(2, 4, true, 0, 1, "P", "Soup", "SOUP", 1);
  // Belongs to order 5 and must not appear, although its product is the box printer's.
  Item(1, 5, true, 0, 1, "P", "Later", "SOUP", 1);
  EXPECT_EQ(Labels(), std::vector<std::string>{"4|2|1|1|1|Soup|"});
}

TEST_F(BoxLabels, NoOrdersNoLabels) { EXPECT_TRUE(Labels().empty()); }

// Checks that printing a report fills the pipeline for the open order, puts the cells on the page
// and empties the pipeline afterwards.
TEST_F(BoxLabels, AReportOnTheBoxLabelPipelinePrintsTheLabelsOfTheLastOpenOrder) {
  Order(1, "Open");
  Order(2, "Closed");
  // Quantity 2 raises the label count but still makes one row, hence the single label counted
  // while printing.
  Item(1, 1, true, 0, 1, "P", "Soup", "SOUP", 2);
  Item(2, 1, false, 0, 0, "I", "no onion", "", 1);
  Item(1, 2, true, 0, 1, "P", "Other order", "SOUP", 1);
  // The library's tables share the folder with the company tables, as both database settings below
  // point to it.
  CreateReportLibraryTables(Dir.Path());
  // Declared before the core, because the settings keep its address and it has to outlive the
  // core.
  TUserRegistry registry((std::filesystem::path(Dir.Path()) / "settings.ini").string());
  TReportCoreSettings settings;
  settings.SystemDatabase = Dir.Path();
  settings.AppDatabase = Dir.Path();
  settings.SessionName = "";
  settings.ServerNow = [] { return 45000.0; };
  settings.Registry = &registry;
  auto core = InitializeReportCore(nullptr, settings);
  using V = TReportValue;
  TReportTemplate report("TReport", "rptBoxLabel");
  report.Root().SetValue("DataPipelineName", V::Str("BoxLabelData"));
  TReportObject& detail = report.Root().AddChild("TDetailBand", "Detail");
  for (const char* field : {"Receipt Description", "Ingredients", "Customer Name"}) {
    // Names are made from the first letter: txtR, txtI and txtC. Another field starting with one
    // of these letters would need a different name.
    detail.AddChild("TDBText", std::string("txt") + field[0]).SetValue("DataField", V::Str(field));
  }
  ASSERT_TRUE(core->Initialize());
  core->Store.Template() = std::move(report);
  core->SaveReport("Box Label", 1);
  std::string printed;
  size_t labelsWhilePrinting = 0;
  // The dialog hook is where the finished pages can be seen. The row count has to be taken here,
  // since the labels are gone once PrintReport returns.
  core->RepEngine.OnPrintDialog = [&](const std::vector<TReportPage>& pages) {
    labelsWhilePrinting = core->BoxLabelData->RowCount();
    for (const TReportPage& page : pages) {
      for (const TReportDrawOp& op : page.Ops) printed += op.Text.empty() ? "" : op.Text + "\n";
    }
    return true;
  };
  EXPECT_TRUE(core->PrintReport(1));
  EXPECT_EQ(labelsWhilePrinting, 1u);
  EXPECT_EQ(printed, "Soup\nno onion\nCustomer 1\n");
  // The labels are dropped with the print.
  EXPECT_EQ(core->BoxLabelData->RowCount(), 0u);
}

}  // namespace
}  // namespace norvex
