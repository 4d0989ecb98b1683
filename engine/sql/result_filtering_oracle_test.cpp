// Results that lose rows after they were generated: HAVING drops groups, INTERSECT drops rows without a
// partner, EXCEPT drops the rows it meets. Every row is visited once whichever rows go, the physically last
// one included. Checked against SQLite running the same statements over the same rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_oracle_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TRow;

test::TOracleTable IdTable(const std::string& name, std::vector<int64_t> ids) {
  test::TOracleTable table;
  table.Name = name;
  table.Structure.Fields = {test::MakeField(1, "id", NORVEX_INTEGER)};
  for (int64_t id : ids) table.Rows.push_back({id});
  return table;
}

// a = {1, 2}, b = {1}, c = {1, 2, 3}, d = {3}, e = {2, 3, 2}; t holds groups k whose rows come in the order
// written, so that the group met last is the physically last row of the grouped result.
std::vector<test::TOracleTable> FilteringTables() {
  std::vector<test::TOracleTable> tables = {IdTable("a", {1, 2}), IdTable("b", {1}), IdTable("c", {1, 2, 3}),
                                            IdTable("d", {3}), IdTable("e", {2, 3, 2})};
  test::TOracleTable t;
  t.Name = "t";
  t.Structure.Fields = {test::MakeField(1, "k", NORVEX_INTEGER), test::MakeField(2, "v", NORVEX_FLOAT)};
  t.Rows = {{int64_t{2}, 10.0}, {int64_t{2}, 20.0}, {int64_t{1}, 100.0}, {int64_t{3}, 7.0},
            {int64_t{3}, 9.0},  {int64_t{4}, 1.0}};
  tables.push_back(t);
  return tables;
}

class ResultFilteringOracle : public ::testing::Test {
 protected:
  void SetUp() override { Lite = std::make_unique<test::TOracleDatabase>(Sql, FilteringTables()); }

  std::vector<TRow> Ours(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows;
    try {
      TNORVEXCursor* cursor = Sql.Execute(*statement);
      EXPECT_NE(cursor, nullptr);
      if (cursor != nullptr) rows = test::ReadVisibleRows(*cursor);
      EXPECT_EQ(statement->FRowsAffected, static_cast<int32_t>(rows.size()));
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
    return rows;
  }

  void Check(const std::vector<const char*>& statements) {
    for (const char* text : statements) {
      SCOPED_TRACE(text);
      test::ExpectSameRows(Ours(text), Lite->Rows(text), {});
    }
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

TEST_F(ResultFilteringOracle, HavingKeepsEachGroupOnce) {
  // An aggregate in HAVING is one of the select list's.
  Check({
      // The last group goes: the one before it is finished once, not twice.
      "SELECT k, AVG(v), COUNT(*) FROM t GROUP BY k HAVING (COUNT(*) > 1)",
      "SELECT k, AVG(v), SUM(v), COUNT(*) FROM t GROUP BY k HAVING k < 4",
      // The last two groups go, then only the first.
      "SELECT k, AVG(v) FROM t GROUP BY k HAVING k = 2",
      "SELECT k, AVG(v) FROM t GROUP BY k HAVING k = 1",
      "SELECT k, AVG(v), SUM(v) FROM t GROUP BY k HAVING SUM(v) > 20",
      // Every group goes, or none does.
      "SELECT k, AVG(v), COUNT(*) FROM t GROUP BY k HAVING COUNT(*) > 5",
      "SELECT k, AVG(v), COUNT(*) FROM t GROUP BY k HAVING COUNT(*) >= 1",
  });
}

TEST_F(ResultFilteringOracle, IntersectAndExceptKeepEachRowOnce) {
  Check({
      "SELECT id FROM a INTERSECT SELECT id FROM b INTERSECT SELECT id FROM b",
      "SELECT id FROM a INTERSECT SELECT id FROM a INTERSECT SELECT id FROM b",
      "SELECT id FROM c INTERSECT SELECT id FROM a INTERSECT SELECT id FROM b",
      "SELECT id FROM c INTERSECT SELECT id FROM a INTERSECT SELECT id FROM a",
      "SELECT id FROM c INTERSECT SELECT id FROM e INTERSECT SELECT id FROM d",
      "SELECT id FROM c INTERSECT SELECT id FROM b",
      "SELECT id FROM c INTERSECT SELECT id FROM a EXCEPT SELECT id FROM b",
      "SELECT id FROM c EXCEPT SELECT id FROM d INTERSECT SELECT id FROM a",
      "SELECT id FROM e EXCEPT SELECT id FROM d",
      "SELECT id FROM c EXCEPT SELECT id FROM a EXCEPT SELECT id FROM d",
  });
}

}  // namespace
}  // namespace norvex
