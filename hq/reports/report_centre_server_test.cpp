#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hq/centres/centre_test_support.h"
#include "hq/reports/report_centre.h"
#include "hq/reports/report_search_form.h"
#include "maintenance/schema/list_field_rows.h"
#include "maintenance/schema/report_library_tables.h"
#include "platform/report/widgets/report_search_dialog.h"

namespace norvex {
namespace {

// The program as it is built, with the Reports centre, on a real server whose system database holds the report
// library's tables.
class ReportsCentreOnServer : public test::CentresOnServer {
 protected:
  void StartReportsProgram() {
    CreateReportLibraryTables(SystemFolder());
    AppendListFieldRows(SystemFolder(), 45000.5, "ReportItem");
    StartProgram("1234", CenterReport::ProgramCenters());
  }
  static TformCenterReport* Reports() {
    for (ICustomCenterPlugin* plugin : ApplicationServices().AppCenters())
      if (auto* center = dynamic_cast<TformCenterReport*>(plugin)) return center;
    return nullptr;
  }
  static bool ProgramSearchDialog() {
    std::vector<TReportSearchField> fields;
    return dynamic_cast<TmyAutoSearchDialog*>(CreateAutoSearchDialog(fields, nullptr, nullptr).get()) != nullptr;
  }
};

TEST_F(ReportsCentreOnServer, TheProgramOpensReportsAfterStaffWithTheServersFoldersAndItsOwnSearchDialog) {
  StartReportsProgram();
  std::vector<std::string> menu;
  for (int item = 1; item <= 7; ++item)
    if (QAction* action = Window->MainActionManager->Item(item)) menu.push_back(action->text().toStdString());
  EXPECT_EQ(menu, (std::vector<std::string>{"Home", "Stores", "Import Batch", "Financials", "Orders", "Staff",
                                            "Reports"}));
  TformCenterReport* center = Reports();
  ASSERT_NE(center, nullptr);
  std::vector<std::string> folders;
  for (TCenterAction* action : center->FolderActions()) folders.push_back(action->text().toStdString());
  EXPECT_EQ(folders, (std::vector<std::string>{"My Reports", "Favorites", "Recycle Bin"}));
  EXPECT_TRUE(ProgramSearchDialog());

  Window->MainActionManager->Item(7)->trigger();
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Report List - My Reports");
  ASSERT_NE(center->MainListForm(), nullptr);
  EXPECT_TRUE(center->MainListForm()->isVisible());
  EXPECT_TRUE(center->MainListForm()->NoDataShown());
  // The administrator may change reports.
  EXPECT_TRUE(center->actNewRecord->isVisible());

  // The program's search dialog goes with the centre.
  Window.reset();
  EXPECT_FALSE(ProgramSearchDialog());
}

}  // namespace
}  // namespace norvex
