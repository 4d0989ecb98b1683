#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvex {

// The passwords built into the program; while a user still has one, the server listens on loopback only.
inline constexpr char kBuiltInAdministratorPassword[] = "kwm5394Q640713";
inline constexpr char kBuiltInServerUserPassword[] = "grobuck";
inline constexpr char kBuiltInApplicationUserPassword[] = "grobuck";

// The server's start-up settings: the engine properties and the program's flags that the settings file and
// the switches set. The defaults are the engine's design-time values with the server name and description
// replaced by the service and display names.
struct TSkelderSettings {
  std::string ServerName = "NVXSRVR";
  std::string ServerDescription;
  std::string MainAddress;
  int32_t MainPort = 22007;
  int32_t MainThreadCacheSize = 0;
  std::string AdminAddress;
  int32_t AdminPort = 22008;
  int32_t AdminThreadCacheSize = 4;
  std::string ConfigFileName = "skelder.scf.scf";
  std::string ConfigPassword = "pyrnfelt";
  bool EncryptedOnly = false;
  // Seconds before the transactions of a client whose connection was lost are rolled back (0: at once).
  int32_t TransactionGrace = 30;
  std::string EncryptionPassword = "qelmax7395";
  bool NoUI = false;
  bool AppendToLog = true;
  bool AllowMultipleServers = true;
  bool ShieldAppUnregistration = false;
  // The passwords of the two fixed users, given to them only when they are added. Never logged or shown.
  std::string AdministratorPassword = kBuiltInAdministratorPassword;
  std::string ServerUserPassword = kBuiltInServerUserPassword;
  // The password of every application's server user (set when it registers) and the application registry's
  // table password (changing it leaves an existing registry unreadable). Never logged or answered.
  std::string ApplicationUserPassword = kBuiltInApplicationUserPassword;
  std::string RegistryPassword = "586";
  // The folder archives are copied to for burning; empty: none.
  std::string CDBurnFolder;
  // Guards of the ports: seconds a new connection has for its first message, connections of one address
  // that have not logged in, and the memory (MiB) all connections' message buffers may hold at once.
  int32_t HandshakeTimeout = 10;
  int32_t UnauthenticatedPerAddress = 32;
  int32_t ConnectionBufferMemory = 512;
  // Failed logins in a row from one address answered at once, before the replies slow down.
  int32_t LoginFailuresBeforeDelay = 5;

  // The log's size cap in bytes: past it the log becomes the one kept predecessor (".lgb") and starts anew.
  // A value below 1 keeps the default.
  int32_t LogSizeLimit = 64 << 20;
};

inline constexpr char kSettingsSection[] = "Server Parameters";

// Reads the settings file's keys in their fixed order, each with the current value as its default. A missing
// file changes nothing.
void ApplySettingsFile(const std::string& fileName, TSkelderSettings& settings);

// True when the argument starts with "-", "/" or "\" followed by the switch name (letter case ignored); the
// value is then the rest of the argument. The value is emptied first in every case.
bool FindCommandLineValue(const std::string& argument, const std::string& switchName, std::string& value);

// Applies the switches among the arguments, in order; for each argument the first switch of the table that
// matches wins. A number switch whose value is not a number is ignored; other arguments are ignored.
void ApplySwitches(const std::vector<std::string>& arguments, TSkelderSettings& settings);

}  // namespace norvex
