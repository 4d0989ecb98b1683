// The shared list window over the Store table of a head office on a real server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableView>

#include <filesystem>

#include "engine/foundation/format_settings.h"
#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/store_list_test_support.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/list_window.h"
#include "norvex_source_dir.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

using Texts = std::vector<std::string>;

// Opens a list over four stores through a real data module. List is a plain pointer to a widget
// inside Host, so it is valid only until Host is reset; Host in turn has to go before Module,
// whose connections the list uses.
class StoreListOnServer : public test::HeadOfficeFixture {
 protected:
  static void SetUpTestSuite() {
    HeadOfficeFixture::SetUpTestSuite();
    // The field rows are added through the server, so without one there is nothing more to set up.
    if (TheServer() == nullptr) return;
    TNORVEXRuntime runtime;
    // Describes the columns to the list. Their order matters to the tests: Name is expected in
    // column 1 and Date Modified in column 3.
    test::AddStoreFieldRows({
        "'Code', 'Code', 'dtString', 'T', 8, TRUE, TRUE",
        "'Name', 'Name', 'dtString', 'T', 24, TRUE, FALSE",
        "'City', 'City', 'dtString', 'T', 14, TRUE, FALSE",
        "'Date Modified', 'Date Modified', 'dtDateTime', 'T', 12, TRUE, FALSE",
    });
  }

  void SetUp() override {
    HeadOfficeFixture::SetUp();
    // Deliberately not in name order, so the sorted result in the first test must come from the
    // query. The doubled quotes are SQL escapes; the stored name is O'Brien's.
    const char* stores[] = {
        "'GB', 'Grab Bag', 'Leeds', '2026-03-05 14:30:00'",
        "'AF', 'ABC Foods', 'York', '2026-03-06 09:15:00'",
        "'OB', 'O''Brien''s', 'Cork', '2026-03-07 10:00:00'",
        "'ZM', 'Zed Mart', 'Bath', '2026-03-08 23:59:00'",
    };
    for (const char* store : stores) {
      Sql(DataFolder(), std::string("INSERT INTO \"Store\" (\"Code\", \"Name\", \"City\", \"Date Modified\") VALUES (") +
                            store + ")");
    }
    TNORVEXFormatSettings settings;
    // Fixes the date format so that the expected "3/6/2026" doesn't depend on the machine's
    // settings.
    settings.ShortDateFormat = "M/d/yyyy";
    SetFormatSettings(settings);
    Module = std::make_unique<TDataModuleMain>(Seams());
    ASSERT_TRUE(Module->OpenAppConnection());
    Host = std::make_unique<QWidget>();
    Host->resize(720, 300);
    List = test::MakeStoreList(*Host, *Module);
    List->SetNewAction([](QObject*) {});
    List->SetEditAction([](QObject*) {});
    Host->show();
    List->RunQuery("");
  }

  void TearDown() override {
    Host.reset();  // the list's layout is written while the module still stands
    Module.reset();
    ResetFormatSettings();
    HeadOfficeFixture::TearDown();
  }

  // Reads what the grid displays, from top to bottom, through the model's column 1.
  Texts Names() {
    TDataSetModel& model = List->Model();
    Texts names;
    for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.index(row, 1).data().toString().toStdString());
    return names;
  }

  std::unique_ptr<TDataModuleMain> Module;
  std::unique_ptr<QWidget> Host;
  TformChildList* List = nullptr;
};

TEST_F(StoreListOnServer, APersonFindsSortsAndClosesTheFind) {
  EXPECT_EQ(Names(), (Texts{"ABC Foods", "Grab Bag", "O'Brien's", "Zed Mart"}));
  EXPECT_EQ(List->Model().index(0, 3).data().toString().toStdString(), "3/6/2026");  // the date only
  List->SetFindActive(true);
  struct Find {
    const char* value;
    Texts names;
  };
  // "ab" shows that a find ignores case and matches inside a name: it finds the start of "ABC
  // Foods" and the middle of "Grab". "nowhere" checks the empty result, where the grid gives way
  // to the no-data notice.
  const Find finds[] = {{"ab", {"ABC Foods", "Grab Bag"}}, {"o'brien", {"O'Brien's"}}, {"nowhere", {}}};
  for (const Find& f : finds) {
    SCOPED_TRACE(f.value);
    List->SetFindText(f.value);
    List->FindNow();
    EXPECT_EQ(Names(), f.names);
    EXPECT_EQ(List->NoDataShown(), f.names.empty());
    EXPECT_EQ(List->Grid()->isVisible(), !f.names.empty());
  }
  // Leaves three of the four names, as "O'Brien's" contains no "a"; the sort below therefore runs
  // on a filtered list.
  List->SetFindText("a");
  List->FindNow();
  List->TitleClicked(1);
  List->TitleClicked(1);
  EXPECT_EQ(List->SQL().back(), "ORDER BY \"Name\" DESC");
  EXPECT_EQ(List->Model().SortImage(1), 1);
  EXPECT_EQ(Names(), (Texts{"Zed Mart", "Grab Bag", "ABC Foods"}));
  // Lets queued layout and paint events run before the widget tree is compared and the picture
  // taken.
  QApplication::processEvents();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*List), std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/store_list.txt"),
            "");
  std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
  EXPECT_TRUE(GrabToPng(*List, std::string(NORVEX_HELPER_DIR) + "/snapshots/store_list.png"));
  List->SetFindActive(false);
  // Closing the find brings O'Brien's back but keeps the descending order.
  EXPECT_EQ(Names(), (Texts{"Zed Mart", "O'Brien's", "Grab Bag", "ABC Foods"}));
}

TEST_F(StoreListOnServer, AnImportDoneShowsAnotherClientsRowAndStaysOnTheRow) {
  List->RunQuery("OB");
  ASSERT_EQ(List->GetKeyValue(), "OB");
  // Written straight to the database, behind the list's back, so the row can show up only if the
  // list queries again.
  Sql(DataFolder(), "INSERT INTO \"Store\" (\"Code\", \"Name\") VALUES ('AA', 'AAA Deli')");
  PostImportDone();
  // The notice is posted, so the list reacts to it only once the event loop runs.
  QApplication::processEvents();
  EXPECT_EQ(Names(), (Texts{"AAA Deli", "ABC Foods", "Grab Bag", "O'Brien's", "Zed Mart"}));
  EXPECT_EQ(List->GetKeyValue(), "OB");
  // "AAA Deli" sorts first and pushes OB from row 2 to row 3: the list has to follow the key, not
  // the row number. The model and the grid each hold a current row, so both are checked.
  EXPECT_EQ(List->Model().CurrentRow(), 3);
  EXPECT_EQ(List->Grid()->currentIndex().row(), 3);
}

TEST_F(StoreListOnServer, TheLayoutAndSortComeBackAfterARestart) {
  // Leaves out the key field Code on purpose; the query after the restart must still fetch it.
  List->SetColumnList({"City\t10\tTown", "Name\t24\tName"});
  List->RunQuery("");
  List->TitleClicked(0);
  List->TitleClicked(0);
  // Destroying the window is what saves the layout, so it stands in for closing the program.
  // Module stays open for the new list.
  Host.reset();
  Host = std::make_unique<QWidget>();
  // Built by hand and given no column list, so the two columns found below can come only from the
  // saved layout. The registry path and table name must be set before RunQuery.
  List = new TformChildList(Host.get());
  List->SetListCaption("Store List");
  List->SetDataConnection(Module->AppDatabase());
  List->SetListRegistryPath("\\Software\\Corvessa HQ\\Manager");
  List->SetSystemDataConnection(Module->SystemDatabase());
  List->SetPrimaryKeyField("Code");
  List->SetCenterNameField("Name");
  List->SetFieldTableName("Store");
  List->RunQuery("");
  ASSERT_EQ(List->ColumnList().size(), 2u);
  EXPECT_EQ(List->ColumnList()[0].substr(0, 5), "City\t");
  // Code comes last, added as the primary key although the layout doesn't list it.
  EXPECT_EQ(List->SQL().front(), "SELECT  \"City\", \"Name\", \"Code\"");
  EXPECT_EQ(List->SQL().back(), "ORDER BY \"City\" DESC");
  // With the cities York, Leeds, Cork and Bath, a descending sort puts York first, so the saved
  // order reached the data and not just the SQL text.
  EXPECT_EQ(List->Model().index(0, 0).data().toString().toStdString(), "York");
}

}  // namespace
}  // namespace norvex
