#pragma once

#include <condition_variable>
#include <mutex>

namespace norvex {

// Counts the handlers of the engine's events that run on the engine's threads (procedures, scheduled events),
// so that the engine is deactivated only after the last of them has left: their work sessions and databases
// must not be closed under them. Thread-safe.
class THandlerGate {
 public:
  // False once the gate is closed: the handler does nothing.
  bool Enter();
  void Leave();
  // Refuses every later Enter and waits until every handler inside has left.
  void Close();

 private:
  std::mutex FLock;
  std::condition_variable FIdle;
  int FInside = 0;
  bool FClosed = false;
};

// One handler's passage: entered on construction when the gate is open, left on destruction.
class THandlerPassage {
 public:
  explicit THandlerPassage(THandlerGate& gate) : FGate(gate), FEntered(gate.Enter()) {}
  ~THandlerPassage() {
    if (FEntered) FGate.Leave();
  }
  THandlerPassage(const THandlerPassage&) = delete;
  THandlerPassage& operator=(const THandlerPassage&) = delete;
  bool Entered() const { return FEntered; }

 private:
  THandlerGate& FGate;
  const bool FEntered;
};

}  // namespace norvex
