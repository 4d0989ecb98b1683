/*
 * Drives list windows over small tables and compares the statement each one writes, the rows its
 * model then gives, and what is left in the find box, the menu, the settings store and the cursor.
 * A typical case creates its table, adds field rows, makes the list, calls RunQuery, then acts on
 * the same list step by step, so later checks depend on the state earlier steps left. Tables,
 * field rows and saved layouts are in place before the list that reads them is made. The windows
 * live in Lists, and removing one there destroys it, which is also the moment its layout and sort
 * are saved.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "engine/foundation/format_settings.h"
#include "hq/ui/grid_columns.h"
#include "hq/ui/list_window_test_support.h"
#include "hq/ui/step_progress.h"
#include "platform/base/user_registry.h"
#include "platform/dataset/field.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

using Lines = std::vector<std::string>;
using Texts = std::vector<std::string>;

// Adds nothing to the shared fixture; it gives these cases a suite name apart from ListWindowRows,
// which stands on the same fixture.
class ListWindow : public test::ListWindowFixture {};

TEST_F(ListWindow, BuildsItsStatementFromTheFieldTableOrTheSavedLayout) {
  struct Case {
    const char* label;
    const char* savedLayout;  // the "Columns" layout in the store, or none
    const char* table;
    Lines sql;
    Texts columns;
  };
  // In the first case City is selected although no column shows it, because its field row only
  // requires it. With the saved layout the two columns Name and Rank lead, the required Code and
  // City follow, and Date Modified, now neither a column nor required, drops out.
  const Case cases[] = {
      // View Default and Query Requires fields in field table order; SELECT and one blank.
      {"defaults", nullptr, "Store",
       {"SELECT \"Code\", \"City\", \"Name\", \"Date Modified\"", "FROM \"Store\"", "ORDER BY \"Name\""},
       {"Code\t8\tCode", "Name\t30\tName", "Date Modified\t12\tDate Modified"}},
      // From the layout: SELECT and two blanks, then the required fields not among the columns.
      {"saved layout", "Name\t20\tStore;;Rank\t5\tRank", "Store",
       {"SELECT  \"Name\", \"Rank\", \"Code\", \"City\"", "FROM \"Store\"", "ORDER BY \"Name\""},
       {"Name\t20\tStore", "Rank\t5\tRank"}},
      // No field table rows: everything, no default columns.
      {"no field rows", nullptr, "STORE_X", {"SELECT *", "FROM \"STORE_X\"", "ORDER BY \"Name\""}, {}},
  };
  // STORE_X gets no field rows, which is what makes its list fall back to SELECT *. The memo
  // column is there to be left out of the find fields.
  App->Execute("CREATE TABLE \"STORE_X\" (\"Code\" VARCHAR(10), \"Name\" VARCHAR(30), \"Notes\" MEMO)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string caption = std::string("List ") + c.label;
    const std::string key = "\\Software\\Corvessa HQ\\Pat\\ListWindows\\" + caption + "\\";
    // Written before the list is made, since the first RunQuery reads the key. The caption is part
    // of the key, so the differing captions keep one case's layout from reaching the next.
    if (c.savedLayout != nullptr) TUserRegistry().WriteString(key + "Columns", "Layout", c.savedLayout);
    TformChildList& list = MakeList(caption, c.table);
    list.RunQuery("");
    EXPECT_EQ(list.SQL(), c.sql);
    EXPECT_EQ(list.ColumnList(), c.columns);
    EXPECT_TRUE(list.Query().Active());
  }
  // Without field rows the find box offers the result fields it can search (not the memo).
  EXPECT_EQ(Lists.back()->FindFieldEntries(), (Texts{"Code", "Name"}));
  EXPECT_EQ(Lists.back()->GetFindFieldName(), "Name");
  // With them: the aliases of the shown fields that are not memos, BLOBs or hidden.
  EXPECT_EQ(Lists.front()->FindFieldEntries(), (Texts{"Code", "City", "Name", "Rank", "Active", "Date Modified"}));
}

// The first run selects Code, City, Name and Date Modified. The new column list drops Code and
// Date Modified and brings in Rank: the dropped fields stay in the SELECT, Rank goes to its end,
// and the model shows two columns over five selected fields.
TEST_F(ListWindow, ColumnsAddedLaterAreAppendedAndRemovedOnesStaySelected) {
  TformChildList& list = MakeList();
  list.RunQuery("");
  list.SetColumnList({"Name\t30\tName", "Rank\t4\tRank"});
  list.RunQuery("");
  EXPECT_EQ(list.SQL()[0], "SELECT \"Code\", \"City\", \"Name\", \"Date Modified\", \"Rank\"");
  ASSERT_NE(list.Query().FindField("Rank"), nullptr);
  EXPECT_EQ(list.Model().columnCount(), 2);
  // The ranks come in the order of the names: ABC Foods has 2, Crème Shop 4, Grab Bag 1, O'Brien's
  // 3 and Zed Mart 31.
  EXPECT_EQ(Column(list, "Rank"), (Texts{"2", "4", "1", "3", "31"}));
}

// Every find through the window: the statement's find line, the rows it lists (by Name, sorted by Name) and
// the find box afterwards. Hostile values leave one condition (or none) and the honest query's rows.
TEST_F(ListWindow, FindsWriteOneConditionAndListTheHonestRows) {
  struct Case {
    const char* field;
    const char* value;
    const char* line;  // the find line, or none
    Texts names;
    bool boxKept;
  };
  // The five stores in name order, which is what a list shows when a find gives no condition.
  const Texts all = {"ABC Foods", "Crème Shop", "Grab Bag", "O'Brien's", "Zed Mart"};
  // A text find is upper-cased and set between percent signs with its quotes doubled, so o'brien
  // becomes '%O''BRIEN%', and x') OR (1=1 stays inside one literal that matches no name. A Rank
  // find must convert to a number: $1F is read as hexadecimal, 1 * 16 + 15 = 31, while abc and 5
  // OR 1=1 do not convert, so the find line is left out, all stores show and the box is emptied.
  const Case cases[] = {
      {"Name", "ab", "WHERE ( UPPER(\"Name\" )  LIKE '%AB%')", {"ABC Foods", "Grab Bag"}, true},
      {"Name", "o'brien", "WHERE ( UPPER(\"Name\" )  LIKE '%O''BRIEN%')", {"O'Brien's"}, true},
      {"Name", "crème", "WHERE ( UPPER(\"Name\" )  LIKE '%CRÈME%')", {"Crème Shop"}, true},
      {"Rank", "abc", nullptr, all, false},
      {"Rank", "$1F", "WHERE (\"Rank\"  = 31)", {"Zed Mart"}, true},
      {"Rank", "5 OR 1=1", nullptr, all, false},
      {"Name", "x') OR (1=1", "WHERE ( UPPER(\"Name\" )  LIKE '%X'') OR (1=1%')", {}, true},
      {"Active", "TRUE) OR (\"Code\" <> '", nullptr, all, false},
      {"Active", "true", "WHERE (\"Active\"  = TRUE)", {"Grab Bag", "O'Brien's", "Zed Mart"}, true},
  };
  // One list serves all the cases, so each find must also replace the condition of the one before
  // it.
  TformChildList& list = MakeList();
  list.RunQuery("");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    list.PassFindInfo(c.value, c.field, true);
    list.FindNow();
    // The SELECT line is taken from the list itself, so the comparison rests on the find line and
    // on there being no further lines.
    const Lines expected = c.line == nullptr
                               ? Lines{list.SQL()[0], "FROM \"Store\"", "ORDER BY \"Name\""}
                               : Lines{list.SQL()[0], "FROM \"Store\"", c.line, "ORDER BY \"Name\""};
    EXPECT_EQ(list.SQL(), expected);
    EXPECT_EQ(Column(list, "Name"), c.names);
    EXPECT_EQ(list.GetFindText(), c.boxKept ? c.value : "");
    EXPECT_EQ(list.NoDataShown(), c.names.empty());
  }
}

// Inside a quoted SQL name a double quote is written twice, so Na"me becomes "Na""me" in the
// SELECT, the WHERE and the ORDER BY. Written once, it would end the name early.
TEST_F(ListWindow, ANameWithADoubleQuoteStaysOneName) {
  App->Execute("CREATE TABLE \"Odd\" (\"Code\" VARCHAR(10), \"Na\"\"me\" VARCHAR(20))");
  App->Execute("INSERT INTO \"Odd\" VALUES ('A', 'quoted')");
  App->Execute("INSERT INTO \"Odd\" VALUES ('B', 'other')");
  AddField("Odd", "Na\"me", "Na\"me", "dtString", 20, true, false);
  AddField("Odd", "Code", "Code", "dtString", 6, true, true);
  TformChildList& list = MakeList("Odd", "Odd");
  list.SetCenterNameField("Na\"me");
  // Passed before the first run, so RunQuery itself writes the find line and no FindNow is needed.
  list.PassFindInfo("quo", "Na\"me", true);
  list.RunQuery("");
  EXPECT_EQ(list.SQL(), (Lines{"SELECT \"Na\"\"me\", \"Code\"", "FROM \"Odd\"",
                               "WHERE ( UPPER(\"Na\"\"me\" )  LIKE '%QUO%')", "ORDER BY \"Na\"\"me\""}));
  EXPECT_EQ(Column(list, "Code"), (Texts{"A"}));
}

TEST_F(ListWindow, OwnersFiltersStayWhenAFindCannotApply) {
  TformChildList& list = MakeList();
  list.RunQuery("");
  list.SetPrimaryFilter("\"Active\" = TRUE");
  // Rank is a number and abc does not convert, so the find adds no line and the owner's condition
  // takes the WHERE alone.
  list.PassFindInfo("abc", "Rank", true);
  list.FindNow();
  EXPECT_EQ(list.SQL()[2], "WHERE \"Active\" = TRUE");
  EXPECT_EQ(Column(list, "Name"), (Texts{"Grab Bag", "O'Brien's", "Zed Mart"}));
  EXPECT_EQ(list.GetFindText(), "");
  list.PassFindInfo("ra", "Name", true);
  // No FindNow follows: setting the filter reruns the list, which takes up the find passed just
  // before. The first condition gets WHERE and the later ones AND, with the find ahead of the
  // primary and then the secondary filter.
  list.SetSecondaryFilter("\"Rank\" > 1");
  // Cuts off SELECT and FROM at the front and ORDER BY at the end, which leaves the conditions.
  EXPECT_EQ(Lines(list.SQL().begin() + 2, list.SQL().end() - 1),
            (Lines{"WHERE ( UPPER(\"Name\" )  LIKE '%RA%')", "AND \"Active\" = TRUE", "AND \"Rank\" > 1"}));
  EXPECT_EQ(Column(list, "Name"), Texts{});  // Grab Bag has rank 1
}

TEST_F(ListWindow, DateFindsFollowTheFormatSettingsAndABadDateEndsTheRun) {
  App->Execute("CREATE TABLE \"Opening\" (\"Code\" VARCHAR(10), \"Name\" VARCHAR(30), \"Opened\" DATE)");
  App->Execute("INSERT INTO \"Opening\" VALUES ('A', 'March', '2026-03-05')");
  App->Execute("INSERT INTO \"Opening\" VALUES ('B', 'May', '2026-05-03')");
  struct Case {
    const char* shortDate;
    const char* name;
  };
  // The same typed text, 3/5/2026, is 5 March when the month comes first and 3 May when the day
  // does, and the table holds one row for each reading.
  const Case cases[] = {{"M/d/yyyy", "March"}, {"dd/MM/yyyy", "May"}};
  TformChildList& list = MakeList("Openings", "Opening");
  list.RunQuery("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortDate);
    TNORVEXFormatSettings settings;
    settings.ShortDateFormat = c.shortDate;
    SetFormatSettings(settings);
    list.PassFindInfo("3/5/2026", "Opened", true);
    list.FindNow();
    // The typed date becomes a condition inside FindNow, so the settings need to hold only up to
    // here. They are set outside the list and would otherwise carry over into later steps.
    ResetFormatSettings();
    EXPECT_EQ(Column(list, "Name"), (Texts{c.name}));
  }
  // A value that is no date: the conversion error is shown and the run ends with the query closed.
  list.PassFindInfo("31/31/2026", "Opened", true);
  // The script must stand before the click, because the message comes up during it. Nothing left
  // pending afterwards shows that a dialog with the bad value in its text did appear. No month or
  // day order makes a date of 31/31/2026.
  TDialogScript script;
  script.Expect("31/31/2026", TDialogAnswer::Ok);
  list.findChild<QPushButton*>("btnFindNow")->click();
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_FALSE(list.Query().Active());
}

TEST_F(ListWindow, TitleClicksSortAndShowTheDirection) {
  TformChildList& list = MakeList();
  list.RunQuery("");
  EXPECT_EQ(list.SQL().back(), "ORDER BY \"Name\"");  // the name field until a title is clicked
  // SortImage gives -1 for no sort mark, 0 for ascending and 1 for descending. The default order
  // by the name field does not count as a chosen sort, so the first click on Name below sorts
  // ascending instead of reversing.
  EXPECT_EQ(list.Model().SortImage(1), -1);
  list.SetFindActive(true);
  struct Step {
    int column;
    const char* line;
    int image;
    const char* first;
  };
  // Columns: Code, Name, Date Modified.
  const Step steps[] = {{1, "ORDER BY \"Name\"", 0, "ABC Foods"},
                        {1, "ORDER BY \"Name\" DESC", 1, "Zed Mart"},
                        {1, "ORDER BY \"Name\"", 0, "ABC Foods"},
                        {0, "ORDER BY \"Code\"", 0, "Grab Bag"},
                        {0, "ORDER BY \"Code\" DESC", 1, "Zed Mart"},
                        {0, "ORDER BY \"Code\"", 0, "Grab Bag"}};
  // The steps build on each other: a repeated click turns the direction round, while a click on
  // another column starts ascending again. Column 2 is not clicked, so its mark stays at -1
  // throughout.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    list.TitleClicked(s.column);
    EXPECT_EQ(list.SQL().back(), s.line);
    EXPECT_EQ(list.Model().SortImage(s.column), s.image);
    EXPECT_EQ(list.Model().SortImage(2), -1);
    EXPECT_EQ(Column(list, "Name").front(), s.first);
  }
  // The empty find box took the clicked field.
  EXPECT_EQ(list.GetFindFieldName(), "Code");
  // Once the box holds text, a title click changes the sort but leaves the find field alone, so it
  // stays on Code although Name is clicked.
  list.SetFindText("s");
  list.TitleClicked(1);
  EXPECT_EQ(list.GetFindFieldName(), "Code");
}

TEST_F(ListWindow, TheFindPanelsCommands) {
  TformChildList& list = MakeList();
  // The window gets a size and is shown because the heights compared further down exist only after
  // a layout.
  list.resize(800, 600);
  list.show();
  list.RunQuery("");
  // Taken before any find, as the colour the panel must return to after a cancel.
  const QColor plain = list.FindPanelColour();
  list.SetFindActive(true);
  EXPECT_TRUE(list.GetFindActive());
  // Cancel without an applied find only empties the box.
  list.SetFindText("zzz");
  list.CancelFind();
  EXPECT_EQ(list.GetFindText(), "");
  EXPECT_EQ(Column(list, "Name").size(), 5u);
  // No match: the no-data panel and the find colour.
  list.PassFindInfo("zzz", "Name", true);
  list.FindNow();
  EXPECT_TRUE(list.NoDataShown());
  EXPECT_EQ(list.FindPanelColour(), TformChildList::FindAppliedColour());
  // The panel keeps its height; the no-data text below it takes the room.
  QApplication::processEvents();
  auto* panel = list.findChild<QWidget*>("panelFind");
  auto* noData = list.findChild<QWidget*>("panelNoData");
  EXPECT_EQ(panel->height(), panel->sizeHint().height());
  EXPECT_GT(noData->height(), list.height() / 2);
  // Cancel after a find shows all rows again in the plain colour.
  list.CancelFind();
  EXPECT_FALSE(list.NoDataShown());
  EXPECT_EQ(Column(list, "Name").size(), 5u);
  EXPECT_EQ(list.FindPanelColour(), plain);
  // Closing the panel shows all rows.
  list.PassFindInfo("grab", "Name", true);
  list.FindNow();
  EXPECT_EQ(Column(list, "Name"), (Texts{"Grab Bag"}));
  list.SetFindActive(false);
  EXPECT_FALSE(list.GetFindActive());
  EXPECT_EQ(list.GetFindText(), "");
  EXPECT_EQ(Column(list, "Name").size(), 5u);
  // An empty value passes nothing.
  list.PassFindInfo("", "Code", true);
  EXPECT_FALSE(list.GetFindActive());
}

TEST_F(ListWindow, AnOwnersPanelSitsInTheFindPanel) {
  TformChildList& list = MakeList();
  // Made without a parent: SetCustomPanel puts it inside panelFind, and Qt deletes a child widget
  // together with its parent.
  auto* panel = new QWidget();
  list.SetCustomPanel(panel);
  EXPECT_EQ(panel->parentWidget()->objectName().toStdString(), "panelFind");
  EXPECT_EQ(panel->pos(), QPoint(450, 2));
  list.SetNoDataMessage("No stores yet.");
  // Setting the filter runs the list, so no RunQuery comes first. No store has this code, which
  // brings up the panel with the owner's text.
  list.SetPrimaryFilter("\"Code\" = 'none'");
  EXPECT_TRUE(list.NoDataShown());
  EXPECT_EQ(list.findChild<QLabel*>("panelNoData")->text().toStdString(), "No stores yet.");
}

// The open fails inside RunQuery, and the failure does not reach the caller: the query stays
// closed, the panel shows its default text, and asking for the key gives an empty string.
TEST_F(ListWindow, AStatementTheDatabaseRefusesShowsTheNoDataPanel) {
  TformChildList& list = MakeList("Gone", "NoSuchTable");
  list.RunQuery("");
  EXPECT_FALSE(list.Query().Active());
  EXPECT_TRUE(list.NoDataShown());
  EXPECT_EQ(list.findChild<QLabel*>("panelNoData")->text().toStdString(),
            "There is no data found.  To add a record click the \"New\" button on the upper left side of this "
            "window.");
  EXPECT_EQ(list.GetKeyValue(), "");
}

TEST_F(ListWindow, ResultFieldsShowInTheirShortForms) {
  TNORVEXFormatSettings settings;
  settings.ShortDateFormat = "M/d/yyyy";
  SetFormatSettings(settings);
  TformChildList& list = MakeList();
  list.SetColumnList({"Name\t30\tName", "Date Modified\t12\tChanged", "Active\t5\tActive"});
  list.RunQuery("S1");
  ResetFormatSettings();
  // The rows are in name order, so row 2 is Grab Bag and row 0 is ABC Foods. An active store reads
  // Yes; one that is not active reads as empty text, not as No.
  EXPECT_EQ(list.Model().index(2, 1).data().toString().toStdString(), "3/5/2026");  // the date only
  EXPECT_EQ(list.Model().index(2, 2).data().toString().toStdString(), "Yes");
  EXPECT_EQ(list.Model().index(0, 2).data().toString().toStdString(), "");
}

TEST_F(ListWindow, LandsOnTheKeyAndKeepsTheCurrentRowOnARefresh) {
  TformChildList& list = MakeList();
  list.RunQuery("s3");  // ignoring case
  EXPECT_EQ(list.GetKeyValue(), "S3");
  EXPECT_EQ(list.GetFieldValue("City"), "Cork");
  // An empty field name gives an empty text instead of an error.
  EXPECT_EQ(list.GetFieldValue(""), "");
  // S3 is O'Brien's, fourth by name, and rows count from 0.
  EXPECT_EQ(list.Model().CurrentRow(), 3);
  list.RefreshTheQuery("");
  EXPECT_EQ(list.GetKeyValue(), "S3");
  list.RefreshTheQuery("S5");
  EXPECT_EQ(list.GetKeyValue(), "S5");
  // S5 is Zed Mart, last by name, so the list is already on its last row and the key must not
  // change.
  list.GoToLast();
  EXPECT_EQ(list.GetKeyValue(), "S5");
  EXPECT_EQ(list.Model().CurrentRow(), 4);
}

TEST_F(ListWindow, AnImportDoneRefreshesEveryOpenListOnItsRow) {
  TformChildList& stores = MakeList();
  stores.RunQuery("S4");
  TformChildList& other = MakeList("Other Stores");
  other.RunQuery("S2");
  // Another client adds a store.
  {
    // The new store sorts ahead of ABC Foods and pushes the others down one row, so a list that
    // kept its row number instead of its key would end on the wrong store. The inner block closes
    // this client before the refresh.
    auto client = MakeDatabase("OtherClient", "app");
    client->Execute("INSERT INTO \"Store\" (\"Code\", \"Name\") VALUES ('S6', 'AAA Deli')");
  }
  // This only posts the refreshes; they run in processEvents, so the new row cannot be expected
  // before that call.
  PostImportDone();
  QApplication::processEvents();
  for (TformChildList* list : {&stores, &other}) {
    EXPECT_EQ(Column(*list, "Name").front(), "AAA Deli");
  }
  EXPECT_EQ(stores.GetKeyValue(), "S4");
  EXPECT_EQ(other.GetKeyValue(), "S2");
  // A list already gone is not reached.
  Lists.pop_back();
  // The reference named other is dead from here on, since pop_back destroyed its window. The post
  // must reach only the list still open.
  PostImportDone();
  QApplication::processEvents();
}

TEST_F(ListWindow, LayoutsAndSortAreKeptPerListAndPerUser) {
  {
    // The block keeps a and b from being used after Lists.clear() has destroyed their windows.
    TformChildList& a = MakeList("Stores");
    a.RunQuery("");
    a.SetColumnList({"City\t20\tTown", "Name\t30\tName"});
    a.TitleClicked(0);
    a.TitleClicked(0);  // City, descending
    // This list has its own caption and so its own key. It is saved with the three default
    // columns, and the two columns and the sort given to the first list must not turn up in it.
    TformChildList& b = MakeList("Store Picker");
    b.RunQuery("");
    Lists.clear();  // windows destroyed: their layouts are written
  }
  TformChildList& again = MakeList("Stores");
  again.RunQuery("");
  // An ASSERT, because the lines below index into the list and would read past its end if the
  // layout had not come back.
  ASSERT_EQ(again.ColumnList().size(), 2u);
  EXPECT_EQ(ParseGridColumn(again.ColumnList()[0]).FieldName, "City");
  EXPECT_EQ(ParseGridColumn(again.ColumnList()[0]).Title, "Town");
  EXPECT_EQ(again.SortField(), "City");
  EXPECT_FALSE(again.AscendingSort());
  EXPECT_EQ(again.SQL().back(), "ORDER BY \"City\" DESC");
  TformChildList& picker = MakeList("Store Picker");
  picker.RunQuery("");
  EXPECT_EQ(picker.ColumnList().size(), 3u);
  EXPECT_EQ(picker.SQL().back(), "ORDER BY \"Name\"");

  // Another user (another settings home) has none of it.
  Lists.clear();
  // The earlier windows are destroyed by now, so their layouts went to the first user's store
  // before the settings home changes.
  std::filesystem::create_directories(Path("config2"));
  test::ScopedEnv otherUser("XDG_CONFIG_HOME", Path("config2").c_str());
  TformChildList& theirs = MakeList("Stores");
  theirs.RunQuery("");
  EXPECT_EQ(theirs.ColumnList().size(), 3u);
  EXPECT_EQ(theirs.SortField(), "");
  EXPECT_EQ(theirs.SQL().back(), "ORDER BY \"Name\"");
  // The window must go while XDG_CONFIG_HOME still points at config2, because it writes its layout
  // when destroyed. Left to the fixture, that write would come after otherUser has gone out of
  // scope.
  Lists.clear();
}

TEST_F(ListWindow, ASavedSortFieldMustNameAColumn) {
  const std::string key = "\\Software\\Corvessa HQ\\Pat\\ListWindows\\Stores\\";
  TUserRegistry registry;
  registry.WriteString(key + "Columns", "Layout", "Name\t30\tName;;Code\t8\tCode");
  // Set between double quotes as it stands, this value would read "Name" DESC, "Password" and add
  // a second sort field. It matches no column of the saved layout, so the list falls back to its
  // name field.
  registry.WriteString(key, "SortField", "Name\" DESC, \"Password");
  registry.WriteBool(key, "SortDirection", true);
  TformChildList& list = MakeList();
  list.RunQuery("");
  EXPECT_EQ(list.SQL().back(), "ORDER BY \"Name\"");
  EXPECT_EQ(Column(list, "Name").size(), 5u);
}

TEST_F(ListWindow, RecordActionsShowOnceHandledAndADoubleClickPrefersPreview) {
  TformChildList& list = MakeList();
  std::vector<std::string> ran;
  // The handlers hold ran by reference, so they may run only while this test's locals exist.
  auto handler = [&](const char* name) { return [&ran, name](QObject*) { ran.push_back(name); }; };
  EXPECT_FALSE(list.Action(TListAction::New)->isVisible());
  list.GridDoubleClicked();  // nothing stored: nothing runs
  // Handlers are added from the lowest precedence up with a double click after each, so the order
  // in ran shows that Edit goes before View and Preview before both.
  list.SetViewAction(handler("view"));
  list.GridDoubleClicked();
  list.SetEditAction(handler("edit"));
  list.GridDoubleClicked();
  list.SetPreviewAction(handler("preview"));
  list.GridDoubleClicked();
  list.SetNewAction(handler("new"));
  list.Action(TListAction::New)->trigger();
  EXPECT_EQ(ran, (Texts{"view", "edit", "preview", "new"}));
  EXPECT_EQ(list.Action(TListAction::New)->shortcut(), QKeySequence(Qt::Key_F8));
  EXPECT_EQ(list.Action(TListAction::Edit)->text().toStdString(), "E&dit");
  // Hidden actions stay in the menu and are marked here, so one comparison covers both order and
  // visibility. Separators are written as "-" whether they show or not.
  Texts menu;
  for (QAction* item : list.PopupMenu()->actions()) {
    menu.push_back(item->isSeparator() ? "-" : item->text().toStdString() + (item->isVisible() ? "" : " (hidden)"));
  }
  EXPECT_EQ(menu, (Texts{"&New", "C&opy (hidden)", "E&dit", "View", "-", "Remove Import Data (hidden)",
                         "Redo Import (hidden)", "-", "Delete (hidden)", "-", "Preview Report",
                         "Print Report (hidden)", "Mark/Unmark As Favorite (hidden)",
                         "Change Report Password... (hidden)"}));
}

TEST_F(ListWindow, ImportBatchRowsTakeTheirColoursAndSelectionKeepsItsOrder) {
  App->Execute("CREATE TABLE \"ImportBatch\" (\"Number\" AUTOINC, \"Status\" VARCHAR(25), \"Highlighted\" BOOLEAN)");
  for (const char* row : {"'Failed', FALSE", "'Removed', TRUE", "'Done', TRUE", "'Done', FALSE"}) {
    App->Execute(std::string("INSERT INTO \"ImportBatch\" (\"Status\", \"Highlighted\") VALUES (") + row + ")");
  }
  AddField("ImportBatch", "Number", "Number", "dtInteger", 6, true, true);
  AddField("ImportBatch", "Status", "Status", "dtString", 10, true, false);
  // Required but not a default column: the query carries the value the row colour depends on
  // although the grid does not show it.
  AddField("ImportBatch", "Highlighted", "Highlighted", "dtBoolean", 5, false, true);
  struct Case {
    const char* caption;
    std::vector<QColor> backgrounds;
  };
  // The colours depend on the caption as well as the rows: the same table listed as Batches gets
  // none. The status goes before the highlight, so the Removed row is grey although it is
  // highlighted, while of the two Done rows the highlighted one is yellow and the other white.
  const Case cases[] = {
      {"Import Batch List", {Qt::red, QColor(0xC0, 0xC0, 0xC0), Qt::yellow, Qt::white}},
      {"Batches", {QColor(), QColor(), QColor(), QColor()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    TformChildList& list = MakeList(c.caption, "ImportBatch");
    list.SetPrimaryKeyField("Number");
    list.SetCenterNameField("Number");
    list.show();
    list.RunQuery("");
    for (int row = 0; row < 4; ++row) {
      EXPECT_EQ(list.Model().index(row, 0).data(Qt::BackgroundRole).value<QColor>(), c.backgrounds[row]);
    }
    if (std::string(c.caption) == "Import Batch List") {
      EXPECT_EQ(list.Model().index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
    }
    QItemSelectionModel* selection = list.Grid()->selectionModel();
    // Cleared first, so that only the three rows picked below count.
    list.Grid()->clearSelection();
    for (int row : {2, 0, 3}) {
      selection->select(list.Model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    Texts keys;
    list.GetSelectedList(keys);
    // Rows 2, 0 and 3 hold the batch numbers 3, 1 and 4. Reading the selection from top to bottom
    // would give 1, 3, 4 instead.
    EXPECT_EQ(keys, (Texts{"3", "1", "4"}));
  }
}

TEST_F(ListWindow, ALongListReadsOnlyTheRowsItShows) {
  App->Execute("CREATE TABLE \"Many\" (\"Code\" INTEGER, \"Name\" VARCHAR(20))");
  for (int code = 1; code <= 11; ++code) {
    App->Execute("INSERT INTO \"Many\" VALUES (" + std::to_string(code) + ", 'row')");
  }
  // Each pass copies the rows with their codes raised by the count so far, so the codes run from 1
  // without gaps: 11 doubled nine times is 5632, and a row's index is its code less one.
  for (int rows = 11; rows < 5000; rows *= 2) {  // 5,632 rows in all
    App->Execute("INSERT INTO \"Many\" SELECT \"Code\" + " + std::to_string(rows) + ", \"Name\" FROM \"Many\"");
  }
  TformChildList& list = MakeList("Many", "Many");
  list.SetCenterNameField("Code");
  int scrolls = 0;
  // Counts the moves of the query's cursor. Walking through all 5632 rows would go far past the
  // limit of 400, so the limit shows that the list reads only part of them.
  list.Query().AfterScroll = [&](TDataSet&) { ++scrolls; };
  list.show();
  list.RunQuery("");
  QApplication::processEvents();
  EXPECT_EQ(list.Model().rowCount(), 5632);  // sized from the record count
  EXPECT_LT(list.Model().CachedRows(), 200);
  EXPECT_GT(scrolls, 0);  // the count sees the model's reading
  EXPECT_LT(scrolls, 400);
  EXPECT_EQ(list.Model().index(0, 0).data().toString().toStdString(), "");  // no field rows: no columns
  EXPECT_EQ(list.GetKeyValue(), "1");
  // The last row is the query's Last, and a refresh lands there again: neither reads the rows between.
  scrolls = 0;
  list.GoToLast();
  EXPECT_EQ(list.GetKeyValue(), "5632");
  EXPECT_EQ(list.Model().CurrentRow(), 5631);
  list.RefreshTheQuery("");
  EXPECT_EQ(list.GetKeyValue(), "5632");
  EXPECT_EQ(list.Model().CurrentRow(), 5631);
  // Code 2816 lies half way down, far from both ends. The scroll limit below covers GoToLast and
  // both refreshes together.
  list.RefreshTheQuery("2816");
  EXPECT_EQ(list.Model().CurrentRow(), 2815);
  QApplication::processEvents();
  EXPECT_LT(scrolls, 400);
  EXPECT_LT(list.Model().CachedRows(), 400);
}

TEST_F(ListWindow, ListStepsShowTheBusyCursorWhileTheyRun) {
  TformChildList& list = MakeList("Store List", "Store");
  list.SetCenterNameField("Name");
  std::vector<bool> busy;
  // Runs in the middle of a step, the only time the busy cursor can be seen, and notes whether it
  // is up.
  const auto seen = [&](TDataSet&) {
    busy.push_back(QGuiApplication::overrideCursor() != nullptr &&
                   QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
  };
  list.Query().BeforeOpen = seen;
  list.RunQuery("");
  list.TitleClicked(0);
  list.RefreshTheQuery("");
  // Hooked up only now, so that the scrolls of the earlier steps are not noted.
  list.Query().AfterScroll = seen;
  list.GoToLast();
  EXPECT_EQ(busy, std::vector<bool>(busy.size(), true));
  // Guards the line above, which an empty vector would also pass. Three steps that open the query
  // and one that moves it give at least four entries.
  EXPECT_GE(busy.size(), 4u);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);  // given back after each step
}

// A step past the progress line's delay (here none) shows the line with Cancel; while it shows only Cancel
// takes input, and a cancel stops the reading: the list keeps the rows read so far, says so, and the next step
// reads the whole result again.
TEST_F(ListWindow, ALongStepShowsAProgressLineWhoseCancelStopsTheReading) {
  App->Execute("CREATE TABLE \"Many\" (\"Code\" INTEGER, \"Name\" VARCHAR(20))");
  // The names repeat from row 0 to row 6 and the table has no index, so ordering by Name needs a
  // sorted copy, the long step this case is about.
  for (int code = 1; code <= 10; ++code) {
    App->Execute("INSERT INTO \"Many\" VALUES (" + std::to_string(code) + ", 'row " + std::to_string(code % 7) + "')");
  }
  for (int rows = 10; rows < 2000; rows *= 2) {  // 2,560 rows in all
    App->Execute("INSERT INTO \"Many\" SELECT \"Code\" + " + std::to_string(rows) + ", \"Name\" FROM \"Many\"");
  }
  AddField("Many", "Code", "Code", "dtInteger", 8, true, true);
  AddField("Many", "Name", "Name", "dtString", 20, true, false);
  TformChildList& list = MakeList("Many", "Many");
  list.show();
  // The delay is static and shared by all progress lines, so it is kept here and put back right
  // after the run; the refresh further down relies on the usual delay.
  const int showAfter = TStepProgress::ShowAfter();
  TStepProgress::SetShowAfter(0);
  struct TSeen {
    bool Shown = false;
    bool KeyHeldBack = false;
  } seen;
  // Queued before RunQuery, which returns only when the step is over, so it fires from the events
  // handled while the step runs. The click comes last, because the other two checks need the line
  // still up.
  QTimer::singleShot(0, &list, [&] {
    seen.Shown = list.Progress().isVisible() && list.Progress().CancelButton()->isVisible();
    auto* box = list.findChild<QLineEdit*>("edFind");
    // Sent straight to the find box, so an empty box afterwards means the key was held back and
    // not merely that the box lacked the focus.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(box, &key);
    seen.KeyHeldBack = box->text().isEmpty();
    list.Progress().CancelButton()->click();
  });
  list.RunQuery("");  // sorted by Name: a sorted copy, read with progress
  TStepProgress::SetShowAfter(showAfter);
  EXPECT_TRUE(seen.Shown);
  EXPECT_TRUE(seen.KeyHeldBack);
  EXPECT_TRUE(list.Query().Active());
  // More than none and fewer than 2560 rows: the reading stopped part of the way and what it had
  // read was kept.
  EXPECT_GT(list.Model().rowCount(), 0);
  EXPECT_LT(list.Model().rowCount(), 2560);
  // The line stays up to carry the message, without its Cancel button because no step is running
  // any more.
  EXPECT_TRUE(list.Progress().isVisible());
  EXPECT_FALSE(list.Progress().CancelButton()->isVisible());
  EXPECT_EQ(list.Progress().Text()->text().toStdString(), "Reading cancelled: the list shows only the rows read so far.");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The list stays usable: a refresh (not past the delay now) reads every row and hides the line.
  list.RefreshTheQuery("");
  EXPECT_EQ(list.Model().rowCount(), 2560);
  EXPECT_FALSE(list.Progress().isVisible());
  list.GoToLast();
  EXPECT_EQ(list.Model().CurrentRow(), 2559);
}

TEST_F(ListWindow, StaffSecretsAreNeverListed) {
  App->Execute("CREATE TABLE \"Staff\" (\"Code\" VARCHAR(10), \"Last Name\" VARCHAR(30), \"Password\" VARCHAR(20),"
               " \"Fingerprint Template\" BLOB)");
  App->Execute("INSERT INTO \"Staff\" (\"Code\", \"Last Name\", \"Password\") VALUES ('JQP', 'Public', '1234')");
  // The field row marks the field both as a default column and as required, and it must still stay
  // out of the statement.
  AddField("Staff", "Password", "PIN", "dtString", 8, true, true);
  {
    TformChildList& listed = MakeList("Staff List", "Staff");
    listed.SetCenterNameField("Last Name");
    listed.RunQuery("");
    // Its only field row names the PIN: no row counts, and "*" would select it, so the table's other columns
    // are named.
    EXPECT_EQ(listed.SQL()[0], "SELECT \"Code\", \"Last Name\"");
  }
  Lists.clear();
  // With no field rows at all, STORE_X above gets SELECT *. Here the columns are named one by one
  // instead, without Password and the BLOB.
  System->Execute("DELETE FROM \"DataField\" WHERE \"Table Name\" = 'Staff'");
  TformChildList& list = MakeList("Staff List", "Staff");
  list.SetCenterNameField("Last Name");
  list.RunQuery("");
  EXPECT_EQ(list.SQL()[0], "SELECT \"Code\", \"Last Name\"");
  ASSERT_TRUE(list.Query().Active());
  EXPECT_EQ(list.FindFieldEntries(), (Texts{"Code", "Last Name"}));
  // Checks the opened result as well as the statement text: FindField gives null for a field the
  // result does not hold.
  EXPECT_EQ(list.Query().FindField("Password"), nullptr);
}

}  // namespace
}  // namespace norvex
