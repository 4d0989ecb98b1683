#include "hq/check_previous.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>

#include "platform/base/single_instance.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr char kRestore[] = "restore\n";

// The lock of slot n: the first slot is the program's plain single-instance lock.
std::string SlotKey(const std::string& programPath, int slot) {
  return slot == 0 ? programPath : programPath + "\n" + std::to_string(slot + 1);
}

// Where a link points ("" when it is none).
std::string LinkTarget(const std::string& link) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Whether a copy listens on the socket.
bool Answers(const std::string& socketName) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketName));
  const bool connected = socket.waitForConnected(1000);
  socket.abort();
  return connected;
}

}  // namespace

TCheckPrevious::TCheckPrevious() = default;

TCheckPrevious::~TCheckPrevious() { Release(); }

std::string TCheckPrevious::SocketName(const std::string& programPath) {
  std::string name = TSingleInstanceLock::LockFileName(programPath);
  const size_t dot = name.rfind(".lock");
  if (dot != std::string::npos) name.resize(dot);
  return name + ".sock";
}

bool TCheckPrevious::RestoreIfRunning(const std::string& programPath, int maximum, std::function<void()> activate) {
  Release();
  FActivate = std::move(activate);
  const QString socketName = QString::fromStdString(SocketName(programPath));
  for (int slot = 0; slot < maximum; ++slot) {
    auto lock = std::make_unique<TSingleInstanceLock>();
    if (!lock->Acquire(SlotKey(programPath, slot))) continue;
    FSlot = std::move(lock);
    FLink = socketName.toStdString();
    FOwnSocket = FLink.substr(0, FLink.size() - 5) + "." + std::to_string(getpid()) + ".sock";
    // A socket left by a crashed copy goes first (only a slot holder ever removes one): this copy's own name
    // (a recycled process number) and the link's target when nobody listens there any more.
    QLocalServer::removeServer(QString::fromStdString(FOwnSocket));
    const std::string previous = LinkTarget(FLink);
    if (!previous.empty() && !Answers(previous)) unlink(previous.c_str());
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] {
      while (QLocalSocket* peer = FServer->nextPendingConnection()) {
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
          if (!peer->readAll().contains("restore")) return;
          if (FActivate) GuardSlot(FActivate);
        });
      }
    });
    if (FServer->listen(QString::fromStdString(FOwnSocket))) {
      // The latest copy is the one a refused start raises: the link now names this copy's socket. A plain
      // file in the link's place (not a link) is removed by the rename too.
      const std::string fresh = FOwnSocket + ".link";
      unlink(fresh.c_str());
      if (symlink(FOwnSocket.c_str(), fresh.c_str()) != 0 || std::rename(fresh.c_str(), FLink.c_str()) != 0)
        unlink(fresh.c_str());
    }
    return false;
  }
  // Every slot is taken: ask the running copy to show itself, then end without a word.
  QLocalSocket socket;
  socket.connectToServer(socketName);
  if (socket.waitForConnected(2000)) {
    socket.write(kRestore);
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(2000);
  }
  return true;
}

void TCheckPrevious::Release() {
  if (FServer) {
    FServer->close();  // removes this copy's socket
    FServer.reset();
    // The link goes only while it names this copy: a later copy's link stays.
    if (LinkTarget(FLink) == FOwnSocket) unlink(FLink.c_str());
  }
  FSlot.reset();
  FLink.clear();
  FOwnSocket.clear();
}

}  // namespace norvex
