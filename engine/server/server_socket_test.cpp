#include "engine/server/server_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

// What the listener and its workers reported, with a wait for a condition on it. The counters are atomic so that
// a condition reads them without the probe's lock: a condition may ask the listener too, whose locks are held
// while workers report (a worker freed by the listener's shutdown reports from its destructor).
struct Probe {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> created{0};
  std::atomic<int> freed{0};
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  // Under the lock: the errors reported, and per client port the worker that served it and the send timeout of
  // its connection.
  std::vector<std::pair<TNORVEXSocketError, int32_t>> errors;
  std::map<int, TNORVEXServerClientThread*> servedBy;
  std::map<int, int32_t> sendTimeouts;

  void Update(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> held(lock);
      change();
    }
    changed.notify_all();
  }
  size_t Served() {
    std::lock_guard<std::mutex> held(lock);
    return servedBy.size();
  }
  TNORVEXServerClientThread* ServedBy(int port) {
    std::lock_guard<std::mutex> held(lock);
    return servedBy[port];
  }
  // Waits until the condition holds; it is checked after every report and, for state the listener keeps
  // without an event (its idle stack), every few milliseconds. The condition runs without the probe's lock.
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock<std::mutex> held(lock);
      changed.wait_for(held, std::chrono::milliseconds(5));
    }
    return true;
  }
};

// A worker that sends back what it receives until the connection ends.
class EchoThread : public TNORVEXServerClientThread {
 public:
  EchoThread(TNORVEXServerSocketWrapper* server, Probe* probe) : TNORVEXServerClientThread(server), FProbe(probe) {
    FProbe->Update([this] { ++FProbe->created; });
  }
  ~EchoThread() override {
    TerminateAndWait();
    FProbe->Update([this] { ++FProbe->freed; });
  }

 protected:
  void ClientExecute() override {
    TNORVEXServerClientSocketWrapper* connection = ClientSocketWrapper();
    const int port = connection->GetRemotePort();
    const int32_t sendTimeout = connection->SendTimeout();
    FProbe->Update([&] {
      FProbe->servedBy[port] = this;
      FProbe->sendTimeouts[port] = sendTimeout;
    });
    std::vector<char> buffer(65536);
    for (;;) {
      const int32_t received = connection->ReceiveBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (received <= 0) return;
      for (int32_t done = 0; done < received;) {
        const int32_t sent = connection->SendBuffer(buffer.data() + done, received - done);
        if (sent <= 0) return;
        done += sent;
      }
    }
  }

 private:
  Probe* FProbe;
};

// Reports every listener event to the probe; workers echo unless plain workers are asked for.
void Watch(TNORVEXServerSocket& server, Probe& probe, bool echo = true) {
  if (echo) {
    server.SetOnGetThread([&probe](TNORVEXBaseObject*, TNORVEXServerClientSocketWrapper* wrapper,
                                   TNORVEXServerClientThread*& thread) {
      thread = TNORVEXThread::Create<EchoThread>(wrapper->ServerSocketWrapper(), &probe);
    });
  }
  server.SetOnThreadStart([&probe](TNORVEXBaseObject*, TNORVEXServerClientThread*) {
    probe.Update([&] { ++probe.started; });
  });
  server.SetOnThreadEnd([&probe](TNORVEXBaseObject*, TNORVEXServerClientThread*) {
    probe.Update([&] { ++probe.ended; });
  });
  server.SetOnClientConnect([&probe](TNORVEXBaseObject*, TNORVEXSocketWrapper*) {
    probe.Update([&] { ++probe.connects; });
  });
  server.SetOnClientDisconnect([&probe](TNORVEXBaseObject*, TNORVEXSocketWrapper*) {
    probe.Update([&] { ++probe.disconnects; });
  });
  server.SetOnClientError([&probe](TNORVEXBaseObject*, TNORVEXSocketWrapper*, TNORVEXSocketError kind,
                                   int32_t& code) { probe.Update([&] { probe.errors.emplace_back(kind, code); }); });
}

// A listener on 127.0.0.1 and a free port whose workers echo. The probe outlives the listener.
struct EchoServer {
  Probe probe;
  TNORVEXServerSocket server;
  int port = 0;

  explicit EchoServer(int32_t maxNumThreads = 0, int32_t connectTimeout = 0) {
    Watch(server, probe);
    server.SetAddress("127.0.0.1");
    if (maxNumThreads > 0) server.SetMaxNumThreads(maxNumThreads);
    if (connectTimeout > 0) server.SetConnectTimeout(connectTimeout);
    server.Open();
    port = server.ServerSocketWrapper()->GetLocalPort();
  }
  TNORVEXServerSocketWrapper& listener() { return *server.ServerSocketWrapper(); }
};

// A client end made with the system's calls.
class Client {
 public:
  explicit Client(int port) : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << strerror(errno);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  int fd() const { return FFd; }
  int LocalPort() const {
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
  }
  // Sends the text and answers what comes back, up to its length (less when the connection ends).
  std::string Echo(const std::string& text) {
    if (send(FFd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return {};
    std::string answer;
    while (answer.size() < text.size()) {
      char buffer[4096];
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = recv(FFd, buffer, std::min(sizeof(buffer), text.size() - answer.size()), 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
  }
  // True when the server ends the connection (an orderly end or a reset) within the time (ms).
  bool EndedWithin(int timeoutMs) {
    for (;;) {
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      char buffer[65536];
      const ssize_t n = recv(FFd, buffer, sizeof(buffer), 0);
      if (n <= 0) return true;
    }
  }

 private:
  int FFd;
};

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own
}

TEST(ServerSocketComponent, Settings) {
  TNORVEXServerSocketWrapper alone;
  EXPECT_EQ(alone.ThreadCacheSize(), 64);
  EXPECT_EQ(alone.MaxNumThreads(), 4096);

  TNORVEXServerSocket server;
  EXPECT_EQ(server.ThreadCacheSize(), 10);
  EXPECT_EQ(server.MaxNumThreads(), 4096);
  EXPECT_EQ(server.ConnectTimeout(), 15000);
  std::vector<std::string> events;
  server.SetOnListen([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*) { events.push_back("listen"); });
  server.SetOnDisconnect([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*) { events.push_back("disconnect"); });
  server.SetAddress("127.0.0.1");
  server.Open();
  EXPECT_TRUE(server.Opened());
  const int port = server.ServerSocketWrapper()->GetLocalPort();
  ASSERT_GT(port, 0);

  struct Change {
    const char* name;
    std::function<void()> same;
    std::function<void()> different;
  };
  const Change changes[] = {
      {"port", [&] { server.SetPort(0); }, [&] { server.SetPort(port); }},
      {"address", [&] { server.SetAddress("127.0.0.1"); }, [&] { server.SetAddress("127.0.0.2"); }},
      {"host", [&] { server.SetHost(""); }, [&] { server.SetHost("localhost"); }},
      {"service", [&] { server.SetService(""); }, [&] { server.SetService("http"); }},
      {"connect timeout", [&] { server.SetConnectTimeout(15000); }, [&] { server.SetConnectTimeout(5); }},
      {"maximum threads", [&] { server.SetMaxNumThreads(4096); }, [&] { server.SetMaxNumThreads(5); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW(c.same());
    try {
      c.different();
      FAIL() << "no exception";
    } catch (const ENORVEXSocketException& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation when the socket is open");
    }
  }
  EXPECT_EQ(server.Port(), 0);
  EXPECT_EQ(server.MaxNumThreads(), 4096);
  server.Close();
  EXPECT_FALSE(server.Opened());
  EXPECT_EQ(events, (std::vector<std::string>{"listen", "disconnect"}));
  server.SetMaxNumThreads(5);
  EXPECT_EQ(server.MaxNumThreads(), 5);
}

TEST(ServerSocketCache, EndedConnectionsKeepTheCacheSizeIdleAndFreeTheRest) {
  EchoServer s;
  Probe& probe = s.probe;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 50; ++i) clients.push_back(std::make_unique<Client>(s.port));
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.Served() == 50; }));
  EXPECT_EQ(s.listener().GetActiveThreads(), 50);
  EXPECT_EQ(s.listener().GetActiveConnections(), 50);
  EXPECT_EQ(probe.created, 50);
  for (auto& c : clients) EXPECT_EQ(c->Echo("ping"), "ping");

  // One at a time, so that each ending is seen: the first ten go idle, the other forty end and free themselves.
  TNORVEXServerClientThread* lastIdled = nullptr;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    TNORVEXServerClientThread* worker = probe.ServedBy(clients[i]->LocalPort());
    clients[i]->Close();
    ASSERT_TRUE(probe.WaitUntil([&] { return probe.freed + s.listener().GetIdleThreads() == i + 1; }));
    EXPECT_EQ(s.listener().GetIdleThreads(), std::min(i + 1, 10));
    EXPECT_EQ(probe.freed, std::max(0, i + 1 - 10));
    if (i < 10) lastIdled = worker;
  }
  EXPECT_EQ(probe.ended, 40);
  EXPECT_EQ(s.listener().GetActiveThreads(), 0);
  EXPECT_EQ(s.listener().GetActiveConnections(), 0);
  EXPECT_EQ(probe.disconnects, 50);

  // The next connection takes the worker idled last.
  Client next(s.port);
  EXPECT_EQ(next.Echo("again"), "again");
  EXPECT_EQ(probe.ServedBy(next.LocalPort()), lastIdled);
  EXPECT_EQ(probe.created, 50);
  EXPECT_EQ(s.listener().GetIdleThreads(), 9);
}

TEST(ServerSocketShutdown, EndsLiveConnectionsAndEveryThread) {
  EngineManager();
  const int before = OpenDescriptors();
  {
    EchoServer s;
    Probe& probe = s.probe;
    Client reader(s.port);   // its worker waits in a receive
    Client flooder(s.port);  // its worker is stuck in a send: the client reads nothing
    Client idle(s.port);
    ASSERT_TRUE(probe.WaitUntil([&] { return probe.Served() == 3; }));
    EXPECT_EQ(reader.Echo("x"), "x");

    // Fill both directions until nothing moves for 300 ms: the echo of the flood is stuck in the worker's send.
    fcntl(flooder.fd(), F_SETFL, fcntl(flooder.fd(), F_GETFL) | O_NONBLOCK);
    std::vector<char> block(65536, 'f');
    for (;;) {
      if (send(flooder.fd(), block.data(), block.size(), MSG_NOSIGNAL) > 0) continue;
      ASSERT_EQ(errno, EAGAIN);
      pollfd p{flooder.fd(), POLLOUT, 0};
      if (poll(&p, 1, 300) == 0) break;
    }
    fcntl(flooder.fd(), F_SETFL, fcntl(flooder.fd(), F_GETFL) & ~O_NONBLOCK);

    s.server.Close();
    EXPECT_FALSE(s.server.Opened());
    EXPECT_EQ(s.listener().GetActiveThreads(), 0);
    EXPECT_EQ(s.listener().GetIdleThreads(), 0);
    EXPECT_EQ(s.listener().GetActiveConnections(), 0);
    EXPECT_EQ(probe.created, 3);
    EXPECT_EQ(probe.freed, 3);
    EXPECT_EQ(probe.started, 3);
    EXPECT_EQ(probe.ended, 3);
    EXPECT_EQ(probe.disconnects, 3);
    EXPECT_TRUE(reader.EndedWithin(5000));
    EXPECT_TRUE(idle.EndedWithin(5000));
    EXPECT_TRUE(flooder.EndedWithin(5000));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ServerSocketShutdown, AStuckSendGivesUpAfterTheTimeout) {
  EchoServer s(0, 300);
  Probe& probe = s.probe;
  Client flooder(s.port);
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.Served() == 1; }));
  {
    std::lock_guard<std::mutex> held(probe.lock);
    EXPECT_EQ(probe.sendTimeouts.begin()->second, 300);
  }
  fcntl(flooder.fd(), F_SETFL, fcntl(flooder.fd(), F_GETFL) | O_NONBLOCK);
  std::vector<char> block(65536, 'f');
  // The worker's send finds no room for 300 ms, fails and ends the connection; the client's sends then fail.
  while (send(flooder.fd(), block.data(), block.size(), MSG_NOSIGNAL) > 0 || errno == EAGAIN) {
    pollfd p{flooder.fd(), POLLOUT, 0};
    poll(&p, 1, 50);
  }
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.disconnects == 1 && s.listener().GetIdleThreads() == 1; }));
  std::lock_guard<std::mutex> held(probe.lock);
  ASSERT_EQ(probe.errors.size(), 1u);
  EXPECT_EQ(probe.errors[0].first, eeSend);
  EXPECT_EQ(probe.errors[0].second, 10060);
  EXPECT_EQ(s.listener().GetActiveConnections(), 0);
}

TEST(ServerSocketListen, RestartsAtOnceOnAPortWithAConnectionInTimeWait) {
  Probe probe;
  TNORVEXServerSocket server;
  Watch(server, probe, false);  // plain workers: they close each connection at once
  server.SetAddress("127.0.0.1");
  server.Open();
  const int port = server.ServerSocketWrapper()->GetLocalPort();
  {
    Client client(port);
    EXPECT_TRUE(client.EndedWithin(5000));  // the server closed first: its end waits in TIME_WAIT
  }
  server.Close();
  server.SetPort(port);
  server.Open();
  EXPECT_TRUE(server.Opened());
  Client again(port);
  EXPECT_TRUE(again.EndedWithin(5000));
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.disconnects == 2; }));
  EXPECT_EQ(probe.connects, 2);
}

// A listener that counts the steps of its accept loop.
class CountingListener : public TNORVEXServerSocketWrapper {
 public:
  int Accept() override {
    ++steps;
    return TNORVEXServerSocketWrapper::Accept();
  }
  std::atomic<int> steps{0};
};

TEST(ServerSocketListen, AcceptOutOfDescriptorsPausesAndRecovers) {
  Probe probe;
  CountingListener listener;
  listener.SetOnClientConnect([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*) {
    probe.Update([&] { ++probe.connects; });
  });
  listener.Listen("", "127.0.0.1", false, 0, "");
  const int port = listener.GetLocalPort();

  // No descriptor can be made above the lowest free one, so the pending connection cannot be accepted.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = dup(STDERR_FILENO);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  const int stepsBefore = listener.steps;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The client's socket is made first: connecting needs no new descriptor on this side.
  const int client = [&] {
    setrlimit(RLIMIT_NOFILE, &saved);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setrlimit(RLIMIT_NOFILE, &tight);
    return fd;
  }();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Every failed accept waits 10 ms: in 200 ms the loop turns some twenty times, where a loop without the
  // pause would turn many thousands of times.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int failedSteps = listener.steps - stepsBefore;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(failedSteps, 1);
  EXPECT_LT(failedSteps, 100);
  EXPECT_EQ(probe.connects, 0);
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.connects == 1; }));
  close(client);
  listener.Disconnect();
}

// Raises the soft limit on descriptors to the hard limit when it is below the count.
void AllowDescriptors(rlim_t count) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < count) {
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ASSERT_GE(limit.rlim_cur, count) << "the hard limit on descriptors is too low";
}

// Connects the clients, has every one echoed and checks that they were served at once.
void ServeAtOnce(EchoServer& s, int connections) {
  Probe& probe = s.probe;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < connections; ++i) clients.push_back(std::make_unique<Client>(s.port));
  ASSERT_TRUE(probe.WaitUntil([&] { return static_cast<int>(probe.Served()) == connections; }, 120000));
  EXPECT_EQ(s.listener().GetActiveConnections(), connections);
  EXPECT_EQ(s.listener().GetActiveThreads(), connections);
  int echoed = 0;
  for (int i = 0; i < connections; ++i) {
    const std::string text = "n" + std::to_string(i);
    echoed += clients[i]->Echo(text) == text;
  }
  EXPECT_EQ(echoed, connections);
  EXPECT_GE(clients.back()->fd(), FD_SETSIZE);
  clients.clear();
  s.server.Close();
  EXPECT_EQ(probe.freed, probe.created);
  EXPECT_EQ(probe.disconnects, connections);
}

// Descriptors above FD_SETSIZE, which a select-based wait could not watch: the listener's and its connections'.
TEST(ServerSocketScale, ServesDescriptorsPastTheSelectLimit) {
  AllowDescriptors(FD_SETSIZE + 400);
  std::vector<int> fillers;
  for (int fd = dup(STDERR_FILENO); fd >= 0 && fd < FD_SETSIZE; fd = dup(STDERR_FILENO)) fillers.push_back(fd);
  {
    EchoServer s;
    EXPECT_GE(s.listener().Socket(), FD_SETSIZE);
    ServeAtOnce(s, 60);
  }
  for (int fd : fillers) close(fd);
}

// The long run: 1,200 connections at once, each with its own worker.
TEST(ServerSocketScaleSoak, ServesTwelveHundredConnectionsAtOnce) {
  AllowDescriptors(2 * 1200 + 100);
  EchoServer s;
  ServeAtOnce(s, 1200);
}

TEST(ServerSocketCapacity, AConnectionBeyondTheMaximumIsClosed) {
  EchoServer s(3);
  Probe& probe = s.probe;
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Client>(s.port));
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.Served() == 3; }));
  Client extra(s.port);
  EXPECT_TRUE(extra.EndedWithin(5000));
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.connects == 4 && probe.disconnects == 1; }));
  for (auto& c : held) EXPECT_EQ(c->Echo("still"), "still");
  EXPECT_EQ(s.listener().GetActiveThreads(), 3);
  EXPECT_EQ(s.listener().GetActiveConnections(), 3);
  EXPECT_EQ(probe.created, 3);
}

TEST(ServerSocketCapacity, RoundsAtCapacityAreAllServed) {
  EchoServer s(3);
  Probe& probe = s.probe;
  Client first(s.port);
  Client second(s.port);
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.Served() == 2; }));
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // The last place is free again once the previous round's worker has left the busy table.
    ASSERT_TRUE(probe.WaitUntil([&] { return s.listener().GetActiveThreads() == 2; }));
    Client third(s.port);
    ASSERT_EQ(third.Echo("round"), "round");
  }
  EXPECT_EQ(probe.connects, 202);
  EXPECT_EQ(first.Echo("a"), "a");
  EXPECT_EQ(second.Echo("b"), "b");
  EXPECT_EQ(probe.created, 3);
}

}  // namespace
}  // namespace norvex
