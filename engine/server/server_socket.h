#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/foundation/handle_objects.h"
#include "engine/foundation/sync.h"
#include "engine/foundation/thread.h"
#include "engine/foundation/thread_stack.h"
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
// Shutdown (Disconnect) ends the accept thread, closes the listening socket, then ends every busy worker (its
// connection is shut down so that a receive or send it is blocked in fails), frees every idle one and waits for
// the workers that are freeing themselves. Worker paths never take the listener's section, which shutdown holds.

class TNORVEXServerSocketWrapper;
class TNORVEXServerClientThread;

// The wrapper of one accepted connection.
class TNORVEXServerClientSocketWrapper : public TNORVEXSocketWrapper {
 public:
  TNORVEXServerClientSocketWrapper(int socket, TNORVEXServerSocketWrapper* serverSocketWrapper)
      : TNORVEXSocketWrapper(socket), FServerSocketWrapper(serverSocketWrapper) {}

  TNORVEXServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

 private:
  TNORVEXServerSocketWrapper* FServerSocketWrapper;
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

  // For the protocol's worker, before the first message: a new connection's TLS handshake, or its plain start
  // where the settings allow it. False when the connection is to be closed.
  bool SecureConnection(TNORVEXServerClientSocketWrapper& wrapper);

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

  // Wraps an accepted handle and hands it to a worker, or closes it when the busy table has no room.
  void HandOver(int socket);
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
  void ClientConnect(TNORVEXServerClientSocketWrapper* wrapper);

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

 private:
  friend class TNORVEXServerSocketWrapper;

  TNORVEXServerSocketWrapper* FServerSocketWrapper;
  std::mutex FConnectionLock;  // guards the wrapper pointer against a foreign CloseConnection or Terminate
  std::unique_ptr<TNORVEXServerClientSocketWrapper> FClientSocketWrapper;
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

 protected:
  void DoOpen(bool open, bool noDelay) override;

 private:
  std::unique_ptr<TNORVEXServerSocketWrapper> FServerSocketWrapper;
};

}  // namespace norvex
