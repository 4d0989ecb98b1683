#include <gtest/gtest.h>

#include <QTreeWidget>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hq/centres/centre_test_support.h"
#include "hq/reports/report_centre.h"
#include "hq/reports/report_search_form.h"
#include "hq/schema/list_field_rows.h"
#include "hq/schema/report_library_tables.h"
#include "platform/report/function_registry.h"
#include "platform/report/language_eval.h"
#include "platform/report/widgets/report_designer.h"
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
  // The names under each category of the designer's function pane.
  static std::map<std::string, std::set<std::string>> FunctionPane(TformCenterReport& center) {
    std::map<std::string, std::set<std::string>> pane;
    QTreeWidget* tree = center.ReportCore()->RepDesigner->FunctionTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* category = tree->topLevelItem(i);
      for (int j = 0; j < category->childCount(); ++j)
        pane[category->text(0).toStdString()].insert(category->child(j)->text(0).toStdString());
    }
    return pane;
  }
  static bool ProgramSearchDialog() {
    std::vector<TReportSearchField> fields;
    return dynamic_cast<TmyAutoSearchDialog*>(CreateAutoSearchDialog(fields, nullptr, nullptr).get()) != nullptr;
  }
};

TEST_F(ReportsCentreOnServer, TheProgramOpensReportsAfterStaffWithTheServersFoldersItsSearchDialogAndFunctions) {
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
  // The program's functions of the report language, in the designer's pane and in report code.
  const std::map<std::string, std::set<std::string>> pane = FunctionPane(*center);
  EXPECT_EQ(pane.count("Billing") ? pane.at("Billing").size() : 0u, 5u);
  EXPECT_EQ(pane.count("Special Functions") ? pane.at("Special Functions")
                                            : std::set<std::string>{},
            (std::set<std::string>{"GetProductionList", "GetReportPassValue"}));
  EXPECT_EQ(TReportExpression("PutLastNameLast('Smith, John Jr.')", "varName").Evaluate(nullptr).AsString(),
            "John Smith Jr.");
  EXPECT_EQ(TReportExpression("GetReportPassValue('Store')", "varStore").Evaluate(nullptr).AsString(), "");

  Window->MainActionManager->Item(7)->trigger();
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Report List - My Reports");
  ASSERT_NE(center->MainListForm(), nullptr);
  EXPECT_TRUE(center->MainListForm()->isVisible());
  EXPECT_TRUE(center->MainListForm()->NoDataShown());
  // The administrator may change reports.
  EXPECT_TRUE(center->actNewRecord->isVisible());

  // The program's search dialog and functions go with the centre.
  Window.reset();
  EXPECT_FALSE(ProgramSearchDialog());
  TReportFunctionInfo info;
  EXPECT_FALSE(TReportFunctionRegistry::Instance().Find("PutLastNameLast", info));
  EXPECT_THROW(TReportExpression("PutLastNameLast('Smith, John')", "varName").Evaluate(nullptr), std::exception);
}

}  // namespace
}  // namespace norvex
