#include "engine/storage/session_manager.h"

#include "engine/foundation/file_names.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

constexpr int32_t kMaxDatabaseManagers = 512;

}  // namespace

TNORVEXSessionManager::TNORVEXSessionManager(TNORVEXEngineManager* engineManager)
    : FEngineManager(engineManager),
      FDatabaseManagers(std::make_unique<TNORVEXHandleObjects>(kMaxDatabaseManagers, false)),
      FPrivateDirectory(OSGetTempDirectory()) {}

TNORVEXSessionManager::~TNORVEXSessionManager() {
  try {
    ResetDatabaseManagers(false);
    ResetDatabaseManagers(true);
  } catch (const std::exception&) {
    // A destructor may not raise: a rollback that failed leaves its tables to be dropped with their managers
    // below, which release every lock as their files close.
  }
  FCallbackSessionObject.reset();
  DeleteAllPasswords();
  FreeAllPasswords();
  FDatabaseManagers.reset();
}

// ---- Databases ----

TNORVEXDatabaseManager* TNORVEXSessionManager::OpenDatabase(const std::string& databaseName,
                                                            const std::string& databasePath,
                                                            const TNORVEXOpenDatabaseOptions& options) {
  const std::string name = TrimText(databaseName);
  const std::string path = TrimText(databasePath);
  std::string directory;
  if (!SameText(name, "Memory")) {
    directory = AddBS(path.empty() ? TrimText(OSGetCurrentDirectory()) : path);
  } else if (!path.empty()) {
    directory = AddBS(path);
  }
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FDatabaseManagers->NextObject(number, object)) {
    auto* database = static_cast<TNORVEXDatabaseManager*>(object);
    if (OSCompareFileNames(database->Directory(), directory) != 0) continue;
    if (options.CompareNames && !SameText(TrimText(database->Name()), name)) continue;
    database->IncUseCount();
    return database;
  }
  auto database = std::make_unique<TNORVEXDatabaseManager>(*this, databaseName, directory);
  FDatabaseManagers->AddObject(database.get());
  database->IncUseCount();
  database->SetKeepTablesOpen(options.KeepSharedTablesOpen);
  return database.release();
}

void TNORVEXSessionManager::CloseDatabase(TNORVEXDatabaseManager* existingDatabaseManager, bool noRemoteCall) {
  if (existingDatabaseManager == nullptr || existingDatabaseManager->Handle() == 0 ||
      existingDatabaseManager->UseCount() == 0)
    return;
  existingDatabaseManager->DecUseCount();
  if (existingDatabaseManager->UseCount() > 0 || existingDatabaseManager->Resetting()) return;
  FDatabaseManagers->RemoveObject(existingDatabaseManager);
  // Freed also when its reset raises: the error passes on.
  const std::unique_ptr<TNORVEXDatabaseManager> database(existingDatabaseManager);
  database->Reset(false);
}

void TNORVEXSessionManager::ResetDatabaseManagers(bool resetCursors) {
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FDatabaseManagers->NextObject(number, object))
    static_cast<TNORVEXDatabaseManager*>(object)->Reset(resetCursors);
}

bool TNORVEXSessionManager::GetHasOpenDirectories() const {
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  return FDatabaseManagers->NextObject(number, object);
}

std::string TNORVEXSessionManager::GetPrivateDirectory() const {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  return AddBS(TrimText(OSGetCurrentDirectory()));
}

void TNORVEXSessionManager::SetPrivateDirectory(const std::string& value) {
  if (value.empty()) {
    FPrivateDirectory.clear();
    return;
  }
  const std::string directory = AddBS(TrimText(value));
  if (directory != FPrivateDirectory) FPrivateDirectory = directory;
}

bool TNORVEXSessionManager::GetIsServer() const { return FEngineManager->FIsServer && !GetInsideEngine(); }

// ---- Callbacks ----

void TNORVEXSessionManager::DoGetPath(const std::string& databaseName, std::string& path) {
  if (FGetPathCallback.Assigned()) FGetPathCallback.Call(databaseName, path);
}

void TNORVEXSessionManager::DoGetRights(const std::string& databaseName, uint32_t& rights) {
  if (FGetRightsCallback.Assigned()) FGetRightsCallback.Call(databaseName, rights);
}

void TNORVEXSessionManager::DoCheckRights(TNORVEXDatabaseManager* databaseManager, uint8_t rightToCheck) {
  if (FCheckRightsCallback.Assigned()) FCheckRightsCallback.Call(databaseManager, rightToCheck);
}

void TNORVEXSessionManager::DoProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
  if (FProcedureProgressCallback.Assigned()) FProcedureProgressCallback.Call(status, percentDone, abort);
}

void TNORVEXSessionManager::CheckCallbacks(void* newClientData) {
  const auto repoint = [newClientData](auto& pair) { pair.SetData(newClientData); };
  repoint(FLoginCallback);
  repoint(FSendCallback);
  repoint(FReceiveCallback);
  repoint(FTraceCallback);
  repoint(FReconnectCallback);
  repoint(FProcedureProgressCallback);
  if (GetInsideEngine())
    repoint(FSavePasswordCallback);
  else
    repoint(FPasswordCallback);
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FDatabaseManagers->NextObject(number, object))
    static_cast<TNORVEXDatabaseManager*>(object)->CheckCallbacks(newClientData);
}

void TNORVEXSessionManager::SetInsideEngine(bool value) {
  if (FInsideEngine.load(std::memory_order_relaxed) == value) return;
  FInsideEngine.store(value, std::memory_order_relaxed);
  if (value) {
    SavePasswordCallbackData();
  } else {
    RestorePasswordCallbackData();
  }
}

void TNORVEXSessionManager::RestorePasswordCallbackData() {
  FPasswordCallback = FSavePasswordCallback;
  FSavePasswordCallback = {};
}

void TNORVEXSessionManager::AddPassword(const std::string& value) {
  if (value.empty() || CheckForPassword(value)) return;
  std::unique_ptr<TNORVEXPassword> password = GetStackPassword(value);
  if (password == nullptr) {
    password = std::make_unique<TNORVEXPassword>(*this);
    password->Initialize(value);
  }
  FPasswordList.push_back(std::move(password));
}

void TNORVEXSessionManager::DeletePassword(const std::string& value) {
  for (auto it = FPasswordList.begin(); it != FPasswordList.end(); ++it) {
    if ((*it)->ComparePassword(value)) {
      FPasswordStack.push_back(std::move(*it));
      FPasswordList.erase(it);
      return;
    }
  }
}

void TNORVEXSessionManager::DeleteAllPasswords() {
  while (!FPasswordList.empty()) {
    FPasswordStack.push_back(std::move(FPasswordList.back()));
    FPasswordList.pop_back();
  }
}

void TNORVEXSessionManager::FreeAllPasswords() {
  while (!FPasswordStack.empty()) FPasswordStack.pop_back();
}

TNORVEXPassword* TNORVEXSessionManager::GetDataPassword(const std::string& value) const {
  for (const auto& password : FPasswordList)
    if (password->ComparePassword(value)) return password.get();
  return nullptr;
}

TNORVEXPassword* TNORVEXSessionManager::CheckForDigest(const TMD5Digest& value) const {
  for (const auto& password : FPasswordList)
    if (password->CompareDigest(value)) return password.get();
  return nullptr;
}

std::unique_ptr<TNORVEXPassword> TNORVEXSessionManager::GetStackPassword(const std::string& value) {
  for (auto it = FPasswordStack.begin(); it != FPasswordStack.end(); ++it) {
    if ((*it)->ComparePassword(value)) {
      std::unique_ptr<TNORVEXPassword> password = std::move(*it);
      FPasswordStack.erase(it);
      return password;
    }
  }
  return nullptr;
}

bool TNORVEXSessionManager::AskForPassword() {
  return FPasswordCallback.Assigned() && FPasswordCallback.Call();
}

}  // namespace norvex
