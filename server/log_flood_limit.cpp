/*
 * Picks out refusal records by peer and limits how many are logged in a time window. RefusingPeer
 * gives the key for Admit, which opens a window at a peer's first refusal; TakeEnded removes
 * finished windows and hands back their held-back counts.
 */
#include "server/log_flood_limit.h"

#include "engine/storage/server_log.h"

namespace norvex {

std::string TLogFloodLimit::RefusingPeer(const TNORVEXLogRecord& record) {
  // Category and event type sit at offsets 8 and 9: other records are passed without reading the rest.
  if (record.Bytes[8] != lcWarning) return {};
  switch (record.Bytes[9]) {
    case leNoSession:
    case leAddressBlock:
    case leMaxConnect:
    case leInvalidLogin:
    case leLoginDenied:
    case leEncryptionMismatch:
    case leVersionMismatch:
      return ReadLogRecord(record).ClientAddress;
    default:
      return {};
  }
}

bool TLogFloodLimit::Admit(const std::string& peer, uint64_t now) {
  auto found = FWindows.find(peer);
  if (found == FWindows.end()) {
    const std::string key = FWindows.size() < kMaxPeers ? peer : std::string();
    // With the shared empty key, try_emplace keeps an existing window and its counts instead of
    // resetting them.
    found = FWindows.try_emplace(key, TWindow{now, 0, 0}).first;
  }
  TWindow& window = found->second;
  if (window.Logged < kLoggedPerWindow) {
    ++window.Logged;
    return true;
  }
  ++window.HeldBack;
  return false;
}

std::vector<std::pair<std::string, uint32_t>> TLogFloodLimit::TakeEnded(uint64_t now, bool all) {
  std::vector<std::pair<std::string, uint32_t>> ended;
  for (auto at = FWindows.begin(); at != FWindows.end();) {
    // A window started at 5000 stays at 64999 and ends at 65000.
    if (!all && now - at->second.Start < kWindowMs) {
      ++at;
      continue;
    }
    // Twelve refusals report 2; ten or fewer report nothing.
    if (at->second.HeldBack > 0) ended.emplace_back(at->first, at->second.HeldBack);
    at = FWindows.erase(at);
  }
  return ended;
}

}  // namespace norvex
