/*
 * Saves the bytes of a batch archive in a folder and unpacks such an archive there, with each
 * write and removal going through a TFolderWriter opened on that folder. Unpacking clears the
 * batch files, loads the archive into memory, has ReadZipArchive pass all of it and only then
 * writes. The first step that fails ends the call, with its reason in Error and Ok still false.
 */
#include "hq/mail/batch_archive.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hq/mail/folder_writer.h"

namespace norvex {
namespace {

bool ReadWholeFile(const std::string& path, uint64_t cap, std::string& out, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // fstat asks about the descriptor already open, so the type and size checked belong to the very
  // file that is read below.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > cap) {
    close(fd);
    error = "not a readable archive: " + path;
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // If the file shrank after fstat, the read ends early; this cuts off the zero bytes that the
  // first resize put in the tail.
  out.resize(done);
  return true;
}

}  // namespace

TUnzipResult UnzipFileToFolder(const std::string& archivePath, const std::string& folder,
                               const TZipLimits& limits) {
  TUnzipResult result;
  TFolderWriter writer;
  if (!writer.Open(folder, result.Error)) return result;
  for (const char* name : kBatchFileNames) {
    if (!writer.RemoveIgnoringCase(name, result.Error)) return result;
  }
  std::string archive;
  // Deflate packs at most about 1032:1; a larger archive than the total cap could hold is refused unread.
  if (!ReadWholeFile(archivePath, limits.MaxTotalBytes + (1u << 20), archive, result.Error)) return result;
  std::vector<TZipEntry> entries;
  if (!ReadZipArchive(archive, limits, entries, result.Error)) return result;
  // The outer loop runs over the batch names, so Written follows their order and not the order of
  // the entries in the archive.
  for (const char* name : kBatchFileNames) {
    for (const TZipEntry& e : entries) {
      if (strcasecmp(e.Name.c_str(), name) != 0) continue;
      if (!writer.WriteFile(name, e.Data, result.Error)) return result;
      result.Written.emplace_back(name);
    }
  }
  result.Ok = true;
  return result;
}

bool SaveBatchArchive(const std::string& folder, std::string_view data, std::string& error) {
  TFolderWriter writer;
  return writer.Open(folder, error) && writer.WriteFile(kBatchArchiveName, data, error);
}

}  // namespace norvex
