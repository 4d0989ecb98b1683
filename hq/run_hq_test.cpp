// scripts/run-hq, the script behind make run, with this build's programs in place of optimised ones. Each run
// starts the server, the data creator and (under a display) the head-office program, so these are long runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/runtime.h"
#include "engine/components/table_component.h"
#include "norvex_source_dir.h"

#pragma push_macro("NORVEX_PROGRAM_PATH")
#undef NORVEX_PROGRAM_PATH
#define NORVEX_PROGRAM_PATH NORVEX_SKELDER_PATH
#include "server/skelder_process_test_support.h"
#pragma pop_macro("NORVEX_PROGRAM_PATH")

namespace norvex {
namespace {

using test::FreeLoopbackPort;
using test::LoopbackAccepts;
using test::SkelderProcess;

class RunHqSoak : public ::testing::Test {
 protected:
  RunHqSoak() {
    std::string pattern = (std::filesystem::temp_directory_path() / "run_hq_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) Dir = pattern;
  }
  ~RunHqSoak() override { std::filesystem::remove_all(Dir); }

  // The script's environment in the folder: this build's programs, free ports.
  void Prepare(SkelderProcess& run, const std::string& display) {
    run.Environment["CORVESSA_SKELDER"] = NORVEX_SKELDER_PATH;
    run.Environment["CORVESSA_HQ"] = NORVEX_PROGRAM_PATH;
    run.Environment["CORVESSA_MORLISH"] = NORVEX_MORLISH_PATH;
    // The script only names the administrator (its settings, how to start it): a program in a folder "tarnock".
    std::filesystem::create_directories(Dir / "tarnock");
    run.Environment["CORVESSA_TARNOCK"] = (Dir / "tarnock" / "tarnock").string();
    run.Environment["DISPLAY"] = display;
    run.Environment["WAYLAND_DISPLAY"] = "";
    run.Environment["QT_QPA_PLATFORM"] = "";
    run.MainPort = FreeLoopbackPort(SOCK_STREAM);
    run.AdminPort = FreeLoopbackPort(SOCK_STREAM);
    run.Environment["ARGS"] = "/SP" + std::to_string(run.MainPort) + " /AP" + std::to_string(run.AdminPort);
  }

  // Waits until the output holds the text; false when the run ends or the wait is over first.
  static bool WaitForOutput(SkelderProcess& run, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (run.Output().find(text) != std::string::npos) return true;
      if (!run.Running()) return run.Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::filesystem::path Dir;
};

TEST_F(RunHqSoak, WithoutADisplayTheServerRunsOnTheDataCreatorSetsUpOnce) {
  const std::string script = std::string(NORVEX_SOURCE_DIR) + "/scripts/run-hq";
  const std::string settings = (Dir / "data" / "hq" / "ZULDS.ini").string();
  auto readSettings = [&] {
    std::ifstream in(settings);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  {
    SkelderProcess run(Dir, "first");
    Prepare(run, "");
    ASSERT_TRUE(run.SpawnCommand({"/bin/bash", script}));
    ASSERT_TRUE(WaitForOutput(run, "No display: the head-office program")) << run.Output() << run.Errors();
    EXPECT_NE(run.Output().find("ZUL was registered."), std::string::npos) << run.Output();
    EXPECT_TRUE(LoopbackAccepts(run.MainPort));
    EXPECT_NE(readSettings().find("LocalServer=1"), std::string::npos) << readSettings();
    // The administrator's settings name the local server too, and the script says how to start it.
    std::ifstream administrator(Dir / "data" / "tarnock" / "DS.ini");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(administrator)), {}), "[Database]\nLocalServer=1\n");
    EXPECT_NE(run.Output().find("CORVESSA_SERVER_PORTS=" + std::to_string(run.MainPort) + ":" +
                                std::to_string(run.AdminPort) + " '" +
                                (std::filesystem::canonical(Dir) / "tarnock" / "tarnock").string() + "'"),
              std::string::npos)
        << run.Output();
    EXPECT_TRUE(std::filesystem::exists(Dir / "root" / "Corvessa" / "Data" / "Staff.dat"));
    EXPECT_TRUE(std::filesystem::exists(Dir / "root" / "Corvessa" / "System Data" / "DataField.dat"));
    // The Reports centre's tables, with the two standard folders.
    const std::filesystem::path system = Dir / "root" / "Corvessa" / "System Data";
    EXPECT_TRUE(std::filesystem::exists(system / "ReportItem.dat"));
    std::ifstream folderFile(system / "ReportFolder.dat", std::ios::binary);
    const std::string folders((std::istreambuf_iterator<char>(folderFile)), {});
    EXPECT_NE(folders.find("My Reports"), std::string::npos);
    EXPECT_NE(folders.find("Favorites"), std::string::npos);
    run.Signal(SIGINT);
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_FALSE(LoopbackAccepts(run.MainPort));
  }
  {
    // The second run finds the head office registered; settings of the program's own are kept.
    std::ofstream(settings) << "[Database]\nLocalServer=1\nDefaultServer=Elsewhere\n";
    SkelderProcess run(Dir, "second");
    Prepare(run, "");
    ASSERT_TRUE(run.SpawnCommand({"/bin/bash", script}));
    ASSERT_TRUE(WaitForOutput(run, "No display:")) << run.Output() << run.Errors();
    EXPECT_NE(run.Output().find("Application is already registered"), std::string::npos) << run.Output();
    EXPECT_NE(readSettings().find("Elsewhere"), std::string::npos);
    run.Signal(SIGINT);
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

TEST_F(RunHqSoak, UnderADisplayTheWelcomeBoxOpensAndSigtermEndsBoth) {
  if (!std::filesystem::exists("/usr/bin/xvfb-run") || !std::filesystem::exists("/usr/bin/xwininfo"))
    GTEST_SKIP() << "xvfb-run and xwininfo are installed by scripts/install-deps";
  const std::string script = std::string(NORVEX_SOURCE_DIR) + "/scripts/run-hq";
  // Inside the virtual display: the script in the background, the welcome box looked for, then SIGTERM.
  const std::filesystem::path driver = Dir / "drive.sh";
  // The script's descendants are listed while the window is up: the server and the program among them must be
  // gone once the script has ended (a zombie counts as gone).
  std::ofstream(driver) << "bash '" << script << "' > '" << (Dir / "run.txt").string() << "' 2>&1 &\n"
                        << "pid=$!\n"
                        << "for i in $(seq 1 600); do\n"
                        << "  if xwininfo -root -tree 2>/dev/null | grep -q '\"Information'; then echo mapped; break; fi\n"
                        << "  sleep 0.1\n"
                        << "done\n"
                        << "below() { local p; for p in $(pgrep -P \"$1\"); do echo \"$p\"; below \"$p\"; done; }\n"
                        << "kids=$(below $pid)\n"
                        << "names=$(for k in $kids; do basename \"$(readlink /proc/$k/exe)\"; done | sort -u | "
                           "grep -x -e skelder -e corvessahq | tr '\\n' ' ')\n"
                        << "echo \"running $names\"\n"
                        << "kill -TERM $pid; wait $pid; echo \"ended $?\"\n"
                        << "left=0\n"
                        << "for k in $kids; do\n"
                        << "  state=$(cut -d' ' -f3 /proc/$k/stat 2>/dev/null)\n"
                        << "  if [ -n \"$state\" ] && [ \"$state\" != Z ]; then left=$((left + 1)); fi\n"
                        << "done\n"
                        << "echo \"left $left\"\n";
  SkelderProcess run(Dir, "display");
  Prepare(run, "");
  ASSERT_TRUE(run.SpawnCommand({"/usr/bin/xvfb-run", "-a", "/bin/bash", driver.string()}));
  EXPECT_EQ(run.WaitExit(std::chrono::seconds(90)), 0) << run.Errors();
  std::ifstream in(Dir / "run.txt");
  const std::string printed((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(run.Output(), "mapped\nrunning corvessahq skelder \nended 0\nleft 0\n") << printed;
  EXPECT_EQ(printed.find("No display"), std::string::npos) << printed;
  EXPECT_FALSE(LoopbackAccepts(run.MainPort));

  // The data creator's report library, read from the server's files once both have ended.
  TNORVEXRuntime runtime;
  const std::string system = (Dir / "root" / "Corvessa" / "System Data").string();
  auto names = [&system](const std::string& table) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(system);
    t.SetTableName(table);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) rows.push_back(t.FieldByName("Name")->AsString());
    t.Close();
    return rows;
  };
  std::vector<std::string> folders;
  EXPECT_NO_THROW(folders = names("ReportFolder"));
  EXPECT_NE(std::find(folders.begin(), folders.end(), "My Reports"), folders.end());
  EXPECT_NE(std::find(folders.begin(), folders.end(), "Favorites"), folders.end());
  EXPECT_NO_THROW(names("ReportItem"));
}

}  // namespace
}  // namespace norvex
