#pragma once

#include "hq/findserver/find_server.h"

namespace norvex {

class TUserRegistry;

// The secrets of the program's sessions to the server, from its settings store under
// "\Software\Corvessa HQ\Setup": "Server Password" for the application's user, "Server User Password" for
// "SUser", "Transport Password", "Encrypt Connection"; a missing or empty value keeps the default.
TDiscoverySecrets ReadDiscoverySecrets(const TUserRegistry& registry);

// Makes discovery read its secrets from the user's settings store, afresh for each session.
void InstallDiscoverySecrets();

}  // namespace norvex
