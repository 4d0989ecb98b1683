// Padded keys against every key that shares their leading fields, and every key that does not.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"

namespace norvex {
namespace {

using test::MakeField;

// S (string), N (integer), T (string); "Asc" on (S, N, T), "Desc" on (S descending, N descending, T), "Unique"
// on (T, N, S) without the record ID.
TNORVEXTableStructure KeysStructure(uint32_t localeID) {
  TNORVEXTableStructure s;
  s.LocaleID = localeID;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "S", NORVEX_STRING, 4), MakeField(2, "N", NORVEX_INTEGER),
              MakeField(3, "T", NORVEX_STRING, 4)};
  s.IndexCount = 3;
  // One row for each index, holding field numbers in key order. Indexes is filled from slot 1, so
  // row 0 lands in Indexes[1], the position the tests pass to InternalSetIndexPos.
  const int16_t fields[3][3] = {{1, 2, 3}, {1, 2, 3}, {3, 2, 1}};
  const char* names[3] = {"Asc", "Desc", "Unique"};
  for (int i = 0; i < 3; ++i) {
    s.Indexes[i + 1].IndexName = names[i];
    for (int f = 0; f < 3; ++f) s.Indexes[i + 1].KeyFields[f] = fields[i][f];
  }
  // S and N run downwards while T still ascends, so one key needs both directions of padding.
  s.Indexes[2].KeyDescendingFields[0] = true;
  s.Indexes[2].KeyDescendingFields[1] = true;
  s.Indexes[3].KeyUnique = true;
  return s;
}

TEST(KeyPadding, LowAndHighKeysEncloseEveryKeySharingTheLeadingFields) {
  // Padding takes its string bytes from FCharMap when there is one, and 0 and 255 otherwise.
  for (uint32_t locale : {0u, 0x0409u}) {
    test::TCursorEnvironment env;
    env.CreateTable("keys", KeysStructure(locale));
    TNORVEXCursor* cursor = env.NewCursor("keys");
    cursor->OpenCursor();
    // A fixed seed per locale makes a failing trial repeatable.
    std::mt19937 random(locale + 31);
    // Few values, so that prefixes are often shared; accented and case variants collate close under a locale.
    const char* const texts[] = {"", "a", "A", "ab", "e", "\xE9", "E", "zz", "z", "\xFF", "b\xE9"};
    auto randomRecord = [&] {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InitRecord(record.data());
      cursor->PutField(1, record.data(), texts[random() % std::size(texts)], false, false);
      if (random() % 5 != 0) {
        // The cast comes before the subtraction, so the range is -3 to 3 and never wraps as
        // unsigned.
        const int32_t n = static_cast<int32_t>(random() % 7) - 3;
        cursor->PutField(2, record.data(), &n, false, false);
      }
      cursor->PutField(3, record.data(), texts[random() % std::size(texts)], false, false);
      // The records are never appended, so the ID is written straight into the buffer to vary the
      // tail of the non-unique keys.
      const int32_t id = static_cast<int32_t>(random() % 1000);
      std::memcpy(record.data() + 5, &id, 4);
      return record;
    };
    for (uint8_t index = 1; index <= 3; ++index) {
      // The key layout follows the active index, so this must come before KeySize, keyOf and the
      // padding calls.
      cursor->InternalSetIndexPos(index);
      const uint16_t size = cursor->KeySize();
      auto keyOf = [&](const std::vector<uint8_t>& record) {
        std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE, 0);
        cursor->GetKeyValues(record.data(), key.data());
        return key;
      };
      for (int trial = 0; trial < 150; ++trial) {
        const std::vector<uint8_t> bound = keyOf(randomRecord());
        const int32_t fields = 1 + static_cast<int32_t>(random() % 3);
        const int32_t length = cursor->KeyFieldsLength(fields);
        // Both start as copies because padding leaves the bytes before length alone, which keeps
        // the leading fields of bound.
        std::vector<uint8_t> low = bound, high = bound;
        // With one leading field, length is 6 and N fills bytes 6 to 10: the low key gets 0 there
        // in Asc but 255 in Desc, where N descends.
        cursor->SetLowBytes(low.data(), length);
        cursor->SetHighBytes(high.data(), length);
        for (int other = 0; other < 40; ++other) {
          const std::vector<uint8_t> key = keyOf(randomRecord());
          const int prefix = cursor->CompareKeys(key.data(), bound.data(), static_cast<uint16_t>(length));
          SCOPED_TRACE("locale " + std::to_string(locale) + ", index " + std::to_string(index) + ", " +
                       std::to_string(fields) + " fields, prefix order " + std::to_string(prefix));
          if (prefix == 0) {
            EXPECT_LE(cursor->CompareKeys(low.data(), key.data(), size), 0);
            EXPECT_GE(cursor->CompareKeys(high.data(), key.data(), size), 0);
          } else {
            // The difference lies in the part that low and high share with bound, so it must
            // decide the whole comparison, whatever the padding holds.
            EXPECT_EQ(cursor->CompareKeys(key.data(), low.data(), size), prefix);
            EXPECT_EQ(cursor->CompareKeys(key.data(), high.data(), size), prefix);
          }
        }
      }
      // The lowest and highest possible keys enclose every key.
      std::vector<uint8_t> lowest(NORVEX_KEY_BUFFER_SIZE, 0), highest(NORVEX_KEY_BUFFER_SIZE, 0);
      // Unlike padding behind a bound, these calls also set the flag byte that opens each field's
      // block: for S in Desc, 1 in the lowest key and 0 in the highest.
      cursor->FillAllLowBytes(lowest.data());
      cursor->FillAllHighBytes(highest.data());
      for (int other = 0; other < 100; ++other) {
        const std::vector<uint8_t> key = keyOf(randomRecord());
        EXPECT_LE(cursor->CompareKeys(lowest.data(), key.data(), size), 0);
        EXPECT_GE(cursor->CompareKeys(highest.data(), key.data(), size), 0);
      }
    }
  }
}

TEST(KeyPadding, FieldCountsAboveTheKeyFieldsStopAtTheKey) {
  test::TCursorEnvironment env;
  env.CreateTable("keys", KeysStructure(0));
  TNORVEXCursor* cursor = env.NewCursor("keys");
  cursor->OpenCursor();
  cursor->InternalSetIndexPos(1);
  // S: 1 + 5 bytes, N: 1 + 4 bytes, T: 1 + 5 bytes, then the record ID.
  EXPECT_EQ(cursor->KeyFieldsLength(1), 6);
  EXPECT_EQ(cursor->KeyFieldsLength(2), 11);
  EXPECT_EQ(cursor->KeyFieldsLength(3), 17);
  // The count is clamped to the three key fields.
  EXPECT_EQ(cursor->KeyFieldsLength(9), 17);
  EXPECT_EQ(cursor->KeySize(), 21);
  // The extra 8 bytes and the 0x5A pattern make a stray write visible.
  std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE + 8, 0x5A);
  cursor->SetHighBytes(key.data(), 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(key[static_cast<size_t>(i)], 0x5A) << i;
  // All three field blocks end at or before 17, so only the record ID tail is filled.
  for (int i = 17; i < 21; ++i) EXPECT_EQ(key[static_cast<size_t>(i)], 0xFF) << i;
  EXPECT_EQ(key[21], 0x5A) << "nothing past the key";
}

}  // namespace
}  // namespace norvex
