// The program's first run on a company database without staff, driven as a user does it: the welcome box, the
// first staff member, the PIN set-up, then the login by that PIN.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "hq/centres/centre_test_support.h"
#include "hq/centres/staff_entry.h"
#include "hq/security/pin_setup.h"
#include "hq/ui/data_edit.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/user_login.h"

namespace norvex {
namespace {

class FirstRunOnServer : public test::CentresOnServer {
 protected:
  // The program as main() makes it: the real login dialog, with the first run's staff entry and PIN set-up.
  void StartProgramWithLogin() {
    Module = std::make_unique<TDataModuleMain>(Seams());
    THQEnvironment environment;
    environment.DataModule = Module.get();
    environment.UserLogin = [this](QWidget* owner, bool pinOnly) {
      return UserLogin::Execute(owner, pinOnly, LoginChecksOf(*Module));
    };
    environment.Centers = StandardCenters();
    Window = std::make_unique<TformMain>(environment);
    ASSERT_TRUE(Window->StartUp());
    Window->resize(900, 600);
    Window->show();
    Window->LoginStep();
  }
};

// A modal window that is not the one expected fails the test and goes, so the run never waits on it.
template <class TDialog>
TDialog* Expected(QWidget* modal) {
  auto* dialog = dynamic_cast<TDialog*>(modal);
  if (dialog == nullptr) {
    ADD_FAILURE() << "another window came: " << (modal ? modal->windowTitle().toStdString() : "none");
    if (modal != nullptr) modal->close();
  }
  return dialog;
}

const char kAdministratorRefusal[] =
    "A PIN must be assigned to at least one staff member\nthat belongs to the \"Administrator\" security group.";

TEST_F(FirstRunOnServer, TheFirstStaffMemberGetsAPinAndLogsInWithIt) {
  Sql(DataFolder(), "DELETE FROM \"Staff\"");
  Sql(DataFolder(), "DELETE FROM \"Audit\"");
  TDialogScript script;
  script.Expect("Click OK to set up this account now.", TDialogAnswer::Ok);
  script.Expect(kAdministratorRefusal, TDialogAnswer::Ok);

  bool staffShown = false;
  bool pinShown = false;
  bool loginShown = false;
  std::function<void(QWidget*)> login = [&](QWidget* modal) {
    auto* dialog = Expected<TformUserLogin>(modal);
    if (dialog == nullptr) return;
    loginShown = true;
    EXPECT_EQ(dialog->labPassword->text().toStdString(), "Enter PIN:");
    dialog->edPassword->setFocus();
    TypeKeys(dialog->edPassword, QStringLiteral("12-34"));
    dialog->btnLogin->click();
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the login dialog stayed: " << dialog->labInstructions->text().toStdString();
      dialog->reject();
    }
  };
  std::function<void(QWidget*)> pins = [&](QWidget* modal) {
    auto* dialog = Expected<TformPINSetup>(modal);
    if (dialog == nullptr) return;
    pinShown = true;
    // Nobody is logged in yet: the only member is set up all the same, and may not leave without a PIN.
    dialog->btnClose->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->GoToStaff("JQP"));
    dialog->edPIN->setText(QStringLiteral("12-34"));
    dialog->PinEntered();
    dialog->btnClose->click();
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the PIN set-up stayed";
      dialog->QDialog::done(QDialog::Rejected);
    }
    DriveNextModal(login);
  };
  DriveNextModal([&](QWidget* modal) {
    auto* form = Expected<TformStaffEntry>(modal);
    if (form == nullptr) return;
    staffShown = true;
    EXPECT_EQ(form->windowTitle().toStdString(), "Staff Entry");
    EXPECT_TRUE(form->FirstTimeMode());
    EXPECT_FALSE(form->comboGroup->isEnabled());
    EXPECT_EQ(form->comboGroup->currentText().toStdString(), "Administrator");
    EXPECT_EQ(form->comboStatus->currentText().toStdString(), "Part Time");
    TypeKeys(form->editFirstName, QStringLiteral("John"));
    LoseFocus(form->editFirstName);
    TypeKeys(form->editMiddleInitial, QStringLiteral("Q"));
    LoseFocus(form->editMiddleInitial);
    TypeKeys(form->editLastName, QStringLiteral("Public"));
    form->PressSave();
    if (form->isVisible()) {
      ADD_FAILURE() << "the staff entry stayed";
      form->reject();
    }
    DriveNextModal(pins);
  });
  StartProgramWithLogin();

  EXPECT_TRUE(staffShown);
  EXPECT_TRUE(pinShown);
  EXPECT_TRUE(loginShown);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(Window->isVisible());
  EXPECT_EQ(Module->UserID(), "JQP");
  EXPECT_EQ(Rows(DataFolder(), "Staff", {"Code", "Password", "Security Group", "Status"}),
            (std::vector<std::string>{"JQP|1234|1|Part Time"}));
  EXPECT_EQ(Rows(DataFolder(), "Audit", {"Type", "Table", "Item ID", "Description", "User Code"}),
            (std::vector<std::string>{"Access|||Program: Manager\r\nUser: JQP- John Public logged in.|"}));
}

}  // namespace
}  // namespace norvex
