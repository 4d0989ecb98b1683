/*
 * Saves the tables of a data folder in a time-stamped archive before a conversion changes them.
 * BackupBeforeConversion announces the start, checks the folder and the data name, leaves the
 * engine work to WriteBackup inside a try block and announces the end with the result and any
 * error text. Progress so hears of a start and an end even when the arguments are refused and no
 * backup is attempted.
 */
#include "maintenance/schema/conversion_backup.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/file_names.h"

namespace norvex {

namespace {

const char* const kBackupFolder = "c:\\Corvessa\\Backup";
const char* const kBackupSession = "ConvertBackup";

// The data name becomes the start of a file name in the backup folder: it must not reach another folder.
bool IsArchiveBaseName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Plain char may be signed: the byte 0xC3 of an accented UTF-8 letter would then be -61, count
    // as below 0x20 and get the name refused.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// " yyyy-mmdd hhmmss" of a local date-time.
std::string ArchiveTimeText(double now) {
  const TNORVEXDateTime moment = FloatToDateTime(now);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(moment.Date, year, month, day);
  DecodeTime(moment.Time, hour, minute, second, msec);
  char text[32];
  // 3 February 2024, 14:05:09 gives " 2024-0203 140509"; the zero padding makes names of one data
  // name sort by time.
  std::snprintf(text, sizeof(text), " %04d-%02d%02d %02d%02d%02d", year, month, day, hour, minute, second);
  return text;
}

bool WriteBackup(const std::string& dataName, const std::string& folder, ISchemaClock& clock) {
  // The database goes before its session on every path.
  auto session = std::make_unique<TNORVEXSession>(nullptr);
  session->SetSessionName(kBackupSession);
  auto database = std::make_unique<TNORVEXDatabase>(nullptr);
  database->SetSessionName(kBackupSession);
  database->SetDatabaseName(kBackupSession);
  database->SetDirectory(folder);
  database->Open();

  std::vector<std::string> tables;
  session->GetTableNames(kBackupSession, tables);
  const std::string backupFolder = MapDrivePath(kBackupFolder);
  std::filesystem::create_directories(backupFolder);
  if (tables.empty()) return false;

  const std::string archive = backupFolder + "/" + dataName + ArchiveTimeText(clock.Now()) + ".dbz";
  const bool written = database->Backup(archive, "Conversion Backup for " + dataName, 6, tables);
  database->Close();
  return written;
}

}  // namespace

bool BackupBeforeConversion(const std::string& dataName, const std::string& folder, ISchemaProgress& progress,
                            ISchemaClock& clock) {
  progress.BackupStarted();
  bool written = false;
  std::string error;
  // Refused arguments leave the error text empty, so the end is reported as false with "", while
  // an exception brings its own message.
  if (!folder.empty() && IsArchiveBaseName(dataName)) {
    // Whatever stops the backup only costs the backup.
    try {
      written = WriteBackup(dataName, folder, clock);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  progress.BackupEnded(written, error);
  return written;
}

}  // namespace norvex
