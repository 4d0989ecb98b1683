// The join and WHERE optimiser seen from outside: where each condition goes, how joins are ordered, and the
// plan lines that report it, over small tables a, b and c with integer columns x, y and z.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/sql/join_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TRow;

using test::MakeXyzTable;

class JoinPlans : public ::testing::Test {
 protected:
  void Build(const std::vector<test::TOracleTable>& tables) { Lite = std::make_unique<test::TOracleDatabase>(Sql, tables); }

  std::vector<std::string> PlanOf(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::string plan;
    Sql.Execute(*statement, &plan);
    std::vector<std::string> entries = statement->PlanEntries();
    statement->Free();
    return entries;
  }

  std::vector<TRow> RowsOf(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows = test::ReadVisibleRows(*Sql.Execute(*statement));
    statement->Free();
    return rows;
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

// The plan entries from the section titled so up to the footer, each as Plan wraps it.
std::vector<std::string> Section(const std::vector<std::string>& entries, const std::string& title) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& entry : entries) {
    if (entry == title) inside = true;
    if (inside && entry == std::string(80, '=')) break;
    if (inside) section.push_back(entry);
  }
  return section;
}

std::vector<std::string> Wrapped(const std::vector<std::string>& texts) {
  std::vector<std::string> entries;
  for (const std::string& text : texts) entries.push_back(WrapPlanText(text));
  return entries;
}

bool Contains(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

const char* const kReorderLines[] = {
    "Optimizer will attempt to re-order the joins to a more optimal order",
    "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the joins in "
    "their declared order"};
const char* const kAlreadyOptimal = "The joins are already in optimal order and cannot be optimized any further";
const std::vector<std::string> kJoinExecutionWithoutCosts = {
    "Join Execution", "--------------", "", "Costs ARE NOT being taken into account when executing this join",
    "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider costs when "
    "optimizing this join",
    ""};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> JoinOrdering(const std::string& description) {
  return {"Join Ordering", "-------------", "", description, "", kReorderLines[0], kReorderLines[1], ""};
}

std::vector<std::string> ScanExecution(const std::string& condition) {
  return {"Scan Expression Execution", "-------------------------", "", "The expression:", "", condition, "",
          "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is generated",
          ""};
}

// A big a (50 rows, index on x), a small b (5 rows, index on y) and c (8 rows, no index).
class JoinPlansAbc : public JoinPlans {
 protected:
  void SetUp() override {
    Build({MakeXyzTable("a", "x", 50, 25), MakeXyzTable("b", "y", 5, 5), MakeXyzTable("c", "", 8, 4)});
  }
};

TEST_F(JoinPlansAbc, JoinsDescriptions) {
  struct Case {
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"SELECT * FROM a, b",
       "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with a CARTESIAN JOIN"},
      {"SELECT * FROM a, b WHERE a.x = b.y",
       "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with the INNER JOIN "
       "expression:\r\n\r\na.x = b.y"},
      {"SELECT * FROM a, b WHERE b.y = a.x",
       "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with the INNER JOIN "
       "expression:\r\n\r\na.x = b.y"},
      {"SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.x",
       "The driver table is the b table (b)\r\n\r\nThe b table (b) is joined to the a table (a) with the LEFT OUTER "
       "JOIN expression:\r\n\r\nb.x = a.x"},
      {"SELECT * FROM a, b, c WHERE c.z = a.z",
       "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with a CARTESIAN JOIN"
       "\r\n\r\nThe a table (a) is joined to the c table (c) with the INNER JOIN expression:\r\n\r\na.z = c.z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> plan = PlanOf(c.text);
    const std::vector<std::string> ordering = Section(plan, "Join Ordering");
    ASSERT_GE(ordering.size(), 4u);
    EXPECT_EQ(ordering[3], WrapPlanText(c.description));
    // The comparison left the WHERE condition: no WHERE section.
    EXPECT_FALSE(Contains(plan, "WHERE Clause Execution"));
  }
}

TEST_F(JoinPlansAbc, ConditionsTestedOnEveryCandidateRow) {
  const std::string cartesian =
      "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with a CARTESIAN JOIN";
  struct Case {
    const char* text;
    const char* scan;
  };
  const Case cases[] = {
      {"SELECT * FROM a, b WHERE a.x = b.y NOWHEREJOINS", "a.x = b.y"},
      {"SELECT * FROM a, b WHERE a.x = b.y + 1", "a.x = b.y + 1"},
      {"SELECT * FROM a, b WHERE b.y + 1 = a.x", "a.x = b.y + 1"},
      {"SELECT * FROM a, b WHERE a.x = b.y OR a.z = 1", "a.x = b.y OR a.z = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Section(PlanOf(c.text), "Join Ordering"),
              Wrapped(Concat({JoinOrdering(cartesian), {kAlreadyOptimal, ""}, ScanExecution(c.scan),
                              kJoinExecutionWithoutCosts})));
  }
}

TEST_F(JoinPlansAbc, AJoinMovesToTheSmallerTable) {
  const std::string declared =
      "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with the INNER JOIN "
      "expression:\r\n\r\na.x = b.y";
  const std::string reordered =
      "The driver table is the b table (b)\r\n\r\nThe b table (b) is joined to the a table (a) with the INNER JOIN "
      "expression:\r\n\r\nb.y = a.x";
  const std::vector<std::string> joinFilter = {"The expression:", "", "b.y = a.x", "", "is OPTIMIZED", ""};
  EXPECT_EQ(Section(PlanOf("SELECT * FROM a INNER JOIN b ON a.x = b.y"), "Join Ordering"),
            Wrapped(Concat({JoinOrdering(declared), {"Optimized Join Ordering", "-----------------------", "", reordered, ""},
                            kJoinExecutionWithoutCosts, joinFilter})));
  // The new order stays for the next execution, which finds nothing smaller to drive.
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT * FROM a INNER JOIN b ON a.x = b.y");
  for (int run = 0; run < 2; ++run) {
    std::string plan;
    Sql.Execute(*statement, &plan);
  }
  EXPECT_EQ(Section(statement->PlanEntries(), "Join Ordering"),
            Wrapped(Concat({JoinOrdering(reordered), {kAlreadyOptimal, ""}, kJoinExecutionWithoutCosts, joinFilter})));
  statement->Free();
  // NOJOINOPTIMIZE keeps the declared order.
  EXPECT_EQ(Section(PlanOf("SELECT * FROM a INNER JOIN b ON a.x = b.y NOJOINOPTIMIZE"), "Join Ordering"),
            Wrapped(Concat({{"Join Ordering", "-------------", "", declared, ""},
                            {"The joins have not been attempted to be optimized due to the inclusion of the "
                             "NOJOINOPTIMIZE clause",
                             ""},
                            kJoinExecutionWithoutCosts,
                            {"The expression:", "", "a.x = b.y", "", "is OPTIMIZED", ""}})));
  // An order by an index of a with TOP keeps a driving, without a Join Ordering section.
  const std::vector<std::string> top = PlanOf("SELECT a.x, b.y FROM a INNER JOIN b ON a.x = b.y ORDER BY a.x TOP 3");
  EXPECT_FALSE(Contains(top, "Join Ordering"));
  EXPECT_TRUE(Contains(top, "Result set will be ordered by the secondary index ByX for the table a"));
  // Without TOP the order is a temporary index, and the join is re-rooted.
  EXPECT_TRUE(Contains(PlanOf("SELECT a.x, b.y FROM a INNER JOIN b ON a.x = b.y ORDER BY a.x"),
                       "Optimized Join Ordering"));
}

TEST_F(JoinPlans, ARe_RootingThatLosesAnIndexIsUndone) {
  // a has no index: b driving would read a through a filter no index serves.
  Build({MakeXyzTable("a", "", 50, 25), MakeXyzTable("b", "y", 5, 5)});
  const std::string declared =
      "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with the INNER JOIN "
      "expression:\r\n\r\na.x = b.y";
  EXPECT_EQ(Section(PlanOf("SELECT * FROM a, b WHERE a.x = b.y"), "Join Ordering"),
            Wrapped(Concat({JoinOrdering(declared), {kAlreadyOptimal, ""}, kJoinExecutionWithoutCosts,
                            {"The expression:", "", "a.x = b.y", "", "is OPTIMIZED", ""}})));
}

TEST_F(JoinPlansAbc, JoinFilterCostsWithJoinOptimizeCosts) {
  const std::vector<std::string> section =
      Section(PlanOf("SELECT * FROM a INNER JOIN b ON a.x = b.y NOJOINOPTIMIZE JOINOPTIMIZECOSTS"), "Join Execution");
  ASSERT_EQ(section.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(section.begin(), section.begin() + 6),
            Wrapped({"Join Execution", "--------------", "", "Costs ARE being taken into account when executing this join",
                     "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
                     "stop considering costs when optimizing this join",
                     ""}));
  EXPECT_EQ(std::vector<std::string>(section.begin() + 6, section.begin() + 10),
            (std::vector<std::string>{"The expression:", "", "a.x = b.y", ""}));
  // b's index on y: one key per matching row.
  EXPECT_TRUE(section[10].rfind("is OPTIMIZED and is estimated to cost ", 0) == 0) << section[10];
  EXPECT_TRUE(section[10].find(" bytes per candidate row") != std::string::npos) << section[10];
}

TEST_F(JoinPlans, SingleTablePartsOfAnOnCondition) {
  // b is indexed on y only; bz also on z.
  Build({MakeXyzTable("a", "x", 20, 10), MakeXyzTable("b", "y", 10, 10), MakeXyzTable("bz", "yz", 10, 10)});
  // Inner: b.z = 5 is a WHERE filter on b (no index serves it: built in the second pass, the only one so kept).
  std::vector<std::string> plan = PlanOf("SELECT * FROM a JOIN b ON a.x = b.y AND b.z = 5 NOJOINOPTIMIZE");
  std::vector<std::string> where = Section(plan, "WHERE Clause Execution");
  ASSERT_GE(where.size(), 5u);
  EXPECT_TRUE(Contains(plan, "b.z = 5"));
  EXPECT_TRUE(Contains(plan, WrapPlanText("is UN-OPTIMIZED, covers 10 rows or index keys, costs 400 bytes, and will be "
                                          "applied to the b table (b) before any joins")));
  EXPECT_EQ(Section(plan, "Join Ordering")[3],
            WrapPlanText("The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with "
                         "the INNER JOIN expression:\r\n\r\na.x = b.y"));
  // Left outer with an index on z: the part stays in the join filter.
  plan = PlanOf("SELECT * FROM a LEFT JOIN bz ON a.x = bz.y AND bz.z = 5");
  EXPECT_FALSE(Contains(plan, "WHERE Clause Execution"));
  EXPECT_EQ(Section(plan, "Join Execution"),
            Wrapped(Concat({kJoinExecutionWithoutCosts,
                            {"The expression:", "", "a.x = bz.y AND bz.z = 5", "", "is OPTIMIZED", ""}})));
  // Left outer without one: the part is tested on each record read from b, the join scan.
  plan = PlanOf("SELECT * FROM a LEFT JOIN b ON a.x = b.y AND b.z = 5");
  EXPECT_EQ(Section(plan, "Join Ordering")[3],
            WrapPlanText("The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with "
                         "the LEFT OUTER JOIN expression:\r\n\r\na.x = b.y AND b.z = 5"));
  EXPECT_EQ(Section(plan, "Join Execution"),
            Wrapped(Concat({kJoinExecutionWithoutCosts, {"The expression:", "", "a.x = b.y", "", "is OPTIMIZED", ""},
                            {"The expression:", "", "b.z = 5", "", "is UN-OPTIMIZED", ""}})));
}

TEST_F(JoinPlans, WhereFiltersOfAJoinedStatement) {
  Build({MakeXyzTable("a", "x", 20, 10), MakeXyzTable("b", "y", 10, 10)});
  // An indexed condition on the driver is a first-pass filter; one on an outer target is tested per row.
  std::vector<std::string> plan = PlanOf("SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE a.x = 3 AND b.y = 3");
  EXPECT_TRUE(Contains(plan, WrapPlanText("will be applied to each candidate row in the result set as the result set "
                                          "is generated due to the b table (b) being the target of an OUTER join")));
  EXPECT_TRUE(Contains(plan, WrapPlanText("is OPTIMIZED, covers 2 rows or index keys, costs 25 bytes, and will be "
                                          "applied to the a table (a) before any joins")));
  // A condition no index serves, dearer than the indexed filter already built, is tested per row.
  plan = PlanOf("SELECT * FROM a, b WHERE a.x = 3 AND b.z < 5 AND a.y = b.y NOJOINOPTIMIZE");
  EXPECT_EQ(Section(plan, "WHERE Clause Execution"),
            Wrapped({"WHERE Clause Execution", "----------------------", "",
                     "Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause",
                     "Use the NOWHEREJOINS clause at the end of the SQL statement to force the optimizer to leave the "
                     "joins in the WHERE clause so that they are evaluated after the JOIN clause expressions",
                     "", "The expression:", "", "a.x = 3", "",
                     "is OPTIMIZED, covers 2 rows or index keys, costs 25 bytes, and will be applied to the a table (a) "
                     "before any joins",
                     "", "Join Ordering", "-------------", "",
                     "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with the "
                     "INNER JOIN expression:\r\n\r\na.y = b.y",
                     "",
                     "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
                     "clause",
                     "", "The expression:", "", "b.z < 5", "",
                     "is UN-OPTIMIZED and will be applied to each candidate row in the b table (b) as the result set "
                     "is generated",
                     "", "Join Execution", "--------------", "",
                     "Costs ARE NOT being taken into account when executing this join",
                     "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
                     "consider costs when optimizing this join",
                     "", "The expression:", "", "a.y = b.y", "", "is OPTIMIZED", ""}));
}

// A WHERE condition on a table that a left outer join reads can be no filter on it: the join would then find
// no row where the table has one and pad the driver's row with blanks. It is tested on each candidate row,
// once the join has made it: from the first pass when an index serves it, from the second otherwise, and also
// for a table joined inner to an outer target.
TEST_F(JoinPlans, ConditionsOnAnOuterTargetAreTestedPerRow) {
  Build({MakeXyzTable("a", "x", 20, 10), MakeXyzTable("b", "y", 10, 10), MakeXyzTable("c", "", 8, 4)});
  const std::vector<std::string> whereHead = {
      "WHERE Clause Execution", "----------------------", "",
      "Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause",
      "Use the NOWHEREJOINS clause at the end of the SQL statement to force the optimizer to leave the joins in the "
      "WHERE clause so that they are evaluated after the JOIN clause expressions",
      ""};
  auto outerTarget = [](const std::string& condition, const std::string& table) {
    return std::vector<std::string>{"The expression:", "", condition, "",
                                    "will be applied to each candidate row in the result set as the result set is "
                                    "generated due to the " + table + " table (" + table +
                                        ") being the target of an OUTER join",
                                    ""};
  };
  const std::string ab =
      "The driver table is the a table (a)\r\n\r\nThe a table (a) is joined to the b table (b) with the LEFT OUTER "
      "JOIN expression:\r\n\r\na.x = b.y";
  const std::vector<std::string> abFilter = {"The expression:", "", "a.x = b.y", "", "is OPTIMIZED", ""};
  struct Case {
    const char* text;
    std::vector<std::string> plan;  // from the WHERE section up to the footer
  };
  const Case cases[] = {
      // An index on b.y: the first pass takes it.
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE b.y = 3",
       Concat({whereHead, outerTarget("b.y = 3", "b"), JoinOrdering(ab), {kAlreadyOptimal, ""},
               kJoinExecutionWithoutCosts, abFilter})},
      // None on b.z: the second pass, after the join ordering.
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE b.z = 3",
       Concat({whereHead, JoinOrdering(ab), {kAlreadyOptimal, ""}, outerTarget("b.z = 3", "b"),
               kJoinExecutionWithoutCosts, abFilter})},
      // One table's AND goes whole: an index serves part of it.
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE b.y = 3 AND b.z < 5 AND a.z > 1",
       Concat({whereHead, outerTarget("b.y = 3 AND b.z < 5", "b"), JoinOrdering(ab), {kAlreadyOptimal, ""},
               {"The expression:", "", "a.z > 1", "",
                "is UN-OPTIMIZED, covers 20 rows or index keys, costs 800 bytes, and will be applied to the a table (a) "
                "before any joins",
                ""},
               kJoinExecutionWithoutCosts, abFilter})},
      // Parts apart: each in its own pass, the driver's filtered as usual.
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE a.z > 1 AND b.y = 3 AND b.z < 5",
       Concat({whereHead, outerTarget("b.y = 3", "b"), JoinOrdering(ab), {kAlreadyOptimal, ""},
               {"The expression:", "", "a.z > 1", "",
                "is UN-OPTIMIZED, covers 20 rows or index keys, costs 800 bytes, and will be applied to the a table (a) "
                "before any joins",
                ""},
               outerTarget("b.z < 5", "b"), kJoinExecutionWithoutCosts, abFilter})},
      // A right outer join is read from its target: the table written first becomes the outer target.
      {"SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.y WHERE a.z = 1",
       Concat({whereHead,
               JoinOrdering("The driver table is the b table (b)\r\n\r\nThe b table (b) is joined to the a table (a) "
                            "with the LEFT OUTER JOIN expression:\r\n\r\nb.y = a.x"),
               {kAlreadyOptimal, ""}, outerTarget("a.z = 1", "a"), kJoinExecutionWithoutCosts,
               {"The expression:", "", "b.y = a.x", "", "is OPTIMIZED", ""}})},
      // c hangs below b by an inner join: still read for an outer target.
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y INNER JOIN c ON b.z = c.z WHERE c.x = 1",
       Concat({whereHead,
               JoinOrdering(ab + "\r\n\r\nThe b table (b) is joined to the c table (c) with the INNER JOIN "
                                 "expression:\r\n\r\nb.z = c.z"),
               {kAlreadyOptimal, ""}, outerTarget("c.x = 1", "c"), kJoinExecutionWithoutCosts, abFilter,
               {"The expression:", "", "b.z = c.z", "", "is UN-OPTIMIZED", ""}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> plan = Section(PlanOf(c.text), "WHERE Clause Execution");
    const std::vector<std::string> expected = Wrapped(c.plan);
    EXPECT_EQ(plan, expected);
    // The rows are those of a WHERE applied to the joined rows.
    test::ExpectSameRows(RowsOf(c.text), Lite->Rows(c.text), {});
  }
}

TEST_F(JoinPlansAbc, JoinErrors) {
  struct Case {
    const char* text;
    const char* message;
    int column;
  };
  const Case cases[] = {
      {"SELECT * FROM a JOIN b ON b.x = 1", "JOIN clause expression for table b is invalid", 33},
      {"SELECT * FROM a JOIN b ON a.x = c.x JOIN c ON b.y = c.y",
       "Table correlation name a in JOIN clause expression is invalid", 33},
      {"SELECT * FROM a, b LEFT OUTER JOIN c ON b.x = c.x WHERE a.y = c.y",
       "Table correlation name c is the target of multiple join conditions in the WHERE or JOIN clause", 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sql.Failure(c.text), std::make_pair(NORVEX_SQLPARSE, "NORVEX Engine Error # 11949 SQL parsing error - " +
                                                                        std::string(c.message) +
                                                                        " in SELECT SQL statement at line 1, column " +
                                                                        std::to_string(c.column)));
  }
}

}  // namespace
}  // namespace norvex
