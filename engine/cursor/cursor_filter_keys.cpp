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
  // A held key is only ever read as far as the index's key size: it takes no more room than that.
  const size_t size = std::max<size_t>(FKeySize, 1);
  if (FSpareFilterKeys.empty()) return std::vector<uint8_t>(size, 0);
  std::vector<uint8_t> key = std::move(FSpareFilterKeys.back());
  FSpareFilterKeys.pop_back();
  key.assign(size, 0);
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
