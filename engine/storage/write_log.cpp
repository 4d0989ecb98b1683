#include "engine/storage/write_log.h"

#include <algorithm>

namespace norvex {

namespace {

size_t BlockCount(const TNORVEXWrittenBlocks& written) {
  size_t blocks = 0;
  for (const auto& list : written.Blocks) blocks += list.size();
  return blocks;
}

}  // namespace

void TNORVEXWriteLog::Record(TNORVEXWrittenBlocks written) {
  const size_t blocks = BlockCount(written);
  std::lock_guard<std::mutex> guard(FLock);
  std::erase_if(FWrites, [&](const TNORVEXWrittenBlocks& w) {
    if (w.StampBefore != written.StampBefore) return false;
    FKeptBlocks -= BlockCount(w);
    return true;
  });
  if (blocks > kMaxBlocks) return;
  FKeptBlocks += blocks;
  FWrites.push_back(std::move(written));
  while (FWrites.size() > kMaxWrites || FKeptBlocks > kMaxKeptBlocks) {
    FKeptBlocks -= BlockCount(FWrites.front());
    FWrites.pop_front();
  }
}

size_t TNORVEXWriteLog::Find(int32_t stampBefore, size_t hint) const {
  const size_t count = FWrites.size();
  for (size_t i = 0; i < count; ++i) {
    const size_t at = (hint + i) % count;
    if (FWrites[at].StampBefore == stampBefore) return at;
  }
  return count;
}

bool TNORVEXWriteLog::Collect(int32_t from, int32_t to, std::array<std::vector<int32_t>, 3>& blocks) const {
  for (auto& list : blocks) list.clear();
  std::lock_guard<std::mutex> guard(FLock);
  int32_t stamp = from;
  // A write usually moves the stamp by one and the chain ends at the latest write: its first entry is looked
  // for that many entries before the end first, not from the oldest of hundreds.
  const int64_t span = int64_t{to} - from;
  const size_t count = FWrites.size();
  size_t hint = span > 0 && span <= static_cast<int64_t>(count) ? count - static_cast<size_t>(span) : 0;
  // Every step takes another entry: a chain longer than the entries would go round in a loop.
  for (size_t steps = 0; stamp != to; ++steps) {
    if (steps >= FWrites.size()) return false;
    const size_t at = Find(stamp, hint);
    if (at == FWrites.size()) return false;
    const TNORVEXWrittenBlocks& next = FWrites[at];
    for (size_t file = 0; file < blocks.size(); ++file)
      blocks[file].insert(blocks[file].end(), next.Blocks[file].begin(), next.Blocks[file].end());
    stamp = next.StampAfter;
    hint = at + 1;
  }
  for (auto& list : blocks) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return true;
}

void TNORVEXWriteLog::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FWrites.clear();
  FKeptBlocks = 0;
}

}  // namespace norvex
