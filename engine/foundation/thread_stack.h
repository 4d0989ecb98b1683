#pragma once

#include <cstdint>

#include "engine/foundation/base_object.h"
#include "engine/foundation/object_list.h"
#include "engine/foundation/sync.h"
#include "engine/foundation/thread.h"

namespace norvex {

// A cache of idle threads (the server keeps its idle client threads here). Owns every thread on it: Clear and the
// destructor end and free them. Push, Pop, Count and Clear lock the stack themselves; Lock and Unlock let a
// caller hold it across several calls (the section is recursive).
class TNORVEXThreadStack : public TNORVEXBaseObject {
 public:
  TNORVEXThreadStack() = default;
  ~TNORVEXThreadStack() override;

  void Lock() { FSection.Enter(); }
  void Unlock() { FSection.Leave(); }

  void Push(TNORVEXThread* thread);
  // The thread on top, which the caller now owns, or null when the stack is empty.
  TNORVEXThread* Pop();
  int32_t GetCount();
  int32_t Count() { return GetCount(); }
  // Pops every thread and, for each, clears FreeOnTerminate, calls Terminate (which a waiting thread overrides to
  // wake up), waits for it and frees it. Every thread is freed even when ending one raises; the first such
  // exception is raised again once all are gone.
  void Clear();

 private:
  TNORVEXCriticalSection FSection;
  TNORVEXObjectStack FStack;
};

}  // namespace norvex
