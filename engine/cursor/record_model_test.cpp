// Seeded record operations against a plain model of the table: after every step the indexes, counts and counters
// must be what the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_tree_checker.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetPerson;
using test::PutPerson;
using test::TPerson;
using test::TRawDataFile;
using TKey = std::vector<uint8_t>;

// What the model expects of one stored record. RecordID and Seq are counted by the model, not read
// back, so a wrong number given by the engine shows up as a wrong key or counter.
struct TModelRecord {
  TPerson Person;
  int32_t RecordID = 0;
  int32_t Seq = 0;
};

// Holds the table and its model side by side. RunModel applies each operation to both, and
// CheckAgainstModel then rebuilds every index's keys from the model alone and compares them with
// the index trees.
class RecordModel : public ::testing::Test {
 public:
  void SetUp() override {
    TNORVEXTableStructure s = test::PeopleStructure(1024);
    // An auto-increment field, so that the appends have a counter to advance.
    s.Fields.push_back(test::MakeField(6, "Seq", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC));
    Env.CreateTable("people", s);
    Cursor = Env.NewCursor("people");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
  }

  // The record buffer the model's record would be stored as (the fields and the record ID are what keys use).
  std::vector<uint8_t> ModelBuffer(const TModelRecord& r) {
    std::vector<uint8_t> buffer(Cursor->RecordSize(), 0);
    PutPerson(*Cursor, buffer.data(), r.Person);
    Cursor->PutField(6, buffer.data(), &r.Seq, false, false);
    // The record ID sits at byte 5 of the record header. Keys of non-unique indexes end in it, so
    // without it they would not match the stored ones.
    std::memcpy(buffer.data() + 5, &r.RecordID, 4);
    return buffer;
  }
  // Builds the key for whichever index is current; the caller selects it first. The buffer has the
  // largest key size and is cut to this index's KeySize.
  TKey KeyOf(const std::vector<uint8_t>& buffer) {
    TKey key(NORVEX_KEY_BUFFER_SIZE, 0);
    Cursor->GetKeyValues(buffer.data(), key.data());
    key.resize(Cursor->KeySize());
    return key;
  }
  void CheckAgainstModel() {
    EXPECT_EQ(Cursor->GetTotalRecordCount(), static_cast<int32_t>(Model.size()));
    // The last record ID and auto-increment value do not fall when records are deleted, so they
    // are tracked apart from the model's size.
    EXPECT_EQ(Cursor->GetLastRecordID(), LastRecordID);
    EXPECT_EQ(Cursor->GetLastAutoIncID(), LastAutoInc);
    // The checks read pages: under the read lock, given back before the next operation.
    Cursor->ReadLockTable();
    // The loop moves the cursor through all indexes; the position is put back below so that the
    // check does not disturb the next operation.
    const uint8_t saved = Cursor->IndexPos();
    for (uint8_t pos = 0; pos <= Cursor->GetIndexCount(); ++pos) {
      SCOPED_TRACE(int{pos});
      Cursor->InternalSetIndexPos(pos);
      std::vector<test::TExpectedKey> expected;
      for (const auto& [slot, r] : Model) expected.push_back({KeyOf(ModelBuffer(r)), slot});
      std::sort(expected.begin(), expected.end(), [this](const test::TExpectedKey& a, const test::TExpectedKey& b) {
        return Cursor->CompareKeys(a.Key.data(), b.Key.data(), Cursor->KeySize()) < 0;
      });
      EXPECT_EQ(test::CheckIndexTree(*Cursor, expected), "");
      // Besides the tree as a whole, each key must also be found by a search and lead to its slot.
      for (const test::TExpectedKey& key : expected) EXPECT_TRUE(Cursor->VerifyIndexKey(key.Key.data(), key.Record));
      // An index without keys has no root page, which its number 0 shows.
      if (!Model.empty())
        EXPECT_TRUE(Cursor->VerifyNextIndexPage(Cursor->GetRootPageNumber(), nullptr,
                                                static_cast<int32_t>(Model.size())));
      else
        EXPECT_EQ(Cursor->GetRootPageNumber(), 0);
    }
    Cursor->InternalSetIndexPos(saved);
    Cursor->ReadUnlockTable();
  }
  // Predicts a violation of the unique ID. A modify passes its own slot, as a record may keep its
  // ID; an append passes 0, which is no slot and excludes nothing.
  bool ModelHoldsID(int32_t id, int32_t exceptSlot) {
    for (const auto& [slot, r] : Model)
      if (slot != exceptSlot && r.Person.ID == id) return true;
    return false;
  }
  // Flushes first so that the bytes read are current, then joins the data and index files for one
  // comparison.
  test::TBytes Files() {
    Cursor->FlushBuffers(true, false, false, false, false);
    test::TBytes all = test::ReadBytes(Env.FilePath("people.dat"));
    test::TBytes index = test::ReadBytes(Env.FilePath("people.idx"));
    all.insert(all.end(), index.begin(), index.end());
    return all;
  }
  void Go(int32_t slot) {
    Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Cursor->SetCurrentRecord(slot);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), false), 0);
    // The slot was reached in physical order; the operation itself runs on index 0.
    Cursor->InternalSetIndexPos(0);
  }

  // Runs the seeded operations, checking the files against the model after each.
  void RunModel(int steps);

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
  std::map<int32_t, TModelRecord> Model;  // by slot
  int32_t LastRecordID = 0;
  int32_t LastAutoInc = 0;
};

void RecordModel::RunModel(int steps) {
  // A fixed seed and plain remainders instead of library distributions give the same draws in
  // every run, so a failing step can be repeated.
  std::mt19937 random(20261214);
  // Some names differ only in case: such keys may compare equal while their bytes differ, and a
  // modify must still write the new bytes.
  const char* names[] = {"ann", "Ann", "bob", "BOB", "cy", "dee", "Eve", "eve", "fay", "gus"};
  const char* depts[] = {"Sales", "Dev", "Ops", ""};
  auto person = [&] {
    TPerson p;
    // Only 150 IDs, so that collisions are frequent.
    p.ID = static_cast<int32_t>(random() % 150) + 1;
    p.Name = names[random() % 10];
    p.Dept = depts[random() % 4];
    // Gives -200 to 400 in steps of 100, negative values and zero included.
    p.Salary = static_cast<int32_t>(random() % 7) * 100 - 200;
    return p;
  };
  int violations = 0;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    // Twice as many appends as modifies or deletes: the table grows to a few index levels.
    const int draw = static_cast<int>(random() % 4);
    // Draws 0 and 1 append, 2 modifies (kind 1), 3 deletes (kind 2). Below five records every step
    // appends, so there is always one to pick in the other branch.
    const int kind = Model.size() < 5 ? 0 : (draw < 2 ? 0 : draw - 1);
    if (kind == 0) {
      const TPerson p = person();
      const bool violates = ModelHoldsID(p.ID, 0);
      // Taken only when a refusal is expected, as it flushes and reads both files.
      const test::TBytes before = violates ? Files() : test::TBytes{};
      PutPerson(*Cursor, Record.data(), p);
      const uint16_t code =
          ErrorOf([&] { Cursor->AppendRecord(Record.data(), false, true, false, false, false); });
      if (violates) {
        ++violations;
        ASSERT_EQ(code, NORVEX_KEYVIOL);
        // A refused append must leave both files the same byte for byte.
        EXPECT_EQ(Files(), before);
      } else {
        ASSERT_EQ(code, 0);
        // The append writes the slot it used into the caller's buffer. The model takes it from
        // there, since a deleted record's slot can be used again.
        const int32_t slot = TRawDataFile::U32(Record.data() + 1);
        EXPECT_EQ(Model.count(slot), 0u);
        // Both counters move only on success: a refused append uses up no number.
        LastRecordID = LastRecordID + 1;
        LastAutoInc = LastAutoInc + 1;
        Model[slot] = {p, LastRecordID, LastAutoInc};
      }
    } else {
      auto it = Model.begin();
      std::advance(it, static_cast<long>(random() % Model.size()));
      const int32_t slot = it->first;
      Go(slot);
      // The stored record is compared before it is changed, which also checks what earlier steps
      // left in it.
      ASSERT_EQ(GetPerson(*Cursor, Record.data()), it->second.Person);
      if (kind == 1) {
        TPerson p = person();
        // About a third of the modifies keep their ID, so updates that leave the unique ID alone
        // are covered too.
        if (random() % 3 == 0) p.ID = it->second.Person.ID;
        const bool violates = ModelHoldsID(p.ID, slot);
        const test::TBytes before = violates ? Files() : test::TBytes{};
        ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
        PutPerson(*Cursor, Record.data(), p, true);
        const uint16_t code = ErrorOf([&] { Cursor->ModifyRecord(Record.data(), true, false, false); });
        if (violates) {
          ++violations;
          ASSERT_EQ(code, NORVEX_KEYVIOL);
          // A failed modify does not end the edit. The cancel does, and gives back the record lock
          // the edit may hold.
          Cursor->CancelRecord();
          EXPECT_EQ(Files(), before);
        } else {
          ASSERT_EQ(code, 0);
          // Only the person changes; a modify keeps the record ID and the auto-increment value.
          it->second.Person = p;
        }
        EXPECT_FALSE(Cursor->TableManager()->RecordIsLocked(slot));
      } else {
        // Go has just filled Record, so its hash matches the stored record and the delete is
        // accepted.
        Cursor->DeleteRecord(Record.data(), false);
        Model.erase(it);
      }
    }
    CheckAgainstModel();
    // Once table and model differ, later steps would only repeat the failure.
    if (HasFailure()) break;
  }
  // Guards against a run that proves little: there must have been enough refusals and enough
  // records left at the end.
  EXPECT_GT(violations, 10);
  EXPECT_GT(Model.size(), 45u) << Model.size();
}

TEST_F(RecordModel, SeededOperationsKeepIndexesAndCountersAsTheModel) { RunModel(200); }

class RecordModelSoak : public RecordModel {};
// The seed is the same, so the first 200 steps repeat the test above and the last 100 go beyond
// it.
TEST_F(RecordModelSoak, ThreeHundredOperations) { RunModel(300); }

}  // namespace
}  // namespace norvex
