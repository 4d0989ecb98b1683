/*
 * Checks how the start-up settings come out of defaults, settings file and switches. The first
 * test runs a table of cases: for each it writes or omits a settings file, starts from a fresh
 * struct, applies the file and then the switches, and lets the case's own function check the
 * result. The second tests the matching of a single argument on its own.
 */
#include "server/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace norvex {
namespace {

// The settings file, then the switches, over the defaults the server starts from.
TEST(SkelderSettings, FileThenSwitches) {
  // The process ID keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("skelder_settings_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ini = (dir / "skelder.ini").string();
  struct Case {
    const char* name;
    const char* file;  // null: no settings file
    std::vector<std::string> switches;
    // Each case looks only at the settings it is about, so a new case need not list the others.
    std::function<void(const TSkelderSettings&)> check;
  };
  const Case cases[] = {
      {"defaults", nullptr, {},
       [](const TSkelderSettings& s) {
         EXPECT_EQ(s.MainPort, 22007);
         EXPECT_EQ(s.AdminPort, 22008);
         EXPECT_EQ(s.AdminThreadCacheSize, 4);
         // This name and the description below are set by the loop at the end of the test; the
         // struct itself starts with other values.
         EXPECT_EQ(s.ServerName, "SKELDER");
         EXPECT_EQ(s.ServerDescription, "Kestrane Database Server");
         EXPECT_TRUE(s.AppendToLog);
         EXPECT_FALSE(s.NoUI);
         // The passwords are spelled out rather than taken from the constants, so a change to a
         // built-in one fails here.
         EXPECT_EQ(s.AdministratorPassword, "kwm5394Q640713");
         EXPECT_EQ(s.ServerUserPassword, "grobuck");
         EXPECT_EQ(s.ApplicationUserPassword, "grobuck");
         EXPECT_EQ(s.RegistryPassword, "586");
         EXPECT_EQ(s.CDBurnFolder, "");
       }},
      {"port not a number", "[Server Parameters]\nServer Port=abc\n", {},
       [](const TSkelderSettings& s) { EXPECT_EQ(s.MainPort, 22007); }},
      {"switch not a number", "[Server Parameters]\nServer Port=22050\n", {"/SPabc"},
       [](const TSkelderSettings& s) { EXPECT_EQ(s.MainPort, 22050); }},
      {"switch wins over the file", "[Server Parameters]\nServer Port=22050\n", {"/SP22100"},
       [](const TSkelderSettings& s) { EXPECT_EQ(s.MainPort, 22100); }},
      {"later switch wins", nullptr, {"-sp1", "\\SP2", "/sp3"},
       [](const TSkelderSettings& s) { EXPECT_EQ(s.MainPort, 3); }},
      {"prefix match", nullptr, {"/SDESC"},
       [](const TSkelderSettings& s) { EXPECT_EQ(s.ServerDescription, "ESC"); }},
      {"append switch over the file", "[Server Parameters]\nAppend To Log=0\n", {"/AL"},
       [](const TSkelderSettings& s) { EXPECT_TRUE(s.AppendToLog); }},
      {"append off in the file", "[Server Parameters]\nAppend To Log=0\n", {},
       [](const TSkelderSettings& s) { EXPECT_FALSE(s.AppendToLog); }},
      {"log size limit", "[Server Parameters]\nLog Size Limit=4096\n", {},
       [](const TSkelderSettings& s) { EXPECT_EQ(s.LogSizeLimit, 4096); }},
      {"log size limit below 1 keeps 64 MiB", "[Server Parameters]\nLog Size Limit=0\n", {},
       [](const TSkelderSettings& s) { EXPECT_EQ(s.LogSizeLimit, 64 << 20); }},
      {"no prefix, no switch", nullptr, {"SP5", "SN=X", "+SP6"},
       [](const TSkelderSettings& s) {
         // A switch needs "-", "/" or "\" in front; a bare word or a "+" is passed over without an
         // error.
         EXPECT_EQ(s.MainPort, 22007);
         EXPECT_EQ(s.ServerName, "SKELDER");
       }},
      {"service word and install words match nothing", nullptr, {"/SERVICE", "/INSTALL", "/SILENT", "/NOINTERACT"},
       [](const TSkelderSettings& s) {
         // Matching by prefix makes such words a risk. They begin with SE, IN, SI and NO, none of
         // which is a switch; adding one of those names would make this case fail.
         EXPECT_EQ(s.ServerName, "SKELDER");
         EXPECT_EQ(s.ServerDescription, "Kestrane Database Server");
         EXPECT_FALSE(s.NoUI);
       }},
      {"every key", "[server parameters]\nServer Name=Alpha\nServer Description=Desc\nServer Address=10.0.0.1\n"
                    "Server Port=1\nServer Thread Cache Size=9\nAdministration Address=10.0.0.2\n"
                    "Administration Port=2\nAdministration Thread Cache Size=7\nConfiguration File=c.scf\n"
                    "Configuration Password=cp\nEncrypted Only=5\nEncryption Password=ep\nNo User Interface=1\n"
                    "Servers=0\nNoAppUnReg=1\nAdministrator Password=ap\nServer User Password=sp\n"
                    "Application User Password=aup\nRegistry Password=rp\nCD Burn Folder=/media/burn\n"
                    "Handshake Timeout=3\nUnauthenticated Connections Per Address=4\nConnection Buffer Memory=64\n",
       {},
       [](const TSkelderSettings& s) {
         // The file spells the section name in lower case, so this case also shows that letter
         // case does not matter there. The values all differ from the defaults, so a key that was
         // not read would show up.
         EXPECT_EQ(s.ServerName, "Alpha");
         EXPECT_EQ(s.ServerDescription, "Desc");
         EXPECT_EQ(s.MainAddress, "10.0.0.1");
         EXPECT_EQ(s.MainPort, 1);
         EXPECT_EQ(s.MainThreadCacheSize, 9);
         EXPECT_EQ(s.AdminAddress, "10.0.0.2");
         EXPECT_EQ(s.AdminPort, 2);
         EXPECT_EQ(s.AdminThreadCacheSize, 7);
         EXPECT_EQ(s.ConfigFileName, "c.scf");
         EXPECT_EQ(s.ConfigPassword, "cp");
         // The file says 5: a flag need not be exactly 1 to count as set.
         EXPECT_TRUE(s.EncryptedOnly);
         EXPECT_EQ(s.EncryptionPassword, "ep");
         EXPECT_TRUE(s.NoUI);
         // The default is true, so this sees the key turn the flag off.
         EXPECT_FALSE(s.AllowMultipleServers);
         EXPECT_TRUE(s.ShieldAppUnregistration);
         EXPECT_EQ(s.AdministratorPassword, "ap");
         EXPECT_EQ(s.ServerUserPassword, "sp");
         EXPECT_EQ(s.ApplicationUserPassword, "aup");
         EXPECT_EQ(s.RegistryPassword, "rp");
         EXPECT_EQ(s.CDBurnFolder, "/media/burn");
         EXPECT_EQ(s.HandshakeTimeout, 3);
         EXPECT_EQ(s.UnauthenticatedPerAddress, 4);
         EXPECT_EQ(s.ConnectionBufferMemory, 64);
       }},
      {"every switch", nullptr,
       {"/SNBeta", "/SDd", "/SA127.0.0.1", "/SP40000", "/ST3", "/AA127.0.0.2", "/AP40001", "/AT5", "/CFx.scf",
        "/CPp", "/ENno", "/EPq", "/NI", "/ALx"},
       [](const TSkelderSettings& s) {
         // No file is written for this case, so the values come from the switches alone.
         EXPECT_EQ(s.ServerName, "Beta");
         EXPECT_EQ(s.ServerDescription, "d");
         EXPECT_EQ(s.MainAddress, "127.0.0.1");
         EXPECT_EQ(s.MainPort, 40000);
         EXPECT_EQ(s.MainThreadCacheSize, 3);
         EXPECT_EQ(s.AdminAddress, "127.0.0.2");
         EXPECT_EQ(s.AdminPort, 40001);
         EXPECT_EQ(s.AdminThreadCacheSize, 5);
         EXPECT_EQ(s.ConfigFileName, "x.scf");
         EXPECT_EQ(s.ConfigPassword, "p");
         // The switch was "/ENno": its presence turns the flag on, whatever text follows.
         EXPECT_TRUE(s.EncryptedOnly);
         EXPECT_EQ(s.EncryptionPassword, "q");
         EXPECT_TRUE(s.NoUI);
         // True is also the default, so the switch's effect is seen in the earlier case where the
         // file had turned appending off.
         EXPECT_TRUE(s.AppendToLog);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a case that has no file would read the one left by the case before it.
    std::filesystem::remove(ini);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read below.
    if (c.file != nullptr) std::ofstream(ini) << c.file;
    TSkelderSettings settings;
    // Stands for what a caller sets before the file is read; cases that give no name or
    // description expect these two back.
    settings.ServerName = "SKELDER";
    settings.ServerDescription = "Kestrane Database Server";
    ApplySettingsFile(ini, settings);
    // Must follow the file: with the calls swapped, port 22050 from the file would replace the
    // 22100 given by the switch.
    ApplySwitches(c.switches, settings);
    c.check(settings);
  }
  // Reached even when checks fail, because EXPECT macros record a failure and carry on.
  std::filesystem::remove_all(dir);
}

TEST(SkelderSettings, FindCommandLineValue) {
  struct Case {
    const char* argument;
    const char* name;
    bool found;
    const char* value;
  };
  // The rows cover the three prefix characters, letter case, an exact match with an empty value, a
  // missing prefix, an argument shorter than the name, an empty argument and a different name. The
  // last shows that a match may end inside a word: "SE" leaves "RVICE".
  const Case cases[] = {{"/SP22017", "SP", true, "22017"}, {"-sp", "SP", true, ""},     {"\\Sp1", "SP", true, "1"},
                        {"SP1", "SP", false, ""},          {"/S", "SP", false, ""},     {"", "SP", false, ""},
                        {"/SQ1", "SP", false, ""},         {"/SERVICE", "SE", true, "RVICE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Starts filled so that the rows expecting no match also prove the value is emptied then.
    std::string value = "old";
    EXPECT_EQ(FindCommandLineValue(c.argument, c.name, value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
}  // namespace norvex
