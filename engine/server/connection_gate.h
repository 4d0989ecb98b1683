#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/thread.h"
#include "engine/storage/socket_wrapper.h"

namespace norvex {

// What a connection that waits in the gate carries besides its socket: the protocol's state between two
// messages. The gate never looks inside; a connection closed in the gate (deadline, shutdown) lets it go.
class TNORVEXParkedState {
 public:
  virtual ~TNORVEXParkedState() = default;
  // The connection ends while parked: whatever the state holds on the server's side is given back.
  virtual void Abandon() {}
};

// A connection that holds no worker while it waits: for its first message, for its next message before its
// peer has logged in, or for the moment a delayed reply is due.
struct TNORVEXParkedConnection {
  using TClock = std::chrono::steady_clock;
  std::unique_ptr<TNORVEXSocketWrapper> Wrapper;
  // Null before the first message.
  std::unique_ptr<TNORVEXParkedState> State;
  // A finished reply sent at ReplyAt, before anything more is read.
  std::vector<uint8_t> Reply;
  TClock::time_point ReplyAt;
  // Nothing readable by then (once the reply went): the connection is closed.
  TClock::time_point Deadline;
  // The wait for the next message after the delayed reply went.
  std::chrono::milliseconds IdleAfterReply{0};
};

// One thread that waits for many parked connections at once (poll): a connection that becomes readable (or
// hung up) is handed over to be served, one whose deadline passes is closed, a delayed reply is sent when due.
//
// Threads. Park may be called from any thread. The hand-over runs on the gate's thread; it owns the connection
// from then on. Stop closes every parked connection and ends the thread; Park answers false afterwards, and
// the caller then ends the connection itself.
class TNORVEXConnectionGate {
 public:
  using THandOver = std::function<void(TNORVEXParkedConnection&& connection)>;
  // Closes a connection that leaves the gate unserved (after its state was abandoned).
  using TClose = std::function<void(TNORVEXParkedConnection& connection)>;

  TNORVEXConnectionGate(THandOver handOver, TClose close);
  ~TNORVEXConnectionGate();
  TNORVEXConnectionGate(const TNORVEXConnectionGate&) = delete;
  TNORVEXConnectionGate& operator=(const TNORVEXConnectionGate&) = delete;

  // Starts the gate's thread; raises the socket error when its wake-up pipe cannot be made.
  void Start();
  // Takes the connection; false (the connection left untouched) when the gate is stopped.
  bool Park(TNORVEXParkedConnection&& connection);
  // Closes every parked connection and ends the thread.
  void Stop();
  // Connections waiting in the gate.
  int32_t Count();

 private:
  class TGateThread;
  void Run(TNORVEXThread& thread);
  void Wake();
  // Abandons the state and closes the connection.
  void Drop(TNORVEXParkedConnection& connection);

  THandOver FHandOver;
  TClose FClose;
  std::mutex FLock;
  std::vector<TNORVEXParkedConnection> FIncoming;  // under FLock
  int32_t FCount = 0;                             // under FLock: incoming and waiting
  bool FOpen = false;                             // under FLock
  int FWakePipe[2] = {-1, -1};
  TNORVEXThread* FThread = nullptr;
};

}  // namespace norvex
