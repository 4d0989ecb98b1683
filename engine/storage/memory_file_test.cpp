/*
 * Drives a memory file directly through its handles and checks locks, positions, gaps, chunk sizes
 * and the size limit. Each test makes its own error state and file, so handle numbers start at 1
 * again and can be compared exactly. Within a test the steps build on each other: positions, held
 * locks and chunks carry over from one call to the next.
 */
#include "engine/storage/memory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::TBytes;

// Runs one list of lock and unlock steps against a single file, so each result depends on the
// ranges still held from the steps before it.
TEST(MemoryFile, HeldRangesRefuseOverlapsAndReleaseByOffset) {
  TNORVEXErrorState errors;
  TNORVEXMemoryFile f(errors);
  struct Step {
    bool lock;
    int64_t offset, length;
    bool result;
  };
  // The first range covers bytes 100 to 109. Offset 95 with length 6 reaches byte 100 and is
  // refused, while length 5 ends at 99 and fits; 110 starts just behind it. Unlocking 100 with
  // length 1 frees all 10 bytes, as the next lock of 100 shows. At INT64_MAX one byte fits and two
  // would run past the largest offset.
  const Step steps[] = {
      {true, 100, 10, true},   {true, 105, 1, false}, {true, 95, 6, false},  {true, 100, 10, false},
      {true, 109, 1, false},   {true, 110, 5, true},  {true, 95, 5, true},   {false, 100, 1, true},
      {true, 100, 10, true},   {false, 200, 1, false}, {true, 0, 0, false},  {true, 5, -1, false},
      {true, INT64_MAX, 1, true}, {true, INT64_MAX, 2, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE((s.lock ? "Lock(" : "Unlock(") + std::to_string(s.offset) + ", " + std::to_string(s.length) + ")");
    EXPECT_EQ(s.lock ? f.Lock(s.offset, s.length) : f.Unlock(s.offset, s.length), s.result);
  }
  // Held at the end are the ranges at 95, 100, 110 and INT64_MAX.
  EXPECT_EQ(f.LockCount(), 4);
  int32_t index = -1;
  EXPECT_TRUE(f.FindLock(110, index));
  // The index follows the offsets, not the order of locking: 95, 100, then 110 at index 2,
  // although 110 was locked before 95.
  EXPECT_EQ(index, 2);
  // Byte 101 lies inside a held range, but only a range's start is found.
  EXPECT_FALSE(f.FindLock(101, index));
  EXPECT_EQ(index, 2);
}

TEST(MemoryFile, SeekAndShortReadsAtTheEnd) {
  TNORVEXErrorState errors;
  TNORVEXMemoryFile f(errors);
  const int32_t h = f.CreateNew();
  ASSERT_EQ(h, 1);
  const TBytes data = test::SampleBytes(100);
  ASSERT_EQ(f.Write(h, data.data(), 100), 100);
  // Ten bytes before the end of 100 is 90, so the read of 20 that follows gets only 10.
  EXPECT_EQ(f.Seek(h, -10, TNORVEXSeekOrigin::soFromEnd), 90);
  uint8_t buf[20] = {};
  EXPECT_EQ(f.Read(h, buf, 20), 10);
  EXPECT_EQ(std::memcmp(buf, data.data() + 90, 10), 0);
  EXPECT_EQ(f.Seek(h, 0, TNORVEXSeekOrigin::soFromCurrent), 100);
  EXPECT_EQ(f.Read(h, buf, 20), 0);
  // Positions outside the file read nothing; a negative position takes no write.
  EXPECT_EQ(f.Seek(h, -200, TNORVEXSeekOrigin::soFromCurrent), -100);
  EXPECT_EQ(f.Read(h, buf, 1), 0);
  EXPECT_EQ(f.Write(h, buf, 1), 0);
  EXPECT_EQ(f.FileSize(), 100);
  // Unknown handles move nothing.
  EXPECT_EQ(f.Read(7, buf, 1), 0);
  EXPECT_EQ(f.Write(7, buf, 1), 0);
  EXPECT_EQ(f.Seek(7, 5, TNORVEXSeekOrigin::soFromBeginning), 0);
}

TEST(MemoryFile, EndOfFileAndGapsReadAsZeros) {
  TNORVEXErrorState errors;
  TNORVEXMemoryFile f(errors);
  const int32_t h = f.CreateNew();
  const TBytes data = test::SampleBytes(100);
  ASSERT_EQ(f.Write(h, data.data(), 100), 100);
  // Writing 0 bytes at 50 sets the end there.
  f.Seek(h, 50, TNORVEXSeekOrigin::soFromBeginning);
  // A null buffer will do here, because a count of 0 returns before the copy loop.
  EXPECT_EQ(f.Write(h, nullptr, 0), 0);
  EXPECT_EQ(f.FileSize(), 50);
  // Writing past the end after that leaves a gap of zeros, not the bytes that were cut off.
  f.Seek(h, 80, TNORVEXSeekOrigin::soFromBeginning);
  const uint8_t x = 'X';
  ASSERT_EQ(f.Write(h, &x, 1), 1);
  EXPECT_EQ(f.FileSize(), 81);
  TBytes back(81);
  f.Seek(h, 0, TNORVEXSeekOrigin::soFromBeginning);
  ASSERT_EQ(f.Read(h, back.data(), 81), 81);
  EXPECT_EQ(std::memcmp(back.data(), data.data(), 50), 0);
  // These positions held sample bytes before the cut, so zeros here show that the cut cleared
  // them.
  for (int i = 50; i < 80; ++i) ASSERT_EQ(back[i], 0) << i;
  EXPECT_EQ(back[80], 'X');
}

TEST(MemoryFile, ChunksOf64KB) {
  TNORVEXErrorState errors;
  TNORVEXMemoryFile f(errors);
  const int32_t h = f.CreateNew();
  // Offset 65536 is the first byte of the second chunk, so writing one byte there needs both
  // chunks.
  f.Seek(h, 65536, TNORVEXSeekOrigin::soFromBeginning);
  const uint8_t x = 7;
  ASSERT_EQ(f.Write(h, &x, 1), 1);
  EXPECT_EQ(f.FileSize(), 65537);
  EXPECT_EQ(f.FileBufferSize(), 2 * 65536);
  // Filled with 0xFF so that the zeros checked below must come from the read.
  TBytes back(65537, 0xFF);
  f.Seek(h, 0, TNORVEXSeekOrigin::soFromBeginning);
  ASSERT_EQ(f.Read(h, back.data(), 65537), 65537);
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(back[i], 0) << i;
  EXPECT_EQ(back[65536], 7);
  // A write across a chunk border reads back whole.
  const TBytes data = test::SampleBytes(70000, 3);
  // The write copies 5,536 bytes up to the border at 65536 and 64,464 after it, ending at 130000,
  // still within two chunks.
  f.Seek(h, 60000, TNORVEXSeekOrigin::soFromBeginning);
  ASSERT_EQ(f.Write(h, data.data(), 70000), 70000);
  TBytes again(70000);
  f.Seek(h, 60000, TNORVEXSeekOrigin::soFromBeginning);
  ASSERT_EQ(f.Read(h, again.data(), 70000), 70000);
  EXPECT_EQ(again, data);
  // Creating anew frees the chunks.
  f.Close(h);
  EXPECT_GT(f.CreateNew(), 0);
  EXPECT_EQ(f.FileBufferSize(), 0);
  EXPECT_EQ(f.FileSize(), 0);
}

TEST(MemoryFile, OpenersKeepTheirOwnPositionsAndHandlesAreNotReused) {
  TNORVEXErrorState errors;
  TNORVEXMemoryFile f(errors);
  const int32_t h1 = f.CreateNew();
  const int32_t h2 = f.Open();
  EXPECT_EQ(h1, 1);
  EXPECT_EQ(h2, 2);
  EXPECT_EQ(f.UseCount(), 2);
  const char text[] = "abcdef";
  ASSERT_EQ(f.Write(h1, text, 6), 6);
  char c = 0;
  ASSERT_EQ(f.Read(h2, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(f.Seek(h1, 0, TNORVEXSeekOrigin::soFromCurrent), 6);
  EXPECT_EQ(f.Seek(h2, 0, TNORVEXSeekOrigin::soFromCurrent), 1);
  f.Close(h1);
  f.Close(h1);  // unknown now: ignored
  EXPECT_EQ(f.UseCount(), 1);
  // Number 1 was closed, yet the next handle is 3, so a stale handle cannot reach another opener's
  // position.
  EXPECT_EQ(f.Open(), 3);
  EXPECT_EQ(f.UseCount(), 2);
}

TEST(MemoryFile, RefusesToGrowBeyondTheLargestTableFile) {
  TNORVEXErrorState errors;
  TNORVEXMemoryFile f(errors);
  const int32_t h = f.CreateNew();
  f.Seek(h, TNORVEXMemoryFile::NORVEX_MAX_MEMORY_FILE_SIZE, TNORVEXSeekOrigin::soFromBeginning);
  const uint8_t x = 1;
  // One byte at the limit would end one past it.
  EXPECT_EQ(f.Write(h, &x, 1), -1);
  f.Seek(h, INT64_MAX, TNORVEXSeekOrigin::soFromBeginning);
  EXPECT_EQ(f.Write(h, &x, 1), -1);
  // The refusal comes before the base class is called, so neither the size nor the chunks have
  // changed.
  EXPECT_EQ(f.FileSize(), 0);
  EXPECT_EQ(f.FileBufferSize(), 0);
}

}  // namespace
}  // namespace norvex
