#pragma once

#include <string>

namespace norvex {

// How the program trusts the database servers it connects to, set before discovery's sessions open: each
// server's certificate is pinned at the first connection in "ServerCertificates.ini" beside the discovery
// settings (the per-user data folder), and a server showing another one is refused. When the discovery
// settings "<code>DS.ini" name "Server CA File" under "[Database]", servers are verified against those
// certificate authorities instead.
void TrustServersFrom(const std::string& folder, const std::string& appCode);

}  // namespace norvex
