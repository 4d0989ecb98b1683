#pragma once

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
namespace test {

// Tables of the older formats written byte by byte from their layouts, and what upgrading them logs.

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
inline const std::vector<TOldField> kFields = {
    {"Code", NORVEX_INTEGER, 0, 0, 0},   {"Name", NORVEX_STRING, 0, 20, 0},
    {"Notes", NORVEX_BLOB, 7, 0, 0},     {"Seq", NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, 0, 0},
    {"Price", NORVEX_BCD, 0, 0, 2},      {"recordid", NORVEX_INTEGER, 0, 0, 0},
    {"Joined", NORVEX_DATE, 0, 0, 0},    {"Cover", NORVEX_BLOB, 0, 0, 0}};
inline constexpr size_t kNotes = 2;
inline constexpr size_t kCover = 7;
inline constexpr int32_t kBlobFields = 2;

// Text whose every byte depends on its position: a shifted or dropped byte shows.
inline std::string Pattern(size_t n) {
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

inline const std::vector<TOldRow> kRows = {
    {1, false, 10, "Atlas", Pattern(1000), "cover one", 5, 123452, 12345},
    {2, true, 20, "Bestiary", "", "", 6, 0, 0},
    {3, false, 30, "Codex", "short notes", "", 9, -9992, -999},
};

// The text index parameters a version 5 table carries: the long word pushes the sets onto a second page.
inline const std::vector<std::string> kStopWords = {"the", std::string(4000, 'x'), "and"};

// Output of a Python command line; empty when it fails.
inline std::string PythonOutput(const std::string& command) {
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
inline std::string PythonCurrency(int64_t packed) {
  std::string output = PythonOutput(
      "-c 'import sys; from decimal import Decimal; v = int(sys.argv[1]); "
      "d = Decimal(abs(v) // 10).scaleb(-(abs(v) % 10)) * 10000; print(int(d) * (1 if v >= 0 else -1))' " +
      std::to_string(packed));
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Bytes an old record gives a field (from its offset).
inline int32_t OldSize(const TOldField& f, uint8_t version) {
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

inline TOldOptions Old(uint8_t version, int32_t blockSize = 512, const std::string& password = "",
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
inline std::vector<std::string> ExpectedLog(uint8_t version, int32_t blocks) {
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

}  // namespace test
}  // namespace norvex
