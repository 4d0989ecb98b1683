/*
 * Drives table maintenance through a cursor (emptying, optimizing and copying) on temporary
 * directories and in-memory databases, then judges the outcome twice: by reading records back and
 * by looking at raw bytes of the data file. FillPeople builds a table with gaps and returns the
 * surviving rows by record ID, and TOptimizeCase adds a snapshot of the files and stored hashes to
 * compare against. In records and raw slots alike the record ID starts at byte 5; in a slot the
 * MD5 hash takes bytes 9 to 24 and the hashed contents start at byte 25. Optimizing needs an
 * exclusive cursor whose table is closed, while copying and emptying work on an open one.
 */
#include "engine/cursor/table_maintenance.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/work_database.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_files.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetPerson;
using test::PutPerson;
using test::TBytes;
using test::TCursorEnvironment;
using test::TPerson;
using test::TRawDataFile;
using test::TTempDir;

// The digest comes from OpenSSL rather than from the engine, so comparing it with a stored hash
// does not rest on the engine's own MD5. An MD5 digest is 16 bytes, which is why the buffer can be
// sized beforehand.
std::vector<uint8_t> OpenSSLMD5(const uint8_t* data, size_t size) {
  std::vector<uint8_t> digest(16);
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// The table files of a directory: the lock file and the journals that tables keep between commits left out.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "norvex.lck" && e.path().extension() != ".njl")
      names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to be comparable with literal
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Clears the armed file faults when a test's scope ends, also when an ASSERT returns early or an
// exception passes through. The faults are not tied to an object, so one left armed could fire in
// a later test.
struct FaultGuard {
  ~FaultGuard() { OSClearFileFaults(); }
};

// The people table with seeded rows, some deleted so that free slots lie between them. Names repeat in other
// letter cases, so that the case-insensitive index orders equal keys by record ID.
std::map<int32_t, TPerson> FillPeople(TCursorEnvironment& env, const std::string& table, int rows, uint32_t seed) {
  env.CreateTable(table, test::PeopleStructure());
  TNORVEXCursor* cursor = env.NewCursor(table, true);
  cursor->OpenCursor();
  const char* names[] = {"alma", "Bruno", "ALMA", "cleo", "bruno", "Dora", "eli", "Cleo"};
  // The generator's sequence is fixed by the standard, so the same seed and row count give the
  // same rows on each run.
  std::mt19937 random(seed);
  std::vector<uint8_t> record(cursor->RecordSize());
  std::map<int32_t, TPerson> people;
  for (int i = 1; i <= rows; ++i) {
    // Braces evaluate from left to right, so the name draws its random number before the salary.
    // The first value is ten times the record ID (row 4 holds 40 and gets record ID 4), so a
    // mix-up of the two shows.
    TPerson p{i * 10, names[random() % 8], i % 2 == 0 ? "Sales" : "Ops", static_cast<int32_t>(random() % 5000), i};
    PutPerson(*cursor, record.data(), p);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
    people[i] = p;  // record IDs are given in order from 1
  }
  // Every third record goes (by ID), leaving free slots.
  cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  // The scan goes in physical slot order, so the deletions do not depend on an index.
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    const int32_t id = GetI32(record.data() + 5);
    // With 60 rows the IDs 3, 6 .. 60 go and 40 rows stay; with 12 rows 8 stay. The map drops the
    // same IDs, so it remains the exact expected contents.
    if (id % 3 == 0) {
      cursor->DeleteRecord(record.data(), false);
      people.erase(id);
    }
  }
  // The cursor is given up here, before callers read the raw files or ask for the table
  // exclusively.
  cursor->Free();
  return people;
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- Work database ----

TEST(WorkDatabase, FollowsTheTablesPlaceAndTheEngineSetting) {
  TCursorEnvironment env;
  TTempDir privateDir;
  env.Engine.Session.SetPrivateDirectory(privateDir.Path());
  {
    // The inner scope ends the work database's hold before the next case and before the use count
    // is checked.
    TNORVEXWorkDatabase work(*env.Database);
    EXPECT_EQ(work.Database().Directory(), AddBS(privateDir.Path()));
    EXPECT_FALSE(work.IsTableDatabase());
  }
  // The setting takes effect for work databases constructed from here on: the table's own database
  // then does the work, although the private directory is still set.
  env.Engine.Engine.FTempTablesInDatabase = true;
  {
    TNORVEXWorkDatabase work(*env.Database);
    EXPECT_TRUE(work.IsTableDatabase());
  }
  EXPECT_EQ(env.Database->UseCount(), 1) << "the table's database got its use back";
  TNORVEXDatabaseManager* memory = env.Engine.Session.OpenDatabase("Memory", "", {});
  {
    // The setting is still on, yet work for an in-memory database stays in memory under a
    // directory name of its own.
    TNORVEXWorkDatabase work(*memory);
    EXPECT_TRUE(work.Database().GetInMemory());
    EXPECT_EQ(work.Database().Directory(), "Temp/");
  }
  env.Engine.Session.CloseDatabase(memory, false);
}

// ---- Empty ----

TEST(TableMaintenance, EmptyTableKeepsStructureAndStopWordsAndRestartsCounters) {
  TCursorEnvironment env;
  TNORVEXTableStructure s = test::ContactsStructure();
  s.Fields[0].SubType = NORVEX_SUBTYPE_AUTOINC;
  s.TextStopWords = std::vector<std::string>{"ZEBRA", "QUAIL"};
  // Field 3, the BLOB written below, becomes the text index's key, so emptying has to deal with
  // BLOB and text index contents as well as records.
  s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = 3;
  env.CreateTable("contacts", s);
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int i = 0; i < 5; ++i) {
    cursor->InitRecord(record.data());
    cursor->PutField(2, record.data(), "someone", false, false);
    test::WriteBlobText(*cursor, record, 3, std::string(900, 'n'));
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  // Five records were appended, so counters that were not restarted would give the next one number
  // 6.
  cursor->EmptyTable();
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), NORVEX_EOF);
  // Reopening makes the checks below read what the files hold, not what the cursor kept from
  // before.
  cursor->CloseCursor(false);
  cursor->OpenCursor();
  const TNORVEXLocaleStringList& words = cursor->GetTextStopWords();
  // The words were given as ZEBRA, QUAIL but come back with QUAIL first. The count is asserted
  // because Get(0) needs an entry.
  ASSERT_EQ(words.Count(), 2);
  EXPECT_EQ(words.Get(0), "QUAIL");
  // No slots are in use at all, which tells an emptied table from one whose records were merely
  // deleted and left free slots.
  EXPECT_EQ(cursor->GetPhysicalRecordsUsed(), 0);
  cursor->InitRecord(record.data());
  cursor->PutField(2, record.data(), "again", false, false);
  cursor->AppendRecord(record.data(), false, true, false, false, false);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  int32_t id = 0;
  bool blank = true;
  cursor->GetField(1, record.data(), &id, blank);
  EXPECT_EQ(id, 1) << "auto-increment starts again";
  EXPECT_EQ(GetI32(record.data() + 5), 1) << "so do record IDs";
  cursor->Free();
}

// ---- Optimize ----

struct TOptimizeCase {
  TCursorEnvironment Env;
  TTempDir PrivateDir;
  std::map<int32_t, TPerson> People;
  TBytes OldData, OldIndex;
  std::map<int32_t, std::vector<uint8_t>> OldHashes;  // by record ID

  // Builds the table and takes the snapshot while no cursor is open. With zero rows the hash map
  // stays empty, since the slot loop does not run.
  explicit TOptimizeCase(int rows = 60) {
    Env.Engine.Session.SetPrivateDirectory(PrivateDir.Path());
    People = FillPeople(Env, "people", rows, 7);
    OldData = test::ReadBytes(Env.FilePath("people.dat"));
    OldIndex = test::ReadBytes(Env.FilePath("people.idx"));
    TRawDataFile raw(Env.FilePath("people.dat"));
    // Slots count from 1 and NextEnding is one past the last, so 60 slots give 61. Status 1 marks
    // a free slot, whose hash is of no interest.
    for (int32_t n = 1; n < raw.NextEnding; ++n)
      if (raw.Status(n) != 1) OldHashes[raw.ID(n)].assign(raw.Slot(n).begin() + 9, raw.Slot(n).begin() + 25);
  }
  // The cursor is not opened first: OptimizeTable opens the table itself and returns the number of
  // records it stored. Taking the index by value lets callers pass literals.
  int32_t Optimize(std::string index, bool suppressBackups) {
    TNORVEXCursor* cursor = Env.NewCursor("people", true);
    const int32_t count = cursor->OptimizeTable(index, suppressBackups, false);
    cursor->Free();
    return count;
  }
  // Besides equal bytes, the listings must show no backup, no half-moved new file and no temporary
  // table. It therefore suits only cases in which no earlier run left backups.
  void ExpectOldTableIntact() {
    EXPECT_EQ(test::ReadBytes(Env.FilePath("people.dat")), OldData);
    EXPECT_EQ(test::ReadBytes(Env.FilePath("people.idx")), OldIndex);
    EXPECT_EQ(FilesIn(Env.Dir.Path()), (std::vector<std::string>{"people.dat", "people.idx"}));
    EXPECT_EQ(FilesIn(PrivateDir.Path()), std::vector<std::string>{});
  }
};

TEST(TableMaintenance, OptimizeBySecondaryIndexStoresThatOrderWithoutFreeSlots) {
  TOptimizeCase c;
  // Without deleted rows there would be no free slots to remove and the test would prove nothing.
  ASSERT_LT(c.People.size(), 60u);
  // The index is called ByName; the lower-case spelling checks that the lookup ignores letter
  // case.
  EXPECT_EQ(c.Optimize("byname", false), static_cast<int32_t>(c.People.size()));

  // The slots hold the records in (upper-cased name, record ID) order, none free.
  std::vector<std::pair<std::string, int32_t>> expected;
  // Pairs compare by name first and then by ID: "alma" with ID 5 and "ALMA" with ID 2 both become
  // "ALMA", so ID 2 comes first.
  for (const auto& [id, p] : c.People) expected.emplace_back(Upper(p.Name), id);
  std::sort(expected.begin(), expected.end());
  TRawDataFile raw(c.Env.FilePath("people.dat"));
  EXPECT_EQ(raw.Head, 0);
  // 40 survivors must give a NextEnding of 41. This is asserted because the loop below uses the
  // slot number to index the expected list.
  ASSERT_EQ(raw.NextEnding - 1, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(raw.RecordCount, static_cast<int32_t>(expected.size()));
  for (int32_t n = 1; n < raw.NextEnding; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(raw.Status(n), 0);
    EXPECT_EQ(raw.ID(n), expected[static_cast<size_t>(n - 1)].second);
    const std::vector<uint8_t>& slot = raw.Slot(n);
    // Two separate checks: the hash came over unchanged from the old table, and it still is the
    // MD5 of the bytes from 25 on. The record ID lies before byte 25, so it does not enter the
    // hash.
    EXPECT_EQ(std::vector<uint8_t>(slot.begin() + 9, slot.begin() + 25), c.OldHashes[raw.ID(n)]);
    EXPECT_EQ(OpenSSLMD5(slot.data() + 25, slot.size() - 25), c.OldHashes[raw.ID(n)]);
  }
  // The backups are the old files as they were; the work directory is left empty.
  EXPECT_EQ(test::ReadBytes(c.Env.FilePath("people.dbk")), c.OldData);
  EXPECT_EQ(test::ReadBytes(c.Env.FilePath("people.ibk")), c.OldIndex);
  EXPECT_TRUE(FilesIn(c.PrivateDir.Path()).empty());

  // Every index finds every record; values unchanged.
  TNORVEXCursor* cursor = c.Env.NewCursor("people");
  cursor->OpenCursor();
  // Record 60 was deleted and 59 is the highest ID left, so the value must be carried over from
  // the old table; deriving it from the records would hand out 60 again.
  EXPECT_EQ(cursor->GetLastRecordID(), 60);
  std::vector<uint8_t> record(cursor->RecordSize());
  for (const char* index : {"", "ByID", "ByName", "ByDeptSalary"}) {
    SCOPED_TRACE(index);
    cursor->SetIndexName(index);
    cursor->SetToBegin();
    // Collecting into a map checks that each index reaches every record with its values, not the
    // order in which it does so.
    std::map<int32_t, TPerson> seen;
    while (cursor->GetNextRecord(record.data()) == 0) seen[GetI32(record.data() + 5)] = GetPerson(*cursor, record.data());
    EXPECT_EQ(seen, c.People);
  }
  cursor->Free();
}

TEST(TableMaintenance, OptimizeWithoutBackupsAndOfAnEmptyTable) {
  TOptimizeCase c(0);
  EXPECT_EQ(c.Optimize("", true), 0);
  EXPECT_EQ(FilesIn(c.Env.Dir.Path()), (std::vector<std::string>{"people.dat", "people.idx"}));
  // The same empty table again, now with backups, so both backup files appear although there was
  // no record to copy.
  EXPECT_EQ(c.Optimize("", false), 0);
  EXPECT_EQ(FilesIn(c.Env.Dir.Path()),
            (std::vector<std::string>{"people.dat", "people.dbk", "people.ibk", "people.idx"}));
  EXPECT_EQ(ErrorOf([&] { c.Optimize("NoSuchIndex", true); }), NORVEX_INVALIDINDEXNAME);
  EXPECT_TRUE(FilesIn(c.PrivateDir.Path()).empty()) << "a failed optimize deletes its temporary table";
}

// The data pointer is the vector registered with the callback; each reported percentage is
// appended to it.
void RecordProgress(void* data, uint16_t percent) { static_cast<std::vector<int>*>(data)->push_back(percent); }

TEST(TableMaintenance, OptimizeReportsProgressInTheSessionsSteps) {
  TOptimizeCase c(12);  // 8 records stay
  c.Env.Engine.Session.SetProgress(3);  // steps of 33
  std::vector<int> sent;
  TNORVEXCursor* cursor = c.Env.NewCursor("people", true);
  cursor->SetProgressCallback(&sent, RecordProgress);
  std::string index = "ByID";
  EXPECT_EQ(cursor->OptimizeTable(index, true, false), 8);
  EXPECT_TRUE(sent.empty()) << "not asked for";
  sent.clear();
  // Records 1 and 2 reach 13 and 25 percent, short of the first step of 33; records 4 and 5 reach
  // 50 and 63, short of the next. Only records 3 and 6 report before the end.
  EXPECT_EQ(cursor->OptimizeTable(index, true, true), 8);
  // 3/8 = 37.5 -> 38, 6/8 = 75, then 100 once.
  EXPECT_EQ(sent, (std::vector<int>{38, 75, 100}));
  cursor->Free();
}

TEST(TableMaintenance, AFailedMoveLeavesTheOldTable) {
  FaultGuard guard;
  TOptimizeCase c;
  // The second rename of a data file is the new table's move into place.
  OSArmFileFault(TOSFileFault::ffRename, ".dat", 2);
  // Backups are kept here, so the first rename had already taken people.dat to its backup name.
  // The check that follows proves it was renamed back.
  EXPECT_NE(ErrorOf([&] { c.Optimize("ByID", false); }), 0);
  c.ExpectOldTableIntact();
  // Across file systems, the copy of the new index file fails after the data file moved in.
  OSClearFileFaults();
  OSArmFileFault(TOSFileFault::ffCrossDevice, ".idx", 1);
  OSArmFileFault(TOSFileFault::ffWrite, "people.idx", 1);
  // By now the new data file is in place, so recovery has to delete it before the old one can
  // return. Backups are suppressed, so the old files come back from their unique backup names.
  EXPECT_NE(ErrorOf([&] { c.Optimize("ByID", true); }), 0);
  c.ExpectOldTableIntact();
  // Across file systems through copies, all the way.
  OSClearFileFaults();
  OSArmFileFault(TOSFileFault::ffCrossDevice, ".dat", 1);
  OSArmFileFault(TOSFileFault::ffCrossDevice, ".idx", 1);
  // The same route through copies without a write fault succeeds. The backup equal to OldData also
  // shows that the two failures before left the table's bytes alone.
  EXPECT_EQ(c.Optimize("ByID", false), static_cast<int32_t>(c.People.size()));
  EXPECT_EQ(test::ReadBytes(c.Env.FilePath("people.dbk")), c.OldData);
  TRawDataFile raw(c.Env.FilePath("people.dat"));
  EXPECT_EQ(raw.NextEnding - 1, static_cast<int32_t>(c.People.size()));
}

TEST(TableMaintenance, OptimizeThroughAPrivateDirectoryOnAnotherFileSystem) {
  // The keyword struct is required, because stat also names the function called on the next line.
  struct stat shm {};
  if (stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no /dev/shm to hold a private directory outside the tables' file system";
  // A writable array, since mkdtemp replaces the X characters in place; afterwards pattern holds
  // the directory's real path.
  char pattern[] = "/dev/shm/norvex_private_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  TOptimizeCase c;
  // Must follow the construction of c, whose constructor sets a private directory of its own.
  c.Env.Engine.Session.SetPrivateDirectory(pattern);
  EXPECT_EQ(c.Optimize("ByName", true), static_cast<int32_t>(c.People.size()));
  TRawDataFile raw(c.Env.FilePath("people.dat"));
  EXPECT_EQ(raw.NextEnding - 1, static_cast<int32_t>(c.People.size()));
  // A move between file systems is a copy followed by a deletion, so this checks that the sources
  // were deleted too.
  EXPECT_TRUE(FilesIn(pattern).empty());
  // No TTempDir owns this directory, so the test removes it itself.
  std::filesystem::remove_all(pattern);
}

TEST(TableMaintenance, ATableOpenInAnotherProcessIsNotOptimized) {
  TOptimizeCase c;
  test::TOtherProcess other("cursor_helper", "norvex_cursor_");
  ASSERT_EQ(other.Run("open " + c.Env.Dir.Path() + " people").Result, 1);
  std::string table;
  // Optimizing needs the table exclusively, which the other process's open prevents. ErrorOf also
  // hands back the table name that the error carries.
  EXPECT_EQ(ErrorOf([&] { c.Optimize("ByID", false); }, &table), NORVEX_OSEACCES);
  EXPECT_EQ(table, "people");
  c.ExpectOldTableIntact();
}

TEST(TableMaintenance, OptimizeKeepsBlobContents) {
  TCursorEnvironment env;
  TTempDir privateDir;
  env.Engine.Session.SetPrivateDirectory(privateDir.Path());
  env.CreateTable("docs", test::DocumentsStructure());
  TNORVEXCursor* cursor = env.NewCursor("docs", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  std::map<int32_t, std::pair<std::string, std::string>> texts;
  for (int32_t i = 1; i <= 12; ++i) {
    cursor->InitRecord(record.data());
    cursor->PutField(test::kDocID, record.data(), &i, false, false);
    // Length and letter both depend on i: record 1 gets 300 times 'b', record 12 gets 3600 times
    // 'm'. A BLOB attached to the wrong record is noticed.
    const std::string notes(static_cast<size_t>(i * 300), static_cast<char>('a' + i));
    // Records 4, 8 and 12 get no packed text; the field is then not written at all and has to stay
    // blank through the optimize.
    const std::string packed = i % 4 == 0 ? std::string() : std::string(static_cast<size_t>(i * 50), 'p');
    test::WriteBlobText(*cursor, record, test::kDocNotes, notes);
    if (!packed.empty()) test::WriteBlobText(*cursor, record, test::kDocPacked, packed);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
    texts[i] = {notes, packed};
  }
  // The table is closed first, because optimizing puts other files in its place.
  cursor->CloseCursor(false);
  std::string primary;
  EXPECT_EQ(cursor->OptimizeTable(primary, true, false), 12);
  cursor->OpenCursor();
  cursor->SetToBegin();
  int count = 0;
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t id = 0;
    bool blank = false;
    cursor->GetField(test::kDocID, record.data(), &id, blank);
    EXPECT_EQ(test::ReadBlobText(*cursor, record, test::kDocNotes), texts[id].first);
    // This call is made for the blank flag and is handed id as its buffer, so from here on the
    // lookups take the record ID from the record's bytes. Both numbers agree, since the rows were
    // appended in order from 1.
    cursor->GetField(test::kDocPacked, record.data(), &id, blank);
    EXPECT_EQ(blank, texts[GetI32(record.data() + 5)].second.empty());
    if (!blank) {
      EXPECT_EQ(test::ReadBlobText(*cursor, record, test::kDocPacked), texts[GetI32(record.data() + 5)].second);
    }
    ++count;
  }
  // Guards against a scan that ends early, in which the checks inside the loop would pass unseen.
  EXPECT_EQ(count, 12);
  cursor->Free();
}

TEST(TableMaintenance, InMemoryTablesAreOptimizedAndCopiedInMemory) {
  TCursorEnvironment env;
  TNORVEXDatabaseManager* memory = env.Engine.Session.OpenDatabase("Memory", "", {});
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*memory);
  cursor->SetTableName("people");
  cursor->SetExclusive(true);
  TNORVEXTableStructure s = test::PeopleStructure();
  // CreateTable leaves the cursor open, so the record size and appends work without a call of
  // OpenCursor.
  cursor->CreateTable(s, false, true);
  std::vector<uint8_t> record(cursor->RecordSize());
  std::map<int32_t, TPerson> people;
  for (int32_t i = 1; i <= 9; ++i) {
    // Names run against the IDs: record 1 is "n9" and record 9 is "n1". Optimizing by name thus
    // has to reverse the whole table while each record keeps its ID.
    people[i] = {i, "n" + std::to_string(10 - i), "D", i, i};
    PutPerson(*cursor, record.data(), people[i]);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  cursor->CloseCursor(false);
  std::string index = "ByName";
  // Backups are not suppressed in this call, so the missing people.dbk below comes from the table
  // being in memory.
  EXPECT_EQ(cursor->OptimizeTable(index, false, false), 9);
  EXPECT_FALSE(env.Engine.Engine.FileExists("people.dbk", true)) << "in memory nothing is kept";
  cursor->OpenCursor();
  // A name between backslashes picks an open database; it was opened as "Memory", so letter case
  // does not count.
  std::string database = "\\memory\\";
  std::string name = "again";
  cursor->CopyTable(database, name, true, false, true);
  cursor->Free();
  // The source's record buffer is used again for the copy, as both tables have the same structure
  // and so the same record size.
  TNORVEXCursor* copy = TNORVEXCursor::Create(*memory);
  copy->SetTableName("again");
  copy->OpenCursor();
  copy->SetIndexName("ByID");
  copy->SetToBegin();
  std::map<int32_t, TPerson> seen;
  while (copy->GetNextRecord(record.data()) == 0) seen[GetI32(record.data() + 5)] = GetPerson(*copy, record.data());
  EXPECT_EQ(seen, people);
  copy->Free();
  EXPECT_TRUE(FilesIn(env.Dir.Path()).empty());
  env.Engine.Session.CloseDatabase(memory, false);
}

// ---- Copy ----

TEST(TableMaintenance, CopyToAnotherDirectoryWithAndWithoutIndexesOrData) {
  TCursorEnvironment env;
  TTempDir target;
  const std::map<int32_t, TPerson> people = FillPeople(env, "people", 40, 3);
  const TBytes source = test::ReadBytes(env.FilePath("people.dat"));
  struct Case {
    bool Indexes, Data;
  };
  // Each case copies to the same name, so the second and third also check that an existing copy is
  // replaced: the last must end up with no records.
  for (const Case& k : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(std::to_string(k.Indexes) + std::to_string(k.Data));
    TNORVEXCursor* cursor = env.NewCursor("people");
    cursor->OpenCursor();
    // The target is given as a directory path here, not as the name of an open database.
    std::string database = target.Path() + "\\";
    std::string name = "copy.dat";
    cursor->CopyTable(database, name, k.Indexes, false, k.Data);
    // CopyTable writes the name back without its extension.
    EXPECT_EQ(name, "copy");
    cursor->Free();
    EXPECT_EQ(test::ReadBytes(env.FilePath("people.dat")), source) << "the source is only read";

    TNORVEXDatabaseManager* other = env.Engine.Session.OpenDatabase("Target", target.Path(), {});
    TNORVEXCursor* copy = TNORVEXCursor::Create(*other);
    copy->SetTableName("copy");
    copy->OpenCursor();
    EXPECT_EQ(copy->GetIndexCount(), k.Indexes ? 3 : 0);
    if (k.Indexes) {
      EXPECT_EQ(copy->GetIndexDefinition(2).IndexName, "ByName");
    }
    // Record 40 survives the deletions (40 is no multiple of 3). A copy without data starts its
    // record IDs afresh, hence 0.
    EXPECT_EQ(copy->GetLastRecordID(), k.Data ? 40 : 0);
    std::vector<uint8_t> record(copy->RecordSize());
    std::map<int32_t, TPerson> seen;
    copy->SetToBegin();
    while (copy->GetNextRecord(record.data()) == 0) seen[GetI32(record.data() + 5)] = GetPerson(*copy, record.data());
    const std::map<int32_t, TPerson> none;
    EXPECT_EQ(seen, k.Data ? people : none);
    copy->Free();
    env.Engine.Session.CloseDatabase(other, false);
    // Stored hashes: copied from a whole stored table, each still the MD5 of its slot.
    TRawDataFile raw(target / "copy.dat");
    // In the case without data there are no slots and this loop does nothing.
    for (int32_t n = 1; n < raw.NextEnding; ++n)
      EXPECT_EQ(OpenSSLMD5(raw.Slot(n).data() + 25, raw.Slot(n).size() - 25),
                std::vector<uint8_t>(raw.Slot(n).begin() + 9, raw.Slot(n).begin() + 25));
  }
}

TEST(TableMaintenance, CopyLeavesOutHiddenFieldsAndTheirIndexesAndHashesWhatItCopies) {
  TCursorEnvironment env;
  const std::map<int32_t, TPerson> people = FillPeople(env, "people", 20, 5);
  TNORVEXCursor* cursor = env.NewCursor("people");
  cursor->OpenCursor();
  std::vector<TNORVEXFieldDefinition> fields;
  for (int32_t p = 1; p <= cursor->FieldCount(); ++p) fields.push_back(cursor->GetFieldDefinition(p));
  // The vector counts from 0 and field positions from 1, so this is field 2. The mapping set next
  // makes the copy see it as hidden.
  fields[1].Hidden = true;  // Name
  cursor->SetFieldMapping(static_cast<uint16_t>(fields.size()), fields.data());
  std::string database;
  std::string name = "slim";
  cursor->CopyTable(database, name, true, false, true);
  cursor->Free();

  TNORVEXCursor* copy = env.NewCursor("slim");
  copy->OpenCursor();
  ASSERT_EQ(copy->FieldCount(), 4);
  EXPECT_EQ(copy->GetFieldDefinition(2).FieldName, "Dept");
  ASSERT_EQ(copy->GetIndexCount(), 2) << "the index on the hidden field is left out, the later one moves up";
  EXPECT_EQ(copy->GetIndexDefinition(1).IndexName, "ByID");
  EXPECT_EQ(copy->GetIndexDefinition(2).IndexName, "ByDeptSalary");
  // With field 2 gone, Dept moves from 3 to 2 and Salary from 4 to 3. The index keys must follow,
  // or they would name the wrong fields.
  EXPECT_EQ(copy->GetIndexDefinition(2).KeyFields[0], 2);
  EXPECT_EQ(copy->GetIndexDefinition(2).KeyFields[1], 3);
  std::vector<uint8_t> record(copy->RecordSize());
  copy->SetIndexName("ByDeptSalary");
  copy->SetToBegin();
  int count = 0;
  while (copy->GetNextRecord(record.data()) == 0) {
    // The copy keeps the record IDs, so they still lead to the source's rows; at() throws for an
    // ID that is not among them.
    const TPerson& p = people.at(GetI32(record.data() + 5));
    char dept[16] = {};
    int32_t salary = 0;
    bool blank = false;
    copy->GetField(2, record.data(), dept, blank);
    copy->GetField(3, record.data(), &salary, blank);
    EXPECT_EQ(dept, p.Dept);
    EXPECT_EQ(salary, p.Salary);
    ++count;
  }
  EXPECT_EQ(count, static_cast<int>(people.size()));
  copy->Free();
  TRawDataFile raw(env.FilePath("slim.dat"));
  // The slots lack the name, so the source's hashes would not fit them; each must be the MD5 of
  // the shorter contents.
  for (int32_t n = 1; n < raw.NextEnding; ++n)
    EXPECT_EQ(OpenSSLMD5(raw.Slot(n).data() + 25, raw.Slot(n).size() - 25),
              std::vector<uint8_t>(raw.Slot(n).begin() + 9, raw.Slot(n).begin() + 25));
}

TEST(TableMaintenance, CopyOntoItselfIsRefused) {
  TCursorEnvironment env;
  FillPeople(env, "people", 5, 1);
  const TBytes before = test::ReadBytes(env.FilePath("people.dat"));
  TNORVEXCursor* cursor = env.NewCursor("people");
  cursor->OpenCursor();
  std::string database;
  // Another letter case still names the same table, so the refusal cannot rest on a plain
  // comparison of the strings.
  std::string name = "PEOPLE";
  EXPECT_EQ(ErrorOf([&] { cursor->CopyTable(database, name, true, false, true); }), NORVEX_OSEACCES);
  cursor->Free();
  EXPECT_EQ(test::ReadBytes(env.FilePath("people.dat")), before);
}

// The server's catalogue and rights, as the server installs them.
struct TServerDoubles {
  // Path and Rights are the answers the callbacks give, and Asked logs the questions in order. The
  // callbacks are static and get the object through the data pointer they were registered with.
  std::string Path;
  uint32_t Rights = 0;
  std::vector<std::string> Asked;
  static bool GetPath(void* data, const std::string& name, std::string& path) {
    auto* self = static_cast<TServerDoubles*>(data);
    self->Asked.push_back("path " + name);
    path = self->Path;
    return true;
  }
  static bool GetRights(void* data, const std::string& name, uint32_t& rights) {
    auto* self = static_cast<TServerDoubles*>(data);
    self->Asked.push_back("rights " + name);
    rights = self->Rights;
    return true;
  }
  static bool CheckRights(void*, TNORVEXDatabaseManager* database, uint8_t right) {
    // The right is a bit number, not a mask: right 4 tests the value 16 in the rights held by the
    // database.
    if ((database->ServerRights() & (1u << right)) == 0) throw ENORVEXEngineError(NORVEX_NOTSUFFTABLERIGHTS);
    return true;
  }
};

TEST(TableMaintenance, CopyOnAServerUsesTheCatalogueAndNeedsTheCreateRight) {
  TCursorEnvironment env;
  TTempDir target;
  // The table is filled before the callbacks and the server flag are set, so creating it is not
  // subject to the rights under test.
  FillPeople(env, "people", 5, 1);
  TServerDoubles server;
  server.Path = target.Path();
  env.Engine.Session.SetGetPathCallback(&server, TServerDoubles::GetPath);
  env.Engine.Session.SetGetRightsCallback(&server, TServerDoubles::GetRights);
  env.Engine.Session.SetCheckRightsCallback(&server, TServerDoubles::CheckRights);
  env.Engine.Engine.FIsServer = true;
  TNORVEXCursor* cursor = env.NewCursor("people");
  cursor->OpenCursor();
  std::string database = "\\Archive\\";
  std::string name = "copy";
  // 0x1EF has bits 0 to 8 set except bit 4.
  server.Rights = 0x1EF;  // everything but create
  EXPECT_EQ(ErrorOf([&] { cursor->CopyTable(database, name, true, false, true); }), NORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(std::filesystem::exists(target / "copy.dat"));
  // Bit 4 alone is enough for the copy to go through.
  server.Rights = 1u << 4;
  cursor->CopyTable(database, name, true, false, true);
  EXPECT_TRUE(std::filesystem::exists(target / "copy.dat"));
  // Each attempt asks for the path and then the rights. The second one asks again, which is how
  // the changed rights take effect.
  EXPECT_EQ(server.Asked, (std::vector<std::string>{"path Archive", "rights Archive", "path Archive",
                                                    "rights Archive"}));
  cursor->Free();
  env.Engine.Engine.FIsServer = false;
}

}  // namespace
}  // namespace norvex
