/*
 * Exercises engine files against real temporary files and in-memory ones, with a second process
 * joining in for locks and exclusive opens. Most tests build a TFileEngine, open one or more
 * engine files on its services and compare return values or the code that ErrorOf catches. Where a
 * value could be wrong in the same way on both sides, such as the file's length, it is checked
 * against the system or by reading the file back. The lock tests depend on their order, since each
 * expectation rests on the locks taken and released before it.
 */
#include "engine/storage/engine_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/lock_layout.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TFileEngine;
using test::TTempDir;

TEST(EngineFile, OpenOfAMissingFileRaises11010) {
  TTempDir dir;
  TFileEngine e;
  for (bool inMemory : {false, true}) {
    TNORVEXEngineFile f(e.Services);
    f.SetInMemory(inMemory);
    f.SetFileName(inMemory ? "Memory/none.dat" : dir / "none.dat");
    std::string table;
    EXPECT_EQ(ErrorOf([&] { f.OpenFile(); }, &table), NORVEX_OSENOENT);
    // The error carries the file's name as its table name, which is how a user learns which file
    // failed.
    EXPECT_EQ(table, f.FileName());
    EXPECT_FALSE(f.IsOpen());
    // A failed open must not leave a file object behind in the registry.
    EXPECT_EQ(e.Registry.Count(inMemory), 0);
  }
}

TEST(EngineFile, ClosedFilesAnswerQuietly) {
  TFileEngine e;
  TNORVEXEngineFile f(e.Services);
  f.CloseFile();
  EXPECT_FALSE(f.IsOpen());
  // The calls down to UnlockFile must answer false or 0, or do nothing. Only the data calls at the
  // end raise, even the Read that accepts short reads.
  EXPECT_FALSE(f.LockRegion(0, 1, true));
  EXPECT_EQ(f.Seek(10, TNORVEXSeekOrigin::soFromBeginning), 0);
  EXPECT_EQ(f.GetPos(), 0);
  EXPECT_EQ(f.GetSize(), 0);
  f.LockFile();
  f.UnlockFile();
  char c = 0;
  EXPECT_EQ(ErrorOf([&] { f.Read(&c, 1, true); }), NORVEX_READERR);
  EXPECT_EQ(ErrorOf([&] { f.Write(&c, 1); }), NORVEX_WRITEERR);
}

TEST(EngineFile, StringsAndShortReads) {
  TTempDir dir;
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on disk");
    TFileEngine e;
    TNORVEXEngineFile f(e.Services);
    f.SetInMemory(inMemory);
    f.SetFileName(inMemory ? "Memory/strings.dat" : dir / "strings.dat");
    f.CreateFile();
    ASSERT_TRUE(f.IsOpen());
    const std::string longText(300, 'q');
    f.WriteString(longText);
    f.WriteString("");
    // The 300 characters are cut to 255 behind one length byte, and the empty string takes its
    // length byte alone: 257 bytes.
    EXPECT_EQ(f.GetSize(), 1 + 255 + 1);
    f.Seek(0, TNORVEXSeekOrigin::soFromBeginning);
    uint8_t length = 0;
    EXPECT_EQ(f.Read(&length, 1, false), 1);
    EXPECT_EQ(length, 255);
    f.Seek(0, TNORVEXSeekOrigin::soFromBeginning);
    std::string text;
    EXPECT_EQ(f.ReadString(text, false), 255);
    EXPECT_EQ(text, longText.substr(0, 255));
    // The second string starts right after the first one's 255 characters, so reading it as empty
    // also shows that the first read stopped at the right place.
    EXPECT_EQ(f.ReadString(text, false), 0);
    EXPECT_EQ(text, "");

    // 100 bytes wanted, 40 left.
    f.Write(test::SampleBytes(40).data(), 40);
    // Steps back over the 40 bytes just written, so that a request for 100 runs into the end of
    // the file.
    f.Seek(-40, TNORVEXSeekOrigin::soFromEnd);
    uint8_t buf[100];
    std::string table;
    EXPECT_EQ(ErrorOf([&] { f.Read(buf, 100, false); }, &table), NORVEX_READERR);
    EXPECT_EQ(table, f.FileName());
    f.Seek(-40, TNORVEXSeekOrigin::soFromEnd);
    EXPECT_EQ(f.Read(buf, 100, true), 40);
    // A string cut short.
    f.Seek(0, TNORVEXSeekOrigin::soFromEnd);
    const uint8_t promised = 10;
    // Builds a string by hand whose length byte promises 10 characters while 3 follow. The seeks
    // by -4 go back to that length byte.
    f.Write(&promised, 1);
    f.Write("abc", 3);
    f.Seek(-4, TNORVEXSeekOrigin::soFromEnd);
    EXPECT_EQ(ErrorOf([&] { f.ReadString(text, false); }), NORVEX_READERR);
    f.Seek(-4, TNORVEXSeekOrigin::soFromEnd);
    EXPECT_EQ(f.ReadString(text, true), 3);
    EXPECT_EQ(text, "abc");
    f.CloseFile();
  }
}

TEST(EngineFile, SizeLeavesThePositionAndZeroBytesSetTheEnd) {
  TTempDir dir;
  TFileEngine e;
  TNORVEXEngineFile f(e.Services);
  f.SetFileName(dir / "size.dat");
  f.CreateFile();
  f.Write(test::SampleBytes(100).data(), 100);
  f.Seek(30, TNORVEXSeekOrigin::soFromBeginning);
  EXPECT_EQ(f.GetSize(), 100);
  EXPECT_EQ(f.GetPos(), 30);
  // Cuts the file at the position, from 100 bytes to 30. No buffer is needed for a count of 0.
  f.Write(nullptr, 0);
  EXPECT_EQ(f.GetSize(), 30);
  f.Flush();
  f.CloseFile();
  EXPECT_EQ(test::ReadBytes(dir / "size.dat").size(), 30u);
}

// The end that the opener's own writes left, checked against the file's real size from the system.
TEST(EngineFile, KnownEndFollowsTheOpenersWrites) {
  TTempDir dir;
  TFileEngine e;
  TNORVEXEngineFile f(e.Services);
  const std::string name = dir / "end.dat";
  f.SetFileName(name);
  f.CreateFile();
  EXPECT_EQ(f.KnownEnd(), -1);  // nothing set it yet
  f.Write(test::SampleBytes(100).data(), 100);
  EXPECT_EQ(f.KnownEnd(), -1);  // a write alone does not tell where the file ended before
  auto systemSize = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0);
    return static_cast<int64_t>(st.st_size);
  };
  struct Step {
    int64_t at;
    int32_t count;  // 0 sets the end at `at`
  };
  // The first step fixes the end at 40, and the known end then goes 40, 55, 208, 208, 5, 5, 5. The
  // steps cover a write inside the file, one across its end, one past it that leaves a gap, the
  // end set where it already is, and a cut.
  const Step steps[] = {{40, 0}, {10, 20}, {35, 20}, {200, 8}, {208, 0}, {5, 0}, {5, 0}, {0, 3}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    f.Seek(step.at, TNORVEXSeekOrigin::soFromBeginning);
    f.Write(step.count == 0 ? nullptr : test::SampleBytes(step.count).data(), step.count);
    // Compared while the file is still open, so the writes must have reached the system without a
    // flush or close.
    EXPECT_EQ(f.KnownEnd(), systemSize());
  }
  f.Allocate(4096);
  // Allocate drops the known end, and a zero-byte write then establishes it again.
  EXPECT_EQ(f.KnownEnd(), -1);
  f.Seek(0, TNORVEXSeekOrigin::soFromBeginning);
  f.Write(nullptr, 0);
  EXPECT_EQ(f.KnownEnd(), 0);
  f.CloseFile();
  EXPECT_EQ(f.KnownEnd(), -1);
  f.OpenFile();
  EXPECT_EQ(f.KnownEnd(), -1);  // another opener may have written it meanwhile
}

TEST(EngineFile, OpenersOfADiskFileShareOnePosition) {
  TTempDir dir;
  TFileEngine e;
  test::WriteBytes(dir / "pos.dat", test::SampleBytes(100));
  TNORVEXEngineFile a(e.Services);
  TNORVEXEngineFile b(e.Services);
  a.SetFileName(dir / "pos.dat");
  // The name differs in case only, and both openers must still get the same file object, each with
  // a handle of its own.
  b.SetFileName(dir / "POS.dat");
  a.OpenFile();
  b.OpenFile();
  EXPECT_EQ(a.BaseFile(), b.BaseFile());
  EXPECT_NE(a.Handle(), b.Handle());
  a.Seek(60, TNORVEXSeekOrigin::soFromBeginning);
  EXPECT_EQ(b.GetPos(), 60);
  // In memory every opener has a position of its own.
  TNORVEXEngineFile m1(e.Services);
  TNORVEXEngineFile m2(e.Services);
  for (auto* m : {&m1, &m2}) {
    m->SetInMemory(true);
    m->SetFileName("Memory/pos.dat");
  }
  m1.CreateFile();
  m1.Write("0123456789", 10);
  // Closed and opened again so that m1 holds an ordinary open like m2. The in-memory content
  // outlives the close, or the opens below would raise.
  m1.CloseFile();
  m1.OpenFile();
  m2.OpenFile();
  m1.Seek(6, TNORVEXSeekOrigin::soFromBeginning);
  EXPECT_EQ(m2.GetPos(), 0);
}

TEST(EngineFile, WritesThroughAReadOnlyOpenRaise9218) {
  TTempDir dir;
  TFileEngine e;
  test::WriteBytes(dir / "ro.dat", {1, 2, 3});
  // Takes the write permission away, so the open without a read-only request below obtains a
  // read-only file and reports that through both flags.
  ASSERT_EQ(chmod((dir / "ro.dat").c_str(), 0444), 0);
  TNORVEXEngineFile f(e.Services);
  f.SetFileName(dir / "ro.dat");
  f.OpenFile();
  EXPECT_TRUE(f.ReadOnly());
  EXPECT_TRUE(f.MarkedReadOnly());
  EXPECT_EQ(ErrorOf([&] { f.Write("x", 1); }), NORVEX_WRITEERR);
  uint8_t buf[3];
  EXPECT_EQ(f.Read(buf, 3, false), 3);
}

TEST(EngineFile, DeleteAndRenameThroughTheRegistry) {
  TTempDir dir;
  TFileEngine e;
  TNORVEXEngineFile f(e.Services);
  f.SetFileName(dir / "old.dat");
  f.CreateFile();
  f.CreateFile();  // closes its first handle before it creates anew
  // A count of 1 proves that the second create gave back the handle of the first.
  EXPECT_EQ(f.BaseFile()->UseCount(), 1);
  // The file's own open handle is enough to have the delete refused.
  EXPECT_EQ(ErrorOf([&] { f.DeleteFile(); }), NORVEX_OSEACCES);
  f.CloseFile();
  f.RenameFile(dir / "new.dat");
  // The object follows the rename, so the Exists and DeleteFile calls below act on the new name.
  EXPECT_EQ(f.FileName(), dir / "new.dat");
  EXPECT_TRUE(f.Exists());
  f.DeleteFile();
  EXPECT_FALSE(f.Exists());
  std::string table;
  EXPECT_EQ(ErrorOf([&] { f.DeleteFile(); }, &table), NORVEX_OSENOENT);
  EXPECT_EQ(table, dir / "new.dat");
  EXPECT_EQ(ErrorOf([&] { DeleteFileOrRaise(e.Services, "Memory/none.dat", true); }, &table), NORVEX_OSENOENT);
  EXPECT_EQ(table, "Memory/none.dat");
}

// Builds one command line for the other process: verb "record", number 77 and lock true give
// "record 77 1", and false ends it with 0.
std::string Command(const std::string& verb, int64_t n, bool lock) {
  std::ostringstream s;
  s << verb << ' ' << n << ' ' << (lock ? 1 : 0);
  return s.str();
}

TEST(EngineFile, RecordAndTableLocksKeepOutOtherSessionsAndProcesses) {
  TTempDir dir;
  TFileEngine e;
  const TNORVEXLockLayout layout = ComputeLockLayout(1000000000);
  const TNORVEXLockRange table = TableLockRange(layout);
  const std::string name = dir / "Orders.dat";
  test::WriteBytes(name, test::SampleBytes(512));
  // Two sessions of this process: two engine files on one file object.
  TNORVEXEngineFile s1(e.Services);
  TNORVEXEngineFile s2(e.Services);
  s1.SetFileName(name);
  s2.SetFileName(name);
  s1.OpenFile();
  s2.OpenFile();
  test::TOtherProcess other;
  // A positive answer is the handle that the other process obtained; failures come back as negated
  // codes.
  ASSERT_GT(other.Result("open " + name + " 0 0"), 0);

  // A record lock keeps out the same record and the table lock, here and in the other process.
  ASSERT_TRUE(s1.LockRegion(RecordLockByte(layout, 1), 1, true));
  EXPECT_FALSE(s2.LockRegion(RecordLockByte(layout, 1), 1, true));
  // The session that holds the record is refused as well: a lock neither nests nor counts.
  EXPECT_FALSE(s1.LockRegion(RecordLockByte(layout, 1), 1, true));
  // The table range takes in the record bytes, so one locked record is enough to refuse it.
  EXPECT_FALSE(s2.LockRegion(table.Offset, table.Length, true));
  EXPECT_EQ(other.Result(Command("record", 1, true)), 0);
  EXPECT_EQ(other.Result("table 1"), 0);
  // Other records stay free.
  EXPECT_EQ(other.Result(Command("record", 1000000000, true)), 1);
  // The other process holds this record since the command above, which shows that its locks are
  // seen here too.
  EXPECT_FALSE(s2.LockRegion(RecordLockByte(layout, 1000000000), 1, true));
  EXPECT_TRUE(s2.LockRegion(RecordLockByte(layout, 2), 1, true));
  // Unlocked, the record and then the whole table go to whoever asks.
  EXPECT_TRUE(s1.LockRegion(RecordLockByte(layout, 1), 1, false));
  EXPECT_TRUE(s2.LockRegion(RecordLockByte(layout, 2), 1, false));
  EXPECT_EQ(other.Result(Command("record", 1000000000, false)), 1);
  EXPECT_EQ(other.Result("table 1"), 1);
  // The other process now has the whole table, so even a record nobody locked singly is refused.
  EXPECT_FALSE(s1.LockRegion(RecordLockByte(layout, 5), 1, true));
  EXPECT_FALSE(s2.LockRegion(table.Offset, table.Length, true));
  EXPECT_EQ(other.Result("table 0"), 1);
  ASSERT_TRUE(s2.LockRegion(table.Offset, table.Length, true));
  EXPECT_FALSE(s1.LockRegion(table.Offset, table.Length, true));
  EXPECT_EQ(other.Result(Command("record", 77, true)), 0);
  // Semaphores lie outside the table lock.
  EXPECT_EQ(other.Result(Command("semaphore", 1, true)), 1);
  // Refused because the other process took semaphore 1 just before, not because of the table lock
  // that s2 holds.
  EXPECT_FALSE(s1.LockRegion(SemaphoreLockByte(layout, 1), 1, true));
  // Only the exact range unlocks a disk file's lock.
  EXPECT_FALSE(s1.LockRegion(table.Offset, 1, false));
  // s1 releases the lock that s2 took: locks belong to the shared file object, not to the engine
  // file that asked.
  EXPECT_TRUE(s1.LockRegion(table.Offset, table.Length, false));
  EXPECT_EQ(other.Result(Command("record", 77, true)), 1);
}

TEST(EngineFile, ExclusiveOpensAcrossProcesses) {
  TTempDir dir;
  TFileEngine e;
  const std::string name = dir / "Staff.dat";
  test::WriteBytes(name, {1});
  TNORVEXEngineFile f(e.Services);
  f.SetFileName(name);
  f.SetExclusive(true);
  f.OpenFile();
  test::TOtherProcess other;
  // The other process gets the refusal as a negated code, for the open and for the delete.
  EXPECT_EQ(other.Result("open " + name + " 0 0"), -NORVEX_OSEACCES);
  EXPECT_EQ(other.Result("delete " + name), -NORVEX_OSEACCES);
  f.CloseFile();
  EXPECT_GT(other.Result("open " + name + " 0 1"), 0);
  // The roles are now reversed: f still asks for an exclusive open while the other process has the
  // file open.
  EXPECT_EQ(ErrorOf([&] { f.OpenFile(); }), NORVEX_OSEACCES);
  // After the refused open no disk file may remain registered in this process.
  EXPECT_EQ(e.Registry.Count(false), 0);
}

}  // namespace
}  // namespace norvex
