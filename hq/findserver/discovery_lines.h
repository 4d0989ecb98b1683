#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvex {

// The texts of a discovery search: the lines of the server list ("<sender address>=<reply>"), what a chosen
// line gives, the names the list shows, the adapter lines and the trace lines.

// The ports a typed address or a local server uses: $CORVESSA_SERVER_PORTS = "main:admin" replaces the
// well-known 22007:22008 (tests run servers on free ports); a value that does not read as two ports is ignored.
struct TServerPorts {
  int32_t MainPort = 22007;
  int32_t AdminPort = 22008;
};
TServerPorts DefaultServerPorts();

// What the selection of one server-list line (or of the address box) gives.
struct TServerChoice {
  std::string Address;
  std::string Name;
  int32_t MainPort = 0;
  int32_t AdminPort = 0;
  std::string Version;
  bool HasName = false;     // name and ports were read (the line held a colon, a grave accent and a "~")
  bool HasVersion = false;  // the line held a "#" after the "~"
};

// Line index < 0: the address box when it is not empty (its text is then also the name, with the default
// ports), else nothing. Index >= 0: the line split at its first "=", colon, grave accent, "~" and "#"; a line
// without colon, grave accent or "~" gives its address alone; an index past the end gives nothing.
TServerChoice SelectServerLine(const std::vector<std::string>& lines, int index, const std::string& addressBox);

// True when the reply is one this client lists: "dbsFound" followed by ":" or "X:", a computer name, a grave
// accent, the main port, "~", the administration port and optionally "#" and a version, both ports whole
// numbers from 1 to 65535. Anything else cannot be connected to and is only traced.
bool ReplyParsesWhole(const std::string& reply);

// "\\" + name + "  - " + address. Rows whose names coincide carry ":" + their main port after the address, so
// that every line of the list has a row of its own and each row maps to its line.
std::vector<std::string> ServerDisplayNames(const std::vector<std::string>& lines);

// One adapter: description, tab, "address/mask" for each IPv4 address (run together), tab, MAC address.
struct TAdapterInfo {
  std::string Description;
  std::vector<std::pair<std::string, std::string>> Addresses;  // address, mask
  std::string MAC;
};
std::string AdapterLine(const TAdapterInfo& adapter);
// The first address of the adapter line: the text between its first and second tab, cut before its "/".
std::string AdapterLineFirstAddress(const std::string& line);
// The parts of an adapter line for the "Selected Adapter" group: name, the address part, the MAC.
void SplitAdapterLine(const std::string& line, std::string& name, std::string& addresses, std::string& mac);

// The address the hello is sent from: with one adapter listed that adapter's address (Linux sends a broadcast
// only through the adapter that owns the bound address); with more, the first address of the last line
// holding the saved MAC; else empty (unbound).
std::string HelloBindAddress(const std::vector<std::string>& adapterLines, const std::string& adapterMAC);

// A trace line: the local time as "h:nn  ss:zzz", " - ", the text, "<<". msOfDay counts from local midnight.
std::string TraceLine(int64_t msOfDay, const std::string& text);

}  // namespace norvex
