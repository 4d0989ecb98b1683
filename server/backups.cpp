/*
 * Makes, lists, describes, restores and copies the backup archives of server databases, on a
 * schedule or on a remote caller's demand. The configuration gives a database's description and
 * folder, the description gives the application code, and the registry gives that application's
 * backup folder, where archives are named by database and local time. Engine work runs on a
 * session and a database component of the call's own, so that calls on different threads do not
 * share them. The remote handlers take their inputs out of the session's parameters first and then
 * clear the same set for the answer. An archive name from a caller must pass ArchivePath before it
 * is used.
 */
#include "server/backups.h"

#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/params.h"
#include "engine/components/session.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/os_system.h"
#include "platform/base/program_paths.h"
#include "server/app_registry.h"
#include "server/procedures.h"
#include "server/server_log.h"
#include "server/server_paths.h"

namespace norvex {

namespace {

// The limit holds per backup folder, and FindBackupDirectory ends that folder in the database's
// name, so each database has its own fifty.
constexpr size_t kArchivesKept = 50;
constexpr uint8_t kBackupCompression = 6;

// A database component of its own on a work session, over the folder, connected; freed (and disconnected)
// with this, before its session.
class TWorkDatabase {
 public:
  // Connects at once, so Open may raise from the constructor; the unique_ptr member then frees the
  // component. Declare the object after its TWorkSession: locals are destroyed in reverse order,
  // which frees the database while its session still exists.
  TWorkDatabase(TNORVEXSession& session, const std::string& name, const std::string& folder)
      : FDatabase(std::make_unique<TNORVEXDatabase>(&session)) {
    FDatabase->SetDatabaseName(name);
    FDatabase->SetDirectory(folder);
    FDatabase->Open();
  }
  TNORVEXDatabase* operator->() { return FDatabase.get(); }

 private:
  std::unique_ptr<TNORVEXDatabase> FDatabase;
};

// The server configuration's description and folder of the database (an unknown name raises 11294); the folder
// as this platform names it.
void ReadServerDatabase(TProcedureHost& host, const std::string& name, std::string& description,
                        std::string& folder) {
  host.Engine.GetServerDatabase(name, description, folder);
  // An empty folder is passed on unmapped, because the callers test for empty to tell that the
  // database has none.
  if (!folder.empty()) folder = MapDrivePath(folder);
}

// The text's lines, CR LF, LF or CR ended; empty lines left out.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    // CR and LF each end a line, so a CR LF pair ends one line and then an empty one, which is
    // dropped: "A\r\nB" gives "A" and "B".
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  // A path that is missing or cannot be examined counts as no directory. stat follows symbolic
  // links, so a link to a directory counts as one.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The archive of the database named as the caller sent it, in the database's backup folder; empty when either
// is unknown or the name is not a bare archive name.
std::string ArchivePath(const std::string& backupFolder, const std::string& archiveName) {
  // The name is checked before it is joined to the folder, so the result stays directly inside the
  // backup folder. Callers need to test just the one empty answer for both an unknown folder and a
  // refused name.
  if (backupFolder.empty() || !ArchiveFileName(archiveName)) return {};
  return backupFolder + "/" + archiveName;
}

}  // namespace

std::string ArchiveFileNameFor(const std::string& databaseName, double localDateTime) {
  using namespace std::chrono;
  // The whole part of the value counts days from 30 December 1899 and the fraction is the time of
  // day. 45292.5 is day 45292, 1 January 2024, with 43200 seconds, and gives " 2024-0101
  // 120000.dbz" after the database name.
  const double dayNumber = std::floor(localDateTime);
  int64_t seconds = std::llround((localDateTime - dayNumber) * 86400.0);
  int64_t days = static_cast<int64_t>(dayNumber);
  // Rounding can reach a full day: a fraction of 0.999999 is 86399.91 seconds and rounds to 86400.
  // Without the carry the time would read 240000 on the old date instead of 000000 on the next.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  const year_month_day date{sys_days{December / 30 / 1899} + std::chrono::days{days}};
  char text[32];
  std::snprintf(text, sizeof text, " %04d-%02u%02u %02d%02d%02d.dbz", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return databaseName + text;
}

void RemoveNumberedTableNames(std::vector<std::string>& tableNames) {
  // Walks from the back, so an erase does not move the entries still to be looked at.
  for (size_t i = tableNames.size(); i-- > 0;) {
    const std::string& name = tableNames[i];
    const size_t count = name.size() < 4 ? name.size() : 4;
    // A name goes when its first four characters are all digits, or all of them when it is
    // shorter: "2024Sales" and "12" are removed, "12ab" stays. An empty name has nothing to test
    // and stays.
    bool numbered = count > 0;
    for (size_t k = 0; k < count && numbered; ++k) numbered = name[k] >= '0' && name[k] <= '9';
    if (numbered) tableNames.erase(tableNames.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void PruneBackupArchives(const std::string& folder) {
  std::vector<std::string> names;
  OSListFiles(names, folder + "/*.dbz", true);
  // The listing sorts as file names compare, ignoring case: the first are the oldest of the folder.
  size_t first = 0;
  // With 53 archives the first three go. Name order equals age order because the date and time in
  // the names have a fixed width and run from year to second. The index moves on even when a
  // deletion fails, so the loop ends in any case.
  while (names.size() - first > kArchivesKept) {
    OSFileDelete(folder + "/" + names[first]);
    ++first;
  }
}

bool BackupServerDatabase(TProcedureHost& host, const std::string& databaseName, const std::string& sessionPrefix,
                          const std::string& descriptionPrefix, const TBackupCaller& caller) {
  std::string description;
  std::string folder;
  // An unknown database raises here, before a session is opened or a folder made; it does not come
  // back as false.
  ReadServerDatabase(host, databaseName, description, folder);
  TWorkSession session(sessionPrefix);
  const std::string backupFolder = FindBackupDirectory(host, databaseName, description, *session);
  // Logs the reason under the caller's address and user and gives the false that the function
  // returns, so a failing path can be one statement.
  const auto fail = [&](const std::string& text) {
    host.Log.WriteServerLogText(text, caller.Address, caller.User);
    return false;
  };
  if (folder.empty() || backupFolder.empty()) {
    // The two conditions are tested separately, so when both folders are missing the log gets both
    // reasons.
    if (folder.empty())
      fail("Backup Error for database \"" + databaseName +
           "\": The source data directory name is blank, no backup was made");
    if (backupFolder.empty())
      fail("Backup Error for database \"" + databaseName +
           "\": The backup directory name is blank, no backup was made");
    return false;
  }

  TWorkDatabase database(*session, sessionPrefix, folder);
  std::vector<std::string> tables;
  (*session).GetTableNames(database->DatabaseName(), tables);
  // The first backup of a database finds no folder yet, so it is made here, before the archive is
  // written into it.
  ForceDirectories(backupFolder);
  if (tables.empty())
    return fail("Backup Error: No files were found to backup for database \"" + databaseName + "\".");
  RemoveNumberedTableNames(tables);

  // The last message of this backup's own log: two backups at once each keep theirs.
  std::string lastLogMessage;
  // Backup reports a failure just as false; the reason arrives through this callback. Keeping the
  // latest message gives the log line below its text.
  database->SetOnBackupLog([&lastLogMessage](TNORVEXBaseObject*, const std::string& message) {
    lastLogMessage = message;
  });
  // A clock supplied by the host takes the place of the system's local time, so the archive's name
  // can be fixed from outside.
  const double now = host.Clock ? host.Clock() : LocalDateTimeNow();
  const std::string archive = backupFolder + "/" + ArchiveFileNameFor(databaseName, now);
  const bool written = database->Backup(archive, descriptionPrefix + databaseName, kBackupCompression, tables);
  if (!written) return fail("Backup Error for database \"" + databaseName + "\": " + lastLogMessage);
  // Older archives are pruned after a successful write and not before, so a failing backup costs
  // none of the existing ones.
  PruneBackupArchives(backupFolder);
  return true;
}

void ServerEngineServerScheduledEvent(TProcedureHost& host, const std::string& eventName, bool& completed) {
  const size_t colon = eventName.find(':');
  // A name without a colon, or with nothing before it, leaves completed as the caller set it.
  // "Backup:ZUL Data" splits into the kind "Backup" and the database "ZUL Data"; further colons
  // stay in the database name.
  if (colon == std::string::npos || colon == 0) return;
  if (eventName.compare(0, colon, "Backup") != 0) {
    // An event of another kind is reported as completed without any work.
    completed = true;
    return;
  }
  completed = BackupServerDatabase(host, eventName.substr(colon + 1), "DailyBackup", "Scheduled Backup for ",
                                   TBackupCaller{"", "Server"});
}

void DoBackup(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  const std::string dataName = params.ParamByName("DataName")->AsString();
  bool written = false;
  if (!dataName.empty()) {
    const TBackupCaller caller{serverSession->GetCurrentServerUserAddress(), serverSession->GetCurrentServerUser()};
    written = BackupServerDatabase(host, dataName, "DemandBackup", "Demand Backup for ", caller);
  }
  // Clears the inputs once they have been copied out; dataName is a string of its own, so it
  // outlives this. An empty name gives the answer false, while an unknown one raises before this
  // point and leaves the set untouched.
  params.Clear();
  params.CreateParam(ftBoolean, "Result")->SetAsBoolean(written);
}

void DoGetArchiveList(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  const std::string dataName = params.ParamByName("DataName")->AsString();
  std::string description;
  std::string folder;
  ReadServerDatabase(host, dataName, description, folder);
  const std::string backupFolder = FindBackupDirectory(host, dataName, description, *serverSession);
  std::vector<std::string> names;
  // Sorted ignoring case, as the listing gives them: the order the administrator shows.
  if (!backupFolder.empty() && IsDirectory(backupFolder)) OSListFiles(names, backupFolder + "/*.dbz", true);
  params.Clear();
  params.CreateParam(ftMemo, "Result")->SetAsString(JoinLines(names));
}

void DoArchiveInfo(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  // These defaults are the answer whenever a step below finds nothing to read: date 0, this text
  // and an empty list.
  double archiveDate = 0;
  std::string description = "Cannot retieve archive file list";
  std::vector<std::string> tables;
  const std::string dataName = params.ParamByName("DataName")->AsString();
  const std::string archiveName = params.ParamByName("ArchiveName")->AsString();
  if (!dataName.empty()) {
    TWorkSession session("BackupInfo");
    std::string databaseDescription;
    std::string folder;
    ReadServerDatabase(host, dataName, databaseDescription, folder);
    const std::string archive =
        ArchivePath(FindBackupDirectory(host, dataName, databaseDescription, *session), archiveName);
    if (!archive.empty() && !folder.empty()) {
      TWorkDatabase database(*session, "BackupInfo", folder);
      // BackupInfo fills separate variables that are taken over when it succeeds, so a failed read
      // cannot mix partial values into the default answer.
      std::string readDescription;
      double readDate = 0;
      std::vector<std::string> readTables;
      if (database->BackupInfo(archive, readDescription, readDate, readTables)) {
        description = readDescription;
        archiveDate = readDate;
        tables = readTables;
      }
    }
  }
  params.Clear();
  params.CreateParam(ftDateTime, "ArchiveDate")->SetAsDateTime(archiveDate);
  params.CreateParam(ftMemo, "Description")->SetAsString(description);
  params.CreateParam(ftMemo, "FileList")->SetAsString(JoinLines(tables));
}

void DoRestore(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  const std::string dataName = params.ParamByName("DataName")->AsString();
  const std::string fileName = params.ParamByName("FileName")->AsString();
  const std::vector<std::string> tables = Lines(params.ParamByName("RestoreFiles")->AsString());
  bool restored = false;
  // An empty list restores nothing and is not taken to mean the whole archive. One name that is
  // not a bare file name refuses the entire request, so there is no partial restore of the
  // remaining names.
  bool bareNames = !tables.empty();
  for (const std::string& table : tables) bareNames = bareNames && SafeFileName(table);
  if (!dataName.empty() && bareNames) {
    TWorkSession session("DemandRestore");
    std::string description;
    std::string folder;
    ReadServerDatabase(host, dataName, description, folder);
    const std::string archive = ArchivePath(FindBackupDirectory(host, dataName, description, *session), fileName);
    if (!folder.empty() && !archive.empty()) {
      TWorkDatabase database(*session, "DemandRestore", folder);
      restored = database->Restore(archive, tables);
      database->Close();
    }
  }
  params.Clear();
  params.CreateParam(ftBoolean, "Result")->SetAsBoolean(restored);
}

// Copies into a temporary file in the target folder and then renames it over the target, so a
// reader of the target name sees the old file or the complete new one. The thread's identifier in
// the temporary name keeps copies of the same archive on different threads apart.
bool CopyFileInto(const std::string& source, const std::string& folder, const std::string& name) {
  const std::string target = RemoveAllTrailingBS(folder) + "/" + name;
  // A dot name: listings of the folder leave it out while it is being filled.
  const std::string temporary = RemoveAllTrailingBS(folder) + "/." + name + "." + ThreadTag() + ".part";
  const int32_t in = OSFileOpen(source, true, false);
  if (in < 0) return false;
  bool copied = false;
  // The temporary file must be newly made by this call. If that fails, nothing is deleted, as the
  // file of that name may belong to someone else.
  if (OSFileCreateNew(temporary)) {
    const int32_t out = OSFileCreate(temporary);
    if (out >= 0) {
      copied = true;
      std::vector<uint8_t> block(1 << 16);
      for (;;) {
        // Zero means the end of the source and a negative count an error; both end the loop, but
        // an error also marks the copy as failed. A short write counts as failed too.
        const int32_t count = OSFileRead(in, block.data(), static_cast<int32_t>(block.size()));
        if (count < 0) copied = false;
        if (count <= 0) break;
        if (OSFileWrite(out, block.data(), count) != count) {
          copied = false;
          break;
        }
      }
      // Data is flushed and the file closed before the replacement below, so the target name is
      // not given to contents that have yet to be written.
      copied = copied && OSFileFlush(out);
      OSFileClose(out);
    }
    copied = copied && OSFileReplace(temporary, target);
    if (!copied) OSFileDelete(temporary);
  }
  OSFileClose(in);
  return copied;
}

void DoCDBurn(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  // This platform has no Windows version 6 application-data branch: the burn area is the setting's folder.
  const std::string target = GetSpecialFolderPath(CSIDL_CDBURN_AREA);
  // Without an absolute, existing burn folder the answer is false, whatever the caller sent.
  if (target.empty() || target[0] != '/' || !IsDirectory(target)) {
    params.Clear();
    params.CreateParam(ftBoolean, "Result")->SetAsBoolean(false);
    return;
  }
  const std::string dataName = params.ParamByName("DataName")->AsString();
  const std::string archiveName = params.ParamByName("ArchiveName")->AsString();
  params.Clear();
  if (dataName.empty()) return;
  bool copied = false;
  try {
    TWorkSession session("CDCopy");
    std::string description;
    std::string folder;
    ReadServerDatabase(host, dataName, description, folder);
    const std::string archive = ArchivePath(FindBackupDirectory(host, dataName, description, *session), archiveName);
    // archiveName also names the copy. It is usable for that because a name refused by ArchivePath
    // gives an empty archive, and the && then skips the copy.
    copied = !archive.empty() && CopyFileInto(archive, target, archiveName);
  } catch (const std::exception&) {
    copied = false;
  }
  params.CreateParam(ftBoolean, "Result")->SetAsBoolean(copied);
}

void DoCopyBackup(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  const std::string dataName = params.ParamByName("DataName")->AsString();
  const std::string archiveName = params.ParamByName("ArchiveName")->AsString();
  const std::string destText = params.ParamByName("DestFolder")->AsString();
  params.Clear();
  if (dataName.empty()) return;
  bool copied = false;
  try {
    // Mapping the destination stands inside the try, so an exception from it is answered false
    // like the others. The result must be an absolute path to a directory that exists; the handler
    // does not create one.
    const std::string destFolder = destText.empty() ? std::string() : MapDrivePath(destText);
    if (!destFolder.empty() && destFolder[0] == '/' && IsDirectory(destFolder)) {
      TWorkSession session("CDCopy");
      std::string description;
      std::string folder;
      ReadServerDatabase(host, dataName, description, folder);
      const std::string archive =
          ArchivePath(FindBackupDirectory(host, dataName, description, *session), archiveName);
      copied = !archive.empty() && CopyFileInto(archive, destFolder, archiveName);
    }
  } catch (const std::exception&) {
    copied = false;
  }
  params.CreateParam(ftBoolean, "Result")->SetAsBoolean(copied);
}

}  // namespace norvex
