#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace norvex {

class TSingleInstanceLock;

// How many copies of a program file may run at once, and the way a copy that may not start hands over to the
// running one. A running copy holds one of the program's slot locks (a lock file per slot, held through the
// lock-file helper, which the kernel frees however the process ends) and listens on a local socket of its own
// in the lock folder; the program's socket name is a link to the latest copy's socket. A refused start connects
// through the link and asks that copy to restore and raise its window.
class TCheckPrevious {
 public:
  TCheckPrevious();
  ~TCheckPrevious();
  TCheckPrevious(const TCheckPrevious&) = delete;
  TCheckPrevious& operator=(const TCheckPrevious&) = delete;

  // True when this process must not start: all of the program's `maximum` slots are held by running copies,
  // the latest of which has been asked to show itself. Otherwise this process holds a slot, listens, and runs
  // `activate` on the main thread whenever a refused start asks. Copies at different paths never meet.
  bool RestoreIfRunning(const std::string& programPath, int maximum, std::function<void()> activate);
  // The activation to run from now on (the main window exists only after the check).
  void SetActivate(std::function<void()> activate) { FActivate = std::move(activate); }
  // Gives up the slot and the socket (the program's end).
  void Release();
  bool Counted() const { return FSlot != nullptr; }

  // The socket name of a program path (the link): the lock file's name with ".sock" for ".lock".
  static std::string SocketName(const std::string& programPath);

 private:
  std::string FLink;       // the program's socket name
  std::string FOwnSocket;  // this copy's socket, which the link names while this is the latest copy
  std::unique_ptr<TSingleInstanceLock> FSlot;
  std::unique_ptr<QLocalServer> FServer;
  std::function<void()> FActivate;
};

}  // namespace norvex
