// Header check and repair of a table's data, index and BLOB files.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_test_support.h"
#include "engine/storage/table_services_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::Put;
using test::TBytes;
using TLines = std::vector<std::string>;

// Writes a length byte followed by the characters, the way names and default texts are stored in a
// field definition. Bytes of a longer earlier text stay behind the new one, so the length byte
// alone decides where the text ends. Nothing checks the room: the caller must keep the text within
// its place, and a text over 255 characters would get a wrong length byte.
void PutText(TBytes& b, size_t pos, const std::string& text) {
  b[pos] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(pos) + 1);
}

// The staff table: ID integer, Name string(20), Dept string(10), Notes memo, Hired date.
constexpr size_t kFields = 5;
// 512 bytes of file header and five definitions of 768 bytes give 4352, so slot 2 starts at 4432.
// The tests add slot lengths to this to get expected file sizes.
constexpr size_t kSlots = 512 + kFields * 768;  // where slot 1 starts
constexpr size_t kRecordLength = 80;            // 25 + 5 + 22 + 12 + 9 + 5 = 78, rounded up
// Where a byte of the definition of the field at a position lies.
size_t FieldAt(size_t position, size_t offset) { return 512 + (position - 1) * 768 + offset; }

// Builds the definitions by hand, so the offsets must agree with each other. A field takes one
// flag byte and then its data: ID is at 25 and takes 1 + 4 bytes, so Name is at 30; Name takes 1 +
// 21, so Dept is at 52. A string's data size is its length plus one.
std::vector<TNORVEXFieldDefinition> StaffFields() {
  struct Column {
    const char* name;
    uint8_t type, subType;
    uint16_t length, size, offset;
  };
  const Column columns[kFields] = {{"ID", NORVEX_INTEGER, 0, 0, 4, 25},
                               {"Name", NORVEX_STRING, 0, 20, 21, 30},
                               {"Dept", NORVEX_STRING, 0, 10, 11, 52},
                               {"Notes", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 0, 8, 64},
                               {"Hired", NORVEX_DATE, 0, 0, 4, 73}};
  std::vector<TNORVEXFieldDefinition> fields(kFields);
  for (size_t i = 0; i < kFields; ++i) {
    fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    fields[i].FieldName = columns[i].name;
    fields[i].DataType = columns[i].type;
    fields[i].SubType = columns[i].subType;
    fields[i].Length = columns[i].length;
    fields[i].DataSize = columns[i].size;
    fields[i].Offset = columns[i].offset;
  }
  return fields;
}

// The key size is passed in and not worked out here, so that a test can also store a wrong one. A
// right one adds a byte to the data size of each key field: ByName on field 2 is 21 + 1 = 22, and
// a key on Dept and Hired is 12 + 5 = 17.
TNORVEXIndexDefinition Def(const std::string& name, std::vector<int16_t> fields, uint16_t keySize) {
  return test::KeyIndexDefinition(name, fields, keySize);
}

// Covers Name and Notes, a string and a memo. It sits in its own slot, outside the count of
// secondary indexes.
TNORVEXIndexDefinition TextIndex() { return test::TextIndexDefinition({2, 4}); }

// Each test follows the same path: CreateStaff writes sound files, Patch damages their bytes, Open
// loads them, Repair reports or mends, WriteRepairs stores the result, and a second Open shows
// whether the checks now pass. Close must come before the files are patched or created again,
// because the open objects hold state read from the old bytes.
class HeaderRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.Engine.Initialize("norvex.lck");
    DataPath = Dir / "staff.dat";
    IndexPath = Dir / "staff.idx";
    BlobPath = Dir / "staff.blb";
  }

  std::unique_ptr<TNORVEXDataFile> NewData() {
    // The file gets the address of Table, so Table must outlive it and its fields must be in place
    // before work that looks them up.
    auto file = std::make_unique<TNORVEXDataFile>(Files.Services, &Table);
    file->SetFileName(DataPath);
    // A fixed clock keeps the time the file sees the same from run to run.
    file->SetClock([] { return 46000.5; });
    return file;
  }
  std::unique_ptr<TNORVEXIndexFile> NewIndex() {
    auto file = std::make_unique<TNORVEXIndexFile>(Files.Services, &Table);
    file->SetFileName(IndexPath);
    // The page size is the 1024 that CreateStaff also puts in the table header; the block size of
    // 64 in NewBlob pairs with that header in the same way. Change them together.
    file->SetIndexPageSize(1024);
    return file;
  }
  std::unique_ptr<TNORVEXBlobFile> NewBlob() {
    auto file = std::make_unique<TNORVEXBlobFile>(Files.Services, &Table);
    file->SetFileName(BlobPath);
    file->SetBlobBlockSize(64);
    return file;
  }

  // Creates the three files: two records, the record-ID index with the given secondary indexes (set as they
  // stand, unchecked) and the text index, two BLOB blocks.
  void CreateStaff(const std::vector<TNORVEXIndexDefinition>& secondaries = {}) {
    // The three file objects made here are local and gone on return, so a test can patch the files
    // straight afterwards. A failed ASSERT leaves just this function, and the calling test goes
    // on.
    auto data = NewData();
    data->CreateFile();
    data->UpdateHeader(0, 1, 0, false, TMD5Digest{}, "Staff", 1024, 64, 0);
    std::vector<TNORVEXFieldDefinition> fields = StaffFields();
    data->AddFields(static_cast<int32_t>(kFields), fields.data());
    // The header is written here for the new file and again after the records, since
    // IncRecordCount changes it in between.
    data->WriteHeader(true);
    data->WriteFields();
    data->InitializeBuffers();
    for (int32_t id = 1; id <= 2; ++id) {
      TNORVEXBuffer* buffer = nullptr;
      ASSERT_TRUE(data->GetBuffer(nullptr, 0, id, false, TNORVEXReadDirection::rdNone, buffer));
      auto* record = static_cast<TNORVEXRecord*>(buffer);
      record->SetID(data->GetNextRecordID());
      // Byte 25 is the flag byte of ID and byte 26 the low byte of its value, so record 1 holds 10
      // and record 2 holds 20. The record length test reads these bytes back to see that slots are
      // found in the right place.
      record->Buffer()[25] = 1;
      record->Buffer()[26] = static_cast<uint8_t>(10 * id);
      data->PutBuffer(record);
      data->IncRecordCount();
    }
    data->FlushBuffers();
    data->WriteHeader(false);
    // The index file looks at the table's fields through Table, so they are set before it is
    // created.
    Table.Fields = fields;

    auto index = NewIndex();
    index->CreateFile();
    index->AddPrimaryIndex(AutoPrimaryIndexDefinition());
    // Slot 0 belongs to the primary index, so secondary i goes to slot i + 1.
    for (size_t i = 0; i < secondaries.size(); ++i)
      index->SetIndexDefinition(static_cast<int32_t>(i + 1), secondaries[i]);
    // The count covers the secondary indexes alone: neither the primary index in slot 0 nor the
    // text index in slot 31 is part of it, and it is 0 when none are given.
    index->SetIndexCount(static_cast<uint8_t>(secondaries.size()));
    index->SetIndexDefinition(NORVEX_TEXT_INDEX_SLOT, TextIndex());
    index->WriteHeader(true);
    index->WriteIndexes(true);

    auto blob = NewBlob();
    blob->CreateFile();
    blob->InitializeBuffers();
    for (int32_t n = 1; n <= 2; ++n) {
      TNORVEXBuffer* buffer = nullptr;
      ASSERT_TRUE(blob->GetBuffer(nullptr, 0, n, false, TNORVEXReadDirection::rdNone, buffer));
      static_cast<TNORVEXBlock*>(buffer)->PutBlockData(0, 3, "abc");
      blob->PutBuffer(buffer);
    }
    blob->FlushBuffers();
    blob->WriteHeader(true);
  }

  // Changes a file's bytes.
  static void Patch(const std::string& path, const std::function<void(TBytes&)>& change) {
    // Reads the whole file, lets the change work on the bytes and rewrites it from the start, so a
    // change may also lengthen or shorten the file.
    TBytes bytes = test::ReadBytes(path);
    change(bytes);
    test::WriteBytes(path, bytes);
  }

  // Opens the three files as the table manager does, with or without header checks; the table's fields are
  // the data file's.
  void Open(bool headerChecks) {
    // If a step throws, the objects made so far stay in the members, half opened. A test that
    // expects an error therefore calls Close before it goes on.
    Data = NewData();
    Data->SetDoHeaderChecks(headerChecks);
    Data->OpenFile();
    // The definitions are copied, by positions counted from 1, before the index is opened. A
    // repair of the data file's fields later does not reach these copies until the next Open.
    Table.Fields.clear();
    for (int32_t i = 1; i <= Data->GetFieldCount(); ++i)
      Table.Fields.push_back(*Data->GetFieldDefinitionByPos(i));
    Index = NewIndex();
    Index->OpenFile();
    Blob = NewBlob();
    Blob->OpenFile();
    // The checks run once all three files are open and the table's fields are filled, because the
    // index definitions are judged against those fields. The first fault found throws, so later
    // files are then not checked.
    if (headerChecks) {
      Data->CheckHeader();
      Index->CheckHeader();
      Blob->CheckHeader();
    }
  }
  void Close() {
    Data.reset();
    Index.reset();
    Blob.reset();
  }

  // Each file's verdict and the lines logged.
  struct TReport {
    bool data, index, blob;
    TLines lines;
  };
  TReport Repair(bool verifyOnly) {
    // One cursor serves the three calls, so the lines come in the order data, index, BLOB, and the
    // expected lists rely on that order.
    test::TTestCursor cursor;
    TReport r{};
    r.data = Data->RepairHeader(&cursor, verifyOnly);
    r.index = Index->RepairHeader(&cursor, verifyOnly);
    r.blob = Blob->RepairHeader(&cursor, verifyOnly);
    r.lines = cursor.Log;
    return r;
  }
  // Writes what repair changed, as the table manager does at the end of a repair.
  void WriteRepairs() {
    Data->WriteHeader(false);
    Data->WriteFields();
    Index->WriteHeader(false);
    Index->WriteIndexes(false);
    Blob->WriteHeader(false);
  }
  // Reads the files from disk, so it shows what has been written and not changes still held in
  // memory.
  std::vector<TBytes> Snapshot() const {
    return {test::ReadBytes(DataPath), test::ReadBytes(IndexPath), test::ReadBytes(BlobPath)};
  }

  // Members are destroyed in reverse order: the three file objects go first, then Table, the
  // directory and the engine services. The file objects refer to Files and Table, so they must
  // stay declared after them.
  test::TFileEngine Files;
  test::TTempDir Dir;
  test::TTestTable Table;
  std::string DataPath, IndexPath, BlobPath;
  std::unique_ptr<TNORVEXDataFile> Data;
  std::unique_ptr<TNORVEXIndexFile> Index;
  std::unique_ptr<TNORVEXBlobFile> Blob;
};

TEST_F(HeaderRepairTest, AValidTableVerifiesCleanAndRepairClearsTheFreeRecordHead) {
  CreateStaff({Def("ByName", {2}, 22)});
  Patch(DataPath, [](TBytes& b) { Put(b, 25, 2, 4); });  // a valid free-slot head
  ASSERT_NO_THROW(Open(true));
  TReport verify = Repair(true);
  EXPECT_TRUE(verify.data && verify.index && verify.blob);
  EXPECT_EQ(verify.lines, TLines{});
  TReport repair = Repair(false);
  EXPECT_TRUE(repair.data && repair.index && repair.blob);
  EXPECT_EQ(repair.lines, TLines{});
  // The patched head 2 is a slot that exists, so neither mode logs it, yet repair sets it back to
  // 0.
  EXPECT_EQ(Data->Header().NextFreeRecord, 0);
  // A repair that finds no fault still marks header and definitions as changed, so that they are
  // written out again.
  EXPECT_TRUE(Data->HeaderIsDirty() && Data->FieldsAreDirty());
  EXPECT_TRUE(Index->HeaderIsDirty() && Index->IndexesAreDirty());
}

TEST_F(HeaderRepairTest, DoctoredFilesInBothModes) {
  // Each definition carries its own fault. ByDept has a gap between fields 3 and 5, and its size
  // 17 is right without the gap (12 + 5). "ByName" and "BYNAME  " differ just in case and trailing
  // blanks, which count as the same name. Bad points at field 9 of a table with five fields.
  CreateStaff({Def("ByDept", {3, 0, 5}, 17), Def("9Lives", {1}, 5), Def("", {2}, 22), Def("ByName", {2}, 22),
               Def("BYNAME  ", {2}, 22), Def("Bad", {9}, 5)});
  Patch(DataPath, [](TBytes& b) {
    // The number at byte 29 is one more than the slots in use: 4 stands for three slots where two
    // exist, and the 20 bytes added below are a quarter of an 80-byte slot. The BLOB file counts
    // the same way, so 5 stands for four blocks.
    Put(b, 29, 4, 4);         // three slots counted,
    b.resize(b.size() + 20);  // and the third half written
  });
  // Definitions lie 768 bytes apart after the 512-byte header, which puts the text index in slot
  // 31 at 512 + 31 * 768; its key size is at byte 61 of the definition.
  Patch(IndexPath, [](TBytes& b) { Put(b, 512 + 31 * 768 + 61, 60, 2); });  // text index key size
  Patch(BlobPath, [](TBytes& b) { Put(b, 29, 5, 4); });                     // four blocks counted
  // Shows that the checks refuse the damaged files, which is why the rest of the test opens them
  // without checks.
  EXPECT_NE(ErrorOf([&] { Open(true); }), 0);
  Close();

  Open(false);
  const std::vector<TBytes> before = Snapshot();
  TReport verify = Repair(true);
  EXPECT_FALSE(verify.data || verify.index || verify.blob);
  // Verifying names both indexes of a duplicate pair. For Bad the line gives size 0 and not the
  // stored 5, since no usable key field is left once field 9 is left out.
  EXPECT_EQ(verify.lines,
            (TLines{"Physical records not aligned on even record size boundaries",
                    "Physical record count not correct", "Invalid field number 0 in index ByDept",
                    "Invalid key field count of 3 for index ByDept", "Invalid index name for index 9Lives",
                    "Invalid index name for index ", "Duplicate index name for index ByName",
                    "Duplicate index name for index BYNAME  ", "Invalid field number 9 in index Bad",
                    "Invalid key size of 0 for index Bad", "Invalid key field count of 1 for index Bad",
                    "Invalid index definition for index Sys Text", "Physical BLOB block count not correct"}));
  EXPECT_EQ(Snapshot(), before);  // verifying changes no byte of the three files
  // The gap in ByDept is still there in memory too, so the repair below starts from the same
  // faults.
  EXPECT_EQ(Index->GetIndexDefinition(1).KeyFields[1], 0);

  TReport repair = Repair(false);
  EXPECT_FALSE(repair.data || repair.index || repair.blob);
  // There is one duplicate line fewer than when verifying: ByName is renamed first, and after that
  // "BYNAME  " no longer clashes with another name.
  EXPECT_EQ(repair.lines,
            (TLines{"Physical records not aligned on even record size boundaries, error fixed",
                    "Physical record count not correct, error fixed",
                    "Invalid field number 0 in index ByDept, error fixed and field removed from index",
                    "Invalid key field count of 3 for index ByDept, error fixed",
                    "Invalid index name for index 9Lives, error fixed",
                    "Invalid index name for index , error fixed",
                    "Duplicate index name for index ByName, error fixed",
                    "Invalid field number 9 in index Bad, error fixed and field removed from index",
                    "Invalid key size of 0 for index Bad, error fixed and index removed",
                    "Invalid key field count of 1 for index Bad, error fixed",
                    "Invalid index definition for index Sys Text, error fixed",
                    "Physical BLOB block count not correct, error fixed"}));
  // This is read before WriteRepairs, so the repair itself shortens the file, from 4532 to 4352 +
  // 160 = 4512 bytes. The definitions are written later.
  EXPECT_EQ(test::ReadBytes(DataPath).size(), kSlots + 2 * kRecordLength);  // the half slot is cut
  EXPECT_EQ(Index->GetIndexCount(), 5);                                     // "Bad" is gone
  const TLines names = {Index->GetIndexDefinition(1).IndexName, Index->GetIndexDefinition(2).IndexName,
                        Index->GetIndexDefinition(3).IndexName, Index->GetIndexDefinition(4).IndexName,
                        Index->GetIndexDefinition(5).IndexName};
  // A name that is empty or starts with a digit gets an underscore in front, and so does a
  // duplicate, unlike duplicate field names, which get a number at the end.
  EXPECT_EQ(names, (TLines{"ByDept", "_9Lives", "_", "_ByName", "BYNAME  "}));
  const TNORVEXIndexDefinition& byDept = Index->GetIndexDefinition(1);
  // The field after the gap moves up and the freed entry becomes 0, so the key is fields 3 and 5
  // without a hole.
  EXPECT_EQ(byDept.KeyFields[0], 3);
  EXPECT_EQ(byDept.KeyFields[1], 5);
  EXPECT_EQ(byDept.KeyFields[2], 0);
  EXPECT_EQ(Index->GetIndexDefinition(31).KeySize, 68);
  WriteRepairs();
  Close();

  ASSERT_NO_THROW(Open(true));
  TReport again = Repair(true);
  EXPECT_TRUE(again.data && again.index && again.blob);
  EXPECT_EQ(again.lines, TLines{});
  EXPECT_EQ(Data->GetIOBlocksUsed(), 2);
  EXPECT_EQ(Blob->GetIOBlocksUsed(), 2);
}

TEST_F(HeaderRepairTest, FieldFaults) {
  struct Case {
    // The text names the case in a failure message. The two lists hold the exact lines each mode
    // logs, in order, and checksAfterRepair says whether a checked open succeeds once the repair
    // is written.
    const char* what;
    std::function<void(TBytes&)> patch;
    TLines verify;
    TLines repair;
    bool checksAfterRepair;
  };
  // Faults can cause further lines, because offsets and record length are worked out again from
  // the fields. With no length for Dept the record shrinks to 72 bytes: the 160 bytes of records
  // then hold two whole slots and 16 bytes more, so alignment is reported but the count still
  // agrees. A type that is not known is the one case here that the checks still refuse after
  // repair.
  const Case cases[] = {
      {"a digit first",
       [](TBytes& b) { PutText(b, FieldAt(3, 2), "3Dept"); },
       {"Invalid field name (first character) for field 3Dept in table header"},
       {"Invalid field name (first character) for field 3Dept in table header, error fixed"},
       true},
      {"a blank name",
       [](TBytes& b) { PutText(b, FieldAt(2, 2), "   "); },
       {"Invalid field name (blank) for field # 2 in table header"},
       {"Invalid field name (blank) for field # 2 in table header, error fixed"},
       true},
      {"two names differing in case",
       [](TBytes& b) { PutText(b, FieldAt(3, 2), "NAME"); },
       {"Invalid field name (duplicate) for field Name in table header",
        "Invalid field name (duplicate) for field NAME in table header"},
       {"Invalid field name (duplicate) for field Name in table header, error fixed"},
       true},
      {"type 0",
       [](TBytes& b) { b[FieldAt(5, 164)] = 0; },
       {"Invalid field data type (Unknown) for field Hired in table header"},
       {"Invalid field data type (Unknown) for field Hired in table header, error cannot be fixed"},
       false},
      {"a length on a date",
       [](TBytes& b) { Put(b, FieldAt(5, 166), 7, 2); },
       {"Invalid field length for field Hired in table header"},
       {"Invalid field length for field Hired in table header, error fixed"},
       true},
      {"texts that are no values",
       [](TBytes& b) {
         // Byte 378 of a definition holds the default value as text and byte 176 the minimum.
         // Neither text can be read as its field's type, an integer and a date.
         PutText(b, FieldAt(1, 378), "abc");
         PutText(b, FieldAt(5, 176), "notadate");
       },
       {"Invalid default value for field ID in table header",
        "Invalid minimum value for field Hired in table header"},
       {"Invalid default value for field ID in table header, error fixed",
        "Invalid minimum value for field Hired in table header, error fixed"},
       true},
      {"decimals, offset and number",
       [](TBytes& b) {
         b[FieldAt(1, 168)] = 2;
         // Dept belongs at 52, right after Name (30 + 22), so 53 is one byte off; the fields
         // behind it keep right offsets and are not reported.
         Put(b, FieldAt(3, 172), 53, 2);
         Put(b, FieldAt(5, 0), 9, 2);
       },
       {"Invalid field decimals for field ID in table header",
        "Invalid field offset for field Dept in table header",
        "Invalid field number for field Hired in table header"},
       {"Invalid field decimals for field ID in table header, error fixed",
        "Invalid field offset for field Dept in table header, error fixed",
        "Invalid field number for field Hired in table header, error fixed"},
       true},
      {"a string without length",
       [](TBytes& b) { Put(b, FieldAt(3, 166), 0, 2); },
       {"Invalid field length for field Dept in table header (0)",
        "Invalid field offset for field Notes in table header", "Invalid field offset for field Hired in table header",
        "Invalid physical record length in table header",
        "Physical records not aligned on even record size boundaries"},
       {"Invalid field length for field Dept in table header (0), error cannot be fixed",
        "Invalid field offset for field Notes in table header, error fixed",
        "Invalid field offset for field Hired in table header, error fixed",
        "Invalid physical record length in table header, error fixed",
        "Physical records not aligned on even record size boundaries, error fixed"},
       true},
      {"a string too long",
       [](TBytes& b) { Put(b, FieldAt(5, 164), NORVEX_STRING, 1); Put(b, FieldAt(5, 166), 600, 2); },
       {"Invalid field length for field Hired in table header (600)", "Invalid physical record length in table header",
        "Physical records not aligned on even record size boundaries", "Physical record count not correct"},
       {"Invalid field length for field Hired in table header (600), error fixed",
        "Invalid physical record length in table header, error fixed",
        "Physical records not aligned on even record size boundaries, error fixed",
        "Physical record count not correct, error fixed"},
       true},
      {"counts of the header",
       [](TBytes& b) {
         // Notes is the table's single BLOB field, so 2 is one too many.
         Put(b, 49, 2, 2);  // BLOB fields
         Put(b, 25, 7, 4);  // free-slot head past the slots
       },
       {"Invalid next free record pointer", "Invalid BLOB field count in table header"},
       {"Invalid next free record pointer, error fixed",
        "Invalid BLOB field count in table header, error fixed"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from newly created files, so faults of one case do not add to the next.
    CreateStaff();
    Patch(DataPath, c.patch);
    Open(false);
    const std::vector<TBytes> before = Snapshot();
    TReport verify = Repair(true);
    EXPECT_FALSE(verify.data);
    // The faults lie in the data file alone, and the verdicts of the other two files must not
    // follow it.
    EXPECT_TRUE(verify.index && verify.blob);
    // Verify and repair run on the same open objects. The repair can log its full list just
    // because verifying left the faults in place.
    EXPECT_EQ(verify.lines, c.verify);
    EXPECT_EQ(Snapshot(), before);
    TReport repair = Repair(false);
    EXPECT_EQ(repair.lines, c.repair);
    WriteRepairs();
    Close();
    if (c.checksAfterRepair) {
      EXPECT_NO_THROW(Open(true));
    } else {
      EXPECT_EQ(ErrorOf([&] { Open(true); }), NORVEX_HEADERCORRUPT);
    }
    Close();
  }
}

// In the first part field 2 gives up Name for "9", so NAME in field 3 clashes with nothing and the
// digit is the one fault. The second part has two clashing pairs and checks how free names are
// found within the length a name may have.
TEST_F(HeaderRepairTest, RenamedFieldsKeepTheirNamesReadable) {
  CreateStaff();
  Patch(DataPath, [](TBytes& b) {
    PutText(b, FieldAt(3, 2), "NAME");
    PutText(b, FieldAt(4, 2), "Name_1");
    PutText(b, FieldAt(2, 2), "9");
  });
  Open(false);
  Repair(false);
  EXPECT_EQ(Data->GetFieldDefinitionByPos(2)->FieldName, "_9");
  WriteRepairs();
  Close();
  // Blank, digit-first and duplicate names all get names the check accepts.
  CreateStaff();
  Patch(DataPath, [](TBytes& b) {
    PutText(b, FieldAt(2, 2), std::string(60, 'N'));
    PutText(b, FieldAt(3, 2), std::string(60, 'n'));
    PutText(b, FieldAt(4, 2), "Name_1");
    PutText(b, FieldAt(5, 2), "name_1");
  });
  Open(false);
  Repair(false);
  // The earlier field of a pair is renamed and the later one keeps its name. The suffix must fit
  // within 60 characters, so the name is cut to 58 before "_1" is added.
  EXPECT_EQ(Data->GetFieldDefinitionByPos(2)->FieldName, std::string(58, 'N') + "_1");
  // "Name_1" is treated as a plain name: the suffix is added to it and the number in it is not
  // counted up.
  EXPECT_EQ(Data->GetFieldDefinitionByPos(4)->FieldName, "Name_1_1");
  EXPECT_EQ(Data->GetFieldDefinitionByPos(3)->FieldName, std::string(60, 'n'));
  WriteRepairs();
  Close();
  EXPECT_NO_THROW(Open(true));
}

TEST_F(HeaderRepairTest, ARecordLengthTooShortGatesRecordsUntilRepaired) {
  CreateStaff();
  const TBytes good = test::ReadBytes(DataPath);
  // More fields than a table may have are refused however the table is opened.
  Patch(DataPath, [](TBytes& b) { Put(b, 47, 1025, 2); });
  EXPECT_EQ(ErrorOf([&] { NewData()->OpenFile(); }), NORVEX_HEADERCORRUPT);
  // Turning the header checks off does not lift the limit on the field count, so a count of 1025
  // is refused here too.
  auto unchecked = NewData();
  unchecked->SetDoHeaderChecks(false);
  EXPECT_EQ(ErrorOf([&] { unchecked->OpenFile(); }), NORVEX_HEADERCORRUPT);
  // The object goes before the good bytes are put back, so that it no longer holds the file being
  // rewritten.
  unchecked.reset();
  test::WriteBytes(DataPath, good);

  // 72 bytes cannot hold the 78 that the fields need, so reading a record by this length would run
  // past its end.
  Patch(DataPath, [](TBytes& b) { Put(b, 45, kRecordLength - 8, 2); });
  EXPECT_EQ(ErrorOf([&] { Open(true); }), NORVEX_HEADERCORRUPT);
  Close();

  // Opening without checks succeeds, as a repair needs it to, but GetBuffer then refuses records
  // until the length is right.
  Open(false);
  TNORVEXBuffer* buffer = nullptr;
  EXPECT_EQ(ErrorOf([&] { Data->GetBuffer(nullptr, 0, 1, false, TNORVEXReadDirection::rdNone, buffer); }),
            NORVEX_HEADERCORRUPT);
  // One past the last slot asks for a new slot, and that is refused as well as an existing one.
  EXPECT_EQ(ErrorOf([&] {
              Data->GetBuffer(nullptr, 0, Data->GetIOBlocksUsed() + 1, false, TNORVEXReadDirection::rdNone,
                              buffer);
            }),
            NORVEX_HEADERCORRUPT);
  // There is no alignment line, although 160 is not a multiple of 72: the slots are measured by
  // the length the fields give, 80, and not by the stored one.
  EXPECT_EQ(Repair(true).lines, TLines{"Invalid physical record length in table header"});
  EXPECT_EQ(Repair(false).lines, TLines{"Invalid physical record length in table header, error fixed"});
  WriteRepairs();
  Close();

  Open(true);
  for (int32_t n = 1; n <= 2; ++n) {
    // Slot 2 is found again at 80 bytes after slot 1, so repairing the length left the records
    // where they were.
    ASSERT_TRUE(Data->GetBuffer(nullptr, 0, n, false, TNORVEXReadDirection::rdNone, buffer));
    EXPECT_EQ(static_cast<TNORVEXRecord*>(buffer)->GetID(), n);
    EXPECT_EQ(buffer->Buffer()[26], 10 * n);
    Data->PutBuffer(buffer);
  }
}

TEST_F(HeaderRepairTest, PagePointersAndThePrimaryIndex) {
  CreateStaff({Def("ByName", {2}, 22)});
  Patch(IndexPath, [](TBytes& b) {
    // No page was ever built in this file, so a page number other than 0 points at nothing.
    Put(b, 25, 3, 4);               // free page head, no pages
    // Root pointers start at byte 34 with 4 bytes for each of 32 slots, so slot 1 is at 38. The
    // data roots follow at 34 + 128 = 162, and slot 31 lies 31 * 4 = 124 bytes further.
    Put(b, 34 + 4, 7, 4);           // root of slot 1
    Put(b, 162 + 124, -1, 4);       // data root of slot 31
    // Slot 0's definition starts at 512 and its key fields at byte 259 of it; a 0 in the first
    // entry leaves the primary index without a key.
    Put(b, 512 + 259, 0, 2);        // the primary index without a key field
    Put(b, 512 + 768 + 61, 26, 2);  // a stored key size that disagrees
  });
  Open(false);
  const TLines verify = {"Invalid free index page pointer",
                         "Invalid primary index definition",
                         "Invalid key size of 0 for index ",
                         "Invalid key field count of 1 for index ",
                         "Invalid key size of 26 for index ByName",
                         "Invalid root page pointer for index ByName",
                         "Invalid data root page pointer for index Sys Text"};
  EXPECT_EQ(Repair(true).lines, verify);
  // Calls the index file directly, since the verdict and lines of this file are what matters here.
  test::TTestCursor cursor;
  EXPECT_FALSE(Index->RepairHeader(&cursor, false));
  // Repair puts the automatic primary index in place of the broken one at once, so the two lines
  // on its key size and field count that verifying logs do not appear.
  EXPECT_EQ(cursor.Log,
            (TLines{"Invalid free index page pointer", "Invalid primary index definition, error fixed",
                    "Invalid key size of 26 for index ByName, error fixed",
                    "Invalid root page pointer for index ByName",
                    "Invalid data root page pointer for index Sys Text"}));
  EXPECT_TRUE(Index->GetAutoPrimaryIndex());
  EXPECT_EQ(Index->GetIndexDefinition(1).KeySize, 22);
  EXPECT_EQ(Index->Header().NextFreePage, 3);  // pointers are only reported
  // The page pointers are still wrong after the repair, so the check must go on refusing the file.
  EXPECT_EQ(ErrorOf([&] { Index->CheckHeader(); }), NORVEX_HEADERCORRUPT);
}

TEST_F(HeaderRepairTest, TheIndexCheckRefusesEachFault) {
  struct Case {
    const char* what;
    std::vector<TNORVEXIndexDefinition> secondaries;
    // Changes the text index definition after the files are made; empty when a case needs no such
    // change.
    std::function<void(TNORVEXIndexDefinition&)> text;
    uint16_t code;
  };
  // A non-unique key also carries the record ID, 4 bytes more: 22 + 4 = 26. The cases below show
  // that 26 is wrong for a unique index and 22 for a non-unique one.
  TNORVEXIndexDefinition nonUnique = Def("ByName", {2}, 26);
  nonUnique.KeyUnique = false;
  // Sixteen times field 2 gives 16 * 22 = 352, so the stored size agrees with the fields and the
  // length alone is at fault for a 1024-byte page.
  const std::vector<int16_t> sixteenNames(16, 2);
  TNORVEXIndexDefinition overCounted = Def("ByName", {2}, 22);
  overCounted.KeyFieldCount = 2;
  // Each case after the first differs from a valid file in one point, so a refusal can be traced
  // to it. In the valid ByID key the ID field takes 5 of the 27 bytes and the entries -1 and -2
  // the other 22.
  const Case cases[] = {
      {"a valid file", {nonUnique, Def("ByID", {1, -1, -2}, 27)}, nullptr, 0},
      {"a BLOB key field", {Def("ByNotes", {4}, 9)}, nullptr, NORVEX_HEADERCORRUPT},
      {"a key too long for the page", {Def("Long", sixteenNames, 352)}, nullptr, NORVEX_HEADERCORRUPT},
      {"a digit first", {Def("1st", {2}, 22)}, nullptr, NORVEX_HEADERCORRUPT},
      {"no key field count", {Def("ByName", {}, 0)}, nullptr, NORVEX_HEADERCORRUPT},
      // The pages and the keys built for them take the stored key size and walk the stored count of fields.
      {"a unique key size its fields do not give", {Def("ByName", {2}, 26)}, nullptr, NORVEX_HEADERCORRUPT},
      {"a key size without the record ID of a non-unique index",
       {[] {
         TNORVEXIndexDefinition d = Def("ByName", {2}, 22);
         d.KeyUnique = false;
         return d;
       }()},
       nullptr,
       NORVEX_HEADERCORRUPT},
      {"more key fields counted than given", {overCounted}, nullptr, NORVEX_HEADERCORRUPT},
      {"more text index fields counted than given",
       {},
       [](TNORVEXIndexDefinition& d) { d.KeyFieldCount = 3; },
       NORVEX_HEADERCORRUPT},
      {"a date in the text index",
       {},
       [](TNORVEXIndexDefinition& d) { d.KeyFields[2] = 5; },
       NORVEX_HEADERCORRUPT},
      {"key statistics in the text index",
       {},
       [](TNORVEXIndexDefinition& d) { d.NoKeyStatistics = false; },
       NORVEX_HEADERCORRUPT},
      {"another name for the text index",
       {},
       [](TNORVEXIndexDefinition& d) { d.IndexName = "Words"; },
       NORVEX_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateStaff(c.secondaries);
    if (c.text) {
      // This object lives just inside the block and is gone before Open reads the file. It changes
      // a copy of the definition and sets it back without a check, so the fault reaches the file.
      auto index = NewIndex();
      index->OpenFile();
      TNORVEXIndexDefinition d = index->GetIndexDefinition(NORVEX_TEXT_INDEX_SLOT);
      c.text(d);
      index->SetIndexDefinition(NORVEX_TEXT_INDEX_SLOT, d);
      index->WriteIndexes(false);
    }
    // ErrorOf gives 0 when nothing is raised, which is how the valid case passes through the same
    // line.
    EXPECT_EQ(ErrorOf([&] { Open(true); }), c.code);
    Close();
  }
}

TEST_F(HeaderRepairTest, TextIndexFieldsMustBeText) {
  CreateStaff();
  auto index = NewIndex();
  index->OpenFile();
  // Field 5 is the date Hired, placed between the two text fields so that its removal must also
  // close the gap.
  index->SetIndexDefinition(NORVEX_TEXT_INDEX_SLOT, test::TextIndexDefinition({2, 5, 4}));
  index->WriteIndexes(false);
  index.reset();
  EXPECT_EQ(ErrorOf([&] { Open(true); }), NORVEX_HEADERCORRUPT);
  Close();
  Open(false);
  EXPECT_EQ(Repair(true).lines, (TLines{"Invalid field type DATE in index Sys Text",
                                        "Invalid key field count of 3 for index Sys Text"}));
  EXPECT_EQ(Repair(false).lines,
            (TLines{"Invalid field type DATE in index Sys Text, error fixed and field removed from index",
                    "Invalid key field count of 3 for index Sys Text, error fixed"}));
  const TNORVEXIndexDefinition& text = Index->GetIndexDefinition(NORVEX_TEXT_INDEX_SLOT);
  // Notes moves up into the freed entry and the count drops from 3 to 2; leaving the count at 3
  // would make the check refuse the file again.
  EXPECT_EQ(text.KeyFields[1], 4);
  EXPECT_EQ(text.KeyFieldCount, 2);
  WriteRepairs();
  Close();
  EXPECT_NO_THROW(Open(true));
}

TEST_F(HeaderRepairTest, AnUnknownLocaleIsItsOwnError) {
  CreateStaff();
  // Byte 189 holds the table's locale. The wrong value is reported under its own code and not as a
  // corrupt header, so the two cases can be told apart.
  Patch(DataPath, [](TBytes& b) { Put(b, 189, 0x7FFF, 4); });
  EXPECT_EQ(ErrorOf([&] { Open(true); }), NORVEX_CANNOTLOADLDDRV);
}

}  // namespace
}  // namespace norvex
