#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvex {

// The events of a remote session that its Trace callback sees.
enum TTraceEventType : uint8_t {
  teConnect = 0,
  teReconnect = 1,
  teDisconnect = 2,
  teRequest = 3,
  teReply = 4
};

// One traced event. Texts hold at most 255 characters. The login password is never part of a record.
struct TNORVEXTraceRecord {
  double DateTime = 0;  // when the event ended, local time
  TTraceEventType EventType = teConnect;
  uint32_t ElapsedTime = 0;  // milliseconds
  bool RemoteEncryption = false;
  uint8_t RemoteCompression = 0;
  std::string RemoteHost;
  std::string RemoteAddress;
  int32_t RemotePort = 0;
  std::string RemoteService;
  std::string RemoteUser;
  uint16_t RemoteRequestID = 0;  // request events
  std::string RemoteRequestName;
  int32_t RemoteRequestSize = 0;
  uint16_t RemoteReplyResultID = 0;  // reply events
  std::string RemoteReplyResultName;
  int32_t RemoteReplySize = 0;
};

// Where a session connects and as whom, as its trace records show it.
struct TNORVEXTraceConnection {
  std::string Host;
  std::string Address;
  int32_t Port = 0;
  std::string Service;
  std::string UserName;
  bool Encrypted = false;
  uint8_t Compression = 0;
};

// A record of the event: for a request the code is the request code and the size the request's total, for a
// reply the result code and the reply's size; both are 0 for the connection events. The names come from the
// codes; a code without a constant name gives an empty name.
TNORVEXTraceRecord MakeTraceRecord(const TNORVEXTraceConnection& connection, TTraceEventType type,
                                   uint16_t code, int32_t size, uint32_t elapsedMs, double dateTime);

}  // namespace norvex
