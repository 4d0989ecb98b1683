#pragma once

#include <cstdint>

namespace norvex {

// Root of every engine class. Objects held by the engine's containers are deleted through this base.
class TNORVEXBaseObject {
 public:
  TNORVEXBaseObject() = default;
  TNORVEXBaseObject(const TNORVEXBaseObject&) = delete;
  TNORVEXBaseObject& operator=(const TNORVEXBaseObject&) = delete;
  virtual ~TNORVEXBaseObject() = default;
};

// An object numbered in a handle table; 0 means it is not registered.
class TNORVEXHandleObject : public TNORVEXBaseObject {
 public:
  int32_t Handle() const { return FHandle; }
  void SetHandle(int32_t value) { FHandle = value; }

 private:
  int32_t FHandle = 0;
};

// Frees the object and clears the reference.
template <typename T>
void FreeAndNilObject(T*& object) {
  T* doomed = object;
  object = nullptr;
  delete doomed;
}

}  // namespace norvex
