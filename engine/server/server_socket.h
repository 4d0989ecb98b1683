#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/foundation/handle_objects.h"
#include "engine/foundation/sync.h"
#include "engine/foundation/thread.h"
#include "engine/foundation/thread_stack.h"
#include "engine/server/connection_gate.h"
#include "engine/storage/socket_components.h"
#include "engine/storage/socket_wrapper.h"
#include "engine/storage/tls_context.h"

namespace norvex {

// The listening side: a listening socket whose accept thread hands every connection to a worker thread, taken
// from a cache of idle workers or made anew.
//
// Threads. One accept thread per listener; one worker per live connection. A worker is in the busy table
// while it serves a connection; when the connection ends it goes back on the idle stack, or ends and frees
// itself when the stack already holds ThreadCacheSize workers. The accept thread enters a worker in the busy
// table before handing it the connection, so a connection is always counted against MaxNumThreads and the
// listener's shutdown always finds the worker serving it; a connection that finds the table full is closed at
// once (its connect and disconnect events fire) and the others go on.
//
// Waiting without a worker. With the guard's WaitForFirstBytes an accepted connection waits in the listener's
// gate (one thread polling them all) until its first bytes arrive, and is closed when they do not arrive within
// the handshake deadline; only then does it take a worker. A protocol worker may give its connection back to the gate between two messages (a
// peer that has not logged in yet, a reply that is to go later) and a worker takes it up again when it is
// readable. At most MaxUnauthenticatedPerAddress connections of one peer address that has not logged in are
// kept; more are closed at accept.
//
// Shutdown (Disconnect) ends the accept thread, closes the listening socket, then ends every busy worker (its
// connection is shut down so that a receive or send it is blocked in fails), frees every idle one and waits for
// the workers that are freeing themselves (connections waiting in the gate are closed before the workers end).
// Worker paths never take the listener's section, which shutdown holds.

class TNORVEXServerSocketWrapper;
class TNORVEXServerClientThread;

// The wrapper of one accepted connection. Until its peer has logged in (or reconnected) it counts against its
// address's unauthenticated connections; closing it or MarkAuthenticated gives the count back.
class TNORVEXServerClientSocketWrapper : public TNORVEXSocketWrapper {
 public:
  using TClock = std::chrono::steady_clock;

  TNORVEXServerClientSocketWrapper(int socket, TNORVEXServerSocketWrapper* serverSocketWrapper)
      : TNORVEXSocketWrapper(socket), FServerSocketWrapper(serverSocketWrapper) {}
  ~TNORVEXServerClientSocketWrapper() override;

  TNORVEXServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }
  void Disconnect() override;

  // The peer has logged in: its connection no longer counts against its address.
  void MarkAuthenticated();
  // Counts the connection against the peer address (the listener's count has been raised).
  void CountUnauthenticated(const std::string& address);
  // The time by which the first message must have arrived whole; none when not set.
  const std::optional<TClock::time_point>& HandshakeDeadline() const { return FHandshakeDeadline; }
  void SetHandshakeDeadline(TClock::time_point deadline) { FHandshakeDeadline = deadline; }
  // The connection's transport is settled (TLS, or plain where allowed): never again on its way back from the
  // gate.
  bool Secured() const { return FSecured; }
  void MarkSecured() { FSecured = true; }

 private:
  TNORVEXServerSocketWrapper* FServerSocketWrapper;
  std::string FPeerAddress;
  std::atomic<bool> FCounted{false};
  std::optional<TClock::time_point> FHandshakeDeadline;
  bool FSecured = false;
};

// How a listener guards itself against peers that have not logged in.
struct TNORVEXListenerGuard {
  // A new connection waits in the gate, without a worker, until its first bytes arrive; otherwise it gets its
  // worker at once.
  bool WaitForFirstBytes = false;
  // Milliseconds from accept by which a connection's first message must have arrived whole; 0: no deadline of
  // its own (the idle timeout applies to the wait for it).
  int32_t HandshakeTimeoutMs = 0;
  // Unauthenticated connections one peer address may hold; more are closed at accept. 0: no limit.
  int32_t MaxUnauthenticatedPerAddress = 0;
  // The wait for a message (ms), read for each parked connection; unset: 300 s.
  std::function<int32_t()> IdleTimeoutMs;
};

// (sender, accepted handle, wrapper): a handler may supply the wrapper of an accepted connection.
using TNORVEXGetSocketWrapperEvent =
    std::function<void(TNORVEXBaseObject* sender, int socket, TNORVEXServerClientSocketWrapper*& wrapper)>;
// (sender, wrapper, thread): a handler may supply the worker for a connection when no idle one is cached.
using TNORVEXGetThreadEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXServerClientSocketWrapper* wrapper,
                                                 TNORVEXServerClientThread*& thread)>;
// (sender, thread): a worker starts or ends, called on the worker itself.
using TNORVEXServerThreadEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXServerClientThread* thread)>;

// The default capacities of a listener.
inline constexpr int32_t NORVEX_DEFAULT_THREAD_CACHE_SIZE = 64;
inline constexpr int32_t NORVEX_DEFAULT_MAX_NUM_THREADS = 4096;

class TNORVEXServerSocketWrapper : public TNORVEXSocketWrapper {
 public:
  TNORVEXServerSocketWrapper();
  // Shuts down quietly when still listening.
  ~TNORVEXServerSocketWrapper() override;

  // Listens as the base wrapper does, then makes the busy table and starts the accept thread. The TLS context of
  // the connections is taken from the process's server settings here.
  void Listen(const std::string& host, const std::string& address, bool noDelay, int32_t port,
              const std::string& service) override;
  // One step of the accept thread: waits for a connection (or the wake-up of shutdown), accepts it and hands it
  // to a worker. The accepted handle, or -1 when there was none. Never raises.
  int Accept() override;
  // Shuts the listener down (see the header's contract).
  void Disconnect() override;

  // The guard; set before listening.
  void SetGuard(TNORVEXListenerGuard guard) { FGuard = std::move(guard); }
  const TNORVEXListenerGuard& Guard() const { return FGuard; }
  // Milliseconds a parked connection waits for its next message.
  int32_t IdleTimeoutMs() const;
  // Takes a connection that waits without a worker; false when the listener is shutting down (the caller
  // ends the connection).
  bool Park(TNORVEXParkedConnection&& connection);
  // Connections waiting without a worker.
  int32_t GetParkedConnections() { return FGate ? FGate->Count() : 0; }
  // Gives back one unauthenticated connection of the address.
  void ReleaseUnauthenticated(const std::string& address);
  // For the protocol's worker, before the first message: a new connection's TLS handshake, or its plain start
  // where the settings allow it. False when the connection is to be closed; the reason then says why (empty when the peer went
  // before its first byte).
  bool SecureConnection(TNORVEXServerClientSocketWrapper& wrapper, std::string& reason);

  virtual TNORVEXServerClientSocketWrapper* GetClientSocket(int socket);
  // An idle worker, else one from OnGetThread, else DoCreateThread's.
  virtual TNORVEXServerClientThread* GetServerThread(TNORVEXServerClientSocketWrapper* wrapper);
  // Enters the worker in the busy table; a full table raises the table's capacity error.
  void AddThread(TNORVEXServerClientThread* thread);
  // Takes a worker that served its connection out of the busy table: back on the idle stack when the stack holds
  // fewer than ThreadCacheSize workers (always while shutting down), else marked to free itself and terminated.
  // Does nothing for a worker not in the table.
  void RemoveThread(TNORVEXServerClientThread* thread);
  // The busy worker after the given handle (start with 0); false at the end.
  bool GetNextThread(int32_t& handle, TNORVEXServerClientThread*& thread);

  int32_t GetActiveConnections() const { return FNumConnections.load(); }
  int32_t GetActiveThreads();
  int32_t GetIdleThreads() { return FThreadStack.GetCount(); }

  // A connection's events: connect counts it and fires OnClientConnect, disconnect counts it down and fires
  // OnClientDisconnect. Called on the thread that owns the connection.
  void ClientEvent(TNORVEXSocketWrapper* wrapper, TNORVEXSocketEvent event);
  void ClientError(TNORVEXSocketWrapper* wrapper, TNORVEXSocketError kind, int32_t& errorCode);
  virtual void ThreadStart(TNORVEXServerClientThread* thread);
  virtual void ThreadEnd(TNORVEXServerClientThread* thread);

  int32_t ThreadCacheSize() const { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(int32_t value) { FThreadCacheSize = value; }
  int32_t MaxNumThreads() const { return FMaxNumThreads.load(); }
  // Takes effect when listening starts; raises "Cannot perform this operation when the socket is open" while
  // listening.
  void SetMaxNumThreads(int32_t value);
  bool Disconnecting() const { return FDisconnecting.load(); }

  void SetOnGetSocketWrapper(TNORVEXGetSocketWrapperEvent handler) { FOnGetSocketWrapper = std::move(handler); }
  void SetOnGetThread(TNORVEXGetThreadEvent handler) { FOnGetThread = std::move(handler); }
  void SetOnThreadStart(TNORVEXServerThreadEvent handler) { FOnThreadStart = std::move(handler); }
  void SetOnThreadEnd(TNORVEXServerThreadEvent handler) { FOnThreadEnd = std::move(handler); }
  void SetOnClientConnect(TNORVEXSocketNotifyEvent handler) { FOnClientConnect = std::move(handler); }
  void SetOnClientDisconnect(TNORVEXSocketNotifyEvent handler) { FOnClientDisconnect = std::move(handler); }
  void SetOnClientError(TNORVEXSocketErrorHandler handler) { FOnClientError = std::move(handler); }

 protected:
  // A plain worker.
  virtual TNORVEXServerClientThread* DoCreateThread();
  virtual void ClientConnect(TNORVEXSocketWrapper* wrapper);
  virtual void ClientDisconnect(TNORVEXSocketWrapper* wrapper);
  virtual void ClientErrorEvent(TNORVEXSocketWrapper* wrapper, TNORVEXSocketError kind, int32_t& errorCode);

 private:
  friend class TNORVEXServerAcceptThread;
  friend class TNORVEXServerClientThread;

  // Wraps an accepted handle and parks it until its first bytes arrive; closes it when its address holds too
  // many unauthenticated connections.
  void HandOver(int socket);
  // The gate's hand-over: a parked connection that became readable goes to a worker, or is closed when the
  // busy table has no room.
  void Dispatch(TNORVEXParkedConnection&& connection);
  // Routes the connection's events to the listener while no worker serves it.
  void RouteToListener(TNORVEXServerClientSocketWrapper& wrapper);
  // Wakes the accept thread out of its wait.
  void WakeAcceptThread();
  // Waits up to the time (ms) unless shutdown wakes the accept thread first.
  void AcceptPause(int32_t timeout);
  // A worker that freed itself is gone.
  void ThreadFreed();
  void ClosePipe();

  std::atomic<int32_t> FThreadCacheSize{NORVEX_DEFAULT_THREAD_CACHE_SIZE};
  std::atomic<int32_t> FMaxNumThreads{NORVEX_DEFAULT_MAX_NUM_THREADS};
  std::atomic<int32_t> FNumConnections{0};
  TNORVEXThreadStack FThreadStack;
  // The busy workers; FThreads and FNumThreads only under FThreadsLock.
  std::unique_ptr<TNORVEXHandleObjects> FThreads;
  int32_t FThreadsCapacity = 0;
  int32_t FNumThreads = 0;
  TNORVEXReadWriteSpinLock FThreadsLock;
  std::atomic<bool> FDisconnecting{false};
  std::shared_ptr<TNORVEXTlsContext> FTlsContext;  // set while listening
  TNORVEXThread* FDataServerAcceptThread = nullptr;
  int FWakePipe[2] = {-1, -1};
  TNORVEXListenerGuard FGuard;
  // Connections that wait without a worker; made when listening starts.
  std::unique_ptr<TNORVEXConnectionGate> FGate;
  // Unauthenticated connections per peer address.
  std::mutex FPeersLock;
  std::unordered_map<std::string, int32_t> FUnauthenticated;
  // Workers marked to free themselves that have not yet gone.
  std::mutex FEndingLock;
  std::condition_variable FEndingDone;
  int32_t FEndingThreads = 0;

  TNORVEXGetSocketWrapperEvent FOnGetSocketWrapper;
  TNORVEXGetThreadEvent FOnGetThread;
  TNORVEXServerThreadEvent FOnThreadStart;
  TNORVEXServerThreadEvent FOnThreadEnd;
  TNORVEXSocketNotifyEvent FOnClientConnect;
  TNORVEXSocketNotifyEvent FOnClientDisconnect;
  TNORVEXSocketErrorHandler FOnClientError;
};

// Runs the listener's accept loop until terminated.
class TNORVEXServerAcceptThread : public TNORVEXThread {
 public:
  explicit TNORVEXServerAcceptThread(TNORVEXServerSocketWrapper* serverSocketWrapper)
      : TNORVEXThread(tpLower), FServerSocketWrapper(serverSocketWrapper) {}
  ~TNORVEXServerAcceptThread() override { TerminateAndWait(); }

  void Terminate() override;

 protected:
  void Execute() override;

 private:
  TNORVEXServerSocketWrapper* FServerSocketWrapper;
};

// One worker: waits for a connection, serves it with ClientExecute, closes it and goes back to its listener.
// Descendants run the protocol in ClientExecute; it ends when the connection ends or the thread is terminated.
class TNORVEXServerClientThread : public TNORVEXThread {
 public:
  explicit TNORVEXServerClientThread(TNORVEXServerSocketWrapper* serverSocketWrapper);
  ~TNORVEXServerClientThread() override;

  // Marks the thread terminated, shuts its connection down (which ends a blocked receive or send) and wakes it.
  void Terminate() override;
  // From any thread: shuts the connection down; the worker then fails out of what it was doing and closes it.
  void CloseConnection();
  // Takes a new connection (freeing the previous one's wrapper), routes its events to this worker and wakes it.
  // A connection that comes back from waiting without a worker brings the protocol's state with it.
  void ClientConnect(TNORVEXServerClientSocketWrapper* wrapper, std::unique_ptr<TNORVEXParkedState> state = nullptr);

  // The connection being served; only the worker itself may use it.
  TNORVEXServerClientSocketWrapper* ClientSocketWrapper() { return FClientSocketWrapper.get(); }
  TNORVEXServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

 protected:
  void Execute() override;
  // Serves the connection; exceptions are caught by the caller. Empty here.
  virtual void ClientExecute() {}
  // The connection's events and errors, passed to the listener.
  virtual void Event(TNORVEXSocketEvent event);
  virtual void Error(TNORVEXSocketError kind, int32_t& errorCode);
  // The state a resumed connection brought (null for a new one); taken once.
  std::unique_ptr<TNORVEXParkedState> TakeResumeState() { return std::move(FResumeState); }
  // Gives the connection up to wait without this worker: the connection's wrapper goes into the entry, and from
  // the listener to its gate. When the listener takes it not, the state is abandoned and the connection closed.
  // Either way the worker has no connection afterwards.
  void ParkConnection(TNORVEXParkedConnection&& connection);

 private:
  friend class TNORVEXServerSocketWrapper;

  TNORVEXServerSocketWrapper* FServerSocketWrapper;
  std::mutex FConnectionLock;  // guards the wrapper pointer against a foreign CloseConnection or Terminate
  std::unique_ptr<TNORVEXServerClientSocketWrapper> FClientSocketWrapper;
  std::unique_ptr<TNORVEXParkedState> FResumeState;
  std::atomic<bool> FNewConnection{false};
  TNORVEXEvent FEvent;
  bool FFreeCounted = false;  // RemoveThread marked it to free itself; set under the busy table's lock
};

// The server socket component: listens on its address with a listener whose cache keeps 10 idle workers. A
// connection's send that finds no room waits at most the connect timeout.
class TNORVEXServerSocket : public TNORVEXCustomSocket {
 public:
  TNORVEXServerSocket();
  // Closes first.
  ~TNORVEXServerSocket() override;

  TNORVEXServerSocketWrapper* ServerSocketWrapper() { return FServerSocketWrapper.get(); }

  int32_t ThreadCacheSize() const { return FServerSocketWrapper->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t value) { FServerSocketWrapper->SetThreadCacheSize(value); }
  int32_t MaxNumThreads() const { return FServerSocketWrapper->MaxNumThreads(); }
  // Only while closed.
  void SetMaxNumThreads(int32_t value);

  void SetOnGetSocketWrapper(TNORVEXGetSocketWrapperEvent h) {
    FServerSocketWrapper->SetOnGetSocketWrapper(std::move(h));
  }
  void SetOnGetThread(TNORVEXGetThreadEvent h) { FServerSocketWrapper->SetOnGetThread(std::move(h)); }
  void SetOnThreadStart(TNORVEXServerThreadEvent h) { FServerSocketWrapper->SetOnThreadStart(std::move(h)); }
  void SetOnThreadEnd(TNORVEXServerThreadEvent h) { FServerSocketWrapper->SetOnThreadEnd(std::move(h)); }
  void SetOnClientConnect(TNORVEXSocketNotifyEvent h) { FServerSocketWrapper->SetOnClientConnect(std::move(h)); }
  void SetOnClientDisconnect(TNORVEXSocketNotifyEvent h) {
    FServerSocketWrapper->SetOnClientDisconnect(std::move(h));
  }
  void SetOnClientError(TNORVEXSocketErrorHandler h) { FServerSocketWrapper->SetOnClientError(std::move(h)); }
  void SetGuard(TNORVEXListenerGuard guard) { FServerSocketWrapper->SetGuard(std::move(guard)); }

 protected:
  void DoOpen(bool open, bool noDelay) override;

 private:
  std::unique_ptr<TNORVEXServerSocketWrapper> FServerSocketWrapper;
};

}  // namespace norvex
