// Single-table SELECTs checked against SQLite answering the same statements over the same rows. The rows have
// no NULLs and only short, non-empty ASCII texts; what the two engines do differently by design (TOP for
// LIMIT, NOCASE for ORDER BY UPPER, booleans as 1 or 0) is written differently on each side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_oracle_test_support.h"

namespace norvex {
namespace {

using test::TRow;

// Declared ahead because Check names it in its signature; a pointer to an incomplete type is
// enough there. The full definition must still come before the case tables and the body of Check.
struct TOracleCase;

// GoogleTest builds a new fixture for each TEST_F, so each test gets its own Sql and Lite and no
// statement or table state passes from one to the next.
class SelectOracle : public ::testing::Test {
 protected:
  // Each statement canned and with a live result wanted: SQLite's rows, and as many rows affected.
  void Check(const TOracleCase* cases, size_t count);

  // Lite is made here from Sql, which is already constructed by then, and the generated tables.
  // The constant argument is the same for each test.
  void SetUp() override { Lite = std::make_unique<test::TOracleDatabase>(Sql, test::MakeOracleTables(20261214)); }

  test::TSqlEnvironment Sql;
  // Declared after Sql, so it is destroyed before the environment it was built with. It stays null
  // until SetUp has run.
  std::unique_ptr<test::TOracleDatabase> Lite;
};

// One statement in both dialects. The two texts must select the same columns in the same order,
// since the rows are compared by position and column names are not passed on.
struct TOracleCase {
  const char* Ours;
  const char* Theirs;
  // Zero-based positions in the select list, not in the table, listed by sort precedence: "SELECT
  // ID, Salary ... ORDER BY Salary DESC, ID" gives {1, 0}, and "ORDER BY 2" gives {1}. Left empty
  // when the statement has no ORDER BY.
  std::vector<size_t> OrderKeys;  // result columns of the ORDER BY, in order
  // Applies to all of OrderKeys at once, so each key column must then hold text: Check takes the
  // value with std::get<std::string>, which throws for another type.
  bool NoCase = false;            // the keys compare as upper-cased texts
};

// No statement here has an ORDER BY, so the keys are all empty. In the ESCAPE case the C++ literal
// '\\_' reaches both engines as \_, which matches a literal underscore instead of any one
// character. "1000 BETWEEN Dept AND Grade" swaps the usual roles: the constant is tested and the
// columns are its bounds.
const TOracleCase kCases[] = {
    {"SELECT * FROM Staff", "SELECT * FROM Staff", {}},
    {"SELECT ID, Name FROM Staff WHERE ID = 10", "SELECT ID, Name FROM Staff WHERE ID = 10", {}},
    {"SELECT ID FROM Staff WHERE ID <> 10", "SELECT ID FROM Staff WHERE ID <> 10", {}},
    {"SELECT ID FROM Staff WHERE 1 = 0", "SELECT ID FROM Staff WHERE 1 = 0", {}},
    {"SELECT ID FROM Staff WHERE ID < 40 AND 2 > 1", "SELECT ID FROM Staff WHERE ID < 40 AND 2 > 1", {}},
    {"SELECT ID, Salary FROM Staff WHERE Salary > 1000", "SELECT ID, Salary FROM Staff WHERE Salary > 1000", {}},
    {"SELECT ID FROM Staff WHERE Salary >= 1000 AND Salary < 5000",
     "SELECT ID FROM Staff WHERE Salary >= 1000 AND Salary < 5000", {}},
    {"SELECT ID, Dept, Grade FROM Staff WHERE Dept <= 0 OR Grade > 50000",
     "SELECT ID, Dept, Grade FROM Staff WHERE Dept <= 0 OR Grade > 50000", {}},
    {"SELECT ID FROM Staff WHERE NOT (Dept = 3)", "SELECT ID FROM Staff WHERE NOT (Dept = 3)", {}},
    {"SELECT ID, Dept FROM Staff WHERE Dept IN (1, 3, 5)", "SELECT ID, Dept FROM Staff WHERE Dept IN (1, 3, 5)", {}},
    {"SELECT ID FROM Staff WHERE Name IN ('a', 'AB', 'x', 'zz')",
     "SELECT ID FROM Staff WHERE Name IN ('a', 'AB', 'x', 'zz')", {}},
    {"SELECT ID FROM Staff WHERE 1000 BETWEEN Dept AND Grade",
     "SELECT ID FROM Staff WHERE 1000 BETWEEN Dept AND Grade", {}},
    {"SELECT Name FROM Staff WHERE Name LIKE 'a%'", "SELECT Name FROM Staff WHERE Name LIKE 'a%'", {}},
    {"SELECT Name FROM Staff WHERE Name LIKE '%\\_%' ESCAPE '\\'",
     "SELECT Name FROM Staff WHERE Name LIKE '%\\_%' ESCAPE '\\'", {}},
    {"SELECT Name FROM Staff WHERE UPPER(Name) LIKE '%AB%'",
     "SELECT Name FROM Staff WHERE UPPER(Name) LIKE '%AB%'", {}},
};

// Texts are joined with || on the SQLite side because its + is numeric and would turn the names
// into numbers.
const TOracleCase kMoreCases[] = {
    {"SELECT ID, Hired FROM Staff WHERE Hired >= '2000-01-01' AND Hired < '2005-06-30'",
     "SELECT ID, Hired FROM Staff WHERE Hired >= '2000-01-01' AND Hired < '2005-06-30'", {}},
    {"SELECT ID, Code FROM Staff WHERE Code > 0", "SELECT ID, Code FROM Staff WHERE Code > 0", {}},
    {"SELECT ID FROM Staff WHERE Active = TRUE", "SELECT ID FROM Staff WHERE Active = 1", {}},
    {"SELECT ID, Active FROM Staff WHERE Active", "SELECT ID, Active FROM Staff WHERE Active <> 0", {}},
    {"SELECT ID, Name FROM Staff WHERE Name > 'b' AND Name <= 'y'",
     "SELECT ID, Name FROM Staff WHERE Name > 'b' AND Name <= 'y'", {}},
    {"SELECT ID, Salary * 2, Dept + 1 FROM Staff WHERE Dept > 2",
     "SELECT ID, Salary * 2, Dept + 1 FROM Staff WHERE Dept > 2", {}},
    {"SELECT Name + '!' AS Shout FROM Staff", "SELECT Name || '!' FROM Staff", {}},
    {"SELECT ID, UPPER(Name), LOWER(Name) FROM Staff WHERE ID < 100",
     "SELECT ID, UPPER(Name), LOWER(Name) FROM Staff WHERE ID < 100", {}},
};

// Each TOP case sorts last by ID or OrderNo, so that rows tied on Salary, Name or StaffID do not
// leave it open which of them fall inside the cut. Keep such a tie-breaker when adding one.
const TOracleCase kOrderCases[] = {
    {"SELECT ID, Name FROM Staff ORDER BY ID", "SELECT ID, Name FROM Staff ORDER BY ID", {0}},
    {"SELECT ID, Name FROM Staff ORDER BY ID DESC", "SELECT ID, Name FROM Staff ORDER BY ID DESC", {0}},
    {"SELECT Name, ID FROM Staff ORDER BY Name", "SELECT Name, ID FROM Staff ORDER BY Name", {0}},
    {"SELECT Name, ID FROM Staff WHERE Dept < 2 ORDER BY Name DESC",
     "SELECT Name, ID FROM Staff WHERE Dept < 2 ORDER BY Name DESC", {0}},
    {"SELECT Dept, Salary FROM Staff ORDER BY Dept DESC, Salary ASC",
     "SELECT Dept, Salary FROM Staff ORDER BY Dept DESC, Salary ASC", {0, 1}},
    {"SELECT Dept, ID FROM Staff ORDER BY Dept DESC", "SELECT Dept, ID FROM Staff ORDER BY Dept DESC", {0}},
    {"SELECT Name, ID FROM Staff ORDER BY Name NOCASE", "SELECT Name, ID FROM Staff ORDER BY UPPER(Name)", {0}, true},
    {"SELECT Name, Salary FROM Staff ORDER BY 2 DESC", "SELECT Name, Salary FROM Staff ORDER BY 2 DESC", {1}},
    {"SELECT ID, Name FROM Staff ORDER BY ID TOP 5", "SELECT ID, Name FROM Staff ORDER BY ID LIMIT 5", {0}},
    {"SELECT ID, Salary FROM Staff ORDER BY Salary DESC, ID TOP 7",
     "SELECT ID, Salary FROM Staff ORDER BY Salary DESC, ID LIMIT 7", {1, 0}},
    {"SELECT Name, ID FROM Staff WHERE Dept = 2 ORDER BY Name DESC, ID DESC TOP 4",
     "SELECT Name, ID FROM Staff WHERE Dept = 2 ORDER BY Name DESC, ID DESC LIMIT 4", {0, 1}},
    {"SELECT ID FROM Staff ORDER BY ID TOP 0", "SELECT ID FROM Staff ORDER BY ID LIMIT 0", {0}},
    {"SELECT * FROM Depts WHERE Budget < 50000 ORDER BY Dept DESC",
     "SELECT * FROM Depts WHERE Budget < 50000 ORDER BY Dept DESC", {0}},
    {"SELECT Title, Opened FROM Depts WHERE Opened BETWEEN '1995-01-01' AND '2010-12-31' ORDER BY Opened",
     "SELECT Title, Opened FROM Depts WHERE Opened BETWEEN '1995-01-01' AND '2010-12-31' ORDER BY Opened", {1}},
    {"SELECT StaffID, OrderNo FROM Orders WHERE Qty >= 45 OR Amount < 10 ORDER BY StaffID, OrderNo DESC",
     "SELECT StaffID, OrderNo FROM Orders WHERE Qty >= 45 OR Amount < 10 ORDER BY StaffID, OrderNo DESC", {0, 1}},
    {"SELECT OrderNo, Qty * 3 + 1, Amount - 1 FROM Orders WHERE Placed > '2015-06-01' AND NOT (Qty IN (1, 2, 3))",
     "SELECT OrderNo, Qty * 3 + 1, Amount - 1 FROM Orders WHERE Placed > '2015-06-01' AND NOT (Qty IN (1, 2, 3))",
     {}},
    {"SELECT StaffID, OrderNo FROM Orders ORDER BY StaffID DESC, OrderNo TOP 12",
     "SELECT StaffID, OrderNo FROM Orders ORDER BY StaffID DESC, OrderNo LIMIT 12", {0, 1}},
};

// SQLite is asked once for each case, then our engine runs the statement twice, canned and live,
// and both results are held against that one answer.
void SelectOracle::Check(const TOracleCase* cases, size_t count) {
  // A pointer and a count cannot drive a range-for, so the cases are copied into a vector first.
  for (const TOracleCase& c : std::vector<TOracleCase>(cases, cases + count)) {
    const std::vector<TRow> theirs = Lite->Rows(c.Theirs);
    for (bool live : {false, true}) {
      SCOPED_TRACE(std::string(c.Ours) + (live ? " (live wanted)" : " (canned)"));
      TNORVEXStatementManager* statement = Sql.Prepare(c.Ours, live);
      TNORVEXCursor* cursor = Sql.Execute(*statement);
      // Ends Check at once, since the cursor is dereferenced next; the remaining cases of the
      // table are then not run.
      ASSERT_NE(cursor, nullptr);
      std::vector<TRow> ours = test::ReadRows(*cursor);
      // Checked after the cursor has been read to rows, against our own row count and not
      // SQLite's. For TOP 0 both sides must be 0.
      EXPECT_EQ(statement->FRowsAffected, static_cast<int32_t>(ours.size()));
      // A fresh copy for each pass, because the upper-casing below changes rows in place and the
      // second pass needs SQLite's answer as it came.
      std::vector<TRow> expected = theirs;
      if (c.NoCase) {
        // Equal keys are those equal upper-cased: compare the keys so.
        auto upper = [](std::vector<TRow>& rows, size_t k) {
          for (TRow& row : rows) {
            std::string& text = std::get<std::string>(row[k]);
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF, and plain char may be signed.
            for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          }
        };
        // Only the key columns are changed, and on both sides: 'ab' and 'Ab' both become 'AB' and
        // count as one key, while the other columns, such as ID, are still compared exactly.
        for (size_t k : c.OrderKeys) {
          upper(ours, k);
          upper(expected, k);
        }
      }
      test::ExpectSameRows(ours, expected, c.OrderKeys);
      // Comes last because FRowsAffected is read from the statement above; the rows in ours are
      // already separate copies.
      statement->Free();
    }
  }
}

// std::size needs the array itself, so the count is taken here, before the table decays to a
// pointer. Cases added to a table are picked up without further change.
TEST_F(SelectOracle, ComparisonsAndPredicatesMatchSQLite) { Check(kCases, std::size(kCases)); }

TEST_F(SelectOracle, TypesAndExpressionsMatchSQLite) { Check(kMoreCases, std::size(kMoreCases)); }

TEST_F(SelectOracle, OrdersAndTopMatchSQLite) { Check(kOrderCases, std::size(kOrderCases)); }

// Without ORDER BY, TOP gives as many rows as SQLite's LIMIT, in whatever order they are read.
TEST_F(SelectOracle, TopWithoutOrderGivesTheCount) {
  const char* const conditions[] = {"Qty < 10", "Qty < 0", "Amount > 900"};
  for (const char* condition : conditions) {
    for (bool live : {false, true}) {
      SCOPED_TRACE(condition);
      // LIMIT caps the count and does not fill it up: with 3 matching rows the expected size is 3,
      // with 8 it is 5, with none it is 0.
      const size_t expected = Lite->Rows(std::string("SELECT OrderNo FROM Orders WHERE ") + condition + " LIMIT 5").size();
      TNORVEXStatementManager* statement =
          Sql.Prepare(std::string("SELECT OrderNo FROM Orders WHERE ") + condition + " TOP 5", live);
      EXPECT_EQ(test::ReadRows(*Sql.Execute(*statement)).size(), expected);
      statement->Free();
    }
  }
}

}  // namespace
}  // namespace norvex
