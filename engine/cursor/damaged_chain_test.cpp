// Walks along the leaf level of an index whose file was damaged by hand (as a writer killed inside a commit
// may leave it): a leaf linked back to a page already passed, to itself or out of the file, or keys out of
// order, must end in 8965 within the pages the file has, never run in a circle.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::TCursorEnvironment;

constexpr int32_t kRows = 600;
constexpr long kPageSize = 1024;
constexpr long kFirstPage = 512 + 32 * 768;  // the file header and the 32 index definition slots

int32_t U32(const std::vector<uint8_t>& bytes, long at) {
  return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                              static_cast<uint32_t>(bytes[at + 3]) << 24);
}
void PutU32(std::vector<uint8_t>& bytes, long at, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// The index file read and written whole, its leaf chains found from the page headers alone: type at 0
// (2 a leaf), key count at 1, left neighbour at 3, right neighbour at 7.
struct TIndexFile {
  std::vector<uint8_t> Bytes;
  std::vector<std::vector<int32_t>> Chains;  // per index, its leaves left to right

  long Page(int32_t n) const { return kFirstPage + (n - 1) * kPageSize; }
  int32_t PagesUsed() const { return U32(Bytes, 29) - 1; }
  int32_t Left(int32_t n) const { return U32(Bytes, Page(n) + 3); }
  int32_t Right(int32_t n) const { return U32(Bytes, Page(n) + 7); }
  void SetLeft(int32_t n, int32_t to) { PutU32(Bytes, Page(n) + 3, to); }
  void SetRight(int32_t n, int32_t to) { PutU32(Bytes, Page(n) + 7, to); }

  static TIndexFile Read(const std::string& path) {
    TIndexFile file;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return file;
    std::fseek(f, 0, SEEK_END);
    file.Bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(file.Bytes.data(), 1, file.Bytes.size(), f) != file.Bytes.size()) file.Bytes.clear();
    std::fclose(f);
    for (int32_t n = 1; n <= file.PagesUsed(); ++n) {
      if (file.Bytes[file.Page(n)] != 2 || file.Left(n) != 0) continue;
      std::vector<int32_t> chain;
      for (int32_t page = n; page != 0 && chain.size() <= static_cast<size_t>(file.PagesUsed()); page = file.Right(page))
        chain.push_back(page);
      file.Chains.push_back(chain);
    }
    return file;
  }
  void Write(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), f), Bytes.size());
    std::fclose(f);
  }
};

class DamagedLeafChain : public ::testing::Test {
 public:
  void SetUp() override {
    TNORVEXTableStructure s;
    s.IndexPageSize = static_cast<int32_t>(kPageSize);
    s.Fields = {MakeField(1, "ID", NORVEX_INTEGER)};
    s.IndexCount = 1;
    s.Indexes[1].IndexName = "ByID";
    s.Indexes[1].KeyFields[0] = 1;
    s.Indexes[1].KeyUnique = true;
    Env.CreateTable("chain", s);
    TNORVEXCursor* cursor = Env.NewCursor("chain");
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t id = 1; id <= kRows; ++id) {
      cursor->InitRecord(record.data());
      cursor->PutField(1, record.data(), &id, false, false);
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor->Free();
    Sound = TIndexFile::Read(Path());
  }
  std::string Path() const { return Env.FilePath("chain.idx"); }

  TCursorEnvironment Env;
  TIndexFile Sound;
};

// Opens the cursor (which goes before its first record, a step back from it), chooses the index and steps
// until the end or an error, at most 3 times the rows; the error (0 at the end) and the moves made.
uint16_t Scan(TNORVEXCursor& cursor, const std::string& index, bool forward, int32_t& moves) {
  moves = 0;
  return ErrorOf([&] {
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetIndexName(index);
    if (forward)
      cursor.SetToBegin();
    else
      cursor.SetToEnd();
    while ((forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data())) == 0)
      if (++moves > 3 * kRows) return;
  });
}

TEST_F(DamagedLeafChain, EveryWalkAlongTheLeavesEndsIn8965) {
  ASSERT_EQ(Sound.Chains.size(), 2u) << "the record-ID index and ByID";
  for (const std::vector<int32_t>& chain : Sound.Chains) ASSERT_GE(chain.size(), 5u);

  // Each damage is done to both chains alike, at the same leaves.
  using TDamage = std::function<void(TIndexFile&, const std::vector<int32_t>&)>;
  struct Case {
    const char* what;
    bool forward;
    TDamage damage;
  };
  const Case cases[] = {
      {"last leaf linked back to the first", true,
       [](TIndexFile& f, const std::vector<int32_t>& c) { f.SetRight(c.back(), c.front()); }},
      {"first leaf linked back to the last", false,
       [](TIndexFile& f, const std::vector<int32_t>& c) { f.SetLeft(c.front(), c.back()); }},
      {"a leaf linked back to an earlier one", true,
       [](TIndexFile& f, const std::vector<int32_t>& c) { f.SetRight(c[3], c[1]); }},
      {"a leaf linked ahead to a later one, walking backward", false,
       [](TIndexFile& f, const std::vector<int32_t>& c) { f.SetLeft(c[1], c[3]); }},
      {"a leaf linked to itself", true, [](TIndexFile& f, const std::vector<int32_t>& c) { f.SetRight(c[2], c[2]); }},
      {"a leaf linked to itself, walking backward", false,
       [](TIndexFile& f, const std::vector<int32_t>& c) { f.SetLeft(c[2], c[2]); }},
      {"a link past the end of the file", true,
       [](TIndexFile& f, const std::vector<int32_t>& c) { f.SetRight(c[2], f.PagesUsed() + 3); }},
      {"a link past the end of the file, walking backward", false,
       [](TIndexFile& f, const std::vector<int32_t>& c) { f.SetLeft(c[2], f.PagesUsed() + 3); }},
      {"a leaf's first key above its last", true,
       [](TIndexFile& f, const std::vector<int32_t>& c) {
         for (int i = 1; i <= 4; ++i) f.Bytes[f.Page(c[2]) + 13 + i] = 0xFF;
       }},
      {"a leaf's first key above its last, walking backward", false,
       [](TIndexFile& f, const std::vector<int32_t>& c) {
         for (int i = 1; i <= 4; ++i) f.Bytes[f.Page(c[2]) + 13 + i] = 0xFF;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIndexFile damaged = Sound;
    for (const std::vector<int32_t>& chain : damaged.Chains) c.damage(damaged, chain);
    damaged.Write(Path());
    for (const char* index : {"", "ByID"}) {
      SCOPED_TRACE(std::string("index '") + index + "'");
      TNORVEXCursor* cursor = Env.NewCursor("chain");
      int32_t moves = 0;
      EXPECT_EQ(Scan(*cursor, index, c.forward, moves), NORVEX_INDEXCORRUPT);
      EXPECT_LE(moves, kRows) << "no row came twice";
      cursor->Free();
    }
    Sound.Write(Path());
  }

  // The sound file walks to its end both ways.
  for (bool forward : {true, false}) {
    TNORVEXCursor* cursor = Env.NewCursor("chain");
    int32_t moves = 0;
    EXPECT_EQ(Scan(*cursor, "ByID", forward, moves), 0);
    EXPECT_EQ(moves, kRows);
    cursor->Free();
  }
}

// A range's bitmap is set along the leaves from its begin key to its end key in one walk: a damaged chain
// ends it in 8965 as well.
TEST_F(DamagedLeafChain, ARangeBitmapWalkEndsIn8965) {
  TIndexFile damaged = Sound;
  for (const std::vector<int32_t>& chain : damaged.Chains) damaged.SetRight(chain[3], chain[1]);
  damaged.Write(Path());
  TNORVEXCursor* cursor = Env.NewCursor("chain");
  cursor->OpenCursor();
  cursor->SetIndexName("ByID");
  std::vector<uint8_t> low(cursor->RecordSize()), high(cursor->RecordSize());
  const int32_t first = 1;
  const int32_t last = kRows;
  cursor->InitRecord(low.data());
  cursor->InitRecord(high.data());
  cursor->PutField(1, low.data(), &first, false, false);
  cursor->PutField(1, high.data(), &last, false, false);
  EXPECT_EQ(ErrorOf([&] {
              cursor->SetRange(false, low.data(), 1, high.data(), 1);
              int32_t handle = 0;
              cursor->AddFilter(nullptr, "ID > 0", nullptr, false, nullptr, {}, handle);
              cursor->ActivateFilter(handle);
            }),
            NORVEX_INDEXCORRUPT);
  cursor->Free();
}

}  // namespace
}  // namespace norvex
