/*
 * Checks how a save finds and fills its item row, using a real table behind a template store. The
 * store calls the locate handler to choose between overwriting and appending, and the save-end
 * handler to write the fields. Both handlers read the fixture's folder, time and properties when
 * they run, so a test changes these between saves and compares the rows as text.
 */
#include "hq/reports/report_saving.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "hq/schema/report_library_tables.h"
#include "platform/report/pipeline.h"
#include "platform/report/report_fixtures_test_support.h"
#include "platform/report/template_store.h"

namespace norvex {
namespace {

// "rtm" has no branch of its own: it gets 1 by the same default as "" and "txt".
TEST(ReportItemTypes, ByExtensionWithoutCase) {
  const std::pair<const char*, int> cases[] = {{"rtm", 1}, {"RTM", 1}, {"ctm", 2}, {"Ctm", 2},
                                               {"dtm", 3}, {"DTM", 3}, {"", 1},    {"txt", 1}};
  for (const auto& [extension, type] : cases) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(ItemTypeForExtension(extension), type);
  }
}

// A template store over a "ReportItem" of the report library, saving as the library does: the locate and
// save-end handlers of the library with a folder, a server time and properties the test sets.
class ReportSaving : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    CreateReportLibraryTables(Dir.Path());
    Items = NewTable("ReportItem");
    // Rows() walks the table in this index's order, which the expected lists depend on.
    Items->SetIndexName("BY NUMBER");
    Pipeline = std::make_unique<TDBPipeline>("plReportItems", *Items);
    Pipeline->Open();
    Store.SetPipeline(Pipeline.get());
    Store.OnLocateRecord = [this](const std::string& name) {
      return LocateReportItem(*Items, Folder, ItemTypeForExtension(Store.Extension()), name);
    };
    Store.OnSaveEnd = [this] {
      WriteSavedReportFields(*Pipeline, ItemTypeForExtension(Store.Extension()), Folder, Store.StreamSize(),
                             Now, Properties);
    };
  }
  // The pipeline was built on the table, so it is released first.
  void TearDown() override {
    Pipeline.reset();
    Items.reset();
  }

  void Save(const std::string& name) {
    Store.Template() = TReportTemplate(Report.Root().ClassName);
    // A clone, so the store has its own tree and the constant fixture serves every save.
    Store.Template().SetRoot(Report.Root().Clone());
    Store.SaveToDatabase(name);
  }

  // Each row as "Number|Folder|Type|Name|Size|Created|Modified|Version|Category|Factory|Favorite|Password".
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // Moves the table's current row to the end; the next save locates its row itself.
    for (Items->First(); !Items->Eof(); Items->Next()) {
      std::string row;
      for (const char* field : {"Number", "Folder Number", "Item Type", "Name", "Size"})
        row += Items->FieldByName(field)->AsString() + "|";
      // to_string writes six decimals, such as "45000.500000"; the expected values are built the
      // same way.
      row += std::to_string(Items->FieldByName("Date Created")->AsDateTime()) + "|" +
             std::to_string(Items->FieldByName("Date Modified")->AsDateTime());
      for (const char* field : {"Version", "Category", "Factory Report", "Favorite", "Password"})
        row += "|" + Items->FieldByName(field)->AsString();
      rows.push_back(row);
    }
    return rows;
  }

  const TReportTemplate Report = testing::ReportFixture();
  std::unique_ptr<TNORVEXTable> Items;
  std::unique_ptr<TDBPipeline> Pipeline;
  TTemplateStore Store;
  int32_t Folder = 3;
  double Now = 45000.5;
  TReportItemProperties Properties;
};

// The first save at 45000.5 sets both dates. The second finds the row and changes only the
// modified date, to 45001.25. In folder 4 "sales" matches nothing, so row 2 is appended with
// 45001.25 as both dates.
TEST_F(ReportSaving, ASecondSaveOverwritesKeepingItsCreationANamesakeElsewhereIsNew) {
  const std::string size = std::to_string(Report.SaveToStored().size());
  const std::string first = std::to_string(45000.5);
  const std::string second = std::to_string(45001.25);
  Save("Sales");
  EXPECT_EQ(Rows(),
            std::vector<std::string>{"1|3|1|Sales|" + size + "|" + first + "|" + first + "|1|None|0|False|"});
  Now = 45001.25;
  Properties.FactoryReport = true;
  Properties.Favorite = true;
  Properties.Password = "OKKZRHMKWG3PLJO";
  Save("Sales");
  EXPECT_EQ(Rows(), std::vector<std::string>{"1|3|1|Sales|" + size + "|" + first + "|" + second +
                                             "|1|None|1|True|OKKZRHMKWG3PLJO"});
  Folder = 4;
  // Back to the defaults, so the new row must not inherit the password or flags of the previous
  // save.
  Properties = {};
  Save("sales");
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "1|3|1|Sales|" + size + "|" + first + "|" + second + "|1|None|1|True|OKKZRHMKWG3PLJO",
                        "2|4|1|sales|" + size + "|" + second + "|" + second + "|1|None|0|False|"}));
  // The same name in capitals in that folder is that row again.
  Now = 45002.0;
  Save("SALES");
  EXPECT_EQ(Rows().size(), 2u);
  // The count shows that no row was added, and the prefix that row 2 took over the name's new
  // spelling.
  EXPECT_EQ(Rows()[1].substr(0, 9), "2|4|1|SAL");
}

}  // namespace
}  // namespace norvex
