#include "maintenance/tarnock/core/program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTimer>

#include "maintenance/tarnock/core/tarnock_test_support.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

TEST(ShellExecuteAndWait, PendingEventsRunWhileItWaits) {
  test::TTarnockFolder folder;
  const std::string program = folder / "waiter";
  const std::string flag = folder / "flag";
  // The program ends only once the file exists, and the file is written by a call queued before the wait.
  test::WriteFileBytes(program, "#!/bin/sh\nwhile [ ! -f \"$1\" ]; do sleep 0.02; done\nexit 3\n", true);
  QTimer::singleShot(0, [&] { test::WriteFileBytes(flag, "x"); });
  EXPECT_EQ(ShellExecuteAndWait(program, "  " + flag + "  "), 3);
}

TEST(ShellExecuteAndWait, FailedStartShowsTheSystemText) {
  test::TTarnockFolder folder;
  TDialogScript script;
  script.Expect("No such file or directory", TDialogAnswer::Ok);
  EXPECT_EQ(ShellExecuteAndWait(folder / "missing", "/install"), -1);
  EXPECT_EQ(script.Pending(), 0u);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Error);
}

TEST(ShellExecuteAndWait, ArgumentsAreWordsNotShellText) {
  test::TTarnockFolder folder;
  const std::string program = folder / "echoer";
  const std::string out = folder / "out";
  test::WriteFileBytes(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\" >> '" + out + "'; done\n",
                       true);
  EXPECT_EQ(ShellExecuteAndWait(program, "/uninstall  /silent;rm $HOME"), 0);
  EXPECT_EQ(test::ReadFileBytes(out), "[/uninstall]\n[/silent;rm]\n[$HOME]\n");
}

TEST(RunProgramCollecting, OutputAndDescriptors) {
  test::TTarnockFolder folder;
  const std::string program = folder / "lister";
  // The program sees only standard input, output and error of the administrator's descriptors.
  test::WriteFileBytes(program,
                       "#!/bin/sh\nls /proc/self/fd | sort -n | tr '\\n' ' '\necho oops >&2\nexit 5\n", true);
  const int kept = open((folder / "open").c_str(), O_CREAT | O_WRONLY, 0600);  // not close-on-exec
  std::string output;
  std::string error;
  EXPECT_EQ(RunProgramCollecting({program}, output, error), 5);
  close(kept);
  // 0, 1, 2 and the descriptor ls itself opens for the folder.
  EXPECT_EQ(output, "0 1 2 3 ");
  EXPECT_EQ(error, "oops\n");
}

}  // namespace
}  // namespace norvex
