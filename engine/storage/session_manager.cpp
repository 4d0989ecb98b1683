#include "engine/storage/session_manager.h"

namespace norvex {

TNORVEXSessionManager::~TNORVEXSessionManager() {
  DeleteAllPasswords();
  FreeAllPasswords();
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
