#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvex {

class TNORVEXBuffer;

// The cached buffers of a file by block number, for the lookup a cache hit makes: one hashed slot, most often
// the first one probed, so that a hit in a cache of a million buffers costs about one memory access before the
// buffer itself. Open addressing with linear probing over a power-of-two table kept at most half full; a
// removal shifts the probe chain back, so no slot is ever a tombstone. Ordered searches are not its business
// (the buffer list's bitmap answers them). Not thread-safe.
class TNORVEXBufferNumberTable {
 public:
  TNORVEXBufferNumberTable() = default;
  TNORVEXBufferNumberTable(const TNORVEXBufferNumberTable&) = delete;
  TNORVEXBufferNumberTable& operator=(const TNORVEXBufferNumberTable&) = delete;

  int32_t Count() const { return FCount; }
  // The buffer filed under `number`, or null.
  TNORVEXBuffer* Find(int32_t number) const {
    if (FCount == 0) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & FMask) {
      const TSlot& s = FSlots[i];
      if (s.Buffer == nullptr) return nullptr;
      if (s.Number == number) return s.Buffer;
    }
  }
  // Files the buffer under `number`, which no buffer in the table has. May raise when growing fails; the
  // table is then as it was.
  void Insert(int32_t number, TNORVEXBuffer* buffer);
  // Takes `number` out; nothing happens when it is not filed.
  void Remove(int32_t number);
  // Forgets every number and gives the slots back.
  void Clear();

 private:
  static constexpr uint32_t kRun = 16;
  static constexpr size_t kMinSlots = 64;

  struct TSlot {
    int32_t Number = 0;
    TNORVEXBuffer* Buffer = nullptr;  // null: the slot is empty
  };

  size_t Home(int32_t number) const {
    // Runs of kRun consecutive numbers keep consecutive slots, so that the neighbours a read-ahead looks up
    // share cache lines; the runs themselves are spread by Fibonacci hashing, whose top bits are the
    // well-mixed ones.
    const uint32_t n = static_cast<uint32_t>(number);
    const uint64_t run = (static_cast<uint64_t>(n / kRun) * 0x9E3779B97F4A7C15ull) >> FShift;
    return static_cast<size_t>(run * kRun + n % kRun) & FMask;
  }
  void Rehash(size_t slots);

  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  int FShift = 64;
  int32_t FCount = 0;
};

}  // namespace norvex
