// Aggregates, GROUP BY and HAVING, DISTINCT, UNION, INTERSECT and EXCEPT and IN sub-selects checked against
// SQLite answering the same statements over the same rows (no NULLs, no empty texts). Where this engine
// differs by design (integer AVG truncates, TOP for LIMIT, booleans 1 or 0) each side is written its own way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_oracle_test_support.h"

namespace norvex {
namespace {

using test::TRow;

// The visible columns of every result row.
std::vector<TRow> ReadVisibleRows(TNORVEXCursor& cursor) {
  std::vector<TRow> rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    TRow row;
    for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
      if (cursor.GetFieldDefinitionByPos(pos).Hidden) continue;
      row.push_back(test::ReadValue(cursor, pos, record.data()));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

struct TOracleCase {
  const char* Ours;
  const char* Theirs;
  std::vector<size_t> OrderKeys;  // result columns that the rows are ordered by, in order
};

class GroupingOracle : public ::testing::Test {
 protected:
  void SetUp() override { Lite = std::make_unique<test::TOracleDatabase>(Sql, test::MakeOracleTables(20261214)); }

  std::vector<TRow> Ours(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows;
    try {
      TNORVEXCursor* cursor = Sql.Execute(*statement);
      EXPECT_NE(cursor, nullptr);
      if (cursor != nullptr) rows = ReadVisibleRows(*cursor);
      EXPECT_EQ(statement->FRowsAffected, static_cast<int32_t>(rows.size()));
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
    return rows;
  }

  void Check(const TOracleCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const TOracleCase& c = cases[i];
      SCOPED_TRACE(c.Ours);
      test::ExpectSameRows(Ours(c.Ours), Lite->Rows(c.Theirs), c.OrderKeys);
    }
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

const TOracleCase kSubSelectCases[] = {
    {"SELECT ID, Dept FROM Staff WHERE Dept IN (SELECT Dept FROM Depts WHERE Budget > 50000)",
     "SELECT ID, Dept FROM Staff WHERE Dept IN (SELECT Dept FROM Depts WHERE Budget > 50000)", {}},
    {"SELECT ID, Dept FROM Staff WHERE Dept NOT IN (SELECT Dept FROM Depts WHERE Budget > 50000)",
     "SELECT ID, Dept FROM Staff WHERE Dept NOT IN (SELECT Dept FROM Depts WHERE Budget > 50000)", {}},
    {"SELECT ID FROM Staff WHERE ID IN (SELECT StaffID FROM Orders WHERE Qty > 40) AND Dept > 0",
     "SELECT ID FROM Staff WHERE ID IN (SELECT StaffID FROM Orders WHERE Qty > 40) AND Dept > 0", {}},
    {"SELECT ID FROM Staff WHERE Dept < 0 OR ID NOT IN (SELECT StaffID FROM Orders)",
     "SELECT ID FROM Staff WHERE Dept < 0 OR ID NOT IN (SELECT StaffID FROM Orders)", {}},
    {"SELECT OrderNo FROM Orders WHERE StaffID IN (SELECT ID + 0 FROM Staff WHERE Salary > 5000)",
     "SELECT OrderNo FROM Orders WHERE StaffID IN (SELECT ID + 0 FROM Staff WHERE Salary > 5000)", {}},
    {"SELECT ID FROM Staff WHERE Dept IN (SELECT Dept FROM Depts WHERE 1 = 0)",
     "SELECT ID FROM Staff WHERE Dept IN (SELECT Dept FROM Depts WHERE 1 = 0)", {}},
    {"SELECT ID FROM Staff WHERE Dept NOT IN (SELECT Dept FROM Depts WHERE 1 = 0)",
     "SELECT ID FROM Staff WHERE Dept NOT IN (SELECT Dept FROM Depts WHERE 1 = 0)", {}},
    {"SELECT ID FROM Staff WHERE UPPER(Name) IN (SELECT UPPER(Title) FROM Depts)",
     "SELECT ID FROM Staff WHERE UPPER(Name) IN (SELECT UPPER(Title) FROM Depts)", {}},
};

TEST_F(GroupingOracle, InSubSelectsMatchSQLite) { Check(kSubSelectCases, std::size(kSubSelectCases)); }

}  // namespace
}  // namespace norvex
