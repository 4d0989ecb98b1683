// Joined rows worked out by hand where this engine's rules differ from SQL's (NULL compares equal to NULL, a
// NULL text orders as empty, a join filter converts the other table's value to its column's type), the
// programs' own join, and the reading of combined rows from both ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/sql/sql_oracle_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TRow;
using test::TValue;

const TValue kNull = std::monostate{};

test::TOracleTable Table(const std::string& name, std::vector<TNORVEXFieldDefinition> fields,
                         std::vector<TRow> rows, int indexedField = 0) {
  test::TOracleTable table;
  table.Name = name;
  table.Structure.Fields = std::move(fields);
  if (indexedField > 0) {
    table.Structure.IndexCount = 1;
    table.Structure.Indexes[1].IndexName = "ByKey";
    table.Structure.Indexes[1].KeyFields[0] = static_cast<int16_t>(indexedField);
  }
  table.Rows = std::move(rows);
  return table;
}

class JoinReading : public ::testing::Test {
 protected:
  void Build(const std::vector<test::TOracleTable>& tables) { Lite = std::make_unique<test::TOracleDatabase>(Sql, tables); }

  std::vector<TRow> Rows(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows = test::ReadRows(*Sql.Execute(*statement));
    statement->Free();
    return rows;
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

TEST_F(JoinReading, ConditionsOnUnmatchedRowsOfAnOuterTarget) {
  Build({Table("d", {test::MakeField(1, "k", NORVEX_INTEGER)}, {{int64_t{1}}, {int64_t{2}}, {int64_t{3}}}),
         Table("s", {test::MakeField(1, "k", NORVEX_INTEGER), test::MakeField(2, "v", NORVEX_STRING, 8)},
               {{int64_t{1}, std::string("a")}, {int64_t{1}, std::string("c")}, {int64_t{2}, std::string("x")}})});
  // Unmatched d = 3 reads s.v as NULL: <> with one NULL is true, = false (so NOT true), and a NULL text
  // orders as the empty text.
  struct Case {
    const char* condition;
    std::vector<TRow> rows;
  };
  const Case cases[] = {
      {"s.v <> 'x'", {{int64_t{1}, std::string("a")}, {int64_t{1}, std::string("c")}, {int64_t{3}, kNull}}},
      {"NOT (s.v = 'x')", {{int64_t{1}, std::string("a")}, {int64_t{1}, std::string("c")}, {int64_t{3}, kNull}}},
      {"s.v < 'b'", {{int64_t{1}, std::string("a")}, {int64_t{3}, kNull}}},
      {"s.v >= 'c'", {{int64_t{1}, std::string("c")}, {int64_t{2}, std::string("x")}}},
      {"s.v IS NULL", {{int64_t{3}, kNull}}},
  };
  for (const Case& c : cases) {
    for (const char* tail : {"", " NOJOINOPTIMIZE", " NOWHEREJOINS"}) {
      const std::string text = std::string("SELECT d.k, s.v FROM d LEFT JOIN s ON d.k = s.k WHERE ") + c.condition + tail;
      SCOPED_TRACE(text);
      test::ExpectSameRows(Rows(text), c.rows, {});
    }
  }
}

TEST_F(JoinReading, NullKeysJoinEachOther) {
  Build({Table("a", {test::MakeField(1, "k", NORVEX_INTEGER)}, {{int64_t{1}}, {kNull}}),
         Table("b", {test::MakeField(1, "k", NORVEX_INTEGER)}, {{kNull}, {int64_t{1}}, {int64_t{2}}}, 1),
         Table("c", {test::MakeField(1, "k", NORVEX_INTEGER)}, {{kNull}, {int64_t{2}}})});
  const std::vector<TRow> both = {{int64_t{1}, int64_t{1}}, {kNull, kNull}};
  // Through b's index (a join filter), through a filter no index serves, and tested per row.
  for (const char* text : {"SELECT a.k, b.k FROM a, b WHERE a.k = b.k NOJOINOPTIMIZE",
                           "SELECT a.k, b.k FROM a JOIN b ON a.k = b.k", "SELECT a.k, b.k FROM a, b WHERE a.k = b.k NOWHEREJOINS",
                           "SELECT b.k, a.k FROM b, a WHERE b.k = a.k NOJOINOPTIMIZE"}) {
    SCOPED_TRACE(text);
    test::ExpectSameRows(Rows(text), both, {});
  }
  test::ExpectSameRows(Rows("SELECT a.k, c.k FROM a LEFT JOIN c ON a.k = c.k"), {{int64_t{1}, kNull}, {kNull, kNull}},
                       {});
}

TEST_F(JoinReading, AJoinFilterTakesTheValueInItsColumnsType) {
  Build({Table("f", {test::MakeField(1, "v", NORVEX_FLOAT)}, {{1.5}, {2.0}}),
         Table("i", {test::MakeField(1, "k", NORVEX_INTEGER)}, {{int64_t{1}}, {int64_t{2}}}, 1)});
  // i is the target: its filter compares k with f.v made an integer, so 1.5 meets 1.
  test::ExpectSameRows(Rows("SELECT f.v, i.k FROM f, i WHERE f.v = i.k NOJOINOPTIMIZE"),
                       {{1.5, int64_t{1}}, {2.0, int64_t{2}}}, {});
  // Tested per row, or with f as the target (f.v against the integer made a float), the values compare exactly.
  test::ExpectSameRows(Rows("SELECT f.v, i.k FROM f, i WHERE f.v = i.k NOWHEREJOINS"), {{2.0, int64_t{2}}}, {});
  test::ExpectSameRows(Rows("SELECT f.v, i.k FROM i, f WHERE i.k = f.v NOJOINOPTIMIZE"), {{2.0, int64_t{2}}}, {});
}

TEST_F(JoinReading, TheProgramsStaffAndGroupsJoin) {
  const std::string administrator = "Administrator";
  Build({Table("Staff",
               {test::MakeField(1, "Code", NORVEX_STRING, 10), test::MakeField(2, "Security Group", NORVEX_INTEGER),
                test::MakeField(3, "Password", NORVEX_STRING, 20)},
               {{std::string("ann"), int64_t{1}, std::string("p1")},
                {std::string("bob"), int64_t{1}, kNull},
                {std::string("cy"), int64_t{2}, std::string("p3")},
                {std::string("di"), int64_t{3}, std::string("p4")},
                {std::string("ed"), int64_t{1}, std::string("p5")}}),
         Table("Groups", {test::MakeField(1, "Number", NORVEX_INTEGER), test::MakeField(2, "Description", NORVEX_STRING, 30)},
               {{int64_t{1}, administrator}, {int64_t{2}, std::string("Clerk")}, {int64_t{3}, administrator + "s"}})});
  const std::string text =
      "SELECT T1.\"Code\" FROM \"Staff\" T1, \"Groups\" T2 WHERE T1.\"Security Group\" = T2.\"Number\" AND "
      "(T1.\"Password\" IS NOT NULL) AND (T2.\"Description\" = 'Administrator')";
  TNORVEXStatementManager* statement = Sql.Prepare(text);
  TNORVEXQueryManager& query = *statement->GetQueryManager();
  // One inner join; the two single-table conditions stay in the WHERE for their tables.
  ASSERT_EQ(query.FSourceTables.size(), 2u);
  ASSERT_EQ(query.FSourceTables[0]->FJoins.size(), 1u);
  EXPECT_EQ(query.FSourceTables[0]->FJoins[0]->FJoinType, jtInner);
  EXPECT_FALSE(query.FHasScanExpressions);
  std::string plan;
  const std::vector<TRow> ours = test::ReadRows(*Sql.Execute(*statement, &plan));
  EXPECT_EQ(query.FSourceTables[0]->FCursor->FilterCount() + query.FSourceTables[1]->FCursor->FilterCount(), 3);
  statement->Free();
  test::ExpectSameRows(ours, Lite->Rows(text), {});
  EXPECT_EQ(ours.size(), 2u);
}

class JoinReadingAbc : public JoinReading {
 protected:
  void SetUp() override {
    std::vector<TRow> a, b, c;
    for (int64_t i = 0; i < 4; ++i) a.push_back({i});
    for (int64_t i = 0; i < 6; ++i) b.push_back({i % 3, i});
    for (int64_t i = 0; i < 5; ++i) c.push_back({i % 2, i});
    Build({Table("a", {test::MakeField(1, "k", NORVEX_INTEGER)}, a),
           Table("b", {test::MakeField(1, "k", NORVEX_INTEGER), test::MakeField(2, "v", NORVEX_INTEGER)}, b, 1),
           Table("c", {test::MakeField(1, "k", NORVEX_INTEGER), test::MakeField(2, "w", NORVEX_INTEGER)}, c)});
  }

  // The current combined row of the statement's source tables, in FROM order of a, b, c.
  static TRow Current(TNORVEXQueryManager& query) {
    TRow row;
    for (const char* alias : {"a", "b", "c"}) {
      TNORVEXSourceTable& table = *query.FindSourceTable(alias);
      for (int32_t field = 1; field <= table.FCursor->FieldCount(); ++field)
        row.push_back(test::ReadValue(*table.FCursor, field, table.FCurRecordBuffer.data()));
    }
    return row;
  }
};

TEST_F(JoinReadingAbc, OneJoinFilterPerExecutionResetForEachOuterRow) {
  TNORVEXStatementManager* statement =
      Sql.Prepare("SELECT a.k, b.v, c.w FROM a, b, c WHERE a.k = b.k AND a.k = c.k NOJOINOPTIMIZE");
  TNORVEXQueryManager& query = *statement->GetQueryManager();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::string plan;
    const std::vector<TRow> rows = test::ReadRows(*Sql.Execute(*statement, &plan));
    // Per a row: its b rows, and for each its c rows, c varying fastest.
    const std::vector<TRow> expected = {{int64_t{0}, int64_t{0}, int64_t{0}}, {int64_t{0}, int64_t{0}, int64_t{2}},
                                        {int64_t{0}, int64_t{0}, int64_t{4}}, {int64_t{0}, int64_t{3}, int64_t{0}},
                                        {int64_t{0}, int64_t{3}, int64_t{2}}, {int64_t{0}, int64_t{3}, int64_t{4}},
                                        {int64_t{1}, int64_t{1}, int64_t{1}}, {int64_t{1}, int64_t{1}, int64_t{3}},
                                        {int64_t{1}, int64_t{4}, int64_t{1}}, {int64_t{1}, int64_t{4}, int64_t{3}}};
    test::ExpectSameRows(rows, expected, {0, 1});
    // Each target holds its one join filter, built once in this execution (its plan lines once) though a has
    // four rows.
    for (const char* alias : {"b", "c"}) {
      TNORVEXSourceTable& target = *query.FindSourceTable(alias);
      EXPECT_EQ(target.FCursor->FilterCount(), 1) << alias;
    }
    size_t joinFilterLines = 0;
    for (const std::string& entry : statement->PlanEntries()) joinFilterLines += entry == "a.k = b.k" || entry == "a.k = c.k";
    EXPECT_EQ(joinFilterLines, 2u);  // each join filter's lines once
  }
  statement->Free();
}

TEST_F(JoinReadingAbc, CombinedRowsReadFromBothEnds) {
  const char* const texts[] = {
      "SELECT * FROM a, b, c WHERE a.k = b.k AND a.k = c.k NOJOINOPTIMIZE",
      "SELECT * FROM a LEFT JOIN b ON a.k = b.k LEFT JOIN c ON b.v = c.w",
      "SELECT * FROM a JOIN b ON a.k = b.k JOIN c ON a.k = c.k AND b.v > c.w",
      "SELECT * FROM a, b, c WHERE a.k < 2",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    TNORVEXQueryManager& query = *statement->GetQueryManager();
    const std::vector<TRow> result = test::ReadRows(*Sql.Execute(*statement));
    std::vector<TRow> forward;
    for (bool found = query.FirstRecordRead(); found; found = query.NextRecordRead()) {
      if (query.FHasScanExpressions && !query.EvaluateScanExpression()) continue;
      forward.push_back(Current(query));
    }
    std::vector<TRow> backward;
    for (bool found = query.LastRecordRead(); found; found = query.PriorRecordRead()) {
      if (query.FHasScanExpressions && !query.EvaluateScanExpression()) continue;
      backward.push_back(Current(query));
    }
    EXPECT_EQ(forward.size(), result.size());
    ASSERT_EQ(backward.size(), forward.size());
    for (size_t i = 0; i < forward.size(); ++i)
      EXPECT_TRUE(test::SameRow(forward[i], backward[backward.size() - 1 - i])) << i << ": " << test::RowText(forward[i]);
    statement->Free();
  }
}

}  // namespace
}  // namespace norvex
