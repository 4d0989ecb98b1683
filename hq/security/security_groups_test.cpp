/*
 * Exercises the security dialogs against a real data folder, comparing what the windows show with
 * the rows stored afterwards. The fixture logs in an administrator and turns Permissions rows and
 * check marks into short strings, so a whole profile can be compared at once. Modal windows block
 * the call that opens them, so the tests arrange the answer or the driver before they run the
 * command. The data starts with two groups, Administrator as 1 and Employee as 2, and the expected
 * values build on that.
 */
#include "hq/security/security_groups.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <algorithm>
#include <filesystem>

#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/security/security_grid.h"
#include "hq/security_operations.h"
#include "norvex_source_dir.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

class SecurityGroups : public test::ConnectedHeadOfficeFixture {
 protected:
  void SetUp() override {
    ConnectedHeadOfficeFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the login has to be
    // skipped here explicitly.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Module->LoginUser("", "1234", true, false));  // JQP, an administrator
  }
  // "group|operation|dated" per Permissions row, sorted; dated is 1 when Date Modified is set.
  std::vector<std::string> Permissions() {
    std::vector<std::string> rows;
    for (const std::string& row :
         Rows(DataFolder(), "Permissions", {"Group Number", "Operation", "Date Modified"})) {
      // Only the presence of the date is kept, since its value differs from run to run. "2|3|" has
      // nothing after the last bar and becomes "2|3|0"; with a date after it, the result is
      // "2|3|1".
      const size_t last = row.rfind('|');
      rows.push_back(row.substr(0, last) + (last + 1 < row.size() ? "|1" : "|0"));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The bar is part of the prefix compared, so "Emp" does not find "Employee|2". The comparison
  // minds case, which lets a test tell "EMPLOYEE" from "Employee", and -1 means that there is no
  // such group.
  int32_t GroupNumber(const std::string& description) {
    for (const std::string& row : Rows(DataFolder(), "Groups", {"Description", "Number"}))
      if (row.rfind(description + "|", 0) == 0) return std::stoi(row.substr(description.size() + 1));
    return -1;
  }
  // SQL through the program's own connection, as another window of it would write.
  void ServerSql(const std::string& text) {
    std::unique_ptr<TNORVEXQuery> query = CompanyQuery(*Module);
    query->SetSQLText(text);
    query->ExecSQL();
  }
  // One mark per operation in the order of kSecurityOperations, x for allowed and - for denied.
  std::string Checks(const TformSecurity& dialog) {
    std::string checks;
    for (const TSecurityOperation& op : kSecurityOperations) checks += dialog.Allowed(op.Number) ? 'x' : '-';
    return checks;
  }
};

// Covers a new group from its creation to its first denial. Having no Permissions rows means that
// everything is allowed.
TEST_F(SecurityGroups, ANewGroupMayDoEverythingUntilAnOperationIsUnchecked) {
  TformSecurity dialog(nullptr, *Module);
  // The first group is the administrators': everything allowed, nothing to change.
  EXPECT_EQ(Checks(dialog), "xxxxxxxx");
  EXPECT_FALSE(dialog.lstProfile->isEnabled());
  EXPECT_FALSE(dialog.btnEdit->isEnabled());
  EXPECT_FALSE(dialog.btnDelete->isEnabled());
  EXPECT_TRUE(dialog.btnAdd->isEnabled());

  // The driver is set up before AddGroup, which does not return until the name dialog has closed.
  DriveNextModal([](QWidget* modal) {
    auto* entry = dynamic_cast<TformGroupEntry*>(modal);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->windowTitle().toStdString(), "User Group Entry");
    EXPECT_FALSE(entry->btnOk->isEnabled());
    entry->edGroupName->setText(QStringLiteral("Cashiers"));
    EXPECT_TRUE(entry->PressOk());
  });
  dialog.AddGroup();
  const int32_t cashiers = GroupNumber("Cashiers");
  // Numbers 1 and 2 are taken by the groups already there, so the new one must be higher.
  ASSERT_GT(cashiers, 2);
  EXPECT_EQ(Checks(dialog), "xxxxxxxx");
  EXPECT_TRUE(dialog.lstProfile->isEnabled());
  EXPECT_TRUE(dialog.btnDelete->isEnabled());

  const std::vector<std::string> before = Permissions();
  dialog.SetAllowed(kOperationEditPins, false);
  // Unchecking the box stores nothing yet; leaving the group is what writes the denial.
  ASSERT_TRUE(dialog.GoToGroup(1));
  std::vector<std::string> expected = before;
  // Exactly one row is added: operation 7, with its date set. The rows of the other groups stay as
  // they were.
  expected.push_back(std::to_string(cashiers) + "|7|1");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Permissions(), expected);
  ASSERT_TRUE(dialog.GoToGroup(cashiers));
  // Coming back reads the stored denial, which shows as the seventh mark.
  EXPECT_EQ(Checks(dialog), "xxxxxx-x");
}

TEST_F(SecurityGroups, AProfileIsSavedForTheGroupItWasLoadedForOnlyWhenChanged) {
  // With the dates cleared, a row written by the dialog can be told from an untouched one: it ends
  // in 1 instead of 0.
  Sql(DataFolder(), "UPDATE Permissions SET \"Date Modified\" = NULL");
  const std::vector<std::string> defaults = {"2|3|0", "2|6|0", "2|7|0", "2|8|0"};
  ASSERT_EQ(Permissions(), defaults);
  TformSecurity dialog(nullptr, *Module);
  ASSERT_TRUE(dialog.GoToGroup(2));
  // The denials of operations 3, 6, 7 and 8 are the four dashes.
  EXPECT_EQ(Checks(dialog), "xx-xx---");
  // Switching without a change writes nothing.
  ASSERT_TRUE(dialog.GoToGroup(1));
  ASSERT_TRUE(dialog.GoToGroup(2));
  EXPECT_EQ(Permissions(), defaults);
  // A change, then another row: the group that was shown is rewritten, never the row now current.
  dialog.SetAllowed(kOperationEditStaff, true);
  ASSERT_TRUE(dialog.GoToGroup(1));
  // Operation 3 is allowed now, so its row is gone. The other three are dated although their marks
  // did not change, because a save rewrites the whole profile.
  EXPECT_EQ(Permissions(), (std::vector<std::string>{"2|6|1", "2|7|1", "2|8|1"}));
  EXPECT_EQ(Checks(dialog), "xxxxxxxx");
  // A change, then Esc.
  ASSERT_TRUE(dialog.GoToGroup(2));
  dialog.SetAllowed(kOperationRunProgram, false);
  // The dialog has to be visible first, or the check that Esc hid it would prove nothing.
  dialog.show();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &escape);
  EXPECT_FALSE(dialog.isVisible());
  // Closing saved the new denial of operation 1 without a move to another group.
  EXPECT_EQ(Permissions(), (std::vector<std::string>{"2|1|1", "2|6|1", "2|7|1", "2|8|1"}));
}

// A name is refused when another group has it in any case, while a group may change the case of
// its own name.
TEST_F(SecurityGroups, GroupNamesAreUniqueIgnoringCase) {
  struct Case {
    int32_t number;  // the group renamed, 0 for a new one
    const char* name;
    bool accepted;
  };
  const Case cases[] = {
      {0, "administrator", false}, {0, "EMPLOYEE", false},   {2, "EMPLOYEE", true},
      {2, "Administrator", false}, {0, "Night Shift", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDialogScript script;
    // The error is expected only for refused names, and nothing may be left pending after PressOk,
    // so a refusal without its message fails too.
    if (!c.accepted) script.Expect("This group name already exists!", TDialogAnswer::Ok);
    TformGroupEntry entry(nullptr, *Module, c.number);
    entry.edGroupName->setText(QString::fromLatin1(c.name));
    EXPECT_EQ(entry.PressOk(), c.accepted);
    // The dialog is never executed here; accept sets the result even so.
    EXPECT_EQ(entry.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(script.Pending(), 0u);
  }
  TformGroupEntry entry(nullptr, *Module, 0);
  entry.edGroupName->setText(QString(30, QLatin1Char('x')));
  // The length limit also cuts text set by code, here from 30 characters to 25.
  EXPECT_EQ(entry.edGroupName->text().size(), 25);
  entry.edGroupName->clear();
  EXPECT_FALSE(entry.btnOk->isEnabled());
  // Cancel empties the name.
  std::string name = "Employee";
  DriveNextModal([](QWidget* modal) { dynamic_cast<TformGroupEntry*>(modal)->btnCancel->click(); });
  EXPECT_FALSE(GroupNameEntry::Execute(nullptr, *Module, name, 2));
  EXPECT_EQ(name, "");
}

// Checks F8 and F9, and that F9 passes over the administrators' group.
TEST_F(SecurityGroups, TheKeysRunTheCommandsAndOnlyOtherGroupsAreRenamed) {
  TformSecurity dialog(nullptr, *Module);
  dialog.show();
  dialog.activateWindow();
  // The dialog's keys, as the shortcut map would run them.
  auto press = [&](Qt::Key key) {
    // The shortcut's signal is raised directly, so the test does not depend on the window really
    // having the keyboard focus.
    for (QShortcut* shortcut : dialog.findChildren<QShortcut*>()) {
      if (shortcut->key() == QKeySequence(key)) emit shortcut->activated();
    }
  };
  // F9 on the administrators' group does nothing: no entry window comes up.
  press(Qt::Key_F9);
  EXPECT_EQ(GroupNumber("Administrator"), 1);
  ASSERT_TRUE(dialog.GoToGroup(2));
  std::string shown;
  DriveNextModal([&](QWidget* modal) {
    auto* entry = dynamic_cast<TformGroupEntry*>(modal);
    ASSERT_NE(entry, nullptr);
    shown = entry->edGroupName->text().toStdString();
    entry->edGroupName->setText(QStringLiteral("EMPLOYEE"));
    EXPECT_TRUE(entry->PressOk());
  });
  press(Qt::Key_F9);
  EXPECT_EQ(shown, "Employee");
  EXPECT_EQ(GroupNumber("EMPLOYEE"), 2);
  // The grid shows the new name without being reopened, and the group keeps its place in row 1.
  EXPECT_EQ(dialog.grdGroups->model()->index(1, 0).data().toString().toStdString(), "EMPLOYEE");
  DriveNextModal([&](QWidget* modal) {
    auto* entry = dynamic_cast<TformGroupEntry*>(modal);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->edGroupName->text().toStdString(), "");
    entry->btnCancel->click();
  });
  press(Qt::Key_F8);
  // Cancel after F8 adds nothing, so the two original groups remain.
  EXPECT_EQ(Rows(DataFolder(), "Groups", {"Description"}).size(), 2u);
}

// Follows a deletion through both refusals, the move of the staff and the removal of the profile,
// then repeats it for a group without staff.
TEST_F(SecurityGroups, DeletingAGroupWithStaffMovesThemToTheChosenGroup) {
  Sql(DataFolder(), "INSERT INTO Groups (Description) VALUES ('Night')");
  // Added before the dialog opens, so that its grid and the choice of receiving groups include it.
  const int32_t night = GroupNumber("Night");
  EXPECT_FALSE(Module->CanUserDoOperation(kOperationEditPins) && Module->UserGroup() == 2);
  auto dialog = std::make_unique<TformSecurity>(nullptr, *Module);
  ASSERT_TRUE(dialog->GoToGroup(2));
  {
    // No: nothing changes. Yes, then Cancel in the choice: nothing either.
    TDialogScript script;
    script.Expect(
        "There are 3 staff members that belong to this group.\nDo you want to delete group \"Employee\"?",
        TDialogAnswer::No);
    script.Expect("There are 3 staff members", TDialogAnswer::Yes);
    dialog->DeleteGroup();
    // The script answers the question, and this driver handles the window that asks for the
    // receiving group after it.
    DriveNextModal([](QWidget* modal) { dynamic_cast<TformAskSecurityGroup*>(modal)->btnCancel->click(); });
    dialog->DeleteGroup();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(GroupNumber("Employee"), 2);
    EXPECT_EQ(Permissions().size(), 4u);
  }
  {
    TDialogScript script;
    // Only a part of the question is given here; the full text also begins with the staff count.
    script.Expect("Do you want to delete group \"Employee\"?", TDialogAnswer::Yes);
    std::vector<std::string> offered;
    DriveNextModal([&](QWidget* modal) {
      auto* ask = dynamic_cast<TformAskSecurityGroup*>(modal);
      ASSERT_NE(ask, nullptr);
      EXPECT_EQ(ask->windowTitle().toStdString(), "Move Users to Another Group");
      EXPECT_EQ(ask->labText->text().toStdString(),
                "Before deleting this group, its members must be moved to another security group.");
      for (int i = 0; i < ask->cbGroups->count(); ++i)
        offered.push_back(ask->cbGroups->itemText(i).toStdString());
      EXPECT_EQ(ask->cbGroups->currentIndex(), 0);
      // Employee is not offered, so entry 1 is Night.
      ask->cbGroups->setCurrentIndex(1);
      ask->btnOk->click();
    });
    dialog->DeleteGroup();
    EXPECT_EQ(offered, (std::vector<std::string>{"Administrator", "Night"}));
  }
  EXPECT_EQ(GroupNumber("Employee"), -1);
  EXPECT_TRUE(Permissions().empty());
  const std::vector<std::string> groups = Rows(DataFolder(), "Staff", {"Code", "Security Group"});
  const std::string n = std::to_string(night);
  // EMP, CRD and DEF are the three members counted in the question and now belong to Night. JQP
  // and OLD were in group 1 and stay there.
  EXPECT_EQ(groups, (std::vector<std::string>{"JQP|1", "EMP|" + n, "OLD|1", "CRD|" + n, "DEF|" + n}));
  // A moved member logs in with the new group's rights.
  ASSERT_TRUE(Module->LoginUser("", "4321", true, false));
  EXPECT_EQ(Module->UserGroup(), night);
  // Employee was denied this operation, but Night has no denials.
  EXPECT_TRUE(Module->CanUserDoOperation(kOperationEditPins));
  // A group without staff is asked about once; its profile goes with it.
  dialog.reset();
  // The first dialog is gone by now, and the administrator logs in again for the second part.
  ASSERT_TRUE(Module->LoginUser("", "1234", true, false));
  ServerSql("INSERT INTO Groups (Description) VALUES ('Empty')");
  const int32_t empty = GroupNumber("Empty");
  ServerSql("INSERT INTO Permissions (\"Group Number\", \"Operation\") VALUES (" + std::to_string(empty) +
            ", 5)");
  TformSecurity again(nullptr, *Module);
  ASSERT_TRUE(again.GoToGroup(empty));
  // The row inserted for operation 5 shows as the fifth mark.
  EXPECT_EQ(Checks(again), "xxxx-xxx");
  TDialogScript script;
  script.Expect("Do you want to delete group \"Empty\"?", TDialogAnswer::Yes);
  again.DeleteGroup();
  EXPECT_EQ(script.Shown().size(), 1u);
  // The whole text is compared, which proves that the line about staff members is missing.
  EXPECT_EQ(script.Shown().front().Text, "Do you want to delete group \"Empty\"?");
  EXPECT_EQ(GroupNumber("Empty"), -1);
  // Employee's rows went with the first deletion and the inserted one with this, so the table is
  // empty.
  EXPECT_TRUE(Permissions().empty());
}

// Goes through the entry point, because that is where the right is checked; the other tests build
// the dialog directly.
TEST_F(SecurityGroups, WithoutTheRightTheDialogIsRefused) {
  ASSERT_TRUE(Module->LoginUser("", "4321", true, false));  // EMP, an employee
  TDialogScript script;
  script.Expect("Access denied.", TDialogAnswer::Ok);
  SecurityEntry::Execute(nullptr, *Module);
  EXPECT_EQ(script.Pending(), 0u);
  ASSERT_EQ(script.Shown().size(), 1u);
  // The refusal has to be a warning, not an error like the one for a duplicate name.
  EXPECT_EQ(script.Shown().front().Kind, TDialogKind::Warning);
}

TEST_F(SecurityGroups, TheDialogsLook) {
  TformSecurity dialog(nullptr, *Module);
  // Employee is chosen because its profile is enabled and has both checked and unchecked
  // operations.
  ASSERT_TRUE(dialog.GoToGroup(2));
  dialog.show();
  // An empty result means that the widget tree matches the stored description.
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(dialog),
                              std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/security_groups.txt"),
            "");
  // The folder is created first so that the picture has a place to be written to.
  std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
  EXPECT_TRUE(GrabToPng(dialog, std::string(NORVEX_HELPER_DIR) + "/snapshots/security_groups.png"));
}

}  // namespace
}  // namespace norvex
