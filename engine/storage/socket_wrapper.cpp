/*
 * Wraps one IPv4 TCP descriptor, plain or with a TLS stream attached, for connecting, listening
 * and transferring bytes. Open and Listen create the descriptor, resolve the address and port, and
 * on failure undo everything through Disconnect before passing the error on. Failed transfers go
 * through TransferFailed, which tells the error handler, disconnects and then raises or returns
 * -1. FSocketSection serializes most operations and is entered again by nested calls, while
 * FHandleLock covers only closing and shutting down the descriptor. Native errno values are turned
 * into the numbers of kSocketErrors before they are reported.
 */
#include "engine/storage/socket_wrapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/foundation/os_errors.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

struct TSocketErrorEntry {
  int32_t native;
  int32_t socket;
};

// The socket error numbers of the wire and of engine error contexts. Listed one by one: only the first few
// follow "10000 + errno", and Linux numbers the rest differently.
constexpr TSocketErrorEntry kSocketErrors[] = {
    {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},       {EAGAIN, 10035},       {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},     {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},  {ECONNABORTED, 10053}, {ECONNRESET, 10054},
    {EPIPE, 10054},        {ENOBUFS, 10055},      {EISCONN, 10056},      {ENOTCONN, 10057},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065},
};
static_assert(EAGAIN == EWOULDBLOCK, "one entry stands for both");

bool IsTransferAPI(const std::string& api) { return api == "send" || api == "recv"; }

}  // namespace

int SocketPoll(pollfd* fds, nfds_t count, int32_t timeout) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so signals cannot stretch the wait: with a timeout of 100, a
  // signal after 30 ms leaves about 70 for the next poll. A negative timeout waits without limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
  int32_t left = timeout;
  for (;;) {
    const int rc = poll(fds, count, left < 0 ? -1 : left);
    if (rc >= 0 || errno != EINTR) return rc;
    if (timeout >= 0) {
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = remaining > 0 ? static_cast<int32_t>(remaining) : 0;
    }
  }
}

namespace {

// A dotted IPv4 address in network byte order; false when the text is not one.
bool ParseAddress(const std::string& text, uint32_t& address) {
  in_addr parsed{};
  // On failure the caller's address is left as it was.
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = parsed.s_addr;
  return true;
}

std::string DottedAddress(const sockaddr_in& addr) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text)) == nullptr) return {};
  return text;
}

}  // namespace

int32_t SocketErrorNumber(int32_t nativeError) {
  for (const TSocketErrorEntry& e : kSocketErrors) {
    // The first match wins. EPIPE and ECONNRESET both give 10054, and NativeSocketError turns
    // 10054 back into ECONNRESET, the earlier entry. Numbers not in the table pass through
    // unchanged in both directions.
    if (e.native == nativeError) return e.socket;
  }
  return nativeError;
}

int32_t NativeSocketError(int32_t socketError) {
  for (const TSocketErrorEntry& e : kSocketErrors) {
    if (e.socket == socketError) return e.native;
  }
  return socketError;
}

void RaiseSocketError(int32_t socketError, const std::string& api) {
  // Failures of send and recv do not touch the engine's error number; the exception carries the
  // code in either case.
  if (!IsTransferAPI(api)) EngineManager().SetSocketErrorNumber(static_cast<uint32_t>(socketError));
  // The system's message text is looked up by errno, so 10061 is turned back into ECONNREFUSED
  // first, while the message still shows 10061.
  const std::string text = OSErrorMessage(NativeSocketError(socketError));
  throw ENORVEXSocketException("Socket error: " + text + " (" + std::to_string(socketError) + "), on API '" +
                                   api + "'",
                               socketError, api);
}

// A descriptor handed in counts as connected at once; a negative one makes a closed wrapper that
// Open or Listen can use.
TNORVEXSocketWrapper::TNORVEXSocketWrapper(int socket) : FSocket(socket), FConnected(socket >= 0) {}

TNORVEXSocketWrapper::~TNORVEXSocketWrapper() {
  int closeError = 0;
  // Closes without a disconnect event, and a close error is dropped because a destructor must not
  // raise.
  CloseHandle(closeError);
}

void TNORVEXSocketWrapper::CreateSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    EngineManager().SetSocketErrorNumber(static_cast<uint32_t>(SocketErrorNumber(errno)));
    throw ENORVEXSocketException(SOCKET_CANNOT_CREATE);
  }
  FSocket = fd;
}

bool TNORVEXSocketWrapper::CloseHandle(int& closeError) {
  // Shared with ShutdownSocket, which therefore cannot act on a descriptor number that has been
  // closed here and reused elsewhere.
  std::lock_guard<std::mutex> held(FHandleLock);
  closeError = 0;
  if (FTls != nullptr) {
    // The TLS stream is closed first, while its descriptor is still open.
    FTls->Close();
    FTls.reset();
  }
  // The exchange makes a second call find -1 and return false instead of closing twice.
  const int fd = FSocket.exchange(-1);
  if (fd < 0) return false;
  // On Linux the descriptor is gone even when close reports EINTR; only other failures count.
  if (close(fd) != 0 && errno != EINTR) closeError = errno;
  return true;
}

void TNORVEXSocketWrapper::AttachTls(std::unique_ptr<TNORVEXTlsStream> stream) {
  // Waits for a transfer in progress, so a send or receive does not change streams halfway.
  TNORVEXSectionGuard held(FSocketSection);
  FTls = std::move(stream);
}

void TNORVEXSocketWrapper::ShutdownSocket() {
  // Only the handle lock is taken, not the section: a thread blocked in ReceiveBuffer holds the
  // section, and this call is able to wake it. The descriptor stays open until CloseHandle.
  std::lock_guard<std::mutex> held(FHandleLock);
  const int fd = FSocket.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

namespace {

// Resolves a port from a service name (which wins) or a number; false for a number outside 0..65535.
bool ResolvePort(int32_t port, const std::string& service, uint16_t& resolved) {
  // LookupService answers in host order, like the port number, so both take the same conversion to
  // network order below.
  if (!service.empty()) port = TNORVEXSocketWrapper::LookupService(service);
  if (port < 0 || port > 65535) return false;
  resolved = htons(static_cast<uint16_t>(port));
  return true;
}

}  // namespace

void TNORVEXSocketWrapper::Open(const std::string& host, const std::string& address, bool noDelay,
                                int32_t connectTimeout, int32_t port, const std::string& service) {
  TNORVEXSectionGuard held(FSocketSection);
  if (FConnected || FSocket >= 0) throw ENORVEXSocketException(SOCKET_ALREADY_OPEN);
  CreateSocket();
  try {
    uint32_t resolved = 0;
    // A host name wins over an address. An address that does not parse becomes 0 and is refused
    // below, just like a name that was not found.
    if (!host.empty()) {
      resolved = LookupName(host);
    } else if (!address.empty()) {
      if (!ParseAddress(address, resolved)) resolved = 0;
    } else {
      throw ENORVEXSocketException(SOCKET_NO_ADDRESS);
    }
    FAddr = sockaddr_in{};
    FAddr.sin_family = AF_INET;
    FAddr.sin_addr.s_addr = resolved;
    if (!ResolvePort(port, service, FAddr.sin_port)) RaiseSocketError(SocketErrorNumber(EINVAL), "connect");
    // Linux takes 0.0.0.0 for the local host: a name that did not resolve must not reach a local server.
    if (resolved == 0) RaiseSocketError(NORVEX_SOCKET_EADDRNOTAVAIL, "connect");
    Connect(connectTimeout, noDelay);
  } catch (...) {
    try {
      // Closes the new descriptor so that a later Open can try again. The disconnect event is
      // raised here even if the connection was never made.
      Disconnect();
    } catch (...) {
      // The failure that ended the open is the one to report.
    }
    throw;
  }
}

void TNORVEXSocketWrapper::Connect(int32_t connectTimeout, bool noDelay) {
  Event(this, seConnecting);
  // A blocking connect would wait as long as the kernel likes. Non-blocking, it returns
  // EINPROGRESS and WaitForConnect sets the limit.
  SetNonBlocking();
  if (noDelay) SetNoDelay();
  if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&FAddr), sizeof(FAddr)) != 0 && errno != EINPROGRESS) {
    RaiseSocketError(SocketErrorNumber(errno), "connect");
  }
  // The connect under way goes on regardless; blocking mode is put back for the later recv calls,
  // which rely on it to wait.
  SetBlocking();
  WaitForConnect(connectTimeout);
  FConnected = true;
  Event(this, seConnect);
}

void TNORVEXSocketWrapper::WaitForConnect(int32_t timeout) {
  // The descriptor becomes writable when the connect fails as well as when it succeeds, so
  // SO_ERROR has to tell the two apart. A refused connection shows up there as ECONNREFUSED and is
  // raised as 10061. A timeout of zero or less checks just once.
  pollfd p{FSocket, POLLOUT, 0};
  if (SocketPoll(&p, 1, timeout < 0 ? 0 : timeout) <= 0) RaiseSocketError(NORVEX_SOCKET_ETIMEDOUT, "connect");
  int pending = 0;
  socklen_t length = sizeof(pending);
  if (getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
    RaiseSocketError(SocketErrorNumber(errno), "getsockopt");
  }
  if (pending != 0) RaiseSocketError(SocketErrorNumber(pending), "connect");
}

void TNORVEXSocketWrapper::Listen(const std::string& host, const std::string& address, bool noDelay, int32_t port,
                                  const std::string& service) {
  TNORVEXSectionGuard held(FSocketSection);
  if (FConnected || FSocket >= 0) throw ENORVEXSocketException(SOCKET_LISTEN_OPEN);
  CreateSocket();
  try {
    const int one = 1;
    // Must come before bind. It lets a restarted server take its port again while old connections
    // linger in TIME_WAIT.
    setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // With neither host nor address given, the socket listens on every local IPv4 interface.
    uint32_t resolved = htonl(INADDR_ANY);
    bool valid = true;
    if (!host.empty()) {
      resolved = LookupName(host);
      valid = resolved != 0;
    } else if (!address.empty()) {
      valid = ParseAddress(address, resolved);
    }
    FAddr = sockaddr_in{};
    FAddr.sin_family = AF_INET;
    FAddr.sin_addr.s_addr = resolved;
    if (!valid) RaiseSocketError(NORVEX_SOCKET_EADDRNOTAVAIL, "bind");
    if (!ResolvePort(port, service, FAddr.sin_port)) RaiseSocketError(SocketErrorNumber(EINVAL), "bind");
    if (::bind(FSocket, reinterpret_cast<const sockaddr*>(&FAddr), sizeof(FAddr)) != 0) {
      RaiseSocketError(SocketErrorNumber(errno), "bind");
    }
    SetBlocking();
    if (noDelay) SetNoDelay();
    // Raised before the listen call, so a component already counts as open here. If the call
    // fails, the disconnect event from the cleanup below takes that back.
    Event(this, seListen);
    // The full backlog: a short queue drops a burst of connects, which then wait seconds for a retransmit.
    if (::listen(FSocket, SOMAXCONN) != 0) RaiseSocketError(SocketErrorNumber(errno), "listen");
    FConnected = true;
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The failure that ended the listen is the one to report.
    }
    throw;
  }
}

int TNORVEXSocketWrapper::Accept() {
  for (;;) {
    // The section is not held, so a blocked accept does not keep other calls out. A failure other
    // than EINTR returns -1 with errno set for the caller.
    const int fd = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void TNORVEXSocketWrapper::Disconnect() {
  // The section must allow the same thread in again: Open, Listen and TransferFailed come here
  // while it is held.
  TNORVEXSectionGuard held(FSocketSection);
  if (FSocket < 0) return;
  int closeError = 0;
  try {
    // The event comes before the close, so a handler can still ask for the addresses and ports. If
    // it throws, the descriptor is closed and the state cleared all the same.
    Event(this, seDisconnect);
  } catch (...) {
    CloseHandle(closeError);
    FAddr = sockaddr_in{};
    FConnected = false;
    throw;
  }
  CloseHandle(closeError);
  FAddr = sockaddr_in{};
  FConnected = false;
  // Raised last, when the wrapper is already closed and ready for another Open.
  if (closeError != 0) RaiseSocketError(SocketErrorNumber(closeError), "closesocket");
}

void TNORVEXSocketWrapper::Event(TNORVEXSocketWrapper* wrapper, TNORVEXSocketEvent event) {
  if (FOnSocketEvent) FOnSocketEvent(this, wrapper, event);
}

void TNORVEXSocketWrapper::Error(TNORVEXSocketWrapper* wrapper, TNORVEXSocketError kind, int32_t& errorCode) {
  if (FOnErrorEvent) FOnErrorEvent(this, wrapper, kind, errorCode);
}

int32_t TNORVEXSocketWrapper::TransferFailed(TNORVEXSocketError kind, int32_t nativeError, const char* api) {
  int32_t code = SocketErrorNumber(nativeError);
  // Keeps the code as it was before the handler could change it.
  FLastErrorCode = code;
  Error(this, kind, code);
  try {
    Disconnect();
  } catch (...) {
    // A failing close after a failed transfer adds nothing: the transfer's error is the one to report.
  }
  // A handler that sets the code to 0 silences the exception: after a reset by the peer it is
  // given 10054, sets 0, and the caller gets -1. The socket is disconnected either way.
  if (code == 0) return -1;
  RaiseSocketError(code, api);
}

int32_t TNORVEXSocketWrapper::SendBuffer(const void* buffer, int32_t count) {
  TNORVEXSectionGuard held(FSocketSection);
  const int fd = FSocket;
  // Nothing is sent and no error is raised on a closed wrapper or for an empty buffer. Otherwise
  // the result may be less than count, and the caller has to send the rest.
  if (!FConnected || fd < 0 || count <= 0) return 0;
  if (FTls != nullptr) {
    const int32_t sent = FTls->Send(buffer, count, FSendTimeout < 0 ? 0 : FSendTimeout.load());
    return sent >= 0 ? sent : TransferFailed(eeSend, errno, "send");
  }
  for (;;) {
    // MSG_DONTWAIT keeps the wait for room in the poll below, where it has a limit, although the
    // socket itself is blocking. MSG_NOSIGNAL turns a broken connection into EPIPE instead of a
    // SIGPIPE that could end the process.
    const ssize_t sent = send(fd, buffer, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int32_t>(sent);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return TransferFailed(eeSend, err, "send");
    // No room: wait for the peer to read, but not for ever. Each wait has the whole timeout.
    pollfd p{fd, POLLOUT, 0};
    const int ready = SocketPoll(&p, 1, FSendTimeout < 0 ? 0 : FSendTimeout.load());
    if (ready == 0) return TransferFailed(eeSend, ETIMEDOUT, "send");
    if (ready < 0) return TransferFailed(eeSend, errno, "send");
    // Other error flags need no test here: the next send reports the actual error.
    if ((p.revents & POLLNVAL) != 0) return TransferFailed(eeSend, EBADF, "send");
  }
}

int32_t TNORVEXSocketWrapper::ReceiveBuffer(void* buffer, int32_t count) {
  TNORVEXSectionGuard held(FSocketSection);
  const int fd = FSocket;
  if (!FConnected || fd < 0 || count <= 0) return 0;
  if (FTls != nullptr) {
    const int32_t received = FTls->Receive(buffer, count);
    return received >= 0 ? received : TransferFailed(eeReceive, errno, "recv");
  }
  for (;;) {
    // Blocks until something arrives, holding the section, so sends from other threads wait
    // meanwhile. A result of 0 means that the peer has closed its side, but 0 is also the answer
    // above for a closed wrapper or a count of zero or less.
    const ssize_t received = recv(fd, buffer, static_cast<size_t>(count), 0);
    if (received >= 0) return static_cast<int32_t>(received);
    if (errno == EINTR) continue;
    return TransferFailed(eeReceive, errno, "recv");
  }
}

bool TNORVEXSocketWrapper::WaitForData(int32_t timeout) {
  const int fd = FSocket;
  if (fd < 0) return false;
  if (FTls != nullptr) return FTls->WaitForData(timeout < 0 ? 0 : timeout);
  pollfd p{fd, POLLIN, 0};
  // A closed or broken connection also counts as ready, so that the next receive finds out. A poll
  // error reads as no data.
  return SocketPoll(&p, 1, timeout < 0 ? 0 : timeout) > 0 && (p.revents & POLLNVAL) == 0;
}

// A plain socket answers false even when bytes wait in the kernel; WaitForData is the call that
// sees those.
bool TNORVEXSocketWrapper::HasPendingData() const { return FTls != nullptr && FTls->Pending(); }

bool TNORVEXSocketWrapper::SendWithoutWaiting(const void* buffer, int32_t count) {
  TNORVEXSectionGuard held(FSocketSection);
  const int fd = FSocket;
  if (!FConnected || fd < 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t n;
    if (FTls != nullptr) {
      n = FTls->Send(bytes + done, count - done, 0);
    } else {
      const ssize_t sent = send(fd, bytes + done, static_cast<size_t>(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      n = static_cast<int32_t>(sent);
    }
    // Part of the data may already be gone: if 60 of 100 bytes fit and the next send finds no
    // room, the result is false with 60 sent. The caller is not told how many, so the buffer
    // cannot simply be sent again. Unlike SendBuffer, this raises nothing, calls no error handler
    // and leaves the socket open.
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

void TNORVEXSocketWrapper::SetBlocking() {
  // The flags are read first so that only O_NONBLOCK changes. If they cannot be read, the mode
  // stays as it is.
  const int flags = fcntl(FSocket, F_GETFL);
  if (flags >= 0) fcntl(FSocket, F_SETFL, flags & ~O_NONBLOCK);
}

void TNORVEXSocketWrapper::SetNonBlocking() {
  const int flags = fcntl(FSocket, F_GETFL);
  if (flags >= 0) fcntl(FSocket, F_SETFL, flags | O_NONBLOCK);
}

void TNORVEXSocketWrapper::SetNoDelay() {
  const int one = 1;
  // A refusal is not an error; the flag just stays unset.
  if (setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0) FNoDelaySet = true;
}

std::string TNORVEXSocketWrapper::GetLocalAddress() {
  TNORVEXSectionGuard held(FSocketSection);
  if (FSocket < 0) return {};
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  // A failure here gives an empty text, whereas the remote getters raise through PeerAddress.
  if (getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return {};
  return DottedAddress(addr);
}

std::string TNORVEXSocketWrapper::GetLocalHost() {
  TNORVEXSectionGuard held(FSocketSection);
  if (FSocket < 0) return {};
  // One byte more than gethostname may fill, so the text ends in a zero even if the name was cut
  // off.
  char name[257] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

int32_t TNORVEXSocketWrapper::GetLocalPort() {
  TNORVEXSectionGuard held(FSocketSection);
  // -1 marks a closed socket, as 0 is what an unbound one reports.
  if (FSocket < 0) return -1;
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  if (getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  return ntohs(addr.sin_port);
}

namespace {

void PeerAddress(int fd, sockaddr_in& addr) {
  socklen_t length = sizeof(addr);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // A socket without a peer, such as a listening one, ends here with ENOTCONN, raised as 10057.
    RaiseSocketError(SocketErrorNumber(errno), "getpeername");
  }
}

}  // namespace

std::string TNORVEXSocketWrapper::GetRemoteAddress() {
  TNORVEXSectionGuard held(FSocketSection);
  if (FSocket < 0) return {};
  sockaddr_in addr{};
  PeerAddress(FSocket, addr);
  return DottedAddress(addr);
}

std::string TNORVEXSocketWrapper::GetRemoteHost() {
  TNORVEXSectionGuard held(FSocketSection);
  if (FSocket < 0) return {};
  sockaddr_in addr{};
  PeerAddress(FSocket, addr);
  char name[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), name, sizeof(name), nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return {};
  }
  return name;
}

int32_t TNORVEXSocketWrapper::GetRemotePort() {
  TNORVEXSectionGuard held(FSocketSection);
  if (FSocket < 0) return -1;
  sockaddr_in addr{};
  PeerAddress(FSocket, addr);
  return ntohs(addr.sin_port);
}

uint32_t TNORVEXSocketWrapper::LookupName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t address = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      // The first IPv4 address wins and stays in network byte order, ready for sockaddr_in.
      address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(found);
  return address;
}

int32_t TNORVEXSocketWrapper::LookupService(const std::string& service) {
  servent entry{};
  servent* found = nullptr;
  // Holds the strings that the entry points to. Only the port leaves this function, so the buffer
  // may end with it.
  char buffer[1024];
  if (getservbyname_r(service.c_str(), "tcp", &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
    return 0;
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

}  // namespace norvex
