/*
 * Checks what a table verification run reports and that it leaves damaged files byte for byte as
 * they were. Two fixtures build tables on disk, one of plain indexed records and one whose records
 * own BLOB chains. The damage tests patch single fields at known offsets in the files, let an
 * unopened cursor run RepairTable, and compare the collected lines with the full expected list,
 * start and end lines included. One test differs: with signature fixing on, the run does rewrite
 * the BLOB file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/repair_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::PutPerson;
using test::TCursorEnvironment;
using test::TPerson;
using test::LE32;
using test::Patch;
using test::TRawDataFile;
using test::TRunLog;

// The people table: 12 records appended, IDs 1 to 12, slot n holding ID n; IDs 3, 6, 9 and 12 deleted.
class PeopleTable {
 public:
  // Free ends this cursor's use of the table before a test patches the files or Verify brings its
  // own cursor.
  PeopleTable() {
    Env.CreateTable("people", test::PeopleStructure());
    TNORVEXCursor* cursor = Env.NewCursor("people", true);
    cursor->OpenCursor();
    const char* names[] = {"alma", "Bruno", "ALMA", "cleo", "bruno", "Dora"};
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int i = 1; i <= 12; ++i) {
      // The names cycle by i % 6, so record 1 gets Bruno and record 6 gets alma, and each entry is
      // used twice over the 12 records. Some of them differ only in case.
      PutPerson(*cursor, record.data(), TPerson{i * 10, names[i % 6], i % 2 == 0 ? "Sales" : "Ops", i * 7, i});
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    // Physical order walks the slots themselves, so the scan does not depend on index entries that
    // change as records are deleted.
    cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor->SetToBegin();
    // A result of 0 means a record was delivered. Its ID is read at byte 5 of the buffer, the same
    // offset at which the ID cases below patch a slot.
    while (cursor->GetNextRecord(record.data()) == 0)
      if (GetI32(record.data() + 5) % 3 == 0) cursor->DeleteRecord(record.data(), false);
    cursor->Free();
  }
  std::string Data() const { return Env.FilePath("people.dat"); }
  std::string Index() const { return Env.FilePath("people.idx"); }

  // The cursor is deliberately not opened, because RepairTable raises an error on an open one.
  // Callbacks and read-only mode have to be set first, since the whole run takes place inside that
  // one call. The result is true when the run found nothing wrong.
  bool Verify(TRunLog& log, bool readOnly = false) {
    TNORVEXCursor* cursor = Env.NewCursor("people", true);
    cursor->SetReadOnly(readOnly);
    cursor->SetLogCallback(&log, TRunLog::Log);
    cursor->SetSteppedProgressCallback(&log, TRunLog::Step);
    const bool result = cursor->RepairTable(true, false, true, true, false, false);
    cursor->Free();
    return result;
  }

  TCursorEnvironment Env;
};

// The expected lines hold a fixed placeholder where the time stands, so they compare equal
// whenever the test runs.
const std::string kStart = "Verification of table people started at <time>";
const std::string kEnd = "Verification of table people completed at <time>";

TEST(TableVerification, HealthyTableGivesOnlyStartAndEndWithSteppedProgress) {
  PeopleTable table;
  const auto data = test::ReadBytes(table.Data());
  const auto index = test::ReadBytes(table.Index());
  TRunLog log;
  EXPECT_TRUE(table.Verify(log));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{kStart, kEnd}));
  ASSERT_FALSE(log.Steps.empty());
  EXPECT_EQ(log.Steps.front(), std::make_pair(std::string("Verifying headers"), uint16_t{0}));
  EXPECT_EQ(log.Steps[1], std::make_pair(std::string("Verifying headers"), uint16_t{100}));
  // Each later step rises and ends at 100.
  std::map<std::string, uint16_t> last;
  // A step seen for the first time starts from the map's default of 0, so its first report must
  // already be above 0, and each further one must be strictly higher than the one before. The
  // header step is left out because it does report 0.
  for (const auto& [step, percent] : log.Steps) {
    if (step == "Verifying headers") continue;
    EXPECT_GT(percent, last[step]) << step;
    last[step] = percent;
  }
  // A step that never reported would read as 0 here and fail, so these two checks also prove that
  // both phases ran.
  EXPECT_EQ(last["Verifying record, index, and BLOB data"], 100);
  EXPECT_EQ(last["Verifying index data"], 100);
  EXPECT_EQ(test::ReadBytes(table.Data()), data);
  EXPECT_EQ(test::ReadBytes(table.Index()), index);
}

TEST(TableVerification, EachDamageGivesItsLinesAndLeavesTheFilesAlone) {
  struct TCase {
    const char* Name;
    std::function<void(PeopleTable&, const TRawDataFile&)> Damage;
    // The list is exact: an extra line from a knock-on finding fails the case just as a lacking
    // one does.
    std::vector<std::string> Lines;  // between the start and end lines
  };
  // Header offset 41 holds the record count: 8 live records plus 1 gives the reported 9. Offset 33
  // holds the last record ID: 5 is below IDs still in use, and 2147483647 leaves no higher 32-bit
  // ID to hand out. Byte 5 of a slot holds the record ID; changing it also breaks the match with
  // the index, hence the second line. When slots 1 and 2 both carry ID 1, the later slot is the
  // one reported.
  const std::vector<TCase> cases = {
      {"a flipped data byte outside every key",
       [](PeopleTable& t, const TRawDataFile& raw) {
         // The last field (Counter, not indexed) of slot 4: its value's lowest byte.
         const off_t at = raw.SlotOffset(4) + raw.RecordLength - 1;
         std::vector<uint8_t> slot = raw.Slot(4);
         (void)slot;
         Patch(t.Data(), at, {0x5A});
       },
       {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely "
        "corrupted"}},
      {"the record count off by one",
       [](PeopleTable& t, const TRawDataFile& raw) { Patch(t.Data(), 41, LE32(raw.RecordCount + 1)); },
       {"Invalid total record count of 9"}},
      {"the last record ID below the highest",
       [](PeopleTable& t, const TRawDataFile&) { Patch(t.Data(), 33, LE32(5)); },
       {"Invalid next available record ID of 5"}},
      {"the last record ID at the highest",
       [](PeopleTable& t, const TRawDataFile&) { Patch(t.Data(), 33, LE32(2147483647)); },
       {"Invalid next available record ID of 2147483647"}},
      {"a record ID of 0",
       [](PeopleTable& t, const TRawDataFile& raw) { Patch(t.Data(), raw.SlotOffset(5) + 5, LE32(0)); },
       {"Record ID 0 for physical record # 5 is invalid", "Indexes do not match record data and are invalid"}},
      {"a duplicate record ID",
       [](PeopleTable& t, const TRawDataFile& raw) { Patch(t.Data(), raw.SlotOffset(2) + 5, LE32(1)); },
       {"Record ID 1 for physical record # 2 is invalid", "Indexes do not match record data and are invalid"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PeopleTable table;
    {
      const TRawDataFile raw(table.Data());
      // 12 records less the 4 deleted; the expected count of 9 in the record count case rests on
      // this.
      ASSERT_EQ(raw.RecordCount, 8);
      c.Damage(table, raw);
    }
    // Taken after the damage, so the comparison below shows that the run neither repaired nor
    // further changed the files.
    const auto data = test::ReadBytes(table.Data());
    const auto index = test::ReadBytes(table.Index());
    std::vector<std::string> expected{kStart};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    expected.push_back(kEnd);
    // Both runs use the same damaged table. The second can expect the same lines only because the
    // first left the files alone.
    for (const bool readOnly : {false, true}) {
      TRunLog log;
      EXPECT_FALSE(table.Verify(log, readOnly));
      EXPECT_EQ(log.Lines, expected);
      EXPECT_EQ(test::ReadBytes(table.Data()), data);
      EXPECT_EQ(test::ReadBytes(table.Index()), index);
    }
  }
}

// The documents table (512-byte blocks, 494 data bytes each): records 1 to 3 in slots 1 to 3, each with notes of
// 1200 bytes in three blocks: slot n holds blocks 3n - 2 to 3n (494, 494 and 212 bytes).
class DocumentsTable {
 public:
  DocumentsTable() {
    TNORVEXTableStructure s = test::DocumentsStructure();
    s.IndexCount = 1;
    s.Indexes[1].IndexName = "ByTitle";
    s.Indexes[1].KeyFields[0] = test::kDocTitle;
    Env.CreateTable("docs", s);
    TNORVEXCursor* cursor = Env.NewCursor("docs", true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t i = 1; i <= 3; ++i) {
      cursor->InitRecord(record.data());
      cursor->PutField(test::kDocID, record.data(), &i, false, false);
      const std::string title = "doc " + std::to_string(i);
      cursor->PutField(test::kDocTitle, record.data(), title.c_str(), false, false);
      // Each record gets its own letter (b, c, d). With 1200 characters each chain has a first, a
      // middle and a last block, which the cases damage separately.
      test::WriteBlobText(*cursor, record, test::kDocNotes, std::string(1200, static_cast<char>('a' + i)));
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    // Fetched while the cursor is open, since the tests later patch this field in the raw file
    // without one.
    NotesOffset = cursor->GetFieldDefinition(test::kDocNotes).Offset;
    cursor->Free();
  }
  std::string Data() const { return Env.FilePath("docs.dat"); }
  std::string Blob() const { return Env.FilePath("docs.blb"); }
  // Blocks count from 1 and follow 512 bytes of header: block 4, the first of record 2, starts at
  // 512 + 3 * 512 = 2048.
  static off_t Block(int32_t n) { return 512 + off_t{n - 1} * 512; }

  // With fixSignatures false a signature mismatch is reported and the result is false; with true
  // the block is signed anew and the run still counts as a success.
  bool Verify(TRunLog& log, bool fixSignatures = false) {
    TNORVEXCursor* cursor = Env.NewCursor("docs", true);
    cursor->SetLogCallback(&log, TRunLog::Log);
    const bool result = cursor->RepairTable(true, fixSignatures, true, true, false, false);
    cursor->Free();
    return result;
  }

  TCursorEnvironment Env;
  // From this offset, the field's block number lies at +1 and its signature at +5, four bytes
  // each.
  uint16_t NotesOffset = 0;
};

TEST(TableVerification, BlobChainDamageIsReported) {
  const std::string of2 = " for physical record # 2 (logical record ID of 2)";
  struct TCase {
    const char* Name;
    // The block offsets patched here are +4 for the next block number, +8 for the two-byte data
    // length, +10 for the signature and +14 for the total length in the first block.
    std::function<void(DocumentsTable&, const TRawDataFile&)> Damage;
    std::vector<std::string> Lines;
  };
  // Block 6 linked back to 4 gives one line, as all 1200 bytes were already gathered; block 5
  // linked to 2 stops at 494 + 494 = 988, so the size mismatch follows. With block 5 cut to 100,
  // 606 bytes remain, so the third block should be full but holds 212, and the sum is 806. With a
  // total of 1201 the last block should hold 213, and the sum stays 1200.
  const std::vector<TCase> cases = {
      {"a first block past the file",
       [](DocumentsTable& t, const TRawDataFile& raw) {
         Patch(t.Data(), raw.SlotOffset(2) + t.NotesOffset + 1, LE32(999));
       },
       {"Invalid BLOB offset into BLOB file" + of2}},
      {"a non-blank field with block 0",
       [](DocumentsTable& t, const TRawDataFile& raw) {
         Patch(t.Data(), raw.SlotOffset(2) + t.NotesOffset + 1, LE32(0));
       },
       {"Invalid BLOB offset into BLOB file" + of2}},
      {"a changed first-block signature",
       [](DocumentsTable& t, const TRawDataFile&) { Patch(t.Blob(), DocumentsTable::Block(4) + 10, LE32(777)); },
       {"Invalid BLOB offset in BLOB file" + of2}},
      {"a shared first block",
       [](DocumentsTable& t, const TRawDataFile& raw) {
         std::vector<uint8_t> reference(raw.Slot(1).begin() + t.NotesOffset + 1,
                                        raw.Slot(1).begin() + t.NotesOffset + 9);
         Patch(t.Data(), raw.SlotOffset(2) + t.NotesOffset + 1, reference);
       },
       {"Invalid BLOB offset in BLOB file" + of2}},
      {"a chain looping back",
       [](DocumentsTable& t, const TRawDataFile&) { Patch(t.Blob(), DocumentsTable::Block(6) + 4, LE32(4)); },
       {"Recursive intra-block pointer in BLOB file" + of2}},
      {"a chain linking into another BLOB",
       [](DocumentsTable& t, const TRawDataFile&) { Patch(t.Blob(), DocumentsTable::Block(5) + 4, LE32(2)); },
       {"Recursive intra-block pointer in BLOB file" + of2, "BLOB size mismatch in BLOB file" + of2}},
      {"a wrong block length",
       [](DocumentsTable& t, const TRawDataFile&) { Patch(t.Blob(), DocumentsTable::Block(5) + 8, {100, 0}); },
       // The third block then falls short of the rest of the total too.
       {"Invalid block size in BLOB file" + of2, "Invalid block size in BLOB file" + of2,
        "BLOB size mismatch in BLOB file" + of2}},
      {"a wrong total length",
       [](DocumentsTable& t, const TRawDataFile&) { Patch(t.Blob(), DocumentsTable::Block(4) + 14, LE32(1201)); },
       {"Invalid block size in BLOB file" + of2, "BLOB size mismatch in BLOB file" + of2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    DocumentsTable table;
    // The temporary reads the file before Damage patches it and lives until the call returns, so
    // the offsets come from the intact table.
    c.Damage(table, TRawDataFile(table.Data()));
    const auto data = test::ReadBytes(table.Data());
    const auto blob = test::ReadBytes(table.Blob());
    std::vector<std::string> expected{"Verification of table docs started at <time>"};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    expected.push_back("Verification of table docs completed at <time>");
    TRunLog log;
    EXPECT_FALSE(table.Verify(log));
    EXPECT_EQ(log.Lines, expected);
    EXPECT_EQ(test::ReadBytes(table.Data()), data);
    EXPECT_EQ(test::ReadBytes(table.Blob()), blob);
  }
}

TEST(TableVerification, FixBlobSignaturesReSignsWithoutALineEvenInVerify) {
  DocumentsTable table;
  // Only the copy in the block changes; the field in the record keeps the signature to restore
  // from.
  Patch(table.Blob(), DocumentsTable::Block(4) + 10, LE32(777));
  TRunLog log;
  EXPECT_TRUE(table.Verify(log, true));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"Verification of table docs started at <time>",
                                                 "Verification of table docs completed at <time>"}));
  const TRawDataFile raw(table.Data());
  const auto blob = test::ReadBytes(table.Blob());
  // The block must have taken over the signature stored in record 2's field, not the other way
  // round.
  EXPECT_EQ(TRawDataFile::U32(blob.data() + DocumentsTable::Block(4) + 10),
            TRawDataFile::U32(raw.Slot(2).data() + table.NotesOffset + 5));
  TRunLog again;
  // A second run without fixing passes only if the first one really wrote the signature to the
  // file.
  EXPECT_TRUE(table.Verify(again));
}

TEST(TableVerification, RefusesAnOpenTable) {
  PeopleTable table;
  TNORVEXCursor* cursor = table.Env.NewCursor("people", true);
  cursor->OpenCursor();
  // The cursor that asks is the one holding the table open, so even its own use counts.
  EXPECT_EQ(test::ErrorOf([&] { cursor->RepairTable(true, false, true, true, false, false); }), 10031);
  cursor->Free();
}

}  // namespace
}  // namespace norvex
