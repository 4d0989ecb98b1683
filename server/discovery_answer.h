#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QUdpSocket;

namespace norvex {

// The server's side of discovery: a UDP socket on the hello port of every local address (or of the loopback
// address only), shared with other servers on the computer (SO_REUSEADDR: each one hears a broadcast hello),
// that answers each hello on the sender's reply port. It runs on the main loop; what it needs of the server comes through the host.
class TDiscoveryListener {
 public:
  struct THost {
    // Writes one line of the server log with the client's address (user word "DISCOVERY").
    std::function<void(const std::string& text, const std::string& address)> Log;
    // Read afresh for each answer. ComputerName raises when the name cannot be had; no answer goes then.
    std::function<std::string()> ComputerName;
    std::function<int32_t()> MainPort;
    std::function<int32_t()> AdminPort;
    std::function<std::string()> Version;
    std::function<bool(const std::string& applicationCode)> IsApplicationRegistered;
    // Where the server listens, read at each Open and each hello: bound to the loopback address only (the
    // server holds its ports there), or bound to every address but answering loopback senders only (its main
    // port listens on a loopback address). Unset: every address, every sender.
    std::function<bool()> BindLoopback;
    std::function<bool()> LoopbackSendersOnly;
  };

  explicit TDiscoveryListener(THost host);
  ~TDiscoveryListener();
  TDiscoveryListener(const TDiscoveryListener&) = delete;
  TDiscoveryListener& operator=(const TDiscoveryListener&) = delete;

  // Opens (again) on the hello port ($CORVESSA_DISCOVERY may replace it); false when it cannot be bound.
  bool Open();
  void Close();
  bool IsOpen() const { return FSocket != nullptr; }

  // Answers one received datagram (its bytes as they came, at most 1,024) from the IPv4 address; the reply,
  // when one is due, goes through send, which answers false on failure.
  void Answer(const std::string& received, const std::string& address,
              const std::function<bool(const std::string& reply)>& send);

 private:
  void DataAvailable();

  THost FHost;
  std::unique_ptr<QUdpSocket> FSocket;
};

// The computer's name; raises "Win32 error %d: %s" when it cannot be had.
std::string GetThisComputerName();

}  // namespace norvex
