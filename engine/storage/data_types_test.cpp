/*
 * Pins down the sizes, key bytes, key order and text checks of the native data types, largely
 * through tables of cases. Field builds a definition by way of UpdateFieldSize, and Key runs
 * PrepareDataForIndex on a guarded buffer and returns hex, so expected keys are written as literal
 * strings. Order is tested with memcmp on the raw key bytes. Which argument types
 * PrepareDataForIndex takes is checked at compile time, so a failure there stops the build instead
 * of a test.
 */
#include "engine/storage/data_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/locale_collation.h"

namespace norvex {
namespace {

// DataSize is derived here, so the tests need not set it. Length counts only for strings, bytes,
// varbytes and unknown codes; the fixed types ignore it.
TNORVEXFieldDefinition Field(TNORVEXNativeDataType type, TNORVEXNativeSubType subType = 0, uint16_t length = 0) {
  TNORVEXFieldDefinition f;
  f.DataType = type;
  f.SubType = subType;
  f.Length = length;
  UpdateFieldSize(f);
  return f;
}

// Two upper-case digits a byte in memory order, so a big-endian key reads as a number: 80000001
// for the integer 1.
std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  // Two digits and the terminator that snprintf adds.
  char byte[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof(byte), "%02X", p[i]);
    out += byte;
  }
  return out;
}

TEST(NativeDataTypes, Sizes) {
  struct Case {
    TNORVEXNativeDataType type;
    TNORVEXNativeSubType subType;
    uint16_t length;
    uint16_t dataSize;
    // Depends on type and subtype alone: a plain string gives 513 whether its length is 20 or 512.
    uint16_t defaultSize;
    // Differs from dataSize for BCD alone, where 34 stored bytes become an 8-byte key.
    uint16_t indexedSize;
  };
  const Case cases[] = {
      {NORVEX_STRING, 0, 20, 21, 513, 21},
      {NORVEX_STRING, NORVEX_SUBTYPE_WIDECHAR, 20, 41, 256, 41},
      {NORVEX_STRING, NORVEX_SUBTYPE_GUID, 38, 39, 39, 39},
      {NORVEX_STRING, NORVEX_SUBTYPE_FIXEDCHAR, 512, 513, 513, 513},
      {NORVEX_DATE, 0, 0, 4, 4, 4},
      {NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 0, 8, 513, 8},
      {NORVEX_BOOLEAN, 0, 0, 2, 2, 2},
      {NORVEX_SMALLINT, 0, 0, 2, 2, 2},
      {NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, 0, 4, 4, 4},
      {NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, 0, 8, 8, 8},
      {NORVEX_BCD, 0, 0, 34, 34, 8},
      {NORVEX_BYTES, 0, 16, 16, 513, 16},
      {NORVEX_TIME, 0, 0, 4, 4, 4},
      {NORVEX_TIMESTAMP, 0, 0, 8, 8, 8},
      {NORVEX_WORD, 0, 0, 2, 2, 2},
      {NORVEX_VARBYTES, 0, 100, 100, 513, 100},
      {NORVEX_LARGEINT, 0, 0, 8, 8, 8},
      {99, 0, 7, 7, 0, 7},  // an unknown code: its length, no default
      {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subType));
    TNORVEXFieldDefinition f = Field(c.type, c.subType, c.length);
    EXPECT_EQ(f.DataSize, c.dataSize);
    EXPECT_EQ(GetDefaultDataSize(c.type, c.subType), c.defaultSize);
    EXPECT_EQ(GetIndexedSize(f), c.indexedSize);
  }
  // Decimals are set by hand because Field does not take them, and UpdateFieldSize leaves
  // DataDecimals alone.
  TNORVEXFieldDefinition bcd = Field(NORVEX_BCD);
  bcd.Decimals = 2;
  UpdateFieldDecimals(bcd);
  EXPECT_EQ(bcd.DataDecimals, 2);
}

// Writes the key of a value and returns its bytes; checks that the null-flag byte and the bytes after the key
// are left alone.
std::string Key(const TNORVEXFieldDefinition& f, const void* value,
                TNORVEXCaseSensitivity caseSensitivity = TNORVEXCaseSensitivity::csSensitive,
                uint32_t locale = 0) {
  const size_t size = GetIndexedSize(f);
  // Flag byte, key and one guard byte: for an integer that is 6 bytes, with the key at 1 to 4 and
  // the guard at 5.
  std::vector<uint8_t> dest(size + 2, 0xAA);
  PrepareDataForIndex(f, value, dest.data(), caseSensitivity, locale);
  EXPECT_EQ(dest[0], 0xAA) << "the null flag belongs to the caller";
  EXPECT_EQ(dest[size + 1], 0xAA) << "written past the key";
  return Hex(dest.data() + 1, size);
}

TEST(NativeDataTypes, KeyBytesPerType) {
  // Shared by the lambdas below and as wide as the largest fixed type. Each call overwrites the
  // start and returns the same pointer, so a value lasts only until the next call.
  uint8_t v[34];
  auto i16 = [&](int16_t x) { PutI16(v, x); return v; };
  auto u16 = [&](uint16_t x) { PutU16(v, x); return v; };
  auto i32 = [&](int32_t x) { PutI32(v, x); return v; };
  auto i64 = [&](int64_t x) { PutI64(v, x); return v; };
  auto f64 = [&](double x) { PutF64(v, x); return v; };

  // 693594 is 000A955A in hex; turning the sign bit gives 800A955A.
  EXPECT_EQ(Key(Field(NORVEX_DATE), i32(693594)), "800A955A");
  // FFFFFFFF with its sign bit turned is 7FFFFFFF, just below 80000000, the key of 0.
  EXPECT_EQ(Key(Field(NORVEX_DATE), i32(-1)), "7FFFFFFF");
  EXPECT_EQ(Key(Field(NORVEX_TIME), i32(1000)), "800003E8");
  EXPECT_EQ(Key(Field(NORVEX_INTEGER), i32(1)), "80000001");
  // Booleans and words are unsigned, so no bit is turned: 1 stays 0001, and 65535 below stays
  // FFFF.
  EXPECT_EQ(Key(Field(NORVEX_BOOLEAN), u16(1)), "0001");
  EXPECT_EQ(Key(Field(NORVEX_WORD), u16(65535)), "FFFF");
  EXPECT_EQ(Key(Field(NORVEX_SMALLINT), i16(-2)), "7FFE");
  EXPECT_EQ(Key(Field(NORVEX_LARGEINT), i64(-1)), "7FFFFFFFFFFFFFFF");
  // 1.5 is stored as 3FF8000000000000; a positive number has only its sign bit turned.
  EXPECT_EQ(Key(Field(NORVEX_FLOAT), f64(1.5)), "BFF8000000000000");
  // -1.5 is stored as BFF8000000000000 and has all its bits inverted, so that a larger magnitude
  // sorts lower among the negative numbers.
  EXPECT_EQ(Key(Field(NORVEX_FLOAT), f64(-1.5)), "4007FFFFFFFFFFFF");
  EXPECT_EQ(Key(Field(NORVEX_TIMESTAMP), f64(0.0)), "8000000000000000");
  // The sign bit of -0.0 is set, yet it must give the key of 0.0, or two equal values would stand
  // at different places in an index.
  EXPECT_EQ(Key(Field(NORVEX_TIMESTAMP), f64(-0.0)), "8000000000000000");

  // Currency counts ten-thousandths, so 12.5 is 125000, or 1E848 in hex, and the key adds the
  // turned sign bit.
  const TBcd bcd = CurrToTBCD(125000, 2);  // 12.5
  EXPECT_EQ(Key(Field(NORVEX_BCD), &bcd), "800000000001E848");

  // The zero in second place shows that the binary types do not stop at a terminator as strings
  // do.
  const uint8_t bytes[] = {0x01, 0x00, 0xFF, 0x7E, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(Key(Field(NORVEX_BYTES, 0, 3), bytes), "0100FF");
  EXPECT_EQ(Key(Field(NORVEX_VARBYTES, 0, 4), bytes), "0100FF7E");
  EXPECT_EQ(Key(Field(NORVEX_BLOB), bytes), "0100FF7E02030405");
  EXPECT_EQ(Key(Field(99, 0, 2), bytes), "0100");
}

TEST(NativeDataTypes, StringKeys) {
  // Runs before the first key is built, since the insensitive cases upper-case letters beyond
  // ASCII.
  InstallLocaleCollation();
  const TNORVEXFieldDefinition f = Field(NORVEX_STRING, 0, 7);  // 8 bytes
  struct Case {
    const char* value;
    TNORVEXCaseSensitivity caseSensitivity;
    uint32_t locale;
    const char* key;
  };
  // "a", sharp s, e acute, y diaeresis, "z": sharp s has no upper case of its own in Windows-1252.
  const char* mixed = "a\xDF\xE9\xFFz";
  constexpr auto kSensitive = TNORVEXCaseSensitivity::csSensitive;
  constexpr auto kInsensitive = TNORVEXCaseSensitivity::csInsensitive;
  // In the mixed text E9 becomes C9 and FF becomes 9F while DF stays, and the three locales tried
  // give the same bytes.
  const Case cases[] = {
      {"abc", kSensitive, 0, "6162630000000000"},
      {"abc", kInsensitive, 0, "4142430000000000"},
      {mixed, kSensitive, 0, "61DFE9FF7A000000"},
      {mixed, kInsensitive, 0, "41DFC99F5A000000"},
      {mixed, kInsensitive, 0x0409, "41DFC99F5A000000"},
      {mixed, kInsensitive, 0x041D, "41DFC99F5A000000"},
      {mixed, kSensitive, 0x0409, "61DFE9FF7A000000"},
      {"", kInsensitive, 0, "0000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Filled with zeros up to DataSize, because the key is made from a field of 8 bytes and not
    // from the shorter literal.
    char value[8] = {};
    std::memcpy(value, c.value, std::strlen(c.value));
    EXPECT_EQ(Key(f, value, c.caseSensitivity, c.locale), c.key);
  }
  // Bytes after the terminator are not carried into the key; a value without a terminator is cut.
  const char stale[8] = {'a', 'b', 0, 'x', 'y', 'z', 'w', 'v'};
  EXPECT_EQ(Key(f, stale), "6162000000000000");
  const char full[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  // The literal is split in front of the zero byte that takes the place of the h.
  EXPECT_EQ(Key(f, full, kInsensitive), "41424344454647" "00");
}

// Keys compare as unsigned bytes in the order of the values.
TEST(NativeDataTypes, KeysOrderAsTheValues) {
  // Each key must be strictly greater than the one before, so the lists have to ascend without
  // duplicates.
  auto ascending = [](const TNORVEXFieldDefinition& f, const std::vector<std::vector<uint8_t>>& values) {
    std::string previous;
    for (const std::vector<uint8_t>& value : values) {
      // Key is called for its guard checks, and its hex serves as the failure message; the
      // comparison uses the raw bytes built again below.
      const std::string key = Key(f, value.data());
      std::vector<uint8_t> raw(GetIndexedSize(f) + 1);
      PrepareDataForIndex(f, value.data(), raw.data(), TNORVEXCaseSensitivity::csSensitive, 0);
      if (!previous.empty()) {
        EXPECT_LT(std::memcmp(previous.data(), raw.data() + 1, raw.size() - 1), 0) << key;
      }
      // The length is given explicitly, since a key may contain zero bytes.
      previous.assign(reinterpret_cast<const char*>(raw.data() + 1), raw.size() - 1);
    }
  };
  // Eight bytes hold the widest type passed here. The writer's parameter is tied to the type of x,
  // so a mismatched pair does not compile.
  auto of = [](auto x, void (*put)(uint8_t*, decltype(x))) {
    std::vector<uint8_t> v(8);
    put(v.data(), x);
    return v;
  };
  std::vector<std::vector<uint8_t>> smallInts, words, ints, largeInts, floats, bcds;
  // The values take in both ends of the range, the steps around zero and the carry from 255 to
  // 256, which little-endian bytes would put in the wrong order.
  for (int16_t x : {std::numeric_limits<int16_t>::min(), int16_t{-300}, int16_t{-1}, int16_t{0}, int16_t{1},
                    int16_t{255}, int16_t{256}, std::numeric_limits<int16_t>::max()})
    smallInts.push_back(of(x, PutI16));
  // From 32767 to 32768 the top bit changes: a key that turned it, as for signed types, would
  // break the order here.
  for (uint16_t x : {uint16_t{0}, uint16_t{1}, uint16_t{255}, uint16_t{256}, uint16_t{32767}, uint16_t{32768},
                     uint16_t{65535}})
    words.push_back(of(x, PutU16));
  for (int32_t x : {std::numeric_limits<int32_t>::min(), -65536, -1, 0, 1, 65536, std::numeric_limits<int32_t>::max()})
    ints.push_back(of(x, PutI32));
  for (int64_t x : {std::numeric_limits<int64_t>::min(), int64_t{-1} << 40, int64_t{-1}, int64_t{0}, int64_t{1},
                    int64_t{1} << 40, std::numeric_limits<int64_t>::max()})
    largeInts.push_back(of(x, PutI64));
  // -0.0 is left out because it shares the key of 0.0 and would fail the strict comparison.
  for (double x : {-std::numeric_limits<double>::infinity(), -1e300, -1.5, -1e-300, 0.0, 1e-300, 1.5, 1e300,
                   std::numeric_limits<double>::infinity()})
    floats.push_back(of(x, PutF64));
  for (Currency x : {Currency{-123456789}, Currency{-1}, Currency{0}, Currency{1}, Currency{125000},
                     Currency{922337203685477}}) {
    // Four decimals are needed to hold a Currency of 1, which is 0.0001.
    const TBcd b = CurrToTBCD(x, 4);
    bcds.emplace_back(reinterpret_cast<const uint8_t*>(&b), reinterpret_cast<const uint8_t*>(&b) + sizeof(b));
  }
  ascending(Field(NORVEX_SMALLINT), smallInts);
  ascending(Field(NORVEX_WORD), words);
  // The first two words are 0 and 1, the two values of a boolean.
  ascending(Field(NORVEX_BOOLEAN), {words[0], words[1]});
  ascending(Field(NORVEX_INTEGER), ints);
  // Dates and times are keyed like integers, and timestamps like floats, so they share those
  // lists.
  ascending(Field(NORVEX_DATE), ints);
  ascending(Field(NORVEX_TIME), ints);
  ascending(Field(NORVEX_LARGEINT), largeInts);
  ascending(Field(NORVEX_FLOAT), floats);
  ascending(Field(NORVEX_TIMESTAMP), floats);
  ascending(Field(NORVEX_BCD), bcds);
}

// Whether PrepareDataForIndex accepts these arguments after the field, the value and the destination.
template <typename... Args>
concept CanPrepareKey = requires(const TNORVEXFieldDefinition& f, const void* v, void* d, Args... args) {
  // Arguments that do not convert make the concept false instead of stopping the build, which lets
  // the refusals below be asserted.
  PrepareDataForIndex(f, v, d, args...);
};

// Case is its own type: a flag in its place, or the locale and the case given the other way round, do not
// compile, so a case-sensitive key cannot be built case-insensitive by a slip of order.
static_assert(CanPrepareKey<TNORVEXCaseSensitivity, uint32_t>);
// A scoped enum does not convert to or from integers implicitly; that makes this assertion and the
// three after it hold.
static_assert(!CanPrepareKey<uint32_t, TNORVEXCaseSensitivity>);
static_assert(!CanPrepareKey<bool, uint32_t>);
static_assert(!CanPrepareKey<uint32_t, bool>);
static_assert(!CanPrepareKey<int, int>);

TEST(NativeDataTypes, BadBcdRecordRaises) {
  TBcd bad{};
  bad.Precision = 4;
  bad.Fraction[0] = 0xAB;  // not decimal digits
  // One null-flag byte and the 8-byte key of a BCD.
  std::vector<uint8_t> dest(9);
  EXPECT_THROW(PrepareDataForIndex(Field(NORVEX_BCD), &bad, dest.data(), TNORVEXCaseSensitivity::csSensitive, 0),
               Exception);
}

TEST(NativeDataTypes, VerifyBasicExpression) {
  struct Case {
    const char* text;
    TNORVEXNativeDataType type;
    bool ok;
  };
  // Several cases sit on either side of a limit: 2147483648 fails as a 32-bit integer but passes
  // as a large one, and 2023-02-29 fails because 2023 is no leap year.
  const Case cases[] = {
      {"anything at all", NORVEX_STRING, true},
      {"zz", NORVEX_BYTES, true},
      {"", NORVEX_VARBYTES, true},
      {"", NORVEX_BLOB, true},
      {"x", NORVEX_BLOB, false},
      {"", NORVEX_INTEGER, true},
      {"abc", NORVEX_INTEGER, false},
      {"-2147483648", NORVEX_INTEGER, true},
      {"2147483648", NORVEX_INTEGER, false},
      {"2147483648", NORVEX_LARGEINT, true},
      {"40000", NORVEX_SMALLINT, false},
      {"-1", NORVEX_WORD, false},
      {"65535", NORVEX_WORD, true},
      {"1.5", NORVEX_FLOAT, true},
      {"1.5x", NORVEX_FLOAT, false},
      {"12.3456", NORVEX_BCD, true},
      {"true", NORVEX_BOOLEAN, true},
      {"yes", NORVEX_BOOLEAN, false},
      {"CURRENT_DATE", NORVEX_DATE, true},
      {"current_date", NORVEX_DATE, true},
      {"CURRENT_TIME", NORVEX_DATE, false},
      {"2024-02-09", NORVEX_DATE, true},
      {"2023-02-29", NORVEX_DATE, false},
      {"Current_Time", NORVEX_TIME, true},
      {"13:30", NORVEX_TIME, true},
      {"2024-02-09", NORVEX_TIME, false},
      {"current_date", NORVEX_TIMESTAMP, true},
      {"CURRENT_TIMESTAMP", NORVEX_TIMESTAMP, true},
      {"current_time", NORVEX_TIMESTAMP, true},
      {"2024-02-09", NORVEX_TIMESTAMP, true},
      {"2024-02-09 13:30:05", NORVEX_TIMESTAMP, true},
      {"13:30", NORVEX_TIMESTAMP, true},
      {"CURRENT_DAY", NORVEX_TIMESTAMP, false},
      {"whatever", 99, true},
  };
  for (const Case& c : cases) {
    // Text and type are both named, because the same text is tried under several types.
    SCOPED_TRACE(std::string(c.text) + " as " + std::to_string(c.type));
    EXPECT_EQ(VerifyBasicExpression(c.text, c.type), c.ok);
  }
}

}  // namespace
}  // namespace norvex
