/*
 * Fills the start-up settings in layers over whatever values the caller has put in the struct.
 * ApplySettingsFile reads one section of the settings file, and ApplySwitches matches each
 * command-line argument through FindCommandLineValue. Each overwrites what it finds and leaves the
 * rest, so the one called last wins; calling the file first lets switches override it. Several
 * settings, among them the fixed users' passwords, the port guards and the log size limit, have a
 * file key but no switch.
 */
#include "server/settings.h"

#include <strings.h>

#include "platform/base/profile.h"

namespace norvex {

void ApplySettingsFile(const std::string& fileName, TSkelderSettings& s) {
  const TProfile profile(fileName);
  if (!profile.Exists()) return;
  const char* section = kSettingsSection;
  s.ServerName = profile.ReadString(section, "Server Name", s.ServerName);
  s.ServerDescription = profile.ReadString(section, "Server Description", s.ServerDescription);
  s.MainAddress = profile.ReadString(section, "Server Address", s.MainAddress);
  // Text that is not a number falls back to the value passed in: "abc" leaves the port at 22007 if
  // that was set before.
  s.MainPort = profile.ReadInteger(section, "Server Port", s.MainPort);
  s.MainThreadCacheSize = profile.ReadInteger(section, "Server Thread Cache Size", s.MainThreadCacheSize);
  s.AdminAddress = profile.ReadString(section, "Administration Address", s.AdminAddress);
  s.AdminPort = profile.ReadInteger(section, "Administration Port", s.AdminPort);
  s.AdminThreadCacheSize = profile.ReadInteger(section, "Administration Thread Cache Size", s.AdminThreadCacheSize);
  s.ConfigFileName = profile.ReadString(section, "Configuration File", s.ConfigFileName);
  s.ConfigPassword = profile.ReadString(section, "Configuration Password", s.ConfigPassword);
  s.EncryptedOnly = profile.ReadBool(section, "Encrypted Only", s.EncryptedOnly);
  s.TransactionGrace = profile.ReadInteger(section, "Transaction Grace", s.TransactionGrace);
  s.EncryptionPassword = profile.ReadString(section, "Encryption Password", s.EncryptionPassword);
  s.NoUI = profile.ReadBool(section, "No User Interface", s.NoUI);
  s.AppendToLog = profile.ReadBool(section, "Append To Log", s.AppendToLog);
  // The key is named differently from its field: "Servers=0" turns AllowMultipleServers off.
  s.AllowMultipleServers = profile.ReadBool(section, "Servers", s.AllowMultipleServers);
  s.ShieldAppUnregistration = profile.ReadBool(section, "NoAppUnReg", s.ShieldAppUnregistration);
  s.AdministratorPassword = profile.ReadString(section, "Administrator Password", s.AdministratorPassword);
  s.ServerUserPassword = profile.ReadString(section, "Server User Password", s.ServerUserPassword);
  s.ApplicationUserPassword = profile.ReadString(section, "Application User Password", s.ApplicationUserPassword);
  s.RegistryPassword = profile.ReadString(section, "Registry Password", s.RegistryPassword);
  s.CDBurnFolder = profile.ReadString(section, "CD Burn Folder", s.CDBurnFolder);
  s.HandshakeTimeout = profile.ReadInteger(section, "Handshake Timeout", s.HandshakeTimeout);
  s.UnauthenticatedPerAddress =
      profile.ReadInteger(section, "Unauthenticated Connections Per Address", s.UnauthenticatedPerAddress);
  s.ConnectionBufferMemory = profile.ReadInteger(section, "Connection Buffer Memory", s.ConnectionBufferMemory);
  s.LoginFailuresBeforeDelay =
      profile.ReadInteger(section, "Login Failures Before Delay", s.LoginFailuresBeforeDelay);

  // Unlike the other numbers this one passes through a local first, so that 0 or a negative value
  // is dropped and the earlier limit stays, by default 64 << 20 = 67108864 bytes.
  if (const int32_t limit = profile.ReadInteger(section, "Log Size Limit", s.LogSizeLimit); limit > 0)
    s.LogSizeLimit = limit;
}

bool FindCommandLineValue(const std::string& argument, const std::string& switchName, std::string& value) {
  value.clear();
  if (argument.empty() || (argument[0] != '-' && argument[0] != '/' && argument[0] != '\\')) return false;
  // Past this test the substr below cannot start beyond the end. With "SP", "/S" is too short,
  // while "-sp" is just long enough and gives an empty value.
  if (argument.size() < 1 + switchName.size()) return false;
  if (strncasecmp(argument.c_str() + 1, switchName.c_str(), switchName.size()) != 0) return false;
  // There is no separator between name and value: "/SP22017" with "SP" is cut at position 3 and
  // gives "22017", and an "=" would become part of the value.
  value = argument.substr(1 + switchName.size());
  return true;
}

void ApplySwitches(const std::vector<std::string>& arguments, TSkelderSettings& s) {
  // Parses into a local so that a bad number leaves the setting as it was: "/SPabc" keeps the port
  // read from the file.
  const auto number = [](const std::string& value, int32_t& target) {
    int32_t parsed = 0;
    if (ProfileTextToInt(value, parsed)) target = parsed;
  };
  // Arguments are applied left to right, so of "-sp1", "\SP2" and "/sp3" the last one sets the
  // port to 3.
  for (const std::string& argument : arguments) {
    std::string v;
    // The match is by prefix, so "/SDESC" sets the description to "ESC". The names are all two
    // letters and distinct, so their order does not matter now; a longer name that starts with one
    // of them would have to stand before it. Flag switches ignore the value: "/ENno" still turns
    // encryption on. A text switch without a value empties its setting.
    if (FindCommandLineValue(argument, "SN", v)) s.ServerName = v;
    else if (FindCommandLineValue(argument, "SD", v)) s.ServerDescription = v;
    else if (FindCommandLineValue(argument, "SA", v)) s.MainAddress = v;
    else if (FindCommandLineValue(argument, "SP", v)) number(v, s.MainPort);
    else if (FindCommandLineValue(argument, "ST", v)) number(v, s.MainThreadCacheSize);
    else if (FindCommandLineValue(argument, "AA", v)) s.AdminAddress = v;
    else if (FindCommandLineValue(argument, "AP", v)) number(v, s.AdminPort);
    else if (FindCommandLineValue(argument, "AT", v)) number(v, s.AdminThreadCacheSize);
    else if (FindCommandLineValue(argument, "CF", v)) s.ConfigFileName = v;
    else if (FindCommandLineValue(argument, "CP", v)) s.ConfigPassword = v;
    else if (FindCommandLineValue(argument, "EN", v)) s.EncryptedOnly = true;
    else if (FindCommandLineValue(argument, "TG", v)) number(v, s.TransactionGrace);
    else if (FindCommandLineValue(argument, "EP", v)) s.EncryptionPassword = v;
    else if (FindCommandLineValue(argument, "NI", v)) s.NoUI = true;
    else if (FindCommandLineValue(argument, "AL", v)) s.AppendToLog = true;
  }
}

}  // namespace norvex
