// The bytes a scripted workload leaves in a table's files, against digests recorded from the engine: how the
// caches choose, size and release their buffers and locks must never show in the files. Each workload appends,
// updates and deletes through a cursor on a table with a unique integer index and a non-unique string index,
// with caches far smaller than the files so that buffers are replaced and written throughout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_key_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/table_manager.h"

namespace norvex {
namespace {

// FNV-1a, 64 bits.
uint64_t Digest(const test::TBytes& bytes, uint64_t hash = 1469598103934665603ull) {
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

enum class TMode { Transaction, EachChange, Exclusive };

struct TWorkload {
  const char* what;
  TMode mode;
  uint8_t nameCompression;
  uint64_t digest;  // of the data file, then the index file
};

TNORVEXTableStructure WorkloadStructure(uint8_t nameCompression) {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 24)};
  s.IndexCount = 2;
  s.Indexes[1] = test::MakeIndex("ByID", {1}, true);
  s.Indexes[2] = test::MakeIndex("ByName", {2}, false, false, {}, nameCompression);
  return s;
}

int32_t RowID(int32_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u); }
std::string RowName(int32_t i, int generation) {
  return "Name " + std::to_string((i * 7919 + generation * 31) % 401);
}

// Runs the workload in a fresh directory and digests the files it leaves.
uint64_t RunWorkload(const TWorkload& w) {
  test::TCursorEnvironment env;
  // 2 data blocks of 2 KiB and 4 index pages: both caches replace buffers all the time.
  env.Engine.Engine.FMaxDataBufferSize = 2048;
  env.Engine.Engine.FMaxIndexBufferSize = 4096;
  env.CreateTable("people", WorkloadStructure(w.nameCompression));
  TNORVEXCursor* cursor = env.NewCursor("people", w.mode == TMode::Exclusive);
  cursor->OpenCursor();
  cursor->TableManager()->DataFile().SetClock([] { return 46000.5; });
  std::vector<uint8_t> record(cursor->RecordSize());
  const auto put = [&](int32_t i, int generation) {
    cursor->InitRecord(record.data());
    const int32_t id = RowID(i);
    const std::string name = RowName(i, generation);
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->PutField(2, record.data(), name.c_str(), false, false);
  };
  const auto go = [&](int32_t slot) {
    cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor->SetCurrentRecord(slot);
    return cursor->GetCurrentRecord(record.data(), false) == 0;
  };
  const bool transaction = w.mode == TMode::Transaction;
  if (transaction) env.Database->StartTransaction(false, nullptr);
  for (int32_t i = 0; i < 500; ++i) {
    put(i, 0);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  for (int32_t slot = 3; slot <= 500; slot += 7) {
    if (!go(slot)) continue;
    const std::string name = RowName(slot, 1);
    cursor->PutField(2, record.data(), name.c_str(), false, false);
    cursor->ModifyRecord(record.data(), true, false, false);
  }
  for (int32_t slot = 5; slot <= 500; slot += 5) {
    if (go(slot)) cursor->DeleteRecord(record.data(), false);
  }
  if (transaction) {
    env.Database->CommitTransaction(false, true, false);
    env.Database->StartTransaction(false, nullptr);
  }
  for (int32_t i = 500; i < 620; ++i) {  // into the slots freed above, then past them
    put(i, 2);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  if (transaction) env.Database->CommitTransaction(false, true, false);
  EXPECT_EQ(cursor->GetTotalRecordCount(), 620 - 500 / 5);
  cursor->Free();
  const uint64_t data = Digest(test::ReadBytes(env.FilePath("people.dat")));
  return Digest(test::ReadBytes(env.FilePath("people.idx")), data);
}

TEST(WrittenBytes, ScriptedWorkloadsLeaveTheRecordedFiles) {
  const TWorkload workloads[] = {
      {"one transaction, names uncompressed", TMode::Transaction, NORVEX_KEY_COMPRESS_NONE,
       0x0820ccd583c58c1eull},
      {"one transaction, names trailing-compressed", TMode::Transaction, NORVEX_KEY_COMPRESS_TRAILING,
       0xba31fd2e973ce6b1ull},
      {"a flush per change, names fully compressed", TMode::EachChange, NORVEX_KEY_COMPRESS_FULL,
       0xe2293d73d13bdca4ull},
      {"exclusive, names duplicate-compressed", TMode::Exclusive, NORVEX_KEY_COMPRESS_DUPLICATE,
       0x79f2efef9f75f817ull},
  };
  for (const TWorkload& w : workloads) {
    SCOPED_TRACE(w.what);
    const uint64_t digest = RunWorkload(w);
    EXPECT_EQ(digest, w.digest) << std::hex << "0x" << digest;
  }
}

// Updates that leave every key as it was (a field no index holds) beside updates that move a key, through the
// same cursor: a kept key is neither checked nor written, and the files show only the changed fields.
uint64_t RunKeptKeyWorkload(TMode mode) {
  test::TCursorEnvironment env;
  env.Engine.Engine.FMaxDataBufferSize = 2048;
  env.Engine.Engine.FMaxIndexBufferSize = 4096;
  TNORVEXTableStructure s = WorkloadStructure(NORVEX_KEY_COMPRESS_NONE);
  s.Fields.push_back(test::MakeField(3, "Score", NORVEX_INTEGER));
  env.CreateTable("people", s);
  TNORVEXCursor* cursor = env.NewCursor("people", mode == TMode::Exclusive);
  cursor->OpenCursor();
  cursor->TableManager()->DataFile().SetClock([] { return 46000.5; });
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t i = 0; i < 300; ++i) {
    cursor->InitRecord(record.data());
    const int32_t id = RowID(i);
    const std::string name = RowName(i, 0);
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->PutField(2, record.data(), name.c_str(), false, false);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  const bool transaction = mode == TMode::Transaction;
  if (transaction) env.Database->StartTransaction(false, nullptr);
  for (int32_t slot = 1; slot <= 300; slot += 2) {
    cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor->SetCurrentRecord(slot);
    // Read, then locked for the edit as an UPDATE statement does: the lock's read checks the caller's copy.
    if (cursor->GetCurrentRecord(record.data(), false) != 0) continue;
    cursor->GetCurrentRecord(record.data(), true);
    const int32_t score = slot * 3;
    cursor->PutField(3, record.data(), &score, false, false);
    if (slot % 11 == 0) {
      const std::string name = RowName(slot, 1);
      cursor->PutField(2, record.data(), name.c_str(), false, false);
    }
    cursor->ModifyRecord(record.data(), true, false, false);
  }
  if (transaction) env.Database->CommitTransaction(false, true, false);
  cursor->Free();
  const uint64_t data = Digest(test::ReadBytes(env.FilePath("people.dat")));
  return Digest(test::ReadBytes(env.FilePath("people.idx")), data);
}

TEST(WrittenBytes, UpdatesThatKeepTheirKeysLeaveTheRecordedFiles) {
  struct TCase {
    const char* what;
    TMode mode;
    uint64_t digest;
  };
  const TCase cases[] = {
      {"one transaction", TMode::Transaction, 0x84a86191f8c3e934ull},
      {"a flush per change", TMode::EachChange, 0x9853bb4025c66160ull},
      {"exclusive", TMode::Exclusive, 0x84a86191f8c3e934ull},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t digest = RunKeptKeyWorkload(c.mode);
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
  }
}


// Keys in the orders that decide how an insert finds its leaf: ascending (each behind the last key of the
// rightmost leaf), descending, ascending runs that restart below, and ascending keys broken now and then by a
// key below every other; a run of deletes and more inserts in the same order follows. The IDs go into a unique
// index, zero-padded names of the same order into a non-unique one.
uint64_t RunKeyOrderWorkload(int32_t (*order)(int32_t), uint8_t nameCompression) {
  test::TCursorEnvironment env;
  env.CreateTable("people", WorkloadStructure(nameCompression));
  TNORVEXCursor* cursor = env.NewCursor("people", true);
  cursor->OpenCursor();
  cursor->TableManager()->DataFile().SetClock([] { return 46000.5; });
  std::vector<uint8_t> record(cursor->RecordSize());
  const auto append = [&](int32_t i) {
    cursor->InitRecord(record.data());
    const int32_t id = order(i);
    char name[16];
    std::snprintf(name, sizeof(name), "%010d", id);
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->PutField(2, record.data(), name, false, false);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  };
  for (int32_t i = 0; i < 1200; ++i) append(i);
  for (int32_t slot = 4; slot <= 1200; slot += 4) {
    cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor->SetCurrentRecord(slot);
    if (cursor->GetCurrentRecord(record.data(), false) == 0) cursor->DeleteRecord(record.data(), false);
  }
  for (int32_t i = 1200; i < 1500; ++i) append(i);
  EXPECT_EQ(cursor->GetTotalRecordCount(), 1500 - 300);
  cursor->Free();
  const uint64_t data = Digest(test::ReadBytes(env.FilePath("people.dat")));
  return Digest(test::ReadBytes(env.FilePath("people.idx")), data);
}

TEST(WrittenBytes, KeysInEveryOrderLeaveTheRecordedFiles) {
  struct TCase {
    const char* what;
    int32_t (*order)(int32_t);
    uint8_t nameCompression;
    uint64_t digest;
  };
  const TCase cases[] = {
      {"ascending", [](int32_t i) { return i * 3; }, NORVEX_KEY_COMPRESS_FULL, 0xe2651e2180051d16ull},
      {"ascending, names uncompressed", [](int32_t i) { return i * 3; }, NORVEX_KEY_COMPRESS_NONE,
       0x83ef7a05b7254b07ull},
      {"descending", [](int32_t i) { return 100000 - i * 3; }, NORVEX_KEY_COMPRESS_FULL,
       0xc5900895360e23a9ull},
      {"ascending runs restarting below", [](int32_t i) { return (i % 250) * 1000 + i / 250; },
       NORVEX_KEY_COMPRESS_DUPLICATE, 0x251e0bbdc70d23afull},
      {"ascending, now and then a key below all", [](int32_t i) { return i % 41 == 40 ? -i : i * 3; },
       NORVEX_KEY_COMPRESS_TRAILING, 0xeb175ccd44df6e4bull},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t digest = RunKeyOrderWorkload(c.order, c.nameCompression);
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
  }
}

}  // namespace
}  // namespace norvex
