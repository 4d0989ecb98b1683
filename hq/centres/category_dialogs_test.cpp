// The product category list, the category match dialog and the list of matches on a real server.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/table_component.h"
#include "engine/foundation/date_arith.h"
#include "hq/centres/category_dialogs.h"
#include "hq/centres/category_match_entry.h"
#include "hq/centres/centre_test_support.h"
#include "hq/centres/entry_support.h"
#include "hq/centres/sub_center.h"
#include "hq/centres/type_entry.h"
#include "hq/schema/list_field_rows.h"
#include "hq/ui/data_edit.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/help_topics.h"
#include "hq/ui/list_window.h"
#include "norvex_source_dir.h"
#include "platform/dataset/data_link.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// Import mode's question on Cancel, scripted twice below: once answered No, once Yes.
const char* const kCancelQuestion =
    "Are you sure you want to cancel?\n\nIf you decide to cancel the import for this batch\nwill be cancelled and you "
    "will need to retry the\nimport later.";

// Seeds rows through SQL, past the program, and reads results back from the data folder, so the
// checks see what was really stored and not what a dialog's table shows.
class CategoryListsOnServer : public test::CentresOnServer {
 protected:
  static void SetUpTestSuite() {
    CentresOnServer::SetUpTestSuite();
    // Without a server there is nothing to add the field rows to, so the set-up ends here.
    if (TheServer() == nullptr) return;
    TNORVEXRuntime runtime;
    const std::string system = MapDrivePath("c:\\Corvessa\\System");
    AppendListFieldRows(system, 45000.5, "ProductCategoryMatch");
  }

  // The row is written without a user code, which lets tests tell it from one the program saved:
  // "Soda|" against "Soda|JQP". The text goes between the quotes unescaped, so it must not hold an
  // apostrophe.
  void AddCategory(const std::string& description) {
    Sql(DataFolder(), "INSERT INTO \"ProductCategory\" (\"Description\") VALUES ('" + description + "')");
  }
  // Leaves the user code empty as well, so "TACO|Entrees|" means that no dialog has saved the row
  // since.
  void AddMatch(const std::string& remote, const std::string& category) {
    Sql(DataFolder(), "INSERT INTO \"ProductCategoryMatch\" (\"Remote Category\", \"Headquarters Category\") VALUES ('" +
                          remote + "', '" + category + "')");
  }
  // Sorted: the table's own order is the order rows were stored in.
  std::vector<std::string> Matches() {
    // Each row comes back as one string with its columns joined by "|", such as
    // "POP|Beverages|JQP".
    std::vector<std::string> rows =
        Rows(DataFolder(), "ProductCategoryMatch", {"Remote Category", "Headquarters Category", "User Code"});
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<std::string> Categories() {
    return Rows(DataFolder(), "ProductCategory", {"Description", "User Code"});
  }

  // The categories as the program opens them, with a lookup box over them bound to a match row being added.
  struct TLookup {
    TLookup() {
      Categories = CompanyTable("ProductCategory", "By Description");
      Match = CompanyTable("ProductCategoryMatch", "By Remote Category");
      CategorySource.SetDataSet(Categories.get());
      MatchSource.SetDataSet(Match.get());
      Box = std::make_unique<TDataLookupCombo>();
      Box->setEditable(true);
      Box->SetListSource(&CategorySource);
      Box->SetKeyField("Description");
      Box->SetListField("Description");
      Box->SetDataSource(&MatchSource);
      Box->SetDataField("Headquarters Category");
      Categories->Open();
      Match->Open();
      // The match row stays in its adding state so that the box has a row to write the chosen
      // category into. A test that uses it cancels the row afterwards.
      Match->Append();
    }
    // The box goes first and then the sources let go of their tables, so nothing is still bound to
    // a table when the members are destroyed.
    ~TLookup() {
      Box.reset();
      MatchSource.SetDataSet(nullptr);
      CategorySource.SetDataSet(nullptr);
    }
    std::unique_ptr<TNORVEXTable> Categories;
    std::unique_ptr<TNORVEXTable> Match;
    TDataSource CategorySource{nullptr};
    TDataSource MatchSource{nullptr};
    std::unique_ptr<TDataLookupCombo> Box;
  };
};

// Gives null for a window of another kind; the tests assert on that before they touch the form.
TformTypeEntry* TypeForm(QWidget* modal) { return dynamic_cast<TformTypeEntry*>(modal); }
TformCategoryMatchEntry* MatchForm(QWidget* modal) { return dynamic_cast<TformCategoryMatchEntry*>(modal); }

std::string Current(TformTypeEntry& form) { return form.Table().FieldByName("Description")->AsString(); }

// Qt sends activated when a user picks an entry, not when code sets the index, so the signal is
// emitted by hand. A category that is not in the list fails the assertion and leaves this helper,
// but the calling test goes on.
void ChooseCategory(TformCategoryMatchEntry& form, const std::string& category) {
  const int index = form.cbCategory->findText(QString::fromStdString(category));
  ASSERT_GE(index, 0) << category;
  emit form.cbCategory->activated(index);
}

// Walks through one session of the list opened from a lookup box: find the start value, add and
// rename, run into the duplicate name, delete, then choose with OK. The rows are read from the
// server afterwards.
TEST_F(CategoryListsOnServer, TypeListFindsAddsRefusesASecondNewItemAndDeletes) {
  AddCategory("Soda");
  StartProgram();
  TLookup lookup;
  lookup.Box->setEditText(QStringLiteral("soda"));
  TDialogScript script;
  // The steps have to be handed over before Execute is called, because Execute does not return
  // until the dialog has closed; they run while it is up.
  DriveNextModal([&](QWidget* modal) {
    TformTypeEntry* form = TypeForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Product Category");
    EXPECT_EQ(form->width(), 416);
    EXPECT_EQ(form->property("helpContext").toInt(), 1614);
    EXPECT_EQ(form->editSelected->maxLength(), 20);
    EXPECT_EQ(form->editSelected->PictureMask().toStdString(), kDescriptionMask);
    EXPECT_TRUE(form->btnCancel->isVisible());
    std::vector<int> opened;
    SetHelpTopicHandler([&](int topic) { opened.push_back(topic); });
    form->btnHelp->click();
    // The handler holds a reference to the local list above, so it is taken out again as soon as
    // the click is done.
    SetHelpTopicHandler(nullptr);
    EXPECT_EQ(opened, (std::vector<int>{1614}));
    // The start value is found ignoring case.
    EXPECT_EQ(Current(*form), "Soda");
    EXPECT_EQ(form->editSelected->text().toStdString(), "Soda");
    const std::string tree = DescribeWidgetTree(*form);
    EXPECT_EQ(CompareWithGolden(tree, std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/type_list.txt"), "");
    std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
    EXPECT_TRUE(GrabToPng(*form, std::string(NORVEX_HELPER_DIR) + "/snapshots/type_list.png"));

    // A new item takes its name from the box, shaped by the mask.
    form->btnAdd->click();
    // Nothing new was typed in the box, which still held the stored name "Soda", so the added row
    // gets the stock name.
    EXPECT_EQ(Current(*form), "New item");
    EXPECT_EQ(form->focusWidget(), form->editSelected);
    form->editSelected->selectAll();
    TypeKeys(form->editSelected, "7 up");
    EXPECT_EQ(form->editSelected->text().toStdString(), "7 Up");
    // Adding posts it; a second new item before the first is renamed is refused.
    form->btnAdd->click();
    EXPECT_EQ(Current(*form), "New item");
    // The answer is scripted before the click, since the message comes up and is answered inside
    // click(). Pending() at 0 afterwards proves that it did appear.
    script.Expect("The item \"New item\" already exists.", TDialogAnswer::Ok);
    form->btnAdd->click();
    EXPECT_EQ(script.Pending(), 0u);

    script.Expect("Are you sure you want to delete \"New item\"?", TDialogAnswer::No);
    form->btnDelete->click();
    EXPECT_EQ(Current(*form), "New item");
    script.Expect("Are you sure you want to delete \"New item\"?", TDialogAnswer::Yes);
    form->btnDelete->click();
    // OK hands back the row the table stands on, so the test moves to "7 Up" first; after the
    // delete it could stand on another one.
    ASSERT_TRUE(form->Table().Locate("Description", Variant("7 Up"), 0));
    form->btnOK->click();
  });
  EXPECT_TRUE(TypeEntry::Execute(Window.get(), lookup.Box.get(), lookup.Match.get(), *lookup.Categories));
  EXPECT_EQ(script.Pending(), 0u);
  // The chosen description goes into the box and the match row.
  EXPECT_EQ(lookup.Box->currentText().toStdString(), "7 Up");
  EXPECT_EQ(lookup.Match->FieldByName("Headquarters Category")->AsString(), "7 Up");
  // The lookup's match row was there to receive the value; cancelling keeps it out of the stored
  // table.
  lookup.Match->Cancel();
  const std::vector<std::string> rows = Categories();
  // The row added in the dialog carries the user code, while "Soda", which was found but not
  // changed, keeps its empty one.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "7 Up|JQP"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Soda|"), rows.end());
  // rfind with position 0 tests for a prefix: neither the renamed item nor the deleted one may
  // have left a "New item" row behind.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("New item", 0) == 0; }),
            0);
  EXPECT_FALSE(Rows(DataFolder(), "ProductCategory", {"Date Modified"}).back().empty());
}

// A name typed over a stored category's and added is a new category: the stored one keeps its name. Cancel (Esc),
// there also without a lookup box, takes back every add, rename and delete since the list opened.
TEST_F(CategoryListsOnServer, TypeListAddsATypedNameAsANewRowAndEscapeTakesEverythingBack) {
  // Clears the categories that are already there, so the lists of names below can be compared
  // whole.
  Sql(DataFolder(), "DELETE FROM \"ProductCategory\"");
  for (const char* name : {"Soda", "Tea", "Water"}) AddCategory(name);
  StartProgram();
  auto categories = CompanyTable("ProductCategory", "By Description");
  categories->Open();
  auto stored = [this] {
    // The date and user code are read too: taking everything back must restore them as well, not
    // just the names.
    std::vector<std::string> rows = Rows(DataFolder(), "ProductCategory", {"Description", "Date Modified", "User Code"});
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto names = [&stored] {
    std::vector<std::string> rows = stored();
    // Cuts each row at its first "|", so "Soda||" becomes "Soda".
    for (std::string& row : rows) row.resize(row.find('|'));
    return rows;
  };
  const std::vector<std::string> before = stored();
  TDialogScript script;
  DriveNextModal([&](QWidget* modal) {
    TformTypeEntry* form = TypeForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->btnCancel->isVisible());
    EXPECT_EQ(Current(*form), "Soda");
    form->editSelected->setFocus(Qt::OtherFocusReason);
    form->editSelected->selectAll();
    TypeKeys(form->editSelected, "juice");
    form->btnAdd->click();
    EXPECT_EQ(Current(*form), "Juice");
    // "Soda" was the current row when "juice" was typed over it. Four names instead of three show
    // that a row was added and "Soda" was not renamed.
    EXPECT_EQ(names(), (std::vector<std::string>{"Juice", "Soda", "Tea", "Water"}));

    // Renamed by the box, posted on moving away.
    ASSERT_TRUE(form->Table().Locate("Description", Variant("Tea"), 0));
    form->editSelected->setFocus(Qt::OtherFocusReason);
    form->editSelected->selectAll();
    TypeKeys(form->editSelected, "green tea");
    // Moving to "Water" does two things: it posts the rename of "Tea" and makes "Water" the row
    // that the delete takes.
    ASSERT_TRUE(form->Table().Locate("Description", Variant("Water"), 0));
    script.Expect("Are you sure you want to delete \"Water\"?", TDialogAnswer::Yes);
    form->btnDelete->click();
    // A new item named in the box, posted by the next add; that add's "New item" stays pending.
    form->btnAdd->click();
    form->editSelected->selectAll();
    TypeKeys(form->editSelected, "milk");
    form->btnAdd->click();
    EXPECT_EQ(Current(*form), "New item");
    // Read from the server: "Tea" has become "Green Tea", "Water" is gone and "Milk" is in. The
    // pending "New item" is current in the form but not stored yet.
    EXPECT_EQ(names(), (std::vector<std::string>{"Green Tea", "Juice", "Milk", "Soda"}));
    // At this point there are stored adds, a stored rename, a stored delete and an unposted row to
    // take back at once.
    QTest::keyClick(form, Qt::Key_Escape);
  });
  EXPECT_FALSE(TypeEntry::Execute(Window.get(), nullptr, nullptr, *categories));
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(stored(), before);
  // The base name loses its extension and is put in lower case, but a folder in front of it stays.
  EXPECT_EQ(TypeTableBaseName("Data\\ProductCategory.DAT"), "data\\productcategory");
  EXPECT_EQ(TypeTableBaseName("ProductCategory.dat"), "productcategory");
}

TEST_F(CategoryListsOnServer, AValueNotInTheListIsAddedOnYesOnly) {
  StartProgram();
  auto categories = CompanyTable("ProductCategory", "By Description");
  categories->Open();
  TDialogScript script;
  script.Expect("Do you want to add \"Soda\"?", TDialogAnswer::No);
  // The No comes first, so the single row counted at the end can come from the Yes alone.
  EXPECT_FALSE(TypeNotInList(Window.get(), *categories, QStringLiteral("Soda")));
  script.Expect("Do you want to add \"Soda\"?", TDialogAnswer::Yes);
  EXPECT_TRUE(TypeNotInList(Window.get(), *categories, QStringLiteral("Soda")));
  EXPECT_EQ(script.Pending(), 0u);
  ASSERT_TRUE(categories->Locate("Description", Variant("Soda"), 0));
  EXPECT_EQ(categories->FieldByName("User Code")->AsString(), "JQP");
  // The server's time: today by the server's clock.
  const double stamped = categories->FieldByName("Date Modified")->AsDateTime();
  const double now = DateTimeToFloat(Module->GetServerDateTime());
  // Both times come from the server, so a wrong clock on the test machine does not matter. The
  // values count in days, which makes 1.0 / 24 an hour.
  EXPECT_LE(stamped, now);
  EXPECT_GT(stamped, now - 1.0 / 24);
  const std::vector<std::string> rows = Categories();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Soda|JQP"), 1);
}

// Runs the import's dialog to its three ends: saved, cancelled, and overtaken by another user's
// match. The result is a head-office category in the first and last, and a marker text in the
// second.
TEST_F(CategoryListsOnServer, ImportModeSavesCancelsOrTakesAMatchStoredMeanwhile) {
  StartProgram();
  TDialogScript script;
  DriveNextModal([&](QWidget* modal) {
    TformCategoryMatchEntry* form = MatchForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Product Category Match Entry");
    EXPECT_TRUE(form->lblHeadText->isVisible());
    // In import mode the store category is given, so it shows as a label and the edit box for it
    // is hidden.
    EXPECT_FALSE(form->editRemote->isVisible());
    EXPECT_EQ(form->lblRemote->text().toStdString(), "POP");
    ChooseCategory(*form, "Beverages");
    std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
    EXPECT_TRUE(GrabToPng(*form, std::string(NORVEX_HELPER_DIR) + "/snapshots/category_match_import.png"));
    form->PressSave();
  });
  // Import mode answers with the category chosen for "POP", not with "POP" itself as the other
  // modes do.
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "POP", false, true), "Beverages");
  EXPECT_EQ(Matches(), (std::vector<std::string>{"POP|Beverages|JQP"}));
  EXPECT_FALSE(Rows(DataFolder(), "ProductCategoryMatch", {"Date Modified"}).front().empty());

  // Cancel asks: No keeps the dialog, Yes cancels the import's match.
  DriveNextModal([&](QWidget* modal) {
    TformCategoryMatchEntry* form = MatchForm(modal);
    ASSERT_NE(form, nullptr);
    ChooseCategory(*form, "Entrees");
    script.Expect(kCancelQuestion, TDialogAnswer::No);
    form->btnCancel->click();
    // After No the same dialog must still be up, because the second Cancel is pressed on it.
    EXPECT_TRUE(form->isVisible());
    script.Expect(kCancelQuestion, TDialogAnswer::Yes);
    form->btnCancel->click();
  });
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "BURGER", false, true), "!cancelled!");
  EXPECT_EQ(script.Pending(), 0u);
  // "BURGER" must have left no row, although a category had been chosen for it before the cancel.
  EXPECT_EQ(Matches(), (std::vector<std::string>{"POP|Beverages|JQP"}));

  // Another user matches the same store category while the dialog is up: that match is the answer.
  DriveNextModal([&](QWidget* modal) {
    TformCategoryMatchEntry* form = MatchForm(modal);
    ASSERT_NE(form, nullptr);
    ChooseCategory(*form, "Entrees");
    // A second table object plays the other user. It posts "FRIES" after the dialog has opened and
    // before it saves, which is the moment the test is about.
    auto other = CompanyTable("ProductCategoryMatch", "By Remote Category");
    other->Open();
    other->Append();
    other->FieldByName("Remote Category")->SetAsString("FRIES");
    other->FieldByName("Headquarters Category")->SetAsString("Side Dish");
    other->Post();
    form->PressSave();
  });
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "FRIES", false, true), "Side Dish");
  // The other user's row stands unchanged: "Side Dish", not the "Entrees" chosen here, and no user
  // code, as the test posted it without one.
  EXPECT_EQ(Matches(), (std::vector<std::string>{"FRIES|Side Dish|", "POP|Beverages|JQP"}));
}

// Follows the matches through adding, a refused duplicate, editing, adding with a new category,
// and deleting. The steps build on each other: the rows saved by one are what the next ones meet.
TEST_F(CategoryListsOnServer, OtherModesCheckEditAndAskBeforeDeleting) {
  AddMatch("TACO", "Entrees");
  StartProgram();
  TDialogScript script;
  DriveNextModal([&](QWidget* modal) {
    TformCategoryMatchEntry* form = MatchForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->lblHeadText->isVisible());
    EXPECT_TRUE(form->editRemote->isVisible());
    // The checks come one at a time, remote category first. Each refusal leaves the dialog open,
    // so the same form is filled in step by step until the save goes through.
    script.Expect("Remote Category cannot be blank", TDialogAnswer::Ok);
    form->PressSave();
    EXPECT_TRUE(form->isVisible());
    TypeKeys(form->editRemote, "SOUP");
    LoseFocus(form->editRemote);
    script.Expect("Headquarters Category cannot be blank", TDialogAnswer::Ok);
    form->PressSave();
    EXPECT_TRUE(form->isVisible());
    ChooseCategory(*form, "Appetizers");
    form->PressSave();
  });
  // Outside import mode the answer is the saved row's remote category, which a list can use to
  // find the row again.
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "", false, false), "SOUP");
  EXPECT_EQ(script.Pending(), 0u);

  // A second match of a store category is refused by the engine and the dialog stays open.
  DriveNextModal([&](QWidget* modal) {
    TformCategoryMatchEntry* form = MatchForm(modal);
    ASSERT_NE(form, nullptr);
    // Typed in small letters, it still clashes with the "SOUP" saved a moment ago.
    TypeKeys(form->editRemote, "soup");
    LoseFocus(form->editRemote);
    ChooseCategory(*form, "Desserts");
    script.Expect("9729", TDialogAnswer::Ok);
    form->PressSave();
    EXPECT_TRUE(form->isVisible());
    // No question is scripted for this Cancel, unlike the one in import mode, and the result is an
    // empty string.
    form->btnCancel->click();
  });
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "", false, false), "");
  EXPECT_EQ(script.Pending(), 0u);

  DriveNextModal([&](QWidget* modal) {
    TformCategoryMatchEntry* form = MatchForm(modal);
    ASSERT_NE(form, nullptr);
    // Editing starts from the stored match, here the "Entrees" that was seeded for "TACO".
    EXPECT_EQ(form->cbCategory->currentText().toStdString(), "Entrees");
    ChooseCategory(*form, "Desserts");
    form->PressSave();
  });
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "TACO", false, false), "TACO");

  // A category typed that the list lacks is added on Yes; the flat button opens the list and its choice comes
  // back into the box.
  DriveNextModal([&](QWidget* modal) {
    TformCategoryMatchEntry* form = MatchForm(modal);
    ASSERT_NE(form, nullptr);
    TypeKeys(form->editRemote, "COLA");
    LoseFocus(form->editRemote);
    form->cbCategory->lineEdit()->setText(QStringLiteral("Soda"));
    script.Expect("Do you want to add \"Soda\"?", TDialogAnswer::Yes);
    // Leaving the box is what makes it check the typed text against its list and ask.
    LoseFocus(form->cbCategory);
    EXPECT_EQ(form->cbCategory->currentText().toStdString(), "Soda");
    // The steps for the inner list are set while the outer dialog runs, and before the button is
    // clicked, since that click does not return until the list has closed.
    DriveNextModal([&](QWidget* list) {
      TformTypeEntry* types = TypeForm(list);
      ASSERT_NE(types, nullptr);
      EXPECT_EQ(Current(*types), "Soda");
      ASSERT_TRUE(types->Table().Locate("Description", Variant("Beverages"), 0));
      types->btnOK->click();
    });
    form->btnCategories->click();
    EXPECT_EQ(form->cbCategory->currentText().toStdString(), "Beverages");
    form->PressSave();
  });
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "", false, false), "COLA");
  EXPECT_EQ(script.Pending(), 0u);
  // "TACO" was seeded without a user code and has one now, because the edit saved it.
  EXPECT_EQ(Matches(), (std::vector<std::string>{"COLA|Beverages|JQP", "SOUP|Appetizers|JQP", "TACO|Desserts|JQP"}));
  const std::vector<std::string> categories = Categories();
  // "Soda" stays a category although the match ended up with "Beverages": adding it was complete
  // once the question had been answered.
  EXPECT_NE(std::find(categories.begin(), categories.end(), "Soda|JQP"), categories.end());

  script.Expect("Are you sure you want to delete this product category match?", TDialogAnswer::No);
  // Deleting asks its question without an entry form, so no modal steps are set. No gives an empty
  // string and leaves the three rows; Yes gives "x" and removes one.
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "TACO", true, false), "");
  EXPECT_EQ(Matches(), (std::vector<std::string>{"COLA|Beverages|JQP", "SOUP|Appetizers|JQP", "TACO|Desserts|JQP"}));
  script.Expect("Are you sure you want to delete this product category match?", TDialogAnswer::Yes);
  EXPECT_EQ(CategoryMatchEntry::Execute(Window.get(), "TACO", true, false), "x");
  EXPECT_EQ(Matches(), (std::vector<std::string>{"COLA|Beverages|JQP", "SOUP|Appetizers|JQP"}));
  EXPECT_EQ(script.Pending(), 0u);
}

// Drives the list window's buttons in turn and checks after each command that the list shows the
// new state and stands on the expected row, starting from the single match "TACO".
TEST_F(CategoryListsOnServer, MatchListRefusesOtherTablesAndRefreshesAfterEachCommand) {
  AddMatch("TACO", "Entrees");
  StartProgram();
  TDialogScript script;
  auto store = CompanyTable("Store", "By Code");
  // The refusal is a message and not an exception: the call returns false as it does after a
  // normal close, so the scripted text is what tells the two apart.
  script.Expect("Table \"Store\" is not supported.", TDialogAnswer::Ok);
  EXPECT_FALSE(SubCenter::Execute(Window.get(), nullptr, nullptr, *store));

  auto matches = CompanyTable("ProductCategoryMatch", "By Remote Category");
  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformSubCenter*>(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Product Category Match List");
    EXPECT_EQ(form->minimumHeight(), 255);
    EXPECT_EQ(form->pnlButtons->palette().color(QPalette::Window), QColor(161, 38, 34));
    EXPECT_EQ(form->List->GetKeyValue(), "TACO");

    // Each button that opens the entry form gets its steps just before its click, because they
    // serve the next modal window alone.
    DriveNextModal([&](QWidget* entry) {
      TformCategoryMatchEntry* match = MatchForm(entry);
      ASSERT_NE(match, nullptr);
      TypeKeys(match->editRemote, "PIE");
      LoseFocus(match->editRemote);
      ChooseCategory(*match, "Desserts");
      match->PressSave();
    });
    form->btnNew->click();
    // The list moves to the row just added, which the edit and the delete below rely on: both work
    // on "PIE".
    EXPECT_EQ(form->List->GetKeyValue(), "PIE");

    DriveNextModal([&](QWidget* entry) {
      TformCategoryMatchEntry* match = MatchForm(entry);
      ASSERT_NE(match, nullptr);
      ChooseCategory(*match, "Ingredient");
      match->PressSave();
    });
    form->btnEdit->click();
    EXPECT_EQ(form->List->GetKeyValue(), "PIE");
    // The list is still on "PIE" and already shows the new category, so it has been read again
    // after the edit.
    EXPECT_EQ(form->List->GetFieldValue("Headquarters Category"), "Ingredient");

    script.Expect("Are you sure you want to delete this product category match?", TDialogAnswer::No);
    form->btnDelete->click();
    // "PIE" and "TACO" are both still there after No; the Yes below leaves one, and the list then
    // stands on "TACO".
    EXPECT_EQ(form->List->Model().rowCount(), 2);
    script.Expect("Are you sure you want to delete this product category match?", TDialogAnswer::Yes);
    form->btnDelete->click();
    EXPECT_EQ(form->List->Model().rowCount(), 1);
    EXPECT_EQ(form->List->GetKeyValue(), "TACO");

    // The same button turns the find mode on and off again.
    form->btnFind->click();
    EXPECT_TRUE(form->List->GetFindActive());
    form->btnFind->click();
    EXPECT_FALSE(form->List->GetFindActive());
    std::string customized;
    // This handler takes the place of the customizing step: it notes which table it was called for
    // and returns false.
    form->List->CustomizeView = [&](const std::string& table, std::vector<std::string>&,
                                    const std::vector<TDataFieldRow>&) {
      customized = table;
      return false;
    };
    form->btnCustomize->click();
    EXPECT_EQ(customized, "ProductCategoryMatch");
    form->btnClose->click();
  });
  // Even after a session with changes the result is false, so a caller learns nothing from it
  // about what was done.
  EXPECT_FALSE(SubCenter::Execute(Window.get(), nullptr, nullptr, *matches));
  EXPECT_EQ(script.Pending(), 0u);
  // "PIE" was added, edited and deleted again; "TACO" comes through with its empty user code, so
  // no command touched it.
  EXPECT_EQ(Matches(), (std::vector<std::string>{"TACO|Entrees|"}));
}

}  // namespace
}  // namespace norvex
