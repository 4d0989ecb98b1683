/*
 * Only computes the wait and leaves the delaying to the caller; one mutex guards the per-address
 * entries that both operations change.
 */
#include "engine/server/login_throttle.h"

#include <algorithm>

namespace norvex {

std::chrono::milliseconds TNORVEXLoginThrottle::Failure(const std::string& address, TClock::time_point now) {
  std::lock_guard<std::mutex> held(FLock);
  if (FEntries.size() > PruneAbove) {
    for (auto it = FEntries.begin(); it != FEntries.end();)
      it = now - it->second.LastFailure >= Forget ? FEntries.erase(it) : std::next(it);
  }
  TEntry& entry = FEntries[address];
  // Pruning runs only above PruneAbove entries, so a forgotten entry can still turn up here and
  // must restart from zero.
  if (entry.Failures > 0 && now - entry.LastFailure >= Forget) entry = TEntry();
  entry.LastFailure = now;
  if (++entry.Failures <= FFreeFailures) return std::chrono::milliseconds(0);
  // Doubling 16 s gives 32 s, which the cap cuts to 30 s.
  entry.LastWait = entry.LastWait.count() == 0 ? FirstWait : std::min(entry.LastWait * 2, MaxWait);
  return entry.LastWait;
}

void TNORVEXLoginThrottle::Success(const std::string& address) {
  std::lock_guard<std::mutex> held(FLock);
  FEntries.erase(address);
}

}  // namespace norvex
