// The Reports centre as a user meets it in the program on a real server: a report exported and imported
// again, previewed over the company's orders with the search dialog answered, paged through and printed to a
// file that the outside PDF tools read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table_component.h"
#include "hq/centres/centre_test_support.h"
#include "hq/reports/report_centre.h"
#include "hq/reports/report_search_form.h"
#include "hq/reports/report_search_panels.h"
#include "hq/schema/list_field_rows.h"
#include "hq/schema/report_library_tables.h"
#include "hq/ui/data_set_model.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/file_dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/widgets/report_viewer.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

constexpr const char* kReportName = "Orders by Day";

// The program with its Reports centre over a company whose "CustomerOrder" holds the 60 orders of the report
// platform's fixture (10 business days in March 2024), and a library holding one report that lists them by
// business day with a "between" criterion on the day.
class ReportsCentreEndToEnd : public test::CentresOnServer {
 protected:
  void SetUp() override {
    CentresOnServer::SetUp();
    if (HasFatalFailure()) return;
    CreateReportLibraryTables(SystemFolder());
    // The report list's columns (the name shown, the fields its folders are found by), and the order's day as
    // a date to the report library's dictionary, so that its criterion is asked with two date pickers.
    AppendListFieldRows(SystemFolder(), 45000.5, "ReportItem");
    Sql(SystemFolder(),
        "INSERT INTO \"DataField\" (\"Table Name\", \"Field Name\", \"Field Alias\", \"Data Type\", "
        "\"Width Default\", \"View Default\", \"Query Requires\", \"Hidden\") VALUES ('CustomerOrder', "
        "'Business Day', 'Business Day', 'dtDate', 10, TRUE, FALSE, FALSE)");
    for (const testing::TOrderRow& row : Orders) {
      TNORVEXQuery insert(nullptr);
      insert.SetDatabaseName(DataFolder());
      insert.SetSQLText(
          "INSERT INTO \"CustomerOrder\" (\"Store Code\", \"Customer Name\", \"Business Day\", "
          "\"Date Created\", \"Order Amount\") VALUES (:s, :c, :d, :t, :a)");
      insert.ParamByName("s")->SetAsString(row.Store);
      insert.ParamByName("c")->SetAsString(row.Customer);
      insert.ParamByName("d")->SetAsDate(row.BusinessDay);
      insert.ParamByName("t")->SetAsDateTime(row.Created);
      insert.ParamByName("a")->SetAsFloat(row.Amount);
      insert.ExecSQL();
    }
    StoreReport();
    AddStore("S01", "North");
  }

  // The report: a title, each order's number, store, customer and business day on a tall detail band (so the
  // orders of a few days take more than one page), ordered by day and number.
  static TReportTemplate OrdersByDay() {
    using V = TReportValue;
    TReportTemplate t = testing::TableReportTemplate(
        "rptOrdersByDay", "dvOrders", "plOrders", "CustomerOrder",
        {"Number", "Store Code", "Customer Name", "Business Day"}, {"Business Day", "Number"});
    TReportObject& root = t.Root();
    TReportObject& criterion = root.FindObject("dvOrders")->AddChild("TSearchField", "sfDay");
    criterion.SetValue("TableName", V::Str("CustomerOrder"));
    criterion.SetValue("FieldName", V::Str("Business Day"));
    criterion.SetValue("SearchOperator", V::Ident("soBetween"));
    criterion.SetValue("SearchExpression", V::Str("3/1/2024,3/14/2024"));
    TReportObject& title = root.AddChild("TTitleBand", "Title");
    title.SetValue("Height", V::Int(12700));
    TReportObject& heading = title.AddChild("TLabel", "lblTitle");
    heading.SetValue("Caption", V::Str("Orders by Business Day"));
    heading.SetValue("Width", V::Int(101600));
    TReportObject& detail = root.AddChild("TDetailBand", "Detail");
    detail.SetValue("Height", V::Int(25400));
    const struct {
      const char* Name;
      const char* Field;
      int32_t Left, Width;
    } columns[] = {{"txtStore", "Store Code", 0, 25400},
                   {"txtCustomer", "Customer Name", 25400, 76200},
                   {"txtDay", "Business Day", 101600, 38100}};
    for (const auto& c : columns) {
      TReportObject& text = detail.AddChild("TDBText", c.Name);
      text.SetValue("DataField", V::Str(c.Field));
      text.SetValue("Left", V::Int(c.Left));
      text.SetValue("Top", V::Int(0));
      text.SetValue("Width", V::Int(c.Width));
    }
    return t;
  }

  // The report in "My Reports", stored as the library stores a report.
  void StoreReport() {
    int32_t myReports = 0;
    {
      TNORVEXTable folders(nullptr);
      folders.SetDatabaseName(SystemFolder());
      folders.SetTableName("ReportFolder");
      folders.Open();
      for (folders.First(); !folders.Eof(); folders.Next())
        if (folders.FieldByName("Name")->AsString() == kMyReportsFolder)
          myReports = folders.FieldByName("Number")->AsInteger();
    }
    ASSERT_NE(myReports, 0);
    const std::string stored = OrdersByDay().SaveToStored();
    TNORVEXTable items(nullptr);
    items.SetDatabaseName(SystemFolder());
    items.SetTableName("ReportItem");
    items.Open();
    items.Append();
    items.FieldByName("Name")->SetAsString(kReportName);
    items.FieldByName("Folder Number")->SetAsInteger(myReports);
    items.FieldByName("Item Type")->SetAsInteger(1);
    items.FieldByName("Favorite")->SetAsBoolean(false);
    items.FieldByName("Date Created")->SetAsDateTime(45350.5);
    items.FieldByName("Date Modified")->SetAsDateTime(45350.5);
    dynamic_cast<TBlobField&>(*items.FieldByName("Template")).SetAsBytes(stored);
    items.FieldByName("Size")->SetAsInteger(static_cast<int32_t>(stored.size()));
    items.Post();
  }

  static TformCenterReport* Reports() {
    for (ICustomCenterPlugin* plugin : ApplicationServices().AppCenters())
      if (auto* center = dynamic_cast<TformCenterReport*>(plugin)) return center;
    return nullptr;
  }

  static void Settle() {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Turns the event loop until the condition holds (or a generous limit passes); whether it held.
  static bool WaitFor(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      Settle();
    }
    return true;
  }

  // The names of the reports the list shows, in its order; the list is left on its first row.
  static std::vector<std::string> Listed(TformChildList& list) {
    std::vector<std::string> names;
    TNORVEXQuery& query = list.Query();
    for (query.First(); !query.Eof(); query.Next()) names.push_back(list.GetFieldValue("Name"));
    query.First();
    return names;
  }

  // The customers of the fixture's orders whose business day lies within the days.
  std::set<std::string> CustomersBetween(double first, double last) const {
    std::set<std::string> customers;
    for (const testing::TOrderRow& row : Orders)
      if (row.BusinessDay >= first && row.BusinessDay <= last) customers.insert(row.Customer);
    return customers;
  }

  const std::vector<testing::TOrderRow> Orders = testing::CustomerOrderRows();
};

TEST_F(ReportsCentreEndToEnd, AnExportedReportImportedAgainPreviewsAndPrintsTheChosenDays) {
  if (testing::RunTool("command -v pdftotext").empty() || testing::RunTool("command -v pdfinfo").empty())
    GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  TDialogScript messages;
  TFileDialogScript files;
  StartProgram("1234", CenterReport::ProgramCenters());
  if (HasFatalFailure()) return;

  // The stores' list is open behind the Reports centre: an import of store data would refresh it.
  Window->MainActionManager->Item(2)->trigger();
  Settle();
  TformListCenter* stores = Center("Stores");
  ASSERT_NE(stores, nullptr);
  ASSERT_NE(stores->MainListForm(), nullptr);
  TformChildList& storeList = *stores->MainListForm();
  ASSERT_EQ(storeList.Model().rowCount(), 1);
  AddStore("S02", "South");

  Window->MainActionManager->Item(7)->trigger();
  Settle();
  TformCenterReport* center = Reports();
  ASSERT_NE(center, nullptr);
  ASSERT_NE(center->MainListForm(), nullptr);
  TformChildList& list = *center->MainListForm();
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Report List - My Reports");
  ASSERT_EQ(Listed(list), std::vector<std::string>{kReportName});

  // Exported through the centre's command to a file the save dialog names, then imported from it.
  const std::filesystem::path out = Folder / "out";
  std::filesystem::create_directories(out);
  const std::string exported = (out / "Orders by Day.rtm").string();
  files.Answer({exported});
  center->actExportReportExecute();
  ASSERT_TRUE(std::filesystem::exists(exported));
  files.Answer({exported});
  center->actImportReportExecute();
  Settle();
  EXPECT_EQ(files.Pending(), 0u);
  const std::string imported = std::string(kReportName) + " (1)";
  const std::vector<std::string> names = Listed(list);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{kReportName, imported}));
  EXPECT_EQ(Rows(SystemFolder(), "ReportItem", {"Name"}), (std::vector<std::string>{kReportName, imported}));
  // No import-done broadcast: the stores' list still shows what it showed.
  EXPECT_EQ(storeList.Model().rowCount(), 1);

  // The imported report, previewed with the search dialog answered 3/1/2024 to 3/5/2024.
  ASSERT_TRUE(list.Query().Locate("Name", Variant(imported), 0));
  ASSERT_EQ(list.GetFieldValue("Name"), imported);
  bool searched = false;
  DriveNextModal([&searched](QWidget* modal) {
    auto* dialog = dynamic_cast<TmyAutoSearchDialog*>(modal);
    auto* panel = dialog != nullptr && dialog->Panels().size() == 1u
                      ? dynamic_cast<TmyDateBetweenSearchPanel*>(dialog->Panels().at(0))
                      : nullptr;
    if (panel == nullptr) {
      ADD_FAILURE()
          << "not the search dialog with the day's panel: " << (modal ? typeid(*modal).name() : "none")
          << (dialog != nullptr && !dialog->Panels().empty() ? typeid(*dialog->Panels().at(0)).name() : "");
      if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
      return;
    }
    panel->ShowAllBox()->setChecked(false);
    panel->Picker()->setDate(QDate(2024, 3, 1));
    panel->Picker2()->setDate(QDate(2024, 3, 5));
    searched = true;
    dialog->accept();
  });
  center->actPreviewExecute();
  Settle();
  EXPECT_TRUE(searched);
  TformReportPreview* preview = center->PreviewForm();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Report Preview - " + imported);
  TReportViewer& viewer = *preview->Viewer();
  ASSERT_TRUE(WaitFor([&viewer] { return viewer.PageCount() > 0 && !viewer.Busy(); }));
  const int pages = viewer.PageCount();
  EXPECT_GT(pages, 1);
  while (viewer.AbsolutePageNo() < pages) {
    const int before = viewer.AbsolutePageNo();
    preview->NextPageClick();
    ASSERT_TRUE(WaitFor([&viewer, before] { return viewer.AbsolutePageNo() > before; }));
  }
  EXPECT_EQ(viewer.AbsolutePageNo(), pages);

  // Printed from the preview to a file through the print dialog.
  const std::string printed = (out / "orders.pdf").string();
  bool printDialog = false;
  DriveNextModal([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    printDialog = true;
    testing::Find<QRadioButton>(modal, "ToFile")->setChecked(true);
    testing::Find<QLineEdit>(modal, "FileName")->setText(QString::fromStdString(printed));
    static_cast<QDialog*>(modal)->accept();
  });
  center->actPrintExecute();
  Settle();
  EXPECT_TRUE(printDialog);
  ASSERT_TRUE(WaitFor([&printed, &viewer] { return std::filesystem::exists(printed) && !viewer.Busy(); }));

  const std::string text = testing::RunTool("pdftotext -layout '" + printed + "' -");
  const std::set<std::string> chosen =
      CustomersBetween(testing::DateOf(2024, 3, 1), testing::DateOf(2024, 3, 5));
  EXPECT_EQ(chosen.size(), 18u);
  for (const testing::TOrderRow& row : Orders) {
    SCOPED_TRACE(row.Customer);
    size_t count = 0;
    for (size_t at = text.find(row.Customer); at != std::string::npos; at = text.find(row.Customer, at + 1))
      ++count;
    EXPECT_EQ(count, chosen.count(row.Customer)) << text;
  }
  const std::string info = testing::RunTool("pdfinfo '" + printed + "'");
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
  const size_t pagesAt = info.find("Pages:");
  ASSERT_NE(pagesAt, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + pagesAt + 6), pages) << info;

  // Nothing broadcast along the way; the check itself is sound: a broadcast shows the store added meanwhile.
  Settle();
  EXPECT_EQ(storeList.Model().rowCount(), 1);
  PostImportDone();
  Settle();
  EXPECT_EQ(storeList.Model().rowCount(), 2);
}

}  // namespace
}  // namespace norvex
