#include "engine/server/connection_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace norvex {

class TNORVEXConnectionGate::TGateThread : public TNORVEXThread {
 public:
  explicit TGateThread(TNORVEXConnectionGate* gate) : TNORVEXThread(tpLower), FGate(gate) {}
  ~TGateThread() override { TerminateAndWait(); }
  void Terminate() override {
    TNORVEXThread::Terminate();
    FGate->Wake();
  }

 protected:
  void Execute() override { FGate->Run(*this); }

 private:
  TNORVEXConnectionGate* FGate;
};

TNORVEXConnectionGate::TNORVEXConnectionGate(THandOver handOver, TClose close)
    : FHandOver(std::move(handOver)), FClose(std::move(close)) {}

TNORVEXConnectionGate::~TNORVEXConnectionGate() { Stop(); }

void TNORVEXConnectionGate::Start() {
  if (pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    FWakePipe[0] = FWakePipe[1] = -1;
    RaiseSocketError(SocketErrorNumber(errno), "listen");
  }
  {
    std::lock_guard<std::mutex> held(FLock);
    FOpen = true;
  }
  FThread = TNORVEXThread::Create<TGateThread>(this);
}

bool TNORVEXConnectionGate::Park(TNORVEXParkedConnection&& connection) {
  {
    std::lock_guard<std::mutex> held(FLock);
    if (!FOpen) return false;
    FIncoming.push_back(std::move(connection));
    ++FCount;
  }
  Wake();
  return true;
}

int32_t TNORVEXConnectionGate::Count() {
  std::lock_guard<std::mutex> held(FLock);
  return FCount;
}

void TNORVEXConnectionGate::Wake() {
  if (FWakePipe[1] < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = write(FWakePipe[1], &byte, 1);
}

void TNORVEXConnectionGate::Stop() {
  {
    std::lock_guard<std::mutex> held(FLock);
    FOpen = false;
  }
  if (FThread != nullptr) {
    FThread->Terminate();
    FThread->WaitFor();
    delete FThread;
    FThread = nullptr;
  }
  // What came in after the thread's last look.
  std::vector<TNORVEXParkedConnection> left;
  {
    std::lock_guard<std::mutex> held(FLock);
    left.swap(FIncoming);
  }
  for (TNORVEXParkedConnection& connection : left) Drop(connection);
  {
    std::lock_guard<std::mutex> held(FLock);
    FCount = 0;
  }
  for (int& fd : FWakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void TNORVEXConnectionGate::Drop(TNORVEXParkedConnection& connection) {
  try {
    if (connection.State) connection.State->Abandon();
  } catch (...) {
    // The connection goes whatever its state reported.
  }
  try {
    FClose(connection);
  } catch (...) {
    // The handle is gone whatever close reported.
  }
}

void TNORVEXConnectionGate::Run(TNORVEXThread& thread) {
  using TClock = TNORVEXParkedConnection::TClock;
  std::vector<TNORVEXParkedConnection> waiting;
  std::vector<pollfd> fds;
  while (!thread.Terminated()) {
    {
      std::lock_guard<std::mutex> held(FLock);
      for (TNORVEXParkedConnection& connection : FIncoming) waiting.push_back(std::move(connection));
      FIncoming.clear();
    }
    // One poll over the wake-up pipe and every connection that waits to be read; a delayed reply only sets
    // the time of the next look.
    TClock::time_point now = TClock::now();
    TClock::time_point next = now + std::chrono::seconds(60);
    fds.assign(1, pollfd{FWakePipe[0], POLLIN, 0});
    for (const TNORVEXParkedConnection& connection : waiting) {
      const bool replyDue = !connection.Reply.empty();
      fds.push_back(pollfd{connection.Wrapper->Socket(), static_cast<short>(replyDue ? 0 : POLLIN), 0});
      next = std::min(next, replyDue ? connection.ReplyAt : connection.Deadline);
      // Bytes the TLS stream already holds never show on the descriptor: such a connection is served now.
      if (!replyDue && connection.Wrapper->HasPendingData()) next = now;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    SocketPoll(fds.data(), fds.size(), static_cast<int32_t>(std::clamp<int64_t>(wait + 1, 0, 60000)));
    if (fds[0].revents != 0) {
      char bytes[64];
      while (read(FWakePipe[0], bytes, sizeof(bytes)) > 0) {
      }
    }
    if (thread.Terminated()) break;

    now = TClock::now();
    std::vector<TNORVEXParkedConnection> ready;
    size_t kept = 0;
    int32_t gone = 0;
    for (size_t i = 0; i < waiting.size(); ++i) {
      TNORVEXParkedConnection& connection = waiting[i];
      bool keep = true;
      if (!connection.Reply.empty()) {
        if (now >= connection.ReplyAt) {
          // Small, and the peer waits for it: the socket's buffer takes it whole without waiting, else the
          // connection ends. It goes through the connection's TLS stream when it has one.
          const bool sent = connection.Wrapper->SendWithoutWaiting(
              connection.Reply.data(), static_cast<int32_t>(connection.Reply.size()));
          connection.Reply.clear();
          connection.Deadline = now + connection.IdleAfterReply;
          if (!sent) {
            Drop(connection);
            keep = false;
            ++gone;
          }
        }
      } else if (fds[i + 1].revents != 0 || connection.Wrapper->HasPendingData()) {
        ready.push_back(std::move(connection));
        keep = false;
        ++gone;
      } else if (now >= connection.Deadline) {
        Drop(connection);
        keep = false;
        ++gone;
      }
      if (keep) {
        if (kept != i) waiting[kept] = std::move(connection);
        ++kept;
      }
    }
    waiting.resize(kept);
    if (gone > 0) {
      std::lock_guard<std::mutex> held(FLock);
      FCount -= gone;
    }
    for (TNORVEXParkedConnection& connection : ready) {
      try {
        FHandOver(std::move(connection));
      } catch (...) {
        // The hand-over closed what it could not serve; the gate goes on.
      }
    }
  }
  for (TNORVEXParkedConnection& connection : waiting) Drop(connection);
}

}  // namespace norvex
