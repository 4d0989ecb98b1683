// The staff dialog on a real server: made codes, the administrator guard, the group-change audit.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <set>

#include "hq/centres/centre_test_support.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/centres/staff_entry.h"
#include "hq/ui/data_edit.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/user_login.h"
#include "norvex_source_dir.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// The set stands in for the Staff table: a code counts as taken when it is in it.
TEST(MakeStaffCode, NamePiecesReducedPaddedAndNumbered) {
  struct Case {
    const char* first;
    const char* middle;
    const char* last;
    std::set<std::string> taken;
    const char* code;
  };
  // "1st" and "-" leave only the 1, which is filled up to "100". Two dashes leave nothing usable
  // but are still name pieces, so they give "000", and when that is taken a number is put behind
  // it: "0001". Only three empty pieces give an empty code.
  const Case cases[] = {
      {"John", "Q", "Public", {}, "JQP"},
      {"John", "Q", "Public", {"JQP"}, "JQP1"},
      {"John", "Q", "Public", {"JQP", "JQP1"}, "JQP2"},
      {"Al", "", "Li", {}, "AL0"},
      {"1st", "", "-", {}, "100"},
      {"-", "", "-", {}, "000"},
      {"-", "", "-", {"000"}, "0001"},
      {"al", "", "li", {}, "AL0"},
      {"", "", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "|" + c.middle + "|" + c.last);
    EXPECT_EQ(MakeStaffCode(c.first, c.middle, c.last, [&](const std::string& code) { return c.taken.count(code) > 0; }),
              c.code);
  }
}

using StaffEntryOnServer = test::CentresOnServer;

// Null when the open modal window is some other dialog, so each caller asserts on the result
// before using it.
TformStaffEntry* StaffForm(QWidget* modal) { return dynamic_cast<TformStaffEntry*>(modal); }

// Types the name into a new staff member's boxes and saves.
void EnterName(TformStaffEntry* form, const char* first, const char* middle, const char* last) {
  test::CentresOnServer::TypeKeys(form->editFirstName, first);
  test::CentresOnServer::LoseFocus(form->editFirstName);
  test::CentresOnServer::TypeKeys(form->editMiddleInitial, middle);
  test::CentresOnServer::LoseFocus(form->editMiddleInitial);
  // The last name box is not made to lose the focus as the others are, so the save itself has to
  // take in the text still being typed there.
  test::CentresOnServer::TypeKeys(form->editLastName, last);
}

// JQP already belongs to the logged-in user, so the same name typed twice gets JQP1 and then JQP2.
TEST_F(StaffEntryOnServer, MadeCodesTakeTheNextFreeNumberAndANamelessMemberIsRefused) {
  StartProgram();
  TDialogScript script;
  for (const char* expected : {"JQP1", "JQP2"}) {
    SCOPED_TRACE(expected);
    // The steps are set up before Execute, because Execute does not return until the modal dialog
    // has closed.
    DriveNextModal([&](QWidget* modal) {
      TformStaffEntry* form = StaffForm(modal);
      ASSERT_NE(form, nullptr);
      EXPECT_TRUE(form->labelCodeNote->isVisible());
      EXPECT_EQ(form->focusWidget(), form->editCode);
      EnterName(form, "John", "Q", "Public");
      form->PressSave();
    });
    EXPECT_EQ(StaffEntry::Execute(Window.get(), "", "", false), expected);
  }
  // Neither group nor status was chosen in the dialog, so 1 and Part Time are what a new member
  // starts with. The last column is the user who saved the row, not the new member.
  EXPECT_EQ(Rows(DataFolder(), "Staff", {"Code", "Security Group", "Status", "User Code"}).back(),
            "JQP2|1|Part Time|JQP");
  EXPECT_FALSE(Rows(DataFolder(), "Staff", {"Date Modified"}).back().empty());

  DriveNextModal([&](QWidget* modal) {
    TformStaffEntry* form = StaffForm(modal);
    ASSERT_NE(form, nullptr);
    // Leaves the first page on purpose: the refused save has to bring that page back before it can
    // put the focus into the last name.
    form->Tabs->setCurrentIndex(1);
    script.Expect("The name is not valid!", TDialogAnswer::Ok);
    form->PressSave();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Tabs->currentIndex(), 0);
    EXPECT_EQ(form->focusWidget(), form->editLastName);
    // A typed code that exists is refused with its own text.
    TypeKeys(form->editCode, "EMP");
    LoseFocus(form->editCode);
    // The name is still empty at this point, so this message also shows that a code already in use
    // is reported ahead of a missing name.
    script.Expect("The code \"EMP\" already exists for another staff member.", TDialogAnswer::Ok);
    form->PressSave();
    EXPECT_EQ(form->focusWidget(), form->editCode);
    form->btnCancel->click();
  });
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "", "", false), "");
  EXPECT_EQ(script.Pending(), 0u);
  // The two members saved above are the only new rows; neither the refused saves nor the cancelled
  // dialog left one behind.
  EXPECT_EQ(Rows(DataFolder(), "Staff", {"Code"}).size(), test::HeadOfficeStaff().size() + 2);
}

// The code is chosen before the row is posted, and another user can take it in between. The dialog
// picks JQP1, finds it gone at the post and has to try again with JQP2.
TEST_F(StaffEntryOnServer, AMadeCodeSavedFirstByAnotherUserMovesToTheNextNumber) {
  StartProgram();
  bool inserted = false;
  DriveNextModal([&](QWidget* modal) {
    TformStaffEntry* form = StaffForm(modal);
    ASSERT_NE(form, nullptr);
    // The hook runs before each post, the second try included. The flag keeps it from inserting
    // the same JQP1 row again.
    form->BeforePost = [&] {
      if (inserted) return;
      inserted = true;
      Sql(DataFolder(), "INSERT INTO \"Staff\" (\"Code\", \"Last Name\") VALUES ('JQP1', 'Other')");
    };
    EnterName(form, "John", "Q", "Public");
    form->PressSave();
  });
  // No message is scripted, since the change to the next number is expected to need no answer from
  // the user.
  TDialogScript script;
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "", "", false), "JQP2");
  EXPECT_TRUE(inserted);
}

TEST_F(StaffEntryOnServer, TheLastCurrentAdministratorWithAPinStays) {
  StartProgram();
  TDialogScript script;
  // John Public is the only current administrator with a PIN (Otto Leftover has left).
  script.Expect("Deleting this staff member will leave no members of the Administrator's Group (with PINs) that are "
                "current employees.  You must have at least one member of this group.",
                TDialogAnswer::Ok);
  // The warning is the only message expected, so the administrator check comes before the question
  // whether to delete. A refused delete gives an empty result.
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "JQP", "", true), "");

  DriveNextModal([&](QWidget* modal) {
    TformStaffEntry* form = StaffForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->labelCodeNote->isVisible());
    EXPECT_EQ(form->AdministratorGroup(), 1);
    const int employee = form->comboGroup->findText(QStringLiteral("Employee"));
    ASSERT_GE(employee, 0);
    script.Expect("Changing this value will leave no members", TDialogAnswer::Ok);
    form->comboGroup->setCurrentIndex(employee);
    // Setting the index from code does not emit activated, which Qt sends only for a choice by the
    // user. The test emits it so that the dialog's check of the new group runs.
    emit form->comboGroup->activated(employee);
    // The refused choice puts the box back to the former group. The save that follows therefore
    // succeeds with the group unchanged, and Execute gives the code as for any other saved row.
    EXPECT_EQ(form->comboGroup->currentText().toStdString(), "Administrator");
    form->PressSave();
  });
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "JQP", "", false), "JQP");
  EXPECT_EQ(Rows(DataFolder(), "Staff", {"Code", "Security Group"}).front(), "JQP|1");

  // With a second one, either may go.
  Sql(DataFolder(), "INSERT INTO \"Staff\" (\"Code\", \"First Name\", \"Last Name\", \"Password\", \"Status\","
                    " \"Security Group\") VALUES ('AD2', 'Ada', 'Second', '9876', 'Full Time', 1)");
  // The same delete that was refused above now gets as far as the question, because AD2 is
  // current, has a PIN and is in the administrators' group. Answering No keeps the row and gives
  // an empty result.
  script.Expect("Are you sure \"John Public\" should be deleted?", TDialogAnswer::No);
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "JQP", "", true), "");
  EXPECT_EQ(script.Pending(), 0u);
}

// Covers both kinds of audit entry: one for a changed security group and one for a deleted member.
TEST_F(StaffEntryOnServer, AGroupChangeIsAuditedAndAConfirmedDeleteToo) {
  StartProgram();
  TDialogScript script;
  DriveNextModal([&](QWidget* modal) {
    TformStaffEntry* form = StaffForm(modal);
    ASSERT_NE(form, nullptr);
    const int administrator = form->comboGroup->findText(QStringLiteral("Administrator"));
    form->comboGroup->setCurrentIndex(administrator);
    emit form->comboGroup->activated(administrator);
    form->PressSave();
  });
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "EMP", "", false), "EMP");
  std::vector<std::string> audit = Rows(DataFolder(), "Audit", {"Type", "Table", "Item ID", "Description", "User Code"});
  ASSERT_FALSE(audit.empty());
  // An Access entry leaves the table and item columns empty and names both people in its text:
  // first the user who made the change, then the member it was made to. The last column is again
  // the user.
  EXPECT_EQ(audit.back(),
            "Access|||Program: Manager\r\nJohn Public (JQP) changed the Security Access for Erin Employ to "
            "Administrator.|JQP");
  EXPECT_EQ(Rows(DataFolder(), "Staff", {"Code", "Security Group"})[1], "EMP|1");

  script.Expect("Are you sure \"Dee Fault\" should be deleted?", TDialogAnswer::Yes);
  // A confirmed delete gives "x" and not the code, so that a caller can tell it from a save.
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "DEF", "", true), "x");
  audit = Rows(DataFolder(), "Audit", {"Type", "Table", "Item ID", "Description", "User Code"});
  // Unlike the group change, the delete entry fills in the table and the code, which is all that
  // still identifies the member once the row is gone.
  EXPECT_EQ(audit.back(), "Delete|Staff|DEF|Program: Manager\r\nStaff member was deleted|JQP");
  // Gone since: nothing to change.
  script.Expect("Staff member not found!", TDialogAnswer::Ok);
  // No steps are set up for a modal dialog here: the row is looked for first, and when it is
  // missing the message is all the user sees.
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "DEF", "", false), "");
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(StaffEntryOnServer, StaffEntryMatchesItsSnapshot) {
  StartProgram();
  DriveNextModal([&](QWidget* modal) {
    TformStaffEntry* form = StaffForm(modal);
    ASSERT_NE(form, nullptr);
    // Without a close button in the title bar the dialog is left through its own buttons.
    EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
    // The comparison gives the differences as text, so an empty string means that the widget tree
    // matches the stored one. A wanted change to the dialog needs that file updated too.
    EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*form), std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/staff_entry.txt"),
              "");
    const std::string snapshots = std::string(NORVEX_HELPER_DIR) + "/snapshots";
    // Does nothing when the folder is already there, so repeated runs work.
    std::filesystem::create_directories(snapshots);
    EXPECT_TRUE(GrabToPng(*form, snapshots + "/staff_entry.png"));
    form->btnCancel->click();
  });
  TDialogScript script;
  EXPECT_EQ(StaffEntry::Execute(Window.get(), "EMP", "", false), "");
}

TEST_F(StaffEntryOnServer, TheFirstRunSetsUpAnAdministratorAndHandsItToThePinSetUp) {
  StartProgram();
  // The rows are removed only after the program has started with its user logged in. The first-run
  // entry then finds no staff member at all.
  Sql(DataFolder(), "DELETE FROM \"Staff\"");
  std::string pinFor;
  // The PIN set-up is one function shared by the whole program. The replacement refers to a local
  // variable, so the former one is kept here and put back before the test ends.
  const TStaffPinSetup programSetup = StaffPinSetup();
  StaffPinSetup() = [&](QWidget*, const std::string& code) { pinFor = code; };
  DriveNextModal([&](QWidget* modal) {
    TformStaffEntry* form = StaffForm(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->FirstTimeMode());
    // The first member has to be an administrator, so the group is set already and the box is
    // locked.
    EXPECT_FALSE(form->comboGroup->isEnabled());
    EXPECT_EQ(form->comboGroup->currentText().toStdString(), "Administrator");
    EnterName(form, "Al", "", "Li");
    form->PressSave();
  });
  TDialogScript script;
  // The first call fetches the first-run function and the second runs it. It gives the made code,
  // A and L filled up with a zero.
  EXPECT_EQ(FirstRunStaffEntry()(Window.get()), "AL0");
  StaffPinSetup() = programSetup;
  EXPECT_EQ(pinFor, "AL0");
  // The whole table is compared, which shows that exactly one row was written, in group 1 although
  // nobody could choose it.
  EXPECT_EQ(Rows(DataFolder(), "Staff", {"Code", "Last Name", "Security Group", "Status"}),
            (std::vector<std::string>{"AL0|Li|1|Part Time"}));
}

}  // namespace
}  // namespace norvex
