/*
 * Drives TReportLibraryCore over report tables created in the fixture's directory, with a template
 * store and no windows. The services handed to the core are lambdas that read the fixture's
 * switches and write what would be shown into Notices. Tests save reports through the core, load
 * them back, and compare the table's rows, the core's current number and folder, and the logged
 * notices.
 */
#include "hq/reports/report_library_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "hq/schema/report_library_tables.h"
#include "platform/report/pipeline.h"
#include "platform/report/report_fixtures_test_support.h"
#include "platform/report/template_store.h"

namespace norvex {
namespace {

// The core holds references to the table, the pipeline and the store, and the pipeline is built on
// the table, so TearDown releases them in the reverse order of SetUp.
class ReportLibraryCore : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    CreateReportLibraryTables(Dir.Path());
    Items = NewTable("ReportItem");
    // Rows() walks the table in this index's order, which the row comparisons rely on.
    Items->SetIndexName("BY NUMBER");
    Pipeline = std::make_unique<TDBPipeline>("plReportItems", *Items);
    Pipeline->Open();
    TReportCoreServices services;
    // Both switches are read when the core calls, not when it is built, so a test can move the
    // clock or make the server fail between two saves.
    services.ServerNow = [this] {
      if (ServerFails) throw std::runtime_error("server gone");
      return Now;
    };
    services.CanEditFactoryReports = [this] { return EditFactory; };
    services.ShowInformation = [this](const std::string& text) { Notices.push_back(text); };
    // Warnings and errors get a prefix and information does not, so one list shows both the kind
    // and the order of the messages.
    services.ShowWarning = [this](const std::string& text) { Notices.push_back("warning: " + text); };
    services.ShowError = [this](const std::string& text) { Notices.push_back("error: " + text); };
    services.AskReportPassword = [this](const std::string& stored) {
      Notices.push_back("password: " + stored);
      return PasswordTyped;
    };
    Core = std::make_unique<TReportLibraryCore>(*Items, *Pipeline, Store, services);
  }
  void TearDown() override {
    Core.reset();
    Pipeline.reset();
    Items.reset();
  }

  // Puts a fresh clone of the fixture report into the store and sets the number to -1, so that the
  // save makes a new row. Core->Properties is left as it stands: a factory mark or password set
  // earlier goes into the following saves too.
  void SaveNew(const std::string& name, int32_t folder) {
    Store.Template() = TReportTemplate(Report.Root().ClassName);
    Store.Template().SetRoot(Report.Root().Clone());
    Core->CurrentItemNumber = -1;
    Core->SaveReport(name, folder);
  }

  // Each row as "Number|Folder|Name|Modified|Factory".
  std::vector<std::string> Rows() {
    // The walk leaves the table at its end. Dates go through std::to_string, so 45000.5 reads
    // "45000.500000" and expected rows must be built the same way.
    std::vector<std::string> rows;
    for (Items->First(); !Items->Eof(); Items->Next()) {
      rows.push_back(Items->FieldByName("Number")->AsString() + "|" +
                     Items->FieldByName("Folder Number")->AsString() + "|" +
                     Items->FieldByName("Name")->AsString() + "|" +
                     std::to_string(Items->FieldByName("Date Modified")->AsDateTime()) + "|" +
                     Items->FieldByName("Factory Report")->AsString());
    }
    return rows;
  }

  const TReportTemplate Report = testing::ReportFixture();
  std::unique_ptr<TNORVEXTable> Items;
  std::unique_ptr<TDBPipeline> Pipeline;
  TTemplateStore Store;
  std::unique_ptr<TReportLibraryCore> Core;
  double Now = 45000.5;
  bool ServerFails = false;
  bool EditFactory = false;
  bool PasswordTyped = false;
  std::vector<std::string> Notices;
};

TEST_F(ReportLibraryCore, SavingKeepsTheCurrentFolderOnEveryPathAndNumbersANewReport) {
  // Folder 7 differs from the folders saved into, so a save that forgot to put it back would show.
  Core->CurrentFolderId = 7;
  SaveNew("Sales", 3);
  EXPECT_EQ(Core->CurrentFolderId, 7);
  EXPECT_EQ(Core->CurrentItemNumber, 1);
  SaveNew("Stock", 3);
  EXPECT_EQ(Core->CurrentItemNumber, 2);
  // A save that fails in its save-end writes nothing and still gives the folder back.
  ServerFails = true;
  // The clock service throws inside the save; the missing "Staff" row below proves that nothing
  // was written.
  EXPECT_THROW(SaveNew("Staff", 4), std::runtime_error);
  EXPECT_EQ(Core->CurrentFolderId, 7);
  const std::string at = std::to_string(45000.5);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|3|Sales|" + at + "|0", "2|3|Stock|" + at + "|0"}));
}

TEST_F(ReportLibraryCore, AFactoryReportIsCopiedBeforeItIsEditedUnlessFactoryEditingIsOn) {
  Core->Properties.FactoryReport = true;
  SaveNew("Sales", 3);
  // This namesake lies in folder 4, so the copy made in folder 3 further down may still be called
  // "Sales (1)".
  SaveNew("Sales (1)", 4);  // a namesake elsewhere does not count
  const std::string first = std::to_string(45000.5);
  const std::vector<std::string> before{"1|3|Sales|" + first + "|1", "2|4|Sales (1)|" + first + "|1"};
  ASSERT_EQ(Rows(), before);

  EditFactory = true;
  // The later time would show up in "Date Modified" if merely loading the report wrote its row.
  Now = 45001.0;
  ASSERT_TRUE(Core->LoadForDesign(1));
  EXPECT_TRUE(Notices.empty());
  EXPECT_EQ(Core->CurrentItemNumber, 1);
  EXPECT_EQ(Rows(), before);

  EditFactory = false;
  ASSERT_TRUE(Core->LoadForDesign(1));
  EXPECT_EQ(Notices, std::vector<std::string>{TReportLibraryCore::kFactoryNotice});
  EXPECT_EQ(Core->CurrentItemNumber, 3);
  EXPECT_EQ(Core->CurrentFolderId, 3);
  EXPECT_EQ(Store.CurrentName(), "Sales (1)");
  EXPECT_FALSE(Core->Properties.FactoryReport);
  std::vector<std::string> after = before;
  after.push_back("3|3|Sales (1)|" + std::to_string(45001.0) + "|0");
  EXPECT_EQ(Rows(), after);

  // Neither 0 nor the absent number 9 adds a notice: the factory notice from before stays the
  // single entry.
  EXPECT_FALSE(Core->LoadForDesign(0));
  EXPECT_FALSE(Core->LoadForDesign(9));
  EXPECT_EQ(Notices.size(), 1u);
}

TEST_F(ReportLibraryCore, OutputFindsTheReportAndAsksItsPasswordFirst) {
  SaveNew("Open", 3);
  // Set after "Open" is saved, so that just "Locked" carries a password.
  Core->Properties.Password = "OKKZRHMKWG3PLJO";
  SaveNew("Locked", 4);
  struct Case {
    int32_t n;
    bool typed;
    bool loaded;
    std::vector<std::string> notices;
    std::string name;  // the store's current name afterwards
  };
  // The cases share one store and depend on their order. The first three load nothing, so the name
  // stays "Locked" from the last save; the fourth moves it to "Open" and the fifth back.
  const Case cases[] = {
      {9, true, false, {"error: Report not found!"}, "Locked"},
      {0, true, false, {}, "Locked"},
      {2, false, false, {"password: OKKZRHMKWG3PLJO"}, "Locked"},
      {1, false, true, {}, "Open"},
      {2, true, true, {"password: OKKZRHMKWG3PLJO"}, "Locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Notices.clear();
    PasswordTyped = c.typed;
    // No report has number 77, so finding it afterwards shows that a refused load left the number
    // alone.
    Core->CurrentItemNumber = 77;
    EXPECT_EQ(Core->LoadForOutput(c.n), c.loaded);
    EXPECT_EQ(Notices, c.notices);
    EXPECT_EQ(Store.CurrentName(), c.name);
    EXPECT_EQ(Core->CurrentItemNumber, c.loaded ? c.n : 77);
    if (c.loaded) {
      EXPECT_EQ(Core->CurrentFolderId, c.n == 1 ? 3 : 4);
    }
  }
}

TEST_F(ReportLibraryCore, TheSaveDialogsFolderMustBeARowOrTheRecycleBin) {
  struct Case {
    int32_t folder;
    bool saved;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {5, true, {}},
      {0, false, {"warning: bad folder"}},
      {-1, false, {"warning: bad folder"}},
      {-3, false, {"warning: bad folder"}},
      {-2, true, {"warning: bad folder"}},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Notices.clear();
    Store.Template() = TReportTemplate(Report.Root().ClassName);
    Store.Template().SetRoot(Report.Root().Clone());
    Store.SetModified(true);
    Core->CurrentFolderId = 8;
    Core->CurrentItemNumber = -1;
    EXPECT_EQ(Core->SaveFromDialog("Report " + std::to_string(c.folder), c.folder, 1), c.saved);
    EXPECT_EQ(Notices, c.notices);
    EXPECT_EQ(Store.Modified(), !c.saved);
    // Unlike SaveReport, a successful save from the dialog makes the chosen folder the current
    // one; a refusal leaves 8.
    EXPECT_EQ(Core->CurrentFolderId, c.saved ? c.folder : 8);
    if (c.saved) ++rows;
    EXPECT_EQ(Rows().size(), static_cast<size_t>(rows));
  }
  // Fifteen characters reach just past the name and stop before the modified date. The row has
  // number 2 because the refused cases used up no number.
  EXPECT_EQ(Rows().back().substr(0, 15), "2|-2|Report -2|");
}

}  // namespace
}  // namespace norvex
