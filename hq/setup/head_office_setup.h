#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvex {

// What a head-office set-up works with: the server on this computer and the head-office program whose
// discovery settings it writes.
struct THeadOfficeSetup {
  uint16_t MainPort = 22007;
  std::string ProgramFile;  // the head-office program; its per-user data folder gets "ZULDS.ini"
};

// Sets up the application "ZUL" on the local server unless it is registered there: "RegApp" (root
// "c:\Corvessa", system data "System", backups "Backup"), "SetupDB" for "ZUL Data" in "Data", the company
// tables in the data folder and the report library (DataField among its tables, the folders "My Reports" and
// "Favorites") in the system folder (through this process's local session, below
// $CORVESSA_ROOT as the server maps them), and the discovery settings "ZULDS.ini" ("LocalServer" = 1).
// Returns the lines to print; raises on failure. Needs a runtime.
std::vector<std::string> SetUpHeadOffice(const THeadOfficeSetup& setup);

}  // namespace norvex
