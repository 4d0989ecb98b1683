#pragma once

#include <string>

namespace norvex {

// The server as a systemd service. The unit "skelder.service" goes to /etc/systemd/system when installed by
// root, else to the user's $XDG_CONFIG_HOME/systemd/user ($CORVESSA_UNIT_DIR replaces either folder).
struct TServiceUnit {
  std::string ServiceName;   // the engine's default server name, for the messages
  std::string DisplayName;   // the unit's description
  std::string ProgramFile;   // canonical path of the program
  std::string CorvessaRoot;  // the resolved root the service runs with
  bool SystemUnit = false;   // installed for the whole system (by root)
  // A system unit runs as the program file's owner; root only when root owns it.
  std::string User;
  std::string Group;
};

// The folder the unit goes to and whether that is the system's.
std::string ServiceUnitFolder(bool& systemUnit);
inline constexpr char kServiceUnitFileName[] = "skelder.service";

// A word for a unit file: between double quotes, with "\" and """ escaped and "%" doubled, so that systemd
// reads back exactly the text.
std::string QuoteUnitWord(const std::string& text);

// The text of the unit file.
std::string ServiceUnitText(const TServiceUnit& unit);

// Writes (or removes) the unit and asks systemd to reload its units (not for a folder named by
// $CORVESSA_UNIT_DIR, which systemd does not read). False with the error's text when it fails.
bool InstallServiceUnit(const TServiceUnit& unit, std::string& error);
bool UninstallServiceUnit(const TServiceUnit& unit, std::string& error);

}  // namespace norvex
