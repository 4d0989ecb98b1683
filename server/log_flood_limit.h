#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/engine_callbacks.h"

namespace norvex {

// Holds back the log records a peer can cause without logging in: a refused connection, login or
// reconnection. Per peer address, the first kLoggedPerWindow refusals of a window of kWindowMs are logged and
// the rest only counted; once the window has ended, one record tells how many were held back. Times are
// milliseconds of a monotonic clock. Not thread-safe: the log serialises its use.
class TLogFloodLimit {
 public:
  static constexpr uint32_t kLoggedPerWindow = 10;
  static constexpr uint64_t kWindowMs = 60000;
  // Peers followed at once; refusals of further peers share one count under an empty address.
  static constexpr size_t kMaxPeers = 1024;

  // The peer address of a refusal record (a warning of a refused connection, login or reconnection from a
  // peer), or empty for any other record.
  static std::string RefusingPeer(const TNORVEXLogRecord& record);

  // Counts a refusal of the peer at now: true when it is logged, false when it is held back. The caller takes
  // the ended windows (TakeEnded) first, so that a new window starts once the old one has been told.
  bool Admit(const std::string& peer, uint64_t now);

  // The peers whose window has ended by now (every peer with all), each with the refusals held back in it
  // when there were any; those windows are forgotten.
  std::vector<std::pair<std::string, uint32_t>> TakeEnded(uint64_t now, bool all = false);

 private:
  struct TWindow {
    uint64_t Start = 0;
    uint32_t Logged = 0;
    uint32_t HeldBack = 0;
  };
  std::map<std::string, TWindow> FWindows;
};

}  // namespace norvex
