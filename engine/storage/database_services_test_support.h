#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/file_names.h"
#include "engine/storage/database_services.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace test {

// An engine and a session for the lock managers' and table managers' tests: the engine is initialized (limits
// and lock layout); the lock time-outs are as set.
struct TTestEngine {
  TTestEngine() { Engine.Initialize("norvex.lck"); }

  // Sets the read, write and transaction time-outs, in seconds.
  void SetTimeouts(int16_t seconds) {
    Engine.FReadLockTimeout = seconds;
    Engine.FWriteLockTimeout = seconds;
    Engine.FTransLockTimeout = seconds;
  }

  TNORVEXEngineManager Engine;
  TNORVEXSessionManager Session{&Engine};
};

// A database manager for those tests: a directory (or the in-memory database), plain flags, and the tables
// the directory holds (the data files matching "*" + the data extension, as the engine lists them) unless a
// list is given.
class TTestDatabase : public TNORVEXDatabaseServices {
 public:
  // directory: without trailing separator; empty for the in-memory database.
  TTestDatabase(TTestEngine& engine, const std::string& directory)
      : Directory(directory.empty() ? std::string() : AddBS(directory)), InMemory(directory.empty()),
        FEngine(engine) {}

  TNORVEXEngineManager& GetEngineManager() override { return FEngine.Engine; }
  TNORVEXSessionManager& GetSessionManager() override { return FEngine.Session; }
  std::string GetDirectory() const override { return Directory; }
  bool GetInMemory() const override { return InMemory; }
  bool GetReadOnly() const override { return ReadOnly; }
  bool GetKeepTablesOpen() const override { return KeepTablesOpen; }
  bool GetRestrictedTransaction() const override { return RestrictedTransaction; }
  std::string GetProperDatabaseName() const override { return InMemory ? "Memory" : RemoveBS(Directory); }
  TNORVEXDatabaseLockManager* GetLockManager() override { return LockManager; }
  void ListTableNames(std::vector<std::string>& names, bool partialDirectory) override {
    ++Listings;
    if (Tables) {
      names = *Tables;
      return;
    }
    FEngine.Engine.GetFileNames(InMemory, Directory + "*" + FEngine.Engine.FDataExtension, {}, names);
  }

  std::string Directory;
  bool InMemory;
  bool ReadOnly = false;
  bool KeepTablesOpen = false;
  bool RestrictedTransaction = false;
  TNORVEXDatabaseLockManager* LockManager = nullptr;
  const std::vector<std::string>* Tables = nullptr;  // when set, listed in place of the directory's tables
  int Listings = 0;

 private:
  TTestEngine& FEngine;
};

}  // namespace test
}  // namespace norvex
