#pragma once

namespace norvex {

class TNORVEXEngine;
class TNORVEXEngineInstance;
class TNORVEXSession;

// The component layer of a process: main (and each test) makes one. It creates the engine component, then
// the session "Default"; its destruction frees the engine component and with it the instance, which
// deactivates the engine and frees every session still registered. One at a time per process.
class TNORVEXRuntime {
 public:
  TNORVEXRuntime();
  ~TNORVEXRuntime();
  TNORVEXRuntime(const TNORVEXRuntime&) = delete;
  TNORVEXRuntime& operator=(const TNORVEXRuntime&) = delete;
};

// Each raises EDatabaseError when no runtime exists.
TNORVEXEngine& Engine();
TNORVEXEngineInstance& EngineInstance();
TNORVEXSession& Session();
TNORVEXSession& DefaultNORVEXSession();

}  // namespace norvex
