// What a scripted run of DELETE statements, and of INSERTs into the slots they free and UPDATEs, leaves on
// disk, byte for byte and write for write: every change of a file's bytes or durability in order (file,
// position, count), the table's data and index files after it, and each commit's journal as it stands when
// the commit has written the tables. The digests are recorded from a run of the engine as it was when the
// test was written: a faster path through the deletion, the reuse of free slots or the update must write the
// same bytes in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/bytes.h"
#include "engine/foundation/os_files.h"
#include "engine/sql/sql_engine_test_support.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

using test::MakeField;

constexpr int32_t kRows = 3000;

// FNV-1a, fed piece by piece.
struct TDigest {
  uint64_t Hash = 1469598103934665603ull;
  void Add(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) Hash = (Hash ^ p[i]) * 1099511628211ull;
  }
  void AddNumber(int64_t n) { Add(&n, sizeof n); }
  void AddText(const std::string& text) {
    Add(text.data(), text.size());
    AddNumber(static_cast<int64_t>(text.size()));
  }
};

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// A data file's last-updated time, bytes 63 to 70 of its header (at `header` in the bytes).
void LeaveOutUpdateTime(std::vector<uint8_t>& bytes, size_t header) {
  for (size_t i = header + 63; i < header + 71 && i < bytes.size(); ++i) bytes[i] = 0;
}

// A journal's header and counted entries, without what depends on the commit's random ID (the ID, the
// header's checksum and every entry's checksum, which the ID seeds) and without the data header's time. False
// when the file is not laid out as a journal.
bool AddJournal(TDigest& digest, const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 64) return false;
  std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 64);
  std::fill(head.begin() + 16, head.begin() + 24, 0);
  std::fill(head.begin() + 60, head.begin() + 64, 0);
  digest.Add(head.data(), head.size());
  const uint32_t entries = GetU32(bytes.data() + 12);
  size_t at = 64 + GetU32(bytes.data() + 24);
  if (at > bytes.size()) return false;
  digest.Add(bytes.data() + 64, at - 64);
  for (uint32_t e = 0; e < entries; ++e) {
    if (at + 17 > bytes.size()) return false;
    const size_t size = GetU32(bytes.data() + at + 13);
    if (at + 17 + size + 4 > bytes.size()) return false;
    std::vector<uint8_t> entry(bytes.begin() + static_cast<ptrdiff_t>(at),
                               bytes.begin() + static_cast<ptrdiff_t>(at + 17 + size));
    // A data file's header holds its last-updated time.
    if (entry[4] == 0 && GetI64(entry.data() + 5) == 0) LeaveOutUpdateTime(entry, 17);
    digest.Add(entry.data(), entry.size());
    at += 17 + size + 4;
  }
  digest.AddNumber(entries);
  return true;
}

// t: id (primary key), a (non-unique "ByA", 37 values), name (non-unique "ByName"), v; slot i holds id i.
TNORVEXTableStructure RowsStructure(uint16_t pageSize) {
  TNORVEXTableStructure s;
  s.IndexPageSize = pageSize;
  s.Fields = {MakeField(1, "id", NORVEX_INTEGER), MakeField(2, "a", NORVEX_INTEGER),
              MakeField(3, "name", NORVEX_STRING, 12), MakeField(4, "v", NORVEX_INTEGER)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "ByA";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[2].IndexName = "ByName";
  s.Indexes[2].KeyFields[0] = 3;
  return s;
}

uint32_t Mix(uint32_t x) {
  x *= 0x9E3779B1u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  return x;
}

void Fill(test::TCursorEnvironment& env) {
  TNORVEXCursor* cursor = env.NewCursor("t", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t id = 1; id <= kRows; ++id) {
    const uint32_t h = Mix(static_cast<uint32_t>(id));
    const int32_t a = static_cast<int32_t>(h % 37);
    const int32_t v = static_cast<int32_t>(h >> 8);
    std::string name(1 + h % 7, ' ');
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('A' + (h >> (3 * i)) % 26);
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->PutField(2, record.data(), &a, false, false);
    cursor->PutField(3, record.data(), name.c_str(), false, false);
    cursor->PutField(4, record.data(), &v, false, false);
    cursor->AppendRecord(record.data(), false, false, true, false, false);
  }
  cursor->FlushBuffers(true, false, true, true, false);
  cursor->Free();
}

struct TSetting {
  const char* Name;
  uint16_t PageSize;
  uint32_t CacheBytes;  // data and index caches per file; 0: the engine's defaults
  uint64_t Expected;
};

// The digest of a scripted run over a filled table in the setting, its rows affected counted in `affected`.
uint64_t RunScript(const TSetting& setting, const std::vector<std::string>& script, int64_t& affected) {
  test::TSqlEnvironment sql;
  TNORVEXEngineManager& engine = sql.Env.Engine.Engine;
  if (setting.CacheBytes != 0) {
    engine.FMaxDataBufferSize = engine.FMaxIndexBufferSize = setting.CacheBytes;
    engine.FMaxDataBufferCount = engine.FMaxIndexBufferCount = setting.CacheBytes / 16;
  }
  sql.Env.CreateTable("t", RowsStructure(setting.PageSize));
  Fill(sql.Env);

  TDigest digest;
  int32_t journals = 0;
  engine.FCommitHook = [&](const char* step) {
    if (std::string(step) != "written") return;
    ++journals;
    EXPECT_TRUE(AddJournal(digest, FileBytes(sql.Env.FilePath("t" + engine.FJournalExtension))));
  };
  OSSetFileTrace([&digest](const TOSFileTraceEvent& e) {
    digest.AddNumber(static_cast<int64_t>(e.Op));
    digest.AddText(BaseName(e.Path));
    digest.AddNumber(e.Position);
    digest.AddNumber(e.Count);
  });
  affected = 0;
  for (const std::string& text : script) {
    SCOPED_TRACE(text);
    TNORVEXStatementManager* statement = sql.Prepare(text);
    try {
      sql.Execute(*statement);
    } catch (...) {
      OSSetFileTrace({});
      engine.FCommitHook = nullptr;
      statement->Free();
      throw;
    }
    affected += statement->FRowsAffected;
    digest.AddNumber(statement->FRowsAffected);
    statement->Free();
  }
  OSSetFileTrace({});
  engine.FCommitHook = nullptr;
  EXPECT_GE(journals, 3);

  // The files as the run leaves them; the data header's last-updated time (bytes 63 to 70) left out.
  std::vector<uint8_t> data = FileBytes(sql.Env.FilePath("t.dat"));
  EXPECT_GT(data.size(), 71u);
  LeaveOutUpdateTime(data, 0);
  digest.Add(data.data(), data.size());
  const std::vector<uint8_t> index = FileBytes(sql.Env.FilePath("t.idx"));
  EXPECT_FALSE(index.empty());
  digest.Add(index.data(), index.size());
  return digest.Hash;
}

TEST(DeleteFiles, AScriptedRunOfDeletesWritesTheSameBytesInTheSameOrder) {
  const TSetting settings[] = {
      {"default caches, 1 KiB pages", 1024, 0, 17491524094659841219ull},
      {"caches that hold the table, 4 KiB pages", 4096, 8u << 20, 38654177931793217ull},
      {"caches of a few buffers, 1 KiB pages", 1024, 6 * 1024, 17491524094659841219ull},
  };
  const std::vector<std::string> script = {
      "START TRANSACTION",
      "DELETE FROM t WHERE id BETWEEN 751 AND 1050",
      "DELETE FROM t WHERE a = 5 OR name = 'B'",
      "COMMIT",
      // Outside a transaction: the statement's own, committing every so many rows.
      "DELETE FROM t WHERE id > 2600 AND a < 20",
      "START TRANSACTION",
      "DELETE FROM t WHERE id <= 40",
      "ROLLBACK",
      "START TRANSACTION",
      "DELETE FROM t WHERE v < 4000000",
      "COMMIT",
  };
  for (const TSetting& setting : settings) {
    SCOPED_TRACE(setting.Name);
    int64_t deleted = 0;
    EXPECT_EQ(RunScript(setting, script, deleted), setting.Expected);
    EXPECT_GT(deleted, kRows / 4);
  }
}

// Rows inserted five to a transaction into the slots deletes freed (one transaction rolled back, one that
// deletes and inserts), then updates of some of them: the free slots are taken in the chain's order.
std::vector<std::string> InsertAfterDeleteScript() {
  std::vector<std::string> script = {
      "DELETE FROM t WHERE id BETWEEN 101 AND 400",
      "START TRANSACTION",
      "DELETE FROM t WHERE a = 7",
      "COMMIT",
  };
  int32_t id = kRows;
  auto insert = [&script, &id] {
    ++id;
    const std::string n = std::to_string(id);
    script.push_back("INSERT INTO t VALUES (" + n + ", " + std::to_string(id % 37) + ", 'N" + n + "', " +
                     std::to_string(id * 7) + ")");
  };
  for (int32_t transaction = 0; transaction < 12; ++transaction) {
    script.push_back("START TRANSACTION");
    for (int32_t row = 0; row < 5; ++row) insert();
    script.push_back(transaction == 4 ? "ROLLBACK" : "COMMIT");
  }
  script.push_back("START TRANSACTION");
  script.push_back("DELETE FROM t WHERE id BETWEEN 2001 AND 2010");
  for (int32_t row = 0; row < 15; ++row) insert();
  script.push_back("COMMIT");
  for (int32_t row = 0; row < 5; ++row) insert();  // each its own transaction
  script.push_back("UPDATE t SET v = v + 1, name = 'U' WHERE a = 3");
  script.push_back("START TRANSACTION");
  script.push_back("UPDATE t SET a = 36 WHERE id > 2900");
  script.push_back("COMMIT");
  return script;
}

// One setting to a test: each run fills and rewrites the table.
class InsertAfterDeleteFiles : public testing::TestWithParam<TSetting> {};

TEST_P(InsertAfterDeleteFiles, AScriptedRunOfInsertsAfterDeletesAndUpdatesWritesTheSameBytesInTheSameOrder) {
  int64_t affected = 0;
  EXPECT_EQ(RunScript(GetParam(), InsertAfterDeleteScript(), affected), GetParam().Expected);
  EXPECT_GT(affected, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, InsertAfterDeleteFiles,
    testing::Values(TSetting{"DefaultCaches1KiBPages", 1024, 0, 8970257019590220750ull},
                    TSetting{"CachesThatHoldTheTable4KiBPages", 4096, 8u << 20, 14789876019640243100ull},
                    TSetting{"CachesOfAFewBuffers1KiBPages", 1024, 6 * 1024, 11382830416279007218ull}),
    [](const testing::TestParamInfo<TSetting>& info) { return std::string(info.param.Name); });

// UPDATEs of runs of neighbouring slots and of scattered ones, of indexed columns and of others, in their own
// transactions (committing every so many rows) and in the caller's (one rolled back), over a table some
// deletes left with gaps.
std::vector<std::string> UpdateScript() {
  return {
      "DELETE FROM t WHERE id BETWEEN 1201 AND 1210 OR id = 1500",
      "UPDATE t SET v = v + 1 WHERE id BETWEEN 1001 AND 1600",
      "UPDATE t SET name = 'R', a = a + 1 WHERE id > 2700",
      "START TRANSACTION",
      "UPDATE t SET v = 0 WHERE a = 11",
      "UPDATE t SET a = 36, v = v - 5 WHERE id BETWEEN 100 AND 299 AND a < 30",
      "COMMIT",
      "START TRANSACTION",
      "UPDATE t SET v = 1 WHERE id <= 500",
      "ROLLBACK",
      "UPDATE t SET v = v * 2 WHERE name = 'B' OR id BETWEEN 2001 AND 2050",
  };
}

class UpdateFiles : public testing::TestWithParam<TSetting> {};

TEST_P(UpdateFiles, AScriptedRunOfUpdatesWritesTheSameBytesInTheSameOrder) {
  int64_t affected = 0;
  EXPECT_EQ(RunScript(GetParam(), UpdateScript(), affected), GetParam().Expected);
  EXPECT_GT(affected, kRows / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UpdateFiles,
    testing::Values(TSetting{"DefaultCaches1KiBPages", 1024, 0, 3138397688213802512ull},
                    TSetting{"CachesThatHoldTheTable4KiBPages", 4096, 8u << 20, 247173233660375346ull},
                    TSetting{"CachesOfAFewBuffers1KiBPages", 1024, 6 * 1024, 11769185370090277222ull}),
    [](const testing::TestParamInfo<TSetting>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace norvex
