/*
 * Exercises the search list over real tables: which set-up a table name picks, what a choice or a
 * cancel does to the lookup box and its data set, and how entry dialogs and the staff permission
 * steer the form. The fixture ties a lookup box on a sale to the store table and fills the seams,
 * and a test swaps in a lambda for the seam it studies. Execute does not return until the form
 * closes, so a test first hands DriveNextModal a callback that plays the user.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableView>

#include "engine/components/table_component.h"
#include "hq/security_operations.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/ui/list_window_test_support.h"
#include "hq/ui/popup_search.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

using Texts = std::vector<std::string>;

// A sale whose store is picked in a lookup box over the Store table.
class SearchList : public test::ListWindowFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because App is used from the next statement on.
    ListWindowFixture::SetUp();
    App->Execute("CREATE TABLE \"Sale\" (\"Number\" INTEGER, \"Store Code\" VARCHAR(10))");
    App->Execute("INSERT INTO \"Sale\" VALUES (1, 'S3')");
    App->Execute("CREATE TABLE \"Staff\" (\"Code\" VARCHAR(10), \"Last Name\" VARCHAR(30), \"Password\" VARCHAR(20))");
    App->Execute("INSERT INTO \"Staff\" VALUES ('JQP', 'Public', '1234')");
    AddField("Staff", "Code", "Code", "dtString", 6, true, true);
    AddField("Staff", "Last Name", "Last Name", "dtString", 20, true, false);
    // Password is registered with the same flags as Code, so its absence from the staff list,
    // checked further down, does not come from these settings.
    AddField("Staff", "Password", "PIN", "dtString", 8, true, true);
    Stores = Table("Store");
    Sales = Table("Sale");
    SaleSource.SetDataSet(Sales.get());
    StoreSource.SetDataSet(Stores.get());
    Box = std::make_unique<TDataLookupCombo>();
    // The box takes its value from the sale's store code and its choices from the store table.
    // With one sale holding S3, it starts on S3.
    Box->SetDataSource(&SaleSource);
    Box->SetDataField("Store Code");
    Box->SetListSource(&StoreSource);
    Box->SetKeyField("Code");
    Box->SetListField("Code");
    Stores->Open();
    Sales->Open();
    Seams.AppDatabase = App.get();
    Seams.SystemDatabase = System.get();
    Seams.RegistryPath = "\\Software\\Corvessa HQ\\Pat";
  }
  // Takes things apart from the outside in: the box goes first, then the sources let go of their
  // data sets, then the tables are destroyed, and the base fixture ends last.
  void TearDown() override {
    Box.reset();
    SaleSource.SetDataSet(nullptr);
    StoreSource.SetDataSet(nullptr);
    Sales.reset();
    Stores.reset();
    ListWindowFixture::TearDown();
  }

  // The table is returned closed. A test that needs its rows opens it; one that needs only its
  // name, as with Customer, does not.
  std::unique_ptr<TNORVEXTable> Table(const std::string& name) {
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    table->SetDatabaseName("ListApp");
    table->SetTableName(name);
    return table;
  }

  // Only for a modal that is the search form: for another window the cast gives null and there is
  // nothing to refer to.
  static TformPopupSearch& Form(QWidget* modal) { return *dynamic_cast<TformPopupSearch*>(modal); }

  std::unique_ptr<TNORVEXTable> Stores, Sales;
  TDataSource SaleSource{nullptr}, StoreSource{nullptr};
  std::unique_ptr<TDataLookupCombo> Box;
  // Each test has a fixture of its own, so a seam changed in one test does not reach the next,
  // though it does carry over between the cases of one loop.
  TPopupSearchSeams Seams;
};

TEST_F(SearchList, EachLookupTablePicksItsSetUp) {
  struct Case {
    const char* table;
    TformPopupSearch::TEntry entry;
    const char* caption;
    const char* nameField;
    bool newShown;
  };
  const Case cases[] = {
      {"Staff.dat", TformPopupSearch::kStaff, "Search Staff List", "Last Name", true},
      {"IMPORTBATCH", TformPopupSearch::kImportBatch, "Search Import Batch List", "Number", false},
      {"store", TformPopupSearch::kStore, "Search Store List", "Name", true},
      {"Customer", TformPopupSearch::kNone, "Search...", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(TformPopupSearch::EntryFor(c.table), c.entry);
    // An unsupported name has no set-up, so the remaining columns of its row are not compared.
    if (c.entry == TformPopupSearch::kNone) continue;
    TformPopupSearch form(nullptr, c.entry, Seams);
    EXPECT_EQ(form.windowTitle().toStdString(), c.caption);
    EXPECT_EQ(form.List()->ListCaption(), c.caption);
    EXPECT_EQ(form.List()->CenterNameField(), c.nameField);
    // The caption is part of the settings path, which keeps the layouts of the three search lists
    // apart.
    EXPECT_EQ(form.List()->RegistryKey(), "\\Software\\Corvessa HQ\\Pat\\ListWindows\\" + std::string(c.caption) + "\\");
    // The form is never shown here, so isVisible would be false for every button; isHidden tells
    // whether the button itself was hidden.
    EXPECT_EQ(!form.NewButton()->isHidden(), c.newShown);
    EXPECT_TRUE(form.List()->GetFindActive());
    // The search mode: no alternate row colours, the find panel without its Close button.
    EXPECT_FALSE(form.List()->Grid()->alternatingRowColors());
    EXPECT_TRUE(form.List()->findChild<QPushButton*>("btnClose")->isHidden());
    EXPECT_FALSE(form.List()->findChild<QPushButton*>("btnFindNow")->isHidden());
  }
}

TEST_F(SearchList, AnUnsupportedTableIsRefused) {
  auto customers = Table("Customer");
  TDialogScript script;
  script.Expect("Table \"Customer\" is not supported.", TDialogAnswer::Ok);
  EXPECT_FALSE(TformPopupSearch::Execute(nullptr, Box.get(), Sales.get(), customers.get(), Seams));
  // Nothing pending means the expected message really appeared; the false result alone would not
  // prove it.
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(SearchList, OpensOnTheBoxsRowAndHandsTheChoiceBack) {
  ASSERT_EQ(Box->currentText().toStdString(), "S3");
  DriveNextModal([](QWidget* modal) {
    TformChildList& list = *Form(modal).List();
    EXPECT_EQ(list.GetKeyValue(), "S3");
    // Moves from S3 to S5, so the checks below can tell a choice made from the starting value.
    list.RunQuery("S5");
    Form(modal).SelectRecord();
  });
  EXPECT_TRUE(TformPopupSearch::Execute(nullptr, Box.get(), Sales.get(), Stores.get(), Seams));
  EXPECT_EQ(Box->currentText().toStdString(), "S5");
  // Execute moved the sale from browsing into editing and left the change unposted.
  EXPECT_EQ(Sales->State(), dsEdit);
  EXPECT_EQ(Sales->FieldByName("Store Code")->AsString(), "S5");
}

TEST_F(SearchList, CancelLeavesTheBoxAndTheDataSetAlone) {
  DriveNextModal([](QWidget* modal) {
    // The list stands on another row than the box when it is cancelled, so a key handed back by
    // mistake would show as S1.
    Form(modal).List()->RunQuery("S1");
    Form(modal).reject();
  });
  EXPECT_FALSE(TformPopupSearch::Execute(nullptr, Box.get(), Sales.get(), Stores.get(), Seams));
  EXPECT_EQ(Box->currentText().toStdString(), "S3");
  EXPECT_EQ(Sales->State(), dsBrowse);
  EXPECT_EQ(Sales->FieldByName("Store Code")->AsString(), "S3");
}

TEST_F(SearchList, ANewStoreIsChosenAndNoneShowsTheListAgain) {
  struct Case {
    const char* label;
    std::function<std::string()> dialog;
    bool chosen;
  };
  const Case cases[] = {
      {"saved", [this] {
         // The row is added by SQL, past the open Stores table, which Execute refreshes before the
         // box shows the key.
         App->Execute("INSERT INTO \"Store\" (\"Code\", \"Name\") VALUES ('S9', 'New One')");
         return std::string("S9");
       }, true},
      {"cancelled", [] { return std::string(); }, false},
      {"failed", []() -> std::string { throw std::runtime_error("Key violation"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Seams.NewStore = c.dialog;
    // Read anew for each case because the box carries over: after "saved" it shows S9, and the two
    // later cases start and end there.
    const std::string before = Box->currentText().toStdString();
    bool shownAgain = false;
    DriveNextModal([&](QWidget* modal) {
      Form(modal).NewRecord();
      // NewRecord leaves the form hidden when it gets a code and shows it again when it gets none,
      // so visibility tells the outcomes apart.
      shownAgain = modal->isVisible();
      // Shown again, the list still waits for the user, who picks the row it opened on.
      if (shownAgain) DriveNextModal([](QWidget* again) { Form(again).SelectRecord(); });
    });
    // True in all three cases: where no store was saved, the second callback selects a row.
    // Without a data set only the box takes the key.
    EXPECT_TRUE(TformPopupSearch::Execute(nullptr, Box.get(), nullptr, Stores.get(), Seams));
    EXPECT_EQ(shownAgain, !c.chosen);
    EXPECT_EQ(Box->currentText().toStdString(), c.chosen ? "S9" : before);
  }
}

TEST_F(SearchList, StaffEditingFollowsThePermission) {
  struct Case {
    bool allowed;
    bool shown;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.allowed);
    std::vector<int> asked;
    // The lambda refers to locals of this pass; the next pass replaces it before it builds another
    // form.
    Seams.CanUserDoOperation = [&](int operation) {
      asked.push_back(operation);
      return c.allowed;
    };
    TformPopupSearch form(nullptr, TformPopupSearch::kStaff, Seams);
    EXPECT_EQ(!form.NewButton()->isHidden(), c.shown);
    EXPECT_EQ(!form.EditButton()->isHidden(), c.shown);
    EXPECT_EQ(form.List()->Action(TListAction::Edit)->isVisible(), c.shown);
    // Building the form asks once, for staff editing and nothing else, and that answer governs
    // both buttons.
    EXPECT_EQ(asked, (std::vector<int>{kOperationEditStaff}));
    // No staff list ever selects or offers the PIN.
    form.List()->RunQuery("");
    // (The second form reads the layout the first one saved: two blanks then.)
    EXPECT_EQ(form.List()->SQL()[0], c.allowed ? "SELECT \"Code\", \"Last Name\"" : "SELECT  \"Code\", \"Last Name\"");
    // Each entry is the field, its width and its caption with tabs between, so Code with width 6
    // reads "Code\t6\tCode".
    EXPECT_EQ(form.List()->ColumnList(), (Texts{"Code\t6\tCode", "Last Name\t20\tLast Name"}));
    EXPECT_EQ(form.List()->FindFieldEntries(), (Texts{"Code", "Last Name"}));
  }
}

TEST_F(SearchList, EditingAStaffMemberChoosesThemUnlessTheDialogFails) {
  auto staff = Table("Staff");
  staff->Open();
  TDataSource staffSource(nullptr);
  staffSource.SetDataSet(staff.get());
  TDataLookupCombo box;
  box.SetListSource(&staffSource);
  box.SetKeyField("Code");
  box.SetListField("Code");
  struct Case {
    bool fails;
    bool chosen;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.fails);
    std::string edited;
    Seams.EditStaff = [&](const std::string& code) {
      edited = code;
      if (c.fails) throw std::runtime_error("Record locked");
      return code;
    };
    bool shownAgain = false;
    DriveNextModal([&](QWidget* modal) {
      Form(modal).List()->RunQuery("JQP");
      Form(modal).EditRecord();
      shownAgain = modal->isVisible();
      // After a failed edit the form is open again, and closing it without a choice is what makes
      // Execute return false.
      if (shownAgain) DriveNextModal([](QWidget* again) { again->close(); });
    });
    EXPECT_EQ(TformPopupSearch::Execute(nullptr, &box, nullptr, staff.get(), Seams), c.chosen);
    EXPECT_EQ(shownAgain, !c.chosen);
    // The key reaches the dialog in both cases, so the failing one fails inside the dialog and not
    // before it.
    EXPECT_EQ(edited, "JQP");
  }
  staffSource.SetDataSet(nullptr);
}

}  // namespace
}  // namespace norvex
