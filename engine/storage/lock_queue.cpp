#include "engine/storage/lock_queue.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace norvex {
namespace {

// The front writer's first tries follow each other with only a yield between them; later ones wait up to a
// millisecond for a release (a holder in another process is only seen by trying).
constexpr int32_t kYieldingTries = 32;
constexpr std::chrono::milliseconds kLongestWait{1};

}  // namespace

TNORVEXLockQueues& TNORVEXLockQueues::Instance() {
  // Never destroyed: writers of threads that outlive static destruction may still queue.
  static auto* queues = new TNORVEXLockQueues();
  return *queues;
}

TNORVEXLockQueues::TTicket::TTicket(TNORVEXLockQueues& queues, const TKey& key) : FQueues(queues), FKey(key) {
  const std::lock_guard<std::mutex> held(FQueues.FMutex);
  std::unique_ptr<TQueue>& queue = FQueues.FQueues[FKey];
  if (!queue) queue = std::make_unique<TQueue>();
  FNumber = FQueues.FNextNumber++;
  queue->Tickets.push_back(FNumber);
}

TNORVEXLockQueues::TTicket::~TTicket() { Leave(); }

bool TNORVEXLockQueues::TTicket::AwaitTurn() {
  std::unique_lock<std::mutex> held(FQueues.FMutex);
  TQueue& queue = *FQueues.FQueues[FKey];
  if (queue.Tickets.front() == FNumber) {
    if (FTries++ == 0) return true;
    if (FTries <= kYieldingTries) {
      held.unlock();
      std::this_thread::yield();
      return true;
    }
  }
  queue.Moved.wait_for(held, kLongestWait);
  return queue.Tickets.front() == FNumber;
}

void TNORVEXLockQueues::TTicket::Leave() {
  if (!FInQueue) return;
  FInQueue = false;
  const std::lock_guard<std::mutex> held(FQueues.FMutex);
  const auto found = FQueues.FQueues.find(FKey);
  TQueue& queue = *found->second;
  queue.Tickets.erase(std::find(queue.Tickets.begin(), queue.Tickets.end(), FNumber));
  if (queue.Tickets.empty()) {
    FQueues.FQueues.erase(found);
  } else {
    queue.Moved.notify_all();
  }
}

void TNORVEXLockQueues::Released(const TKey& key) {
  const std::lock_guard<std::mutex> held(FMutex);
  const auto found = FQueues.find(key);
  if (found != FQueues.end()) found->second->Moved.notify_all();
}

int32_t TNORVEXLockQueues::Waiting(const TKey& key) {
  const std::lock_guard<std::mutex> held(FMutex);
  const auto found = FQueues.find(key);
  return found == FQueues.end() ? 0 : static_cast<int32_t>(found->second->Tickets.size());
}

}  // namespace norvex
