/*
 * Translates between discovery's text lines and their fields. ReplyParsesWhole is the strict check
 * on a raw server reply, while SelectServerLine splits a listed line leniently and
 * ServerDisplayNames builds its labels on that. The adapter functions pack a network adapter into
 * a tab-separated line and take it apart again, which HelloBindAddress uses to pick a local
 * address. Apart from the environment variable read for the default ports, results depend on the
 * arguments alone.
 */
#include "hq/findserver/discovery_lines.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace norvex {

namespace {

// A whole decimal number of at most nine digits, else false.
bool ReadWhole(const std::string& text, int32_t& value) {
  // Nine digits reach at most 999999999, so the int32_t sum below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  int32_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  value = result;
  return true;
}

// The integer a line's port field gives: a whole number, else 0 (such a line never comes from a listed reply).
int32_t PortOf(const std::string& text) {
  int32_t value = 0;
  return ReadWhole(text, value) ? value : 0;
}

// Accepts 1 to 65535 and leaves `port` untouched on failure.
bool ReadPort(const std::string& text, int32_t& port) {
  int32_t value = 0;
  if (!ReadWhole(text, value) || value < 1 || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

// The variable takes the form "main:admin", such as "4000:4001". Both halves must be valid ports:
// "4000:70000" leaves both defaults in place.
TServerPorts DefaultServerPorts() {
  TServerPorts ports;
  const char* seam = std::getenv("CORVESSA_SERVER_PORTS");
  if (seam == nullptr) return ports;
  const std::string text(seam);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return ports;
  // Parsed into a separate object, so a good first port followed by a bad second one never yields
  // a mixed pair.
  TServerPorts read;
  if (ReadPort(text.substr(0, colon), read.MainPort) && ReadPort(text.substr(colon + 1), read.AdminPort))
    return read;
  return ports;
}

// A negative index means no line is selected, and the typed address then serves as both address
// and name with the default ports. An index past the end, or an empty box, gives an untouched
// choice.
TServerChoice SelectServerLine(const std::vector<std::string>& lines, int index, const std::string& addressBox) {
  TServerChoice choice;
  if (index < 0) {
    if (!addressBox.empty()) {
      const TServerPorts ports = DefaultServerPorts();
      choice.Address = addressBox;
      choice.Name = addressBox;
      choice.MainPort = ports.MainPort;
      choice.AdminPort = ports.AdminPort;
      choice.HasName = true;
    }
    return choice;
  }
  if (static_cast<size_t>(index) >= lines.size()) return choice;
  const std::string& line = lines[static_cast<size_t>(index)];
  // Without '=' the search gives npos and the whole line becomes the address.
  choice.Address = line.substr(0, line.find('='));
  const size_t colon = line.find(':');
  const size_t grave = line.find('`');
  const size_t tilde = line.find('~');
  // The separators must come in the order colon, grave, tilde, or the unsigned lengths below would
  // wrap. A line that fails keeps its address but has HasName unset.
  if (colon == std::string::npos || grave == std::string::npos || tilde == std::string::npos || grave < colon ||
      tilde < grave)
    return choice;
  const size_t hash = line.find('#', tilde);
  // For example, "host1=dbsFound:Main`4000~4001#7" gives address "host1", name "Main", ports 4000
  // and 4001, and version "7". Without "#7" the admin port runs to the end of the line.
  choice.HasName = true;
  choice.Name = line.substr(colon + 1, grave - colon - 1);
  choice.MainPort = PortOf(line.substr(grave + 1, tilde - grave - 1));
  if (hash != std::string::npos) {
    choice.AdminPort = PortOf(line.substr(tilde + 1, hash - tilde - 1));
    choice.Version = line.substr(hash + 1);
    choice.HasVersion = true;
  } else {
    choice.AdminPort = PortOf(line.substr(tilde + 1));
  }
  return choice;
}

// Requires a known prefix, a grave, a tilde and two valid ports. The version after '#' is optional
// and its text is not checked, and an empty name passes.
bool ReplyParsesWhole(const std::string& reply) {
  size_t at;
  if (reply.rfind("dbsFound:", 0) == 0) {
    at = 9;
  } else if (reply.rfind("dbsFoundX:", 0) == 0) {
    at = 10;
  } else {
    return false;
  }
  const size_t grave = reply.find('`', at);
  if (grave == std::string::npos) return false;
  // The name must not hold the separators the client splits on.
  const std::string name = reply.substr(at, grave - at);
  if (name.find_first_of("~#=") != std::string::npos) return false;
  const size_t tilde = reply.find('~', grave + 1);
  if (tilde == std::string::npos) return false;
  const size_t hash = reply.find('#', tilde + 1);
  // Scratch for both checks; the parsed numbers are dropped.
  int32_t port = 0;
  if (!ReadPort(reply.substr(grave + 1, tilde - grave - 1), port)) return false;
  const std::string admin =
      hash == std::string::npos ? reply.substr(tilde + 1) : reply.substr(tilde + 1, hash - tilde - 1);
  return ReadPort(admin, port);
}

// Works in two passes, because a label is known to be a duplicate only after all have been
// counted. Two lines named "Main" at "host1" with main ports 4000 and 4100 end in "host1:4000" and
// "host1:4100".
std::vector<std::string> ServerDisplayNames(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  std::map<std::string, int> counts;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TServerChoice choice = SelectServerLine(lines, static_cast<int>(i), std::string());
    names.push_back("\\\\" + choice.Name + "  - " + choice.Address);
    ++counts[names.back()];
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    // The counts are keyed by the labels without a port, so changing one label here does not
    // affect the lookup for its twin.
    if (counts[names[i]] < 2) continue;
    const TServerChoice choice = SelectServerLine(lines, static_cast<int>(i), std::string());
    names[i] += ':';
    names[i] += std::to_string(choice.MainPort);
  }
  return names;
}

std::string AdapterLine(const TAdapterInfo& adapter) {
  std::string line = adapter.Description + "\t";
  for (const auto& [address, mask] : adapter.Addresses) line += address + "/" + mask;
  return line + "\t" + adapter.MAC;
}

// Cuts the middle field at its first '/', which drops the mask and whatever follows; a line
// without a tab gives an empty string.
std::string AdapterLineFirstAddress(const std::string& line) {
  const size_t first = line.find('\t');
  if (first == std::string::npos) return std::string();
  const size_t second = line.find('\t', first + 1);
  const std::string part = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return part.substr(0, part.find('/'));
}

// The outputs are cleared before the early return, so a line with no tab yields its whole text as
// the name and no stale values.
void SplitAdapterLine(const std::string& line, std::string& name, std::string& addresses, std::string& mac) {
  const size_t first = line.find('\t');
  name = line.substr(0, first);
  addresses.clear();
  mac.clear();
  if (first == std::string::npos) return;
  const size_t second = line.find('\t', first + 1);
  addresses = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (second != std::string::npos) mac = line.substr(second + 1);
}

// A sole adapter is used whatever MAC is configured. With several, the search runs from the end,
// so the last line containing the MAC wins; an empty result means nothing was chosen.
std::string HelloBindAddress(const std::vector<std::string>& adapterLines, const std::string& adapterMAC) {
  if (adapterLines.size() == 1) return AdapterLineFirstAddress(adapterLines.front());
  // An empty MAC has to be excluded, since find would match it in the last line.
  if (adapterLines.size() > 1 && !adapterMAC.empty()) {
    for (auto it = adapterLines.rbegin(); it != adapterLines.rend(); ++it)
      if (it->find(adapterMAC) != std::string::npos) return AdapterLineFirstAddress(*it);
  }
  return std::string();
}

// Times of a day or more wrap around to midnight. With 3723004 ms the stamp reads "1:02  03:004":
// hours and minutes, then seconds and milliseconds.
std::string TraceLine(int64_t msOfDay, const std::string& text) {
  char stamp[32];
  const int64_t ms = msOfDay % 86400000;
  std::snprintf(stamp, sizeof(stamp), "%d:%02d  %02d:%03d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return std::string(stamp) + " - " + text + "<<";
}

}  // namespace norvex
