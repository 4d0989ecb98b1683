#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace test {

// A typed value of a result row: none (blank), an integer (every integer width, booleans as 0 or 1), a float,
// or a text (strings, and dates as ISO text).
using TValue = std::variant<std::monostate, int64_t, double, std::string>;
using TRow = std::vector<TValue>;

// A date's ISO text from its day number (0001-01-01 is day 1).
inline std::string IsoDate(int32_t dayNumber) {
  int64_t z = static_cast<int64_t>(dayNumber) - 1 - 719162 + 719468;  // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[48];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return text;
}

// The day number of an ISO date.
inline int32_t DayNumber(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int32_t>(era * 146097 + doe - 719468 + 719162 + 1);
}

// One field of a record as a typed value, read by cursor position.
inline TValue ReadValue(TNORVEXCursor& cursor, int32_t position, const uint8_t* record) {
  const TNORVEXFieldDefinition& field = cursor.GetFieldDefinitionByPos(position);
  std::vector<uint8_t> value(static_cast<size_t>(field.DataSize) + 16, 0);
  bool blank = false;
  cursor.GetField(position, record, value.data(), blank);
  if (blank) return std::monostate{};
  auto get = [&](auto zero) {
    std::memcpy(&zero, value.data(), sizeof(zero));
    return zero;
  };
  switch (field.DataType) {
    case NORVEX_STRING: return std::string(reinterpret_cast<const char*>(value.data()));
    case NORVEX_DATE: return IsoDate(get(int32_t{}));
    case NORVEX_BOOLEAN: return static_cast<int64_t>(get(uint16_t{}) != 0);
    case NORVEX_SMALLINT: return static_cast<int64_t>(get(int16_t{}));
    case NORVEX_WORD: return static_cast<int64_t>(get(uint16_t{}));
    case NORVEX_INTEGER: return static_cast<int64_t>(get(int32_t{}));
    case NORVEX_LARGEINT: return get(int64_t{});
    case NORVEX_FLOAT: return get(double{});
    default: return std::string("?type ") + std::to_string(field.DataType);
  }
}

// Every visible row of the cursor from its beginning, all fields by position.
inline std::vector<TRow> ReadRows(TNORVEXCursor& cursor) {
  std::vector<TRow> rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    TRow row;
    for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos) row.push_back(ReadValue(cursor, pos, record.data()));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Every row of the cursor from its beginning, its visible columns only: memos as their text, BCD values as
// floats, the other fields as ReadValue reads them.
inline std::vector<TRow> ReadVisibleRows(TNORVEXCursor& cursor) {
  std::vector<TRow> rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    TRow row;
    for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
      const TNORVEXFieldDefinition& field = cursor.GetFieldDefinitionByPos(pos);
      if (field.Hidden) continue;
      if (field.DataType != NORVEX_BLOB && field.DataType != NORVEX_BCD) {
        row.push_back(ReadValue(cursor, pos, record.data()));
        continue;
      }
      uint8_t value[64] = {};
      bool blank = false;
      cursor.GetField(pos, record.data(), value, blank);
      if (blank) {
        row.push_back(std::monostate{});
      } else if (field.DataType == NORVEX_BCD) {
        TBcd bcd;
        std::memcpy(&bcd, value, sizeof(bcd));
        row.push_back(static_cast<double>(TBCDToCurr(bcd)) / 10000.0);
      } else {
        int32_t size = 0;
        cursor.OpenBlob(pos, record.data(), NORVEX_BLOB_READONLY, false, false, size);
        std::string text(static_cast<size_t>(size), '\0');
        int32_t actual = 0;
        if (size > 0) cursor.GetBlob(pos, record.data(), 0, text.data(), size, actual, false);
        cursor.FreeBlob(pos, record.data(), false, false);
        row.push_back(text);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

inline bool SameValue(const TValue& a, const TValue& b) {
  if (std::holds_alternative<double>(a) || std::holds_alternative<double>(b)) {
    auto number = [](const TValue& v) {
      if (const double* d = std::get_if<double>(&v)) return *d;
      if (const int64_t* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
      return std::nan("");
    };
    const double x = number(a);
    const double y = number(b);
    return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
  }
  return a == b;
}

inline std::string ValueText(const TValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (const int64_t* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&v)) return std::to_string(*d);
  return "'" + std::get<std::string>(v) + "'";
}

inline std::string RowText(const TRow& row) {
  std::string text = "(";
  for (size_t i = 0; i < row.size(); ++i) text += (i > 0 ? ", " : "") + ValueText(row[i]);
  return text + ")";
}

// A session over a fresh directory: the database "Test" on it, the private directory the same.
class TSqlEnvironment {
 public:
  TSqlEnvironment() {
    Env.Engine.Session.SetPrivateDirectory(Env.Dir.Path());
  }

  TNORVEXDatabaseManager& Database() { return *Env.Database; }

  // A new statement on the database, prepared; live asks for a live result.
  TNORVEXStatementManager* Prepare(const std::string& text, bool live = false, int32_t maxRows = -1) {
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*Env.Database);
    statement->FWantLiveResult = live;
    statement->SetMaxNumOfRows(maxRows);
    statement->SetTickSource([this] { return Ticks; });
    try {
      statement->PrepareStatement(text, 1, 1);
    } catch (...) {
      statement->Free();
      throw;
    }
    return statement;
  }

  // Runs it without parameters; the result cursor (null for other kinds).
  TNORVEXCursor* Execute(TNORVEXStatementManager& statement, std::string* plan = nullptr) {
    TNORVEXCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 0, nullptr, nullptr, plan != nullptr, text, false, false, false);
    if (plan != nullptr) *plan = text;
    return result;
  }

  // The code and message of the engine error the statement raises when prepared and run (0 when none).
  std::pair<uint16_t, std::string> Failure(const std::string& text, bool live = false) {
    TNORVEXStatementManager* statement = nullptr;
    try {
      statement = Prepare(text, live);
      Execute(*statement);
    } catch (const ENORVEXEngineError& e) {
      if (statement != nullptr) statement->Free();
      return {e.FErrorCode, e.what()};
    }
    statement->Free();
    return {0, ""};
  }

  TCursorEnvironment Env;
  uint32_t Ticks = 1000;
};

}  // namespace test
}  // namespace norvex
