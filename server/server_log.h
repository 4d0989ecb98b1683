#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/engine_callbacks.h"
#include "engine/storage/server_log.h"
#include "server/log_flood_limit.h"

namespace norvex {

// The server's log file: a plain sequence of 416-byte log records beside the program, oldest first, with the
// previous log kept as ".lgb" when the program starts without appending. Every operation runs under one lock
// of its own, which the engine's log events take inside the engine's log lock and which is never held while
// calling into the engine; so appends of several threads, the snapshot and clearing the log never meet.
// Each record is one write on a file opened for appending, so records never interleave.
// The log keeps within a size cap: a record that would take the file past it first renames the file to the
// ".lgb" predecessor (replacing the one kept before) and starts it anew. Refused connections, logins and
// reconnections are logged through a TLogFloodLimit, so that a peer cannot fill the log without logging in.
class TSkelderLog {
 public:
  TSkelderLog() = default;
  ~TSkelderLog();
  TSkelderLog(const TSkelderLog&) = delete;
  TSkelderLog& operator=(const TSkelderLog&) = delete;

  // appDirectory ends with "/"; the file is appDirectory + the server name in lower case + ".log".
  void Configure(const std::string& appDirectory, const std::string& serverName, bool appendToLog);
  std::string FileName() const;
  std::string BackupFileName() const;
  // The size cap in bytes (64 MiB unless set); a file is never started anew for a record when it is empty.
  void SetSizeLimit(uint64_t bytes);
  // The monotonic clock in milliseconds that times the refusal windows; empty: the system's.
  void SetClock(std::function<uint64_t()> clock);

  // Opens the log (appending to an existing one when configured so) or creates it empty after copying the
  // old one to ".lgb". Raises "Cannot open or create log file ... for database server" when it cannot.
  void Open();
  // Logs what the refusal windows held back, frees the snapshot and closes the file.
  void Close();
  // Closes, deletes and re-creates the log.
  void Clear();

  // The engine's three log events. Write errors are ignored. LogRecord copies record number (from 1) of the
  // snapshot the last count took, and leaves the record as it came for a number outside 1..count.
  void LogEvent(const TNORVEXLogRecord& record);
  int32_t LogCount();
  void LogRecord(int32_t number, TNORVEXLogRecord& record);

  // Appends one information record of the program's own: now, the text cut to 255 bytes, the address to 60,
  // the user word to 30.
  void WriteServerLogText(const std::string& text, const std::string& clientAddress,
                          const std::string& clientUser);

 private:
  void OpenLocked();
  void CloseLocked();
  // Writes the record, first starting the file anew when the record would take it past the size cap.
  void WriteLocked(const TNORVEXLogRecord& record);
  // One record for each ended refusal window that held records back (every window with all).
  void WriteHeldBackLocked(bool all);
  uint64_t Now() const;

  std::recursive_mutex FSection;
  std::string FAppDirectory;
  std::string FServerName;
  bool FAppendToLog = true;
  int FHandle = -1;
  std::vector<uint8_t> FBuffer;
  uint64_t FSizeLimit = 64ull << 20;
  std::function<uint64_t()> FClock;
  TLogFloodLimit FFloodLimit;
};

// The record of the program's own lines: now, the category, the text cut to 255 bytes, the
// address to 60, the user word to 30, no request.
TNORVEXLogRecord ServerLogTextRecord(const std::string& text, const std::string& clientAddress,
                                     const std::string& clientUser, TLogCategory category);

// Copies a file in blocks of 64 KB: 0 on success, or the negative error number of the step that failed (the
// source that cannot be opened, the destination that cannot be created or written).
int32_t CopyFileContents(const std::string& source, const std::string& destination);

}  // namespace norvex
