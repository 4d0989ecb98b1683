/*
 * Builds the exact-count and copy operations once on top of Read, Write and the position calls,
 * then supplies those for memory and for files. Read and Write may handle less than asked and
 * return the count; ReadBuffer and WriteBuffer turn a short count into EStreamError. Each stream
 * keeps its own FPosition, which Seek may place past the end. A memory stream reaches a file by
 * opening a TFileStream and using its own stream-to-stream methods.
 */
#include "platform/base/streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace norvex {

namespace {

// Lets callers pass names with "\" separators. Error messages keep the caller's spelling.
std::string NativeName(const std::string& name) {
  std::string out = name;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0 || Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || Write(buffer, count) != count) throw EStreamError("Stream write error");
}

// A count of 0 rewinds the source and copies all of it; any other count copies from where the
// source stands and throws when it runs out.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer holds at most 64 KB: 150000 bytes go as 65536, 65536 and 18928.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 65536)));
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // With the position past the end the remainder is negative; the outer max makes that a read of 0
  // bytes.
  const int64_t n = std::max<int64_t>(0, std::min(count, Size() - FPosition));
  if (n > 0) std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The resize fills any gap with zeros: with 5 bytes of data, writing 2 at position 8 gives a
  // size of 10 and zeros at 5 to 7.
  if (FPosition + count > Size()) FData.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
  if (base + offset < 0) throw EStreamError("Stream seek error");
  // There is no upper limit. The data grows when something is written there, not by the seek.
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t size = source.Size();
  // The old content is gone before the read starts, so a read that throws does not leave it in
  // place.
  FData.assign(static_cast<size_t>(size), 0);
  FPosition = 0;
  if (size > 0) source.ReadBuffer(FData.data(), size);
}

// Writes the whole content whatever FPosition is, and leaves FPosition alone. The destination is
// written from its current position.
void TMemoryStream::SaveToStream(TStream& dest) const {
  if (!FData.empty()) dest.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  const std::string name = NativeName(fileName);
  const char* failure = mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"";
  const int flags = mode == fmCreate ? O_RDWR | O_CREAT : mode == fmOpenRead ? O_RDONLY : O_RDWR;
  FHandle = ::open(name.c_str(), flags | O_CLOEXEC, 0644);
  if (FHandle < 0) throw EStreamError(failure + fileName + "\". " + std::strerror(errno));
  // Readers share the file and deny writers; a writer holds it alone. The lock is taken before a created
  // file is emptied, so a file that another stream reads is never cut short.
  const int lock = mode == fmOpenRead ? LOCK_SH : LOCK_EX;
  // LOCK_NB makes a conflict an immediate error. The lock is advisory: it holds against other
  // users of flock, not against programs that skip it.
  if (::flock(FHandle, lock | LOCK_NB) != 0 || (mode == fmCreate && ::ftruncate(FHandle, 0) != 0)) {
    // Saved because close may change errno. The descriptor must be closed here, as the destructor
    // does not run when a constructor throws.
    const int error = errno;
    ::close(FHandle);
    FHandle = -1;
    throw EStreamError(failure + fileName + "\". " + std::strerror(error));
  }
}

TFileStream::~TFileStream() {
  // Closing the descriptor also drops the flock.
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    // Reads at an explicit offset, so FPosition is the one record of the position and the kernel's
    // own file offset is not used. The loop goes on because pread may return fewer bytes than
    // asked before the end.
    const ssize_t n = ::pread(FHandle, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done),
                              FPosition + done);
    // A signal interrupted the call before it read anything; try again. A result of 0 is the end
    // of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  FPosition += done;
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(FHandle, static_cast<const uint8_t*>(buffer) + done,
                               static_cast<size_t>(count - done), FPosition + done);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the loop with the bytes written so far, which WriteBuffer then reports as a
    // short write.
    if (n <= 0) break;
    done += n;
  }
  FPosition += done;
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
  if (base + offset < 0) throw EStreamError("Stream seek error");
  FPosition = base + offset;
  return FPosition;
}

int64_t TFileStream::Size() const {
  struct stat st;
  // A size that cannot be read counts as 0.
  return ::fstat(FHandle, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(FHandle, std::max<int64_t>(size, 0)) != 0) throw EStreamError("Stream write error");
  // Shrinking the file does not move FPosition, so it is brought back to the new end here.
  FPosition = std::min(FPosition, Size());
}

}  // namespace norvex
