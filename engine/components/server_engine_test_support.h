/*
 * A fixture that runs the engine as a server around a fake server manager, which the factory
 * builds during activation and Fake lets a test inspect.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/components/engine_instance.h"
#include "engine/components/runtime.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/server_admin_test_support.h"

namespace norvex {
namespace test {

// An active server engine whose server manager is the administration tests' double.
class ServerEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineManager().SetServerFactory([this](const TNORVEXServerSettings& settings) {
      auto server = std::make_unique<TFakeServer>(settings);
      // Taken before the move, since the engine owns the object afterwards; Fake must not be used
      // once the engine has been deactivated.
      Fake = server.get();
      return std::unique_ptr<TNORVEXServerManagerService>(std::move(server));
    });
    EngineInstance().SetEngineType(etServer);
    EngineInstance().SetServerName("HQSRV");
    EngineInstance().SetActive(true);
    ASSERT_NE(Fake, nullptr);
  }
  void TearDown() override {
    EngineInstance().SetActive(false);
    EngineManager().SetServerFactory(nullptr);
  }

  TNORVEXRuntime Runtime;
  TFakeServer* Fake = nullptr;
};

}  // namespace test
}  // namespace norvex
