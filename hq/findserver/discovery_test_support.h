#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hq/findserver/discovery_search.h"

namespace norvex {
namespace test {

// A transport that records what the search does; replies are handed to the search by the test.
class FakeTransport : public IDiscoveryTransport {
 public:
  struct THello {
    int64_t At;
    std::string Bind;
    std::string Text;
  };
  bool OpenListen(const std::string& localAddress) override {
    ListenAddresses.push_back(localAddress);
    Listening = true;
    return true;
  }
  void CloseListen() override { Listening = false; }
  bool SendHello(const std::string& bindAddress, const std::string& hello) override {
    Hellos.push_back({Now ? *Now : 0, bindAddress, hello});
    return SendWorks;
  }

  const int64_t* Now = nullptr;
  bool SendWorks = true;
  bool Listening = false;
  std::vector<std::string> ListenAddresses;
  std::vector<THello> Hellos;
};

// A clock and a one-shot round timer that fires when the clock passes its due time.
class FakeClock : public IRoundTimer {
 public:
  void Start(int intervalMs) override {
    Due = Now + intervalMs;
    Running = true;
  }
  void Stop() override { Running = false; }

  // Moves the clock on by ms, firing the timer each time it falls due on the way.
  void Advance(int64_t ms, TDiscoverySearch& search) {
    const int64_t end = Now + ms;
    while (Running && Due <= end && !search.Closed) {
      Now = Due;
      Running = false;
      search.RoundTimerFired();
    }
    Now = end;
  }

  int64_t Now = 0;
  int64_t Due = 0;
  bool Running = false;
};

// A search wired to the fakes, with everything it shows recorded.
struct SearchRig {
  FakeTransport Transport;
  FakeClock Clock;
  std::vector<std::string> Messages, Warnings;
  std::vector<std::string> SavedTrace;
  int Closes = 0;

  TDiscoverySearch::THost Host() {
    Transport.Now = &Clock.Now;
    TDiscoverySearch::THost host;
    host.Transport = &Transport;
    host.Timer = &Clock;
    host.Clock = [this] { return Clock.Now; };
    host.CloseWindow = [this] { ++Closes; };
    host.ShowMessage = [this](const std::string& text) { Messages.push_back(text); };
    host.ShowWarning = [this](const std::string& text) { Warnings.push_back(text); };
    host.SaveTrace = [this](const std::vector<std::string>& lines) { SavedTrace = lines; };
    return host;
  }
};

}  // namespace test
}  // namespace norvex
