#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

namespace norvex {

// A callback that the component layer installs, with the client data it gets back as its first argument. F is
// a plain function pointer whose first parameter is that client data. A null function switches the callback
// off.
//
// The component layer may replace or remove a callback while engine threads call it, so the function and its
// client data are published as one unit: a reader sees the pair of one Set, never one Set's function with
// another's data. Readers take no lock (a sequence count tells them to read again when a writer was busy);
// writers take turns. Read the pair once per call (Load), then test and call that copy.
template <typename F>
class TNORVEXCallback {
 public:
  // One published pair, as a reader took it.
  struct TPair {
    void* Data = nullptr;
    F Func = nullptr;

    bool Assigned() const { return Func != nullptr; }
    // Calls the function with the client data first. Only while Assigned; its exceptions pass on.
    template <typename... Args>
    decltype(auto) Call(Args&&... args) const {
      return Func(Data, std::forward<Args>(args)...);
    }
  };

  TNORVEXCallback() = default;
  TNORVEXCallback(const TNORVEXCallback& other) { Publish(other.Load()); }
  TNORVEXCallback& operator=(const TNORVEXCallback& other) {
    if (this != &other) Publish(other.Load());
    return *this;
  }

  // Stores the client data and the function as one unit, and nothing else.
  void Set(void* clientData, F callback) { Publish(TPair{clientData, callback}); }
  // Gives an assigned callback new client data (its function stays); an unassigned one stays unassigned.
  void SetData(void* clientData) {
    Lock();
    if (FFunc.load(std::memory_order_relaxed) != nullptr) FData.store(clientData, std::memory_order_relaxed);
    Unlock();
  }

  // The pair current at the time of the call.
  TPair Load() const {
    for (;;) {
      const unsigned before = FSequence.load(std::memory_order_acquire);
      TPair pair{FData.load(std::memory_order_relaxed), FFunc.load(std::memory_order_relaxed)};
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((before & 1u) == 0 && FSequence.load(std::memory_order_relaxed) == before) return pair;
    }
  }

  bool Assigned() const { return Load().Assigned(); }
  void* Data() const { return Load().Data; }
  F Func() const { return Load().Func; }

  // Calls the current pair once. An unassigned callback is not called: the result is then a value-initialised
  // one (nothing for a function without result).
  template <typename... Args>
  decltype(auto) Call(Args&&... args) const {
    const TPair pair = Load();
    using R = decltype(pair.Call(std::forward<Args>(args)...));
    if (!pair.Assigned()) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return pair.Call(std::forward<Args>(args)...);
  }

 private:
  void Lock() {
    unsigned expected = FSequence.load(std::memory_order_relaxed);
    for (;;) {
      if ((expected & 1u) == 0 &&
          FSequence.compare_exchange_weak(expected, expected + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed))
        break;
      expected = FSequence.load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_release);
  }
  void Unlock() { FSequence.fetch_add(1, std::memory_order_release); }
  void Publish(const TPair& pair) {
    Lock();
    FData.store(pair.Data, std::memory_order_relaxed);
    FFunc.store(pair.Func, std::memory_order_relaxed);
    Unlock();
  }

  std::atomic<unsigned> FSequence{0};  // odd while a writer stores
  std::atomic<void*> FData{nullptr};
  std::atomic<F> FFunc{nullptr};
};

}  // namespace norvex
