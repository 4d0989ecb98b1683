// Aggregates, GROUP BY and HAVING, DISTINCT, UNION, INTERSECT and EXCEPT and IN sub-selects checked against
// SQLite answering the same statements over the same rows (no NULLs, no empty texts). Where this engine
// differs by design (integer AVG truncates, TOP for LIMIT, booleans 1 or 0) each side is written its own way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/sql/sql_oracle_test_support.h"

namespace norvex {
namespace {

using test::TRow;

// Runs pairs of statements through the engine and through SQLite and compares the rows they
// return. The case tables hold the paired texts, Check walks one table, Ours executes the engine's
// side and Lite answers the other, so a new case is usually one more table entry. Three tests work
// without a table: lists over joined rows, whose pieces may come in any order; the ALL merges,
// whose expected rows are computed in the test; and the latest date, which is asked before and
// after an index is added.
struct TOracleCase {
  // Also the trace text, so a failure names the statement that caused it.
  const char* Ours;
  // Differs from Ours where the dialects do, for example Name || 'x' for Name + 'x', or LIMIT 5
  // for TOP 5.
  const char* Theirs;
  std::vector<size_t> OrderKeys;  // result columns that the rows are ordered by, in order
};

class GroupingOracle : public ::testing::Test {
 protected:
  // The environment and the table set go to Lite together, so both sides answer from the same
  // rows. Sql is a member and therefore exists before SetUp runs.
  void SetUp() override { Lite = std::make_unique<test::TOracleDatabase>(Sql, test::MakeOracleTables(20261214)); }

  // Executes one statement and returns its rows as values that outlive it. The rows are read
  // before the statement is freed, and the cursor is not freed here. Prepare stands outside the
  // try block because there is no statement to free if it throws.
  std::vector<TRow> Ours(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows;
    try {
      TNORVEXCursor* cursor = Sql.Execute(*statement);
      EXPECT_NE(cursor, nullptr);
      // EXPECT_NE records a failure but lets the test go on, so the null check is still needed
      // before the cursor is read.
      if (cursor != nullptr) rows = test::ReadVisibleRows(*cursor);
      // The engine's own row count has to agree with the rows read. Without a cursor, rows is
      // empty and the expected count is 0.
      EXPECT_EQ(statement->FRowsAffected, static_cast<int32_t>(rows.size()));
    } catch (...) {
      // Frees the statement on the way out, then passes the exception on so that the test still
      // fails with it.
      statement->Free();
      throw;
    }
    statement->Free();
    return rows;
  }

  // Takes a pointer and a count because the case tables have different lengths; callers pass
  // std::size of the table. A mismatch reported through EXPECT does not end the loop, whereas an
  // exception from Ours skips the remaining cases.
  void Check(const TOracleCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const TOracleCase& c = cases[i];
      SCOPED_TRACE(c.Ours);
      test::ExpectSameRows(Ours(c.Ours), Lite->Rows(c.Theirs), c.OrderKeys);
    }
  }

  // Declared before Lite, so it is destroyed after it; Lite is built from this environment.
  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

// The condition 1 = 0 makes the sub-select empty: IN then matches no row and NOT IN matches them
// all. ID + 0 and UPPER(Title) make the sub-select's column an expression instead of a plain
// field. The NOT IN cases lean on the data having no NULLs, since a single NULL in the list would
// keep NOT IN from being true for any row.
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

// A sub-select's names are its own: its correlation names may repeat or shadow the outer statement's, and an
// unqualified column is looked up among its own tables first.
const TOracleCase kSubSelectScopeCases[] = {
    {"SELECT s.ID FROM Staff s WHERE s.Dept IN (SELECT s.Dept FROM Depts s WHERE s.Budget > 50000)",
     "SELECT s.ID FROM Staff s WHERE s.Dept IN (SELECT s.Dept FROM Depts s WHERE s.Budget > 50000)", {}},
    {"SELECT ID FROM Staff WHERE Dept IN (SELECT Staff.Dept FROM Depts Staff WHERE Staff.Budget < 30000)",
     "SELECT ID FROM Staff WHERE Dept IN (SELECT Staff.Dept FROM Depts Staff WHERE Staff.Budget < 30000)", {}},
    {"SELECT ID FROM Staff WHERE Dept IN (SELECT Dept FROM Depts WHERE Dept > 1)",
     "SELECT ID FROM Staff WHERE Dept IN (SELECT Dept FROM Depts WHERE Dept > 1)", {}},
    // A joined sub-select under a joined statement, both using the names s and d.
    {"SELECT s.ID, d.Title FROM Staff s, Depts d WHERE s.Dept = d.Dept AND s.ID IN (SELECT s.StaffID FROM Orders s, "
     "Depts d WHERE s.Qty = d.Dept)",
     "SELECT s.ID, d.Title FROM Staff s, Depts d WHERE s.Dept = d.Dept AND s.ID IN (SELECT s.StaffID FROM Orders s, "
     "Depts d WHERE s.Qty = d.Dept)",
     {}},
    // A canned sub-select (DISTINCT) over the outer table under the same name.
    {"SELECT s.ID FROM Staff s WHERE s.Dept IN (SELECT DISTINCT s.Dept FROM Staff s WHERE s.Grade > 50000)",
     "SELECT s.ID FROM Staff s WHERE s.Dept IN (SELECT DISTINCT s.Dept FROM Staff s WHERE s.Grade > 50000)", {}},
};

// Statements without ORDER BY still carry order keys, because the engine returns groups in
// grouping order. GROUP BY 2, 1 counts result columns from 1, while OrderKeys counts them from 0:
// ordering by Dept DESC, Active over the columns Active, Dept is therefore {1, 0}. The aggregates
// in HAVING also occur in the select list, alone or inside an expression such as SUM(Salary) /
// COUNT(*), as ReduceHavingExpression requires.
const TOracleCase kGroupCases[] = {
    {"SELECT Dept, SUM(Salary), COUNT(*), COUNT(Name), MIN(Name), MAX(Hired) FROM Staff GROUP BY Dept",
     "SELECT Dept, SUM(Salary), COUNT(*), COUNT(Name), MIN(Name), MAX(Hired) FROM Staff GROUP BY Dept", {0}},
    {"SELECT Dept, SUM(Grade), SUM(Dept), SUM(ID), SUM(Code) FROM Staff GROUP BY Dept",
     "SELECT Dept, SUM(Grade), SUM(Dept), SUM(ID), SUM(Code) FROM Staff GROUP BY Dept", {0}},
    {"SELECT Dept, AVG(Salary), MIN(Salary), MAX(Grade) FROM Staff GROUP BY Dept",
     "SELECT Dept, AVG(Salary), MIN(Salary), MAX(Grade) FROM Staff GROUP BY Dept", {0}},
    // Integer averages truncate toward zero, as SQLite's integer division does.
    {"SELECT Dept, AVG(Grade), AVG(ID), AVG(Dept) FROM Staff GROUP BY Dept",
     "SELECT Dept, SUM(Grade) / COUNT(Grade), SUM(ID) / COUNT(ID), SUM(Dept) / COUNT(Dept) FROM Staff GROUP BY Dept",
     {0}},
    {"SELECT Dept, Active, COUNT(*) FROM Staff WHERE ID > 300 GROUP BY Dept, Active",
     "SELECT Dept, Active, COUNT(*) FROM Staff WHERE ID > 300 GROUP BY Dept, Active", {0, 1}},
    {"SELECT Active, Dept, MAX(Name) FROM Staff GROUP BY 2, 1 ORDER BY Dept DESC, Active",
     "SELECT Active, Dept, MAX(Name) FROM Staff GROUP BY 2, 1 ORDER BY Dept DESC, Active", {1, 0}},
    {"SELECT Dept, SUM(Salary) / COUNT(*) AS Mean, MAX(Grade) - MIN(Grade) FROM Staff GROUP BY Dept",
     "SELECT Dept, SUM(Salary) / COUNT(*), MAX(Grade) - MIN(Grade) FROM Staff GROUP BY Dept", {0}},
    {"SELECT Dept, SUM(Salary * 2), MIN(Grade + Dept), COUNT(Name + 'x') FROM Staff GROUP BY Dept",
     "SELECT Dept, SUM(Salary * 2), MIN(Grade + Dept), COUNT(Name || 'x') FROM Staff GROUP BY Dept", {0}},
    {"SELECT Dept, COUNT(*) FROM Staff GROUP BY Dept HAVING COUNT(*) > 22",
     "SELECT Dept, COUNT(*) FROM Staff GROUP BY Dept HAVING COUNT(*) > 22", {0}},
    {"SELECT Dept, SUM(Salary), MAX(Grade) FROM Staff GROUP BY Dept HAVING SUM(Salary) > 50000 AND Dept <> 3",
     "SELECT Dept, SUM(Salary), MAX(Grade) FROM Staff GROUP BY Dept HAVING SUM(Salary) > 50000 AND Dept <> 3", {0}},
    {"SELECT Dept, SUM(Salary) / COUNT(*) FROM Staff GROUP BY Dept HAVING COUNT(*) < 25 OR SUM(Salary) < 0",
     "SELECT Dept, SUM(Salary) / COUNT(*) FROM Staff GROUP BY Dept HAVING COUNT(*) < 25 OR SUM(Salary) < 0", {0}},
    {"SELECT StaffID, COUNT(*), SUM(Qty), MAX(Amount) FROM Orders GROUP BY StaffID",
     "SELECT StaffID, COUNT(*), SUM(Qty), MAX(Amount) FROM Orders GROUP BY StaffID", {0}},
    {"SELECT Name, COUNT(*) FROM Staff GROUP BY Name ORDER BY Name", "SELECT Name, COUNT(*) FROM Staff GROUP BY Name ORDER BY Name", {0}},
};

// An aggregate without GROUP BY gives one row even when nothing is selected, so COUNT(*) for Dept
// = 99 is compared as a row and not as an empty result. MIN and MAX appear with and without a
// filter, since an unfiltered one may be answered from an index. The last case has a GROUP BY and
// returns a row per department, hence its order key.
const TOracleCase kSingleRowCases[] = {
    {"SELECT COUNT(*) FROM Staff", "SELECT COUNT(*) FROM Staff", {}},
    {"SELECT COUNT(*) AS Total FROM Staff WHERE Dept = 2 AND Grade > 1000",
     "SELECT COUNT(*) FROM Staff WHERE Dept = 2 AND Grade > 1000", {}},
    {"SELECT COUNT(*) FROM Staff WHERE Dept = 99", "SELECT COUNT(*) FROM Staff WHERE Dept = 99", {}},
    {"SELECT MIN(Name) FROM Staff", "SELECT MIN(Name) FROM Staff", {}},
    {"SELECT MAX(Name) FROM Staff WHERE Dept = 3", "SELECT MAX(Name) FROM Staff WHERE Dept = 3", {}},
    {"SELECT MIN(Dept) FROM Staff WHERE ID > 500", "SELECT MIN(Dept) FROM Staff WHERE ID > 500", {}},
    {"SELECT MAX(Dept) FROM Staff", "SELECT MAX(Dept) FROM Staff", {}},
    {"SELECT MAX(ID) FROM Staff WHERE Salary < 0", "SELECT MAX(ID) FROM Staff WHERE Salary < 0", {}},
    {"SELECT MAX(Hired) FROM Staff WHERE Dept = 1", "SELECT MAX(Hired) FROM Staff WHERE Dept = 1", {}},
    {"SELECT SUM(Salary), AVG(Salary), MIN(Grade), MAX(Code), COUNT(Code) FROM Staff WHERE Dept >= 0",
     "SELECT SUM(Salary), AVG(Salary), MIN(Grade), MAX(Code), COUNT(Code) FROM Staff WHERE Dept >= 0", {}},
    {"SELECT SUM(Salary) - SUM(Salary), COUNT(*) * 2 FROM Staff", "SELECT SUM(Salary) - SUM(Salary), COUNT(*) * 2 FROM Staff", {}},
    // The staff total of a joined pair of tables.
    {"SELECT COUNT(*) AS Staff_Total FROM Staff s, Depts d WHERE s.Dept = d.Dept AND d.Budget > 20000",
     "SELECT COUNT(*) FROM Staff s, Depts d WHERE s.Dept = d.Dept AND d.Budget > 20000", {}},
    {"SELECT SUM(o.Qty), MAX(s.Name) FROM Staff s JOIN Orders o ON o.StaffID = s.ID WHERE s.Dept = 2",
     "SELECT SUM(o.Qty), MAX(s.Name) FROM Staff s JOIN Orders o ON o.StaffID = s.ID WHERE s.Dept = 2", {}},
    {"SELECT s.Dept, COUNT(*), SUM(o.Amount) FROM Staff s JOIN Orders o ON o.StaffID = s.ID GROUP BY s.Dept",
     "SELECT s.Dept, COUNT(*), SUM(o.Amount) FROM Staff s JOIN Orders o ON o.StaffID = s.ID GROUP BY s.Dept", {0}},
};

// Dept * 0 + 1 is 1 for every row, so the whole table has to collapse into a single row. With TOP,
// duplicates must go before the limit is applied: quantities 1, 1, 2 under TOP 2 give 1, 2 and not
// 1, 1. The grouped case needs no DISTINCT on SQLite's side, because Dept already differs from
// group to group.
const TOracleCase kDistinctCases[] = {
    {"SELECT DISTINCT Dept FROM Staff", "SELECT DISTINCT Dept FROM Staff", {}},
    {"SELECT DISTINCT Dept, Active FROM Staff WHERE Grade > 20000", "SELECT DISTINCT Dept, Active FROM Staff WHERE Grade > 20000", {}},
    {"SELECT DISTINCT Dept * 0 + 1 FROM Staff", "SELECT DISTINCT Dept * 0 + 1 FROM Staff", {}},
    {"SELECT DISTINCT StaffID FROM Orders ORDER BY StaffID DESC", "SELECT DISTINCT StaffID FROM Orders ORDER BY StaffID DESC", {0}},
    {"SELECT DISTINCT Qty FROM Orders ORDER BY Qty TOP 5", "SELECT DISTINCT Qty FROM Orders ORDER BY Qty LIMIT 5", {0}},
    {"SELECT DISTINCT Dept, COUNT(*) FROM Staff GROUP BY Dept", "SELECT Dept, COUNT(*) FROM Staff GROUP BY Dept", {0}},
};

// SQLite evaluates a chain of merges from left to right, and the engine is held to the same order.
// Take {1, 2} UNION {11, 12} EXCEPT {1}: from the left it gives {2, 11, 12}, while doing EXCEPT
// first would leave the 1 in. The chain with two INTERSECT steps matters because both share the
// single mark field of the result table. ORDER BY Name uses a column name of the first select.
const TOracleCase kMergeCases[] = {
    {"SELECT Dept FROM Staff UNION SELECT Dept FROM Depts", "SELECT Dept FROM Staff UNION SELECT Dept FROM Depts", {}},
    {"SELECT Dept FROM Staff WHERE ID < 100 UNION ALL SELECT Dept FROM Depts",
     "SELECT Dept FROM Staff WHERE ID < 100 UNION ALL SELECT Dept FROM Depts", {}},
    {"SELECT Dept FROM Staff WHERE Grade > 30000 INTERSECT SELECT Dept FROM Depts WHERE Budget > 30000",
     "SELECT Dept FROM Staff WHERE Grade > 30000 INTERSECT SELECT Dept FROM Depts WHERE Budget > 30000", {}},
    {"SELECT Dept FROM Depts EXCEPT SELECT Dept FROM Staff WHERE Grade > 55000",
     "SELECT Dept FROM Depts EXCEPT SELECT Dept FROM Staff WHERE Grade > 55000", {}},
    {"SELECT ID, Dept FROM Staff WHERE ID < 200 UNION SELECT StaffID, Qty FROM Orders WHERE Qty < 5",
     "SELECT ID, Dept FROM Staff WHERE ID < 200 UNION SELECT StaffID, Qty FROM Orders WHERE Qty < 5", {}},
    {"SELECT StaffID FROM Orders INTERSECT SELECT ID FROM Staff WHERE Dept = 2 UNION SELECT Dept FROM Depts",
     "SELECT StaffID FROM Orders INTERSECT SELECT ID FROM Staff WHERE Dept = 2 UNION SELECT Dept FROM Depts", {}},
    {"SELECT Dept FROM Depts UNION SELECT Dept + 10 FROM Depts EXCEPT SELECT Dept FROM Staff WHERE ID < 50",
     "SELECT Dept FROM Depts UNION SELECT Dept + 10 FROM Depts EXCEPT SELECT Dept FROM Staff WHERE ID < 50", {}},
    {"SELECT Dept FROM Staff INTERSECT SELECT Dept FROM Depts WHERE Dept > 0 INTERSECT SELECT Dept FROM Staff WHERE Grade < 9000",
     "SELECT Dept FROM Staff INTERSECT SELECT Dept FROM Depts WHERE Dept > 0 INTERSECT SELECT Dept FROM Staff WHERE Grade < 9000", {}},
    {"SELECT Name FROM Staff WHERE Dept = 1 UNION SELECT Title FROM Depts ORDER BY Name",
     "SELECT Name FROM Staff WHERE Dept = 1 UNION SELECT Title FROM Depts ORDER BY Name", {0}},
    {"SELECT Dept, COUNT(*) FROM Staff GROUP BY Dept UNION SELECT Dept, 1 FROM Depts",
     "SELECT Dept, COUNT(*) FROM Staff GROUP BY Dept UNION SELECT Dept, 1 FROM Depts", {}},
};

// In SUM(SUM(Grade)) OVER, the inner sum is the group's and the outer one adds up the groups so
// far. Group sums of 10, 20 and 5 in department order give 10, 30, 35; ordered by the running sum
// they are first sorted to 5, 10, 20 and give 5, 15, 35. ROWS is spelled out because the default
// frame would give groups with equal order values the same total.
const TOracleCase kWindowCases[] = {
    // Running sums follow the result's order: the grouping order without ORDER BY.
    {"SELECT Dept, RUNSUM(Grade), SUM(Grade) FROM Staff GROUP BY Dept",
     "SELECT Dept, SUM(SUM(Grade)) OVER (ORDER BY Dept ROWS UNBOUNDED PRECEDING), SUM(Grade) FROM Staff GROUP BY Dept",
     {0}},
    {"SELECT Active, RUNSUM(Salary) FROM Staff WHERE Dept > 0 GROUP BY Active",
     "SELECT Active, SUM(SUM(Salary)) OVER (ORDER BY Active ROWS UNBOUNDED PRECEDING) FROM Staff WHERE Dept > 0 "
     "GROUP BY Active",
     {0}},
    // Ordered by the running sum itself: the totals follow the order of the group sums before any is written.
    {"SELECT Dept, RUNSUM(Grade) FROM Staff GROUP BY Dept ORDER BY 2",
     "SELECT Dept, SUM(SUM(Grade)) OVER (ORDER BY SUM(Grade) ROWS UNBOUNDED PRECEDING) AS r FROM Staff GROUP BY Dept "
     "ORDER BY r",
     {1}},
    {"SELECT Active, Dept, RUNSUM(Grade) AS r FROM Staff GROUP BY Active, Dept ORDER BY r DESC",
     "SELECT Active, Dept, SUM(SUM(Grade)) OVER (ORDER BY SUM(Grade) DESC ROWS UNBOUNDED PRECEDING) AS r FROM Staff "
     "GROUP BY Active, Dept ORDER BY r DESC",
     {2}},
    // A single table folds in the order of its rows.
    {"SELECT Dept, LIST(Name), LIST(Name, ' | ') FROM Staff GROUP BY Dept",
     "SELECT Dept, group_concat(Name), group_concat(Name, ' | ') FROM (SELECT Dept, Name FROM Staff ORDER BY rowid) "
     "GROUP BY Dept",
     {0}},
};

TEST_F(GroupingOracle, RunningSumsAndListsMatchSQLite) { Check(kWindowCases, std::size(kWindowCases)); }

// LIST over joined rows: the pieces of each list, as multisets.
TEST_F(GroupingOracle, JoinedListsHoldTheSamePieces) {
  // Turns rows of a title and a list into a map from title to sorted pieces. Comparing maps leaves
  // out the order of the rows as well as the order inside a list, which a join does not fix.
  auto pieces = [](std::vector<TRow> rows) {
    std::map<std::string, std::vector<std::string>> lists;
    for (const TRow& row : rows) {
      std::vector<std::string>& list = lists[test::ValueText(row[0])];
      // std::get throws if the value is not a string, so a list column of another type fails the
      // test.
      const std::string& text = std::get<std::string>(row[1]);
      // For "Ann,Bob" the first comma is at 3, which yields "Ann" and moves start to 4. The next
      // search finds none, and substr cuts the oversized length at the end of the text, which
      // yields "Bob". An empty text yields one empty piece.
      for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        list.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      std::sort(list.begin(), list.end());
    }
    return lists;
  };
  // Both sides use the comma as their default separator, which is what the split relies on.
  EXPECT_EQ(pieces(Ours("SELECT d.Title, LIST(s.Name) FROM Depts d JOIN Staff s ON s.Dept = d.Dept GROUP BY d.Title")),
            pieces(Lite->Rows("SELECT d.Title, group_concat(s.Name) FROM Depts d JOIN Staff s ON s.Dept = d.Dept GROUP "
                              "BY d.Title")));
}

// INTERSECT ALL and EXCEPT ALL against multiset operations on the two selects' SQLite rows.
TEST_F(GroupingOracle, AllMergesAreMultisetOperations) {
  struct Case {
    const char* first;
    const char* second;
  };
  // The selects return repeated rows on purpose: without duplicates the ALL forms would give the
  // same result as plain INTERSECT and EXCEPT.
  const Case cases[] = {
      {"SELECT StaffID FROM Orders", "SELECT ID FROM Staff WHERE Dept > 1"},
      {"SELECT Dept, Active FROM Staff", "SELECT Dept, Active FROM Staff WHERE Grade < 30000"},
      {"SELECT Qty FROM Orders WHERE Qty < 20", "SELECT Qty FROM Orders WHERE Amount > 300"},
  };
  for (const Case& c : cases) {
    std::vector<TRow> first = Lite->Rows(c.first);
    std::vector<TRow> second = Lite->Rows(c.second);
    // The set algorithms need both ranges sorted by the comparison that they are given, so RowLess
    // must be the same in the sorts and in the calls below.
    std::sort(first.begin(), first.end(), test::RowLess);
    std::sort(second.begin(), second.end(), test::RowLess);
    std::vector<TRow> common;
    std::vector<TRow> rest;
    // A row found m times in first and n times in second is kept min(m, n) times here, and max(m -
    // n, 0) times in the difference. For 3, 3, 5 and 3, 4 the common rows are 3 and the rest are
    // 3, 5.
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(common),
                          test::RowLess);
    std::set_difference(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(rest),
                        test::RowLess);
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    // SQLite has no ALL form of these two operators, so the computed rows take the place of its
    // answer. They are sorted, the engine's rows need not be, hence the empty order keys.
    test::ExpectSameRows(Ours(std::string(c.first) + " INTERSECT ALL " + c.second), common, {});
    test::ExpectSameRows(Ours(std::string(c.first) + " EXCEPT ALL " + c.second), rest, {});
  }
}

// The latest date of a selection, with and without an index on the date, and blank when nothing matches.
TEST_F(GroupingOracle, LatestDateWithAndWithoutAnIndex) {
  // Called twice with the same questions, so the index is the one thing that changes between the
  // runs.
  auto check = [&] {
    for (int dept = -3; dept <= 7; ++dept) {
      // The text stops before the boolean value because the two sides write it differently, TRUE
      // and 1.
      const std::string where = " FROM Staff WHERE Dept = " + std::to_string(dept) + " AND Active = ";
      SCOPED_TRACE(where);
      test::ExpectSameRows(Ours("SELECT MAX(Hired)" + where + "TRUE"), Lite->Rows("SELECT MAX(Hired)" + where + "1"), {});
    }
  };
  check();
  // The index is added through a cursor of its own, which is freed before the second run.
  TNORVEXCursor* staff = Sql.Env.NewCursor("Staff", true);
  staff->OpenCursor();
  TNORVEXIndexDefinition byHired;
  byHired.IndexName = "ByHired";
  byHired.KeyFields[0] = 6;
  byHired.KeyFieldCount = 1;
  staff->AddSecondaryIndex(byHired, false, false, false);
  staff->Free();
  // The filter on Dept and Active must still hold with the index in place: the latest date in the
  // whole table may belong to another department, and its first or last key is then not the
  // answer.
  check();
}

TEST_F(GroupingOracle, GroupsMatchSQLite) { Check(kGroupCases, std::size(kGroupCases)); }

TEST_F(GroupingOracle, SingleGroupedRowsMatchSQLite) { Check(kSingleRowCases, std::size(kSingleRowCases)); }

TEST_F(GroupingOracle, DistinctRowsMatchSQLite) { Check(kDistinctCases, std::size(kDistinctCases)); }

// Merges have no order keys unless the statement has an ORDER BY, so their rows may come in any
// order.
TEST_F(GroupingOracle, MergesMatchSQLite) { Check(kMergeCases, std::size(kMergeCases)); }

TEST_F(GroupingOracle, InSubSelectsMatchSQLite) { Check(kSubSelectCases, std::size(kSubSelectCases)); }
TEST_F(GroupingOracle, SubSelectScopesMatchSQLite) { Check(kSubSelectScopeCases, std::size(kSubSelectScopeCases)); }

}  // namespace
}  // namespace norvex
