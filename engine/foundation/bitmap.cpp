#include "engine/foundation/bitmap.h"

#include <algorithm>

namespace norvex {

namespace {

// The bits set in a word, worked out in place: a build for any x86-64 processor turns __builtin_popcount into a
// library call per word, which dominated counting a large bitmap.
inline int32_t BitsSetIn(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int32_t>((x * 0x01010101u) >> 24);
}

}  // namespace

void TNORVEXBitmap::SetBitCount(int32_t n) {
  if (n < 0) n = 0;
  FBitCount = n;
  FEdgeBitCount = n & 31;
  FAllocatedBitCount = static_cast<int32_t>((static_cast<int64_t>(n) + 31) / 32 * 32);
  int32_t words = static_cast<int32_t>((static_cast<int64_t>(n) + 31) / 32);
  // Words dropped by a shrink are zeroed so that a later growth finds them clear.
  for (int32_t i = words; i < FWordCount; ++i) FBitmap[i] = 0;
  FWordCount = words;
  FCapacity = (words + 7) / 8 * 8;
  FBitmap.resize(static_cast<size_t>(FCapacity), 0);
  ClearEdge();
}

void TNORVEXBitmap::ClearEdge() {
  if (FEdgeBitCount != 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

int32_t TNORVEXBitmap::TotalBitsSet() const {
  int32_t total = 0;
  for (int32_t i = 0; i < FWordCount; ++i) total += BitsSetIn(FBitmap[i]);
  return total;
}

bool TNORVEXBitmap::None() const {
  // The words are ORed whole, without a branch per word: a node's bitmap is 8 of them.
  uint32_t any = 0;
  for (int32_t i = 0; i < FWordCount; ++i) any |= FBitmap[i];
  return any == 0;
}

bool TNORVEXBitmap::NextBitSet(int32_t& n) const {
  if (n < 0) n = 0;  // an unsigned start would be the same
  if (n >= FBitCount) return false;
  int32_t i = n >> 5;  // word of number n + 1
  uint32_t word = FBitmap[i] & (0xFFFFFFFFu << (n & 31));
  while (word == 0) {
    if (++i >= FWordCount) return false;
    word = FBitmap[i];
  }
  n = i * 32 + __builtin_ctz(word) + 1;  // bits above the count are 0, so n <= FBitCount
  return true;
}

bool TNORVEXBitmap::NextBitClear(int32_t& n) const {
  int32_t start = n < 0 ? 0 : n;
  if (start >= FBitCount) return false;
  int32_t i = start >> 5;
  uint32_t word = ~FBitmap[i] & (0xFFFFFFFFu << (start & 31));
  while (word == 0) {
    if (++i >= FWordCount) return false;
    word = ~FBitmap[i];
  }
  int32_t found = i * 32 + __builtin_ctz(word) + 1;
  if (found > FBitCount) return false;  // the clear bits above the count are not numbers
  n = found;
  return true;
}

bool TNORVEXBitmap::NextBitsSet(int32_t& n, int32_t& count, int32_t maximum) const {
  bool found = false;
  while (count < maximum) {
    if (!NextBitSet(n)) return found;
    found = true;
    ++count;
  }
  return true;
}

bool TNORVEXBitmap::PriorBitSet(int32_t& n) const {
  int32_t start = std::min<int64_t>(n, static_cast<int64_t>(FBitCount) + 1);
  if (start <= 1) return false;
  // Search numbers 1 .. start - 1: bit index start - 2 and below.
  int32_t top = start - 2;
  int32_t i = top >> 5;
  uint32_t word = FBitmap[i] & (0xFFFFFFFFu >> (31 - (top & 31)));
  while (word == 0) {
    if (--i < 0) return false;
    word = FBitmap[i];
  }
  n = i * 32 + (31 - __builtin_clz(word)) + 1;
  return true;
}

bool TNORVEXBitmap::PriorBitClear(int32_t& n) const {
  int32_t start = std::min<int64_t>(n, static_cast<int64_t>(FBitCount) + 1);
  if (start <= 1) return false;
  int32_t top = start - 2;
  int32_t i = top >> 5;
  uint32_t word = ~FBitmap[i] & (0xFFFFFFFFu >> (31 - (top & 31)));
  while (word == 0) {
    if (--i < 0) return false;
    word = ~FBitmap[i];
  }
  n = i * 32 + (31 - __builtin_clz(word)) + 1;
  return true;
}

bool TNORVEXBitmap::PriorBitsSet(int32_t& n, int32_t& count, int32_t maximum) const {
  bool found = false;
  while (count < maximum) {
    if (!PriorBitSet(n)) return found;
    found = true;
    ++count;
  }
  return true;
}

void TNORVEXBitmap::AndBits(const TNORVEXBitmap& other) {
  for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] &= OtherWord(other, i);
}

void TNORVEXBitmap::OrBits(const TNORVEXBitmap& other) {
  for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] |= OtherWord(other, i);
  ClearEdge();
}

void TNORVEXBitmap::XorBits(const TNORVEXBitmap& other) {
  for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] ^= OtherWord(other, i);
  ClearEdge();
}

void TNORVEXBitmap::NotBits() {
  for (int32_t i = 0; i < FWordCount; ++i) FBitmap[i] = ~FBitmap[i];
  ClearEdge();
}

void TNORVEXBitmap::ClearBits() { std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, 0u); }

void TNORVEXBitmap::SetBits() {
  std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, 0xFFFFFFFFu);
  ClearEdge();
}

void TNORVEXBitmap::Assign(const TNORVEXBitmap& other) {
  if (&other == this) return;
  SetBitCount(other.FBitCount);
  std::copy(other.FBitmap.begin(), other.FBitmap.begin() + other.FWordCount, FBitmap.begin());
}

}  // namespace norvex
