#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/bitmap.h"
#include "engine/foundation/sync.h"

namespace norvex {

// Numbers the engine's objects 1 .. maximum size so that a small integer can name them across an interface
// (sessions, cursors, statements, database managers, filters, BLOB buffers, client threads). The lowest free
// number is always given first, so numbers are reused. The table frees what is still registered when it is
// freed (FreeObjects, destructor); otherwise it does not own its objects' lives.
//
// Adding, removing, finding and walking are not synchronised: the users serialise them. A lockable table gives
// each object a reader/writer lock of its own, used in write mode only (one thread holds an object at a time);
// a lock is created on first use and lives as long as the table.
class TNORVEXHandleObjects : public TNORVEXBaseObject {
 public:
  TNORVEXHandleObjects(int32_t maximumSize, bool lockableObjects);
  ~TNORVEXHandleObjects() override;

  // Gives the object the lowest free number and writes it into the object's Handle. A full table raises
  // norvex::Exception "Handle objects container capacity (<maximum>) exceeded" and stays unchanged. With
  // acquireLock on a lockable table the object is locked at once (1 ms); failing that raises "Cannot lock new
  // handle object (<number>)" and the object stays registered.
  void AddObject(TNORVEXHandleObject* object, bool acquireLock = false);

  // Takes the object out; true when it was registered under its number. Its lock is released when asked (on a
  // lockable table, and not while FreeObjects runs). The object's Handle becomes 0 in every case.
  bool RemoveObject(TNORVEXHandleObject* object, bool releaseLock = false);

  // Registers an object under the number it already carries, freeing nothing; ignored for an invalid number.
  void SetObject(TNORVEXHandleObject* object);
  // Frees the object's number and empties its entry; the object keeps its Handle.
  void ClearObject(TNORVEXHandleObject* object);

  TNORVEXHandleObject* FindObject(int32_t number) const;
  bool ObjectExists(int32_t number) const;
  bool ValidHandle(int32_t number) const { return number >= 1 && number <= FHandles.BitCount(); }

  // Ascending walk: start with number 0; false at the end with object null.
  bool NextObject(int32_t& number, TNORVEXHandleObject*& object) const;

  // The object's exclusive lock within the time-out (ms); false on a table that is not lockable or for an
  // invalid number. Safe from any number of threads at once.
  bool LockObject(TNORVEXHandleObject* object, uint32_t timeout);
  // Releases it; true only when the table is lockable, the number valid and registered at some time, and the
  // object's lock exists and was held.
  bool UnlockObject(TNORVEXHandleObject* object);

  // Frees every registered object. An object's destructor may call RemoveObject on this table meanwhile.
  void FreeObjects();

  // Highest number stored so far plus one; never shrinks.
  int32_t NumObjects() const { return FNumObjects; }

 private:
  void PutObject(int32_t number, TNORVEXHandleObject* object, bool freeExisting);
  void SetNumObjects(int32_t count);
  void SetObjectCapacity(int32_t capacity);
  // The number's lock, created on first use.
  TNORVEXReadWriteLock* CreateObjectLock(int32_t number);
  void FreeObjectLocks();

  TNORVEXBitmap FHandles;  // a set bit marks a number in use
  bool FLockableObjects;
  bool FFreeing = false;
  std::vector<TNORVEXHandleObject*> FObjects;  // indexed by the number; entry 0 stays empty
  // Guards FObjectLocks: the creation of locks and the array itself, so that LockObject may run on many
  // threads. Never held while a lock is waited for.
  mutable TNORVEXCriticalSection FLockSection;
  std::vector<std::unique_ptr<TNORVEXReadWriteLock>> FObjectLocks;  // parallel to FObjects when lockable
  int32_t FNumObjects = 0;
  int32_t FObjectExpandCount;
  int32_t FObjectCapacity = 0;
};

}  // namespace norvex
