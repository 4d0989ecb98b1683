/*
 * Checks the exact results of the comparers, mostly with pairs that a simpler comparison would get
 * wrong. Names, numbers and characters are passed in directly. Filter keys and tables go through
 * small doubles that stand in for a cursor and a table manager and also watch how they are called.
 */
#include "engine/storage/comparers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/storage/locale_collation.h"

namespace norvex {
namespace {

TEST(Comparers, FileAndTableNamesTrimmedAndCaseBlind) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {
      {"Staff", "staff", 0},
      {"  staff\t", "STAFF", 0},
      {"\x01staff\r\n", " Staff ", 0},
      {"data\\staff", "DATA/Staff", 0},
      {"staff", "staffs", -1},
      {"b", "a", 1},
      {"st aff", "staff", -1},  // inner blanks count
  };
  // Both comparers run over the same cases, since file names and table names follow one rule.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareFileNames(c.a, c.b), c.result);
    EXPECT_EQ(CompareTables(c.a, c.b), c.result);
  }
}

TEST(Comparers, LockOffsetsAndBufferNumbers) {
  const int64_t top = std::numeric_limits<int64_t>::max();
  // The two largest values differ only in the last bit, which a detour through double would lose.
  EXPECT_EQ(CompareLocks(top, top - 1), 1);
  EXPECT_EQ(CompareLocks(0x7FFFFFFEFFFFFFFF, 0x7FFFFFFF00000000), -1);  // the low half is unsigned
  EXPECT_EQ(CompareLocks(0x00000000FFFFFFFF, 0x0000000100000000), -1);
  EXPECT_EQ(CompareLocks(-1, 0), -1);  // the high half is signed
  EXPECT_EQ(CompareLocks(5, 5), 0);
  EXPECT_EQ(CompareBufferNumbers(1, 2), -1);
  // Read as a signed number, 0xFFFFFFFF would be -1 and sort first.
  EXPECT_EQ(CompareBufferNumbers(0xFFFFFFFF, 1), 1);
  EXPECT_EQ(CompareBufferNumbers(7, 7), 0);
}

TEST(Comparers, LocaleChars) {
  InstallLocaleCollation();
  // In bytes 'a' is 0x61 and 'B' is 0x42, so 'a' comes later; the next line has the opposite
  // result under locale 0x0409.
  EXPECT_EQ(CompareLocaleChars({0, 'a'}, {0, 'B'}), 1);  // byte order
  EXPECT_EQ(CompareLocaleChars({0x0409, 'a'}, {0x0409, 'B'}), -1);
  EXPECT_EQ(CompareLocaleChars({0x0409, '\xE9'}, {0x0409, 'e'}), 0);
  // The first item's locale decides.
  EXPECT_EQ(CompareLocaleChars({0x041D, '\xE5'}, {0x0409, 'z'}), 1);
  // The same characters as above with the locales exchanged: the result flips, so the second
  // item's locale has no say.
  EXPECT_EQ(CompareLocaleChars({0x0409, '\xE5'}, {0x041D, 'z'}), -1);
}

// A cursor double that compares keys as descending bytes over its key size.
class DescendingCursor : public TNORVEXFilterKeyOwner {
 public:
  explicit DescendingCursor(uint16_t keySize) : FKeySize(keySize) {}
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, uint16_t keySize) const override {
    ++Calls;
    LastSize = keySize;
    // The swapped arguments make the order descending, so a comparer that bypassed the cursor and
    // compared the bytes itself would give the opposite sign.
    const int c = std::memcmp(key2, key1, keySize);
    return c < 0 ? -5 : (c > 0 ? 7 : 0);  // any sign will do
  }
  uint16_t KeySize() const override { return FKeySize; }
  mutable int Calls = 0;
  mutable uint16_t LastSize = 0;

 private:
  uint16_t FKeySize;
};

TEST(Comparers, FilterKeysThroughTheFirstKeysCursor) {
  DescendingCursor first(2);
  DescendingCursor second(3);
  const uint8_t a[] = {1, 2, 9};
  const uint8_t b[] = {1, 2, 0};
  const uint8_t c[] = {1, 3, 0};
  EXPECT_EQ(CompareFilterKeys({&first, a}, {&second, b}), 0);  // over the first cursor's 2 bytes only
  EXPECT_EQ(first.LastSize, 2);
  EXPECT_EQ(second.Calls, 0);
  // The second bytes are 2 and 3; descending order puts the 2 later, so the cursor answers 7 and
  // the comparer 1.
  EXPECT_EQ(CompareFilterKeys({&first, a}, {&first, c}), 1);
  // With 3 bytes the last ones count: 9 comes before 0 in descending order, so -5 becomes -1.
  EXPECT_EQ(CompareFilterKeys({&second, a}, {&first, b}), -1);
  EXPECT_EQ(second.LastSize, 3);
}

class TableDouble : public TNORVEXLockOrderedTable {
 public:
  TableDouble(bool hasLockManager, int32_t id) : FHas(hasLockManager), FID(id) {}
  bool HasTableLockManager() const override { return FHas; }
  int32_t TableID() const override {
    // Fails the test if the comparer asks for an ID without checking for a lock manager first.
    EXPECT_TRUE(FHas) << "table ID asked without a lock manager";
    return FID;
  }

 private:
  bool FHas;
  int32_t FID;
};

TEST(Comparers, TableIDsWithManagerlessTablesFirst) {
  const TableDouble none1(false, 0), none2(false, 0), t3(true, 3), t7(true, 7), t4096(true, 4096);
  // The low byte of 4096 is 0, so a comparison of low bytes alone would put that table ahead of 3
  // and 7.
  std::vector<const TableDouble*> tables = {&t4096, &t3, &none1, &t7, &none2};
  // Tables that compare equal keep their input order in a stable sort, so none1 has to stay ahead
  // of none2.
  std::stable_sort(tables.begin(), tables.end(),
                   [](const TableDouble* x, const TableDouble* y) { return CompareTableIDs(*x, *y) < 0; });
  const std::vector<const TableDouble*> expected = {&none1, &none2, &t3, &t7, &t4096};
  EXPECT_EQ(tables, expected);
  EXPECT_EQ(CompareTableIDs(none1, none2), 0);
  EXPECT_EQ(CompareTableIDs(t3, none1), 1);
  EXPECT_EQ(CompareTableIDs(t7, t7), 0);
}

}  // namespace
}  // namespace norvex
