// The store dialog and the Stores centre on a real server.
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <filesystem>

#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "hq/centres/centre_test_support.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/centres/program_search_seams.h"
#include "hq/centres/store_entry.h"
#include "hq/discovery_secrets.h"
#include "hq/ui/data_edit.h"
#include "norvex_source_dir.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

using StoreEntryOnServer = test::CentresOnServer;

// Gives null when the modal window is some other dialog, which the callers turn into a test
// failure with ASSERT_NE.
TformStoreEntry* StoreForm(QWidget* modal) { return dynamic_cast<TformStoreEntry*>(modal); }

// Follows one store through its life in the centre: added, three refused additions, two declined
// deletes, then a confirmed one. The steps build on each other: the duplicate case needs the ST1
// of the first step, and the last delete needs the list still standing on it.
TEST_F(StoreEntryOnServer, AddsChecksAndDeletesStoresFromTheStoresCentre) {
  StartProgram();
  ApplicationServices().GoToCenter("Stores", "", "");
  TformListCenter* stores = Center("Stores");
  ASSERT_NE(stores, nullptr);
  ASSERT_NE(stores->MainListForm(), nullptr);
  TformChildList& list = *stores->MainListForm();
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Store List");
  TDialogScript script;

  // The driver is set up before the action runs, because the action blocks inside exec() until the
  // dialog closes. The typed values show the conversions: "st1" is stored as "ST1", and
  // "5551234567" becomes "(555) 123-4567" when the box loses focus.
  DriveNextModal([&](QWidget* modal) {
    TformStoreEntry* form = StoreForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Store Entry");
    EXPECT_EQ(form->focusWidget(), form->editCode);
    TypeKeys(form->editCode, "st1");
    LoseFocus(form->editCode);
    TypeKeys(form->editName, "Main St");
    LoseFocus(form->editName);
    TypeKeys(form->editPhone, "5551234567");
    LoseFocus(form->editPhone);
    EXPECT_EQ(form->editPhone->text().toStdString(), "(555) 123-4567");
    form->PressSave();
  });
  stores->CenterAction("Add new store...")->Execute();
  // Each row comes back as its fields joined by "|". User Code was never typed: it comes from the
  // stamp put on the row just before the post.
  EXPECT_EQ(Rows(DataFolder(), "Store", {"Code", "Name", "Phone", "User Code"}),
            (std::vector<std::string>{"ST1|Main St|(555) 123-4567|JQP"}));
  EXPECT_EQ(list.GetKeyValue(), "ST1");

  struct Refusal {
    const char* code;
    const char* name;
    const char* message;
    bool codeFocused;
  };
  // One case for each check in CheckRow. "st1" is upper-cased and meets the stored ST1; the empty
  // code stops at the first check although a name is given; "st2" is free, so it gets as far as
  // the empty name.
  const Refusal refusals[] = {
      {"st1", "Other", "Code \"ST1\" already exists", true},
      {"", "Other", "The store \"Code\" cannot be blank", true},
      {"st2", "", "The store \"Name\" cannot be blank", false},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    std::string result = "unset";
    DriveNextModal([&](QWidget* modal) {
      TformStoreEntry* form = StoreForm(modal);
      ASSERT_NE(form, nullptr);
      TypeKeys(form->editCode, r.code);
      LoseFocus(form->editCode);
      TypeKeys(form->editName, r.name);
      LoseFocus(form->editName);
      // Saving from the Notes tab proves that a failed check brings the first tab back before it
      // focuses the control.
      form->Tabs->setCurrentIndex(1);
      script.Expect(r.message, TDialogAnswer::Ok);
      form->PressSave();
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(form->Tabs->currentIndex(), 0);
      EXPECT_EQ(form->focusWidget(), r.codeFocused ? static_cast<QWidget*>(form->editCode) : form->editName);
      // The refused dialog is still open, so it has to be cancelled or Execute would not return.
      // The empty result below also shows that the refused Save left no flag behind.
      form->btnCancel->click();
    });
    result = StoreEntry::Execute(Window.get(), "", false, false);
    EXPECT_EQ(result, "");
    EXPECT_EQ(script.Pending(), 0u);
  }
  EXPECT_EQ(Rows(DataFolder(), "Store", {"Code"}), (std::vector<std::string>{"ST1"}));

  // No leaves everything as it was; Yes deletes the row, audits it and refreshes the list.
  script.Expect("Are you sure \"Main St\" should be deleted?", TDialogAnswer::No);
  // The declined delete is tried twice, first directly for its return value and then through the
  // centre, where the list must stay on ST1.
  EXPECT_EQ(StoreEntry::Execute(Window.get(), "ST1", true, false), "");
  script.Expect("Are you sure \"Main St\" should be deleted?", TDialogAnswer::No);
  stores->CenterAction("Delete this store...")->Execute();
  EXPECT_EQ(list.GetKeyValue(), "ST1");
  EXPECT_EQ(Rows(DataFolder(), "Store", {"Code"}), (std::vector<std::string>{"ST1"}));
  script.Expect("Are you sure \"Main St\" should be deleted?", TDialogAnswer::Yes);
  stores->CenterAction("Delete this store...")->Execute();
  EXPECT_TRUE(Rows(DataFolder(), "Store", {"Code"}).empty());
  // With its only row gone the list has no key, so the actions that need a row are disabled and
  // adding stays possible.
  EXPECT_EQ(list.GetKeyValue(), "");
  EXPECT_FALSE(stores->CenterAction("Edit this store...")->isEnabled());
  EXPECT_FALSE(stores->CenterAction("Delete this store...")->isEnabled());
  EXPECT_TRUE(stores->CenterAction("Add new store...")->isEnabled());
  // The last audit row is the one for this delete. Its description holds a first line naming the
  // program and then the text passed by Run.
  const std::vector<std::string> audit = Rows(DataFolder(), "Audit", {"Type", "Table", "Item ID", "Description", "User Code"});
  ASSERT_FALSE(audit.empty());
  EXPECT_EQ(audit.back(), "Delete|Store|ST1|Program: Manager\r\nStore was deleted|JQP");
  EXPECT_EQ(script.Pending(), 0u);
}

// Covers the return value of a confirmed delete, then uses the code just deleted as the stale one.
TEST_F(StoreEntryOnServer, ConfirmedDeleteGivesXAndAStaleCodeChangesNothing) {
  AddStore("AAA", "First");
  AddStore("BBB", "Second");
  StartProgram();
  TDialogScript script;
  script.Expect("Are you sure \"Second\" should be deleted?", TDialogAnswer::Yes);
  EXPECT_EQ(StoreEntry::Execute(Window.get(), "BBB", true, false), "x");
  // Another user has deleted BBB: editing or deleting it from a stale list touches nothing.
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove);
    // Edit and delete both stop at the failed lookup. For the delete, a confirmation question
    // would be an unexpected dialog, so the script also proves that none is asked.
    script.Expect("Store not found!", TDialogAnswer::Ok);
    EXPECT_EQ(StoreEntry::Execute(Window.get(), "BBB", remove, false), "");
  }
  EXPECT_EQ(Rows(DataFolder(), "Store", {"Code", "Name"}), (std::vector<std::string>{"AAA|First"}));
  EXPECT_EQ(script.Pending(), 0u);
}

// An existing store opens with its code locked: the box is read-only, takes no focus, and the name
// box has the focus instead.
TEST_F(StoreEntryOnServer, EditingKeepsTheCodeAndStampsTheRow) {
  AddStore("AAA", "First");
  StartProgram();
  DriveNextModal([&](QWidget* modal) {
    TformStoreEntry* form = StoreForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->editCode->isReadOnly());
    EXPECT_EQ(form->editCode->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->focusWidget(), form->editName);
    // Selecting the old text first makes the typing replace "First" rather than add to it.
    form->editName->selectAll();
    TypeKeys(form->editName, "Renamed");
    form->PressSave();
  });
  TDialogScript script;
  // Saving an edit returns the unchanged code. Only the presence of Date Modified is checked
  // below, since its value depends on when the test runs.
  EXPECT_EQ(StoreEntry::Execute(Window.get(), "AAA", false, false), "AAA");
  EXPECT_EQ(Rows(DataFolder(), "Store", {"Code", "Name", "User Code"}), (std::vector<std::string>{"AAA|Renamed|JQP"}));
  EXPECT_FALSE(Rows(DataFolder(), "Store", {"Date Modified"}).front().empty());
}

// The lock error has to come from Edit in Run, before exec(), so the user sees the message and no
// store window.
TEST_F(StoreEntryOnServer, ASecondClientEditingTheSameStoreIsRefusedWithoutADialog) {
  AddStore("AAA", "First");
  StartProgram();
  ApplicationServices().GoToCenter("Stores", "", "");
  TformListCenter* stores = Center("Stores");
  ASSERT_NE(stores, nullptr);
  // The other client: a session of its own on the same server, holding the row in edit mode.
  auto other = test::OpenSkelderSession(TheServer()->MainPort, "ZUL User", "OtherClient",
                                        DiscoverySecrets().ApplicationUserPassword);
  TNORVEXTable held(nullptr);
  held.SetSessionName("OtherClient");
  held.SetDatabaseName("ZUL Data");
  held.SetTableName("Store");
  held.SetIndexName("By Code");
  held.Open();
  ASSERT_TRUE(held.FindKey({Variant(std::string("AAA"))}));
  // Edit takes the lock on AAA and keeps it until Cancel below, so the centre's own edit meets a
  // row held by another session.
  held.Edit();
  TDialogScript script;
  script.Expect("Cannot lock record in the table 'Store'", TDialogAnswer::Ok);
  stores->CenterAction("Edit this store...")->Execute();
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The row is released and the table closed before the session they depend on is made inactive.
  held.Cancel();
  held.Close();
  other->SetActive(false);
}

// Checks that the two keys stay apart: F9 opens the dialog a single time without touching the find
// panel, and Ctrl+F toggles the panel without opening a dialog.
TEST_F(StoreEntryOnServer, F9OpensTheStoreOnceAndCtrlFTogglesTheFindPanel) {
  AddStore("AAA", "First");
  StartProgram();
  ApplicationServices().GoToCenter("Stores", "", "");
  TformChildList& list = *Center("Stores")->MainListForm();
  Window->activateWindow();
  QApplication::setActiveWindow(Window.get());
  list.Grid()->setFocus();
  int opened = 0;
  DriveNextModal([&](QWidget* modal) {
    ++opened;
    ASSERT_NE(StoreForm(modal), nullptr);
    StoreForm(modal)->btnCancel->click();
  });
  TDialogScript script;
  // The key press returns only after the dialog has been cancelled, so the counter can be read
  // straight away.
  QTest::keyClick(list.Grid(), Qt::Key_F9);
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(list.GetFindActive());
  // The dialog has gone: the main window is the active one again.
  QApplication::setActiveWindow(Window.get());
  list.Grid()->setFocus();
  QTest::keyClick(list.Grid(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(list.GetFindActive());
  // The second press goes to whichever widget has the focus now, as a user's would, since opening
  // the panel may have moved it off the grid.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(list.GetFindActive());
  EXPECT_EQ(opened, 1);
}

// The search list's new-store hook must open this same dialog and hand back the saved code, with
// "n1" stored as "N1".
TEST_F(StoreEntryOnServer, TheSearchListsNewStoreIsTheStoreEntry) {
  StartProgram();
  DriveNextModal([&](QWidget* modal) {
    TformStoreEntry* form = StoreForm(modal);
    ASSERT_NE(form, nullptr);
    TypeKeys(form->editCode, "n1");
    TypeKeys(form->editName, "New One");
    // Save follows the typing directly, without LoseFocus; done() collects what the boxes still
    // hold before it checks the row.
    form->PressSave();
  });
  TDialogScript script;
  EXPECT_EQ(ProgramPopupSearchSeams().NewStore(), "N1");
}

// Compares the widget trees of the centre and the dialog with recorded text; an empty result means
// they match. The PNG files are only written, not compared.
TEST_F(StoreEntryOnServer, WindowsMatchTheirSnapshots) {
  AddStore("AAA", "First");
  StartProgram();
  ApplicationServices().GoToCenter("Stores", "", "");
  const std::string snapshots = std::string(NORVEX_HELPER_DIR) + "/snapshots";
  std::filesystem::create_directories(snapshots);
  // The date panel shows the server's day, which is today's: the snapshot keeps the day it was recorded on.
  Window->labDate1->setText("Tuesday");
  Window->labDate2->clear();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*Window), std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/stores_centre.txt"), "");
  EXPECT_TRUE(GrabToPng(*Window, snapshots + "/stores_centre.png"));
  DriveNextModal([&](QWidget* modal) {
    TformStoreEntry* form = StoreForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*form), std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/store_entry.txt"), "");
    EXPECT_TRUE(GrabToPng(*form, snapshots + "/store_entry.png"));
    // Cancelling an existing store without changes gives an empty result, the same as a cancelled
    // new one.
    form->btnCancel->click();
  });
  EXPECT_EQ(StoreEntry::Execute(Window.get(), "AAA", false, false), "");
}

}  // namespace
}  // namespace norvex
