/*
 * Registers objects under small integers with two structures kept in step: a bitmap says which
 * numbers are in use, and an array holds the object of each. Adding, setting, removing, clearing
 * and freeing change the bit first and then go through PutObject, which also grows the array.
 * Lookups and walks test the bit before they read an entry. Locks sit in a second array keyed by
 * number, so a lock outlasts the object it was taken for.
 */
#include "engine/foundation/handle_objects.h"

#include "engine/foundation/exceptions.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/numeric_utils.h"

namespace norvex {

TNORVEXHandleObjects::TNORVEXHandleObjects(int32_t maximumSize, bool lockableObjects)
    : FLockableObjects(lockableObjects) {
  // A negative size gives an empty table, in which ValidHandle accepts no number.
  if (maximumSize < 0) maximumSize = 0;
  FHandles.SetBitCount(maximumSize);
  // The arrays grow in sixteenths of the table; a table under 16 entries takes all of them at once.
  FObjectExpandCount = maximumSize >= 16 ? maximumSize / 16 : maximumSize + 1;
}

TNORVEXHandleObjects::~TNORVEXHandleObjects() {
  // Objects go first, while the locks still exist, because their destructors may call back into
  // this table.
  FreeObjects();
  FreeObjectLocks();
}

void TNORVEXHandleObjects::SetObjectCapacity(int32_t capacity) {
  if (capacity <= FObjectCapacity) return;
  FObjectCapacity = static_cast<int32_t>(BlockOffset(capacity, FObjectExpandCount));
  // New entries must be null: storing number 9 first makes FNumObjects 10, and a later PutObject
  // for 1 reads that entry as the held object.
  FObjects.resize(static_cast<size_t>(FObjectCapacity), nullptr);
}

void TNORVEXHandleObjects::SetNumObjects(int32_t count) {
  if (count > FObjectCapacity) SetObjectCapacity(count);
  if (count > FNumObjects) FNumObjects = count;
}

void TNORVEXHandleObjects::PutObject(int32_t number, TNORVEXHandleObject* object, bool freeExisting) {
  if (object != nullptr) {
    if (number < FNumObjects && freeExisting) {
      TNORVEXHandleObject* held = FObjects[static_cast<size_t>(number)];
      // Emptied before the delete, so that a destructor calling RemoveObject no longer finds
      // itself here.
      FObjects[static_cast<size_t>(number)] = nullptr;
      if (held != object) delete held;
    }
    if (FNumObjects < number + 1) SetNumObjects(number + 1);
    FObjects[static_cast<size_t>(number)] = object;
  } else if (number < FNumObjects) {
    TNORVEXHandleObject* held = FObjects[static_cast<size_t>(number)];
    FObjects[static_cast<size_t>(number)] = nullptr;
    if (freeExisting) delete held;
  }
}

void TNORVEXHandleObjects::AddObject(TNORVEXHandleObject* object, bool acquireLock) {
  int32_t number = 0;
  if (!FHandles.NextBitClear(number)) {
    throw Exception("Handle objects container capacity (" + IntToString(FHandles.BitCount()) + ") exceeded");
  }
  FHandles.SetBit(number);
  PutObject(number, object, true);  // the entry of a free number is always empty: nothing is freed
  object->SetHandle(number);
  // The lock belongs to the number, so it can still be held from an earlier object, for instance
  // one taken out by ClearObject.
  if (acquireLock && FLockableObjects && !LockObject(object, 1)) {
    throw Exception("Cannot lock new handle object (" + IntToString(number) + ")");
  }
}

bool TNORVEXHandleObjects::RemoveObject(TNORVEXHandleObject* object, bool releaseLock) {
  int32_t number = object->Handle();
  if (number == 0) return false;
  // The entry must hold this very object: a stale number, since given to another object, removes nothing.
  bool result = ValidHandle(number) && FHandles.BitSet(number) && number < FNumObjects &&
                FObjects[static_cast<size_t>(number)] == object;
  if (result) {
    FHandles.ClearBit(number);
    PutObject(number, nullptr, false);
    // Must precede SetHandle(0), since UnlockObject finds the lock through the Handle.
    if (releaseLock && !FFreeing && FLockableObjects) UnlockObject(object);
  }
  object->SetHandle(0);
  return result;
}

void TNORVEXHandleObjects::SetObject(TNORVEXHandleObject* object) {
  int32_t number = object->Handle();
  if (!ValidHandle(number)) return;
  // An object already stored under the number is displaced without being freed; its own
  // RemoveObject then fails the identity check.
  FHandles.SetBit(number);
  PutObject(number, object, false);
}

void TNORVEXHandleObjects::ClearObject(TNORVEXHandleObject* object) {
  int32_t number = object->Handle();
  if (!ValidHandle(number) || number >= FNumObjects || FObjects[static_cast<size_t>(number)] != object) return;
  FHandles.ClearBit(number);
  PutObject(number, nullptr, false);
}

TNORVEXHandleObject* TNORVEXHandleObjects::FindObject(int32_t number) const {
  if (!ValidHandle(number) || !FHandles.BitSet(number)) return nullptr;
  // Needs no check against FNumObjects: a bit is set only together with a PutObject that makes the
  // array reach it.
  return FObjects[static_cast<size_t>(number)];
}

bool TNORVEXHandleObjects::ObjectExists(int32_t number) const {
  return ValidHandle(number) && FHandles.BitSet(number);
}

// The search resumes after the number passed in: with 1, 5 and 9 in use, 5 leads to 9. At the end
// the number stays as it was.
bool TNORVEXHandleObjects::NextObject(int32_t& number, TNORVEXHandleObject*& object) const {
  int32_t n = number;
  if (!FHandles.NextBitSet(n)) {
    object = nullptr;
    return false;
  }
  number = n;
  object = FObjects[static_cast<size_t>(n)];
  return true;
}

TNORVEXReadWriteLock* TNORVEXHandleObjects::CreateObjectLock(int32_t number) {
  TNORVEXSectionGuard guard(FLockSection);
  if (FObjectLocks.size() <= static_cast<size_t>(number)) {
    // Growing moves only the owning pointers, so a lock already handed out keeps its address.
    FObjectLocks.resize(static_cast<size_t>(BlockOffset(number + 1, FObjectExpandCount)));
  }
  auto& lock = FObjectLocks[static_cast<size_t>(number)];
  if (!lock) lock = std::make_unique<TNORVEXReadWriteLock>();
  return lock.get();
}

bool TNORVEXHandleObjects::LockObject(TNORVEXHandleObject* object, uint32_t timeout) {
  int32_t number = object->Handle();
  if (!FLockableObjects || !ValidHandle(number)) return false;
  // The wait happens outside the section: the lock lives as long as the table.
  return CreateObjectLock(number)->EnterWrite(timeout);
}

bool TNORVEXHandleObjects::UnlockObject(TNORVEXHandleObject* object) {
  int32_t number = object->Handle();
  if (!FLockableObjects || !ValidHandle(number) || number >= FNumObjects) return false;
  // Stays null when no lock was ever created for the number; unlocking creates none and returns
  // false.
  TNORVEXReadWriteLock* lock = nullptr;
  {
    TNORVEXSectionGuard guard(FLockSection);
    if (static_cast<size_t>(number) < FObjectLocks.size()) lock = FObjectLocks[static_cast<size_t>(number)].get();
  }
  return lock != nullptr && lock->LeaveWrite();
}

void TNORVEXHandleObjects::FreeObjects() {
  struct FreeingFlag {
    bool& flag;
    explicit FreeingFlag(bool& f) : flag(f) { flag = true; }
    ~FreeingFlag() { flag = false; }
  } freeing(FFreeing);
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  // The bitmap is read anew each turn: if the destructor of object 4 removes object 8, the walk
  // skips 8 and does not free it twice.
  while (NextObject(number, object)) {
    // Cleared first, so that the object's destructor finds its number already free.
    FHandles.ClearBit(number);
    PutObject(number, nullptr, false);
    delete object;
  }
}

void TNORVEXHandleObjects::FreeObjectLocks() {
  TNORVEXSectionGuard guard(FLockSection);
  FObjectLocks.clear();
}

}  // namespace norvex
