/*
 * Starts the whole program with its Reports centre on a real server and checks what the centre
 * adds to it: menu entry, folders, search dialog, report functions, help and About. Tests call
 * StartReportsProgram first, then find the centre among the registered plugins. Search dialog,
 * functions and help handler are registered globally, so each test also destroys the window and
 * checks that they went with it. The help test swaps the global URL opener and program folder and
 * must put both back.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hq/about_program.h"
#include "hq/centres/centre_test_support.h"
#include "hq/reports/report_core.h"
#include "hq/reports/report_properties_dialog.h"
#include "hq/url_opener.h"
#include "hq/reports/report_centre.h"
#include "hq/reports/report_search_form.h"
#include "hq/schema/list_field_rows.h"
#include "hq/schema/report_library_tables.h"
#include "norvex_source_dir.h"
#include "platform/qt/modal_driver.h"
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
  // The library tables and the list's column rows must be there before the program starts, because
  // the centre reads its folders and columns from them.
  void StartReportsProgram() {
    CreateReportLibraryTables(SystemFolder());
    AppendListFieldRows(SystemFolder(), 45000.5, "ReportItem");
    StartProgram("1234", CenterReport::ProgramCenters());
  }
  static TformCenterReport* Reports() {
    // Gives null when no registered plugin is a Reports centre; the pointer is borrowed and ends
    // with the window.
    for (ICustomCenterPlugin* plugin : ApplicationServices().AppCenters())
      if (auto* center = dynamic_cast<TformCenterReport*>(plugin)) return center;
    return nullptr;
  }
  // The names under each category of the designer's function pane.
  static std::map<std::string, std::set<std::string>> FunctionPane(TformCenterReport& center) {
    std::map<std::string, std::set<std::string>> pane;
    QTreeWidget* tree = center.ReportCore()->RepDesigner->FunctionTree();
    // An entry is made only in the inner loop, so a category without functions is absent from the
    // map. Callers therefore check count() before at(), which would throw.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* category = tree->topLevelItem(i);
      for (int j = 0; j < category->childCount(); ++j)
        pane[category->text(0).toStdString()].insert(category->child(j)->text(0).toStdString());
    }
    return pane;
  }
  static bool ProgramSearchDialog() {
    // Asks the factory for a dialog without any fields and looks only at its type. The dialog dies
    // at the end of the expression, and a null result gives false.
    std::vector<TReportSearchField> fields;
    return dynamic_cast<TmyAutoSearchDialog*>(CreateAutoSearchDialog(fields, nullptr, nullptr).get()) != nullptr;
  }
};

TEST_F(ReportsCentreOnServer, TheProgramOpensReportsAfterStaffWithTheServersFoldersItsSearchDialogAndFunctions) {
  StartReportsProgram();
  std::vector<std::string> menu;
  // An item that does not exist is skipped, so a missing centre shows up as a shorter list.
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
  // The suffix stays at the end: "Smith, John Jr." is split at the comma and comes back as "John
  // Smith Jr.".
  EXPECT_EQ(TReportExpression("PutLastNameLast('Smith, John Jr.')", "varName").Evaluate(nullptr).AsString(),
            "John Smith Jr.");
  // No value was passed under "Store", and the function answers with empty text instead of
  // failing.
  EXPECT_EQ(TReportExpression("GetReportPassValue('Store')", "varStore").Evaluate(nullptr).AsString(), "");

  Window->MainActionManager->Item(7)->trigger();
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Report List - My Reports");
  ASSERT_NE(center->MainListForm(), nullptr);
  EXPECT_TRUE(center->MainListForm()->isVisible());
  // The library has its tables and folders but no report yet, so the list shows its empty state.
  EXPECT_TRUE(center->MainListForm()->NoDataShown());
  // The administrator may change reports.
  EXPECT_TRUE(center->actNewRecord->isVisible());

  // The program's search dialog and functions go with the centre.
  Window.reset();
  // The window has just been destroyed; the factory no longer makes the program's own dialog.
  EXPECT_FALSE(ProgramSearchDialog());
  TReportFunctionInfo info;
  EXPECT_FALSE(TReportFunctionRegistry::Instance().Find("PutLastNameLast", info));
  EXPECT_THROW(TReportExpression("PutLastNameLast('Smith, John')", "varName").Evaluate(nullptr), std::exception);
}

// The report windows' Help and About as the program wires them: Report Properties' "&Help" opens its topic and
// the designer's "Help &Topics" the help's contents, both in the program's help; the designer's About shows the
// report designer's notice.
TEST_F(ReportsCentreOnServer, TheReportWindowsHelpAndAboutAreTheProgramsOwn) {
  const std::filesystem::path program = Folder / "program";
  // The folder has to exist first, as copy creates only the last level, "Help". Without the
  // recursive option it copies the files directly inside and no subfolders.
  std::filesystem::create_directories(program);
  std::filesystem::copy(std::string(NORVEX_SOURCE_DIR) + "/hq/Help", program / "Help");
  SetProgramFolder(program.string());
  // Kept so that it can be put back: the replacement below holds a reference to a local vector and
  // must not outlive this test.
  const TUrlOpener savedOpener = UrlOpener();
  std::vector<std::string> opened;
  UrlOpener() = [&opened](const std::string& address) {
    opened.push_back(address);
    // True reports the address as opened, so no browser is started.
    return true;
  };
  StartReportsProgram();
  TformCenterReport* center = Reports();
  ASSERT_NE(center, nullptr);
  TformReportCore* core = center->ReportCore();
  ASSERT_NE(core, nullptr);
  InitializeReportProperties(nullptr, nullptr);
  ReportProperties()->btnHelp->click();
  FinalizeReportProperties();
  const QList<QAction*> help = core->DevMenu->actions();
  // The order matters below: the first action opens the help topics, the second the About window.
  ASSERT_EQ(help.size(), 2);
  help[0]->trigger();
  const std::string folder = "file://" + program.string() + "/Help/";
  // The addresses stand in click order: Report Properties first, then the designer.
  EXPECT_EQ(opened, (std::vector<std::string>{folder + "78.htm", folder + "1598.htm"}));

  DriveNextModal([](QWidget* modal) {
    auto* about = dynamic_cast<TformAbout*>(modal);
    ASSERT_NE(about, nullptr);
    // isVisibleTo asks whether the notice would show with its window, regardless of whether the
    // window itself is on screen yet.
    EXPECT_TRUE(about->labNotice->isVisibleTo(about));
    about->btnClose->click();
  });
  help[1]->trigger();

  // The handler goes with the centre.
  Window.reset();
  EXPECT_FALSE(ReportHelpHandler());
  // Both settings are global to the process and would otherwise reach the tests that run later.
  UrlOpener() = savedOpener;
  SetProgramFolder(std::string());
}

}  // namespace
}  // namespace norvex
