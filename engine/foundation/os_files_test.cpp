#include "engine/foundation/os_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <latch>
#include <map>
#include <random>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_errors.h"
#include "engine/foundation/os_files_test_support.h"
#include "engine/foundation/os_mark_watch.h"
#include "engine/foundation/os_system.h"

extern char** environ;

namespace norvex {
namespace {

using test::FileSize;
using test::OtherProcess;
using test::TempDir;
using test::WriteFile;

constexpr int64_t kRecord1 = 0x7FFFFFFFFFFFFFFE;
constexpr int64_t kTableLock = 0x7FFFFFFFC46535FF;
constexpr int64_t kTableLockLength = 1000000000;
constexpr int64_t kFileArea = 0x7FFFFFFFFFFF0000;
constexpr int64_t kFileAreaLength = 65535;

// A run of adjacent ranges goes back in one call only when this handle's ranges cover it end to end; otherwise
// nothing is released. Another process is the referee: it may take exactly the bytes no longer held.
TEST(OSFiles, UnlockingARunReleasesOnlyRangesThatCoverItExactly) {
  struct TRange { int64_t offset, length; };
  struct Case {
    const char* what;
    std::vector<TRange> mine, others;  // held through this handle and through another handle of this process
    TRange run;
    bool released;
  };
  const Case cases[] = {
      {"single bytes end to end", {{100, 1}, {101, 1}, {102, 1}, {103, 1}}, {}, {100, 4}, true},
      {"ranges of several bytes", {{100, 3}, {103, 2}, {105, 1}}, {}, {100, 6}, true},
      {"a part of the held bytes", {{100, 1}, {101, 1}, {102, 1}, {103, 1}}, {}, {101, 2}, true},
      {"one range", {{100, 5}}, {}, {100, 5}, true},
      {"a gap", {{100, 1}, {101, 1}, {103, 1}}, {}, {100, 4}, false},
      {"a free byte first", {{101, 1}, {102, 1}}, {}, {100, 3}, false},
      {"a free byte last", {{100, 1}, {101, 1}}, {}, {100, 3}, false},
      {"a range reaching past the end", {{100, 1}, {101, 3}}, {}, {100, 3}, false},
      {"a range starting before the run", {{98, 3}, {101, 1}}, {}, {99, 3}, false},
      {"another handle's byte inside", {{100, 1}, {102, 1}}, {{101, 1}}, {100, 3}, false},
      {"nothing held", {}, {}, {100, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = dir / "Orders.dat";
    WriteFile(name, "data");
    const int32_t a = OSFileOpen(name, false, false);
    const int32_t b = OSFileOpen(name, false, false);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (const TRange& r : c.mine) ASSERT_TRUE(OSFileLock(a, r.offset, r.length));
    for (const TRange& r : c.others) ASSERT_TRUE(OSFileLock(b, r.offset, r.length));
    EXPECT_EQ(OSFileUnlockRun(a, c.run.offset, c.run.length), c.released);
    OtherProcess other;
    const int32_t o = other.Open(name, false, false);
    ASSERT_GE(o, 0);
    for (int64_t byte = 95; byte < 110; ++byte) {
      SCOPED_TRACE(byte);
      bool held = false;
      for (const TRange& r : c.mine) {
        const bool inRun = byte >= c.run.offset && byte < c.run.offset + c.run.length;
        if (byte >= r.offset && byte < r.offset + r.length && !(c.released && inRun)) held = true;
      }
      for (const TRange& r : c.others) held = held || (byte >= r.offset && byte < r.offset + r.length);
      EXPECT_EQ(other.Lock(o, byte, 1), !held);
      if (!held) {
        EXPECT_TRUE(other.Lock(o, byte, 1, false));
      }
      // This process's own ledger agrees: a byte no longer held may be locked again here.
      EXPECT_EQ(OSFileLock(b, byte, 1), !held);
      if (!held) {
        EXPECT_TRUE(OSFileUnlock(b, byte, 1));
      }
    }
    EXPECT_TRUE(other.Close(o));
    EXPECT_TRUE(OSFileClose(a));
    EXPECT_TRUE(OSFileClose(b));
  }
}

TEST(OSFiles, LocksRefuseOverlapsThroughEveryHandleAndProcess) {
  TempDir dir;
  const std::string name = dir / "Orders.dat";
  WriteFile(name, "data");
  int32_t a = OSFileOpen(name, false, false);
  int32_t b = OSFileOpen(name, false, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  OtherProcess other;
  int32_t o = other.Open(name, false, false);
  ASSERT_GE(o, 0);

  ASSERT_TRUE(OSFileLock(a, 100, 10));
  EXPECT_FALSE(OSFileLock(a, 100, 10));  // the same handle
  EXPECT_FALSE(OSFileLock(a, 109, 5));
  EXPECT_FALSE(OSFileLock(b, 95, 6));     // another handle of this process
  EXPECT_FALSE(other.Lock(o, 100, 10));   // another process
  EXPECT_FALSE(other.Lock(o, 105, 1));
  EXPECT_TRUE(OSFileLock(b, 110, 5));     // adjacent ranges are free
  EXPECT_TRUE(other.Lock(o, 95, 5));

  EXPECT_FALSE(OSFileUnlock(a, 100, 5));   // a part of the range
  EXPECT_FALSE(OSFileUnlock(a, 101, 9));
  EXPECT_FALSE(OSFileUnlock(b, 100, 10));  // through a handle that did not lock it
  EXPECT_FALSE(OSFileUnlock(a, 200, 1));   // nothing held there
  EXPECT_FALSE(other.Lock(o, 100, 10));    // still held after the refused unlocks
  EXPECT_TRUE(OSFileUnlock(a, 100, 10));
  EXPECT_FALSE(OSFileUnlock(a, 100, 10));
  EXPECT_TRUE(other.Lock(o, 100, 10));     // free after the exact unlock
  EXPECT_FALSE(OSFileLock(a, 100, 1));
  EXPECT_TRUE(other.Lock(o, 100, 10, false));
  EXPECT_TRUE(OSFileLock(a, 100, 10));

  // Closing a handle gives up its ranges: the other process may take them.
  EXPECT_TRUE(OSFileClose(a));
  EXPECT_TRUE(other.Lock(o, 100, 10));
  EXPECT_FALSE(OSFileLock(b, 100, 10));
  EXPECT_TRUE(other.Close(o));
  EXPECT_TRUE(OSFileLock(b, 100, 10));
  EXPECT_TRUE(OSFileClose(b));
}

// A refused lock is told apart by who holds the bytes: a handle of this process (its release is seen here) or
// another process only (seen by trying again).
TEST(OSFiles, LockHeldHereNamesOnlyThisProcesssHolders) {
  TempDir dir;
  const std::string name = dir / "norvex.lck";
  WriteFile(name, "list");
  const int32_t a = OSFileOpen(name, false, false);
  const int32_t b = OSFileOpen(name, false, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  OtherProcess other;
  const int32_t o = other.Open(name, false, false);
  ASSERT_GE(o, 0);
  constexpr int64_t kFar = int64_t{1} << 40;
  ASSERT_TRUE(OSFileLock(a, kFar + 100, 10));
  ASSERT_TRUE(OSFileLockRun(a, kFar + 200, 3));
  ASSERT_TRUE(other.Lock(o, kFar + 300, 10));
  struct Case {
    const char* what;
    int64_t offset, length;
    bool here;
  };
  const Case cases[] = {
      {"the held range", kFar + 100, 10, true},
      {"its last byte", kFar + 109, 1, true},
      {"a range around it", kFar, 1000, true},
      {"one byte of a run", kFar + 202, 5, true},
      {"just after it", kFar + 110, 90, false},
      {"just before it", kFar + 90, 10, false},
      {"held by the other process alone", kFar + 300, 10, false},
      {"nothing held", kFar + 500, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every handle of the process answers alike.
    EXPECT_EQ(OSFileLockHeldHere(a, c.offset, c.length), c.here);
    EXPECT_EQ(OSFileLockHeldHere(b, c.offset, c.length), c.here);
  }
  EXPECT_FALSE(OSFileLock(b, kFar + 300, 10)) << "the other process's lock is still seen by trying";
  EXPECT_TRUE(OSFileUnlock(a, kFar + 100, 10));
  EXPECT_FALSE(OSFileLockHeldHere(b, kFar + 100, 10));
  EXPECT_FALSE(OSFileLockHeldHere(a, kFar, -1)) << "a range that cannot be locked is held by nobody";
  EXPECT_TRUE(other.Close(o));
  EXPECT_TRUE(OSFileClose(a));
  EXPECT_TRUE(OSFileClose(b));
}

TEST(OSFiles, RacingLockersHaveOneWinner) {
  TempDir dir;
  const std::string name = dir / "Orders.dat";
  WriteFile(name, "");
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::vector<int32_t> handles;
    for (int i = 0; i < kThreads; ++i) handles.push_back(OSFileOpen(name, false, false));
    std::latch start(kThreads);
    std::vector<int> won(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Overlapping ranges: at most one may be held at a time. Threads that share a handle are kept apart by
        // the layer alone, since the kernel grants overlapping ranges through one description.
        won[i] = OSFileLock(handles[i % 2], 1000 + i, 10) ? 1 : 0;
      });
    }
    for (std::thread& t : threads) t.join();
    int winners = 0;
    for (int i = 0; i < kThreads; ++i) {
      winners += won[i];
      if (won[i] != 0) {
        EXPECT_TRUE(OSFileUnlock(handles[i % 2], 1000 + i, 10));
      }
    }
    for (int32_t h : handles) EXPECT_TRUE(OSFileClose(h));
    EXPECT_EQ(winners, 1);
  }
}

// A fresh empty file, opened twice.
struct TTwoHandles {
  TempDir dir;
  std::string name = dir / "Orders.dat";
  int32_t a = -1;
  int32_t b = -1;
  TTwoHandles() {
    WriteFile(name, "");
    a = OSFileOpen(name, false, false);
    b = OSFileOpen(name, false, false);
  }
  bool Opened() const { return a >= 0 && b >= 0; }
};

// The ledger of held ranges against a model of held bytes, over runs taken at falling and at rising offsets (as a
// transaction takes its record locks), ranges and runs of single-byte ranges inside, between, beyond and
// overlapping the held ones, and releases of ranges, of parts of them and of runs of neighbouring ranges.
TEST(OSFiles, HeldRangesFollowAModelOfHeldBytes) {
  const TTwoHandles files;
  const int32_t a = files.a;
  const int32_t b = files.b;
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  constexpr int64_t kBase = 1000;
  constexpr int64_t kSpan = 400;
  std::vector<int32_t> owner(kSpan, -1);  // the handle holding each byte of kBase .. kBase + kSpan - 1
  std::map<int64_t, int64_t> held[2];     // per handle: the ranges it locked, offset -> length
  // A run takes its bytes with one call and holds each as a range of its own.
  auto lock = [&](int which, int64_t offset, int64_t length, bool run = false) {
    const int32_t handle = which == 0 ? a : b;
    bool free = true;
    for (int64_t byte = offset; byte < offset + length; ++byte) free = free && owner[byte - kBase] < 0;
    SCOPED_TRACE((run ? "lock run " : "lock ") + std::to_string(offset) + "+" + std::to_string(length));
    ASSERT_EQ(run ? OSFileLockRun(handle, offset, length) : OSFileLock(handle, offset, length), free);
    if (!free) return;
    for (int64_t byte = offset; byte < offset + length; ++byte) {
      owner[byte - kBase] = which;
      if (run) held[which][byte] = 1;
    }
    if (!run) held[which][offset] = length;
  };
  auto unlock = [&](int which, int64_t offset, int64_t length) {
    const int32_t handle = which == 0 ? a : b;
    const auto it = held[which].find(offset);
    const bool exact = it != held[which].end() && it->second == length;
    SCOPED_TRACE("unlock " + std::to_string(offset) + "+" + std::to_string(length));
    ASSERT_EQ(OSFileUnlock(handle, offset, length), exact);
    if (!exact) return;
    for (int64_t byte = offset; byte < offset + length; ++byte) owner[byte - kBase] = -1;
    held[which].erase(it);
  };
  // A run unlocks the ranges that tile it exactly, each of them held through the handle.
  auto unlockRun = [&](int which, int64_t offset, int64_t length) {
    const int32_t handle = which == 0 ? a : b;
    std::vector<int64_t> tiles;
    int64_t next = offset;
    for (auto it = held[which].find(offset); it != held[which].end() && it->first == next && next < offset + length;
         ++it) {
      tiles.push_back(it->first);
      next += it->second;
    }
    const bool exact = next == offset + length;
    SCOPED_TRACE("unlock run " + std::to_string(offset) + "+" + std::to_string(length));
    ASSERT_EQ(OSFileUnlockRun(handle, offset, length), exact);
    if (!exact) return;
    for (int64_t byte = offset; byte < offset + length; ++byte) owner[byte - kBase] = -1;
    for (const int64_t tile : tiles) held[which].erase(tile);
  };
  std::mt19937 random(20261214);
  auto pick = [&](int64_t below) { return static_cast<int64_t>(random() % static_cast<uint32_t>(below)); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int which = round % 2;
    // A run of single bytes at falling or rising offsets, from somewhere in the span.
    const int64_t start = kBase + 20 + pick(kSpan - 40);
    const int64_t step = pick(2) == 0 ? -1 : 1;
    for (int64_t i = 0; i < 15; ++i) lock(which, start + i * step, 1);
    // Ranges anywhere, some overlapping, some reaching over either end of what is held.
    for (int i = 0; i < 15; ++i) {
      const int64_t length = 1 + pick(5);
      lock(pick(2), kBase + pick(kSpan - length), length, pick(3) == 0);
    }
    // Releases of held ranges, of parts of them and of free bytes.
    for (int i = 0; i < 25; ++i) {
      const int holder = pick(2);
      if (!held[holder].empty() && pick(3) != 0) {
        auto it = held[holder].begin();
        std::advance(it, pick(static_cast<int64_t>(held[holder].size())));
        if (pick(3) == 0) {
          // Over this range and the next ones that follow it, or a byte short or beyond them.
          int64_t length = it->second;
          for (auto after = std::next(it); after != held[holder].end() && after->first == it->first + length &&
                                           pick(4) != 0;
               ++after) {
            length += after->second;
          }
          const int64_t off = pick(4) != 0 ? 0 : (pick(2) == 0 && length > 1 ? -1 : 1);
          unlockRun(holder, it->first, length + off);
        } else {
          unlock(holder, it->first, pick(4) == 0 ? it->second + 1 : it->second);
        }
      } else {
        unlock(holder, kBase + pick(kSpan - 1), 1);
      }
    }
  }
  // Every byte as the model has it: a free one may be taken through either handle.
  for (int64_t byte = kBase; byte < kBase + kSpan; ++byte) {
    SCOPED_TRACE(byte);
    const bool free = owner[byte - kBase] < 0;
    EXPECT_EQ(OSFileLock(a, byte, 1), free);
    if (free) {
      EXPECT_TRUE(OSFileUnlock(a, byte, 1));
    }
  }
  EXPECT_TRUE(OSFileClose(a));
  EXPECT_TRUE(OSFileClose(b));
}

// A transaction's many record locks go back at its end, in one run or one by one; the ledger then holds and refuses
// ranges as before, for this process and for another.
TEST(OSFiles, TheLedgerWorksOnAfterManyRangesWentBack) {
  const TTwoHandles files;
  ASSERT_TRUE(files.Opened());
  OtherProcess other;
  const int32_t o = other.Open(files.name, false, false);
  ASSERT_GE(o, 0);
  constexpr int64_t kTop = 100000;
  constexpr int64_t kCount = 1500;
  for (const bool oneRun : {true, false}) {
    SCOPED_TRACE(oneRun ? "one run" : "one by one");
    for (int64_t i = 0; i < kCount; ++i) ASSERT_TRUE(OSFileLock(files.a, kTop - i, 1)) << i;
    EXPECT_FALSE(OSFileLock(files.b, kTop - kCount + 1, 2));
    EXPECT_FALSE(other.Lock(o, kTop - 7, 1));
    if (oneRun) {
      ASSERT_TRUE(OSFileUnlockRun(files.a, kTop - kCount + 1, kCount));
    } else {
      for (int64_t i = 0; i < kCount; ++i) ASSERT_TRUE(OSFileUnlock(files.a, kTop - i, 1)) << i;
    }
    EXPECT_FALSE(OSFileUnlock(files.a, kTop, 1));
    // Taken again: a range through one handle, refused through the other, and a byte beside it free.
    ASSERT_TRUE(OSFileLock(files.a, kTop - 10, 4));
    EXPECT_FALSE(OSFileLock(files.b, kTop - 8, 1));
    EXPECT_FALSE(other.Lock(o, kTop - 9, 1));
    EXPECT_TRUE(other.Lock(o, kTop - 6, 1));
    EXPECT_TRUE(other.Lock(o, kTop - 6, 1, false));
    EXPECT_TRUE(OSFileUnlock(files.a, kTop - 10, 4));
    EXPECT_TRUE(other.Lock(o, kTop - 9, 1));
    EXPECT_TRUE(other.Lock(o, kTop - 9, 1, false));
  }
  EXPECT_TRUE(OSFileClose(files.a));
  EXPECT_TRUE(OSFileClose(files.b));
}

TEST(OSFiles, TopRangesLock) {
  TempDir dir;
  const std::string name = dir / "Orders.dat";
  WriteFile(name, "");
  int32_t a = OSFileOpen(name, false, false);
  ASSERT_GE(a, 0);
  OtherProcess other;
  int32_t o = other.Open(name, false, false);
  ASSERT_GE(o, 0);

  // Record 1, then the table lock over every record byte, then the lock file's file area.
  ASSERT_TRUE(OSFileLock(a, kRecord1, 1));
  EXPECT_FALSE(other.Lock(o, kRecord1, 1));
  EXPECT_FALSE(other.Lock(o, kTableLock, kTableLockLength));
  EXPECT_TRUE(OSFileUnlock(a, kRecord1, 1));
  ASSERT_TRUE(other.Lock(o, kTableLock, kTableLockLength));
  EXPECT_FALSE(OSFileLock(a, kRecord1, 1));
  EXPECT_FALSE(OSFileLock(a, kTableLock, 1));
  EXPECT_TRUE(OSFileLock(a, kTableLock - 1, 1));  // semaphore 1, just below
  EXPECT_TRUE(other.Lock(o, kTableLock, kTableLockLength, false));
  ASSERT_TRUE(OSFileLock(a, kFileArea, kFileAreaLength));
  EXPECT_FALSE(other.Lock(o, kRecord1, 1));  // the last byte of the area
  EXPECT_TRUE(OSFileUnlock(a, kFileArea, kFileAreaLength));
  EXPECT_TRUE(other.Lock(o, kRecord1, 1));

  // The top byte belongs to the share modes; ranges past it or empty are refused.
  EXPECT_FALSE(OSFileLock(a, INT64_MAX, 1));
  EXPECT_FALSE(OSFileLock(a, kFileArea, kFileAreaLength + 1));
  EXPECT_FALSE(OSFileLock(a, 0, 0));
  EXPECT_FALSE(OSFileLock(a, -1, 1));
  EXPECT_TRUE(other.Close(o));
  EXPECT_TRUE(OSFileClose(a));
}

TEST(OSFiles, ShareModesBetweenProcesses) {
  TempDir dir;
  const std::string name = dir / "norvex.lck";
  const std::string renamed = dir / "other.lck";
  WriteFile(name, "contents");
  OtherProcess other;
  int code = 0;

  // Another process has the file open shared.
  int32_t o = other.Open(name, false, false);
  ASSERT_GE(o, 0);
  auto refusedWithCode = [](bool refused) {
    return refused && OSLastNativeError() == NORVEX_OSEACCES;
  };
  EXPECT_TRUE(refusedWithCode(OSFileCreate(name) == -1)) << "create";
  EXPECT_EQ(FileSize(name), 8) << "a refused create must not empty the file";
  EXPECT_TRUE(refusedWithCode(OSFileOpen(name, false, true) == -1)) << "exclusive open";
  EXPECT_TRUE(refusedWithCode(OSFileOpen(name, true, true) == -1)) << "exclusive read-only open";
  EXPECT_TRUE(refusedWithCode(!OSFileDelete(name))) << "delete";
  EXPECT_TRUE(refusedWithCode(!OSFileRename(name, renamed))) << "rename";
  EXPECT_TRUE(std::filesystem::exists(name));
  int32_t shared = OSFileOpen(name, true, false);
  EXPECT_GE(shared, 0) << "a shared open beside a shared open";
  EXPECT_TRUE(OSFileClose(shared));
  ASSERT_TRUE(other.Close(o));

  // Once it has closed, everything succeeds.
  int32_t h = OSFileOpen(name, false, true);
  ASSERT_GE(h, 0);
  // While this process holds the file exclusively, the other process is refused every open.
  EXPECT_EQ(other.Open(name, true, false), -1);
  EXPECT_EQ(other.Run("create " + name, &code), -1);
  EXPECT_EQ(code, NORVEX_OSEACCES);
  EXPECT_TRUE(OSFileClose(h));
  h = OSFileCreate(name);
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileSize(name), 0);
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_TRUE(OSFileRename(name, renamed));
  EXPECT_TRUE(OSFileDelete(renamed));
  EXPECT_FALSE(std::filesystem::exists(renamed));

  // A shared open is refused while the other process holds the file exclusively.
  WriteFile(name, "x");
  o = other.Open(name, false, true);
  ASSERT_GE(o, 0);
  EXPECT_TRUE(refusedWithCode(OSFileOpen(name, true, false) == -1)) << "shared open";
  EXPECT_TRUE(refusedWithCode(OSFileOpen(name, false, false) == -1)) << "shared read-write open";
  ASSERT_TRUE(other.Close(o));
  h = OSFileOpen(name, true, false);
  EXPECT_GE(h, 0);
  EXPECT_TRUE(OSFileClose(h));
}

TEST(OSFiles, ReadOnlyOpenOfAFileNobodyMayWrite) {
  // An unprivileged process opens a file it may only read; its share lock and byte-range locks are then shared
  // locks, which still refuse this process's exclusive open and write locks.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start an unprivileged second process";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string name = dir / "Fixed.dat";
  WriteFile(name, "fixed");
  chmod(name.c_str(), 0444);
  OtherProcess other;
  ASSERT_EQ(other.Run("drop"), 1);
  int code = 0;
  EXPECT_EQ(other.Run("open " + name + " 0 0", &code), -1);  // read and write: not permitted
  EXPECT_EQ(code, NORVEX_OSEACCES);
  int32_t o = other.Open(name, true, false);
  ASSERT_GE(o, 0);
  ASSERT_TRUE(other.Lock(o, 100, 10));
  EXPECT_FALSE(other.Lock(o, 105, 10));  // its own overlap, refused by its ledger

  EXPECT_EQ(OSFileOpen(name, false, true), -1);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEACCES);
  int32_t h = OSFileOpen(name, true, false);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(OSFileLock(h, 105, 1));
  EXPECT_TRUE(OSFileLock(h, 110, 1));
  EXPECT_FALSE(OSFileDelete(name));
  EXPECT_TRUE(other.Lock(o, 100, 10, false));
  EXPECT_TRUE(OSFileLock(h, 105, 1));
  EXPECT_TRUE(other.Close(o));
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_TRUE(OSFileDelete(name));
}

TEST(OSFiles, DeleteAndRenameOfAnOpenFileTheCallerMayNotRead) {
  // The unprivileged process may change the directory but not open the file, so it cannot see who holds the
  // file: it must not delete or rename it while this process has it open.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start an unprivileged second process";
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string name = dir / "Secret.dat";
  WriteFile(name, "secret");
  int32_t h = OSFileOpen(name, false, false);
  ASSERT_GE(h, 0);
  chmod(name.c_str(), 0);
  OtherProcess other;
  ASSERT_EQ(other.Run("drop"), 1);
  int code = 0;
  EXPECT_EQ(other.Run("delete " + name, &code), 0);
  EXPECT_EQ(code, NORVEX_OSEACCES);
  EXPECT_EQ(other.Run("rename " + name + " " + dir / "Moved.dat", &code), 0);
  EXPECT_EQ(code, NORVEX_OSEACCES);
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_TRUE(OSFileClose(h));
}

TEST(OSFiles, ShareModesInsideTheProcess) {
  TempDir dir;
  const std::string name = dir / "a.dat";
  WriteFile(name, "x");
  int32_t a = OSFileOpen(name, false, false);
  int32_t b = OSFileOpen(name, true, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(OSFileOpen(name, false, true), -1);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEACCES);
  EXPECT_EQ(OSFileCreate(name), -1);
  EXPECT_FALSE(OSFileDelete(name));
  EXPECT_FALSE(OSFileRename(name, dir / "b.dat"));
  EXPECT_TRUE(OSFileClose(a));
  EXPECT_TRUE(OSFileClose(b));
  int32_t e = OSFileOpen(name, true, true);
  ASSERT_GE(e, 0);
  EXPECT_EQ(OSFileOpen(name, true, false), -1);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEACCES);
  EXPECT_TRUE(OSFileClose(e));
  EXPECT_FALSE(OSFileClose(e));
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEBADF);
}

TEST(OSFiles, OpenRacingDeleteNeverHoldsAGoneFile) {
  // A delete that slips in between another opener's open and its share lock must not leave that opener holding a
  // file that no longer has the name: what it writes must be what the name reads.
  TempDir dir;
  const std::string name = dir / "norvex.lck";
  std::atomic<bool> stop{false};
  std::thread deleter([&] {
    while (!stop) {
      int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
      OSFileDelete(name);
    }
  });
  int opened = 0, gone = 0;
  for (int i = 0; i < 5000 && opened < 300; ++i) {
    int32_t h = (i % 2 == 0) ? OSFileOpen(name, false, false) : OSFileCreate(name);
    if (h < 0) continue;
    ++opened;
    char mark = 'Z', seen = 0;
    EXPECT_EQ(OSFileWrite(h, &mark, 1), 1);
    std::ifstream in(name, std::ios::binary);
    if (!in.get(seen) || seen != mark) ++gone;
    EXPECT_TRUE(OSFileClose(h));
  }
  stop = true;
  deleter.join();
  EXPECT_GT(opened, 0);
  EXPECT_EQ(gone, 0);
}

// A process that takes a name away in a loop (the name race helper) for a while, then reports how often it
// succeeded.
class NameTaker {
 public:
  NameTaker(const std::string& mode, const std::string& name, int milliseconds) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = std::string(NORVEX_HELPER_DIR) + "/norvex_foundation_name_race_helper";
    std::string m = mode, n = name, ms = std::to_string(milliseconds);
    char* argv[] = {exe.data(), m.data(), n.data(), ms.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    from_ = fdopen(out[0], "r");
  }
  ~NameTaker() { Finish(); }

  // Waits for the process to end: how many times it took the name, or -1 when it failed.
  long Finish() {
    if (from_ == nullptr) return taken_;
    long taken = -1;
    if (std::fscanf(from_, "%ld", &taken) != 1) taken = -1;
    std::fclose(from_);
    from_ = nullptr;
    int status = 0;
    waitpid(pid_, &status, 0);
    taken_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? taken : -1;
    return taken_;
  }

 private:
  pid_t pid_ = -1;
  FILE* from_ = nullptr;
  long taken_ = -1;
};

// One process (this one) creates files under a name and holds each a moment, two others delete or rename the
// name away as fast as they can, for the given time. Between a taker's open of the file it probes and its share
// lock, the other taker may remove that file and the creator make a new one: the probe then holds a file without a
// name, and the change must not fall on the name, which leads to the creator's new file. No held file may lose its
// name.
void TakeANameFromItsHolder(const char* mode, int milliseconds) {
  TempDir dir;
  const std::string name = dir / "norvex.lck";
  NameTaker first(mode, name, milliseconds);
  NameTaker second(mode, name, milliseconds);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  long held = 0, lost = 0;
  for (uint64_t mark = 1; std::chrono::steady_clock::now() < end; ++mark) {
    int32_t h = OSFileCreate(name);
    if (h < 0) continue;
    ++held;
    ASSERT_EQ(OSFileWrite(h, &mark, sizeof mark), static_cast<int32_t>(sizeof mark));
    // The name must read what this holder wrote, now and still a moment later.
    for (int look = 0; look < 2; ++look) {
      uint64_t seen = 0;
      std::ifstream in(name, std::ios::binary);
      if (!in.read(reinterpret_cast<char*>(&seen), sizeof seen) || seen != mark) {
        ++lost;
        break;
      }
    }
    EXPECT_TRUE(OSFileClose(h));
  }
  const long takenFirst = first.Finish(), takenSecond = second.Finish();
  ASSERT_GE(takenFirst, 0);
  ASSERT_GE(takenSecond, 0);
  const long taken = takenFirst + takenSecond;
  EXPECT_GT(held, 0);
  EXPECT_GT(taken, 0);
  EXPECT_EQ(lost, 0) << "of " << held << " held files, with the name taken " << taken << " times";
}

TEST(OSFiles, DeletersNeverTakeANameFromItsHolder) { TakeANameFromItsHolder("delete", 2000); }

TEST(OSFiles, RenamersNeverTakeANameFromItsHolder) { TakeANameFromItsHolder("rename", 2000); }

// The same races run ten times as long: a rename meets the losing interleaving less often than a delete.
TEST(OSFilesSoak, DeletersNeverTakeANameFromItsHolder) { TakeANameFromItsHolder("delete", 20000); }

TEST(OSFilesSoak, RenamersNeverTakeANameFromItsHolder) { TakeANameFromItsHolder("rename", 20000); }

TEST(OSFiles, LongWritesLandWholeAtTheirPosition) {
  // Writes longer than one piece of the write loop: every byte at its place, the position after the last.
  TempDir dir;
  const std::string name = dir / "long.dat";
  const int32_t h = OSFileCreate(name);
  ASSERT_GE(h, 0);
  for (const int32_t count : {65535, 65536, 65537, 3 * 65536 + 123}) {
    SCOPED_TRACE(count);
    std::vector<char> bytes(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + count);
    ASSERT_EQ(OSFileSeek(h, 5, 0), 5);
    ASSERT_EQ(OSFileWrite(h, bytes.data(), count), count);
    EXPECT_EQ(OSFileSeek(h, 0, 1), 5 + count);
    std::ifstream in(name, std::ios::binary);
    std::vector<char> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(back.size(), static_cast<size_t>(5 + count));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin() + 5));
  }
  EXPECT_TRUE(OSFileClose(h));
}

TEST(OSFiles, HandlesShareOnePosition) {
  TempDir dir;
  const std::string name = dir / "data.dat";
  int32_t a = OSFileCreate(name);
  ASSERT_GE(a, 0);
  EXPECT_TRUE(OSFileClose(a));
  a = OSFileOpen(name, false, false);
  int32_t b = OSFileOpen(name, true, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);

  EXPECT_EQ(OSFileWrite(a, "abcdefgh", 8), 8);
  EXPECT_EQ(OSFileSeek(b, 0, 1), 8);  // b sees the position a's write left
  EXPECT_EQ(OSFileSeek(b, 2, 0), 2);
  char buf[16] = {};
  EXPECT_EQ(OSFileRead(a, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(OSFileSeek(a, -2, 2), 6);
  EXPECT_EQ(OSFileRead(b, buf, 10), 2);  // short read at the end
  EXPECT_EQ(std::string(buf, 2), "gh");
  EXPECT_EQ(OSFileRead(b, buf, 10), 0);
  EXPECT_EQ(OSFileSeek(a, -1, 0), -1);
  EXPECT_EQ(OSFileSeek(a, 0, 1), 8);

  // A read-only handle neither writes nor cuts the file.
  EXPECT_EQ(OSFileWrite(b, "x", 1), -1);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEACCES);
  EXPECT_FALSE(OSSetEndOfFile(b));
  EXPECT_EQ(OSFileSeek(a, 4, 0), 4);
  EXPECT_TRUE(OSSetEndOfFile(a));
  EXPECT_EQ(FileSize(name), 4);
  EXPECT_EQ(OSFileSeek(a, 10, 0), 10);
  EXPECT_EQ(OSFileWrite(a, "z", 1), 1);  // a gap reads as zeros
  EXPECT_EQ(OSFileSeek(b, 3, 0), 3);
  EXPECT_EQ(OSFileRead(b, buf, 16), 8);
  EXPECT_EQ(std::string(buf, 8), std::string("d\0\0\0\0\0\0z", 8));
  EXPECT_TRUE(OSFileFlush(a));
  EXPECT_TRUE(OSFileClose(a));
  EXPECT_TRUE(OSFileClose(b));
  EXPECT_EQ(OSFileRead(a, buf, 1), -1);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEBADF);
}

TEST(OSFiles, NamesIgnoreCaseAndReadBothSeparators) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Data");
  WriteFile(dir / "Data/Customer.dat", "12345");
  std::string backslashed = dir / "DATA\\customer.DAT";
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  const std::string names[] = {dir / "data/customer.dat", dir / "DATA/CUSTOMER.DAT", backslashed};
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(OSFileExists(n));
    EXPECT_EQ(OSFileAttr(n), 0);
    int32_t h = OSFileOpen(n, true, false);
    ASSERT_GE(h, 0);
    EXPECT_EQ(OSFileSeek(h, 0, 2), 5);
    EXPECT_TRUE(OSFileClose(h));
  }
  // Creating under another case opens the existing file: no second file appears.
  int32_t h = OSFileCreate(dir / "DATA/CUSTOMER.dat");
  ASSERT_GE(h, 0);
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(FileSize(dir / "Data/Customer.dat"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "Data/CUSTOMER.dat"));
  // A new name is created in the existing directory, spelled as given.
  h = OSFileCreate(dir / "DATA/New.dat");
  ASSERT_GE(h, 0);
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_TRUE(std::filesystem::exists(dir / "Data/New.dat"));
  // Misses.
  EXPECT_FALSE(OSFileExists(dir / "data/customer.idx"));
  EXPECT_EQ(OSFileOpen(dir / "nodir/customer.dat", false, false), -1);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSENOENT);
  EXPECT_EQ(OSFileCreate(dir / "nodir/customer.dat"), -1);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSENOENT);
}

TEST(OSFiles, DirectoryListingsFollowChanges) {
  // Lookups of directories that have not changed for a while may come from a remembered listing; a change made
  // afterwards must still be seen.
  TempDir dir;
  WriteFile(dir / "Old.dat", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(OSFileExists(dir / "old.dat"));
  EXPECT_FALSE(OSFileExists(dir / "new.dat"));
  WriteFile(dir / "New.dat", "");
  EXPECT_TRUE(OSFileExists(dir / "new.dat"));
  std::filesystem::rename(dir / "Old.dat", dir / "Older.dat");
  EXPECT_FALSE(OSFileExists(dir / "old.dat"));
  EXPECT_TRUE(OSFileExists(dir / "OLDER.DAT"));
}

TEST(OSFiles, ListFiles) {
  TempDir dir;
  for (const char* n : {"b.dat", "A.DAT", "c.Dat", ".hidden.dat", "d.txt", "ab.dat", "Ab.idx", "e.dat.bak"})
    WriteFile(dir / n, "");
  std::filesystem::create_directory(dir / "sub.dat");
  struct Case {
    std::string mask;
    bool keepExtensions;
    std::vector<std::string> names;
  };
  std::string backslashed = dir.path() + "\\*.DAT";
  const Case cases[] = {
      {dir / "*.dat", true, {"A.DAT", "ab.dat", "b.dat", "c.Dat"}},
      {backslashed, false, {"A", "ab", "b", "c"}},
      {dir / "a*", true, {"A.DAT", "ab.dat", "Ab.idx"}},
      {dir / "?.*", true, {"A.DAT", "b.dat", "c.Dat", "d.txt", "e.dat.bak"}},
      {dir / "*.*", false, {"A", "ab", "Ab", "b", "c", "d", "e.dat"}},
      {dir / "*.bak", true, {"e.dat.bak"}},
      {dir / "none*", true, {}},
      {dir / "missing/*.dat", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::vector<std::string> list = {"stale"};
    OSListFiles(list, c.mask, c.keepExtensions);
    EXPECT_EQ(list, c.names);
  }
}

TEST(OSFiles, AttributesAgeAndExistence) {
  TempDir dir;
  OSSetLastError(0);
  EXPECT_EQ(OSFileAttr(dir / "missing.dat"), -1);
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSENOENT);
  EXPECT_EQ(OSFileAge(dir / "missing.dat"), -1);
  EXPECT_FALSE(OSFileExists(dir / "missing.dat"));
  EXPECT_FALSE(OSFileExists(dir.path()));
  EXPECT_EQ(OSFileAge(dir.path()), -1);

  const std::string name = dir / "ro.dat";
  WriteFile(name, "x");
  EXPECT_EQ(OSFileAttr(name), 0);
  chmod(name.c_str(), 0444);
  EXPECT_EQ(OSFileAttr(name), 1);  // from the mode bits, also for root
  int32_t h = OSFileOpen(name, true, false);
  EXPECT_GE(h, 0);
  EXPECT_TRUE(OSFileClose(h));

  tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 31;
  t.tm_isdst = -1;
  timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  const int32_t date = (2024 - 1980) << 9 | 3 << 5 | 15;
  const int32_t time = 13 << 11 | 45 << 5 | 31 / 2;
  EXPECT_EQ(OSFileAge(name), date << 16 | time);
  EXPECT_TRUE(OSFileExists(name));
}

// A caller that keeps the mode between a mark and its clearing gets the file's own mode back, whatever it was,
// and a missing file still fails.
TEST(OSFiles, AMarkSetAndClearedWithTheModeKeptLeavesTheFilesModeAsItWas) {
  TempDir dir;
  const std::string name = dir / "t.njl";
  for (const mode_t mode : {0600, 0640, 0644, 0664}) {
    SCOPED_TRACE(mode);
    WriteFile(name, "journal");
    ASSERT_EQ(chmod(name.c_str(), mode), 0);
    const auto modeNow = [&] {
      struct stat st {};
      EXPECT_EQ(stat(name.c_str(), &st), 0);
      return st.st_mode & 07777;
    };
    uint32_t kept = 0;
    ASSERT_TRUE(OSFileSetMark(name, true, kept));
    EXPECT_EQ(modeNow(), mode | S_IXUSR);
    EXPECT_TRUE(OSFileMarked(name));
    ASSERT_TRUE(OSFileSetMark(name, false, kept));
    EXPECT_EQ(modeNow(), mode);
    EXPECT_FALSE(OSFileMarked(name));
    std::filesystem::remove(name);
    EXPECT_FALSE(OSFileSetMark(name, true, kept));
    EXPECT_EQ(kept, 0u);
  }
}

TEST(OSFiles, AMarkWatchAnswersAsTheLookByNameThroughEveryChangeOfTheFile) {
  TempDir dir;
  const std::string name = dir / "t.njl";
  const std::string other = dir / "other.njl";
  enum TStep { sCreate, sCreateMarked, sMark, sUnmark, sDelete, sReplace, sReplaceMarked, sNothing, sCount };
  const auto create = [](const std::string& file, bool marked) {
    WriteFile(file, "journal");
    ASSERT_TRUE(OSFileSetMark(file, marked));
  };
  TOSMarkWatch watch;
  int lookups = 0;
  const auto look = [&] {
    return watch.Marked([&] {
      ++lookups;
      return name;
    });
  };
  std::mt19937 random(52);
  bool exists = false;
  int heldLooks = 0;
  for (int i = 0; i < 400; ++i) {
    const int step = static_cast<int>(random() % sCount);
    SCOPED_TRACE("step " + std::to_string(i) + ": " + std::to_string(step));
    switch (step) {
      case sCreate:
      case sCreateMarked:
        if (exists) std::filesystem::remove(name);
        create(name, step == sCreateMarked);
        exists = true;
        break;
      case sMark:
      case sUnmark:
        if (exists) {
          ASSERT_TRUE(OSFileSetMark(name, step == sMark));
        }
        break;
      case sDelete:
        std::filesystem::remove(name);
        exists = false;
        break;
      case sReplace:
      case sReplaceMarked:
        create(other, step == sReplaceMarked);
        std::filesystem::rename(other, name);
        exists = true;
        break;
      default:
        break;
    }
    const bool held = watch.Holding();
    const int before = lookups;
    EXPECT_EQ(look(), OSFileMarked(name));
    if (held && lookups == before) ++heldLooks;
    // Once a file of the name was seen, it is asked through the descriptor; nothing is kept without one.
    EXPECT_EQ(watch.Holding(), exists);
  }
  EXPECT_GT(heldLooks, 100);
  watch.Close();
  EXPECT_FALSE(watch.Holding());
}

TEST(OSFiles, RenameNeverReplaces) {
  TempDir dir;
  WriteFile(dir / "a.dat", "a");
  WriteFile(dir / "B.dat", "b");
  EXPECT_FALSE(OSFileRename(dir / "a.dat", dir / "b.DAT"));
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEACCES);
  EXPECT_EQ(FileSize(dir / "B.dat"), 1);
  EXPECT_TRUE(OSFileExists(dir / "a.dat"));
  EXPECT_TRUE(OSFileRename(dir / "A.DAT", dir / "A.dat"));  // only the case changes
  EXPECT_TRUE(std::filesystem::exists(dir / "A.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.dat"));
  EXPECT_TRUE(OSFileRename(dir / "a.dat", dir / "c.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir / "c.dat"));
  EXPECT_FALSE(OSFileRename(dir / "a.dat", dir / "d.dat"));
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSENOENT);
  EXPECT_FALSE(OSFileDelete(dir / "a.dat"));
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSENOENT);
  EXPECT_FALSE(OSFileDelete(dir.path()));
}

TEST(OSFiles, CreateNewReservesAFreeNameOnly) {
  TempDir dir;
  WriteFile(dir / "Staff.dat", "data");
  EXPECT_FALSE(OSFileCreateNew(dir / "STAFF.DAT"));  // taken, in another letter case
  EXPECT_EQ(OSLastError(), EEXIST);
  EXPECT_EQ(FileSize(dir / "Staff.dat"), 4);
  ASSERT_TRUE(OSFileCreateNew(dir.path() + "\\New.dat"));
  EXPECT_EQ(FileSize(dir / "New.dat"), 0);
  EXPECT_FALSE(OSFileCreateNew(dir / "new.dat"));
  EXPECT_FALSE(OSFileCreateNew(dir / "missing/x.dat"));
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSENOENT);
  // The reserved name is taken over by a create.
  int32_t h = OSFileCreate(dir / "NEW.dat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(OSFileWrite(h, "x", 1), 1);
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(FileSize(dir / "New.dat"), 1);
}

TEST(OSFiles, NamesOverTheLimitAreRefused) {
  TempDir dir;
  std::string fits = dir / "";
  fits += std::string(260 - fits.size(), 'n');
  std::string over = fits + "n";
  int32_t h = OSFileCreate(fits);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(OSFileCreate(over), -1);
  EXPECT_EQ(OSFileOpen(over, false, false), -1);
  EXPECT_FALSE(OSFileExists(over));
  EXPECT_FALSE(OSFileRename(fits, over));
  EXPECT_TRUE(std::filesystem::exists(fits));
}

// Disarms the test faults whatever way the test ends.
struct FaultGuard {
  ~FaultGuard() { OSClearFileFaults(); }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A rename onto another file system copies, flushes and deletes, and keeps the rename's rules: no replacing, no
// move of a file another process holds, nothing changed by a failure.
TEST(OSFiles, RenameAcrossFileSystemsCopies) {
  TempDir dir;
  FaultGuard guard;
  std::string contents(200000, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 251);
  const std::string from = dir / "Table.idx";
  WriteFile(from, contents);
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), old, 0), 0);
  OSArmFileFault(TOSFileFault::ffCrossDevice, "table.idx", 1);

  // The new name taken (in another letter case): refused, both files as they were.
  WriteFile(dir / "TAKEN.idx", "t");
  EXPECT_FALSE(OSFileRename(from, dir / "taken.IDX"));
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEACCES);
  EXPECT_EQ(ReadFile(dir / "TAKEN.idx"), "t");
  EXPECT_EQ(ReadFile(from), contents);

  // Another process holds the file: refused, nothing made.
  {
    OtherProcess other;
    const int32_t o = other.Open(from, true, false);
    ASSERT_GE(o, 0);
    EXPECT_FALSE(OSFileRename(from, dir / "moved.idx"));
    EXPECT_EQ(OSLastNativeError(), NORVEX_OSEACCES);
    EXPECT_FALSE(std::filesystem::exists(dir / "moved.idx"));
    ASSERT_TRUE(other.Close(o));
  }

  // A failed write of the copy: the new file goes, the old one stays.
  OSArmFileFault(TOSFileFault::ffWrite, "moved.idx", 2);
  EXPECT_FALSE(OSFileRename(from, dir / "moved.idx"));
  EXPECT_EQ(OSLastError(), EIO);
  EXPECT_FALSE(std::filesystem::exists(dir / "moved.idx"));
  EXPECT_EQ(ReadFile(from), contents);

  // A failed rename changes nothing.
  OSArmFileFault(TOSFileFault::ffRename, "TABLE.IDX", 1);
  EXPECT_FALSE(OSFileRename(from, dir / "moved.idx"));
  EXPECT_FALSE(std::filesystem::exists(dir / "moved.idx"));
  EXPECT_EQ(ReadFile(from), contents);

  // The copy: same bytes, same last-write time, old name gone.
  ASSERT_TRUE(OSFileRename(dir.path() + "\\table.IDX", dir / "moved.idx"));
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(ReadFile(dir / "moved.idx"), contents);
  struct stat st {};
  ASSERT_EQ(stat((dir / "moved.idx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // The moved file opens as any other.
  const int32_t h = OSFileOpen(dir / "moved.idx", false, true);
  EXPECT_GE(h, 0);
  EXPECT_TRUE(OSFileClose(h));
}

// The same through a real second file system, when the machine has one in /dev/shm.
TEST(OSFiles, RenameOntoAnotherFileSystem) {
  TempDir dir;
  struct stat a {}, b {};
  if (stat(dir.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system: /dev/shm is missing or on the temporary directory's own; "
                    "the test above covers the copy through an armed fault";
  char pattern[] = "/dev/shm/norvex_move_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string other = pattern;
  WriteFile(dir / "a.dat", "contents");
  WriteFile(other + "/b.dat", "b");
  EXPECT_FALSE(OSFileRename(dir / "a.dat", other + "/B.DAT"));
  EXPECT_TRUE(OSFileRename(dir / "a.dat", other + "/a.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.dat"));
  EXPECT_EQ(ReadFile(other + "/a.dat"), "contents");
  EXPECT_TRUE(OSFileRename(other + "/a.dat", dir / "back.dat"));
  EXPECT_EQ(ReadFile(dir / "back.dat"), "contents");
  std::filesystem::remove_all(other);
}

// Write faults count the writes to the file they name, through any handle, and hit once.
TEST(OSFiles, WriteFaultsHitTheNthWriteOnce) {
  TempDir dir;
  FaultGuard guard;
  OSArmFileFault(TOSFileFault::ffWrite, ".blb", 3);
  const int32_t other = OSFileCreate(dir / "t.dat");
  const int32_t h = OSFileCreate(dir / "t.blb");
  ASSERT_GE(h, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(OSFileWrite(other, "x", 1), 1);
  EXPECT_EQ(OSFileWrite(h, "ab", 2), 2);
  EXPECT_EQ(OSFileWrite(h, "cd", 2), 2);
  EXPECT_EQ(OSFileWrite(h, "ef", 2), -1);
  EXPECT_EQ(OSLastError(), EIO);
  EXPECT_EQ(OSFileWrite(h, "gh", 2), 2);
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_TRUE(OSFileClose(other));
  EXPECT_EQ(ReadFile(dir / "t.blb"), "abcdgh");
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// A replace puts the new file under the old name in one step, keeps the rename's share rules and changes
// nothing when it fails.
TEST(OSFiles, ReplaceSwapsAWholeFileIn) {
  TempDir dir;
  FaultGuard faults;
  WriteFile(dir / "conf.scf", "old");
  WriteFile(dir / "conf.new", "newer");
  // The target open by anyone: refused, both files as they were.
  int32_t h = OSFileOpen(dir / "conf.scf", true, false);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(OSFileReplace(dir / "conf.new", dir / "conf.scf"));
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSEACCES);
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(ReadFile(dir / "conf.scf"), "old");
  // A failing rename changes nothing.
  OSArmFileFault(TOSFileFault::ffRename, "conf.new", 1);
  EXPECT_FALSE(OSFileReplace(dir / "conf.new", dir / "conf.scf"));
  EXPECT_EQ(ReadFile(dir / "conf.scf"), "old");
  EXPECT_EQ(ReadFile(dir / "conf.new"), "newer");
  // Then it replaces, the target found in another letter case.
  EXPECT_TRUE(OSFileReplace(dir / "conf.new", dir / "CONF.scf"));
  EXPECT_EQ(ReadFile(dir / "conf.scf"), "newer");
  EXPECT_FALSE(std::filesystem::exists(dir / "conf.new"));
  // Without a target it renames.
  WriteFile(dir / "other.new", "x");
  EXPECT_TRUE(OSFileReplace(dir / "other.new", dir / "other.scf"));
  EXPECT_EQ(ReadFile(dir / "other.scf"), "x");
  EXPECT_FALSE(OSFileReplace(dir / "missing.new", dir / "other.scf"));
  EXPECT_EQ(OSLastNativeError(), NORVEX_OSENOENT);
}

}  // namespace
}  // namespace norvex
