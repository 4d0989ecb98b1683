// Backup files, read back by a reader written here from the file layout, and restores.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::CreateStaffIn;
using test::TNames;
using test::ReadBytes;
using test::TBytes;
using test::TTempDir;
using test::TTestEngine;
using test::WriteBytes;

// MD5("NORVEX_COMP"), from Python's hashlib.
constexpr uint8_t kCompDigest[16] = {0x62, 0x85, 0x5c, 0x54, 0x47, 0x1c, 0x3e, 0xbe,
                                     0xa3, 0x64, 0x4d, 0xc0, 0x22, 0x6c, 0x30, 0x34};

// A reader of backup files, from the layout alone.
class TReader {
 public:
  explicit TReader(TBytes bytes) : FBytes(std::move(bytes)) {}
  bool AtEnd() const { return FPos == FBytes.size(); }
  // The bounds check comes before FPos moves, and a short file throws. A layout that differs from
  // what a test expects therefore stops the test instead of reading beyond the buffer.
  TBytes Take(size_t n) {
    if (FPos + n > FBytes.size()) throw std::runtime_error("past the end");
    TBytes b(FBytes.begin() + static_cast<long>(FPos), FBytes.begin() + static_cast<long>(FPos + n));
    FPos += n;
    return b;
  }
  // Numbers are stored lowest byte first, so the loop starts at the last byte and shifts
  // downwards. With width 2, the bytes 04 01 give 1 first and then 1 * 256 + 4 = 260.
  uint64_t Number(int width) {
    const TBytes b = Take(static_cast<size_t>(width));
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[static_cast<size_t>(i)];
    return v;
  }
  // The eight bytes are the bit pattern of the double, so they are copied over and not converted
  // as a number.
  double Double() {
    const uint64_t v = Number(8);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  // One length byte comes before the characters, which limits a string to 255 of them.
  std::string String() {
    const size_t n = Take(1)[0];
    const TBytes b = Take(n);
    return std::string(b.begin(), b.end());
  }
  // A copy stream of a file of size bytes: the file's bytes, inflated by stock zlib when compressed.
  TBytes Stream(uint64_t size, int level) {
    // At level 0 the bytes stand bare: no digest, level byte or chunk lengths surround them.
    if (level == 0) return Take(size);
    const TBytes digest = Take(16);
    EXPECT_EQ(0, std::memcmp(digest.data(), kCompDigest, 16));
    EXPECT_EQ(Take(1)[0], level);
    TBytes out;
    // No chunk count is stored. The loop ends when the inflated bytes reach the file size that the
    // caller read earlier, so an empty file has no chunks at all.
    while (out.size() < size) {
      const uint32_t n = static_cast<uint32_t>(Number(4));
      const TBytes chunk = Take(n);
      // A chunk may inflate to 65536 bytes at most. uncompress takes the room from length and puts
      // the real output size back there, and a larger chunk would fail the Z_OK check.
      TBytes block(65536);
      uLongf length = block.size();
      EXPECT_EQ(uncompress(block.data(), &length, chunk.data(), chunk.size()), Z_OK);
      out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(length));
    }
    return out;
  }

 private:
  TBytes FBytes;
  size_t FPos = 0;
};

// Every file of a directory with its bytes, but the lock file and the journals that tables keep between commits.
std::map<std::string, TBytes> Snapshot(const TTempDir& dir) {
  // Keys are bare file names, so comparing two snapshots finds added or missing files as well as
  // changed bytes.
  std::map<std::string, TBytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().filename() != "norvex.lck" && entry.path().extension() != ".njl")
      files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  return files;
}

// The log lines, the dates after " at " masked.
struct TLog {
  std::vector<std::string> Lines;
  // The function is static so that it can serve as a callback; data carries the TLog that collects
  // the lines.
  static bool Add(void* data, const std::string& line) {
    std::string masked = line;
    const size_t at = masked.find(" at ");
    // Only lines that also contain " database " are cut, because those end in a date. "Backup of
    // database D started at 10:15" becomes "Backup of database D started at *", which can be
    // compared exactly.
    if (at != std::string::npos && masked.find(" database ") != std::string::npos) masked = masked.substr(0, at) + " at *";
    static_cast<TLog*>(data)->Lines.push_back(masked);
    return true;
  }
};

// Each test starts with two tables: notes, which has a BLOB file and 40 records, and plain, which
// has no BLOB file and 300 records. Both kinds of table section in a backup are covered this way.
class BackupTest : public ::testing::Test {
 public:
  void SetUp() override {
    Engine.SetTimeouts(2);
    Database = Engine.Session.OpenDatabase("Test", Dir.Path(), {});
    CreateStaffIn(*Database, "notes", true, 40);
    CreateStaffIn(*Database, "plain", false, 300);
    Database->SetLogCallback(&Log, &TLog::Add);
  }
  // Backups live in a directory of their own, so a snapshot of the database directory is not
  // affected by them.
  std::string BackupName() const { return Backups / "monthly.dbz"; }
  // Appends records to both tables, so that their files differ from a backup taken before.
  void Change() {
    for (const char* name : {"notes", "plain"}) {
      TNORVEXTableManager* table = Database->OpenTable(name, name, {});
      table->WriteLockTable();
      for (int i = 0; i < 5; ++i) test::AppendStaff(*table, 900 + i, "later");
      // The flush comes before the unlock and the close, because the tests compare the files on
      // disk and the new records have to be there by then.
      table->FlushBuffers(false, false, false, false, false);
      table->WriteUnlockTable();
      Database->CloseTable(table, {});
    }
  }

  // Members are destroyed in reverse order, so the engine goes before the two directories that
  // hold its files.
  TTempDir Dir;
  TTempDir Backups;
  TTestEngine Engine;
  TNORVEXDatabaseManager* Database = nullptr;
  TLog Log;
};

TEST_F(BackupTest, TheFileHoldsTheHeaderThenEachTablesFilesAtLevels0And6) {
  for (const int level : {0, 6}) {
    SCOPED_TRACE(level);
    const double before = LocalDateTimeNow();
    // The second table is given with its extension, yet the header read below must list it as
    // plain. Level 6 runs second under the same name, so Backup also has to replace an existing
    // file.
    ASSERT_TRUE(Database->Backup(BackupName(), "Monthly", static_cast<uint8_t>(level), (TNames{"notes", "plain.dat"}),
                                 false, false));
    TReader r(ReadBytes(BackupName()));
    const TBytes digest = r.Take(16);
    EXPECT_EQ(0, std::memcmp(digest.data(), Engine.Engine.SignatureDigest().v, 16));
    EXPECT_EQ(r.Number(8), 44500u);
    const double date = r.Double();
    // One second is 1/86400 of a day. The stored date may lie that far outside the two clock
    // readings, which leaves room for rounding.
    EXPECT_GE(date, before - 1.0 / 86400);
    EXPECT_LE(date, LocalDateTimeNow() + 1.0 / 86400);
    EXPECT_EQ(r.String(), "Monthly");
    ASSERT_EQ(r.Number(4), 2u);
    EXPECT_EQ(r.String(), "notes");
    EXPECT_EQ(r.String(), "plain");
    struct Section {
      const char* table;
      bool blobs;
    };
    // Sections follow in the order of the header's table list. Each has the data file's name, a
    // four-byte BLOB flag, and then a size and a stream for each file.
    for (const Section s : {Section{"notes", true}, Section{"plain", false}}) {
      SCOPED_TRACE(s.table);
      const std::string root = s.table;
      EXPECT_EQ(r.String(), root + ".dat");
      EXPECT_EQ(r.Number(4), s.blobs ? 1u : 0u);
      for (const char* extension : {".dat", ".idx", ".blb"}) {
        // The BLOB file comes last, so leaving the loop here skips nothing else.
        if (std::string(extension) == ".blb" && !s.blobs) break;
        // The data file's name was already read ahead of the BLOB flag; only the later files have
        // their name directly before their size.
        if (std::string(extension) != ".dat") {
          EXPECT_EQ(r.String(), root + extension);
        }
        const TBytes file = ReadBytes(Dir / (root + extension));
        // The stored size is that of the original file at both levels, and the reader needs it to
        // know when a compressed stream ends.
        EXPECT_EQ(r.Number(8), file.size());
        EXPECT_EQ(r.Stream(file.size(), level), file);
      }
    }
    // Nothing may follow the last stream, so bytes that the layout does not account for fail here.
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST_F(BackupTest, TheLogLinesOfABackupAndARestore) {
  // Sizes are read when the expected lines are built, so the second list uses the sizes of the
  // files just restored.
  const auto size = [&](const char* name) { return std::to_string(ReadBytes(Dir / name).size()); };
  const std::string d = Dir.Path();
  std::vector<std::string> steps;
  // Each report is kept as one string, such as "notes (data) 0", so order, part and percentage are
  // checked together.
  Database->SetSteppedProgressCallback(&steps, [](void* data, const std::string& step, uint16_t percent) {
    static_cast<std::vector<std::string>*>(data)->push_back(step + " " + std::to_string(percent));
    return true;
  });
  ASSERT_TRUE(Database->Backup(BackupName(), "x", 0, (TNames{"notes", "plain"}), false, false));
  // The wording is compared exactly: a backup logs "(index)", while the restore log and the
  // progress steps say "(indexes)".
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{
                           "Backup of database " + d + " started at *",
                           "Backup file " + BackupName() + " created",
                           "Starting backup of table notes",
                           "Backing up table notes (data) " + size("notes.dat") + " bytes",
                           "Backing up table notes (index) " + size("notes.idx") + " bytes",
                           "Backing up table notes (BLOBs) " + size("notes.blb") + " bytes",
                           "Backup of table notes completed",
                           "Starting backup of table plain",
                           "Backing up table plain (data) " + size("plain.dat") + " bytes",
                           "Backing up table plain (index) " + size("plain.idx") + " bytes",
                           "Backup of table plain completed",
                           "Backup of database " + d + " completed at *",
                       }));
  // Each copy reports 0 per cent first and 100 last, named by its table and part.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "notes (data) 0");
  EXPECT_EQ(steps.back(), "plain (indexes) 100");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "notes (BLOBs) 100"), steps.end());
  // Both callbacks stay installed and keep appending, so the lists are emptied before the restore.
  Log.Lines.clear();
  steps.clear();
  ASSERT_TRUE(Database->Restore(BackupName(), (TNames{"plain"}), false, false));
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{
                           "Restore of database " + d + " started at *",
                           "Backup file " + BackupName() + " read",
                           "Starting restore of table plain",
                           "Restoring table plain (data) " + size("plain.dat") + " bytes",
                           "Restoring table plain (indexes) " + size("plain.idx") + " bytes",
                           "Restore of table plain completed",
                           "Restore of database " + d + " completed at *",
                       }));
  // Progress names the table's final files, not the temporary ones the streams go through.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "plain (data) 0");
  EXPECT_EQ(steps.back(), "plain (indexes) 100");
}

TEST_F(BackupTest, BackupInfoReadsTheHeaderAndRefusesForeignFiles) {
  ASSERT_TRUE(Database->Backup(BackupName(), "Monthly", 6, (TNames{"notes", "plain"}), false, false));
  std::string description = "unchanged";
  double date = -1;
  TNORVEXStringList tables;
  ASSERT_TRUE(Database->BackupInfo(BackupName(), description, date, tables));
  EXPECT_EQ(description, "Monthly");
  EXPECT_NEAR(date, LocalDateTimeNow(), 1.0 / 24);
  ASSERT_EQ(tables.Count(), 2);
  EXPECT_EQ(tables.Get(0), "notes");
  EXPECT_EQ(tables.Get(1), "plain");

  // An engine with another signature still reads a file under the default signature's digest.
  {
    // The signature is changed between Reset and Initialize, so the second engine starts up with
    // its own digest.
    TTestEngine other;
    other.Engine.Reset();
    other.Engine.SetSignature("SOMEOTHERS");
    other.Engine.Initialize("norvex.lck");
    TNORVEXDatabaseManager* database = other.Session.OpenDatabase("Other", Backups.Path(), {});
    TNORVEXStringList names;
    EXPECT_TRUE(database->BackupInfo(BackupName(), description, date, names));
    EXPECT_EQ(names.Count(), 2);
  }

  // Only the leading 16 bytes, the signature digest, are replaced. The rest remains a valid
  // backup, so a refusal can come from the digest alone.
  TBytes foreign = ReadBytes(BackupName());
  const TMD5Digest otherDigest = MD5String("SOMEOTHERS");
  std::memcpy(foreign.data(), otherDigest.v, 16);
  WriteBytes(Backups / "foreign.dbz", foreign);
  // Five bytes are too few even for the digest, and missing.dbz is never written, so the loop
  // covers a wrong digest, a short file and an absent one.
  WriteBytes(Backups / "text.dbz", TBytes{'h', 'e', 'l', 'l', 'o'});
  for (const char* name : {"foreign.dbz", "text.dbz", "missing.dbz"}) {
    SCOPED_TRACE(name);
    description = "unchanged";
    // A refusal leaves the description as it was but empties the table list, which still held two
    // names from the successful call above.
    EXPECT_FALSE(Database->BackupInfo(Backups / name, description, date, tables));
    EXPECT_EQ(description, "unchanged");
    EXPECT_EQ(tables.Count(), 0);
  }
}

TEST_F(BackupTest, ARestoreReplacesOnlyTheListedTables) {
  const std::map<std::string, TBytes> original = Snapshot(Dir);
  ASSERT_TRUE(Database->Backup(BackupName(), "x", 6, (TNames{"notes", "plain"}), false, false));
  Change();
  const std::map<std::string, TBytes> changed = Snapshot(Dir);
  // Unless the files really differ, the comparisons after the restore would prove nothing.
  ASSERT_NE(changed.at("plain.dat"), original.at("plain.dat"));

  // A listed name that the backup does not hold is passed over, and the restore still succeeds.
  ASSERT_TRUE(Database->Restore(BackupName(), (TNames{"plain", "absent"}), false, false));
  std::map<std::string, TBytes> now = Snapshot(Dir);
  for (const char* name : {"notes.dat", "notes.idx", "notes.blb"}) EXPECT_EQ(now.at(name), changed.at(name)) << name;
  for (const char* name : {"plain.dat", "plain.idx"}) EXPECT_EQ(now.at(name), original.at(name)) << name;

  // The list names the tables in the opposite order to the file, and both must still come back.
  ASSERT_TRUE(Database->Restore(BackupName(), (TNames{"plain", "notes"}), false, false));
  // Comparing whole snapshots also shows that no temporary file was left in the directory.
  EXPECT_EQ(Snapshot(Dir), original);
  TNORVEXTableManager* table = Database->OpenTable("notes", "notes", {});
  // The count is back to 40; Change had made it 45.
  EXPECT_EQ(table->GetRecordCount(), 40);
  Database->CloseTable(table, {});
}

// A one-table backup written by hand from the layout, with the parts a test damages.
struct TCrafted {
  std::string DataName = "plain.dat";
  std::string IndexName = "plain.idx";
  // The marker is -2 because -1 is itself a value that a damage case writes as the size.
  int64_t DataSize = -2;  // -2: the real size
  size_t Cut = 0;         // bytes cut from the end of the file
  bool EndAfterData = false;
};

// Builds an uncompressed backup of plain from its present files, field by field in the order the
// layout test reads them. With default parts, nothing in it is damaged.
TBytes Craft(const TTestEngine& engine, const TTempDir& dir, const TCrafted& c) {
  TBytes b;
  const auto number = [&](uint64_t v, int width) {
    // Writes the lowest byte first, the reverse of TReader::Number: 1 in four bytes becomes 01 00
    // 00 00.
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto string = [&](const std::string& s) {
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  const TMD5Digest& digest = engine.Engine.SignatureDigest();
  b.insert(b.end(), digest.v, digest.v + 16);
  number(44500, 8);
  number(0, 8);
  string("crafted");
  number(1, 4);
  string("plain");
  const TBytes data = ReadBytes(dir / "plain.dat");
  const TBytes index = ReadBytes(dir / "plain.idx");
  string(c.DataName);
  // A BLOB flag of 0 means that only the data and index files follow.
  number(0, 4);
  number(static_cast<uint64_t>(c.DataSize == -2 ? static_cast<int64_t>(data.size()) : c.DataSize), 8);
  b.insert(b.end(), data.begin(), data.end());
  // Stopping here ends the file exactly after a complete data stream, so what is missing is the
  // next name and not part of a stream.
  if (!c.EndAfterData) {
    string(c.IndexName);
    number(index.size(), 8);
    b.insert(b.end(), index.begin(), index.end());
  }
  // The cut comes off the end, which is the index stream unless EndAfterData is set. Cut must not
  // exceed the bytes built so far.
  b.resize(b.size() - c.Cut);
  return b;
}

TEST_F(BackupTest, ADamagedBackupRestoresNothingOfItsTable) {
  // This table gives the case with the wrong index name a real file to hit; its files are in the
  // snapshot, so an overwrite would show.
  CreateStaffIn(*Database, "other", false, 2);
  struct Case {
    const char* name;
    TCrafted crafted;
    const char* code;
  };
  // A stream cut short, a name that does not fit the table and a negative size share one code. A
  // file that ends cleanly between two parts has a different one.
  const Case cases[] = {
      {"truncated inside a stream", {.Cut = 100}, "12036"},
      {"cut at a stream end", {.EndAfterData = true}, "9217"},
      {"a parent directory", {.DataName = "../plain.dat"}, "12036"},
      {"a subdirectory", {.DataName = "a/plain.dat"}, "12036"},
      {"the index name of another table", {.IndexName = "other.idx"}, "12036"},
      {"a negative size", {.DataSize = -1}, "12036"},
  };
  const std::map<std::string, TBytes> before = Snapshot(Dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round builds its backup from the files in Dir, which relies on the round before having
    // left them unchanged.
    WriteBytes(Backups / "crafted.dbz", Craft(Engine, Dir, c.crafted));
    Log.Lines.clear();
    EXPECT_FALSE(Database->Restore(Backups / "crafted.dbz", (TNames{"plain"}), false, false));
    ASSERT_FALSE(Log.Lines.empty());
    // rfind with position 0 can match only at the start, so this tests the beginning of the line.
    EXPECT_EQ(Log.Lines.back().rfind("Error during restore of database " + Dir.Path() + " - ", 0), 0u)
        << Log.Lines.back();
    EXPECT_NE(Log.Lines.back().find(std::string("# ") + c.code), std::string::npos) << Log.Lines.back();
    EXPECT_EQ(Snapshot(Dir), before);
  }
  // The parent directory lies outside the snapshot, so a file written through "../plain.dat" needs
  // its own check.
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/../plain.dat"));
}

TEST_F(BackupTest, ARestoreOfATableAnotherProcessHasOpenFailsAndLeavesItIntact) {
  ASSERT_TRUE(Database->Backup(BackupName(), "x", 0, (TNames{"plain"}), false, false));
  // The files now differ from the backup, so even a partly finished restore would change the
  // snapshot.
  Change();
  const std::map<std::string, TBytes> before = Snapshot(Dir);
  // The helper object lives to the end of the test, so the table stays open in the other process
  // while the restore runs.
  test::TOtherProcess other("database_manager_helper");
  ASSERT_EQ(other.Result("open " + Dir.Path() + " plain"), 1);
  Log.Lines.clear();
  EXPECT_FALSE(Database->Restore(BackupName(), (TNames{"plain"}), false, false));
  ASSERT_FALSE(Log.Lines.empty());
  EXPECT_NE(Log.Lines.back().find("# 11013"), std::string::npos) << Log.Lines.back();
  EXPECT_EQ(Snapshot(Dir), before);
}

TEST_F(BackupTest, TablesRestoredBeforeAFailureStayRestored) {
  const std::map<std::string, TBytes> original = Snapshot(Dir);
  ASSERT_TRUE(Database->Backup(BackupName(), "x", 0, (TNames{"notes", "plain"}), false, false));
  // The second table's last stream is cut short.
  TBytes bytes = ReadBytes(BackupName());
  // Only the index stream of plain loses bytes. Its data stream is complete, yet plain.dat must
  // stay as it was too, because a table is replaced as a whole or not at all.
  bytes.resize(bytes.size() - 100);
  WriteBytes(BackupName(), bytes);
  Change();
  const std::map<std::string, TBytes> changed = Snapshot(Dir);
  EXPECT_FALSE(Database->Restore(BackupName(), (TNames{"notes", "plain"}), false, false));
  const std::map<std::string, TBytes> now = Snapshot(Dir);
  for (const char* name : {"notes.dat", "notes.idx", "notes.blb"}) EXPECT_EQ(now.at(name), original.at(name)) << name;
  for (const char* name : {"plain.dat", "plain.idx"}) EXPECT_EQ(now.at(name), changed.at(name)) << name;
  // An equal file count shows that the failed table left no temporary files behind.
  EXPECT_EQ(now.size(), changed.size());
}

TEST_F(BackupTest, TheInMemoryDatabaseRestoresIntoMemory) {
  ASSERT_TRUE(Database->Backup(BackupName(), "x", 6, (TNames{"notes", "plain"}), false, false));
  TNORVEXDatabaseManager* memory = Engine.Session.OpenDatabase("Memory", "", {});
  ASSERT_TRUE(memory->Restore(BackupName(), (TNames{"plain"}), false, false));
  std::vector<std::string> names;
  memory->ListTableNames(names, false);
  // The backup holds two tables, but only the requested one may appear.
  EXPECT_EQ(names, std::vector<std::string>{"plain"});
  std::vector<std::string> leftovers;
  // Streams go through temporary files on their way to the final names, and none of these may
  // remain in memory afterwards.
  Engine.Engine.GetFileNames(true, "*.tmp", {}, leftovers);
  EXPECT_TRUE(leftovers.empty());
  TNORVEXTableManager* table = memory->OpenTable("plain", "plain", {});
  EXPECT_EQ(table->GetRecordCount(), 300);
  // The last record is read as well as the count, which shows that the contents arrived to the
  // end.
  EXPECT_EQ(test::StaffName(*table, 300), "plain300");
  memory->CloseTable(table, {});
  // Restored again over the live files.
  ASSERT_TRUE(memory->Restore(BackupName(), (TNames{"plain"}), false, false));
  Engine.Engine.GetFileNames(true, "*.tmp", {}, leftovers);
  EXPECT_TRUE(leftovers.empty());
}

TEST_F(BackupTest, AFailedBackupDeletesItsFile) {
  Log.Lines.clear();
  // A table that exists stands first in the list and the missing one second; the whole backup
  // still fails and its file must be gone.
  EXPECT_FALSE(Database->Backup(BackupName(), "x", 0, (TNames{"plain", "missing"}), false, false));
  EXPECT_FALSE(std::filesystem::exists(BackupName()));
  ASSERT_FALSE(Log.Lines.empty());
  EXPECT_EQ(Log.Lines.back().rfind("Error during backup of database ", 0), 0u);
  // An empty list writes the header alone.
  ASSERT_TRUE(Database->Backup(BackupName(), "", 0, {}, false, false));
  // The sum is 37 bytes: the digest, the eight-byte number, the date, the description's length
  // byte and the table count.
  EXPECT_EQ(ReadBytes(BackupName()).size(), 16u + 8 + 8 + 1 + 4);
}

}  // namespace
}  // namespace norvex
