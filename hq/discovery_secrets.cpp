/*
 * Fills the discovery secrets from the user's settings and gives discovery a callback that repeats
 * the read through a new TUserRegistry on each call.
 */
#include "hq/discovery_secrets.h"

#include "platform/base/user_registry.h"

namespace norvex {

namespace {
const char kSetupKey[] = "\\Software\\Corvessa HQ\\Setup";
}

TDiscoverySecrets ReadDiscoverySecrets(const TUserRegistry& registry) {
  TDiscoverySecrets secrets;
  if (auto value = registry.ReadString(kSetupKey, "Server Password"); value && !value->empty())
    secrets.ApplicationUserPassword = *value;
  if (auto value = registry.ReadString(kSetupKey, "Server User Password"); value && !value->empty())
    secrets.ServerUserPassword = *value;
  if (auto value = registry.ReadString(kSetupKey, "Transport Password"); value && !value->empty())
    secrets.TransportPassword = *value;
  // Nonzero turns encryption on. A stored 0 counts as a value and turns it off, so a missing entry
  // alone keeps the default.
  if (auto value = registry.ReadInteger(kSetupKey, "Encrypt Connection")) secrets.Encrypt = *value != 0;
  return secrets;
}

void InstallDiscoverySecrets() {
  SetDiscoverySecretsProvider([] { return ReadDiscoverySecrets(TUserRegistry()); });
}

}  // namespace norvex
