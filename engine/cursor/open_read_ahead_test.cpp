// What opening a cursor reads from the data file: the first record and the neighbours of its group, not the
// run of a walk, even where the cache could hold the whole table. A walk from the open, and one from an
// explicit SetToBegin, still read the table in long runs and see every row in order.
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

constexpr int32_t kRows = 6000;
// The widest neighbour group a missed record brings along.
constexpr int64_t kGroupBytes = 32768;

TEST(OpenReadAhead, TheOpenReadsTheFirstGroupAndWalksStillReadInRuns) {
  TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());
  {
    TNORVEXCursor* loader = env.NewCursor("names", true);
    loader->OpenCursor();
    std::vector<uint8_t> record(loader->RecordSize(), 0);
    for (int32_t id = 1; id <= kRows; ++id) {
      PutNameRow(*loader, record.data(), {id, "Name" + std::to_string(id % 97), "F"});
      loader->AppendRecord(record.data(), false, false, true, false, false);
    }
    loader->FlushBuffers(true, false, true, true, false);
    loader->Free();
  }
  struct TCase {
    const char* Name;
    bool SourceTable;    // physical order, as a statement opens its tables
    bool ExplicitBegin;  // the walk starts from SetToBegin rather than from the open's position
  };
  const TCase cases[] = {
      {"source table, walk from the open", true, false},
      {"source table, walk from SetToBegin", true, true},
      {"primary index, walk from the open", false, false},
  };
  // The default cache, and one so large that a walk's read-ahead allowance spans the whole table.
  for (const uint32_t cacheBytes : {32768u, 64u << 20}) {
    env.Engine.Engine.FMaxDataBufferSize = cacheBytes;
    env.Engine.Engine.FMaxDataBufferCount = cacheBytes / 16;
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", cache of " + std::to_string(cacheBytes) + " bytes");
      TNORVEXCursor* cursor = env.NewCursor("names");
      cursor->SetSourceTable(c.SourceTable);
      cursor->OpenCursor();
      TNORVEXDataFile& file = cursor->TableManager()->DataFile();
      const int64_t recordBytes = file.GetIOBlockSize();
      ASSERT_GT(kRows * recordBytes, 4 * kGroupBytes);
      // The table was closed: everything the data file read so far is the open's.
      EXPECT_LE(file.TotalReads(), kGroupBytes) << "bytes read by the open";
      EXPECT_LE(file.Reads(), 1) << "read calls of the open";

      const int32_t readsBefore = file.Reads();
      if (c.ExplicitBegin) cursor->SetToBegin();
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      int32_t expected = 0;
      while (cursor->GetNextRecord(record.data()) == 0) {
        ++expected;
        ASSERT_EQ(GetNameRow(*cursor, record.data()).ID, expected);
      }
      EXPECT_EQ(expected, kRows);
      // A walk reads in runs: far fewer calls than records, in either cache.
      EXPECT_LE(file.Reads() - readsBefore, kRows / 8) << "read calls of the walk";
      if (cacheBytes > 32768u && c.SourceTable) {
        EXPECT_LE(file.Reads() - readsBefore, 3) << "read calls of a physical walk over a whole-table cache";
      }
      cursor->Free();
    }
  }
}

}  // namespace
}  // namespace norvex
