/*
 * Engine components share one reference-counted instance, created with the first component and
 * deleted with the last, so activating through one shows in the others.
 */
#include "engine/components/engine_component.h"

#include <memory>

#include "engine/foundation/exceptions.h"

namespace norvex {

namespace {

int gEngineCount = 0;
// Stays reachable while it is destroyed: its sessions unregister from it then.
TNORVEXEngineInstance* gInstance = nullptr;

}  // namespace

// Null before the first component exists and after the last is gone.
TNORVEXEngineInstance* CurrentEngineInstance() { return gInstance; }

TNORVEXEngine::TNORVEXEngine(TComponent* owner) : TComponent(owner) {
  if (gEngineCount == 0) gInstance = new TNORVEXEngineInstance();
  ++gEngineCount;
}

TNORVEXEngine::~TNORVEXEngine() {
  if (--gEngineCount == 0) {
    delete gInstance;
    gInstance = nullptr;
  }
}

TNORVEXEngineInstance& TNORVEXEngine::Instance() const { return *gInstance; }

bool TNORVEXEngine::Active() const {
  if (Loading()) return FStreamedActive;
  return Instance().Active();
}

void TNORVEXEngine::SetActive(bool value) {
  if (Loading()) {
    // Held back until Loaded() so streaming doesn't start the engine midway.
    FStreamedActive = value;
    return;
  }
  Instance().SetActive(value);
}

void TNORVEXEngine::Loaded() {
  TComponent::Loaded();
  // A streamed false is not applied, so loading an inactive component leaves an already active
  // shared instance running.
  if (FStreamedActive) Instance().SetActive(true);
}

}  // namespace norvex
