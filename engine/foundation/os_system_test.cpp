/*
 * Compares the OS wrappers with what the platform itself reports through getcwd, getpid, the
 * gettid system call and the system clock. Computer names and GUID strings are checked by shape
 * only. The tests share no state and can run in any order.
 */
#include "engine/foundation/os_system.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

namespace norvex {
namespace {

TEST(OSSystem, PathCharactersAndDirectories) {
  EXPECT_EQ(OSBackSlash(), "\\");
  EXPECT_EQ(OSForwardSlash(), "/");
  EXPECT_EQ(OSColon(), ":");
  EXPECT_EQ(OSExtSeparator(), ".");
  std::string temp = OSGetTempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(OSGetCurrentDirectory(), cwd);
}

TEST(OSSystem, MachineProcessAndThread) {
  std::string name = OSGetComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  EXPECT_EQ(OSGetProcessID(), getpid());
  EXPECT_EQ(OSGetThreadID(), static_cast<int32_t>(syscall(SYS_gettid)));
  int32_t other = 0;
  std::thread t([&] { other = OSGetThreadID(); });
  // The join must come before the read of other: it ends the write in the thread, so the
  // comparison has no race.
  t.join();
  EXPECT_NE(other, OSGetThreadID());
}

TEST(OSSystem, UTCDateTime) {
  // Days since 1899-12-30: the Unix epoch is day 25569.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Whole days plus the fraction of a day: noon on 1970-01-02 is 129600 seconds, giving 25570.5.
  const double expected = 25569.0 + std::chrono::duration<double>(now).count() / 86400.0;
  EXPECT_NEAR(OSUTCDateTime(), expected, 60.0 / 86400.0);  // within a minute: generous
}

TEST(OSSystem, GUIDStrings) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string g = OSCreateGUIDString();
    // 32 hex digits, 4 dashes and 2 braces. An ASSERT, because the checks below index up to g[36].
    ASSERT_EQ(g.size(), 38u) << g;
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    for (size_t p : {9, 14, 19, 24}) EXPECT_EQ(g[p], '-') << g;
    for (size_t p = 1; p < 37; ++p) {
      if (p == 9 || p == 14 || p == 19 || p == 24) continue;
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(g[p])) && !std::islower(static_cast<unsigned char>(g[p])))
          << g;
    }
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace norvex
