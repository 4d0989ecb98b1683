/*
 * Opens the search dialog on lookup fields and checks what its panels read from live tables. The
 * fixture first creates and fills the tables and then connects the data module, and each test
 * builds a dialog on a field whose name picks one "ReportLookup" row. One row leads to a filled
 * drop-down list, the other to an exception.
 */
#include <gtest/gtest.h>

#include <QStandardItemModel>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/table_component.h"
#include "engine/storage/engine_error.h"
#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/reports/report_search_form.h"
#include "hq/schema/report_library_tables.h"

namespace norvex {
namespace {

// The lookup panels as the program has them: "ReportLookup" in the system database and the company "Store"
// table in the application database, both read through the remote session on a real server.
class LookupPanelsOnServer : public test::HeadOfficeFixture {
 protected:
  void SetUp() override {
    HeadOfficeFixture::SetUp();
    // A fatal failure inside the base's SetUp returns only from that function, so without this
    // check the set-up would go on with nothing to work on.
    if (HasFatalFailure()) return;
    CreateReportLibraryTables(SystemFolder());
    for (const char* row : {"'S01', 'North'", "'S02', 'South'", "'S03', 'East'"})
      Sql(DataFolder(), std::string("INSERT INTO \"Store\" (\"Code\", \"Name\") VALUES (") + row + ")");
    // Both rows belong to the table "Order" and differ by field name, which is how a test chooses
    // between the good table name and the one with a path in it.
    for (const char* row : {"'Order', 'Store', 'Store', 'Code', 'Code,10;Name,30'",
                            "'Order', 'Elsewhere', '../Store', 'Code', ''"})
      Sql(SystemFolder(), std::string("INSERT INTO \"ReportLookup\" (\"Table Name\", \"Field Name\", \"Lookup Table\","
                                      " \"Lookup Field\", \"Selected Fields\") VALUES (") + row + ")");
    // Answers false at once and opens no window, so no test waits for a person.
    Settings.SearchPopup = [](QWidget*, TDataLookupCombo*, TNORVEXTable*) { return false; };
    Module = std::make_unique<TDataModuleMain>(Seams());
    ASSERT_TRUE(Module->OpenAppConnection()) << Module->ServerName();
  }
  void TearDown() override {
    // Released here because members are destroyed only after TearDown has run, and the module
    // would then outlive what the base class takes down.
    Module.reset();
    HeadOfficeFixture::TearDown();
  }

  static TReportSearchField Field(const std::string& name) {
    TReportSearchField f;
    f.TableName = "Order";
    f.FieldName = name;
    f.Expression = "S03";
    return f;
  }

  TSearchLookupSettings Settings;  // the program's databases and session
  std::unique_ptr<TDataModuleMain> Module;
};

TEST_F(LookupPanelsOnServer, TheStoresComeThroughTheRemoteSession) {
  std::vector<TReportSearchField> fields = {Field("Store")};
  TmyAutoSearchDialog dialog(fields, nullptr, Settings);
  EXPECT_TRUE(dialog.ReportLookup().Active());
  dialog.CreatePanels();
  auto* panel = dynamic_cast<TmyLUSimpleSearchPanel*>(dialog.Panels().at(0));
  ASSERT_NE(panel, nullptr);
  // Checked before the list is filled, so the text comes from the field's expression and not from
  // a chosen row.
  EXPECT_EQ(panel->LookupBox()->currentText().toStdString(), "S03");
  panel->LookupBox()->FillColumns();
  auto* model = qobject_cast<QStandardItemModel*>(panel->LookupBox()->model());
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->rowCount(), 3);
  // Row and column count from 0: row 1 is the second store, S02. The name stands in column 2
  // although "Selected Fields" lists it second, so its place in that text is not its model column.
  EXPECT_EQ(model->item(1, 2)->text().toStdString(), "South");
  EXPECT_TRUE(panel->Valid());
  EXPECT_EQ(fields[0].Expression, "S03");
}

TEST_F(LookupPanelsOnServer, ALookupTableOutsideTheCompanyDatabaseIsRefused) {
  std::vector<TReportSearchField> fields = {Field("Elsewhere")};
  TmyAutoSearchDialog dialog(fields, nullptr, Settings);
  // The dialog is built outside the EXPECT_THROW, so the refusal has to come from creating the
  // panels; "../Store" holds a path separator.
  EXPECT_THROW(dialog.CreatePanels(), ENORVEXEngineError);
}

}  // namespace
}  // namespace norvex
