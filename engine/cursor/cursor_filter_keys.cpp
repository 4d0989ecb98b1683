#include <algorithm>

#include "engine/cursor/cursor.h"

namespace norvex {

void TNORVEXCursor::FreeFilterKeys() {
  // A filter activated again (or the next one on the same cursor) rebuilds its keys in the same buffers.
  constexpr size_t kSpareKeys = 256;
  while (!FFilterKeys.empty()) {
    if (FSpareFilterKeys.size() < kSpareKeys) FSpareFilterKeys.push_back(std::move(FFilterKeys.back()));
    FFilterKeys.pop_back();
  }
  FFilterKeySlots.clear();
}

std::vector<uint8_t> TNORVEXCursor::NewFilterKey() {
  if (FSpareFilterKeys.empty()) return std::vector<uint8_t>(NORVEX_KEY_BUFFER_SIZE, 0);
  std::vector<uint8_t> key = std::move(FSpareFilterKeys.back());
  FSpareFilterKeys.pop_back();
  key.assign(NORVEX_KEY_BUFFER_SIZE, 0);
  return key;
}

bool TNORVEXCursor::SearchFilterKeys(const uint8_t* key, int32_t& index) const {
  const TNORVEXFilterKey wanted{this, key};
  auto compare = [this](const std::vector<uint8_t>& held, const TNORVEXFilterKey& other) {
    return CompareFilterKeys({this, held.data()}, other);
  };
  const auto at = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), wanted,
                                   [&](const std::vector<uint8_t>& held, const TNORVEXFilterKey& other) {
                                     return compare(held, other) < 0;
                                   });
  index = static_cast<int32_t>(at - FFilterKeys.begin());
  return at != FFilterKeys.end() && compare(*at, wanted) == 0;
}

}  // namespace norvex
