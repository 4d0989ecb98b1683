/*
 * Supplies the administrator's credentials, version record and computer name.
 */
#include "maintenance/tarnock/core/admin_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/base/user_registry.h"

namespace norvex {

TAdminSecrets LoadAdminSecrets(const TUserRegistry& registry) {
  TAdminSecrets secrets;
  // Writes only when the store has a value, so the default already in the struct survives
  // otherwise.
  auto text = [&](const char* name, std::string& value) {
    if (auto stored = registry.ReadString(kAdminSettingsKey, name)) value = *stored;
  };
  text("Transport Password", secrets.TransportPassword);
  text("Admin User", secrets.AdminUser);
  text("Admin Password", secrets.AdminPassword);
  text("Server User", secrets.ServerUser);
  text("Server Password", secrets.ServerPassword);
  if (auto encrypt = registry.ReadInteger(kAdminSettingsKey, "Encrypt Connection"))
    secrets.Encrypt = *encrypt != 0;
  return secrets;
}

const TVersionInfo& TarnockVersionInfo() {
  // Built once, on the first call; the returned reference stays valid for the rest of the run.
  static const TVersionInfo info = MakeVersionInfo(TProgramVersion{
      1, 0, 0, 1, "Kestrane Database Administrator", "tarnock", "Corvessa", "Kestrane Database Administrator",
      "Tarnock", "Copyright Corvessa", "Kestrane is a trademark of Corvessa"});
  return info;
}

std::string GetThisComputerName() {
  char name[256] = {};
  // The zeroed buffer and the size less one keep the name terminated even if it is cut.
  if (gethostname(name, sizeof(name) - 1) != 0) {
    const int error = errno;
    char message[300];
    std::snprintf(message, sizeof(message), "Win32 error %d: %s", error, std::strerror(error));
    throw std::runtime_error(message);
  }
  std::string text = name;
  // For example, headoffice-server-01 becomes headoffice-serv.
  if (text.size() > 15) text.resize(15);
  return text;
}

}  // namespace norvex
