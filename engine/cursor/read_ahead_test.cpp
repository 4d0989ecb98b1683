// What a cache miss reads along with the record asked for, and the larger caches of index builds: the file
// bytes a workload leaves, and what another process sees of records that were read as neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::PutPerson;
using test::TCursorEnvironment;
using test::TOtherProcess;

// FNV-1a over the bytes of a table's files; the data header's last-updated time (bytes 63 to 70) is left out.
uint64_t FilesDigest(const std::vector<std::string>& paths) {
  uint64_t hash = 1469598103934665603ull;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (path.ends_with(".dat")) {
      for (size_t i = 63; i < 71 && i < bytes.size(); ++i) bytes[i] = 0;
    }
    for (char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    hash = (hash ^ bytes.size()) * 1099511628211ull;
  }
  return hash;
}

std::string RandomName(std::mt19937& random) {
  std::string name(1 + random() % 12, ' ');
  for (char& c : name) c = static_cast<char>('A' + random() % 26);
  return name;
}

class ReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    Env.CreateTable("people", test::PeopleStructure());
    Cursor = Env.NewCursor("people");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
  }
  void TearDown() override {
    if (Cursor != nullptr) Cursor->Free();
  }
  void Append(int32_t id, const std::string& name, const std::string& dept, int32_t salary) {
    PutPerson(*Cursor, Record.data(), {id, name, dept, salary, 0});
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  }
  // Walks the index, or the slots for no name (backward when asked), changing every `every`-th record with `change`.
  template <typename TChange>
  void Walk(const std::string& index, bool backward, int32_t every, TChange change) {
    if (index.empty())
      Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    else
      Cursor->SetIndexName(index);
    if (backward)
      Cursor->SetToEnd();
    else
      Cursor->SetToBegin();
    int32_t n = 0;
    while ((backward ? Cursor->GetPriorRecord(Record.data()) : Cursor->GetNextRecord(Record.data())) == 0) {
      if (++n % every == 0) change();
    }
  }
  void AddToCounter(int32_t amount) {
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
    int32_t counter = 0;
    bool blank = false;
    Cursor->GetField(5, Record.data(), &counter, blank);
    counter += amount;
    Cursor->PutField(5, Record.data(), &counter, false, false);
    Cursor->ModifyRecord(Record.data(), true, false, false);
  }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

// Appends, edits and deletes in several orders, in and out of transactions, with the caches dropped between
// the steps so that the walks miss: the files end as they always did.
TEST_F(ReadAhead, WorkloadLeavesTheRecordedFiles) {
  std::mt19937 random(52);
  const std::string depts[] = {"North", "South", "East", "West"};
  for (int32_t id = 1; id <= 700; ++id) Append(id, RandomName(random), depts[random() % 4], random() % 5000);
  Cursor->FlushBuffers(true, false, true, true, false);
  Cursor->FreeBuffers(false, true, true);
  Walk("ByName", false, 7, [&] { AddToCounter(1); });
  Cursor->FreeBuffers(false, true, true);
  Walk("ByDeptSalary", false, 11, [&] { Cursor->DeleteRecord(Record.data(), false); });
  Cursor->FreeBuffers(false, true, true);
  Env.Database->StartTransaction(false, nullptr);
  for (int32_t id = 701; id <= 780; ++id) Append(id, RandomName(random), depts[random() % 4], random() % 5000);
  Walk("ByID", true, 5, [&] { AddToCounter(3); });
  Env.Database->CommitTransaction(false, true, false);
  Cursor->FreeBuffers(false, true, true);
  Env.Database->StartTransaction(false, nullptr);
  Walk("ByName", true, 3, [&] { Cursor->DeleteRecord(Record.data(), false); });
  for (int32_t id = 781; id <= 800; ++id) Append(id, RandomName(random), depts[random() % 4], random() % 5000);
  Env.Database->RollbackTransaction(false);
  Cursor->FreeBuffers(false, true, true);
  Walk("ByID", false, 13, [&] { AddToCounter(-2); });
  Walk("", false, 17, [&] { Cursor->DeleteRecord(Record.data(), false); });
  for (int32_t id = 801; id <= 860; ++id) Append(id, RandomName(random), depts[random() % 4], random() % 5000);
  Cursor->Free();
  Cursor = nullptr;
  EXPECT_EQ(FilesDigest({Env.FilePath("people.dat"), Env.FilePath("people.idx")}), 9225243303396920882ull);
}

// Another process changes slot 7 while this one holds it in its cache: as a neighbour read along with slot 1,
// or as the slot asked for. Both ways this process sees the same: the cached copy until a lock or a miss runs
// change detection, which drops it, and the other's change after that.
TEST(ReadAheadProcess, ANeighbourIsDroppedByChangeDetectionLikeASlotAskedFor) {
  struct TCase {
    const char* Name;
    int32_t FirstRead;
  };
  const TCase cases[] = {{"read along as a neighbour", 1}, {"asked for", 7}};
  std::vector<std::vector<long long>> seen;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCursorEnvironment env;
    env.CreateTable("people", test::PeopleStructure());
    env.Engine.Session.SetLockRetries(2);
    env.Engine.Session.SetLockWait(10);
    TNORVEXCursor* cursor = env.NewCursor("people");
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    for (int32_t id = 1; id <= 300; ++id) {
      PutPerson(*cursor, record.data(), {id, "P" + std::to_string(id), "D", id, 0});
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor->FlushBuffers(true, false, true, true, false);
    cursor->FreeBuffers(false, true, true);
    TNORVEXDataFile& data = cursor->TableManager()->DataFile();
    ASSERT_GT(data.GetNeighbourBlocks(), 7);
    ASSERT_GT(300, data.GetNeighbourBlocks());
    auto cached = [&](int32_t slot) {
      for (TNORVEXBuffer* b : data.CachedBuffers()) {
        if (b->Number() == slot) return true;
      }
      return false;
    };
    auto go = [&](int32_t slot) {
      cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      cursor->SetCurrentRecord(slot);
      EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
      int32_t counter = 0;
      bool blank = false;
      cursor->GetField(5, record.data(), &counter, blank);
      return static_cast<long long>(counter);
    };
    TOtherProcess other{"cursor_helper", "norvex_cursor_"};
    ASSERT_EQ(other.Result("open " + env.Dir.Path() + " people"), 1);
    ASSERT_EQ(other.Result("retries 2 10"), 1);
    auto otherSets = [&](int32_t value) {
      ASSERT_EQ(other.Result("go 7"), 0);
      ASSERT_EQ(other.Result("edit"), 0);
      ASSERT_EQ(other.Result("set 5 " + std::to_string(value)), 1);
      ASSERT_EQ(other.Result("post"), 1);
    };

    std::vector<long long> observed;
    observed.push_back(go(c.FirstRead));
    EXPECT_TRUE(cached(7));
    otherSets(41);
    // An edit locks the slot, which runs change detection: the cached copy was older than the file.
    observed.push_back(go(7));
    observed.push_back(ErrorOf([&] { cursor->GetCurrentRecord(record.data(), true); }));
    observed.push_back(go(7));
    EXPECT_EQ(observed.back(), 41);
    // A miss elsewhere runs change detection as well: slot 7 goes with the rest of the cache.
    otherSets(42);
    observed.push_back(go(7));
    observed.push_back(go(300));
    observed.push_back(cached(7));
    observed.push_back(go(7));
    EXPECT_EQ(observed.back(), 42);
    seen.push_back(observed);
    cursor->Free();
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0][2], NORVEX_KEYORRECDELETED);
  EXPECT_EQ(seen[0][6], 0);  // dropped by the miss
}

// A walk in the order of an index over a cache that holds every slot reads the data file in groups of 32 KiB,
// one over a cache that holds a quarter of them in groups of 4 KiB; both deliver every record once, in order.
TEST(ReadAheadGroups, AWalkOverACacheHoldingEverySlotReadsWiderGroups) {
  struct TCase {
    const char* Name;
    uint32_t CacheBytes;
    int32_t GroupBytes;
  };
  constexpr int32_t kRecords = 1200;
  const TCase cases[] = {{"cache of every slot", 64u << 20, 32768}, {"cache of a quarter", 0, 4096}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCursorEnvironment env;
    env.CreateTable("people", test::PeopleStructure());
    TNORVEXCursor* cursor = env.NewCursor("people");
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    std::mt19937 random(23);
    for (int32_t id = 1; id <= kRecords; ++id) {
      PutPerson(*cursor, record.data(), {id, RandomName(random), "North", id, 0});
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor->FlushBuffers(true, false, true, true, false);
    const int32_t length = cursor->TableManager()->DataFile().GetIOBlockSize();
    cursor->Free();
    TNORVEXEngineManager& engine = env.Engine.Engine;
    // A quarter of the slots and a little more: the least a cache holds that reads neighbours along at all.
    engine.FMaxDataBufferSize = c.CacheBytes > 0 ? c.CacheBytes : static_cast<uint32_t>(length * (kRecords / 4 + 8));
    engine.FMaxDataBufferCount = std::max<uint32_t>(engine.FMaxDataBufferCount, engine.FMaxDataBufferSize / 16);
    cursor = env.NewCursor("people");
    cursor->OpenCursor();
    const TNORVEXDataFile& data = cursor->TableManager()->DataFile();
    const int32_t group = std::min(c.GroupBytes / data.GetIOBlockSize(), data.ReadAheadBuffers());
    ASSERT_GT(group, 1);
    EXPECT_EQ(data.GetNeighbourBlocks(), group);
    cursor->SetIndexName("ByName");
    cursor->SetToBegin();
    const int32_t readsBefore = data.Reads();
    std::string last;
    std::vector<bool> seen(kRecords + 1, false);
    while (cursor->GetNextRecord(record.data()) == 0) {
      char name[64] = {};
      bool blank = false;
      cursor->GetField(2, record.data(), name, blank);
      EXPECT_LE(last, std::string(name));
      last = name;
      int32_t id = 0;
      cursor->GetField(1, record.data(), &id, blank);
      ASSERT_TRUE(id >= 1 && id <= kRecords && !seen[static_cast<size_t>(id)]);
      seen[static_cast<size_t>(id)] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRecords);
    // Each group is read once at most where the cache keeps every record the walk read along.
    if (data.Capacity() >= kRecords) {
      EXPECT_LE(data.Reads() - readsBefore, (kRecords + group - 1) / group + 1);
    }
    cursor->Free();
  }
}

// A temporary table held exclusively, as the engine's work tables are, is seen by nobody else: its index
// cache holds at least NORVEX_PRIVATE_CACHE_BYTES. Its data cache, and other tables' caches, keep the
// settings.
TEST(PrivateTableCache, OnlyATemporaryTableHeldExclusivelyCachesMoreIndexPages) {
  struct TCase {
    const char* Name;
    bool Temporary, Exclusive, Larger;
  };
  const TCase cases[] = {
      {"temporary, exclusive", true, true, true},
      {"exclusive", false, true, false},
      {"temporary, shared", true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCursorEnvironment env;
    env.CreateTable("people", test::PeopleStructure());
    TNORVEXCursor* cursor = env.NewCursor("people", c.Exclusive);
    cursor->SetTemporary(c.Temporary);
    cursor->OpenCursor();
    const TNORVEXDataFile& data = cursor->TableManager()->DataFile();
    const TNORVEXIndexFile& index = cursor->TableManager()->IndexFile();
    const TNORVEXEngineManager& engine = env.Engine.Engine;
    const int64_t dataSettings = std::min<int64_t>(engine.FMaxDataBufferSize / data.GetIOBlockSize(), engine.FMaxDataBufferCount);
    const int64_t indexSettings = std::min<int64_t>(engine.FMaxIndexBufferSize / index.GetBufferSize(), engine.FMaxIndexBufferCount);
    EXPECT_EQ(data.Capacity(), dataSettings);
    EXPECT_EQ(index.Capacity(), c.Larger ? NORVEX_PRIVATE_CACHE_BYTES / index.GetBufferSize() : indexSettings);
    cursor->CloseCursor(false);
    cursor->Free();
  }
}

// An index built into a table held exclusively goes through a cache larger than the settings; its pages end
// with the bytes they always had.
TEST(IndexBuildCache, BuildLeavesTheRecordedFiles) {
  TCursorEnvironment env;
  env.CreateTable("people", test::PeopleStructure());
  TNORVEXCursor* cursor = env.NewCursor("people", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize(), 0);
  std::mt19937 random(7);
  const std::string depts[] = {"North", "South", "East", "West", "Centre"};
  for (int32_t id = 1; id <= 3000; ++id) {
    PutPerson(*cursor, record.data(), {id, RandomName(random), depts[random() % 5], static_cast<int32_t>(random() % 9000), 0});
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  cursor->FlushBuffers(true, false, true, true, false);
  const int32_t capacity = cursor->TableManager()->IndexFile().Capacity();
  TNORVEXIndexDefinition byDeptName;
  byDeptName.IndexName = "ByDeptName";
  byDeptName.KeyFields[0] = 3;
  byDeptName.KeyFields[1] = 2;
  byDeptName.KeyFields[2] = 1;
  cursor->AddSecondaryIndex(byDeptName, false, false, false);
  EXPECT_EQ(cursor->TableManager()->IndexFile().Capacity(), capacity);
  cursor->Free();
  EXPECT_EQ(FilesDigest({env.FilePath("people.dat"), env.FilePath("people.idx")}), 5278822633563067627ull);
}

// A build reads every slot in order: a miss in a data cache that holds a few hundred records reads the slots
// after it along, so the build reads the data file in a few runs instead of once per record, and the records
// read that way give the same index.
TEST(IndexBuildCache, BuildReadsTheSlotsInRuns) {
  TCursorEnvironment env;
  env.CreateTable("people", test::PeopleStructure());
  TNORVEXCursor* cursor = env.NewCursor("people", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize(), 0);
  std::mt19937 random(11);
  constexpr int32_t kRecords = 3000;
  for (int32_t id = 1; id <= kRecords; ++id) {
    PutPerson(*cursor, record.data(), {id, RandomName(random), "North", static_cast<int32_t>(random() % 9000), 0});
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  // Every hundredth record goes, so that the runs meet deleted slots too (a run ends at a slot the cache holds).
  cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  cursor->SetToBegin();
  for (int32_t n = 1; cursor->GetNextRecord(record.data()) == 0; ++n)
    if (n % 100 == 0) cursor->DeleteRecord(record.data(), false);
  cursor->FlushBuffers(true, false, true, true, false);
  cursor->FreeBuffers(false, true, true);
  const TNORVEXDataFile& data = cursor->TableManager()->DataFile();
  ASSERT_LT(data.Capacity(), kRecords / 4);
  const int32_t readsBefore = data.Reads();
  TNORVEXIndexDefinition bySalary;
  bySalary.IndexName = "BySalary";
  bySalary.KeyFields[0] = 4;
  cursor->AddSecondaryIndex(bySalary, false, false, false);
  const int32_t reads = data.Reads() - readsBefore;
  // One record a read would be some 3,000 reads.
  EXPECT_LE(reads, kRecords / 100 + 4 * kRecords / data.Capacity() + 4);
  cursor->SetIndexName("BySalary");
  cursor->SetToBegin();
  int32_t last = -1;
  int32_t count = 0;
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t salary = 0;
    bool blank = false;
    cursor->GetField(4, record.data(), &salary, blank);
    EXPECT_LE(last, salary);
    last = salary;
    ++count;
  }
  EXPECT_EQ(count, kRecords - kRecords / 100);
  cursor->Free();
}

}  // namespace
}  // namespace norvex
