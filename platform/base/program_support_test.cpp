/*
 * Covers version texts, data and special folders, the one-copy lock, and the building and parsing
 * of discovery messages. Tests that write to disk do so in a fresh folder and point the code there
 * through environment variables set with ScopedEnv. The discovery tests work on strings, mostly as
 * tables that pair accepted texts with near misses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/env_test_support.h"
#include "platform/base/discovery_datagram.h"
#include "platform/base/program_paths.h"
#include "platform/base/single_instance.h"
#include "platform/base/version_info.h"

namespace norvex {
namespace {

// Starts from an empty folder even if an earlier process with the same id left one behind. The
// caller removes it at the end of the test.
std::filesystem::path FreshDir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(VersionInfo, FourNumbersAndTheFileNameRoot) {
  TProgramVersion v;
  v.Major = 1;
  v.Minor = 0;
  v.Release = 2;
  v.Build = 17;
  v.OriginalFilename = "Skelder.exe";
  v.LegalTrademarks = "TM";
  const TVersionInfo info = MakeVersionInfo(v);
  // Both version texts join the same four numbers with dots, and a zero in the middle is kept.
  EXPECT_EQ(info.FileVersion, "1.0.2.17");
  EXPECT_EQ(info.ProductVersion, "1.0.2.17");
  EXPECT_EQ(info.FileNameRoot, "Skelder");
  EXPECT_EQ(info.LegalTrademarks, "TM");
  // A name without an extension is its own root, and its letter case is left alone.
  v.OriginalFilename = "skelder";
  EXPECT_EQ(MakeVersionInfo(v).FileNameRoot, "skelder");
}

TEST(AppdataPath, OneFolderMadeOnce) {
  const auto dir = FreshDir("appdata_test");
  test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
  // The program file need not exist, since only the text of its path is used: "HQ" is kept and
  // "corvessahq" dropped.
  const std::string program = (dir / "apps" / "HQ" / "corvessahq").string();
  const std::string first = GetAppdataPath(program);
  EXPECT_EQ(first, (dir / "data" / "HQ").string());
  ASSERT_TRUE(std::filesystem::is_directory(first));
  // This file shows, by still being there after the second call, that the folder was not emptied
  // or replaced.
  std::ofstream(first + "/kept") << "x";
  struct stat before {};
  ASSERT_EQ(stat(first.c_str(), &before), 0);
  const std::string second = GetAppdataPath(program);
  struct stat after {};
  ASSERT_EQ(stat(second.c_str(), &after), 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same folder, not made again
  EXPECT_TRUE(std::filesystem::exists(first + "/kept"));
  std::filesystem::remove_all(dir);
}

TEST(SpecialFolderPath, DataHomeAndBurnArea) {
  struct Case {
    const char* name;
    const char* dataHome;  // null: unset
    int folder;
    const char* burnArea;
    // A std::string, unlike the other columns, because one row is put together from the home
    // folder at run time.
    std::string expected;
  };
  // Treats an unset HOME as empty, as the code under test does, so the expected path matches in
  // that case too.
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  // "/srv/data" and "/srv/data/" give the same answer because the trailing slash is stripped and
  // one is put back. The folders need not exist, as this function creates nothing.
  const Case cases[] = {
      {"the data home", "/srv/data", CSIDL_APPDATA, "", "/srv/data/"},
      {"the data home with its slash", "/srv/data/", CSIDL_APPDATA, "", "/srv/data/"},
      {"a relative data home is ignored", "rel", CSIDL_APPDATA, "", home + "/.local/share/"},
      {"no burn area by default", "/srv/data", CSIDL_CDBURN_AREA, "", ""},
      {"the burn area set", "/srv/data", CSIDL_CDBURN_AREA, "/media/burn", "/media/burn/"},
      {"an unknown folder", "/srv/data", 0x0005, "/media/burn", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv data("XDG_DATA_HOME", c.dataHome);
    // Set for each row, so a burn area from the row before does not carry over.
    SetCDBurnAreaFolder(c.burnArea);
    EXPECT_EQ(GetSpecialFolderPath(c.folder), c.expected);
  }
  // The burn area belongs to the whole process; clearing it keeps it from reaching later tests.
  SetCDBurnAreaFolder("");
}

TEST(SingleInstanceLock, OneHolderPerPath) {
  const auto dir = FreshDir("instance_test");
  // With no runtime folder, the lock files go to the "run" folder under CORVESSA_ROOT, which the
  // next line places inside the test folder.
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  test::ScopedEnv root("CORVESSA_ROOT", dir.c_str());
  // The name is the MD5 of the path as Python's hashlib gives it.
  EXPECT_EQ(TSingleInstanceLock::LockFileName("/a/skelder"),
            dir.string() + "/run/830366997d4622df9f2347c0c80eb37a.lock");
  TSingleInstanceLock first;
  TSingleInstanceLock second;
  TSingleInstanceLock elsewhere;
  ASSERT_TRUE(first.Acquire("/a/skelder"));
  EXPECT_FALSE(second.Acquire("/a/skelder"));  // flock conflicts between open files, in one process too
  // Another path has another digest and so another lock file; the two locks do not meet.
  EXPECT_TRUE(elsewhere.Acquire("/b/skelder"));
  first.Release();
  // The refused attempt closed its descriptor, so the same object can simply try again once the
  // first holder lets go.
  EXPECT_TRUE(second.Acquire("/a/skelder"));
  // Two locks are still held here. Linux lets open files be unlinked, and the descriptors are
  // closed when the objects go.
  std::filesystem::remove_all(dir);
}

TEST(DiscoveryDatagram, HellosAsTheServerReadsThem) {
  struct Case {
    std::string received;
    bool hello;
    bool hasCode;
    std::string code;
  };
  const std::string m = kDiscoveryMarker;
  // The marker has to start the text, in its exact letter case and full length. What follows it up
  // to the first ":" is ignored, so "xyz:Q" gives the code "Q". A marker with a bare ":" has a
  // code that is empty, while the marker alone has none. The explicit lengths 16 and 6 keep the
  // zero bytes inside the strings, which a plain literal would end at.
  const Case cases[] = {
      {m, true, false, ""},
      {m + ":", true, true, ""},
      {m + ":ZUL", true, true, "ZUL"},
      {m + ":ABCDEFGHIJKL", true, true, "ABCDEFGHIJ"},  // compared on 10 characters
      {m + ":AB:CD", true, true, "AB:CD"},                // a second ":" belongs to the code
      {m + "xyz:Q", true, true, "Q"},
      {"x" + m, false, false, ""},
      {"helloooo skelder", false, false, ""},
      {"Helloooo skelde", false, false, ""},
      {std::string("Hello\0oo skelder", 16), false, false, ""},
      {m + std::string(":AB\0CD", 6), true, true, "AB"},  // the text ends at the first zero
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    // Both outputs start with values no row expects together, so the checks also show that the
    // parser resets them when it refuses the text.
    std::string code = "old";
    bool hasCode = true;
    EXPECT_EQ(ParseDiscoveryHello(c.received, code, hasCode), c.hello);
    EXPECT_EQ(hasCode, c.hasCode);
    EXPECT_EQ(code, c.code);
  }
  EXPECT_EQ(DiscoveryHello(""), m);
  // The ":" is written only with a code; the empty code above gives the bare marker.
  EXPECT_EQ(DiscoveryHello("ZUL"), m + ":ZUL");
}

TEST(DiscoveryDatagram, RepliesRoundTrip) {
  // The reply is a prefix, the host, "`", the main port, "~", the admin port, "#" and the version,
  // which may be empty. An "X" after the prefix says not registered.
  EXPECT_EQ(DiscoveryReply(true, "STORESRV", 22007, 22008, "1.0.0.17"), "dbsFound:STORESRV`22007~22008#1.0.0.17");
  EXPECT_EQ(DiscoveryReply(false, "H", 1, 2, ""), "dbsFoundX:H`1~2#");
  struct Case {
    std::string reply;
    bool ok;
    bool registered;
    int32_t main, admin;
  };
  // The refused rows each break one thing: an unknown letter after the prefix, no "#", a port that
  // is not a number, a port of 70000 where 65535 is the largest, and the two separators swapped.
  const Case cases[] = {{"dbsFound:S`22007~22008#1.0", true, true, 22007, 22008},
                        {"dbsFoundX:S`1~2#", true, false, 1, 2},
                        {"dbsFoundY:S`1~2#", false, false, 0, 0},
                        {"dbsFound:S`1~2", false, false, 0, 0},
                        {"dbsFound:S`x~2#", false, false, 0, 0},
                        {"dbsFound:S`70000~2#", false, false, 0, 0},
                        {"dbsFound:S~1`2#", false, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    TDiscoveryAnswer answer;
    EXPECT_EQ(ParseDiscoveryReply(c.reply, answer), c.ok);
    // A refused reply makes no promise about the answer's fields, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(answer.Registered, c.registered);
    EXPECT_EQ(answer.MainPort, c.main);
    EXPECT_EQ(answer.AdminPort, c.admin);
  }
}

TEST(DiscoveryDatagram, PortsSeam) {
  struct Case {
    const char* text;
    bool ok;
    const char* target;
    uint16_t hello, reply;
  };
  // The text is target, hello port and reply port, split by ":". A missing part, a port of 0, a
  // port that is not a number and an empty target are each refused.
  const Case cases[] = {{"127.0.0.1:40001:40002", true, "127.0.0.1", 40001, 40002},
                        {"127.255.255.255:5:6", true, "127.255.255.255", 5, 6},
                        {"127.0.0.1:40001", false, "", 0, 0},
                        {"127.0.0.1:0:40002", false, "", 0, 0},
                        {"127.0.0.1:x:40002", false, "", 0, 0},
                        {":1:2", false, "", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TDiscoveryPorts ports;
    EXPECT_EQ(ParseDiscoveryPorts(c.text, ports), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(ports.Target, c.target);
    EXPECT_EQ(ports.HelloPort, c.hello);
    EXPECT_EQ(ports.ReplyPort, c.reply);
  }
  test::ScopedEnv unset("CORVESSA_DISCOVERY", nullptr);
  EXPECT_EQ(DiscoveryPorts().HelloPort, 22009);
  EXPECT_EQ(DiscoveryPorts().ReplyPort, 22010);
  // Overrides the same variable while the first scope is still alive; the two end in reverse
  // order. Text that does not parse falls back to the built-in target, the broadcast address.
  test::ScopedEnv bad("CORVESSA_DISCOVERY", "nonsense");
  EXPECT_EQ(DiscoveryPorts().Target, "255.255.255.255");
}

}  // namespace
}  // namespace norvex
