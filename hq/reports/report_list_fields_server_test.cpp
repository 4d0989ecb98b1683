/*
 * Runs the program on a real server and looks at the report centre as a user would. The suite's
 * set-up renews the field table, the test adds a folder and four reports by SQL, and the centre is
 * then opened through the main window's action. From there the test reads the caption, the list's
 * model, the find box entries and the grid columns, and switches folders by triggering their
 * actions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hq/centres/centre_test_support.h"
#include "hq/reports/report_centre.h"
#include "hq/schema/list_field_rows.h"
#include "hq/schema/report_library_tables.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/grid_columns.h"

namespace norvex {
namespace {

// The program on a real server whose system database has the field table as the set-up makes it new, with the
// report library and reports in two folders.
class ReportListFieldsOnServer : public test::CentresOnServer {
 protected:
  static void SetUpTestSuite() {
    CentresOnServer::SetUpTestSuite();
    // Without a server there is no system database to prepare.
    if (TheServer() == nullptr) return;
    TNORVEXRuntime runtime;
    const std::string system = MapDrivePath("c:\\Corvessa\\System");
    // Must follow the DROP above, which removes the field table that was there before.
    Sql(system, "DROP TABLE \"DataField\"");
    TLocalSchemaClock clock;
    ASSERT_TRUE(CreateDataFieldTableWithListFields(system, clock));
  }

  // The values follow the column order of the INSERT, with the item type fixed at 1: "Staff Hours"
  // gives 'Staff Hours', 1, 1, FALSE.
  void AddReport(const std::string& name, int32_t folder, bool favorite) {
    const std::string values =
        "'" + name + "', " + std::to_string(folder) + ", 1, " + (favorite ? "TRUE" : "FALSE");
    Sql(SystemFolder(),
        "INSERT INTO \"ReportItem\" (\"Name\", \"Folder Number\", \"Item Type\", \"Favorite\") VALUES (" +
            values + ")");
  }

  // Finds the report centre among the program's centres by its type; null when none of them is
  // one.
  static TformCenterReport* Reports() {
    for (ICustomCenterPlugin* plugin : ApplicationServices().AppCenters())
      if (auto* center = dynamic_cast<TformCenterReport*>(plugin)) return center;
    return nullptr;
  }
};

TEST_F(ReportListFieldsOnServer, EachFolderListsItsOwnReportsAndTheFindBoxOffersTheFolderFields) {
  CreateReportLibraryTables(SystemFolder());
  Sql(SystemFolder(), "INSERT INTO \"ReportFolder\" (\"Name\", \"Parent Number\") VALUES ('Sales', 0)");
  const std::vector<std::string> folders = Rows(SystemFolder(), "ReportFolder", {"Number", "Name"});
  // AddReport is given folder numbers, so the test first makes sure that "Sales" really is 3.
  ASSERT_EQ(folders, (std::vector<std::string>{"1|My Reports", "2|Favorites", "3|Sales"}));
  AddReport("Staff Hours", 1, false);
  AddReport("Store Totals", 1, true);
  AddReport("Daily Sales", 3, true);
  AddReport("Weekly Sales", 3, false);
  StartProgram("1234", CenterReport::ProgramCenters());
  TformCenterReport* center = Reports();
  ASSERT_NE(center, nullptr);

  Window->MainActionManager->Item(7)->trigger();
  TformChildList* list = center->MainListForm();
  ASSERT_NE(list, nullptr);
  // Reads the model anew at each call, so the same lambda serves after each change of folder.
  auto names = [list] {
    TDataSetModel& model = list->Model();
    std::vector<std::string> listed;
    for (int row = 0; row < model.rowCount(); ++row) listed.push_back(model.RowFieldText(row, "Name"));
    return listed;
  };
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Report List - My Reports");
  EXPECT_EQ(names(), (std::vector<std::string>{"Staff Hours", "Store Totals"}));
  // "Folder Number" and "Favorite" can be searched although the grid, checked next, has no column
  // for them.
  const std::vector<std::string> entries = list->FindFieldEntries();
  for (const char* field : {"Name", "Folder Number", "Favorite"})
    EXPECT_NE(std::find(entries.begin(), entries.end(), field), entries.end()) << field;
  std::vector<std::string> columns;
  for (const std::string& entry : list->ColumnList()) columns.push_back(ParseGridColumn(entry).FieldName);
  EXPECT_EQ(columns, (std::vector<std::string>{"Name", "Description", "Author", "Date Modified"}));

  struct Case {
    const char* Folder;
    std::vector<std::string> Names;
  };
  // "Favorites" gathers the marked reports of both folders, in name order although "Store Totals"
  // was added first. Returning to "My Reports" at the end shows that the earlier choice leaves
  // nothing behind.
  for (const Case& c : std::vector<Case>{{"Sales", {"Daily Sales", "Weekly Sales"}},
                                         {"Favorites", {"Daily Sales", "Store Totals"}},
                                         {"My Reports", {"Staff Hours", "Store Totals"}}}) {
    SCOPED_TRACE(c.Folder);
    const auto& actions = center->FolderActions();
    const auto action = std::find_if(actions.begin(), actions.end(),
                                     [&](TCenterAction* a) { return a->text().toStdString() == c.Folder; });
    // Stops the test before an end iterator would be dereferenced.
    ASSERT_NE(action, actions.end());
    (*action)->trigger();
    EXPECT_EQ(ApplicationServices().GetCenterCaption(), std::string("Report List - ") + c.Folder);
    EXPECT_EQ(names(), c.Names);
  }
}

}  // namespace
}  // namespace norvex
