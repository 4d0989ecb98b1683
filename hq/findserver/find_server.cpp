/*
 * Takes a program from an application code to an open session on a database server.
 * ConnectToServer runs Execute, which loads the saved settings into a search, shows the window
 * when no address is known yet, and returns the chosen address and ports; ConnectToServer then
 * fills in the session and activates it. The window, the questions and the clock are reached
 * through TFindServerSeams, so a caller can replace them. The secrets provider and the procedure
 * call are shared by the whole process, and a change to either applies from the next session on.
 */
#include "hq/findserver/find_server.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/time.h>

#include <QNetworkInterface>

#include "engine/components/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/os_errors.h"
#include "hq/findserver/discovery_settings.h"
#include "hq/findserver/discovery_window.h"
#include "hq/findserver/server_trust.h"
#include "platform/base/program_paths.h"

namespace norvex {

namespace {

// Guards the two function objects below. Readers copy one under the lock and call the copy after
// releasing it, so a provider or call may use the setters itself without a deadlock.
std::mutex gSeamsMutex;
TDiscoverySecretsProvider gSecretsProvider;
TRemoteProcedureCall gProcedureCall;

// At 13:05:02.250 this gives ((13 * 60 + 5) * 60 + 2) * 1000 + 250 = 47102250. The value starts
// again from 0 at local midnight and follows changes of the system clock.
int64_t LocalMsOfDay() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  return ((static_cast<int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + now.tv_usec / 1000;
}

std::string UpperCase(std::string text) {
  // Plain char can be negative for bytes above 127, and std::toupper is undefined for such values,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void SetDiscoverySecretsProvider(TDiscoverySecretsProvider provider) {
  std::lock_guard<std::mutex> lock(gSeamsMutex);
  gSecretsProvider = std::move(provider);
}

TDiscoverySecrets DiscoverySecrets() {
  TDiscoverySecretsProvider provider;
  {
    std::lock_guard<std::mutex> lock(gSeamsMutex);
    provider = gSecretsProvider;
  }
  return provider ? provider() : TDiscoverySecrets();
}

void SetRemoteProcedureCall(TRemoteProcedureCall call) {
  std::lock_guard<std::mutex> lock(gSeamsMutex);
  gProcedureCall = std::move(call);
}

// The server procedure with one string parameter "Code" in the session's remote parameters.
void CallWithCode(TNORVEXSession& session, const std::string& procedure, const std::string& code) {
  // Parameters left from an earlier call on the same session would otherwise be sent along with
  // Code.
  session.RemoteParams().Clear();
  session.RemoteParams().CreateParam(ftString, "Code")->SetAsString(code);
  session.CallRemoteProcedure(procedure);
}

void UnregisterApplication(const std::string& address, int32_t mainPort, const std::string& appCode) {
  TRemoteProcedureCall call;
  {
    std::lock_guard<std::mutex> lock(gSeamsMutex);
    call = gProcedureCall;
  }
  if (!call) call = CallWithCode;
  const TDiscoverySecrets secrets = DiscoverySecrets();
  // The unique_ptr destroys the session even when activation or the call throws and the
  // SetActive(false) at the end is skipped.
  auto session = std::make_unique<TNORVEXSession>(nullptr);
  session->SetSessionType(stRemote);
  session->SetRemoteAddress(address);
  session->SetRemotePort(mainPort);
  session->SetRemoteEncryption(secrets.Encrypt);
  session->SetRemoteEncryptionPassword(secrets.TransportPassword);
  session->SetRemoteUser("SUser");
  session->SetRemotePassword(secrets.ServerUserPassword);
  session->SetRemotePing(false);
  session->SetSessionName("UnRegAppSession");
  // The procedure needs an open session, so activation comes after all connection settings and
  // before the call.
  session->SetActive(true);
  call(*session, "UnRegApp", appCode);
  session->SetActive(false);
}

std::string GetLocalComputerName() {
  // An error code left by an earlier system call would otherwise be reported as the reason for an
  // empty name.
  OSSetLastError(0);
  std::string name = OSGetComputerName();
  if (name.empty()) {
    const int32_t error = OSLastError();
    char text[512];
    std::snprintf(text, sizeof(text), "Win32 error %d: %s", error, OSErrorMessage(error).c_str());
    throw Exception(text);
  }
  const char* client = std::getenv("CLIENTNAME");
  // Joined without a separator: "PC1" with CLIENTNAME "DESK" becomes "PC1DESK".
  if (client != nullptr) name += client;
  return name;
}

void GetNetworkAdapterInfo(std::vector<std::string>& lines) {
  lines.clear();
  for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces()) {
    const auto flags = adapter.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)) continue;
    TAdapterInfo info;
    const QString description = adapter.humanReadableName().isEmpty() ? adapter.name() : adapter.humanReadableName();
    info.Description = description.toStdString();
    info.MAC = adapter.hardwareAddress().toStdString();
    for (const QNetworkAddressEntry& entry : adapter.addressEntries()) {
      if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
      info.Addresses.emplace_back(entry.ip().toString().toStdString(), entry.netmask().toString().toStdString());
    }
    // An adapter with only IPv6 addresses ends up here with an empty list and gives no line.
    if (info.Addresses.empty()) continue;
    lines.push_back(AdapterLine(info));
  }
}

std::vector<std::string> DiscoveryAdapters() {
  std::vector<std::string> lines;
  // Only the presence of the variable counts; its value is not looked at, so an empty one also
  // gives no adapters.
  if (std::getenv("CORVESSA_DISCOVERY") != nullptr) return lines;
  GetNetworkAdapterInfo(lines);
  return lines;
}

bool IsLocalServerName(const std::string& serverName, const std::string& localComputerName) {
  return serverName == localComputerName || serverName.rfind("127", 0) == 0 || serverName == "LocalHost";
}

std::string UnexpectedServerQuestion(const std::string& expected, const std::string& chosen) {
  return "Normally this application should connect to server \"" + expected +
         "\" which is not found\n(or was not selected). A new server called \"" + chosen +
         "\" is found (or was selected).\n\nIF you have changed the data server and this is expected then select "
         "\"Yes\". If this is not expected then answer \"No\".\r\n\r\nDo you want to connect to the new server?";
}

TFindServerSeams DefaultFindServerSeams() {
  TFindServerSeams seams;
  seams.Adapters = [] { return DiscoveryAdapters(); };
  seams.LocalComputerName = [] { return GetLocalComputerName(); };
  seams.Clock = [] { return LocalMsOfDay(); };
  seams.Unregister = [](const std::string& address, int32_t port, const std::string& code) {
    UnregisterApplication(address, port, code);
  };
  // RunModal, ShowMessage, ShowWarning and AskYesNo are still empty here. Execute tests the other
  // three before use or passes them on, but calls RunModal untested, so seams built by hand must
  // supply it whenever a search can be needed.
  InstallDiscoveryWindow(seams);
  return seams;
}

TExecuteResult Execute(const std::string& appCode, bool setupMode, const std::string& serverName,
                       const TFindServerSeams& seams) {
  const std::string folder = seams.Folder.empty() ? GetAppdataPath() : seams.Folder;
  // Trust is set up before any session opens, both for the unregistering sessions below and for
  // the one ConnectToServer opens afterwards.
  TrustServersFrom(folder, appCode);
  TDiscoverySearch::THost host;
  host.Clock = seams.Clock;
  host.ShowMessage = seams.ShowMessage;
  host.ShowWarning = seams.ShowWarning;
  host.SaveTrace = [folder](const std::vector<std::string>& lines) { SaveDiscoveryTrace(folder, lines); };
  TDiscoverySearch search(host, appCode, setupMode);
  search.FServerVersion.clear();

  const std::string localName = seams.LocalComputerName ? seams.LocalComputerName() : std::string();
  const TDiscoverySettings settings = LoadDiscoverySettings(folder, search, localName);
  if (settings.LocalServer == 1) {
    search.AddressBox = "127.0.0.1";
    search.FServerName = "LocalHost";
  }
  // No row is chosen yet. When the address is already known this stays -1, and Select is then
  // called without a row.
  search.FServerIndex = -1;
  // Catches the name from the caller as well as one loaded from the settings, which the
  // LocalServer switch above does not cover.
  if (serverName == "LocalHost" || search.FServerName == "LocalHost") {
    search.AddressBox = "127.0.0.1";
    search.FServerName = "LocalHost";
  }

  if (search.AddressBox.empty()) {
    // Adapter lines that are already in the search are kept; the system is asked only when there
    // are none.
    if (search.FAdapterLines.empty() && seams.Adapters) search.FAdapterLines = seams.Adapters();
    seams.RunModal(search);
  }

  TExecuteResult result;
  if (search.FAbort) return result;
  // The result is filled before the unregistering loop, because Select changes the search's server
  // name and main port for each row it visits.
  result.Address = search.Select(search.FServerIndex);
  result.MainPort = search.FMainPort;
  result.AdminPort = search.FAdminPort;
  result.Version = search.FServerVersion;
  result.ServerName = search.FServerName;
  // Setup mode ends here: no question, no saved settings, no unregistration.
  if (setupMode) return result;

  // The choice is asked about before anything is saved: a server the user declines does not become the last
  // one, so the next start asks again.
  const std::string expected = !search.FDefaultServer.empty() ? search.FDefaultServer : search.FLastServerName;
  // The default server goes before the last one: with default "ALPHA", last "BETA" and choice
  // "BETA", the user is asked. Without AskYesNo the answer counts as No.
  if (!expected.empty() && expected != search.FServerName) {
    if (!seams.AskYesNo || !seams.AskYesNo(UnexpectedServerQuestion(expected, search.FServerName)))
      search.FAbort = true;
  }
  if (search.FAbort) {
    // Only the address is cleared, which is what ConnectToServer tests; the name and ports of the
    // declined server stay in the result.
    result.Address.clear();
    return result;
  }
  SaveDiscoverySettings(folder, search);
  if (expected.empty()) return result;

  const int chosen = search.FServerIndex;
  // Other servers are touched only when the list had several rows and one of them was picked.
  if (search.FMessageVisible && search.View.Rows.size() > 1 && chosen >= 0) {
    for (int i = 0; i < static_cast<int>(search.FServerList.size()); ++i) {
      if (i == chosen) continue;
      const std::string address = search.Select(i);
      if (UpperCase(search.FServerName) == "TOVDATA" || !search.FClearAppRegistries || address.empty()) continue;
      // A failure on one server becomes a warning, so the remaining servers are still visited and
      // the connection goes ahead.
      try {
        seams.Unregister(address, search.FMainPort, appCode);
      } catch (const std::exception& error) {
        if (seams.ShowWarning) seams.ShowWarning(error.what());
      }
    }
  }
  return result;
}

bool ConnectToServer(const std::string& appCode, bool setupMode, std::string& serverName, TNORVEXSession& session,
                     bool& isLocal, std::string& message, const TFindServerSeams& seams) {
  // Closes a session that may still be open from an earlier connection before its settings are
  // replaced.
  session.SetActive(false);
  message.clear();
  try {
    const TExecuteResult found = Execute(appCode, setupMode, serverName, seams);
    // The caller's name is overwritten even when no address was chosen; only an exception from
    // Execute leaves it as it was.
    serverName = found.ServerName;
    if (found.Address.empty()) {
      message = "No Data Servers were selected.";
      return false;
    }
    isLocal = IsLocalServerName(serverName, seams.LocalComputerName ? seams.LocalComputerName() : std::string());
    const TDiscoverySecrets secrets = DiscoverySecrets();
    session.SetRemoteAddress(found.Address);
    session.SetRemoteEncryption(secrets.Encrypt);
    session.SetRemoteEncryptionPassword(secrets.TransportPassword);
    // For code "ZUL" the user is "ZUL User", or "SUser" in setup mode; the password has to be
    // switched together with the user.
    session.SetRemoteUser(setupMode ? "SUser" : appCode + " User");
    session.SetRemotePassword(setupMode ? secrets.ServerUserPassword : secrets.ApplicationUserPassword);
    session.SetSessionType(stRemote);
    session.SetRemotePing(true);
    session.SetRemotePort(found.MainPort);
    // A name the caller has given the session is kept.
    if (session.SessionName().empty()) session.SetSessionName("AppSession");
    session.SetKeepConnections(true);
    session.SetActive(true);
    message = "Connected to " + serverName;
    return true;
  } catch (const std::exception& error) {
    message = error.what();
    return false;
  }
}

bool ConnectToServer(const std::string& appCode, bool setupMode, std::string& serverName, TNORVEXSession& session,
                     bool& isLocal, std::string& message) {
  return ConnectToServer(appCode, setupMode, serverName, session, isLocal, message, DefaultFindServerSeams());
}

}  // namespace norvex
