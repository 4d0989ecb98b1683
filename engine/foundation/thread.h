#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/foundation/base_object.h"

namespace norvex {

// A notification: called with the object that sends it.
using TNORVEXNotifyEvent = std::function<void(TNORVEXBaseObject* sender)>;

enum TNORVEXThreadPriority : uint8_t {
  tpIdle = 0,
  tpLowest = 1,
  tpLower = 2,
  tpNormal = 3,
  tpHigher = 4,
  tpHighest = 5,
  tpTimeCritical = 6,
};

// The platform priority each thread priority stands for (-15 idle ... 15 time-critical, 0 normal).
int32_t ThreadPlatformPriority(TNORVEXThreadPriority priority);

// The engine's thread: a descendant implements Execute, which runs once on its own platform thread and ends when
// it returns (Terminate only asks it to, by setting a flag that Execute polls).
//
// Starting. A base constructor cannot run a descendant's Execute, so threads are made by the factory
// TNORVEXThread::Create<T>(args...), which builds the whole T and then starts it: one call gives a running
// thread. The caller owns the result unless the thread frees itself on termination, in which case the pointer
// is only good while the caller knows the thread is still running. A constructor may set FreeOnTerminate; it
// is read once Execute has returned.
//
// Ending. A descendant's destructor must stop its thread before its own fields go: call TerminateAndWait(),
// after waking the thread if Execute can block (the base destructor does the same, but by then the
// descendant's fields are gone). A thread that frees itself must not be waited for or freed by anyone else.
//
// After Execute returns, or raises (the exception goes no further), the thread notes FreeOnTerminate and the
// return value, calls DoTerminate (OnTerminate on this thread), marks itself finished and, when it frees itself,
// deletes itself. WaitFor gives the noted return value as exit code.
class TNORVEXThread : public TNORVEXHandleObject {
 public:
  template <typename T, typename... Args>
  static T* Create(Args&&... args) {
    std::unique_ptr<T> thread(new T(std::forward<Args>(args)...));
    thread->Start();
    return thread.release();
  }

  ~TNORVEXThread() override;

  // Asks Execute to end; never interrupts it. Descendants that block in Execute override it to wake up too.
  virtual void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // Waits without limit for the thread to end and returns its exit code (0 when it was never started). Raises
  // through CheckThreadError when the thread cannot be waited for (for one, from the thread itself).
  int32_t WaitFor();

  TNORVEXThreadPriority Priority() const { return FPriority.load(); }
  // Stores the priority and, once started, applies it. See SetThreadPriority for what is ignored.
  void SetPriority(TNORVEXThreadPriority value);

  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }

  // Called on the thread itself, with the thread as sender, after Execute ended. Set it before the thread can
  // end (in the constructor, or while Execute is known to be running).
  const TNORVEXNotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TNORVEXNotifyEvent handler) { FOnTerminate = std::move(handler); }

  std::thread::native_handle_type ThreadHandle() const { return FThreadHandle; }
  // The kernel's identifier of the thread.
  uint32_t ThreadID() const { return FThreadID; }
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }

  // Raises the general exception "Thread error: <message> (<code>)" when err (a native error) is not 0.
  static void CheckThreadError(int32_t err);

 protected:
  explicit TNORVEXThread(TNORVEXThreadPriority priority = tpNormal);

  virtual void Execute() = 0;
  // Calls OnTerminate when assigned; runs on the thread after Execute.
  virtual void DoTerminate();

  // For descendants' destructors: when the thread runs and has not finished, Terminate and WaitFor. Called on
  // the thread itself (a thread freed from its own OnTerminate) it does nothing.
  void TerminateAndWait();

  // The exit code WaitFor gives; Execute sets it.
  int32_t FReturnValue = 0;

 private:
  // Starts the platform thread held at its gate, applies the priority, then lets it run.
  void Start();
  // Applies FPriority to the running thread as a nice value. Raising a thread's priority needs privileges a
  // process usually lacks (and a thread starts with its creator's nice value), so a refusal (EPERM, EACCES) is
  // ignored and the thread runs on at the priority it has; so is a thread that has already ended.
  void SetThreadPriority();

  std::thread FThread;
  std::mutex FJoinLock;  // one WaitFor joins at a time
  std::thread::native_handle_type FThreadHandle{};
  uint32_t FThreadID = 0;
  std::atomic<TNORVEXThreadPriority> FPriority;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  int32_t FExitCode = 0;
  TNORVEXNotifyEvent FOnTerminate;
  struct TStartGate;
  static void ThreadProc(TNORVEXThread* thread, std::shared_ptr<TStartGate> gate);
};

}  // namespace norvex
