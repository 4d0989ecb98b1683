#pragma once

#include <string>
#include <vector>

namespace norvex {

class TNORVEXSession;

// The boxes of the server settings dialog. The numbers are the spin boxes' values; the address lists are not
// shown and go back to the server as they came.
struct TServerSettingsBoxes {
  bool DenyLogins = false;
  double MaxConnections = 0;
  double ConnectTimeout = 0;
  double DeadSessionExpires = 0;
  double DeadSessionInterval = 0;
  double MaxDeadSessions = 0;
  std::string TempDirectory;  // at most 255 characters
  std::vector<std::string> AuthorizedAddresses;
  std::vector<std::string> BlockedAddresses;
};

inline constexpr size_t kTempDirectoryLength = 255;

// A spin box that its down arrow took below zero shows 0.
double SpinValue(double value);

// Reads the server's configuration into the boxes.
TServerSettingsBoxes LoadServerSettings(TNORVEXSession& remote);
// Sends the configuration: the whole parts of the numbers (0 to 65535), the folder text, the lists as read. A
// refusal of the server is shown (Dialogs) and answers false: the dialog stays open.
bool SaveServerSettings(TNORVEXSession& remote, const TServerSettingsBoxes& boxes);

}  // namespace norvex
