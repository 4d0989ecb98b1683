#pragma once

#include <atomic>

#include "engine/foundation/base_object.h"

namespace norvex {

class TNORVEXEngineManager;

// One session of the engine: a component session of this process, or a client's session inside the server.
// The engine manager owns every session manager and hands it out through StartSession.
class TNORVEXSessionManager : public TNORVEXBaseObject {
 public:
  explicit TNORVEXSessionManager(TNORVEXEngineManager* engineManager) : FEngineManager(engineManager) {}

  TNORVEXEngineManager* EngineManager() const { return FEngineManager; }

  // True while the session runs inside the server engine for a client, or inside an engine callback: the
  // server's rights checks then leave it alone.
  bool GetInsideEngine() const { return FInsideEngine.load(std::memory_order_relaxed); }
  void SetInsideEngine(bool value) { FInsideEngine.store(value, std::memory_order_relaxed); }

 private:
  TNORVEXEngineManager* FEngineManager;
  std::atomic<bool> FInsideEngine{false};
};

// Marks a session as inside the engine for the life of a scope and puts the previous state back afterwards
// (or, with unmarkAfter, clears the mark), also when the scope is left by an exception. A null session is
// left alone.
class TNORVEXInsideEngineScope {
 public:
  explicit TNORVEXInsideEngineScope(TNORVEXSessionManager* session, bool unmarkAfter = false)
      : FSession(session) {
    if (FSession != nullptr) {
      FPrevious = unmarkAfter ? false : FSession->GetInsideEngine();
      FSession->SetInsideEngine(true);
    }
  }
  ~TNORVEXInsideEngineScope() {
    if (FSession != nullptr) FSession->SetInsideEngine(FPrevious);
  }
  TNORVEXInsideEngineScope(const TNORVEXInsideEngineScope&) = delete;
  TNORVEXInsideEngineScope& operator=(const TNORVEXInsideEngineScope&) = delete;

 private:
  TNORVEXSessionManager* FSession;
  bool FPrevious = false;
};

}  // namespace norvex
