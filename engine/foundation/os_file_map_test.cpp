#include "engine/foundation/os_file_map.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/os_errors.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/os_files_test_support.h"

namespace norvex::os_file_map_test {
namespace {

using test::OtherProcess;
using test::TempDir;
using test::WriteFile;

// What a plain pread through a descriptor of its own answers: the oracle for reads through the mapping.
struct TPlainRead {
  int32_t Count = 0;
  std::string Bytes;
};

TPlainRead PlainRead(int fd, int64_t offset, int32_t count) {
  TPlainRead r;
  r.Bytes.assign(static_cast<size_t>(count), '\0');
  while (r.Count < count) {
    const ssize_t n = pread(fd, r.Bytes.data() + r.Count, static_cast<size_t>(count - r.Count), offset + r.Count);
    if (n <= 0) break;
    r.Count += static_cast<int32_t>(n);
  }
  r.Bytes.resize(static_cast<size_t>(r.Count));
  return r;
}

// Reads through the mapped read at offset: the count, the bytes, and where the shared position ended. The
// position stands elsewhere before: the read's own offset is the one read at.
struct TMappedRead {
  int32_t Count = 0;
  std::string Bytes;
  int64_t PositionAfter = 0;
};

TMappedRead MappedRead(int32_t handle, int64_t offset, int32_t count) {
  TMappedRead r;
  r.Bytes.assign(static_cast<size_t>(count), '\0');
  EXPECT_EQ(OSFileSeek(handle, offset + 4099, 0), offset + 4099);
  r.Count = OSFileReadMapped(handle, r.Bytes.data(), count, offset);
  r.Bytes.resize(static_cast<size_t>(std::max(r.Count, 0)));
  r.PositionAfter = OSFileSeek(handle, 0, 1);
  return r;
}

// Reads at random places, ends and beyond included, through the mapping and through pread: the same counts,
// the same bytes, and the position advanced by what was read. Each place is read until it is copied from the
// mapping: a page read only a few times comes through pread. After a cut by another process the first read
// lies where the mapping still takes the file to be: pages past the new end (farFirst), or across it in its
// page.
void ExpectReadsAsPread(int32_t handle, int oracle, std::mt19937& random, const std::string& when, bool farFirst) {
  const int64_t size = lseek(oracle, 0, SEEK_END);
  std::vector<std::pair<int64_t, int32_t>> reads = {{std::max<int64_t>(size - 10, 0), 72}, {size, 72},
                                                    {0, 72}, {std::max<int64_t>(size - 72, 0), 72}};
  reads.emplace(farFirst ? reads.begin() : reads.end(), size + 9000, 72);
  for (int i = 0; i < 40; ++i) {
    const int32_t count = 1 + static_cast<int32_t>(random() % 9000);
    reads.emplace_back(static_cast<int64_t>(random() % static_cast<uint64_t>(size + 100)), count);
  }
  for (const auto& [offset, count] : reads) {
    SCOPED_TRACE(when + ": " + std::to_string(count) + " bytes at " + std::to_string(offset) + " of " +
                 std::to_string(size));
    const TPlainRead expected = PlainRead(oracle, offset, count);
    for (int32_t read = 0; read <= TOSFileMap::kReadsBeforeCopies; ++read) {
      SCOPED_TRACE("read " + std::to_string(read + 1));
      const TMappedRead got = MappedRead(handle, offset, count);
      ASSERT_EQ(got.Count, expected.Count);
      ASSERT_TRUE(got.Bytes == expected.Bytes);
      EXPECT_EQ(got.PositionAfter, offset + got.Count);
    }
  }
}

std::string Text(std::mt19937& random, size_t length) {
  std::string text(length, 'a');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

// The file changes by every route that changes a table file: appends and in-place writes through another handle
// of this process, writes and cuts by another process, cuts by this process, and growth past what the mapping
// first reserved. Every read after each change answers what a pread at that moment does.
TEST(OSFileMap, MappedReadsAnswerAsPreadWhileTheFileChanges) {
  TempDir dir;
  const std::string path = dir / "table.dat";
  std::mt19937 random(20261217);
  WriteFile(path, Text(random, 3 * 4096 + 100));
  const int32_t reader = OSFileOpen(path, true, false);
  const int32_t writer = OSFileOpen(path, false, false);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  const int oracle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(oracle, 0);
  OtherProcess other;
  const int32_t otherHandle = other.Open(path, false, false);
  ASSERT_GE(otherHandle, 0);
  auto hex = [](int64_t n) {
    std::ostringstream s;
    s << std::hex << n;
    return s.str();
  };

  ExpectReadsAsPread(reader, oracle, random, "as written", false);
  for (int step = 0; step < 24; ++step) {
    const int64_t size = lseek(oracle, 0, SEEK_END);
    std::string what;
    switch (step % 6) {
      case 0: {  // appended here, now and then far past the first mapping's reservation
        const std::string text = Text(random, step % 12 == 0 ? (1 << 20) + 4096 : 5000);
        ASSERT_EQ(OSFileSeek(writer, size, 0), size);
        ASSERT_EQ(OSFileWrite(writer, text.data(), static_cast<int32_t>(text.size())),
                  static_cast<int32_t>(text.size()));
        what = "appended here";
        break;
      }
      case 1: {  // overwritten in place here
        const std::string text = Text(random, 300);
        const int64_t at = static_cast<int64_t>(random() % static_cast<uint64_t>(size));
        ASSERT_EQ(OSFileSeek(writer, at, 0), at);
        ASSERT_EQ(OSFileWrite(writer, text.data(), 300), 300);
        what = "overwritten here";
        break;
      }
      case 2: {  // overwritten in place by the other process
        const int64_t at = static_cast<int64_t>(random() % static_cast<uint64_t>(size));
        ASSERT_EQ(other.Run("write " + std::to_string(otherHandle) + " " + hex(at) + " " + Text(random, 200)), 1);
        what = "overwritten by another process";
        break;
      }
      case 3: {  // cut by the other process, below what this process read last
        ASSERT_EQ(other.Run("end " + std::to_string(otherHandle) + " " + hex(size / 3 + 17)), 1);
        what = "cut by another process";
        break;
      }
      case 4: {  // grown again by the other process
        ASSERT_EQ(other.Run("write " + std::to_string(otherHandle) + " " + hex(size + 9000) + " " +
                            Text(random, 100)),
                  1);
        what = "grown by another process";
        break;
      }
      case 5: {  // cut here
        ASSERT_EQ(OSFileSeek(writer, size / 2 + 3, 0), size / 2 + 3);
        ASSERT_TRUE(OSSetEndOfFile(writer));
        what = "cut here";
        break;
      }
    }
    ExpectReadsAsPread(reader, oracle, random, "step " + std::to_string(step) + ", " + what, step / 6 % 2 == 0);
    if (HasFatalFailure()) break;
  }
  // No offset below the file's start: refused, the position left where it was.
  char byte = 0;
  ASSERT_EQ(OSFileSeek(reader, 5, 0), 5);
  EXPECT_EQ(OSFileReadMapped(reader, &byte, 1, -1), -1);
  EXPECT_EQ(OSFileSeek(reader, 0, 1), 5);
  close(oracle);
  EXPECT_TRUE(OSFileClose(writer));
  EXPECT_TRUE(OSFileClose(reader));
  EXPECT_TRUE(other.Close(otherHandle));
}

// A prefetch hint changes nothing a caller sees (the shared position, the last error, what reads answer), and
// never faults, not even over pages that another program cut from under the mapping.
TEST(OSFileMap, PrefetchHintsChangeNothing) {
  TempDir dir;
  const std::string path = dir / "hint.dat";
  std::mt19937 random(20261218);
  WriteFile(path, Text(random, 6 * 4096));
  const int32_t handle = OSFileOpen(path, true, false);
  ASSERT_GE(handle, 0);
  const int oracle = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(oracle, 0);
  char byte = 0;
  ASSERT_EQ(OSFileReadMapped(handle, &byte, 1, 5 * 4096), 1);  // mapped as far as the end
  ASSERT_EQ(ftruncate(oracle, 4096 + 10), 0);  // as another program would: the pages after the cut fault

  struct Case {
    int32_t Handle;
    std::vector<int64_t> Offsets;
    int32_t Length;
  };
  const Case cases[] = {
      {handle, {0, 4096, 2 * 4096 + 100, 5 * 4096 + 4000}, 200},  // beyond the cut: pages that fault
      {handle, {-5, 6 * 4096, INT64_MAX, INT64_MAX - 10}, 100},   // outside the file as last seen
      {handle, {4000}, INT32_MAX},
      {handle, {}, 10},
      {handle, {0}, 0},
      {handle, {0}, -1},
      {-7, {0}, 10},  // no such handle: no error either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("handle " + std::to_string(c.Handle) + ", " + std::to_string(c.Offsets.size()) +
                 " offsets of " + std::to_string(c.Length));
    ASSERT_EQ(OSFileSeek(handle, 77, 0), 77);
    OSSetLastError(EEXIST);
    OSFilePrefetchMapped(c.Handle, c.Offsets.data(), c.Offsets.size(), c.Length);
    EXPECT_EQ(OSLastError(), EEXIST);
    EXPECT_EQ(OSFileSeek(handle, 0, 1), 77);
  }
  ExpectReadsAsPread(handle, oracle, random, "after the hints", true);
  close(oracle);
  EXPECT_TRUE(OSFileClose(handle));
}

// A copy from pages that another program cut from under the mapping faults; the copy reports failure instead of
// killing the process, and the mapping trusts nothing until it asks the file again.
TEST(OSFileMap, ACopyFromPagesCutUnderneathFailsAndTheProcessLivesOn) {
  TempDir dir;
  const std::string path = dir / "cut.dat";
  WriteFile(path, std::string(5 * 4096, 'x'));
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TOSFileMap map;
  ASSERT_TRUE(map.Refresh(fd));
  char buffer[100] = {};
  ASSERT_TRUE(map.Copy(fd, buffer, 4 * 4096 + 50, sizeof buffer));
  EXPECT_EQ(buffer[99], 'x');

  ASSERT_EQ(ftruncate(fd, 4096), 0);  // not through the map: as another program would
  EXPECT_FALSE(map.Copy(fd, buffer, 4 * 4096 + 50, sizeof buffer));
  EXPECT_FALSE(map.Copy(fd, buffer, 0, 10)) << "after a fault nothing is copied before the file is asked again";
  EXPECT_FALSE(map.Copy(fd, buffer, 4000, 200)) << "a copy that starts below the cut and ends past it";

  ASSERT_TRUE(map.Refresh(fd));
  ASSERT_TRUE(map.Copy(fd, buffer, 4000, 96));
  EXPECT_EQ(buffer[95], 'x');
  EXPECT_FALSE(map.Copy(fd, buffer, 4000, 97)) << "one byte past the end";
  ASSERT_TRUE(map.Copy(fd, buffer, 4096, 0));

  // Cut inside a mapped page: the bytes after the new end read as zeros there instead of faulting.
  ASSERT_EQ(ftruncate(fd, 1000), 0);
  EXPECT_FALSE(map.Copy(fd, buffer, 990, 20)) << "a copy that ends past a cut inside its page";
  ASSERT_TRUE(map.Refresh(fd));
  EXPECT_FALSE(map.Copy(fd, buffer, 1000, 10));
  ASSERT_TRUE(map.Copy(fd, buffer, 980, 20));
  EXPECT_EQ(buffer[19], 'x');

  map.Shorten(100);  // cut by this process
  EXPECT_FALSE(map.Copy(fd, buffer, 90, 20));
  EXPECT_TRUE(map.Copy(fd, buffer, 90, 10));
  close(fd);
}

// A page is copied from the mapping only once it has been read often: each read of a range counts for every
// page of it, and the range is copied only when each of its pages was read kReadsBeforeCopies times before.
// Places past the limit are never mapped.
TEST(OSFileMap, OnlyPagesReadOftenAreCopied) {
  const auto page = static_cast<int64_t>(sysconf(_SC_PAGESIZE));
  const int64_t limit = TOSFileMap::Limit();
  if (limit == 0) GTEST_SKIP() << "nothing is mapped on this build";
  ASSERT_EQ(TOSFileMap::kReadsBeforeCopies, 3) << "the answers below are spelled for three reads";
  struct TCase {
    const char* what;
    int64_t offset;
    int64_t count;
    const char* answers;  // of reads one after another: 'c' copied, 'p' through pread
  };
  const TCase cases[] = {
      {"a record in a page never read, read on", 100, 72, "pppcc"},
      {"another record of that page", page - 72, 72, "c"},
      {"a record across into the next page", page - 10, 20, "pppc"},
      {"three pages, the last one new", 10, 3 * page - 20, "pppc"},
      {"nothing at a new page", 9 * page, 0, "c"},
      {"a byte of a page far on", 1000 * page + 5, 1, "pppc"},
      {"the page before it", 1000 * page - 1, 1, "pppc"},
      {"the last byte below the limit", limit - 1, 1, "pppcc"},
      {"a byte at the limit", limit, 1, "ppppp"},
      {"a range across the limit", limit - 1, 2, "pp"},
      {"a place before the start", -1, 1, "p"},
  };
  TOSFileMap map;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string answers;
    for (size_t i = 0; c.answers[i] != 0; ++i)
      answers += map.ReadOften(c.offset, static_cast<size_t>(c.count)) ? 'c' : 'p';
    EXPECT_EQ(answers, c.answers);
  }
}

// A cut by this process takes the pages past the new end out of the mapping: they count their reads afresh, so
// a file cut and refilled over and over (a statement's result) is not copied from pages the next cut must take
// out of the mapping again. The page that holds the new end keeps its count.
TEST(OSFileMap, PagesPastACutCountTheirReadsAfresh) {
  const auto page = static_cast<int64_t>(sysconf(_SC_PAGESIZE));
  if (TOSFileMap::Limit() == 0) GTEST_SKIP() << "nothing is mapped on this build";
  TOSFileMap map;
  auto answers = [&](int64_t offset, int64_t count, int reads) {
    std::string text;
    for (int i = 0; i < reads; ++i) text += map.ReadOften(offset, static_cast<size_t>(count)) ? 'c' : 'p';
    return text;
  };
  EXPECT_EQ(answers(page / 2, 2 * page, 4), "pppc");
  map.Shorten(page / 2 + 100);
  EXPECT_EQ(answers(page / 2, 10, 1), "c") << "the page of the new end";
  EXPECT_EQ(answers(page + 10, 10, 4), "pppc") << "a page past it";
  EXPECT_EQ(answers(2 * page + 10, 10, 4), "pppc") << "the last page read before the cut";
  map.Shorten(page);
  EXPECT_EQ(answers(10, 10, 1), "c") << "a cut at a page's end keeps that page";
  EXPECT_EQ(answers(page, 10, 1), "p");
}

// Files over the limit are left to pread; the limit keeps the address space of many open files bounded. A refused
// file is looked at again only now and then, not at every read.
TEST(OSFileMap, FilesOverTheLimitAreNotMapped) {
  TempDir dir;
  const std::string path = dir / "big.dat";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, TOSFileMap::Limit() + 1), 0);  // sparse: no disk space taken
  TOSFileMap map;
  char buffer[8] = {};
  EXPECT_FALSE(map.Refresh(fd));
  EXPECT_FALSE(map.Copy(fd, buffer, 0, sizeof buffer));
  ASSERT_EQ(ftruncate(fd, TOSFileMap::Limit()), 0);
  EXPECT_FALSE(map.Refresh(fd)) << "asked again at once";
  int calls = 1;
  while (!map.Refresh(fd) && calls < 100000) ++calls;
  EXPECT_LT(calls, 100000);
  EXPECT_TRUE(map.Copy(fd, buffer, TOSFileMap::Limit() - 8, sizeof buffer));
  close(fd);
}

// A bus error outside a copy is not swallowed: it reaches the handler before ours, or the default action.
TEST(OSFileMapDeathTest, ABusErrorOutsideACopyStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = dir / "fault.dat";
  WriteFile(path, std::string(3 * 4096, 'x'));
  EXPECT_DEATH(
      {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        TOSFileMap map;
        if (!map.Refresh(fd)) std::abort();  // installs the handler
        auto* page = static_cast<volatile char*>(mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (ftruncate(fd, 0) != 0) std::abort();
        std::fprintf(stderr, "touching\n");
        static_cast<void>(page[2 * 4096]);
        std::fprintf(stderr, "survived\n");
        std::_Exit(0);
      },
      "touching");
}

}  // namespace
}  // namespace norvex::os_file_map_test
