/*
 * Reads the certificate paths and the plain-connection switch from the profile, stores them
 * process-wide, then decides whether a self-signed pair has to be made. The settings are stored
 * before that step, so they stay in force even when an error text is returned.
 */
#include "server/tls_setup.h"

#include <filesystem>
#include <stdexcept>

#include "engine/storage/tls_context.h"
#include "engine/storage/tls_settings.h"
#include "platform/base/profile.h"

namespace norvex {

namespace {

constexpr char kSection[] = "Server Parameters";

// Folder "/srv" and name "a.crt" give "/srv/a.crt"; an empty or absolute name, or an empty folder,
// returns the name unchanged.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (name.empty() || name.front() == '/' || folder.empty()) return name;
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

}  // namespace

std::string ApplyTlsSettings(const std::string& settingsFile, const std::string& folder,
                             const std::string& serverName) {
  const TProfile profile(settingsFile);
  TNORVEXTlsServerSettings settings;
  const bool named = profile.ValueExists(kSection, "Certificate File");
  settings.CertificateFile = InFolder(folder, profile.ReadString(kSection, "Certificate File", "skelder.crt"));
  settings.KeyFile = InFolder(folder, profile.ReadString(kSection, "Key File", "skelder.key"));
  settings.AllowPlain = profile.ReadBool(kSection, "Allow Plain Connections", false);
  SetTlsServerSettings(settings);
  std::error_code ignored;
  // A configured certificate name or either existing file rules out generation, so a lone key is
  // not overwritten.
  if (named || std::filesystem::exists(settings.CertificateFile, ignored) ||
      std::filesystem::exists(settings.KeyFile, ignored)) {
    return {};
  }
  try {
    MakeSelfSignedCertificate(settings.CertificateFile, settings.KeyFile, serverName);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace norvex
