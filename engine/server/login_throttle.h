#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace norvex {

// Slows down password guessing per client address: after FreeFailures failed logins in a row from one address,
// the reply to each further failure from it waits twice as long as the one before, from FirstWait up to
// MaxWait. A successful login from the address, or Forget without a failure, starts it afresh. Successful
// logins are never slowed (many tills may share one address).
//
// Threads: every operation may be called from any thread.
class TNORVEXLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr int32_t DefaultFreeFailures = 5;
  static constexpr std::chrono::milliseconds FirstWait{1000};
  static constexpr std::chrono::milliseconds MaxWait{30000};
  static constexpr std::chrono::minutes Forget{15};
  // Addresses kept before the forgotten ones are cleared out.
  static constexpr size_t PruneAbove = 4096;

  // A failed login from the address at the time: how long its reply is to wait.
  std::chrono::milliseconds Failure(const std::string& address, TClock::time_point now = TClock::now());
  // A successful login from the address.
  void Success(const std::string& address);
  // Failed logins in a row from one address that are answered at once; set before the server listens.
  void SetFreeFailures(int32_t count) { FFreeFailures = count; }

 private:
  struct TEntry {
    int32_t Failures = 0;
    std::chrono::milliseconds LastWait{0};
    TClock::time_point LastFailure;
  };
  std::atomic<int32_t> FFreeFailures{DefaultFreeFailures};
  std::mutex FLock;
  std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace norvex
