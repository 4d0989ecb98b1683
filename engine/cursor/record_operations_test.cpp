/*
 * Exercises a table cursor's record operations (append, read, modify, delete, clone) and checks
 * the results three ways: through the cursor, through its indexes, and in the bytes of the data
 * and index files. Most tests share a fixture that creates a "people" table and keeps one cursor
 * and one record buffer, which its helpers overwrite as they go. The raw offsets follow one record
 * layout: slot number at byte 1, record ID at 5, a 16-byte MD5 at 9 and the fields from 25. Tests
 * that change file bytes by hand close the cursor first and reopen it afterwards, so that the open
 * meets the altered files.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine_callbacks.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetPerson;
using test::PutPerson;
using test::TCursorEnvironment;
using test::TPerson;
using test::TRawDataFile;

// Holds one table, one cursor and one record buffer per test. The helpers change the cursor's
// index position and current record as a side effect, so a test that depends on either must set it
// again after calling them.
class RecordOperations : public ::testing::Test {
 public:
  // Has to run before any other helper, since Cursor is null and Record is empty until then. The
  // buffer is sized from the cursor once it is open, so it fits whatever structure the test passed
  // in.
  void Open(bool exclusive = false, TNORVEXTableStructure structure = test::PeopleStructure()) {
    Env.CreateTable("people", structure);
    Cursor = Env.NewCursor("people", exclusive);
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
  }
  // Returns the physical slot the record went into, read back from byte 1 of the buffer after
  // AppendRecord has filled it in. Slots count from 1, and a freed slot is reused before the table
  // grows. A refused append throws before the return.
  int32_t Append(const TPerson& p) {
    PutPerson(*Cursor, Record.data(), p);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
    return TRawDataFile::U32(Record.data() + 1);
  }
  // Makes the slot current (physical order) and reads it into Record.
  void Go(int32_t slot) {
    // SetCurrentRecord is given a slot number here, so the cursor is put in physical order first.
    // It stays in that order when Go returns.
    Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Cursor->SetCurrentRecord(slot);
    // A fatal assertion in a helper leaves only the helper. If the read fails, the calling test
    // goes on with whatever Record holds.
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), false), 0);
  }
  // Follows the sequence a modify needs: position on the slot, read it again with the lock flag
  // set, put the new values in the buffer, then write. A refused modify throws out of
  // ModifyRecord, so callers that expect one catch it and call CancelRecord.
  void Edit(int32_t slot, const TPerson& p) {
    Go(slot);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
    PutPerson(*Cursor, Record.data(), p, true);
    Cursor->ModifyRecord(Record.data(), true, false, false);
  }
  // Whether the index at pos holds the key of the record stored in the slot.
  bool Indexed(uint8_t pos, int32_t slot) {
    // The stored record is copied out before the index position changes, because the key must come
    // from the slot's own bytes while GetKeyValues builds it for the index that is active at that
    // moment. The cursor is left on pos.
    std::vector<uint8_t> stored(Cursor->RecordSize());
    Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Cursor->SetCurrentRecord(slot);
    std::memcpy(stored.data(), Cursor->GetCurrentRecordBuffer(), stored.size());
    Cursor->InternalSetIndexPos(pos);
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    Cursor->GetKeyValues(stored.data(), key.data());
    return Cursor->VerifyIndexKey(key.data(), slot);
  }
  // Joins both files into one byte string so that a single comparison covers data and index. The
  // flush comes first because the files are read from disk, where changes still held in buffers
  // would not show.
  test::TBytes Files() {
    Cursor->FlushBuffers(true, false, false, false, false);
    test::TBytes all = test::ReadBytes(Env.FilePath("people.dat"));
    test::TBytes index = test::ReadBytes(Env.FilePath("people.idx"));
    all.insert(all.end(), index.begin(), index.end());
    return all;
  }

  TCursorEnvironment Env;
  // Null until Open; the fixture itself never frees it.
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

TEST_F(RecordOperations, AppendReadModifyDelete) {
  Open();
  const TPerson ann{10, "Ann", "Sales", 500, 0};
  const TPerson bob{20, "Bob", "Sales", 600, 0};
  const TPerson cy{30, "Cy", "Dev", 700, 0};
  EXPECT_EQ(Append(ann), 1);
  EXPECT_EQ(Append(bob), 2);
  EXPECT_EQ(Append(cy), 3);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 3);
  EXPECT_EQ(Cursor->GetLastRecordID(), 3);

  Go(2);
  EXPECT_EQ(GetPerson(*Cursor, Record.data()), bob);
  // Record IDs and slot numbers agree here only because nothing has been deleted yet. A reused
  // slot gets a new record ID.
  EXPECT_EQ(TRawDataFile::U32(Record.data() + 5), 2);  // the record ID

  TPerson bob2 = bob;
  bob2.Name = "Robert";
  bob2.Salary = 650;
  Go(2);
  // The true asks for a record lock, which the next line confirms. ModifyRecord then releases it,
  // so no explicit unlock follows.
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
  EXPECT_TRUE(Cursor->RecordIsLocked());
  PutPerson(*Cursor, Record.data(), bob2, true);
  Cursor->ModifyRecord(Record.data(), true, false, false);
  EXPECT_FALSE(Cursor->RecordIsLocked());
  Go(2);
  EXPECT_EQ(GetPerson(*Cursor, Record.data()), bob2);
  EXPECT_EQ(TRawDataFile::U32(Record.data() + 5), 2);  // a modify keeps the record ID
  // Position 0 is the record ID index and 1 to 3 are ByID, ByName and ByDeptSalary. Name and
  // Salary both changed, so ByName and ByDeptSalary must now hold new keys for slot 2.
  for (uint8_t pos = 0; pos <= 3; ++pos) EXPECT_TRUE(Indexed(pos, 2)) << int{pos};

  Go(1);
  Cursor->DeleteRecord(Record.data(), false);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 2);
  // Status 1 marks a deleted slot and 0 a live one. The cursor still stands on slot 1 after the
  // delete, so the status can be read from its current record.
  EXPECT_EQ(Cursor->CurrentRecord()->GetStatus(), 1);
  for (uint8_t pos = 0; pos <= 3; ++pos) {
    Cursor->InternalSetIndexPos(pos);
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    // The slot no longer holds Ann, so her keys are rebuilt from her values. Bob shares her
    // department, but his salary is now 650 against her 500, so the ByDeptSalary search must come
    // up empty as well.
    PutPerson(*Cursor, Record.data(), ann);
    // The four ID bytes are stored low byte first: clearing them and setting the first to 1 gives
    // record ID 1, the one Ann was appended under. Without this the key for position 0 would be
    // built from a wrong ID.
    std::memset(Record.data() + 5, 0, 4);
    Record[5] = 1;  // record ID 1
    Cursor->GetKeyValues(Record.data(), key.data());
    EXPECT_FALSE(Cursor->SearchIndexKeys(key.data())) << int{pos};
  }
  Cursor->InternalSetIndexPos(1);
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  Go(3);
  // Go has just switched to physical order, so the index must be selected again before a key is
  // built for it.
  Cursor->InternalSetIndexPos(1);
  Cursor->GetKeyValues(Record.data(), key.data());
  EXPECT_TRUE(Cursor->VerifyIndexKey(key.data(), 3));
}

// The two calls report the same condition differently: GetCurrentRecord returns the code, while
// DeleteRecord throws it. Both leave the caller's buffer zeroed.
TEST_F(RecordOperations, NoCurrentRecord) {
  Open();
  EXPECT_EQ(Cursor->GetCurrentRecord(Record.data(), false), NORVEX_NOCURRREC);
  std::vector<uint8_t> zeros(Record.size(), 0);
  EXPECT_EQ(Record, zeros);
  // Filled with sevens so that the zeros found afterwards can only have come from DeleteRecord.
  Record.assign(Record.size(), 7);
  EXPECT_EQ(ErrorOf([&] { Cursor->DeleteRecord(Record.data(), false); }), NORVEX_NOCURRREC);
  EXPECT_EQ(Record, zeros);
  // A slot outside the table is no current record either, also for a delete.
  Append({1, "A", "X", 1, 0});
  Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  // Only slot 1 exists, so slot 5 lies past the end of the table. The count checked below shows
  // that the refused delete did not touch the live record.
  Cursor->SetCurrentRecord(5);
  EXPECT_EQ(ErrorOf([&] { Cursor->DeleteRecord(Record.data(), false); }), NORVEX_NOCURRREC);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 1);
}

// Every check runs before the first write: refused operations leave both files byte for byte as they were.
TEST_F(RecordOperations, RefusedOperationsChangeNothing) {
  TNORVEXTableStructure s = test::PeopleStructure();
  // The Fields vector counts from 0 while field numbers count from 1, so Fields[1] is Name and
  // Fields[3] is Salary.
  s.Fields[1].Required = true;
  s.Fields[3].Maximum = "1000";
  Open(false, s);
  Append({1, "Ann", "Sales", 100, 0});
  Append({2, "Bob", "Sales", 200, 0});
  Append({3, "Cy", "Dev", 300, 0});
  Go(2);
  // Leaves IDs 1 and 3 live and gives the appends below a free slot to take. An append that
  // unlinked slot 2 before its checks had passed would show up as a changed file.
  Cursor->DeleteRecord(Record.data(), false);  // slot 2 heads the free chain
  const test::TBytes before = Files();
  struct Case {
    const char* name;
    std::function<void()> run;
    uint16_t code;
  };
  // With a maximum of 1000, salaries 1001 and 5000 are refused, while the edit after the loop
  // passes with 999. The key violations use IDs 3 and 1, the two that are still live.
  const Case cases[] = {
      {"append with a unique key that exists", [&] { Append({3, "Dee", "Dev", 1, 0}); }, NORVEX_KEYVIOL},
      {"append with a blank required field", [&] { Append({4, "", "Dev", 1, 0}); }, NORVEX_REQDERR},
      {"append above a maximum", [&] { Append({4, "Dee", "Dev", 1001, 0}); }, NORVEX_MAXVALERR},
      {"modify onto another record's unique key", [&] { Edit(3, {1, "Cy", "Dev", 300, 0}); }, NORVEX_KEYVIOL},
      {"modify above a maximum", [&] { Edit(3, {3, "Cy", "Dev", 5000, 0}); }, NORVEX_MAXVALERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position is already physical after Go(2), so Edit's own switch does not alter it. A
    // difference here would mean that the refused operation failed to restore the position.
    const uint8_t indexPos = Cursor->IndexPos();
    EXPECT_EQ(ErrorOf(c.run), c.code);
    EXPECT_EQ(Cursor->IndexPos(), indexPos);
    Cursor->CancelRecord();
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 2);
    // Slot 2 was deleted, yet the last ID stays 3, and a refused append must not use up ID 4.
    EXPECT_EQ(Cursor->GetLastRecordID(), 3);
  }
  // An unchanged unique key is no violation, whatever else changes.
  Edit(3, {3, "Cyrus", "Dev", 999, 0});
  EXPECT_TRUE(Indexed(2, 3));
}

// An update rewrites the keys of the indexes whose fields changed and leaves the others' as they are: the
// index file stays byte for byte the same when no key changed.
TEST_F(RecordOperations, AnUpdateRewritesOnlyTheKeysThatChanged) {
  Open();
  Append({1, "Ann", "Sales", 100, 0});
  Append({2, "Bob", "Sales", 200, 0});
  Append({3, "Cy", "Dev", 300, 0});
  // Returns the key that the index at pos should hold for the slot, computed from the stored
  // record and not read from the index. The buffer starts zeroed, so bytes that GetKeyValues
  // leaves alone cannot make two equal keys differ.
  const auto keyOf = [&](uint8_t pos, int32_t slot) {
    Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Cursor->SetCurrentRecord(slot);
    std::vector<uint8_t> stored(Cursor->GetCurrentRecordBuffer(), Cursor->GetCurrentRecordBuffer() + Record.size());
    Cursor->InternalSetIndexPos(pos);
    std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE);
    Cursor->GetKeyValues(stored.data(), key.data());
    return key;
  };
  // Each row starts from the values the row before it left in slot 2, so the flags describe only
  // the step between them. For example, "a name" goes from BOB to Robert with salary 250 on both
  // sides, and only ByName changes.
  struct Case {
    const char* name;
    TPerson after;
    std::array<bool, 4> changed;  // record ID, ByID, ByName, ByDeptSalary
  };
  // One after the other on slot 2.
  const Case cases[] = {
      {"a field no index holds", {2, "Bob", "Sales", 200, 7}, {false, false, false, false}},
      {"a name equal under the index's case-blind order", {2, "BOB", "Sales", 200, 7}, {false, false, false, false}},
      {"the second field of a key", {2, "BOB", "Sales", 250, 7}, {false, false, false, true}},
      {"a name", {2, "Robert", "Sales", 250, 7}, {false, false, true, false}},
      {"the unique key", {12, "Robert", "Sales", 250, 7}, {false, true, false, false}},
      {"every key at once", {22, "Rob", "Dev", 260, 8}, {false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::vector<uint8_t>, 4> before;
    // The old keys have to be taken before the edit, since keyOf reads the slot's current
    // contents.
    for (uint8_t pos = 0; pos <= 3; ++pos) before[pos] = keyOf(pos, 2);
    Cursor->FlushBuffers(true, false, false, false, false);
    const test::TBytes indexBefore = test::ReadBytes(Env.FilePath("people.idx"));
    Edit(2, c.after);
    Go(2);
    EXPECT_EQ(GetPerson(*Cursor, Record.data()), c.after);
    bool anyChanged = false;
    for (uint8_t pos = 0; pos <= 3; ++pos) {
      EXPECT_EQ(keyOf(pos, 2) != before[pos], c.changed[pos]) << int{pos};
      EXPECT_TRUE(Indexed(pos, 2)) << int{pos};
      Cursor->InternalSetIndexPos(pos);
      if (c.changed[pos]) {
        // The old key must be gone for this slot, not merely joined by the new one; the Indexed
        // check above would pass with both present.
        EXPECT_FALSE(Cursor->VerifyIndexKey(before[pos].data(), 2)) << int{pos};
      }
      anyChanged = anyChanged || c.changed[pos];
    }
    Cursor->FlushBuffers(true, false, false, false, false);
    if (!anyChanged) {
      EXPECT_EQ(test::ReadBytes(Env.FilePath("people.idx")), indexBefore);
    }
  }
  // The edits to slot 2 move keys among those of its neighbours, so slots 1 and 3 are checked for
  // entries lost on the way.
  for (int32_t slot : {1, 3})
    for (uint8_t pos = 0; pos <= 3; ++pos) EXPECT_TRUE(Indexed(pos, slot)) << slot << " " << int{pos};
}

// Free slots form a last-in, first-out chain. Deleting 3 and then 5 gives head 5, then 3, then 0
// as the end, with 6 - 2 = 4 records left. The next appends take 5, then 3, and with the chain
// empty the third goes to the end as slot 7, which makes 8 the next new slot.
TEST_F(RecordOperations, FreeChainBytes) {
  Open();
  for (int32_t id = 1; id <= 6; ++id) Append({id, "P" + std::to_string(id), "D", id, 0});
  Go(3);
  Cursor->DeleteRecord(Record.data(), false);
  Go(5);
  Cursor->DeleteRecord(Record.data(), false);
  {
    // No flush comes before this read: with a shared cursor the chain and the count are expected
    // in the file once DeleteRecord returns.
    const TRawDataFile file(Env.FilePath("people.dat"));
    EXPECT_EQ(file.Head, 5);
    EXPECT_EQ(file.Status(5), 1);
    EXPECT_EQ(file.NextFree(5), 3);
    EXPECT_EQ(file.Status(3), 1);
    EXPECT_EQ(file.NextFree(3), 0);
    EXPECT_EQ(file.RecordCount, 4);
  }
  EXPECT_EQ(Append({7, "P7", "D", 7, 0}), 5);
  EXPECT_EQ(Append({8, "P8", "D", 8, 0}), 3);
  EXPECT_EQ(Append({9, "P9", "D", 9, 0}), 7);
  const TRawDataFile file(Env.FilePath("people.dat"));
  EXPECT_EQ(file.NextEnding, 8);
  EXPECT_EQ(file.RecordCount, 7);
  for (int32_t n = 1; n <= 7; ++n) EXPECT_EQ(file.Status(n), 0) << n;
}

TEST_F(RecordOperations, AChainHeadOnALiveSlotIsRefused) {
  Open(true);
  for (int32_t id = 1; id <= 3; ++id) Append({id, "P", "D", id, 0});
  Cursor->CloseCursor(false);
  // The free-list head (offset 25) made to point at the live slot 2.
  test::TBytes data = test::ReadBytes(Env.FilePath("people.dat"));
  // Nothing was deleted, so the head was 0, and setting its low byte is enough to make it 2. The
  // append must notice that slot 2 is not marked deleted and stop before overwriting a live
  // record.
  data[25] = 2;
  test::WriteBytes(Env.FilePath("people.dat"), data);
  Cursor->OpenCursor();
  EXPECT_EQ(ErrorOf([&] { Append({4, "Q", "D", 4, 0}); }), NORVEX_FILECORRUPT);
  // An exclusive cursor writes its header at close, so closing before the comparison proves that
  // the close adds no change either.
  Cursor->CloseCursor(false);
  EXPECT_EQ(test::ReadBytes(Env.FilePath("people.dat")), data);
}

// Gives an MD5 that does not depend on the engine's own code, so the tests do not check the engine
// against itself.
std::vector<uint8_t> OpenSSLMD5(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(16);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data, size, out.data(), &len, EVP_md5(), nullptr), 1);
  return out;
}

TEST_F(RecordOperations, RecordHashIsTheMD5OfTheSlotAfterItsHeader) {
  Open();
  Append({1, "Ann", "Sales", 100, 0});
  Append({2, "A much longer name", "Development", -5, 77});
  // The edit makes slot 1 prove that a modify renews the stored hash, while slot 2 covers a hash
  // written by an append alone.
  Edit(1, {1, "Annie", "Sales", 101, 3});
  Cursor->FlushBuffers(true, false, true, true, false);
  const int fd = open(Env.FilePath("people.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const TRawDataFile file(Env.FilePath("people.dat"));
  for (int32_t n = 1; n <= 2; ++n) {
    std::vector<uint8_t> slot(static_cast<size_t>(file.RecordLength));
    ASSERT_EQ(pread(fd, slot.data(), slot.size(), file.SlotOffset(n)), static_cast<ssize_t>(slot.size()));
    // The hash at bytes 9 to 24 covers only what follows it. The slot number, the record ID and
    // the hash itself are not part of the input.
    EXPECT_EQ(OpenSSLMD5(slot.data() + 25, slot.size() - 25), std::vector<uint8_t>(slot.data() + 9, slot.data() + 25))
        << n;
  }
  close(fd);
}

TEST_F(RecordOperations, RecordHashLeavesOutBlobsAndHiddenFields) {
  TNORVEXTableStructure s = test::ContactsStructure();
  s.Fields.push_back(test::MakeField(4, "Secret", NORVEX_INTEGER));
  s.Fields[3].Hidden = true;
  Open(false, s);
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  // Seven is odd, so no value repeats within 256 consecutive bytes, and a field taken from the
  // wrong offset changes the digest.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
  // By hand: a zeroed slot holding only ID and Name, each not-null byte and data bytes in place.
  std::vector<uint8_t> expected(static_cast<size_t>(Cursor->GetPhysicalRecordSize()), 0);
  for (int32_t field : {1, 2}) {
    const TNORVEXFieldDefinition& d = Cursor->GetFieldDefinition(field);
    // A field takes DataSize + 1 bytes: the not-null byte at Offset, then the data. Leaving out
    // the extra byte would drop the last data byte from the expected input.
    std::memcpy(expected.data() + d.Offset, record.data() + d.Offset, d.DataSize + 1u);
  }
  const TMD5Digest hash = Cursor->CalcRecordHash(record.data());
  EXPECT_EQ(std::vector<uint8_t>(hash.v, hash.v + 16), OpenSSLMD5(expected.data() + 25, expected.size() - 25));
  // BLOB and hidden bytes do not matter; the others do.
  const TNORVEXFieldDefinition& notes = Cursor->GetFieldDefinition(3);
  const TNORVEXFieldDefinition& secret = Cursor->GetFieldDefinition(4);
  // Offset + 2 lies inside the BLOB field's stored bytes, and Offset + 1 on the next line is the
  // first data byte of the hidden field. Neither flip may alter the hash, unlike the same flip in
  // Name below.
  record[notes.Offset + 2] ^= 0xFF;
  record[secret.Offset + 1] ^= 0xFF;
  EXPECT_TRUE(MD5DigestCompare(Cursor->CalcRecordHash(record.data()), hash));
  record[Cursor->GetFieldDefinition(2).Offset + 1] ^= 0xFF;
  EXPECT_FALSE(MD5DigestCompare(Cursor->CalcRecordHash(record.data()), hash));
}

// A result table's hash takes the fields that are neither hidden nor BLOBs, whether they fill the record one
// behind the other or a hidden field lies among or behind them.
TEST(RecordHash, ResultRecordsHashTheirShownFields) {
  struct Case {
    const char* Name;
    int HiddenField;  // 0: none
  };
  const Case cases[] = {{"all shown", 0}, {"hidden in the middle", 2}, {"hidden last", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCursorEnvironment env;
    TNORVEXTableStructure s;
    s.IndexPageSize = 4096;
    s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 20),
                test::MakeField(3, "Amount", NORVEX_FLOAT), test::MakeField(4, "Code", NORVEX_STRING, 3)};
    if (c.HiddenField != 0) s.Fields[static_cast<size_t>(c.HiddenField - 1)].Hidden = true;
    env.CreateTable("result", s);
    TNORVEXCursor* cursor = env.NewCursor("result", true);
    cursor->SetResultSet(true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 13 + 5);
    std::vector<uint8_t> expected(static_cast<size_t>(cursor->GetPhysicalRecordSize()), 0);
    for (int32_t field = 1; field <= 4; ++field) {
      // A hidden field is not cut out of the input: its bytes stay zero and later fields keep
      // their offsets. With field 2 hidden, Amount is still hashed at its usual place, behind a
      // run of zeros.
      if (field == c.HiddenField) continue;
      const TNORVEXFieldDefinition& d = cursor->GetFieldDefinition(field);
      std::memcpy(expected.data() + d.Offset, record.data() + d.Offset, d.DataSize + 1u);
    }
    const TMD5Digest hash = cursor->CalcRecordHash(record.data());
    EXPECT_EQ(std::vector<uint8_t>(hash.v, hash.v + 16), OpenSSLMD5(expected.data() + 25, expected.size() - 25));
    cursor->Free();
  }
}

TEST_F(RecordOperations, AutoIncrementValuesAndRecordIDsWrap) {
  TNORVEXTableStructure s = test::PeopleStructure();
  s.Fields.push_back(test::MakeField(6, "Seq", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC));
  s.Fields.push_back(test::MakeField(7, "Seq2", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC));
  s.LastAutoIncID = 2147483646;
  Open(true, s);
  // Sets the last record ID to the largest 32-bit value, so the first append must wrap it to 1.
  // The auto-increment counter starts one lower and wraps one append later.
  Cursor->SetLastRecordID(2147483647);
  // Reads from Record, so Go must have loaded the appended row first. Blank comes back as -1,
  // which no step expects as a real value.
  auto seq = [&](int32_t field) {
    int32_t value = 0;
    bool blank = false;
    Cursor->GetField(field, Record.data(), &value, blank);
    return blank ? -1 : value;
  };
  // Blank auto-increment fields of one append share a value based on the counter as it stood
  // before that append. Giving 50 when the last value is 2 therefore leaves Seq2 at 3 and the
  // counter at 50; giving 10 next makes Seq2 51 and raises the counter to 51.
  struct Step {
    int32_t given;  // -1 blank
    bool skipAutoInc;
    int32_t seq, seq2, lastAutoInc, recordID;
  };
  const Step steps[] = {
      {-1, false, 2147483647, 2147483647, 2147483647, 1},  // last + 1; two fields get one value
      {-1, false, 1, 1, 1, 2},                             // 2147483647 wraps to 1
      {-1, false, 2, 2, 2, 3},
      {50, false, 50, 3, 50, 4},  // a given value is kept and raises the last value
      {10, false, 10, 51, 51, 5},  // a smaller one does not lower it
      {-1, true, -1, -1, 51, 6},  // SkipAutoInc keeps the fields as given
  };
  int32_t id = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(id);
    PutPerson(*Cursor, Record.data(), {id++, "P", "D", 0, 0});
    // Only field 6 is ever given a value, so field 7 shows what the engine generates next to it.
    if (step.given >= 0) Cursor->PutField(6, Record.data(), &step.given, false, false);
    Cursor->AppendRecord(Record.data(), false, true, false, step.skipAutoInc, false);
    Go(TRawDataFile::U32(Record.data() + 1));
    EXPECT_EQ(seq(6), step.seq);
    EXPECT_EQ(seq(7), step.seq2);
    EXPECT_EQ(Cursor->GetLastAutoIncID(), step.lastAutoInc);
    EXPECT_EQ(TRawDataFile::U32(Record.data() + 5), step.recordID);
    EXPECT_EQ(Cursor->GetLastRecordID(), step.recordID);
  }
  // The session keeps 51 from the fifth step, since the last append generated nothing.
  EXPECT_EQ(Env.Engine.Session.SessionLastAutoInc(), 51u);
}

TEST_F(RecordOperations, ErrorCallbackAnswers) {
  Open();
  Append({1, "Ann", "Sales", 100, 0});
  // Counts the callbacks and carries the answer the error callback should give. The callbacks are
  // lambdas without captures, so this object reaches them through the data pointer.
  struct TCalls {
    int BeforeInsert = 0;
    int AfterInsert = 0;
    int Errors = 0;
    uint8_t Answer = NORVEX_ERRORRESPONSE_FAIL;
    int RetriesLeft = 0;
  } calls;
  TNORVEXEngineManager& engine = Env.Engine.Engine;
  engine.SetTriggerCallback(&calls, [](void* data, uint8_t type, TNORVEXSessionManager*, TNORVEXDatabaseManager*,
                                       TNORVEXCursor*, int32_t recordNumber, uint8_t*, uint8_t*) {
    auto* c = static_cast<TCalls*>(data);
    if (type == NORVEX_TRIGGER_BEFOREINSERT) {
      EXPECT_EQ(recordNumber, -1);
      ++c->BeforeInsert;
    }
    if (type == NORVEX_TRIGGER_AFTERINSERT) ++c->AfterInsert;
  });
  engine.SetErrorCallback(&calls, [](void* data, uint8_t type, TNORVEXSessionManager*, TNORVEXDatabaseManager*,
                                     TNORVEXCursor* cursor, int32_t recordNumber, uint8_t* record,
                                     const std::exception& error, uint8_t& response) {
    auto* c = static_cast<TCalls*>(data);
    ++c->Errors;
    EXPECT_EQ(type, NORVEX_ERROR_INSERT);
    EXPECT_EQ(recordNumber, -1);
    // The counter limits the retries: each one is used up before the answer is given, and once
    // none is left the callback falls back to Answer. ID 2 is free because the table holds only ID
    // 1.
    if (c->RetriesLeft > 0) {
      // The retry runs with a key that no longer violates.
      --c->RetriesLeft;
      const int32_t id = 2;
      cursor->PutField(1, record, &id, false, false);
      response = NORVEX_ERRORRESPONSE_RETRY;
      return;
    }
    response = c->Answer;
  });
  const uint8_t indexPos = Cursor->IndexPos();

  calls = {};
  EXPECT_EQ(ErrorOf([&] { Append({1, "Dup", "X", 1, 0}); }), NORVEX_KEYVIOL);
  EXPECT_EQ(calls.Errors, 1);
  EXPECT_EQ(calls.BeforeInsert, 1);

  calls = {};
  // Set after the reset, because assigning {} puts Answer back to the default, FAIL. FAIL lets the
  // original error through, while ABORT replaces it with EAbort.
  calls.Answer = NORVEX_ERRORRESPONSE_ABORT;
  EXPECT_THROW(Append({1, "Dup", "X", 1, 0}), EAbort);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 1);

  calls = {};
  calls.RetriesLeft = 1;
  Append({1, "Retried", "X", 1, 0});
  // A retry runs the whole insert again, including its before trigger, hence two calls. The after
  // trigger fires only for the attempt that succeeded.
  EXPECT_EQ(calls.BeforeInsert, 2);
  EXPECT_EQ(calls.AfterInsert, 1);
  EXPECT_EQ(calls.Errors, 1);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 2);

  // After the failures no lock is left and the index position is back.
  EXPECT_EQ(Cursor->IndexPos(), indexPos);
  // Slots 1 and 2 hold records, and slot 3 is the one the next append would take, so a lock left
  // there by a failed insert would be found too.
  for (int32_t slot = 1; slot <= 3; ++slot) EXPECT_FALSE(Cursor->TableManager()->RecordIsLocked(slot)) << slot;
  EXPECT_FALSE(Cursor->TableIsReadLocked());

  // Suppressed triggers skip the callback too.
  calls = {};
  Cursor->SetSuppressTriggers(true);
  EXPECT_EQ(ErrorOf([&] { Append({1, "Dup", "X", 1, 0}); }), NORVEX_KEYVIOL);
  EXPECT_EQ(calls.Errors, 0);
  EXPECT_EQ(calls.BeforeInsert, 0);
  // The callbacks point at the local calls object while the engine belongs to the fixture and
  // outlives it, so both are cleared before the test returns.
  engine.SetTriggerCallback(nullptr, nullptr);
  engine.SetErrorCallback(nullptr, nullptr);
}

TEST_F(RecordOperations, ExclusiveCursorWritesTheHeaderOnlyAtClose) {
  Open(true);
  const test::TBytes header = test::ReadBytes(Env.FilePath("people.dat"));
  Append({1, "Ann", "Sales", 100, 0});
  Append({2, "Bob", "Sales", 100, 0});
  Go(1);
  Cursor->DeleteRecord(Record.data(), false);
  const test::TBytes during = test::ReadBytes(Env.FilePath("people.dat"));
  // The header was saved while the table was empty. Two appends and a delete later, its first 512
  // bytes on disk must still be the same.
  EXPECT_TRUE(std::equal(header.begin(), header.begin() + 512, during.begin()));
  Cursor->CloseCursor(false);
  const TRawDataFile file(Env.FilePath("people.dat"));
  // Two appends less one delete leave one record, slot 1 heads the free chain, and the last record
  // ID stays 2.
  EXPECT_EQ(file.RecordCount, 1);
  EXPECT_EQ(file.Head, 1);
  EXPECT_EQ(file.LastRecordID, 2);
}

TEST_F(RecordOperations, AMissingIndexFileIsRebuiltAtOpen) {
  Open();
  for (int32_t id = 1; id <= 40; ++id) Append({id, "P", "D", id, 0});
  for (int32_t slot : {4, 9, 17}) {
    Go(slot);
    Cursor->DeleteRecord(Record.data(), false);
  }
  Cursor->CloseCursor(false);
  // The count in the header is wrong on purpose: the rebuild counts the live slots.
  test::TBytes data = test::ReadBytes(Env.FilePath("people.dat"));
  // Overwrites the low byte of the record count, so the 37 expected after the reopen (40 appended
  // less 3 deleted) cannot simply have been read from the header.
  data[41] = 99;
  test::WriteBytes(Env.FilePath("people.dat"), data);
  std::filesystem::remove(Env.FilePath("people.idx"));
  Cursor->OpenCursor();
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 37);
  EXPECT_TRUE(Cursor->GetAutoPrimaryIndex());
  for (int32_t slot = 1; slot <= 40; ++slot) {
    if (slot == 4 || slot == 9 || slot == 17) continue;
    EXPECT_TRUE(Indexed(0, slot)) << slot;
  }
  Cursor->InternalSetIndexPos(0);
  // Walks the record ID index from its root and expects 37 entries in total, which would expose
  // leftover or duplicate keys that the check of each slot cannot see.
  EXPECT_TRUE(Cursor->VerifyNextIndexPage(Cursor->GetRootPageNumber(), nullptr, 37));
  Cursor->CloseCursor(false);
  EXPECT_EQ(TRawDataFile(Env.FilePath("people.dat")).RecordCount, 37);
}

TEST_F(RecordOperations, CloneCopiesValuesButNotAutoIncrementOrHeader) {
  TNORVEXTableStructure s = test::PeopleStructure();
  s.Fields.push_back(test::MakeField(6, "Seq", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC));
  Open(false, s);
  // Filled with 0xAA so that the blank field and the 25 zero header bytes checked below must have
  // been written by the clone.
  std::vector<uint8_t> clone(Cursor->RecordSize(), 0xAA);
  EXPECT_EQ(Cursor->CloneCurrentRecord(clone.data()), NORVEX_NOCURRREC);
  Append({5, "Ann", "Sales", 100, 3});
  Go(1);
  EXPECT_EQ(Cursor->CloneCurrentRecord(clone.data()), 0);
  EXPECT_EQ(GetPerson(*Cursor, clone.data()), (TPerson{5, "Ann", "Sales", 100, 3}));
  bool blank = false;
  int32_t seq = 0;
  Cursor->GetField(6, clone.data(), &seq, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(std::vector<uint8_t>(clone.begin(), clone.begin() + 25), std::vector<uint8_t>(25, 0));
  // Appended as a copy, the clone is a record of its own with the next values.
  Cursor->PutField(1, clone.data(), &seq, false, false);
  Cursor->AppendRecord(clone.data(), false, true, false, false, false);
  Go(2);
  Cursor->GetField(6, Record.data(), &seq, blank);
  EXPECT_EQ(seq, 2);
}

// The lock calls return false without an error and nothing counts as locked, yet an edit that asks
// for a lock still goes through. Semaphores are the exception: they can be taken and released on
// an exclusive cursor too.
TEST_F(RecordOperations, AnExclusiveCursorLocksNothing) {
  Open(true);
  Append({1, "Ann", "Sales", 100, 0});
  Go(1);
  EXPECT_FALSE(Cursor->LockRecord(1));
  EXPECT_FALSE(Cursor->RecordIsLocked());
  EXPECT_FALSE(Cursor->LockTable());
  EXPECT_FALSE(Cursor->TableIsLocked());
  Edit(1, {1, "Ann", "Sales", 200, 0});
  EXPECT_FALSE(Cursor->RecordIsLocked());
  Go(1);
  EXPECT_EQ(GetPerson(*Cursor, Record.data()).Salary, 200);
  EXPECT_TRUE(Cursor->LockSemaphore(1));
  EXPECT_TRUE(Cursor->UnlockSemaphore(1));
}

// A work table keyed on a column and the record ID: appends that repeat the column's values all go in under
// the IDs assigned, while an ID that wraps to one a record holds is still refused, as on any table.
TEST(WorkTableKeys, RepeatedValuesGoInUnderTheirIDsAndAWrappedIDIsRefused) {
  struct TCase {
    const char* Name;
    bool Temporary, ResultSet;
  };
  const TCase cases[] = {
      {"work table", true, true},
      {"temporary table", true, false},
      {"result set kept on disk", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCursorEnvironment env;
    TNORVEXTableStructure structure = test::PeopleStructure();
    // Drops the secondary indexes of the people structure, among them the unique one on ID, so
    // that only the key defined in Indexes[0] can refuse an append.
    structure.IndexCount = 0;
    structure.Indexes[0] = TNORVEXIndexDefinition{};
    structure.Indexes[0].KeyFields[0] = 3;  // Dept
    structure.Indexes[0].KeyFields[1] = NORVEX_RECORD_ID_FIELD;
    structure.Indexes[0].KeyFieldCount = 2;
    structure.Indexes[0].KeyUnique = true;
    env.CreateTable("work", structure);
    TNORVEXCursor* cursor = env.NewCursor("work", true);
    cursor->SetTemporary(c.Temporary);
    cursor->SetResultSet(c.ResultSet);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    auto append = [&](int32_t id) {
      // Every row has the Dept "same", so the record ID is the only part of the key that tells
      // rows apart.
      PutPerson(*cursor, record.data(), TPerson{id, "N" + std::to_string(id), "same", id, 0});
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    };
    for (int32_t id = 1; id <= 40; ++id) append(id);
    EXPECT_EQ(cursor->GetRecordCount(), 40);
    std::vector<int32_t> ids;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) ids.push_back(GetPerson(*cursor, record.data()).ID);
    std::vector<int32_t> expected(40);
    for (int32_t i = 0; i < 40; ++i) expected[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(ids, expected);
    // The next ID wraps to 1, which the first record holds under the same Dept.
    cursor->SetLastRecordID(INT32_MAX);
    EXPECT_EQ(ErrorOf([&] { append(41); }), NORVEX_KEYVIOL);
    EXPECT_EQ(cursor->GetRecordCount(), 40);
    cursor->Free();
  }
}

}  // namespace
}  // namespace norvex
