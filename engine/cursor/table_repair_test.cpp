/*
 * Damages a small table on disk in known ways and checks what verify and repair say, return and
 * leave in the files. LibraryTable builds the healthy table through the engine; a case then
 * patches raw bytes at fixed offsets and runs the engine again with a fresh cursor. Log lines are
 * compared whole, and the data file is read back both raw, through TRawDataFile, and through the
 * engine, through Contents. The order matters: the healthy state is read before the damage, the
 * snapshots that verify must not alter are taken after it, and each cursor is freed before its
 * files are read.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/repair_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_files.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::LE32;
using test::MakeField;
using test::Patch;
using test::TCursorEnvironment;
using test::TRawDataFile;
using test::TRunLog;

// These numbers tie the field definitions, the index key fields and the PutField and GetField
// calls together, so a field that is renumbered has to change in all three.
constexpr int16_t kCode = 1;
constexpr int16_t kTitle = 2;
constexpr int16_t kNotes = 3;
constexpr int16_t kSeq = 4;
constexpr int16_t kCounter = 5;

// Data header offsets of the counters the cases damage.
constexpr off_t kNextEndingRecordAt = 29;
// The header keeps the last ID handed out, not the next one: a stored 2 is reported as a next ID
// of 3. A stored 2147483647 is reported unchanged, since one more would not fit a signed 32-bit
// value.
constexpr off_t kLastRecordIDAt = 33;
// Unlike the record ID, a patched value of 2 appears in the message as 2.
constexpr off_t kLastAutoIncAt = 37;
// Counts live records only, so the healthy table holds 5 here although it has 6 slots.
constexpr off_t kRecordCountAt = 41;
// Index file: the root page of slot k at 34 + 4k, the text index's parameter page at 162 + 4 x 31; pages of
// 1024 bytes from 25088; a page's key count at byte 1.
constexpr off_t kIndexPages = 25088;

// The text differs by record, so a chain that ended up with another record's blocks would show in
// Contents. Its length fixes the block layout: 1200 = 494 + 494 + 212, three blocks for each
// record.
std::string NotesOf(int32_t i) {
  std::string text;
  const std::string words = "shelf" + std::to_string(i) + " binding paper ";
  while (text.size() < 1200) text += words;
  // Whole phrases overshoot the length: for a one-digit number a phrase has 21 characters, the
  // loop stops at 58 x 21 = 1218, and the cut brings it back to exactly 1200.
  return text.substr(0, 1200);
}

// The empty first entry lets record i use kTitles[i]. Upper and lower case initials alternate, so
// a byte-wise order (Atlas, Codex, Epic, bestiary) differs from the case-blind one that ByTitle
// has to keep.
const char* const kTitles[] = {"", "Atlas", "bestiary", "Codex", "diary", "Epic", "fables"};

// The library table (512-byte BLOB blocks of 494 data bytes): Code (unique index ByCode), Title (index ByTitle,
// letter case ignored), Notes (memo of 1200 bytes, text-indexed), Seq (auto-increment), Counter (not indexed).
// Slot n holds record ID n, Code 10n, Seq n and notes in blocks 3n - 2 to 3n (494, 494 and 212 bytes). Record 3
// is deleted: slot 3 heads the free list.
class LibraryTable {
 public:
  // Everything is written through the engine's own calls, so the files start out consistent. The
  // sizes and the order of the appends give the block, slot and ID numbers that the cases rely on;
  // changing any of them shifts the expected log lines.
  LibraryTable() {
    TNORVEXTableStructure s;
    s.IndexPageSize = 1024;
    s.BlobBlockSize = 512;
    s.Fields = {MakeField(kCode, "Code", NORVEX_INTEGER), MakeField(kTitle, "Title", NORVEX_STRING, 20),
                MakeField(kNotes, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
                MakeField(kSeq, "Seq", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC),
                MakeField(kCounter, "Counter", NORVEX_INTEGER)};
    // Slots 1 and 2 are described here and slot 0 keeps its defaults. The rebuild walks slots 0 to
    // IndexCount inclusive, so this table has three ordinary indexes to refill.
    s.IndexCount = 2;
    s.Indexes[1].IndexName = "ByCode";
    s.Indexes[1].KeyFields[0] = kCode;
    s.Indexes[1].KeyUnique = true;
    s.Indexes[2].IndexName = "ByTitle";
    s.Indexes[2].KeyFields[0] = kTitle;
    s.Indexes[2].KeyCaseInsensitive = true;
    // The text index has a slot of its own, which IndexCount does not include; the rebuild fills
    // it by a separate call.
    s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = kNotes;
    Env.CreateTable("library", s);
    TNORVEXCursor* cursor = Env.NewCursor("library", true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t i = 1; i <= 6; ++i) {
      cursor->InitRecord(record.data());
      const int32_t code = i * 10;
      const int32_t counter = i * 3;
      cursor->PutField(kCode, record.data(), &code, false, false);
      cursor->PutField(kTitle, record.data(), kTitles[i], false, false);
      cursor->PutField(kCounter, record.data(), &counter, false, false);
      // The notes are written before the append because the record buffer carries the reference to
      // their first block, and the append stores that buffer.
      test::WriteBlobText(*cursor, record, kNotes, NotesOf(i));
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    // Physical order visits the slots whatever the indexes hold, and the delete picks its record
    // by the ID at byte 5 of the buffer. After it, slot 3 is the only free slot and the record
    // count is 5.
    cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0)
      if (GetI32(record.data() + 5) == 3) cursor->DeleteRecord(record.data(), false);
    // The offsets come from the open cursor's definitions, so the cases can patch a field inside a
    // raw slot without working out the record layout themselves.
    NotesOffset = cursor->GetFieldDefinition(kNotes).Offset;
    CodeOffset = cursor->GetFieldDefinition(kCode).Offset;
    CounterOffset = cursor->GetFieldDefinition(kCounter).Offset;
    cursor->Free();
  }
  std::string Data() const { return Env.FilePath("library.dat"); }
  std::string Index() const { return Env.FilePath("library.idx"); }
  std::string Blob() const { return Env.FilePath("library.blb"); }
  // Blocks count from 1 and follow a header of 512 bytes: block 1 is at 512 and block 4, the first
  // one of slot 2, at 512 + 3 x 512 = 2048.
  static off_t Block(int32_t n) { return 512 + off_t{n - 1} * 512; }
  // Pages count from 1 as well: page 3 starts at 25088 + 2 x 1024 = 27136.
  static off_t Page(int32_t n) { return kIndexPages + off_t{n - 1} * 1024; }
  // The root page of an index slot, or the text index's parameter page, as the index file holds it.
  int32_t RootPage(int32_t slot) const { return TRawDataFile::U32(test::ReadBytes(Index()).data() + 34 + 4 * slot); }
  // Read from the file at each call, because a rebuild may place the page elsewhere.
  int32_t ParameterPage() const { return TRawDataFile::U32(test::ReadBytes(Index()).data() + 162 + 4 * 31); }

  // The defaults describe a plain verify that may write. Verify and Repair fill the first members
  // by position and other callers name them in declaration order, so reordering the members would
  // change or break those calls.
  struct TFlags {
    bool VerifyOnly = true;
    bool ReadOnly = false;
    bool Force = false;
    bool Recover = false;
    bool FixSignatures = false;
  };
  // Makes one run on a cursor of its own. The read-only flag and both callbacks are set before
  // RepairTable, and the cursor is not opened first, since the run has to cope with a table too
  // damaged to open.
  bool Run(TRunLog& log, const TFlags& flags) {
    TNORVEXCursor* cursor = Env.NewCursor("library", true);
    cursor->SetReadOnly(flags.ReadOnly);
    cursor->SetLogCallback(&log, TRunLog::Log);
    cursor->SetSteppedProgressCallback(&log, TRunLog::Step);
    bool result = false;
    try {
      // The argument order is not that of TFlags: FixSignatures goes second here but stands last
      // in the struct.
      result = cursor->RepairTable(flags.VerifyOnly, flags.FixSignatures, true, true, flags.Force, flags.Recover);
    } catch (...) {
      // The header and write-fault cases end here. Without this Free the cursor would outlive the
      // failed run while the test goes on to read the files or start the next run; the exception
      // then passes on so that the test can check its code.
      cursor->Free();
      throw;
    }
    cursor->Free();
    return result;
  }
  bool Verify(TRunLog& log, bool readOnly = false) { return Run(log, {true, readOnly}); }
  bool Repair(TRunLog& log) { return Run(log, {false}); }

  // Every live record in index order (ByCode), as the engine reads it back: ID, code, title and notes.
  std::vector<std::string> Contents() {
    TNORVEXCursor* cursor = Env.NewCursor("library", true);
    cursor->OpenCursor();
    // Index 1 is ByCode, so rows come out by code, and a record whose key is missing from that
    // index is missing here too. Comparing two results therefore checks the index along with the
    // records.
    cursor->SetIndexPos(1);
    cursor->SetToBegin();
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor->RecordSize());
    while (cursor->GetNextRecord(record.data()) == 0) {
      int32_t code = 0;
      // Room for the 20 characters of the field and a terminator; the zero fill leaves an empty
      // string if nothing is stored.
      char title[32] = {};
      bool blank = false;
      cursor->GetField(kCode, record.data(), &code, blank);
      cursor->GetField(kTitle, record.data(), title, blank);
      rows.push_back(std::to_string(GetI32(record.data() + 5)) + "/" + std::to_string(code) + "/" + title + "/" +
                     test::ReadBlobText(*cursor, record, kNotes));
    }
    cursor->Free();
    return rows;
  }

  TCursorEnvironment Env;
  uint16_t NotesOffset = 0;
  uint16_t CodeOffset = 0;
  uint16_t CounterOffset = 0;
};

// An empty list yields just the start and completion lines, which is what a run without findings
// must log. Comparing against the full list also catches extra lines and a wrong order.
std::vector<std::string> Framed(const std::string& mode, const std::vector<std::string>& lines) {
  std::vector<std::string> all{mode + " of table library started at <time>"};
  all.insert(all.end(), lines.begin(), lines.end());
  all.push_back(mode + " of table library completed at <time>");
  return all;
}

// Names slot and ID alike, so it fits only while record 2 still carries ID 2.
const std::string of2 = " for physical record # 2 (logical record ID of 2)";

// A failed ASSERT leaves only this helper, not the test that called it, and it needs a function
// returning void; the same holds for Append.
void Truncate(const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

void Append(const std::string& path, const std::vector<uint8_t>& bytes) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Writing at the current size makes the file grow by exactly these bytes and leaves the old ones
  // alone.
  Patch(path, st.st_size, bytes);
}

// The record hash as the engine computes it, from outside: MD5 of the slot from byte 25 with the BLOB field's
// bytes zeroed.
void Rehash(std::vector<uint8_t>& slot, uint16_t notesOffset) {
  // The zeroing is done on a copy, so the slot keeps its real BLOB reference and only its hash
  // changes.
  std::vector<uint8_t> work(slot);
  // The nine bytes are the field's leading byte and the eight of its reference. Because they count
  // as zeros, a BLOB reference can change without making the hash wrong.
  std::fill(work.begin() + notesOffset, work.begin() + notesOffset + 9, 0);
  unsigned int length = 0;
  // The 16 digest bytes land in bytes 9 to 24, right before the hashed range, so the hash never
  // covers itself. The record ID at byte 5 lies outside the range too, so a renumbered record
  // needs no new hash.
  EVP_Digest(work.data() + 25, work.size() - 25, slot.data() + 9, &length, EVP_md5(), nullptr);
}

// Slots that must read back as they were, byte for byte.
void ExpectSlotsKept(const TRawDataFile& before, const TRawDataFile& after, const std::set<int32_t>& changed) {
  // NextEnding is one past the last slot, 7 for six slots. Slots that were already deleted are
  // skipped, as are those the caller expects to change.
  for (int32_t n = 1; n < before.NextEnding; ++n) {
    if (before.Status(n) != 0 || changed.count(n) != 0) continue;
    SCOPED_TRACE("slot " + std::to_string(n));
    // Checked before the slot is fetched, so a file that lost slots stops here instead of being
    // read past its end.
    ASSERT_LT(n, after.NextEnding);
    EXPECT_EQ(after.Slot(n), before.Slot(n));
  }
}

TEST(TableRepair, HealthyTableRepairsToTheSameFiles) {
  LibraryTable table;
  const TRawDataFile before(table.Data());
  const auto index = test::ReadBytes(table.Index());
  const auto blob = test::ReadBytes(table.Blob());
  TRunLog verify;
  EXPECT_TRUE(table.Verify(verify));
  EXPECT_EQ(verify.Lines, Framed("Verification", {}));
  TRunLog repair;
  EXPECT_TRUE(table.Repair(repair));
  EXPECT_EQ(repair.Lines, Framed("Repair", {}));
  EXPECT_EQ(repair.Steps.front(), std::make_pair(std::string("Repairing headers"), uint16_t{0}));
  EXPECT_EQ(repair.Steps.back(), std::make_pair(std::string("Repairing index data"), uint16_t{100}));
  const TRawDataFile after(table.Data());
  EXPECT_EQ(after.Slots, before.Slots);
  EXPECT_EQ(after.Head, 3);
  EXPECT_EQ(after.RecordCount, 5);
  // The slots are compared by content, but the BLOB and index files only by size: a repair may
  // rewrite them, but must not make them grow or shrink.
  EXPECT_EQ(test::ReadBytes(table.Blob()).size(), blob.size());
  EXPECT_EQ(test::ReadBytes(table.Index()).size(), index.size());
}

// One fault at a time in the library table: verify reports it and writes nothing (also read-only), repair
// fixes it with its lines, a verify after finds nothing, a second repair changes nothing, and every live slot
// but the ones a named fix changes reads back as it was.
struct TFaultCase {
  const char* Name;
  // Receives the data file as read before the damage, so slot offsets and counters come from the
  // healthy state.
  std::function<void(LibraryTable&, const TRawDataFile&)> Damage;
  std::vector<std::string> VerifyLines;
  std::vector<std::string> RepairLines;
  std::set<int32_t> Changed;  // slots whose bytes a named fix changes
};

const std::string indexesInvalid = "Indexes do not match record data and are invalid";
// Built from the string above it, so it must stay below it: objects of one source file are
// initialized in the order of their definitions.
const std::vector<std::string> indexesFixed = {indexesInvalid + ", starting to fix indexes", "Invalid indexes fixed"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One number serves for both slot and ID, which suits this table because slot n holds ID n.
std::string readError(int32_t n) {
  const std::string id = std::to_string(n);
  return "Unexpected error 'NORVEX Engine Error # 9217 Error reading from the table or backup file 'library'' "
         "during verification for physical record # " + id + " (logical record ID of " + id +
         "), continuing with verification";
}

void RunFaultCases(const std::vector<TFaultCase>& cases) {
  for (const TFaultCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LibraryTable table;
    // Each case builds a new table, so no damage carries over. This reading comes before the
    // damage and is what the repaired slots are compared with at the end.
    const TRawDataFile healthy(table.Data());
    ASSERT_EQ(healthy.RecordCount, 5);
    c.Damage(table, healthy);
    // Taken after the damage: verify must leave the damaged bytes as they are. The read-only pass
    // runs on the same files, which works only because the first pass wrote nothing.
    const auto data = test::ReadBytes(table.Data());
    const auto index = test::ReadBytes(table.Index());
    const auto blob = test::ReadBytes(table.Blob());
    for (const bool readOnly : {false, true}) {
      SCOPED_TRACE(readOnly ? "verify read-only" : "verify");
      TRunLog log;
      EXPECT_FALSE(table.Verify(log, readOnly));
      EXPECT_EQ(log.Lines, Framed("Verification", c.VerifyLines));
      EXPECT_EQ(test::ReadBytes(table.Data()), data);
      EXPECT_EQ(test::ReadBytes(table.Index()), index);
      EXPECT_EQ(test::ReadBytes(table.Blob()), blob);
    }
    TRunLog repair;
    // Repair returns false when it found faults, even if it mended them all; true is left for a
    // run that had nothing to mend, as the second repair below shows.
    EXPECT_FALSE(table.Repair(repair));
    EXPECT_EQ(repair.Lines, Framed("Repair", c.RepairLines));
    TRunLog verify;
    EXPECT_TRUE(table.Verify(verify));
    EXPECT_EQ(verify.Lines, Framed("Verification", {}));
    const TRawDataFile repaired(table.Data());
    ExpectSlotsKept(healthy, repaired, c.Changed);
    TRunLog again;
    EXPECT_TRUE(table.Repair(again));
    EXPECT_EQ(again.Lines, Framed("Repair", {}));
    EXPECT_EQ(TRawDataFile(table.Data()).Slots, repaired.Slots);
  }
}

// The healthy values behind the numbers: six slots, NextEndingRecord 7, five live records, IDs 1
// to 6 with 3 deleted. With NextEndingRecord at 6, verify walks slots 1 to 5 and counts four live
// records, so even the correct count of 5 is reported.
TEST(TableRepair, RecordIndexAndHeaderFaultsAreReportedThenFixed) {
  RunFaultCases({
      {"a duplicate record ID",
       [](LibraryTable& t, const TRawDataFile& raw) { Patch(t.Data(), raw.SlotOffset(2) + 5, LE32(1)); },
       {"Record ID 1 for physical record # 2 is invalid", indexesInvalid},
       with({"Record ID 1 for physical record # 2 is invalid, error fixed"}, indexesFixed),
       {2}},
      {"ID 0 with the last record ID below the highest",
       [](LibraryTable& t, const TRawDataFile& raw) {
         // The slot gets ID 5 back in the end, so its bytes match the healthy ones and the case
         // lists no changed slot.
         Patch(t.Data(), raw.SlotOffset(5) + 5, LE32(0));
         Patch(t.Data(), kLastRecordIDAt, LE32(2));
       },
       {"Record ID 0 for physical record # 5 is invalid", indexesInvalid, "Invalid next available record ID of 3"},
       // The counter hands out 3 and 4, which slots carry, then 5, which none does any more.
       {"Record ID 0 for physical record # 5 is invalid, error fixed",
        "Invalid next available record ID of 5, error fixed"},
       {}},
      {"a flipped data byte",
       [](LibraryTable& t, const TRawDataFile& raw) {
         // Counter is in no index, so the record's hash alone can reveal the change. The + 1 steps
         // over the field's leading byte to the value.
         Patch(t.Data(), raw.SlotOffset(4) + t.CounterOffset + 1, {0x5A});
       },
       {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely "
        "corrupted"},
       {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely "
        "corrupted, error fixed"},
       {4}},
      {"a key removed from a leaf",
       [](LibraryTable& t, const TRawDataFile&) {
         const off_t root = LibraryTable::Page(t.RootPage(1));
         const auto index = test::ReadBytes(t.Index());
         // Only the count at byte 1 drops by one; the key bytes stay in the page.
         Patch(t.Index(), root + 1, {static_cast<uint8_t>(index[static_cast<size_t>(root) + 1] - 1)});
       },
       {indexesInvalid},
       indexesFixed,
       {}},
      {"a garbled index page",
       [](LibraryTable& t, const TRawDataFile&) {
         // The first 13 bytes, with the key count, stay intact, so the page still claims its keys
         // while their bytes make no sense.
         Patch(t.Index(), LibraryTable::Page(t.RootPage(2)) + 13, std::vector<uint8_t>(40, 0xEE));
       },
       {indexesInvalid},
       indexesFixed,
       {}},
      {"the index file cut mid-page",
       [](LibraryTable& t, const TRawDataFile&) {
         // 500 bytes are less than one page of 1024, so the last page is left partly in the file.
         Truncate(t.Index(), static_cast<off_t>(test::ReadBytes(t.Index()).size()) - 500);
       },
       {indexesInvalid},
       indexesFixed,
       {}},
      {"the record count off by one",
       [](LibraryTable& t, const TRawDataFile& raw) { Patch(t.Data(), kRecordCountAt, LE32(raw.RecordCount + 1)); },
       {"Invalid total record count of 6"},
       {"Invalid total record count of 6, error fixed"},
       {}},
      {"NextEndingRecord too high",
       [](LibraryTable& t, const TRawDataFile& raw) { Patch(t.Data(), kNextEndingRecordAt, LE32(raw.NextEnding + 1)); },
       // Verify leaves the header as it is and so meets a slot past the end of the file.
       {"Physical record count not correct",
        "Unexpected error 'NORVEX Engine Error # 9217 Error reading from the table or backup file 'library'' during "
        "verification for physical record # 7 (logical record ID of 0), continuing with verification"},
       {"Physical record count not correct, error fixed"},
       {}},
      {"NextEndingRecord too low",
       [](LibraryTable& t, const TRawDataFile& raw) { Patch(t.Data(), kNextEndingRecordAt, LE32(raw.NextEnding - 1)); },
       // Verify walks the slots the header names: the last live record is missed.
       {"Physical record count not correct", indexesInvalid, "Invalid total record count of 5"},
       {"Physical record count not correct, error fixed"},
       {}},
      {"last record ID 2147483647",
       [](LibraryTable& t, const TRawDataFile&) { Patch(t.Data(), kLastRecordIDAt, LE32(2147483647)); },
       {"Invalid next available record ID of 2147483647"},
       {"Invalid next available record ID of 2147483647, error fixed"},
       {}},
      {"a low last auto-increment value",
       [](LibraryTable& t, const TRawDataFile&) { Patch(t.Data(), kLastAutoIncAt, LE32(2)); },
       {"Invalid next available auto-increment value of 2"},
       {"Invalid next available auto-increment value of 2, error fixed"},
       {}},
  });
}

// Most cases hit slot 2, whose notes are the chain of blocks 4, 5 and 6. The patches show the
// block header: next block at 4, length at 8, signature at 10, total length at 14, data after 18
// bytes. The cut at Block(5) + 100 = 2660 leaves four whole blocks, so slot 2 keeps its first 494
// bytes and its reference, while slots 4 to 6 lose theirs.
TEST(TableRepair, BlobFaultsAreReportedThenFixed) {
  RunFaultCases({
      {"a first block past the file",
       [](LibraryTable& t, const TRawDataFile& raw) {
         Patch(t.Data(), raw.SlotOffset(2) + t.NotesOffset + 1, LE32(999));
       },
       {"Invalid BLOB offset into BLOB file" + of2},
       with({"Invalid BLOB offset into BLOB file" + of2 + ", error fixed"}, indexesFixed),
       {2}},
      {"a changed first-block signature",
       [](LibraryTable& t, const TRawDataFile&) { Patch(t.Blob(), LibraryTable::Block(4) + 10, LE32(777)); },
       {"Invalid BLOB offset in BLOB file" + of2, indexesInvalid},
       with({"Invalid BLOB offset in BLOB file" + of2 + ", error fixed"}, indexesFixed),
       {2}},
      {"a shared first block",
       [](LibraryTable& t, const TRawDataFile& raw) {
         // All eight bytes of the reference are copied, so slot 2 names slot 1's first block with
         // a reference that matches it. Slot 1 comes first and keeps the block; slot 2 loses its
         // reference.
         std::vector<uint8_t> reference(raw.Slot(1).begin() + t.NotesOffset + 1,
                                        raw.Slot(1).begin() + t.NotesOffset + 9);
         Patch(t.Data(), raw.SlotOffset(2) + t.NotesOffset + 1, reference);
       },
       {"Invalid BLOB offset in BLOB file" + of2, indexesInvalid},
       with({"Invalid BLOB offset in BLOB file" + of2 + ", error fixed"}, indexesFixed),
       {2}},
      {"a chain looping back",
       [](LibraryTable& t, const TRawDataFile&) { Patch(t.Blob(), LibraryTable::Block(6) + 4, LE32(4)); },
       {"Recursive intra-block pointer in BLOB file" + of2},
       with({"Recursive intra-block pointer in BLOB file" + of2 + ", error fixed"}, indexesFixed),
       {}},
      {"a wrong block length",
       [](LibraryTable& t, const TRawDataFile&) { Patch(t.Blob(), LibraryTable::Block(5) + 8, {100, 0}); },
       {"Invalid block size in BLOB file" + of2, "Invalid block size in BLOB file" + of2,
        "BLOB size mismatch in BLOB file" + of2, indexesInvalid},
       // Fixed at once, the block holds its share of the total again and the rest adds up.
       with({"Invalid block size in BLOB file" + of2 + ", error fixed"}, indexesFixed),
       {}},
      {"a wrong total length",
       [](LibraryTable& t, const TRawDataFile&) { Patch(t.Blob(), LibraryTable::Block(4) + 14, LE32(1201)); },
       {"Invalid block size in BLOB file" + of2, "BLOB size mismatch in BLOB file" + of2, indexesInvalid},
       with({"Invalid block size in BLOB file" + of2 + ", error fixed"}, indexesFixed),
       {}},
      {"a next pointer past the file",
       [](LibraryTable& t, const TRawDataFile&) { Patch(t.Blob(), LibraryTable::Block(5) + 4, LE32(999)); },
       {"Invalid intra-block pointer in BLOB file" + of2, "BLOB size mismatch in BLOB file" + of2, indexesInvalid},
       with({"Invalid intra-block pointer in BLOB file" + of2 + ", error fixed",
             "BLOB size mismatch in BLOB file" + of2 + ", error fixed"},
            indexesFixed),
       {}},
      {"the BLOB file cut mid-chain",
       [](LibraryTable& t, const TRawDataFile&) { Truncate(t.Blob(), LibraryTable::Block(5) + 100); },
       // Verify keeps the header's block count and so reads past the end from slot 2 on; repair cuts the file
       // to whole blocks, ends slot 2's chain at block 4 and clears the references beyond.
       {"BLOB blocks not aligned on even block size boundaries", "Physical BLOB block count not correct",
        readError(2), readError(3), readError(4), readError(5), readError(6)},
       with({"BLOB blocks not aligned on even block size boundaries, error fixed",
             "Physical BLOB block count not correct, error fixed",
             "Invalid intra-block pointer in BLOB file" + of2 + ", error fixed",
             "BLOB size mismatch in BLOB file" + of2 + ", error fixed",
             "Invalid BLOB offset into BLOB file for physical record # 3 (logical record ID of 3), error fixed",
             "Invalid BLOB offset into BLOB file for physical record # 4 (logical record ID of 4), error fixed",
             "Invalid BLOB offset into BLOB file for physical record # 5 (logical record ID of 5), error fixed",
             "Invalid BLOB offset into BLOB file for physical record # 6 (logical record ID of 6), error fixed"},
            indexesFixed),
       {4, 5, 6}},
      {"a non-blank BLOB field with block 0",
       [](LibraryTable& t, const TRawDataFile& raw) {
         Patch(t.Data(), raw.SlotOffset(2) + t.NotesOffset + 1, LE32(0));
       },
       {"Invalid BLOB offset into BLOB file" + of2},
       with({"Invalid BLOB offset into BLOB file" + of2 + ", error fixed"}, indexesFixed),
       {2}},
      {"unreadable text index parameters",
       [](LibraryTable& t, const TRawDataFile&) { Patch(t.Index(), LibraryTable::Page(t.ParameterPage()), {7}); },
       {"Invalid or corrupt text indexing parameters in index", indexesInvalid},
       with({"Invalid or corrupt text indexing parameters in index, error fixed"}, indexesFixed),
       {}},
      {"a half-written last slot",
       [](LibraryTable& t, const TRawDataFile& raw) {
         Append(t.Data(), std::vector<uint8_t>(static_cast<size_t>(raw.RecordLength / 2), 0x33));
       },
       {"Physical records not aligned on even record size boundaries"},
       {"Physical records not aligned on even record size boundaries, error fixed"},
       {}},
  });
}

// Follows a duplicate from its removal by RebuildIndexesForRepair to the reuse of its slot. Slot 2
// comes first in physical order and keeps code 20, so slot 4 goes although it is the one that was
// altered.
TEST(TableRepair, AUniqueDuplicateGoesAndTheNextAppendTakesItsSlotAndBlocks) {
  LibraryTable table;
  {
    // Slot 4 takes slot 2's code, with a hash that matches its bytes: only the unique index can tell.
    const TRawDataFile raw(table.Data());
    std::vector<uint8_t> slot = raw.Slot(4);
    PutI32(slot.data() + table.CodeOffset + 1, 20);
    // Must follow the change of the code; otherwise the hash would be stale and verify would
    // report a checksum fault as well.
    Rehash(slot, table.NotesOffset);
    Patch(table.Data(), raw.SlotOffset(4), slot);
  }
  TRunLog verify;
  EXPECT_FALSE(table.Verify(verify));
  EXPECT_EQ(verify.Lines, Framed("Verification", {"Indexes do not match record data and are invalid"}));
  TRunLog repair;
  EXPECT_FALSE(table.Repair(repair));
  EXPECT_EQ(repair.Lines,
            Framed("Repair", {"Indexes do not match record data and are invalid, starting to fix indexes",
                              "Error rebuilding index keys for physical record # 4 (logical record ID of 4), error "
                              "fixed but physical record deleted",
                              "Invalid indexes fixed"}));
  const TRawDataFile repaired(table.Data());
  EXPECT_EQ(repaired.Status(4), 1);
  // The deleted slot goes to the front of the free list, which now runs 4, 3, and the count falls
  // from 5 to 4.
  EXPECT_EQ(repaired.Head, 4);
  EXPECT_EQ(repaired.NextFree(4), 3);
  EXPECT_EQ(repaired.RecordCount, 4);
  EXPECT_EQ(table.Contents(), (std::vector<std::string>{"1/10/Atlas/" + NotesOf(1), "2/20/bestiary/" + NotesOf(2),
                                                        "5/50/Epic/" + NotesOf(5), "6/60/fables/" + NotesOf(6)}));
  TRunLog again;
  EXPECT_TRUE(table.Verify(again));
  EXPECT_EQ(again.Lines, Framed("Verification", {}));

  // The next record goes into slot 4 and writes its notes into the blocks the deleted one left.
  TNORVEXCursor* cursor = table.Env.NewCursor("library", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->InitRecord(record.data());
  const int32_t code = 70;
  cursor->PutField(kCode, record.data(), &code, false, false);
  test::WriteBlobText(*cursor, record, kNotes, NotesOf(7));
  cursor->AppendRecord(record.data(), false, true, false, false, false);
  cursor->Free();
  const TRawDataFile appended(table.Data());
  EXPECT_EQ(appended.Status(4), 0);
  // 10 = 3 x 4 - 2 is the first block slot 4 had from the start, so the chain was reused. The
  // unchanged NextEnding shows that no slot was added at the end.
  EXPECT_EQ(GetI32(appended.Slot(4).data() + table.NotesOffset + 1), 10);
  EXPECT_EQ(appended.NextEnding, repaired.NextEnding);
}

TEST(TableRepair, ForcedRebuildFindsNothingAndVerifyOnlyNamesIt) {
  LibraryTable table;
  const std::vector<std::string> contents = table.Contents();
  const auto data = test::ReadBytes(table.Data());
  const auto index = test::ReadBytes(table.Index());
  TRunLog verify;
  // Force makes verify name the indexes as invalid without comparing them, yet the result stays
  // true because no fault was found.
  EXPECT_TRUE(table.Run(verify, {.VerifyOnly = true, .Force = true}));
  EXPECT_EQ(verify.Lines, Framed("Verification", {"Indexes do not match record data and are invalid"}));
  EXPECT_EQ(test::ReadBytes(table.Data()), data);
  EXPECT_EQ(test::ReadBytes(table.Index()), index);

  TRunLog repair;
  EXPECT_TRUE(table.Run(repair, {.VerifyOnly = false, .Force = true}));
  EXPECT_EQ(repair.Lines, Framed("Repair", {}));
  bool rebuilt = false;
  // This step text is the one a forced rebuild uses; an unforced one says "Repairing indexes".
  // Finding it at 100 percent proves the rebuild ran to its end, which the empty log cannot show.
  for (const auto& [step, percent] : repair.Steps) rebuilt |= step == "Rebuilding indexes" && percent == 100;
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(table.Contents(), contents);
  TRunLog after;
  EXPECT_TRUE(table.Verify(after));
}

TEST(TableRepair, DeletedRecordsComeBackInEveryIndex) {
  LibraryTable table;
  TRunLog verify;
  // Verify leaves deleted records where they are.
  EXPECT_TRUE(table.Run(verify, {.VerifyOnly = true, .Recover = true}));
  EXPECT_EQ(TRawDataFile(table.Data()).Status(3), 1);

  TRunLog repair;
  // Bringing records back counts as a change, hence false, although the table had no fault.
  EXPECT_FALSE(table.Run(repair, {.VerifyOnly = false, .Recover = true}));
  EXPECT_EQ(repair.Lines, Framed("Repair", {"Record count adjusted to reflect undeleted records"}));
  const TRawDataFile repaired(table.Data());
  EXPECT_EQ(repaired.Status(3), 0);
  EXPECT_EQ(repaired.ID(3), 3);
  EXPECT_EQ(repaired.RecordCount, 6);
  // Slot 3 was the only free one, so the free list is now empty.
  EXPECT_EQ(repaired.Head, 0);
  // Its fields are back; its notes were emptied when it was deleted.
  const std::vector<std::string> contents = table.Contents();
  ASSERT_EQ(contents.size(), 6u);
  // Rows are ordered by code, so record 3 with code 30 is the third one, which also shows that its
  // key is back in ByCode.
  EXPECT_EQ(contents[2], "3/30/Codex/");
  TRunLog after;
  EXPECT_TRUE(table.Verify(after));
  EXPECT_EQ(after.Lines, Framed("Verification", {}));
}

TEST(TableRepair, HeaderFaultsBeyondRepairAndAShortRecordLength) {
  {
    LibraryTable table;
    Patch(table.Data(), 47, {0x01, 0x04});  // 1025 fields
    const auto data = test::ReadBytes(table.Data());
    TRunLog log;
    // Such a header is refused with an exception, not a false result, and the unchanged bytes show
    // that nothing was written before the refusal.
    EXPECT_EQ(test::ErrorOf([&] { table.Repair(log); }), NORVEX_HEADERCORRUPT);
    EXPECT_EQ(test::ReadBytes(table.Data()), data);
  }
  {
    LibraryTable table;
    const std::vector<std::string> contents = table.Contents();
    const TRawDataFile healthy(table.Data());
    // The length takes two bytes, low one first. Setting the high byte to 0 is right only for
    // records below 264 bytes, as this table's are. The slots keep their true width on disk, so
    // repair has to restore the length before it can read any of them.
    Patch(table.Data(), 45, {static_cast<uint8_t>(healthy.RecordLength - 8), 0});
    TRunLog repair;
    EXPECT_FALSE(table.Repair(repair));
    EXPECT_EQ(repair.Lines, Framed("Repair", {"Invalid physical record length in table header, error fixed"}));
    EXPECT_EQ(TRawDataFile(table.Data()).Slots, healthy.Slots);
    EXPECT_EQ(table.Contents(), contents);
  }
}

TEST(TableRepair, ARepairThatDiesMidwayIsFinishedByTheNext) {
  LibraryTable table;
  const std::vector<std::string> contents = table.Contents();
  const TRawDataFile raw(table.Data());
  Patch(table.Data(), raw.SlotOffset(2) + 5, LE32(1));
  Patch(table.Data(), kRecordCountAt, LE32(9));
  // The fault is on the index file, so the run fails after it may already have changed the data
  // file; the next repair has to cope with a table that is only partly mended.
  OSArmFileFault(TOSFileFault::ffWrite, "library.idx", 2);
  TRunLog dying;
  EXPECT_NE(test::ErrorOf([&] { table.Repair(dying); }), 0);
  // The armed fault must be gone before the second repair, which writes the same index file.
  OSClearFileFaults();
  TRunLog second;
  // The result is not checked, since it depends on how much the first run had already mended; the
  // verify that follows decides.
  table.Repair(second);
  TRunLog verify;
  EXPECT_TRUE(table.Verify(verify));
  EXPECT_EQ(verify.Lines, Framed("Verification", {}));
  const TRawDataFile repaired(table.Data());
  EXPECT_EQ(repaired.RecordCount, 5);
  // Only the duplicate ID is ruled out, not a certain new one, because the interrupted run may
  // already have used up IDs from the counter.
  EXPECT_NE(repaired.ID(2), 1);
  ExpectSlotsKept(raw, repaired, {2});
}

}  // namespace
}  // namespace norvex
