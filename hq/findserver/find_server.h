#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hq/findserver/discovery_search.h"

namespace norvex {

class TNORVEXSession;

// The secrets of the sessions discovery opens and whether they are encrypted. The defaults are the product's
// own; a program backs them with its settings store. None of them reaches the trace, a message or an error
// text.
struct TDiscoverySecrets {
  // The password of the application's own user (code + " User"), the server's "Application User Password".
  std::string ApplicationUserPassword = "grobuck";
  // The password of the server user "SUser" (setup, unregistration, the update check), the server's "Server
  // User Password".
  std::string ServerUserPassword = "grobuck";
  std::string TransportPassword = "qelmax7395";
  bool Encrypt = true;
};
using TDiscoverySecretsProvider = std::function<TDiscoverySecrets()>;
// Installs the provider (an empty one restores the defaults).
void SetDiscoverySecretsProvider(TDiscoverySecretsProvider provider);
TDiscoverySecrets DiscoverySecrets();

// Calls a server procedure on an active session with one string parameter "Code"; raises on failure.
using TRemoteProcedureCall =
    std::function<void(TNORVEXSession& session, const std::string& procedure, const std::string& code)>;
// Replaces the call (an empty one restores CallWithCode).
void SetRemoteProcedureCall(TRemoteProcedureCall call);
void CallWithCode(TNORVEXSession& session, const std::string& procedure, const std::string& code);

// Removes the application's registration on the server at the address and main port (server procedure
// "UnRegApp" on a session "UnRegAppSession" of its own); raises on failure.
void UnregisterApplication(const std::string& address, int32_t mainPort, const std::string& appCode);

// Everything a discovery run reaches outside itself; the defaults are the real ones.
struct TFindServerSeams {
  std::string Folder;  // the per-user data folder; empty: GetAppdataPath()
  std::function<std::vector<std::string>()> Adapters;
  std::function<std::string()> LocalComputerName;
  std::function<int64_t()> Clock;  // milliseconds since local midnight
  // Shows the window modally for the search until it closes. It fills the search's transport, timer,
  // CloseWindow and Changed, starts it, and returns when the search has closed.
  std::function<void(TDiscoverySearch& search)> RunModal;
  std::function<void(const std::string&)> ShowMessage;
  std::function<void(const std::string&)> ShowWarning;
  std::function<bool(const std::string&)> AskYesNo;
  std::function<void(const std::string& address, int32_t mainPort, const std::string& appCode)> Unregister;
};
TFindServerSeams DefaultFindServerSeams();

// The computer's name as discovery compares it: the operating system's name (at most 15 characters) followed
// directly by $CLIENTNAME when that is set. Raises "Win32 error %d: %s" when the name cannot be had.
std::string GetLocalComputerName();

// One line per adapter that is up, not loopback and has an IPv4 address; on failure the system's error text.
void GetNetworkAdapterInfo(std::vector<std::string>& lines);

// The adapters discovery offers: none when $CORVESSA_DISCOVERY is set (the hello then goes out at once from an
// unbound socket), else GetNetworkAdapterInfo.
std::vector<std::string> DiscoveryAdapters();

struct TExecuteResult {
  std::string ServerName;
  std::string Version;
  int32_t MainPort = 0;
  int32_t AdminPort = 0;
  std::string Address;  // empty: nothing chosen
};

// Finds the server: saved settings, a search when needed, the user's choice; saves the settings, asks when the
// choice is not the expected server, and removes the application's registration on the other listed servers.
TExecuteResult Execute(const std::string& appCode, bool setupMode, const std::string& serverName,
                       const TFindServerSeams& seams);

// Finds the server and opens the session to it; false with the reason in message.
bool ConnectToServer(const std::string& appCode, bool setupMode, std::string& serverName, TNORVEXSession& session,
                     bool& isLocal, std::string& message, const TFindServerSeams& seams);
bool ConnectToServer(const std::string& appCode, bool setupMode, std::string& serverName, TNORVEXSession& session,
                     bool& isLocal, std::string& message);

// The question asked when the chosen server is not the expected one.
std::string UnexpectedServerQuestion(const std::string& expected, const std::string& chosen);

// True when the server name is this computer: the local name, a name beginning with "127", or "LocalHost".
bool IsLocalServerName(const std::string& serverName, const std::string& localComputerName);

}  // namespace norvex
