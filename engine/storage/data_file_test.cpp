#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/table_services_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;

// The clock every test's header writes read: 2025-12-09 12:00.
constexpr double kNow = 46000.5;

// Little-endian bytes put by hand, independent of the code under test.
void Put(TBytes& b, size_t pos, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[pos + i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutText(TBytes& b, size_t pos, const std::string& text) {
  b[pos] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(pos) + 1);
}

bool Contains(const TBytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A small table: ID integer, Name string(20), Notes memo.
std::vector<TNORVEXFieldDefinition> StaffFields() {
  std::vector<TNORVEXFieldDefinition> f(3);
  f[0].FieldNum = 1;
  f[0].FieldName = "ID";
  f[0].DataType = NORVEX_INTEGER;
  f[0].DataSize = 4;
  f[0].Offset = 25;
  f[1].FieldNum = 2;
  f[1].FieldName = "Name";
  f[1].Description = "Full name";
  f[1].DataType = NORVEX_STRING;
  f[1].Length = 20;
  f[1].DataSize = 21;
  f[1].Offset = 30;
  f[1].Required = true;
  f[1].Default = "N/A";
  f[1].FieldOrigin = "not stored";  // result-set members never reach the file
  f[1].FieldPos = 7;
  f[2].FieldNum = 3;
  f[2].FieldName = "Notes";
  f[2].DataType = NORVEX_BLOB;
  f[2].SubType = NORVEX_SUBTYPE_MEMO;
  f[2].DataSize = 8;
  f[2].Offset = 52;
  f[2].Compression = 6;
  f[2].Hidden = true;
  return f;
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.Engine.Initialize("norvex.lck");  // limits and lock layout
    Path = Dir / "staff.dat";
  }

  std::unique_ptr<TNORVEXDataFile> NewFile() {
    auto file = std::make_unique<TNORVEXDataFile>(Files.Services, &Table);
    file->SetFileName(Path);
    file->SetClock([] { return kNow; });
    file->SetDigestVerifier([this](const TMD5Digest& digest) {
      if (!MatchesTablePasswordDigest(Table.Engine, Password, digest))
        Table.Engine.RaiseError(NORVEX_NOTSUFFTABLERIGHTS);
      TMD5Digest key = MD5String(Password);
      Table.SetKey(std::string(reinterpret_cast<const char*>(key.v), 16));
    });
    return file;
  }

  // Creates the staff table as the table manager does.
  std::unique_ptr<TNORVEXDataFile> CreateStaff(bool encrypted = false) {
    auto file = NewFile();
    file->CreateFile();
    TMD5Digest digest{};
    if (encrypted) {
      digest = TablePasswordDigest(Table.Engine, Password);
      TMD5Digest key = MD5String(Password);
      Table.SetKey(std::string(reinterpret_cast<const char*>(key.v), 16));
    }
    file->UpdateHeader(0, 1, 2, encrypted, digest, "Staff list", 4096, 512, 0);
    std::vector<TNORVEXFieldDefinition> fields = StaffFields();
    file->AddFields(3, fields.data());
    file->WriteHeader(true);
    file->WriteFields();
    file->InitializeBuffers();
    return file;
  }

  // Appends a record at the slot the file names, as the cursor does.
  int32_t Append(TNORVEXDataFile& file, int32_t id, const std::string& name) {
    int32_t number = file.GetNextFreeRecordNumber();
    TNORVEXBuffer* buffer = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, 0, number, false, TNORVEXReadDirection::rdNone, buffer));
    auto* record = static_cast<TNORVEXRecord*>(buffer);
    if (number != file.GetIOBlocksUsed() || record->GetStatus() == NORVEX_RECORD_DELETED)
      file.SetNextFreeRecordNumber(record->GetNextFreeNumber());
    record->SetStatus(NORVEX_RECORD_ACTIVE);
    record->SetNextFreeNumber(0);
    record->SetID(file.GetNextRecordID());
    uint8_t* r = record->Buffer();
    r[25] = 1;
    Put32(r + 26, id);
    r[30] = 1;
    std::memset(r + 31, 0, 21);
    std::memcpy(r + 31, name.data(), name.size());
    record->SetIsDirty(true);
    file.PutBuffer(record);
    file.IncRecordCount();
    return number;
  }

  // Deletes the record in a slot: it heads the free chain.
  void Delete(TNORVEXDataFile& file, int32_t number) {
    TNORVEXBuffer* buffer = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, number, false, TNORVEXReadDirection::rdNone, buffer));
    auto* record = static_cast<TNORVEXRecord*>(buffer);
    record->SetStatus(NORVEX_RECORD_DELETED);
    record->SetNextFreeNumber(file.Header().NextFreeRecord);
    file.SetNextFreeRecordNumber(number);
    file.PutBuffer(record);
    file.DecRecordCount();
  }

  TNORVEXRecord* Get(TNORVEXDataFile& file, int32_t number) {
    TNORVEXBuffer* buffer = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, 0, number, false, TNORVEXReadDirection::rdNone, buffer));
    return static_cast<TNORVEXRecord*>(buffer);
  }

  static void Put32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }

  static constexpr size_t kSlots = 512 + 3 * 768;  // where slot 1 starts
  static constexpr size_t kRecordLength = 64;       // 25 + 5 + 22 + 9 = 61, rounded up

  test::TFileEngine Files;
  test::TTempDir Dir;
  test::TTestTable Table;
  std::string Path;
  std::string Password = "Secret";
};

TEST_F(DataFileTest, HeaderAndDefinitionsMatchTheFileFormat) {
  CreateStaff().reset();

  TBytes expected(512 + 3 * 768, 0);
  // Header.
  Put(expected, 0, 1, 4);  // UpdateStamp after the first (forced) write
  expected[8] = 6;
  std::copy(std::begin(NORVEX_DEFAULT_SIGNATURE_DIGEST.v), std::end(NORVEX_DEFAULT_SIGNATURE_DIGEST.v),
            expected.begin() + 9);
  Put(expected, 29, 1, 4);     // NextEndingRecord
  Put(expected, 45, 64, 2);    // RecordLength
  Put(expected, 47, 3, 2);     // FieldCount
  Put(expected, 49, 1, 2);     // BlobFieldCount
  Put(expected, 51, 512, 4);   // BlobBlockSize
  Put(expected, 59, 4096, 4);  // IndexPageSize
  const uint8_t lastUpdated[8] = {0x00, 0x00, 0x00, 0x00, 0x53, 0xC3, 0x23, 0xC1};  // 46000.5 - 693594
  std::copy(std::begin(lastUpdated), std::end(lastUpdated), expected.begin() + 63);
  PutText(expected, 71, "Staff list");
  Put(expected, 193, 1, 2);  // UserMajorVersion
  Put(expected, 195, 2, 2);  // UserMinorVersion
  expected[197] = 1;         // IsDirty as it stood when written
  // Field 1: ID integer.
  size_t d = 512;
  Put(expected, d + 0, 1, 2);
  PutText(expected, d + 2, "ID");
  expected[d + 164] = 6;
  Put(expected, d + 169, 4, 2);
  Put(expected, d + 172, 25, 2);
  // Field 2: Name string(20), required, default "N/A".
  d += 768;
  Put(expected, d + 0, 2, 2);
  PutText(expected, d + 2, "Name");
  PutText(expected, d + 63, "Full name");
  expected[d + 164] = 1;
  Put(expected, d + 166, 20, 2);
  Put(expected, d + 169, 21, 2);
  Put(expected, d + 172, 30, 2);
  expected[d + 174] = 1;
  PutText(expected, d + 378, "N/A");
  // Field 3: Notes memo, compressed at level 6, hidden.
  d += 768;
  Put(expected, d + 0, 3, 2);
  PutText(expected, d + 2, "Notes");
  expected[d + 164] = 3;
  expected[d + 165] = 22;
  Put(expected, d + 169, 8, 2);
  Put(expected, d + 172, 52, 2);
  expected[d + 479] = 6;
  expected[d + 485] = 1;

  TBytes actual = test::ReadBytes(Path);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << "byte " << i;
}

TEST_F(DataFileTest, OpenReadsHeaderAndDefinitionsBack) {
  CreateStaff().reset();
  auto file = NewFile();
  file->OpenFile();
  EXPECT_FALSE(file->HeaderIsDirty());  // cleared on read although written as 1
  EXPECT_EQ(file->GetLastUpdateStamp(), 1);
  EXPECT_DOUBLE_EQ(file->GetLastUpdated(), kNow);
  EXPECT_EQ(file->GetDescription(), "Staff list");
  EXPECT_EQ(file->GetIOBlockSize(), 64);
  EXPECT_EQ(file->GetHeaderSize(), 512 + 3 * 768);
  EXPECT_EQ(file->GetBlobFieldCount(), 1);
  TNORVEXFieldDefinition* name = file->GetFieldDefinitionByName("nAME");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->FieldPos, 2);
  EXPECT_EQ(name->Default, "N/A");
  EXPECT_EQ(name->FieldOrigin, "");
  EXPECT_TRUE(file->GetFieldDefinitionByPos(3)->Hidden);
  EXPECT_EQ(file->GetFieldDefinitionByNumber(3)->Compression, 6);
  EXPECT_EQ(file->GetFieldDefinitionByNumber(4), nullptr);

  // The pseudo-fields.
  TNORVEXFieldDefinition* id = file->GetFieldDefinitionByName("recordid");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(static_cast<int16_t>(id->FieldNum), -1);
  EXPECT_EQ(id->Offset, 5);
  EXPECT_EQ(file->GetFieldDefinitionByNumber(-2)->DataSize, 16);
  // A pseudo-field is found by either form of its number, and so by its own definition's FieldNum.
  TNORVEXFieldDefinition* hash = file->GetFieldDefinitionByName("RecordHash");
  struct Case {
    int32_t number;
    TNORVEXFieldDefinition* found;
  };
  const Case cases[] = {
      {-1, id},      {65535, id},      {id->FieldNum, id}, {-2, hash}, {65534, hash}, {hash->FieldNum, hash},
      {-3, nullptr}, {65533, nullptr}, {0, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(file->GetFieldDefinitionByNumber(c.number), c.found) << c.number;
  EXPECT_EQ(file->GetFieldNumber("RECORDHASH"), -2);
  EXPECT_EQ(file->GetFieldNumber("Notes"), 3);
  EXPECT_EQ(file->GetFieldNumber("Salary"), 0);
  EXPECT_EQ(file->GetFieldDefinitionByName("Salary"), nullptr);
}

TEST_F(DataFileTest, DefinitionUpdatesKeepTheRecordLayout) {
  {
    auto file = CreateStaff();
    TNORVEXFieldDefinition change = *file->GetFieldDefinitionByPos(2);
    change.FieldName = "FullName";
    change.Default = "";
    change.Required = false;
    change.DataSize = 99;  // not taken: the layout stays
    change.Offset = 99;
    file->UpdateFieldDefinitionByPos(2, change);
    EXPECT_TRUE(file->FieldsAreDirty());
    EXPECT_TRUE(file->WriteFields());
  }
  auto file = NewFile();
  file->OpenFile();
  TNORVEXFieldDefinition* field = file->GetFieldDefinitionByName("FULLNAME");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->DataSize, 21);
  EXPECT_EQ(field->Offset, 30);
  EXPECT_FALSE(field->Required);
  EXPECT_EQ(field->Default, "");
}

TEST_F(DataFileTest, ATableWithoutFieldsOpens) {
  {
    auto file = NewFile();
    file->CreateFile();
    file->UpdateHeader(0, 1, 0, false, TMD5Digest{}, "", 4096, 512, 0);
    file->AddFields(0, nullptr);
    file->WriteHeader(true);
    file->WriteFields();
  }
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->GetFieldCount(), 0);
  EXPECT_EQ(file->GetIOBlockSize(), 32);
  EXPECT_EQ(file->GetHeaderSize(), 512);
}

TEST_F(DataFileTest, HeaderIsWrittenOnlyWhenDirtyOrForced) {
  auto file = CreateStaff();
  EXPECT_FALSE(file->WriteHeader(false));
  EXPECT_EQ(file->GetLastUpdateStamp(), 1);
  file->SetRecordCount(0);  // no change: stays clean
  EXPECT_FALSE(file->WriteHeader(false));
  file->SetLastAutoIncID(5);
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(file->GetLastUpdateStamp(), 2);
  EXPECT_TRUE(file->WriteHeader(true));
  EXPECT_EQ(file->GetLastUpdateStamp(), 3);
  TBytes bytes = test::ReadBytes(Path);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[197], 0);  // a forced write of a clean header stores IsDirty as 0
  EXPECT_FALSE(file->WriteFields());  // definitions unchanged
}

TEST_F(DataFileTest, RecordIDsAndSignaturesWrapToOne) {
  auto file = CreateStaff();
  file->SetLastRecordID(2147483646);
  EXPECT_EQ(file->GetNextRecordID(), 2147483647);
  EXPECT_EQ(file->GetNextRecordID(), 1);
  EXPECT_EQ(file->GetLastRecordID(), 1);
  EXPECT_TRUE(file->HeaderIsDirty());
  file->SetLastBlobSignature(2147483647);
  EXPECT_EQ(file->GetNextBlobSignature(), 1);
  file->WriteHeader(false);
  TBytes bytes = test::ReadBytes(Path);
  EXPECT_EQ(TBytes(bytes.begin() + 33, bytes.begin() + 37), (TBytes{1, 0, 0, 0}));
  EXPECT_EQ(TBytes(bytes.begin() + 55, bytes.begin() + 59), (TBytes{1, 0, 0, 0}));
}

TEST_F(DataFileTest, SlotsAndTheFreeChain) {
  auto file = CreateStaff();
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 1);
  EXPECT_EQ(Append(*file, 10, "Ann"), 1);
  EXPECT_EQ(Append(*file, 20, "Bob"), 2);
  EXPECT_EQ(Append(*file, 30, "Cy"), 3);
  Delete(*file, 2);
  Delete(*file, 1);  // chain: 1 -> 2 -> end
  file->FlushBuffers();
  file->WriteHeader(false);

  TBytes bytes = test::ReadBytes(Path);
  ASSERT_EQ(bytes.size(), kSlots + 3 * kRecordLength);
  EXPECT_EQ(bytes[25], 1);  // NextFreeRecord
  EXPECT_EQ(bytes[29], 4);  // NextEndingRecord
  EXPECT_EQ(bytes[41], 1);  // RecordCount
  auto slot = [&](int n) { return bytes.begin() + static_cast<long>(kSlots + (n - 1) * kRecordLength); };
  EXPECT_EQ(TBytes(slot(1), slot(1) + 9), (TBytes{1, 2, 0, 0, 0, 1, 0, 0, 0}));  // free, next 2, ID 1
  EXPECT_EQ(TBytes(slot(2), slot(2) + 9), (TBytes{1, 0, 0, 0, 0, 2, 0, 0, 0}));  // free, end of chain
  EXPECT_EQ(TBytes(slot(3), slot(3) + 9), (TBytes{0, 0, 0, 0, 0, 3, 0, 0, 0}));  // record, ID 3
  EXPECT_EQ(TBytes(slot(3) + 25, slot(3) + 34), (TBytes{1, 30, 0, 0, 0, 1, 'C', 'y', 0}));

  // Reopened, appends take the chain in order, then the end of the file.
  file.reset();
  file = NewFile();
  file->OpenFile();
  EXPECT_EQ(Get(*file, 3)->GetNextFreeNumber(), 0);  // a record is on no chain
  file->PutBuffer(Get(*file, 3));
  file->PutBuffer(Get(*file, 3));
  EXPECT_EQ(Append(*file, 40, "Di"), 1);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 2);
  EXPECT_EQ(Append(*file, 50, "Ed"), 2);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 4);
  EXPECT_EQ(Append(*file, 60, "Flo"), 4);
  EXPECT_EQ(file->GetIOBlocksUsed(), 4);
  file->FlushBuffers();
  TNORVEXRecord* r = Get(*file, 2);
  EXPECT_EQ(r->GetID(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->Buffer() + 31)), "Ed");
  // The original number rides in the same bytes without making the buffer dirty.
  r->SetOriginalNumber(2);
  EXPECT_EQ(r->GetOriginalNumber(), 2);
  EXPECT_FALSE(r->IsDirty());
  file->PutBuffer(r);
}

TEST_F(DataFileTest, SlotNumbersFromTheFileAreChecked) {
  auto file = CreateStaff();
  Append(*file, 10, "Ann");
  Delete(*file, 1);
  TNORVEXRecord* r = Get(*file, 1);
  r->SetNextFreeNumber(2);  // beyond the one slot in use
  EXPECT_EQ(ErrorOf([&] { r->GetNextFreeNumber(); }), NORVEX_FILECORRUPT);
  r->SetNextFreeNumber(-1);
  EXPECT_EQ(ErrorOf([&] { r->GetNextFreeNumber(); }), NORVEX_FILECORRUPT);
  file->PutBuffer(r);
  file->SetNextFreeRecordNumber(5);
  EXPECT_EQ(ErrorOf([&] { file->GetNextFreeRecordNumber(); }), NORVEX_FILECORRUPT);
  const auto& error = Table.Engine.Errors().LastError();
  EXPECT_EQ(error.FLastErrorTableName, "table");
  EXPECT_EQ(error.FLastErrorDatabaseName, "database");
}

TEST_F(DataFileTest, TableFullAtTheRecordLimit) {
  Table.Engine.FMaximumNumRecords = 2;
  auto file = CreateStaff();
  Append(*file, 1, "a");
  Append(*file, 2, "b");
  TNORVEXBuffer* buffer = nullptr;
  EXPECT_EQ(ErrorOf([&] { file->GetBuffer(nullptr, 0, 3, false, TNORVEXReadDirection::rdNone, buffer); }),
            NORVEX_TABLEFULL);
  EXPECT_EQ(file->GetIOBlocksUsed(), 2);
}

TEST_F(DataFileTest, AddFieldsLimits) {
  auto file = NewFile();
  file->CreateFile();
  file->AddFields(0, nullptr);
  EXPECT_EQ(file->Header().RecordLength, 32);  // the record header alone

  std::vector<TNORVEXFieldDefinition> blobs(257);
  for (auto& f : blobs) {
    f.DataType = NORVEX_BLOB;
    f.DataSize = 8;
  }
  file->AddFields(256, blobs.data());
  EXPECT_EQ(file->GetBlobFieldCount(), 256);
  EXPECT_EQ(ErrorOf([&] { file->AddFields(257, blobs.data()); }), NORVEX_BLOBLIMIT);

  std::vector<TNORVEXFieldDefinition> wide(1);
  wide[0].DataType = NORVEX_BYTES;
  wide[0].DataSize = 65502;  // running length 65528
  file->AddFields(1, wide.data());
  EXPECT_EQ(file->Header().RecordLength, 65528);
  wide[0].DataSize = 65503;  // 65529 rounds to 65536
  EXPECT_EQ(ErrorOf([&] { file->AddFields(1, wide.data()); }), NORVEX_RECTOOBIG);
  EXPECT_EQ(file->Header().RecordLength, 65528);  // a refused set leaves the last one
}

TEST_F(DataFileTest, OpenRefusesHeadersItCannotUse) {
  CreateStaff().reset();
  const TBytes good = test::ReadBytes(Path);
  struct Case {
    const char* what;
    size_t pos;
    std::vector<uint8_t> bytes;
    uint16_t code;
  };
  const Case cases[] = {
      {"version 5", 8, {5}, NORVEX_OLDVERSION},
      {"version 7", 8, {7}, NORVEX_BADSIGNATURE},
      {"unknown signature", 9, {0x12, 0x34}, NORVEX_BADSIGNATURE},
      {"1025 fields", 47, {0x01, 0x04}, NORVEX_HEADERCORRUPT},
      {"record length not a multiple of 8", 45, {60, 0}, NORVEX_HEADERCORRUPT},
      {"record length below 32", 45, {24, 0}, NORVEX_HEADERCORRUPT},
      {"more BLOB fields than fields", 49, {4, 0}, NORVEX_HEADERCORRUPT},
      {"no slot count", 29, {0, 0, 0, 0}, NORVEX_HEADERCORRUPT},
      {"field past the slot", 512 + 768 + 172, {60, 0}, NORVEX_HEADERCORRUPT},
      {"field over the record header", 512 + 172, {20, 0}, NORVEX_HEADERCORRUPT},
      {"a valid file", 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.pos));
    test::WriteBytes(Path, bytes);
    auto file = NewFile();
    EXPECT_EQ(ErrorOf([&] { file->OpenFile(); }), c.code);
  }
}

TEST_F(DataFileTest, TheBuiltInSignatureOpensUnderAnotherSignature) {
  CreateStaff().reset();
  Table.Engine.SetSignature("OTHERSIGN1");
  auto file = NewFile();
  EXPECT_NO_THROW(file->OpenFile());
  file.reset();
  // A file made under the other signature opens too; an unrelated digest does not.
  CreateStaff().reset();
  TBytes bytes = test::ReadBytes(Path);
  TMD5Digest other = MD5String("OTHERSIGN1");
  EXPECT_TRUE(std::equal(other.v, other.v + 16, bytes.begin() + 9));
  Table.Engine.SetSignature("THIRDSIGN1");
  file = NewFile();
  EXPECT_EQ(ErrorOf([&] { file->OpenFile(); }), NORVEX_BADSIGNATURE);
}

TEST_F(DataFileTest, EncryptedTable) {
  {
    auto file = CreateStaff(true);
    Append(*file, 10, "PLAINTEXTNAME");
    Append(*file, 20, "PLAINTEXTNAME");
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  const TBytes bytes = test::ReadBytes(Path);

  // The header stays readable without the password.
  TNORVEXDataHeader header;
  ReadDataHeader(bytes.data(), header);
  EXPECT_TRUE(header.Encrypted);
  EXPECT_EQ(header.Description, "Staff list");
  EXPECT_EQ(header.FieldCount, 3);
  EXPECT_EQ(header.RecordCount, 2);
  EXPECT_TRUE(MatchesTablePasswordDigest(Table.Engine, "Secret", header.Digest));
  // Definitions and slots do not show their text.
  const TBytes rest(bytes.begin() + 512, bytes.end());
  EXPECT_FALSE(Contains(rest, "Name"));
  EXPECT_FALSE(Contains(rest, "Full name"));
  EXPECT_FALSE(Contains(rest, "PLAINTEXT"));
  // The cipher units: the definitions as one chain, each slot as one.
  TMD5Digest key = MD5String("Secret");
  void* state = nullptr;
  int32_t size = 0;
  Table.Engine.CryptoInit(key.v, 16, state, size);
  TBytes definitions(bytes.begin() + 512, bytes.begin() + kSlots);
  Table.Engine.Decrypt(state, definitions.data(), static_cast<int32_t>(definitions.size()));
  TBytes slot2(bytes.begin() + kSlots + kRecordLength, bytes.begin() + kSlots + 2 * kRecordLength);
  Table.Engine.Decrypt(state, slot2.data(), static_cast<int32_t>(slot2.size()));
  DeAllocMem(state);
  EXPECT_EQ(definitions[768 + 2], 4);
  EXPECT_EQ(std::string(definitions.begin() + 768 + 3, definitions.begin() + 768 + 7), "Name");
  EXPECT_EQ(slot2[5], 2);  // ID 2
  EXPECT_EQ(std::string(slot2.begin() + 31, slot2.begin() + 44), "PLAINTEXTNAME");

  // Read back with the right password, both slots in one read-ahead: each is deciphered by itself.
  Table.SetKey("");
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->FieldName, "Name");
  test::TTestCursor cursor;
  cursor.ReadAheadRecords = 8;
  TNORVEXBuffer* buffer = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor, 0, 1, true, TNORVEXReadDirection::rdForward, buffer));
  file->PutBuffer(buffer);
  EXPECT_EQ(file->Reads(), 1);
  for (int32_t n = 1; n <= 2; ++n) {
    TNORVEXRecord* r = Get(*file, n);
    EXPECT_EQ(r->GetID(), n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->Buffer() + 31)), "PLAINTEXTNAME");
    file->PutBuffer(r);
  }
  EXPECT_EQ(file->Reads(), 1);
  file.reset();

  // A wrong password is refused, and without a check the table does not open at all.
  Password = "secret";
  file = NewFile();
  EXPECT_EQ(ErrorOf([&] { file->OpenFile(); }), NORVEX_NOTSUFFTABLERIGHTS);
  file = NewFile();
  file->SetDigestVerifier(nullptr);
  EXPECT_EQ(ErrorOf([&] { file->OpenFile(); }), NORVEX_NOTSUFFTABLERIGHTS);

  // Forced past the check with a wrong key, the slots read as noise.
  file = NewFile();
  file->SetDigestVerifier([this](const TMD5Digest&) {
    TMD5Digest wrong = MD5String("secret");
    Table.SetKey(std::string(reinterpret_cast<const char*>(wrong.v), 16));
  });
  try {
    file->OpenFile();  // the definitions decipher to noise, which the checks may refuse
    TNORVEXRecord* noise = Get(*file, 2);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(noise->Buffer() + 31), 13), "PLAINTEXTNAME");
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_HEADERCORRUPT);
  }
}

TEST_F(DataFileTest, ClearHeaderEmptiesTheTable) {
  auto file = CreateStaff();
  Append(*file, 1, "a");
  Append(*file, 2, "b");
  file->FlushBuffers();
  file->FreeBuffers();
  file->ClearHeader();
  file->WriteHeader(false);
  EXPECT_EQ(file->GetIOBlocksUsed(), 0);
  EXPECT_EQ(file->GetRecordCount(), 0);
  EXPECT_EQ(file->GetLastRecordID(), 0);
  EXPECT_EQ(file->GetLastUpdateStamp(), 1);  // reset to 0, then written
  EXPECT_EQ(file->GetFieldCount(), 3);
  EXPECT_EQ(test::ReadBytes(Path).size(), kSlots);
  EXPECT_TRUE(Table.WrittenTo);
}

// A miss reads the missed slot's aligned group of about 4 KiB (64 slots of 64 bytes), or of 32 KiB while the
// cache holds every slot, never more than the read-ahead allowance (a quarter of the cache), and none while
// the cache holds less than a quarter of the slots, in the same read: the slots that were not cached come along
// clean and free, a cached one keeps what it holds, and the group ends with the slots in use.
TEST_F(DataFileTest, AMissCachesItsAlignedGroup) {
  struct TCase {
    const char* Name;
    bool Encrypted;
    uint32_t CacheBytes;
    int32_t Slot, GroupFirst, GroupLast;
    bool AppendFirst;  // slot 151 appended, cached and changed before the miss
    bool Private = false;  // a work table of the session's own
  };
  const TCase cases[] = {
      {"plain", false, 32768, 70, 1, 128, false},
      {"enciphered slot by slot", true, 32768, 70, 1, 128, false},
      {"the group ends with the slots in use", false, 32768, 140, 129, 150, false},
      {"an appended slot of the group stays as cached", false, 32768, 140, 129, 151, true},
      {"a small cache reads a group of its read-ahead allowance", false, 40 * 64, 70, 61, 70, false},
      {"a cache of less than a quarter of the slots reads no neighbours", false, 37 * 64, 70, 70, 70, false},
      {"a cache of all slots but two reads a group of its read-ahead allowance", false, 148 * 64, 70, 38, 74,
       false},
      {"the first group", false, 32768, 1, 1, 128, false},
      {"a private table whose cache holds every slot reads the group", false, 32768, 70, 1, 128, false, true},
      {"a private table whose cache holds fewer than its slots reads no neighbours", false, 100 * 64, 70, 70, 70,
       false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Table.Engine.FMaxDataBufferSize = c.CacheBytes;
    Table.Private = c.Private;
    {
      auto file = CreateStaff(c.Encrypted);
      for (int32_t id = 1; id <= 150; ++id) Append(*file, id, "N" + std::to_string(id));
      file->FlushBuffers();
      file->WriteHeader(false);
    }
    auto file = NewFile();
    file->OpenFile();
    if (c.AppendFirst) Append(*file, 151, "N151");
    const int32_t readsBefore = file->Reads();

    TNORVEXRecord* record = Get(*file, c.Slot);
    EXPECT_EQ(file->Reads(), readsBefore + 1);
    std::vector<int32_t> cached;
    for (TNORVEXBuffer* b : file->CachedBuffers()) {
      cached.push_back(b->Number());
      EXPECT_EQ(b->IsDirty(), b->Number() == 151);
      EXPECT_EQ(b->UseCount(), b == record ? 1 : 0);
      int32_t id = 0;
      std::memcpy(&id, b->Buffer() + 26, 4);
      EXPECT_EQ(id, b->Number()) << "slot " << b->Number();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->Buffer() + 31)), "N" + std::to_string(b->Number()));
    }
    std::vector<int32_t> group;
    for (int32_t n = c.GroupFirst; n <= c.GroupLast; ++n) group.push_back(n);
    EXPECT_EQ(cached, group);
    // Every slot of the group is a hit now; the next group is a miss of its own.
    const int32_t missesBefore = file->CacheMisses();
    for (int32_t n = c.GroupFirst; n <= c.GroupLast; ++n) file->PutBuffer(Get(*file, n));
    EXPECT_EQ(file->CacheMisses(), missesBefore);
    if (c.GroupLast < 150) {
      file->PutBuffer(Get(*file, c.GroupLast + 1));
      EXPECT_EQ(file->CacheMisses(), missesBefore + 1);
    }
    file->PutBuffer(record);
  }
}

// A header that counts more slots than the file holds (another opener cut the file since): the group (slots 1
// to 100 here) is read only as far as the file goes, and the slot asked for comes as it did when it was read
// alone.
TEST_F(DataFileTest, AGroupPastTheEndOfTheFileIsCutShort) {
  {
    auto file = CreateStaff();
    for (int32_t id = 1; id <= 100; ++id) Append(*file, id, "N" + std::to_string(id));
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  auto file = NewFile();
  file->OpenFile();
  TBytes bytes = test::ReadBytes(Path);
  bytes.resize(kSlots + 70 * kRecordLength);
  test::WriteBytes(Path, bytes);
  TNORVEXRecord* record = Get(*file, 66);
  int32_t id = 0;
  std::memcpy(&id, record->Buffer() + 26, 4);
  EXPECT_EQ(id, 66);
  std::vector<int32_t> cached;
  for (TNORVEXBuffer* b : file->CachedBuffers()) cached.push_back(b->Number());
  std::vector<int32_t> inFile;
  for (int32_t n = 1; n <= 70; ++n) inFile.push_back(n);
  EXPECT_EQ(cached, inFile);
  file->PutBuffer(record);
  // Alone, a slot past the end is refused as before.
  EXPECT_EQ(ErrorOf([&] { Get(*file, 80); }), NORVEX_READERR);
}

TEST_F(DataFileTest, ChangesByAnotherOpenerAreSeen) {
  CreateStaff().reset();
  auto a = NewFile();
  a->OpenFile();
  auto b = NewFile();
  b->OpenFile();
  EXPECT_FALSE(b->CheckForChanges());
  a->IncRecordCount();
  a->WriteHeader(false);
  EXPECT_TRUE(b->CheckForChanges());
  EXPECT_EQ(b->GetRecordCount(), 1);
  EXPECT_FALSE(b->CheckForChanges());

  // A header that now lays the file out differently cannot be followed.
  TBytes bytes = test::ReadBytes(Path);
  bytes[45] = 72;
  test::WriteBytes(Path, bytes);
  EXPECT_EQ(ErrorOf([&] { b->CheckForChanges(); }), NORVEX_HEADERCORRUPT);
}

TEST_F(DataFileTest, ARefusedHeaderLeavesTheLayoutTheFileWasOpenedWith) {
  CreateStaff().reset();
  const TBytes good = test::ReadBytes(Path);
  struct Case {
    const char* what;
    size_t pos;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"another record length", 45, {72, 0}},
      {"another field count", 47, {4, 0}},
      {"a layout that cannot be used", 45, {24, 0}},
  };
  auto file = NewFile();
  file->OpenFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.pos));
    test::WriteBytes(Path, bytes);
    EXPECT_EQ(ErrorOf([&] { file->CheckForChanges(); }), NORVEX_HEADERCORRUPT);
    EXPECT_EQ(file->Header().RecordLength, kRecordLength);
    EXPECT_EQ(file->GetFieldCount(), 3);
    // Once the header on disk is whole again, the checks go on as before.
    test::WriteBytes(Path, good);
    EXPECT_FALSE(file->CheckForChanges());
  }
}

TEST_F(DataFileTest, RecordAndSemaphoreLocksExcludeOtherOpeners) {
  CreateStaff().reset();
  auto a = NewFile();
  a->OpenFile();
  auto b = NewFile();
  b->OpenFile();
  EXPECT_TRUE(a->LockRecord(5));
  EXPECT_FALSE(b->LockRecord(5));
  EXPECT_TRUE(b->LockRecord(6));
  EXPECT_FALSE(b->LockTable());  // covers every record byte
  EXPECT_TRUE(a->UnlockRecord(5));
  EXPECT_TRUE(b->UnlockRecord(6));
  EXPECT_TRUE(b->LockTable());
  EXPECT_FALSE(a->LockRecord(1));
  EXPECT_TRUE(a->LockSemaphore(1));  // semaphores lie below the record bytes
  EXPECT_FALSE(b->LockSemaphore(1));
  EXPECT_TRUE(a->UnlockSemaphore(1));
  EXPECT_TRUE(b->UnlockTable());
}

TEST(LocalDateTime, FollowsTheTimeZone) {
  const char* saved = getenv("TZ");
  const std::string old = saved != nullptr ? saved : "";
  struct Case {
    const char* zone;
    double hours;
  };
  const Case cases[] = {{"UTC0", 0}, {"EST5", -5}, {"IST-5:30", 5.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_NEAR(LocalDateTimeNow() - OSUTCDateTime(), c.hours / 24, 2.0 / 86400);
  }
  if (saved != nullptr)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace norvex
