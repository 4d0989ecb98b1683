/*
 * Lets tests drive the program without a server, a real browser or the user's own folders. A test
 * sets the public fields of the fake data module, hands it to the code under test, and reads back
 * the stored options or the start count. The recording centre turns calls into lines of a log that
 * the test owns. The fixture redirects process-wide state (environment, program folder, URL
 * opener, services) in SetUp and undoes that in TearDown, so a derived fixture that overrides
 * either one must call the base version.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/env_test_support.h"
#include "hq/application_services.h"
#include "hq/center_framework.h"
#include "hq/data_module.h"
#include "hq/url_opener.h"

namespace norvex {
namespace test {

// A data module without a server: options in a map, the server's clock set by the test.
class FakeDataModule : public IHQDataModule {
 public:
  // Counts the call before it can fail, so Starts includes attempts that threw. A non-empty
  // StartError is tested first and wins over StartResult.
  bool StartDataModule() override {
    ++Starts;
    if (!StartError.empty()) throw std::runtime_error(StartError);
    return Starts > 0 && StartResult;
  }
  TNORVEXDatabase* AppDatabase() override { return nullptr; }
  TNORVEXDatabase* SystemDatabase() override { return nullptr; }
  std::string ServerName() override { return Server; }
  TNORVEXDateTime GetServerDateTime() override { return Now; }

  // Reads the map directly instead of through Option, because the default is the caller's. A
  // stored empty text is therefore false, not the default; only "T" counts as true.
  bool GetAppOptionBoolean(const std::string& name, bool defaultValue) override {
    const auto it = Options.find(name);
    return it == Options.end() ? defaultValue : it->second == "T";
  }
  // The "0" serves for an absent or empty entry, since std::stod throws on empty text. A test that
  // stores text which is not a number gets that exception here.
  double GetAppOptionCurrency(const std::string& name) override { return std::stod(Option(name, "0")); }
  int32_t GetAppOptionInteger(const std::string& name) override { return std::stoi(Option(name, "0")); }
  std::string GetAppOptionString(const std::string& name) override { return Option(name, ""); }
  TNORVEXDateTime GetAppOptionDateTime(const std::string& name) override {
    return FloatToDateTime(std::stod(Option(name, "0")));
  }
  void SetAppOptionBoolean(const std::string& name, bool value) override { Options[name] = value ? "T" : "F"; }
  void SetAppOptionCurrency(const std::string& name, double value) override { Options[name] = Text(value); }
  void SetAppOptionInteger(const std::string& name, int32_t value) override { Options[name] = std::to_string(value); }
  void SetAppOptionString(const std::string& name, const std::string& value) override { Options[name] = value; }
  void SetAppOptionDateTime(const std::string& name, const TNORVEXDateTime& value) override {
    Options[name] = Text(DateTimeToFloat(value));
  }
  // Operation 1 alone follows MayRun; other numbers are granted.
  bool CanUserDoOperation(int operation) override { return operation != 1 || MayRun; }
  std::string LoggedInUserName() override { return UserName; }

  static TNORVEXDateTime At(int year, int month, int day, int hour = 0, int minute = 0) {
    TNORVEXDateTime moment;
    TryEncodeDate(year, month, day, moment.Date);
    TryEncodeTime(hour, minute, 0, 0, moment.Time);
    return moment;
  }
  // Seventeen significant digits let a double survive the trip through text: 0.1 is stored as
  // 0.10000000000000001, and std::stod reads back the same value.
  static std::string Text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
  }

  std::map<std::string, std::string> Options;
  TNORVEXDateTime Now = At(2024, 3, 15, 14, 25);
  std::string Server = "HQSERVER";
  std::string UserName = "Pat Example";
  std::string StartError;
  bool StartResult = true;
  bool MayRun = true;
  int Starts = 0;

 private:
  std::string Option(const std::string& name, const char* missing) {
    const auto it = Options.find(name);
    return it == Options.end() || it->second.empty() ? missing : it->second;
  }
};

// A centre that writes down what it was asked.
class RecordingCenter : public ICustomCenterPlugin {
 public:
  // Keeps the pointer, not a copy of the log, so the vector must outlive the centre. Several
  // centres can share one log: the title tells their lines apart.
  explicit RecordingCenter(std::string title, std::vector<std::string>* log) : FTitle(std::move(title)), FLog(log) {}
  std::string GetCenterTitle() override { return FTitle; }
  void SetParentFrame(QWidget*) override {}
  std::string GetPassString() override { return std::string(); }
  void SetPassString(const std::string&) override {}
  bool GetCenterVisible() override { return Visible; }
  // Logs the call even when the value does not change. For a centre titled "Stores", false gives
  // "Stores visible 0".
  void SetCenterVisible(bool visible) override {
    Visible = visible;
    FLog->push_back(FTitle + " visible " + (visible ? "1" : "0"));
  }
  void ShowCurrentChild(QObject*) override { FLog->push_back(FTitle + " shown"); }
  void PassFindInfomation(const std::string& value, const std::string& field) override {
    FLog->push_back(FTitle + " find [" + value + "] [" + field + "]");
  }
  bool Visible = true;

 private:
  std::string FTitle;
  std::vector<std::string>* FLog;
};

// A fresh folder per test, the per-user data folder below it, the program's pages from beside the test
// program, a browser that records what it was asked to open, and a fresh services object.
class HqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder;
    // leftovers under the same name are removed before use.
    FDir = std::filesystem::temp_directory_path() /
           ("hq_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
    FDataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (FDir / "data").c_str());
    FConfigHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (FDir / "config").c_str());
    SetProgramFolder(NORVEX_HELPER_DIR);
    FOldOpener = UrlOpener();
    // The lambda holds `this`, so it must not outlive the fixture; TearDown puts the old opener
    // back. With OpenerWorks false the address is still recorded, but the caller is told that
    // opening failed.
    UrlOpener() = [this](const std::string& address) {
      Opened.push_back(address);
      return OpenerWorks;
    };
    FreeApplicationServices();
  }
  void TearDown() override {
    // The services go first, while the test's folders and opener are still in place. The folder is
    // deleted last, after both environment overrides are released.
    FreeApplicationServices();
    UrlOpener() = FOldOpener;
    SetProgramFolder(std::string());
    FConfigHome.reset();
    FDataHome.reset();
    std::filesystem::remove_all(FDir);
  }
  // Lets queued calls and timers run for a while.
  static void Pump(int milliseconds = 20) {
    // The do-while handles events at least once, even for 0 milliseconds. The 5 caps a single
    // pass, so the deadline is checked regularly even when events keep coming.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (std::chrono::steady_clock::now() < until);
  }

  std::filesystem::path FDir;
  std::vector<std::string> Opened;
  bool OpenerWorks = true;

 private:
  std::unique_ptr<ScopedEnv> FDataHome;
  std::unique_ptr<ScopedEnv> FConfigHome;
  TUrlOpener FOldOpener;
};

}  // namespace test
}  // namespace norvex
