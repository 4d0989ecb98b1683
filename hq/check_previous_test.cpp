#include "hq/check_previous.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/foundation/env_test_support.h"
#include "platform/base/single_instance.h"

extern char** environ;

namespace norvex {
namespace {

// A copy of the helper program in a process of its own, talking over its standard input and output.
class Copy {
 public:
  explicit Copy(const std::string& program, int maximum = 1) {
    int toChild[2], fromChild[2];
    // Close-on-exec: no later copy may hold this copy's standard input open.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    std::string path = program, max = std::to_string(maximum);
    char* argv[] = {path.data(), max.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv, environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    FIn = toChild[1];
    FOut = fromChild[0];
  }
  ~Copy() {
    if (FIn >= 0) close(FIn);
    if (FPid > 0) {
      // Standard input closed: the copy ends by itself; a copy that does not is killed.
      if (Wait(5000) < -1) Kill();
    }
    if (FOut >= 0) close(FOut);
  }
  // The copy's next line ("" after 10 seconds or at its end).
  std::string ReadLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char c;
      if (read(FOut, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // The exit code once the copy has ended within the time, else -2.
  int Wait(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (FPid > 0) {
      int status = 0;
      const pid_t done = waitpid(FPid, &status, WNOHANG);
      if (done == FPid) {
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -2;
      usleep(10000);
    }
    return -1;
  }
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

class CheckPrevious : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() / ("check_previous_" + std::to_string(getpid()));
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir / "run");
    FRuntime = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", (FDir / "run").c_str());
    FProgram = std::string(NORVEX_HELPER_DIR) + "/corvessa_hq_check_previous_helper";
  }
  void TearDown() override {
    FRuntime.reset();
    std::filesystem::remove_all(FDir);
  }
  std::filesystem::path FDir;
  std::string FProgram;

 private:
  std::unique_ptr<test::ScopedEnv> FRuntime;
};

TEST_F(CheckPrevious, SecondStartRaisesTheFirstAndEnds) {
  Copy first(FProgram);
  ASSERT_EQ(first.ReadLine(), "running");
  {
    Copy second(FProgram);
    EXPECT_EQ(second.ReadLine(), "refused");
    EXPECT_EQ(second.Wait(5000), 0);
  }
  EXPECT_EQ(first.ReadLine(), "raised");
  // The refused start left the running copy's socket alone: a third start reaches it too.
  Copy third(FProgram);
  EXPECT_EQ(third.ReadLine(), "refused");
  EXPECT_EQ(third.Wait(5000), 0);
  EXPECT_EQ(first.ReadLine(), "raised");
}

TEST_F(CheckPrevious, AKilledCopyBlocksNothing) {
  {
    Copy crashed(FProgram);
    ASSERT_EQ(crashed.ReadLine(), "running");
    crashed.Kill();  // SIGKILL: nothing is released by the copy itself
  }
  const std::string socket = TCheckPrevious::SocketName(FProgram);
  EXPECT_TRUE(std::filesystem::exists(socket));  // left behind by the killed copy
  auto sockets = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FDir / "run"))
      if (entry.path().extension() == ".sock") ++count;
    return count;
  };
  EXPECT_EQ(sockets(), 2);  // the way in and the killed copy's own socket
  Copy next(FProgram);
  EXPECT_EQ(next.ReadLine(), "running");
  EXPECT_EQ(sockets(), 2);  // the killed copy's socket is gone, the new copy's is there
  Copy refused(FProgram);
  EXPECT_EQ(refused.ReadLine(), "refused");
  EXPECT_EQ(next.ReadLine(), "raised");
}

TEST_F(CheckPrevious, ACopyInAnotherFolderIsAnotherProgram) {
  Copy first(FProgram);
  ASSERT_EQ(first.ReadLine(), "running");
  std::filesystem::create_directories(FDir / "elsewhere");
  const std::string moved = (FDir / "elsewhere" / "corvessa_hq_check_previous_helper").string();
  std::filesystem::copy_file(FProgram, moved);
  Copy other(moved);
  EXPECT_EQ(other.ReadLine(), "running");
  EXPECT_NE(TCheckPrevious::SocketName(moved), TCheckPrevious::SocketName(FProgram));
}

TEST_F(CheckPrevious, MaximumCopies) {
  auto first = std::make_unique<Copy>(FProgram, 2);
  ASSERT_EQ(first->ReadLine(), "running");
  Copy second(FProgram, 2);
  ASSERT_EQ(second.ReadLine(), "running");
  {
    Copy third(FProgram, 2);
    EXPECT_EQ(third.ReadLine(), "refused");
  }
  // The latest copy is the one asked to show itself.
  EXPECT_EQ(second.ReadLine(), "raised");
  // The first copy ending leaves the way to the second alone.
  first.reset();
  EXPECT_TRUE(std::filesystem::exists(TCheckPrevious::SocketName(FProgram)));
  Copy fourth(FProgram, 2);
  ASSERT_EQ(fourth.ReadLine(), "running");
  Copy fifth(FProgram, 2);
  EXPECT_EQ(fifth.ReadLine(), "refused");
  EXPECT_EQ(fourth.ReadLine(), "raised");
}

TEST_F(CheckPrevious, InProcessReleaseFreesTheSlot) {
  const std::string program = (FDir / "prog").string();
  TCheckPrevious check;
  EXPECT_FALSE(check.RestoreIfRunning(program, 1, nullptr));
  EXPECT_TRUE(check.Counted());
  TSingleInstanceLock other;
  EXPECT_FALSE(other.Acquire(program));
  check.Release();
  EXPECT_FALSE(check.Counted());
  EXPECT_TRUE(other.Acquire(program));
  EXPECT_FALSE(std::filesystem::exists(TCheckPrevious::SocketName(program)));
}

}  // namespace
}  // namespace norvex
