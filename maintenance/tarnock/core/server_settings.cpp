/*
 * Carries the server's configuration to the dialog's boxes and back. Loading widens the 16-bit
 * numbers to doubles and lets the session's errors reach the caller; saving narrows them again and
 * turns an error into a message and false. The address lists travel through the boxes unchanged,
 * so the boxes that were loaded must be the ones saved.
 */
#include "maintenance/tarnock/core/server_settings.h"

#include <algorithm>
#include <cmath>

#include "engine/components/session.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

// Clamping comes before the cast, since converting a double outside the 16-bit range is undefined.
// 12.9 gives 12 and 70000 gives 65535, but infinity and NaN give 0.
uint16_t WholePart(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  return static_cast<uint16_t>(std::min(std::trunc(value), 65535.0));
}

}  // namespace

double SpinValue(double value) { return value < 0 ? 0 : value; }

TServerSettingsBoxes LoadServerSettings(TNORVEXSession& remote) {
  TServerSettingsBoxes boxes;
  uint16_t maxConnections = 0, connectTimeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
  // The interval comes before the expiry here, unlike in the struct; both have the same type, so a
  // swap would compile unnoticed.
  remote.GetRemoteConfig(boxes.DenyLogins, maxConnections, connectTimeout, deadInterval, deadExpires, maxDead,
                         boxes.TempDirectory, boxes.AuthorizedAddresses, boxes.BlockedAddresses);
  boxes.MaxConnections = maxConnections;
  boxes.ConnectTimeout = connectTimeout;
  boxes.DeadSessionInterval = deadInterval;
  boxes.DeadSessionExpires = deadExpires;
  boxes.MaxDeadSessions = maxDead;
  if (boxes.TempDirectory.size() > kTempDirectoryLength) boxes.TempDirectory.resize(kTempDirectoryLength);
  return boxes;
}

bool SaveServerSettings(TNORVEXSession& remote, const TServerSettingsBoxes& boxes) {
  try {
    remote.ModifyRemoteConfig(boxes.DenyLogins, WholePart(boxes.MaxConnections),
                              WholePart(boxes.ConnectTimeout), WholePart(boxes.DeadSessionInterval),
                              WholePart(boxes.DeadSessionExpires), WholePart(boxes.MaxDeadSessions),
                              boxes.TempDirectory.substr(0, kTempDirectoryLength), boxes.AuthorizedAddresses,
                              boxes.BlockedAddresses);
  } catch (const std::exception& error) {
    Dialogs::ShowError(error.what());
    return false;
  }
  return true;
}

}  // namespace norvex
