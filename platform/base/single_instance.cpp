/*
 * Lets one copy of a program run by holding an exclusive flock on a file named after the program's
 * path. FHandle is the whole state: the open descriptor carries the lock, and -1 means none is
 * held.
 */
#include "platform/base/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "engine/foundation/file_names.h"
#include "engine/foundation/md5.h"
#include "platform/base/program_paths.h"

namespace norvex {

TSingleInstanceLock::~TSingleInstanceLock() { Release(); }

std::string TSingleInstanceLock::LockFileName(const std::string& canonicalPath) {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') folder = runtime;
  else folder = CorvessaRoot() + "/run";
  // The digest turns a path of any length, slashes included, into one plain file name.
  std::string digest = MD5DigestToString(MD5String(canonicalPath));
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folder + "/" + digest + ".lock";
}

bool TSingleInstanceLock::Acquire(const std::string& canonicalPath) {
  // Let go first even for the same path, since a second open of the file would conflict with this
  // object's own lock.
  Release();
  const std::string name = LockFileName(canonicalPath);
  ForceDirectories(name.substr(0, name.rfind('/')));
  // O_CLOEXEC keeps a program started through exec from inheriting the descriptor and holding the
  // lock on.
  const int handle = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0) return false;
  // LOCK_NB makes a taken lock fail at once instead of waiting for the holder to end.
  if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    close(handle);
    return false;
  }
  FHandle = handle;
  return true;
}

void TSingleInstanceLock::Release() {
  if (FHandle < 0) return;
  close(FHandle);  // the lock goes with the last descriptor of the open file
  FHandle = -1;
}

}  // namespace norvex
