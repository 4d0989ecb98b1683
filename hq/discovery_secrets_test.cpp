/*
 * Runs ReadDiscoverySecrets over a table of stored settings, each case against its own empty
 * registry in a temporary folder, and compares the four resulting fields.
 */
#include "hq/discovery_secrets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/user_registry.h"

namespace norvex {
namespace {

TEST(DiscoverySecrets, FromTheSettingsStore) {
  const std::string key = "\\Software\\Corvessa HQ\\Setup";
  const struct {
    const char* name;
    std::function<void(TUserRegistry&)> write;
    TDiscoverySecrets expected;
  } cases[] = {
      {"nothing stored", [](TUserRegistry&) {}, {"grobuck", "grobuck", "qelmax7395", true}},
      {"all stored",
       [&](TUserRegistry& r) {
         // The three texts differ, so a value read into the wrong field fails the comparison.
         r.WriteString(key, "Server Password", "a1");
         r.WriteString(key, "Server User Password", "s1");
         r.WriteString(key, "Transport Password", "t1");
         r.WriteInteger(key, "Encrypt Connection", 0);
       },
       {"a1", "s1", "t1", false}},
      {"empty texts keep the defaults",
       [&](TUserRegistry& r) {
         r.WriteString(key, "Server Password", "");
         r.WriteString(key, "Server User Password", "");
         r.WriteString(key, "Transport Password", "");
         // Stores the same state as the default; the 0 in the case before is what proves the flag
         // is read.
         r.WriteInteger(key, "Encrypt Connection", 1);
       },
       {"grobuck", "grobuck", "qelmax7395", true}},
  };
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("discovery_secrets_" + std::to_string(getpid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "nothing stored" relies on this: a folder left by an aborted run with the same process id
    // would otherwise supply values.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    TUserRegistry registry((folder / "registry").string());
    c.write(registry);
    const TDiscoverySecrets secrets = ReadDiscoverySecrets(registry);
    EXPECT_EQ(secrets.ApplicationUserPassword, c.expected.ApplicationUserPassword);
    EXPECT_EQ(secrets.ServerUserPassword, c.expected.ServerUserPassword);
    EXPECT_EQ(secrets.TransportPassword, c.expected.TransportPassword);
    EXPECT_EQ(secrets.Encrypt, c.expected.Encrypt);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace norvex
