/*
 * Runs the table manager against real files in a temporary directory and checks what reaches the
 * disk, what stays in memory and which locks are left. The fixture joins one engine, one database
 * manager and one lock manager over that directory, and NewTable hands out table managers bound to
 * them. A typical test creates the staff table, closes it, and then either opens it through a
 * second manager or compares raw file bytes, so that values cached by the first manager cannot
 * hide a fault. Damage is made by editing the bytes between two opens, and expected failures are
 * compared as engine error codes through ErrorOf.
 */
#include "engine/storage/table_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_test_support.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_manager_test_support.h"
#include "engine/storage/table_services_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;
using test::TTempDir;
using test::TTestDatabase;
using test::TTestEngine;

bool FileThere(const std::string& path) { return std::filesystem::exists(path); }

// GoogleTest builds a new fixture for each test, so files, session passwords and engine settings
// changed by one test do not reach the next.
class TableManagerTest : public ::testing::Test {
 protected:
  // The database and its lock manager refer to each other. Locks is built from Database, so the
  // link back can be set only here, once both exist; the lock manager is opened before a test
  // opens a shared table.
  TableManagerTest() {
    Database.LockManager = &Locks;
    Locks.Open();
  }

  // Only binds the manager to a database and a table name. Opening or creating the table is left
  // to the caller, who can first set flags such as temporary or exclusive.
  std::unique_ptr<TNORVEXTableManager> NewTable(TTestDatabase& database, const std::string& name = "staff") {
    auto table = std::make_unique<TNORVEXTableManager>(database);
    table->SetTableName(name);
    return table;
  }
  std::unique_ptr<TNORVEXTableManager> NewTable(const std::string& name = "staff") {
    return NewTable(Database, name);
  }
  // Creates the staff table and closes it.
  void CreateStaff(const test::TStaffOptions& options = {}) {
    auto table = NewTable();
    test::CreateStaffTable(*table, options);
    // The first flag is the freeIfTemporary one and the second asks for a system close, which
    // closes the files even under KeepTablesOpen. With both false this is an ordinary close.
    table->CloseTable(false, false);
  }
  std::string PathOf(const std::string& name) const { return Dir / name; }

  // Declaration order matters: Database needs Engine and the directory's path, and Locks needs
  // Database. Destruction runs in reverse, so the directory goes last, after the managers working
  // in it.
  TTempDir Dir;
  TTestEngine Engine;
  TTestDatabase Database{Engine, Dir.Path()};
  TNORVEXDatabaseLockManager Locks{Database};
};

TEST_F(TableManagerTest, ACreatedTableOpensWithWhatWasStored) {
  const TNORVEXIndexDefinition byName = test::KeyIndexDefinition("ByName", {2}, 22);
  test::TStaffOptions options;
  options.WithNotes = true;
  options.LastAutoIncID = -1;  // stored as 0
  options.Secondary = &byName;
  {
    // The inner block destroys this manager before the second one opens the table, so the values
    // checked further down must come from the files.
    auto table = NewTable();
    test::CreateStaffTable(*table, options);
    EXPECT_TRUE(table->IsOpen());
    EXPECT_EQ(table->UseCount(), 1);
    EXPECT_EQ(test::AppendStaff(*table, 7, "Ada"), 1);
    table->CloseTable(false, false);
    EXPECT_FALSE(table->IsOpen());
    EXPECT_FALSE(table->DataFile().IsOpen());
  }
  for (const char* name : {"staff.dat", "staff.idx", "staff.blb"}) EXPECT_TRUE(FileThere(PathOf(name))) << name;

  auto table = NewTable();
  table->OpenTable(false, true);
  EXPECT_FALSE(table->MissingIndex());
  EXPECT_EQ(table->GetLastAutoIncID(), 0);
  EXPECT_EQ(table->GetDescription(), "Staff list");
  EXPECT_EQ(table->GetUserMajorVersion(), 1);
  EXPECT_EQ(table->GetUserMinorVersion(), 2);
  EXPECT_EQ(table->GetFieldCount(), 3);
  EXPECT_EQ(table->GetBlobFieldCount(), 1);
  EXPECT_EQ(table->GetIndexPageSize(), 1024);
  EXPECT_EQ(table->GetBlobBlockSize(), 512);
  EXPECT_EQ(table->GetRecordCount(), 1);
  EXPECT_EQ(test::StaffName(*table, 1), "Ada");
  // The count covers secondary indexes alone. ByName makes it 1, although the record ID index in
  // slot 0 and the text index in its own slot exist too.
  EXPECT_EQ(table->GetIndexCount(), 1);
  // The index was created as ByName, so the lookup by name must ignore letter case.
  EXPECT_TRUE(table->IndexExists("byname"));
  EXPECT_TRUE(table->GetAutoPrimaryIndex());
  EXPECT_EQ(table->GetIndexDefinition(NORVEX_TEXT_INDEX_SLOT).IndexName, NORVEX_TEXT_INDEX_NAME);
  EXPECT_EQ(table->GetFieldDefinitionByNumber(2)->FieldName, "Name");
  EXPECT_GT(table->GetBlobFileSize(), 0);
  // The table is shared: its entry in the lock file orders it among a transaction's tables.
  ASSERT_TRUE(table->HasTableLockManager());
  EXPECT_EQ(table->TableID(), 1);
}

TEST_F(TableManagerTest, FileNamesFollowTheTableNameAndTheExtensions) {
  struct Case {
    const char* tableName;
    bool temporary;
    const char* data;
    const char* index;
  };
  // Set before the loop, because AssignTableParams builds the file names from the engine's
  // extensions: the temporary table work must become work.tdt and not work.dat.
  Engine.Engine.FDataTempExtension = ".tdt";
  Engine.Engine.FIndexTempExtension = ".tix";
  const Case cases[] = {
      {"staff", false, "staff.dat", "staff.idx"},
      {"staff.DAT", false, "staff.dat", "staff.idx"},  // a data extension is replaced, any other kept
      {"staff.txt", false, "staff.txt.dat", "staff.txt.idx"},
      {"work", true, "work.tdt", "work.tix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tableName);
    auto table = NewTable(c.tableName);
    table->SetTemporary(c.temporary);
    // Names and buffering flags are settled here without opening a file, so the cases need no
    // table on disk.
    table->AssignTableParams(true, true);
    EXPECT_EQ(table->DataFile().FileName(), PathOf(c.data));
    EXPECT_EQ(table->IndexFile().FileName(), PathOf(c.index));
    EXPECT_EQ(table->DataFile().Temporary(), c.temporary);
    EXPECT_TRUE(table->IndexFile().BufferAll());  // a result set's index on disk keeps every buffer
  }
  TTestDatabase memory(Engine, "");
  auto table = NewTable(memory);
  // Two things differ from the loop: the first argument is false and the database lives in memory.
  // The index file then no longer keeps every buffer.
  table->AssignTableParams(false, true);
  EXPECT_TRUE(table->DataFile().InMemory());
  EXPECT_FALSE(table->IndexFile().BufferAll());
}

TEST_F(TableManagerTest, ATableWithoutBlobFieldsHasNoBlobFile) {
  auto table = NewTable();
  test::CreateStaffTable(*table);
  EXPECT_FALSE(FileThere(PathOf("staff.blb")));
  EXPECT_EQ(table->GetBlobFileSize(), 0);
  EXPECT_EQ(table->GetLastBlobUpdateStamp(), 0);
  // The 0xAB filling makes a write visible: without a BLOB file GetBlobHeader must leave the
  // caller's 512 bytes untouched, not even zeroing them.
  std::vector<uint8_t> header(512, 0xAB);
  table->GetBlobHeader(header.data());
  EXPECT_EQ(header, std::vector<uint8_t>(512, 0xAB));
}

TEST_F(TableManagerTest, ADeletedIndexFileIsRebuiltWithTheRecordIDIndexOnly) {
  const TNORVEXIndexDefinition byName = test::KeyIndexDefinition("ByName", {2}, 22);
  test::TStaffOptions options;
  // ByName is there to be lost. Its definition goes with the index file, so the rebuild restores
  // the record ID index and the text index, and the secondary count drops from 1 to 0.
  options.Secondary = &byName;
  CreateStaff(options);
  std::filesystem::remove(PathOf("staff.idx"));

  auto table = NewTable();
  table->OpenTable(false, true);
  EXPECT_TRUE(table->MissingIndex());
  EXPECT_TRUE(FileThere(PathOf("staff.idx")));
  EXPECT_EQ(table->GetIndexCount(), 0);
  const TNORVEXIndexDefinition& primary = table->GetIndexDefinition(0);
  EXPECT_TRUE(primary.IndexName.empty());
  EXPECT_TRUE(primary.KeyUnique);
  EXPECT_EQ(primary.KeyFieldCount, 1);
  EXPECT_EQ(primary.KeyFields[0], NORVEX_RECORD_ID_FIELD);
  // A zero follows the last key field; here one field is used and the next entry is 0.
  EXPECT_EQ(primary.KeyFields[1], 0);
  EXPECT_EQ(primary.KeySize, 5);
  EXPECT_FALSE(primary.NoKeyStatistics);
  const TNORVEXIndexDefinition& text = table->GetIndexDefinition(NORVEX_TEXT_INDEX_SLOT);
  EXPECT_EQ(text.IndexName, "Sys Text");
  EXPECT_EQ(text.KeySize, 68);
  EXPECT_EQ(text.KeyCompressionType, 3);
  EXPECT_FALSE(text.KeyUnique);
  EXPECT_EQ(text.KeyFieldCount, 0);
  EXPECT_TRUE(text.NoKeyStatistics);
  table->CloseTable(false, false);
  // Closing clears the flag, so a caller who wants to know about a rebuild has to ask while the
  // table is open.
  EXPECT_FALSE(table->MissingIndex());

  // The rebuilt file is a good index file: the next open finds it.
  auto again = NewTable();
  again->OpenTable(false, true);
  EXPECT_FALSE(again->MissingIndex());
  EXPECT_EQ(again->GetIndexDefinition(NORVEX_TEXT_INDEX_SLOT).IndexName, "Sys Text");
}

TEST_F(TableManagerTest, AnUnreadableIndexFileIsRebuiltAndKeptAside) {
  CreateStaff();
  // Two rounds on the same table: the second cuts the index file rebuilt by the first. As
  // staff.idx.bad is then taken, the damaged file must go to staff.idx.bad2 and leave the earlier
  // copy in place.
  for (const char* aside : {"staff.idx.bad", "staff.idx.bad2"}) {
    SCOPED_TRACE(aside);
    TBytes bytes = test::ReadBytes(PathOf("staff.idx"));
    bytes.resize(100);  // a header cut short
    test::WriteBytes(PathOf("staff.idx"), bytes);
    auto table = NewTable();
    table->OpenTable(false, true);
    EXPECT_TRUE(table->MissingIndex());
    EXPECT_EQ(test::ReadBytes(PathOf(aside)), bytes);
    table->CloseTable(false, false);
  }
  EXPECT_TRUE(FileThere(PathOf("staff.idx.bad")));
}

TEST_F(TableManagerTest, AFailedOpenClosesWhatItOpened) {
  CreateStaff();
  TBytes index = test::ReadBytes(PathOf("staff.idx"));
  // The offset is 512 bytes of file header, 31 index definitions of 768 bytes and 61 bytes into
  // the next one: 512 + 23808 + 61 = 24381. The value 60 replaces the expected 68. Unlike the file
  // cut short in the test before, a file of full length with a wrong header is not rebuilt; the
  // open raises an error.
  test::Put(index, 512 + 31 * 768 + 61, 60, 2);  // the text index's key size: the header check refuses it
  test::WriteBytes(PathOf("staff.idx"), index);
  for (bool keepTablesOpen : {false, true}) {
    SCOPED_TRACE(keepTablesOpen);
    Database.KeepTablesOpen = keepTablesOpen;  // which keeps no half-opened table
    auto table = NewTable();
    EXPECT_EQ(ErrorOf([&] { table->OpenTable(false, true); }), NORVEX_HEADERCORRUPT);
    EXPECT_FALSE(table->IsOpen());
    EXPECT_EQ(table->UseCount(), 0);
    EXPECT_FALSE(table->DataFile().IsOpen());
    EXPECT_FALSE(table->IndexFile().IsOpen());
    // The table's lock manager outlives the failed open, but it must hold no lock, or other users
    // of the table would stay blocked.
    EXPECT_EQ(table->TableLockManager()->LockStates(), 0);
  }
}

TEST_F(TableManagerTest, AFailedCreateLeavesNoFile) {
  // The nameless index makes the create fail while notes are switched on, so data, index and BLOB
  // file all have to be absent afterwards.
  const TNORVEXIndexDefinition unnamed = test::KeyIndexDefinition("", {2}, 22);
  test::TStaffOptions options;
  options.WithNotes = true;
  options.Secondary = &unnamed;
  auto table = NewTable();
  EXPECT_EQ(ErrorOf([&] { test::CreateStaffTable(*table, options); }), NORVEX_INDEXNAMEREQUIRED);
  for (const char* name : {"staff.dat", "staff.idx", "staff.blb"}) EXPECT_FALSE(FileThere(PathOf(name))) << name;
  EXPECT_FALSE(table->IsOpen());
  EXPECT_EQ(table->UseCount(), 0);

  // More secondary indexes than a table can have.
  std::vector<TNORVEXIndexDefinition> many;
  for (int i = 0; i < 31; ++i) many.push_back(test::KeyIndexDefinition("I" + std::to_string(i), {2}, 22));
  TNORVEXDataHeaderValues header;
  header.IndexPageSize = 1024;
  header.BlobBlockSize = 512;
  const std::vector<TNORVEXFieldDefinition> fields = test::StaffTableFields(false);
  TNORVEXIndexDefinitions indexes{};
  // Slots 1 to 31 take many[0] to many[30], and slot 0, the record ID index's place, stays null.
  // The slots hold pointers into the vector, so it must be filled completely first; a later
  // push_back could move the definitions.
  for (size_t i = 1; i < 32; ++i) indexes[i] = &many[i - 1];
  EXPECT_EQ(ErrorOf([&] { table->CreateTable(header, 2, fields.data(), 40, indexes, true, false); }),
            NORVEX_INDEXLIMIT);
  EXPECT_FALSE(FileThere(PathOf("staff.dat")));

  // An encrypted table whose password the session refuses: 10498, and nothing is left either.
  options.Secondary = nullptr;
  // The nameless index has been taken out of the options, so its error cannot come before the
  // password's.
  options.Encrypted = true;
  options.Password = "";
  EXPECT_EQ(ErrorOf([&] { test::CreateStaffTable(*table, options); }), NORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(FileThere(PathOf("staff.dat")));
}

TEST_F(TableManagerTest, AnEncryptedTableOpensWithItsPasswordOnly) {
  test::TStaffOptions options;
  options.Encrypted = true;
  options.Password = "Secret";
  {
    auto table = NewTable();
    test::CreateStaffTable(*table, options);
    // Creating the table put its password into the session.
    EXPECT_EQ(Engine.Session.PasswordCount(), 1);
    test::AppendStaff(*table, 1, "Grace");
    table->CloseTable(false, false);
  }
  EXPECT_FALSE(test::ReadBytes(PathOf("staff.dat")).empty());
  // Without this the password left by the create would still open the table, and the refusal below
  // could not be seen.
  Engine.Session.DeleteAllPasswords();
  {
    auto table = NewTable();
    EXPECT_EQ(ErrorOf([&] { table->OpenTable(false, true); }), NORVEX_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(table->IsOpen());
  }
  // The wrong password is added first, so the open must go on to the next one in the session
  // instead of stopping at the first that does not fit.
  Engine.Session.AddPassword("secret");  // letter case matters
  Engine.Session.AddPassword("Secret");
  auto table = NewTable();
  table->OpenTable(false, true);
  EXPECT_TRUE(table->GetEncrypted());
  EXPECT_EQ(table->GetPassword(), "Secret");
  EXPECT_EQ(test::StaffName(*table, 1), "Grace");
}

TEST_F(TableManagerTest, RepairedHeadersAreWritten) {
  {
    auto table = NewTable();
    test::CreateStaffTable(*table);
    test::AppendStaff(*table, 1, "Ada");
    table->CloseTable(false, false);
  }
  TBytes data = test::ReadBytes(PathOf("staff.dat"));
  test::Put(data, 29, 4, 4);  // three slots counted, one there
  test::WriteBytes(PathOf("staff.dat"), data);
  TBytes index = test::ReadBytes(PathOf("staff.idx"));
  test::Put(index, 512 + 31 * 768 + 61, 60, 2);  // the text index's key size
  test::WriteBytes(PathOf("staff.idx"), index);
  EXPECT_EQ(ErrorOf([&] { NewTable()->OpenTable(false, true); }), NORVEX_HEADERCORRUPT);

  test::TTestCursor cursor;
  bool dataValid = true;
  bool indexValid = true;
  // The flags start at the opposite of the expected results, so RepairHeaders must set each of
  // them itself to pass.
  bool blobValid = false;
  auto table = NewTable();
  table->SetExclusive(true);
  // The second argument switches the header check: the shared open above passes true and is
  // refused, while false lets the damaged table open for repair.
  table->OpenTable(false, false);
  // With true as second argument the headers are only examined. Two problems are logged, one for
  // each damaged file, and the bytes on disk stay as they were. The call with false further down
  // writes the corrections.
  table->RepairHeaders(&cursor, true, dataValid, indexValid, blobValid);
  EXPECT_FALSE(dataValid);
  EXPECT_FALSE(indexValid);
  EXPECT_TRUE(blobValid);  // no BLOB fields
  EXPECT_EQ(cursor.Log.size(), 2u);
  EXPECT_EQ(test::ReadBytes(PathOf("staff.dat")), data);
  EXPECT_EQ(test::ReadBytes(PathOf("staff.idx")), index);
  table->RepairHeaders(&cursor, false, dataValid, indexValid, blobValid);
  // A flag tells what was found, so it stays false even though the header has just been repaired.
  EXPECT_FALSE(dataValid);
  table->CloseTable(false, false);

  auto again = NewTable();
  again->OpenTable(false, true);
  EXPECT_EQ(again->GetPhysicalRecordsUsed(), 1);
  EXPECT_EQ(again->GetIndexDefinition(NORVEX_TEXT_INDEX_SLOT).KeySize, NORVEX_TEXT_INDEX_KEY_SIZE);
  EXPECT_EQ(test::StaffName(*again, 1), "Ada");
}

TEST_F(TableManagerTest, KeepTablesOpenKeepsTheFilesButReleasesEveryLock) {
  CreateStaff();
  Database.KeepTablesOpen = true;
  auto table = NewTable();
  table->OpenTable(false, true);
  // A second open of the same manager only raises its use count, so two closes are needed before
  // the table counts as unused.
  table->OpenTable(false, true);
  EXPECT_EQ(table->UseCount(), 2);
  // The false result is no refusal, since the record is found locked further down. LockRecord also
  // leaves the table read lock it took, which the next line gives back.
  EXPECT_FALSE(table->LockRecord(3));
  table->ReadUnlockTable();
  EXPECT_TRUE(table->LockSemaphore(5));
  // The read lock, the record lock and the semaphore are deliberately left held, so that the last
  // close has to release them.
  EXPECT_FALSE(table->ReadLockTable());
  table->CloseTable(false, false);
  EXPECT_TRUE(table->RecordIsLocked(3));  // still used
  table->CloseTable(false, false);
  EXPECT_EQ(table->UseCount(), 0);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_TRUE(table->DataFile().IsOpen());
  EXPECT_TRUE(table->IndexFile().IsOpen());
  EXPECT_FALSE(table->RecordIsLocked(3));
  EXPECT_FALSE(table->SemaphoreIsLocked(5));
  EXPECT_EQ(table->TableLockManager()->LockStates(), 0);

  // Another database manager of this process finds every lock free.
  TTestDatabase other(Engine, Dir.Path());
  TNORVEXDatabaseLockManager otherLocks(other);
  other.LockManager = &otherLocks;
  otherLocks.Open();
  auto second = NewTable(other);
  second->OpenTable(false, true);
  // With no retries a lock still held by the first manager shows up at once instead of after
  // repeated attempts.
  Engine.Session.SetLockRetries(0);
  EXPECT_FALSE(second->LockRecord(3));
  second->ReadUnlockTable();
  EXPECT_TRUE(second->LockSemaphore(5));
  second->UnlockRecord(3);
  EXPECT_FALSE(second->LockTable());

  // The next open reopens nothing; a system close closes the files.
  const int32_t handle = table->DataFile().Handle();
  table->OpenTable(false, true);
  EXPECT_EQ(table->DataFile().Handle(), handle);
  table->CloseTable(false, false);
  // The use count is already 0 here and the files are open merely because of KeepTablesOpen; the
  // system close flag overrides that.
  table->CloseTable(false, true);
  EXPECT_FALSE(table->IsOpen());
  EXPECT_FALSE(table->DataFile().IsOpen());
}

TEST_F(TableManagerTest, ClosingAnExclusiveTemporaryTableWithFreeIfTemporaryWritesNothing) {
  for (bool freeIfTemporary : {true, false}) {
    SCOPED_TRACE(freeIfTemporary);
    auto table = NewTable("work");
    table->SetTemporary(true);
    test::TStaffOptions options;
    options.UseTemporaryFlag = false;  // files that outlive their close, to be looked at
    test::CreateStaffTable(*table, options);
    EXPECT_FALSE(table->HasTableLockManager());
    // Taken after the create and before the append, this is what the data file must still hold if
    // the close throws the new record away.
    const TBytes created = test::ReadBytes(PathOf("work.dat"));
    test::AppendStaff(*table, 1, "Ada");
    table->CloseTable(freeIfTemporary, false);
    // Both sides are truth values: with freeIfTemporary the file must equal the earlier copy, and
    // without it the appended record must have changed the file.
    EXPECT_EQ(test::ReadBytes(PathOf("work.dat")) == created, freeIfTemporary);
    // Both rounds use the name work, so the files must go before the next create.
    table->DeleteTable();
    EXPECT_FALSE(FileThere(PathOf("work.dat")));
  }
}

TEST_F(TableManagerTest, RenameMovesTheFilesAndReplacesBackups) {
  test::TStaffOptions options;
  options.WithNotes = true;
  CreateStaff(options);
  // A stale three-byte backup stands in the way, to show that the rename replaces it.
  test::WriteBytes(PathOf("staff.dbk"), {1, 2, 3});
  const TBytes data = test::ReadBytes(PathOf("staff.dat"));

  auto table = NewTable();
  // The last argument selects the backup extensions: staff.dat becomes staff.dbk, staff.idx
  // becomes staff.ibk and staff.blb becomes staff.bbk.
  table->RenameTable(Database, "staff", true);
  EXPECT_EQ(test::ReadBytes(PathOf("staff.dbk")), data);
  for (const char* name : {"staff.ibk", "staff.bbk"}) EXPECT_TRUE(FileThere(PathOf(name))) << name;
  for (const char* name : {"staff.dat", "staff.idx", "staff.blb"}) EXPECT_FALSE(FileThere(PathOf(name))) << name;

  // Into another directory under a name given with directory and data extension; the index file is missing
  // and skipped.
  TTempDir otherDir;
  TTestDatabase other(Engine, otherDir.Path());
  test::WriteBytes(PathOf("crew.dat"), data);
  auto crew = NewTable("crew");
  // The target directory comes from the other database: /elsewhere is dropped, and the .dat of the
  // given name is not doubled.
  crew->RenameTable(other, "/elsewhere/people.dat", false);
  EXPECT_EQ(test::ReadBytes(otherDir / "people.dat"), data);
  EXPECT_FALSE(FileThere(otherDir / "people.idx"));
  EXPECT_FALSE(FileThere(PathOf("crew.dat")));
}

TEST_F(TableManagerTest, DeleteReportsAMissingFile) {
  CreateStaff();
  auto table = NewTable();
  table->DeleteTable();
  EXPECT_FALSE(FileThere(PathOf("staff.dat")));
  EXPECT_FALSE(FileThere(PathOf("staff.idx")));
  // The first delete removed the files, so the second raises the system's no-such-file error. A
  // rename, by contrast, passes over an absent index file.
  EXPECT_EQ(ErrorOf([&] { table->DeleteTable(); }), NORVEX_OSENOENT);
}

TEST_F(TableManagerTest, AnIndexBackupRestoresTheIndexFile) {
  CreateStaff();
  auto table = NewTable();
  table->OpenTable(false, true);
  const TBytes before = test::ReadBytes(PathOf("staff.idx"));
  table->InternalBackupIndex(Database);
  EXPECT_EQ(test::ReadBytes(PathOf("staff.ibk")), before);

  table->AddSecondaryIndex(test::KeyIndexDefinition("ByName", {2}, 22));
  // The new index has to be written out before the comparison, which reads the file and not the
  // manager's buffers.
  table->FlushBuffers(false, false, false, false, false);
  EXPECT_NE(test::ReadBytes(PathOf("staff.idx")), before);
  table->InternalRestoreIndex(Database, false, true);
  EXPECT_EQ(test::ReadBytes(PathOf("staff.idx")), before);
  EXPECT_FALSE(FileThere(PathOf("staff.ibk")));

  // A backup in another database, under a name of the caller's, moves into the table's own directory.
  TTempDir tempDir;
  TTestDatabase temp(Engine, tempDir.Path());
  table->InternalBackupIndex(temp, tempDir / "saved.ibk");
  EXPECT_EQ(test::ReadBytes(tempDir / "saved.ibk"), before);
  // With the two flags swapped, the saved copy ends up under the table's backup name, staff.ibk,
  // and disappears from the other directory.
  table->InternalRestoreIndex(temp, true, false, tempDir / "saved.ibk");
  EXPECT_FALSE(FileThere(tempDir / "saved.ibk"));
  EXPECT_EQ(test::ReadBytes(PathOf("staff.ibk")), before);
}

TEST_F(TableManagerTest, TablesOrderByTheirLockFileIDs) {
  CreateStaff();
  test::CreateStaffTable(*NewTable("crew"));
  auto staff = NewTable();
  // staff is opened before crew, so the lock file's order is the reverse of the alphabetical one,
  // and comparing by name would give the opposite results below.
  staff->OpenTable(false, true);
  auto crew = NewTable("crew");
  crew->OpenTable(false, true);
  auto work = NewTable("work");
  test::CreateStaffTable(*work);
  EXPECT_EQ(CompareTableIDs(*crew, *staff), 1);  // staff was listed first
  EXPECT_EQ(CompareTableIDs(*staff, *crew), -1);
  // work has just been created and not opened shared like the other two; it sorts before a table
  // opened that way.
  EXPECT_EQ(CompareTableIDs(*work, *staff), -1);
  EXPECT_EQ(CompareTableIDs(*work, *work), 0);
}

TEST_F(TableManagerTest, FreeStandingBuffers) {
  auto table = NewTable();
  test::CreateStaffTable(*table);
  // The caller owns the record and the page made here. They take their sizes from the open table
  // but do not enter its files' buffers, so both buffer counts stay 0.
  std::unique_ptr<TNORVEXRecord> record = table->CreateRecord();
  EXPECT_EQ(record->Size(), table->GetRecordBufferSize());
  EXPECT_EQ(record->Buffer()[25], 0);
  std::unique_ptr<TNORVEXPage> page = table->CreatePage(NORVEX_TEXT_INDEX_SLOT);
  EXPECT_EQ(page->KeySize(), NORVEX_TEXT_INDEX_KEY_SIZE);
  EXPECT_EQ(page->GetNumberOfKeys(), 0);
  EXPECT_EQ(table->IndexFile().BufferCount(), 0);
  EXPECT_EQ(table->DataFile().BufferCount(), 0);
}

}  // namespace
}  // namespace norvex
