// Verify and repair of a table whose index file was cut short: at any length, from nothing to one byte short,
// both end without harm and the repair leaves a table that reads every record through every index it keeps.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/cursor_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TCursorEnvironment;

constexpr int16_t kID = 1;
constexpr int16_t kName = 2;
constexpr int16_t kCity = 3;
constexpr int16_t kPhone = 4;

// Offset of the first index page of a table with 1024-byte index pages: everything before it is header.
constexpr off_t kIndexHeaderSize = 25088;

const char* const kCities[] = {"Oslo", "lima", "Quito", "accra", "Riga", "bern", "Tunis"};

struct TStoreRow {
  std::string Name;
  std::string City;
  std::string Phone;
  bool operator==(const TStoreRow&) const = default;
};

TStoreRow RowOf(int32_t id) {
  return {"Store " + std::to_string(id * 7919 % 1000) + " north", kCities[id % 7],
          "555-" + std::to_string(1000 + id)};
}

struct TLayout {
  const char* Name;
  bool PrimaryKey;   // ID is the primary key; otherwise the record ID is
  bool Secondaries;  // ByCity (case ignored) and ByPhone (unique)
  bool TextIndex;    // the words of Name
};

const TLayout kLayouts[] = {
    {"record-ID primary index only", false, false, false},
    {"primary key", true, false, false},
    {"primary key and secondary indexes", true, true, false},
    {"secondary and text indexes", false, true, true},
};

// The store table: ID (integer), Name, City and Phone (strings), filled with rows 1 to n by the engine. The
// files as made are kept so that every case starts from them.
class StoreTable {
 public:
  StoreTable(const TLayout& layout, int32_t rows) : Rows(rows) {
    TNORVEXTableStructure s;
    s.IndexPageSize = 1024;
    s.Fields = {MakeField(kID, "ID", NORVEX_INTEGER), MakeField(kName, "Name", NORVEX_STRING, 40),
                MakeField(kCity, "City", NORVEX_STRING, 20), MakeField(kPhone, "Phone", NORVEX_STRING, 12)};
    if (layout.PrimaryKey) {
      s.Indexes[0].KeyFields[0] = kID;
      s.Indexes[0].KeyUnique = true;
    }
    if (layout.Secondaries) {
      s.IndexCount = 2;
      s.Indexes[1].IndexName = "ByCity";
      s.Indexes[1].KeyFields[0] = kCity;
      s.Indexes[1].KeyCaseInsensitive = true;
      s.Indexes[2].IndexName = "ByPhone";
      s.Indexes[2].KeyFields[0] = kPhone;
      s.Indexes[2].KeyUnique = true;
    }
    if (layout.TextIndex) s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = kName;
    Env.CreateTable("store", s);
    TNORVEXCursor* cursor = Env.NewCursor("store", true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t id = 1; id <= rows; ++id) {
      const TStoreRow row = RowOf(id);
      cursor->InitRecord(record.data());
      cursor->PutField(kID, record.data(), &id, false, false);
      cursor->PutField(kName, record.data(), row.Name.c_str(), false, false);
      cursor->PutField(kCity, record.data(), row.City.c_str(), false, false);
      cursor->PutField(kPhone, record.data(), row.Phone.c_str(), false, false);
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor->Free();
    DataBytes = test::ReadBytes(Data());
    IndexBytes = test::ReadBytes(Index());
  }

  std::string Data() const { return Env.FilePath("store.dat"); }
  std::string Index() const { return Env.FilePath("store.idx"); }

  // The files as made, the index file cut to the length; what earlier cases put aside is removed.
  void RestoreWithIndexCut(size_t length) {
    for (const auto& entry : std::filesystem::directory_iterator(Env.Dir.Path()))
      if (entry.path().filename().string().rfind("store.idx.bad", 0) == 0) std::filesystem::remove(entry.path());
    Write(Data(), DataBytes.size());
    WriteIndex(length);
  }

  // Verify (verifyOnly) or repair; whatever it cannot do must come as the engine's error.
  bool Run(bool verifyOnly, bool& engineError) {
    TNORVEXCursor* cursor = Env.NewCursor("store", true);
    bool result = false;
    engineError = false;
    try {
      result = cursor->RepairTable(verifyOnly, false, false, false, false, false);
    } catch (const ENORVEXEngineError&) {
      engineError = true;
    }
    cursor->Free();
    return result;
  }

  // Every record read in physical order and through every index of the table: each must give rows 1 to n
  // exactly, and the table's count must agree.
  void ExpectReadsAllRows() {
    TNORVEXCursor* cursor = Env.NewCursor("store", true);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetRecordCount(), Rows);
    std::vector<uint8_t> record(cursor->RecordSize());
    std::vector<uint8_t> positions{NORVEX_INDEX_POS_PHYSICAL};
    for (uint8_t p = 0; p <= cursor->GetIndexCount(); ++p) positions.push_back(p);
    for (const uint8_t position : positions) {
      SCOPED_TRACE("index position " + std::to_string(position));
      cursor->SetIndexPos(position);
      cursor->SetToBegin();
      std::map<int32_t, TStoreRow> read;
      int32_t visited = 0;
      while (cursor->GetNextRecord(record.data()) == 0) {
        ++visited;
        int32_t id = 0;
        char name[64] = {};
        char city[32] = {};
        char phone[32] = {};
        bool blank = false;
        cursor->GetField(kID, record.data(), &id, blank);
        cursor->GetField(kName, record.data(), name, blank);
        cursor->GetField(kCity, record.data(), city, blank);
        cursor->GetField(kPhone, record.data(), phone, blank);
        read[id] = {name, city, phone};
      }
      EXPECT_EQ(visited, Rows);
      ASSERT_EQ(static_cast<int32_t>(read.size()), Rows);
      for (const auto& [id, row] : read) {
        ASSERT_GE(id, 1);
        ASSERT_LE(id, Rows);
        EXPECT_EQ(row, RowOf(id)) << "ID " << id;
      }
    }
    cursor->Free();
  }

  TCursorEnvironment Env;
  int32_t Rows;
  test::TBytes DataBytes;
  test::TBytes IndexBytes;

 private:
  void Write(const std::string& path, size_t length) {
    const test::TBytes& bytes = path == Data() ? DataBytes : IndexBytes;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
  }
  void WriteIndex(size_t length) { Write(Index(), length); }
};

// One cut: verify reports the damage (or raises the engine's error), then repair leaves a readable table.
void ExpectCutHandled(StoreTable& table, size_t length) {
  SCOPED_TRACE("index file cut to " + std::to_string(length) + " of " + std::to_string(table.IndexBytes.size()));
  table.RestoreWithIndexCut(length);
  bool engineError = false;
  const bool verified = table.Run(true, engineError);
  EXPECT_FALSE(verified && !engineError) << "verify found a cut index file sound";
  // An index file that could not be read at all was put aside and made anew: the verify that did so leaves
  // the table reading its records.
  if (!engineError && std::filesystem::exists(table.Index() + ".bad")) table.ExpectReadsAllRows();
  table.Run(false, engineError);
  ASSERT_FALSE(engineError) << "repair of an index file with a sound data file failed";
  table.ExpectReadsAllRows();
  // A second verify finds the repaired table sound.
  EXPECT_TRUE(table.Run(true, engineError));
  EXPECT_FALSE(engineError);
}

class CutIndexFile : public ::testing::TestWithParam<TLayout> {};

TEST_P(CutIndexFile, VerifyThenRepairAtTheTellingLengths) {
  const TLayout& layout = GetParam();
  for (const int32_t rows : {1, 100, 200}) {
    SCOPED_TRACE(std::string(layout.Name) + ", " + std::to_string(rows) + " rows");
    StoreTable table(layout, rows);
    const size_t size = table.IndexBytes.size();
    ASSERT_GT(size, static_cast<size_t>(kIndexHeaderSize));
    for (const size_t length : {size_t{0}, size_t{1}, size_t{kIndexHeaderSize} / 2, size_t{kIndexHeaderSize},
                                size / 2, size - 1})
      ExpectCutHandled(table, length);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CutIndexFile, ::testing::ValuesIn(kLayouts));

TEST(CutIndexFileSweep, EvenlySpreadCutPoints) {
  // Cut points spread evenly over the whole file, each nudged off any boundary by a fixed stride.
  StoreTable table(kLayouts[2], 100);
  const size_t size = table.IndexBytes.size();
  constexpr size_t kPoints = 24;
  for (size_t k = 0; k < kPoints; ++k) ExpectCutHandled(table, (size * k) / kPoints + (k * 37) % 101);
}

}  // namespace
}  // namespace norvex
