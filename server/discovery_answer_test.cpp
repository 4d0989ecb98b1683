/*
 * Feeds single datagrams to Answer and compares the reply and the log lines with those expected.
 * Open is never called, so no port or network is needed: the host callbacks supply the name,
 * ports, version and registry, and a lambda stands for the socket's sending. Each case builds its
 * own host and listener, so nothing carries over from one to the next.
 */
#include "server/discovery_answer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace norvex {
namespace {

// The answer to one datagram with the server's side given by the test: the registry, the computer name and
// whether the reply can be sent.
TEST(DiscoveryAnswer, RegistryNameAndSendFailures) {
  struct Case {
    const char* name;
    std::string received;
    bool nameFails;
    bool sendFails;
    // Holds the text handed to send, so it is filled in even where sending fails.
    std::string reply;  // empty: nothing sent
    std::vector<std::string> lines;
  };
  const std::string m = "Helloooo skelder";
  const std::vector<std::string> head = {"Received UPD Message", "Received \"Find Server\" Message"};
  // Puts the two lines logged for every accepted hello before the case's own lines.
  const auto with = [&head](std::vector<std::string> tail) {
    std::vector<std::string> lines = head;
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
  };
  const Case cases[] = {
      {"registered code", m + ":ZUL", false, false, "dbsFound:STORESRV`22007~22008#1.0.0.17",
       with({"Client wants: ZUL", "Sent reply: dbsFound:STORESRV`22007~22008#1.0.0.17"})},
      {"registered code compared on 10 characters", m + ":ZULZULZULZxx", false, false,
       "dbsFound:STORESRV`22007~22008#1.0.0.17",
       with({"Client wants: ZULZULZULZ", "Sent reply: dbsFound:STORESRV`22007~22008#1.0.0.17"})},
      {"unregistered code", m + ":ABC", false, false, "dbsFoundX:STORESRV`22007~22008#1.0.0.17",
       with({"Client wants: ABC", "Sent reply: dbsFoundX:STORESRV`22007~22008#1.0.0.17"})},
      {"send fails", m, false, true, "dbsFoundX:STORESRV`22007~22008#1.0.0.17",
       with({"Client wants: All servers", "Sent reply: dbsFoundX:STORESRV`22007~22008#1.0.0.17",
             "Could not reply to client: All servers"})},
      {"computer name fails", m + ":ZUL", true, false, "", head},
      {"not a hello", "Hello", false, false, "",
       {"Received UPD Message", "UPD message is not a \"Find Server\" hello"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    TDiscoveryListener::THost host;
    host.Log = [&lines](const std::string& text, const std::string& address) {
      EXPECT_EQ(address, "10.1.2.3");
      lines.push_back(text);
    };
    host.ComputerName = [&c]() -> std::string {
      if (c.nameFails) throw std::runtime_error("Win32 error 1: no name");
      return "STORESRV";
    };
    host.MainPort = [] { return 22007; };
    host.AdminPort = [] { return 22008; };
    host.Version = [] { return std::string("1.0.0.17"); };
    // Knows the 10-character code but not the 12-character "ZULZULZULZxx", so that case gets
    // dbsFound only if the code is cut before the lookup.
    host.IsApplicationRegistered = [](const std::string& code) { return code == "ZUL" || code == "ZULZULZULZ"; };
    TDiscoveryListener listener(host);
    std::string sent;
    const auto send = [&](const std::string& reply) {
      // Kept before the result is returned, so a failed send still shows what was tried.
      sent = reply;
      return !c.sendFails;
    };
    // The exception must reach the caller, with no reply sent and no line logged after the first
    // two.
    if (c.nameFails) {
      EXPECT_THROW(listener.Answer(c.received, "10.1.2.3", send), std::runtime_error);
    } else {
      listener.Answer(c.received, "10.1.2.3", send);
    }
    EXPECT_EQ(sent, c.reply);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace norvex
