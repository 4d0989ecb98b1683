/*
 * Replaces files in one folder so that a reader finds either the old content or the complete new
 * one. Open must succeed first, because the other calls work relative to the descriptor it keeps.
 * Data go into a temporary file, are synced to disk and only then take the final name; a failure
 * before that leaves the existing file as it was.
 */
#include "hq/mail/folder_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "hq/mail/zip_reader.h"

namespace norvex {
namespace {

std::string SystemError(const std::string& what, int code) { return what + ": " + std::strerror(code); }

}  // namespace

TFolderWriter::~TFolderWriter() {
  if (FFolder >= 0) close(FFolder);
}

bool TFolderWriter::Open(const std::string& folder, std::string& error) {
  // Open may be called again. After a failed open FFolder is -1, and later calls are refused.
  if (FFolder >= 0) close(FFolder);
  FFolder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (FFolder < 0) {
    error = SystemError("cannot open folder " + folder, errno);
    return false;
  }
  return true;
}

bool TFolderWriter::WriteFile(const std::string& name, std::string_view data, std::string& error) {
  if (FFolder < 0 || !IsPlainFileName(name)) {
    error = "cannot write " + name;
    return false;
  }
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // The process id and the shared counter keep names apart. A leftover file with the same name
  // gives EEXIST and the next number is tried; another error ends the loop at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = ".kvpart-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = openat(FFolder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = SystemError("cannot create " + name, errno);
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = SystemError("cannot write " + name, errno);
      close(fd);
      unlinkat(FFolder, temp.c_str(), 0);
      return false;
    }
    // A write may take less than asked: after 4096 of 10000 bytes the next one starts at 4096.
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that a crash cannot leave the final name on unwritten data.
  if (fdatasync(fd) != 0 || close(fd) != 0) {
    error = SystemError("cannot write " + name, errno);
    unlinkat(FFolder, temp.c_str(), 0);
    return false;
  }
  if (renameat(FFolder, temp.c_str(), FFolder, name.c_str()) != 0) {
    error = SystemError("cannot rename " + name, errno);
    unlinkat(FFolder, temp.c_str(), 0);
    return false;
  }
  return true;
}

bool TFolderWriter::RemoveIgnoringCase(const std::string& name, std::string& error) {
  if (FFolder < 0) {
    error = "folder is not open";
    return false;
  }
  // A descriptor of its own: a duplicate would share the folder's read position between listings.
  const int listing = openat(FFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    error = SystemError("cannot list folder", errno);
    return false;
  }
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    error = SystemError("cannot list folder", errno);
    return false;
  }
  // Names are collected first, since removing entries during readdir could disturb the listing.
  std::vector<std::string> matches;
  while (const dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) matches.emplace_back(e->d_name);
  }
  closedir(dir);
  for (const std::string& m : matches) {
    // ENOENT means the entry is already gone, which is the wanted result.
    if (unlinkat(FFolder, m.c_str(), 0) != 0 && errno != ENOENT) {
      error = SystemError("cannot remove " + m, errno);
      return false;
    }
  }
  return true;
}

}  // namespace norvex
