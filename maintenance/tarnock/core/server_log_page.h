#pragma once

#include <memory>
#include <string>

#include "engine/components/engine_events.h"
#include "engine/storage/server_log.h"

namespace norvex {

class TNORVEXSession;
class TNORVEXTable;

// The "Comment" of a log record, by its event type: the request and the client's version for a request, the
// client's version for the session events, nothing for a dead session and the server's version for the
// server's own events. Versions are shown divided by 10000 as "0.00". At most 50 characters.
std::string ServerLogComment(const TNORVEXLogEntry& entry, const std::string& requestName);

// A version number (x 10000) as "0.00", whatever the host's locale.
std::string VersionText(int64_t version);

// The "Server &Log" page: the in-memory table "ServerLog" (database "Memory", made on first use, held
// exclusively) with the fields "Time", "Description", "User", "Address", "Thread", "Encrypted", "Session" and
// "Comment".
class TServerLogPage {
 public:
  TServerLogPage();
  ~TServerLogPage();
  TServerLogPage(const TServerLogPage&) = delete;
  TServerLogPage& operator=(const TServerLogPage&) = delete;

  // The table the grid shows (made and opened on first use).
  TNORVEXTable& Table();

  // "Get Log From Server": the table emptied and filled with records 1 to the server's count. Raises the
  // server's errors.
  void GetLogFromServer(TNORVEXSession& remote);
  // Appends one record as a row (the log page's reading of it).
  void AppendRecord(const TLogRecord& record);

  // "Save Log to File" is enabled only while the table has rows.
  bool CanSave();
  // The saved file's bytes: one line per row in grid order, the seven columns "Time" to "Session" separated
  // by TAB, each line ended by CR LF, 8-bit Windows-1252 text. No comment column. A line break or TAB inside
  // a text is written as a blank, so that each row stays one line of seven columns.
  std::string SavedText();
  // Writes SavedText to the file; false with the system's text.
  bool SaveToFile(const std::string& fileName, std::string& error);

  // The proposed name: "ServerLog " + the time as "yyyy-mmdd hhnn" + ".txt".
  static std::string ProposedFileName(double now);
  // The folder the save dialog starts in: the program's folder when it may be written, else the user's
  // documents folder.
  static std::string ProposedFolder(const std::string& programFolder);

 private:
  std::unique_ptr<TNORVEXTable> FTable;
};

// "Clear the Server Log" through the server procedure "ClearLog". A refusal ("Result" false) shows the error
// message "ERROR: The server log could not be cleared."; any other error answers its text for the message
// line (empty when there is none).
std::string ClearServerLog(TNORVEXSession& suser);

}  // namespace norvex
