// The main window on the real data module and a real server.
#include <gtest/gtest.h>

#include <QLabel>

#include "hq/application_services.h"
#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/main_window.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

// Holds the module and window as members so that TearDown can release them even when an assertion
// leaves the test early. The window goes first, because it keeps a raw pointer to the module and
// withdraws it from the application services, which are freed last.
class MainWindowOnServer : public test::HeadOfficeFixture {
 protected:
  void TearDown() override {
    Window.reset();
    Module.reset();
    FreeApplicationServices();
    HeadOfficeFixture::TearDown();
  }
  std::unique_ptr<TDataModuleMain> Module;
  std::unique_ptr<TformMain> Window;
};

TEST_F(MainWindowOnServer, TheStaffMembersGroupMayRunTheProgramOrNot) {
  // The employees may not run the program in this company.
  Sql(DataFolder(), "INSERT INTO \"Permissions\" (\"Group Number\", \"Operation\") VALUES (2, 1)");
  struct Case {
    const char* pin;
    bool open;
    const char* user;
  };
  const Case cases[] = {{"1234", true, " User: John Public"}, {"4321", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    // Gives each case fresh services, with nothing left over from the previous window.
    FreeApplicationServices();
    Module = std::make_unique<TDataModuleMain>(Seams());
    THQEnvironment environment;
    environment.DataModule = Module.get();
    environment.UserLogin = [&](QWidget*, bool pinOnly) { return Module->LoginUser("", c.pin, pinOnly, false); };
    environment.Centers = StandardCenters();
    Window = std::make_unique<TformMain>(environment);
    ASSERT_TRUE(Window->StartUp());
    // StartUp does not show the window, and without this isVisible would be false for both cases.
    Window->show();
    TDialogScript script;
    if (!c.open) script.Expect("Access denied.", TDialogAnswer::Ok);
    // Called directly instead of waiting for the timer. For 4321 the login itself succeeds, the
    // warning appears and the user panel stays empty.
    Window->LoginStep();
    EXPECT_EQ(Window->isVisible(), c.open);
    EXPECT_EQ(Window->UserPanel->text().toStdString(), c.user);
    EXPECT_EQ(script.Pending(), 0u);
    Window.reset();
    Module.reset();
  }
}

}  // namespace
}  // namespace norvex
