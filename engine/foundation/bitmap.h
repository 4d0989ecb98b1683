#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/base_object.h"

namespace norvex {

// A dense set of the numbers 1 .. BitCount(), one bit each in 32-bit words: number n lives in word (n - 1) / 32
// at bit (n - 1) % 32, least significant bit first. Bits of the last word above the bit count are always 0.
// Handle tables keep their used numbers in one, and every node of a sparse bitmap holds one of 256 bits.
// Not thread-safe: its owner serialises access.
class TNORVEXBitmap : public TNORVEXBaseObject {
 public:
  TNORVEXBitmap() = default;

  int32_t BitCount() const { return FBitCount; }
  // Growing adds clear numbers; shrinking drops the numbers above n. Negative counts act as 0.
  void SetBitCount(int32_t n);

  // No range check: callers keep 1 <= n <= BitCount().
  bool BitSet(int32_t n) const { return (FBitmap[Word(n)] >> Bit(n)) & 1u; }
  void SetBit(int32_t n) { FBitmap[Word(n)] |= 1u << Bit(n); }
  void ClearBit(int32_t n) { FBitmap[Word(n)] &= ~(1u << Bit(n)); }

  int32_t TotalBitsSet() const;
  // True when no number is set.
  bool None() const;

  // The smallest set (clear) number above n, n from 0, not above BitCount(); false with n unchanged when none.
  bool NextBitSet(int32_t& n) const;
  bool NextBitClear(int32_t& n) const;

  // Walks the set numbers above n upwards while count is below maximum: each one found raises count by 1 and
  // becomes n. True when count reached the maximum or at least one number was found; false when none was.
  bool NextBitsSet(int32_t& n, int32_t& count, int32_t maximum) const;

  // The largest set (clear) number below n; false with n unchanged when n <= 1 or none. A start above
  // BitCount() + 1 acts as BitCount() + 1: the numbers above the range are neither set nor clear.
  bool PriorBitSet(int32_t& n) const;
  bool PriorBitClear(int32_t& n) const;

  // As NextBitsSet, walking downwards below n.
  bool PriorBitsSet(int32_t& n, int32_t& count, int32_t maximum) const;

  // Word by word with the other bitmap over this one's range; words the other lacks count as clear.
  void AndBits(const TNORVEXBitmap& other);
  void OrBits(const TNORVEXBitmap& other);
  void XorBits(const TNORVEXBitmap& other);
  // Complement of 1 .. BitCount().
  void NotBits();
  void ClearBits();
  void SetBits();
  // Takes the other's bit count and bits.
  void Assign(const TNORVEXBitmap& other);

 private:
  static int32_t Word(int32_t n) { return (n - 1) >> 5; }
  static int32_t Bit(int32_t n) { return (n - 1) & 31; }
  uint32_t OtherWord(const TNORVEXBitmap& other, int32_t i) const {
    return i < other.FWordCount ? other.FBitmap[i] : 0;
  }
  // Mask of the used bits of the last word.
  uint32_t EdgeMask() const { return FEdgeBitCount == 0 ? 0xFFFFFFFFu : (1u << FEdgeBitCount) - 1; }
  void ClearEdge();

  std::vector<uint32_t> FBitmap;  // FCapacity words allocated, FWordCount in use
  int32_t FWordCount = 0;         // bit count rounded up to 32, divided by 32
  int32_t FCapacity = 0;          // FWordCount rounded up to 8 words (256 bits)
  int32_t FBitCount = 0;
  int32_t FAllocatedBitCount = 0;  // bit count rounded up to 32
  int32_t FEdgeBitCount = 0;       // bits used in the last word, 0 when it is full
};

}  // namespace norvex
