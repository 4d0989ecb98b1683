/*
 * Checks the session's locking defaults and the life of its password callback. A callback set
 * before the session goes inside the engine is the one to return to: whatever is installed or
 * removed inside lasts only until the session leaves. TCounter stands in for the application and
 * counts how often it was asked, so the tests can tell which callback answered. The last test goes
 * through the engine's trigger path instead of switching the flag by hand.
 */
#include "engine/storage/session_manager.h"

#include <gtest/gtest.h>

#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

TEST(SessionManager, LockingDefaults) {
  TNORVEXEngineManager engine;
  TNORVEXSessionManager session(&engine);
  EXPECT_FALSE(session.GetForceBufferFlush());
  EXPECT_FALSE(session.GetStrictChangeDetection());
  EXPECT_EQ(session.GetLockRetries(), 15);
  EXPECT_EQ(session.GetLockWait(), 100);
  EXPECT_FALSE(session.AskForPassword());  // nobody to ask
}

// A password callback that counts its calls.
struct TCounter {
  int Calls = 0;
  static bool Ask(void* data) {
    ++static_cast<TCounter*>(data)->Calls;
    return true;
  }
};

TEST(SessionManager, InsideTheEngineThePasswordCallbackIsSavedAndPutBack) {
  TNORVEXEngineManager engine;
  TNORVEXSessionManager session(&engine);
  TCounter first;
  TCounter second;
  session.SetPasswordCallback(&first, TCounter::Ask);
  session.SetInsideEngine(true);
  session.SetInsideEngine(true);  // unchanged: saves nothing again
  session.SetPasswordCallback(&second, TCounter::Ask);
  // Inside, the newer callback answers, so second.Calls becomes 1. After leaving, the saved one
  // answers and first.Calls becomes 1.
  EXPECT_TRUE(session.AskForPassword());
  session.SetInsideEngine(false);
  EXPECT_TRUE(session.AskForPassword());
  EXPECT_EQ(first.Calls, 1);
  EXPECT_EQ(second.Calls, 1);

  // Removed inside the engine: back once it is left.
  session.SetInsideEngine(true);
  session.SetPasswordCallback(nullptr, nullptr);
  EXPECT_FALSE(session.AskForPassword());
  session.SetInsideEngine(false);
  EXPECT_TRUE(session.AskForPassword());
  EXPECT_EQ(first.Calls, 2);
}

// A record trigger that installs a password callback of its own, as an application's handler may.
struct TTriggerInstaller {
  TCounter Counter;
  static void Trigger(void* data, uint8_t, TNORVEXSessionManager* session, TNORVEXDatabaseManager*,
                      TNORVEXCursor*, int32_t, uint8_t*, uint8_t*) {
    session->SetPasswordCallback(&static_cast<TTriggerInstaller*>(data)->Counter, TCounter::Ask);
  }
};

TEST(SessionManager, APasswordCallbackInstalledByATriggerEndsWithIt) {
  TNORVEXEngineManager engine;
  TNORVEXSessionManager* session = nullptr;
  engine.StartSession(session);
  TCounter application;
  session->SetPasswordCallback(&application, TCounter::Ask);
  TTriggerInstaller installer;
  engine.SetTriggerCallback(&installer, TTriggerInstaller::Trigger);
  // The handler replaces the callback while the trigger runs. Once Trigger has returned, the
  // application's callback must answer again, so the installer's counter stays at 0.
  engine.Trigger(NORVEX_TRIGGER_AFTERINSERT, session, nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(session->AskForPassword());
  EXPECT_EQ(application.Calls, 1);
  EXPECT_EQ(installer.Counter.Calls, 0);
}

}  // namespace
}  // namespace norvex
