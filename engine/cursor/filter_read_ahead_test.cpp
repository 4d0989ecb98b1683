// The read-ahead of a walk in index order under a filter: consecutive slots come along only as far as the
// filter set still has members among them, so that a sparse filter reads its records alone (its neighbouring
// members together) while a filter over a run of slots still reads the run in few calls. The rows seen are
// those the filter selects, in the index order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/storage/data_file.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::PutNameRow;
using test::TCursorEnvironment;
using test::TNameRow;

constexpr int32_t kReadAheadRows = 6000;
constexpr int32_t kRareEvery = 300;

bool IsTrio(int32_t id) { return id % kRareEvery >= kRareEvery / 2 && id % kRareEvery < kRareEvery / 2 + 3; }

std::string LastName(int32_t id) {
  if (id % kRareEvery == 0) return "Rare";
  return IsTrio(id) ? "Trio" : "Name" + std::to_string(id % 97);
}

struct TCase {
  const char* Filter;
  bool (*Shown)(int32_t id);
  // Bounds on what the walk reads from the data file: blocks per record shown, and read calls per record
  // shown.
  double MaxBlocksPerShown;
  double MaxReadsPerShown;
  // Under a quarter of the table: a miss reads its record without the neighbours of its aligned group.
  bool Sparse;
};

TEST(FilterReadAhead, AWalkInIndexOrderReadsAheadOnlyOverTheFilterSet) {
  const TCase cases[] = {
      // 20 scattered rows: answered from filter keys, each record read alone.
      {"Last = 'Rare'", [](int32_t id) { return id % kRareEvery == 0; }, 3.0, 3.0, true},
      // 20 scattered runs of three neighbouring slots: answered from filter keys, each run read in one call.
      {"Last = 'Trio'", [](int32_t id) { return IsTrio(id); }, 3.0, 0.5, true},
      // Half the table in one run of slots: read in runs, not record by record.
      {"ID <= 3000", [](int32_t id) { return id <= 3000; }, 1.5, 0.1, false},
  };
  TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());
  {
    TNORVEXCursor* loader = env.NewCursor("names", true);
    loader->OpenCursor();
    std::vector<uint8_t> record(loader->RecordSize(), 0);
    for (int32_t id = 1; id <= kReadAheadRows; ++id) {
      PutNameRow(*loader, record.data(), {id, LastName(id), "F"});
      loader->AppendRecord(record.data(), false, false, true, false, false);
    }
    loader->FlushBuffers(true, false, true, true, false);
    loader->Free();
  }
  // The default cache, and one so large that its read-ahead allowance spans the whole table.
  for (const uint32_t cacheBytes : {32768u, 64u << 20}) {
    env.Engine.Engine.FMaxDataBufferSize = cacheBytes;
    env.Engine.Engine.FMaxDataBufferCount = cacheBytes / 16;
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Filter) + ", cache of " + std::to_string(cacheBytes) + " bytes");
      TNORVEXCursor* cursor = env.NewCursor("names");
      cursor->OpenCursor();
      cursor->SetIndexPos(0);
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      int32_t handle = 0;
      cursor->AddFilter(nullptr, c.Filter, nullptr, false, nullptr, {}, handle);
      cursor->FreeBuffers(false, false, false);
      TNORVEXDataFile& file = cursor->TableManager()->DataFile();
      const int32_t readsBefore = file.Reads();
      const int64_t bytesBefore = file.TotalReads();
      cursor->ActivateFilter(handle);
      std::vector<int32_t> seen;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == 0) seen.push_back(GetNameRow(*cursor, record.data()).ID);
      std::vector<int32_t> expected;
      for (int32_t id = 1; id <= kReadAheadRows; ++id) {
        if (c.Shown(id)) expected.push_back(id);
      }
      EXPECT_EQ(seen, expected);
      const double shown = static_cast<double>(expected.size());
      const double blocks = static_cast<double>(file.TotalReads() - bytesBefore) / file.GetIOBlockSize();
      // A large cache also reads the rest of each missed slot's aligned 4 KiB group, unless the filter is sparse.
      const double group = cacheBytes > 32768u && !c.Sparse ? 4096.0 / file.GetIOBlockSize() : 0;
      EXPECT_LE(blocks, (c.MaxBlocksPerShown + group) * shown) << "blocks read";
      EXPECT_LE(file.Reads() - readsBefore, c.MaxReadsPerShown * shown) << "read calls";
      cursor->Free();
    }
  }
}

}  // namespace
}  // namespace norvex
