/*
 * Seeded random tables supply the data, and one TRow form carries it all the way through. Building
 * a TOracleDatabase writes each table first through an engine cursor and then into SQLite, so both
 * sides hold the same rows before a query runs. A test can then run a statement on the engine,
 * read its result with the readers of sql_engine_test_support.h, fetch SQLite's rows for the
 * matching text, and hand both lists to ExpectSameRows. Differences surface as GoogleTest
 * failures, not as return values or exceptions.
 */
#pragma once

// A differential harness: the same tables built through the cursor and in SQLite, and result rows compared as
// typed values. Texts are short, non-empty ASCII; a value of none is a blank field here and NULL in SQLite;
// dates are ISO texts on the SQLite side.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_engine_test_support.h"

namespace norvex {
namespace test {

// One table of the harness: its structure (field types decide the conversions) and its rows.
struct TOracleTable {
  std::string Name;
  TNORVEXTableStructure Structure;
  // Each row holds one value per entry of Structure.Fields, in the same order; AppendOracleRow and
  // the SQLite insert both match them by index.
  std::vector<TRow> Rows;
};

// Staff: ID (primary key), Name, Dept, Grade, Salary, Hired, Code, Active; "ByName" on Name, "ByDeptDesc" on
// Dept descending. Depts: Dept (primary key), Title, Budget, Opened. Orders: OrderNo (primary key), StaffID
// ("ByStaff"), Amount, Placed, Qty.
inline std::vector<TOracleTable> MakeOracleTables(uint32_t seed) {
  // All draws come from this one generator in sequence, so adding or removing a draw changes the
  // data that follows it.
  std::mt19937 random(seed);
  // Both letter cases make case handling visible in comparisons, and the underscore is also a LIKE
  // wildcard.
  const std::string letters = "abcxyzABCXYZ_";
  auto text = [&](int longest) {
    std::string value;
    const int length = 1 + static_cast<int>(random() % static_cast<uint32_t>(longest));
    for (int c = 0; c < length; ++c) value += letters[random() % letters.size()];
    return value;
  };
  auto date = [&] {
    // Days stop at 28 so that the date exists in every month; years run from 1990 to 2019.
    return IsoDate(DayNumber(1990 + static_cast<int>(random() % 30), 1 + static_cast<int>(random() % 12),
                             1 + static_cast<int>(random() % 28)));
  };
  auto money = [&](int64_t span, int64_t low) {
    // Draws whole hundredths from low to low + span - 1, then divides: a span of 2000000 from
    // -500000 gives -5000.00 to 14999.99.
    return static_cast<double>(static_cast<int64_t>(random() % static_cast<uint32_t>(span)) + low) / 100.0;
  };
  std::vector<TOracleTable> tables(3);
  TOracleTable& staff = tables[0];
  staff.Name = "Staff";
  TNORVEXTableStructure& s = staff.Structure;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER),   MakeField(2, "Name", NORVEX_STRING, 12),
              MakeField(3, "Dept", NORVEX_SMALLINT), MakeField(4, "Grade", NORVEX_WORD),
              MakeField(5, "Salary", NORVEX_FLOAT), MakeField(6, "Hired", NORVEX_DATE),
              MakeField(7, "Code", NORVEX_LARGEINT), MakeField(8, "Active", NORVEX_BOOLEAN)};
  // Key fields are given by field number, counted from 1. Slot 0 is the primary key and is left
  // out of IndexCount, which is 2 here for slots 1 and 2.
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[2].IndexName = "ByDeptDesc";
  s.Indexes[2].KeyFields[0] = 3;
  s.Indexes[2].KeyDescendingFields[0] = true;
  s.Indexes[2].KeyDescending = true;
  std::vector<int64_t> ids(200);
  // Distinct keys with gaps: 3, 10, 17 and so on up to 1396. The shuffle below makes the insertion
  // order differ from the key order.
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int64_t>(i) * 7 + 3;
  std::shuffle(ids.begin(), ids.end(), random);
  for (int64_t id : ids) {
    // Dept falls in -2 to 6, so each staff row has a match in Depts. Grade reaches 59999, beyond a
    // signed 16-bit value. Code is a multiple of 2^20, from -2^40 to just under 2^52, so it needs
    // more than 32 bits yet is still exact as a double.
    staff.Rows.push_back({id, text(5), static_cast<int64_t>(random() % 9) - 2, static_cast<int64_t>(random() % 60000),
                          money(2000000, -500000), date(), (static_cast<int64_t>(random()) << 20) - (int64_t{1} << 40),
                          static_cast<int64_t>(random() % 2)});
  }
  TOracleTable& depts = tables[1];
  depts.Name = "Depts";
  depts.Structure.Fields = {MakeField(1, "Dept", NORVEX_SMALLINT), MakeField(2, "Title", NORVEX_STRING, 16),
                            MakeField(3, "Budget", NORVEX_FLOAT), MakeField(4, "Opened", NORVEX_DATE)};
  depts.Structure.Indexes[0].KeyFields[0] = 1;
  depts.Structure.Indexes[0].KeyUnique = true;
  for (int64_t dept = 6; dept >= -2; --dept) depts.Rows.push_back({dept, text(8), money(10000000, 0), date()});
  TOracleTable& orders = tables[2];
  orders.Name = "Orders";
  orders.Structure.IndexPageSize = 1024;
  orders.Structure.Fields = {MakeField(1, "OrderNo", NORVEX_INTEGER), MakeField(2, "StaffID", NORVEX_INTEGER),
                             MakeField(3, "Amount", NORVEX_FLOAT), MakeField(4, "Placed", NORVEX_DATE),
                             MakeField(5, "Qty", NORVEX_SMALLINT)};
  orders.Structure.Indexes[0].KeyFields[0] = 1;
  orders.Structure.Indexes[0].KeyUnique = true;
  orders.Structure.IndexCount = 1;
  orders.Structure.Indexes[1].IndexName = "ByStaff";
  orders.Structure.Indexes[1].KeyFields[0] = 2;
  for (int64_t number = 1; number <= 300; ++number) {
    // 307 is prime, so the 300 order numbers are distinct and non-zero but not in order: 1 gives
    // 11, 28 gives 308 % 307 = 1. StaffID is drawn from the existing ids, so it always finds a
    // staff row, while several orders may share one.
    orders.Rows.push_back({number * 11 % 307, ids[random() % ids.size()], money(100000, 1), date(),
                           static_cast<int64_t>(random() % 50)});
  }
  return tables;
}

// Appends one row through the cursor, converting each value to its field's type.
inline void AppendOracleRow(TNORVEXCursor& cursor, const TNORVEXTableStructure& structure, const TRow& row) {
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.InitRecord(record.data());
  for (size_t i = 0; i < row.size(); ++i) {
    const auto position = static_cast<int32_t>(i + 1);
    uint8_t value[16] = {};
    const TValue& v = row[i];
    if (std::holds_alternative<std::monostate>(v)) continue;  // left blank
    // Copies as many bytes as the argument's type has, so the casts in the switch below set the
    // stored width and must agree with the field type.
    auto put = [&](auto number) {
      std::memcpy(value, &number, sizeof(number));
      cursor.PutField(position, record.data(), value, false, false);
    };
    switch (structure.Fields[i].DataType) {
      case NORVEX_STRING: cursor.PutField(position, record.data(), std::get<std::string>(v).c_str(), false, false); break;
      case NORVEX_DATE: {
        const std::string& iso = std::get<std::string>(v);
        // Cuts at fixed offsets, so the text needs a four-digit year and two-digit month and day,
        // as in 2004-07-15.
        put(DayNumber(std::stoi(iso.substr(0, 4)), std::stoi(iso.substr(5, 2)), std::stoi(iso.substr(8, 2))));
        break;
      }
      case NORVEX_SMALLINT: put(static_cast<int16_t>(std::get<int64_t>(v))); break;
      case NORVEX_WORD:
      case NORVEX_BOOLEAN: put(static_cast<uint16_t>(std::get<int64_t>(v))); break;
      case NORVEX_INTEGER: put(static_cast<int32_t>(std::get<int64_t>(v))); break;
      case NORVEX_LARGEINT: put(std::get<int64_t>(v)); break;
      case NORVEX_FLOAT: put(std::get<double>(v)); break;
      // FAIL returns from the function, which must therefore stay void; the row is then not
      // appended.
      default: FAIL() << "no conversion for type " << int(structure.Fields[i].DataType);
    }
  }
  cursor.AppendRecord(record.data(), true, true, false, false, false);
}

// The tables in the environment's database and in an in-memory SQLite database (LIKE case-sensitive).
class TOracleDatabase {
 public:
  TOracleDatabase(TSqlEnvironment& sql, const std::vector<TOracleTable>& tables) {
    sqlite3_open(":memory:", &FLite);
    Exec("PRAGMA case_sensitive_like = ON");
    for (const TOracleTable& table : tables) {
      sql.Env.CreateTable(table.Name, table.Structure);
      TNORVEXCursor* cursor = sql.Env.NewCursor(table.Name, true);  // exclusive: no flush per record
      cursor->OpenCursor();
      for (const TRow& row : table.Rows) AppendOracleRow(*cursor, table.Structure, row);
      cursor->Free();
      std::string create = "CREATE TABLE \"" + table.Name + "\" (";
      std::string insert = "INSERT INTO \"" + table.Name + "\" VALUES (";
      for (size_t i = 0; i < table.Structure.Fields.size(); ++i) {
        // Columns get no declared type, so SQLite applies no conversion and each value keeps the
        // type it was bound with.
        create += (i > 0 ? ", \"" : "\"") + table.Structure.Fields[i].FieldName + "\"";
        insert += i > 0 ? ", ?" : "?";
      }
      Exec(create + ")");
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(FLite, (insert + ")").c_str(), -1, &statement, nullptr);
      for (const TRow& row : table.Rows) {
        for (size_t i = 0; i < row.size(); ++i) {
          const int slot = static_cast<int>(i + 1);
          // Exactly one of these four tests matches, since a value holds one alternative. SQLite
          // numbers its parameters from 1.
          if (std::holds_alternative<std::monostate>(row[i])) sqlite3_bind_null(statement, slot);
          if (const int64_t* n = std::get_if<int64_t>(&row[i])) sqlite3_bind_int64(statement, slot, *n);
          if (const double* d = std::get_if<double>(&row[i])) sqlite3_bind_double(statement, slot, *d);
          if (const std::string* t = std::get_if<std::string>(&row[i]))
            sqlite3_bind_text(statement, slot, t->c_str(), -1, SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        // The one prepared insert serves all rows; it has to be reset before new values can be
        // bound.
        sqlite3_reset(statement);
      }
      sqlite3_finalize(statement);
    }
  }
  ~TOracleDatabase() { sqlite3_close(FLite); }
  TOracleDatabase(const TOracleDatabase&) = delete;
  TOracleDatabase& operator=(const TOracleDatabase&) = delete;

  void Exec(const std::string& text) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(FLite, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  }

  // SQLite's rows for a statement.
  std::vector<TRow> Rows(const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    std::vector<TRow> rows;
    // ASSERT cannot be used in a function that returns a value. After a failed prepare the
    // statement is null, the loop does not run, and the result is empty.
    EXPECT_EQ(sqlite3_prepare_v2(FLite, text.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(FLite);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      TRow row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // The type is asked for each value, because in SQLite it belongs to the value and not to
        // the column.
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, i))); break;
          case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement, i)); break;
          case SQLITE_TEXT:
            row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))));
            break;
          default: row.emplace_back(std::monostate{});
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  // Owned here and closed by the destructor, hence no copying.
  sqlite3* FLite = nullptr;
};

// Numbers match across types and within SameValue's tolerance, so an integer 3 equals a float 3.0;
// a blank equals only a blank.
inline bool SameRow(const TRow& a, const TRow& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameValue(a[i], b[i])) return false;
  return true;
}

// This is text order, so (10) sorts before (9); it serves only to line up the two sides.
inline bool RowLess(const TRow& a, const TRow& b) { return RowText(a) < RowText(b); }

// Rows as multisets; with order keys (result column indexes, in order) in that order, rows with equal keys
// as multisets.
inline void ExpectSameRows(std::vector<TRow> ours, std::vector<TRow> theirs, const std::vector<size_t>& orderKeys) {
  // Equal sizes are needed below, where ranges found in one list are applied to the other.
  ASSERT_EQ(ours.size(), theirs.size());
  if (orderKeys.empty()) {
    std::sort(ours.begin(), ours.end(), RowLess);
    std::sort(theirs.begin(), theirs.end(), RowLess);
  } else {
    auto sameKeys = [&](const TRow& a, const TRow& b) {
      for (size_t k : orderKeys)
        if (!SameValue(a[k], b[k])) return false;
      return true;
    };
    // Runs of equal keys are found in SQLite's rows, and the same positions are sorted in both
    // lists. With SQLite keys 1, 1, 2 and engine keys 1, 2, 1, positions 0 and 1 are sorted
    // together, and row 1 then fails as 2 against 1. The keys must be those the statement orders
    // by, or equal keys may not be adjacent.
    for (size_t begin = 0; begin < theirs.size();) {
      size_t end = begin + 1;
      while (end < theirs.size() && sameKeys(theirs[begin], theirs[end])) ++end;
      std::sort(ours.begin() + static_cast<ptrdiff_t>(begin), ours.begin() + static_cast<ptrdiff_t>(end), RowLess);
      std::sort(theirs.begin() + static_cast<ptrdiff_t>(begin), theirs.begin() + static_cast<ptrdiff_t>(end), RowLess);
      begin = end;
    }
  }
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE(SameRow(ours[i], theirs[i])) << "row " << i << ": " << RowText(ours[i]) << " vs " << RowText(theirs[i]);
  }
}

}  // namespace test
}  // namespace norvex
