#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/runtime.h"
#include "engine/foundation/env_test_support.h"
#include "engine/storage/file_test_support.h"
#include "server/main_skelder.h"
#include "server/server_window.h"
#include "server/skelder_process_test_support.h"
#include "server/tray_backend.h"

namespace norvex {
namespace test {

// A notification area that the test switches on and off and looks into.
class FakeTray : public TTrayBackend {
 public:
  bool Available() override { return Present; }
  bool Add(const QIcon&, const QString& toolTip) override {
    if (!Present) return false;
    ++Adds;
    Shown = true;
    ToolTip = toolTip.toStdString();
    return true;
  }
  bool Modify(const QIcon&, const QString& toolTip) override {
    if (!Present || !Shown) return false;
    ++Modifies;
    ToolTip = toolTip.toStdString();
    return true;
  }
  bool Remove() override {
    if (!Shown) return false;
    Shown = false;
    return true;
  }
  void PopupMenu(QMenu&) override { ++Popups; }

  bool Present = true;
  bool Shown = false;
  int Adds = 0;
  int Modifies = 0;
  int Popups = 0;
  std::string ToolTip;
};

// The server's form with its window in this process, on free loopback ports, in a fresh folder. The form is
// made by Start; the window is hidden until the test shows it.
class ServerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedFolder = std::filesystem::current_path();
    Root = std::make_unique<ScopedEnv>("CORVESSA_ROOT", (Dir / "root").c_str());
    HelloPort = FreeLoopbackPort(SOCK_DGRAM);
    ReplyPort = FreeLoopbackPort(SOCK_DGRAM);
    Discovery = std::make_unique<ScopedEnv>(
        "CORVESSA_DISCOVERY",
        ("127.0.0.1:" + std::to_string(HelloPort) + ":" + std::to_string(ReplyPort)).c_str());
    std::filesystem::create_directories(Dir / "Skelder");
    MainPort = FreeLoopbackPort(SOCK_STREAM);
    AdminPort = FreeLoopbackPort(SOCK_STREAM);
  }
  void TearDown() override {
    Form.reset();
    std::filesystem::current_path(FSavedFolder);
  }

  // Makes and initialises the form; the words come after the port switches.
  void Start(bool trayPresent = true, std::vector<std::string> words = {}) {
    TSkelderProgram program;
    program.ProgramFile = Dir / "Skelder/skelder";
    program.ServiceName = "SKELDER";
    program.DisplayName = "Kestrane Database Server (Application)";
    program.Arguments = {"/SP" + std::to_string(MainPort), "/AP" + std::to_string(AdminPort), "/SA127.0.0.1",
                         "/AA127.0.0.1"};
    program.Arguments.insert(program.Arguments.end(), words.begin(), words.end());
    auto tray = std::make_unique<FakeTray>();
    tray->Present = trayPresent;
    Tray = tray.get();
    Form = std::make_unique<TformMainSkelder>(program, TFormUI::Window, std::move(tray));
    Form->SetQuitHandler([this] { ++Quits; });
    Form->Initialize(nullptr);
  }

  TSkelderWindow& Window() { return *Form->Window(); }

  // Runs the event loop until the condition holds (five seconds at most).
  static bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
  }
  static void RunQueued() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  TNORVEXRuntime Runtime;
  TTempDir Dir;
  std::unique_ptr<ScopedEnv> Root;
  std::unique_ptr<ScopedEnv> Discovery;
  uint16_t MainPort = 0;
  uint16_t AdminPort = 0;
  uint16_t HelloPort = 0;
  uint16_t ReplyPort = 0;
  FakeTray* Tray = nullptr;
  int Quits = 0;
  std::unique_ptr<TformMainSkelder> Form;
  // The test program's folder (the form moves the process into its own): pictures for a person go here.
  std::filesystem::path FSavedFolder;
};

}  // namespace test
}  // namespace norvex
