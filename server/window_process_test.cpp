// The server program's window as a process sees it: no display, a real X server (Xvfb), a service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::LoopbackAccepts;
using test::SkelderProcess;

class SkelderWindowProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_window_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }
  std::filesystem::path Dir;
};

TEST_F(SkelderWindowProgram, WithoutADisplayTheApplicationServesWithoutAWindow) {
  SkelderProcess server(Dir);
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) server.Environment[name] = "";
  ASSERT_TRUE(server.Start()) << server.Errors();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
  EXPECT_EQ(server.Errors(), "No display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM): serving without a window\n");
}

struct XvfbCase {
  const char* name;
  std::vector<std::string> words;
  bool listed;
};

// Under Xvfb (no notification area there) the application's window is mapped at start, titled with the server
// description; a service shows none. The script starts the program, waits until the test has seen its port,
// lists the windows and ends the program with SIGTERM.
void RunUnderXvfb(const std::filesystem::path& dir, const XvfbCase& c) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/xvfb-run")) << "xvfb-run is missing (scripts/install-deps)";
  const std::string script =
      "\"$0\" \"$@\" & pid=$!\n"
      "while [ ! -f go ]; do sleep 0.05; done\n"
      "i=0\n"
      "while [ $i -lt $ROUNDS ]; do\n"
      "  xwininfo -root -tree | grep -q 'Kestrane Database Server (Application)' && break\n"
      "  sleep 0.1; i=$((i+1))\n"
      "done\n"
      "xwininfo -root -tree > windows.txt\n"
      "kill -TERM $pid; wait $pid; echo \"exit=$?\"\n";
  {
    const std::filesystem::path folder = dir / c.name;
    std::filesystem::create_directories(folder);
    SkelderProcess server(folder);
    server.Environment["QT_QPA_PLATFORM"] = "";
    server.Environment["ROUNDS"] = c.listed ? "50" : "5";
    server.MainPort = test::FreeLoopbackPort(SOCK_STREAM);
    server.AdminPort = test::FreeLoopbackPort(SOCK_STREAM);
    // Two tests starting xvfb-run -a at once can both pick the first free display and one of them loses it: each
    // test process starts the search at a display of its own.
    const std::string firstDisplay = std::to_string(100 + (getpid() % 400) * 10 + (c.listed ? 0 : 5));
    std::vector<std::string> command = {"/usr/bin/xvfb-run", "-a", "-n", firstDisplay, "/bin/sh", "-c", script,
                                        server.ProgramFile()};
    command.insert(command.end(), c.words.begin(), c.words.end());
    for (const std::string& word : {"/SP" + std::to_string(server.MainPort), "/AP" + std::to_string(server.AdminPort),
                                    std::string("/SA127.0.0.1"), std::string("/AA127.0.0.1")})
      command.push_back(word);
    ASSERT_TRUE(server.SpawnCommand(command));
    // Xvfb and a sanitizer build starting on a loaded machine can take a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!LoopbackAccepts(server.MainPort) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!LoopbackAccepts(server.MainPort)) {
      std::string log;
      for (const TNORVEXLogEntry& entry : server.LogEntries()) log += entry.Text + "\n";
      ADD_FAILURE() << "the main port does not accept; errors: " << server.Errors() << "; log:\n" << log;
    }
    std::ofstream(folder / "go") << "go";
    EXPECT_EQ(server.WaitExit(std::chrono::seconds(90)), 0) << server.Errors();
    EXPECT_EQ(server.Output(), "exit=0\n") << server.Errors();
    const std::string windows = SkelderProcess::ReadText((folder / "windows.txt").string());
    EXPECT_NE(windows.find("Root window id"), std::string::npos) << windows;
    EXPECT_EQ(windows.find("\"Kestrane Database Server (Application)\"") != std::string::npos, c.listed)
        << windows;
  }
}

TEST_F(SkelderWindowProgram, UnderXvfbTheApplicationMapsItsWindow) { RunUnderXvfb(Dir, {"application", {}, true}); }

TEST_F(SkelderWindowProgram, UnderXvfbAServiceShowsNoWindow) { RunUnderXvfb(Dir, {"service", {"/SERVICE"}, false}); }

}  // namespace
}  // namespace norvex
