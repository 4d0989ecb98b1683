/*
 * Points the TLS client settings at one folder's pins and, optionally, an authority file.
 */
#include "hq/findserver/server_trust.h"

#include "engine/storage/tls_settings.h"
#include "hq/findserver/discovery_settings.h"
#include "platform/base/profile.h"

namespace norvex {

void TrustServersFrom(const std::string& folder, const std::string& appCode) {
  // Starts from the current settings, so the other fields keep their values.
  TNORVEXTlsClientSettings settings = TlsClientSettings();
  settings.PinFolder = folder;
  settings.CAFile.clear();
  if (!appCode.empty()) {
    const TProfile profile(DiscoverySettingsFile(folder, appCode));
    settings.CAFile = profile.ReadString("Database", "Server CA File", "");
  }
  SetTlsClientSettings(settings);
}

}  // namespace norvex
