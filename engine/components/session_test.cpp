/*
 * Checks a session's settings, naming rules and password prompting through its public interface.
 * Each test begins with a runtime, declared first so that it is destroyed after the sessions
 * declared later. Refused calls run through one helper that hands back the error's message, so the
 * tests pin the exact wording and not just the failure.
 */
#include "engine/components/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/runtime.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

// Returns "" when f raises nothing, so a missing error fails the comparison with the expected
// message. Exceptions of other types pass through and fail the test.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

TEST(SessionSettings, ClampsAndInactiveRules) {
  TNORVEXRuntime runtime;
  TNORVEXSession s(nullptr);
  s.SetSessionName("Main");
  EXPECT_EQ(s.ProgressSteps(), 20);
  // A value out of range is ignored, not cut to the limit: 101 leaves the 20 in place, while 100
  // is still accepted.
  s.SetProgressSteps(101);
  EXPECT_EQ(s.ProgressSteps(), 20);
  s.SetProgressSteps(100);
  EXPECT_EQ(s.ProgressSteps(), 100);
  s.SetRemoteTimeout(10);
  EXPECT_EQ(s.RemoteTimeout(), 60);
  s.SetRemotePingInterval(5);
  EXPECT_EQ(s.RemotePingInterval(), 30);
  EXPECT_EQ(s.RemotePort(), 12005);
  EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
  EXPECT_TRUE(s.KeepConnections());
  s.Open();
  // On an open session, setting the value it already has is no change and passes; a different port
  // is refused.
  EXPECT_NO_THROW(s.SetRemotePort(12005));
  EXPECT_EQ(ErrorText([&] { s.SetRemotePort(13000); }), "Cannot perform this operation on an active session");
  EXPECT_EQ(ErrorText([&] { s.SetSessionName("Other"); }), "Cannot perform this operation on an active session");
  // Live settings reach the session manager.
  s.SetLockRetryCount(3);
  s.SetPrivateDir("/tmp/private/");
  EXPECT_EQ(s.Handle()->GetLockRetries(), 3);
  EXPECT_EQ(s.Handle()->Name(), "Main_-1");
  // Set before Open, so opening has to carry it over to the manager.
  EXPECT_EQ(s.Handle()->GetProgress(), 100);
}

TEST(SessionSettings, NamesAndStart) {
  TNORVEXRuntime runtime;
  TNORVEXSession unnamed(nullptr);
  EXPECT_EQ(ErrorText([&] { unnamed.Open(); }), "Session name is missing");
  EXPECT_FALSE(unnamed.Active());
  // Names are compared without regard to case: "DEFAULT" collides with "Default".
  EXPECT_EQ(ErrorText([&] { unnamed.SetSessionName("DEFAULT"); }), "Session name 'DEFAULT' already exists");
  TNORVEXSession remote(nullptr);
  remote.SetSessionName("Remote");
  remote.SetSessionType(stRemote);
  EXPECT_ANY_THROW(remote.Open());
  EXPECT_FALSE(remote.Active());
  EXPECT_EQ(EngineManager().SessionManagerCount(), 1);  // only "Default": the failed start gave its manager back
}

TEST(SessionSettings, AutoSessionNames) {
  TNORVEXRuntime runtime;
  TComponent form(nullptr);
  auto* s = new TNORVEXSession(&form);
  s->SetName("Session1");
  s->SetAutoSessionName(true);
  // The automatic name is the component's name plus "_1", so renaming the closed component further
  // down changes it too.
  EXPECT_EQ(s->SessionName(), "Session1_1");
  EXPECT_EQ(ErrorText([&] { s->SetSessionName("x"); }),
            "Cannot perform this operation on the active auto-session");
  EXPECT_EQ(ErrorText([&] { new TNORVEXSession(&form); }), "This auto-session already exists");
  s->Open();
  EXPECT_EQ(s->Handle()->Name(), "Session1_1_0");
  s->Close();
  s->SetName("Orders");
  EXPECT_EQ(s->SessionName(), "Orders_1");

  TComponent other(nullptr);
  auto* a = new TNORVEXSession(&other);
  new TNORVEXSession(&other);
  // The same rule from the other side: with two sessions under one owner, neither may turn
  // automatic naming on.
  EXPECT_EQ(ErrorText([&] { a->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
}

TEST(SessionPasswords, AskedInOrder) {
  TNORVEXRuntime runtime;
  TNORVEXSession& s = Session();
  int dialogs = 0;
  SetPasswordDialogHook(nullptr);
  EXPECT_FALSE(s.GetPassword());
  SetPasswordDialogHook([&](TNORVEXSession& session) {
    ++dialogs;
    session.AddPassword("secret");
    return true;
  });
  s.Open();
  EXPECT_TRUE(s.GetPassword());
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(s.Handle()->CheckForPassword("secret"));
  // A handler takes precedence over the dialog. It leaves continueIt false, so GetPassword gives
  // up and the dialog count stays at 1.
  s.SetOnPassword([](TNORVEXBaseObject*, bool& continueIt) { EXPECT_FALSE(continueIt); });
  EXPECT_FALSE(s.GetPassword());
  s.SetOnPassword(nullptr);
  // Stopping the engine also leaves the session inactive, which the last check relies on.
  EngineInstance().SetActive(false);
  EngineInstance().SetEngineType(etServer);
  EXPECT_FALSE(s.GetPassword());
  EXPECT_EQ(dialogs, 1);
  // The hook holds a reference to the local counter, so it must be gone before the test returns.
  SetPasswordDialogHook(nullptr);
  EXPECT_EQ(ErrorText([&] { s.RemoveAllPasswords(); }), "Cannot perform this operation on an inactive session");
}

}  // namespace
}  // namespace norvex
