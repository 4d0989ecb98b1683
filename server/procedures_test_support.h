#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/native_params.h"
#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/components/server_engine_test_support.h"
#include "engine/foundation/env_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/server_log.h"
#include "engine/storage/session_manager.h"
#include "server/procedures.h"
#include "server/server_log.h"
#include "server/settings.h"

namespace norvex {

// The handlers run on the engine's server-procedure event, called as the engine calls it for a client's
// request: with the session's user set and the caller's parameters. The system's "c:\..." folders lie below a
// fresh $CORVESSA_ROOT in the test's folder; the server session is named as the server names its sessions.
class SkelderProcedures : public test::ServerEngine {
 protected:
  void SetUp() override {
    test::ServerEngine::SetUp();
    FDir = std::filesystem::temp_directory_path() / ("skelder_procedures_" + std::to_string(getpid()));
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir / "root");
    FRoot = std::make_unique<test::ScopedEnv>("CORVESSA_ROOT", (FDir / "root").c_str());
    FLog.Configure(FDir.string() + "/", "SKELDER", true);
    FLog.Open();
    EngineInstance().SetOnServerProcedure([this](TNORVEXBaseObject*, TNORVEXSession* session,
                                                 const std::string& name) {
      ServerEngineServerProcedure(FHost, session, name);
    });
    EngineManager().StartSession(FSession);
    FSession->SetName("SUser_1");
    RegisterDefaultServerObjects(Engine(), TSkelderSettings{});
  }
  void TearDown() override {
    EngineInstance().SetOnServerProcedure(nullptr);
    FLog.Close();
    std::filesystem::remove_all(FDir);
    FRoot.reset();
    test::ServerEngine::TearDown();
  }

  // Calls the procedure as the user with the parameters; the answer replaces them.
  void Call(const std::string& user, const std::string& procedure, TNORVEXParams& params) {
    FSession->SetRemoteUserName(user);
    TNORVEXNativeParams in;
    params.GetNativeBuffer(in);
    uint16_t count = 0;
    std::vector<TNORVEXFieldDefinition> definitions;
    std::vector<uint8_t> values;
    std::vector<std::vector<uint8_t>> blobs;
    EngineManager().ServerProcedure(FSession, procedure, in.Count(), in.Definitions.data(), in.Values.data(), count,
                                    definitions, values, blobs);
    // The answer's BLOB values come apart, in the order of their slots, as the wire carries them.
    TNORVEXNativeParams out;
    out.Definitions = definitions;
    out.Values = values;
    size_t next = 0;
    for (const TNORVEXFieldDefinition& d : definitions) {
      if (d.DataType != NORVEX_BLOB || next >= blobs.size()) continue;
      out.AddBlob(std::string(blobs[next].begin(), blobs[next].end()), d.Offset);
      ++next;
    }
    out.Complete();
    params.Clear();
    params.PutNativeBuffer(out);
  }

  // The text records of the log, in order.
  std::vector<TNORVEXLogEntry> LogEntries() {
    std::vector<TNORVEXLogEntry> entries;
    const int32_t count = FLog.LogCount();
    for (int32_t n = 1; n <= count; ++n) {
      TNORVEXLogRecord record;
      FLog.LogRecord(n, record);
      entries.push_back(ReadLogRecord(record));
    }
    return entries;
  }

  // The system's "c:\" folder as it lies on disk.
  std::filesystem::path Root() const { return FDir / "root"; }

  std::filesystem::path FDir;
  std::unique_ptr<test::ScopedEnv> FRoot;
  TSkelderLog FLog;
  test::TFakeConfiguration& Config() { return Fake->Config; }
  TSkelderSettings FSettings;
  TProcedureHost FHost{Engine(), FLog, &FSettings, nullptr};
  TNORVEXSessionManager* FSession = nullptr;
};

}  // namespace norvex
