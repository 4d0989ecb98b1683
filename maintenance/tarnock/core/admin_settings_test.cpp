/*
 * Checks the settings loader against a registry in a test folder, then the version record and the
 * computer name.
 */
#include "maintenance/tarnock/core/admin_settings.h"

#include <gtest/gtest.h>

#include "maintenance/tarnock/core/tarnock_test_support.h"
#include "platform/base/user_registry.h"

namespace norvex {
namespace {

// Loads twice from one registry: while it is empty, where each field must keep its default, and
// after all six settings are written.
TEST(AdminSecrets, DefaultsAndSettings) {
  test::TTarnockFolder folder;
  TUserRegistry registry(folder / "registry");
  const TAdminSecrets defaults = LoadAdminSecrets(registry);
  EXPECT_EQ(defaults.TransportPassword, "qelmax7395");
  EXPECT_EQ(defaults.AdminUser, "Admino");
  EXPECT_EQ(defaults.AdminPassword, "kwm5394Q640713");
  EXPECT_EQ(defaults.ServerUser, "SUser");
  EXPECT_EQ(defaults.ServerPassword, "grobuck");
  EXPECT_TRUE(defaults.Encrypt);

  // Each setting gets its own short text, so two settings read into each other's fields would show
  // up.
  registry.WriteString(kAdminSettingsKey, "Transport Password", "t");
  registry.WriteString(kAdminSettingsKey, "Admin User", "au");
  registry.WriteString(kAdminSettingsKey, "Admin Password", "ap");
  registry.WriteString(kAdminSettingsKey, "Server User", "su");
  registry.WriteString(kAdminSettingsKey, "Server Password", "sp");
  // False is the opposite of the default, so the check proves that the stored value was read.
  registry.WriteBool(kAdminSettingsKey, "Encrypt Connection", false);
  const TAdminSecrets set = LoadAdminSecrets(registry);
  EXPECT_EQ(set.TransportPassword, "t");
  EXPECT_EQ(set.AdminUser, "au");
  EXPECT_EQ(set.AdminPassword, "ap");
  EXPECT_EQ(set.ServerUser, "su");
  EXPECT_EQ(set.ServerPassword, "sp");
  EXPECT_FALSE(set.Encrypt);
}

TEST(AdminSecrets, VersionRecord) {
  EXPECT_EQ(TarnockVersionInfo().FileVersion, "1.0.0.1");
  EXPECT_EQ(TarnockVersionInfo().FileDescription, "Kestrane Database Administrator");
}

// The name depends on the machine, so only its limits can be checked.
TEST(AdminSecrets, ComputerName) {
  const std::string name = GetThisComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
}

}  // namespace
}  // namespace norvex
