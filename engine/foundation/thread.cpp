#include "engine/foundation/thread.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_errors.h"

namespace norvex {

namespace {

// Nice values stand in for the platform priorities: each step away from normal is worth a few nice levels,
// and idle and time-critical take the ends of the range.
int32_t NiceOffset(TNORVEXThreadPriority priority) {
  switch (priority) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
  }
  return 0;
}

// The process's own nice value, the base the offsets are taken from.
int32_t ProcessNice() {
  errno = 0;
  int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  return errno == 0 ? value : 0;
}

// The engine thread whose ThreadProc runs on this platform thread; cleared by its destructor, so that a thread
// freed from its own Execute or OnTerminate is not touched again.
thread_local TNORVEXThread* tRunningThread = nullptr;

}  // namespace

int32_t ThreadPlatformPriority(TNORVEXThreadPriority priority) {
  static constexpr int32_t kPlatform[] = {-15, -2, -1, 0, 1, 2, 15};
  return priority <= tpTimeCritical ? kPlatform[priority] : 0;
}

TNORVEXThread::TNORVEXThread(TNORVEXThreadPriority priority) : FPriority(priority) {}

// A new thread reports its kernel identifier, then waits at the gate until Start has applied its priority, as a
// platform thread created suspended would. The gate is shared, so that Start may still touch it after a thread
// that frees itself has already run to its end.
struct TNORVEXThread::TStartGate {
  std::atomic<bool> identified{false};
  std::atomic<bool> open{false};
};

TNORVEXThread::~TNORVEXThread() {
  if (tRunningThread == this) tRunningThread = nullptr;
  // A descendant should have done this in its own destructor; this is the last resort.
  TerminateAndWait();
  std::lock_guard<std::mutex> held(FJoinLock);
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();  // freed on its own thread (from OnTerminate): nothing to wait for
    } else {
      FThread.join();
    }
  }
}

void TNORVEXThread::Start() {
  auto gate = std::make_shared<TStartGate>();
  try {
    FThread = std::thread(ThreadProc, this, gate);
  } catch (const std::system_error& e) {
    const int32_t err = e.code().value() != 0 ? e.code().value() : EAGAIN;
    OSSetLastError(err);
    CheckThreadError(err);
  }
  FThreadHandle = FThread.native_handle();
  gate->identified.wait(false);
  FStarted = true;
  try {
    SetThreadPriority();
  } catch (...) {
    // The thread must not run: let it pass through its end without Execute, then report the failure.
    FTerminated = true;
    FFreeOnTerminate = false;
    gate->open = true;
    gate->open.notify_one();
    WaitFor();
    throw;
  }
  // From here on a thread that frees itself may be gone at any moment: `this` is not touched again.
  gate->open = true;
  gate->open.notify_one();
}

void TNORVEXThread::ThreadProc(TNORVEXThread* thread, std::shared_ptr<TStartGate> gate) {
  thread->FThreadID = static_cast<uint32_t>(gettid());
  gate->identified = true;
  gate->identified.notify_one();
  gate->open.wait(false);
  gate.reset();

  tRunningThread = thread;
  if (!thread->FTerminated) {
    try {
      thread->Execute();
    } catch (...) {
      // An exception leaving Execute ends the thread and goes no further; the thread's end is still reported.
    }
    if (tRunningThread == nullptr) return;  // freed itself
  }
  const bool freeThread = thread->FFreeOnTerminate;
  thread->FExitCode = thread->FReturnValue;
  try {
    thread->DoTerminate();
  } catch (...) {
    // The same holds for OnTerminate: nothing above the thread could catch it, and the thread must still finish.
  }
  if (tRunningThread == nullptr) return;  // freed from its own OnTerminate
  tRunningThread = nullptr;
  thread->FFinished = true;
  if (freeThread) {
    thread->FThread.detach();
    delete thread;
  }
}

void TNORVEXThread::Terminate() { FTerminated = true; }

int32_t TNORVEXThread::WaitFor() {
  std::lock_guard<std::mutex> held(FJoinLock);
  if (FThread.joinable()) {
    try {
      FThread.join();
    } catch (const std::system_error& e) {
      OSSetLastError(e.code().value());
      CheckThreadError(e.code().value() != 0 ? e.code().value() : EINVAL);
    }
  }
  return FStarted ? FExitCode : 0;
}

void TNORVEXThread::TerminateAndWait() {
  if (FStarted && !FFinished && FThreadID != static_cast<uint32_t>(gettid())) {
    Terminate();
    WaitFor();
  }
}

void TNORVEXThread::SetPriority(TNORVEXThreadPriority value) {
  FPriority = value;
  if (FStarted) SetThreadPriority();
}

void TNORVEXThread::SetThreadPriority() {
  if (FFinished) return;
  const int32_t nice = std::clamp(ProcessNice() + NiceOffset(FPriority), -20, 19);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID), nice) == 0) return;
  const int err = errno;
  if (err == EPERM || err == EACCES || err == ESRCH) return;  // refused or ended: see the declaration
  OSSetLastError(err);
  CheckThreadError(err);
}

void TNORVEXThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

void TNORVEXThread::CheckThreadError(int32_t err) {
  if (err == 0) return;
  throw Exception("Thread error: " + OSErrorMessage(err) + " (" + std::to_string(err) + ")");
}

}  // namespace norvex
