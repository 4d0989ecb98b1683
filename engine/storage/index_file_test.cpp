/*
 * Checks TNORVEXIndexFile against a file in a temporary directory: the exact bytes it writes, the
 * rules for adding, deleting and changing definitions, encryption, the refusals on opening,
 * clearing, and the page and cache limits. The fixture holds one table and one path, and NewFile,
 * Create and Open pass them to each index file, so two files open in the same test see the same
 * bytes. Tests on stored bytes flush or destroy the file first and then read it back raw. AddPage
 * puts a page with a single key into the cache, and FlushBuffers brings it to disk.
 */
#include "engine/storage/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_test_support.h"
#include "engine/storage/cipher_test_support.h"
#include "engine/storage/table_services_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::Put;
using test::TBytes;

// Each page gives 13 of its 1024 bytes to its header, which leaves 1011 for entries; the capacity
// checks below divide by that figure.
constexpr int32_t kPageSize = 1024;
// The header takes 512 bytes and each of the 32 definition slots 768, so 512 + 32 * 768 = 25088.
// Numbering starts at 1, so page n begins at kPages + (n - 1) * kPageSize.
constexpr size_t kPages = 25088;  // where page 1 starts


TNORVEXFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t subType,
                             uint16_t size) {
  TNORVEXFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = subType;
  f.DataSize = size;
  return f;
}

// The key size is not derived from the fields, so a caller that names other fields must pass a
// matching size: {1, 2} goes with 27, which is 5 for ID plus 22 for Name.
TNORVEXIndexDefinition Secondary(const std::string& name, std::vector<int16_t> fields = {1},
                                 uint16_t keySize = 5) {
  return test::KeyIndexDefinition(name, fields, keySize);
}

TNORVEXIndexDefinition TextIndex() { return test::TextIndexDefinition({2, 3}); }

class IndexFileTest : public test::OpenSSLReferenceTest {
 protected:
  // No index file is made here, so that a test can still set the table's key with UseKey before
  // the first byte is written.
  void SetUp() override {
    Table.Engine.Initialize("norvex.lck");
    // Notes is a BLOB so that there is a field an ordinary index must refuse, while the text index
    // over fields 2 and 3 accepts it.
    Table.Fields = {Field(1, "ID", NORVEX_INTEGER, 0, 4), Field(2, "Name", NORVEX_STRING, 0, 21),
                    Field(3, "Notes", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 8)};
    Path = Dir / "staff.idx";
  }

  // The page size has to be set before the file is created or opened, because both calls check it
  // and refuse sizes such as 1020 or 1028 that are not multiples of 8.
  std::unique_ptr<TNORVEXIndexFile> NewFile(int32_t pageSize = kPageSize) {
    auto file = std::make_unique<TNORVEXIndexFile>(Files.Services, &Table);
    file->SetFileName(Path);
    file->SetIndexPageSize(pageSize);
    return file;
  }

  // Creates the file as the table manager does for a table without a primary index of its own.
  std::unique_ptr<TNORVEXIndexFile> Create(const std::vector<TNORVEXIndexDefinition>& secondaries = {}) {
    // The definitions are put in place before WriteHeader and WriteIndexes, which store them. The
    // primary index takes slot 0, the secondaries follow from slot 1 in the order given, and the
    // text index has a fixed slot at the end.
    auto file = NewFile();
    file->CreateFile();
    file->AddPrimaryIndex(AutoPrimaryIndexDefinition());
    for (const auto& d : secondaries) file->AddSecondaryIndex(d);
    file->SetIndexDefinition(NORVEX_TEXT_INDEX_SLOT, TextIndex());
    file->WriteHeader(true);
    file->WriteIndexes(true);
    file->InitializeBuffers();
    return file;
  }

  std::unique_ptr<TNORVEXIndexFile> Open() {
    auto file = NewFile();
    file->OpenFile();
    return file;
  }

  // A new page at the end of the file holding one key.
  int32_t AddPage(TNORVEXIndexFile& file, uint8_t slot, const std::string& key) {
    const int32_t number = file.GetNextFreePageNumber();
    TNORVEXBuffer* buffer = nullptr;
    // An EXPECT rather than an ASSERT, because the fatal GoogleTest macros return without a value
    // and so compile only in functions returning void.
    EXPECT_TRUE(file.GetBuffer(nullptr, slot, number, false, TNORVEXReadDirection::rdNone, buffer));
    auto* page = static_cast<TNORVEXPage*>(buffer);
    // The type comes first because CalculateCompressedSize looks at it: on a page that is not a
    // leaf it just sets the size to 0.
    page->SetPageType(NORVEX_PAGE_ROOT_LEAF);
    // InsertKey copies KeySize bytes whatever the caller has, so a short key such as "k" is filled
    // up with zeros and a long one is cut.
    TBytes padded(page->KeySize(), 0);
    std::copy(key.begin(), key.begin() + std::min(key.size(), padded.size()), padded.begin());
    int32_t position = 0;
    // InsertKey raises position from 0 to 1, the number of the new key. The two calls after it
    // depend on that, and SetRecordNumber would do nothing on a page that is still empty.
    page->InsertKey(padded.data(), position);
    page->SetRecordNumber(position, 42);
    page->CalculateCompressedSize(position, true, false);
    file.PutBuffer(page);
    return number;
  }

  void UseKey(const std::string& password) {
    // The table's key is the raw 16-byte digest. The length is passed explicitly because a digest
    // may contain zero bytes, at which a plain C string would end.
    TMD5Digest key = MD5String(password);
    Table.SetKey(std::string(reinterpret_cast<const char*>(key.v), 16));
  }

  // NewFile hands these services and the address of Table to the index file. Both outlive it,
  // since the files are locals of the test body and the fixture's members are destroyed after
  // that.
  test::TFileEngine Files;
  test::TTempDir Dir;
  test::TTestTable Table;
  std::string Path;
};

TEST_F(IndexFileTest, NewFileMatchesTheFileFormat) {
  // Destroying the file at once closes it before its bytes are read and before Open comes to the
  // same path.
  Create().reset();
  TBytes expected(kPages, 0);
  // Header.
  Put(expected, 0, 1, 4);  // UpdateStamp after the first write
  // The format version. OpenRefusesHeadersItCannotUse changes this same byte to 5 and 7 and
  // expects two different errors.
  expected[8] = 6;
  std::copy(std::begin(NORVEX_DEFAULT_SIGNATURE_DIGEST.v), std::end(NORVEX_DEFAULT_SIGNATURE_DIGEST.v),
            expected.begin() + 9);
  Put(expected, 29, 1, 4);  // NextEndingPage
  expected[290] = 1;        // IsDirty as it stood
  // Slot 0: the record-ID index.
  size_t d = 512;
  Put(expected, d + 61, 5, 2);
  expected[d + 128] = 1;
  expected[d + 130] = 1;
  // Key field numbers are two bytes each from offset 259. The record-ID index uses no field of the
  // table and has -1 there, while the text index below has 2 and 3 at offsets 259 and 261.
  Put(expected, d + 259, 0xFFFF, 2);
  // Slot 31: the text index over Name and Notes.
  d = 512 + 31 * 768;
  // A name is stored as a length byte followed by its characters, here 8 and "Sys Text". The key
  // size at offset 61 leaves room for 60 characters.
  expected[d] = 8;
  std::memcpy(expected.data() + d + 1, "Sys Text", 8);
  Put(expected, d + 61, 68, 2);
  expected[d + 129] = 3;
  expected[d + 130] = 2;
  Put(expected, d + 259, 2, 2);
  Put(expected, d + 261, 3, 2);
  expected[d + 515] = 1;
  EXPECT_EQ(test::ReadBytes(Path), expected);

  auto file = Open();
  // The stored flag is 1, yet the opened file must not count as dirty: the flag on disk is not
  // taken over as the state in memory.
  EXPECT_FALSE(file->HeaderIsDirty());
  EXPECT_TRUE(file->GetAutoPrimaryIndex());
  EXPECT_EQ(file->GetIndexDefinition(31).IndexName, "Sys Text");
  EXPECT_EQ(file->GetIndexDefinition(31).KeyFields[1], 3);
  EXPECT_EQ(file->GetIndexPageSize(), kPageSize);
  EXPECT_EQ(file->GetBufferSize(), kPageSize - 13);
  EXPECT_EQ(file->GetHeaderSize(), 25088);
  // 65536 bytes of index buffers hold 64 pages of 1011 bytes.
  EXPECT_EQ(file->Capacity(), 64);
  EXPECT_EQ(file->ReadAheadBuffers(), 1);
}

TEST_F(IndexFileTest, PagesLieAfterTheDefinitions) {
  {
    // The inner scope destroys the file before its bytes are read back below.
    auto file = Create();
    EXPECT_EQ(AddPage(*file, 0, std::string("\1\0\0\0\7", 5)), 1);
    EXPECT_EQ(AddPage(*file, 0, std::string("\1\0\0\0\x09", 5)), 2);
    // Page 2 is made the root, and not page 1, so that the root number at offset 34 cannot be
    // mistaken for a default or for the number of keys.
    file->SetRootPageNumber(0, 2);
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  const TBytes bytes = test::ReadBytes(Path);
  ASSERT_EQ(bytes.size(), kPages + 2 * kPageSize);
  // Page 2 starts at 25088 + 1024 = 26112. Its 13-byte header opens with the page type and a
  // two-byte key count, then come the 5 key bytes and the record number.
  const size_t page2 = kPages + kPageSize;
  EXPECT_EQ(TBytes(bytes.begin() + page2, bytes.begin() + page2 + 3), (TBytes{3, 1, 0}));
  EXPECT_EQ(bytes[page2 + 13 + 4], 9);   // the key's last byte
  EXPECT_EQ(bytes[page2 + 13 + 5], 42);  // its record
  EXPECT_EQ(bytes[29], 3);               // NextEndingPage
  EXPECT_EQ(bytes[34], 2);               // root of slot 0

  auto file = Open();
  TNORVEXBuffer* buffer = nullptr;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, TNORVEXReadDirection::rdNone, buffer));
  auto* page = static_cast<TNORVEXPage*>(buffer);
  EXPECT_EQ(page->GetNumberOfKeys(), 1);
  EXPECT_EQ(page->GetKey(1)[4], 9);
  EXPECT_EQ(page->GetRecordNumber(1), 42);
  file->PutBuffer(page);
}

TEST_F(IndexFileTest, AddRules) {
  auto file = Create();
  for (int i = 1; i <= 29; ++i) file->AddSecondaryIndex(Secondary("Index" + std::to_string(i)));
  // Just the count is raised above the limit; the name and field are valid, so the count alone
  // must cause the refusal.
  TNORVEXIndexDefinition tooMany = Secondary("Keys");
  tooMany.KeyFieldCount = 129;
  struct Case {
    const char* what;
    TNORVEXIndexDefinition definition;
    uint16_t code;
    std::string field;
  };
  // The cases share one file that already holds 29 indexes, so their order matters. The refused
  // ones must leave the last place free for "_Thirtieth", after which a perfectly good definition
  // fails on the limit alone.
  const Case cases[] = {
      {"129 key fields", tooMany, NORVEX_INDEXLIMIT, ""},
      {"no name", Secondary(""), NORVEX_INDEXNAMEREQUIRED, ""},
      {"a digit first", Secondary("9Lives"), NORVEX_INVALIDINDEXNAME, ""},
      {"a blank first", Secondary(" Name"), NORVEX_INVALIDINDEXNAME, ""},
      {"case and blanks differ only", Secondary("INDEX7  "), NORVEX_INDEXEXISTS, ""},
      {"a BLOB key field", Secondary("ByNotes", {2, 3}, 31), NORVEX_SEARCHCOLREQD, "Notes"},
      {"the 30th", Secondary("_Thirtieth"), 0, ""},
      {"the 31st", Secondary("Thirtyfirst"), NORVEX_INDEXLIMIT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t before[512];
    file->GetHeader(before);
    // A copy and not a reference, so that the comparison after the call is made against the
    // earlier state and not against the slot itself.
    const TNORVEXIndexDefinition last = file->GetIndexDefinition(file->GetIndexCount());
    const uint16_t code = ErrorOf([&] { file->AddSecondaryIndex(c.definition); });
    EXPECT_EQ(code, c.code);
    if (code == 0) continue;
    const auto& error = Table.Engine.Errors().LastError();
    EXPECT_EQ(error.FLastErrorIndexName, c.definition.IndexName);
    EXPECT_EQ(error.FLastErrorFieldName, c.field);
    EXPECT_EQ(error.FLastErrorTableName, "table");
    uint8_t after[512];
    file->GetHeader(after);
    EXPECT_TRUE(std::equal(before, before + 512, after));  // a refused add changes nothing
    EXPECT_EQ(file->GetIndexDefinition(file->GetIndexCount()).IndexName, last.IndexName);
  }
  EXPECT_EQ(file->GetIndexCount(), 30);
  EXPECT_EQ(file->GetIndexDefinition(30).IndexName, "_Thirtieth");

  // Names compare untrimmed when asked whether an index exists.
  EXPECT_TRUE(file->IndexExists("index7"));
  EXPECT_FALSE(file->IndexExists("index7 "));

  // A primary index of the table's own replaces the record-ID index once; a second one is refused.
  TNORVEXIndexDefinition byName = Secondary("Ignored", {2}, 22);
  // The name and the cleared KeyUnique are there to be overruled: a primary index ends up with an
  // empty name and unique keys, and errors about it use the name "Primary".
  byName.KeyUnique = false;
  EXPECT_EQ(ErrorOf([&] { file->AddPrimaryIndex(Secondary("Any", {3}, 9)); }), NORVEX_SEARCHCOLREQD);
  EXPECT_EQ(Table.Engine.Errors().LastError().FLastErrorIndexName, "Primary");
  EXPECT_TRUE(file->GetAutoPrimaryIndex());
  file->AddPrimaryIndex(byName);
  EXPECT_FALSE(file->GetAutoPrimaryIndex());
  EXPECT_EQ(file->GetIndexDefinition(0).IndexName, "");
  EXPECT_TRUE(file->GetIndexDefinition(0).KeyUnique);
  EXPECT_EQ(ErrorOf([&] { file->AddPrimaryIndex(byName); }), NORVEX_PRIMARYKEYREDEFINE);
  EXPECT_EQ(Table.Engine.Errors().LastError().FLastErrorIndexName, "Primary");
}

TEST_F(IndexFileTest, DeleteRules) {
  auto file = Create();
  for (int i = 1; i <= 30; ++i) {
    file->AddSecondaryIndex(Secondary("Index" + std::to_string(i)));
    // Each root number carries its index's number, so a definition that moves without its root
    // shows up: once index 3 is gone, slot 3 must hold Index4 with root 104.
    file->SetRootPageNumber(i, 100 + i);
  }
  // The data root is kept apart from the root page and has to move along with its index, from slot
  // 4 to slot 3.
  file->SetDataRootPageNumber(4, 7);
  file->DeleteIndex(3, true);
  EXPECT_EQ(file->GetIndexCount(), 29);
  for (int slot = 1; slot <= 29; ++slot) {
    const int i = slot < 3 ? slot : slot + 1;  // the index now in the slot
    SCOPED_TRACE(slot);
    EXPECT_EQ(file->GetIndexDefinition(slot).IndexName, "Index" + std::to_string(i));
    EXPECT_EQ(file->GetRootPageNumber(slot), 100 + i);
  }
  EXPECT_EQ(file->GetDataRootPageNumber(3), 7);
  EXPECT_EQ(file->GetIndexDefinition(30).IndexName, "");
  EXPECT_EQ(file->GetRootPageNumber(30), 0);
  EXPECT_TRUE(file->IndexesAreDirty());

  // Without adjust a secondary index keeps its definition and loses its pages.
  file->DeleteIndex(5, false);
  EXPECT_EQ(file->GetIndexDefinition(5).IndexName, "Index6");
  EXPECT_EQ(file->GetRootPageNumber(5), 0);

  // The record-ID index stays as it is; a primary index of the table's own becomes the record-ID index.
  file->SetRootPageNumber(0, 9);
  file->DeleteIndex(0, false);
  EXPECT_EQ(file->GetRootPageNumber(0), 9);
  file->AddPrimaryIndex(Secondary("", {2}, 22));
  file->SetRootPageNumber(0, 9);
  // Set so that the check below can tell a definition rebuilt from scratch from one that merely
  // had its fields replaced.
  file->GetIndexDefinition(0).IndexChanged = true;
  file->DeleteIndex(0, false);
  EXPECT_TRUE(file->GetAutoPrimaryIndex());
  EXPECT_EQ(file->GetRootPageNumber(0), 0);
  EXPECT_EQ(file->GetIndexDefinition(0).KeySize, 5);
  EXPECT_FALSE(file->GetIndexDefinition(0).IndexChanged);
}

TEST_F(IndexFileTest, SettingAndUpdatingDefinitions) {
  auto file = Create({Secondary("ByName", {2}, 22)});
  file->SetRootPageNumber(1, 5);
  file->SetDataRootPageNumber(1, 6);
  // Seventy characters are cut to the 60 that the stored name has room for. The flags set next
  // must not survive SetIndexDefinition, which also clears the root page but keeps the data root.
  TNORVEXIndexDefinition d = Secondary(std::string(70, 'N'), {1, 2}, 27);
  d.IndexChanged = true;
  d.RemoveIndex = true;
  d.KeyForeign = 1;
  d.KeyDescendingFields[1] = true;
  file->SetIndexDefinition(1, d);
  // A reference into the file's own slot, so the checks after UpdateIndexDefinition see the
  // updated definition without fetching it again.
  const TNORVEXIndexDefinition& set = file->GetIndexDefinition(1);
  EXPECT_EQ(set.IndexName, std::string(60, 'N'));
  EXPECT_EQ(set.KeySize, 27);
  EXPECT_FALSE(set.IndexChanged || set.RemoveIndex || set.KeyForeign != 0);
  EXPECT_EQ(file->GetRootPageNumber(1), 0);
  EXPECT_EQ(file->GetDataRootPageNumber(1), 6);

  file->SetRootPageNumber(1, 5);
  // Unlike setting, updating keeps the key size, the uniqueness and the root page. The 99 and the
  // false differ from the current values on purpose, so that taking either over would be noticed.
  TNORVEXIndexDefinition update = Secondary("Renamed", {2}, 99);
  update.KeyUnique = false;
  file->UpdateIndexDefinition(1, update);
  EXPECT_EQ(set.IndexName, "Renamed");
  EXPECT_EQ(set.KeyFields[1], 0);
  EXPECT_FALSE(set.KeyDescendingFields[1]);
  EXPECT_EQ(set.KeySize, 27);  // not taken
  EXPECT_TRUE(set.KeyUnique);
  EXPECT_EQ(file->GetRootPageNumber(1), 5);
}

TEST_F(IndexFileTest, EncryptedFileChainsHeaderDefinitionsAndPages) {
  // Blowfish belongs to OpenSSL's legacy provider from version 3 on. Where that cannot be loaded
  // the test fails with a message, since the reference bytes cannot be computed.
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  UseKey("Secret");
  {
    auto file = Create({Secondary("ByName", {2}, 22)});
    AddPage(*file, 0, std::string("\1\0\0\0\7", 5));
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  const TBytes bytes = test::ReadBytes(Path);
  ASSERT_EQ(bytes.size(), kPages + kPageSize);
  auto file = Open();  // the key is the table's
  const TMD5Digest key = MD5String("Secret");

  uint8_t header[512];
  file->GetHeader(header);
  header[290] = 1;  // IsDirty as it was written
  header[0] = 2;    // and the stamp of that write
  EXPECT_EQ(ReferenceCBC(key, header, 512), TBytes(bytes.begin(), bytes.begin() + 512));

  // All 32 slots form one CBC chain of 24576 bytes. The header before them and the page after them
  // each start a chain of their own, so they are compared separately.
  TBytes definitions(24576, 0);
  WriteDiskIndexDefinition(definitions.data(), file->GetIndexDefinition(0));
  WriteDiskIndexDefinition(definitions.data() + 768, file->GetIndexDefinition(1));
  WriteDiskIndexDefinition(definitions.data() + 31 * 768, file->GetIndexDefinition(31));
  EXPECT_EQ(ReferenceCBC(key, definitions.data(), definitions.size()),
            TBytes(bytes.begin() + 512, bytes.begin() + kPages));

  // The plain page is encrypted as a whole, header included. Its one entry is the 5 key bytes and
  // a four-byte record number with no count bytes in front, and the rest is zero.
  TBytes page(kPageSize, 0);
  page[0] = 3;
  page[1] = 1;
  const uint8_t entry[] = {1, 0, 0, 0, 7, 42, 0, 0, 0};
  std::copy(std::begin(entry), std::end(entry), page.begin() + 13);
  EXPECT_EQ(ReferenceCBC(key, page.data(), page.size()), TBytes(bytes.begin() + kPages, bytes.end()));

  EXPECT_EQ(file->GetIndexDefinition(1).IndexName, "ByName");
  TNORVEXBuffer* buffer = nullptr;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, false, TNORVEXReadDirection::rdNone, buffer));
  EXPECT_EQ(static_cast<TNORVEXPage*>(buffer)->GetRecordNumber(1), 42);
  file->PutBuffer(buffer);
}

TEST_F(IndexFileTest, OpenRefusesHeadersItCannotUse) {
  Create().reset();
  const TBytes good = test::ReadBytes(Path);
  struct Case {
    const char* what;
    size_t pos;
    std::vector<uint8_t> bytes;
    int32_t pageSize;
    uint16_t code;
  };
  // Each case patches a fresh copy of a good file. An older version has its own error code, while
  // a newer one is reported like an unknown signature. 1028 is 4 above a multiple of 8, and 16392
  // is a multiple of 8 but over the limit.
  const Case cases[] = {
      {"version 5", 8, {5}, kPageSize, NORVEX_OLDVERSION},
      {"version 7", 8, {7}, kPageSize, NORVEX_BADSIGNATURE},
      {"unknown signature", 9, {0x12}, kPageSize, NORVEX_BADSIGNATURE},
      {"31 secondary indexes", 33, {31}, kPageSize, NORVEX_HEADERCORRUPT},
      {"no page count", 29, {0}, kPageSize, NORVEX_HEADERCORRUPT},
      {"a page size not a multiple of 8", 0, {}, 1028, NORVEX_HEADERCORRUPT},
      {"a page size above 16384", 0, {}, 16392, NORVEX_HEADERCORRUPT},
      {"a valid file", 0, {}, kPageSize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.pos));
    test::WriteBytes(Path, bytes);
    auto file = NewFile(c.pageSize);
    EXPECT_EQ(ErrorOf([&] { file->OpenFile(); }), c.code);
  }
  // Creating reports a bad page size as a limit error, whereas opening with one reports a corrupt
  // header.
  auto file = NewFile(1020);
  EXPECT_EQ(ErrorOf([&] { file->CreateFile(); }), NORVEX_INDEXLIMIT);
}

TEST_F(IndexFileTest, ClearingKeepsTheDefinitionsAndOthersChangesAreSeen) {
  Create({Secondary("ByName", {2}, 22)}).reset();
  auto file = Open();
  AddPage(*file, 1, "k");
  file->SetRootPageNumber(1, 1);
  file->SetDataRootPageNumber(31, 1);
  file->FlushBuffers();
  file->WriteHeader(false);
  file->WriteIndexes(false);

  // The second file reads the header after the writes above, so it sees no change until the first
  // one raises the stamp and writes the header again.
  auto other = Open();
  EXPECT_FALSE(other->CheckForChanges());
  file->UpdateHeaderStamp();
  file->WriteHeader(false);
  EXPECT_TRUE(other->CheckForChanges());

  // The cached page is dropped before the header is cleared. Writing the header then leaves the
  // file at 25088 bytes, with no pages.
  file->FreeBuffers();
  file->ClearHeader();
  file->WriteHeader(false);
  EXPECT_EQ(test::ReadBytes(Path).size(), kPages);
  EXPECT_EQ(file->GetIOBlocksUsed(), 0);
  EXPECT_EQ(file->GetRootPageNumber(1), 0);
  EXPECT_EQ(file->GetDataRootPageNumber(31), 0);
  EXPECT_EQ(file->GetIndexDefinition(1).IndexName, "ByName");
  EXPECT_EQ(file->GetNextFreePageNumber(), 1);
  EXPECT_TRUE(Table.WrittenTo);
}

TEST_F(IndexFileTest, PageNumbersAndLimits) {
  auto file = Create();
  // Without pages only 0 is a page number.
  for (int64_t n : {int64_t{-1}, int64_t{1}}) EXPECT_FALSE(file->CheckPageNumber(n)) << n;
  EXPECT_TRUE(file->CheckPageNumber(0));
  // The free page number now points at page 1 while the file has no pages, which must be reported
  // and not handed out.
  file->SetNextFreePageNumber(1);
  EXPECT_EQ(ErrorOf([&] { file->GetNextFreePageNumber(); }), NORVEX_INDEXCORRUPT);
  file->SetNextFreePageNumber(0);
  AddPage(*file, 0, "a");
  AddPage(*file, 0, "b");
  EXPECT_TRUE(file->CheckPageNumber(2));
  EXPECT_FALSE(file->CheckPageNumber(3));
  // With a free page recorded, that page is reused and the file does not grow to page 3.
  file->SetNextFreePageNumber(2);
  EXPECT_EQ(file->GetNextFreePageNumber(), 2);
  EXPECT_EQ(ErrorOf([&] { file->GetRootPageNumber(32); }), NORVEX_INDEXCORRUPT);
  EXPECT_EQ(ErrorOf([&] { file->SetIndexCount(31); }), NORVEX_INDEXLIMIT);

  // A file at the engine's size limit takes no new page.
  Table.Engine.FMaximumFileSize = static_cast<int64_t>(kPages) + 2 * kPageSize - 1;
  TNORVEXBuffer* buffer = nullptr;
  EXPECT_EQ(ErrorOf([&] { file->GetBuffer(nullptr, 0, 3, false, TNORVEXReadDirection::rdNone, buffer); }),
            NORVEX_TABLEFULL);
  EXPECT_EQ(file->GetIOBlocksUsed(), 2);

  // The cache follows the engine's index buffer limits: bytes first, the count as the ceiling.
  Table.Engine.FMaxIndexBufferSize = 10 * (kPageSize - 13);
  file->InitializeBuffers();
  EXPECT_EQ(file->Capacity(), 10);
  Table.Engine.FMaxIndexBufferCount = 4;
  file->InitializeBuffers();
  EXPECT_EQ(file->Capacity(), 4);
  Table.Engine.FMaxIndexBufferSize = 100;
  file->InitializeBuffers();
  EXPECT_EQ(file->Capacity(), 1);
  EXPECT_EQ(file->GetMRUBuffers(), 2);
  EXPECT_EQ(file->GetBufferExpand(), 4);
}

}  // namespace
}  // namespace norvex
