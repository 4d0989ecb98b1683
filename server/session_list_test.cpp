/*
 * Raises the engine's session events and checks the totals and rows the server window shows for
 * them. EngineEvents calls the handlers on a worker thread, the fixture waits for the queue to
 * empty on the main thread, and the tests then read the window's model and edit fields. Covered
 * are one session's life, events while the window is hidden, events that must be ignored, and many
 * threads queueing at once.
 */
#include <gtest/gtest.h>

#include <QTabWidget>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "server/server_window_test_support.h"

namespace norvex {
namespace {

using test::ServerWindowTest;

// The engine's session events, raised from a worker thread as the engine raises them.
struct EngineEvents {
  TNORVEXEngineInstance& E;
  // The join means the handler has finished when the call returns, so a test's events are queued
  // in the order written. Applying them still waits for the main thread.
  void OnThread(const std::function<void()>& body) { std::thread(body).join(); }
  TNORVEXBaseObject* Connect(const std::string& address, bool encrypted = false) {
    // The handler fills this in by reference; it stays null when no session data is made, as under
    // NoUI.
    TNORVEXBaseObject* data = nullptr;
    OnThread([&] { (*E.OnServerConnect())(&E, encrypted, address, data); });
    return data;
  }
  void Disconnect(TNORVEXBaseObject* data, const std::string& address) {
    OnThread([&] { (*E.OnServerDisconnect())(&E, data, address); });
  }
  void Reconnect(TNORVEXBaseObject* data, const std::string& address, bool encrypted = false) {
    OnThread([&] { (*E.OnServerReconnect())(&E, encrypted, address, data); });
  }
  void Login(TNORVEXBaseObject* data, const std::string& user) {
    OnThread([&] { (*E.OnServerLogin())(&E, user, data); });
  }
  // Taken by reference so that the handler can null the caller's own pointer, which the tests
  // check.
  void Logout(TNORVEXBaseObject*& data) {
    OnThread([&] { (*E.OnServerLogout())(&E, data); });
  }
};

// Reads the list both ways: Totals asks the session list itself, while Cell and Picture ask the
// window's model. Events and Totals go through Form, so the tests call Start first.
class SessionList : public ServerWindowTest {
 protected:
  EngineEvents Events() { return EngineEvents{Form->ServerEngine().Instance()}; }
  std::pair<int, int> Totals() {
    return {Form->Sessions().TotalSessions(), Form->Sessions().TotalConnectedSessions()};
  }
  TSessionListModel& Model() { return Window().SessionModel(); }
  std::string Cell(int row, int column) {
    return Model().data(Model().index(row, column), Qt::DisplayRole).toString().toStdString();
  }
  int Picture(int row) { return Model().data(Model().index(row, 0), TSessionListModel::PictureRole).toInt(); }
  // ASSERT_TRUE returns from this helper alone; after a timeout the test is marked failed but
  // carries on with its next line.
  void Drain() { ASSERT_TRUE(WaitFor([&] { return Form->Sessions().QueuedCount() == 0; })); }
};

TEST_F(SessionList, ConnectDisconnectReconnectLogoutKeepTheTotalsAndTheRow) {
  Start();
  Window().OpenCommand();
  EngineEvents events = Events();
  TNORVEXBaseObject* session = events.Connect("10.0.0.5", true);
  // The user data given to the engine is the list's own row object, which is why later events can
  // name their row by this pointer.
  ASSERT_NE(dynamic_cast<TSessionItem*>(session), nullptr);
  struct Step {
    const char* name;
    std::function<void()> raise;
    int total, connected;
    int picture;  // -1: no row
    const char* address;
  };
  // The steps build on each other and must keep this order. The connect was raised above, so its
  // step only checks. The session starts encrypted and reconnects without encryption, so the
  // picture goes 1, 2, 0, and the address changes to the new one.
  const Step steps[] = {
      {"connect", [] {}, 1, 1, 1, "10.0.0.5"},
      {"disconnect", [&] { events.Disconnect(session, "10.0.0.5"); }, 1, 0, 2, "Disconnected (10.0.0.5)"},
      {"reconnect", [&] { events.Reconnect(session, "10.0.0.6"); }, 1, 1, 0, "10.0.0.6"},
      {"logout", [&] { events.Logout(session); }, 0, 0, -1, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.raise();
    Drain();
    EXPECT_EQ(Totals(), std::make_pair(step.total, step.connected));
    EXPECT_EQ(Model().rowCount(), step.total);
    EXPECT_EQ(Window().findChild<QLineEdit*>("editTotalSessions")->text().toInt(), step.total);
    EXPECT_EQ(Window().findChild<QLineEdit*>("editTotalConnectedSessions")->text().toInt(), step.connected);
    // After the logout there is no row 0 to ask for.
    if (step.picture >= 0) {
      EXPECT_EQ(Picture(0), step.picture);
      EXPECT_EQ(Cell(0, 1), step.address);
      EXPECT_EQ(Cell(0, 0), "N/A");  // never logged in
    }
  }
  // The logout took the session's user data: no later event of it reaches the freed row.
  EXPECT_EQ(session, nullptr);
}

TEST_F(SessionList, EventsWhileHiddenLeaveAnEmptyListWhenTheWindowShows) {
  Start();
  // The test proves nothing unless the window is hidden while the events are applied.
  ASSERT_FALSE(Window().isVisible());
  EngineEvents events = Events();
  TNORVEXBaseObject* session = events.Connect("10.0.0.7");
  events.Login(session, "Clerk");
  events.Logout(session);
  Drain();
  EXPECT_EQ(Model().rowCount(), 0);
  // The drain skipped the view callbacks while hidden, so the counts shown now have to come from
  // the list when the window opens.
  Window().OpenCommand();
  EXPECT_EQ(Totals(), std::make_pair(0, 0));
  EXPECT_EQ(Model().rowCount(), 0);
  EXPECT_EQ(Window().findChild<QLineEdit*>("editTotalSessions")->text(), "0");
  EXPECT_EQ(Window().findChild<QLineEdit*>("editTotalConnectedSessions")->text(), "0");
}

TEST_F(SessionList, RowsShowTheLoginAndHideWithTheWindow) {
  Start();
  EngineEvents events = Events();
  TNORVEXBaseObject* first = events.Connect("10.0.0.8");
  TNORVEXBaseObject* second = events.Connect("10.0.0.9");
  // Longer than the 255 characters kept, so the row below shows the cut.
  events.Login(second, std::string(300, 'u'));
  Drain();
  Window().OpenCommand();
  ASSERT_EQ(Model().rowCount(), 2);
  EXPECT_EQ(Cell(0, 0), "N/A");
  EXPECT_EQ(Cell(1, 0), std::string(255, 'u'));
  EXPECT_FALSE(Cell(1, 2).empty());
  Window().CloseCommand();
  EXPECT_FALSE(Window().isVisible());
  // A hidden window's model reports no rows although the list still holds both sessions.
  EXPECT_EQ(Model().rowCount(), 0);
  events.Logout(first);
  Drain();
  Window().OpenCommand();
  ASSERT_EQ(Model().rowCount(), 1);
  // The first session left while the window was hidden, so the second, formerly row 1, is now row
  // 0.
  EXPECT_EQ(Cell(0, 0), std::string(255, 'u'));
  events.Logout(second);
  Drain();
  EXPECT_EQ(Model().rowCount(), 0);
}

TEST_F(SessionList, EventsWithoutUserDataOrUnderNoUIAreIgnored) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
  };
  // Without user data the four handlers get a null pointer; with the /NI switch even a connect
  // must make none.
  const Case cases[] = {{"no user data", {}}, {"NoUI", {"/NI"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(true, c.words);
    EngineEvents events = Events();
    TNORVEXBaseObject* none = nullptr;
    if (c.words.empty()) {
      events.Disconnect(none, "10.0.0.1");
      events.Reconnect(none, "10.0.0.1");
      events.Login(none, "Clerk");
      events.Logout(none);
    } else {
      EXPECT_TRUE(Form->NoUI());
      EXPECT_EQ(events.Connect("10.0.0.1"), nullptr);
      EXPECT_EQ(Tray->Adds, 0);
    }
    RunQueued();
    EXPECT_EQ(Form->Sessions().QueuedCount(), 0u);
    EXPECT_EQ(Totals(), std::make_pair(0, 0));
    // Ends this server form before the next case starts another with different words.
    Form.reset();
  }
}

// Eight threads run 500 sessions each, 4000 in all with three events apiece. Threads interleave
// freely, but each session's connect, login and logout come from one thread and so enter the queue
// in that order.
TEST_F(SessionList, ManyThreadsConnectingLoggingInAndOutEndEmptyInOrder) {
  Start();
  Window().OpenCommand();
  TNORVEXEngineInstance& e = Form->ServerEngine().Instance();
  constexpr int kThreads = 8;
  constexpr int kSessions = 500;
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&e, &finished, t] {
      for (int s = 0; s < kSessions; ++s) {
        TNORVEXBaseObject* data = nullptr;
        const std::string address = "10.1." + std::to_string(t) + "." + std::to_string(s % 250);
        (*e.OnServerConnect())(&e, false, address, data);
        (*e.OnServerLogin())(&e, "User" + std::to_string(t), data);
        (*e.OnServerLogout())(&e, data);
        // The logout must have nulled the pointer. A failure here ends the whole test process, not
        // just this test.
        if (data != nullptr) std::abort();
      }
      // Counted after a worker's last event, so when the main loop sees 8 nothing more will be
      // queued.
      ++finished;
    });
  }
  // The main thread drains while the workers queue.
  while (finished < kThreads) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (std::thread& thread : threads) thread.join();
  // The loop above stops when the queueing is done, which can leave events still waiting; they are
  // drained here before the totals are checked.
  ASSERT_TRUE(WaitFor([&] { return Form->Sessions().QueuedCount() == 0; }));
  // A logout applied before its connect would leave its row behind.
  EXPECT_EQ(Totals(), std::make_pair(0, 0));
  EXPECT_EQ(Model().rowCount(), 0);
}

}  // namespace
}  // namespace norvex
