/*
 * Keeps threads for reuse, last in first out, each call under one section, and ends and frees
 * those left over.
 */
#include "engine/foundation/thread_stack.h"

#include <exception>
#include <memory>

namespace norvex {

TNORVEXThreadStack::~TNORVEXThreadStack() {
  try {
    Clear();
  } catch (...) {
    // A destructor cannot raise; Clear has freed every thread whatever it reported.
  }
}

void TNORVEXThreadStack::Push(TNORVEXThread* thread) {
  TNORVEXSectionGuard held(FSection);
  FStack.Push(thread);
}

TNORVEXThread* TNORVEXThreadStack::Pop() {
  TNORVEXSectionGuard held(FSection);
  return static_cast<TNORVEXThread*>(FStack.Pop());
}

int32_t TNORVEXThreadStack::GetCount() {
  TNORVEXSectionGuard held(FSection);
  return FStack.Count();
}

void TNORVEXThreadStack::Clear() {
  // Held through each wait below, so a thread being ended must not call into this stack, or both
  // block forever.
  TNORVEXSectionGuard held(FSection);
  std::exception_ptr first;
  while (FStack.Count() > 0) {
    std::unique_ptr<TNORVEXThread> thread(static_cast<TNORVEXThread*>(FStack.Pop()));
    if (thread == nullptr) continue;
    try {
      // Must precede Terminate: ThreadProc reads the flag once Execute returns, and a
      // self-deleting thread would be freed twice.
      thread->SetFreeOnTerminate(false);
      thread->Terminate();
      thread->WaitFor();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace norvex
