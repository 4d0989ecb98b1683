#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/repair_test_support.h"
#include "engine/cursor/table_upgrade.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::TCursorEnvironment;
using test::TRunLog;

// Little-endian writers over a byte vector, for files laid out by hand.
struct TLayout {
  std::vector<uint8_t> B;
  explicit TLayout(size_t size) : B(size, 0) {}
  void U8(size_t at, uint8_t v) { B[at] = v; }
  void U16(size_t at, uint16_t v) { PutU16(&B[at], v); }
  void I32(size_t at, int32_t v) { PutI32(&B[at], v); }
  void I64(size_t at, int64_t v) { PutU64(&B[at], static_cast<uint64_t>(v)); }
  // A string[n]: the length byte and the characters.
  void Str(size_t at, const std::string& text) {
    B[at] = static_cast<uint8_t>(text.size());
    std::memcpy(&B[at + 1], text.data(), text.size());
  }
  void Append(const std::vector<uint8_t>& more) { B.insert(B.end(), more.begin(), more.end()); }
};

struct TOldField {
  std::string Name;
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length;
  uint8_t Decimals;
  std::string Default;
};

// Code integer, Name string[20] (indexed), Notes memo, Seq auto-increment, Price BCD(2), a field named in lower
// case like the record ID pseudo-field, Joined date defaulting to the day's date.
const std::vector<TOldField> kFields = {
    {"Code", NORVEX_INTEGER, 0, 0, 0, ""},        {"Name", NORVEX_STRING, 0, 20, 0, ""},
    {"Notes", NORVEX_BLOB, 7, 0, 0, ""},          {"Seq", NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, 0, 0, ""},
    {"Price", NORVEX_BCD, 0, 0, 2, ""},           {"recordid", NORVEX_INTEGER, 0, 0, 0, ""},
    {"Joined", NORVEX_DATE, 0, 0, 0, "date"}};

constexpr int32_t kOldBlockSize = 512;

struct TOldRow {
  int32_t ID;
  bool Deleted;
  int32_t Code;
  std::string Name;
  std::string Notes;
  int32_t Seq;
  int64_t PackedPrice;  // the old packed decimal: digits, then the number of decimals
  int64_t Cents;        // the same value in hundredths
};

const std::vector<TOldRow> kRows = {
    {1, false, 10, "Atlas", std::string(700, 'a') + "end", 5, 123452, 12345},
    {2, true, 20, "Bestiary", "", 6, 0, 0},
    {3, false, 30, "Codex", "short notes", 9, -9992, -999},
};

// Bytes an old record gives a field (from its offset).
int32_t OldSize(const TOldField& f, uint8_t version) {
  if (f.Type == NORVEX_INTEGER && f.SubType == NORVEX_SUBTYPE_AUTOINC) return 4;
  switch (f.Type) {
    case NORVEX_BLOB: return version <= 3 ? 5 : 9;
    case NORVEX_BCD: return version < 5 ? 9 : 35;
    case NORVEX_STRING: return 1 + f.Length + 1;
    default: return 5;
  }
}

// Writes the library table of an older format, byte by byte from the old layouts.
class OldTable {
 public:
  explicit OldTable(uint8_t version) : Version(version) {
    std::vector<int32_t> offsets;
    int32_t offset = 9;
    for (const TOldField& f : kFields) {
      offsets.push_back(offset);
      offset += OldSize(f, version);
    }
    RecordLength = offset;
    WriteBlobFile();
    WriteDataFile(offsets);
    WriteIndexFile();
  }

  std::string Path(const std::string& extension) const { return Env.FilePath("library" + extension); }

  void Upgrade(TRunLog& log) {
    TNORVEXCursor* cursor = Env.NewCursor("library", true);
    cursor->SetLogCallback(&log, TRunLog::Log);
    cursor->SetSteppedProgressCallback(&log, TRunLog::Step);
    try {
      cursor->UpgradeTable(true, true);
    } catch (...) {
      cursor->Free();
      throw;
    }
    cursor->Free();
  }

  bool Verify(TRunLog& log) {
    TNORVEXCursor* cursor = Env.NewCursor("library", true);
    cursor->SetLogCallback(&log, TRunLog::Log);
    const bool result = cursor->RepairTable(true, false, true, true, false, false);
    cursor->Free();
    return result;
  }

  uint8_t Version;
  int32_t RecordLength = 0;
  TCursorEnvironment Env;
  // Old reference (byte offset below version 5, block number in 5) of each row's notes; 0 for none.
  std::vector<int32_t> References;

 private:
  int32_t Reference(int32_t block) const { return Version < 5 ? 512 + (block - 1) * kOldBlockSize : block; }

  void WriteBlobFile() {
    std::vector<std::vector<uint8_t>> blocks;
    for (const TOldRow& row : kRows) {
      if (row.Notes.empty()) {
        References.push_back(0);
        continue;
      }
      const int32_t area = kOldBlockSize - 18;
      const int32_t first = static_cast<int32_t>(blocks.size()) + 1;
      const int32_t count = (static_cast<int32_t>(row.Notes.size()) + area - 1) / area;
      for (int32_t i = 0; i < count; ++i) {
        TLayout block(kOldBlockSize);
        const int32_t n = first + i;
        block.I32(0, i == 0 ? 0 : Reference(n - 1));
        block.I32(4, i + 1 == count ? 0 : Reference(n + 1));
        const std::string part = row.Notes.substr(static_cast<size_t>(i) * area, area);
        block.U16(8, static_cast<uint16_t>(part.size()));
        if (i == 0) block.I32(14, static_cast<int32_t>(row.Notes.size()));
        std::memcpy(&block.B[18], part.data(), part.size());
        blocks.push_back(block.B);
      }
      References.push_back(Reference(first));
    }
    TLayout file(512);
    file.U8(8, Version);
    file.I32(13, Reference(static_cast<int32_t>(blocks.size()) + 1));
    for (const auto& block : blocks) file.Append(block);
    test::WriteBytes(Path(".blb"), file.B);
  }

  void WriteDataFile(const std::vector<int32_t>& offsets) {
    TLayout file(127);
    file.I32(4, kOldBlockSize);
    file.U8(8, Version);
    file.I32(9, 2);  // the deleted slot heads the free chain
    file.I32(13, static_cast<int32_t>(kRows.size()) + 1);
    file.I32(17, 3);
    file.U16(21, static_cast<uint16_t>(RecordLength));
    file.U16(23, static_cast<uint16_t>(kFields.size()));
    file.U16(25, 1);
    file.Str(35, "Old library");
    file.U16(103, 0x0409);  // English (United States)
    file.U16(105, 0);
    file.U16(107, 2);
    file.U16(109, 7);
    file.I32(112, 77);
    const size_t definitionSize = Version <= 2 ? 265 : 768;
    for (size_t i = 0; i < kFields.size(); ++i) {
      const TOldField& f = kFields[i];
      TLayout d(definitionSize);
      d.U16(0, static_cast<uint16_t>(i + 1));
      d.Str(2, f.Name);
      d.U8(84, f.Type);
      d.U8(85, f.SubType);
      d.U8(86, f.Length);
      d.U8(87, f.Decimals);
      if (Version <= 2) {
        d.U16(88, static_cast<uint16_t>(offsets[i]));
        d.Str(194, f.Default);
      } else {
        d.U16(90, static_cast<uint16_t>(offsets[i]));
        d.Str(196, f.Default);
      }
      file.Append(d.B);
    }
    for (size_t r = 0; r < kRows.size(); ++r) {
      const TOldRow& row = kRows[r];
      TLayout rec(static_cast<size_t>(RecordLength));
      rec.U8(0, row.Deleted ? 1 : 0);
      rec.I32(5, row.ID);
      rec.U8(offsets[0], 1);
      rec.I32(offsets[0] + 1, row.Code);
      rec.U8(offsets[1], 1);
      std::memcpy(&rec.B[offsets[1] + 1], row.Name.data(), row.Name.size());
      if (References[r] != 0) {
        rec.U8(offsets[2], 1);
        rec.I32(offsets[2] + 1, References[r]);
        if (Version >= 4) rec.I32(offsets[2] + 5, 40 + static_cast<int32_t>(r));
      }
      rec.I32(offsets[3], row.Seq);
      rec.U8(offsets[4], 1);
      if (Version < 5) {
        rec.I64(offsets[4] + 1, row.PackedPrice);
      } else {
        const TBcd value = CurrToTBCD(row.Cents * 100, 2);
        std::memcpy(&rec.B[offsets[4] + 1], &value, sizeof(value));
      }
      rec.U8(offsets[5], 1);
      rec.I32(offsets[5] + 1, row.Code + 1);
      file.Append(rec.B);
    }
    test::WriteBytes(Path(".dat"), file.B);
  }

  // The primary index on Code and a secondary one on Name, without pages: the closing repair builds them.
  void WriteIndexFile() {
    if (Version <= 2) {
      TLayout file(2560);
      file.U8(8, Version);
      file.U8(13, 1);
      auto entry = [&](int k, const std::string& name, uint8_t keySize, bool unique, int16_t field) {
        const size_t at = 14 + 76 * static_cast<size_t>(k);
        file.Str(at, name);
        file.U8(at + 31, keySize);
        file.U8(at + 34, unique ? 1 : 0);
        file.U8(at + 35, 1);
        file.U16(at + 36, static_cast<uint16_t>(field));
      };
      entry(0, "", 5, true, 1);
      entry(1, "ByName", 22, false, 2);
      test::WriteBytes(Path(".idx"), file.B);
      return;
    }
    TLayout file(4096);
    file.U8(8, Version);
    file.I32(9, 1);
    file.U8(13, 1);
    auto entry = [&](int k, const std::string& name, uint16_t keySize, bool unique, int16_t field) {
      const size_t at = 14 + 120 * static_cast<size_t>(k);
      file.Str(at, name);
      file.U16(at + 31, keySize);
      file.U8(at + 35, unique ? 1 : 0);
      file.U8(at + 37, 1);
      file.U16(at + 54, static_cast<uint16_t>(field));
    };
    entry(0, "", 5, true, 1);
    entry(1, "ByName", 22, false, 2);
    test::WriteBytes(Path(".idx"), file.B);
  }
};

class TableUpgrade : public ::testing::TestWithParam<int> {};

TEST_P(TableUpgrade, EveryRecordReadsBackInTheCurrentFormat) {
  const auto version = static_cast<uint8_t>(GetParam());
  OldTable table(version);
  const auto oldData = test::ReadBytes(table.Path(".dat"));
  const auto oldIndex = test::ReadBytes(table.Path(".idx"));
  const auto oldBlob = test::ReadBytes(table.Path(".blb"));
  TRunLog log;
  table.Upgrade(log);

  ASSERT_GE(log.Lines.size(), 8u);
  EXPECT_EQ(log.Lines.front(), "Upgrade of table library to version 4.00 started at <time>");
  EXPECT_EQ(log.Lines[1], "Field name 'recordid' is a reserved field name and has been changed to '_recordid'");
  EXPECT_EQ(log.Lines[2], "Field definitions of library upgraded to latest table version 4.00");
  EXPECT_EQ(log.Lines[3], "3 records of library upgraded to latest table version 4.00");
  EXPECT_EQ(log.Lines[4], "Index definitions of library upgraded to latest table version 4.00");
  EXPECT_EQ(log.Lines[5], "BLOB header of library upgraded to latest table version 4.00");
  EXPECT_EQ(log.Lines[6], "3 BLOB blocks of library upgraded to latest table version 4.00");
  EXPECT_EQ(log.Lines[7], "Repair of table library started at <time>");
  EXPECT_EQ(log.Lines.back(), "Upgrade of table library to version 4.00 completed at <time>");

  // The old files stay beside the table under the upgrade extensions, byte for byte.
  EXPECT_EQ(test::ReadBytes(table.Path(".dup")), oldData);
  EXPECT_EQ(test::ReadBytes(table.Path(".iup")), oldIndex);
  EXPECT_EQ(test::ReadBytes(table.Path(".bup")), oldBlob);

  TRunLog verify;
  EXPECT_TRUE(table.Verify(verify)) << ::testing::PrintToString(verify.Lines);

  TNORVEXDataHeader header;
  ReadDataHeader(test::ReadBytes(table.Path(".dat")).data(), header);
  EXPECT_EQ(header.VersionNum, 6);
  EXPECT_EQ(header.RecordCount, 2);
  EXPECT_EQ(header.BlobBlockSize, kOldBlockSize);
  EXPECT_EQ(header.Description, "Old library");
  EXPECT_EQ(header.UserMajorVersion, 2);
  EXPECT_EQ(header.UserMinorVersion, 7);
  EXPECT_EQ(header.LastRecordID, 3);
  EXPECT_EQ(header.LastAutoIncID, 9);

  // Defaults of the formats below 5 were written in the locale's words.
  TNORVEXFieldDefinition joined;
  ReadDiskFieldDefinition(test::ReadBytes(table.Path(".dat")).data() + 512 + 6 * 768, joined);
  if (version < 5) {
    EXPECT_EQ(joined.Default, "CURRENT_DATE");
  }

  TNORVEXCursor* cursor = table.Env.NewCursor("library", true);
  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetFieldDefinition(6).FieldName, "_recordid");
  EXPECT_EQ(cursor->GetFieldDefinition(3).SubType, 0);
  cursor->SetIndexPos(1);
  cursor->SetToBegin();
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<std::string> rows;
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t code = 0;
    int32_t seq = 0;
    int32_t other = 0;
    char name[32] = {};
    TBcd price{};
    bool blank = false;
    cursor->GetField(1, record.data(), &code, blank);
    cursor->GetField(2, record.data(), name, blank);
    cursor->GetField(4, record.data(), &seq, blank);
    cursor->GetField(5, record.data(), &price, blank);
    cursor->GetField(6, record.data(), &other, blank);
    rows.push_back(std::to_string(GetI32(record.data() + 5)) + "/" + std::to_string(code) + "/" + name + "/" +
                   std::to_string(seq) + "/" + std::to_string(TBCDToCurr(price)) + "/" + std::to_string(other) +
                   "/" + test::ReadBlobText(*cursor, record, 3));
  }
  cursor->Free();
  EXPECT_EQ(rows, (std::vector<std::string>{"1/10/Atlas/5/1234500/11/" + kRows[0].Notes,
                                            "3/30/Codex/9/-99900/31/short notes"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, TableUpgrade, ::testing::Values(0, 2, 3, 4, 5));

TEST(TableUpgradeAlone, CurrentAndNewerTablesAreLeftAlone) {
  for (const uint8_t version : {uint8_t{6}, uint8_t{7}}) {
    OldTable table(5);
    auto data = test::ReadBytes(table.Path(".dat"));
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
      {"cut mid-record", 0, {}, 127 + 7 * 768 + 20, NORVEX_FILECORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    OldTable table(4);
    auto data = test::ReadBytes(table.Path(".dat"));
    if (c.CutTo != 0) data.resize(c.CutTo);
    std::copy(c.Bytes.begin(), c.Bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(c.At));
    test::WriteBytes(table.Path(".dat"), data);
    const auto index = test::ReadBytes(table.Path(".idx"));
    const auto blob = test::ReadBytes(table.Path(".blb"));
    TRunLog log;
    EXPECT_EQ(test::ErrorOf([&] { table.Upgrade(log); }), c.Code);
    EXPECT_EQ(test::ReadBytes(table.Path(".dat")), data);
    EXPECT_EQ(test::ReadBytes(table.Path(".idx")), index);
    EXPECT_EQ(test::ReadBytes(table.Path(".blb")), blob);
  }
}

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
  EXPECT_EQ(header.BlobBlockSize, kOldBlockSize);
  EXPECT_EQ(header.LastAutoIncID, 3);
  EXPECT_EQ(header.Description, "Old library");
}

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
