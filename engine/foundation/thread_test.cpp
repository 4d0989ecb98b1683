#include "engine/foundation/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/sync.h"
#include "engine/foundation/thread_stack.h"

namespace norvex {
namespace {

constexpr uint32_t kGenerousWait = 20000;

// What a test thread reports back; outlives the thread, which may free itself.
struct TReport {
  std::atomic<int> terminateCalls{0};
  std::atomic<uint32_t> terminateOnThread{0};  // kernel id of the thread OnTerminate ran on
  std::atomic<bool> destroyed{false};
  TNORVEXEvent done;  // signalled by the destructor
};

// Sets its return value, then raises or returns; optionally frees itself.
class TOneShot : public TNORVEXThread {
 public:
  TOneShot(TReport* report, int32_t returnValue, bool raise, bool freeOnTerminate)
      : FReport(report), FValue(returnValue), FRaise(raise) {
    SetFreeOnTerminate(freeOnTerminate);
    SetOnTerminate([report](TNORVEXBaseObject* sender) {
      ++report->terminateCalls;
      report->terminateOnThread = static_cast<uint32_t>(gettid());
      EXPECT_TRUE(static_cast<TNORVEXThread*>(sender)->Started());
    });
  }
  ~TOneShot() override {
    TerminateAndWait();
    FReport->destroyed = true;
    FReport->done.Signal();
  }

 protected:
  void Execute() override {
    FReturnValue = FValue;
    if (FRaise) throw std::runtime_error("Execute failed");
  }

 private:
  TReport* FReport;
  int32_t FValue;
  bool FRaise;
};

TEST(Thread, ExitCodeAndOnTerminate) {
  struct Case { int32_t value; bool raise; };
  for (const Case& c : {Case{42, false}, Case{-7, true}, Case{0, true}}) {
    SCOPED_TRACE(c.value);
    TReport report;
    std::unique_ptr<TOneShot> thread(TNORVEXThread::Create<TOneShot>(&report, c.value, c.raise, false));
    EXPECT_NE(thread->ThreadID(), 0u);
    EXPECT_EQ(thread->WaitFor(), c.value);
    EXPECT_EQ(thread->WaitFor(), c.value);  // a second wait gives the same code
    EXPECT_TRUE(thread->Finished());
    EXPECT_EQ(report.terminateCalls.load(), 1);
    EXPECT_EQ(report.terminateOnThread.load(), thread->ThreadID());  // called on the thread itself
    EXPECT_NE(report.terminateOnThread.load(), static_cast<uint32_t>(gettid()));
  }
}

TEST(Thread, FreesItselfEvenWhenExecuteRaises) {
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise);
    TReport report;
    TNORVEXThread::Create<TOneShot>(&report, 5, raise, true);
    ASSERT_EQ(report.done.WaitFor(kGenerousWait), NORVEX_WAIT_SIGNALLED);
    EXPECT_TRUE(report.destroyed.load());
    EXPECT_EQ(report.terminateCalls.load(), 1);
  }
}

TEST(Thread, FreedFromItsOwnOnTerminate) {
  // The thread's end is reported to a handler that frees it: nothing of the thread may be touched afterwards.
  class TFreedByHandler : public TOneShot {
   public:
    explicit TFreedByHandler(TReport* report) : TOneShot(report, 1, false, false) {
      SetOnTerminate([](TNORVEXBaseObject* sender) { delete sender; });
    }
  };
  TReport report;
  TNORVEXThread::Create<TFreedByHandler>(&report);
  ASSERT_EQ(report.done.WaitFor(kGenerousWait), NORVEX_WAIT_SIGNALLED);
  EXPECT_TRUE(report.destroyed.load());
}

// Loops until terminated; blocks on an event between rounds, so Terminate must wake it.
class TWorker : public TNORVEXThread {
 public:
  explicit TWorker(std::atomic<int>* rounds, TNORVEXThreadPriority priority = tpNormal)
      : TNORVEXThread(priority), FRounds(rounds) {}
  ~TWorker() override { TerminateAndWait(); }
  void Terminate() override {
    TNORVEXThread::Terminate();
    FWake.Signal();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++*FRounds;
      FWake.WaitFor(kGenerousWait);
    }
    FReturnValue = 3;
  }

 private:
  std::atomic<int>* FRounds;
  TNORVEXEvent FWake;
};

TEST(Thread, TerminateEndsTheLoop) {
  std::atomic<int> rounds{0};
  std::unique_ptr<TWorker> worker(TNORVEXThread::Create<TWorker>(&rounds));
  while (rounds.load() == 0) std::this_thread::yield();
  worker->Terminate();
  EXPECT_EQ(worker->WaitFor(), 3);
  // Freeing a running thread ends it too.
  std::unique_ptr<TWorker> other(TNORVEXThread::Create<TWorker>(&rounds));
  other.reset();
}

int NiceOf(uint32_t tid) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST(Thread, PrioritiesApplyOrAreRefusedQuietly) {
  std::atomic<int> rounds{0};
  const int base = NiceOf(static_cast<uint32_t>(getpid()));
  std::unique_ptr<TWorker> worker(TNORVEXThread::Create<TWorker>(&rounds, tpLowest));
  EXPECT_EQ(worker->Priority(), tpLowest);
  EXPECT_EQ(NiceOf(worker->ThreadID()), std::min(base + 10, 19));  // lowering is always allowed
  worker->SetPriority(tpIdle);
  EXPECT_EQ(NiceOf(worker->ThreadID()), 19);
  // Raising needs privileges; without them the change is ignored, never an error.
  EXPECT_NO_THROW(worker->SetPriority(tpTimeCritical));
  EXPECT_EQ(worker->Priority(), tpTimeCritical);
  EXPECT_EQ(ThreadPlatformPriority(tpIdle), -15);
  EXPECT_EQ(ThreadPlatformPriority(tpLower), -1);
  EXPECT_EQ(ThreadPlatformPriority(tpTimeCritical), 15);
}

TEST(Thread, CheckThreadErrorMessage) {
  EXPECT_NO_THROW(TNORVEXThread::CheckThreadError(0));
  try {
    TNORVEXThread::CheckThreadError(EAGAIN);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Thread error: ") + std::strerror(EAGAIN) + " (" +
                                         std::to_string(EAGAIN) + ")");
  }
}

// An idle cached thread: waits until told to end, counts its destruction.
class TIdle : public TNORVEXThread {
 public:
  TIdle(std::atomic<int>* alive, std::atomic<int>* waiting) : FAlive(alive), FWaiting(waiting) { ++*FAlive; }
  ~TIdle() override {
    TerminateAndWait();
    --*FAlive;
  }
  void Terminate() override {
    TNORVEXThread::Terminate();
    FWake.Signal();
  }

 protected:
  void Execute() override {
    ++*FWaiting;
    while (!Terminated()) FWake.WaitFor(kGenerousWait);
  }

 private:
  std::atomic<int>* FAlive;
  std::atomic<int>* FWaiting;
  TNORVEXEvent FWake;
};

TEST(ThreadStack, ClearEndsAndFreesIdleThreads) {
  std::atomic<int> alive{0}, waiting{0};
  TNORVEXThreadStack stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  for (int i = 0; i < 3; ++i) stack.Push(TNORVEXThread::Create<TIdle>(&alive, &waiting));
  while (waiting.load() != 3) std::this_thread::yield();
  EXPECT_EQ(stack.GetCount(), 3);
  stack.Clear();
  EXPECT_EQ(stack.GetCount(), 0);
  EXPECT_EQ(alive.load(), 0);

  // Popped threads are the caller's; the destructor ends those still on the stack.
  {
    TNORVEXThreadStack other;
    other.Push(TNORVEXThread::Create<TIdle>(&alive, &waiting));
    other.Push(TNORVEXThread::Create<TIdle>(&alive, &waiting));
    std::unique_ptr<TNORVEXThread> popped(other.Pop());
    EXPECT_EQ(other.Count(), 1);
    EXPECT_EQ(alive.load(), 2);
  }
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace norvex
