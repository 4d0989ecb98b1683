#pragma once

#include <string>

#include "platform/base/version_info.h"

namespace norvex {

class TUserRegistry;

// The administrator's settings key in the user's settings store.
inline constexpr char kAdminSettingsKey[] = "\\Software\\Kestrane\\Database Administrator";

// The credentials of the administrator's two sessions. The defaults are the server's own defaults; a site
// that changes the server's keys changes these settings to match. None of them is ever shown, logged or
// traced.
struct TAdminSecrets {
  std::string TransportPassword = "qelmax7395";
  std::string AdminUser = "Admino";
  std::string AdminPassword = "kwm5394Q640713";
  std::string ServerUser = "SUser";
  std::string ServerPassword = "grobuck";
  // Enciphers the server user's session too (a server that takes only enciphered connections refuses a plain
  // one).
  bool Encrypt = true;
};

// The settings "Transport Password", "Admin User", "Admin Password", "Server User", "Server Password" and
// "Encrypt Connection" of the key; a missing value keeps its default.
TAdminSecrets LoadAdminSecrets(const TUserRegistry& registry);

// The administrator's version record (" DB Admin Version " shows its file version).
const TVersionInfo& TarnockVersionInfo();

// This computer's name (at most 15 characters, as the platform's computer names go); raises
// "Win32 error %d: %s" when it cannot be had.
std::string GetThisComputerName();

}  // namespace norvex
