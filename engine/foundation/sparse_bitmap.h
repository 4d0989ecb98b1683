#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/bitmap.h"

namespace norvex {

// One node of a sparse bitmap's radix tree. A level-3 node is a leaf whose 256 bits are the numbers themselves
// (1 .. 256 within the leaf) and which may store an object per number; a node of level 0 to 2 is a branch whose
// 256 bits say which of its entries hold a child with at least one number. One entry spans 2^24, 2^16, 2^8 or 1
// numbers at levels 0 to 3. Values inside a node are 1-based remainders within its span; 0 stands before the
// first number.
class TNORVEXSparseBitmapNode : public TNORVEXBaseObject {
 public:
  TNORVEXSparseBitmapNode(int32_t level, TNORVEXSparseBitmapNode* upperNode, bool minimal, bool ownsObjects);
  ~TNORVEXSparseBitmapNode() override;

  int32_t Level() const { return FLevel; }
  bool IsLeaf() const { return FLevel >= 3; }
  // The numbers one entry of this node spans.
  int64_t GetBranchEntryBits() const;
  // The numbers the whole node spans.
  int64_t Span() const { return GetBranchEntryBits() * 256; }
  bool Empty() const;
  // Nodes in this subtree, this one included.
  int64_t NodeCount() const;

 private:
  friend class TNORVEXSparseBitmap;

  enum class TCombine { And, Or, Not, Set };

  // A node for an entry of `upperNode`: one given back earlier on this thread when there is one (its vectors keep
  // their capacity), else a new one.
  static std::unique_ptr<TNORVEXSparseBitmapNode> NewNode(int32_t level, TNORVEXSparseBitmapNode* upperNode,
                                                          bool minimal, bool ownsObjects);
  // Frees the node's objects (when owned) and gives it and its children back for NewNode, up to a bound per
  // thread; what the bound leaves out is freed.
  static void Recycle(std::unique_ptr<TNORVEXSparseBitmapNode> node);

  // Children, 1-based entries.
  TNORVEXSparseBitmapNode* Child(int32_t entry) const {
    return entry < FNumNodes ? FNodes[static_cast<size_t>(entry)].get() : nullptr;
  }
  TNORVEXSparseBitmapNode* CheckNode(int32_t entry);
  void FreeNode(int32_t entry);
  void FreeNodes();
  void SetNodeCapacity(int32_t capacity);
  void SetNumNodes(int32_t count);

  // Stored objects of a leaf, indexed by the number within the leaf.
  void FreeObjects();
  void SetObjectCapacity(int32_t capacity);
  void SetNumObjects(int32_t count);
  void PutObject(int32_t index, TNORVEXBaseObject* object, bool freeExisting);
  TNORVEXBaseObject* GetObject(int32_t index) const;
  // Empties the object entries of numbers that are no longer members.
  void DropStaleObjects();

  // Entry and remainder of value v >= 1.
  void Locate(int64_t v, int32_t& entry, int64_t& remainder) const;

  // The searches and the membership test give, through `leaf` when it is not null, the leaf they ended in.
  bool Member(int64_t v, TNORVEXBaseObject** object, const TNORVEXSparseBitmapNode** leaf) const;
  // Adds v; the leaf that holds it now.
  TNORVEXSparseBitmapNode* Add(int64_t v, bool storeObject, TNORVEXBaseObject* object, bool freePrevious);
  // Removes v; true when this node has no number left.
  bool Remove(int64_t v, bool freeObject);
  void ClearAll();
  int64_t Total() const;

  bool NextSet(int64_t& v, TNORVEXBaseObject** object, const TNORVEXSparseBitmapNode** leaf) const;
  bool NextClear(int64_t& v) const;
  bool PriorSet(int64_t& v, TNORVEXBaseObject** object, const TNORVEXSparseBitmapNode** leaf) const;
  bool PriorClear(int64_t& v) const;

  // Whole-set operation over 1 .. bound of this node; numbers above the bound are removed. `other` may be null
  // (an empty set). Returns true when a number is left.
  bool Combine(TCombine op, const TNORVEXSparseBitmapNode* other, int64_t bound);
  void CopyFrom(const TNORVEXSparseBitmapNode& other, bool copyObjects);

  int32_t FLevel;
  TNORVEXBitmap FBitmap;  // 256 bits
  TNORVEXSparseBitmapNode* FUpperNode;  // the node above: a kept leaf's path is walked upward through it
  bool FMinimal;
  bool FOwnsObjects;
  std::vector<std::unique_ptr<TNORVEXSparseBitmapNode>> FNodes;  // index 0 stays empty; grows by 32
  int32_t FNumNodes = 0;
  int32_t FNodeCapacity = 0;
  std::vector<TNORVEXBaseObject*> FObjects;  // leaf only; index 0 stays empty; grows by 32
  int32_t FNumObjects = 0;
  int32_t FObjectCapacity = 0;
  int32_t FHeldObjects = 0;  // entries of FObjects that are not null
};

// A set of positive 32-bit numbers (record numbers) in a radix tree of 256-way nodes: a few members of a large
// range cost little memory. BitCount() is the range 1 .. BitCount() that forward searches and whole-set
// operations respect: forward searches find nothing above it, and And/Or/Not/SetBits leave no member above it.
// Backward searches and membership are not bounded by it. A leaf may store an object per number, freed by the
// bitmap when it owns objects.
//
// The searches, the membership test and additions remember the leaf they ended in, so that a walk over
// neighbouring numbers (a scan through a filter, a cache looking up or filing consecutive blocks, a run of
// record locks) starts in that leaf instead of at the root; a removal from that leaf stays in it, and in a bitmap
// that keeps emptied nodes so does a removal that empties it.
// Not thread-safe, the const operations included, since they update that memory: its owner serialises access.
class TNORVEXSparseBitmap : public TNORVEXBaseObject {
 public:
  // minimal: emptied nodes are freed at once (else kept cleared for reuse). The engine's bitmaps are minimal,
  // own their objects and have a root at level 0 (which spans every positive 32-bit number); a root at a
  // higher level spans 256^(4 - level) numbers and ignores numbers beyond.
  explicit TNORVEXSparseBitmap(bool minimal = true, bool ownsObjects = true, int32_t initialLevel = 0);

  int32_t BitCount() const { return FBitCount; }
  void SetBitCount(int32_t n) { FBitCount = n < 0 ? 0 : n; }

  bool BitSet(int32_t v) const;
  // Also gives the stored object (null when none) when v is a member; object unchanged otherwise.
  bool BitSet(int32_t v, TNORVEXBaseObject*& object) const;
  void SetBit(int32_t v);
  // Also stores an object for v; an object stored for v before is freed first when the bitmap owns objects and
  // freePrevious is set.
  void SetBit(int32_t v, TNORVEXBaseObject* object, bool freePrevious);
  // Removes v; its stored object is freed when owned and freeObject is set (else only forgotten).
  void ClearBit(int32_t v, bool freeObject);
  int64_t TotalBitsSet() const;

  // Smallest member (non-member) above v and not above BitCount(); false at once when v >= BitCount().
  bool NextBitSet(int32_t& v) const;
  bool NextBitSet(int32_t& v, TNORVEXBaseObject*& object) const;
  bool NextBitClear(int32_t& v) const;
  // Walks members above v upwards while count is below maximum, raising count and moving v to each. True only
  // when count reached the maximum; false when the members ran out first (v on the last member counted).
  bool NextBitsSet(int32_t& v, int32_t& count, int32_t maximum) const;

  // Largest member (non-member) below v; false at once when v < 1.
  bool PriorBitSet(int32_t& v) const;
  bool PriorBitSet(int32_t& v, TNORVEXBaseObject*& object) const;
  bool PriorBitClear(int32_t& v) const;
  bool PriorBitsSet(int32_t& v, int32_t& count, int32_t maximum) const;

  // Whole-set operations over 1 .. BitCount(); objects of numbers that leave the set are freed when owned.
  void AndBits(const TNORVEXSparseBitmap& other);
  void OrBits(const TNORVEXSparseBitmap& other);
  void NotBits();
  void SetBits();
  // No members; stored objects freed when owned.
  void ClearBits();

  // Takes the other's bit count and numbers. Stored object references come along only when this bitmap does
  // not own objects, so that no object ever has two owners.
  void Assign(const TNORVEXSparseBitmap& other);

  // Nodes allocated, the root included (memory use).
  int64_t NodeCount() const { return FRootNode->NodeCount(); }

 private:
  const TNORVEXSparseBitmapNode* SameShape(const TNORVEXSparseBitmap& other,
                                           std::unique_ptr<TNORVEXSparseBitmap>& copy) const;

  // The remembered leaf when it holds number v (1-based), else null.
  const TNORVEXSparseBitmapNode* LeafOf(int64_t v) const {
    return FLeaf != nullptr && v > FLeafBase && v <= FLeafBase + kLeafSpan ? FLeaf : nullptr;
  }
  // Remembers the leaf that holds number v (null forgets).
  void Remember(const TNORVEXSparseBitmapNode* leaf, int64_t v) const {
    SettleEmptiedLeaf();
    FLeaf = leaf;
    FLeafBase = (v - 1) & ~int64_t{kLeafSpan - 1};
  }
  void Forget() const {
    SettleEmptiedLeaf();
    FLeaf = nullptr;
  }
  // The entry of number v (1-based, within the whole bitmap) in `node`, a node on v's path.
  static int32_t EntryOf(const TNORVEXSparseBitmapNode& node, int64_t v) {
    return static_cast<int32_t>(((v - 1) >> (8 * (3 - node.Level()))) & (kLeafSpan - 1)) + 1;
  }
  // When the remembered leaf lost its last number: its entries up the path are cleared as far as the nodes
  // empty, as a removal from the root clears them, before the leaf is forgotten.
  void SettleEmptiedLeaf() const;

  static constexpr int64_t kLeafSpan = 256;

  int32_t FBitCount = 0;
  std::unique_ptr<TNORVEXSparseBitmapNode> FRootNode;
  // The leaf the last search, membership test or addition ended in, and the number just before its first. A
  // leaf always spans an aligned run of 256 numbers. Only a leaf that holds a member is remembered, and every
  // change that may free or empty it forgets it, so that it is always a live node whose entries up the path
  // are set.
  mutable const TNORVEXSparseBitmapNode* FLeaf = nullptr;
  mutable int64_t FLeafBase = 0;
  // A bitmap that keeps emptied nodes (not minimal) keeps remembering a leaf that lost its last number, its
  // entries up the path still set, until it is forgotten or another leaf is remembered: a run of record locks,
  // each taken and given back in turn, then touches that leaf alone. Meanwhile those entries lead to an empty
  // leaf, which every search passes over as it passes over any leaf without the numbers it looks for.
  mutable bool FLeafEmptied = false;
};

}  // namespace norvex
