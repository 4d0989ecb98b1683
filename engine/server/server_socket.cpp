#include "engine/server/server_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>

#include "engine/storage/tls_connection.h"
#include "engine/storage/tls_settings.h"

namespace norvex {

namespace {

// The default wait for a message, when the listener's guard has none.
constexpr int32_t kDefaultIdleTimeoutMs = 300000;

// The peer's address in dotted form; empty when it cannot be had.
std::string PeerAddress(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
    return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

}  // namespace

// ---- Accepted connection ----

TNORVEXServerClientSocketWrapper::~TNORVEXServerClientSocketWrapper() { MarkAuthenticated(); }

void TNORVEXServerClientSocketWrapper::Disconnect() {
  // The count goes back even when closing reports an error.
  struct Release {
    TNORVEXServerClientSocketWrapper* w;
    ~Release() { w->MarkAuthenticated(); }
  } release{this};
  TNORVEXSocketWrapper::Disconnect();
}

void TNORVEXServerClientSocketWrapper::MarkAuthenticated() {
  if (FCounted.exchange(false)) FServerSocketWrapper->ReleaseUnauthenticated(FPeerAddress);
}

void TNORVEXServerClientSocketWrapper::CountUnauthenticated(const std::string& address) {
  FPeerAddress = address;
  FCounted = true;
}

// ---- Listener ----

TNORVEXServerSocketWrapper::TNORVEXServerSocketWrapper() : TNORVEXSocketWrapper(-1) {}

TNORVEXServerSocketWrapper::~TNORVEXServerSocketWrapper() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot raise; every thread is gone and every handle closed whatever was reported.
  }
}

void TNORVEXServerSocketWrapper::SetMaxNumThreads(int32_t value) {
  if (value == FMaxNumThreads) return;
  if (Connected()) throw ENORVEXSocketException(SOCKET_OPEN_CHANGE);
  FMaxNumThreads = value;
}

void TNORVEXServerSocketWrapper::Listen(const std::string& host, const std::string& address, bool noDelay,
                                        int32_t port, const std::string& service) {
  TNORVEXSectionGuard held(FSocketSection);
  TNORVEXSocketWrapper::Listen(host, address, noDelay, port, service);
  try {
    FTlsContext = TlsServerContext(TlsServerSettings());
    if (pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      FWakePipe[0] = FWakePipe[1] = -1;
      RaiseSocketError(SocketErrorNumber(errno), "listen");
    }
    FThreadsLock.BeginWrite();
    try {
      FThreads = std::make_unique<TNORVEXHandleObjects>(FMaxNumThreads, false);
      FThreadsCapacity = FMaxNumThreads;
      FNumThreads = 0;
    } catch (...) {
      FThreadsLock.EndWrite();
      throw;
    }
    FThreadsLock.EndWrite();
    FGate = std::make_unique<TNORVEXConnectionGate>(
        [this](TNORVEXParkedConnection&& connection) { Dispatch(std::move(connection)); },
        [](TNORVEXParkedConnection& connection) { connection.Wrapper->Disconnect(); });
    FGate->Start();
    FDataServerAcceptThread = TNORVEXThread::Create<TNORVEXServerAcceptThread>(this);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The failure that ended the listen is the one to report.
    }
    throw;
  }
}

void TNORVEXServerSocketWrapper::WakeAcceptThread() {
  if (FWakePipe[1] >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up: nothing is lost when this write is refused.
    [[maybe_unused]] const ssize_t written = write(FWakePipe[1], &byte, 1);
  }
}

void TNORVEXServerSocketWrapper::AcceptPause(int32_t timeout) {
  pollfd p{FWakePipe[0], POLLIN, 0};
  SocketPoll(&p, 1, timeout);
}

void TNORVEXServerSocketWrapper::ClosePipe() {
  for (int& fd : FWakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int TNORVEXServerSocketWrapper::Accept() {
  if (FDisconnecting) return -1;
  // Wait on the listener and the wake-up pipe: closing the listener would not wake a thread in accept.
  pollfd fds[2] = {{FSocket.load(), POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
  if (SocketPoll(fds, 2, -1) < 0 || fds[1].revents != 0 || FDisconnecting) return -1;
  if ((fds[0].revents & POLLIN) == 0) {
    AcceptPause(10);  // an error state on the listener: do not spin
    return -1;
  }
  const int socket = TNORVEXSocketWrapper::Accept();
  if (socket < 0) {
    // Out of descriptors or memory: every retry would fail at once until a connection ends, so pause.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) AcceptPause(10);
    return -1;
  }
  if (FDisconnecting) {
    close(socket);
    return -1;
  }
  try {
    HandOver(socket);
  } catch (...) {
    // HandOver has closed the connection; the accept loop goes on.
  }
  return socket;
}

int32_t TNORVEXServerSocketWrapper::IdleTimeoutMs() const {
  return FGuard.IdleTimeoutMs ? FGuard.IdleTimeoutMs() : kDefaultIdleTimeoutMs;
}

void TNORVEXServerSocketWrapper::ReleaseUnauthenticated(const std::string& address) {
  std::lock_guard<std::mutex> held(FPeersLock);
  const auto found = FUnauthenticated.find(address);
  if (found != FUnauthenticated.end() && --found->second <= 0) FUnauthenticated.erase(found);
}

void TNORVEXServerSocketWrapper::RouteToListener(TNORVEXServerClientSocketWrapper& wrapper) {
  wrapper.SetOnSocketEvent([this](TNORVEXBaseObject*, TNORVEXSocketWrapper* w, TNORVEXSocketEvent event) {
    ClientEvent(w, event);
  });
  wrapper.SetOnErrorEvent([this](TNORVEXBaseObject*, TNORVEXSocketWrapper* w, TNORVEXSocketError kind,
                                 int32_t& errorCode) { ClientError(w, kind, errorCode); });
}

bool TNORVEXServerSocketWrapper::Park(TNORVEXParkedConnection&& connection) {
  if (FDisconnecting || FGate == nullptr) return false;
  return FGate->Park(std::move(connection));
}

void TNORVEXServerSocketWrapper::HandOver(int socket) {
  // A peer that already holds its share of connections that have not logged in gets no more. A logged-in
  // peer's connections are not counted, so none of them is ever closed here.
  const std::string address = PeerAddress(socket);
  const int32_t limit = FGuard.MaxUnauthenticatedPerAddress;
  {
    std::lock_guard<std::mutex> held(FPeersLock);
    int32_t& count = FUnauthenticated[address];
    if (limit > 0 && count >= limit) {
      close(socket);
      return;
    }
    ++count;
  }
  TNORVEXServerClientSocketWrapper* supplied = nullptr;
  try {
    supplied = GetClientSocket(socket);
  } catch (...) {
    close(socket);
    ReleaseUnauthenticated(address);
    throw;
  }
  if (supplied == nullptr) {
    close(socket);
    ReleaseUnauthenticated(address);
    return;
  }
  std::unique_ptr<TNORVEXServerClientSocketWrapper> wrapper(supplied);
  wrapper->CountUnauthenticated(address);
  if (NoDelaySet()) wrapper->SetNoDelay();
  wrapper->SetSendTimeout(SendTimeout());
  // Until a worker takes the connection, its events come here.
  RouteToListener(*wrapper);
  try {
    Event(wrapper.get(), seAccept);
    ClientEvent(wrapper.get(), seConnect);
    // The connection waits for its first bytes without a worker, for the handshake deadline at most.
    const auto now = TNORVEXServerClientSocketWrapper::TClock::now();
    const int32_t waitMs = FGuard.HandshakeTimeoutMs > 0 ? FGuard.HandshakeTimeoutMs : IdleTimeoutMs();
    if (FGuard.HandshakeTimeoutMs > 0)
      wrapper->SetHandshakeDeadline(now + std::chrono::milliseconds(FGuard.HandshakeTimeoutMs));
    TNORVEXParkedConnection parked;
    parked.Deadline = now + std::chrono::milliseconds(waitMs);
    parked.Wrapper = std::move(wrapper);
    if (!FGuard.WaitForFirstBytes) {
      Dispatch(std::move(parked));
    } else if (!Park(std::move(parked))) {
      parked.Wrapper->Disconnect();
    }
  } catch (...) {
    if (wrapper) {
      try {
        wrapper->Disconnect();
      } catch (...) {
        // The handle is gone; the first failure is the one reported.
      }
    }
    throw;
  }
}

void TNORVEXServerSocketWrapper::Dispatch(TNORVEXParkedConnection&& connection) {
  std::unique_ptr<TNORVEXServerClientSocketWrapper> wrapper(
      static_cast<TNORVEXServerClientSocketWrapper*>(connection.Wrapper.release()));
  std::unique_ptr<TNORVEXParkedState> state = std::move(connection.State);
  const auto drop = [&] {
    try {
      if (state) state->Abandon();
    } catch (...) {
      // The connection goes whatever its state reported.
    }
    try {
      wrapper->Disconnect();
    } catch (...) {
      // The handle is gone whatever close reported.
    }
  };
  try {
    // A place in the busy table for this connection, or none: the connection is then closed at once (a table
    // filled meanwhile by the other thread that hands connections over refuses the worker the same way).
    FThreadsLock.BeginWrite();
    const bool room = !FDisconnecting && FThreads != nullptr && FNumThreads < FThreadsCapacity;
    FThreadsLock.EndWrite();
    if (!room) {
      drop();
      return;
    }
    TNORVEXServerClientThread* thread = GetServerThread(wrapper.get());
    if (thread == nullptr) {
      drop();
      return;
    }
    try {
      AddThread(thread);
    } catch (...) {
      FThreadStack.Push(thread);
      throw;
    }
    thread->ClientConnect(wrapper.release(), std::move(state));
  } catch (...) {
    if (wrapper) drop();
    throw;
  }
}

bool TNORVEXServerSocketWrapper::SecureConnection(TNORVEXServerClientSocketWrapper& wrapper, std::string& reason) {
  // A connection that comes back from the gate was secured before it went there.
  if (wrapper.Secured()) return true;
  if (FTlsContext == nullptr) {
    reason = "the server has no TLS certificate";
    return false;
  }
  // The TLS handshake is part of the connection's handshake: it ends by the connection's deadline.
  int32_t timeoutMs = NORVEX_TLS_HANDSHAKE_TIMEOUT;
  if (const auto& deadline = wrapper.HandshakeDeadline()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - TNORVEXServerClientSocketWrapper::TClock::now());
    timeoutMs = static_cast<int32_t>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
  } else if (FGuard.HandshakeTimeoutMs > 0) {
    timeoutMs = FGuard.HandshakeTimeoutMs;
  }
  if (timeoutMs <= 0) {
    reason = "no TLS handshake in time";
    return false;
  }
  if (!SecureAcceptedConnection(wrapper, *FTlsContext, TlsServerSettings().AllowPlain, timeoutMs, reason))
    return false;
  wrapper.MarkSecured();
  return true;
}

TNORVEXServerClientSocketWrapper* TNORVEXServerSocketWrapper::GetClientSocket(int socket) {
  TNORVEXServerClientSocketWrapper* wrapper = nullptr;
  if (FOnGetSocketWrapper) FOnGetSocketWrapper(this, socket, wrapper);
  if (wrapper == nullptr) wrapper = new TNORVEXServerClientSocketWrapper(socket, this);
  return wrapper;
}

TNORVEXServerClientThread* TNORVEXServerSocketWrapper::GetServerThread(TNORVEXServerClientSocketWrapper* wrapper) {
  auto* thread = static_cast<TNORVEXServerClientThread*>(FThreadStack.Pop());
  if (thread == nullptr && FOnGetThread) FOnGetThread(this, wrapper, thread);
  if (thread == nullptr) thread = DoCreateThread();
  return thread;
}

TNORVEXServerClientThread* TNORVEXServerSocketWrapper::DoCreateThread() {
  return TNORVEXThread::Create<TNORVEXServerClientThread>(this);
}

void TNORVEXServerSocketWrapper::AddThread(TNORVEXServerClientThread* thread) {
  FThreadsLock.BeginWrite();
  try {
    if (FThreads == nullptr) throw ENORVEXSocketException(SOCKET_OPEN_CHANGE);
    FThreads->AddObject(thread);
    ++FNumThreads;
  } catch (...) {
    FThreadsLock.EndWrite();
    throw;
  }
  FThreadsLock.EndWrite();
}

void TNORVEXServerSocketWrapper::RemoveThread(TNORVEXServerClientThread* thread) {
  bool endIt = false;
  FThreadsLock.BeginWrite();
  if (FThreads != nullptr && thread->Handle() != 0 && FThreads->FindObject(thread->Handle()) == thread) {
    FThreads->RemoveObject(thread);
    --FNumThreads;
    if (FDisconnecting || FThreadStack.GetCount() < FThreadCacheSize) {
      FThreadStack.Push(thread);
    } else {
      thread->SetFreeOnTerminate(true);
      thread->FFreeCounted = true;
      std::lock_guard<std::mutex> held(FEndingLock);
      ++FEndingThreads;
      endIt = true;
    }
  }
  FThreadsLock.EndWrite();
  if (endIt) thread->Terminate();
}

void TNORVEXServerSocketWrapper::ThreadFreed() {
  std::lock_guard<std::mutex> held(FEndingLock);
  if (--FEndingThreads == 0) FEndingDone.notify_all();
}

bool TNORVEXServerSocketWrapper::GetNextThread(int32_t& handle, TNORVEXServerClientThread*& thread) {
  TNORVEXHandleObject* object = nullptr;
  FThreadsLock.BeginWrite();
  const bool found = FThreads != nullptr && FThreads->NextObject(handle, object);
  FThreadsLock.EndWrite();
  thread = found ? static_cast<TNORVEXServerClientThread*>(object) : nullptr;
  return found;
}

int32_t TNORVEXServerSocketWrapper::GetActiveThreads() {
  FThreadsLock.BeginRead();
  const int32_t count = FNumThreads;
  FThreadsLock.EndRead();
  return count;
}

void TNORVEXServerSocketWrapper::Disconnect() {
  TNORVEXSectionGuard held(FSocketSection);
  FDisconnecting = true;
  std::exception_ptr first;
  auto note = [&first] {
    if (!first) first = std::current_exception();
  };

  if (FDataServerAcceptThread != nullptr) {
    try {
      FDataServerAcceptThread->Terminate();
      FDataServerAcceptThread->WaitFor();
    } catch (...) {
      note();
    }
    delete FDataServerAcceptThread;
    FDataServerAcceptThread = nullptr;
  }
  // No connection comes out of the gate from here on; those waiting in it are closed.
  if (FGate != nullptr) {
    try {
      FGate->Stop();
    } catch (...) {
      note();
    }
  }
  try {
    TNORVEXSocketWrapper::Disconnect();
  } catch (...) {
    note();
  }

  // The busy workers, one at a time: the table's lock is never held while a worker is waited for, since the
  // worker needs it to leave the table.
  int32_t handle = 0;
  TNORVEXServerClientThread* thread = nullptr;
  while (GetNextThread(handle, thread)) {
    try {
      thread->Terminate();
      thread->WaitFor();
    } catch (...) {
      note();
    }
    // A worker that ended without leaving the table is handed to the idle stack, which frees it below.
    FThreadsLock.BeginWrite();
    if (FThreads->FindObject(handle) == thread) {
      FThreads->RemoveObject(thread);
      --FNumThreads;
      FThreadStack.Push(thread);
    }
    FThreadsLock.EndWrite();
  }
  FThreadsLock.BeginWrite();
  FThreads.reset();
  FThreadsCapacity = 0;
  FNumThreads = 0;
  FThreadsLock.EndWrite();
  try {
    FThreadStack.Clear();
  } catch (...) {
    note();
  }
  {
    std::unique_lock<std::mutex> ending(FEndingLock);
    FEndingDone.wait(ending, [this] { return FEndingThreads == 0; });
  }
  FGate.reset();
  ClosePipe();
  FDisconnecting = false;
  if (first) std::rethrow_exception(first);
}

void TNORVEXServerSocketWrapper::ClientEvent(TNORVEXSocketWrapper* wrapper, TNORVEXSocketEvent event) {
  if (event == seConnect) {
    ++FNumConnections;
    ClientConnect(wrapper);
  } else if (event == seDisconnect) {
    --FNumConnections;
    ClientDisconnect(wrapper);
  }
}

void TNORVEXServerSocketWrapper::ClientError(TNORVEXSocketWrapper* wrapper, TNORVEXSocketError kind,
                                             int32_t& errorCode) {
  ClientErrorEvent(wrapper, kind, errorCode);
}

void TNORVEXServerSocketWrapper::ClientConnect(TNORVEXSocketWrapper* wrapper) {
  if (FOnClientConnect) FOnClientConnect(this, wrapper);
}

void TNORVEXServerSocketWrapper::ClientDisconnect(TNORVEXSocketWrapper* wrapper) {
  if (FOnClientDisconnect) FOnClientDisconnect(this, wrapper);
}

void TNORVEXServerSocketWrapper::ClientErrorEvent(TNORVEXSocketWrapper* wrapper, TNORVEXSocketError kind,
                                                  int32_t& errorCode) {
  if (FOnClientError) FOnClientError(this, wrapper, kind, errorCode);
}

void TNORVEXServerSocketWrapper::ThreadStart(TNORVEXServerClientThread* thread) {
  if (FOnThreadStart) FOnThreadStart(this, thread);
}

void TNORVEXServerSocketWrapper::ThreadEnd(TNORVEXServerClientThread* thread) {
  if (FOnThreadEnd) FOnThreadEnd(this, thread);
}

// ---- Accept thread ----

void TNORVEXServerAcceptThread::Terminate() {
  TNORVEXThread::Terminate();
  FServerSocketWrapper->WakeAcceptThread();
}

void TNORVEXServerAcceptThread::Execute() {
  while (!Terminated()) FServerSocketWrapper->Accept();
}

// ---- Worker ----

TNORVEXServerClientThread::TNORVEXServerClientThread(TNORVEXServerSocketWrapper* serverSocketWrapper)
    : TNORVEXThread(tpLower), FServerSocketWrapper(serverSocketWrapper) {}

TNORVEXServerClientThread::~TNORVEXServerClientThread() {
  TerminateAndWait();
  // Last: once counted out, the listener may go, and nothing below touches it.
  if (FFreeCounted) FServerSocketWrapper->ThreadFreed();
}

void TNORVEXServerClientThread::Terminate() {
  TNORVEXThread::Terminate();
  CloseConnection();
  FEvent.Signal();
}

void TNORVEXServerClientThread::CloseConnection() {
  std::lock_guard<std::mutex> held(FConnectionLock);
  if (FClientSocketWrapper) FClientSocketWrapper->ShutdownSocket();
}

void TNORVEXServerClientThread::ClientConnect(TNORVEXServerClientSocketWrapper* wrapper,
                                              std::unique_ptr<TNORVEXParkedState> state) {
  std::unique_ptr<TNORVEXServerClientSocketWrapper> taken(wrapper);
  FResumeState = std::move(state);
  taken->SetOnSocketEvent([this](TNORVEXBaseObject*, TNORVEXSocketWrapper*, TNORVEXSocketEvent event) {
    Event(event);
  });
  taken->SetOnErrorEvent([this](TNORVEXBaseObject*, TNORVEXSocketWrapper*, TNORVEXSocketError kind,
                                int32_t& errorCode) { Error(kind, errorCode); });
  std::unique_ptr<TNORVEXServerClientSocketWrapper> previous;
  {
    std::lock_guard<std::mutex> held(FConnectionLock);
    previous = std::move(FClientSocketWrapper);
    FClientSocketWrapper = std::move(taken);
  }
  FNewConnection = true;
  FEvent.Signal();
}

void TNORVEXServerClientThread::Execute() {
  FServerSocketWrapper->ThreadStart(this);
  while (!Terminated()) {
    FEvent.WaitFor(NORVEX_INFINITE);
    // A connection handed over is served (or, when terminated, closed) and the worker leaves the busy table,
    // so that the listener's count and its shutdown stay right.
    if (!FNewConnection.exchange(false)) continue;
    if (!Terminated()) {
      try {
        ClientExecute();
      } catch (...) {
        // The protocol handles its own errors; whatever escapes it only ends this connection.
      }
    }
    // A connection given back to the gate is no longer this worker's.
    if (FClientSocketWrapper != nullptr) {
      try {
        FClientSocketWrapper->Disconnect();
      } catch (...) {
        // The handle is gone whatever close reported.
      }
    }
    if (FResumeState) {
      // Terminated before the resumed connection was served: what its state holds is given back.
      try {
        TakeResumeState()->Abandon();
      } catch (...) {
        // Nothing more can be done for a connection that is gone.
      }
    }
    FServerSocketWrapper->RemoveThread(this);
  }
  FServerSocketWrapper->ThreadEnd(this);
}

void TNORVEXServerClientThread::ParkConnection(TNORVEXParkedConnection&& connection) {
  std::unique_ptr<TNORVEXServerClientSocketWrapper> wrapper;
  {
    std::lock_guard<std::mutex> held(FConnectionLock);
    wrapper = std::move(FClientSocketWrapper);
  }
  FServerSocketWrapper->RouteToListener(*wrapper);
  connection.Wrapper = std::move(wrapper);
  if (FServerSocketWrapper->Park(std::move(connection))) return;
  try {
    if (connection.State) connection.State->Abandon();
  } catch (...) {
    // The connection goes whatever its state reported.
  }
  try {
    connection.Wrapper->Disconnect();
  } catch (...) {
    // The handle is gone whatever close reported.
  }
}

void TNORVEXServerClientThread::Event(TNORVEXSocketEvent event) {
  FServerSocketWrapper->ClientEvent(FClientSocketWrapper.get(), event);
}

void TNORVEXServerClientThread::Error(TNORVEXSocketError kind, int32_t& errorCode) {
  FServerSocketWrapper->ClientError(FClientSocketWrapper.get(), kind, errorCode);
}

// ---- Component ----

TNORVEXServerSocket::TNORVEXServerSocket() : FServerSocketWrapper(std::make_unique<TNORVEXServerSocketWrapper>()) {
  FServerSocketWrapper->SetThreadCacheSize(10);
  HookWrapper(*FServerSocketWrapper);
}

TNORVEXServerSocket::~TNORVEXServerSocket() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot raise; the listener is shut down whatever was reported.
  }
  FServerSocketWrapper->SetOnSocketEvent(nullptr);
  FServerSocketWrapper->SetOnErrorEvent(nullptr);
}

void TNORVEXServerSocket::SetMaxNumThreads(int32_t value) {
  if (value == FServerSocketWrapper->MaxNumThreads()) return;
  CheckClosed();
  FServerSocketWrapper->SetMaxNumThreads(value);
}

void TNORVEXServerSocket::DoOpen(bool open, bool noDelay) {
  if (open == FOpened) return;
  if (open) {
    FServerSocketWrapper->SetSendTimeout(FConnectTimeout);
    FServerSocketWrapper->Listen(FHost, FAddress, noDelay, FPort, FService);
  } else {
    FServerSocketWrapper->Disconnect();
  }
}

}  // namespace norvex
