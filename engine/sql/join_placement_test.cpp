// Where the conditions of a joined statement go at preparation: the join tree (order, joins, their conditions),
// what stays in the WHERE condition, what is tested on every candidate row (scan) and what on every record read
// from a join target (join scan). Also the alias analysis behind those decisions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/sql/join_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

// Six rows of x, y and z, with a secondary index on each column named in indexed.
test::TOracleTable XyzTable(const std::string& name, const std::string& indexed) {
  return test::MakeXyzTable(name, indexed, 6, 6);
}

// The tables' aliases in join order.
std::string JoinOrder(const TNORVEXQueryManager& query) {
  std::string text;
  for (const auto& table : query.FSourceTables) text += (text.empty() ? "" : " ") + table->FAliasName;
  return text;
}

// The model's decisions as one line: the tables in join order, each join with its type and condition, then
// the WHERE, scan and join scan conditions that are left.
std::string Describe(TNORVEXQueryManager& query) {
  std::string text = JoinOrder(query);
  for (const auto& table : query.FSourceTables) {
    for (const auto& join : table->FJoins) {
      text += " | " + table->FAliasName + ">" + join->FTargetTable->FAliasName + " " + GetJoinTypeText(join->FJoinType);
      if (join->FJoinTokens != nullptr) text += ": " + BuildExpressionLiteral(join->FJoinTokens.get());
    }
  }
  if (query.FHasWhereExpression) text += " | WHERE: " + BuildExpressionLiteral(query.FWhereExpressionTokens.get());
  if (query.FHasScanExpressions) text += " | SCAN: " + BuildExpressionLiteral(query.FScanExpressionTokens.get());
  for (const auto& table : query.FSourceTables) {
    if (table->FJoinScanTokens != nullptr)
      text += " | " + table->FAliasName + " JOIN SCAN: " + BuildExpressionLiteral(table->FJoinScanTokens.get());
  }
  return text;
}

class JoinPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    Lite = std::make_unique<test::TOracleDatabase>(
        Sql, std::vector<test::TOracleTable>{XyzTable("a", "x"), XyzTable("b", "y"), XyzTable("c", ""),
                                             XyzTable("d", "")});
  }

  std::string Prepared(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::string description = Describe(*statement->GetQueryManager());
    statement->Free();
    return description;
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

struct TPlacementCase {
  const char* text;  // after "SELECT * FROM "
  const char* placed;
};

TEST_F(JoinPlacement, WhereConditions) {
  const TPlacementCase cases[] = {
      // NOT over one table stays; mixing tables it goes to the scan.
      {"a, b WHERE NOT (a.x = 1)", "a b | a>b CARTESIAN JOIN | WHERE: NOT a.x = 1"},
      {"a, b WHERE NOT (a.x = b.y)", "a b | a>b CARTESIAN JOIN | SCAN: NOT a.x = b.y"},
      // An OR holding a join goes whole; one over one table stays.
      {"a, b WHERE a.x = b.y OR a.z = 1", "a b | a>b CARTESIAN JOIN | SCAN: a.x = b.y OR a.z = 1"},
      {"a, b WHERE a.x = 1 OR a.z = 2", "a b | a>b CARTESIAN JOIN | WHERE: a.x = 1 OR a.z = 2"},
      {"a, b WHERE a.x = 1 OR b.z = 2", "a b | a>b CARTESIAN JOIN | SCAN: a.x = 1 OR b.z = 2"},
      // An AND whose one side left takes the place of the other.
      {"a, b WHERE a.x = b.y AND a.z = 1", "a b | a>b INNER JOIN: a.x = b.y | WHERE: a.z = 1"},
      {"a, b WHERE a.z = 1 AND (b.z = 0 AND a.x = b.y)",
       "a b | a>b INNER JOIN: a.x = b.y | WHERE: a.z = 1 AND b.z = 0"},
      {"a, b WHERE a.x = b.y AND b.x = a.y", "a b | a>b INNER JOIN: a.x = b.y AND a.y = b.x"},
      // Comparisons: a side mixing tables, one table, fields on one side only.
      {"a, b WHERE a.x + b.z = b.y", "a b | a>b CARTESIAN JOIN | SCAN: a.x + b.z = b.y"},
      {"a, b WHERE a.x = a.y", "a b | a>b CARTESIAN JOIN | WHERE: a.x = a.y"},
      {"a, b WHERE 1 < a.x", "a b | a>b CARTESIAN JOIN | WHERE: a.x > 1"},
      {"a, b WHERE 1 = a.x + b.y", "a b | a>b CARTESIAN JOIN | SCAN: a.x + b.y = 1"},
      // Lists and functions: mixing tables to the scan.
      {"a, b WHERE a.x IN (b.y, 1)", "a b | a>b CARTESIAN JOIN | SCAN: a.x IN (b.y , 1)"},
      {"a, b WHERE b.x BETWEEN 1 AND 3", "a b | a>b CARTESIAN JOIN | WHERE: b.x BETWEEN 1 AND 3"},
      // A join needs the other table's field alone on the right.
      {"a, b WHERE b.y = a.x", "a b | a>b INNER JOIN: a.x = b.y"},
      {"a, b WHERE a.x + 1 = b.y", "a b | a>b INNER JOIN: a.x + 1 = b.y"},
      {"a, b WHERE a.x = b.y + 1", "a b | a>b CARTESIAN JOIN | SCAN: a.x = b.y + 1"},
      {"a, b WHERE a.x = b.y NOWHEREJOINS", "a b | a>b CARTESIAN JOIN | SCAN: a.x = b.y"},
  };
  for (const TPlacementCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Prepared(std::string("SELECT * FROM ") + c.text), c.placed);
  }
}

TEST_F(JoinPlacement, JoinRulesForWhereComparisons) {
  const TPlacementCase cases[] = {
      // The tables already have an inner join: the comparison joins it.
      {"a JOIN b ON a.x = b.x WHERE a.y = b.y", "a b | a>b INNER JOIN: a.x = b.x AND a.y = b.y"},
      // A left outer join between them: the scan.
      {"a LEFT JOIN b ON a.x = b.x WHERE a.y = b.y", "a b | a>b LEFT OUTER JOIN: a.x = b.x | SCAN: a.y = b.y"},
      // The right table is no inner join's target: a new join, the default join to it removed.
      {"a, b, c WHERE c.z = a.z", "a b c | a>b CARTESIAN JOIN | a>c INNER JOIN: a.z = c.z"},
      // A path of typed joins already leads there, or the left table is a target itself: the scan.
      {"a JOIN b ON a.x = b.x JOIN c ON b.y = c.y WHERE a.z = c.z",
       "a b c | a>b INNER JOIN: a.x = b.x | b>c INNER JOIN: b.y = c.y | SCAN: a.z = c.z"},
      {"a, b, c, d WHERE a.x = b.x AND c.x = d.x AND b.y = d.y",
       "a b c d | a>b INNER JOIN: a.x = b.x | b>c CARTESIAN JOIN | c>d INNER JOIN: c.x = d.x | SCAN: b.y = d.y"},
      // Otherwise the right table's subtree hangs below the left: c before a, b drives.
      {"a, b, c WHERE b.x = c.x AND a.y = c.y", "b c a | b>c INNER JOIN: b.x = c.x | c>a INNER JOIN: c.y = a.y"},
  };
  for (const TPlacementCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Prepared(std::string("SELECT * FROM ") + c.text), c.placed);
  }
}

TEST_F(JoinPlacement, SingleTablePartsOfJoinConditions) {
  const TPlacementCase cases[] = {
      // Inner: single-table parts become WHERE conditions, unless inside an OR.
      {"a JOIN b ON a.x = b.y AND b.z = 5", "a b | a>b INNER JOIN: a.x = b.y | WHERE: b.z = 5"},
      {"a JOIN b ON a.x = b.y AND a.z = 1 AND NOT (b.x = 2)",
       "a b | a>b INNER JOIN: a.x = b.y | WHERE: a.z = 1 AND NOT b.x = 2"},
      {"a JOIN b ON a.x = b.y AND (b.z = 5 OR b.x = 1)", "a b | a>b INNER JOIN: a.x = b.y | WHERE: b.z = 5 OR b.x = 1"},
      {"a JOIN b ON a.x = b.y OR b.z = 5", "a b | a>b INNER JOIN: a.x = b.y OR b.z = 5"},
      {"a JOIN b ON a.x = b.y AND b.x IN (1, 2)", "a b | a>b INNER JOIN: a.x = b.y | WHERE: b.x IN (1 , 2)"},
      // Parts mixing tables are tested on each record read from the target.
      {"a JOIN b ON a.x = b.y AND a.z + b.z = 1", "a b | a>b INNER JOIN: a.x = b.y | b JOIN SCAN: a.z + b.z = 1"},
      {"a JOIN b ON a.x = b.y AND b.x IN (a.y, 7)", "a b | a>b INNER JOIN: a.x = b.y | b JOIN SCAN: b.x IN (a.y , 7)"},
      // Left outer: a part the target's indexes serve stays in the join's filter, any other is a join scan.
      {"a LEFT JOIN b ON a.x = b.y AND b.y = 5", "a b | a>b LEFT OUTER JOIN: a.x = b.y AND b.y = 5"},
      {"a LEFT JOIN b ON a.x = b.y AND b.z = 5", "a b | a>b LEFT OUTER JOIN: a.x = b.y | b JOIN SCAN: b.z = 5"},
      {"a LEFT JOIN b ON a.x = b.y AND NOT (b.z = 5)",
       "a b | a>b LEFT OUTER JOIN: a.x = b.y | b JOIN SCAN: NOT b.z = 5"},
      // A part over the other table is a constant of the filter, evaluated again for each of its records.
      {"a LEFT JOIN b ON a.x = b.y AND a.z = 1", "a b | a>b LEFT OUTER JOIN: a.x = b.y AND a.z = 1"},
      {"a LEFT JOIN b ON a.x = b.y AND (b.z = 1 OR b.x = 2)",
       "a b | a>b LEFT OUTER JOIN: a.x = b.y | b JOIN SCAN: b.z = 1 OR b.x = 2"},
  };
  for (const TPlacementCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Prepared(std::string("SELECT * FROM ") + c.text), c.placed);
  }
}

TEST_F(JoinPlacement, RightOuterJoinsAreReadFromTheirTargets) {
  EXPECT_EQ(Prepared("SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.x"), "b a | b>a LEFT OUTER JOIN: b.x = a.x");
  EXPECT_EQ(Prepared("SELECT * FROM a JOIN b ON a.x = b.x RIGHT JOIN c ON b.y = c.y"),
            "c b a | c>b LEFT OUTER JOIN: c.y = b.y | b>a INNER JOIN: b.x = a.x");
}

TEST_F(JoinPlacement, FlipJoinsReRootsAChainAtItsEnd) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y");
  TNORVEXQueryManager& query = *statement->GetQueryManager();
  query.FlipJoins(jtInner, query.FindSourceTable("c"));
  query.SetJoinOrders();
  EXPECT_EQ(Describe(query), "c b a | c>b INNER JOIN: c.y = b.y | b>a INNER JOIN: b.x = a.x");
  EXPECT_EQ(query.GetDriverTable(query.FindSourceTable("a")), query.FindSourceTable("c"));
  EXPECT_TRUE(query.ValidPathExists(query.FindSourceTable("c"), query.FindSourceTable("a")));
  EXPECT_FALSE(query.ValidPathExists(query.FindSourceTable("a"), query.FindSourceTable("c")));
  statement->Free();
}

TEST_F(JoinPlacement, AJoinTreeWithACycleIsAnInternalError) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y");
  TNORVEXQueryManager& query = *statement->GetQueryManager();
  // c joined back to a: every walk up or down the tree must stop.
  TNORVEXSourceTable* a = query.FindSourceTable("a");
  TNORVEXSourceTable* c = query.FindSourceTable("c");
  c->FJoins.push_back(std::make_unique<TNORVEXJoin>(c, a, nullptr, jtInner));
  const std::string message = "NORVEX Engine Error # 11950 SQL execution error - Internal error: join optimization error";
  auto fails = [&](auto&& run) {
    try {
      run();
    } catch (const ENORVEXEngineError& e) {
      return e.what() == message;
    }
    return false;
  };
  EXPECT_TRUE(fails([&] { query.FlipJoins(jtInner, a); }));
  EXPECT_TRUE(fails([&] { query.GetDriverTable(a); }));
  EXPECT_TRUE(fails([&] { a->BumpJoinOrders(); }));
  EXPECT_TRUE(fails([&] { query.FindSourceTable("b")->FJoins[0]->DependsUpon(query.FindSourceTable("d")); }));
  EXPECT_FALSE(query.ValidPathExists(a, query.FindSourceTable("d")));
  c->FJoins.pop_back();
  statement->Free();
}

TEST(JoinAliases, EvaluateAliases) {
  struct Case {
    const char* first;
    const char* second;
    bool mixes;
    const char* result;
  };
  const Case cases[] = {
      {"", "", false, ""},          {"a", "", false, "a"},          {"", "b", false, "b"},
      {"a", "A", false, "a"},       {"a", "b", true, "a;b"},        {"a;b", "b;A", false, "a;b"},
      {"a;b", "b;c", true, ""},     {"a;b", "b", false, "a;b"},     {"c", "a;b", true, ""},
      {"a", "a;b;c", false, "a;b;c"}, {"a;d", "a;b;c", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    std::string result = "stale";
    EXPECT_EQ(TNORVEXQueryManager::EvaluateAliases(c.first, c.second, result), c.mixes);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(JoinPlacement, ContainsMultipleDataSources) {
  struct Case {
    const char* where;  // left in the scan (or WHERE) condition of SELECT * FROM a, b
    bool mixes;
    const char* aliases;  // what the tree refers to, when it does not mix tables
    bool joins;
  };
  const Case cases[] = {
      {"a.x = 1 OR a.z = 2", false, "a", false},
      {"a.x = b.y OR a.z = 1", false, "a;b", true},
      {"a.x = 1 OR b.z = 2", true, "", false},
      {"a.x + b.z = b.y", true, "", true},
      {"a.x = b.y + 1", false, "a;b", true},
      {"a.x IN (b.y, 1)", true, "", true},
      {"b.x BETWEEN 1 AND 3", false, "b", false},
      {"NOT (a.x = b.y)", false, "a;b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TNORVEXStatementManager* statement = Sql.Prepare(std::string("SELECT * FROM a, b WHERE ") + c.where);
    TNORVEXQueryManager& query = *statement->GetQueryManager();
    TNORVEXExprToken* tree =
        query.FHasScanExpressions ? query.FScanExpressionTokens.get() : query.FWhereExpressionTokens.get();
    std::string aliases = "stale";
    EXPECT_EQ(query.ContainsMultipleDataSources(aliases, tree), c.mixes);
    if (!c.mixes) {
      EXPECT_EQ(aliases, c.aliases);
    }
    EXPECT_EQ(query.ContainsJoins(tree), c.joins);
    statement->Free();
  }
}

// UPDATE and DELETE write to their master. Where a WHERE comparison or the join re-ordering re-roots a tree of
// typed joins that hangs on the master's chain by a default join, the master must stay first and drive, and the
// rows changed must be SQLite's. a (40 rows, index on x), b (12, index on y), c (6), d (10).
std::vector<test::TOracleTable> ChangeTables() {
  return {test::MakeXyzTable("a", "x", 40, 9), test::MakeXyzTable("b", "y", 12, 5), test::MakeXyzTable("c", "", 6, 4),
          test::MakeXyzTable("d", "", 10, 7)};
}

TEST(ChangeJoins, TheMasterKeepsDrivingAndTheChangedRowsMatchSQLite) {
  struct Case {
    const char* ours;
    const char* theirs;
    const char* placed;    // after preparation
    const char* executed;  // the tables in join order after the execution
    bool countsRows;       // FRowsAffected is SQLite's count (UPDATE counts every joined row)
  };
  const Case cases[] = {
      // The right table is an inner join's target below a default join: its tree is re-rooted at it.
      {"DELETE FROM a, b, c WHERE b.x = c.x AND a.y = c.y",
       "DELETE FROM a WHERE EXISTS (SELECT 1 FROM b, c WHERE b.x = c.x AND a.y = c.y)",
       "a c b | a>c INNER JOIN: a.y = c.y | c>b INNER JOIN: c.x = b.x", "a c b", true},
      {"UPDATE a SET z = -1 FROM a, b, c WHERE b.x = c.x AND a.y = c.y",
       "UPDATE a SET z = -1 WHERE EXISTS (SELECT 1 FROM b, c WHERE b.x = c.x AND a.y = c.y)",
       "a c b | a>c INNER JOIN: a.y = c.y | c>b INNER JOIN: c.x = b.x", "a c b", false},
      {"DELETE FROM a, d, b, c WHERE b.x = c.x AND a.y = c.y",
       "DELETE FROM a WHERE EXISTS (SELECT 1 FROM b, c WHERE b.x = c.x AND a.y = c.y)",
       "a d c b | a>d CARTESIAN JOIN | a>c INNER JOIN: a.y = c.y | c>b INNER JOIN: c.x = b.x", "a d c b", true},
      // The join re-ordering re-roots the b-c tree at the smaller c; a still drives.
      {"DELETE FROM a, b, c WHERE b.x = c.x AND a.z < 4",
       "DELETE FROM a WHERE z < 4 AND EXISTS (SELECT 1 FROM b, c WHERE b.x = c.x)",
       "a b c | a>b CARTESIAN JOIN | b>c INNER JOIN: b.x = c.x | WHERE: a.z < 4", "a c b", true},
      // A re-rooting at b that would read d through a filter no index serves is undone.
      {"DELETE FROM a, d, b WHERE d.x = b.y", "DELETE FROM a WHERE EXISTS (SELECT 1 FROM d, b WHERE d.x = b.y)",
       "a d b | a>d CARTESIAN JOIN | d>b INNER JOIN: d.x = b.y", "a d b", true},
      // A right outer join away from the master is read from its target below the master.
      {"DELETE FROM a, b RIGHT JOIN c ON b.x = c.x WHERE a.z > 6", "DELETE FROM a WHERE z > 6",
       "a c b | a>c CARTESIAN JOIN | c>b LEFT OUTER JOIN: c.x = b.x | WHERE: a.z > 6", "a c b", true},
      // After each deletion the rows go on from the record under the master: two joins that must both match
      // again, an outer join, and deletions up to the table's last record.
      {"DELETE FROM a, b, d WHERE a.x = b.x AND a.y = d.x AND b.z < 8",
       "DELETE FROM a WHERE EXISTS (SELECT 1 FROM b WHERE a.x = b.x AND b.z < 8) AND "
       "EXISTS (SELECT 1 FROM d WHERE a.y = d.x)",
       "a b d | a>b INNER JOIN: a.x = b.x | a>d INNER JOIN: a.y = d.x | WHERE: b.z < 8", "a b d", true},
      {"DELETE FROM a LEFT JOIN b ON a.x = b.x WHERE b.x IS NULL",
       "DELETE FROM a WHERE NOT EXISTS (SELECT 1 FROM b WHERE a.x = b.x)",
       "a b | a>b LEFT OUTER JOIN: a.x = b.x | WHERE: b.x IS NULL ", "a b", true},
      {"DELETE FROM a, c WHERE a.y = c.y", "DELETE FROM a WHERE EXISTS (SELECT 1 FROM c WHERE a.y = c.y)",
       "a c | a>c INNER JOIN: a.y = c.y", "a c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    test::TSqlEnvironment sql;
    test::TOracleDatabase lite(sql, ChangeTables());
    TNORVEXStatementManager* statement = sql.Prepare(c.ours);
    TNORVEXQueryManager& query = *statement->GetQueryManager();
    EXPECT_EQ(Describe(query), c.placed);
    sql.Execute(*statement);
    EXPECT_EQ(JoinOrder(query), c.executed);
    const int32_t rows = statement->FRowsAffected;
    statement->Free();
    lite.Exec(c.theirs);
    if (c.countsRows) {
      EXPECT_EQ(rows, std::get<int64_t>(lite.Rows("SELECT changes()")[0][0]));
    }
    statement = sql.Prepare("SELECT * FROM a");
    test::ExpectSameRows(test::ReadRows(*sql.Execute(*statement)), lite.Rows("SELECT * FROM a"), {});
    statement->Free();
  }
}

// The driver a joined SELECT ends with: the inner-join target with the fewest records under the first-pass
// WHERE filters, when it has fewer than the master and its parent is no outer join's target.
TEST(JoinCandidates, TheSmallestInnerTargetDrives) {
  struct Case {
    const char* ours;
    const char* theirs;
    const char* executed;  // the tables in join order after the execution
  };
  const Case cases[] = {
      {"SELECT a.x, b.y, c.z FROM a, b, c WHERE a.x = b.x AND a.y = c.x",
       "SELECT a.x, b.y, c.z FROM a, b, c WHERE a.x = b.x AND a.y = c.x", "c a b"},
      // The master's own filter leaves it with fewer records than c.
      {"SELECT a.x, c.z FROM a, c WHERE a.y = c.y AND a.x = 1", "SELECT a.x, c.z FROM a, c WHERE a.y = c.y AND a.x = 1",
       "a c"},
      // c is smaller, but b above it is a left outer join's target.
      {"SELECT a.x, b.y, c.z FROM a LEFT JOIN b ON a.x = b.x JOIN c ON b.y = c.y",
       "SELECT a.x, b.y, c.z FROM a LEFT JOIN (b JOIN c ON b.y = c.y) ON a.x = b.x", "a b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    test::TSqlEnvironment sql;
    test::TOracleDatabase lite(sql, ChangeTables());
    TNORVEXStatementManager* statement = sql.Prepare(c.ours);
    test::ExpectSameRows(test::ReadRows(*sql.Execute(*statement)), lite.Rows(c.theirs), {});
    EXPECT_EQ(JoinOrder(*statement->GetQueryManager()), c.executed);
    statement->Free();
  }
}

}  // namespace
}  // namespace norvex
