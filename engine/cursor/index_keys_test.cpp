/*
 * Checks the bytes of index keys and the order in which the cursor compares them. The first
 * fixture pins exact key bytes for one value after another; the second sorts random values by key
 * and expects the same order from SQLite and from a plain C++ sort. Further tests hold the byte
 * comparison against memcmp and, in a table with another locale, the key order against the
 * system's collation. Keys are built for the cursor's active index, so a test selects the index
 * with InternalSetIndexPos before it builds or compares keys.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_key_test_support.h"
#include "engine/cursor/index_tree_checker.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_locale.h"
#include "engine/storage/comparers.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::MakeIndex;
using test::TCursorEnvironment;
using test::TRecordBytes;

// One field of every type a key can hold, in type-code order.
std::vector<TNORVEXFieldDefinition> EveryTypeFields(uint16_t textLength, uint16_t bytesLength) {
  // The field numbers matter to both fixtures using this list: index slot n is built on field n,
  // and the switches in KeyOrder choose the value type by field number.
  std::vector<TNORVEXFieldDefinition> fields = {
      MakeField(1, "Name", NORVEX_STRING, textLength), MakeField(2, "Day", NORVEX_DATE),
      MakeField(3, "Flag", NORVEX_BOOLEAN),            MakeField(4, "Small", NORVEX_SMALLINT),
      MakeField(5, "Count", NORVEX_INTEGER),           MakeField(6, "Amount", NORVEX_FLOAT),
      MakeField(7, "Price", NORVEX_BCD, 12),           MakeField(8, "Raw", NORVEX_BYTES, bytesLength),
      MakeField(9, "Clock", NORVEX_TIME),              MakeField(10, "Stamp", NORVEX_TIMESTAMP),
      MakeField(11, "Word", NORVEX_WORD),              MakeField(12, "Large", NORVEX_LARGEINT),
      MakeField(13, "VarRaw", NORVEX_VARBYTES, bytesLength)};
  // Price, field 7, gets four decimals, so its key counts ten-thousandths: 12.50 becomes 125000,
  // which is hex 1E848.
  fields[6].Decimals = 4;
  return fields;
}

// The top bit of the second byte carries the sign and the low bits the decimal places. Each
// fraction byte holds two decimal digits, so 0x12 0x50 with two places reads 12.50. The fraction
// must fit into the structure's array, as its length is not checked; unset bytes stay zero.
TBcd MakeBcd(uint8_t precision, uint8_t places, bool negative, std::vector<uint8_t> fraction) {
  TBcd bcd{};
  bcd.Precision = precision;
  bcd.SignSpecialPlaces = static_cast<uint8_t>((negative ? 0x80 : 0) | places);
  std::copy(fraction.begin(), fraction.end(), bcd.Fraction);
  return bcd;
}

// ---- Golden keys ----

class GoldenKeys : public ::testing::Test {
 public:
  void SetUp() override {
    TNORVEXTableStructure s;
    s.IndexPageSize = 4096;
    s.Fields = EveryTypeFields(10, 4);
    int slot = 0;
    // Incrementing before use leaves slot 0 to the primary index and gives field n the slot n,
    // which the case table below counts on. The special indexes follow in slots 14 to 18.
    for (int16_t field = 1; field <= 13; ++field) s.Indexes[++slot] = MakeIndex("By" + std::to_string(field), {field});
    s.Indexes[14] = MakeIndex("NameCase", {1}, true, true);
    s.Indexes[15] = MakeIndex("NameDup", {1}, false);
    s.Indexes[16] = MakeIndex("ByID", {NORVEX_RECORD_ID_FIELD});
    s.Indexes[17] = MakeIndex("ByHash", {NORVEX_RECORD_HASH_FIELD});
    s.Indexes[18] = MakeIndex("CountDown", {5}, true, false, {true});
    s.IndexCount = 18;
    Env.CreateTable("golden", s);
    Cursor = Env.NewCursor("golden", true);
    Cursor->OpenCursor();
  }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
};

TEST_F(GoldenKeys, EveryTypeBlankCaseBcdZeroPseudoFieldsAndTail) {
  using Fill = std::function<void(TRecordBytes&)>;
  // A case names the index slot, fills a record and gives the expected key in hex, cut to that
  // index's key size.
  struct Case {
    const char* what;
    uint8_t slot;
    Fill fill;
    const char* key;
  };
  // Sixteen different bytes, so that a shifted or swapped hash byte shows in the key.
  uint8_t hash[16];
  for (int i = 0; i < 16; ++i) hash[i] = static_cast<uint8_t>(i);
  // A key field starts with 01, or with 00 for a blank, followed by bytes that sort as unsigned.
  // Integers are stored high byte first with the sign bit flipped: -2 is FF FF FF FE and becomes
  // 7F FF FF FE. Floats flip the sign bit when positive and every bit when negative: 1.5 turns
  // from 3F F8 to BF F8, -1.5 from BF F8 to 40 07 FF. Both zeros give one key. A non-unique index
  // appends the record ID, encoded like an integer.
  const Case cases[] = {
      {"string", 1, [](TRecordBytes& r) { r.Text(1, "Ann"); }, "01 41 6E 6E 00 00 00 00 00 00 00 00"},
      {"string, bytes behind the terminator", 1,
       [](TRecordBytes& r) { r.Set(1, "Ann\0xyz", 7); }, "01 41 6E 6E 00 00 00 00 00 00 00 00"},
      {"string blank", 1, [](TRecordBytes& r) { r.Blank(1); }, "00 00 00 00 00 00 00 00 00 00 00 00"},
      {"string upper-cased", 14, [](TRecordBytes& r) { r.Text(1, "ann\xe9"); }, "01 41 4E 4E C9 00 00 00 00 00 00 00"},
      {"string non-unique", 15, [](TRecordBytes& r) { r.Text(1, "Ann").ID(7); },
       "01 41 6E 6E 00 00 00 00 00 00 00 00 80 00 00 07"},
      {"string non-unique blank", 15, [](TRecordBytes& r) { r.Blank(1).ID(-2); },
       "00 00 00 00 00 00 00 00 00 00 00 00 7F FF FF FE"},
      {"date", 2, [](TRecordBytes& r) { r.I32(2, 36000); }, "01 80 00 8C A0"},
      {"date blank", 2, [](TRecordBytes& r) { r.Blank(2); }, "00 80 00 00 00"},
      {"boolean", 3, [](TRecordBytes& r) { r.U16(3, 1); }, "01 00 01"},
      {"boolean blank", 3, [](TRecordBytes& r) { r.Blank(3); }, "00 00 00"},
      {"small integer", 4, [](TRecordBytes& r) { r.I16(4, -2); }, "01 7F FE"},
      {"small integer blank", 4, [](TRecordBytes& r) { r.Blank(4); }, "00 80 00"},
      {"integer negative", 5, [](TRecordBytes& r) { r.I32(5, -2); }, "01 7F FF FF FE"},
      {"integer", 5, [](TRecordBytes& r) { r.I32(5, 5); }, "01 80 00 00 05"},
      {"integer blank", 5, [](TRecordBytes& r) { r.Blank(5); }, "00 80 00 00 00"},
      {"float", 6, [](TRecordBytes& r) { r.F64(6, 1.5); }, "01 BF F8 00 00 00 00 00 00"},
      {"float negative", 6, [](TRecordBytes& r) { r.F64(6, -1.5); }, "01 40 07 FF FF FF FF FF FF"},
      {"float +0", 6, [](TRecordBytes& r) { r.F64(6, 0.0); }, "01 80 00 00 00 00 00 00 00"},
      {"float -0", 6, [](TRecordBytes& r) { r.F64(6, -0.0); }, "01 80 00 00 00 00 00 00 00"},
      {"float blank", 6, [](TRecordBytes& r) { r.Blank(6); }, "00 80 00 00 00 00 00 00 00"},
      {"BCD 12.50", 7, [](TRecordBytes& r) { r.Bcd(7, MakeBcd(4, 2, false, {0x12, 0x50})); },
       "01 80 00 00 00 00 01 E8 48"},
      {"BCD -12.50", 7, [](TRecordBytes& r) { r.Bcd(7, MakeBcd(4, 2, true, {0x12, 0x50})); },
       "01 7F FF FF FF FF FE 17 B8"},
      {"BCD of precision 0", 7, [](TRecordBytes& r) { r.Bcd(7, MakeBcd(0, 0, false, {0x99})); },
       "01 80 00 00 00 00 00 00 00"},
      {"BCD blank", 7, [](TRecordBytes& r) { r.Blank(7); }, "00 80 00 00 00 00 00 00 00"},
      {"bytes", 8, [](TRecordBytes& r) { r.Set(8, "\x01\x02\x03\x04", 4); }, "01 01 02 03 04"},
      {"bytes blank", 8, [](TRecordBytes& r) { r.Blank(8); }, "00 00 00 00 00"},
      {"time", 9, [](TRecordBytes& r) { r.I32(9, 1000); }, "01 80 00 03 E8"},
      {"time blank", 9, [](TRecordBytes& r) { r.Blank(9); }, "00 80 00 00 00"},
      {"timestamp", 10, [](TRecordBytes& r) { r.F64(10, -0.5); }, "01 40 1F FF FF FF FF FF FF"},
      {"timestamp blank", 10, [](TRecordBytes& r) { r.Blank(10); }, "00 80 00 00 00 00 00 00 00"},
      {"word", 11, [](TRecordBytes& r) { r.U16(11, 0x1234); }, "01 12 34"},
      {"word high", 11, [](TRecordBytes& r) { r.U16(11, 0xFFFF); }, "01 FF FF"},
      {"word blank", 11, [](TRecordBytes& r) { r.Blank(11); }, "00 00 00"},
      {"large integer", 12, [](TRecordBytes& r) { r.I64(12, -1); }, "01 7F FF FF FF FF FF FF FF"},
      {"large integer blank", 12, [](TRecordBytes& r) { r.Blank(12); }, "00 80 00 00 00 00 00 00 00"},
      {"varbytes", 13, [](TRecordBytes& r) { r.Set(13, "\xAB\xCD", 2); }, "01 AB CD 00 00"},
      {"varbytes blank", 13, [](TRecordBytes& r) { r.Blank(13); }, "00 00 00 00 00"},
      {"record ID", 16, [](TRecordBytes& r) { r.ID(7); }, "01 80 00 00 07"},
      {"record hash", 17,
       [&](TRecordBytes& r) { std::memcpy(r.Data() + 9, hash, 16); },
       "01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {"descending field keeps ascending bytes", 18, [](TRecordBytes& r) { r.I32(5, 5); }, "01 80 00 00 05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comes before the key is built, because the active index decides which fields go in and how
    // long the key is.
    Cursor->InternalSetIndexPos(c.slot);
    TRecordBytes record(*Cursor);
    // Bytes of the other fields must not reach the key.
    std::memset(record.Data() + 25, 0x5A, record.Bytes.size() - 25);
    // Runs after the 0x5A fill, which would otherwise overwrite the value. The fill starts at byte
    // 25, just behind the 16 hash bytes at 9 to 24, so the hash case starts from zeros.
    c.fill(record);
    EXPECT_EQ(test::HexOf(test::KeyOf(*Cursor, record)), c.key);
  }
}

// The three values fail for different reasons: a digit nibble of A, a precision of 65, and three
// decimal places in a number of two digits. Precision 0 is not among them; the table above expects
// it to give the key of zero.
TEST_F(GoldenKeys, MalformedBcdRaisesBeforeAKeyIsUsed) {
  Cursor->InternalSetIndexPos(7);
  const TBcd bad[] = {MakeBcd(4, 2, false, {0x1A, 0x50}), MakeBcd(65, 0, false, {}), MakeBcd(2, 3, false, {0x12})};
  for (const TBcd& bcd : bad) {
    TRecordBytes record(*Cursor);
    record.Bcd(7, bcd);
    std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE);
    EXPECT_ANY_THROW(Cursor->GetKeyValues(record.Data(), key.data()));
  }
}

TEST_F(GoldenKeys, CompareNumbersAndKeyViolationError) {
  EXPECT_EQ(TNORVEXCursor::CompareNumbers(1, 2), -1);
  EXPECT_EQ(TNORVEXCursor::CompareNumbers(2, 2), 0);
  // The difference of these two does not fit into 32 bits, so a comparison by subtraction would
  // get the sign wrong.
  EXPECT_EQ(TNORVEXCursor::CompareNumbers(INT32_MAX, INT32_MIN), 1);
  // The primary index in slot 0 is reported as "Primary", a secondary index under the name in its
  // definition.
  for (uint8_t slot : {0, 15}) {
    Cursor->InternalSetIndexPos(slot);
    try {
      Cursor->RaiseKeyViolationError();
    } catch (const ENORVEXEngineError& e) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(e.FErrorCode, NORVEX_KEYVIOL);
      EXPECT_EQ(e.FErrorIndexName, slot == 0 ? "Primary" : "NameDup");
      EXPECT_EQ(e.FErrorTableName, "golden");
    }
  }
}

// ---- Order against SQLite ----

// A value of one field: blank, or an integer (all integer types, BCD as ten-thousandths), a double or a text.
struct TValue {
  // A value is blank until told otherwise, so Random can return a fresh one as a blank.
  bool Blank = true;
  int64_t Int = 0;
  double Real = 0;
  std::string Text;
};

class KeyOrder : public ::testing::Test {
 public:
  static constexpr int kTypes = 12;  // fields 1 .. 12 of EveryTypeFields (varbytes orders as bytes)

  void SetUp() override {
    TNORVEXTableStructure s;
    s.IndexPageSize = 4096;
    s.Fields = EveryTypeFields(6, 3);
    // Ascending indexes take slots 1 to 12, descending ones 13 to 24, so field 5 has slots 5 and
    // 17; slot 25 ignores case. They are all non-unique, which puts the record ID at the end of
    // the key and makes equal values order by ID.
    for (int16_t field = 1; field <= kTypes; ++field) {
      s.Indexes[field] = MakeIndex("Up" + std::to_string(field), {field}, false);
      s.Indexes[kTypes + field] = MakeIndex("Down" + std::to_string(field), {field}, false, false, {true});
    }
    s.Indexes[2 * kTypes + 1] = MakeIndex("NameCase", {1}, false, true);
    s.IndexCount = 2 * kTypes + 1;
    Env.CreateTable("order", s);
    Cursor = Env.NewCursor("order", true);
    Cursor->OpenCursor();
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(Db); }

  TValue Random(int field, std::mt19937& rng) {
    TValue v;
    // About one value in eight is blank, so that blanks meet each other as well as real values.
    if (rng() % 8 == 0) return v;
    v.Blank = false;
    // Both ends are included. The generator yields 32 bits, so a range has to stay below that
    // width to be reached in full.
    auto pick = [&](int64_t low, int64_t high) {
      return low + static_cast<int64_t>(rng() % static_cast<uint64_t>(high - low + 1));
    };
    switch (field) {
      case 1: {
        // Few letters and short texts give many ties and common prefixes. The tilde sorts after
        // the letters and has no upper case, and staying within ASCII lets SQLite's upper() fold
        // the same characters as the index.
        static const char letters[] = "aAbBzZ~";
        const int length = static_cast<int>(pick(0, 5));
        for (int i = 0; i < length; ++i) v.Text += letters[rng() % 7];
        break;
      }
      case 2: case 5: case 9: v.Int = pick(-1000, 1000); break;
      case 3: v.Int = pick(0, 1); break;
      case 4: v.Int = pick(-300, 300); break;
      case 6: case 10: {
        static const double special[] = {-1e300, -1.5, -0.5, -0.0, 0.0, 0.5, 1.5, 1e-300, 1e300};
        // Half of the values come from the special list, where -0.0 and 0.0 must tie and leave the
        // decision to the record ID. The rest are whole numbers scaled by powers of two, so they
        // are exact.
        v.Real = rng() % 2 == 0 ? special[rng() % 9] : std::ldexp(static_cast<double>(pick(-1000, 1000)), static_cast<int>(pick(-20, 20)));
        break;
      }
      case 7: v.Int = pick(-100000000, 100000000); break;  // ten-thousandths
      case 8: {
        // Values around the sign bit, which a comparison of signed bytes would put in the wrong
        // order.
        static const uint8_t bytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
        for (int i = 0; i < 3; ++i) v.Text += static_cast<char>(bytes[rng() % 5]);
        break;
      }
      case 11: v.Int = pick(0, 65535); break;
      // One in four is an extreme of the type, where a wrongly handled sign bit or an overflow
      // would show.
      case 12: v.Int = rng() % 4 == 0 ? (rng() % 2 ? INT64_MIN : INT64_MAX) : pick(-5, 5) * 1000000000000LL; break;
    }
    return v;
  }

  void Put(TRecordBytes& record, int field, const TValue& v) {
    if (v.Blank) {
      record.Blank(field);
      return;
    }
    switch (field) {
      case 1: record.Text(field, v.Text); break;
      case 2: case 5: case 9: record.I32(field, static_cast<int32_t>(v.Int)); break;
      case 3: case 11: record.U16(field, static_cast<uint16_t>(v.Int)); break;
      case 4: record.I16(field, static_cast<int16_t>(v.Int)); break;
      case 6: case 10: record.F64(field, v.Real); break;
      // The integer counts ten-thousandths, so 125000 is stored as 12.50. SQLite gets the bare
      // integer, which orders the same way.
      case 7: record.Bcd(field, CurrToTBCD(v.Int, 4)); break;
      case 8: record.Set(field, v.Text.data(), 3); break;
      case 12: record.I64(field, v.Int); break;
    }
  }

  // Record IDs 1 .. n in the order SQLite gives the same values.
  std::vector<int32_t> SqliteOrder(int field, const std::vector<TValue>& values, const char* orderBy) {
    // The column v has no declared type, so SQLite keeps each value in the type it was bound with
    // and does not convert it before sorting.
    sqlite3_exec(Db, "DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER, v);", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
      const TValue& v = values[i];
      sqlite3_bind_int(insert, 1, static_cast<int>(i + 1));
      if (v.Blank)
        sqlite3_bind_null(insert, 2);
      else if (field == 1)
        sqlite3_bind_text(insert, 2, v.Text.c_str(), -1, SQLITE_TRANSIENT);
      else if (field == 8)
        sqlite3_bind_blob(insert, 2, v.Text.data(), 3, SQLITE_TRANSIENT);
      else if (field == 6 || field == 10)
        sqlite3_bind_double(insert, 2, v.Real);
      else
        sqlite3_bind_int64(insert, 2, v.Int);
      sqlite3_step(insert);
      // The reset lets the statement run again. Bindings survive it, which does no harm because
      // both parameters are bound anew for each row.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    std::vector<int32_t> ids;
    sqlite3_stmt* select = nullptr;
    // Ties always go by ascending ID, also under a descending order, just as the record ID at the
    // end of a key ascends in a descending index.
    const std::string sql = std::string("SELECT id FROM t ORDER BY ") + orderBy + ", id";
    EXPECT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &select, nullptr), SQLITE_OK);
    while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(sqlite3_column_int(select, 0));
    sqlite3_finalize(select);
    return ids;
  }

  // Record IDs 1 .. n in key order of the index.
  std::vector<int32_t> KeyOrderOf(uint8_t slot, int field, const std::vector<TValue>& values) {
    Cursor->InternalSetIndexPos(slot);
    std::vector<std::vector<uint8_t>> keys;
    for (size_t i = 0; i < values.size(); ++i) {
      TRecordBytes record(*Cursor);
      Put(record, field, values[i]);
      // The ID is the position plus one. The sort below uses ID minus one to find the key again,
      // so the two must stay in step.
      record.ID(static_cast<int32_t>(i + 1));
      keys.push_back(test::KeyOf(*Cursor, record));
    }
    std::vector<int32_t> ids(values.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i + 1);
    // std::sort does not keep equal elements in place. That is no trouble here, since the record
    // ID makes each key of these non-unique indexes different.
    std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
      return Cursor->CompareKeys(keys[a - 1].data(), keys[b - 1].data(), Cursor->KeySize()) < 0;
    });
    return ids;
  }

  // Record IDs in the order of the C++ values: blanks first, then by value, ties by ID; reversed (blanks last)
  // for a descending field.
  static std::vector<int32_t> ValueOrder(int field, const std::vector<TValue>& values, bool descending,
                                         bool upper) {
    auto text = [&](const TValue& v) {
      std::string t = v.Text;
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      if (upper) std::transform(t.begin(), t.end(), t.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
      return t;
    };
    auto compare = [&](const TValue& a, const TValue& b) -> int {
      // Two blanks tie, and one blank comes before any value.
      if (a.Blank || b.Blank) return a.Blank == b.Blank ? 0 : (a.Blank ? -1 : 1);
      if (field == 1 || field == 8) {
        const std::string x = text(a), y = text(b);
        // Compares the common prefix as unsigned bytes; if that is equal the shorter text comes
        // first, so "a" precedes "ab".
        const int r = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
        if (r != 0) return r < 0 ? -1 : 1;
        return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
      }
      if (field == 6 || field == 10) return a.Real < b.Real ? -1 : (a.Real > b.Real ? 1 : 0);
      return a.Int < b.Int ? -1 : (a.Int > b.Int ? 1 : 0);
    };
    std::vector<int32_t> ids(values.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i + 1);
    std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
      int r = compare(values[a - 1], values[b - 1]);
      // Only the comparison of values is turned round, which also moves the blanks to the end. The
      // tie by ID below stays ascending.
      if (descending) r = -r;
      return r != 0 ? r < 0 : a < b;
    });
    return ids;
  }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  sqlite3* Db = nullptr;
};

TEST_F(KeyOrder, EveryTypeAscendingDescendingAndCaseInsensitiveAsSqliteOrders) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rng(1861);
  for (int field = 1; field <= kTypes; ++field) {
    SCOPED_TRACE("field " + std::to_string(field));
    std::vector<TValue> values;
    for (int i = 0; i < 120; ++i) values.push_back(Random(field, rng));
    // SQLite's order is the yardstick for the keys and for the C++ sort alike. If both checks
    // fail, suspect the values handed to SQLite; if only the first does, the keys.
    const std::vector<int32_t> up = SqliteOrder(field, values, "v ASC NULLS FIRST");
    EXPECT_EQ(KeyOrderOf(static_cast<uint8_t>(field), field, values), up);
    EXPECT_EQ(ValueOrder(field, values, false, false), up);
    const std::vector<int32_t> down = SqliteOrder(field, values, "v DESC NULLS LAST");
    EXPECT_EQ(KeyOrderOf(static_cast<uint8_t>(kTypes + field), field, values), down);
    EXPECT_EQ(ValueOrder(field, values, true, false), down);
    if (field == 1) {
      const std::vector<int32_t> upper = SqliteOrder(field, values, "upper(v) ASC NULLS FIRST");
      EXPECT_EQ(KeyOrderOf(2 * kTypes + 1, field, values), upper);
      EXPECT_EQ(ValueOrder(field, values, false, true), upper);
    }
  }
}

TEST_F(KeyOrder, CompareKeysAnswersExactlyMinusOneZeroOrOne) {
  Cursor->InternalSetIndexPos(1);
  TRecordBytes a(*Cursor), b(*Cursor);
  a.Text(1, "a").ID(1);
  b.Text(1, "z").ID(1);
  const std::vector<uint8_t> ka = test::KeyOf(*Cursor, a), kb = test::KeyOf(*Cursor, b);
  EXPECT_EQ(Cursor->CompareKeys(ka.data(), kb.data(), Cursor->KeySize()), -1);
  EXPECT_EQ(Cursor->CompareKeys(kb.data(), ka.data(), Cursor->KeySize()), 1);
  EXPECT_EQ(Cursor->CompareKeys(ka.data(), ka.data(), Cursor->KeySize()), 0);
  // A compare length inside the first field stops there; the record ID is never reached.
  EXPECT_EQ(Cursor->CompareKeys(ka.data(), kb.data(), 1), 0);
  // Slot 13 is the descending index on the name. The key bytes do not change for a descending
  // field, so the reversed sign comes from CompareKeys and not from the key.
  Cursor->InternalSetIndexPos(kTypes + 1);
  const std::vector<uint8_t> da = test::KeyOf(*Cursor, a), db = test::KeyOf(*Cursor, b);
  EXPECT_EQ(Cursor->CompareKeys(da.data(), db.data(), Cursor->KeySize()), 1);
  // Filter keys compare through the cursor they carry, field by field.
  EXPECT_EQ(CompareFilterKeys({Cursor, da.data()}, {Cursor, db.data()}), 1);
  EXPECT_EQ(CompareFilterKeys({Cursor, db.data()}, {Cursor, da.data()}), -1);
}

// Keys that order by their bytes are compared eight bytes at a time: the sign must be memcmp's for every
// length around the word size and a difference in any byte, high bit set or not.
TEST(KeyBytes, CompareAsMemcmpOrdersUnsignedBytes) {
  // memcmp promises only the sign of its result, while CompareKeyBytes has to answer exactly -1, 0
  // or 1.
  auto sign = [](int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); };
  // Covers less than a word, whole words, and words with one byte more or less. Length 0 skips the
  // loop and reaches only the check for equal keys at the end.
  for (const size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u}) {
    for (size_t at = 0; at < length; ++at) {
      // The first two pairs cross the high bit and would order the other way as signed bytes; the
      // third differs within the low bits.
      for (const auto& [low, high] : {std::pair<uint8_t, uint8_t>{0x00, 0xFF}, {0x7F, 0x80}, {0x41, 0x42}}) {
        std::vector<uint8_t> a(length, 0x5A), b(length, 0x5A);
        a[at] = low;
        b[at] = high;
        // Bytes after the difference pull the other way: only the first difference counts.
        for (size_t k = at + 1; k < length; ++k) a[k] = 0xFF, b[k] = 0x00;
        SCOPED_TRACE("length " + std::to_string(length) + " at " + std::to_string(at));
        EXPECT_EQ(TNORVEXCursor::CompareKeyBytes(a.data(), b.data(), length),
                  sign(std::memcmp(a.data(), b.data(), length)));
        EXPECT_EQ(TNORVEXCursor::CompareKeyBytes(b.data(), a.data(), length), 1);
      }
    }
    const std::vector<uint8_t> same(length, 0xC3);
    // A second buffer, so that the equal answer has to come from the bytes and not from equal
    // addresses.
    std::vector<uint8_t> copy = same;
    EXPECT_EQ(TNORVEXCursor::CompareKeyBytes(same.data(), copy.data(), length), 0);
  }
}

// ---- A locale other than 0 ----

class LocaleKeys : public ::testing::Test {
 public:
  static constexpr uint32_t kLocale = 0x0407;

  void SetUp() override {
    TNORVEXTableStructure s;
    s.LocaleID = kLocale;
    s.IndexPageSize = 1024;
    s.Fields = {MakeField(1, "Name", NORVEX_STRING, 8), MakeField(2, "Count", NORVEX_INTEGER)};
    s.Indexes[1] = MakeIndex("Unique", {1});
    s.Indexes[2] = MakeIndex("Dup", {1}, false);
    // The name descends and the count ascends within it, so one comparison has to switch direction
    // between fields.
    s.Indexes[3] = MakeIndex("NameCount", {1, 2}, true, false, {true, false});
    s.IndexCount = 3;
    Env.CreateTable("locale", s);
    Cursor = Env.NewCursor("locale", true);
    Cursor->OpenCursor();
    // Keys added to a tree point to record slots, so the slots are made before a test adds any.
    test::AddRecordSlots(*Cursor, 10);
  }
  // The name "<blank>" stands for a blank field. A count left out stays as the zeroed buffer has
  // it, not-null byte 0, and so is blank too.
  std::vector<uint8_t> Key(const std::string& name, int32_t id, std::optional<int32_t> count = {}) {
    TRecordBytes record(*Cursor);
    if (name == "<blank>")
      record.Blank(1);
    else
      record.Text(1, name);
    if (count) record.I32(2, *count);
    record.ID(id);
    return test::KeyOf(*Cursor, record);
  }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
};

TEST_F(LocaleKeys, StringsOrderByTheCollation) {
  // Without this locale on the system the collation could not be compared, so the test stops here.
  ASSERT_TRUE(OSValidLocale(kLocale));
  std::mt19937 rng(77);
  static const char letters[] = "aAeE\xe9\xc9z- ";
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    std::string name;
    const int length = static_cast<int>(rng() % 6);
    for (int j = 0; j < length; ++j) name += letters[rng() % 9];
    // Every tenth name is blank, 15 of the 150.
    names.push_back(i % 10 == 0 ? "<blank>" : name);
  }
  // The non-unique index carries the record ID, which settles names that collate equal, such as
  // two blanks or names differing only in accents.
  Cursor->InternalSetIndexPos(2);
  std::vector<std::vector<uint8_t>> keys;
  for (size_t i = 0; i < names.size(); ++i) keys.push_back(Key(names[i], static_cast<int32_t>(i + 1)));
  std::vector<int32_t> byKey(names.size()), byCollation(names.size());
  for (size_t i = 0; i < names.size(); ++i) byKey[i] = byCollation[i] = static_cast<int32_t>(i + 1);
  std::sort(byKey.begin(), byKey.end(), [&](int32_t a, int32_t b) {
    return Cursor->CompareKeys(keys[a - 1].data(), keys[b - 1].data(), Cursor->KeySize()) < 0;
  });
  std::sort(byCollation.begin(), byCollation.end(), [&](int32_t a, int32_t b) {
    const std::string& x = names[a - 1];
    const std::string& y = names[b - 1];
    const bool bx = x == "<blank>", by = y == "<blank>";
    // A lone blank comes first. Two blanks skip the collation and go on to the ID.
    if (bx != by) return bx;
    const int r = bx ? 0 : OSCompareStrings(kLocale, x.c_str(), y.c_str(), 0, false);
    return r != 0 ? r < 0 : a < b;
  });
  EXPECT_EQ(byKey, byCollation);

  // A descending string field reverses the collation, blanks last; the next field ascends within.
  Cursor->InternalSetIndexPos(3);
  // "e" and its accented form collate equal, so k1 and k2 are decided by the counts 5 and 6. "z"
  // comes first because the name descends, whatever its count of 1, and the blank comes last for
  // the same reason.
  const auto k1 = Key("e", 1, 5), k2 = Key("\xe9", 1, 6), k3 = Key("z", 1, 1), k4 = Key("<blank>", 1, 1);
  EXPECT_EQ(Cursor->CompareKeys(k3.data(), k1.data(), Cursor->KeySize()), -1);
  EXPECT_EQ(Cursor->CompareKeys(k1.data(), k2.data(), Cursor->KeySize()), -1);
  EXPECT_EQ(Cursor->CompareKeys(k4.data(), k1.data(), Cursor->KeySize()), 1);
}

TEST_F(LocaleKeys, KeysThatCollateEqualViolateAUniqueIndexAndOrderByIDOtherwise) {
  // Accents are ignored: "resume" and "r\xe9sum\xe9" collate equal with different bytes.
  ASSERT_EQ(OSCompareStrings(kLocale, "resume", "r\xe9sum\xe9", 0, false), 0);
  Cursor->InternalSetIndexPos(1);
  const auto plain = Key("resume", 1);
  const auto accented = Key("r\xe9sum\xe9", 2);
  // The unique index adds no record ID, so the difference lies in the name bytes. The violation
  // found below must therefore come from the collation and not from equal bytes.
  ASSERT_NE(plain, accented);
  Cursor->AddIndexKey(plain.data(), 1);
  EXPECT_TRUE(Cursor->CheckForKeyViolation(accented.data()));
  EXPECT_EQ(test::CheckIndexTree(*Cursor, {{plain, 1}}), "");

  Cursor->InternalSetIndexPos(2);
  const auto first = Key("r\xe9sum\xe9", 1);
  const auto second = Key("resume", 2);
  // The keys end in different record IDs, so equal names do not count as a violation in this
  // index.
  EXPECT_FALSE(Cursor->CheckForKeyViolation(second.data()));
  // The record with ID 2 goes in first, so the expected order cannot come from the order of
  // insertion.
  Cursor->AddIndexKey(second.data(), 2);
  EXPECT_FALSE(Cursor->CheckForKeyViolation(first.data()));
  Cursor->AddIndexKey(first.data(), 1);
  // ID decides between the two names. By plain bytes "resume" would come first, since 65 is less
  // than E9 at the second letter, so this order shows that the tree follows the collation.
  EXPECT_EQ(test::CheckIndexTree(*Cursor, {{first, 1}, {second, 2}}), "");
}

}  // namespace
}  // namespace norvex
