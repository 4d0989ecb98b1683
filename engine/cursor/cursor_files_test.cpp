/*
 * Checks cursors against real files in a temporary environment: reading records by slot number,
 * and moving index and table files to backups and back. Each test builds its own environment and
 * tables, so none depends on another's files. The backup tests look at which files exist and, for
 * the index, at their sizes; they do not compare contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/database_manager_test_support.h"

namespace norvex {
namespace {

using test::TCursorEnvironment;

TEST(CursorFiles, RecordsKeepTheirSlotNumberAsOriginal) {
  TCursorEnvironment env;
  test::CreateStaffIn(*env.Database, "staff", false, 3);
  TNORVEXCursor* cursor = env.NewCursor("staff");
  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(cursor->GetLastRecordID(), 3);
  EXPECT_EQ(cursor->CreateRecord()->Buffer()[0], 0);
  TNORVEXRecord* record = nullptr;
  ASSERT_TRUE(cursor->GetRecord(2, 1, TNORVEXReadDirection::rdNone, record, true));
  EXPECT_EQ(record->GetOriginalNumber(), 2);
  // A field's flag byte comes before its data, so 31 is the first text byte of a field at offset
  // 30.
  EXPECT_STREQ(reinterpret_cast<const char*>(record->Buffer() + 31), "staff2");
  // The record obtained from GetRecord is handed back once the checks on it are done.
  cursor->PutRecord(record);
  // The cursor's answer on a miss is at least its read-ahead setting.
  cursor->SetReadAheadRecords(10);
  EXPECT_GE(cursor->GetNumReadAheadRecords(100, TNORVEXReadDirection::rdForward), 10);
}

TEST(CursorFiles, TheIndexBackupGoesToTheGivenDatabaseAndComesBack) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  test::TTempDir tempDir;
  TNORVEXDatabaseManager* temp = env.Engine.Session.OpenDatabase("Temp", tempDir.Path(), {});
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->OpenCursor();
  // Taken before the backup, as the reference for both the backup file and the restored index.
  const auto size = std::filesystem::file_size(env.FilePath("contacts.idx"));
  cursor->InternalBackupIndex(*temp);
  ASSERT_TRUE(std::filesystem::exists(tempDir / "contacts.ibk"));
  EXPECT_EQ(std::filesystem::file_size(tempDir / "contacts.ibk"), size);
  cursor->InternalRestoreIndex(*temp, false, true);
  // The restore uses the backup up: the file must be gone from the temporary directory, not merely
  // copied back.
  EXPECT_FALSE(std::filesystem::exists(tempDir / "contacts.ibk"));
  EXPECT_EQ(std::filesystem::file_size(env.FilePath("contacts.idx")), size);

  // A named backup, kept and moved beside the table.
  cursor->InternalBackupIndex(*temp, tempDir / "named.ibk");
  EXPECT_TRUE(std::filesystem::exists(tempDir / "named.ibk"));
  cursor->InternalRestoreIndex(*temp, true, true, tempDir / "named.ibk");
  EXPECT_FALSE(std::filesystem::exists(tempDir / "named.ibk"));
}

TEST(CursorFiles, TheTableBackupTakesTheBackupExtensionsAndRestoresUnderAName) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->InternalBackupTable();
  // The data file must be gone after the backup, which shows that it is moved and not copied.
  EXPECT_FALSE(std::filesystem::exists(env.FilePath("contacts.dat")));
  EXPECT_TRUE(std::filesystem::exists(env.FilePath("contacts.dbk")));
  EXPECT_TRUE(std::filesystem::exists(env.FilePath("contacts.ibk")));
  EXPECT_TRUE(std::filesystem::exists(env.FilePath("contacts.bbk")));

  // A second table is needed because the backup above has taken away the data file of the first.
  env.CreateTable("fresh");
  TNORVEXCursor* fresh = env.NewCursor("fresh", true);
  // The files of the cursor's own table are the source and the given name is the target: fresh.dat
  // ends up as restored.dat.
  fresh->InternalRestoreTable(*env.Database, "restored");
  EXPECT_TRUE(std::filesystem::exists(env.FilePath("restored.dat")));
  EXPECT_FALSE(std::filesystem::exists(env.FilePath("fresh.dat")));
}

}  // namespace
}  // namespace norvex
