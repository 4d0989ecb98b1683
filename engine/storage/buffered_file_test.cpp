#include "engine/storage/buffered_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/buffered_file_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/table_services_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;
using test::TFileEngine;
using test::TTempDir;
using test::TTestCursor;
using test::TTestTable;

constexpr int32_t kHeader = 32;
constexpr int32_t kBlock = 16;
constexpr auto kNone = TNORVEXReadDirection::rdNone;
constexpr auto kForward = TNORVEXReadDirection::rdForward;
constexpr auto kBackward = TNORVEXReadDirection::rdBackward;

// One call that reached the file: a read or a write of count bytes at a block position.
struct TIO {
  bool IsWrite;
  int32_t FirstBlock;
  int32_t Blocks;
  bool operator==(const TIO&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TIO& io) {
  return os << (io.IsWrite ? "write " : "read ") << io.FirstBlock << " x" << io.Blocks;
}

// A buffered file of 16-byte blocks behind a 32-byte header, with plain buffers. It logs every read and write
// that reaches the file, and fails the writes it is told to fail.
class TTestFile : public test::TPlainBufferedFile {
 public:
  using TPlainBufferedFile::TPlainBufferedFile;
  ~TTestFile() override = default;

  [[noreturn]] void CorruptError() override {
    FServices.Errors.RaiseError(NORVEX_FILECORRUPT,
                                {.DatabaseName = GetProperDatabaseName(), .TableName = GetTableName()});
  }
  void CheckMaxBuffers() override { ++MaxChecks; }
  int32_t CalculateCapacity() override { return CapacitySetting; }
  int32_t CalculateReadAhead() override { return ReadAheadSetting; }
  int32_t GetIOBlockSize() const override { return kBlock; }
  int32_t GetBufferSize() const override { return kBlock; }
  int64_t GetHeaderSize() const override { return kHeader; }
  uint8_t GetMRUBuffers() const override { return 2; }
  uint8_t GetBufferExpand() const override { return 4; }
  int32_t GetReadAheadBuffers(TNORVEXCursorServices* cursor, TNORVEXReadDirection direction) override {
    return cursor->GetNumReadAheadBlocks(FReadAheadBuffers, direction);
  }

  int32_t Read(void* buffer, int32_t count, bool acceptShort) override {
    IO.push_back({false, BlockAt(GetPos()), count / kBlock});
    return TNORVEXBufferedFile::Read(buffer, count, acceptShort);
  }
  int32_t ReadBlocks(void* buffer, int32_t count, int64_t position) override {
    IO.push_back({false, BlockAt(position), count / kBlock});
    return TNORVEXBufferedFile::ReadBlocks(buffer, count, position);
  }
  void Write(const void* buffer, int32_t count) override {
    if (count > 0) {
      const TIO io{true, BlockAt(GetPos()), count / kBlock};
      if (FailWrite == ++WriteCalls) FServices.Errors.RaiseError(NORVEX_WRITEERR, {.TableName = FileName()});
      IO.push_back(io);
    }
    TNORVEXBufferedFile::Write(buffer, count);
  }

  using TNORVEXBufferedFile::FindBuffer;
  using TNORVEXBufferedFile::FindBufferToDelete;
  using TNORVEXBufferedFile::ReadFilePos;

  // The replacement search as a walk of the whole recently-used chain from its least recent end.
  TNORVEXBuffer* WalkForBufferToDelete() const {
    for (TNORVEXBuffer* b = LastBuffer(); b != nullptr; b = b->PrevBuffer()) {
      if (!b->IsDirty() && !b->WriteFlag() && b->UseCount() == 0) return b;
    }
    return nullptr;
  }

  int32_t CapacitySetting = 16;
  int32_t ReadAheadSetting = 8;
  int MaxChecks = 0;
  int WriteCalls = 0;
  int FailWrite = 0;  // the write call (counted from 1) that fails; 0 for none
  std::vector<TIO> IO;

 private:
  static int32_t BlockAt(int64_t position) { return static_cast<int32_t>((position - kHeader) / kBlock + 1); }
};

// Block n of a fresh file holds the byte n in every place; `generation` marks later contents.
TBytes BlockBytes(int32_t n, int generation = 0) {
  return TBytes(kBlock, static_cast<uint8_t>(n + 64 * generation));
}

TBytes BufferBytes(const TNORVEXBuffer* b) { return TBytes(b->Buffer(), b->Buffer() + b->Size()); }

class BufferedFile : public ::testing::Test {
 protected:
  // A file of `blocks` blocks on disk, opened shared or exclusively, with a cache of `capacity` buffers and a
  // read-ahead allowance.
  void Make(int32_t blocks, bool exclusive, int32_t capacity, int32_t readAhead = 8) {
    TBytes bytes(kHeader, 0xEE);
    for (int32_t n = 1; n <= blocks; ++n) {
      const TBytes b = BlockBytes(n);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    test::WriteBytes(Path, bytes);
    File = std::make_unique<TTestFile>(Engine.Services, &Table);
    File->SetFileName(Path);
    File->SetExclusive(exclusive);
    File->OpenFile();
    File->BlocksUsed = blocks;
    File->CapacitySetting = capacity;
    File->ReadAheadSetting = readAhead;
    File->InitializeBuffers();
  }

  // Gets block n (reading ahead `ahead` blocks in a direction when asked) and gives it back.
  TNORVEXBuffer* Touch(int32_t n, int32_t ahead = 0, TNORVEXReadDirection direction = kNone) {
    TNORVEXBuffer* b = Hold(n, ahead, direction);
    File->PutBuffer(b);
    return b;
  }
  TNORVEXBuffer* Hold(int32_t n, int32_t ahead = 0, TNORVEXReadDirection direction = kNone) {
    Cursor.ReadAheadBlocks = ahead;
    TNORVEXBuffer* b = nullptr;
    EXPECT_TRUE(File->GetBuffer(&Cursor, 0, n, ahead > 0, direction, b));
    return b;
  }
  // Changes block n in the cache to the given generation and gives it back (queued).
  TNORVEXBuffer* Change(int32_t n, int generation) {
    TNORVEXBuffer* b = Hold(n);
    b->CopyBuffer(BlockBytes(n, generation).data());
    File->PutBuffer(b);
    return b;
  }

  // The cached block numbers in the sorted list, and along the chain from the most recent.
  std::vector<int32_t> Cached() const {
    std::vector<int32_t> v;
    for (TNORVEXBuffer* b : File->CachedBuffers()) v.push_back(b->Number());
    return v;
  }
  std::vector<int32_t> Chain() const {
    std::vector<int32_t> v;
    for (TNORVEXBuffer* b = File->FirstBuffer(); b != nullptr; b = b->NextBuffer()) v.push_back(b->Number());
    return v;
  }
  std::vector<int32_t> Queue() const {
    std::vector<int32_t> v;
    for (TNORVEXBuffer* b : File->WriteBuffers()) v.push_back(b->Number());
    return v;
  }
  TNORVEXBuffer* Find(int32_t n) const {
    for (TNORVEXBuffer* b : File->CachedBuffers()) {
      if (b->Number() == n) return b;
    }
    return nullptr;
  }
  // Block n as it is on disk now.
  TBytes OnDisk(int32_t n) const {
    const TBytes all = test::ReadBytes(Path);
    const size_t at = static_cast<size_t>(kHeader + (n - 1) * kBlock);
    if (all.size() < at + kBlock) return {};
    return TBytes(all.begin() + static_cast<ptrdiff_t>(at),
                  all.begin() + static_cast<ptrdiff_t>(at + kBlock));
  }
  // Writes block n on disk behind the cache's back, as another process would.
  void WriteBehind(int32_t n, int generation) {
    std::fstream f(Path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(kHeader + (n - 1) * kBlock);
    const TBytes b = BlockBytes(n, generation);
    f.write(reinterpret_cast<const char*>(b.data()), kBlock);
  }

  TTempDir Dir;
  std::string Path = Dir / "blocks.dat";
  TFileEngine Engine;
  TTestTable Table;
  TTestCursor Cursor;
  std::unique_ptr<TTestFile> File;
};

TEST_F(BufferedFile, ANewBlockComesEmptyWithoutARead) {
  Make(3, false, 8);
  File->IO.clear();
  TNORVEXBuffer* b = Hold(4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BufferBytes(b), TBytes(kBlock, 0));
  EXPECT_EQ(b->UseCount(), 1);
  EXPECT_EQ(File->BlocksUsed, 4);  // IncNextBuffer
  EXPECT_EQ(File->MaxChecks, 1);
  EXPECT_EQ(File->CacheHits(), 1);
  EXPECT_EQ(File->CacheMisses(), 0);
  EXPECT_EQ(File->Reads(), 0);
  EXPECT_TRUE(File->IO.empty());
  EXPECT_EQ(Cursor.ReadLocks, 0);
  File->PutBuffer(b);

  TNORVEXBuffer* none = b;
  EXPECT_EQ(ErrorOf([&] { File->GetBuffer(&Cursor, 0, 0, false, kNone, none); }), NORVEX_FILECORRUPT);
  EXPECT_EQ(none, nullptr);
}

TEST_F(BufferedFile, HitsAndMissesFollowTheRecentChainAndTheSortedList) {
  Make(10, false, 8);
  File->IO.clear();
  for (int32_t n : {3, 1, 7}) EXPECT_EQ(BufferBytes(Touch(n)), BlockBytes(n));
  EXPECT_EQ(File->CacheMisses(), 3);
  EXPECT_EQ(File->Reads(), 3);
  EXPECT_EQ(File->TotalReads(), 3 * kBlock);
  EXPECT_EQ(Cursor.ReadLocks, 3);  // one read lock per miss
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 3, 7}));
  EXPECT_EQ(Chain(), (std::vector<int32_t>{7, 1, 3}));

  Touch(7);  // among the most recent
  Touch(3);  // found in the sorted list
  EXPECT_EQ(File->CacheHits(), 2);
  EXPECT_EQ(File->Reads(), 3);
  EXPECT_EQ(Cursor.ReadLocks, 3);  // hits take no read lock
  EXPECT_EQ(Chain(), (std::vector<int32_t>{3, 7, 1}));
  EXPECT_EQ(File->IO.size(), 3u);
}

TEST_F(BufferedFile, ForwardReadAheadStopsBeforeTheNearestCachedNeighbour) {
  Make(20, false, 32);
  Touch(2);
  Touch(9);
  File->IO.clear();
  EXPECT_EQ(BufferBytes(Touch(5, 8, kForward)), BlockBytes(5));
  EXPECT_EQ(File->IO, (std::vector<TIO>{{false, 5, 4}}));  // blocks 5 to 8 in one call
  EXPECT_EQ(Cached(), (std::vector<int32_t>{2, 5, 6, 7, 8, 9}));
  EXPECT_EQ(File->CacheMisses(), 3);
  EXPECT_EQ(File->Reads(), 3);
  EXPECT_EQ(File->TotalReads(), 6 * kBlock);
  EXPECT_EQ(Chain().front(), 5);  // the block asked for is handed out last
  for (int32_t n : {6, 7, 8}) EXPECT_EQ(BufferBytes(Find(n)), BlockBytes(n));
  EXPECT_EQ(Cursor.LastDirection, kForward);
}

TEST_F(BufferedFile, ForwardReadAheadAboveTheLowestCachedBlockRefreshesItWhenFreeAndClean) {
  // With no cached block below the one asked for, the run is bounded only by the end of the file: it passes
  // block 9, which it refreshes when it is free and clean and leaves alone otherwise.
  for (int mode : {0, 1, 2}) {  // 9 free and clean, 9 held, 9 dirty
    SCOPED_TRACE(mode);
    Make(20, false, 32);
    TNORVEXBuffer* nine = mode == 1 ? Hold(9) : Touch(9);
    if (mode == 2) Change(9, 2);
    WriteBehind(9, 1);
    File->IO.clear();
    Touch(5, 8, kForward);
    EXPECT_EQ(File->IO, (std::vector<TIO>{{false, 5, 8}}));
    EXPECT_EQ(Cached(), (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(Find(9), nine);
    EXPECT_EQ(BufferBytes(nine), BlockBytes(9, mode == 0 ? 1 : mode == 1 ? 0 : 2));
    EXPECT_EQ(BufferBytes(Find(12)), BlockBytes(12));
    if (mode == 1) File->PutBuffer(nine);
    File.reset();
  }
}

TEST_F(BufferedFile, ReadAheadStopsAtTheEndsOfTheFile) {
  Make(6, false, 32);
  File->IO.clear();
  Touch(3, 8, kBackward);
  Touch(5, 8, kForward);
  EXPECT_EQ(File->IO, (std::vector<TIO>{{false, 1, 3}, {false, 5, 2}}));  // never before block 1 or past 6
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3, 5, 6}));
  // Each run hands out the block asked for last: forward runs from the top down, backward ones from the
  // bottom up.
  EXPECT_EQ(Chain(), (std::vector<int32_t>{5, 6, 3, 2, 1}));
  EXPECT_EQ(File->TotalReads(), 5 * kBlock);
}

TEST_F(BufferedFile, BackwardReadAheadStopsAfterTheNearestCachedBlockBelow) {
  Make(20, false, 32);
  Touch(5);
  Touch(14);
  File->IO.clear();
  EXPECT_EQ(BufferBytes(Touch(10, 8, kBackward)), BlockBytes(10));
  EXPECT_EQ(File->IO, (std::vector<TIO>{{false, 6, 5}}));  // blocks 6 to 10
  EXPECT_EQ(Cached(), (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 14}));
  for (int32_t n = 6; n <= 10; ++n) EXPECT_EQ(BufferBytes(Find(n)), BlockBytes(n));
}

TEST_F(BufferedFile, ReadAheadIsOnlyForACursorThatAsksWithADirection) {
  Make(20, false, 32);
  File->IO.clear();
  Cursor.ReadAheadBlocks = 8;
  TNORVEXBuffer* b = nullptr;
  ASSERT_TRUE(File->GetBuffer(&Cursor, 0, 4, false, kForward, b));
  File->PutBuffer(b);
  ASSERT_TRUE(File->GetBuffer(&Cursor, 0, 8, true, kNone, b));
  File->PutBuffer(b);
  ASSERT_TRUE(File->GetBuffer(nullptr, 0, 12, true, kForward, b));  // no cursor: no read lock, one block
  File->PutBuffer(b);
  EXPECT_EQ(File->IO, (std::vector<TIO>{{false, 4, 1}, {false, 8, 1}, {false, 12, 1}}));
  EXPECT_EQ(Cursor.ReadAheadQuestions, 0);
  EXPECT_EQ(Cursor.ReadLocks, 2);
}

// Runs of blocks read together come into the cache as the misses of a walk along them bring them: the same
// buffers and bytes, the same recently-used order (replacements included), counts and file position. A run
// stops before a cached block, which keeps its bytes (clean, changed or held), and at the end of the file;
// the bytes are the file's, also where another process wrote behind the cache. An exclusive file reads no
// runs.
TEST_F(BufferedFile, RunsReadTogetherCacheWhatTheirMissesWould) {
  const std::vector<std::pair<int32_t, int32_t>> runs = {{3, 4}, {7, 1}, {11, 3}, {20, 1}, {38, 5}};
  struct TOutcome {
    std::vector<int32_t> Cached, Chain;
    std::vector<TBytes> Bytes;
    int32_t Misses, Reads;
    int64_t Total, Position;
    bool operator==(const TOutcome&) const = default;
  };
  // A cache that holds every block read, and one that replaces some.
  for (const int32_t capacity : {16, 8}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    const auto prepare = [&] {
      Make(40, false, capacity, 4);
      Touch(1);  // a cached block below every run: a miss's read-ahead then stops at the next cached block
      Touch(5);
      Change(12, 1);
      TNORVEXBuffer* held = Hold(20);
      for (const int32_t n : {4, 5, 7}) WriteBehind(n, 2);
      return held;
    };
    const auto outcome = [&] {
      TOutcome o{Cached(),           Chain(),       {}, File->CacheMisses(), File->Reads(),
                 File->TotalReads(), File->GetPos()};
      for (const int32_t n : o.Cached) o.Bytes.push_back(BufferBytes(Find(n)));
      return o;
    };

    TNORVEXBuffer* held = prepare();
    for (const auto& [first, count] : runs) {
      for (int32_t n = first; n < first + count && n <= 40; ++n)
        if (Find(n) == nullptr) Touch(n, first + count - n, kForward);
    }
    const TOutcome misses = outcome();
    File->PutBuffer(held);

    held = prepare();
    const int32_t locks = Cursor.ReadLocks;
    const int32_t reads = File->Reads();
    ASSERT_TRUE(File->ReadBlockRuns(0, runs));
    const TOutcome together = outcome();
    EXPECT_EQ(together, misses);
    EXPECT_EQ(together.Reads - reads, 6) << "3-4, 6, 7, 11, 13 and 38-40: one read each";
    EXPECT_EQ(Cursor.ReadLocks, locks) << "the caller holds the read lock";
    EXPECT_EQ(BufferBytes(Find(12)), BlockBytes(12, 1));
    if (capacity == 16) {
      EXPECT_EQ(BufferBytes(Find(4)), BlockBytes(4, 2));
      EXPECT_EQ(BufferBytes(Find(5)), BlockBytes(5));
      EXPECT_EQ(BufferBytes(Find(7)), BlockBytes(7, 2));
    }
    File->PutBuffer(held);
  }

  Make(40, true, 8, 4);
  EXPECT_FALSE(File->ReadBlockRuns(0, runs));
  EXPECT_TRUE(Cached().empty());
  EXPECT_EQ(File->Reads(), 0);
}

TEST_F(BufferedFile, ASharedFileReplacesOnlyWhenMoreBuffersThanQueuedWritesAndReadAhead) {
  // Capacity 2, two free cached buffers, nothing queued: with an allowance of 1 the least recently used one
  // goes; with an allowance of 2 the cache grows by the file's expansion instead.
  for (int32_t allowance : {1, 2}) {
    SCOPED_TRACE(allowance);
    Make(10, false, 2, allowance);
    Touch(1);
    Touch(2);
    Touch(3);
    if (allowance == 1) {
      EXPECT_EQ(Cached(), (std::vector<int32_t>{2, 3}));
      EXPECT_EQ(File->Capacity(), 2);
    } else {
      EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3}));
      EXPECT_EQ(File->Capacity(), 6);
    }
    EXPECT_EQ(Chain().front(), 3);
    File.reset();
  }
  // Queued writes count against replacement as well: one queued buffer of three blocks it at allowance 1.
  Make(10, false, 2, 1);
  Change(1, 1);
  Touch(2);
  Touch(3);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(File->Capacity(), 6);
}

TEST_F(BufferedFile, ReplacementTakesTheLeastRecentlyUsedFreeCleanBuffer) {
  Make(10, false, 3, 1);
  Touch(1);
  TNORVEXBuffer* held = Hold(2);
  Touch(3);
  Touch(1);  // the chain is now 1, 3, 2 (2 held)
  Touch(4);  // 2 is held, so 3 goes
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(File->Capacity(), 3);
  File->PutBuffer(held);
}

TEST_F(BufferedFile, AnExclusiveFileWithBufferAllOnlyGrows) {
  Make(20, true, 2);
  File->SetBufferAll(true);
  for (int32_t n = 1; n <= 7; ++n) Touch(n);
  EXPECT_EQ(File->BufferCount(), 7);
  EXPECT_EQ(File->Capacity(), 2 + 4 + 4);
  EXPECT_EQ(File->Writes(), 0);
}

TEST_F(BufferedFile, AnExclusiveFileFlushesToFindABufferToReplace) {
  Make(20, true, 2);
  Change(1, 1);
  Change(2, 1);
  File->IO.clear();
  Touch(5);  // both cached buffers are dirty: they are written, then the least recent is replaced
  EXPECT_EQ(File->IO, (std::vector<TIO>{{false, 5, 1}, {true, 1, 2}}));
  EXPECT_EQ(File->Writes(), 1);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(File->Capacity(), 2);
  EXPECT_EQ(OnDisk(1), BlockBytes(1, 1));
  EXPECT_TRUE(Table.WrittenTo);
}

TEST_F(BufferedFile, PuttingADirtyBufferBackTwiceQueuesItOnce) {
  Make(10, false, 8);
  TNORVEXBuffer* b = Change(4, 1);
  b->IncUseCount();
  File->PutBuffer(b);
  File->PutBuffer(nullptr);
  EXPECT_EQ(Queue(), (std::vector<int32_t>{4}));
  EXPECT_EQ(b->UseCount(), 0);
  File->PutBuffer(b);  // never below 0
  EXPECT_EQ(b->UseCount(), 0);
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(File->Writes(), 1);
  EXPECT_FALSE(File->FlushBuffers());
  EXPECT_EQ(File->Writes(), 1);
}

TEST_F(BufferedFile, FlushesWriteRunsOfConsecutiveBlocksInOneCall) {
  // An exclusive file writes its queue in block order; a shared file in the order the buffers were queued.
  struct Case {
    bool exclusive;
    std::vector<int32_t> queued;
    std::vector<TIO> writes;
  };
  const Case cases[] = {
      {true, {12, 9, 7, 8}, {{true, 7, 3}, {true, 12, 1}}},
      {false, {9, 7, 8}, {{true, 9, 1}, {true, 7, 2}}},
      {false, {7, 8, 9, 12}, {{true, 7, 3}, {true, 12, 1}}},
      {false, {8, 7, 9}, {{true, 8, 1}, {true, 7, 1}, {true, 9, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exclusive ? "exclusive " : "shared ") + ::testing::PrintToString(c.queued));
    Make(20, c.exclusive, 32);
    for (int32_t n : c.queued) Change(n, 1);
    File->IO.clear();
    Table.WrittenTo = false;
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(File->IO, c.writes);
    EXPECT_EQ(File->Writes(), static_cast<int32_t>(c.writes.size()));
    EXPECT_TRUE(Table.WrittenTo);
    EXPECT_TRUE(Queue().empty());
    for (int32_t n : c.queued) {
      EXPECT_EQ(OnDisk(n), BlockBytes(n, 1));
      EXPECT_FALSE(Find(n)->IsDirty());
      EXPECT_FALSE(Find(n)->WriteFlag());
    }
    EXPECT_EQ(OnDisk(10), BlockBytes(10));
    File.reset();
  }
}

TEST_F(BufferedFile, ALongRunGoesOutInBoundedCallsThatEachLeaveTheQueueWhenWritten) {
  // 4,100 consecutive blocks of 16 bytes: a call carries at most 4,096 of them. When the second call fails,
  // the blocks of the first are on disk and clean, and only the rest stays queued and dirty for the next
  // flush.
  constexpr int32_t kRun = 4100;
  constexpr int32_t kPerCall = 4096;
  struct Case {
    bool exclusive;
    int failWrite;
  };
  for (const Case c : {Case{true, 0}, Case{false, 0}, Case{true, 2}, Case{false, 2}}) {
    SCOPED_TRACE(std::string(c.exclusive ? "exclusive" : "shared") + (c.failWrite != 0 ? ", failing" : ""));
    Make(kRun + 10, c.exclusive, kRun + 10);  // room for all: no flush to make room
    for (int32_t n = 1; n <= kRun; ++n) Change(n, 1);
    File->IO.clear();
    File->WriteCalls = 0;
    File->FailWrite = c.failWrite;
    const std::vector<TIO> whole{{true, 1, kPerCall}, {true, kPerCall + 1, kRun - kPerCall}};
    if (c.failWrite != 0) {
      EXPECT_EQ(ErrorOf([&] { File->FlushBuffers(); }), NORVEX_WRITEERR);
      EXPECT_EQ(File->IO, std::vector<TIO>(whole.begin(), whole.begin() + 1));
      for (const int32_t n : {1, kPerCall}) EXPECT_FALSE(Find(n)->IsDirty());
      for (int32_t n = kPerCall + 1; n <= kRun; ++n) {
        EXPECT_TRUE(Find(n)->IsDirty());
        EXPECT_EQ(OnDisk(n), BlockBytes(n));
      }
      if (!c.exclusive) {
        EXPECT_EQ(Queue(), (std::vector<int32_t>{4097, 4098, 4099, 4100}));
      }
      File->IO.clear();
      EXPECT_TRUE(File->FlushBuffers());
      EXPECT_EQ(File->IO, std::vector<TIO>(whole.begin() + 1, whole.end()));
    } else {
      EXPECT_TRUE(File->FlushBuffers());
      EXPECT_EQ(File->IO, whole);
    }
    EXPECT_TRUE(Queue().empty());
    TBytes expected(kHeader, 0xEE);
    for (int32_t n = 1; n <= kRun + 10; ++n) {
      const TBytes b = BlockBytes(n, n <= kRun ? 1 : 0);
      expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(test::ReadBytes(Path), expected);
    File.reset();
  }
}

TEST_F(BufferedFile, AnExclusiveFileWritesNoHeldBufferAndASharedOneRefusesIt) {
  Make(20, true, 32);
  Change(3, 1);
  TNORVEXBuffer* held = Change(4, 1);
  held->IncUseCount();
  File->IO.clear();
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(File->IO, (std::vector<TIO>{{true, 3, 1}}));
  held->DecUseCount();
  File.reset();

  Make(20, false, 32);
  Change(3, 1);
  held = Change(4, 1);
  held->IncUseCount();
  EXPECT_EQ(ErrorOf([&] { File->FlushBuffers(); }), NORVEX_FILECORRUPT);
  held->DecUseCount();
}

TEST_F(BufferedFile, AFailedFlushKeepsTheRunsNotWrittenQueuedAndDirty) {
  // Shared: 9, then 7-8, then 12 queued; the second write fails.
  Make(20, false, 4, 0);
  for (int32_t n : {9, 7, 8, 12}) Change(n, 1);
  File->FailWrite = 2;
  File->IO.clear();
  EXPECT_EQ(ErrorOf([&] { File->FlushBuffers(); }), NORVEX_WRITEERR);
  EXPECT_EQ(File->IO, (std::vector<TIO>{{true, 9, 1}}));
  EXPECT_EQ(File->Writes(), 1);  // only what is on disk is counted
  EXPECT_EQ(Queue(), (std::vector<int32_t>{7, 8, 12}));
  for (int32_t n : {7, 8, 12}) {
    EXPECT_TRUE(Find(n)->IsDirty());
    EXPECT_TRUE(Find(n)->WriteFlag());
    EXPECT_EQ(OnDisk(n), BlockBytes(n));
  }
  EXPECT_FALSE(Find(9)->IsDirty());
  EXPECT_EQ(OnDisk(9), BlockBytes(9, 1));

  // Replacement leaves the stranded buffers alone: the cache grows rather than lose them.
  Touch(1);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 7, 8, 12}));
  Touch(2);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{2, 7, 8, 12}));  // 9 and 1 were free and clean

  // The next flush writes them.
  File->IO.clear();
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(File->IO, (std::vector<TIO>{{true, 7, 2}, {true, 12, 1}}));
  EXPECT_EQ(File->Writes(), 3);
  for (int32_t n : {7, 8, 12}) EXPECT_EQ(OnDisk(n), BlockBytes(n, 1));
  EXPECT_TRUE(Queue().empty());
}

TEST_F(BufferedFile, AnExclusiveFileRetriesAFailedRunAtTheNextFlush) {
  Make(20, true, 32);
  for (int32_t n : {12, 7, 8, 9}) Change(n, 1);
  File->FailWrite = 1;
  File->IO.clear();
  EXPECT_EQ(ErrorOf([&] { File->FlushBuffers(); }), NORVEX_WRITEERR);
  EXPECT_TRUE(File->IO.empty());
  EXPECT_EQ(File->Writes(), 0);
  for (int32_t n : {7, 8, 9, 12}) {
    EXPECT_TRUE(Find(n)->IsDirty());
    EXPECT_TRUE(Find(n)->WriteFlag());
  }
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(File->IO, (std::vector<TIO>{{true, 7, 3}, {true, 12, 1}}));
  for (int32_t n : {7, 8, 9, 12}) EXPECT_EQ(OnDisk(n), BlockBytes(n, 1));
}

TEST_F(BufferedFile, AFlushDuringAReadAheadKeepsTheStaleBytesOutOfTheBuffersItWrote) {
  // An exclusive file full of dirty buffers: the read-ahead of blocks 8 to 12 needs a new buffer for block
  // 11, so the cache flushes, and blocks 9 and 12, which lie inside the run just read, are written with newer
  // bytes than the run holds. Block 12 was passed over before the flush (it was dirty then), block 9 comes
  // after it.
  Make(30, true, 5);
  for (int32_t n : {20, 21, 22, 12, 9}) Change(n, 1);  // 9 the most recent
  File->IO.clear();
  Touch(8, 5, kForward);
  EXPECT_EQ(File->IO, (std::vector<TIO>{{false, 8, 5}, {true, 9, 1}, {true, 12, 1}, {true, 20, 3}}));
  EXPECT_EQ(Cached(), (std::vector<int32_t>{8, 9, 10, 11, 12}));
  for (int32_t n : {9, 12}) {
    EXPECT_EQ(BufferBytes(Find(n)), BlockBytes(n, 1));
    EXPECT_EQ(OnDisk(n), BlockBytes(n, 1));
    EXPECT_FALSE(Find(n)->ReadFlag());  // skipped once, or cleared when the read ended
  }
  EXPECT_EQ(BufferBytes(Find(10)), BlockBytes(10));
  EXPECT_EQ(File->ReadSize(), 0);
  EXPECT_EQ(File->ReadFilePos(), 0);
}

TEST_F(BufferedFile, ABufferWrittenDuringAReadAheadAndReplacedIsNotReloadedFromTheStaleRun) {
  // An exclusive file of two buffers, both dirty: the read-ahead of blocks 1 to 4 needs new buffers, so the
  // cache flushes block 2 (inside the run) and 6, and then replaces them. When the run comes down to block 2,
  // its bytes in the run are older than the disk: the new buffer must hold what the flush wrote.
  Make(20, true, 2);
  Change(2, 1);
  Change(6, 1);
  File->IO.clear();
  Touch(1, 4, kForward);
  EXPECT_EQ(File->IO, (std::vector<TIO>{{false, 1, 4}, {true, 2, 1}, {true, 6, 1}}));
  EXPECT_EQ(OnDisk(2), BlockBytes(2, 1));
  EXPECT_EQ(BufferBytes(Touch(2)), BlockBytes(2, 1));
  EXPECT_EQ(BufferBytes(Touch(6)), BlockBytes(6, 1));
}

TEST_F(BufferedFile, AChangedTableStopsAMissBeforeItReads) {
  Make(10, false, 8);
  Touch(2);
  File->IO.clear();
  // Change detection drops the caches and reports the change: no buffer comes back.
  Cursor.OnReadLock = [&] {
    File->FreeBuffers();
    return true;
  };
  TNORVEXBuffer* b = nullptr;
  EXPECT_FALSE(File->GetBuffer(&Cursor, 0, 5, false, kNone, b));
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(File->IO.empty());
  EXPECT_EQ(File->BufferCount(), 0);
  EXPECT_EQ(File->CacheMisses(), 1);

  // Under strict change detection the cursor already holds the read lock: a miss does not ask again.
  Table.StrictChangeDetection = true;
  Cursor.ReadLocks = 0;
  EXPECT_TRUE(File->GetBuffer(&Cursor, 0, 5, false, kNone, b));
  EXPECT_EQ(Cursor.ReadLocks, 0);
  EXPECT_EQ(BufferBytes(b), BlockBytes(5));
  File->PutBuffer(b);
}

TEST_F(BufferedFile, BuffersHeldWhenAChangeDropsTheCacheStayWithTheirHolders) {
  // A walk holds block 2 (and changed block 3 without giving it back) when a miss on block 5 finds the table
  // changed: the caches go, the held buffers stay readable and are freed as their holders give them back,
  // without being found again or written.
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    Make(10, exclusive, 8);
    TNORVEXBuffer* held = Hold(2);
    held->IncUseCount();  // a second holder
    TNORVEXBuffer* changed = Hold(3);
    changed->CopyBuffer(BlockBytes(3, 1).data());
    Touch(4);
    Cursor.OnReadLock = [&] {
      File->FreeBuffers();
      return true;
    };
    TNORVEXBuffer* b = nullptr;
    EXPECT_FALSE(File->GetBuffer(&Cursor, 0, 5, false, kNone, b));
    EXPECT_EQ(File->BufferCount(), 0);
    EXPECT_TRUE(held->Detached());
    EXPECT_EQ(BufferBytes(held), BlockBytes(2));
    EXPECT_EQ(BufferBytes(changed), BlockBytes(3, 1));

    // The walk starts again: block 2 comes afresh from the file, never as the detached buffer.
    Cursor.OnReadLock = nullptr;
    WriteBehind(2, 2);
    TNORVEXBuffer* again = Hold(2);
    EXPECT_NE(again, held);
    EXPECT_EQ(BufferBytes(again), BlockBytes(2, 2));
    EXPECT_EQ(BufferBytes(held), BlockBytes(2));
    File->PutBuffer(again);

    File->PutBuffer(held);
    EXPECT_EQ(BufferBytes(held), BlockBytes(2));  // one holder left
    File->PutBuffer(held);                        // the last: freed here
    File->PutBuffer(changed);
    EXPECT_TRUE(Queue().empty());
    File->IO.clear();
    EXPECT_FALSE(File->FlushBuffers());
    EXPECT_TRUE(File->IO.empty());
    EXPECT_EQ(OnDisk(3), BlockBytes(3));
    File.reset();
  }
}

TEST_F(BufferedFile, AFileClosedWhileBuffersAreHeldKeepsThemForTheirHolders) {
  // Closing frees the cache at once, except the buffers still held: those stay readable, detached, and are
  // freed at their last PutBuffer or with the file, a changed one never written.
  Make(10, false, 8);
  TNORVEXBuffer* held = Hold(2);
  held->IncUseCount();  // a second holder
  TNORVEXBuffer* changed = Hold(3);
  changed->CopyBuffer(BlockBytes(3, 1).data());
  TNORVEXBuffer* kept = Hold(5);
  Touch(4);
  File->CloseFile();
  EXPECT_EQ(File->BufferCount(), 0);
  for (TNORVEXBuffer* b : {held, changed, kept}) EXPECT_TRUE(b->Detached());
  EXPECT_EQ(BufferBytes(held), BlockBytes(2));
  EXPECT_EQ(BufferBytes(changed), BlockBytes(3, 1));
  File->PutBuffer(held);
  EXPECT_EQ(BufferBytes(held), BlockBytes(2));  // one holder left
  File->PutBuffer(held);                        // the last: freed here
  File->PutBuffer(changed);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(OnDisk(3), BlockBytes(3));
  EXPECT_EQ(BufferBytes(kept), BlockBytes(5));
  File.reset();  // the buffer still held goes with the file; nothing leaks
}

TEST_F(BufferedFile, ShortReadsPassOnlyForAWrittenExclusiveOrTransactionTable) {
  struct Case {
    bool exclusive, inTransaction, writtenTo;
    uint16_t error;
  };
  const Case cases[] = {
      {false, false, false, NORVEX_READERR},
      {false, false, true, NORVEX_READERR},
      {true, false, false, NORVEX_READERR},
      {false, true, false, NORVEX_READERR},
      {true, false, true, 0},
      {false, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.exclusive << c.inTransaction << c.writtenTo);
    Make(4, c.exclusive, 8);
    File->BlocksUsed = 8;  // blocks 5 to 8 were appended but never written
    Table.InTransaction = c.inTransaction;
    Table.WrittenTo = c.writtenTo;
    TNORVEXBuffer* b = nullptr;
    Cursor.ReadAheadBlocks = 4;
    EXPECT_EQ(ErrorOf([&] { File->GetBuffer(&Cursor, 0, 3, true, kForward, b); }), c.error);
    if (c.error == 0) {
      // Blocks 3 and 4 were read; the blocks beyond the end are not cached from bytes that were not there.
      EXPECT_EQ(BufferBytes(b), BlockBytes(3));
      EXPECT_EQ(Cached(), (std::vector<int32_t>{3, 4}));
      EXPECT_EQ(File->TotalReads(), 2 * kBlock);
      File->PutBuffer(b);
    } else {
      EXPECT_EQ(b, nullptr);
      EXPECT_EQ(File->BufferCount(), 0);
    }
    File.reset();
  }
}

TEST_F(BufferedFile, AShortReadAfterAFullOneTakesNoBytesOfTheEarlierRead) {
  // The read area outlives a miss: the block past the end of the file must come back empty, not with what the
  // previous read left there.
  Make(4, true, 8);
  File->BlocksUsed = 6;  // blocks 5 and 6 were appended but never written
  Table.WrittenTo = true;
  TNORVEXBuffer* b = Hold(1, 4, kForward);
  EXPECT_EQ(BufferBytes(b), BlockBytes(1));
  File->PutBuffer(b);
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3, 4}));
  b = Hold(5, 2, kForward);
  EXPECT_EQ(BufferBytes(b), TBytes(kBlock, 0));
  File->PutBuffer(b);
  b = Hold(2);
  EXPECT_EQ(BufferBytes(b), BlockBytes(2));
  File->PutBuffer(b);
}

TEST_F(BufferedFile, ABlockBeyondTheNextToAppendIsCorruptionInAnExclusiveFileOrATransaction) {
  // Four blocks in use: block 5 is the next to append, block 7 can only come from a damaged pointer. A file
  // that reads zeros past its end refuses it at once and caches nothing, so that 5, 6 and 7 append as usual.
  struct Case {
    bool exclusive, inTransaction;
    uint16_t error;
  };
  const Case cases[] = {
      {true, false, NORVEX_FILECORRUPT},
      {false, true, NORVEX_FILECORRUPT},
      {true, true, NORVEX_FILECORRUPT},
      {false, false, NORVEX_READERR},  // another process may have added blocks: the read decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.exclusive << c.inTransaction);
    Make(4, c.exclusive, 8);
    Table.InTransaction = c.inTransaction;
    Table.WrittenTo = true;
    TNORVEXBuffer* b = nullptr;
    EXPECT_EQ(ErrorOf([&] { File->GetBuffer(&Cursor, 0, 7, false, kNone, b); }), c.error);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(File->BufferCount(), 0);
    for (int32_t n : {5, 6, 7}) {
      EXPECT_EQ(BufferBytes(Touch(n)), TBytes(kBlock, 0));
      EXPECT_EQ(File->BlocksUsed, n);
    }
    File.reset();
  }
}

TEST_F(BufferedFile, AdjustingShrinksTheCacheAsFarAsFreeBuffersAllow) {
  Make(20, false, 8, 0);
  for (int32_t n = 1; n <= 6; ++n) Touch(n);
  Change(1, 1);
  TNORVEXBuffer* held = Hold(2);
  File->CapacitySetting = 2;
  File->AdjustBuffers();  // 3 to 6 go; 1 (queued) and 2 (held) stay
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(File->Capacity(), 2);
  File->CapacitySetting = 1;
  File->AdjustBuffers();
  EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(File->Capacity(), 2);
  File->PutBuffer(held);
}

TEST_F(BufferedFile, InitializingAndClosing) {
  Make(10, false, 8);
  Touch(1);
  Touch(1);
  File->InitializeBuffers();
  EXPECT_EQ(File->CacheHits(), 0);
  EXPECT_EQ(File->CacheMisses(), 0);
  EXPECT_EQ(File->Reads(), 0);
  EXPECT_EQ(File->Capacity(), 8);
  EXPECT_EQ(File->ReadAheadBuffers(), 8);
  EXPECT_EQ(File->GetFileSize(), kHeader + 10 * kBlock);
  Change(2, 1);
  File->CloseFile();
  EXPECT_FALSE(File->IsOpen());
  EXPECT_EQ(File->BufferCount(), 0);
  EXPECT_TRUE(File->WriteBuffers().empty());
  EXPECT_EQ(File->FirstBuffer(), nullptr);
}

TEST_F(BufferedFile, ClearingTheHeaderCutsTheFileAfterIt) {
  Make(10, false, 8);
  Table.WrittenTo = false;
  File->ClearHeader();
  EXPECT_EQ(test::ReadBytes(Path).size(), static_cast<size_t>(kHeader));
  EXPECT_TRUE(Table.WrittenTo);
}

// The buffer list answers every lookup, neighbour search and block-order walk as a sorted map of the same
// numbers does, through random insertions and removals of runs of neighbours, multiples of a power of two,
// numbers spread over a wide range and numbers near the top of the range, every sixteenth number, many
// neighbours, numbers about as far up as the lookup table reaches for the buffers held (so that some come
// into it only when it grows), many neighbours far from block 1, a window of numbers that moves up while the
// lowest go out (so that the table empties and starts again further up), and after a clear.
TEST_F(BufferedFile, TheBufferListAgreesWithASortedMapOfItsBuffers) {
  Make(1, false, 4);
  struct Case {
    const char* name;
    uint32_t seed;
    int32_t spread;
    int32_t stride;
    int32_t base;
    int32_t drift = 0;  // how far the numbers move up per step
    bool lowestOut = false;
  };
  const Case cases[] = {{"neighbours", 21, 300, 1, 1},
                        {"strided", 22, 400, 1024, 1},
                        {"far apart", 25, 3000, 4096, 7},
                        {"sparse", 23, 1 << 20, 1, 1},
                        {"top of the range", 24, 500, 1, INT32_MAX - 500},
                        {"every sixteenth", 26, 2000, 16, 5},
                        {"dense and many", 27, 20000, 1, 1},
                        {"about the lookup table's reach", 28, 12000, 1, 1},
                        {"dense far from block 1", 29, 20000, 1, 250001},
                        {"a window moving up", 30, 400, 1, 1, 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.seed);
    TNORVEXBufferList list;
    std::map<int32_t, TNORVEXBuffer*> model;
    int32_t shift = 0;
    const auto number = [&] {
      return c.base + shift + static_cast<int32_t>(rng() % static_cast<uint32_t>(c.spread)) * c.stride;
    };
    for (int round = 0; round < 2; ++round) {
      for (int step = 0; step < 3000; ++step, shift += c.drift) {
        const int32_t n = number();
        const bool grow = step < 1500 ? rng() % 4 != 0 : rng() % 4 == 0;
        if (grow && model.find(n) == model.end()) {
          std::unique_ptr<TNORVEXBuffer> b = File->CreateBuffer();
          b->SetNumber(n);
          model[n] = b.get();
          list.Insert(b);
          ASSERT_EQ(b, nullptr);
        } else if (!grow && !model.empty()) {
          auto it = c.lowestOut ? model.begin() : model.lower_bound(n);
          if (it == model.end()) it = model.begin();
          list.Extract(it->second);  // freed here
          model.erase(it);
        }
        const int32_t probe = number();
        const auto found = model.find(probe);
        ASSERT_EQ(list.Find(probe), found != model.end() ? found->second : nullptr) << "step " << step;
        if (step % 97 == 0) {
          ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
          for (const auto& [k, b] : model) ASSERT_EQ(list.Find(k), b);
          std::vector<TNORVEXBuffer*> walked;
          for (TNORVEXBuffer* b = list.Next(0); b != nullptr; b = list.Next(b->Number())) walked.push_back(b);
          std::vector<TNORVEXBuffer*> sorted;
          for (const auto& entry : model) sorted.push_back(entry.second);
          ASSERT_EQ(walked, sorted);
          const auto above = model.upper_bound(probe);
          ASSERT_EQ(list.Next(probe), above != model.end() ? above->second : nullptr);
          const auto below = model.lower_bound(probe);
          ASSERT_EQ(list.Prior(probe), below != model.begin() ? std::prev(below)->second : nullptr);
        }
      }
      list.Clear();
      model.clear();
      ASSERT_EQ(list.Count(), 0);
      ASSERT_EQ(list.Find(c.base), nullptr);
    }
  }
}

TEST(Buffer, SizesCopiesAndLoads) {
  TFileEngine engine;
  TTestTable table;
  TTestFile file(engine.Services, &table);
  TNORVEXBuffer a(&file);
  TNORVEXBuffer b(&file);
  EXPECT_EQ(a.Size(), kBlock);
  EXPECT_EQ(BufferBytes(&a), TBytes(kBlock, 0));

  TBytes source = BlockBytes(3);
  a.Read(source.data());
  EXPECT_EQ(BufferBytes(&a), source);
  EXPECT_FALSE(a.IsDirty());
  EXPECT_FALSE(a.IsEqualTo(b));
  a.SetNumber(3);
  b.Copy(a);
  EXPECT_EQ(b.Number(), 3);
  EXPECT_TRUE(b.IsEqualTo(a));
  EXPECT_TRUE(b.IsEqualToBuffer(source.data()));

  // A held, dirty or read-flagged buffer keeps its bytes; the read flag is spent by the skip.
  const TBytes newer = BlockBytes(3, 1);
  TBytes copy = newer;
  b.IncUseCount();
  b.Read(copy.data());
  b.DecUseCount();
  b.SetReadFlag(true);
  b.Read(copy.data());
  EXPECT_FALSE(b.ReadFlag());
  EXPECT_EQ(BufferBytes(&b), source);
  b.CopyBuffer(newer.data());
  EXPECT_TRUE(b.IsDirty());
  b.Read(copy.data());
  EXPECT_EQ(BufferBytes(&b), newer);

  TBytes out(kBlock);
  b.SetWriteFlag(true);
  b.Write(out.data());
  EXPECT_EQ(out, newer);
  EXPECT_FALSE(b.IsDirty());
  EXPECT_FALSE(b.WriteFlag());

  // Shrinking keeps the room; growing again brings back zeros, not the old bytes.
  b.SetSize(4);
  EXPECT_EQ(b.Size(), 4);
  b.SetSize(kBlock);
  EXPECT_EQ(BufferBytes(&b), (TBytes{67, 67, 67, 67, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  b.SetSize(0);
  EXPECT_EQ(b.Buffer(), nullptr);
}

TEST(BufferedFileRoundTrip, AppendedBlocksGoOutInOneRunAndComeBackInOneRead) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on disk");
    TTempDir dir;
    TFileEngine engine;
    TTestTable table;
    TTestCursor cursor;
    TTestFile file(engine.Services, &table);
    file.SetInMemory(inMemory);
    file.SetFileName(inMemory ? "Memory/appended.dat" : dir / "appended.dat");
    file.SetExclusive(true);
    file.CreateFile();
    file.Write(TBytes(kHeader, 0xEE).data(), kHeader);
    file.CapacitySetting = 64;
    file.ReadAheadSetting = 32;
    file.InitializeBuffers();
    for (int32_t n = 1; n <= 20; ++n) {
      TNORVEXBuffer* b = nullptr;
      ASSERT_TRUE(file.GetBuffer(&cursor, 0, n, false, kNone, b));
      b->CopyBuffer(BlockBytes(n, 1).data());
      file.PutBuffer(b);
    }
    EXPECT_EQ(file.CacheHits(), 20);
    EXPECT_EQ(file.Reads(), 0);
    file.IO.clear();
    EXPECT_TRUE(file.FlushBuffers());
    EXPECT_EQ(file.IO, (std::vector<TIO>{{true, 1, 20}}));
    EXPECT_EQ(file.GetSize(), file.GetFileSize());

    file.FreeBuffers();
    file.IO.clear();
    cursor.ReadAheadBlocks = 32;
    for (int32_t n = 1; n <= 20; ++n) {
      TNORVEXBuffer* b = nullptr;
      ASSERT_TRUE(file.GetBuffer(&cursor, 0, n, true, kForward, b));
      EXPECT_EQ(BufferBytes(b), BlockBytes(n, 1));
      file.PutBuffer(b);
    }
    EXPECT_EQ(file.IO, (std::vector<TIO>{{false, 1, 20}}));
    EXPECT_EQ(file.CacheMisses(), 1);
    EXPECT_EQ(file.CacheHits(), 20 + 19);
    EXPECT_EQ(cursor.ReadLocks, 1);
  }
}

// The cache's rules written out plainly, with a sorted set of block numbers and a list for the recently-used
// chain: which blocks a miss reads, which buffer a replacement takes, when the cache grows, and which runs a
// flush writes in which order. It predicts the cache's observable state and every call that reaches the file.
class TCacheModel {
 public:
  struct TState {
    bool Dirty = false, Queued = false;
    int Held = 0;
    int Generation = 0;  // of the bytes the buffer holds
  };

  // `blocks` in use of `onDisk` blocks in the file, each of generation 0.
  TCacheModel(int32_t blocks, int32_t onDisk, bool exclusive, bool bufferAll, int32_t capacity, int32_t readAhead)
      : Exclusive(exclusive), BufferAll(bufferAll), Capacity(capacity), ReadAhead(readAhead),
        BlocksUsed(blocks), Disk(static_cast<size_t>(onDisk) + 1, 0) {}

  // GetBuffer with the cursor asking for `ahead` blocks (0: no read-ahead).
  void Get(int32_t n, int32_t ahead, TNORVEXReadDirection direction) {
    if (n == BlocksUsed + 1) {
      ++BlocksUsed;
      NewBuffer(n).Generation = -1;  // zero bytes
      ++Blocks[n].Held;
      return;
    }
    if (Blocks.count(n)) {  // among the most recent or not, a hit moves to the front
      MoveToFront(n);
      ++Blocks[n].Held;
      return;
    }
    int64_t count = 1;
    if (ahead > 0 && direction != TNORVEXReadDirection::rdNone) {
      count = std::min(ahead, ReadAhead);
      auto above = Blocks.upper_bound(n);
      const bool below = above != Blocks.begin();
      if (direction == TNORVEXReadDirection::rdForward) {
        count = below && above != Blocks.end() ? std::min<int64_t>(count, above->first - n)
                                               : std::min<int64_t>(count, BlocksUsed + 1 - n);
      } else {
        count = std::min<int64_t>(count, n);
        if (below) count = std::min<int64_t>(count, n - std::prev(above)->first);
      }
      count = std::max<int64_t>(count, 1);
    }
    const bool backward = direction == TNORVEXReadDirection::rdBackward;
    const int32_t first = backward ? n - static_cast<int32_t>(count) + 1 : n;
    IO.push_back({false, first, static_cast<int32_t>(count)});
    for (int32_t i = 0; i < count; ++i) {
      const int32_t block = backward ? first + i : n + static_cast<int32_t>(count) - 1 - i;
      auto it = Blocks.find(block);
      if (it == Blocks.end()) {
        NewBuffer(block).Generation = Disk[static_cast<size_t>(block)];
      } else if (it->second.Held == 0 && !it->second.Dirty) {
        it->second.Generation = Disk[static_cast<size_t>(block)];
      }
    }
    ++Blocks[n].Held;
  }
  // PutBuffer, after changing the bytes to a new generation when asked.
  void Put(int32_t n, bool change) {
    TState& b = Blocks[n];
    if (change) {
      b.Generation = (std::max(b.Generation, 0) + 1) % 4;
      b.Dirty = true;
    }
    if (b.Held > 0) --b.Held;
    if (b.Dirty && !b.Queued) {
      b.Queued = true;
      Queue.push_back(n);
    }
  }
  bool Flush() {
    if (Exclusive) {
      Queue.clear();
      for (auto& [n, b] : Blocks) {
        if (b.Queued && b.Held == 0) Queue.push_back(n);
      }
    }
    if (Queue.empty()) return false;
    for (size_t start = 0, end = 0; start < Queue.size(); start = end) {
      for (end = start + 1; end < Queue.size() && Queue[end] == Queue[end - 1] + 1;) ++end;
      IO.push_back({true, Queue[start], static_cast<int32_t>(end - start)});
      for (size_t i = start; i < end; ++i) {
        TState& b = Blocks[Queue[i]];
        b.Dirty = b.Queued = false;
        Disk[static_cast<size_t>(Queue[i])] = std::max(b.Generation, 0);
      }
    }
    Queue.clear();
    return true;
  }

  static constexpr int32_t kExpand = 4;  // as the test file grows
  bool Exclusive, BufferAll;
  int32_t Capacity, ReadAhead, BlocksUsed;
  std::vector<int> Disk;  // generation of each block on disk (index 0 unused)
  std::map<int32_t, TState> Blocks;
  std::list<int32_t> Chain;  // most recent first
  std::vector<int32_t> Queue;
  std::vector<TIO> IO;

 private:
  void MoveToFront(int32_t n) {
    Chain.remove(n);
    Chain.push_front(n);
  }
  // A buffer for block n in front of the chain: a new one while there is room, else the least recently used
  // free, clean one, else a new one in a grown cache.
  TState& NewBuffer(int32_t n) {
    if (static_cast<int32_t>(Blocks.size()) >= Capacity) {
      std::optional<int32_t> victim;
      if (Exclusive) {
        if (!BufferAll) {
          victim = Victim();
          if (!victim && Flush()) victim = Victim();
        }
      } else if (Blocks.size() > Queue.size() + static_cast<size_t>(ReadAhead)) {
        victim = Victim();
      }
      if (victim) {
        Blocks.erase(*victim);
        Chain.remove(*victim);
      } else {
        Capacity += kExpand;
      }
    }
    Chain.push_front(n);
    return Blocks[n] = TState{};
  }
 public:
  std::optional<int32_t> Victim() const {
    for (auto it = Chain.rbegin(); it != Chain.rend(); ++it) {
      const TState& b = Blocks.at(*it);
      if (!b.Dirty && !b.Queued && b.Held == 0) return *it;
    }
    return std::nullopt;
  }
};

// Random gets (with and without read-ahead, both ways), changes, appends, holds and flushes on shared and
// exclusive files of several cache sizes, each against the model: the cached blocks, the chain, the queue, the
// capacity, the bytes handed out and every read and write that reached the file must agree after every step.
TEST_F(BufferedFile, FollowsAPlainModelOfTheCacheRules) {
  // Blocks in use of those in the file, so that reads over appended blocks not yet written are never short.
  // The larger files let the cache's lookup table grow while buffers are replaced.
  struct Case {
    bool exclusive; bool bufferAll; int32_t capacity; int32_t readAhead; uint32_t seed;
    int32_t used = 30; int32_t inFile = 40;
  };
  const Case cases[] = {{false, false, 6, 2, 1},        {false, false, 16, 4, 2},
                        {true, false, 6, 3, 3},         {true, false, 24, 8, 4},
                        {true, true, 4, 2, 5},          {false, false, 3, 1, 6},
                        {false, false, 90, 8, 7, 400, 410}, {true, false, 70, 6, 8, 300, 310}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "exclusive " << c.exclusive << " capacity " << c.capacity << " seed "
                                    << c.seed);
    std::mt19937 rng(c.seed);
    Make(c.inFile, c.exclusive, c.capacity, c.readAhead);
    File->BlocksUsed = c.used;
    File->SetBufferAll(c.bufferAll);
    File->IO.clear();
    TCacheModel model(c.used, c.inFile, c.exclusive, c.bufferAll, c.capacity, c.readAhead);
    std::vector<TNORVEXBuffer*> held;
    for (int step = 0; step < 600; ++step) {
      SCOPED_TRACE(step);
      const uint32_t op = rng() % 10;
      if (op < 6 || (op == 6 && !held.empty())) {
        // A get, given back at once (changed or not) or held for a while.
        const bool append = model.BlocksUsed < c.inFile && rng() % 30 == 0;
        const int32_t n = append ? model.BlocksUsed + 1 : 1 + static_cast<int32_t>(rng() % model.BlocksUsed);
        const int32_t ahead = rng() % 2 ? 0 : 1 + static_cast<int32_t>(rng() % 10);
        const auto direction = static_cast<TNORVEXReadDirection>(rng() % 3);
        Cursor.ReadAheadBlocks = ahead;
        TNORVEXBuffer* b = nullptr;
        ASSERT_TRUE(File->GetBuffer(&Cursor, 0, n, ahead > 0, direction, b));
        model.Get(n, ahead, direction);
        ASSERT_EQ(b->Number(), n);
        const int generation = model.Blocks[n].Generation;
        ASSERT_EQ(BufferBytes(b), generation < 0 ? TBytes(kBlock, 0) : BlockBytes(n, generation));
        const bool change = append || rng() % 3 == 0;
        if (change) b->CopyBuffer(BlockBytes(n, (std::max(generation, 0) + 1) % 4).data());
        if (!change && held.size() < 3 && rng() % 3 == 0) {
          held.push_back(b);
        } else {
          File->PutBuffer(b);
          model.Put(n, change);
        }
      } else if (op == 6 || op == 7) {
        if (!held.empty()) {
          const size_t i = rng() % held.size();
          const int32_t n = held[i]->Number();
          File->PutBuffer(held[i]);
          model.Put(n, false);
          held.erase(held.begin() + static_cast<ptrdiff_t>(i));
        }
      } else if (held.empty() || c.exclusive) {  // a shared file refuses to write a queued buffer that is held
        ASSERT_EQ(File->FlushBuffers(), model.Flush());
      }
      ASSERT_EQ(File->IO, model.IO);
      std::vector<int32_t> blocks;
      for (const auto& entry : model.Blocks) blocks.push_back(entry.first);
      ASSERT_EQ(Cached(), blocks);
      ASSERT_EQ(Chain(), std::vector<int32_t>(model.Chain.begin(), model.Chain.end()));
      ASSERT_EQ(Queue(), model.Queue);
      ASSERT_EQ(File->Capacity(), model.Capacity);
      TNORVEXBuffer* victim = File->FindBufferToDelete();
      ASSERT_EQ(victim != nullptr ? std::optional<int32_t>(victim->Number()) : std::nullopt, model.Victim());
    }
    for (TNORVEXBuffer* b : held) {
      model.Put(b->Number(), false);
      File->PutBuffer(b);
    }
    ASSERT_EQ(File->FlushBuffers(), model.Flush());
    ASSERT_EQ(File->IO, model.IO);
    for (int32_t n = 1; n <= model.BlocksUsed; ++n) {
      ASSERT_EQ(OnDisk(n), BlockBytes(n, model.Disk[static_cast<size_t>(n)])) << "block " << n;
    }
    File.reset();
  }
}

// The replacement search keeps its own chain of the buffers it may take; whatever happens to the buffers (held
// by several holders, made dirty with or without being given back, written, dropped with the cache, copied
// over, the cache shrunk), it must take the very buffer that a walk of the whole recently-used chain finds,
// at every step and at every real replacement.
TEST_F(BufferedFile, ReplacementChoosesTheBufferAWalkOfTheRecentChainFinds) {
  struct Case { bool exclusive; int32_t capacity; int32_t blocks; uint32_t seed; };
  const Case cases[] = {{false, 8, 40, 11}, {false, 48, 200, 12}, {true, 8, 40, 13}, {true, 64, 200, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "exclusive " << c.exclusive << " capacity " << c.capacity);
    std::mt19937 rng(c.seed);
    Make(c.blocks, c.exclusive, c.capacity, 4);
    std::vector<TNORVEXBuffer*> held;
    const auto check = [&] {
      TNORVEXBuffer* walked = File->WalkForBufferToDelete();
      ASSERT_EQ(File->FindBufferToDelete(), walked);
    };
    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE(step);
      const uint32_t op = rng() % 20;
      const int32_t n = 1 + static_cast<int32_t>(rng() % c.blocks);
      if (op < 8) {  // a get given back at once, changed or not, or held
        Cursor.ReadAheadBlocks = static_cast<int32_t>(rng() % 4);
        TNORVEXBuffer* b = nullptr;
        // What a real miss replaces is checked before it happens.
        if (File->FindBuffer(n) == nullptr) check();
        ASSERT_TRUE(File->GetBuffer(&Cursor, 0, n, Cursor.ReadAheadBlocks > 0, kForward, b));
        if (rng() % 4 == 0) b->CopyBuffer(BlockBytes(n, 1).data());
        if (held.size() < 12 && rng() % 3 == 0)
          held.push_back(b);
        else
          File->PutBuffer(b);
      } else if (op < 11 && !held.empty()) {  // a holder gives its buffer back
        const size_t i = rng() % held.size();
        File->PutBuffer(held[i]);
        held.erase(held.begin() + static_cast<ptrdiff_t>(i));
      } else if (op == 11 && !held.empty()) {  // a second holder of a held buffer
        held[0]->IncUseCount();
        held.push_back(held[0]);
      } else if (op == 12) {  // a cached buffer marked dirty without a holder, then clean again
        std::vector<TNORVEXBuffer*> cached = File->CachedBuffers();
        if (!cached.empty()) {
          TNORVEXBuffer* b = cached[rng() % cached.size()];
          if (!b->WriteFlag()) {
            b->SetIsDirty(true);
            check();
            b->SetIsDirty(false);
          }
        }
      } else if (op == 13) {  // a cached, unheld buffer takes another's bytes and flags
        std::vector<TNORVEXBuffer*> cached = File->CachedBuffers();
        if (cached.size() >= 2) {
          TNORVEXBuffer* to = cached[rng() % cached.size()];
          TNORVEXBuffer* from = cached[rng() % cached.size()];
          if (to != from && to->UseCount() == 0 && !to->WriteFlag() && !from->WriteFlag()) {
            const int32_t number = to->Number();
            to->Copy(*from);
            to->SetNumber(number);
          }
        }
      } else if (op == 14 || op == 15) {
        if (held.empty() || c.exclusive) File->FlushBuffers();
      } else if (op == 16 && rng() % 4 == 0) {  // the cache dropped: held buffers leave it with their holders
        File->FreeBuffers();
      } else if (op == 17) {
        File->AdjustBuffers();
      } else if (op == 18 && !held.empty()) {  // every hold on a buffer ends at once
        TNORVEXBuffer* b = held.back();
        std::erase(held, b);
        if (!b->Detached()) {
          b->ClearUseCount();
        } else {
          while (b->UseCount() > 1) b->DecUseCount();
          File->PutBuffer(b);
        }
      }
      check();
    }
    for (TNORVEXBuffer* b : held) File->PutBuffer(b);
    File->FlushBuffers();
    check();
    File.reset();
  }
}

}  // namespace
}  // namespace norvex
