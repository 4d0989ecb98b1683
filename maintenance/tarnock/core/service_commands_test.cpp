/*
 * Runs the two commands against a scripted manager and then against a fake systemctl program. The
 * scripted cases share one table and compare the calls, the server runs and the exit status, so
 * both the order of the steps and the steps left out are checked. The systemctl tests replace the
 * program through the environment, which has to be set before the command runs, and check the
 * argument words that reach it.
 */
#include "maintenance/tarnock/core/service_commands.h"

#include <gtest/gtest.h>

#include "maintenance/tarnock/core/tarnock_test_support.h"

namespace norvex {
namespace {

TEST(ServiceCommands, Words) {
  for (const char* word : {"install", "INSTALL", "Uninstall", "uninstall"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(IsServiceCommand(word));
  }
  // The word must match as a whole: a slash in front or a blank behind is enough to refuse it.
  for (const char* word : {"", "/install", "install ", "remove"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(IsServiceCommand(word));
  }
}

TEST(ServiceCommands, InstallAndUninstall) {
  struct Case {
    const char* word;
    TServiceState before;
    int serverExit;  // the exit status of the server program, when it runs
    std::vector<std::string> calls;
    std::vector<std::string> runs;
    int exitStatus;
  };
  // An uninstall shows the state twice, once to see whether it runs and once to see whether it is
  // installed; an install asks once. For "UNINSTALL" from 4 the stop leads to 1, which is still
  // above 0, so the server program runs.
  const Case cases[] = {
      // Installed already: started and enabled, the server program is not run again.
      {"install",
       ssStopped,
       0,
       {"show skelder.service", "start skelder.service", "enable skelder.service"},
       {},
       0},
      {"Install",
       ssUnknown,
       0,
       {"show skelder.service", "start skelder.service", "enable skelder.service"},
       {"/prog/skelder /install /nointeract /silent"},
       0},
      // The server could not install its unit: the start fails, and so does the command.
      {"install",
       ssUnknown,
       1,
       {"show skelder.service", "start skelder.service", "enable skelder.service"},
       {"/prog/skelder /install /nointeract /silent"},
       1},
      // Stopped but installed: removed without a stop.
      {"uninstall",
       ssStopped,
       0,
       {"show skelder.service", "show skelder.service"},
       {"/prog/skelder /uninstall /silent"},
       0},
      {"UNINSTALL",
       ssRunning,
       0,
       {"show skelder.service", "stop skelder.service", "show skelder.service"},
       {"/prog/skelder /uninstall /silent"},
       0},
      {"uninstall",
       ssStopped,
       2,
       {"show skelder.service", "show skelder.service"},
       {"/prog/skelder /uninstall /silent"},
       1},
      {"uninstall", ssUnknown, 0, {"show skelder.service", "show skelder.service"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " from state " + std::to_string(c.before));
    TScriptedServiceControl control;
    control.CurrentState = c.before;
    std::vector<std::string> runs;
    TServiceCommandSeams seams;
    seams.Control = &control;
    seams.Execute = [&](const std::string& file, const std::string& parameters) {
      runs.push_back(file + " " + parameters);
      // Plays the server's effect on the unit: a successful install leaves it stopped, a
      // successful removal leaves it unknown. A failure changes nothing, which is why the start
      // after a failed install is refused.
      if (c.serverExit == 0)
        control.CurrentState = parameters.rfind("/install", 0) == 0 ? ssStopped : ssUnknown;
      return c.serverExit;
    };
    EXPECT_EQ(RunServiceCommand(c.word, "/prog", seams), c.exitStatus);
    EXPECT_EQ(control.Calls, c.calls);
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(ServiceCommands, InstallThroughSystemctl) {
  test::TTarnockFolder folder;
  test::TFakeSystemctl fake(folder.Path());
  test::TScopedEnvironment program("CORVESSA_SYSTEMCTL", fake.Program());
  fake.SetState("loaded", "inactive");
  // Counting as root keeps "--user" out of the expected calls, whoever runs the test.
  TSystemctlServiceControl control(true);
  int runs = 0;
  TServiceCommandSeams seams;
  seams.Control = &control;
  // The comma expression counts the run and answers 0. The count must stay 0, because "loaded"
  // with "inactive" reads as stopped, hence installed.
  seams.Execute = [&](const std::string&, const std::string&) { return ++runs, 0; };
  EXPECT_EQ(RunServiceCommand("install", folder.Path().string(), seams), 0);
  EXPECT_EQ(runs, 0);
  const std::vector<std::string> expected = {"show|-p|LoadState|-p|ActiveState|skelder.service",
                                             "start|skelder.service", "enable|skelder.service"};
  EXPECT_EQ(fake.Calls(), expected);
}

TEST(ServiceCommands, UninstallThroughSystemctlAndTheServerProgram) {
  // Stopped but installed: the server program beside removes the unit, no stop is asked for.
  test::TTarnockFolder folder;
  test::TFakeSystemctl fake(folder.Path());
  test::TScopedEnvironment program("CORVESSA_SYSTEMCTL", fake.Program());
  // This overload picks the manager by the real user. The test puts no unit file in this folder,
  // so "--user" is not added even when it is not root.
  test::TScopedEnvironment units("CORVESSA_UNIT_DIR", folder / "units");
  fake.SetState("loaded", "inactive");
  // A shell script takes the server's place and writes the arguments it got to "ran"; echo adds
  // the line end expected below.
  test::WriteFileBytes(folder / "skelder", "#!/bin/sh\necho \"$@\" > '" + folder / "ran" + "'\n", true);
  EXPECT_EQ(RunServiceCommand("uninstall", folder.Path().string()), 0);
  EXPECT_EQ(test::ReadFileBytes(folder / "ran"), "/uninstall /silent\n");
  for (const std::string& call : fake.Calls()) EXPECT_EQ(call.find("stop"), std::string::npos) << call;
}

}  // namespace
}  // namespace norvex
