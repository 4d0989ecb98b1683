/*
 * Keeps one engine component and one default session in file-level pointers while a TNORVEXRuntime
 * exists, and hands out references to them. The runtime must be constructed first, since the
 * accessors throw EDatabaseError on a null pointer.
 */
#include "engine/components/runtime.h"

#include "engine/components/engine_component.h"
#include "engine/components/session.h"
#include "engine/foundation/exceptions.h"

namespace norvex {

TNORVEXEngineInstance* CurrentEngineInstance();

namespace {

TNORVEXEngine* gEngine = nullptr;
TNORVEXSession* gDefaultSession = nullptr;

[[noreturn]] void NoRuntime() { throw EDatabaseError("The engine components are not running"); }

}  // namespace

TNORVEXRuntime::TNORVEXRuntime() {
  if (gEngine != nullptr) throw EDatabaseError("The engine components are already running");
  gEngine = new TNORVEXEngine(nullptr);
  try {
    gDefaultSession = new TNORVEXSession(nullptr);  // freed by the instance
    gDefaultSession->SetSessionName("Default");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the engine is deleted here and
    // both pointers cleared, which lets a later construction start again.
    delete gEngine;
    gEngine = nullptr;
    gDefaultSession = nullptr;
    throw;
  }
}

TNORVEXRuntime::~TNORVEXRuntime() {
  TNORVEXEngine* engine = gEngine;
  // Both pointers stay set until the delete returns, so Engine() and Session() do not throw during
  // it.
  delete engine;  // the last engine component: frees the instance and every registered session
  gEngine = nullptr;
  gDefaultSession = nullptr;
}

TNORVEXEngine& Engine() {
  if (gEngine == nullptr) NoRuntime();
  return *gEngine;
}

TNORVEXEngineInstance& EngineInstance() {
  TNORVEXEngineInstance* instance = CurrentEngineInstance();
  if (instance == nullptr) NoRuntime();
  return *instance;
}

TNORVEXSession& Session() {
  if (gDefaultSession == nullptr) NoRuntime();
  return *gDefaultSession;
}

TNORVEXSession& DefaultNORVEXSession() { return Session(); }

}  // namespace norvex
