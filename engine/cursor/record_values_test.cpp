/*
 * Checks how a cursor treats field values in a record buffer: the limits that CheckRecordValidity
 * enforces and the defaults that InitRecord fills in. RecordValues opens a cursor on a new table
 * and keeps one buffer, which its Put and Get helpers write and read without storing a record. The
 * limits test starts each case from a record that passes and then applies that case's change, so
 * an error can be traced to one field. The defaults test fixes the expression clock while the
 * record is initialised, which makes the date and time results exact.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/number_text.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::TCursorEnvironment;

// Limits are given as text whatever the field's type, such as "17:30:00.500" for a time or "False"
// for a boolean.
TNORVEXFieldDefinition Limited(uint16_t number, const std::string& name, TNORVEXNativeDataType type,
                               const std::string& minimum, const std::string& maximum, uint16_t length = 0) {
  TNORVEXFieldDefinition field = MakeField(number, name, type, length);
  field.Minimum = minimum;
  field.Maximum = maximum;
  return field;
}

// One field per kind of limit the validity check compares.
TNORVEXTableStructure LimitsStructure() {
  TNORVEXTableStructure s;
  s.Fields = {Limited(1, "Code", NORVEX_STRING, "B", "Mz", 10),
              Limited(2, "Qty", NORVEX_INTEGER, "-5", "100"),
              Limited(3, "NotTrue", NORVEX_BOOLEAN, "False", ""),
              Limited(4, "NotFalse", NORVEX_BOOLEAN, "", "True"),
              Limited(5, "Day", NORVEX_DATE, "2000-02-29", "9999-12-31"),
              Limited(6, "At", NORVEX_TIME, "08:00", "17:30:00.500"),
              Limited(7, "Stamp", NORVEX_TIMESTAMP, "2000-01-01 00:00", "2000-12-31 23:59:59.999"),
              Limited(8, "Price", NORVEX_BCD, "0.01", "999.99", 10),
              Limited(9, "Ratio", NORVEX_FLOAT, "-1.5", "1.5"),
              Limited(10, "Small", NORVEX_SMALLINT, "-3", "3"),
              Limited(11, "W", NORVEX_WORD, "", "65000"),
              Limited(12, "Big", NORVEX_LARGEINT, "-9000000000", "9000000000"),
              MakeField(13, "Must", NORVEX_STRING, 10)};
  // The vector counts from 0: Fields[7] is field 8, Price, and Fields[12] is field 13, Must.
  s.Fields[7].Decimals = 2;
  s.Fields[12].Required = true;
  return s;
}

class RecordValues : public ::testing::Test {
 public:
  // Must run before the Put and Get helpers, since Cursor is null and Record empty until then. The
  // buffer is sized from the open cursor.
  void Open(const std::string& table, const TNORVEXTableStructure& structure) {
    Env.CreateTable(table, structure);
    Cursor = Env.NewCursor(table);
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
  }
  // PutField receives a bare address, so the compiler cannot check T against the field: int32_t
  // for dates and times, uint16_t for booleans, double for timestamps.
  template <typename T>
  void Put(int32_t field, T value) {
    Cursor->PutField(field, Record.data(), &value, false, false);
  }
  void PutText(int32_t field, const char* text) { Cursor->PutField(field, Record.data(), text, false, false); }
  // Passing no value is how a field is made blank.
  void PutBlank(int32_t field) { Cursor->PutField(field, Record.data(), nullptr, false, false); }
  // Converts through the currency type to a BCD value with two decimals, as Price is defined.
  void PutCurrency(int32_t field, const char* text) {
    const TBcd bcd = CurrToTBCD(StrToAnsiCurr(text), 2);
    Cursor->PutField(field, Record.data(), &bcd, false, false);
  }
  template <typename T>
  T Get(int32_t field, bool* blank = nullptr) {
    T value{};
    bool isBlank = false;
    Cursor->GetField(field, Record.data(), &value, isBlank);
    if (blank != nullptr) *blank = isBlank;
    return value;
  }
  std::string GetText(int32_t field) {
    // The extra zero byte keeps the text terminated even when the field is full.
    std::vector<char> value(Cursor->GetFieldDefinition(field).DataSize + 1u, 0);
    bool isBlank = false;
    Cursor->GetField(field, Record.data(), value.data(), isBlank);
    return value.data();
  }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

TEST_F(RecordValues, ValidityLimitsAndTheirEdges) {
  Open("limits", LimitsStructure());
  // A record inside every limit.
  auto valid = [this] {
    Cursor->ClearRecord(Record.data());
    PutText(1, "C");
    Put<int32_t>(2, 7);
    Put<uint16_t>(3, 0);
    Put<uint16_t>(4, 1);
    // Dates are day numbers: 2000-01-01 is 730120, and 31 + 28 days later is 29 February, 730179.
    // Times are milliseconds since midnight.
    Put<int32_t>(5, 730179);      // 2000-02-29
    Put<int32_t>(6, 8 * 3600000);  // 08:00
    // A timestamp is the day number times 86400000 plus the milliseconds of the day.
    Put<double>(7, 730120.0 * 86400000.0);  // 2000-01-01 00:00
    PutCurrency(8, "0.01");
    Put<double>(9, 1.5);
    Put<int16_t>(10, -3);
    Put<uint16_t>(11, 65000);
    Put<int64_t>(12, -9000000000LL);
    PutText(13, "x");
  };
  // A code of 0 with an empty field name means that the check must pass.
  struct Case {
    const char* name;
    std::function<void()> change;
    uint16_t code;
    const char* field;
  };
  const double stampDay = 730120.0 * 86400000.0;
  // Many cases sit on a limit or just beyond it. 17:30:00.500 is 17.5 * 3600000 + 500 = 63000500,
  // so 63000501 fails. The year 2000 has 366 days, so its last millisecond is 366 days after
  // stampDay, less one. A blank string is still compared, while a blank integer is not.
  const Case cases[] = {
      {"every value on its limit", [] {}, 0, ""},
      {"string on the maximum", [&] { PutText(1, "Mz"); }, 0, ""},
      {"string above the maximum", [&] { PutText(1, "Mza"); }, NORVEX_MAXVALERR, "Code"},
      {"strings are case-sensitive", [&] { PutText(1, "b"); }, NORVEX_MAXVALERR, "Code"},
      {"string below the minimum", [&] { PutText(1, "A"); }, NORVEX_MINVALERR, "Code"},
      {"a blank string is the empty string", [&] { PutBlank(1); }, NORVEX_MINVALERR, "Code"},
      {"a blank integer is not checked", [&] { PutBlank(2); }, 0, ""},
      {"integer below", [&] { Put<int32_t>(2, -6); }, NORVEX_MINVALERR, "Qty"},
      {"integer above", [&] { Put<int32_t>(2, 101); }, NORVEX_MAXVALERR, "Qty"},
      {"minimum false rejects true", [&] { Put<uint16_t>(3, 1); }, NORVEX_MINVALERR, "NotTrue"},
      {"maximum true rejects false", [&] { Put<uint16_t>(4, 0); }, NORVEX_MAXVALERR, "NotFalse"},
      {"the day before the first day", [&] { Put<int32_t>(5, 730178); }, NORVEX_MINVALERR, "Day"},
      {"the last day of the calendar", [&] { Put<int32_t>(5, 3652059); }, 0, ""},
      {"time one millisecond early", [&] { Put<int32_t>(6, 8 * 3600000 - 1); }, NORVEX_MINVALERR, "At"},
      {"time on the maximum's millisecond", [&] { Put<int32_t>(6, 63000500); }, 0, ""},
      {"time one millisecond late", [&] { Put<int32_t>(6, 63000501); }, NORVEX_MAXVALERR, "At"},
      {"timestamp one millisecond early", [&] { Put<double>(7, stampDay - 1); }, NORVEX_MINVALERR, "Stamp"},
      {"timestamp on the last millisecond", [&] { Put<double>(7, stampDay + 366.0 * 86400000 - 1); }, 0, ""},
      {"timestamp the next year", [&] { Put<double>(7, stampDay + 366.0 * 86400000); }, NORVEX_MAXVALERR,
       "Stamp"},
      {"currency below", [&] { PutCurrency(8, "0.00"); }, NORVEX_MINVALERR, "Price"},
      {"currency above", [&] { PutCurrency(8, "1000"); }, NORVEX_MAXVALERR, "Price"},
      {"float above", [&] { Put<double>(9, 1.5000001); }, NORVEX_MAXVALERR, "Ratio"},
      {"smallint below", [&] { Put<int16_t>(10, -4); }, NORVEX_MINVALERR, "Small"},
      {"word above", [&] { Put<uint16_t>(11, 65001); }, NORVEX_MAXVALERR, "W"},
      {"largeint above", [&] { Put<int64_t>(12, 9000000001LL); }, NORVEX_MAXVALERR, "Big"},
      {"required and blank", [&] { PutBlank(13); }, NORVEX_REQDERR, "Must"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the shared buffer, so one case's change does not carry over into the next.
    valid();
    c.change();
    // Both keep these values when nothing is raised, which is what the passing cases expect.
    uint16_t code = 0;
    std::string field;
    try {
      Cursor->CheckRecordValidity(Record.data());
    } catch (const ENORVEXEngineError& e) {
      code = e.FErrorCode;
      field = e.FErrorFieldName;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(field, c.field);
  }
}

// The clock counts days with the time as a fraction, so 10.5 / 24 is 10:30. Day 46370 plus 693594
// gives the day number 739964 expected below.
double FixedClock() { return 46370 + 10.5 / 24; }  // 2026-12-14 10:30:00

TEST_F(RecordValues, DefaultsUnderAFixedClock) {
  TNORVEXTableStructure s;
  // Appends to s.Fields, so the calls must follow the field numbers; Fields[9] is then field 10,
  // Bc.
  auto field = [&](uint16_t number, const char* name, TNORVEXNativeDataType type, const char* value,
                   uint16_t length = 0) {
    TNORVEXFieldDefinition f = MakeField(number, name, type, length);
    f.Default = value;
    s.Fields.push_back(f);
  };
  field(1, "S", NORVEX_STRING, "hello", 20);
  // A GUID fills all 38 characters: 32 hex digits, four hyphens and two braces.
  field(2, "G", NORVEX_STRING, "current_guid", 38);
  field(3, "D", NORVEX_DATE, "CURRENT_DATE");
  field(4, "D2", NORVEX_DATE, "2000-02-29");
  field(5, "B", NORVEX_BOOLEAN, "true");
  field(6, "I", NORVEX_INTEGER, "-42");
  field(7, "Sm", NORVEX_SMALLINT, "-7");
  field(8, "W", NORVEX_WORD, "65535");
  field(9, "F", NORVEX_FLOAT, "2.5");
  field(10, "Bc", NORVEX_BCD, "12.34", 10);
  field(11, "T", NORVEX_TIME, "CURRENT_TIME");
  field(12, "T2", NORVEX_TIME, "13:45:10");
  field(13, "TS", NORVEX_TIMESTAMP, "CURRENT_TIMESTAMP");
  field(14, "TS2", NORVEX_TIMESTAMP, "CURRENT_DATE");
  field(15, "TS3", NORVEX_TIMESTAMP, "CURRENT_TIME");
  field(16, "L", NORVEX_LARGEINT, "-9000000000");
  field(17, "N", NORVEX_INTEGER, "");
  s.Fields[9].Decimals = 2;
  Open("defaults", s);

  // InitRecord works out the defaults, so the fixed clock is needed only around that call, and the
  // previous clock is put back straight after.
  const TNORVEXClock previous = SetExprClock(&FixedClock);
  Cursor->InitRecord(Record.data());
  SetExprClock(previous);

  // Day numbers from Python: date(2026, 12, 14).toordinal() and date(2000, 2, 29).toordinal().
  const int32_t today = 739964;
  const int32_t tenThirty = (10 * 60 + 30) * 60000;
  EXPECT_EQ(GetText(1), "hello");
  const std::string guid = GetText(2);
  EXPECT_TRUE(std::regex_match(guid, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
      << guid;
  EXPECT_EQ(Get<int32_t>(3), today);
  EXPECT_EQ(Get<int32_t>(4), 730179);
  EXPECT_EQ(Get<uint16_t>(5), 1);
  EXPECT_EQ(Get<int32_t>(6), -42);
  EXPECT_EQ(Get<int16_t>(7), -7);
  EXPECT_EQ(Get<uint16_t>(8), 65535);
  EXPECT_EQ(Get<double>(9), 2.5);
  // The currency value is scaled by 10000, so 12.34 reads as 123400.
  EXPECT_EQ(TBCDToCurr(Get<TBcd>(10)), 123400);
  EXPECT_EQ(Get<int32_t>(11), tenThirty);
  EXPECT_EQ(Get<int32_t>(12), (13 * 3600 + 45 * 60 + 10) * 1000);
  EXPECT_EQ(Get<double>(13), today * 86400000.0 + tenThirty);
  // A current date in a timestamp field gives midnight of that day. A current time gives that time
  // on the clock's day 0, which is day number 693594.
  EXPECT_EQ(Get<double>(14), today * 86400000.0);
  EXPECT_EQ(Get<double>(15), 693594 * 86400000.0 + tenThirty);
  EXPECT_EQ(Get<int64_t>(16), -9000000000LL);
  bool blank = false;
  // The value is ignored; only the blank flag matters for this field.
  Get<int32_t>(17, &blank);
  EXPECT_TRUE(blank);
  // Each new record gets a GUID of its own.
  Cursor->InitRecord(Record.data());
  EXPECT_NE(GetText(2), guid);
}

}  // namespace
}  // namespace norvex
