#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// The two datagrams by which desktop programs find a database server: a client broadcasts a hello to the hello
// port; every server that hears it answers the sender on the reply port. Both are 8-bit text without a
// terminating zero.

inline constexpr char kDiscoveryMarker[] = "Helloooo skelder";
inline constexpr uint16_t kDiscoveryHelloPort = 22009;
inline constexpr uint16_t kDiscoveryReplyPort = 22010;
// A received hello is read into a buffer of this many bytes; longer datagrams are cut.
inline constexpr size_t kDiscoveryReceiveBytes = 1024;
// The application code of a hello is compared on this many characters.
inline constexpr size_t kDiscoveryCodeChars = 10;

// The hello a client sends: the marker, then ":" and the code when the code is not empty.
std::string DiscoveryHello(const std::string& applicationCode);

// Reads the received bytes as a hello: the text runs to the first zero byte and must begin with the marker
// (letter case significant). The code is the (at most 10) characters after the first ":"; hasCode tells
// whether there was a ":" at all.
bool ParseDiscoveryHello(const std::string& received, std::string& code, bool& hasCode);

// The reply: "dbsFound:" for a registered application, else "dbsFoundX:", then computer name, "`", main port,
// "~", administration port, "#", version.
std::string DiscoveryReply(bool registered, const std::string& computerName, int32_t mainPort, int32_t adminPort,
                           const std::string& version);

struct TDiscoveryAnswer {
  bool Registered = false;
  std::string ComputerName;
  int32_t MainPort = 0;
  int32_t AdminPort = 0;
  std::string Version;
};

// Reads a reply; false when it is not one (wrong prefix, a separator missing or a port that is not a number in
// 0..65535).
bool ParseDiscoveryReply(const std::string& reply, TDiscoveryAnswer& answer);

// Where discovery datagrams go. $CORVESSA_DISCOVERY = "target:hello port:reply port" replaces the broadcast
// address and the two well-known ports (tests run servers and clients on free ports of the loopback network);
// a value that does not read as that is ignored.
struct TDiscoveryPorts {
  std::string Target = "255.255.255.255";
  uint16_t HelloPort = kDiscoveryHelloPort;
  uint16_t ReplyPort = kDiscoveryReplyPort;
};
TDiscoveryPorts DiscoveryPorts();
bool ParseDiscoveryPorts(const std::string& text, TDiscoveryPorts& ports);

}  // namespace norvex
