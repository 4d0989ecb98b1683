/*
 * Runs the server's form and window inside the test process, against a fake notification area,
 * scripted dialog answers and real loopback sockets. Start, from the base fixture, makes the form;
 * the tests then trigger menu items and buttons and read the result from the session model, the
 * edit boxes, the fake tray and the Quits counter. Sessions come mostly from helper processes,
 * reached over a pair of pipes. The window is updated from the main loop, so the waiting helpers
 * keep that loop running instead of just sleeping; a plain blocking wait would hold up the very
 * change it waits for.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QRegularExpression>
#include <QTabWidget>

#include <cstdio>
#include <memory>

#include "engine/storage/engine_manager.h"
#include "engine/storage/frame_test_support.h"
#include "norvex_source_dir.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"
#include "platform/qt/widget_tree.h"
#include "server/server_window_test_support.h"

// POSIX leaves the declaration of environ to the program; the spawn below hands it on, so the
// helper runs in the environment of the test.
extern char** environ;

namespace norvex {
namespace {

using test::DiscoveryClient;
using test::FrameReference;
using test::ServerWindowTest;

constexpr char kStopQuestion[] = "are you sure you want to stop the server ?";

// The client in a process of its own (session_client_helper): logged in once it says so; "call" asks the
// server once more.
class ClientProcess {
 public:
  // The helper reads its commands from one pipe as standard input and writes its answers to the
  // other as standard output. No failure is reported here: after a failed spawn ReadLine meets the
  // end of the pipe and returns an empty string, so the test's first comparison with "logged in"
  // fails.
  ClientProcess(uint16_t port, const std::string& user, const std::string& password) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    // Room for 16 bytes of two digits and one closing zero. Each step writes its own zero, which
    // the next step overwrites: byte 15 fills places 30 and 31 and leaves the last zero at 32.
    char hex[33];
    const TMD5Digest& signature = EngineManager().SignatureDigest();
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", signature.v[i]);
    std::vector<std::string> arguments = {std::string(NORVEX_HELPER_DIR) + "/skelder_server_session_client_helper",
                                          std::to_string(port), user, password, "qelmax7395", hex};
    // The pointers lead into the strings of arguments, so that vector must stay unchanged until
    // the spawn is done. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The child gives up the parent's ends. If it kept the writing end of its own input, it would
    // never see that input end when the parent closes it.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. With its own copy of the answer pipe's writing end
    // still open, a dead child would not show as the end of the pipe, and ReadLine would wait out
    // its full 20 seconds.
    close(toChild[0]);
    close(fromChild[1]);
    FIn = toChild[1];
    FOut = fromChild[0];
  }
  // The child is killed and reaped before the pipes close. FPlain goes after this body has run, so
  // the plain transport outlives the client that needs it.
  ~ClientProcess() {
    Kill();
    if (FIn >= 0) close(FIn);
    if (FOut >= 0) close(FOut);
  }

  // The child's next line, while the main loop keeps running (the server's events need it).
  std::string ReadLine() {
    // Waits up to 5 ms for output, otherwise gives the main loop a turn. Reading byte by byte
    // leaves whatever follows the newline in the pipe for the next call. At the end of the pipe or
    // after 20 seconds the text so far comes back, possibly empty, with nothing to mark it as
    // incomplete.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, 5) == 1) {
        char c;
        if (read(FOut, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
      } else {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      }
    }
    return line;
  }
  // Sends one command line and returns the child's answer.
  std::string Say(const std::string& command) {
    // The answer is simply the next unread line, so earlier output such as "logged in" must have
    // been read first, or each answer would be taken for the one before it.
    const std::string line = command + "\n";
    (void)!write(FIn, line.data(), line.size());
    return ReadLine();
  }
  std::string Call() { return Say("call"); }
  // SIGKILL leaves the client no chance to sign off, so the server sees nothing but the broken
  // connection. Resetting FPid lets the destructor call this again after a test has done so; the
  // check matters because kill with -1 addresses every process the user may signal.
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  // The helper writes the protocol's frames itself, without TLS: the server here takes it while it lives.
  test::PlainTransportScope FPlain;
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

// Adds to the base fixture the readers for the session table and the edit boxes, the wait for a
// discovery answer and the comparison with stored pictures of the window.
class ServerWindow : public ServerWindowTest {
 protected:
  // The next discovery answer; the listener answers from the main loop, which runs meanwhile.
  static std::string ReceiveAnswer(DiscoveryClient& discovery, int waitMs) {
    // An empty string means that nothing came in time. A test that expects silence therefore
    // spends the whole waitMs, while one that expects an answer can allow a long time and still
    // return early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const std::string answer = discovery.Receive(5);
      if (!answer.empty()) return answer;
    }
    return std::string();
  }
  TSessionListModel& Model() { return Window().SessionModel(); }
  // Asks the model directly, so the text does not depend on the page in front or on what the table
  // has painted.
  std::string Cell(int row, int column) {
    return Model().data(Model().index(row, column), Qt::DisplayRole).toString().toStdString();
  }
  // A missing value also converts to 0, the number for connected, so the tests check the row's
  // text along with it.
  int Picture(int row) { return Model().data(Model().index(row, 0), TSessionListModel::PictureRole).toInt(); }
  // Looks the box up by its object name, which must belong to an edit line of this window.
  QString Box(const char* name) { return Window().findChild<QLineEdit*>(name)->text(); }
  // The tree without what changes from run to run: ports, times and dates.
  std::string StableTree() {
    // The ports are picked anew for each test, so their digits are replaced wherever they occur in
    // the tree.
    QString tree = QString::fromStdString(DescribeWidgetTree(Window()));
    tree.replace(QString::number(MainPort), QStringLiteral("<main port>"));
    tree.replace(QString::number(AdminPort), QStringLiteral("<admin port>"));
    // The up time is blank until the window's first tick, which a loaded machine can delay.
    tree.replace(QRegularExpression(QStringLiteral("editUpTime\"( text=\"[^\"]*\")?")),
                 QStringLiteral("editUpTime\" text=\"<up time>\""));
    // The greedy group runs to the last bar of a row's line, so only the last column is replaced:
    // "row 0: a | b | c" becomes "row 0: a | b | <created on>". The multiline option makes the
    // pattern work on each line instead of the whole text.
    tree.replace(QRegularExpression(QStringLiteral("^( *row \\d+: .*)\\| [^|\\n]+$"),
                                    QRegularExpression::MultilineOption),
                 QStringLiteral("\\1| <created on>"));
    return tree.toStdString();
  }
  void Snapshot(const std::string& name) {
    // The text decides the test: an empty result means that the tree equals the stored one. The
    // image is only checked for having been saved.
    EXPECT_EQ(CompareWithGolden(StableTree(), std::string(NORVEX_SOURCE_DIR) + "/server/testdata/" + name + ".txt"),
              "");
    std::filesystem::create_directories(FSavedFolder / "snapshots");
    EXPECT_TRUE(GrabToPng(Window(), (FSavedFolder / "snapshots" / (name + ".png")).string()));
  }
};

TEST_F(ServerWindow, AClientInAnotherProcessIsListedReconnectsAndIsShownDisconnectedWhenItDies) {
  Start();
  // The model reports 0 rows while the window is hidden, so without this the wait for one row
  // would run out.
  Window().OpenCommand();
  ClientProcess client(MainPort, "SUser", "grobuck");
  ASSERT_EQ(client.ReadLine(), "logged in");
  // The client's word that it is logged in may come before the window has taken the session event
  // from its queue, hence a wait and not a plain check.
  ASSERT_TRUE(WaitFor([&] { return Model().rowCount() == 1 && Cell(0, 0) == "SUser"; }));
  EXPECT_EQ(Cell(0, 1), "127.0.0.1");
  EXPECT_EQ(Picture(0), 0);
  EXPECT_EQ(Box("editTotalSessions"), "1");
  EXPECT_EQ(Box("editTotalConnectedSessions"), "1");
  Window().Pages().setCurrentIndex(0);
  Snapshot("server_sessions");

  // A real reconnection (the session's number and unique ID) brings the row back.
  ASSERT_EQ(client.Say("drop"), "dropped");
  // A lost connection leaves the row in place and changes only its address text, with the old
  // address in brackets.
  ASSERT_TRUE(WaitFor([&] { return Cell(0, 1) == "Disconnected (127.0.0.1)"; }));
  EXPECT_EQ(Box("editTotalConnectedSessions"), "0");
  ASSERT_EQ(client.Say("reconnect"), "reconnected");
  ASSERT_TRUE(WaitFor([&] { return Cell(0, 1) == "127.0.0.1"; }));
  EXPECT_EQ(Picture(0), 0);
  EXPECT_EQ(Cell(0, 0), "SUser");
  // Still 1: the client took up its old session again and no second one was added.
  EXPECT_EQ(Box("editTotalSessions"), "1");
  EXPECT_EQ(Box("editTotalConnectedSessions"), "1");

  client.Kill();
  ASSERT_TRUE(WaitFor([&] { return Cell(0, 1) == "Disconnected (127.0.0.1)"; }));
  // The row outlives its client and now carries the picture for disconnected.
  EXPECT_EQ(Picture(0), 2);
  EXPECT_EQ(Box("editTotalConnectedSessions"), "0");

  Window().Pages().setCurrentIndex(1);
  Snapshot("server_information");
}

TEST_F(ServerWindow, StopAsksWhileSessionsAreConnectedAndStartServesAgain) {
  Start();
  DiscoveryClient discovery(ReplyPort);
  const uint16_t helloPort = HelloPort;
  ClientProcess client(MainPort, "SUser", "grobuck");
  ASSERT_EQ(client.ReadLine(), "logged in");
  // The stop question is asked only while sessions are connected, so the server's own count must
  // have reached 1 before the first stop.
  ASSERT_TRUE(WaitFor([&] { return Form->Sessions().TotalConnectedSessions() == 1; }));

  TDialogScript script;
  // No: the server keeps serving, and an exit is called off with the stop.
  script.Expect(kStopQuestion, TDialogAnswer::No);
  Window().StopItem().trigger();
  script.Expect(kStopQuestion, TDialogAnswer::No);
  Window().ExitItem().trigger();
  EXPECT_EQ(Quits, 0);
  EXPECT_EQ(client.Call(), "answered");
  // The up time doubles as the running state: zero or more while the server runs, negative once it
  // is stopped.
  EXPECT_GE(Form->ServerEngine().GetServerUpTime(), 0);
  EXPECT_TRUE(Window().StopItem().isEnabled());

  // Yes: the main server stops, the discovery answer with it.
  script.Expect(kStopQuestion, TDialogAnswer::Yes);
  Window().StopItem().trigger();
  // Nothing pending means that all three expected questions were really asked.
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(client.Call(), "failed");
  EXPECT_EQ(Tray->ToolTip, "Stopped on address 127.0.0.1 and port " + std::to_string(MainPort));
  EXPECT_FALSE(Window().IconShowsServerOn());
  EXPECT_EQ(Box("editUpTime"), "Stopped");
  EXPECT_TRUE(Window().StartItem().isEnabled());
  EXPECT_FALSE(Window().StopItem().isEnabled());
  // Without a bound reply socket the silence expected next would prove nothing.
  ASSERT_TRUE(discovery.Bound);
  discovery.Send("127.0.0.1", helloPort, "Helloooo skelder");
  EXPECT_EQ(ReceiveAnswer(discovery, 300), "");

  Window().StartItem().trigger();
  EXPECT_EQ(Tray->ToolTip, "Running on address 127.0.0.1 and port " + std::to_string(MainPort));
  EXPECT_TRUE(Window().IconShowsServerOn());
  EXPECT_FALSE(Window().StartItem().isEnabled());
  // A new client is used because the first one lost its server with the stop.
  ClientProcess second(MainPort, "SUser", "grobuck");
  EXPECT_EQ(second.ReadLine(), "logged in");
  discovery.Send("127.0.0.1", helloPort, "Helloooo skelder");
  // The same greeting is answered now, which shows that the silence before came from the stopped
  // server and not from the probe.
  EXPECT_NE(ReceiveAnswer(discovery, 5000), "");
}

TEST_F(ServerWindow, StartOnATakenPortShowsTheErrorAndStaysStopped) {
  Start();
  Window().StopItem().trigger();  // no session: no question
  // The server must have let go of the port, or the bind of the test's own socket would fail.
  ASSERT_FALSE(test::LoopbackAccepts(MainPort));
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(MainPort);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  {
    // The script covers only the failing start; the later start on the free port should need no
    // dialog.
    TDialogScript script;
    script.Expect("bind", TDialogAnswer::Ok);
    Window().StartItem().trigger();
    EXPECT_EQ(script.Pending(), 0u);
    // One failure gives one message, shown as an error, and trigger returns normally.
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Error);
  }
  close(holder);
  // After the failed start the menu item, the button and the tooltip must agree on "stopped", so
  // that the user can try again.
  EXPECT_TRUE(Window().StartItem().isEnabled());
  EXPECT_TRUE(Window().StartButton().isEnabled());
  EXPECT_FALSE(Window().StopItem().isEnabled());
  EXPECT_EQ(Tray->ToolTip, "Stopped on address 127.0.0.1 and port " + std::to_string(MainPort));
  // The port free again, Start serves.
  Window().StartItem().trigger();
  EXPECT_TRUE(test::LoopbackAccepts(MainPort));
}

TEST_F(ServerWindow, HintsAndAddressesNameTheMainAddressOrAllAddresses) {
  struct Case {
    const char* address;
    const char* running;
    const char* stopped;
    const char* shown;
  };
  const Case cases[] = {
      {"127.0.0.1", "Running on address 127.0.0.1 and port ", "Stopped on address 127.0.0.1 and port ",
       "127.0.0.1"},
      {"", "Running on all addresses and port ", "Stopped on all addresses and port ", "All Addresses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Start(true, {std::string("/SA") + c.address});
    const std::string port = std::to_string(MainPort);
    EXPECT_EQ(Window().RunningHint(), c.running + port);
    EXPECT_EQ(Window().StoppedHint(), c.stopped + port);
    EXPECT_EQ(Tray->ToolTip, c.running + port);
    EXPECT_EQ(Box("editMainAddress").toStdString(), c.shown);
    EXPECT_EQ(Box("editMainPort").toStdString(), port);
    // The admin address has its own switch and stays as it was in both cases.
    EXPECT_EQ(Box("editAdminAddress").toStdString(), "127.0.0.1");
    // Start builds the new form before it assigns it, so without the reset two forms would exist
    // for a moment.
    Form.reset();
  }
}

TEST_F(ServerWindow, TheTrayIconComesWithTheNotificationAreaAndFollowsTheServer) {
  Start(false);
  // No notification area: the window is the way in, with both buttons.
  EXPECT_TRUE(Window().NoTrayFallback());
  EXPECT_TRUE(Window().isVisible());
  EXPECT_TRUE(Window().StartButton().isVisible());
  EXPECT_TRUE(Window().StopButton().isVisible());
  // The fake counts only successful additions, and it refuses them while Present is false.
  EXPECT_EQ(Tray->Adds, 0);

  Tray->Present = true;
  Window().UpdateTrayIcon();  // the next tick
  EXPECT_EQ(Tray->Adds, 1);
  EXPECT_FALSE(Window().NoTrayFallback());
  EXPECT_FALSE(Window().StartButton().isVisible());
  EXPECT_FALSE(Window().StopButton().isVisible());
  // With the icon already up, an update changes it instead of adding a second one.
  Window().UpdateTrayIcon();
  EXPECT_EQ(Tray->Adds, 1);
  EXPECT_GE(Tray->Modifies, 1);

  Window().SetIconHint(std::string(200, 'h'));
  Window().UpdateTrayIcon();
  // 200 characters go in, and the icon gets the first 127.
  EXPECT_EQ(Tray->ToolTip, std::string(127, 'h'));

  EXPECT_TRUE(Window().IconShowsServerOn());
  Window().StopItem().trigger();
  EXPECT_FALSE(Window().IconShowsServerOn());
  Window().StartItem().trigger();
  EXPECT_TRUE(Window().IconShowsServerOn());

  // Clicks on the icon: ignored while the window shows; a press opens the menu, a double click the window.
  ASSERT_TRUE(Window().isVisible());
  Tray->OnActivated(TTrayActivation::Press);
  EXPECT_EQ(Tray->Popups, 0);
  // With an icon to come back through, closing only hides the window and the program runs on.
  Window().CloseCommand();
  EXPECT_FALSE(Window().isVisible());
  EXPECT_EQ(Quits, 0);
  Tray->OnActivated(TTrayActivation::Press);
  EXPECT_EQ(Tray->Popups, 1);
  EXPECT_FALSE(Window().isVisible());
  Tray->OnActivated(TTrayActivation::DoubleClick);
  EXPECT_TRUE(Window().isVisible());

  // A notification area that goes away brings the fallback back.
  Tray->Present = false;
  Window().UpdateTrayIcon();
  EXPECT_TRUE(Window().NoTrayFallback());
}

TEST_F(ServerWindow, WithoutATrayClosingTheWindowAsksAndEndsTheProgram) {
  Start(false);
  ASSERT_TRUE(Window().isVisible());
  // A bare connection with a hand-made first frame is enough for a session here, so no helper
  // process is needed.
  FrameReference::Connection c(MainPort);
  std::vector<uint8_t> hello;
  FrameReference::AppendValue<int64_t>(hello, 44500);
  FrameReference::AppendValue<uint8_t>(hello, 0);
  FrameReference::AppendText(hello, "HQPC42");
  FrameReference::AppendValue<uint32_t>(hello, 9);
  ASSERT_TRUE(c.Send(FrameReference::RawFrame(EngineManager().SignatureDigest(), 0, hello, 0)));
  // The reply shows that the server has taken the frame, so there is a session to ask about before
  // the window is closed.
  ASSERT_FALSE(c.ReadFrame().empty());
  TDialogScript script;
  script.Expect(kStopQuestion, TDialogAnswer::No);
  // Closing through the window system and through the button must both lead to the question. A No
  // leaves the window open, since it is the only way in.
  Window().close();
  EXPECT_EQ(Quits, 0);
  EXPECT_TRUE(Window().isVisible());
  script.Expect(kStopQuestion, TDialogAnswer::Yes);
  Window().CloseButton().click();
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(Quits, 1);
  EXPECT_LT(Form->ServerEngine().GetServerUpTime(), 0);
}

TEST_F(ServerWindow, ShowingPlacesTheWindowInTheWorkAreaCornerAndFocusesClose) {
  Start();
  EXPECT_FALSE(Window().isVisible());
  EXPECT_EQ(Window().windowTitle(), "Kestrane Database Server (Application)");
  Window().OpenCommand();
  EXPECT_EQ(Window().focusWidget(), &Window().CloseButton());
  struct Case {
    QRect workArea;
  };
  // The areas cover a screen at the origin, one with an offset and one to the left of the origin,
  // where x is negative.
  const Case cases[] = {{QRect(0, 0, 1024, 768)}, {QRect(100, 50, 800, 600)}, {QRect(-1280, 0, 1280, 984)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workArea.x());
    Window().PlaceAtWorkAreaCorner(c.workArea);
    const QRect frame = Window().frameGeometry();
    // The frame includes the window's borders and ends 10 pixels short of the right and bottom
    // edges. For a frame of 400 by 300 in the second area, x is 100 + 800 - 400 - 10 = 490 and y
    // is 50 + 600 - 300 - 10 = 340.
    EXPECT_EQ(frame.x(), c.workArea.x() + c.workArea.width() - frame.width() - 10);
    EXPECT_EQ(frame.y(), c.workArea.y() + c.workArea.height() - frame.height() - 10);
  }
  Window().CloseCommand();
  Window().StopItem().trigger();
  Window().OpenCommand();
  EXPECT_EQ(Window().focusWidget(), &Window().CloseButton());
  EXPECT_EQ(Box("editUpTime"), "Stopped");
}

TEST_F(ServerWindow, MinimisingHidesTheWindowUnlessItIsTheOnlyWayIn) {
  struct Case {
    bool tray;
    bool visibleAfter;
  };
  const Case cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tray);
    Start(c.tray);
    Window().OpenCommand();
    Window().showMinimized();
    // Minimising may be handled through queued events, so the queue gets its turns before the
    // result is read.
    RunQueued();
    EXPECT_EQ(Window().isVisible(), c.visibleAfter);
    Form.reset();
  }
}

TEST_F(ServerWindow, HelpTopicsComeFromTheFileBesideTheProgram) {
  Start();
  // The program folder is a fresh temporary one, so the help file has to be put there first; its
  // path is known only once the form exists.
  std::filesystem::copy_file(std::string(NORVEX_SOURCE_DIR) + "/server/skelder.html", Form->HelpFile());
  for (int tag : {1, 2, 3, 4, 6, 7, 8, 9, 10, 12}) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(Window().HelpTopic(tag).empty());
  }
  // A tag without a topic gives an empty text and no error.
  EXPECT_EQ(Window().HelpTopic(5), "");
  for (const char* name : {"listSessions", "editTotalSessions", "editUpTime", "buttonClose", "buttonStart"})
    EXPECT_TRUE(Window().findChild<QWidget*>(name)->property("helpTag").isValid()) << name;
}

TEST_F(ServerWindow, ExitEndsTheProgramWhenTheEngineNeverBecameActive) {
  // Another socket holds the main port: the activation fails and the program runs on, showing it stopped.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(MainPort);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  Start();
  // The port is released only after Start, so the activation has met it taken. Its being free
  // later does not start the server.
  close(holder);
  ASSERT_FALSE(Form->EngineActive());
  EXPECT_FALSE(Window().IconShowsServerOn());
  // No message: there is no main server to stop, and the program ends.
  Window().ExitItem().trigger();
  // No dialog is scripted, because with no running server the exit has nothing to ask.
  EXPECT_EQ(Quits, 1);
}

}  // namespace
}  // namespace norvex
