// Writing and reading N fixed-length records through a buffered file's block cache, against plain pwrite and
// pread of the same bytes at the same offsets: one call per record, and a few large calls (the physical limit
// of this machine's file system and page cache). BM_CacheRatio reports the cache's time over each plain one.
//
// The cached table appends its records (new blocks come without a read), then reads them back in file order
// with a cold cache and forward read-ahead, as a cursor's scan does. An exclusive table flushes once at the
// end (and whenever replacement needs a clean buffer); a shared table flushes after every record, as each
// change of a table without a transaction ends with a flush.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/os_system.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/buffered_file_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/table_services_test_support.h"

namespace {

using norvex::TNORVEXBuffer;
using norvex::TNORVEXCursorServices;
using norvex::TNORVEXReadDirection;

constexpr int32_t kRecordLength = 128;
constexpr int64_t kHeaderSize = 512;
constexpr int64_t kBulkChunk = 1 << 20;

// A data file's geometry and cache parameters with the engine's default data buffer limits, or a cache of the
// given size.
class TBenchFile : public norvex::test::TPlainBufferedFile {
 public:
  TBenchFile(const norvex::TNORVEXFileServices& services, norvex::TNORVEXTableServices* table, int32_t capacity)
      : TPlainBufferedFile(services, table), FCacheSize(capacity) {}

  [[noreturn]] void CorruptError() override { FServices.Errors.RaiseError(8962); }
  void CheckMaxBuffers() override {}
  int32_t CalculateCapacity() override { return FCacheSize; }
  int32_t CalculateReadAhead() override { return std::max(FCapacity / 4, 1); }
  int32_t GetIOBlockSize() const override { return kRecordLength; }
  int32_t GetBufferSize() const override { return kRecordLength; }
  int64_t GetHeaderSize() const override { return kHeaderSize; }
  uint8_t GetMRUBuffers() const override { return 4; }
  uint8_t GetBufferExpand() const override { return 64; }
  int32_t GetReadAheadBuffers(TNORVEXCursorServices* cursor, TNORVEXReadDirection direction) override {
    return cursor->GetNumReadAheadRecords(FReadAheadBuffers, direction);
  }

 private:
  int32_t FCacheSize;
};

constexpr int32_t kDefaultCache = 32768 / kRecordLength;
constexpr int32_t kLargeCache = 1 << 16;

void FillRecord(uint8_t* record, int64_t n) {
  std::memset(record, static_cast<int>(n & 0x7F), kRecordLength);
  std::memcpy(record, &n, sizeof(n));
}

struct TScratch {
  norvex::test::TTempDir Dir;
  std::string Path = Dir / "records.dat";
};

// Creates the file and appends n records through its cache, a shared file flushing after every record, then
// flushes.
void CreateAndAppend(TBenchFile& file, const std::string& path, int64_t n, bool exclusive,
                     TNORVEXCursorServices* cursor) {
  file.SetFileName(path);
  file.SetExclusive(exclusive);
  file.CreateFile();
  {
    std::vector<uint8_t> header(kHeaderSize, 0);
    file.Write(header.data(), static_cast<int32_t>(kHeaderSize));
  }
  file.InitializeBuffers();
  for (int64_t i = 1; i <= n; ++i) {
    TNORVEXBuffer* b = nullptr;
    file.GetBuffer(cursor, 0, static_cast<int32_t>(i), false, TNORVEXReadDirection::rdNone, b);
    FillRecord(b->Buffer(), i);
    b->SetIsDirty(true);
    file.PutBuffer(b);
    if (!exclusive) file.FlushBuffers();
  }
  file.FlushBuffers();
}

// Appends n records through a cache of `capacity` buffers, then reads them back with a cold cache; returns a
// checksum.
uint64_t CacheWorkload(const std::string& path, int64_t n, bool exclusive, int32_t capacity = kDefaultCache) {
  norvex::test::TFileEngine engine;
  norvex::test::TTestTable table;
  norvex::test::TTestCursor cursor;
  cursor.ReadAheadRecords = 1 << 30;  // every record follows in file order: the allowance decides
  TBenchFile file(engine.Services, &table, capacity);
  CreateAndAppend(file, path, n, exclusive, &cursor);
  file.FreeBuffers();
  uint64_t sum = 0;
  for (int64_t i = 1; i <= n; ++i) {
    TNORVEXBuffer* b = nullptr;
    file.GetBuffer(&cursor, 0, static_cast<int32_t>(i), true, TNORVEXReadDirection::rdForward, b);
    int64_t v = 0;
    std::memcpy(&v, b->Buffer(), sizeof(v));
    sum += static_cast<uint64_t>(v) + b->Buffer()[kRecordLength - 1];
    file.PutBuffer(b);
  }
  file.CloseFile();
  return sum;
}

// Appends n records into a cache that holds them all, then gets and gives back every one of them `rounds` times
// in a fixed shuffled order (as a walk in an index order reads its records): hits only, no call reaches the
// file. Only the hits are timed.
uint64_t RandomHitsWorkload(benchmark::State& state, const std::string& path, int64_t n, int rounds) {
  norvex::test::TFileEngine engine;
  norvex::test::TTestTable table;
  TBenchFile file(engine.Services, &table, static_cast<int32_t>(n) + 64);
  CreateAndAppend(file, path, n, true, nullptr);
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(52));
  uint64_t sum = 0;
  state.ResumeTiming();
  for (int r = 0; r < rounds; ++r) {
    for (const int32_t i : order) {
      TNORVEXBuffer* b = nullptr;
      file.GetBuffer(nullptr, 0, i, false, TNORVEXReadDirection::rdNone, b);
      int64_t v = 0;
      std::memcpy(&v, b->Buffer(), sizeof(v));
      sum += static_cast<uint64_t>(v);
      file.PutBuffer(b);
    }
  }
  state.PauseTiming();
  file.CloseFile();
  return sum;
}

// The same bytes with pwrite and pread: one call per record, or kBulkChunk bytes per call.
uint64_t PlainWorkload(const std::string& path, int64_t n, bool perRecord) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::vector<uint8_t> header(kHeaderSize, 0);
  benchmark::DoNotOptimize(pwrite(fd, header.data(), header.size(), 0));
  uint64_t sum = 0;
  if (perRecord) {
    uint8_t record[kRecordLength];
    for (int64_t i = 1; i <= n; ++i) {
      FillRecord(record, i);
      benchmark::DoNotOptimize(pwrite(fd, record, kRecordLength, kHeaderSize + (i - 1) * kRecordLength));
    }
    for (int64_t i = 1; i <= n; ++i) {
      benchmark::DoNotOptimize(pread(fd, record, kRecordLength, kHeaderSize + (i - 1) * kRecordLength));
      int64_t v = 0;
      std::memcpy(&v, record, sizeof(v));
      sum += static_cast<uint64_t>(v) + record[kRecordLength - 1];
    }
  } else {
    std::vector<uint8_t> all(static_cast<size_t>(n * kRecordLength));
    for (int64_t i = 1; i <= n; ++i) FillRecord(&all[static_cast<size_t>((i - 1) * kRecordLength)], i);
    const int64_t total = n * kRecordLength;
    for (int64_t at = 0; at < total; at += kBulkChunk) {
      const size_t count = static_cast<size_t>(std::min(kBulkChunk, total - at));
      benchmark::DoNotOptimize(pwrite(fd, &all[static_cast<size_t>(at)], count, kHeaderSize + at));
    }
    std::vector<uint8_t> back(all.size());
    for (int64_t at = 0; at < total; at += kBulkChunk) {
      const size_t count = static_cast<size_t>(std::min(kBulkChunk, total - at));
      benchmark::DoNotOptimize(pread(fd, &back[static_cast<size_t>(at)], count, kHeaderSize + at));
    }
    for (int64_t i = 1; i <= n; ++i) {
      const uint8_t* record = &back[static_cast<size_t>((i - 1) * kRecordLength)];
      int64_t v = 0;
      std::memcpy(&v, record, sizeof(v));
      sum += static_cast<uint64_t>(v) + record[kRecordLength - 1];
    }
  }
  close(fd);
  return sum;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * kRecordLength * 2);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}

void BM_CacheExclusive(benchmark::State& state) {
  TScratch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(CacheWorkload(scratch.Path, state.range(0), true));
  SetBytes(state);
}

// A cache of 65,536 buffers: every replacement takes a buffer from one end of the block order and files it at
// the other.
void BM_CacheExclusiveLargeCache(benchmark::State& state) {
  TScratch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(CacheWorkload(scratch.Path, state.range(0), true, kLargeCache));
  SetBytes(state);
}

// Cache hits in a shuffled order over a cache of n buffers (items: hits).
void BM_CacheRandomHits(benchmark::State& state) {
  TScratch scratch;
  constexpr int kRounds = 4;
  for (auto _ : state) {
    state.PauseTiming();
    benchmark::DoNotOptimize(RandomHitsWorkload(state, scratch.Path, state.range(0), kRounds));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * kRounds);
}

void BM_CacheSharedFlushEveryRecord(benchmark::State& state) {
  TScratch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(CacheWorkload(scratch.Path, state.range(0), false));
  SetBytes(state);
}

void BM_PlainPerRecord(benchmark::State& state) {
  TScratch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(PlainWorkload(scratch.Path, state.range(0), true));
  SetBytes(state);
}

void BM_PlainBulk(benchmark::State& state) {
  TScratch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(PlainWorkload(scratch.Path, state.range(0), false));
  SetBytes(state);
}

// The exclusive cached workload's time over each plain workload's, measured side by side in every iteration.
void BM_CacheRatio(benchmark::State& state) {
  TScratch scratch;
  using TClock = std::chrono::steady_clock;
  double cache = 0, perRecord = 0, bulk = 0;
  auto timed = [](auto&& f) {
    const auto start = TClock::now();
    benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(TClock::now() - start).count();
  };
  for (auto _ : state) {
    cache += timed([&] { return CacheWorkload(scratch.Path, state.range(0), true); });
    perRecord += timed([&] { return PlainWorkload(scratch.Path, state.range(0), true); });
    bulk += timed([&] { return PlainWorkload(scratch.Path, state.range(0), false); });
  }
  state.counters["cache_over_per_record"] = cache / perRecord;
  state.counters["cache_over_bulk"] = cache / bulk;
}

BENCHMARK(BM_CacheExclusive)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheExclusiveLargeCache)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheRandomHits)->Arg(100000)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheSharedFlushEveryRecord)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPerRecord)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBulk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheRatio)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
