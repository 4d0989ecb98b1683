/*
 * Runs the systemctl-backed service control against a shell script that records its arguments and
 * answers from small files. Each test points CORVESSA_SYSTEMCTL at a program in a temporary
 * folder, calls the control, and checks the returned values, the recorded command lines or the
 * kept error text. The folder is declared before the environment scopes, so the variables get
 * their old values back before the folder is removed.
 */
#include "maintenance/tarnock/core/service_control.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "maintenance/tarnock/core/tarnock_test_support.h"

namespace norvex {
namespace {

using test::TFakeSystemctl;
using test::TScopedEnvironment;
using test::TTarnockFolder;

TEST(SystemctlServiceControl, StatesOfShow) {
  struct Case {
    const char* load;
    const char* active;
    int status;  // the exit status of systemctl
    int state;
  };
  // The second row differs from the active row only in its exit status 1: the script then ends
  // before it prints the states, so even an active unit reads as 0.
  const Case cases[] = {
      {"not-found", "inactive", 0, 0}, {"loaded", "active", 1, 0},     {"loaded", "inactive", 0, 1},
      {"loaded", "failed", 0, 1},      {"loaded", "activating", 0, 2}, {"loaded", "deactivating", 0, 3},
      {"loaded", "active", 0, 4},      {"loaded", "reloading", 0, 4},
  };
  TTarnockFolder folder;
  TFakeSystemctl fake(folder.Path());
  TScopedEnvironment program("CORVESSA_SYSTEMCTL", fake.Program());
  TScopedEnvironment units("CORVESSA_UNIT_DIR", folder / "units");
  TSystemctlServiceControl control(true);
  // One control serves all rows, so the state has to be asked anew each time; a remembered answer
  // would fail the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.load) + " " + c.active + " status " + std::to_string(c.status));
    fake.SetState(c.load, c.active);
    fake.SetStatus(c.status);
    EXPECT_EQ(GetWindowsServiceState(control, kSkelderServiceName), c.state);
    EXPECT_EQ(IsWindowsServiceRunning(control, kSkelderServiceName), c.state == 4);
  }
  EXPECT_EQ(fake.Calls().back(), "show|-p|LoadState|-p|ActiveState|skelder.service");
}

TEST(SystemctlServiceControl, ManagerByUnitFolder) {
  // The user's manager only for a process that is not root and whose unit lies in the user unit folder.
  struct Case {
    bool asRoot;
    bool unitInUserFolder;
    const char* expected;
  };
  const Case cases[] = {
      {false, true, "--user|start|skelder.service"},
      {false, false, "start|skelder.service"},
      {true, true, "start|skelder.service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("root ") + (c.asRoot ? "yes" : "no") + ", unit " +
                 (c.unitInUserFolder ? "yes" : "no"));
    // A fresh folder for each row keeps the recorded calls and the unit file of the row before out
    // of this one.
    TTarnockFolder folder;
    TFakeSystemctl fake(folder.Path());
    TScopedEnvironment program("CORVESSA_SYSTEMCTL", fake.Program());
    TScopedEnvironment units("CORVESSA_UNIT_DIR", folder / "units");
    std::filesystem::create_directories(folder.Path() / "units");
    if (c.unitInUserFolder) test::WriteFileBytes(folder / "units/skelder.service", "[Unit]\n");
    TSystemctlServiceControl control(c.asRoot);
    EXPECT_TRUE(StartWindowsService(control, kSkelderServiceName));
    // Exactly one call: the choice of manager must not run systemctl itself. The assertion also
    // keeps the next line from indexing an empty list.
    ASSERT_EQ(fake.Calls().size(), 1u);
    EXPECT_EQ(fake.Calls()[0], c.expected);
  }
}

TEST(SystemctlServiceControl, CommandsAndRefusals) {
  TTarnockFolder folder;
  TFakeSystemctl fake(folder.Path());
  TScopedEnvironment program("CORVESSA_SYSTEMCTL", fake.Program());
  TSystemctlServiceControl control(true);
  EXPECT_TRUE(StopWindowsService(control, kSkelderServiceName));
  EXPECT_TRUE(control.Restart(kSkelderServiceName));
  EXPECT_TRUE(control.Enable(kSkelderServiceName));
  EXPECT_TRUE(control.Disable(kSkelderServiceName));
  EXPECT_TRUE(control.IsEnabled(kSkelderServiceName));
  control.StatusText(kSkelderServiceName);
  const std::vector<std::string> expected = {
      "stop|skelder.service",    "restart|skelder.service",    "enable|skelder.service",
      "disable|skelder.service", "is-enabled|skelder.service", "status|--no-pager|skelder.service"};
  // Compares order and number as well as words. No status was set yet, so the script ends each of
  // these commands with 0.
  EXPECT_EQ(fake.Calls(), expected);

  // A refusal (polkit's, here) fails the command and keeps the manager's text.
  fake.SetStatus(4);
  EXPECT_FALSE(StartWindowsService(control, kSkelderServiceName));
  EXPECT_EQ(control.LastError(), "Interactive authentication required.");
  EXPECT_FALSE(control.IsEnabled(kSkelderServiceName));
}

TEST(SystemctlServiceControl, MissingManager) {
  TTarnockFolder folder;
  // Nothing creates "none", so the program cannot be started at all; the state then reads 0, like
  // an unknown unit, and the error is the system's own text.
  TScopedEnvironment program("CORVESSA_SYSTEMCTL", folder / "none");
  TSystemctlServiceControl control(true);
  EXPECT_EQ(GetWindowsServiceState(control, kSkelderServiceName), 0);
  EXPECT_FALSE(StartWindowsService(control, kSkelderServiceName));
  EXPECT_EQ(control.LastError(), "No such file or directory");
}

}  // namespace
}  // namespace norvex
