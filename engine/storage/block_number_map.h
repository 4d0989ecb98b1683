#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvex {

// Block numbers to the cache's buffers: an open-addressed table with linear probing, for the lookups of a cache
// whose block numbers spread far beyond its size (a walk in an order the slots do not follow). It holds a pointer
// per number and owns nothing. Its room stays within a few entries per number held: it grows when three quarters
// are taken and shrinks when under an eighth are. Not thread-safe: its owner serialises access.
template <typename TValue>
class TNORVEXBlockNumberMap {
 public:
  size_t Count() const { return FCount; }

  // The value filed under `number`, or null.
  TValue* Find(int32_t number) const {
    if (FCount == 0) return nullptr;
    for (size_t at = Home(number);; at = (at + 1) & FMask) {
      const TEntry& e = FEntries[at];
      if (e.Value == nullptr) return nullptr;
      if (e.Number == number) return e.Value;
    }
  }

  // Files `value` (not null) under `number`, replacing what was filed there. When it fails (no memory for more
  // room), the table is as it was.
  void Insert(int32_t number, TValue* value) {
    if ((FCount + 1) * 4 > FEntries.size() * 3) Rehash(std::max<size_t>(FEntries.size() * 2, kMinEntries));
    for (size_t at = Home(number);; at = (at + 1) & FMask) {
      TEntry& e = FEntries[at];
      if (e.Value == nullptr) {
        e = TEntry{number, value};
        ++FCount;
        return;
      }
      if (e.Number == number) {
        e.Value = value;
        return;
      }
    }
  }

  // Takes `number` out, when it is there.
  void Erase(int32_t number) {
    if (FCount == 0) return;
    size_t at = Home(number);
    for (;; at = (at + 1) & FMask) {
      if (FEntries[at].Value == nullptr) return;
      if (FEntries[at].Number == number) break;
    }
    // Backward shift: each later entry of the probe sequence that may move into the gap does, so that no probe
    // meets an empty entry before the number it looks for.
    size_t gap = at;
    for (size_t next = (gap + 1) & FMask; FEntries[next].Value != nullptr; next = (next + 1) & FMask) {
      const size_t home = Home(FEntries[next].Number);
      // The entry stays when its home lies cyclically after the gap and up to its own place.
      const bool stays = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
      if (stays) continue;
      FEntries[gap] = FEntries[next];
      gap = next;
    }
    FEntries[gap] = TEntry{};
    --FCount;
    if (FEntries.size() > kMinEntries && FCount * 8 < FEntries.size()) {
      try {
        Rehash(FEntries.size() / 2);
      } catch (...) {
        // Shrinking is only thrift: a table that could not be made smaller stays as it is, whole.
      }
    }
  }

  void Clear() {
    FEntries.clear();
    FEntries.shrink_to_fit();
    FMask = 0;
    FCount = 0;
  }

 private:
  struct TEntry {
    int32_t Number = 0;
    TValue* Value = nullptr;  // null: the entry is empty
  };
  static constexpr size_t kMinEntries = 64;

  size_t Home(int32_t number) const {
    // Fibonacci hashing: neighbouring numbers land far apart, so runs of consecutive blocks do not cluster.
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(number)) * 0x9E3779B97F4A7C15ull) >> 32) &
           FMask;
  }

  // The new room is made before anything moves: a failed allocation leaves the table as it was.
  void Rehash(size_t size) {
    std::vector<TEntry> old(size);
    old.swap(FEntries);
    FMask = size - 1;
    FCount = 0;
    for (const TEntry& e : old)
      if (e.Value != nullptr) Insert(e.Number, e.Value);
  }

  std::vector<TEntry> FEntries;  // a power of two in size
  size_t FMask = 0;
  size_t FCount = 0;
};

// The block numbers (1 .. INT32_MAX) a cache holds, in order: a bitmap of 4,096 numbers per leaf under a table of
// leaves and a summary bit per leaf that holds any. Adding and removing cost a few word operations; the
// searches skip empty leaves through the summary. A leaf emptied stays for reuse: the table costs a bit per
// number up to the highest ever held, allocated as leaves are first used. Not thread-safe: its owner serialises
// access.
class TNORVEXBlockNumberSet {
 public:
  // Adds `number` (1 .. INT32_MAX). When it fails (no memory), the set is as it was.
  void Add(int32_t number) {
    const auto leafAt = static_cast<size_t>(number) >> kLeafShift;
    if (leafAt >= FLeaves.size()) {
      // The summary first: once the table is longer, the summary must already cover it.
      FSummary.resize((leafAt >> 6) + 1, 0);
      FLeaves.resize(leafAt + 1);
    }
    std::unique_ptr<TLeaf>& leaf = FLeaves[leafAt];
    if (!leaf) leaf = std::make_unique<TLeaf>();
    const auto bit = static_cast<size_t>(number) & kLeafMask;
    leaf->Words[bit >> 6] |= uint64_t{1} << (bit & 63);
    FSummary[leafAt >> 6] |= uint64_t{1} << (leafAt & 63);
  }

  // Removes `number` when it is there.
  void Remove(int32_t number) {
    const auto leafAt = static_cast<size_t>(number) >> kLeafShift;
    if (number < 0 || leafAt >= FLeaves.size() || !FLeaves[leafAt]) return;
    TLeaf& leaf = *FLeaves[leafAt];
    const auto bit = static_cast<size_t>(number) & kLeafMask;
    leaf.Words[bit >> 6] &= ~(uint64_t{1} << (bit & 63));
    if (leaf.Words[bit >> 6] != 0) return;
    for (const uint64_t w : leaf.Words)
      if (w != 0) return;
    FSummary[leafAt >> 6] &= ~(uint64_t{1} << (leafAt & 63));
  }

  // The smallest number above `number` (Next(0): the smallest), or 0 when there is none.
  int32_t Next(int32_t number) const {
    if (number < 0) number = 0;
    if (number == INT32_MAX) return 0;
    size_t from = static_cast<size_t>(number) + 1;
    size_t leafAt = from >> kLeafShift;
    if (leafAt < FLeaves.size() && FLeaves[leafAt]) {
      if (const int64_t found = NextInLeaf(*FLeaves[leafAt], from & kLeafMask); found >= 0)
        return static_cast<int32_t>((leafAt << kLeafShift) + static_cast<size_t>(found));
    }
    // The next leaf that holds any.
    for (size_t at = leafAt + 1; at < FLeaves.size();) {
      const uint64_t word = FSummary[at >> 6] >> (at & 63);
      if (word == 0) {
        at = ((at >> 6) + 1) << 6;
        continue;
      }
      at += static_cast<size_t>(std::countr_zero(word));
      if (at >= FLeaves.size()) break;
      const int64_t found = NextInLeaf(*FLeaves[at], 0);
      return static_cast<int32_t>((at << kLeafShift) + static_cast<size_t>(found));
    }
    return 0;
  }

  // The largest number below `number`, or 0 when there is none.
  int32_t Prior(int32_t number) const {
    if (number <= 1) return 0;
    const size_t below = static_cast<size_t>(number) - 1;
    size_t leafAt = below >> kLeafShift;
    if (leafAt >= FLeaves.size()) {
      leafAt = FLeaves.size();
    } else if (FLeaves[leafAt]) {
      if (const int64_t found = PriorInLeaf(*FLeaves[leafAt], below & kLeafMask); found >= 0)
        return found == 0 && leafAt == 0 ? 0 : static_cast<int32_t>((leafAt << kLeafShift) + static_cast<size_t>(found));
    }
    // The prior leaf that holds any.
    for (size_t at = leafAt; at-- > 0;) {
      const uint64_t word = FSummary[at >> 6] << (63 - (at & 63));
      if (word == 0) {
        at = (at >> 6) << 6;  // the loop's decrement moves to the word below
        continue;
      }
      at -= static_cast<size_t>(std::countl_zero(word));
      const int64_t found = PriorInLeaf(*FLeaves[at], kLeafMask);
      return found == 0 && at == 0 ? 0 : static_cast<int32_t>((at << kLeafShift) + static_cast<size_t>(found));
    }
    return 0;
  }

  void Clear() {
    FLeaves.clear();
    FLeaves.shrink_to_fit();
    FSummary.clear();
    FSummary.shrink_to_fit();
  }

 private:
  static constexpr size_t kLeafShift = 12;
  static constexpr size_t kLeafMask = (size_t{1} << kLeafShift) - 1;
  struct TLeaf {
    std::array<uint64_t, (size_t{1} << kLeafShift) / 64> Words{};
  };

  // The first set bit at or above `bit` in the leaf, or -1.
  static int64_t NextInLeaf(const TLeaf& leaf, size_t bit) {
    size_t w = bit >> 6;
    uint64_t word = leaf.Words[w] & (~uint64_t{0} << (bit & 63));
    for (;;) {
      if (word != 0) return static_cast<int64_t>((w << 6) + static_cast<size_t>(std::countr_zero(word)));
      if (++w == leaf.Words.size()) return -1;
      word = leaf.Words[w];
    }
  }

  // The last set bit at or below `bit` in the leaf, or -1.
  static int64_t PriorInLeaf(const TLeaf& leaf, size_t bit) {
    size_t w = bit >> 6;
    uint64_t word = leaf.Words[w] & (~uint64_t{0} >> (63 - (bit & 63)));
    for (;;) {
      if (word != 0) return static_cast<int64_t>((w << 6) + 63 - static_cast<size_t>(std::countl_zero(word)));
      if (w-- == 0) return -1;
      word = leaf.Words[w];
    }
  }

  std::vector<std::unique_ptr<TLeaf>> FLeaves;  // leaf i: numbers i x 4,096 .. i x 4,096 + 4,095
  std::vector<uint64_t> FSummary;               // bit i: leaf i holds a number
};

}  // namespace norvex
