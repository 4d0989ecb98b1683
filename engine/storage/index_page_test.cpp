#include "engine/storage/index_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_services_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;

constexpr int32_t kPageSize = 1024;
constexpr int32_t kArea = kPageSize - 13;

// Bytes given as a text with escapes, so that a golden page reads like the format.
TBytes B(const std::string& text) { return TBytes(text.begin(), text.end()); }
TBytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class IndexPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.Engine.Initialize("norvex.lck");
    File = std::make_unique<TNORVEXIndexFile>(Files.Services, &Table);
    File->SetFileName(Dir / "staff.idx");
    File->SetIndexPageSize(kPageSize);
    File->CreateFile();
  }

  // Slot 1 described as the test needs.
  void Define(uint16_t keySize, bool unique, uint8_t compression, bool noStatistics = false) {
    TNORVEXIndexDefinition d;
    d.IndexName = "Keys";
    d.KeySize = keySize;
    d.KeyUnique = unique;
    d.KeyCompressionType = compression;
    d.NoKeyStatistics = noStatistics;
    File->SetIndexDefinition(1, d);
  }

  std::unique_ptr<TNORVEXPage> NewPage(uint8_t type, uint8_t slot = 1) {
    auto page = std::make_unique<TNORVEXPage>(File.get());
    page->Initialize(slot);
    page->SetPageType(type);
    return page;
  }

  // Appends keys with record numbers 1, 2, ... as the cursor does, keeping the packed size.
  void Fill(TNORVEXPage& page, const std::vector<TBytes>& keys) {
    for (const TBytes& key : keys) {
      int32_t position = page.GetNumberOfKeys();
      page.InsertKey(key.data(), position);
      page.SetRecordNumber(position, position);
      page.CalculateCompressedSize(position, true, false);
    }
  }

  // The page as written: header and data area.
  TBytes Written(TNORVEXPage& page) {
    TBytes bytes(kPageSize, 0xEE);
    page.Write(bytes.data());
    return bytes;
  }

  // A page on disk: the header and the data area holding `packed`, zeros after it.
  static TBytes OnDisk(uint8_t type, uint16_t keys, uint16_t compressed, const TBytes& packed) {
    TBytes bytes(kPageSize, 0);
    bytes[0] = type;
    bytes[1] = static_cast<uint8_t>(keys);
    bytes[2] = static_cast<uint8_t>(keys >> 8);
    bytes[11] = static_cast<uint8_t>(compressed);
    bytes[12] = static_cast<uint8_t>(compressed >> 8);
    std::copy(packed.begin(), packed.end(), bytes.begin() + 13);
    return bytes;
  }

  // Reads the bytes into a fresh page of slot 1 and checks that it holds the keys with numbers 1, 2, ...
  void ExpectReadsBack(TBytes bytes, const std::vector<TBytes>& keys) {
    auto page = NewPage(0);
    page->Read(bytes.data());
    ASSERT_EQ(page->GetNumberOfKeys(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      const int32_t n = static_cast<int32_t>(i + 1);
      EXPECT_EQ(TBytes(page->GetKey(n), page->GetKey(n) + page->KeySize()), keys[i]) << "key " << n;
      EXPECT_EQ(page->GetRecordNumber(n), n);
    }
    // The counts read back are the ones the page keeps.
    const int32_t size = page->GetCompressedSize();
    page->RecalculateTotalCompressedSize();
    EXPECT_EQ(page->GetCompressedSize(), size);
  }

  test::TFileEngine Files;
  test::TTempDir Dir;
  test::TTestTable Table;
  std::unique_ptr<TNORVEXIndexFile> File;
};

TEST_F(IndexPageTest, UncompressedLeafStoresKeysWhole) {
  Define(6, true, NORVEX_KEY_COMPRESS_NONE);
  const std::vector<TBytes> keys = {B("abcdef"), B(std::string("abc\0\0\0", 6))};
  auto page = NewPage(NORVEX_PAGE_LEAF);
  Fill(*page, keys);
  EXPECT_EQ(page->GetCompressedSize(), 0);
  const TBytes golden = OnDisk(NORVEX_PAGE_LEAF, 2, 0, Cat({B("abcdef"), U32(1), keys[1], U32(2)}));
  EXPECT_EQ(Written(*page), golden);
  ExpectReadsBack(golden, keys);
}

TEST_F(IndexPageTest, DuplicateByteLeafSharesThreeBytes) {
  Define(6, true, NORVEX_KEY_COMPRESS_DUPLICATE);
  const std::vector<TBytes> keys = {B("abcdef"), B("abcghi"), B("abcjkl")};
  auto page = NewPage(NORVEX_PAGE_ROOT_LEAF);
  Fill(*page, keys);
  EXPECT_EQ(page->GetDuplicateByteCount(2), 3);
  const TBytes packed = Cat({B(std::string("\0abcdef", 7)), U32(1), B("\3ghi"), U32(2), B("\3jkl"), U32(3)});
  ASSERT_EQ(packed.size(), 27u);
  EXPECT_EQ(page->GetCompressedSize(), 27);
  const TBytes golden = OnDisk(NORVEX_PAGE_ROOT_LEAF, 3, 27, packed);
  EXPECT_EQ(Written(*page), golden);
  ExpectReadsBack(golden, keys);
}

TEST_F(IndexPageTest, FullLeafOfANonUniqueIndexKeepsTheRecordIDWhole) {
  // An integer key (not-null byte, 4 bytes) and the record ID: two keys differing only in their IDs share
  // 8 bytes, which reach into the ID, so the second key stores its last byte whole with no trailing count.
  Define(9, false, NORVEX_KEY_COMPRESS_FULL);
  const std::vector<TBytes> keys = {B(std::string("\1\x80\0\0\5\0\0\0\7", 9)),
                                    B(std::string("\1\x80\0\0\5\0\0\0\x09", 9))};
  auto page = NewPage(NORVEX_PAGE_LEAF);
  Fill(*page, keys);
  EXPECT_EQ(page->GetDuplicateByteCount(2), 8);
  EXPECT_EQ(page->GetTrailingByteCount(2), 0);
  const TBytes packed =
      Cat({B(std::string("\0\0\1\x80\0\0\5\0\0\0\7", 11)), U32(1), B(std::string("\x08\0\x09", 3)), U32(2)});
  EXPECT_EQ(page->GetCompressedSize(), 22);
  const TBytes golden = OnDisk(NORVEX_PAGE_LEAF, 2, 22, packed);
  EXPECT_EQ(Written(*page), golden);
  ExpectReadsBack(golden, keys);
}

TEST_F(IndexPageTest, TrailingLeafOfANonUniqueIndexDropsZerosBeforeTheID) {
  // A string key of 8 bytes and the record ID; the zeros of the ID stay.
  Define(13, false, NORVEX_KEY_COMPRESS_TRAILING);
  const std::vector<TBytes> keys = {B(std::string("\1ab\0\0\0\0\0\0\0\0\0\5", 13)),
                                    B(std::string("\1acd\0\0\0\0\0\0\0\1\0", 13))};
  auto page = NewPage(NORVEX_PAGE_LEAF);
  Fill(*page, keys);
  EXPECT_EQ(page->GetTrailingByteCount(1), 6);
  EXPECT_EQ(page->GetTrailingByteCount(2), 5);
  const TBytes packed =
      Cat({B(std::string("\6\1ab\0\0\0\5", 8)), U32(1), B(std::string("\5\1acd\0\0\1\0", 9)), U32(2)});
  EXPECT_EQ(page->GetCompressedSize(), 25);
  const TBytes golden = OnDisk(NORVEX_PAGE_LEAF, 2, 25, packed);
  EXPECT_EQ(Written(*page), golden);
  ExpectReadsBack(golden, keys);
}

TEST_F(IndexPageTest, LongKeysCountAtMost254) {
  Define(300, true, NORVEX_KEY_COMPRESS_FULL);
  TBytes first(300, 0);
  for (int i = 0; i < 10; ++i) first[static_cast<size_t>(i)] = static_cast<uint8_t>('A' + i);
  TBytes second = first;
  second[280] = 'Z';
  auto page = NewPage(NORVEX_PAGE_LEAF);
  Fill(*page, {first, second});
  EXPECT_EQ(page->GetTrailingByteCount(1), 254);   // 290 zeros at its end
  EXPECT_EQ(page->GetDuplicateByteCount(2), 254);  // 280 shared bytes
  EXPECT_EQ(page->GetTrailingByteCount(2), 19);
  TBytes packed = {0, 254};
  packed.insert(packed.end(), first.begin(), first.begin() + 46);
  packed = Cat({packed, U32(1), {254, 19}, TBytes(second.begin() + 254, second.begin() + 281), U32(2)});
  EXPECT_EQ(page->GetCompressedSize(), 52 + 33);
  const TBytes golden = OnDisk(NORVEX_PAGE_LEAF, 2, 85, packed);
  EXPECT_EQ(Written(*page), golden);
  ExpectReadsBack(golden, {first, second});
}

TEST_F(IndexPageTest, UpperPagesCarryChildrenAndKeyCounts) {
  Define(4, true, NORVEX_KEY_COMPRESS_FULL);  // compression applies to leaves only
  auto page = NewPage(NORVEX_PAGE_ROOT);
  Fill(*page, {B("aaaa"), B("aaab")});
  page->SetLowerKeyCount(1, 70);
  page->SetLowerKeyCount(2, 30);
  EXPECT_EQ(page->GetCompressedSize(), 0);
  EXPECT_EQ(page->GetTotalLowerKeyCount(), 100);
  EXPECT_EQ(page->GetPageKeyCount(2), 70);
  EXPECT_EQ(page->GetMaximumKeys(), kArea / 12);
  const TBytes golden =
      OnDisk(NORVEX_PAGE_ROOT, 2, 0, Cat({B("aaaa"), U32(1), U32(70), B("aaab"), U32(2), U32(30)}));
  EXPECT_EQ(Written(*page), golden);
  auto back = NewPage(0);
  TBytes bytes = golden;
  back->Read(bytes.data());
  EXPECT_EQ(back->GetLowerKeyCount(1), 70);
  EXPECT_EQ(back->GetRecordNumber(2), 2);

  // Without statistics the counts are neither kept nor stored.
  Define(4, true, NORVEX_KEY_COMPRESS_NONE, true);
  page = NewPage(NORVEX_PAGE_INTERNAL);
  Fill(*page, {B("aaaa")});
  page->SetLowerKeyCount(1, 70);
  EXPECT_EQ(page->GetLowerKeyCount(1), 0);
  EXPECT_EQ(page->GetMaximumKeys(), kArea / 8);
  EXPECT_EQ(Written(*page), OnDisk(NORVEX_PAGE_INTERNAL, 1, 0, Cat({B("aaaa"), U32(1)})));
  // Leaves count one per key.
  page = NewPage(NORVEX_PAGE_LEAF);
  Fill(*page, {B("aaaa"), B("bbbb")});
  EXPECT_EQ(page->GetLowerKeyCount(2), 1);
  EXPECT_EQ(page->GetTotalLowerKeyCount(), 2);
  EXPECT_EQ(page->GetPageKeyCount(2), 1);
}

TEST_F(IndexPageTest, KeysInsertAndDeleteByPosition) {
  Define(2, true, NORVEX_KEY_COMPRESS_DUPLICATE);
  auto page = NewPage(NORVEX_PAGE_LEAF);
  Fill(*page, {B("ab"), B("ac")});
  int32_t position = 0;
  page->InsertKey("aa", position);  // before the first key
  EXPECT_EQ(position, 1);
  page->CalculateCompressedSize(position, true, false);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page->GetKey(2)), 2), "ab");
  EXPECT_EQ(page->GetCompressedSize(), 7 + 6 + 6);

  // Removing the first key: the new first key shares nothing any more and grows by the byte it shared.
  position = 1;
  page->CalculateCompressedSize(position, false, false);
  page->DeleteKey(position);
  EXPECT_EQ(page->GetDuplicateByteCount(1), 0);
  EXPECT_EQ(page->GetCompressedSize(), 7 + 6);
  position = 2;
  page->DeleteKey(position);
  EXPECT_EQ(position, 1);  // lowered to the new count
  position = 1;
  page->DeleteKey(position);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(page->GetRecordNumber(1), 0);  // no keys: 0
  EXPECT_EQ(ErrorOf([&] { page->GetKey(1); }), NORVEX_INDEXCORRUPT);
  EXPECT_EQ(Written(*page), OnDisk(NORVEX_PAGE_LEAF, 0, 0, {}));
}

TEST_F(IndexPageTest, ACopyTakesEntriesHeaderAndKeyParameters) {
  Define(6, true, NORVEX_KEY_COMPRESS_DUPLICATE);
  auto page = NewPage(NORVEX_PAGE_ROOT_LEAF);
  Fill(*page, {B("abcdef"), B("abcghi")});
  page->SetRightNumber(7);
  page->SetNumber(3);
  auto copy = NewPage(NORVEX_PAGE_LEAF, 128);  // no index yet
  copy->Copy(*page);
  EXPECT_EQ(copy->Number(), 3);
  EXPECT_TRUE(copy->IsDirty());
  EXPECT_EQ(copy->KeySize(), 6);
  EXPECT_EQ(copy->GetCompressedSize(), page->GetCompressedSize());
  EXPECT_EQ(Written(*copy), Written(*page));
}

TEST_F(IndexPageTest, DataPagesAreWrittenWhole) {
  auto page = NewPage(NORVEX_PAGE_DATA, NORVEX_TEXT_INDEX_SLOT);
  page->AllocateBuffer();
  EXPECT_EQ(page->Size(), kArea);
  std::memcpy(page->Buffer(), "parameters", 10);
  page->Buffer()[kArea - 1] = 0x7F;
  TBytes golden = OnDisk(NORVEX_PAGE_DATA, 0, 0, B("parameters"));
  golden[kPageSize - 1] = 0x7F;
  EXPECT_EQ(Written(*page), golden);
  auto back = NewPage(0, NORVEX_TEXT_INDEX_SLOT);
  TBytes bytes = golden;
  back->Read(bytes.data());
  EXPECT_EQ(back->GetPageType(), NORVEX_PAGE_DATA);
  EXPECT_EQ(TBytes(back->Buffer(), back->Buffer() + kArea), TBytes(golden.begin() + 13, golden.end()));
}

TEST_F(IndexPageTest, OverflowFollowsTheKeysOrThePackedSize) {
  Define(16, true, NORVEX_KEY_COMPRESS_NONE);
  auto page = NewPage(NORVEX_PAGE_LEAF);
  EXPECT_EQ(page->GetMaximumKeys(), kArea / 20);
  std::vector<TBytes> keys(kArea / 20, TBytes(16, 'k'));
  Fill(*page, keys);
  EXPECT_FALSE(page->PageDataOverflowed());
  Fill(*page, {TBytes(16, 'k')});
  EXPECT_TRUE(page->PageDataOverflowed());

  // A compressed leaf goes by its packed size: identical keys take 5 bytes each.
  Define(16, true, NORVEX_KEY_COMPRESS_DUPLICATE);
  page = NewPage(NORVEX_PAGE_LEAF);
  Fill(*page, std::vector<TBytes>(100, TBytes(16, 'k')));
  EXPECT_EQ(page->GetCompressedSize(), 21 + 99 * 5);
  EXPECT_FALSE(page->PageDataOverflowed());
  Fill(*page, std::vector<TBytes>(98, TBytes(16, 'k')));
  EXPECT_EQ(page->GetCompressedSize(), 21 + 197 * 5);
  Fill(*page, {TBytes(16, 'k')});
  EXPECT_EQ(page->GetCompressedSize(), kArea);  // exactly full
  EXPECT_FALSE(page->PageDataOverflowed());
  Fill(*page, {TBytes(16, 'k')});
  EXPECT_TRUE(page->PageDataOverflowed());
  EXPECT_EQ(ErrorOf([&] { Written(*page); }), NORVEX_INDEXCORRUPT);  // never packed past the data area
}

// Keys inserted one at a time do not reallocate the key area for each: it is sized for the keys the page holds
// unpacked (and the one that overflows it) at the first key, and a compressed leaf that packs more keys grows
// it by doubling. A new page takes no area before its first key, so the count runs from its construction.
// Emptied and filled again, or reused for another page, the area is not allocated again.
TEST_F(IndexPageTest, FillingAPageAllocatesItsKeyAreaOnce) {
  struct Case {
    const char* what;
    uint8_t type;
    uint8_t compression;
    int32_t keys;
    int64_t allocations;  // at most, for the whole fill
  };
  const Case cases[] = {
      {"uncompressed leaf to overflow", NORVEX_PAGE_LEAF, NORVEX_KEY_COMPRESS_NONE, kArea / 20 + 1, 1},
      {"upper page with key counts to overflow", NORVEX_PAGE_INTERNAL, NORVEX_KEY_COMPRESS_NONE, kArea / 24 + 1, 1},
      {"duplicate-compressed leaf to overflow", NORVEX_PAGE_LEAF, NORVEX_KEY_COMPRESS_DUPLICATE, 200, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Define(16, true, c.compression);
    std::vector<TBytes> keys(static_cast<size_t>(c.keys), TBytes(16, 'k'));
    int64_t before = GetMemoryAllocationCount();
    auto page = NewPage(c.type);
    Fill(*page, keys);
    EXPECT_TRUE(page->PageDataOverflowed());
    EXPECT_LE(GetMemoryAllocationCount() - before, c.allocations);
    // Emptied and filled again.
    before = GetMemoryAllocationCount();
    for (int32_t position = 1; page->GetNumberOfKeys() > 0;) page->DeleteKey(position);
    Fill(*page, keys);
    EXPECT_EQ(GetMemoryAllocationCount() - before, 0);
    // Reused for another page of the same index, as the cache reuses a buffer.
    before = GetMemoryAllocationCount();
    page->Initialize(1);
    page->SetPageType(c.type);
    Fill(*page, keys);
    EXPECT_EQ(GetMemoryAllocationCount() - before, 0);
    EXPECT_EQ(page->GetNumberOfKeys(), c.keys);
  }
}

TEST_F(IndexPageTest, DamagedPagesAreRefusedBeforeUse) {
  struct Case {
    const char* what;
    uint16_t keySize;
    bool unique;
    uint8_t compression;
    TBytes page;
  };
  const Case cases[] = {
      {"page type 9", 4, true, 0, OnDisk(9, 1, 0, Cat({B("abcd"), U32(1)}))},
      {"more keys than the area holds", 4, true, 0, OnDisk(NORVEX_PAGE_LEAF, 200, 0, {})},
      {"more upper keys than the area holds", 4, true, 0, OnDisk(NORVEX_PAGE_ROOT, 85, 0, {})},
      {"compressed keys past the area", 4, true, 1, OnDisk(NORVEX_PAGE_LEAF, 203, 0, {})},
      {"duplicate count above the key", 4, true, 1,
       OnDisk(NORVEX_PAGE_LEAF, 2, 0, Cat({B(std::string("\0abcd", 5)), U32(1), B("\5"), U32(2)}))},
      {"trailing count above the key", 4, true, 2, OnDisk(NORVEX_PAGE_LEAF, 1, 0, Cat({B("\5"), U32(1)}))},
      {"trailing count into the record ID", 8, false, 2,
       OnDisk(NORVEX_PAGE_LEAF, 1, 0, Cat({B("\5"), U32(1)}))},
      {"counts above the key together", 4, true, 3,
       OnDisk(NORVEX_PAGE_LEAF, 2, 0, Cat({B(std::string("\0\0abcd", 6)), U32(1), B("\3\2"), U32(2)}))},
      {"counts into the record ID together", 10, false, 3,
       OnDisk(NORVEX_PAGE_LEAF, 2, 0,
              Cat({B(std::string("\0\0abcdefghij", 12)), U32(1), B("\3\4"), U32(2)}))},
      // 202 keys might fit at 5 bytes each, but these share nothing and take 9.
      {"an entry past the area", 4, true, 1, OnDisk(NORVEX_PAGE_LEAF, 202, 0, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Define(c.keySize, c.unique, c.compression);
    auto page = NewPage(0);
    TBytes bytes = c.page;
    EXPECT_EQ(ErrorOf([&] { page->Read(bytes.data()); }), NORVEX_INDEXCORRUPT);
    EXPECT_EQ(page->GetNumberOfKeys(), 0);  // nothing taken
  }
}

// The packed size a page starts from is the size of the keys it holds, whatever its header stored: a wrong
// stored size would let the page grow past its data area, or split it for nothing.
TEST_F(IndexPageTest, APageReadStartsFromItsKeysPackedSize) {
  struct Case {
    const char* what;
    uint8_t compression;
    uint8_t type;
    uint16_t stored;
    TBytes packed;
    int32_t size;
  };
  // Two 4-byte keys "abcd" and "abxy" with record numbers 1 and 2.
  const TBytes duplicate = Cat({B(std::string("\0abcd", 5)), U32(1), B("\2xy"), U32(2)});
  const TBytes full = Cat({B(std::string("\0\0abcd", 6)), U32(1), B(std::string("\2\0xy", 4)), U32(2)});
  const TBytes whole = Cat({B("abcd"), U32(1), B("abxy"), U32(2)});
  const Case cases[] = {
      {"duplicate bytes, stored 0", 1, NORVEX_PAGE_LEAF, 0, duplicate, 9 + 7},
      {"duplicate bytes, stored past the area", 1, NORVEX_PAGE_ROOT_LEAF, 9999, duplicate, 9 + 7},
      {"full, stored short", 3, NORVEX_PAGE_LEAF, 3, full, 10 + 8},
      {"no compression, stored 500", 0, NORVEX_PAGE_LEAF, 500, whole, 0},
      {"an upper page, stored 500", 3, NORVEX_PAGE_INTERNAL, 500, whole, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Define(4, true, c.compression, true);
    auto page = NewPage(0);
    TBytes bytes = OnDisk(c.type, 2, c.stored, c.packed);
    page->Read(bytes.data());
    EXPECT_EQ(page->GetCompressedSize(), c.size);
    page->RecalculateTotalCompressedSize();
    EXPECT_EQ(page->GetCompressedSize(), c.size);
  }
}

// A page whose type byte says data page holds no entries, whatever its key count says: a B-tree walk that
// meets one (a data page counts as a leaf by its type) is refused rather than read past the data area.
TEST_F(IndexPageTest, ADataPageHasNoEntriesWhateverItsKeyCount) {
  Define(4, true, NORVEX_KEY_COMPRESS_NONE);
  auto page = NewPage(0);
  TBytes bytes = OnDisk(NORVEX_PAGE_DATA, 1000, 0, {});
  page->Read(bytes.data());
  EXPECT_EQ(page->GetPageType(), NORVEX_PAGE_DATA);
  for (int32_t n : {1, 2, 500, 1000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ErrorOf([&] { page->GetKey(n); }), NORVEX_INDEXCORRUPT);
    EXPECT_EQ(ErrorOf([&] { page->GetRecordNumber(n); }), NORVEX_INDEXCORRUPT);
  }
}

// A plain model of one compressed leaf checked on random inserts and deletes: the incremental packed size
// always equals the size recounted from the counts and the bytes the page packs into.
TEST_F(IndexPageTest, IncrementalPackedSizeFollowsRandomChanges) {
  std::mt19937 random(20261213);
  struct Form {
    uint8_t compression;
    bool unique;
  };
  for (const Form form :
       {Form{1, true}, Form{1, false}, Form{2, true}, Form{2, false}, Form{3, true}, Form{3, false}}) {
    SCOPED_TRACE(std::to_string(form.compression) + (form.unique ? " unique" : " non-unique"));
    Define(12, form.unique, form.compression);
    auto page = NewPage(NORVEX_PAGE_LEAF);
    std::vector<TBytes> model;
    for (int step = 0; step < 400; ++step) {
      const bool insert = model.size() < 3 || (model.size() < 40 && random() % 3 != 0);
      if (insert) {
        // Keys from a small alphabet with runs of zeros, so that prefixes and trailing zeros abound.
        TBytes key(12, 0);
        const size_t used = random() % 13;
        for (size_t i = 0; i < used; ++i) key[i] = static_cast<uint8_t>("\0\0ab"[random() % 4]);
        int32_t position = static_cast<int32_t>(random() % (model.size() + 1));
        model.insert(model.begin() + position, key);
        page->InsertKey(key.data(), position);
        page->SetRecordNumber(position, step);
        page->CalculateCompressedSize(position, true, false);
      } else {
        int32_t position = static_cast<int32_t>(random() % model.size()) + 1;
        model.erase(model.begin() + position - 1);
        page->CalculateCompressedSize(position, false, false);
        page->DeleteKey(position);
      }
      const int32_t incremental = page->GetCompressedSize();
      page->RecalculateTotalCompressedSize();
      ASSERT_EQ(page->GetCompressedSize(), incremental) << "step " << step;
      TBytes area(kArea);
      ASSERT_EQ(page->CompressPageData(area.data()), incremental) << "step " << step;
      if (step % 25 == 0) {
        TBytes bytes = Written(*page);
        auto back = NewPage(0);
        back->Read(bytes.data());
        ASSERT_EQ(back->GetNumberOfKeys(), model.size());
        for (size_t i = 0; i < model.size(); ++i) {
          const uint8_t* key = back->GetKey(static_cast<int32_t>(i + 1));
          ASSERT_EQ(TBytes(key, key + 12), model[i]) << "step " << step << " key " << i + 1;
        }
        ASSERT_EQ(back->GetCompressedSize(), incremental);
      }
    }
  }
}

}  // namespace
}  // namespace norvex
