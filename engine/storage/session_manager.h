#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/md5.h"
#include "engine/storage/callback.h"
#include "engine/storage/password.h"

namespace norvex {

class TNORVEXEngineManager;

// Asks the application for a table password: true when it may have added one (look again), false to give up.
using pNORVEXPasswordCallback = bool (*)(void* clientData);

// One session of the engine: a component session of this process, or a client's session inside the server.
// The engine manager owns every session manager and hands it out through StartSession.
//
// The session's settings, passwords and callbacks belong to the thread that drives the session and are not
// locked.
class TNORVEXSessionManager : public TNORVEXBaseObject {
 public:
  explicit TNORVEXSessionManager(TNORVEXEngineManager* engineManager) : FEngineManager(engineManager) {}
  // Moves every password to the stack, then frees them all.
  ~TNORVEXSessionManager() override;

  TNORVEXEngineManager* EngineManager() const { return FEngineManager; }

  // True while the session runs inside the server engine for a client, or inside an engine callback: the
  // server's rights checks then leave it alone. Becoming true saves the Password callback pair; becoming false
  // puts the saved pair back (so a password callback installed meanwhile is dropped) and clears the saved one.
  bool GetInsideEngine() const { return FInsideEngine.load(std::memory_order_relaxed); }
  void SetInsideEngine(bool value);

  // ---- Settings read by the table managers ----

  // Flush to the operating system after every write.
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value) { FForceBufferFlush = value; }
  // Cursors read-lock a table for whole operations, so a cache miss takes no read lock of its own.
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value) { FStrictChangeDetection = value; }
  // How often a record, table or semaphore lock is tried again, and the milliseconds between two tries.
  uint8_t GetLockRetries() const { return FLockRetries; }
  void SetLockRetries(uint8_t value) { FLockRetries = value; }
  uint16_t GetLockWait() const { return FLockWait; }
  void SetLockWait(uint16_t value) { FLockWait = value; }

  // ---- Table passwords ----
  //
  // The passwords in use, in the order they were added, and a stack of passwords taken out of use: a password
  // added again comes back from the stack with its cipher state, keyed once.

  // Nothing for an empty text or one in use. Otherwise the password comes back from the stack, or a new one is
  // keyed (when keying raises, nothing changes and the error passes on); it is appended to the list.
  void AddPassword(const std::string& value);
  // Moves the first password in use with that text to the stack; nothing when there is none.
  void DeletePassword(const std::string& value);
  // Moves every password in use to the stack, the last first.
  void DeleteAllPasswords();
  // Frees every password on the stack, the last first.
  void FreeAllPasswords();

  // Whether a password with that text (letter case matters) is in use.
  bool CheckForPassword(const std::string& value) const { return GetDataPassword(value) != nullptr; }
  // The first password in use with that text; null when none.
  TNORVEXPassword* GetDataPassword(const std::string& value) const;
  // The first password in use that a table's stored digest belongs to (TNORVEXPassword::CompareDigest); null
  // when none.
  TNORVEXPassword* CheckForDigest(const TMD5Digest& value) const;
  // Takes the first stacked password with that text off the stack; null when none.
  std::unique_ptr<TNORVEXPassword> GetStackPassword(const std::string& value);

  int32_t PasswordCount() const { return static_cast<int32_t>(FPasswordList.size()); }
  TNORVEXPassword* PasswordAt(int32_t index) const { return FPasswordList[index].get(); }
  int32_t StackCount() const { return static_cast<int32_t>(FPasswordStack.size()); }

  // Asks the application for a missing password through the Password callback: its answer, false without one.
  // Exceptions of the callback pass on.
  bool AskForPassword();
  // Installs the Password callback pair; a null callback removes it.
  void SetPasswordCallback(void* clientData, pNORVEXPasswordCallback callback) {
    FPasswordCallback.Set(clientData, callback);
  }
  // The SavePassword pair := the Password pair; and back, clearing the saved pair.
  void SavePasswordCallbackData() { FSavePasswordCallback = FPasswordCallback; }
  void RestorePasswordCallbackData();

 private:
  TNORVEXEngineManager* FEngineManager;
  std::atomic<bool> FInsideEngine{false};
  std::vector<std::unique_ptr<TNORVEXPassword>> FPasswordList;
  std::vector<std::unique_ptr<TNORVEXPassword>> FPasswordStack;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetries = 15;
  uint16_t FLockWait = 100;
  TNORVEXCallback<pNORVEXPasswordCallback> FPasswordCallback;
  TNORVEXCallback<pNORVEXPasswordCallback> FSavePasswordCallback;  // never called: holds the saved pair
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
