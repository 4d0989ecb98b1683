/*
 * Builds tables in the record formats below version 6, upgrades them, and checks the result
 * through raw bytes, the engine's own cursor and verification, and a separate Python reader. The
 * old .dat, .idx and .blb bytes must be read before the upgrade runs, because the new files take
 * over those names and the old ones move to .dup, .iup and .bup. Encrypted tables are checked
 * against a plain twin that goes through the same upgrade. The remaining tests cover tables that
 * are turned away, damaged or hit by file faults, and compare bytes and directory listings to show
 * what an upgrade that stops early leaves behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/repair_test_support.h"
#include "engine/cursor/table_upgrade.h"
#include "engine/cursor/table_upgrade_test_support.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_files.h"
#include "engine/foundation/v123.h"
#include "engine/storage/blob_file_layout.h"
#include "engine/storage/cipher_test_support.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file_layout.h"
#include "engine/foundation/source_tree_test_support.h"

namespace norvex {
namespace {

using test::TCursorEnvironment;
using test::TRunLog;
using namespace test;  // the old-format tables and their expected logs

// Slot r's bytes (1-based) of a current data file.
std::vector<uint8_t> Slot(const std::vector<uint8_t>& data, int32_t r) {
  // The records follow the header and the field definitions without a gap, so the field count and
  // record length must come from this file's own header. With 8 fields, slot 3 starts after the
  // header, 8 definitions and 2 whole records. The slot number is not checked: r must be at least
  // 1 and the slot must lie inside the file.
  TNORVEXDataHeader header;
  ReadDataHeader(data.data(), header);
  const size_t at = NORVEX_DATA_HEADER_SIZE + size_t{header.FieldCount} * NORVEX_FIELD_DEFINITION_SIZE +
                    static_cast<size_t>(r - 1) * header.RecordLength;
  return {data.begin() + static_cast<std::ptrdiff_t>(at),
          data.begin() + static_cast<std::ptrdiff_t>(at + header.RecordLength)};
}

// The field number is zero-based here, unlike the cursor's GetFieldDefinition, which counts from
// 1: Definition(data, 6) is Joined, while the cursor's field 6 is _recordid.
TNORVEXFieldDefinition Definition(const std::vector<uint8_t>& data, size_t field) {
  TNORVEXFieldDefinition d;
  ReadDiskFieldDefinition(data.data() + NORVEX_DATA_HEADER_SIZE + field * NORVEX_FIELD_DEFINITION_SIZE, d);
  return d;
}

// One parameter of the suite: the version the old table is built in and its BLOB block size as the
// old header states it, before any rounding.
struct TUpgradeCase {
  uint8_t Version;
  int32_t BlockSize;
};

class TableUpgrade : public ::testing::TestWithParam<TUpgradeCase> {};

// Follows one table through the whole upgrade: the log, the kept old files, the engine's
// verification, the header, the BLOB signatures, the converted expressions, the Python reader's
// view and finally the rows. The expected rows are the same for every version, so a new format
// case needs no row data of its own.
TEST_P(TableUpgrade, EveryRecordReadsBackInTheCurrentFormat) {
  const TUpgradeCase c = GetParam();
  OldTable table(Old(c.Version, c.BlockSize));
  const auto oldData = test::ReadBytes(table.Path(".dat"));
  const auto oldIndex = test::ReadBytes(table.Path(".idx"));
  const auto oldBlob = test::ReadBytes(table.Path(".blb"));
  TRunLog log;
  table.Upgrade(log);
  EXPECT_EQ(log.Lines, ExpectedLog(c.Version, table.BlockCount));

  // The old files stay beside the table under the upgrade extensions, byte for byte.
  EXPECT_EQ(test::ReadBytes(table.Path(".dup")), oldData);
  EXPECT_EQ(test::ReadBytes(table.Path(".iup")), oldIndex);
  EXPECT_EQ(test::ReadBytes(table.Path(".bup")), oldBlob);

  TRunLog verify;
  EXPECT_TRUE(table.Verify(verify)) << ::testing::PrintToString(verify.Lines);

  const auto data = test::ReadBytes(table.Path(".dat"));
  TNORVEXDataHeader header;
  ReadDataHeader(data.data(), header);
  EXPECT_EQ(header.VersionNum, 6);
  EXPECT_EQ(header.RecordCount, 2);
  // Rounds up to the next multiple of 8: 500 gives 507 / 8 = 63 in whole numbers, then 63 * 8 =
  // 504. In the same way 100 becomes 104 and 71 becomes 72, while 512 stays 512.
  EXPECT_EQ(header.BlobBlockSize, (c.BlockSize + 7) / 8 * 8);
  EXPECT_EQ(header.Description, "Old library");
  EXPECT_EQ(header.UserMajorVersion, 2);
  EXPECT_EQ(header.UserMinorVersion, 7);
  EXPECT_EQ(header.LastRecordID, 3);
  EXPECT_EQ(header.LastAutoIncID, 9);
  EXPECT_FALSE(header.Encrypted);
  EXPECT_TRUE(MD5DigestCompare(header.Digest, TMD5Digest{}));

  // Signatures: numbered by slot and field below version 4 (the header counting every slot), else carried.
  const size_t notesAt = Definition(data, test::kNotes).Offset;
  const size_t coverAt = Definition(data, test::kCover).Offset;
  std::vector<int32_t> signatures;
  for (int32_t r = 1; r <= 3; ++r) {
    const std::vector<uint8_t> slot = Slot(data, r);
    // A field's stored bytes start one past its offset, as the offsets in the reader's output
    // show: Notes at 52 has size 8 and the next field starts at 61. The signature is the second
    // four bytes of that value, so it is read at 52 + 5 = 57. The loop runs over 3 slots although
    // RecordCount is 2, because a slot that is not counted as a record still has signatures.
    signatures.push_back(GetI32(slot.data() + notesAt + 5));
    signatures.push_back(GetI32(slot.data() + coverAt + 5));
  }
  if (c.Version <= 3) {
    // Slot r gives Notes the number 2r - 1 and Cover 2r, so slot 3 has 5 and 6. The uncounted slot
    // uses up its two numbers as well, and the header therefore ends at 6, not 4.
    EXPECT_EQ(signatures, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(header.LastBlobSignature, 6);
  } else {
    // The zeros must stay zero, and the header keeps 400 although the highest signature in the
    // slots is 300. Working the header value out again from the slots would lose numbers that were
    // already given out.
    EXPECT_EQ(signatures, (std::vector<int32_t>{100, 101, 0, 0, 300, 0}));
    EXPECT_EQ(header.LastBlobSignature, 400);
  }

  // The date field's default reads CURRENT_DATE and its minimum the ANSI date after the closing repair:
  // converted from the locale's forms below version 5, carried in 5.
  EXPECT_EQ(Definition(data, 6).Default, "CURRENT_DATE");
  EXPECT_EQ(Definition(data, 6).Minimum, "1999-01-31");

  // The files as an independent reader sees them at the current format's offsets.
  const std::string reader = SourceTreePath("engine/cursor/table_file_reader.py").string();
  // The reader's text is compared whole, so a changed offset, size or key list fails here even if
  // the engine writes and reads it consistently. Only the block size varies between the
  // parameters, which is why it is taken from the header checked above.
  EXPECT_EQ(PythonOutput(reader + " " + table.Env.FilePath("library")),
            "data version=6 fields=8 blobfields=2 pagesize=4096 blocksize=" +
                std::to_string(header.BlobBlockSize) +
                " major=2 description=Old library\n"
                "field 1 Code type=6 size=4 offset=25\n"
                "field 2 Name type=1 size=21 offset=30\n"
                "field 3 Notes type=3 size=8 offset=52\n"
                "field 4 Seq type=6 size=4 offset=61\n"
                "field 5 Price type=8 size=34 offset=66\n"
                "field 6 _recordid type=6 size=4 offset=101\n"
                "field 7 Joined type=2 size=4 offset=106\n"
                "field 8 Cover type=3 size=8 offset=111\n"
                "index version=6 count=1\n"
                "index 0 name= keysize=5 unique=1 keys=1\n"
                "index 1 name=ByName keysize=26 unique=0 keys=2\n"
                "index 31 name=Sys Text keysize=68 unique=0 keys=\n");

  TNORVEXCursor* cursor = table.Env.NewCursor("library", true);
  cursor->OpenCursor();
  // Counts from 1: field 6 is _recordid and field 3 is Notes, matching the numbers in the reader's
  // output.
  EXPECT_EQ(cursor->GetFieldDefinition(6).FieldName, "_recordid");
  EXPECT_EQ(cursor->GetFieldDefinition(3).SubType, 0);
  const TNORVEXLocaleStringList& stopWords = cursor->GetTextStopWords();
  std::vector<std::string> words;
  for (int i = 0; i < stopWords.Count(); ++i) words.push_back(stopWords.Get(i));
  // The text settings are compared for version 5 alone. The words go through sets, so neither
  // their order nor a repeated word matters to the check.
  if (c.Version == 5) {
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()),
              std::set<std::string>(kStopWords.begin(), kStopWords.end()));
    EXPECT_TRUE(cursor->GetTextSpaceChars().test(' '));
    EXPECT_TRUE(cursor->GetTextIncludeChars().test('7'));
  }
  cursor->Free();
  EXPECT_EQ(table.Rows(), OldTable::ExpectedRows());
}

INSTANTIATE_TEST_SUITE_P(Versions, TableUpgrade,
                         ::testing::Values(TUpgradeCase{0, 512}, TUpgradeCase{2, 512}, TUpgradeCase{3, 512},
                                           TUpgradeCase{4, 512}, TUpgradeCase{5, 512},
                                           // Block sizes that the current format rounds up to a multiple of 8.
                                           TUpgradeCase{2, 500}, TUpgradeCase{4, 500}, TUpgradeCase{5, 500},
                                           TUpgradeCase{3, 100}, TUpgradeCase{5, 71}),
                         [](const ::testing::TestParamInfo<TUpgradeCase>& info) {
                           // Gives names such as Version2Block500. GoogleTest needs each name in a
                           // suite to be unique, so a new parameter must differ from the others in
                           // version or block size.
                           return "Version" + std::to_string(info.param.Version) + "Block" +
                                  std::to_string(info.param.BlockSize);
                         });

// An encrypted old table: the new data header is plain, with the password's digest enciphered as OpenSSL's
// Blowfish-CBC enciphers MD5(password) under that key; every other unit of the three files is the same table
// upgraded plain, enciphered unit by unit.
class EncryptedTableUpgrade : public test::OpenSSLBlowfishTest {
 protected:
  // Units of a file: [begin, end) ranges, each enciphered as one chain.
  using TUnits = std::vector<std::pair<size_t, size_t>>;

  // Cuts [from, to) into units of one size: Runs(10, 30, 10) gives [10, 20) and [20, 30). The size
  // must be above zero or the loop does not end, and it must divide the range exactly, since the
  // last unit is not shortened to fit.
  static TUnits Runs(size_t from, size_t to, size_t size) {
    TUnits units;
    for (size_t at = from; at < to; at += size) units.emplace_back(at, at + size);
    return units;
  }

  // Enciphers each plain unit with the reference cipher and compares it with the same range of the
  // engine's file. Bytes outside the given units are not compared, so the caller's list decides
  // what is covered.
  void ExpectEnciphered(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& enciphered,
                        const TMD5Digest& key, const TUnits& units) {
    // Equal sizes keep the unit ranges inside both buffers. A fatal assertion leaves only this
    // helper, and the calling test goes on with its next check.
    ASSERT_EQ(plain.size(), enciphered.size());
    for (const auto& [begin, end] : units) {
      SCOPED_TRACE("unit at " + std::to_string(begin));
      // The chain starts anew for each unit. A wrong boundary would therefore show as a mismatch
      // from the first block that should have begun a new chain.
      const std::vector<uint8_t> expected = ReferenceCBC(key, plain.data() + begin, end - begin);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), enciphered.begin() + static_cast<std::ptrdiff_t>(begin)));
    }
  }
};

// Password callback for the tests. The pointer arrives untyped and is cast straight back, so it
// must be registered as the address of the session manager itself.
bool AddSecret(void* session) {
  static_cast<TNORVEXSessionManager*>(session)->AddPassword("Secret9");
  return true;
}

// The plain table is the source of expected plaintext: both tables start from the same version and
// block size, and the encrypted one must equal the plain result once that is enciphered unit by
// unit. The refusals have to be tested before the callback is set, because afterwards the session
// holds the password.
TEST_F(EncryptedTableUpgrade, HeaderPlainEveryOtherUnitEnciphered) {
  struct TCase {
    uint8_t Version;
    int32_t BlockSize;
    std::vector<uint8_t> Scrambling;
  };
  const TCase cases[] = {{0, 512, {}}, {3, 100, {0x01, 0xFE, 0x80, 0x7F}}, {5, 500, {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.Version));
    OldTable plain(Old(c.Version, c.BlockSize));
    TRunLog plainLog;
    plain.Upgrade(plainLog);

    OldTable encrypted(Old(c.Version, c.BlockSize, "Secret9", c.Scrambling));
    const auto oldData = test::ReadBytes(encrypted.Path(".dat"));
    const auto oldIndex = test::ReadBytes(encrypted.Path(".idx"));
    const auto oldBlob = test::ReadBytes(encrypted.Path(".blb"));

    // The closed old table shows its description, once the session knows the password.
    TNORVEXCursor* closed = encrypted.Env.NewCursor("library");
    uint8_t bytes[NORVEX_DATA_HEADER_SIZE];
    EXPECT_EQ(test::ErrorOf([&] { closed->GetDataHeader(bytes); }), NORVEX_NOTSUFFTABLERIGHTS);

    // A password the session does not know and the application does not give: nothing written.
    TRunLog refused;
    EXPECT_EQ(test::ErrorOf([&] { encrypted.Upgrade(refused); }), NORVEX_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(test::ReadBytes(encrypted.Path(".dat")), oldData);
    EXPECT_EQ(test::ReadBytes(encrypted.Path(".idx")), oldIndex);
    EXPECT_EQ(test::ReadBytes(encrypted.Path(".blb")), oldBlob);
    // No .dup file means the refusal came before the old data file was moved aside.
    EXPECT_FALSE(std::filesystem::exists(encrypted.Path(".dup")));

    // The application gives it when asked.
    encrypted.Env.Engine.Session.SetPasswordCallback(&encrypted.Env.Engine.Session, AddSecret);
    // This read makes the session ask the callback, which adds the password. The same cursor that
    // was refused above now succeeds without being created again.
    closed->GetDataHeader(bytes);
    closed->Free();
    TNORVEXDataHeader shown;
    ReadDataHeader(bytes, shown);
    EXPECT_EQ(shown.Description, "Old library");
    EXPECT_TRUE(shown.Encrypted);

    TRunLog log;
    encrypted.Upgrade(log);
    // Encryption must not change the log, so the plain table's lines serve as the expected ones.
    EXPECT_EQ(log.Lines, plainLog.Lines);
    TRunLog verify;
    EXPECT_TRUE(encrypted.Verify(verify)) << ::testing::PrintToString(verify.Lines);
    EXPECT_EQ(encrypted.Rows(), OldTable::ExpectedRows());

    const TMD5Digest key = MD5String("Secret9");
    const auto data = test::ReadBytes(encrypted.Path(".dat"));
    const auto plainData = test::ReadBytes(plain.Path(".dat"));
    TNORVEXDataHeader header;
    ReadDataHeader(data.data(), header);
    EXPECT_EQ(header.VersionNum, 6);
    EXPECT_TRUE(header.Encrypted);
    EXPECT_EQ(header.Description, "Old library");
    EXPECT_EQ(header.RecordCount, 2);
    // The MD5 of the password is both the key and the text enciphered. Its 16 bytes are two
    // Blowfish blocks of 8 bytes, chained.
    const std::vector<uint8_t> digest = ReferenceCBC(key, key.v, 16);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), header.Digest.v));
    const size_t definitionsEnd = NORVEX_DATA_HEADER_SIZE + kFields.size() * NORVEX_FIELD_DEFINITION_SIZE;
    // Each record slot is a unit of its own, while all field definitions together form one. The
    // header is left out because it stays plain and differs from the twin's in its encrypted flag
    // and digest.
    TUnits units = Runs(definitionsEnd, data.size(), header.RecordLength);
    units.emplace_back(NORVEX_DATA_HEADER_SIZE, definitionsEnd);
    ExpectEnciphered(plainData, data, key, units);

    const auto index = test::ReadBytes(encrypted.Path(".idx"));
    // Past the file header the units are the 4096-byte pages. The file header itself is two
    // separate chains, split at NORVEX_INDEX_HEADER_SIZE, so the two ranges cannot be merged into
    // one.
    units = Runs(NORVEX_INDEX_FILE_HEADER_SIZE, index.size(), 4096);
    units.emplace_back(0, NORVEX_INDEX_HEADER_SIZE);
    units.emplace_back(NORVEX_INDEX_HEADER_SIZE, NORVEX_INDEX_FILE_HEADER_SIZE);
    ExpectEnciphered(test::ReadBytes(plain.Path(".idx")), index, key, units);

    const auto blob = test::ReadBytes(encrypted.Path(".blb"));
    // The block size has to come from the upgraded header, not from the case: old sizes 100 and
    // 500 are 104 and 504 in the new file, and units cut at the old size would drift from the
    // second block on.
    units = Runs(NORVEX_BLOB_HEADER_SIZE, blob.size(), static_cast<size_t>(header.BlobBlockSize));
    units.emplace_back(0, NORVEX_BLOB_HEADER_SIZE);
    ExpectEnciphered(test::ReadBytes(plain.Path(".blb")), blob, key, units);
  }
}

TEST(TableUpgradeAlone, CurrentAndNewerTablesAreLeftAlone) {
  for (const uint8_t version : {uint8_t{6}, uint8_t{7}}) {
    OldTable table(5);
    auto data = test::ReadBytes(table.Path(".dat"));
    // Byte 8 is the version number. Nothing else changes, so the rest of the file is still a
    // version 5 table that would upgrade, and the version byte alone must turn it away. That is
    // reported as a log line, not as an error.
    data[8] = version;
    test::WriteBytes(table.Path(".dat"), data);
    TRunLog log;
    table.Upgrade(log);
    EXPECT_EQ(log.Lines, (std::vector<std::string>{
                             version == 6
                                 ? "library is already at the highest table version of 4.00, upgrade aborted"
                                 : "library is already at a higher table version then the current engine "
                                   "version, upgrade aborted"}));
    EXPECT_EQ(test::ReadBytes(table.Path(".dat")), data);
  }
}

// Directory iteration has no fixed order, so the names are sorted to make two listings comparable.
// Only names are listed, and contents need their own check.
std::vector<std::string> DirectoryFiles(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each case overwrites a few bytes of a valid version 4 data file or cuts it short. The numbers
// are little-endian: 0x01, 0x04 at byte 23 is a field count of 1025. The cut length is 127 + 8 *
// 768 + 20 = 6291, the header, the eight old field definitions and 20 bytes of the first record.
TEST(TableUpgradeAlone, DamagedOldFilesRaiseTheirCodesAndStayUntouched) {
  struct TCase {
    const char* What;
    size_t At;
    std::vector<uint8_t> Bytes;
    size_t CutTo;  // 0: not cut
    uint16_t Code;
  };
  const std::vector<TCase> cases = {
      {"1025 fields", 23, {0x01, 0x04}, 0, NORVEX_HEADERCORRUPT},
      {"no fields", 23, {0, 0}, 0, NORVEX_HEADERCORRUPT},
      {"zero block size", 4, {0, 0, 0, 0}, 0, NORVEX_HEADERCORRUPT},
      {"records past the end", 13, {50, 0, 0, 0}, 0, NORVEX_FILECORRUPT},
      {"cut mid-record", 0, {}, 127 + 8 * 768 + 20, NORVEX_FILECORRUPT},
      {"unknown locale", 103, {0xff, 0x7f}, 0, NORVEX_CANNOTLOADLDDRV},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    OldTable table(4);
    auto data = test::ReadBytes(table.Path(".dat"));
    // The cut comes before the copy, so a case using both would need its bytes to fit inside the
    // shortened file. The cut case has no bytes, and its copy does nothing.
    if (c.CutTo != 0) data.resize(c.CutTo);
    std::copy(c.Bytes.begin(), c.Bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(c.At));
    test::WriteBytes(table.Path(".dat"), data);
    const auto index = test::ReadBytes(table.Path(".idx"));
    const auto blob = test::ReadBytes(table.Path(".blb"));
    // Listed after the damage is written and before the upgrade, so a working file left behind by
    // the failed attempt shows as a difference.
    const auto files = DirectoryFiles(table.Env.Dir.Path());
    TRunLog log;
    EXPECT_EQ(test::ErrorOf([&] { table.Upgrade(log); }), c.Code);
    EXPECT_EQ(test::ReadBytes(table.Path(".dat")), data);
    EXPECT_EQ(test::ReadBytes(table.Path(".idx")), index);
    EXPECT_EQ(test::ReadBytes(table.Path(".blb")), blob);
    EXPECT_EQ(DirectoryFiles(table.Env.Dir.Path()), files);
  }
}

// String fields that all lie at one offset of the old record but one after another in the new one: the new
// record would pass the longest the format allows.
TEST(TableUpgradeAlone, AnOverLongNewRecordRaisesItsCodeAndWritesNothing) {
  TCursorEnvironment env;
  constexpr int32_t kWide = 300;
  TLayout file(127);
  file.U8(8, 4);
  file.I32(13, 1);  // no records
  // All fields share offset 9, so the old record length is only 9 + 252 = 261. Placed one after
  // another, 300 fields of 250 characters need at least 75,000 bytes, more than the 65,535 a
  // 16-bit record length can hold.
  file.U16(21, 9 + 252);
  file.U16(23, kWide);
  // The locale must be one that loads. An unknown one raises NORVEX_CANNOTLOADLDDRV, which could
  // hide the record length error this test is after.
  file.U16(103, 0x0409);
  for (int32_t i = 0; i < kWide; ++i) {
    TLayout d(768);
    d.U16(0, static_cast<uint16_t>(i + 1));
    d.Str(2, "F" + std::to_string(i));
    d.U8(84, NORVEX_STRING);
    d.U8(86, 250);
    d.U16(90, 9);
    file.Append(d.B);
  }
  test::WriteBytes(env.FilePath("wide.dat"), file.B);
  const auto files = DirectoryFiles(env.Dir.Path());
  TNORVEXCursor* cursor = env.NewCursor("wide", true);
  EXPECT_EQ(test::ErrorOf([&] { cursor->UpgradeTable(false, false); }), NORVEX_RECTOOBIG);
  cursor->Free();
  EXPECT_EQ(test::ReadBytes(env.FilePath("wide.dat")), file.B);
  EXPECT_EQ(DirectoryFiles(env.Dir.Path()), files);
}

// An upgrade that fails while the converted files are written or switched in leaves the old table as it was,
// which then upgrades; one that fails in the closing repair leaves the new table whole, which a repair finishes.
TEST(TableUpgradeAlone, AFailedSwitchLeavesTheTableWhollyOldOrWhollyNew) {
  // Kind and Suffix select the file operations to watch, and Nth says which matching one fails.
  // For the data file the first rename sets the old file aside and the second brings the new one
  // in, hence 1 and 2. Old tells which of the two whole states must remain.
  struct TCase {
    const char* What;
    TOSFileFault Kind;
    const char* Suffix;
    int32_t Nth;
    bool Old;
  };
  const TCase cases[] = {
      {"new BLOB file written", TOSFileFault::ffWrite, ".blb", 1, true},
      {"data file kept", TOSFileFault::ffRename, "library.dat", 1, true},
      {"new data file switched in", TOSFileFault::ffRename, ".dat", 2, true},
      {"index file kept", TOSFileFault::ffRename, "library.idx", 1, true},
      {"new index file switched in", TOSFileFault::ffRename, ".idx", 2, true},
      {"BLOB file kept", TOSFileFault::ffRename, "library.blb", 1, true},
      {"new BLOB file switched in", TOSFileFault::ffRename, ".blb", 2, true},
      {"closing repair", TOSFileFault::ffWrite, "library.idx", 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    OldTable table(3);
    const auto files = DirectoryFiles(table.Env.Dir.Path());
    const auto oldData = test::ReadBytes(table.Path(".dat"));
    const auto oldIndex = test::ReadBytes(table.Path(".idx"));
    const auto oldBlob = test::ReadBytes(table.Path(".blb"));
    OSArmFileFault(c.Kind, c.Suffix, c.Nth);
    TRunLog failed;
    // The exact code depends on the step that failed, so any error is accepted. Zero would mean
    // that the armed fault never stopped the upgrade.
    EXPECT_NE(test::ErrorOf([&] { table.Upgrade(failed); }), 0);
    // Faults must be cleared before the second attempt, so that the upgrade or repair below works
    // with normal file operations.
    OSClearFileFaults();
    if (c.Old) {
      // An equal listing shows that renames already done were undone and that no converted file or
      // .dup, .iup or .bup copy remains. The full log of the next upgrade then shows that it
      // starts from the beginning.
      EXPECT_EQ(DirectoryFiles(table.Env.Dir.Path()), files);
      EXPECT_EQ(test::ReadBytes(table.Path(".dat")), oldData);
      EXPECT_EQ(test::ReadBytes(table.Path(".idx")), oldIndex);
      EXPECT_EQ(test::ReadBytes(table.Path(".blb")), oldBlob);
      TRunLog again;
      table.Upgrade(again);
      EXPECT_EQ(again.Lines, ExpectedLog(3, table.BlockCount));
    } else {
      EXPECT_EQ(test::ReadBytes(table.Path(".dup")), oldData);
      EXPECT_EQ(test::ReadBytes(table.Path(".iup")), oldIndex);
      EXPECT_EQ(test::ReadBytes(table.Path(".bup")), oldBlob);
      TRunLog repair;
      // The new table is already in place here, and upgrading it again would only log that it is
      // at the highest version. A repair is what completes it.
      table.Run(repair, false);
    }
    TRunLog verify;
    EXPECT_TRUE(table.Verify(verify)) << ::testing::PrintToString(verify.Lines);
    EXPECT_EQ(table.Rows(), OldTable::ExpectedRows());
  }
}

// An old encrypted table keeps its password in its header: closed, it answers that password once the session
// accepts it, before and after the upgrade alike; a plain old table answers none.
TEST_F(EncryptedTableUpgrade, AClosedOldTableAnswersItsStoredPassword) {
  struct TCase {
    uint8_t Version;
    std::string Password;
  };
  const TCase cases[] = {{0, "Secret9"}, {3, "Secret9"}, {5, "Secret9"}, {4, ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.Version) + " password '" + c.Password + "'");
    OldTable table(Old(c.Version, 512, c.Password));
    TNORVEXCursor* closed = table.Env.NewCursor("library");
    // The plain version 4 table skips this check because it has no password to withhold. The
    // encrypted ones must refuse while the session does not know theirs.
    if (!c.Password.empty()) {
      EXPECT_EQ(test::ErrorOf([&] { closed->GetPassword(); }), NORVEX_NOTSUFFTABLERIGHTS);
    }
    table.Env.Engine.Session.SetPasswordCallback(&table.Env.Engine.Session, AddSecret);
    EXPECT_EQ(closed->GetPassword(), c.Password);
    // Starts with text so that the plain table proves something: its empty answer must replace
    // what the caller's string held before.
    std::string password = "left over";
    uint8_t bytes[NORVEX_DATA_HEADER_SIZE];
    closed->GetDataHeader(bytes, &password);
    EXPECT_EQ(password, c.Password);
    closed->Free();

    TRunLog log;
    table.Upgrade(log);
    TNORVEXCursor* upgraded = table.Env.NewCursor("library");
    EXPECT_EQ(upgraded->GetPassword(), c.Password) << "upgraded";
    upgraded->Free();
  }
}

// Reading a closed old table converts the header's layout but not the table: the version stays 3.
// RecordCount is 0 and LastAutoIncID is 3, where a version 3 table ends with 2 and 9 after its
// upgrade, so these values must not be taken for the upgraded table's.
TEST(TableUpgradeAlone, ClosedOldTableShowsItsHeaderConverted) {
  OldTable table(3);
  TNORVEXCursor* cursor = table.Env.NewCursor("library");
  uint8_t bytes[NORVEX_DATA_HEADER_SIZE];
  cursor->GetDataHeader(bytes);
  cursor->Free();
  TNORVEXDataHeader header;
  ReadDataHeader(bytes, header);
  EXPECT_EQ(header.VersionNum, 3);
  EXPECT_EQ(header.IndexPageSize, 4096);
  EXPECT_EQ(header.RecordCount, 0);
  EXPECT_EQ(header.BlobBlockSize, 512);
  EXPECT_EQ(header.LastAutoIncID, 3);
  EXPECT_EQ(header.Description, "Old library");
}

// The words match in any letter case, and their meaning depends on the field type. In a timestamp
// field, now becomes CURRENT_TIMESTAMP, but DATE and TIME keep their narrower meaning, and in a
// string field date is ordinary text. The float 1.50 loses its trailing zero and becomes 1.5. The
// decimal cases need a process locale that uses a point as the decimal separator.
TEST(TableUpgradeAlone, ExpressionsOfTheOldFormatsTurnAnsi) {
  struct TCase {
    const char* Text;
    uint8_t Type;
    const char* Expected;
  };
  const TCase cases[] = {
      {"", NORVEX_DATE, ""},
      {"date", NORVEX_DATE, "CURRENT_DATE"},
      {"Time", NORVEX_TIME, "CURRENT_TIME"},
      {"now", NORVEX_TIMESTAMP, "CURRENT_TIMESTAMP"},
      {"DATE", NORVEX_TIMESTAMP, "CURRENT_DATE"},
      {"TIME", NORVEX_TIMESTAMP, "CURRENT_TIME"},
      {"date", NORVEX_STRING, "date"},
      {"12", NORVEX_INTEGER, "12"},
      {"1.50", NORVEX_FLOAT, "1.5"},
      {"2.25", NORVEX_BCD, "2.25"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ConvertExpressionToAnsi(c.Text, c.Type), c.Expected) << c.Text;
}

}  // namespace
}  // namespace norvex
