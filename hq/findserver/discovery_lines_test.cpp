/*
 * Pins the text rules behind the server list by comparing exact strings and fields. The tests call
 * free functions with literal lines, so no socket, window or timer is involved. The expected
 * values spell out separators, double spaces and zero padding, so a change of format shows up here
 * as a failed comparison. The tests share no state; the environment variable is set through a
 * scoped object inside its loop.
 */
#include "hq/findserver/discovery_lines.h"

#include <gtest/gtest.h>

#include "engine/foundation/env_test_support.h"

namespace norvex {
namespace {

TEST(DiscoveryLines, SelectionOfALine) {
  const std::vector<std::string> lines = {
      "10.0.0.5=dbsFound:ALPHA`22007~22008#1.0.0.17",
      "10.0.0.6=dbsFound:BETA`23007~23008",
      "10.0.0.7=dbsFound:GAMMA 23007~23008#1",
      "10.0.0.8=dbsFound:DELTA`23007 23008#1",
      "10.0.0.9=dbsFoundDELTA`23007~23008#1",
      "10.0.0.10",
  };
  // Indexes 2, 3 and 4 each lack one separator (the grave accent, the "~", the colon) and so give
  // the address without name, ports or version, even though "#1" follows. Index 5 has no "=", and
  // 6 is one past the end.
  const struct {
    int index;
    std::string address, name;
    int32_t main, admin;
    std::string version;
    bool hasName, hasVersion;
  } cases[] = {
      {0, "10.0.0.5", "ALPHA", 22007, 22008, "1.0.0.17", true, true},
      {1, "10.0.0.6", "BETA", 23007, 23008, "", true, false},
      {2, "10.0.0.7", "", 0, 0, "", false, false},
      {3, "10.0.0.8", "", 0, 0, "", false, false},
      {4, "10.0.0.9", "", 0, 0, "", false, false},
      {5, "10.0.0.10", "", 0, 0, "", false, false},
      {6, "", "", 0, 0, "", false, false},
      {-1, "", "", 0, 0, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.index));
    const TServerChoice choice = SelectServerLine(lines, c.index, "");
    EXPECT_EQ(choice.Address, c.address);
    EXPECT_EQ(choice.Name, c.name);
    EXPECT_EQ(choice.MainPort, c.main);
    EXPECT_EQ(choice.AdminPort, c.admin);
    EXPECT_EQ(choice.Version, c.version);
    EXPECT_EQ(choice.HasName, c.hasName);
    EXPECT_EQ(choice.HasVersion, c.hasVersion);
  }
}

TEST(DiscoveryLines, TypedAddressUsesTheServerPorts) {
  // Both ports must be usable or neither is taken: "0:31001" falls back to 22007 and 22008
  // together instead of keeping 31001.
  const struct {
    const char* seam;
    int32_t main, admin;
  } cases[] = {{nullptr, 22007, 22008}, {"31000:31001", 31000, 31001}, {"31000", 22007, 22008},
               {"0:31001", 22007, 22008}, {"x:y", 22007, 22008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seam == nullptr ? "unset" : c.seam);
    test::ScopedEnv env("CORVESSA_SERVER_PORTS", c.seam);
    const TServerChoice choice = SelectServerLine({"10.0.0.5=dbsFound:A`1~2#3"}, -1, "192.168.1.20");
    EXPECT_EQ(choice.Address, "192.168.1.20");
    EXPECT_EQ(choice.Name, "192.168.1.20");
    EXPECT_EQ(choice.MainPort, c.main);
    EXPECT_EQ(choice.AdminPort, c.admin);
  }
}

TEST(DiscoveryLines, DisplayNamesKeepOneRowPerLine) {
  const std::vector<std::string> lines = {
      "127.0.0.1=dbsFound:HOST`30001~30002#1",
      "127.0.0.1=dbsFound:HOST`30003~30004#1",
      "10.0.0.9=dbsFound:OTHER`22007~22008#1",
  };
  const std::vector<std::string> expected = {
      "\\\\HOST  - 127.0.0.1:30001",
      "\\\\HOST  - 127.0.0.1:30003",
      "\\\\OTHER  - 10.0.0.9",
  };
  EXPECT_EQ(ServerDisplayNames(lines), expected);
}

TEST(DiscoveryLines, AdapterLinesAndTraceLines) {
  TAdapterInfo adapter;
  adapter.Description = "eth0";
  adapter.Addresses = {{"10.0.0.7", "255.255.255.0"}, {"10.1.0.7", "255.255.0.0"}};
  adapter.MAC = "52:54:00:12:34:56";
  const std::string line = AdapterLine(adapter);
  // Nothing separates the first mask from the second address, so they meet as
  // "255.255.255.010.1.0.7"; the first address can still be read because it ends at the first "/".
  EXPECT_EQ(line, "eth0\t10.0.0.7/255.255.255.010.1.0.7/255.255.0.0\t52:54:00:12:34:56");
  EXPECT_EQ(AdapterLineFirstAddress(line), "10.0.0.7");
  EXPECT_EQ(HelloBindAddress({line}, ""), "10.0.0.7");
  EXPECT_EQ(HelloBindAddress({line, "wlan0\t10.9.9.9/255.0.0.0\tAA"}, ""), "");
  EXPECT_EQ(HelloBindAddress({line, "wlan0\t10.9.9.9/255.0.0.0\tAA"}, "AA"), "10.9.9.9");
  EXPECT_EQ(HelloBindAddress({}, "AA"), "");

  EXPECT_EQ(TraceLine(0, "Send broadcast"), "0:00  00:000 - Send broadcast<<");
  // 23:59:58.007 is 86398007 ms after midnight; the 7 ms must be padded to three digits.
  EXPECT_EQ(TraceLine(((23 * 60 + 59) * 60 + 58) * 1000 + 7, ""), "23:59  58:007 - <<");
}

}  // namespace
}  // namespace norvex
