#pragma once

#include <string>
#include <vector>

namespace norvex {

class TNORVEXSession;
struct TProcedureHost;

// Backups of server databases into archives (the engine's backup files, ".dbz") in the database's backup folder
// (FindBackupDirectory), at most 50 archives per folder.

// Who asked for a backup, for its log lines: the caller's address and user, or "" and "Server" for the schedule.
struct TBackupCaller {
  std::string Address;
  std::string User;
};

// The archive's file name for the database at the local date-time (days since 1899-12-30): the name, " ",
// the date as yyyy-mmdd, " ", the time as hhmmss and ".dbz".
std::string ArchiveFileNameFor(const std::string& databaseName, double localDateTime);

// Drops the names whose first four characters are decimal digits (a shorter name: all its characters),
// walking the list from its last entry to its first.
void RemoveNumberedTableNames(std::vector<std::string>& tableNames);

// Deletes the archives of the folder that sort first (letter case ignored) until 50 remain.
void PruneBackupArchives(const std::string& folder);

// Backs the database up into a new archive of its backup folder, through a session of its own named after the
// prefix and the thread ("DemandBackup", "DailyBackup"), with the description prefix + the name and compression 6,
// then prunes the folder. True when the archive was written; every failure is logged for the caller. An unknown
// database raises the engine's error.
bool BackupServerDatabase(TProcedureHost& host, const std::string& databaseName, const std::string& sessionPrefix,
                          const std::string& descriptionPrefix, const TBackupCaller& caller);

// The engine's scheduled-event handler: "Backup:" + database name backs the database up; another kind before
// the ":" is completed without work; a name without ":" or starting with it is not completed.
void ServerEngineServerScheduledEvent(TProcedureHost& host, const std::string& eventName, bool& completed);

// Procedure handlers.
void DoBackup(TProcedureHost& host, TNORVEXSession* serverSession);
void DoGetArchiveList(TProcedureHost& host, TNORVEXSession* serverSession);
void DoArchiveInfo(TProcedureHost& host, TNORVEXSession* serverSession);
void DoRestore(TProcedureHost& host, TNORVEXSession* serverSession);
void DoCDBurn(TProcedureHost& host, TNORVEXSession* serverSession);
void DoCopyBackup(TProcedureHost& host, TNORVEXSession* serverSession);

// Copies the file into the folder under the name, replacing a file of that name: through a new temporary file of
// the folder, renamed over the name when complete, so that the name never holds part of a copy. False when any
// step fails (the temporary file is removed).
bool CopyFileInto(const std::string& source, const std::string& folder, const std::string& name);

}  // namespace norvex
