#include "engine/storage/write_log.h"

#include <algorithm>
#include <iterator>

namespace norvex {

void TNORVEXWriteLog::Record(TNORVEXWrittenBlocks written) {
  size_t blocks = 0;
  for (const auto& list : written.Blocks) blocks += list.size();
  std::lock_guard<std::mutex> guard(FLock);
  std::erase_if(FWrites, [&](const TNORVEXWrittenBlocks& w) { return w.StampBefore == written.StampBefore; });
  if (blocks > kMaxBlocks) return;
  FWrites.push_back(std::move(written));
  while (FWrites.size() > kMaxWrites) FWrites.pop_front();
}

bool TNORVEXWriteLog::Collect(int32_t from, int32_t to, std::array<std::vector<int32_t>, 3>& blocks) const {
  for (auto& list : blocks) list.clear();
  std::lock_guard<std::mutex> guard(FLock);
  int32_t stamp = from;
  // Every step takes another entry: a chain longer than the entries would go round in a loop.
  for (size_t steps = 0; stamp != to; ++steps) {
    if (steps >= FWrites.size()) return false;
    const auto next =
        std::find_if(FWrites.begin(), FWrites.end(), [&](const TNORVEXWrittenBlocks& w) { return w.StampBefore == stamp; });
    if (next == FWrites.end()) return false;
    for (size_t file = 0; file < blocks.size(); ++file) {
      std::vector<int32_t> merged;
      std::set_union(blocks[file].begin(), blocks[file].end(), next->Blocks[file].begin(), next->Blocks[file].end(),
                     std::back_inserter(merged));
      blocks[file] = std::move(merged);
    }
    stamp = next->StampAfter;
  }
  return true;
}

void TNORVEXWriteLog::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FWrites.clear();
}

}  // namespace norvex
