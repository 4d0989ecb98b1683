/*
 * Appends fixed-size records to one log file and answers reads from a copy held in memory. An
 * event first brings out the counts of ended refusal windows, then passes the flood limit if it is
 * a refusal, and is last written by WriteLocked, which may start the file anew. Reading takes two
 * calls: LogCount loads FBuffer from the file, and LogRecord copies out of that buffer, so a count
 * has to come first. Configure has to precede Open, as it sets the names and the append mode.
 * Methods ending in Locked expect the caller to hold FSection.
 */
#include "server/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/server_log.h"

namespace norvex {

namespace {

constexpr size_t kRecordBytes = sizeof(TNORVEXLogRecord);
constexpr size_t kCopyBlock = 65536;

std::string Lower(std::string text) {
  // tolower is defined only for values of unsigned char and EOF, so a negative char has to be
  // converted first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted write is repeated; one that takes nothing counts as failed.
bool WriteAll(int handle, const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const ssize_t written = write(handle, p, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    p += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

// The source is opened before the destination is created or emptied, so a missing source leaves an
// existing destination as it was. OpenLocked relies on this to keep the backup.
int32_t CopyFileContents(const std::string& source, const std::string& destination) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -errno;
  const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    close(in);
    return -error;
  }
  std::vector<uint8_t> buffer(kCopyBlock);
  int32_t result = 0;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = -errno;
      break;
    }
    if (got > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
      // A write that took nothing need not set errno; -EIO then keeps the failure from being
      // answered as 0, which means success.
      result = errno != 0 ? -errno : -EIO;
      break;
    }
    if (got == 0) break;
  }
  close(in);
  close(out);
  return result;
}

TSkelderLog::~TSkelderLog() { Close(); }

void TSkelderLog::Configure(const std::string& appDirectory, const std::string& serverName, bool appendToLog) {
  std::lock_guard lock(FSection);
  FAppDirectory = appDirectory;
  FServerName = serverName;
  FAppendToLog = appendToLog;
}

std::string TSkelderLog::FileName() const { return FAppDirectory + Lower(FServerName) + ".log"; }
std::string TSkelderLog::BackupFileName() const { return FAppDirectory + Lower(FServerName) + ".lgb"; }

void TSkelderLog::SetSizeLimit(uint64_t bytes) {
  std::lock_guard lock(FSection);
  FSizeLimit = bytes;
}

void TSkelderLog::SetClock(std::function<uint64_t()> clock) {
  std::lock_guard lock(FSection);
  FClock = std::move(clock);
}

// The steady clock does not jump when the system time is set, so window lengths hold. Callers hold
// FSection, which also guards FClock.
uint64_t TSkelderLog::Now() const {
  if (FClock) return FClock();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void TSkelderLog::Open() {
  std::lock_guard lock(FSection);
  OpenLocked();
}

void TSkelderLog::OpenLocked() {
  // Reopening gives back the earlier handle first and drops its snapshot.
  CloseLocked();
  const std::string name = FileName();
  struct stat info {};
  if (FAppendToLog && stat(name.c_str(), &info) == 0) {
    // Opened for reading too, since LogCount reads through the same handle.
    FHandle = open(name.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  } else {
    // The old log is kept when it can be; a missing one leaves the backup as it was.
    if (!FAppendToLog) CopyFileContents(name, BackupFileName());
    FHandle = open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (FHandle < 0)
    throw Exception("Cannot open or create log file " + FAppDirectory + FServerName + ".log" +
                    " for database server");
}

void TSkelderLog::Close() {
  std::lock_guard lock(FSection);
  // The counts need the open file, so they go out before it is closed, including those of windows
  // still running. A second Close, such as the destructor's, finds no handle and writes nothing.
  if (FHandle >= 0) WriteHeldBackLocked(true);
  CloseLocked();
}

void TSkelderLog::CloseLocked() {
  FBuffer.clear();
  FBuffer.shrink_to_fit();
  if (FHandle >= 0) close(FHandle);
  // The negative handle marks the log as closed: LogEvent then drops records and LogCount answers
  // 0.
  FHandle = -1;
}

void TSkelderLog::Clear() {
  std::lock_guard lock(FSection);
  CloseLocked();
  // With the file gone, OpenLocked creates an empty one even when appending, and without appending
  // finds nothing to copy over the backup.
  unlink(FileName().c_str());
  OpenLocked();
}

void TSkelderLog::LogEvent(const TNORVEXLogRecord& record) {
  std::lock_guard lock(FSection);
  if (FHandle < 0) return;
  // Done ahead of the new record, so that a count stands before the event that brought it out.
  WriteHeldBackLocked(false);
  const std::string peer = TLogFloodLimit::RefusingPeer(record);
  if (!peer.empty() && !FFloodLimit.Admit(peer, Now())) return;
  WriteLocked(record);
}

// Writes through WriteLocked rather than LogEvent, so the counts do not pass the flood limit
// themselves. An empty peer gathers addresses that are not named one by one.
void TSkelderLog::WriteHeldBackLocked(bool all) {
  for (const auto& [peer, count] : FFloodLimit.TakeEnded(Now(), all)) {
    const std::string from = peer.empty() ? "further addresses" : peer;
    WriteLocked(ServerLogTextRecord(std::to_string(count) +
                                        " more refused connections, logins and reconnections from " + from +
                                        " in the last minute were not logged",
                                    peer, "", lcWarning));
  }
}

// With a cap of 1248 bytes, a file of 832 takes one more record (832 + 416 = 1248), while a file
// of 1248 is renamed first. An empty file is exempt, or a cap below 416 would rename for nothing.
void TSkelderLog::WriteLocked(const TNORVEXLogRecord& record) {
  struct stat info {};
  if (fstat(FHandle, &info) == 0 && info.st_size > 0 &&
      static_cast<uint64_t>(info.st_size) + kRecordBytes > FSizeLimit) {
    // The full log becomes the one kept predecessor; the snapshot of the old file goes with it.
    const std::string name = FileName();
    CloseLocked();
    rename(name.c_str(), BackupFileName().c_str());
    // Should the rename fail, O_TRUNC empties the old file, so the cap still holds. Should this
    // open fail, the log stays closed until Open or Clear.
    FHandle = open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FHandle < 0) return;
  }
  WriteAll(FHandle, record.Bytes.data(), kRecordBytes);  // write errors are ignored
}

int32_t TSkelderLog::LogCount() {
  std::lock_guard lock(FSection);
  if (FHandle < 0) return 0;
  struct stat info {};
  if (fstat(FHandle, &info) != 0) return static_cast<int32_t>(FBuffer.size() / kRecordBytes);
  const auto size = static_cast<uint64_t>(info.st_size);
  // Only whole records are counted and read; a log too large for the record numbers is answered up to them.
  const uint64_t count = std::min<uint64_t>(size / kRecordBytes, INT32_MAX);
  // This class only appends to an open file and closing drops the buffer, so an equal size means
  // the snapshot is current. A partial record at the end keeps the sizes apart, and the file is
  // then read again.
  if (size != FBuffer.size()) {
    std::vector<uint8_t> snapshot(count * kRecordBytes);
    size_t got = 0;
    while (got < snapshot.size()) {
      // pread takes its own offset and leaves the file position alone.
      const ssize_t n = pread(FHandle, snapshot.data() + got, snapshot.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Keeps whole records if the read ended early: 1000 bytes are cut to 832.
    snapshot.resize(got / kRecordBytes * kRecordBytes);
    FBuffer = std::move(snapshot);
  }
  return static_cast<int32_t>(FBuffer.size() / kRecordBytes);
}

void TSkelderLog::LogRecord(int32_t number, TNORVEXLogRecord& record) {
  std::lock_guard lock(FSection);
  // The number comes from a peer: only 1..count reads, and the offset is taken in 64 bits.
  if (number < 1) return;
  // Record 3 starts at 832 and needs a snapshot of at least 1248 bytes.
  const uint64_t offset = (static_cast<uint64_t>(number) - 1) * kRecordBytes;
  if (offset + kRecordBytes > FBuffer.size()) return;
  std::memcpy(record.Bytes.data(), FBuffer.data() + offset, kRecordBytes);
}

void TSkelderLog::WriteServerLogText(const std::string& text, const std::string& clientAddress,
                                     const std::string& clientUser) {
  LogEvent(ServerLogTextRecord(text, clientAddress, clientUser, lcInformation));
}

TNORVEXLogRecord ServerLogTextRecord(const std::string& text, const std::string& clientAddress,
                                     const std::string& clientUser, TLogCategory category) {
  TNORVEXLogEntry entry;
  entry.DateTime = LocalDateTimeNow();
  entry.Category = category;
  entry.EventType = leNone;
  entry.Text = text.substr(0, 255);
  entry.ServerVersion = 0;
  entry.ClientVersion = 0;
  entry.ClientAddress = clientAddress.substr(0, 60);
  entry.ClientEncrypted = false;
  entry.ClientUser = clientUser.substr(0, 30);
  entry.ClientRequest = 0;
  TNORVEXLogRecord record = MakeLogRecord(entry);
  // Done after MakeLogRecord, which builds the whole record. Bytes 377 to 407 lie within its 416.
  std::memset(record.Bytes.data() + 377, 0, 31);  // no request, so no request name
  return record;
}

}  // namespace norvex
