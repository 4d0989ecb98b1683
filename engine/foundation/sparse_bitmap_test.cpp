#include "engine/foundation/sparse_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace norvex {
namespace {

TEST(SparseBitmap, ContractCases) {
  TNORVEXSparseBitmap b;
  b.SetBitCount(1000000);
  b.SetBit(70000);
  int32_t v = 0;
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 70000);
  EXPECT_EQ(b.NodeCount(), 4);  // one path: root, two branches, one leaf
  b.ClearBit(70000, true);
  EXPECT_EQ(b.NodeCount(), 1);  // minimal: nothing left below the root
  EXPECT_EQ(b.TotalBitsSet(), 0);

  for (int32_t n : {3, 7, 9}) b.SetBit(n);
  v = 0;
  int32_t count = 0;
  EXPECT_TRUE(b.NextBitsSet(v, count, 2));
  EXPECT_EQ(v, 7);
  EXPECT_EQ(count, 2);
  v = 0;
  count = 0;
  EXPECT_FALSE(b.NextBitsSet(v, count, 5));  // ran out first: false for the sparse bitmap
  EXPECT_EQ(v, 9);
  EXPECT_EQ(count, 3);

  b.ClearBits();
  for (int32_t n : {2, 4, 6}) b.SetBit(n);
  v = 10;
  count = 0;
  EXPECT_TRUE(b.PriorBitsSet(v, count, 2));
  EXPECT_EQ(v, 4);
  EXPECT_EQ(count, 2);

  // Clear searches that cross from an empty leaf into the next one.
  b.ClearBits();
  b.SetBitCount(100000);
  b.SetBit(257);
  b.SetBit(65536);
  v = 256;
  ASSERT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 258);
  v = 258;
  ASSERT_TRUE(b.PriorBitClear(v));
  EXPECT_EQ(v, 256);
  v = 65537;
  ASSERT_TRUE(b.PriorBitClear(v));
  EXPECT_EQ(v, 65535);

  b.SetBitCount(6);
  v = 6;
  EXPECT_FALSE(b.NextBitSet(v));  // v at the bit count: refused without searching
  v = 6;
  EXPECT_FALSE(b.NextBitClear(v));
}

TEST(SparseBitmap, NonMinimalKeepsNodesForReuse) {
  TNORVEXSparseBitmap b(false, true, 0);
  b.SetBitCount(INT32_MAX);
  b.SetBit(70000);
  b.ClearBit(70000, true);
  EXPECT_EQ(b.NodeCount(), 4);
  EXPECT_EQ(b.TotalBitsSet(), 0);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitSet(v));
  v = INT32_MAX;
  EXPECT_FALSE(b.PriorBitSet(v));
  b.SetBit(70001);
  EXPECT_EQ(b.NodeCount(), 4);
  EXPECT_TRUE(b.BitSet(70001));
}

class Counted : public TNORVEXBaseObject {
 public:
  explicit Counted(int* alive) : FAlive(alive) { ++*FAlive; }
  ~Counted() override { --*FAlive; }

 private:
  int* FAlive;
};

// A kept bitmap that once spanned many leaves clears and is assigned over in what it holds now; the nodes it
// kept stay for reuse, emptied, and the objects of its members go whatever way the members left.
TEST(SparseBitmap, NonMinimalClearsKeptNodesOfEveryShape) {
  struct TCase {
    const char* what;
    bool assign;        // cleared by Assign (else ClearBits)
    bool emptiedFirst;  // the wide set emptied number by number before the clear
  };
  const TCase cases[] = {
      {"cleared", false, false},
      {"assigned over", true, false},
      {"emptied, then cleared", false, true},
      {"emptied, then assigned over", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    int alive = 0;
    {
      TNORVEXSparseBitmap b(false, true, 0);
      b.SetBitCount(INT32_MAX);
      // Members in 300 leaves under two level-2 nodes, some carrying objects.
      for (int32_t v = 1; v <= 300 * 256; v += 97) {
        if (v % 5 == 0) {
          b.SetBit(v, new Counted(&alive), true);
        } else {
          b.SetBit(v);
        }
      }
      b.SetBit(70000000);
      const int64_t nodes = b.NodeCount();
      const int stored = alive;
      ASSERT_GT(stored, 0);
      if (c.emptiedFirst) {
        for (int32_t v = 1; v <= 300 * 256; v += 97) b.ClearBit(v, true);
        EXPECT_EQ(alive, 0);
      }
      TNORVEXSparseBitmap small(false, true, 0);
      small.SetBitCount(INT32_MAX);
      small.SetBit(3);
      small.SetBit(65537 + 256);
      if (c.assign) {
        b.Assign(small);
      } else {
        b.ClearBits();
      }
      EXPECT_EQ(alive, 0);
      EXPECT_EQ(b.NodeCount(), nodes);
      EXPECT_EQ(b.TotalBitsSet(), c.assign ? 2 : 0);
      int32_t v = 0;
      std::vector<int32_t> members;
      while (b.NextBitSet(v)) members.push_back(v);
      const std::vector<int32_t> expected = c.assign ? std::vector<int32_t>({3, 65537 + 256}) : std::vector<int32_t>();
      EXPECT_EQ(members, expected);
      v = INT32_MAX;
      EXPECT_EQ(b.PriorBitSet(v), c.assign);
      // The kept nodes take members again, objects with them.
      b.SetBit(1000, new Counted(&alive), true);
      b.SetBit(70000000);
      EXPECT_EQ(b.NodeCount(), nodes);
      EXPECT_EQ(b.TotalBitsSet(), c.assign ? 4 : 2);
      v = 999;
      ASSERT_TRUE(b.NextBitSet(v));
      EXPECT_EQ(v, 1000);
      EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
  }
}

TEST(SparseBitmap, StoredObjects) {
  int alive = 0;
  {
    TNORVEXSparseBitmap b;
    b.SetBitCount(1000);
    Counted* first = new Counted(&alive);
    b.SetBit(5, first, true);
    TNORVEXBaseObject* got = nullptr;
    ASSERT_TRUE(b.BitSet(5, got));
    EXPECT_EQ(got, first);
    b.SetBit(5, new Counted(&alive), true);  // the previous object is freed
    EXPECT_EQ(alive, 1);
    b.SetBit(300, new Counted(&alive), false);
    int32_t v = 0;
    got = nullptr;
    ASSERT_TRUE(b.NextBitSet(v, got));
    EXPECT_EQ(v, 5);
    EXPECT_NE(got, nullptr);
    v = 1000;
    ASSERT_TRUE(b.PriorBitSet(v, got));
    EXPECT_EQ(v, 300);
    b.ClearBit(300, true);
    EXPECT_EQ(alive, 1);

    TNORVEXSparseBitmap notOwning(true, false, 0);
    notOwning.Assign(b);  // references come along only into a bitmap that does not own them
    ASSERT_TRUE(notOwning.BitSet(5, got));
    EXPECT_NE(got, nullptr);
    TNORVEXSparseBitmap owning;
    owning.Assign(b);
    got = reinterpret_cast<TNORVEXBaseObject*>(&alive);
    ASSERT_TRUE(owning.BitSet(5, got));
    EXPECT_EQ(got, nullptr);

    b.SetBit(7, new Counted(&alive), false);
    b.SetBitCount(6);
    b.AndBits(b);  // 7 leaves the range: its object goes with it
    EXPECT_EQ(alive, 1);
    b.SetBit(8, new Counted(&alive), false);
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);  // the rest freed with the bitmap
}

// The sparse contract over a std::set: forward searches bounded by the bit count and refused from it, backward
// ones unbounded; whole-set operations leave nothing above the bit count.
struct SparseModel {
  std::set<int32_t> bits;
  int32_t count = 0;

  bool NextSet(int32_t& v) const {
    if (v >= count) return false;
    auto it = bits.upper_bound(v);
    if (it == bits.end() || *it > count) return false;
    v = *it;
    return true;
  }
  bool NextClear(int32_t& v) const {
    if (v >= count) return false;
    for (int64_t m = std::max(v, 0) + 1; m <= count; ++m) {
      if (!bits.count(static_cast<int32_t>(m))) {
        v = static_cast<int32_t>(m);
        return true;
      }
    }
    return false;
  }
  bool PriorSet(int32_t& v) const {
    if (v < 1) return false;
    auto it = bits.lower_bound(v);
    if (it == bits.begin()) return false;
    v = *--it;
    return true;
  }
  bool PriorClear(int32_t& v) const {
    if (v <= 0) return false;
    for (int32_t m = v - 1; m >= 1; --m) {
      if (!bits.count(m)) {
        v = m;
        return true;
      }
    }
    return false;
  }
  template <typename Step>
  static bool Walk(int32_t& v, int32_t& c, int32_t maximum, Step step) {
    while (c < maximum) {
      if (!step(v)) return false;
      ++c;
    }
    return true;
  }
  void Clip() { bits.erase(bits.upper_bound(count), bits.end()); }
};

void ExpectSame(const TNORVEXSparseBitmap& b, const SparseModel& m) {
  ASSERT_EQ(b.TotalBitsSet(), static_cast<int64_t>(m.bits.size()));
  std::vector<int32_t> members;
  int32_t v = INT32_MAX;
  if (b.BitSet(INT32_MAX)) members.push_back(INT32_MAX);
  while (b.PriorBitSet(v)) members.push_back(v);
  std::reverse(members.begin(), members.end());
  ASSERT_EQ(members, std::vector<int32_t>(m.bits.begin(), m.bits.end()));
}

// Numbers cluster at the edges of leaves and branches and at the top of the range, where mistakes live.
int32_t PickNumber(std::mt19937& rng, bool low) {
  static const int64_t kBases[] = {0, 250, 65530, 16777210, INT32_MAX - 600};
  int64_t base = low ? kBases[rng() % 3] : kBases[rng() % 5];
  int64_t v = base + 1 + static_cast<int64_t>(rng() % 600);
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

// `steps` random operations, switching between a low and a high phase every `phase` steps.
void RandomRun(bool minimal, uint32_t seed, int steps, int phase) {
  std::mt19937 rng(seed);
  TNORVEXSparseBitmap b(minimal, true, 0), other(minimal, true, 0);
  SparseModel m, mo;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    // The low phase keeps the range small enough for complements; the high one reaches the top of the range.
    bool low = (step / phase) % 2 == 0;
    int op = static_cast<int>(rng() % 16);
    if (op == 0 && rng() % 4 == 0) {
      // Mostly small ranges; now and then one that crosses the first 65,536-number branch entry.
      int32_t n = low ? static_cast<int32_t>(rng() % 8 == 0 ? 65000 + rng() % 1200 : rng() % 3000)
                      : (rng() % 2 ? INT32_MAX : PickNumber(rng, false));
      b.SetBitCount(n);
      m.count = n;  // members above the new count stay until a whole-set operation
    } else if (op <= 4) {
      int32_t v = PickNumber(rng, low);
      if (op <= 2) {
        b.SetBit(v);
        m.bits.insert(v);
      } else {
        b.ClearBit(v, true);
        m.bits.erase(v);
      }
    } else if (op == 5) {
      int32_t v = rng() % 8 == 0 ? m.count : PickNumber(rng, low);
      if (rng() % 16 == 0) v = 0;
      if (rng() % 4 == 0) {  // the last or first number of a leaf or a branch entry
        int64_t span = rng() % 2 ? 256 : 65536;
        v = static_cast<int32_t>(std::min<int64_t>(v / span * span + rng() % 2, INT32_MAX));
      }
      ASSERT_EQ(b.BitSet(v), m.bits.count(v) == 1);
      int32_t a = v, e = v;
      ASSERT_EQ(b.NextBitSet(a), m.NextSet(e));
      ASSERT_EQ(a, e);
      a = e = v;
      ASSERT_EQ(b.PriorBitSet(a), m.PriorSet(e));
      ASSERT_EQ(a, e);
      if (static_cast<int>(m.bits.size()) < 1000) {  // the model's clear searches walk number by number
        a = e = v;
        ASSERT_EQ(b.NextBitClear(a), m.NextClear(e));
        ASSERT_EQ(a, e);
        a = e = v;
        ASSERT_EQ(b.PriorBitClear(a), m.PriorClear(e));
        ASSERT_EQ(a, e);
      }
    } else if (op == 6) {
      int32_t v = PickNumber(rng, low), maximum = static_cast<int32_t>(rng() % 10);
      int32_t a = v, e = v, ca = 0, ce = 0;
      ASSERT_EQ(b.NextBitsSet(a, ca, maximum), e < m.count && SparseModel::Walk(e, ce, maximum, [&](int32_t& n) { return m.NextSet(n); }));
      ASSERT_EQ(a, e);
      ASSERT_EQ(ca, ce);
      a = e = v;
      ca = ce = 0;
      ASSERT_EQ(b.PriorBitsSet(a, ca, maximum), e > 0 && SparseModel::Walk(e, ce, maximum, [&](int32_t& n) { return m.PriorSet(n); }));
      ASSERT_EQ(a, e);
      ASSERT_EQ(ca, ce);
    } else if (op == 7) {
      other.ClearBits();
      mo.bits.clear();
      int members = static_cast<int>(rng() % 300);
      for (int i = 0; i < members; ++i) {
        int32_t v = PickNumber(rng, low);
        other.SetBit(v);
        mo.bits.insert(v);
      }
      if (rng() % 4 == 0 && !m.bits.empty()) {  // overlap with this set
        for (int32_t v : m.bits) {
          if (rng() % 2) {
            other.SetBit(v);
            mo.bits.insert(v);
          }
        }
      }
    } else if (op == 8 || op == 9) {
      if (op == 8) {
        std::erase_if(m.bits, [&](int32_t v) { return !mo.bits.count(v); });
      } else {
        m.bits.insert(mo.bits.begin(), mo.bits.end());
      }
      m.Clip();
      if (op == 8) b.AndBits(other);
      if (op == 9) b.OrBits(other);
    } else if (op == 10 && m.count <= 70000 && rng() % 6 == 0) {
      std::set<int32_t> result;
      for (int32_t v = 1; v <= m.count; ++v) {
        if (!m.bits.count(v)) result.insert(result.end(), v);
      }
      m.bits = result;
      b.NotBits();
    } else if (op == 11 && m.count <= 70000 && rng() % 10 == 0) {
      m.bits.clear();
      for (int32_t v = 1; v <= m.count; ++v) m.bits.insert(m.bits.end(), v);
      b.SetBits();
    } else if (op == 12 && (rng() % 10 == 0 || m.bits.size() > 5000)) {  // large sets are slow to model
      b.ClearBits();
      m.bits.clear();
    } else if (op == 13 && rng() % 10 == 0) {
      b.Assign(other);
      m.bits = mo.bits;
      m.count = other.BitCount();
    } else if (op == 14 && rng() % 4 == 0) {
      int32_t n = low ? static_cast<int32_t>(rng() % 66200) : INT32_MAX;
      other.SetBitCount(n);
      mo.count = n;
    }
    if (step % 500 == 0) ExpectSame(b, m);
  }
  ExpectSame(b, m);
}

// Each phase twice, short enough for every run of the suite.
TEST(SparseBitmap, RandomOperationsAgainstModelMinimal) { RandomRun(true, 104, 1200, 300); }
TEST(SparseBitmap, RandomOperationsAgainstModelNonMinimal) { RandomRun(false, 401, 1200, 300); }

// The long runs, with long phases that let the sets grow large before a phase turns.
TEST(SparseBitmapSoak, RandomOperationsAgainstModelMinimal) { RandomRun(true, 104, 8000, 2000); }
TEST(SparseBitmapSoak, RandomOperationsAgainstModelNonMinimal) { RandomRun(false, 401, 8000, 2000); }

// Walks from member to member, forwards and backwards, changing the set between steps: the current member, its
// neighbours across leaf edges and far numbers come and go, whole-set operations run, and objects ride along.
// Every step must agree with a std::set, however the set changed since the step before.
void WalkRun(bool minimal, int32_t rootLevel, uint32_t seed) {
  std::mt19937 rng(seed);
  const int64_t span = int64_t{1} << (8 * (4 - rootLevel));
  const int32_t top = static_cast<int32_t>(std::min<int64_t>(span, INT32_MAX));
  TNORVEXSparseBitmap b(minimal, false, rootLevel);
  b.SetBitCount(INT32_MAX);
  SparseModel m;
  m.count = top;
  // The bitmap does not own its objects here: a made-up address that encodes the number is enough.
  auto object = [](int32_t v) { return reinterpret_cast<TNORVEXBaseObject*>(static_cast<intptr_t>(v) * 8); };
  auto pick = [&]() -> int32_t {
    // Clusters around leaf and branch edges, some anywhere in the root's range.
    static const int64_t kEdges[] = {0, 256, 512, 65536, 16777216};
    int64_t base = kEdges[rng() % 5];
    int64_t v = rng() % 4 == 0 ? 1 + static_cast<int64_t>(rng()) % top : base - 20 + static_cast<int64_t>(rng() % 600);
    return static_cast<int32_t>(std::clamp<int64_t>(v, 1, top));
  };
  auto add = [&](int32_t v) {
    b.SetBit(v, object(v), false);
    m.bits.insert(v);
  };
  auto remove = [&](int32_t v) {
    b.ClearBit(v, false);
    m.bits.erase(v);
  };
  for (int i = 0; i < 400; ++i) add(pick());
  for (int walk = 0; walk < 24; ++walk) {
    SCOPED_TRACE(walk);
    const bool forward = walk % 2 == 0;
    int32_t v = forward ? 0 : top;
    int32_t e = v;
    for (int step = 0; step < 3000; ++step) {
      TNORVEXBaseObject* found = nullptr;
      const bool got = forward ? b.NextBitSet(v, found) : b.PriorBitSet(v, found);
      const bool want = forward ? m.NextSet(e) : m.PriorSet(e);
      ASSERT_EQ(got, want) << "from " << e;
      if (!got) break;
      ASSERT_EQ(v, e);
      ASSERT_EQ(found, object(v));
      switch (rng() % 12) {
        case 0: remove(v); break;
        case 1: if (v < top) remove(v + 1); break;
        case 2: if (v > 1) add(v - 1); break;
        case 3: add(static_cast<int32_t>(std::min<int64_t>(int64_t{v} + 1 + rng() % 300, top))); break;
        case 4: remove(pick()); break;
        case 5: add(pick()); break;
        case 6: {  // a membership test elsewhere moves the remembered leaf
          const int32_t w = pick();
          TNORVEXBaseObject* o = nullptr;
          ASSERT_EQ(b.BitSet(w, o), m.bits.count(w) == 1);
          if (m.bits.count(w)) {
            ASSERT_EQ(o, object(w));
          }
          break;
        }
        case 7:
          if (rng() % 40 == 0) {  // keep every other member
            TNORVEXSparseBitmap keep(minimal, false, rootLevel);
            std::set<int32_t> kept;
            for (int32_t w : m.bits) {
              if (rng() % 2) continue;
              keep.SetBit(w);
              kept.insert(w);
            }
            b.AndBits(keep);
            m.bits = kept;
          }
          break;
        default: break;
      }
    }
  }
  ExpectSame(b, m);
}

TEST(SparseBitmap, WalksWithChangesBetweenSteps) {
  struct Case { bool minimal; int32_t rootLevel; uint32_t seed; };
  const Case cases[] = {{true, 0, 11}, {false, 0, 12}, {true, 2, 13}, {false, 1, 14}, {true, 3, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "minimal " << c.minimal << " root level " << c.rootLevel);
    WalkRun(c.minimal, c.rootLevel, c.seed);
  }
}

TEST(SparseBitmap, RootOfAnotherLevel) {
  TNORVEXSparseBitmap small(true, false, 2);  // one branch over leaves: 1 .. 65536
  small.SetBitCount(70000);
  small.SetBit(65536);
  small.SetBit(65537);  // beyond the root's span: ignored
  EXPECT_TRUE(small.BitSet(65536));
  EXPECT_FALSE(small.BitSet(65537));
  TNORVEXSparseBitmap wide;
  wide.SetBitCount(INT32_MAX);
  wide.SetBit(3);
  wide.SetBit(65536);
  wide.SetBit(1000000);
  small.SetBit(3);
  small.SetBit(4);
  small.AndBits(wide);
  EXPECT_EQ(small.TotalBitsSet(), 2);
  wide.OrBits(small);
  EXPECT_EQ(wide.TotalBitsSet(), 3);
  small.Assign(wide);
  EXPECT_EQ(small.TotalBitsSet(), 2);  // 1000000 does not fit
}

// A range set wider than the root spans: searches from a start beyond the span find nothing there.
TEST(SparseBitmap, SearchesFromBeyondTheRootsSpan) {
  TNORVEXSparseBitmap small(true, false, 2);  // 1 .. 65536
  small.SetBitCount(100000);
  small.SetBit(10);
  small.SetBit(65536);
  for (int32_t start : {65536, 70000, 99999}) {
    SCOPED_TRACE(start);
    int32_t v = start;
    EXPECT_FALSE(small.NextBitSet(v));
    EXPECT_EQ(v, start);
    v = start;
    EXPECT_FALSE(small.NextBitClear(v));
    int32_t count = 0;
    v = start;
    EXPECT_FALSE(small.NextBitsSet(v, count, 5));
    EXPECT_EQ(count, 0);
    v = start;
    EXPECT_TRUE(small.PriorBitSet(v));
    EXPECT_EQ(v, start == 65536 ? 10 : 65536);
  }
}

// Nodes freed by one bitmap serve the next bitmaps on the thread, whatever their level, mode and object
// ownership: each round's bitmaps must hold exactly what a set holds, and free exactly the objects they own.
TEST(SparseBitmap, FreedNodesServeLaterBitmaps) {
  std::mt19937 random(20261215);
  struct TShape {
    bool Minimal;
    bool OwnsObjects;
    int32_t RootLevel;
  };
  const TShape shapes[] = {{true, true, 0}, {false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
  int alive = 0;
  std::vector<std::unique_ptr<Counted>> borrowed;
  for (int round = 0; round < 40; ++round) {
    const TShape& shape = shapes[round % 5];
    SCOPED_TRACE(round);
    // A root of level L spans 256^(4 - L) numbers.
    const int64_t span = int64_t{1} << (8 * (4 - shape.RootLevel));
    const int32_t limit = static_cast<int32_t>(std::min<int64_t>(span, 50000000));
    std::uniform_int_distribution<int32_t> number(1, limit);
    std::set<int32_t> expected;
    {
      TNORVEXSparseBitmap b(shape.Minimal, shape.OwnsObjects, shape.RootLevel);
      b.SetBitCount(limit);
      for (int i = 0; i < 300; ++i) {
        const int32_t v = number(random);
        if (i % 7 == 0 && shape.OwnsObjects) {
          b.SetBit(v, new Counted(&alive), true);
        } else if (i % 7 == 0) {
          borrowed.push_back(std::make_unique<Counted>(&alive));
          b.SetBit(v, borrowed.back().get(), false);
        } else {
          b.SetBit(v);
        }
        expected.insert(v);
      }
      // Half go again, emptying leaves and branches (their nodes given back while the bitmap lives).
      int i = 0;
      for (auto at = expected.begin(); at != expected.end();) {
        if (i++ % 2 == 0) {
          b.ClearBit(*at, true);
          at = expected.erase(at);
        } else {
          ++at;
        }
      }
      EXPECT_EQ(b.TotalBitsSet(), static_cast<int64_t>(expected.size()));
      std::vector<int32_t> walked;
      int32_t v = 0;
      while (b.NextBitSet(v)) walked.push_back(v);
      EXPECT_EQ(walked, std::vector<int32_t>(expected.begin(), expected.end()));
      for (const int32_t member : expected) EXPECT_TRUE(b.BitSet(member));
    }
    borrowed.clear();
    EXPECT_EQ(alive, 0);  // owned objects freed once with their bitmap, borrowed ones left to their owner
  }
}

// An addition remembers the leaf it filed the number in: the numbers added, tested and removed next to it (a
// transaction's record locks taken and handed over one by one, a cache filing a read's blocks from the top down)
// start there. Every answer must still agree with a set across leaf and branch edges, with leaves emptied and
// freed (or kept) between the steps.
TEST(SparseBitmap, AdditionsNearTheLastOne) {
  struct Case { bool minimal; int32_t rootLevel; int32_t first; int32_t count; int32_t step; };
  const Case cases[] = {
      {true, 0, 1, 700, 1},           {false, 0, 250, 600, 1},   {true, 0, 65280, 700, 1},
      {false, 0, 16777000, 600, 1},   {true, 0, 66000, 700, -1}, {false, 1, 600, 900, -1},
      {true, 2, 1, 1200, 3},          {false, 3, 1, 256, 1},     {true, 0, INT32_MAX - 300, 300, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "minimal " << c.minimal << " root level " << c.rootLevel << " from "
                                    << c.first << " step " << c.step);
    // One number held at a time (a record lock) beside a set that only grows (the locks a transaction keeps).
    TNORVEXSparseBitmap held(c.minimal, false, c.rootLevel);
    TNORVEXSparseBitmap kept(c.minimal, false, c.rootLevel);
    SparseModel keptModel;
    auto object = [](int32_t v) { return reinterpret_cast<TNORVEXBaseObject*>(static_cast<intptr_t>(v) * 8); };
    for (int32_t i = 0; i < c.count; ++i) {
      const int64_t wide = int64_t{c.first} + int64_t{i} * c.step;
      if (wide < 1 || wide > INT32_MAX) break;
      const auto v = static_cast<int32_t>(wide);
      ASSERT_FALSE(held.BitSet(v));
      if (v > held.BitCount()) held.SetBitCount(v);
      held.SetBit(v);
      ASSERT_TRUE(held.BitSet(v));
      ASSERT_FALSE(held.BitSet(v == INT32_MAX ? v - 1 : v + 1));
      int32_t next = v - 1;
      ASSERT_TRUE(held.NextBitSet(next));
      ASSERT_EQ(next, v);
      held.ClearBit(v, false);
      ASSERT_FALSE(held.BitSet(v));
      ASSERT_EQ(held.TotalBitsSet(), 0);
      if (v > kept.BitCount()) kept.SetBitCount(v);
      kept.SetBit(v, object(v), false);
      keptModel.bits.insert(v);
      keptModel.count = kept.BitCount();
      TNORVEXBaseObject* found = nullptr;
      ASSERT_TRUE(kept.BitSet(v, found));
      ASSERT_EQ(found, object(v));
      // Every few steps one leaves the kept set again, now and then the one just added.
      if (i % 5 == 4) {
        const int32_t gone = i % 10 == 9 ? v : *keptModel.bits.begin();
        kept.ClearBit(gone, false);
        keptModel.bits.erase(gone);
      }
    }
    ExpectSame(kept, keptModel);
    int32_t v = 0;
    for (const int32_t member : keptModel.bits) {
      TNORVEXBaseObject* found = nullptr;
      ASSERT_TRUE(kept.NextBitSet(v, found));
      ASSERT_EQ(v, member);
      ASSERT_EQ(found, object(member));
    }
  }
}

// A removal from the leaf the last step ended in stays in that leaf; a leaf it empties stays remembered in a
// bitmap that keeps its nodes, and its path is set again when it takes a number. Runs of changes in one leaf
// (as a transaction's record locks, each taken and handed over in turn) alternate between a few neighbouring
// leaves of two branches; between the runs, every answer and every walk over the whole set must agree with a
// std::set.
TEST(SparseBitmap, EmptiedLeavesTakeNumbersAgain) {
  struct Case { bool minimal; int32_t rootLevel; };
  const Case cases[] = {{false, 0}, {true, 0}, {false, 1}, {false, 2}, {false, 3}, {true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "minimal " << c.minimal << " root level " << c.rootLevel);
    // Leaves of one branch entry and of the next, and the root's last leaf (near the top of the range for a
    // root that spans more).
    const int64_t span = std::min(int64_t{1} << (8 * (4 - c.rootLevel)), int64_t{INT32_MAX} - 255);
    std::vector<int64_t> bases;
    for (const int64_t base : {int64_t{0}, int64_t{256}, int64_t{512}, int64_t{65536}, int64_t{65792}, span - 256}) {
      if (base + 256 <= span && std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
    }
    std::mt19937 rng(20 + static_cast<uint32_t>(c.rootLevel) * 2 + (c.minimal ? 1 : 0));
    TNORVEXSparseBitmap b(c.minimal, true, c.rootLevel);
    b.SetBitCount(INT32_MAX);
    SparseModel m;
    m.count = b.BitCount();
    int alive = 0;
    std::set<int32_t> withObject;  // the members stored with an object
    int64_t nodes = 0;
    for (int run = 0; run < 600; ++run) {
      SCOPED_TRACE(run);
      const int64_t base = bases[rng() % bases.size()];
      for (int step = static_cast<int>(rng() % 8); step >= 0; --step) {
        // A few numbers per leaf, at its edges and inside, so that its last number often goes.
        const int64_t kInLeaf[] = {1, 2, 128, 256};
        const auto v = static_cast<int32_t>(base + kInLeaf[rng() % 4]);
        switch (rng() % 5) {
          case 0:
            b.SetBit(v, new Counted(&alive), true);
            m.bits.insert(v);
            withObject.insert(v);
            break;
          case 1:
            b.SetBit(v);
            m.bits.insert(v);
            break;
          case 2:
          case 3:
            b.ClearBit(v, true);
            m.bits.erase(v);
            withObject.erase(v);
            break;
          default:
            ASSERT_EQ(b.BitSet(v), m.bits.count(v) == 1);
            break;
        }
      }
      ASSERT_EQ(alive, static_cast<int>(withObject.size()));
      ASSERT_EQ(b.TotalBitsSet(), static_cast<int64_t>(m.bits.size()));
      std::vector<int32_t> forward;
      int32_t n = 0;
      while (b.NextBitSet(n)) forward.push_back(n);
      ASSERT_EQ(forward, std::vector<int32_t>(m.bits.begin(), m.bits.end()));
      ExpectSame(b, m);
      // A bitmap that keeps its nodes makes none for numbers whose leaves it has had before.
      if (!c.minimal && run >= 300) {
        ASSERT_EQ(b.NodeCount(), nodes);
      }
      nodes = b.NodeCount();
    }
    b.ClearBits();
    EXPECT_EQ(alive, 0);
  }
}

}  // namespace
}  // namespace norvex
