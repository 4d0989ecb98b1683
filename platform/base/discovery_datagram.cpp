/*
 * Writes and reads the text of the discovery hello and its reply, and settles where the datagrams
 * go. Both port-reading parsers rely on ReadPort for strict decimal numbers. DiscoveryPorts starts
 * from the built-in values and lets the environment replace all three or none.
 */
#include "platform/base/discovery_datagram.h"

#include <cstdlib>
#include <cstring>

namespace norvex {

namespace {

// Takes digits only, so signs and spaces fail. Five characters give at most 99999, which cannot
// overflow before the range check. Zero passes, and port is untouched on failure.
bool ReadPort(const std::string& text, int32_t& port) {
  if (text.empty() || text.size() > 5) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

std::string DiscoveryHello(const std::string& applicationCode) {
  std::string hello = kDiscoveryMarker;
  if (!applicationCode.empty()) hello += ":" + applicationCode;
  return hello;
}

bool ParseDiscoveryHello(const std::string& received, std::string& code, bool& hasCode) {
  code.clear();
  hasCode = false;
  const std::string text = received.substr(0, received.find('\0'));
  const size_t markerLength = std::strlen(kDiscoveryMarker);
  if (text.compare(0, markerLength, kDiscoveryMarker) != 0 || text.size() < markerLength) return false;
  // The colon may stand anywhere after the marker, and text between the two is ignored. A colon
  // with nothing after it gives hasCode true and an empty code.
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    hasCode = true;
    code = text.substr(colon + 1, kDiscoveryCodeChars);
  }
  return true;
}

std::string DiscoveryReply(bool registered, const std::string& computerName, int32_t mainPort, int32_t adminPort,
                           const std::string& version) {
  return std::string(registered ? "dbsFound:" : "dbsFoundX:") + computerName + "`" + std::to_string(mainPort) +
         "~" + std::to_string(adminPort) + "#" + version;
}

// Some fields are set before the last check, so the answer has meaning only when the result is
// true.
bool ParseDiscoveryReply(const std::string& reply, TDiscoveryAnswer& answer) {
  size_t at;
  if (reply.rfind("dbsFound:", 0) == 0) {
    answer.Registered = true;
    at = 9;
  } else if (reply.rfind("dbsFoundX:", 0) == 0) {
    answer.Registered = false;
    at = 10;
  } else {
    return false;
  }
  // Each separator is sought after the one before: "dbsFound:PC`5000~5001#1.2" has them at 11, 16
  // and 21, giving PC, 5000, 5001 and 1.2. The version takes all that remains, even a further "#".
  const size_t grave = reply.find('`', at);
  if (grave == std::string::npos) return false;
  const size_t tilde = reply.find('~', grave + 1);
  if (tilde == std::string::npos) return false;
  const size_t hash = reply.find('#', tilde + 1);
  if (hash == std::string::npos) return false;
  if (!ReadPort(reply.substr(grave + 1, tilde - grave - 1), answer.MainPort)) return false;
  if (!ReadPort(reply.substr(tilde + 1, hash - tilde - 1), answer.AdminPort)) return false;
  answer.ComputerName = reply.substr(at, grave - at);
  answer.Version = reply.substr(hash + 1);
  return true;
}

bool ParseDiscoveryPorts(const std::string& text, TDiscoveryPorts& ports) {
  // Split from the right, so the target may contain colons itself: "::1:7001:7002" gives "::1". A
  // colon at position 0 would leave the target empty and is refused.
  const size_t second = text.rfind(':');
  if (second == std::string::npos || second == 0) return false;
  const size_t first = text.rfind(':', second - 1);
  if (first == std::string::npos || first == 0) return false;
  int32_t hello = 0;
  int32_t reply = 0;
  if (!ReadPort(text.substr(first + 1, second - first - 1), hello) || hello == 0) return false;
  if (!ReadPort(text.substr(second + 1), reply) || reply == 0) return false;
  // Written only after both ports have passed, so a refused text leaves the caller's values as
  // they were.
  ports.Target = text.substr(0, first);
  ports.HelloPort = static_cast<uint16_t>(hello);
  ports.ReplyPort = static_cast<uint16_t>(reply);
  return true;
}

TDiscoveryPorts DiscoveryPorts() {
  TDiscoveryPorts ports;
  const char* seam = std::getenv("CORVESSA_DISCOVERY");
  if (seam != nullptr) {
    TDiscoveryPorts parsed;
    if (ParseDiscoveryPorts(seam, parsed)) ports = parsed;
  }
  return ports;
}

}  // namespace norvex
