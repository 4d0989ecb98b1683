#include "hq/check_previous.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/base/single_instance.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

constexpr char kRestore[] = "restore\n";

// The lock of slot n: the first slot is the program's plain single-instance lock.
std::string SlotKey(const std::string& programPath, int slot) {
  return slot == 0 ? programPath : programPath + "\n" + std::to_string(slot + 1);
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
    // The latest copy is the one a refused start raises. A socket left by a crashed copy goes first; only a
    // slot holder ever removes it.
    QLocalServer::removeServer(socketName);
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
    FServer->listen(socketName);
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
    FServer->close();  // removes the socket file it made
    FServer.reset();
  }
  FSlot.reset();
}

}  // namespace norvex
