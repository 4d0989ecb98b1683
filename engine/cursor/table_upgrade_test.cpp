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
};

// Code integer, Name string[20] (indexed), Notes memo, Seq auto-increment, Price BCD(2), a field named in lower
// case like the record ID pseudo-field, Joined date defaulting to the day's date, Cover binary BLOB.
const std::vector<TOldField> kFields = {
    {"Code", NORVEX_INTEGER, 0, 0, 0},   {"Name", NORVEX_STRING, 0, 20, 0},
    {"Notes", NORVEX_BLOB, 7, 0, 0},     {"Seq", NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, 0, 0},
    {"Price", NORVEX_BCD, 0, 0, 2},      {"recordid", NORVEX_INTEGER, 0, 0, 0},
    {"Joined", NORVEX_DATE, 0, 0, 0},    {"Cover", NORVEX_BLOB, 0, 0, 0}};
constexpr size_t kNotes = 2;
constexpr size_t kCover = 7;
constexpr int32_t kBlobFields = 2;

// Text whose every byte depends on its position: a shifted or dropped byte shows.
std::string Pattern(size_t n) {
  std::string text(n, ' ');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('!' + (i * 37 + i / 89) % 90);
  return text;
}

struct TOldRow {
  int32_t ID;
  bool Deleted;
  int32_t Code;
  std::string Name;
  std::string Notes;
  std::string Cover;
  int32_t Seq;
  int64_t PackedPrice;  // the old packed decimal: digits, then the number of decimals
  int64_t Cents;        // the same value in hundredths
};

const std::vector<TOldRow> kRows = {
    {1, false, 10, "Atlas", Pattern(1000), "cover one", 5, 123452, 12345},
    {2, true, 20, "Bestiary", "", "", 6, 0, 0},
    {3, false, 30, "Codex", "short notes", "", 9, -9992, -999},
};

// The text index parameters a version 5 table carries: the long word pushes the sets onto a second page.
const std::vector<std::string> kStopWords = {"the", std::string(4000, 'x'), "and"};

// Output of a Python command line; empty when it fails.
std::string PythonOutput(const std::string& command) {
  FILE* pipe = popen(("python3 " + command).c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  EXPECT_EQ(pclose(pipe), 0) << output;
  return output;
}

// Python's decimal reading of an old packed value (digits, then the count of decimals), in currency units of
// 1/10000.
std::string PythonCurrency(int64_t packed) {
  std::string output = PythonOutput(
      "-c 'import sys; from decimal import Decimal; v = int(sys.argv[1]); "
      "d = Decimal(abs(v) // 10).scaleb(-(abs(v) % 10)) * 10000; print(int(d) * (1 if v >= 0 else -1))' " +
      std::to_string(packed));
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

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

struct TOldOptions {
  uint8_t Version = 5;
  int32_t BlockSize = 512;
  std::string Password;  // empty: a plain table
  // The engine's four settings for scrambled old tables (header seed and key, content seed and key), set before
  // the files are written; none: the engine's defaults.
  std::vector<uint8_t> Scrambling;
};

TOldOptions Old(uint8_t version, int32_t blockSize = 512, const std::string& password = "",
                const std::vector<uint8_t>& scrambling = {}) {
  TOldOptions options;
  options.Version = version;
  options.BlockSize = blockSize;
  options.Password = password;
  options.Scrambling = scrambling;
  return options;
}

// Writes the library table of an older format, byte by byte from the old layouts; an encrypted one scrambled
// under the engine's settings for the older formats.
class OldTable {
 public:
  explicit OldTable(const TOldOptions& options) : Version(options.Version), Options(options) {
    if (!options.Scrambling.empty()) {
      Engine().FV123HeaderSeed = options.Scrambling[0];
      Engine().FV123HeaderKey = options.Scrambling[1];
      Engine().FV123ContentSeed = options.Scrambling[2];
      Engine().FV123ContentKey = options.Scrambling[3];
    }
    std::vector<int32_t> offsets;
    int32_t offset = 9;
    for (const TOldField& f : kFields) {
      offsets.push_back(offset);
      offset += OldSize(f, Version);
    }
    RecordLength = offset;
    WriteBlobFile();
    WriteDataFile(offsets);
    WriteIndexFile();
  }
  explicit OldTable(uint8_t version) : OldTable(Old(version)) {}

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

  bool Run(TRunLog& log, bool verifyOnly) {
    TNORVEXCursor* cursor = Env.NewCursor("library", true);
    cursor->SetLogCallback(&log, TRunLog::Log);
    const bool result = cursor->RepairTable(verifyOnly, false, true, true, false, false);
    cursor->Free();
    return result;
  }
  bool Verify(TRunLog& log) { return Run(log, true); }

  // The live rows in name order: ID, code, name, sequence, price in currency units, the renamed field, both
  // BLOBs.
  std::vector<std::string> Rows() {
    TNORVEXCursor* cursor = Env.NewCursor("library", true);
    cursor->OpenCursor();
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
                     "/" + test::ReadBlobText(*cursor, record, 3) + "/" + test::ReadBlobText(*cursor, record, 8));
    }
    cursor->Free();
    return rows;
  }

  // What the live rows of kRows must read back as.
  // Python reads the packed prices once per run.
  static const std::vector<std::string>& ExpectedRows() {
    static const std::vector<std::string> rows = {
        "1/10/Atlas/5/" + PythonCurrency(kRows[0].PackedPrice) + "/11/" + kRows[0].Notes + "/" + kRows[0].Cover,
        "3/30/Codex/9/" + PythonCurrency(kRows[2].PackedPrice) + "/31/short notes/"};
    return rows;
  }

  uint8_t Version;
  TOldOptions Options;
  int32_t RecordLength = 0;
  int32_t BlockCount = 0;
  TCursorEnvironment Env;

 private:
  TNORVEXEngineManager& Engine() { return Env.Engine.Engine; }
  bool Encrypted() const { return !Options.Password.empty(); }
  void Scramble(uint8_t* p, size_t size) {
    if (Encrypted())
      V123DecryptBuffer(p, static_cast<int32_t>(size), Engine().FV123ContentSeed, Engine().FV123ContentKey);
  }

  // Old BLOB reference: a byte offset below version 5, a block number in 5.
  int32_t Reference(int32_t block) const {
    return Version < 5 ? 512 + (block - 1) * Options.BlockSize : block;
  }

  // Each row's BLOBs, in field order, chained in blocks of the old size; References[r][k] 0 for none.
  void WriteBlobFile() {
    std::vector<std::vector<uint8_t>> blocks;
    const int32_t size = Options.BlockSize;
    for (const TOldRow& row : kRows) {
      References.emplace_back();
      for (const std::string& contents : {row.Notes, row.Cover}) {
        if (contents.empty()) {
          References.back().push_back(0);
          continue;
        }
        const int32_t area = size - 18;
        const int32_t first = static_cast<int32_t>(blocks.size()) + 1;
        const int32_t count = (static_cast<int32_t>(contents.size()) + area - 1) / area;
        for (int32_t i = 0; i < count; ++i) {
          TLayout block(static_cast<size_t>(size));
          const int32_t n = first + i;
          block.I32(0, i == 0 ? 0 : Reference(n - 1));
          block.I32(4, i + 1 == count ? 0 : Reference(n + 1));
          const std::string part = contents.substr(static_cast<size_t>(i) * area, area);
          block.U16(8, static_cast<uint16_t>(part.size()));
          if (i == 0) block.I32(14, static_cast<int32_t>(contents.size()));
          std::memcpy(&block.B[18], part.data(), part.size());
          // The block header and the data are two units.
          Scramble(block.B.data(), 18);
          Scramble(block.B.data() + 18, block.B.size() - 18);
          blocks.push_back(block.B);
        }
        References.back().push_back(Reference(first));
      }
    }
    BlockCount = static_cast<int32_t>(blocks.size());
    TLayout file(512);
    file.U8(8, Version);
    file.I32(13, Reference(BlockCount + 1));
    Scramble(file.B.data(), 512);
    for (const auto& block : blocks) file.Append(block);
    test::WriteBytes(Path(".blb"), file.B);
  }

  void WriteDataFile(const std::vector<int32_t>& offsets) {
    TLayout file(127);
    file.I32(4, Options.BlockSize);
    file.U8(8, Version);
    file.I32(9, 2);  // the deleted slot heads the free chain
    file.I32(13, static_cast<int32_t>(kRows.size()) + 1);
    file.I32(17, 3);
    file.U16(21, static_cast<uint16_t>(RecordLength));
    file.U16(23, static_cast<uint16_t>(kFields.size()));
    file.U16(25, kBlobFields);
    file.Str(35, "Old library");
    if (Encrypted()) {
      file.U8(86, 1);
      file.Str(87, Options.Password);
      V123DecryptBuffer(&file.B[35], 51, Engine().FV123HeaderSeed, Engine().FV123HeaderKey);
      V123DecryptBuffer(&file.B[87], 16, Engine().FV123HeaderSeed, Engine().FV123HeaderKey);
    }
    file.U16(103, 0x0409);  // English (United States)
    file.U16(105, 0);
    file.U16(107, 2);
    file.U16(109, 7);
    file.I32(112, 400);
    const size_t definitionSize = Version <= 2 ? 265 : 768;
    TLayout definitions(0);
    for (size_t i = 0; i < kFields.size(); ++i) {
      const TOldField& f = kFields[i];
      TLayout d(definitionSize);
      d.U16(0, static_cast<uint16_t>(i + 1));
      d.Str(2, f.Name);
      d.U8(84, f.Type);
      d.U8(85, f.SubType);
      d.U8(86, f.Length);
      d.U8(87, f.Decimals);
      // Version 5 stored its defaults and limits in the ANSI forms already; the formats before it in the
      // locale's (English (United States): month/day/year).
      const bool date = f.Type == NORVEX_DATE;
      const std::string defaultText = !date ? "" : Version < 5 ? "date" : "CURRENT_DATE";
      const std::string minimum = !date ? "" : Version < 5 ? "1/31/1999" : "1999-01-31";
      if (Version <= 2) {
        d.U16(88, static_cast<uint16_t>(offsets[i]));
        d.Str(92, minimum);
        d.Str(194, defaultText);
      } else {
        d.U16(90, static_cast<uint16_t>(offsets[i]));
        d.Str(94, minimum);
        d.Str(196, defaultText);
      }
      definitions.Append(d.B);
    }
    Scramble(definitions.B.data(), definitions.B.size());
    file.Append(definitions.B);
    for (size_t r = 0; r < kRows.size(); ++r) {
      const TOldRow& row = kRows[r];
      TLayout rec(static_cast<size_t>(RecordLength));
      rec.U8(0, row.Deleted ? 1 : 0);
      rec.I32(5, row.ID);
      rec.U8(offsets[0], 1);
      rec.I32(offsets[0] + 1, row.Code);
      rec.U8(offsets[1], 1);
      std::memcpy(&rec.B[offsets[1] + 1], row.Name.data(), row.Name.size());
      for (int32_t k = 0; k < kBlobFields; ++k) {
        const size_t at = static_cast<size_t>(offsets[k == 0 ? kNotes : kCover]);
        if (References[r][k] == 0) continue;
        rec.U8(at, 1);
        rec.I32(at + 1, References[r][k]);
        if (Version >= 4) rec.I32(at + 5, 100 * static_cast<int32_t>(r + 1) + k);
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
      Scramble(rec.B.data(), rec.B.size());
      file.Append(rec.B);
    }
    test::WriteBytes(Path(".dat"), file.B);
  }

  // The primary index on Code and a secondary one on Name, without pages: the closing repair builds them. A
  // version 5 file carries its text index parameters on two pages, chained from page 2 back to page 1.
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
      Scramble(file.B.data(), file.B.size());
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
    std::vector<std::vector<uint8_t>> pages;
    if (Version == 5) {
      pages = ParameterPages();
      file.I32(9, 3);
      file.I32(14 + 120 * 32 + 96, 2);
      // Old page 2 is the first of the chain, old page 1 the second.
      std::swap(pages[0], pages[1]);
      PutI32(pages[1].data() + 7, 1);
    }
    Scramble(file.B.data(), file.B.size());
    for (auto& page : pages) {
      Scramble(page.data(), page.size());
      file.Append(page);
    }
    test::WriteBytes(Path(".idx"), file.B);
  }

  // The parameter stream over data pages of 4096 bytes: an item that does not fit a page's rest starts the next.
  static std::vector<std::vector<uint8_t>> ParameterPages() {
    constexpr size_t kArea = 4096 - 13;
    std::vector<std::vector<uint8_t>> pages;
    size_t pos = kArea;
    auto put = [&](const uint8_t* bytes, size_t n) {
      if (pos + n > kArea) {
        pages.emplace_back(4096, 0);
        pages.back()[0] = NORVEX_PAGE_DATA;
        pos = 0;
      }
      std::memcpy(pages.back().data() + 13 + pos, bytes, n);
      pos += n;
    };
    auto putInt = [&](int32_t v) {
      uint8_t b[4];
      PutI32(b, v);
      put(b, 4);
    };
    putInt(static_cast<int32_t>(kStopWords.size()));
    for (const std::string& word : kStopWords) {
      putInt(static_cast<int32_t>(word.size()));
      put(reinterpret_cast<const uint8_t*>(word.data()), word.size());
    }
    const uint8_t spaces[32] = {0, 0, 0, 0, 1};  // the space character
    const uint8_t include[32] = {0, 0, 0, 0, 0, 0, 0xff, 0x03};  // the digits
    for (const uint8_t* set : {spaces, include}) {
      putInt(32);
      put(set, 32);
    }
    return pages;
  }

  std::vector<std::vector<int32_t>> References;
};

// The closing repair's lines: the old key size of a string index differs from the current one; for the formats up
// to 2 slot 31 holds no text index definition; the indexes are empty, the next auto-increment value is the old
// last record ID and the record count 0.
std::vector<std::string> ExpectedLog(uint8_t version, int32_t blocks) {
  std::vector<std::string> lines = {
      "Upgrade of table library to version 4.00 started at <time>",
      "Field name 'recordid' is a reserved field name and has been changed to '_recordid'",
      "Field definitions of library upgraded to latest table version 4.00",
      "3 records of library upgraded to latest table version 4.00",
      "Index definitions of library upgraded to latest table version 4.00",
      "BLOB header of library upgraded to latest table version 4.00",
      std::to_string(blocks) + " BLOB blocks of library upgraded to latest table version 4.00",
      "Repair of table library started at <time>"};
  lines.emplace_back("Invalid key size of 22 for index ByName, error fixed");
  if (version <= 2) lines.emplace_back("Invalid index definition for index , error fixed");
  for (const char* line : {"Indexes do not match record data and are invalid, starting to fix indexes",
                           "Invalid indexes fixed", "Invalid next available auto-increment value of 3, error fixed",
                           "Invalid total record count of 0, error fixed"})
    lines.emplace_back(line);
  lines.emplace_back("Repair of table library completed at <time>");
  lines.emplace_back("Upgrade of table library to version 4.00 completed at <time>");
  return lines;
}

// Slot r's bytes (1-based) of a current data file.
std::vector<uint8_t> Slot(const std::vector<uint8_t>& data, int32_t r) {
  TNORVEXDataHeader header;
  ReadDataHeader(data.data(), header);
  const size_t at = NORVEX_DATA_HEADER_SIZE + size_t{header.FieldCount} * NORVEX_FIELD_DEFINITION_SIZE +
                    static_cast<size_t>(r - 1) * header.RecordLength;
  return {data.begin() + static_cast<std::ptrdiff_t>(at),
          data.begin() + static_cast<std::ptrdiff_t>(at + header.RecordLength)};
}

TNORVEXFieldDefinition Definition(const std::vector<uint8_t>& data, size_t field) {
  TNORVEXFieldDefinition d;
  ReadDiskFieldDefinition(data.data() + NORVEX_DATA_HEADER_SIZE + field * NORVEX_FIELD_DEFINITION_SIZE, d);
  return d;
}

struct TUpgradeCase {
  uint8_t Version;
  int32_t BlockSize;
};

class TableUpgrade : public ::testing::TestWithParam<TUpgradeCase> {};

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
  EXPECT_EQ(header.BlobBlockSize, (c.BlockSize + 7) / 8 * 8);
  EXPECT_EQ(header.Description, "Old library");
  EXPECT_EQ(header.UserMajorVersion, 2);
  EXPECT_EQ(header.UserMinorVersion, 7);
  EXPECT_EQ(header.LastRecordID, 3);
  EXPECT_EQ(header.LastAutoIncID, 9);
  EXPECT_FALSE(header.Encrypted);
  EXPECT_TRUE(MD5DigestCompare(header.Digest, TMD5Digest{}));

  // Signatures: numbered by slot and field below version 4 (the header counting every slot), else carried.
  const size_t notesAt = Definition(data, kNotes).Offset;
  const size_t coverAt = Definition(data, kCover).Offset;
  std::vector<int32_t> signatures;
  for (int32_t r = 1; r <= 3; ++r) {
    const std::vector<uint8_t> slot = Slot(data, r);
    signatures.push_back(GetI32(slot.data() + notesAt + 5));
    signatures.push_back(GetI32(slot.data() + coverAt + 5));
  }
  if (c.Version <= 3) {
    EXPECT_EQ(signatures, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(header.LastBlobSignature, 6);
  } else {
    EXPECT_EQ(signatures, (std::vector<int32_t>{100, 101, 0, 0, 300, 0}));
    EXPECT_EQ(header.LastBlobSignature, 400);
  }

  // The date field's default reads CURRENT_DATE and its minimum the ANSI date after the closing repair:
  // converted from the locale's forms below version 5, carried in 5.
  EXPECT_EQ(Definition(data, 6).Default, "CURRENT_DATE");
  EXPECT_EQ(Definition(data, 6).Minimum, "1999-01-31");

  // The files as an independent reader sees them at the current format's offsets.
  const std::string reader = SourceTreePath("engine/cursor/table_file_reader.py").string();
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
  EXPECT_EQ(cursor->GetFieldDefinition(6).FieldName, "_recordid");
  EXPECT_EQ(cursor->GetFieldDefinition(3).SubType, 0);
  const TNORVEXLocaleStringList& stopWords = cursor->GetTextStopWords();
  std::vector<std::string> words;
  for (int i = 0; i < stopWords.Count(); ++i) words.push_back(stopWords.Get(i));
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

  static TUnits Runs(size_t from, size_t to, size_t size) {
    TUnits units;
    for (size_t at = from; at < to; at += size) units.emplace_back(at, at + size);
    return units;
  }

  void ExpectEnciphered(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& enciphered,
                        const TMD5Digest& key, const TUnits& units) {
    ASSERT_EQ(plain.size(), enciphered.size());
    for (const auto& [begin, end] : units) {
      SCOPED_TRACE("unit at " + std::to_string(begin));
      const std::vector<uint8_t> expected = ReferenceCBC(key, plain.data() + begin, end - begin);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), enciphered.begin() + static_cast<std::ptrdiff_t>(begin)));
    }
  }
};

bool AddSecret(void* session) {
  static_cast<TNORVEXSessionManager*>(session)->AddPassword("Secret9");
  return true;
}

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
    EXPECT_FALSE(std::filesystem::exists(encrypted.Path(".dup")));

    // The application gives it when asked.
    encrypted.Env.Engine.Session.SetPasswordCallback(&encrypted.Env.Engine.Session, AddSecret);
    closed->GetDataHeader(bytes);
    closed->Free();
    TNORVEXDataHeader shown;
    ReadDataHeader(bytes, shown);
    EXPECT_EQ(shown.Description, "Old library");
    EXPECT_TRUE(shown.Encrypted);

    TRunLog log;
    encrypted.Upgrade(log);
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
    const std::vector<uint8_t> digest = ReferenceCBC(key, key.v, 16);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), header.Digest.v));
    const size_t definitionsEnd = NORVEX_DATA_HEADER_SIZE + kFields.size() * NORVEX_FIELD_DEFINITION_SIZE;
    TUnits units = Runs(definitionsEnd, data.size(), header.RecordLength);
    units.emplace_back(NORVEX_DATA_HEADER_SIZE, definitionsEnd);
    ExpectEnciphered(plainData, data, key, units);

    const auto index = test::ReadBytes(encrypted.Path(".idx"));
    units = Runs(NORVEX_INDEX_FILE_HEADER_SIZE, index.size(), 4096);
    units.emplace_back(0, NORVEX_INDEX_HEADER_SIZE);
    units.emplace_back(NORVEX_INDEX_HEADER_SIZE, NORVEX_INDEX_FILE_HEADER_SIZE);
    ExpectEnciphered(test::ReadBytes(plain.Path(".idx")), index, key, units);

    const auto blob = test::ReadBytes(encrypted.Path(".blb"));
    units = Runs(NORVEX_BLOB_HEADER_SIZE, blob.size(), static_cast<size_t>(header.BlobBlockSize));
    units.emplace_back(0, NORVEX_BLOB_HEADER_SIZE);
    ExpectEnciphered(test::ReadBytes(plain.Path(".blb")), blob, key, units);
  }
}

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

std::vector<std::string> DirectoryFiles(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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
      {"cut mid-record", 0, {}, 127 + 8 * 768 + 20, NORVEX_FILECORRUPT},
      {"unknown locale", 103, {0xff, 0x7f}, 0, NORVEX_CANNOTLOADLDDRV},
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
  file.U16(21, 9 + 252);
  file.U16(23, kWide);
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
    EXPECT_NE(test::ErrorOf([&] { table.Upgrade(failed); }), 0);
    OSClearFileFaults();
    if (c.Old) {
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
    if (!c.Password.empty()) {
      EXPECT_EQ(test::ErrorOf([&] { closed->GetPassword(); }), NORVEX_NOTSUFFTABLERIGHTS);
    }
    table.Env.Engine.Session.SetPasswordCallback(&table.Env.Engine.Session, AddSecret);
    EXPECT_EQ(closed->GetPassword(), c.Password);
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
