#pragma once

#include <string>

#include "engine/components/engine_instance.h"
#include "platform/base/component.h"

namespace norvex {

// The published face of the engine instance. The first engine component of a process makes the instance,
// the last one frees it; every property reads and writes the instance.
class TNORVEXEngine : public TComponent {
 public:
  explicit TNORVEXEngine(TComponent* owner);
  ~TNORVEXEngine() override;

  TNORVEXEngineInstance& Instance() const;

  // While the component is read from a form the value is kept and applied by Loaded; the engine stays
  // inactive meanwhile.
  bool Active() const;
  void SetActive(bool value);
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool value) { FStoreActive = value; }

  static std::string EngineVersion() { return NORVEX_ENGINE_VERSION; }
  TEngineType EngineType() const { return Instance().EngineType(); }
  void SetEngineType(TEngineType value) { Instance().SetEngineType(value); }
  int64_t GetServerUpTime() const { return Instance().GetServerUpTime(); }
  void SetOnStartup(TNotifyEvent handler) { Instance().SetOnStartup(std::move(handler)); }
  void SetOnShutdown(TNotifyEvent handler) { Instance().SetOnShutdown(std::move(handler)); }

 protected:
  void Loaded() override;

 private:
  bool FStreamedActive = false;
  bool FStoreActive = false;
};

}  // namespace norvex
