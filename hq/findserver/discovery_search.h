#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hq/findserver/discovery_lines.h"

namespace norvex {

// The datagram side of a search. Replies come back through TDiscoverySearch::ReplyArrived.
class IDiscoveryTransport {
 public:
  virtual ~IDiscoveryTransport() = default;
  // Opens the reply socket on the local address ("0.0.0.0": every address) and the reply port.
  virtual bool OpenListen(const std::string& localAddress) = 0;
  virtual void CloseListen() = 0;
  // Sends the hello from a socket bound to the address (empty: unbound); false when it could not be sent.
  virtual bool SendHello(const std::string& bindAddress, const std::string& hello) = 0;
};

// The round timer: one shot, restarted by Start; its expiry calls TDiscoverySearch::RoundTimerFired.
class IRoundTimer {
 public:
  virtual ~IRoundTimer() = default;
  virtual void Start(int intervalMs) = 0;
  virtual void Stop() = 0;
};

enum class TDiscoveryPage { None, Searching, ServerList, Adapter };

// What the discovery window shows; the window mirrors it after every change.
struct TDiscoveryView {
  TDiscoveryPage Page = TDiscoveryPage::None;
  bool Opaque = false;
  std::string Caption = "Data Server Discovery";
  std::string Message1 = "A Database Server cannot be found on this network.";
  std::string Message2;
  int Meter = 0;
  std::vector<std::string> Rows;  // lbServers, one row per line of the server list
  bool ListVisible = true;
  bool ConnectVisible = false;
  bool AddressPanelVisible = false;
  bool SelectAdapterVisible = false;
  bool CheckBoxesVisible = false;
  bool ContinueEnabled = false;
  std::string AdapterName, AdapterAddresses, AdapterMAC;
};

// One search for servers, free of widgets: rounds of hellos, the replies, the evaluation and the user's
// actions. Time comes from the clock (milliseconds since local midnight, for the trace) and the round timer.
class TDiscoverySearch {
 public:
  struct THost {
    IDiscoveryTransport* Transport = nullptr;
    IRoundTimer* Timer = nullptr;
    std::function<int64_t()> Clock;
    // The window closes (the modal loop ends).
    std::function<void()> CloseWindow;
    // A plain message; a warning.
    std::function<void(const std::string&)> ShowMessage;
    std::function<void(const std::string&)> ShowWarning;
    // The trace list was replaced in full (written to the trace file).
    std::function<void(const std::vector<std::string>&)> SaveTrace;
    std::function<void()> Changed;
  };

  TDiscoverySearch(THost host, const std::string& appCode, bool setupMode);

  THost Host;

  // State, as named by the window's fields.
  std::string FAppCode;
  bool FSetupMode = false;
  std::vector<std::string> FServerList;
  int FServerIndex = -1;
  std::string FServerName, FServerVersion;
  int32_t FMainPort = 0, FAdminPort = 0;
  std::string FDefaultServer;
  std::string FLastServerName;
  bool FClearAppRegistries = false;
  std::string FAdapterMAC;
  bool FAbort = false;
  bool FMessageVisible = false;
  int FResponseCount = 0;
  std::vector<std::string> FTraceLog;
  std::vector<std::string> FAdapterLines;  // lbAdapters
  std::string AddressBox;                 // edComputerIP
  bool DoNotClear = false, SaveAsDefault = false;  // the two check boxes
  TDiscoveryView View;
  int HellosSent = 0;
  bool Closed = false;

  // Starts the search once the window is set up: sends the hello, or shows the adapter page when several
  // adapters are listed and none was saved.
  void Start();
  // One round: a new hello.
  void FindDataServerNow();
  void ReplyArrived(const std::string& bytes, const std::string& sender);
  void RoundTimerFired();
  bool EvaluateReplies();

  // User actions.
  void ClickRow(int row);
  void DoubleClickRow(int row);
  void ConnectClicked();
  void AbortClicked();
  void SearchAgain();
  void StopSearching();
  void SelectAdapterClicked();
  void SelectAdapter(int row);
  void ContinueClicked();
  void ToggleAddressPanel();
  void ToggleCheckBoxes();
  // A close request (the window's close button or a close above); true when the window may close.
  bool CloseRequested();

  // Loads line i's (or the address box's, for i < 0) name, ports and version into the window's fields and
  // gives its address.
  std::string Select(int index);

 private:
  void Trace(const std::string& text);
  void ShowPage(TDiscoveryPage page);
  void Changed();
  void RequestClose();

  bool FListening = false;
  int FInterval = 10000;
  bool FEvaluated = false;  // the replies of this round were evaluated with success
};

}  // namespace norvex
