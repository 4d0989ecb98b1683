#include "engine/foundation/sparse_bitmap.h"

#include <algorithm>

namespace norvex {

namespace {

constexpr int32_t kEntries = 256;
constexpr int32_t kGrowBy = 32;

// Nodes given back on this thread, kept for the next nodes of any bitmap: a bitmap that marks scattered numbers
// (a filter over a large table, a cache's block list) makes and frees a path of nodes for nearly every number,
// and would otherwise allocate each anew. The flag outlives the pool (it has no destructor), so that a bitmap
// freed after the pool during the thread's end frees its nodes instead of giving them back.
constexpr size_t kKeptNodes = 256;
thread_local bool tNodePoolGone = false;
struct TNodePool {
  std::vector<std::unique_ptr<TNORVEXSparseBitmapNode>> Nodes;
  ~TNodePool() {
    tNodePoolGone = true;
    Nodes.clear();
  }
};
thread_local TNodePool tNodePool;

}  // namespace

// --- node --------------------------------------------------------------------------------------------------

TNORVEXSparseBitmapNode::TNORVEXSparseBitmapNode(int32_t level, TNORVEXSparseBitmapNode* upperNode, bool minimal,
                                                 bool ownsObjects)
    : FLevel(level), FUpperNode(upperNode), FMinimal(minimal), FOwnsObjects(ownsObjects) {
  FBitmap.SetBitCount(kEntries);
}

TNORVEXSparseBitmapNode::~TNORVEXSparseBitmapNode() {
  FreeObjects();
  for (int32_t e = 1; e < FNumNodes; ++e) {
    if (FNodes[static_cast<size_t>(e)]) Recycle(std::move(FNodes[static_cast<size_t>(e)]));
  }
  FreeNodes();
}

std::unique_ptr<TNORVEXSparseBitmapNode> TNORVEXSparseBitmapNode::NewNode(int32_t level,
                                                                          TNORVEXSparseBitmapNode* upperNode,
                                                                          bool minimal, bool ownsObjects) {
  if (tNodePoolGone || tNodePool.Nodes.empty())
    return std::make_unique<TNORVEXSparseBitmapNode>(level, upperNode, minimal, ownsObjects);
  std::unique_ptr<TNORVEXSparseBitmapNode> node = std::move(tNodePool.Nodes.back());
  tNodePool.Nodes.pop_back();
  node->FLevel = level;
  node->FUpperNode = upperNode;
  node->FMinimal = minimal;
  node->FOwnsObjects = ownsObjects;
  return node;
}

void TNORVEXSparseBitmapNode::Recycle(std::unique_ptr<TNORVEXSparseBitmapNode> node) {
  if (node == nullptr) return;
  // Emptied as the destructor would: objects first, then the children.
  node->FreeObjects();
  for (int32_t e = 1; e < node->FNumNodes; ++e) {
    if (node->FNodes[static_cast<size_t>(e)]) Recycle(std::move(node->FNodes[static_cast<size_t>(e)]));
  }
  if (tNodePoolGone || tNodePool.Nodes.size() >= kKeptNodes) return;
  // Every entry is null now: clear() keeps the capacity for the next SetNodeCapacity / SetObjectCapacity.
  node->FNodes.clear();
  node->FNumNodes = 0;
  node->FNodeCapacity = 0;
  node->FObjects.clear();
  node->FNumObjects = 0;
  node->FHeldObjects = 0;
  node->FObjectCapacity = 0;
  node->FBitmap.ClearBits();
  tNodePool.Nodes.push_back(std::move(node));
}

int64_t TNORVEXSparseBitmapNode::GetBranchEntryBits() const {
  return int64_t{1} << (8 * (3 - std::min(FLevel, 3)));
}

bool TNORVEXSparseBitmapNode::Empty() const { return FBitmap.None(); }

int64_t TNORVEXSparseBitmapNode::NodeCount() const {
  int64_t count = 1;
  for (int32_t e = 1; e < FNumNodes; ++e) {
    if (FNodes[static_cast<size_t>(e)]) count += FNodes[static_cast<size_t>(e)]->NodeCount();
  }
  return count;
}

void TNORVEXSparseBitmapNode::SetNodeCapacity(int32_t capacity) {
  if (capacity <= FNodeCapacity) return;
  FNodeCapacity = static_cast<int32_t>(std::min<int64_t>((capacity + kGrowBy - 1) / kGrowBy * kGrowBy, kEntries + 1));
  FNodes.resize(static_cast<size_t>(FNodeCapacity));
}

void TNORVEXSparseBitmapNode::SetNumNodes(int32_t count) {
  if (count > FNodeCapacity) SetNodeCapacity(count);
  if (count > FNumNodes) FNumNodes = count;
}

TNORVEXSparseBitmapNode* TNORVEXSparseBitmapNode::CheckNode(int32_t entry) {
  SetNumNodes(entry + 1);
  auto& slot = FNodes[static_cast<size_t>(entry)];
  if (!slot) slot = NewNode(FLevel + 1, this, FMinimal, FOwnsObjects);
  return slot.get();
}

void TNORVEXSparseBitmapNode::FreeNode(int32_t entry) {
  TNORVEXSparseBitmapNode* child = Child(entry);
  if (child == nullptr) return;
  if (FMinimal) {
    Recycle(std::move(FNodes[static_cast<size_t>(entry)]));
  } else {
    child->ClearAll();
  }
}

void TNORVEXSparseBitmapNode::FreeNodes() {
  FNodes.clear();
  FNumNodes = 0;
  FNodeCapacity = 0;
}

void TNORVEXSparseBitmapNode::SetObjectCapacity(int32_t capacity) {
  if (capacity <= FObjectCapacity) return;
  FObjectCapacity =
      static_cast<int32_t>(std::min<int64_t>((capacity + kGrowBy - 1) / kGrowBy * kGrowBy, kEntries + 1));
  FObjects.resize(static_cast<size_t>(FObjectCapacity), nullptr);
}

void TNORVEXSparseBitmapNode::SetNumObjects(int32_t count) {
  if (count > FObjectCapacity) SetObjectCapacity(count);
  if (count > FNumObjects) FNumObjects = count;
}

void TNORVEXSparseBitmapNode::PutObject(int32_t index, TNORVEXBaseObject* object, bool freeExisting) {
  if (object == nullptr && index >= FNumObjects) return;
  SetNumObjects(index + 1);
  TNORVEXBaseObject*& slot = FObjects[static_cast<size_t>(index)];
  FHeldObjects += static_cast<int32_t>(object != nullptr) - static_cast<int32_t>(slot != nullptr);
  if (slot != nullptr && slot != object && freeExisting && FOwnsObjects) delete slot;
  slot = object;
}

TNORVEXBaseObject* TNORVEXSparseBitmapNode::GetObject(int32_t index) const {
  return index < FNumObjects ? FObjects[static_cast<size_t>(index)] : nullptr;
}

void TNORVEXSparseBitmapNode::FreeObjects() {
  // Up to the last object held: a leaf emptied by removals holds none, and its entries are not read at all.
  for (int32_t i = 0; i < FNumObjects && FHeldObjects > 0; ++i) {
    TNORVEXBaseObject*& slot = FObjects[static_cast<size_t>(i)];
    if (slot == nullptr) continue;
    if (FOwnsObjects) delete slot;
    slot = nullptr;
    --FHeldObjects;
  }
}

void TNORVEXSparseBitmapNode::DropStaleObjects() {
  for (int32_t i = 1; i < FNumObjects; ++i) {
    if (FObjects[static_cast<size_t>(i)] != nullptr && !FBitmap.BitSet(i)) PutObject(i, nullptr, true);
  }
}

void TNORVEXSparseBitmapNode::Locate(int64_t v, int32_t& entry, int64_t& remainder) const {
  const int shift = 8 * (3 - std::min(FLevel, 3));  // spans are powers of two
  entry = static_cast<int32_t>(((v - 1) >> shift) + 1);
  remainder = v - (static_cast<int64_t>(entry - 1) << shift);
}

bool TNORVEXSparseBitmapNode::Member(int64_t v, TNORVEXBaseObject** object,
                                     const TNORVEXSparseBitmapNode** leaf) const {
  if (v < 1 || v > Span()) return false;
  if (IsLeaf()) {
    if (leaf != nullptr) *leaf = this;
    if (!FBitmap.BitSet(static_cast<int32_t>(v))) return false;
    if (object != nullptr) *object = GetObject(static_cast<int32_t>(v));
    return true;
  }
  int32_t entry;
  int64_t r;
  Locate(v, entry, r);
  return FBitmap.BitSet(entry) && Child(entry)->Member(r, object, leaf);
}

TNORVEXSparseBitmapNode* TNORVEXSparseBitmapNode::Add(int64_t v, bool storeObject, TNORVEXBaseObject* object,
                                                      bool freePrevious) {
  // Whatever may fail to allocate comes before the bits: a failed add leaves the number out, not half in.
  if (IsLeaf()) {
    if (storeObject) PutObject(static_cast<int32_t>(v), object, freePrevious);
    FBitmap.SetBit(static_cast<int32_t>(v));
    return this;
  }
  int32_t entry;
  int64_t r;
  Locate(v, entry, r);
  TNORVEXSparseBitmapNode* leaf = CheckNode(entry)->Add(r, storeObject, object, freePrevious);
  FBitmap.SetBit(entry);
  return leaf;
}

bool TNORVEXSparseBitmapNode::Remove(int64_t v, bool freeObject) {
  if (IsLeaf()) {
    FBitmap.ClearBit(static_cast<int32_t>(v));
    // A number above the object entries has no object to drop.
    if (v < FNumObjects) PutObject(static_cast<int32_t>(v), nullptr, freeObject);
    return Empty();
  }
  int32_t entry;
  int64_t r;
  Locate(v, entry, r);
  if (FBitmap.BitSet(entry) && Child(entry)->Remove(r, freeObject)) {
    FreeNode(entry);
    FBitmap.ClearBit(entry);
  }
  return Empty();
}

void TNORVEXSparseBitmapNode::ClearAll() {
  FreeObjects();
  if (FMinimal) {
    for (int32_t e = 1; e < FNumNodes; ++e) {
      if (FNodes[static_cast<size_t>(e)]) FreeNode(e);
    }
  } else if (!IsLeaf()) {
    // A kept child whose entry is clear is already empty: only the members' children are cleared, so that a
    // bitmap that once spanned many numbers clears in what it holds now, not in every node it ever had.
    int32_t e = 0;
    while (FBitmap.NextBitSet(e)) FreeNode(e);
  }
  FBitmap.ClearBits();
}

int64_t TNORVEXSparseBitmapNode::Total() const {
  if (IsLeaf()) return FBitmap.TotalBitsSet();
  int64_t total = 0;
  int32_t e = 0;
  while (FBitmap.NextBitSet(e)) total += Child(e)->Total();
  return total;
}

bool TNORVEXSparseBitmapNode::NextSet(int64_t& v, TNORVEXBaseObject** object,
                                      const TNORVEXSparseBitmapNode** leaf) const {
  if (IsLeaf()) {
    int32_t n = static_cast<int32_t>(v);
    if (!FBitmap.NextBitSet(n)) return false;
    v = n;
    if (object != nullptr) *object = GetObject(n);
    if (leaf != nullptr) *leaf = this;
    return true;
  }
  if (v >= Span()) return false;  // nothing of this node lies above it (a root narrower than the range)
  int64_t span = GetBranchEntryBits();
  int32_t entry = 0;
  if (v > 0) {
    int64_t r;
    Locate(v, entry, r);
    if (FBitmap.BitSet(entry) && Child(entry)->NextSet(r, object, leaf)) {
      v = span * (entry - 1) + r;
      return true;
    }
  }
  while (FBitmap.NextBitSet(entry)) {
    int64_t r = 0;
    if (Child(entry)->NextSet(r, object, leaf)) {
      v = span * (entry - 1) + r;
      return true;
    }
  }
  return false;
}

bool TNORVEXSparseBitmapNode::NextClear(int64_t& v) const {
  if (IsLeaf()) {
    int32_t n = static_cast<int32_t>(v);
    if (!FBitmap.NextBitClear(n)) return false;
    v = n;
    return true;
  }
  int64_t span = GetBranchEntryBits();
  int32_t entry = 1;
  int64_t r = 0;
  if (v > 0) Locate(v, entry, r);
  for (; entry <= kEntries; ++entry, r = 0) {
    if (!FBitmap.BitSet(entry)) {
      if (r < span) {  // the whole child is clear
        v = span * (entry - 1) + r + 1;
        return true;
      }
    } else if (Child(entry)->NextClear(r)) {
      v = span * (entry - 1) + r;
      return true;
    }
  }
  return false;
}

bool TNORVEXSparseBitmapNode::PriorSet(int64_t& v, TNORVEXBaseObject** object,
                                       const TNORVEXSparseBitmapNode** leaf) const {
  // v is at least 1 here and at most Span() + 1 (just after the last number).
  if (IsLeaf()) {
    int32_t n = static_cast<int32_t>(v);
    if (!FBitmap.PriorBitSet(n)) return false;
    v = n;
    if (object != nullptr) *object = GetObject(n);
    if (leaf != nullptr) *leaf = this;
    return true;
  }
  int64_t span = GetBranchEntryBits();
  int32_t entry = kEntries + 1;
  if (v <= Span()) {
    int64_t r;
    Locate(v, entry, r);
    if (FBitmap.BitSet(entry) && Child(entry)->PriorSet(r, object, leaf)) {
      v = span * (entry - 1) + r;
      return true;
    }
  }
  while (FBitmap.PriorBitSet(entry)) {
    int64_t r = span + 1;  // after the child's last number
    if (Child(entry)->PriorSet(r, object, leaf)) {
      v = span * (entry - 1) + r;
      return true;
    }
  }
  return false;
}

bool TNORVEXSparseBitmapNode::PriorClear(int64_t& v) const {
  if (IsLeaf()) {
    int32_t n = static_cast<int32_t>(v);
    if (!FBitmap.PriorBitClear(n)) return false;
    v = n;
    return true;
  }
  int64_t span = GetBranchEntryBits();
  int32_t entry = kEntries;
  int64_t r = span + 1;
  if (v <= Span()) Locate(v, entry, r);
  for (; entry >= 1; --entry, r = span + 1) {
    if (!FBitmap.BitSet(entry)) {
      if (r > 1) {  // the whole child is clear
        v = span * (entry - 1) + r - 1;
        return true;
      }
    } else if (Child(entry)->PriorClear(r)) {
      v = span * (entry - 1) + r;
      return true;
    }
  }
  return false;
}

bool TNORVEXSparseBitmapNode::Combine(TCombine op, const TNORVEXSparseBitmapNode* other, int64_t bound) {
  bound = std::min(bound, Span());
  if (IsLeaf()) {
    // The dense operation with the leaf's range cut to the bound, which also clears everything above it.
    FBitmap.SetBitCount(static_cast<int32_t>(bound));
    switch (op) {
      case TCombine::And:
        if (other != nullptr) {
          FBitmap.AndBits(other->FBitmap);
        } else {
          FBitmap.ClearBits();
        }
        break;
      case TCombine::Or:
        if (other != nullptr) FBitmap.OrBits(other->FBitmap);
        break;
      case TCombine::Not:
        FBitmap.NotBits();
        break;
      case TCombine::Set:
        FBitmap.SetBits();
        break;
    }
    FBitmap.SetBitCount(kEntries);
    DropStaleObjects();
    return !Empty();
  }
  int64_t span = GetBranchEntryBits();
  int32_t last = bound <= 0 ? 0 : static_cast<int32_t>((bound - 1) / span + 1);
  for (int32_t entry = 1; entry <= last; ++entry) {
    int64_t childBound = entry < last ? span : bound - span * (entry - 1);
    const TNORVEXSparseBitmapNode* otherChild =
        other != nullptr && other->FBitmap.BitSet(entry) ? other->Child(entry) : nullptr;
    bool has = FBitmap.BitSet(entry);
    bool keep;
    switch (op) {
      case TCombine::And:
        keep = has && otherChild != nullptr && Child(entry)->Combine(op, otherChild, childBound);
        break;
      case TCombine::Or:
        if (otherChild == nullptr && (!has || childBound == span)) {
          keep = has;  // nothing to add, nothing to cut
        } else {
          keep = CheckNode(entry)->Combine(op, otherChild, childBound);
        }
        break;
      default:  // Not, Set: every child in range takes part, the missing ones as empty sets
        keep = CheckNode(entry)->Combine(op, nullptr, childBound);
        break;
    }
    if (keep) {
      FBitmap.SetBit(entry);
    } else {
      // A child whose entry is clear is already empty: kept for reuse it needs no clearing, but one just
      // created for nothing goes again in minimal mode.
      if (Child(entry) != nullptr && (has || FMinimal)) FreeNode(entry);
      FBitmap.ClearBit(entry);
    }
  }
  int32_t entry = last;
  while (FBitmap.NextBitSet(entry)) {  // entries above the bound
    FreeNode(entry);
    FBitmap.ClearBit(entry);
  }
  return !Empty();
}

void TNORVEXSparseBitmapNode::CopyFrom(const TNORVEXSparseBitmapNode& other, bool copyObjects) {
  FBitmap.Assign(other.FBitmap);
  if (IsLeaf()) {
    if (copyObjects) {
      for (int32_t i = 1; i < other.FNumObjects; ++i) {
        if (other.FObjects[static_cast<size_t>(i)] != nullptr) PutObject(i, other.FObjects[static_cast<size_t>(i)], false);
      }
    }
    return;
  }
  int32_t entry = 0;
  while (other.FBitmap.NextBitSet(entry)) CheckNode(entry)->CopyFrom(*other.Child(entry), copyObjects);
}

// --- bitmap ------------------------------------------------------------------------------------------------

TNORVEXSparseBitmap::TNORVEXSparseBitmap(bool minimal, bool ownsObjects, int32_t initialLevel)
    : FRootNode(std::make_unique<TNORVEXSparseBitmapNode>(std::clamp(initialLevel, 0, 3), nullptr, minimal,
                                                          ownsObjects)) {}

bool TNORVEXSparseBitmap::BitSet(int32_t v) const {
  TNORVEXBaseObject* object = nullptr;
  return BitSet(v, object);
}

bool TNORVEXSparseBitmap::BitSet(int32_t v, TNORVEXBaseObject*& object) const {
  if (const TNORVEXSparseBitmapNode* leaf = LeafOf(v)) {
    // The remembered leaf lies on v's path, so its bits answer for v.
    const int32_t n = static_cast<int32_t>(v - FLeafBase);
    if (!leaf->FBitmap.BitSet(n)) return false;
    object = leaf->GetObject(n);
    return true;
  }
  const TNORVEXSparseBitmapNode* leaf = nullptr;
  const bool member = FRootNode->Member(v, &object, &leaf);
  if (leaf != nullptr) Remember(leaf, v);
  return member;
}

void TNORVEXSparseBitmap::SettleEmptiedLeaf() const {
  if (!FLeafEmptied) return;
  FLeafEmptied = false;
  // As TNORVEXSparseBitmapNode::Remove on the way back up: each emptied child is cleared (kept, as the bitmap
  // is not minimal) and its entry goes, up to the first node that keeps a number.
  const int64_t v = FLeafBase + 1;
  for (TNORVEXSparseBitmapNode* node = FLeaf->FUpperNode; node != nullptr; node = node->FUpperNode) {
    const int32_t entry = EntryOf(*node, v);
    node->FreeNode(entry);
    node->FBitmap.ClearBit(entry);
    if (!node->Empty()) break;
  }
}

void TNORVEXSparseBitmap::SetBit(int32_t v) {
  if (v < 1 || v > FRootNode->Span()) return;
  if (TNORVEXSparseBitmapNode* leaf = const_cast<TNORVEXSparseBitmapNode*>(LeafOf(v))) {
    // Entries up the remembered leaf's path are set already, also when it was emptied.
    leaf->Add(v - FLeafBase, false, nullptr, false);
    FLeafEmptied = false;
    return;
  }
  // The leaf now holds v: the next numbers near it (a run of record locks, a cache filling block after block)
  // start there.
  Remember(FRootNode->Add(v, false, nullptr, false), v);
}

void TNORVEXSparseBitmap::SetBit(int32_t v, TNORVEXBaseObject* object, bool freePrevious) {
  if (v < 1 || v > FRootNode->Span()) return;
  if (TNORVEXSparseBitmapNode* leaf = const_cast<TNORVEXSparseBitmapNode*>(LeafOf(v))) {
    leaf->Add(v - FLeafBase, true, object, freePrevious);
    FLeafEmptied = false;
    return;
  }
  Remember(FRootNode->Add(v, true, object, freePrevious), v);
}

void TNORVEXSparseBitmap::ClearBit(int32_t v, bool freeObject) {
  if (v < 1 || v > FRootNode->Span()) return;
  if (TNORVEXSparseBitmapNode* leaf = const_cast<TNORVEXSparseBitmapNode*>(LeafOf(v))) {
    // An emptied leaf holds nothing to remove.
    if (FLeafEmptied) return;
    // A leaf that keeps a number, or the root itself, is all the removal changes.
    if (!leaf->Remove(v - FLeafBase, freeObject) || leaf == FRootNode.get()) return;
    if (!FRootNode->FMinimal) {
      FLeafEmptied = true;
      return;
    }
    // An emptied leaf of a minimal bitmap is freed with the branches it empties, from the root.
    Forget();
  }
  // Removing v may empty and free v's leaf and the branches above it, but no other leaf holding a member.
  FRootNode->Remove(v, freeObject);
}

int64_t TNORVEXSparseBitmap::TotalBitsSet() const { return FRootNode->Total(); }

bool TNORVEXSparseBitmap::NextBitSet(int32_t& v) const {
  TNORVEXBaseObject* object = nullptr;
  return NextBitSet(v, object);
}

bool TNORVEXSparseBitmap::NextBitSet(int32_t& v, TNORVEXBaseObject*& object) const {
  if (v >= FBitCount) return false;
  int64_t n = std::max(v, 0);
  TNORVEXBaseObject* found = nullptr;
  const TNORVEXSparseBitmapNode* leaf = LeafOf(n + 1);
  if (leaf != nullptr) {
    // From the remembered leaf; once it has nothing above n, from the root after the leaf's last number.
    int32_t r = static_cast<int32_t>(n - FLeafBase);
    if (leaf->FBitmap.NextBitSet(r)) {
      n = FLeafBase + r;
      found = leaf->GetObject(r);
    } else {
      leaf = nullptr;
      n = FLeafBase + kLeafSpan;
    }
  }
  if (leaf == nullptr) {
    if (!FRootNode->NextSet(n, &found, &leaf)) return false;
    Remember(leaf, n);
  }
  if (n > FBitCount) return false;
  v = static_cast<int32_t>(n);
  object = found;
  return true;
}

bool TNORVEXSparseBitmap::NextBitClear(int32_t& v) const {
  if (v >= FBitCount) return false;
  int64_t n = std::max(v, 0);
  if (!FRootNode->NextClear(n) || n > FBitCount) return false;
  v = static_cast<int32_t>(n);
  return true;
}

bool TNORVEXSparseBitmap::NextBitsSet(int32_t& v, int32_t& count, int32_t maximum) const {
  if (v >= FBitCount) return false;
  while (count < maximum) {
    if (!NextBitSet(v)) return false;
    ++count;
  }
  return true;
}

bool TNORVEXSparseBitmap::PriorBitSet(int32_t& v) const {
  TNORVEXBaseObject* object = nullptr;
  return PriorBitSet(v, object);
}

bool TNORVEXSparseBitmap::PriorBitSet(int32_t& v, TNORVEXBaseObject*& object) const {
  if (v < 1) return false;
  int64_t n = std::min<int64_t>(v, FRootNode->Span() + 1);
  TNORVEXBaseObject* found = nullptr;
  const TNORVEXSparseBitmapNode* leaf = n > 1 ? LeafOf(n - 1) : nullptr;
  if (leaf != nullptr) {
    // From the remembered leaf; once it has nothing below n, from the root before the leaf's first number.
    int32_t r = static_cast<int32_t>(n - FLeafBase);
    if (leaf->FBitmap.PriorBitSet(r)) {
      n = FLeafBase + r;
      found = leaf->GetObject(r);
    } else {
      leaf = nullptr;
      n = FLeafBase + 1;
      if (n <= 1) return false;
    }
  }
  if (leaf == nullptr) {
    if (!FRootNode->PriorSet(n, &found, &leaf)) return false;
    Remember(leaf, n);
  }
  v = static_cast<int32_t>(n);
  object = found;
  return true;
}

bool TNORVEXSparseBitmap::PriorBitClear(int32_t& v) const {
  if (v <= 0) return false;
  int64_t n = std::min<int64_t>(v, FRootNode->Span() + 1);
  if (!FRootNode->PriorClear(n)) return false;
  v = static_cast<int32_t>(n);
  return true;
}

bool TNORVEXSparseBitmap::PriorBitsSet(int32_t& v, int32_t& count, int32_t maximum) const {
  if (v <= 0) return false;
  while (count < maximum) {
    if (!PriorBitSet(v)) return false;
    ++count;
  }
  return true;
}

// The whole-set operations walk both trees entry by entry, which needs roots of the same level. A bitmap of
// another shape is first copied, member by member, into one of this shape (no objects).
const TNORVEXSparseBitmapNode* TNORVEXSparseBitmap::SameShape(const TNORVEXSparseBitmap& other,
                                                              std::unique_ptr<TNORVEXSparseBitmap>& copy) const {
  if (other.FRootNode->Level() == FRootNode->Level()) return other.FRootNode.get();
  copy = std::make_unique<TNORVEXSparseBitmap>(true, false, FRootNode->Level());
  int64_t n = 0;
  while (other.FRootNode->NextSet(n, nullptr, nullptr)) {
    if (n > INT32_MAX) break;
    copy->SetBit(static_cast<int32_t>(n));
  }
  return copy->FRootNode.get();
}

void TNORVEXSparseBitmap::AndBits(const TNORVEXSparseBitmap& other) {
  Forget();
  other.SettleEmptiedLeaf();  // its entries then lead to members only, as the walk of both trees expects
  std::unique_ptr<TNORVEXSparseBitmap> copy;
  FRootNode->Combine(TNORVEXSparseBitmapNode::TCombine::And, SameShape(other, copy), FBitCount);
}

void TNORVEXSparseBitmap::OrBits(const TNORVEXSparseBitmap& other) {
  Forget();
  other.SettleEmptiedLeaf();  // its entries then lead to members only, as the walk of both trees expects
  std::unique_ptr<TNORVEXSparseBitmap> copy;
  FRootNode->Combine(TNORVEXSparseBitmapNode::TCombine::Or, SameShape(other, copy), FBitCount);
}

void TNORVEXSparseBitmap::NotBits() {
  Forget();
  FRootNode->Combine(TNORVEXSparseBitmapNode::TCombine::Not, nullptr, FBitCount);
}

void TNORVEXSparseBitmap::SetBits() {
  Forget();
  FRootNode->Combine(TNORVEXSparseBitmapNode::TCombine::Set, nullptr, FBitCount);
}

void TNORVEXSparseBitmap::ClearBits() {
  Forget();
  FRootNode->ClearAll();
}

void TNORVEXSparseBitmap::Assign(const TNORVEXSparseBitmap& other) {
  if (&other == this) return;
  Forget();
  other.SettleEmptiedLeaf();  // no entry leading to an empty leaf comes along
  FRootNode->ClearAll();
  FBitCount = other.FBitCount;
  if (other.FRootNode->Level() == FRootNode->Level()) {
    FRootNode->CopyFrom(*other.FRootNode, !FRootNode->FOwnsObjects);
  } else {
    std::unique_ptr<TNORVEXSparseBitmap> copy;
    FRootNode->CopyFrom(*SameShape(other, copy), false);
  }
}

}  // namespace norvex
