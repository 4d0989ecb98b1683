// Joined SELECTs checked against SQLite answering the same statements over the same rows. Join keys hold no
// NULLs and are of one type on both sides; joins nested below a left outer target are written on SQLite's
// side in the parenthesised form that means the same rows.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/sql/sql_oracle_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TRow;

class JoinOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<test::TOracleTable> tables = test::MakeOracleTables(20261214);
    // An empty table of the departments' structure.
    test::TOracleTable none = tables[1];
    none.Name = "NoDepts";
    none.Rows.clear();
    tables.push_back(none);
    Lite = std::make_unique<test::TOracleDatabase>(Sql, tables);
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

struct TJoinCase {
  const char* Ours;
  const char* Theirs;
  // Without its WHERE joins the statement tests every row of a product too large for a quick test: that run
  // is a long run (JoinsSoak below).
  bool NeedsWhereJoins = false;
};

const TJoinCase kJoinCases[] = {
    {"SELECT s.ID, d.Title FROM Staff s, Depts d WHERE s.Dept = d.Dept",
     "SELECT s.ID, d.Title FROM Staff s, Depts d WHERE s.Dept = d.Dept"},
    {"SELECT s.ID, d.Title FROM Staff s, Depts d WHERE d.Dept = s.Dept AND s.Grade < 20000",
     "SELECT s.ID, d.Title FROM Staff s, Depts d WHERE d.Dept = s.Dept AND s.Grade < 20000"},
    {"SELECT a.Dept, b.Dept FROM Depts a, Depts b", "SELECT a.Dept, b.Dept FROM Depts a, Depts b"},
    {"SELECT s.ID, d.Title FROM Staff s JOIN Depts d ON s.Dept = d.Dept",
     "SELECT s.ID, d.Title FROM Staff s JOIN Depts d ON s.Dept = d.Dept"},
    {"SELECT s.ID, d.Dept FROM Staff s INNER JOIN Depts d ON d.Dept = s.Dept AND d.Budget > 30000 "
     "WHERE s.Grade < 30000",
     "SELECT s.ID, d.Dept FROM Staff s INNER JOIN Depts d ON d.Dept = s.Dept AND d.Budget > 30000 "
     "WHERE s.Grade < 30000"},
    {"SELECT d.Dept, s.ID, s.Name FROM Depts d LEFT OUTER JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 3000",
     "SELECT d.Dept, s.ID, s.Name FROM Depts d LEFT OUTER JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 3000"},
    {"SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 3000 WHERE s.ID IS NULL",
     "SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 3000 WHERE s.ID IS NULL"},
    {"SELECT o.OrderNo, s.Name, d.Title FROM Orders o JOIN Staff s ON o.StaffID = s.ID JOIN Depts d "
     "ON s.Dept = d.Dept",
     "SELECT o.OrderNo, s.Name, d.Title FROM Orders o JOIN Staff s ON o.StaffID = s.ID JOIN Depts d "
     "ON s.Dept = d.Dept"},
    // Two joins from the master.
    {"SELECT s.ID, d.Title, o.OrderNo FROM Staff s JOIN Depts d ON s.Dept = d.Dept JOIN Orders o "
     "ON s.ID = o.StaffID WHERE o.Qty < 20",
     "SELECT s.ID, d.Title, o.OrderNo FROM Staff s JOIN Depts d ON s.Dept = d.Dept JOIN Orders o "
     "ON s.ID = o.StaffID WHERE o.Qty < 20"},
    // Self-joins.
    {"SELECT a.Dept, b.Dept FROM Depts a, Depts b WHERE a.Dept < b.Dept",
     "SELECT a.Dept, b.Dept FROM Depts a, Depts b WHERE a.Dept < b.Dept"},
    {"SELECT a.OrderNo, b.OrderNo FROM Orders a JOIN Orders b ON a.StaffID = b.StaffID AND a.OrderNo < b.OrderNo",
     "SELECT a.OrderNo, b.OrderNo FROM Orders a JOIN Orders b ON a.StaffID = b.StaffID AND a.OrderNo < b.OrderNo"},
    // A condition across tables that is no join, an expression on one side, IN lists.
    {"SELECT s.ID, d.Dept FROM Staff s, Depts d WHERE s.Dept = d.Dept OR d.Budget < 20000",
     "SELECT s.ID, d.Dept FROM Staff s, Depts d WHERE s.Dept = d.Dept OR d.Budget < 20000"},
    {"SELECT s.ID, d.Dept FROM Staff s, Depts d WHERE s.Dept = d.Dept + 1",
     "SELECT s.ID, d.Dept FROM Staff s, Depts d WHERE s.Dept = d.Dept + 1"},
    {"SELECT s.ID, d.Dept FROM Staff s, Depts d WHERE s.Dept + 1 = d.Dept",
     "SELECT s.ID, d.Dept FROM Staff s, Depts d WHERE s.Dept + 1 = d.Dept"},
    {"SELECT s.ID, d.Title FROM Staff s JOIN Depts d ON s.Dept = d.Dept WHERE d.Dept IN (1, 2, 5)",
     "SELECT s.ID, d.Title FROM Staff s JOIN Depts d ON s.Dept = d.Dept WHERE d.Dept IN (1, 2, 5)"},
    // Nested parentheses.
    {"SELECT s.ID, o.OrderNo FROM ((Staff s JOIN Orders o ON s.ID = o.StaffID)) WHERE o.Amount > 500",
     "SELECT s.ID, o.OrderNo FROM ((Staff s JOIN Orders o ON s.ID = o.StaffID)) WHERE o.Amount > 500"},
    // A join below a left outer target keeps the unmatched rows of the outer side.
    {"SELECT d.Dept, s.ID, o.OrderNo FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 6000 "
     "JOIN Orders o ON s.ID = o.StaffID",
     "SELECT d.Dept, s.ID, o.OrderNo FROM Depts d LEFT JOIN (Staff s JOIN Orders o ON s.ID = o.StaffID) "
     "ON d.Dept = s.Dept AND s.Grade < 6000"},
    // The WHERE condition on an outer target, false for NULL on both sides.
    {"SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 9000 WHERE s.Grade > 100",
     "SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 9000 WHERE s.Grade > 100"},
    // Right outer joins, read as left outer joins from their targets.
    {"SELECT s.ID, d.Dept FROM Staff s RIGHT OUTER JOIN Depts d ON s.Dept = d.Dept AND s.Grade < 3000",
     "SELECT s.ID, d.Dept FROM Staff s RIGHT OUTER JOIN Depts d ON s.Dept = d.Dept AND s.Grade < 3000"},
    {"SELECT o.OrderNo, s.ID, d.Dept FROM Orders o JOIN Staff s ON o.StaffID = s.ID RIGHT JOIN Depts d "
     "ON s.Dept = d.Dept AND s.Grade < 9000",
     "SELECT o.OrderNo, s.ID, d.Dept FROM Orders o JOIN Staff s ON o.StaffID = s.ID RIGHT JOIN Depts d "
     "ON s.Dept = d.Dept AND s.Grade < 9000"},
    {"SELECT * FROM Depts d JOIN Staff s ON d.Dept = s.Dept WHERE s.ID < 60",
     "SELECT * FROM Depts d JOIN Staff s ON d.Dept = s.Dept WHERE s.ID < 60"},
    // The outer row's value in another type than the target's column, converted at every reset.
    {"SELECT s.ID, o.OrderNo FROM Staff s JOIN Orders o ON o.OrderNo = s.Dept",
     "SELECT s.ID, o.OrderNo FROM Staff s JOIN Orders o ON o.OrderNo = s.Dept"},
    {"SELECT o.OrderNo, s.ID FROM Orders o JOIN Staff s ON s.Dept = o.StaffID - 1390",
     "SELECT o.OrderNo, s.ID FROM Orders o JOIN Staff s ON s.Dept = o.StaffID - 1390"},
    // Comma lists over three and four tables, joined by WHERE equalities in any direction.
    {"SELECT o.OrderNo, s.Name, d.Title FROM Orders o, Staff s, Depts d WHERE o.StaffID = s.ID AND s.Dept = d.Dept "
     "AND d.Budget > 20000",
     "SELECT o.OrderNo, s.Name, d.Title FROM Orders o, Staff s, Depts d WHERE o.StaffID = s.ID AND s.Dept = d.Dept "
     "AND d.Budget > 20000", true},
    {"SELECT o.OrderNo, d.Dept, s.ID FROM Orders o, Depts d, Staff s WHERE d.Dept = s.Dept AND o.StaffID = s.ID",
     "SELECT o.OrderNo, d.Dept, s.ID FROM Orders o, Depts d, Staff s WHERE d.Dept = s.Dept AND o.StaffID = s.ID", true},
    {"SELECT s.ID, d.Dept, o.OrderNo, s2.ID FROM Staff s, Depts d, Orders o, Staff s2 WHERE s.Dept = d.Dept "
     "AND o.StaffID = s.ID AND s2.ID = o.StaffID AND s2.Grade < 30000 AND o.Qty < 10",
     "SELECT s.ID, d.Dept, o.OrderNo, s2.ID FROM Staff s, Depts d, Orders o, Staff s2 WHERE s.Dept = d.Dept "
     "AND o.StaffID = s.ID AND s2.ID = o.StaffID AND s2.Grade < 30000 AND o.Qty < 10", true},
    {"SELECT s.ID, d.Dept FROM Staff s, Depts d, Orders o WHERE s.Dept = d.Dept AND d.Dept - 1 = o.Qty "
     "AND s.Grade > 55000",
     "SELECT s.ID, d.Dept FROM Staff s, Depts d, Orders o WHERE s.Dept = d.Dept AND d.Dept - 1 = o.Qty "
     "AND s.Grade > 55000"},
    // Inner and outer joins mixed.
    {"SELECT s.ID, d.Title, o.OrderNo FROM Staff s JOIN Depts d ON s.Dept = d.Dept LEFT JOIN Orders o "
     "ON s.ID = o.StaffID AND o.Qty < 10",
     "SELECT s.ID, d.Title, o.OrderNo FROM Staff s JOIN Depts d ON s.Dept = d.Dept LEFT JOIN Orders o "
     "ON s.ID = o.StaffID AND o.Qty < 10"},
    {"SELECT d.Dept, s.ID, o.OrderNo FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 9000 "
     "LEFT JOIN Orders o ON s.ID = o.StaffID",
     "SELECT d.Dept, s.ID, o.OrderNo FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.Grade < 9000 "
     "LEFT JOIN Orders o ON s.ID = o.StaffID"},
    // A join condition on a table further down that compares with a table above its source.
    {"SELECT o.OrderNo, s.ID, d.Dept FROM Orders o JOIN Staff s ON o.StaffID = s.ID JOIN Depts d "
     "ON s.Dept = d.Dept AND o.Qty > d.Dept WHERE d.Budget > 30000",
     "SELECT o.OrderNo, s.ID, d.Dept FROM Orders o JOIN Staff s ON o.StaffID = s.ID JOIN Depts d "
     "ON s.Dept = d.Dept AND o.Qty > d.Dept WHERE d.Budget > 30000"},
    {"SELECT a.Dept, b.Dept, c.Dept FROM Depts a, Depts b, Depts c WHERE a.Dept < b.Dept AND b.Dept < c.Dept",
     "SELECT a.Dept, b.Dept, c.Dept FROM Depts a, Depts b, Depts c WHERE a.Dept < b.Dept AND b.Dept < c.Dept"},
    // WHERE comparisons that no join can take: between two tables below the driver, and along a path of joins.
    {"SELECT s.ID, o.OrderNo, d.Dept FROM Staff s JOIN Orders o ON s.ID = o.StaffID JOIN Depts d ON s.Dept = d.Dept "
     "WHERE o.Qty > d.Dept",
     "SELECT s.ID, o.OrderNo, d.Dept FROM Staff s JOIN Orders o ON s.ID = o.StaffID JOIN Depts d ON s.Dept = d.Dept "
     "WHERE o.Qty > d.Dept"},
    {"SELECT o.OrderNo, s.ID, d.Dept FROM Orders o JOIN Staff s ON o.StaffID = s.ID JOIN Depts d ON s.Dept = d.Dept "
     "WHERE o.Qty = d.Dept",
     "SELECT o.OrderNo, s.ID, d.Dept FROM Orders o JOIN Staff s ON o.StaffID = s.ID JOIN Depts d ON s.Dept = d.Dept "
     "WHERE o.Qty = d.Dept"},
    {"SELECT a.Dept, b.Dept, c.Dept, d.Title FROM Depts a, Depts b, Depts c, Depts d WHERE a.Dept = b.Dept "
     "AND c.Dept = d.Dept AND b.Dept = d.Dept - 1",
     "SELECT a.Dept, b.Dept, c.Dept, d.Title FROM Depts a, Depts b, Depts c, Depts d WHERE a.Dept = b.Dept "
     "AND c.Dept = d.Dept AND b.Dept = d.Dept - 1"},
    {"SELECT a.Dept, b.Dept, c.Dept, d.Title FROM Depts a, Depts b, Depts c, Depts d WHERE a.Dept = b.Dept "
     "AND c.Dept = d.Dept AND b.Budget < d.Budget",
     "SELECT a.Dept, b.Dept, c.Dept, d.Title FROM Depts a, Depts b, Depts c, Depts d WHERE a.Dept = b.Dept "
     "AND c.Dept = d.Dept AND b.Budget < d.Budget"},
    // Left outer joins with single-table parts of every kind in ON, the source's among them.
    {"SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND d.Budget > 50000",
     "SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND d.Budget > 50000"},
    {"SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND NOT (s.Grade < 30000)",
     "SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND NOT (s.Grade < 30000)"},
    {"SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND (s.Grade < 1000 OR s.Grade > 59000)",
     "SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND (s.Grade < 1000 OR s.Grade > 59000)"},
    {"SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.ID IN (3, 10, 17, 1000)",
     "SELECT d.Dept, s.ID FROM Depts d LEFT JOIN Staff s ON d.Dept = s.Dept AND s.ID IN (3, 10, 17, 1000)"},
    {"SELECT s.ID, o.OrderNo FROM Staff s LEFT JOIN Orders o ON s.ID = o.StaffID AND o.Qty + s.Dept > 40",
     "SELECT s.ID, o.OrderNo FROM Staff s LEFT JOIN Orders o ON s.ID = o.StaffID AND o.Qty + s.Dept > 40"},
    // IN lists and a cross-table OR over joined tables.
    {"SELECT s.ID, o.OrderNo FROM Staff s, Orders o WHERE s.ID = o.StaffID AND s.Dept IN (1, 3) AND o.Qty IN (1, 2, 3)",
     "SELECT s.ID, o.OrderNo FROM Staff s, Orders o WHERE s.ID = o.StaffID AND s.Dept IN (1, 3) AND o.Qty IN (1, 2, 3)"},
    {"SELECT s.ID, d.Dept FROM Staff s JOIN Depts d ON s.Dept = d.Dept WHERE s.Grade < 2000 OR d.Budget < 10000",
     "SELECT s.ID, d.Dept FROM Staff s JOIN Depts d ON s.Dept = d.Dept WHERE s.Grade < 2000 OR d.Budget < 10000"},
    // Empty tables, as driver, as inner and as outer target.
    {"SELECT s.ID, n.Dept FROM Staff s JOIN NoDepts n ON s.Dept = n.Dept",
     "SELECT s.ID, n.Dept FROM Staff s JOIN NoDepts n ON s.Dept = n.Dept"},
    {"SELECT s.ID, n.Dept, n.Title FROM Staff s LEFT JOIN NoDepts n ON s.Dept = n.Dept",
     "SELECT s.ID, n.Dept, n.Title FROM Staff s LEFT JOIN NoDepts n ON s.Dept = n.Dept"},
    {"SELECT s.ID, n.Dept FROM Staff s, NoDepts n WHERE s.Dept = n.Dept",
     "SELECT s.ID, n.Dept FROM Staff s, NoDepts n WHERE s.Dept = n.Dept"},
    {"SELECT s.ID, n.Dept FROM NoDepts n RIGHT JOIN Staff s ON s.Dept = n.Dept WHERE s.Grade < 5000",
     "SELECT s.ID, n.Dept FROM NoDepts n RIGHT JOIN Staff s ON s.Dept = n.Dept WHERE s.Grade < 5000"},
    {"SELECT n.Dept, d.Dept FROM NoDepts n, Depts d", "SELECT n.Dept, d.Dept FROM NoDepts n, Depts d"},
};

// One way of running a case: a switch at the end of the statement, and whether a plan is written.
struct TJoinRun {
  const char* Tail;
  bool Plan;
  const char* Name;  // the run's part of the test name
};

const TJoinRun kJoinRuns[] = {{"", false, "Plain"},
                              {"", true, "WithPlan"},
                              {" NOJOINOPTIMIZE", false, "NoJoinOptimize"},
                              {" JOINOPTIMIZECOSTS", true, "JoinOptimizeCostsWithPlan"},
                              {" NOWHEREJOINS", false, "NoWhereJoins"}};

// Listings and failures show a case by its statement and a run by its name.
void PrintTo(const TJoinCase& c, std::ostream* os) { *os << c.Ours; }
void PrintTo(const TJoinRun& run, std::ostream* os) { *os << run.Name; }

// A case's test name: its place in the case table (the trace shows its statement), then the run's name,
// e.g. "Case07_NoWhereJoins".
std::string JoinCaseName(const ::testing::TestParamInfo<std::tuple<TJoinCase, TJoinRun>>& info) {
  const auto& [c, run] = info.param;
  size_t number = 0;
  while (number < std::size(kJoinCases) && kJoinCases[number].Ours != c.Ours) ++number;
  const std::string digits = std::to_string(number);
  return "Case" + std::string(digits.size() < 2 ? 2 - digits.size() : 0, '0') + digits + "_" + run.Name;
}

class JoinOracleCases : public JoinOracle, public ::testing::WithParamInterface<std::tuple<TJoinCase, TJoinRun>> {};

// Every case alone (with and without a plan) and with each join switch: SQLite's rows as a multiset.
TEST_P(JoinOracleCases, MatchSQLite) {
  const auto& [c, run] = GetParam();
  const std::vector<TRow> theirs = Lite->Rows(c.Theirs);
  const std::string text = std::string(c.Ours) + run.Tail;
  SCOPED_TRACE(text + (run.Plan ? " (plan)" : ""));
  TNORVEXStatementManager* statement = Sql.Prepare(text);
  std::string planText;
  TNORVEXCursor* cursor = Sql.Execute(*statement, run.Plan ? &planText : nullptr);
  ASSERT_NE(cursor, nullptr);
  std::vector<TRow> ours = test::ReadRows(*cursor);
  EXPECT_EQ(statement->FRowsAffected, static_cast<int32_t>(ours.size()));
  test::ExpectSameRows(ours, theirs, {});
  statement->Free();
}

// Every case with every run; longRuns gives the runs that walk a whole product, else all others.
std::vector<std::tuple<TJoinCase, TJoinRun>> JoinCaseRuns(bool longRuns) {
  std::vector<std::tuple<TJoinCase, TJoinRun>> runs;
  for (const TJoinCase& c : kJoinCases) {
    for (const TJoinRun& run : kJoinRuns) {
      const bool walksProduct = c.NeedsWhereJoins && std::string(run.Tail) == " NOWHEREJOINS";
      if (walksProduct == longRuns) runs.emplace_back(c, run);
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Joins, JoinOracleCases, ::testing::ValuesIn(JoinCaseRuns(false)), JoinCaseName);
// The long runs: an instantiation whose name ends in Soak is left to `make soak`.
INSTANTIATE_TEST_SUITE_P(JoinsSoak, JoinOracleCases, ::testing::ValuesIn(JoinCaseRuns(true)), JoinCaseName);

// A second execution reads the same rows: the join positions start over.
TEST_F(JoinOracle, RepeatedExecutionGivesTheSameRows) {
  const char* text = "SELECT o.OrderNo, s.Name FROM Orders o JOIN Staff s ON o.StaffID = s.ID WHERE s.Dept < 3";
  const std::vector<TRow> theirs = Lite->Rows(text);
  TNORVEXStatementManager* statement = Sql.Prepare(text);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    test::ExpectSameRows(test::ReadRows(*Sql.Execute(*statement)), theirs, {});
  }
  statement->Free();
}

// With the master driving and no join moved, the rows come per master row, the last join varying fastest.
TEST_F(JoinOracle, LastJoinVariesFastest) {
  const char* text =
      "SELECT a.Dept, b.Dept, c.Dept FROM Depts a, Depts b, Depts c WHERE a.Dept = b.Dept AND a.Dept < 2 NOJOINOPTIMIZE";
  TNORVEXStatementManager* statement = Sql.Prepare(text);
  const std::vector<TRow> ours = test::ReadRows(*Sql.Execute(*statement));
  statement->Free();
  // Four a rows (1, 0, -1, -2) in some order; for each, its b row, then c through all nine rows, in the
  // same order every time.
  ASSERT_EQ(ours.size(), 4u * 9u);
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(test::SameValue(ours[i][0], ours[i][1]));
    EXPECT_TRUE(test::SameValue(ours[i][0], ours[i - i % 9][0]));
    EXPECT_TRUE(test::SameValue(ours[i][2], ours[i % 9][2]));
    for (size_t j = i - i % 9; j < i; ++j) EXPECT_FALSE(test::SameValue(ours[i][2], ours[j][2]));
  }
}

TEST_F(JoinOracle, JoinClauseErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM Staff JOIN Depts ON Depts.Dept = 1",
       "JOIN clause expression for table Depts is invalid in SELECT SQL statement at line 1, column 48"},
      {"SELECT * FROM Staff a JOIN Depts b ON a.Dept = c.Dept JOIN Depts c ON b.Dept = c.Dept",
       "Table correlation name a in JOIN clause expression is invalid in SELECT SQL statement at line 1, column 48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sql.Failure(c.text),
              std::make_pair(NORVEX_SQLPARSE, std::string("NORVEX Engine Error # 11949 SQL parsing error - ") + c.message));
  }
}

}  // namespace
}  // namespace norvex
