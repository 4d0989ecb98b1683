/*
 * Checks the program's start conditions without running the data creator: which environment counts
 * as having no display, how the server's session is set up, and when an unattended search is
 * aborted. The search test swaps in a fake modal run that puts the search in a given state and
 * turns the event loop itself.
 */
#include "maintenance/morlish/program_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/env_test_support.h"
#include "maintenance/morlish/data_creator.h"

namespace norvex {
namespace {

TEST(MorlishProgram, AnyDisplayVariableMeansADisplay) {
  struct Case {
    const char* Display;
    const char* Wayland;
    const char* Platform;
    bool NoDisplay;
  };
  const Case cases[] = {{nullptr, nullptr, nullptr, true},
                        {"", "", "", true},
                        {":0", nullptr, nullptr, false},
                        {nullptr, "wayland-0", nullptr, false},
                        {nullptr, nullptr, "offscreen", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Display ? c.Display : "-") + " " + (c.Wayland ? c.Wayland : "-") + " " +
                 (c.Platform ? c.Platform : "-"));
    test::ScopedEnv display("DISPLAY", c.Display);
    test::ScopedEnv wayland("WAYLAND_DISPLAY", c.Wayland);
    test::ScopedEnv platform("QT_QPA_PLATFORM", c.Platform);
    EXPECT_EQ(HasNoDisplay(), c.NoDisplay);
  }
}

TEST(MorlishProgram, TheServersSessionIsRemoteOnThisComputerAndFlushesEveryWrite) {
  TNORVEXRuntime runtime;
  TSessionSuserServer server;
  EXPECT_EQ(server.Session().SessionName(), "SessionSuser");
  EXPECT_EQ(server.Session().SessionType(), stRemote);
  EXPECT_EQ(server.Session().RemoteAddress(), "127.0.0.1");
  EXPECT_TRUE(server.Session().ForceBufferFlush());
  // Compares addresses: Params must hand out the session's own parameters, so that a change made
  // through it reaches the session.
  EXPECT_EQ(&server.Params(), &server.Session().RemoteParams());
}

// Satisfies the search's need for a timer but never ticks, so the search cannot move on by itself
// and only the 50 ms watch can end it.
class TStillTimer : public IRoundTimer {
 public:
  void Start(int) override {}
  void Stop() override {}
};

// A search whose window waits for a person is aborted; one still searching is left to finish.
TEST(MorlishProgram, WithoutAPersonASearchWaitingForAChoiceIsAborted) {
  struct Case {
    const char* Name;
    bool MessageVisible;
    TDiscoveryPage Page;
    bool Aborted;
  };
  const Case cases[] = {{"server list", true, TDiscoveryPage::ServerList, true},
                        {"adapters", false, TDiscoveryPage::Adapter, true},
                        {"searching", false, TDiscoveryPage::Searching, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStillTimer timer;
    TDiscoverySearch::THost host;
    host.Timer = &timer;
    TDiscoverySearch search(host, "ZUL", true);
    TFindServerSeams seams;
    bool closed = false;
    seams.RunModal = [&](TDiscoverySearch& running) {
      running.Host.CloseWindow = [&] { closed = true; };
      running.FMessageVisible = c.MessageVisible;
      running.View.Page = c.Page;
      QElapsedTimer waited;
      // Events must be processed here or the watch timer would never fire. At 50 ms a tick, 500 ms
      // leaves room for about ten checks; the searching case uses up the whole wait because
      // nothing closes it.
      waited.start();
      while (!closed && waited.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    UnattendedFindServerSeams(seams).RunModal(search);
    EXPECT_EQ(closed, c.Aborted);
    EXPECT_EQ(search.FAbort, c.Aborted);
  }
}

}  // namespace
}  // namespace norvex
