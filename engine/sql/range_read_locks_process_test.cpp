// A prepared SELECT of a key range reads under the read lock of its change check: executed again after
// another process changed rows of the range, it shows them, and between executions the other process writes
// without waiting for a lock this process kept.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/sql/sql_engine_test_support.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TRow;

constexpr int32_t kRangeTableRows = 300;

// R: ID (integer, primary key), V (integer); row i holds ID i and V 7 i.
TNORVEXTableStructure RangeTableStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "V", NORVEX_INTEGER)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

class RangeReadLocksProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql.Env.CreateTable("R", RangeTableStructure());
    Run("START TRANSACTION");
    for (int32_t id = 1; id <= kRangeTableRows; ++id) {
      Run("INSERT INTO R VALUES (" + std::to_string(id) + ", " + std::to_string(7 * id) + ")");
      Model[id] = 7 * id;
    }
    Run("COMMIT");
  }

  void Run(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    try {
      Sql.Execute(*statement);
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
  }

  // The rows of IDs lo..hi as the model holds them: each (ID, V), or one (COUNT, SUM) when counted.
  std::vector<TRow> Expected(int32_t lo, int32_t hi, bool counted, bool none) const {
    std::vector<TRow> rows;
    int64_t count = 0;
    int64_t sum = 0;
    for (auto it = Model.lower_bound(lo); !none && it != Model.end() && it->first <= hi; ++it) {
      if (!counted) rows.push_back({int64_t{it->first}, int64_t{it->second}});
      ++count;
      sum += it->second;
    }
    if (counted) rows.push_back({count, count == 0 ? test::TValue{} : test::TValue{sum}});
    return rows;
  }

  test::TSqlEnvironment Sql;
  test::TOtherProcess Other{"sql_helper", "norvex_sql_"};
  std::map<int32_t, int32_t> Model;  // ID -> V, as committed
};

TEST_F(RangeReadLocksProcess, PreparedRangeSeesTheOtherProcessesCommitsAndHoldsNoLockBetween) {
  struct Case {
    const char* name;
    int32_t lo;
    int32_t hi;
    bool counted;  // COUNT(*), SUM(V) instead of the rows
    bool none;     // a condition that no row meets, without fields
  };
  const Case cases[] = {
      {"rows", 40, 140, false, false},
      {"one row", 77, 77, false, false},
      {"empty range", 500, 600, false, false},
      {"counted", 40, 140, true, false},
      {"condition without fields", 40, 140, false, true},
  };
  // The other process's changes, each committed between two executions: an update, a delete and an
  // insert inside the ranges.
  struct Change {
    const char* text;
    int32_t id;
    int32_t v;  // 0: deleted
  };
  const Change changes[] = {
      {"UPDATE R SET V = 1 WHERE ID = 77", 77, 1},
      {"DELETE FROM R WHERE ID = 41", 41, 0},
      {"INSERT INTO R VALUES (550, 5)", 550, 5},
      {"UPDATE R SET V = 2 WHERE ID BETWEEN 100 AND 140", 0, 2},
  };
  std::vector<TNORVEXStatementManager*> statements;
  for (const Case& c : cases) {
    std::string text = c.counted ? "SELECT COUNT(*), SUM(V) FROM R" : "SELECT ID, V FROM R";
    text += " WHERE ID BETWEEN " + std::to_string(c.lo) + " AND " + std::to_string(c.hi);
    if (c.none) text += " AND 1 = 0";
    statements.push_back(Sql.Prepare(text));
  }
  const auto checkAll = [&](const std::string& after) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(c.name) + " after " + after);
      const std::vector<TRow> rows = test::ReadRows(*Sql.Execute(*statements[i]));
      const std::vector<TRow> expected = Expected(c.lo, c.hi, c.counted, c.none);
      ASSERT_EQ(rows.size(), expected.size());
      for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), expected[r].size());
        for (size_t f = 0; f < rows[r].size(); ++f)
          EXPECT_TRUE(test::SameValue(rows[r][f], expected[r][f])) << "row " << r << ", field " << f;
      }
    }
  };
  checkAll("the load");
  for (const Change& change : changes) {
    const long long affected = Other.Result("rows " + Sql.Env.Dir.Path() + " " + change.text);
    ASSERT_GT(affected, 0) << change.text;
    if (change.id == 0) {
      for (int32_t id = 100; id <= 140; ++id) Model[id] = change.v;
    } else if (change.v == 0) {
      Model.erase(change.id);
    } else {
      Model[change.id] = change.v;
    }
    checkAll(change.text);
  }
  for (TNORVEXStatementManager* s : statements) s->Free();
}

}  // namespace
}  // namespace norvex
