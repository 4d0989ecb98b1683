#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"

namespace norvex {
namespace test {

// A people table of 8,000 rows whose slot s holds ID 97 s mod 8,001: consecutive IDs lie far apart in the
// file. A filter on the first kScatteredShown IDs (1 %) passes few enough records for the cursor to keep
// their keys, and a cache of 64 records holds under a quarter of them, so reading them takes several runs of
// misses.
constexpr int32_t kScatteredRows = 8000;
constexpr int32_t kScatteredShown = 80;

inline int32_t ScatteredIdOfSlot(int32_t slot) {
  return static_cast<int32_t>(int64_t{slot} * 97 % (kScatteredRows + 1));
}

// The slot of an ID (the inverse of ScatteredIdOfSlot: 97 x 2,722 = 1 mod 8,001).
inline int32_t ScatteredSlotOfId(int32_t id) {
  return static_cast<int32_t>(int64_t{id} * 2722 % (kScatteredRows + 1));
}

// Makes the table with a data cache of 64 records and fills it, each person's pair (salary, counter) 0, 0.
inline void CreateScatteredPeople(TCursorEnvironment& env, const std::string& table) {
  env.Engine.Engine.FMaxDataBufferCount = 64;
  env.CreateTable(table, PeopleStructure(4096));
  TNORVEXCursor* filler = env.NewCursor(table, true);
  filler->OpenCursor();
  std::vector<uint8_t> record(filler->RecordSize());
  for (int32_t slot = 1; slot <= kScatteredRows; ++slot) {
    const int32_t id = ScatteredIdOfSlot(slot);
    PutPerson(*filler, record.data(), {id, "P" + std::to_string(id), "D", 0, 0});
    filler->AppendRecord(record.data(), false, false, true, false, false);
  }
  filler->FlushBuffers(true, false, true, true, false);
  filler->Free();
}

}  // namespace test
}  // namespace norvex
