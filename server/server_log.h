#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/engine_callbacks.h"

namespace norvex {

// The server's log file: a plain sequence of 416-byte log records beside the program, oldest first, with the
// previous log kept as ".lgb" when the program starts without appending. Every operation runs under one lock
// of its own, which the engine's log events take inside the engine's log lock and which is never held while
// calling into the engine; so appends of several threads, the snapshot and clearing the log never meet.
// Each record is one write on a file opened for appending, so records never interleave.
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

  // Opens the log (appending to an existing one when configured so) or creates it empty after copying the
  // old one to ".lgb". Raises "Cannot open or create log file ... for database server" when it cannot.
  void Open();
  // Frees the snapshot and closes the file.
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

  std::recursive_mutex FSection;
  std::string FAppDirectory;
  std::string FServerName;
  bool FAppendToLog = true;
  int FHandle = -1;
  std::vector<uint8_t> FBuffer;
};

// Copies a file in blocks of 64 KB: 0 on success, or the negative error number of the step that failed (the
// source that cannot be opened, the destination that cannot be created or written).
int32_t CopyFileContents(const std::string& source, const std::string& destination);

}  // namespace norvex
