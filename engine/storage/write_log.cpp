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

size_t TNORVEXWriteLog::FindFirst(int32_t from, int32_t to) const {
  // Most chains end at the latest write: their first entry is the one, looking back from the newest, where
  // the stamps reach `from`. Stamps move by one or several a write, so the look goes back entry by entry.
  const size_t count = FWrites.size();
  if (count > 0 && FWrites.back().StampAfter == to) {
    for (size_t i = count; i-- > 0;) {
      if (FWrites[i].StampBefore == from) return i;
    }
  }
  return Find(from, 0);
}

bool TNORVEXWriteLog::Collect(int32_t from, int32_t to, std::array<std::vector<int32_t>, 3>& blocks) const {
  for (auto& list : blocks) list.clear();
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The chain's entries first, then their blocks in one go per file.
    std::vector<const TNORVEXWrittenBlocks*> chain;
    int32_t stamp = from;
    size_t hint = 0;
    // Every step takes another entry: a chain longer than the entries would go round in a loop.
    while (stamp != to) {
      if (chain.size() >= FWrites.size()) return false;
      const size_t at = chain.empty() ? FindFirst(from, to) : Find(stamp, hint);
      if (at == FWrites.size()) return false;
      chain.push_back(&FWrites[at]);
      stamp = FWrites[at].StampAfter;
      hint = at + 1;
    }
    for (size_t file = 0; file < blocks.size(); ++file) {
      size_t size = 0;
      for (const TNORVEXWrittenBlocks* written : chain) size += written->Blocks[file].size();
      blocks[file].reserve(size);
      for (const TNORVEXWrittenBlocks* written : chain)
        blocks[file].insert(blocks[file].end(), written->Blocks[file].begin(), written->Blocks[file].end());
    }
  }
  // Sorted outside the lock: the writers recording their blocks need not wait for it.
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
