/*
 * Runs a server search as a state machine driven by replies, the round timer and user actions.
 * Start leads to FindDataServerNow, which clears the last round's results, listens, sends a hello
 * and arms the timer. ReplyArrived collects lines, and RoundTimerFired starts another round,
 * evaluates the replies or asks to close. FServerIndex links the steps: -1 is no choice yet, -2 an
 * ambiguous default, 0 or more an index into FServerList. The host must supply Transport and
 * Timer, which are used unchecked, while its callbacks may be left empty.
 */
#include "hq/findserver/discovery_search.h"

#include <algorithm>

#include "platform/base/discovery_datagram.h"

namespace norvex {

namespace {

constexpr int kRoundMs = 10000;
// After a "dbsFound" reply the round lasts this long from the latest datagram, so servers that
// answer close together land in one list.
constexpr int kAfterReplyMs = 750;

const char kNotFound1[] = "A Database Server cannot be found on this network.";
const char kNotFound2[] =
    "To correct this problem:\r\n"
    "1. Make sure this computer is connected to a network with a database server\r\n"
    "2. Make sure the database server computer is running\r\n"
    "3. Make sure this computer's firewall is not blocking communication with the database server computer (port "
    "22009, UDP)";
const char kSetupMultiple1[] = "Multiple Database Servers Found.";
const char kSetupMultiple2[] =
    "There is more than one computer running the Database Server. Only one computer can be used as the Database "
    "Server for this program. Select the correct computer below that should be used as your database server.";
const char kMultiple1[] = "Multiple databases for this program found.";
const char kMultiple2[] =
    "There is more than one computer with data for this program. Select the correct computer below that is your "
    "database server. The servers not selected will have their data connection removed. (The data will not be "
    "deleted.)";

}  // namespace

TDiscoverySearch::TDiscoverySearch(THost host, const std::string& appCode, bool setupMode)
    : Host(std::move(host)), FAppCode(appCode), FSetupMode(setupMode) {}

void TDiscoverySearch::Changed() {
  if (Host.Changed) Host.Changed();
}

void TDiscoverySearch::Trace(const std::string& text) {
  FTraceLog.push_back(TraceLine(Host.Clock ? Host.Clock() : 0, text));
}

void TDiscoverySearch::ShowPage(TDiscoveryPage page) {
  View.Page = page;
  // CloseRequested reads this flag: once a page awaits the user it checks for a selected row
  // instead of evaluating the replies. The Searching page leaves the flag as it is.
  if (page != TDiscoveryPage::Searching) FMessageVisible = true;
  View.Opaque = true;
}

void TDiscoverySearch::Start() {
  if (FAdapterLines.size() < 2) {
    FindDataServerNow();
  } else {
    View.SelectAdapterVisible = true;
    if (!FAdapterMAC.empty())
      FindDataServerNow();
    else
      ShowPage(TDiscoveryPage::Adapter);
  }
  Changed();
}

void TDiscoverySearch::FindDataServerNow() {
  Host.Timer->Stop();
  FResponseCount = 0;
  FServerList.clear();
  View.Rows.clear();
  FServerIndex = -1;
  // The old socket goes before a new one is opened, and listening starts before the hello is sent
  // so that a quick reply finds a socket waiting.
  if (FListening) Host.Transport->CloseListen();
  FListening = false;
  const std::string bind = HelloBindAddress(FAdapterLines, FAdapterMAC);
  if (FAdapterLines.size() == 1) FAdapterMAC.clear();
  FListening = Host.Transport->OpenListen(bind.empty() ? "0.0.0.0" : bind);
  FEvaluated = false;
  Trace("Send broadcast");
  ++HellosSent;
  // A failed send is reported but does not end the search: the timer is still started below, and
  // its expiry can lead to another attempt.
  if (!Host.Transport->SendHello(bind, DiscoveryHello(FAppCode))) {
    if (Host.ShowMessage)
      Host.ShowMessage(
          "The server discovery message could not be sent. This computer must be connect to a network to run it in "
          "network mode.\r(" +
          FServerName + ":" + AddressBox + ")");
  }
  Trace("Broadcast sent");
  FInterval = kRoundMs;
  Host.Timer->Start(FInterval);
}

void TDiscoverySearch::ReplyArrived(const std::string& bytes, const std::string& sender) {
  // Both ways out of this method start the timer again, so even a refused datagram restarts the
  // full current interval.
  Host.Timer->Stop();
  // A datagram that fills the receive buffer may have been cut: it is refused, not listed.
  if (bytes.size() >= kDiscoveryReceiveBytes) {
    Host.Timer->Start(FInterval);
    return;
  }
  const std::string& text = bytes;
  ++FResponseCount;
  Trace("Response " + std::to_string(FResponseCount) + ": " + text + "<>" + sender);
  if (text.compare(0, 8, "dbsFound") == 0) {
    // The shorter wait applies even if the reply is not accepted below: an "X" reply outside setup
    // at 2000 ms ends its round at 2750 ms.
    FInterval = kAfterReplyMs;
    const bool accepted = (FSetupMode || text.size() < 9 || text[8] != 'X') && ReplyParsesWhole(text);
    if (accepted) {
      const std::string line = sender + "=" + text;
      // Sender and text are compared together. A repeated reply must not be listed again, as its
      // second match with the default server would turn a valid index into -2.
      if (std::find(FServerList.begin(), FServerList.end(), line) == FServerList.end()) {
        FServerList.push_back(line);
        const int index = static_cast<int>(FServerList.size()) - 1;
        // Two or more lines holding the default server leave the choice to the user (-2), however many follow.
        if (!FDefaultServer.empty() && text.find(FDefaultServer) != std::string::npos)
          FServerIndex = FServerIndex == -1 ? index : -2;
      }
    }
  }
  Host.Timer->Start(FInterval);
}

void TDiscoverySearch::RoundTimerFired() {
  Host.Timer->Stop();
  if (FServerIndex == -1 && AddressBox.empty() && FServerList.empty()) {
    if (FListening) Host.Transport->CloseListen();
    FListening = false;
    // Starting from 0, the meter gains 10 per round, so hellos go out at 0, 10 and so on up to
    // 100, eleven in all; the next expiry finds 110 and evaluates instead.
    if (View.Meter + 10 > 100) {
      EvaluateReplies();
    } else {
      View.Meter += 10;
      ShowPage(TDiscoveryPage::Searching);
      FindDataServerNow();
    }
    Changed();
    return;
  }
  // The order of the tests matters: with a default already chosen, EvaluateReplies is skipped here
  // and left to CloseRequested, which runs it if no message page was shown. A false result keeps
  // the window open for the user.
  if (FServerList.empty() || FServerIndex >= 0 || EvaluateReplies()) {
    Changed();
    RequestClose();
    return;
  }
  Changed();
}

bool TDiscoverySearch::EvaluateReplies() {
  Trace("No more responses");
  Trace("");
  // The log is not cleared between rounds, so what is saved covers the search from its first
  // hello.
  if (Host.SaveTrace) Host.SaveTrace(FTraceLog);
  bool result = false;
  if (FServerList.size() == 1) {
    FServerIndex = 0;
    FEvaluated = true;
    return true;
  }
  if (FServerList.size() >= 2) {
    View.AddressPanelVisible = false;
    View.ListVisible = true;
    View.ConnectVisible = true;
    View.Caption = "Select Data Server";
    ShowPage(TDiscoveryPage::ServerList);
    // Rows keep the order of FServerList, which lets a clicked row number serve directly as
    // FServerIndex.
    View.Rows = ServerDisplayNames(FServerList);
    if (FServerIndex >= 0) {
      FEvaluated = true;
      return true;
    }
    View.Message1 = FSetupMode ? kSetupMultiple1 : kMultiple1;
    View.Message2 = FSetupMode ? kSetupMultiple2 : kMultiple2;
  } else {
    ShowPage(TDiscoveryPage::ServerList);
    View.Message1 = kNotFound1;
    View.Message2 = kNotFound2;
    View.ListVisible = false;
    View.ConnectVisible = false;
  }
  FMessageVisible = true;
  Changed();
  return result;
}

void TDiscoverySearch::ClickRow(int row) {
  if (row < 0 || row >= static_cast<int>(View.Rows.size())) return;
  FServerIndex = row;
  Changed();
}

void TDiscoverySearch::DoubleClickRow(int row) {
  if (row < 0 || row >= static_cast<int>(View.Rows.size())) return;
  FServerIndex = row;
  RequestClose();
}

void TDiscoverySearch::ConnectClicked() { RequestClose(); }

void TDiscoverySearch::AbortClicked() {
  FAbort = true;
  RequestClose();
}

void TDiscoverySearch::SearchAgain() {
  FMessageVisible = false;
  // With nothing listed, chosen or typed, the call below acts like an expired round: the meter
  // goes from 0 to 10 and a new hello is sent.
  View.Meter = 0;
  RoundTimerFired();
}

void TDiscoverySearch::StopSearching() {
  // A full meter steers the same path to the evaluation, since 100 + 10 exceeds 100.
  View.Meter = 100;
  RoundTimerFired();
}

void TDiscoverySearch::SelectAdapterClicked() {
  ShowPage(TDiscoveryPage::Adapter);
  Changed();
}

void TDiscoverySearch::SelectAdapter(int row) {
  if (row < 0 || row >= static_cast<int>(FAdapterLines.size())) return;
  SplitAdapterLine(FAdapterLines[static_cast<size_t>(row)], View.AdapterName, View.AdapterAddresses, View.AdapterMAC);
  // The next FindDataServerNow finds its bind address through this MAC.
  FAdapterMAC = View.AdapterMAC;
  View.ContinueEnabled = true;
  Changed();
}

void TDiscoverySearch::ContinueClicked() {
  // SelectAdapter sets this flag for a valid row, so Continue sends no hello before an adapter is
  // picked.
  if (!View.ContinueEnabled) return;
  View.Opaque = false;
  FindDataServerNow();
  Changed();
}

void TDiscoverySearch::ToggleAddressPanel() {
  View.AddressPanelVisible = !View.AddressPanelVisible;
  View.ConnectVisible = View.AddressPanelVisible;
  Changed();
}

void TDiscoverySearch::ToggleCheckBoxes() {
  View.CheckBoxesVisible = !View.CheckBoxesVisible;
  Changed();
}

bool TDiscoverySearch::CloseRequested() {
  // Listening ends even if the request is then refused; FindDataServerNow opens the socket again.
  if (FListening) Host.Transport->CloseListen();
  FListening = false;
  // An abort needs neither a selected server nor an evaluation.
  if (!FAbort) {
    if (FMessageVisible) {
      if (!View.Rows.empty() && FServerIndex < 0) {
        if (Host.ShowWarning) Host.ShowWarning("A computer (database server) must be selected to continue.");
        return false;
      }
    } else if (!FEvaluated && !EvaluateReplies()) {
      // A round whose replies were evaluated with success closes without a second evaluation (and trace).
      return false;
    }
  }
  return true;
}

void TDiscoverySearch::RequestClose() {
  if (Closed || !CloseRequested()) return;
  // Set before the callback, so a further RequestClose made from within CloseWindow returns at
  // once.
  Closed = true;
  Host.Timer->Stop();
  if (Host.CloseWindow) Host.CloseWindow();
}

std::string TDiscoverySearch::Select(int index) {
  const TServerChoice choice = SelectServerLine(FServerList, index, AddressBox);
  // A line without a name leaves the earlier fields untouched, and one without a version leaves
  // FServerVersion; the address is returned either way.
  if (choice.HasName) {
    FServerName = choice.Name;
    FMainPort = choice.MainPort;
    FAdminPort = choice.AdminPort;
    if (choice.HasVersion) FServerVersion = choice.Version;
  }
  return choice.Address;
}

}  // namespace norvex
