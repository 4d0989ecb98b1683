/*
 * Drives the blocking IPv4 socket wrapper, its error numbers and the client socket component over
 * real loopback connections. RawSocket supplies an end made directly from system calls, so results
 * are compared with what the kernel reports and not with the wrapper's own answers. TryOpen turns
 * a raised socket exception into a value, and ConnectedPair sets up a client with its accepted
 * peer for the transfer tests. The tests share the engine manager's pending socket error number
 * for the thread, so those that check it set it to 0 first.
 */
#include "engine/storage/socket_wrapper.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/socket_components.h"

namespace norvex {
namespace {

// A plain IPv4 socket made with the system's calls, independent of the wrapper under test.
class RawSocket {
 public:
  // A failed socket call leaves -1, which the destructor skips and later calls on the descriptor
  // reject.
  RawSocket() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  // Takes ownership of the descriptor and closes it at the end; -1 makes an empty object.
  explicit RawSocket(int fd) : FFd(fd) {}
  ~RawSocket() {
    if (FFd >= 0) close(FFd);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  // The source gives up its descriptor, so it is closed once. A second close could hit an
  // unrelated socket that had been given the same number.
  RawSocket(RawSocket&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  // Closes the descriptor held so far before taking the new one. Assigning RawSocket(-1) is
  // therefore how a test closes a peer in the orderly way.
  RawSocket& operator=(RawSocket&& other) noexcept {
    if (this != &other) {
      if (FFd >= 0) close(FFd);
      FFd = other.FFd;
      other.FFd = -1;
    }
    return *this;
  }

  int fd() const { return FFd; }

  // Binds 127.0.0.1 (or another address) on a free port and, unless backlog < 0, listens. The port.
  int BindLoopback(int backlog, const char* address = "127.0.0.1") {
    // The port stays 0, so the kernel picks a free one, which Port reads back. Fixed numbers could
    // collide with other programs.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this function
    // returns the port.
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << strerror(errno);
    // A negative backlog leaves the port reserved but not listening. Nobody else can be given it
    // meanwhile, and connects to it are refused.
    if (backlog >= 0) {
      EXPECT_EQ(::listen(FFd, backlog), 0) << strerror(errno);
    }
    return Port();
  }
  int Port() const {
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
  }
  // The next pending connection within the time (ms), or an invalid socket.
  RawSocket AcceptWithin(int timeout) {
    // Polling first bounds the wait, where a bare accept could block for ever. A timeout, a poll
    // error and a failed accept4 all come back as descriptor -1.
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, timeout) <= 0) return RawSocket(-1);
    return RawSocket(accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC));
  }
  // Closes with a reset instead of an orderly end.
  void Reset() {
    // Lingering switched on with a time of 0 makes close drop the connection with a reset. The
    // descriptor is then set to -1 so the destructor does not close it again.
    linger l{1, 0};
    setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(FFd);
    FFd = -1;
  }

 private:
  int FFd;
};

// Builds the expected text from the errno and the number separately: ECONNREFUSED, 10061 and
// "connect" give the system's text for ECONNREFUSED followed by " (10061), on API 'connect'".
std::string SocketErrorText(int native, int number, const char* api) {
  return "Socket error: " + std::string(strerror(native)) + " (" + std::to_string(number) + "), on API '" + api +
         "'";
}

TEST(SocketErrors, NumberTable) {
  struct Case {
    int native;
    int32_t number;
  };
  // Two pairs share a number. EAGAIN and EWOULDBLOCK are the same errno on Linux, while EPIPE and
  // ECONNRESET differ but both give 10054, so the reverse lookup has to settle on one of them.
  const Case cases[] = {
      {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},        {EFAULT, 10014},
      {EINVAL, 10022},       {EMFILE, 10024},       {EAGAIN, 10035},        {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},  {EALREADY, 10037},     {ENOTSOCK, 10038},      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},    {ENETUNREACH, 10051},   {ECONNABORTED, 10053},
      {ECONNRESET, 10054},   {EPIPE, 10054},        {ENOBUFS, 10055},       {EISCONN, 10056},
      {ENOTCONN, 10057},     {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},  {EHOSTUNREACH, 10065},
      // Not in the table: the errno itself.
      {ENOENT, ENOENT},      {ENOMEM, ENOMEM},      {EPROTO, EPROTO},       {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strerror(c.native)) + " (" + std::to_string(c.native) + ")");
    EXPECT_EQ(SocketErrorNumber(c.native), c.number);
  }
  // Back again, with EPIPE's number reading as a reset connection.
  EXPECT_EQ(NativeSocketError(10054), ECONNRESET);
  EXPECT_EQ(NativeSocketError(10060), ETIMEDOUT);
  EXPECT_EQ(NativeSocketError(12345), 12345);
}

TEST(SocketErrors, RaiseLeavesTheNumberExceptForTransfers) {
  struct Case {
    const char* api;
    int32_t number;
    // The number expected to be left for the thread's next engine error; 0 for the two transfer
    // calls.
    uint32_t pending;
  };
  const Case cases[] = {
      {"connect", 10061, 10061}, {"bind", 10048, 10048}, {"getpeername", 10057, 10057},
      {"send", 10054, 0},        {"recv", 10054, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api);
    // Without this the "send" case would still find the 10057 left by "getpeername" and not the 0
    // it expects.
    EngineManager().SetSocketErrorNumber(0);
    try {
      RaiseSocketError(c.number, c.api);
      // FAIL records the failure and returns from the test; it does not throw, so the handler
      // below sees only the wrapper's exception.
      FAIL() << "no exception";
    } catch (const ENORVEXSocketException& e) {
      EXPECT_STREQ(e.what(), SocketErrorText(NativeSocketError(c.number), c.number, c.api).c_str());
      EXPECT_EQ(e.ErrorCode(), c.number);
      EXPECT_EQ(e.API(), c.api);
    }
    EXPECT_EQ(EngineManager().Errors().PendingSocketErrorNumber(), c.pending);
  }
  // Tests run one after another on this thread, so a number left here could turn up in a later
  // test's engine error.
  EngineManager().SetSocketErrorNumber(0);
}

// Opens a wrapper and answers the exception it raised, or none.
struct OpenOutcome {
  bool raised = false;
  std::string message;
  int32_t code = 0;
  std::string api;
};

// The service is passed empty so that the port counts. Other exception types are not caught here
// and fail the test.
OpenOutcome TryOpen(TNORVEXSocketWrapper& w, const std::string& host, const std::string& address, int32_t port,
                    int32_t timeout) {
  OpenOutcome outcome;
  try {
    w.Open(host, address, false, timeout, port, "");
  } catch (const ENORVEXSocketException& e) {
    outcome.raised = true;
    outcome.message = e.what();
    outcome.code = e.ErrorCode();
    outcome.api = e.API();
  }
  return outcome;
}

TEST(ClientSocketConnect, FullAcceptQueueTimesOut) {
  RawSocket listener;
  // Even with a backlog of 0 the kernel may queue a connection, so the number of connects that
  // succeed first is not fixed. The loop tries up to 8 and stops at the first failure.
  const int port = listener.BindLoopback(0);
  // Nothing is ever accepted: once the queue is full, further connects get no answer.
  std::vector<std::unique_ptr<TNORVEXClientSocketWrapper>> fillers;
  OpenOutcome outcome;
  for (int i = 0; i < 8 && !outcome.raised; ++i) {
    fillers.push_back(std::make_unique<TNORVEXClientSocketWrapper>());
    // Only an unanswered connect uses up the 200 ms. The failed wrapper is the last in the vector,
    // which is where the checks below look for it.
    outcome = TryOpen(*fillers.back(), "", "127.0.0.1", port, 200);
  }
  ASSERT_TRUE(outcome.raised);
  EXPECT_EQ(outcome.code, 10060);
  EXPECT_EQ(outcome.api, "connect");
  EXPECT_EQ(outcome.message, SocketErrorText(ETIMEDOUT, 10060, "connect"));
  // The timeout comes after the socket was made, so Open has to close it and forget the handle
  // before raising.
  EXPECT_FALSE(fillers.back()->Connected());
  EXPECT_EQ(fillers.back()->Socket(), -1);
}

TEST(ClientSocketConnect, Failures) {
  RawSocket closedPort;  // bound, never listening: connects are refused
  const int refusedPort = closedPort.BindLoopback(-1);
  RawSocket listener;
  const int listenerPort = listener.BindLoopback(16);

  struct Case {
    const char* name;
    std::string host;
    std::string address;
    int port;
    std::string message;
    int32_t code;
  };
  // Apart from the closed port, the cases use the listener's port or a number that cannot exist,
  // so a wrongly accepted address would really connect. Port 70000 must be refused, as cutting it
  // to 16 bits would give 4464. The missing address has code 0 because no socket call failed.
  const Case cases[] = {
      {"closed port", "", "127.0.0.1", refusedPort, SocketErrorText(ECONNREFUSED, 10061, "connect"), 10061},
      {"no address", "", "", listenerPort, "No socket address specified", 0},
      // Linux would take address 0 for the local host and reach the listener on 127.0.0.1.
      {"unresolvable name", "no-such-host.invalid", "", listenerPort,
       SocketErrorText(EADDRNOTAVAIL, 10049, "connect"), 10049},
      {"address 0.0.0.0", "", "0.0.0.0", listenerPort, SocketErrorText(EADDRNOTAVAIL, 10049, "connect"), 10049},
      {"address that is not one", "", "not-an-address", listenerPort,
       SocketErrorText(EADDRNOTAVAIL, 10049, "connect"), 10049},
      {"port out of range", "", "127.0.0.1", 70000, SocketErrorText(EINVAL, 10022, "connect"), 10022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineManager().SetSocketErrorNumber(0);
    TNORVEXClientSocketWrapper w;
    const OpenOutcome outcome = TryOpen(w, c.host, c.address, c.port, 2000);
    // Stops here if nothing was raised, since the remaining fields would then hold only their
    // defaults.
    ASSERT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_FALSE(w.Connected());
    EXPECT_EQ(w.Socket(), -1);
    // The number waits for the thread's next engine error, which takes it.
    EXPECT_EQ(EngineManager().Errors().PendingSocketErrorNumber(), static_cast<uint32_t>(c.code));
    try {
      EngineManager().RaiseError(11280);
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FSocketErrorCode, static_cast<uint32_t>(c.code));
    }
    // The engine error above used the number up, so one socket failure is not reported a second
    // time by a later error.
    EXPECT_EQ(EngineManager().Errors().PendingSocketErrorNumber(), 0u);
  }
  // A connection completed by the kernel waits in the listener's queue even if the wrapper closed
  // its end afterwards, so an empty queue shows that no case got through.
  EXPECT_LT(listener.AcceptWithin(50).fd(), 0) << "a refused open reached the local listener";
}

TEST(ClientSocketConnect, OpenTwiceRaisesAndHostWinsOverAddress) {
  RawSocket listener;
  const int port = listener.BindLoopback(16);
  TNORVEXClientSocketWrapper w;
  // The host name wins over an address that would fail.
  w.Open("localhost", "0.0.0.0", false, 2000, port, "");
  EXPECT_TRUE(w.Connected());
  RawSocket peer = listener.AcceptWithin(2000);
  ASSERT_GE(peer.fd(), 0);
  try {
    w.Open("", "127.0.0.1", false, 2000, port, "");
    FAIL() << "no exception";
  } catch (const ENORVEXSocketException& e) {
    EXPECT_STREQ(e.what(), "Socket already open");
  }
  // The refusal must come before Open touches the socket; its cleanup after a failure would
  // otherwise take down the working connection.
  EXPECT_TRUE(w.Connected());
}

TEST(ClientSocketListen, BothEmptyListensOnEveryAddress) {
  TNORVEXSocketWrapper listener;
  std::vector<TNORVEXSocketEvent> events;
  // The vector is declared after the listener and so destroyed before it. That is fine because the
  // wrapper's destructor closes without events and never calls this handler.
  listener.SetOnSocketEvent([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*, TNORVEXSocketEvent e) {
    events.push_back(e);
  });
  // Port 0 lets the kernel choose, and GetLocalPort then tells the number the client has to use.
  listener.Listen("", "", false, 0, "");
  EXPECT_TRUE(listener.Connected());
  EXPECT_EQ(listener.GetLocalAddress(), "0.0.0.0");
  const int port = listener.GetLocalPort();
  ASSERT_GT(port, 0);
  try {
    listener.Listen("", "", false, 0, "");
    FAIL() << "no exception";
  } catch (const ENORVEXSocketException& e) {
    EXPECT_STREQ(e.what(), "Cannot listen on an open socket");
  }

  TNORVEXClientSocketWrapper client;
  client.Open("", "127.0.0.1", true, 2000, port, "");
  EXPECT_TRUE(client.NoDelaySet());
  // One thread can do both ends, because the kernel completes the connect from the listen queue
  // before Accept is called. Accept hands out a bare handle, which RawSocket takes over and
  // closes.
  RawSocket accepted(listener.Accept());
  ASSERT_GE(accepted.fd(), 0);
  EXPECT_EQ(client.GetRemotePort(), port);
  EXPECT_EQ(client.GetRemoteAddress(), "127.0.0.1");
  listener.Disconnect();
  // The full list also shows that the refused second Listen fired no event.
  EXPECT_EQ((std::vector<TNORVEXSocketEvent>{seListen, seDisconnect}), events);
  EXPECT_FALSE(listener.Connected());
}

TEST(ClientSocketListen, UnresolvableHostIsRefusedRatherThanEveryAddress) {
  TNORVEXSocketWrapper listener;
  try {
    // Treating the failed lookup as address 0 would open the listener on every interface, though
    // one particular host was asked for.
    listener.Listen("no-such-host.invalid", "", false, 0, "");
    FAIL() << "no exception";
  } catch (const ENORVEXSocketException& e) {
    EXPECT_EQ(e.ErrorCode(), 10049);
    EXPECT_EQ(e.API(), "bind");
  }
  EXPECT_EQ(listener.Socket(), -1);
}

TEST(ClientSocketQueries, WithoutSocketAndConnected) {
  TNORVEXClientSocketWrapper w;
  // A wrapper without a socket answers the queries with empty text or -1 and does not raise.
  EXPECT_EQ(w.GetLocalAddress(), "");
  EXPECT_EQ(w.GetLocalHost(), "");
  EXPECT_EQ(w.GetLocalPort(), -1);
  EXPECT_EQ(w.GetRemoteAddress(), "");
  EXPECT_EQ(w.GetRemoteHost(), "");
  EXPECT_EQ(w.GetRemotePort(), -1);

  RawSocket listener;
  const int port = listener.BindLoopback(16);
  w.Open("", "127.0.0.1", false, 2000, port, "");
  RawSocket peer = listener.AcceptWithin(2000);
  ASSERT_GE(peer.fd(), 0);
  sockaddr_in peerEnd{};
  socklen_t length = sizeof(peerEnd);
  // The peer of the accepted end is the client's own local end, which gives an independent value
  // for GetLocalPort.
  getpeername(peer.fd(), reinterpret_cast<sockaddr*>(&peerEnd), &length);
  EXPECT_EQ(w.GetLocalPort(), ntohs(peerEnd.sin_port));
  EXPECT_EQ(w.GetLocalAddress(), "127.0.0.1");
  EXPECT_EQ(w.GetRemotePort(), port);
  // One byte more than gethostname is told about, all zeroed, so the text stays terminated even if
  // the name is cut off.
  char hostName[257] = {};
  gethostname(hostName, 256);
  EXPECT_EQ(w.GetLocalHost(), hostName);
  char peerName[NI_MAXHOST] = {};
  sockaddr_in loop{};
  loop.sin_family = AF_INET;
  loop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // NI_NAMEREQD makes the lookup fail when there is no name, where it would otherwise return the
  // address as text. The expected answer is then empty, so the test holds on machines with or
  // without a loopback name.
  const bool named = getnameinfo(reinterpret_cast<sockaddr*>(&loop), sizeof(loop), peerName, sizeof(peerName),
                                 nullptr, 0, NI_NAMEREQD) == 0;
  EXPECT_EQ(w.GetRemoteHost(), named ? std::string(peerName) : std::string());
}

TEST(ClientSocketQueries, Lookups) {
  EXPECT_EQ(TNORVEXSocketWrapper::LookupName("127.0.0.1"), htonl(INADDR_LOOPBACK));
  // The .invalid domain is reserved and never resolves, so the result does not depend on the
  // network.
  EXPECT_EQ(TNORVEXSocketWrapper::LookupName("no-such-host.invalid"), 0u);
  EXPECT_EQ(TNORVEXSocketWrapper::LookupName(""), 0u);
  servent* http = getservbyname("http", "tcp");
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(TNORVEXSocketWrapper::LookupService("http"), ntohs(http->s_port));
  EXPECT_EQ(TNORVEXSocketWrapper::LookupService("no-such-service"), 0);
}

// A connected client wrapper and the accepted peer end.
struct ConnectedPair {
  RawSocket listener;
  TNORVEXClientSocketWrapper client;
  RawSocket peer;
  // A constructor cannot use gtest's ASSERT, so each test checks peer's descriptor itself before
  // going on. Handlers set afterwards miss the events of the connect.
  ConnectedPair() {
    const int port = listener.BindLoopback(16);
    client.Open("", "127.0.0.1", false, 2000, port, "");
    peer = listener.AcceptWithin(2000);
  }
};

TEST(ClientSocketTransfer, PeerCloseKeepsTheWrapperConnected) {
  ConnectedPair pair;
  ASSERT_GE(pair.peer.fd(), 0);
  ASSERT_EQ(send(pair.peer.fd(), "abc", 3, 0), 3);
  EXPECT_TRUE(pair.client.WaitForData(2000));
  char buffer[16];
  EXPECT_EQ(pair.client.ReceiveBuffer(buffer, sizeof(buffer)), 3);
  // The three bytes have been read and the peer is still open, so a wait of 0 ms finds nothing and
  // returns at once.
  EXPECT_FALSE(pair.client.WaitForData(0));
  pair.peer = RawSocket(-1);  // orderly close
  // The end of the stream counts as readable; the receive that follows tells it from data by
  // returning 0.
  EXPECT_TRUE(pair.client.WaitForData(2000));
  EXPECT_EQ(pair.client.ReceiveBuffer(buffer, sizeof(buffer)), 0);
  EXPECT_TRUE(pair.client.Connected());
  EXPECT_GE(pair.client.Socket(), 0);
  pair.client.Close();
  EXPECT_FALSE(pair.client.Connected());
  // Also 0, as after the peer's close. Only Connected tells the two situations apart.
  EXPECT_EQ(pair.client.ReceiveBuffer(buffer, sizeof(buffer)), 0);
}

TEST(ClientSocketTransfer, ReceiveErrorDisconnects) {
  // The same failure runs twice: the handler decides only between an exception and -1, while the
  // report and the disconnect happen both times.
  for (const bool suppress : {false, true}) {
    SCOPED_TRACE(suppress ? "handler suppresses" : "raises");
    ConnectedPair pair;
    ASSERT_GE(pair.peer.fd(), 0);
    std::vector<std::pair<TNORVEXSocketError, int32_t>> errors;
    std::vector<TNORVEXSocketEvent> events;
    pair.client.SetOnErrorEvent([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*, TNORVEXSocketError kind,
                                    int32_t& code) {
      // The number is recorded before it is cleared, so the check for 10054 holds in both runs.
      errors.emplace_back(kind, code);
      if (suppress) code = 0;
    });
    pair.client.SetOnSocketEvent([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*, TNORVEXSocketEvent e) {
      events.push_back(e);
    });
    pair.peer.Reset();
    ASSERT_TRUE(pair.client.WaitForData(2000));
    char buffer[16];
    if (suppress) {
      EXPECT_EQ(pair.client.ReceiveBuffer(buffer, sizeof(buffer)), -1);
    } else {
      try {
        pair.client.ReceiveBuffer(buffer, sizeof(buffer));
        FAIL() << "no exception";
      } catch (const ENORVEXSocketException& e) {
        EXPECT_STREQ(e.what(), SocketErrorText(ECONNRESET, 10054, "recv").c_str());
      }
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, eeReceive);
    EXPECT_EQ(errors[0].second, 10054);
    EXPECT_EQ(events, std::vector<TNORVEXSocketEvent>{seDisconnect});
    EXPECT_FALSE(pair.client.Connected());
    // After the failure the wrapper counts as not connected, so a send takes nothing and raises no
    // second error.
    EXPECT_EQ(pair.client.SendBuffer("x", 1), 0);
  }
}

TEST(ClientSocketTransfer, SendToAPeerThatReadsNothingTimesOut) {
  ConnectedPair pair;
  ASSERT_GE(pair.peer.fd(), 0);
  // Replaces the default of 15000 ms, which the test would otherwise have to sit through.
  pair.client.SetSendTimeout(200);
  std::vector<char> block(65536, 'x');
  int64_t sent = 0;
  try {
    // The peer's receive queue and the client's send queue fill; then a send waits 200 ms and gives up.
    for (;;) {
      const int32_t n = pair.client.SendBuffer(block.data(), static_cast<int32_t>(block.size()));
      // A send may take only part of the block, so a positive count is enough. A 0 would mean the
      // wrapper had lost its connection without raising.
      ASSERT_GT(n, 0);
      sent += n;
      // Ends the loop if the queues never fill: the limit is 4 GiB, or 65536 sends of a whole
      // 65536-byte block.
      ASSERT_LT(sent, int64_t{1} << 32) << "the send never blocked";
    }
  } catch (const ENORVEXSocketException& e) {
    EXPECT_STREQ(e.what(), SocketErrorText(ETIMEDOUT, 10060, "send").c_str());
  }
  EXPECT_FALSE(pair.client.Connected());
  EXPECT_EQ(pair.client.Socket(), -1);
}

TEST(ClientSocketTransfer, ShutdownFromAnotherThreadEndsABlockedReceive) {
  ConnectedPair pair;
  ASSERT_GE(pair.peer.fd(), 0);
  // Not a value ReceiveBuffer returns, so the check below fails if the thread never stored a
  // result.
  int32_t received = -2;
  std::thread owner([&] {
    char buffer[16];
    received = pair.client.ReceiveBuffer(buffer, sizeof(buffer));
  });
  // Whether the shutdown comes before or during the receive, the receive sees the end of the connection.
  pair.client.ShutdownSocket();
  // The join must come before received is read, and it also lets this thread take over as the
  // wrapper's owner for the Disconnect below.
  owner.join();
  EXPECT_EQ(received, 0);
  EXPECT_GE(pair.client.Socket(), 0) << "only the owner closes the handle";
  pair.client.Disconnect();
  EXPECT_EQ(pair.client.Socket(), -1);
}

TEST(ClientSocketComponent, SettingsAndEvents) {
  RawSocket listener;
  const int port = listener.BindLoopback(16);
  TNORVEXClientSocket component;
  EXPECT_EQ(component.ConnectTimeout(), 15000);
  std::vector<std::string> events;
  component.SetOnConnecting([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*) { events.push_back("connecting"); });
  component.SetOnConnect([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*) { events.push_back("connect"); });
  component.SetOnDisconnect([&](TNORVEXBaseObject*, TNORVEXSocketWrapper*) { events.push_back("disconnect"); });
  component.SetAddress("127.0.0.1");
  component.SetHost("");
  component.SetService("");
  component.SetPort(port);
  component.SetConnectTimeout(2000);
  component.Open();
  EXPECT_TRUE(component.Opened());
  EXPECT_TRUE(component.ClientSocketWrapper()->Connected());
  // The component passes its connect timeout on as the wrapper's send timeout as well.
  EXPECT_EQ(component.ClientSocketWrapper()->SendTimeout(), 2000);
  component.Open();  // already open: nothing
  EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect"}));

  struct Change {
    const char* name;
    std::function<void()> same;
    std::function<void()> different;
  };
  // While the socket is open, setting the present value again is accepted and a different one is
  // refused, so code that reapplies its settings does not fail.
  const Change changes[] = {
      {"port", [&] { component.SetPort(port); }, [&] { component.SetPort(port + 1); }},
      {"address", [&] { component.SetAddress("127.0.0.1"); }, [&] { component.SetAddress("127.0.0.2"); }},
      {"host", [&] { component.SetHost(""); }, [&] { component.SetHost("localhost"); }},
      {"service", [&] { component.SetService(""); }, [&] { component.SetService("http"); }},
      {"connect timeout", [&] { component.SetConnectTimeout(2000); }, [&] { component.SetConnectTimeout(1); }},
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
  EXPECT_EQ(component.Port(), port);
  EXPECT_EQ(component.Address(), "127.0.0.1");

  component.Close();
  EXPECT_FALSE(component.Opened());
  // Closing again is harmless and must not fire a second disconnect event.
  component.Close();
  EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect", "disconnect"}));
  // Texts compare ignoring case; once closed, changes are taken.
  component.SetHost("LocalHost");
  component.SetHost("localhost");
  // The second spelling counted as no change, so the first one is kept.
  EXPECT_EQ(component.Host(), "LocalHost");
  component.SetPort(port + 1);
  EXPECT_EQ(component.Port(), port + 1);
}

}  // namespace
}  // namespace norvex
