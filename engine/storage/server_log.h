#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/engine_callbacks.h"

namespace norvex {

enum TLogCategory : uint8_t {
  lcInformation = 0,
  lcWarning = 1,
  lcError = 2,
};

enum TLogEventType : uint8_t {
  leNone = 0,
  leServerStart = 1,
  leServerStop = 2,
  leConnect = 3,
  leReconnect = 4,
  leDisconnect = 5,
  leLogin = 6,
  leLogout = 7,
  leDeadSession = 8,
  leNoSession = 9,
  leAddressBlock = 10,
  leMaxConnect = 11,
  leInvalidLogin = 12,
  leLoginDenied = 13,
  leConfiguration = 14,
  leScheduledEvent = 15,
  leEncryptionMismatch = 16,
  leVersionMismatch = 17,
};

// The server's own version as it appears in log records (version x 10000).
inline constexpr int64_t NORVEX_SERVER_VERSION = 44500;

// One event of the server log as the server writes it.
struct TNORVEXLogEntry {
  double DateTime = 0;  // days since 1899-12-30, fraction = time of day
  TLogCategory Category = lcInformation;
  TLogEventType EventType = leNone;
  std::string Text;
  int64_t ServerVersion = NORVEX_SERVER_VERSION;
  int64_t ClientVersion = 0;
  std::string ClientUniqueID;  // not stored in the record
  std::string ClientAddress;
  bool ClientEncrypted = false;
  std::string ClientUser;
  uint16_t ClientRequest = 0;
  uint32_t ClientThread = 0;
  uint32_t ClientSession = 0;
};

// The 416-byte record (little-endian, packed): date-time (0, 8), category (8), event type (9), text (10,
// length byte + 255), server version (266, 8), client version (274, 8), address (282, length byte + 60),
// encrypted (343), user (344, length byte + 30), request code (375, 2), request name (377, length byte + 30),
// thread (408, 4), session (412, 4). Texts longer than their fields are cut; unused bytes are zero. The
// request name is the request code's constant name.
TNORVEXLogRecord MakeLogRecord(const TNORVEXLogEntry& entry);
// The fields of a record; the request name comes back through requestName, the unique ID empty.
TNORVEXLogEntry ReadLogRecord(const TNORVEXLogRecord& record, std::string* requestName = nullptr);

}  // namespace norvex
