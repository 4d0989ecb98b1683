// Record locks and record changes between two real processes sharing one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_tree_checker.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::PutPerson;
using test::TCursorEnvironment;
using test::TOtherProcess;
using test::TPerson;
using test::TRawDataFile;

// Fixture for two sessions on one table: Cursor works in this process, Other drives a helper
// process by text commands. Other.Result sends a command and waits for its number; a raised error
// comes back as the negated error code, as in -NORVEX_RECLOCKFAILED.
class RecordLocksProcess : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("people", test::PeopleStructure());
    // Few retries and a short wait let a refused lock fail quickly; the helper gets the same two
    // values below.
    Env.Engine.Session.SetLockRetries(2);
    Env.Engine.Session.SetLockWait(10);
    Cursor = Env.NewCursor("people");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
    for (int32_t id = 1; id <= 3; ++id) {
      PutPerson(*Cursor, Record.data(), {id, "P", "D", id, 0});
      // The third argument stores the record hash. Modify and delete compare that hash to find out
      // whether somebody changed the record since it was read.
      Cursor->AppendRecord(Record.data(), false, true, false, false, false);
    }
    ASSERT_EQ(Other.Result("open " + Env.Dir.Path() + " people"), 1);
    ASSERT_EQ(Other.Result("retries 2 10"), 1);
  }
  // Reads a slot by its physical number into Record without starting an edit. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  void Go(int32_t slot) {
    Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Cursor->SetCurrentRecord(slot);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), false), 0);
  }
  // Looks at the Record buffer and not at the table, so a change by the other process shows only
  // after another Go.
  int32_t Counter() {
    int32_t value = 0;
    bool blank = false;
    Cursor->GetField(5, Record.data(), &value, blank);
    return value;
  }
  // Changes the buffer only; nothing reaches the table until ModifyRecord.
  void SetCounter(int32_t value) { Cursor->PutField(5, Record.data(), &value, false, false); }
  // The protocol belongs to a session, so both processes have to be switched or they would lock by
  // different rules.
  void SetProtocol(TLockProtocol protocol) {
    Env.Engine.Session.SetLockProtocol(protocol);
    ASSERT_EQ(Other.Result(protocol == TLockProtocol::lpPessimistic ? "protocol 0" : "protocol 1"), 1);
  }

  TCursorEnvironment Env;
  // Declared after Env and therefore destroyed before it, while the table's directory is still
  // there.
  TOtherProcess Other{"cursor_helper", "norvex_cursor_"};
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

TEST_F(RecordLocksProcess, PessimisticSecondEditorIsRefused) {
  SetProtocol(TLockProtocol::lpPessimistic);
  ASSERT_EQ(Other.Result("go 2"), 0);
  // Under the pessimistic protocol the edit itself takes the record lock, and the helper holds it
  // until its post.
  ASSERT_EQ(Other.Result("edit"), 0);
  Go(2);
  // Reading slot 2 was allowed; only starting an edit needs the lock and is refused.
  EXPECT_EQ(ErrorOf([&] { Cursor->GetCurrentRecord(Record.data(), true); }), NORVEX_RECLOCKFAILED);
  // A read lock left behind by the refused edit would keep the other process from writing, and its
  // post below would fail.
  EXPECT_FALSE(Cursor->TableIsReadLocked());
  ASSERT_EQ(Other.Result("set 5 41"), 1);
  ASSERT_EQ(Other.Result("post"), 1);
  // The lock is free again; the changed record must be read again before it can be edited.
  EXPECT_EQ(ErrorOf([&] { Cursor->GetCurrentRecord(Record.data(), true); }), NORVEX_KEYORRECDELETED);
  // This edit got as far as the lock before it found the record changed, so it has to give the
  // lock back itself.
  EXPECT_FALSE(Cursor->TableManager()->RecordIsLocked(2));
  Go(2);
  EXPECT_EQ(Counter(), 41);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
  SetCounter(42);
  // The second argument releases the edit's lock after the write, which is what lets the helper
  // edit slot 2 next.
  Cursor->ModifyRecord(Record.data(), true, false, false);
  // The other's cached copy may be older than the change: its edit then finds the record changed, and
  // the copy read again is editable.
  long long edit = -1;
  // At most two tries: the first may be refused because of an old copy, the second must succeed.
  // The starting value -1 only gets the loop going.
  for (int tries = 0; tries < 2 && edit != 0; ++tries) {
    ASSERT_EQ(Other.Result("go 2"), 0);
    edit = Other.Result("edit");
    if (edit != 0) {
      EXPECT_EQ(edit, -NORVEX_KEYORRECDELETED);
    }
  }
  EXPECT_EQ(edit, 0);
  EXPECT_EQ(Other.Result("cancel"), 1);
}

TEST_F(RecordLocksProcess, OptimisticFirstPostWins) {
  SetProtocol(TLockProtocol::lpOptimistic);
  Go(1);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
  ASSERT_EQ(Other.Result("go 1"), 0);
  // Both edits of record 1 are open at once: the optimistic protocol takes the record lock at the
  // post, not at the start.
  ASSERT_EQ(Other.Result("edit"), 0);
  ASSERT_EQ(Other.Result("set 5 7"), 1);
  ASSERT_EQ(Other.Result("post"), 1);
  SetCounter(9);
  // The hash kept from the start of this edit no longer equals the stored one, since the helper
  // has posted 7. The post is refused before it writes anything.
  EXPECT_EQ(ErrorOf([&] { Cursor->ModifyRecord(Record.data(), true, false, false); }), NORVEX_KEYORRECDELETED);
  Cursor->CancelRecord();
  // The hashes are compared before the post takes its own record lock, so the refusal leaves none
  // held.
  EXPECT_FALSE(Cursor->TableManager()->RecordIsLocked(1));
  Go(1);
  // The first post stands: 7 is stored and the 9 was never written.
  EXPECT_EQ(Counter(), 7);
}

TEST_F(RecordLocksProcess, DeleteAfterAnotherChangeIsRefusedAndLeavesNoLock) {
  SetProtocol(TLockProtocol::lpPessimistic);
  // Record now carries the hash of the version read here; DeleteRecord compares this buffer's hash
  // with the stored one.
  Go(3);
  ASSERT_EQ(Other.Result("go 3"), 0);
  ASSERT_EQ(Other.Result("edit"), 0);
  ASSERT_EQ(Other.Result("set 4 99"), 1);
  ASSERT_EQ(Other.Result("post"), 1);
  EXPECT_EQ(ErrorOf([&] { Cursor->DeleteRecord(Record.data(), false); }), NORVEX_KEYORRECDELETED);
  // Unlike an optimistic post, a delete locks the record before it compares hashes, so its failure
  // path must release the lock. The helper's reclock below confirms this from outside.
  EXPECT_FALSE(Cursor->TableManager()->RecordIsLocked(3));
  EXPECT_EQ(Other.Result("reclock 3"), 1);
  EXPECT_EQ(Other.Result("recunlock 3"), 1);
  // The count is read raw from the file: a refused delete must not have lowered it.
  EXPECT_EQ(TRawDataFile(Env.FilePath("people.dat")).RecordCount, 3);
  // Read again, the record goes.
  Go(3);
  Cursor->DeleteRecord(Record.data(), false);
  EXPECT_EQ(TRawDataFile(Env.FilePath("people.dat")).Status(3), 1);
}

TEST_F(RecordLocksProcess, RecordAndTableLocks) {
  Go(1);
  // The result does not say whether the lock was taken, since a refusal raises. It tells whether
  // taking it found changes by others and refreshed the cursor; here there were none.
  EXPECT_FALSE(Cursor->LockRecord(1));
  EXPECT_TRUE(Cursor->RecordIsLocked());
  // Record locks do not nest: a second lock of the same record fails even for the cursor that
  // holds it.
  EXPECT_EQ(ErrorOf([&] { Cursor->LockRecord(1); }), NORVEX_RECLOCKFAILED);
  // The cursor's own record lock is enough to refuse its table lock, just as it refuses the
  // helper's.
  EXPECT_EQ(ErrorOf([&] { Cursor->LockTable(); }), NORVEX_LOCKED);
  EXPECT_EQ(Other.Result("reclock 1"), -NORVEX_RECLOCKFAILED);
  EXPECT_EQ(Other.Result("lock " + Env.Dir.Path() + " people"), -NORVEX_LOCKED);
  EXPECT_EQ(Other.Result("reclock 2"), 1);
  Cursor->UnlockRecord(1);
  // An unlock without a lock raises, so locks and unlocks must be paired exactly.
  EXPECT_EQ(ErrorOf([&] { Cursor->UnlockRecord(1); }), NORVEX_UNLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { Cursor->LockTable(); }), NORVEX_LOCKED) << "the other holds record 2";
  EXPECT_EQ(Other.Result("recunlock 2"), 1);
  Cursor->LockTable();
  EXPECT_TRUE(Cursor->TableIsLocked());
  // A table lock covers each record, also one that nobody has locked singly.
  EXPECT_EQ(Other.Result("reclock 3"), -NORVEX_RECLOCKFAILED);
  Cursor->UnlockTable();
  EXPECT_EQ(Other.Result("reclock 3"), 1);
  // Semaphores: 1 .. 1024.
  EXPECT_FALSE(Cursor->LockSemaphore(0));
  EXPECT_FALSE(Cursor->LockSemaphore(1025));
  EXPECT_TRUE(Cursor->LockSemaphore(1024));
  EXPECT_TRUE(Cursor->UnlockSemaphore(1024));
}

// Both processes write at once: appends whose unique IDs half overlap, increments of random records' counters.
// Afterwards the file, read raw, holds exactly what both acknowledged.
class RecordLocksNothingLost : public ::testing::TestWithParam<int> {};

// The parameter is the lock protocol, 0 or 1, passed on to both helpers. This process opens its
// own cursor only after both writers have finished, so the checks see a table at rest.
TEST_P(RecordLocksNothingLost, TwoWritersLoseNothing) {
  TCursorEnvironment env;
  env.CreateTable("people", test::PeopleStructure());
  const int operations = 1000;
  TOtherProcess first("cursor_helper", "norvex_cursor_");
  TOtherProcess second("cursor_helper", "norvex_cursor_");
  std::array<TOtherProcess*, 2> writers{&first, &second};
  std::array<std::string, 2> logs{env.FilePath("first.log"), env.FilePath("second.log")};
  for (TOtherProcess* writer : writers) {
    ASSERT_EQ(writer->Result("open " + env.Dir.Path() + " people"), 1);
    ASSERT_EQ(writer->Result("protocol " + std::to_string(GetParam())), 1);
    // Far more patience than the fixture's 2 tries: the writers compete all the time, and a wait
    // for the other must not count as a failure.
    ASSERT_EQ(writer->Result("retries 200 2"), 1);
  }
  // First IDs 1 .., second IDs from the middle of the first's range.
  first.Send("run 11 " + std::to_string(operations) + " 1 " + logs[0]);
  // With 1000 operations the second writer starts at ID 1000 / 4 + 1 = 251, inside the range the
  // first one is using.
  second.Send("run 22 " + std::to_string(operations) + " " + std::to_string(operations / 4 + 1) + " " + logs[1]);
  ASSERT_GT(first.Receive().Result, 0);
  ASSERT_GT(second.Receive().Result, 0);

  std::array<std::set<int32_t>, 2> appended;
  std::array<std::vector<int32_t>, 2> refused;
  std::map<int32_t, int32_t> slotOfID;
  int64_t increments = 0;
  for (int w = 0; w < 2; ++w) {
    std::ifstream log(logs[static_cast<size_t>(w)]);
    std::string kind;
    int32_t value = 0;
    // A log line is "A id slot" for an append, "V id" for an append refused by the unique key, and
    // any other kind for one increment, whose number is not used.
    while (log >> kind >> value) {
      if (kind == "A") {
        int32_t slot = 0;
        log >> slot;
        appended[static_cast<size_t>(w)].insert(value);
        EXPECT_TRUE(slotOfID.emplace(value, slot).second) << "ID " << value << " acknowledged twice";
      } else if (kind == "V") {
        refused[static_cast<size_t>(w)].push_back(value);
      } else {
        ++increments;
      }
    }
  }
  // 1 - w is the other writer. An ID may be refused only because the other one really appended it.
  for (int w = 0; w < 2; ++w)
    for (int32_t id : refused[static_cast<size_t>(w)])
      EXPECT_EQ(appended[static_cast<size_t>(1 - w)].count(id), 1u) << "refused ID " << id << " is not the other's";
  // Without a single refusal the ID ranges never met, and the test would have shown nothing about
  // unique keys under contention.
  EXPECT_GT(refused[0].size() + refused[1].size(), 0u);

  const TRawDataFile file(env.FilePath("people.dat"));
  // Field offsets from the stored field definitions (offset 172 of each 768-byte definition).
  const test::TBytes data = test::ReadBytes(env.FilePath("people.dat"));
  // Field numbers start at 1. Field 5's definition starts at 512 + 4 * 768 = 3584, so its offset
  // is read at 3756, two bytes with the low one first.
  auto fieldOffset = [&](int field) {
    const size_t at = 512 + static_cast<size_t>(field - 1) * 768 + 172;
    return static_cast<size_t>(data[at] | data[at + 1] << 8);
  };
  std::set<int32_t> ids;
  std::set<int32_t> recordIDs;
  int32_t live = 0;
  int64_t counterSum = 0;
  // NextEnding is one past the last slot in use.
  for (int32_t n = 1; n < file.NextEnding; ++n) {
    ASSERT_EQ(file.Status(n), 0) << "nothing is deleted: every slot holds a record";
    ++live;
    const uint8_t* slot = file.Slot(n).data();
    // The added 1 steps over the not-null byte that stands before the value.
    const int32_t id = TRawDataFile::U32(slot + fieldOffset(1) + 1);
    EXPECT_TRUE(ids.insert(id).second) << "ID " << id << " stored twice";
    EXPECT_EQ(slotOfID.count(id), 1u) << "ID " << id << " stored but not acknowledged";
    // Indexing the map with an unknown ID would insert it and falsify the size comparison after
    // the loop.
    if (slotOfID.count(id) != 0) {
      EXPECT_EQ(slotOfID[id], n);
    }
    // Two appends that read the same last record ID would show up here as a duplicate.
    EXPECT_TRUE(recordIDs.insert(file.ID(n)).second) << "record ID " << file.ID(n) << " twice";
    counterSum += TRawDataFile::U32(slot + fieldOffset(5) + 1);
  }
  // Each stored ID was found among the acknowledged ones, so equal sizes mean that no acknowledged
  // append is missing.
  EXPECT_EQ(ids.size(), slotOfID.size());
  // An increment written over another's would leave the sum below the number of acknowledged
  // increments.
  EXPECT_EQ(counterSum, increments);
  EXPECT_EQ(file.RecordCount, live);

  // Every index holds exactly the keys of the stored records.
  TNORVEXCursor* cursor = env.NewCursor("people");
  cursor->OpenCursor();
  // Held over all the page reads that follow, so that they see one state of the table.
  cursor->ReadLockTable();
  std::vector<std::vector<uint8_t>> records;
  for (int32_t n = 1; n < file.NextEnding; ++n) {
    cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor->SetCurrentRecord(n);
    // Copied, because the cursor's buffer is filled again by the next record.
    records.emplace_back(cursor->GetCurrentRecordBuffer(), cursor->GetCurrentRecordBuffer() + cursor->RecordSize());
  }
  // The bound is inclusive: position 0 is an index of its own, besides the GetIndexCount others.
  for (uint8_t pos = 0; pos <= cursor->GetIndexCount(); ++pos) {
    // GetKeyValues, KeySize and CompareKeys all work on the current index, so it is selected
    // first.
    cursor->InternalSetIndexPos(pos);
    std::vector<test::TExpectedKey> expected;
    for (size_t i = 0; i < records.size(); ++i) {
      std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE, 0);
      cursor->GetKeyValues(records[i].data(), key.data());
      key.resize(cursor->KeySize());
      // Every slot holds a record, so element i came from slot i + 1.
      expected.push_back({key, static_cast<int32_t>(i + 1)});
    }
    // Sorted by the index's own comparison, since plain byte order may differ from the order in
    // the tree.
    std::sort(expected.begin(), expected.end(), [&](const test::TExpectedKey& a, const test::TExpectedKey& b) {
      return cursor->CompareKeys(a.Key.data(), b.Key.data(), cursor->KeySize()) < 0;
    });
    EXPECT_EQ(test::CheckIndexTree(*cursor, expected), "") << int{pos};
  }
  cursor->ReadUnlockTable();
}

INSTANTIATE_TEST_SUITE_P(Protocols, RecordLocksNothingLost, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Pessimistic") : std::string("Optimistic");
                         });

}  // namespace
}  // namespace norvex
