/*
 * Checks the dense bitmap in two ways: hand-worked cases for the last word's edge and for the
 * searches, and long random runs compared with a plain model built on a std::set. In a run each
 * mutation is applied to both the bitmap and the model, and searches start both sides from the
 * same number, so results, positions and counts must agree. A second bitmap with its own model
 * supplies the operand for the word-wise operations and for Assign. Full contents are compared at
 * intervals and once more at the end.
 */
#include "engine/foundation/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace norvex {
namespace {

// A count of 40 uses one full word and 8 bits of a second, so whole-word operations would touch 24
// bits that are not numbers unless the edge is cleared.
TEST(Bitmap, EdgeOfTheLastWord) {
  TNORVEXBitmap b;
  b.SetBitCount(40);
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 40);
  int32_t n = 0;
  EXPECT_FALSE(b.NextBitClear(n));  // never 41
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 0);
  // Back to 1 .. 40 all set, so the XOR below turns each of them off and any bit left over could
  // only come from above the count.
  b.NotBits();
  TNORVEXBitmap full;
  full.SetBitCount(64);
  full.SetBits();
  b.XorBits(full);  // bits 41 .. 64 of the other do not leak in
  EXPECT_EQ(b.TotalBitsSet(), 0);
  b.OrBits(full);
  EXPECT_EQ(b.TotalBitsSet(), 40);
  b.SetBitCount(64);  // growing shows the bits above 40 were 0
  EXPECT_EQ(b.TotalBitsSet(), 40);
  b.SetBitCount(33);  // shrinking clears the bits above 33 in the last word
  b.SetBitCount(64);
  EXPECT_EQ(b.TotalBitsSet(), 33);
}

TEST(Bitmap, SearchesAndCountedWalks) {
  TNORVEXBitmap b;
  b.SetBitCount(20);
  b.SetBit(1);
  b.SetBit(5);
  int32_t n = 0;
  ASSERT_TRUE(b.NextBitSet(n));
  EXPECT_EQ(n, 1);
  ASSERT_TRUE(b.NextBitSet(n));
  EXPECT_EQ(n, 5);
  EXPECT_FALSE(b.NextBitSet(n));
  // A failed search leaves n where it was, which lets a caller keep its last hit.
  EXPECT_EQ(n, 5);
  n = 6;
  ASSERT_TRUE(b.PriorBitSet(n));
  EXPECT_EQ(n, 5);
  ASSERT_TRUE(b.PriorBitSet(n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(b.PriorBitSet(n));

  b.ClearBits();
  for (int32_t v : {3, 7, 9}) b.SetBit(v);
  n = 0;
  int32_t count = 0;
  EXPECT_TRUE(b.NextBitsSet(n, count, 2));
  EXPECT_EQ(n, 7);
  EXPECT_EQ(count, 2);
  n = 0;
  count = 0;
  EXPECT_TRUE(b.NextBitsSet(n, count, 5));  // ran out after finding some: still true for the dense bitmap
  EXPECT_EQ(n, 9);
  EXPECT_EQ(count, 3);
  // n stays at 9 from the walk before, so this one starts above the last set number.
  count = 0;
  EXPECT_FALSE(b.NextBitsSet(n, count, 5));  // none above 9
  EXPECT_EQ(count, 0);
}

// The dense contract, written out over a std::set.
struct DenseModel {
  std::set<int32_t> bits;
  int32_t count = 0;

  // upper_bound gives the first member strictly above n, so n itself is not found again.
  bool NextSet(int32_t& n) const {
    auto it = bits.upper_bound(n);
    if (n >= count || it == bits.end()) return false;
    n = *it;
    return true;
  }
  bool NextClear(int32_t& n) const {
    for (int32_t m = std::max(n, 0) + 1; m <= count; ++m) {
      if (!bits.count(m)) {
        n = m;
        return true;
      }
    }
    return false;
  }
  bool PriorSet(int32_t& n) const {
    // Clamping to count + 1 makes a far start behave as one just past the end: with count 20, a
    // start of 60 searches from 20 down.
    int32_t start = std::min(n, count + 1);
    auto it = bits.lower_bound(start);
    if (start <= 1 || it == bits.begin()) return false;
    n = *--it;
    return true;
  }
  bool PriorClear(int32_t& n) const {
    for (int32_t m = std::min(n, count + 1) - 1; m >= 1; --m) {
      if (!bits.count(m)) {
        n = m;
        return true;
      }
    }
    return false;
  }
  template <typename Step>
  static bool Walk(int32_t& n, int32_t& c, int32_t maximum, Step step) {
    // c continues from the caller's value, and a maximum already reached gives true without a
    // step, even on an empty set.
    bool found = false;
    while (c < maximum) {
      if (!step(n)) return found;
      found = true;
      ++c;
    }
    return true;
  }
  void Resize(int32_t n) {
    count = n;
    bits.erase(bits.upper_bound(n), bits.end());
  }
};

// Returns void because the fatal gtest assertions need it. Numbers are probed only up to the
// count, as BitSet does no range check.
void ExpectSame(const TNORVEXBitmap& b, const DenseModel& m) {
  ASSERT_EQ(b.BitCount(), m.count);
  ASSERT_EQ(b.TotalBitsSet(), static_cast<int32_t>(m.bits.size()));
  for (int32_t v = 1; v <= m.count; ++v) ASSERT_EQ(b.BitSet(v), m.bits.count(v) == 1) << v;
}

void RandomRun(uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  TNORVEXBitmap b, other;
  DenseModel m, mo;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    int op = static_cast<int>(rng() % 20);
    // Gives 0 .. limit inclusive; a limit of -1 would make the divisor 0, hence the count test
    // before a number is picked below.
    auto pick = [&](int32_t limit) { return static_cast<int32_t>(rng() % (static_cast<uint32_t>(limit) + 1)); };
    // An op of 0 that fails the one-in-ten draw falls through to the next branch and sets a bit
    // instead.
    if (op == 0 && rng() % 10 == 0) {
      int32_t n = pick(rng() % 2 ? 300 : 70);
      b.SetBitCount(n);
      m.Resize(n);
    } else if (op <= 4 && m.count > 0) {
      int32_t v = 1 + pick(m.count - 1);
      if (op <= 2) {
        b.SetBit(v);
        m.bits.insert(v);
      } else {
        b.ClearBit(v);
        m.bits.erase(v);
      }
    } else if (op == 5) {  // next/prior searches from anywhere around the range
      int32_t start = pick(m.count + 40);
      int32_t a = start, e = start;
      ASSERT_EQ(b.NextBitSet(a), m.NextSet(e));
      ASSERT_EQ(a, e);
      a = e = start;
      ASSERT_EQ(b.NextBitClear(a), m.NextClear(e));
      ASSERT_EQ(a, e);
      a = e = start;
      ASSERT_EQ(b.PriorBitSet(a), m.PriorSet(e));
      ASSERT_EQ(a, e);
      a = e = start;
      ASSERT_EQ(b.PriorBitClear(a), m.PriorClear(e));
      ASSERT_EQ(a, e);
    } else if (op == 6) {
      // The maximum may be 0, which covers the walk that succeeds without moving.
      int32_t start = pick(m.count + 2), maximum = pick(12);
      int32_t a = start, e = start, ca = 0, ce = 0;
      ASSERT_EQ(b.NextBitsSet(a, ca, maximum), DenseModel::Walk(e, ce, maximum, [&](int32_t& n) { return m.NextSet(n); }));
      ASSERT_EQ(a, e);
      ASSERT_EQ(ca, ce);
      a = e = start;
      ca = ce = 0;
      ASSERT_EQ(b.PriorBitsSet(a, ca, maximum), DenseModel::Walk(e, ce, maximum, [&](int32_t& n) { return m.PriorSet(n); }));
      ASSERT_EQ(a, e);
      ASSERT_EQ(ca, ce);
    } else if (op == 7) {  // a new other bitmap, sometimes shorter than this one
      int32_t n = pick(320);
      other.SetBitCount(n);
      mo.Resize(n);
      // SetBitCount keeps the bits that still fit, so the old contents are cleared before new ones
      // are drawn.
      other.ClearBits();
      mo.bits.clear();
      for (int32_t v = 1; v <= n; ++v) {
        if (rng() % 3 == 0) {
          other.SetBit(v);
          mo.bits.insert(v);
        }
      }
    } else if (op >= 8 && op <= 10) {
      // Built from both models over this bitmap's range only: numbers the other has beyond it are
      // dropped, and numbers it lacks count as clear.
      std::set<int32_t> result;
      for (int32_t v = 1; v <= m.count; ++v) {
        bool x = m.bits.count(v), y = mo.bits.count(v);
        if ((op == 8 && x && y) || (op == 9 && (x || y)) || (op == 10 && x != y)) result.insert(v);
      }
      if (op == 8) b.AndBits(other);
      if (op == 9) b.OrBits(other);
      if (op == 10) b.XorBits(other);
      m.bits = result;
    } else if (op == 11) {
      std::set<int32_t> result;
      for (int32_t v = 1; v <= m.count; ++v) {
        if (!m.bits.count(v)) result.insert(v);
      }
      b.NotBits();
      m.bits = result;
    } else if (op == 12 && rng() % 8 == 0) {
      b.ClearBits();
      m.bits.clear();
    } else if (op == 13 && rng() % 8 == 0) {
      b.SetBits();
      for (int32_t v = 1; v <= m.count; ++v) m.bits.insert(v);
    } else if (op == 14 && rng() % 8 == 0) {
      b.Assign(other);
      // Copies the count along with the set, since Assign also takes over the other's size.
      m = mo;
    }
    if (step % 50 == 0) ExpectSame(b, m);
  }
  ExpectSame(b, m);
}

TEST(Bitmap, RandomOperationsAgainstModel) { RandomRun(1104, 6000); }

// The long run: the same start, four times as many steps.
TEST(BitmapSoak, RandomOperationsAgainstModel) { RandomRun(1104, 25000); }

}  // namespace
}  // namespace norvex
