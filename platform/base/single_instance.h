#pragma once

#include <string>

namespace norvex {

// One running copy per program file. The lock is an exclusive flock on a file named by the MD5 hex digest of the
// program's canonical path, in $XDG_RUNTIME_DIR (else $CORVESSA_ROOT/run, made when missing); it is held while
// the object lives and the kernel drops it when the process ends however it ends, so a killed copy never
// blocks the next start.
class TSingleInstanceLock {
 public:
  TSingleInstanceLock() = default;
  ~TSingleInstanceLock();
  TSingleInstanceLock(const TSingleInstanceLock&) = delete;
  TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

  // True when this process now holds the lock of the path; false when another process holds it or the lock
  // file cannot be made.
  bool Acquire(const std::string& canonicalPath);
  void Release();
  bool Held() const { return FHandle >= 0; }

  // The lock file of a program path.
  static std::string LockFileName(const std::string& canonicalPath);

 private:
  int FHandle = -1;
};

}  // namespace norvex
