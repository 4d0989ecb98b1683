// The list centres in the main window on a real server: permissions, go-to commands, finds handed over.
#include <QApplication>

#include "hq/centres/centre_test_support.h"
#include "hq/ui/list_window.h"

namespace norvex {
namespace {

using ListCentresOnServer = test::CentresOnServer;

// Separators are actions too and show up here as a single space, so the expected lists in these
// tests hold " " entries. The order is that of the centre's action list.
std::vector<std::string> VisibleCaptions(TformListCenter& center) {
  std::vector<std::string> captions;
  for (TCenterAction* action : center.ActionListCenter()->Actions())
    if (action->isVisible()) captions.push_back(action->text().toStdString());
  return captions;
}

// Runs through the five centres in one program session, so each caption check also proves that the
// services follow the centre opened last and do not stay on the one before.
TEST_F(ListCentresOnServer, TheTableOfValuesGivesEachCentreItsMenuSlotListAndActions) {
  StartProgram();
  struct Case {
    const char* title;
    int slot;
    const char* caption;
    std::vector<std::string> actions;
  };
  // The expected actions are complete and in order, so an action added, moved or renamed in the
  // table of values has to be changed here as well. Nothing is denied to the user in this test, so
  // no caption is left out.
  const Case cases[] = {
      {"Stores", 2, "Store List",
       {"Add new store...", "Edit this store...", "Delete this store...", " ", "Find store...",
        "Go to store's financial data", "Go to store's orders", " ", "Customize view..."}},
      {"Import Batch", 3, "Import Batch List",
       {"View import batch...", " ", "Find import batch...", "Go to batch's financials", "Go to batch's orders", " ",
        "Retrieve / Import Data...", "Remove Imported Data", "Redo Import", " ", "Customize view..."}},
      {"Financials", 4, "Financials", {"Find financial data...", " ", "Customize view..."}},
      {"Orders", 5, "Order List", {"Find customer order...", " ", "Customize view..."}},
      {"Staff", 6, "Staff List",
       {"Add new staff member...", "Edit this staff member...", "Delete this staff member...", " ",
        "Find staff member...", "Go to staff's batches", " ", "Customize view..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TformListCenter* center = Center(c.title);
    ASSERT_NE(center, nullptr);
    EXPECT_EQ(Window->MainActionManager->Item(c.slot)->text().toStdString(), c.title);
    // The first trigger makes the list window; until then MainListForm() is null, which is why the
    // list is looked at only afterwards.
    Window->MainActionManager->Item(c.slot)->trigger();
    ASSERT_NE(center->MainListForm(), nullptr);
    EXPECT_EQ(center->MainListForm()->ListCaption(), c.caption);
    EXPECT_EQ(ApplicationServices().GetCenterCaption(), c.caption);
    EXPECT_EQ(VisibleCaptions(*center), c.actions);
    // Shown again, the centre keeps its one list.
    Window->MainActionManager->Item(c.slot)->trigger();
    EXPECT_EQ(center->ChildForms().size(), 1u);
  }
}

// The Permissions rows have to be in place before the list window is made, because the centre
// reads the permissions once at that moment. A row inserted after GoToCenter would hide nothing.
TEST_F(ListCentresOnServer, DeniedOperationsHideTheirActions) {
  // Employees (group 2) may not edit staff, redo an import or remove imported data.
  for (int operation : {2, 3, 6})
    Sql(DataFolder(), "INSERT INTO \"Permissions\" (\"Group Number\", \"Operation\") VALUES (2, " +
                          std::to_string(operation) + ")");
  StartProgram("4321");
  ApplicationServices().GoToCenter("Staff", "", "");
  // Only the three denied actions go. The separator behind them stays visible, so the list now
  // begins with a space.
  EXPECT_EQ(VisibleCaptions(*Center("Staff")),
            (std::vector<std::string>{" ", "Find staff member...", "Go to staff's batches", " ", "Customize view..."}));
  // The list window has actions of its own beside those of the centre, and the denied operation
  // has to hide both sets.
  TformChildList& staff = *Center("Staff")->MainListForm();
  for (TListAction a : {TListAction::New, TListAction::Edit, TListAction::Delete})
    EXPECT_FALSE(staff.Action(a)->isVisible());
  ApplicationServices().GoToCenter("Import Batch", "", "");
  const std::vector<std::string> batch = VisibleCaptions(*Center("Import Batch"));
  EXPECT_EQ(std::count(batch.begin(), batch.end(), "Redo Import"), 0);
  EXPECT_EQ(std::count(batch.begin(), batch.end(), "Remove Imported Data"), 0);
  TformChildList& batches = *Center("Import Batch")->MainListForm();
  EXPECT_FALSE(batches.Action(TListAction::RedoImport)->isVisible());
  EXPECT_FALSE(batches.Action(TListAction::UndoImport)->isVisible());
  // View is not among the denied operations; that it is still visible shows that the two above
  // were hidden one by one and not with the whole list.
  EXPECT_TRUE(batches.Action(TListAction::View)->isVisible());
}

// Two results for ST1 and one for ST2 give each filter its own row count: 2 or 1, while an
// unfiltered list would show 3.
TEST_F(ListCentresOnServer, GoToCenterFiltersTheTargetListAndASecondCallRunsItAgain) {
  AddStore("ST1", "Main St");
  AddStore("ST2", "Side St");
  for (const char* store : {"ST1", "ST1", "ST2"})
    Sql(DataFolder(), std::string("INSERT INTO \"FinancialResults\" (\"Store Code\", \"Type\") VALUES ('") + store +
                          "', 'Sales')");
  StartProgram();
  ApplicationServices().GoToCenter("Financials", "ST1", "Store Code");
  TformListCenter& financials = *Center("Financials");
  ASSERT_NE(financials.MainListForm(), nullptr);
  // This reference stays good for the rest of the test because the centre keeps its window; the
  // later finds run in the same list.
  TformChildList& list = *financials.MainListForm();
  EXPECT_TRUE(list.GetFindActive());
  EXPECT_EQ(list.GetFindFieldName(), "Store Code");
  EXPECT_EQ(list.GetFindText(), "ST1");
  EXPECT_EQ(list.Query().RecordCount(), 2);
  // The list is already open here, so the new find has to replace the old one. If both applied
  // together no row would be left, and if the first stayed there would be 2.
  ApplicationServices().GoToCenter("Financials", "ST2", "Store Code");
  EXPECT_EQ(list.GetFindText(), "ST2");
  EXPECT_EQ(list.Query().RecordCount(), 1);

  // From the Stores list, the go-to command runs once the action has returned.
  ApplicationServices().GoToCenter("Stores", "", "");
  TformListCenter& stores = *Center("Stores");
  // The go-to command hands over the value of the current row, so the test first makes sure that
  // this row is ST1.
  ASSERT_EQ(stores.MainListForm()->GetKeyValue(), "ST1");
  stores.CenterAction("Go to store's financial data")->Execute();
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Store List");
  // Execute only leaves the command waiting, hence the caption is still that of the stores above.
  // Handling the events runs it, and the find goes from ST2 back to ST1 with its 2 rows.
  QApplication::processEvents();
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Financials");
  EXPECT_EQ(list.GetFindText(), "ST1");
  EXPECT_EQ(list.Query().RecordCount(), 2);
}

// No store is added, so the Stores list has no current row and its key is empty. That disables
// Edit and Delete, while New needs no row and stays enabled.
TEST_F(ListCentresOnServer, RowActionsNeedARowAndGoToStaffsBatchesListsThatMembersBatches) {
  // Two of the three batches belong to EMP, so the filtered list must show 2 rows, against 3
  // without a filter and 1 for JQP.
  for (const char* user : {"EMP", "JQP", "EMP"})
    Sql(DataFolder(), std::string("INSERT INTO \"ImportBatch\" (\"Store Code\", \"User Code\") VALUES ('S', '") + user +
                          "')");
  StartProgram();
  ApplicationServices().GoToCenter("Stores", "", "");
  TformListCenter& stores = *Center("Stores");
  EXPECT_EQ(stores.MainListForm()->GetKeyValue(), "");
  EXPECT_FALSE(stores.CenterAction("Edit this store...")->isEnabled());
  EXPECT_FALSE(stores.CenterAction("Delete this store...")->isEnabled());
  EXPECT_TRUE(stores.CenterAction("Add new store...")->isEnabled());

  // The find leaves EMP as the current row, which both enables the row actions and supplies the
  // code for the go-to below.
  ApplicationServices().GoToCenter("Staff", "EMP", "Code");
  TformListCenter& staff = *Center("Staff");
  EXPECT_EQ(staff.MainListForm()->GetKeyValue(), "EMP");
  EXPECT_TRUE(staff.CenterAction("Edit this staff member...")->isEnabled());
  staff.CenterAction("Go to staff's batches")->Execute();
  QApplication::processEvents();
  TformChildList& batches = *Center("Import Batch")->MainListForm();
  // The value comes from the staff member's code but is looked for in another field of the
  // batches, so the command has to name the target field separately.
  EXPECT_EQ(batches.GetFindFieldName(), "User Code");
  EXPECT_EQ(batches.Query().RecordCount(), 2);
}

}  // namespace
}  // namespace norvex
