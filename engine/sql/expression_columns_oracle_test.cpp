// Result columns computed from expressions where the result has no current record to compute them from: a live
// result over an empty table or behind a WHERE that matches nothing, and an INSERT that reads such a result.
// Checked against SQLite running the same statements over the same rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_oracle_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TRow;

// te: no rows; tb: three rows; tc: the INSERT target, empty. Columns id and k, integers; s a text.
std::vector<test::TOracleTable> ExpressionTables() {
  std::vector<test::TOracleTable> tables(3);
  const char* names[] = {"te", "tb", "tc"};
  for (size_t i = 0; i < tables.size(); ++i) {
    tables[i].Name = names[i];
    tables[i].Structure.Fields = {test::MakeField(1, "id", NORVEX_INTEGER), test::MakeField(2, "k", NORVEX_INTEGER),
                                  test::MakeField(3, "s", NORVEX_STRING, 40)};
  }
  tables[1].Rows = {{int64_t{1}, int64_t{10}, std::string("one")},
                    {int64_t{2}, int64_t{20}, std::string("two")},
                    {int64_t{3}, int64_t{30}, std::string("three")}};
  return tables;
}

class ExpressionColumnsOracle : public ::testing::Test {
 protected:
  void SetUp() override { Lite = std::make_unique<test::TOracleDatabase>(Sql, ExpressionTables()); }

  // The visible rows of a SELECT run once, live when asked (and possible), canned otherwise.
  std::vector<TRow> Ours(const std::string& text, bool live) {
    TNORVEXStatementManager* statement = Sql.Prepare(text, live);
    std::vector<TRow> rows;
    try {
      TNORVEXCursor* cursor = Sql.Execute(*statement);
      EXPECT_NE(cursor, nullptr);
      if (cursor != nullptr) rows = test::ReadVisibleRows(*cursor);
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
    return rows;
  }

  // Runs a statement that returns no result; its rows affected.
  int32_t Run(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    int32_t affected = -1;
    try {
      Sql.Execute(*statement);
      affected = statement->FRowsAffected;
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
    return affected;
  }

  int64_t LiteChanges() {
    const std::vector<TRow> rows = Lite->Rows("SELECT changes()");
    return std::get<int64_t>(rows.at(0).at(0));
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

TEST_F(ExpressionColumnsOracle, LiveAndCannedResultsWithoutRows) {
  const char* const statements[] = {
      "SELECT id + 3, k FROM te",
      "SELECT k, id * 2, s || 'x' FROM te",
      "SELECT id + 3, k FROM tb WHERE k > 100",
      "SELECT id + 3, k, s || 'x' FROM tb WHERE id = 7",
      "SELECT id + 3, k FROM tb WHERE k = 20",
      "SELECT id + 3, k FROM tb",
  };
  for (const char* text : statements) {
    // The engine writes || as +.
    std::string ours = text;
    for (size_t at = ours.find("||"); at != std::string::npos; at = ours.find("||")) ours.replace(at, 2, "+");
    for (bool live : {true, false}) {
      SCOPED_TRACE(ours + (live ? " (live)" : " (canned)"));
      test::ExpectSameRows(Ours(ours, live), Lite->Rows(text), {});
    }
  }
}

TEST_F(ExpressionColumnsOracle, InsertFromAResultWithExpressionColumns) {
  const char* const statements[] = {
      "INSERT INTO tc (id, k) SELECT id + 3, k FROM te",
      "INSERT INTO tc (id, k) SELECT id + 3, k FROM tb WHERE k > 100",
      "INSERT INTO tc (id, k) SELECT id + 3, k FROM tb",
      "INSERT INTO tc (k, id) SELECT id * 10, k + 1 FROM tb WHERE id >= 2",
  };
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    const int32_t affected = Run(text);
    Lite->Exec(text);
    EXPECT_EQ(affected, LiteChanges());
    test::ExpectSameRows(Ours("SELECT id, k, s FROM tc", false), Lite->Rows("SELECT id, k, s FROM tc"), {});
  }
}

}  // namespace
}  // namespace norvex
