/*
 * Drives BLOB fields through the cursor's own append, modify, delete and clone calls, on one
 * documents table with a unique ID. The fixture keeps one cursor and one record buffer; a test
 * opens a BLOB on a buffer, which puts a handle into its field, and the record operation then
 * writes the BLOB and frees it. Several tests use that to ask whose chain a write may touch when
 * the handle came from another record. The first test also copies the table's files after its
 * writes and compares them at the end with what an independent reader finds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/blob_reader_test_support.h"
#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_callbacks.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::kDocID;
using test::kDocNotes;
using test::kDocPacked;
using test::OpenBufferCount;
using test::Pattern;
using test::ReadBlobText;
using test::TReaderView;
using test::WriteBlobText;

// The documents table with a unique index on ID, written through the cursor's record operations.
TNORVEXTableStructure IndexedDocuments() {
  TNORVEXTableStructure s = test::DocumentsStructure();
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByID";
  s.Indexes[1].KeyFields[0] = kDocID;
  // Uniqueness gives the tests a write that fails late: a second record with an ID already taken
  // is refused with NORVEX_KEYVIOL while its BLOBs are open.
  s.Indexes[1].KeyUnique = true;
  return s;
}

// The helpers share Record, and Append, Go, Edit and Notes overwrite it. A test that needs an
// earlier image, or the handles in it, has to copy the buffer before it calls the next helper.
class BlobRecords : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("docs", IndexedDocuments());
    Cursor = Env.NewCursor("docs");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
  }
  // Appends a record with the ID and, unless empty, the notes; returns its slot.
  int32_t Append(int32_t id, const std::string& notes) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(kDocID, Record.data(), &id, false, false);
    // The text stays open in the field after this line; AppendRecord writes it into a chain and
    // frees the buffer. Without notes the field is left blank and no BLOB is opened.
    if (!notes.empty()) WriteBlobText(*Cursor, Record, kDocNotes, notes);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
    // The append leaves the slot number in the record's header, as a 32-bit value at offset 1.
    return GetI32(Record.data() + 1);
  }
  // Makes the slot current (physical order) and reads it into Record.
  void Go(int32_t slot) {
    // Physical order is set first because the position given next is a slot number, not a place in
    // the ByID index.
    Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Cursor->SetCurrentRecord(slot);
    // A failing ASSERT leaves Go but not the test that called it, so later lines still run and may
    // report further failures.
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), false), 0);
  }
  void Edit(int32_t slot, int32_t field, const std::string& text) {
    Go(slot);
    // Go has just read the record without editing it; this second read, with true, starts the edit
    // that ModifyRecord completes. The BLOB is changed after it, so that the handle lands in the
    // buffer that gets written.
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
    WriteBlobText(*Cursor, Record, field, text);
    Cursor->ModifyRecord(Record.data(), true, false, false);
  }
  std::string Notes(int32_t slot) {
    Go(slot);
    return ReadBlobText(*Cursor, Record, kDocNotes);
  }
  void Snapshot() {
    // The engine's count is taken in the same state as the copy, so Space[i] belongs to snapshot
    // i.
    Space.push_back(Cursor->GetBlobSpaceUsed());
    Snapshots.Take();
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
  // Holds a reference to Env, so it is declared after Env and destroyed before it.
  test::TFileSnapshots Snapshots{Env, "docs"};
  std::vector<int64_t> Space;
};

// Each block holds 494 data bytes: 1500 bytes need 4 blocks (3 x 494 = 1482) and 3000 need 7 (6 x
// 494 = 2964). From then on the chain stays at 7 through the smaller text, the delete and the
// reuse of the slot.
TEST_F(BlobRecords, AMemoIsAppendedModifiedDeletedAndItsSlotsChainReused) {
  const std::string first = Pattern(1500, 1);  // 4 blocks
  const int32_t slot = Append(1, first);
  // WriteBlobText leaves its buffer open, so a count of 0 shows that the append freed it.
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
  EXPECT_EQ(Notes(slot), first);
  Snapshot();

  const std::string larger = Pattern(3000, 2);  // 7 blocks
  Edit(slot, kDocNotes, larger);
  EXPECT_EQ(Notes(slot), larger);
  Snapshot();
  Edit(slot, kDocNotes, "smaller");
  EXPECT_EQ(Notes(slot), "smaller");
  Snapshot();

  Go(slot);
  Cursor->DeleteRecord(Record.data(), false);
  Snapshot();

  // The next record goes into the freed slot and takes its chain; its blank Packed field stays blank.
  const std::string next = Pattern(2900, 3);
  // 2900 bytes would fit into 6 blocks (2964 bytes), but the record inherits the 7 that the
  // deleted one left with the slot.
  EXPECT_EQ(Append(2, next), slot);
  EXPECT_EQ(Notes(slot), next);
  // Starts at -1 so that the 0 expected below has to come from the open.
  int32_t size = -1;
  Go(slot);
  Cursor->OpenBlob(kDocPacked, Record.data(), NORVEX_BLOB_READONLY, false, false, size);
  EXPECT_EQ(size, 0);
  Cursor->FreeBlob(kDocPacked, Record.data(), false, false);
  Snapshot();
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);

  // The views follow the snapshots: 0 appended, 1 grown, 2 shrunk, 3 deleted, 4 slot reused.
  const std::vector<TReaderView> views = Snapshots.Read();
  ASSERT_EQ(views.size(), 5u);
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // An open BLOB's field holds its handle as a negative number, so a negative block here would
    // mean that a handle had reached the file.
    for (const auto& line : views[i].Lines) EXPECT_GE(std::stoll(line.at("block")), 0) << views[i].Raw;
    EXPECT_EQ(Space[i], views[i].Number("space"));
  }
  // Field returns a map by value, which allows [] although views is const. A missing word reads as
  // an empty string and fails the comparison instead of throwing.
  auto notes = [&](size_t step) { return views[step].Field(slot, kDocNotes); };
  EXPECT_EQ(notes(0)["chain"], "4");
  EXPECT_EQ(notes(0)["md5"], test::Md5Hex(first));
  EXPECT_EQ(notes(0)["signature"], notes(0)["blocksignature"]);
  EXPECT_EQ(notes(1)["chain"], "7");
  EXPECT_EQ(notes(1)["md5"], test::Md5Hex(larger));
  const long long grown = views[1].Number("blocksused");
  EXPECT_EQ(notes(2)["chain"], "7") << "a smaller BLOB keeps its chain";
  EXPECT_EQ(notes(2)["total"], "7");
  EXPECT_EQ(views[2].Number("blocksused"), grown);
  EXPECT_EQ(notes(3)["status"], "1");
  EXPECT_EQ(notes(3)["blank"], "1");
  EXPECT_EQ(notes(3)["total"], "0");
  // Space follows the BLOBs' lengths: the deleted slot still has its chain, yet an empty BLOB
  // counts for nothing.
  EXPECT_EQ(views[3].Number("space"), 0);
  EXPECT_EQ(notes(4)["chain"], "7");
  EXPECT_EQ(notes(4)["md5"], test::Md5Hex(next));
  EXPECT_EQ(views[4].Number("blocksused"), grown) << "no new block";
  EXPECT_EQ(views[4].Field(slot, kDocPacked)["blank"], "1");
}

TEST_F(BlobRecords, ABlobAnotherRecordHasOpenTakesNoPartInAWrite) {
  const int32_t first = Append(1, "first record's notes");
  Go(first);
  // A separate buffer holds the two handles, because Append and Edit below reuse Record.
  std::vector<uint8_t> shown = Record;
  int32_t size = 0;
  Cursor->OpenBlob(kDocNotes, shown.data(), NORVEX_BLOB_READONLY, false, false, size);
  Cursor->OpenBlob(kDocPacked, shown.data(), NORVEX_BLOB_READONLY, false, false, size);  // no chain yet
  const int32_t second = Append(2, "second record's notes");
  // Packed is open on the first record and written on the second at the same time. A write that
  // took in open buffers by field alone would give the first record a chain or mix the two texts.
  Edit(second, kDocPacked, "second record's packed text");
  EXPECT_EQ(Notes(first), "first record's notes");
  EXPECT_EQ(Notes(second), "second record's notes");
  Go(second);
  EXPECT_EQ(ReadBlobText(*Cursor, Record, kDocPacked), "second record's packed text");
  EXPECT_EQ(OpenBufferCount(*Cursor), 2) << "the shown BLOBs stay open for their opener";
  // Freed through shown, since that buffer has the handles; Record holds plain block numbers by
  // now.
  Cursor->FreeBlob(kDocNotes, shown.data(), false, false);
  Cursor->FreeBlob(kDocPacked, shown.data(), false, false);
  Go(first);
  EXPECT_EQ(test::StoredBlock(*Cursor, Record, kDocPacked), 0) << "the first record got no chain";
}

// Both handles were opened on the first record and so refer to its chains. The append has to take
// their contents but not their blocks, for the changed BLOB as well as for the one merely opened.
TEST_F(BlobRecords, AppendingARecordWithAnotherRecordsOpenBlobsCopiesThem) {
  const int32_t first = Append(1, "first record's notes");
  Edit(first, kDocPacked, "first record's packed text");
  // The current record's buffer, its Notes changed and its Packed opened unchanged, appended as a new record.
  Go(first);
  WriteBlobText(*Cursor, Record, kDocNotes, "the copy's notes");
  int32_t size = 0;
  Cursor->OpenBlob(kDocPacked, Record.data(), NORVEX_BLOB_READONLY, false, false, size);
  const int32_t id = 2;
  // The buffer still carries ID 1, which the unique index would refuse.
  Cursor->PutField(kDocID, Record.data(), &id, false, false);
  Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  const int32_t copy = GetI32(Record.data() + 1);
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
  EXPECT_EQ(Notes(first), "first record's notes") << "the first record's chain was not written over";
  EXPECT_EQ(Notes(copy), "the copy's notes");
  Go(copy);
  EXPECT_EQ(ReadBlobText(*Cursor, Record, kDocPacked), "first record's packed text");
  std::vector<uint8_t> original;
  Go(first);
  // Go overwrites Record, so the first record's image is set aside before the copy is read for
  // comparing block numbers.
  original = Record;
  Go(copy);
  EXPECT_NE(test::StoredBlock(*Cursor, Record, kDocNotes), test::StoredBlock(*Cursor, original, kDocNotes));
  EXPECT_NE(test::StoredBlock(*Cursor, Record, kDocPacked), test::StoredBlock(*Cursor, original, kDocPacked));
}

// An edited record given a BLOB that was opened on another record (its field holds that BLOB's handle) takes
// the contents into a chain of its own: the other record's chain is neither written over nor shared.
TEST_F(BlobRecords, ModifyingARecordWithAnotherRecordsOpenBlobsCopiesThem) {
  struct Case {
    const char* name;
    int32_t field;
    bool changed;  // changed through the other record's buffer, else opened read-only
    const char* expected;
  };
  const Case cases[] = {
      {"changed Notes", kDocNotes, true, "written through the first record"},
      {"unchanged Packed", kDocPacked, false, "first record's packed text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t first = Append(1, "first record's notes");
    Edit(first, kDocPacked, "first record's packed text");
    const int32_t second = Append(2, "second record's notes");
    Go(first);
    std::vector<uint8_t> other = Record;
    if (c.changed) {
      // The change is made on the first record's buffer but that record is not posted, so its
      // stored Notes must still read as before.
      WriteBlobText(*Cursor, other, c.field, c.expected);
    } else {
      int32_t size = 0;
      Cursor->OpenBlob(c.field, other.data(), NORVEX_BLOB_READONLY, false, false, size);
    }
    // The second record's edit, its field given the handle held in the first record's buffer.
    Go(second);
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
    const int32_t offset = Cursor->GetFieldDefinition(c.field).Offset;
    // Nine bytes make up a BLOB field in the record: the not-null byte, the block number at +1 and
    // the signature at +5, four bytes each. While the BLOB is open the block number's place holds
    // the negated handle, so the copy passes the handle on.
    std::memcpy(Record.data() + offset, other.data() + offset, 9);
    Cursor->ModifyRecord(Record.data(), true, false, false);
    EXPECT_EQ(OpenBufferCount(*Cursor), 0);

    EXPECT_EQ(Notes(first), "first record's notes");
    Go(first);
    EXPECT_EQ(ReadBlobText(*Cursor, Record, kDocPacked), "first record's packed text");
    const std::vector<uint8_t> firstStored = Record;
    Go(second);
    EXPECT_EQ(ReadBlobText(*Cursor, Record, c.field), c.expected);
    // Equal text is not enough: a shared chain would read correctly here and break at the next
    // write, which the edit below tries out.
    EXPECT_NE(test::StoredBlock(*Cursor, Record, c.field), test::StoredBlock(*Cursor, firstStored, c.field));
    // Writing the second record's BLOB again leaves the first's alone.
    Edit(second, c.field, "second record's own text");
    EXPECT_EQ(Notes(first), "first record's notes");
    Go(first);
    EXPECT_EQ(ReadBlobText(*Cursor, Record, kDocPacked), "first record's packed text");

    // Both records go so that IDs 1 and 2 are free under the unique index for the next case.
    for (int32_t slot : {second, first}) {
      Go(slot);
      Cursor->DeleteRecord(Record.data(), false);
    }
  }
}

// The handle table holds 256 buffers, so leaking one per post would make an open fail before the
// 300th round.
TEST_F(BlobRecords, ThreeHundredPostsOfAnOpenedBlobLeaveNoBufferOpen) {
  const int32_t slot = Append(1, "start");
  for (int i = 0; i < 300; ++i) Edit(slot, kDocNotes, "version " + std::to_string(i));
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
  EXPECT_EQ(Notes(slot), "version 299");
  // Appends as well.
  for (int i = 0; i < 300; ++i) Append(100 + i, "record " + std::to_string(i));
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
}

TEST_F(BlobRecords, AFailedPostKeepsTheBlobForTheNextTry) {
  Append(1, "one");
  Cursor->InitRecord(Record.data());
  const int32_t duplicate = 1;
  // ID 1 is taken, so the append fails after the notes were opened and changed.
  Cursor->PutField(kDocID, Record.data(), &duplicate, false, false);
  WriteBlobText(*Cursor, Record, kDocNotes, "kept for the retry");
  EXPECT_EQ(ErrorOf([&] { Cursor->AppendRecord(Record.data(), false, true, false, false, false); }),
            NORVEX_KEYVIOL);
  EXPECT_TRUE(Cursor->ValidBlobHandle(kDocNotes, Record.data(), false)) << "nothing was freed";
  const int32_t id = 2;
  // Only the ID is replaced; the field keeps the handle from the failed try, and the same buffer
  // is written now.
  Cursor->PutField(kDocID, Record.data(), &id, false, false);
  Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  EXPECT_EQ(Notes(GetI32(Record.data() + 1)), "kept for the retry");
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
}

TEST_F(BlobRecords, ACloneCarriesCopiesOfTheBlobs) {
  const std::string text = Pattern(1200, 4);
  const int32_t slot = Append(1, text);
  Go(slot);
  std::vector<uint8_t> clone(Cursor->RecordSize(), 0);
  // The clone comes back with its own open BLOBs, and its fields hold handles. They belong to the
  // clone buffer until the append below writes and frees them.
  ASSERT_EQ(Cursor->CloneCurrentRecord(clone.data()), 0);
  EXPECT_TRUE(Cursor->ValidBlobHandle(kDocNotes, clone.data(), false));
  const int32_t id = 2;
  Cursor->PutField(kDocID, clone.data(), &id, false, false);
  Cursor->AppendRecord(clone.data(), false, true, false, false, false);
  const int32_t cloneSlot = GetI32(clone.data() + 1);
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
  EXPECT_EQ(Notes(cloneSlot), text);
  // Changing the clone's BLOB leaves the original's alone.
  Edit(cloneSlot, kDocNotes, "the clone's own");
  EXPECT_EQ(Notes(slot), text);
  EXPECT_EQ(Notes(cloneSlot), "the clone's own");
}

// Trigger handlers get the before-image with BLOB copies of its own, as the component layer gives them; the
// after-triggers read the old contents from them.
struct TTriggerLog {
  std::vector<std::string> OldNotes;
};

// The before-triggers put copies into the old record, and the after-triggers read them there, when
// the stored BLOB has already been replaced or emptied. The handler frees nothing: the copies go
// when the operation ends, also when it fails between the two calls.
void CopyOldBlobs(void* data, uint8_t type, TNORVEXSessionManager*, TNORVEXDatabaseManager*, TNORVEXCursor* cursor,
                  int32_t, uint8_t*, uint8_t* oldRecord) {
  if (type == NORVEX_TRIGGER_BEFOREUPDATE || type == NORVEX_TRIGGER_BEFOREDELETE)
    cursor->CreateBlobCopies(oldRecord, true);
  if (type == NORVEX_TRIGGER_AFTERUPDATE || type == NORVEX_TRIGGER_AFTERDELETE) {
    int32_t size = 0;
    cursor->GetBlobSize(kDocNotes, oldRecord, size, true);
    std::string text(static_cast<size_t>(size), '\0');
    int32_t actual = 0;
    cursor->GetBlob(kDocNotes, oldRecord, 0, text.data(), size, actual, true);
    static_cast<TTriggerLog*>(data)->OldNotes.push_back(text);
  }
}

TEST_F(BlobRecords, TriggersReadTheOldBlobsFromCopiesFreedWithTheOperation) {
  const int32_t slot = Append(1, "before");
  Append(2, "other");
  TTriggerLog log;
  Env.Engine.Engine.SetTriggerCallback(&log, CopyOldBlobs);
  Edit(slot, kDocNotes, "after");
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
  // A failed update frees the copies too; the changed BLOB stays open for the next try.
  Go(slot);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
  const int32_t taken = 2;
  // ID 2 belongs to the other record, so the update is refused after the before-trigger has made
  // its copies.
  Cursor->PutField(kDocID, Record.data(), &taken, false, false);
  WriteBlobText(*Cursor, Record, kDocNotes, "refused");
  EXPECT_EQ(ErrorOf([&] { Cursor->ModifyRecord(Record.data(), true, false, false); }), NORVEX_KEYVIOL);
  // The one buffer left is the changed Notes; the copies made for the refused update are gone.
  EXPECT_EQ(OpenBufferCount(*Cursor), 1);
  Cursor->CancelAllBlobs(Record.data());
  Cursor->CancelRecord();
  EXPECT_EQ(OpenBufferCount(*Cursor), 1) << "the changed BLOB is its opener's to free";
  Cursor->FreeBlob(kDocNotes, Record.data(), false, false);

  Go(slot);
  Cursor->DeleteRecord(Record.data(), false);
  // The engine holds a pointer to log, a local of this test, so the callback is taken out before
  // log goes out of scope.
  Env.Engine.Engine.SetTriggerCallback(nullptr, nullptr);
  // One entry for the first update and one for the delete. The refused update reached no
  // after-trigger and left the text at "after", which is what the delete then reports.
  EXPECT_EQ(log.OldNotes, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
}

}  // namespace
}  // namespace norvex
