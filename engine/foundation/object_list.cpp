/*
 * Implements a list and a stack of object pointers over the same layout: a vector of FCapacity
 * slots whose first FCount are in use and whose rest are null. Additions call Grow first, and
 * removals null the slot they vacate, which is what lets SetCount grow the list without clearing
 * anything. Objects are freed only after their entry has left the container. Both destructors free
 * through the same paths as the explicit clearing calls.
 */
#include "engine/foundation/object_list.h"

#include <string>
#include <utility>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/memory.h"

namespace norvex {

TNORVEXObjectList::TNORVEXObjectList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}

TNORVEXObjectList::~TNORVEXObjectList() { Clear(); }

// Raises the capacity to a whole number of blocks: with blocks of 256, a need of 257 gives 512.
// The resize fills the new slots with null, and the capacity is never lowered.
void TNORVEXObjectList::Grow(int32_t needed) {
  if (needed <= FCapacity) return;
  FCapacity = static_cast<int32_t>(BlockOffset(needed, GetExpandCount()));
  FObjects.resize(static_cast<size_t>(FCapacity), nullptr);
}

// The limit is inclusive. Insert passes FCount, so that appending is allowed; the others pass
// FCount - 1, which is -1 for an empty list and so rejects every index.
void TNORVEXObjectList::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index > limit) {
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  }
}

void TNORVEXObjectList::Add(TNORVEXBaseObject* object) {
  Grow(FCount + 1);
  FObjects[FCount++] = object;
}

void TNORVEXObjectList::Insert(int32_t index, TNORVEXBaseObject* object) {
  CheckIndex(index, FCount);
  Grow(FCount + 1);
  // Runs from the top down so that each entry is copied before its slot is overwritten; the other
  // direction would repeat one entry.
  for (int32_t i = FCount; i > index; --i) FObjects[i] = FObjects[i - 1];
  FObjects[index] = object;
  ++FCount;
}

TNORVEXBaseObject* TNORVEXObjectList::Extract(int32_t index) {
  CheckIndex(index, FCount - 1);
  TNORVEXBaseObject* object = FObjects[index];
  for (int32_t i = index; i < FCount - 1; ++i) FObjects[i] = FObjects[i + 1];
  FObjects[--FCount] = nullptr;
  return object;
}

void TNORVEXObjectList::Delete(int32_t index) {
  // The entry goes before the object is freed, so that a destructor that looks at the list finds it consistent.
  TNORVEXBaseObject* object = Extract(index);
  if (FOwnsObjects) delete object;
}

bool TNORVEXObjectList::Remove(TNORVEXBaseObject* object) {
  int32_t index = Find(object);
  if (index < 0) return false;
  Delete(index);
  return true;
}

void TNORVEXObjectList::Exchange(int32_t index, int32_t newIndex) {
  // Both indices are checked before anything moves: if Insert threw after Extract, the object
  // would be in no list.
  CheckIndex(index, FCount - 1);
  CheckIndex(newIndex, FCount - 1);
  if (index == newIndex) return;
  // newIndex is the final position, applied to the list already shortened by one. Moving 0 to 2 in
  // {a, b, c} leaves {b, c}, then inserts at the end: {b, c, a}.
  Insert(newIndex, Extract(index));
}

int32_t TNORVEXObjectList::Find(TNORVEXBaseObject* object) const {
  for (int32_t i = 0; i < FCount; ++i) {
    if (FObjects[i] == object) return i;
  }
  return -1;
}

TNORVEXBaseObject* TNORVEXObjectList::First() const { return FCount > 0 ? FObjects[0] : nullptr; }

TNORVEXBaseObject* TNORVEXObjectList::Last() const { return FCount > 0 ? FObjects[FCount - 1] : nullptr; }

void TNORVEXObjectList::SetCount(int32_t value) {
  if (value < 0) throw Exception("List count out of bounds (" + std::to_string(value) + ")");
  if (value > FCount) {
    Grow(value);
    FCount = value;  // the new entries are null already
    return;
  }
  // Count and slot are updated before each delete, as in Delete, so a destructor sees a consistent
  // list.
  while (FCount > value) {
    TNORVEXBaseObject* object = FObjects[--FCount];
    FObjects[FCount] = nullptr;
    if (FOwnsObjects) delete object;
  }
}

void TNORVEXObjectList::Sort(const TNORVEXObjectCompare& compare) {
  // The guard is required: SortObjects reads a pivot before it tests its bounds, and an empty list
  // has none.
  if (FCount > 1) SortObjects(compare, 0, FCount - 1);
}

// Partitions around the middle object, recurses into the left part and loops on the right. The
// pivot is held as a pointer, so swaps do not disturb it. For {2, 1, 3} the pivot is 1: 2 and 1
// are swapped, i ends at 1 and j at 0, and the loop goes on with entries 1 to 2.
void TNORVEXObjectList::SortObjects(const TNORVEXObjectCompare& compare, int32_t low, int32_t high) {
  int32_t i;
  do {
    i = low;
    int32_t j = high;
    TNORVEXBaseObject* pivot = FObjects[(low + high) / 2];
    do {
      // The bounds only matter for a compare function that is not consistent (an object unequal to itself).
      while (i < high && compare(FObjects[i], pivot) == -1) ++i;
      while (j > low && compare(FObjects[j], pivot) == 1) --j;
      // Both indices move on even when they meet or the objects are equal; without that the loop
      // would not end.
      if (i <= j) {
        if (i != j) std::swap(FObjects[i], FObjects[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (low < j) SortObjects(compare, low, j);
    low = i;
  } while (i < high);
}

void TNORVEXObjectList::Clear() {
  SetCount(0);
}

void TNORVEXObjectList::Assign(const TNORVEXObjectList& other) {
  // Without this test, Clear would empty the source before it is copied.
  if (&other == this) return;
  // Tested before Clear, so a refused assignment leaves this list as it was.
  if (FOwnsObjects && other.FOwnsObjects) {
    throw Exception("An owning object list cannot be assigned from another owning list");
  }
  Clear();
  Grow(other.FCount);
  for (int32_t i = 0; i < other.FCount; ++i) Add(other.FObjects[i]);
}

TNORVEXObjectStack::~TNORVEXObjectStack() { FreeObjects(); }

void TNORVEXObjectStack::Grow(int32_t needed) {
  if (needed <= FCapacity) return;
  FCapacity = static_cast<int32_t>(BlockOffset(needed, GetExpandCount()));
  FObjects.resize(static_cast<size_t>(FCapacity), nullptr);
}

void TNORVEXObjectStack::Push(TNORVEXBaseObject* object) {
  Grow(FCount + 1);
  FObjects[FCount++] = object;
}

void TNORVEXObjectStack::Push(std::initializer_list<TNORVEXBaseObject*> objects) {
  Push(objects.begin(), static_cast<int32_t>(objects.size()));
}

// Grows once for the whole batch; a count of zero or less does nothing.
void TNORVEXObjectStack::Push(TNORVEXBaseObject* const* objects, int32_t count) {
  if (count <= 0) return;
  Grow(FCount + count);
  for (int32_t i = 0; i < count; ++i) FObjects[FCount++] = objects[i];
}

// The caller takes over the returned object, since the stack no longer refers to it.
TNORVEXBaseObject* TNORVEXObjectStack::Pop() {
  if (FCount == 0) return nullptr;
  TNORVEXBaseObject* object = FObjects[--FCount];
  FObjects[FCount] = nullptr;
  return object;
}

TNORVEXBaseObject* TNORVEXObjectStack::Peek() const { return FCount > 0 ? FObjects[FCount - 1] : nullptr; }

void TNORVEXObjectStack::FreeObjects() {
  while (FCount > 0) delete Pop();
}

}  // namespace norvex
