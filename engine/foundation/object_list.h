#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/foundation/base_object.h"

namespace norvex {

// Compares two objects: -1, 0 or 1. Other values count as neither less nor greater.
using TNORVEXObjectCompare = std::function<int32_t(TNORVEXBaseObject*, TNORVEXBaseObject*)>;

// A growable list of object references that may own its objects: an owning list frees them in Delete, Clear,
// a shrinking SetCount and its destructor. Not synchronised: its owner locks around it. Indices start at 0; an
// index out of range raises a general exception (GetObject and SetObject do not check).
class TNORVEXObjectList : public TNORVEXBaseObject {
 public:
  explicit TNORVEXObjectList(bool ownsObjects);
  ~TNORVEXObjectList() override;

  // Capacity grows in blocks of this many entries.
  virtual int32_t GetExpandCount() const { return 256; }

  bool OwnsObjects() const { return FOwnsObjects; }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }

  void Add(TNORVEXBaseObject* object);
  // Inserts at index (0..Count), shifting later entries up.
  void Insert(int32_t index, TNORVEXBaseObject* object);
  // Removes the entry and returns its object, which is not freed.
  TNORVEXBaseObject* Extract(int32_t index);
  // Removes the entry and, when the list owns it, frees its object.
  void Delete(int32_t index);
  // Delete of the first entry holding that very object; false when it is not in the list.
  bool Remove(TNORVEXBaseObject* object);
  // Moves the object at index to newIndex, shifting the entries between (a move, not a swap).
  void Exchange(int32_t index, int32_t newIndex);
  // Index of the first entry holding that very object, or -1.
  int32_t Find(TNORVEXBaseObject* object) const;
  // The first or last object, null when empty.
  TNORVEXBaseObject* First() const;
  TNORVEXBaseObject* Last() const;
  // Direct access without range check. SetObject frees nothing: the object it replaces is the caller's.
  TNORVEXBaseObject* GetObject(int32_t index) const { return FObjects[index]; }
  void SetObject(int32_t index, TNORVEXBaseObject* object) { FObjects[index] = object; }
  // Shrinking frees the dropped objects (from the end) when owned; growing adds null entries.
  void SetCount(int32_t value);
  // Quicksort, not stable.
  void Sort(const TNORVEXObjectCompare& compare);
  // Frees every object when owned; the count becomes 0. FreeObjects is the same.
  void Clear();
  void FreeObjects() { Clear(); }
  // Clear, then Add of each of the other list's objects in order: the references are shared. An owning list
  // cannot be assigned from another owning list, which would leave every object with two owners.
  void Assign(const TNORVEXObjectList& other);

 private:
  void Grow(int32_t needed);
  void CheckIndex(int32_t index, int32_t limit) const;
  void SortObjects(const TNORVEXObjectCompare& compare, int32_t low, int32_t high);

  bool FOwnsObjects;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  std::vector<TNORVEXBaseObject*> FObjects;  // FCapacity entries, those beyond FCount null
};

// A growable stack of object references that owns whatever is still on it when it is destroyed. Not
// synchronised: its owner locks around it.
class TNORVEXObjectStack : public TNORVEXBaseObject {
 public:
  TNORVEXObjectStack() = default;
  ~TNORVEXObjectStack() override;

  virtual int32_t GetExpandCount() const { return 256; }

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }

  void Push(TNORVEXBaseObject* object);
  // All of them in order, the last on top.
  void Push(std::initializer_list<TNORVEXBaseObject*> objects);
  void Push(TNORVEXBaseObject* const* objects, int32_t count);
  // Removes and returns the top, or null when empty.
  TNORVEXBaseObject* Pop();
  // The top without removing it, or null when empty.
  TNORVEXBaseObject* Peek() const;
  // Frees every object on the stack from the top down; the count becomes 0.
  void FreeObjects();

 private:
  void Grow(int32_t needed);

  int32_t FCount = 0;
  int32_t FCapacity = 0;
  std::vector<TNORVEXBaseObject*> FObjects;
};

}  // namespace norvex
