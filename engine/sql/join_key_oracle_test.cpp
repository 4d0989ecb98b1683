// Joins on the whole unique key of their target, which read the target by key look-ups, and the joins beside
// them that must keep the target's filter: checked against SQLite over tables with NULL and unmatched keys.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/sql/sql_oracle_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TRow;

// Keys: Id (unique, one row without), A and B (unique together, "ByAB"), Num ("ByNum", repeated), Label.
// Refs: R, Id (some NULL, some matching nothing), A, B, Small (Id as a small integer), Num.
std::vector<test::TOracleTable> MakeKeyTables() {
  std::vector<test::TOracleTable> tables(2);
  test::TOracleTable& keys = tables[0];
  keys.Name = "Keys";
  keys.Structure.IndexPageSize = 1024;
  keys.Structure.Fields = {test::MakeField(1, "Id", NORVEX_INTEGER), test::MakeField(2, "A", NORVEX_SMALLINT),
                           test::MakeField(3, "B", NORVEX_DATE), test::MakeField(4, "Num", NORVEX_INTEGER),
                           test::MakeField(5, "Label", NORVEX_STRING, 8)};
  keys.Structure.Indexes[0].KeyFields[0] = 1;
  keys.Structure.Indexes[0].KeyUnique = true;
  keys.Structure.IndexCount = 2;
  keys.Structure.Indexes[1].IndexName = "ByAB";
  keys.Structure.Indexes[1].KeyFields[0] = 2;
  keys.Structure.Indexes[1].KeyFields[1] = 3;
  keys.Structure.Indexes[1].KeyUnique = true;
  keys.Structure.Indexes[2].IndexName = "ByNum";
  keys.Structure.Indexes[2].KeyFields[0] = 4;
  auto date = [](int64_t day) { return test::IsoDate(test::DayNumber(2020, 1 + static_cast<int>(day % 12), 1 + static_cast<int>(day % 28))); };
  for (int64_t i = 0; i < 60; ++i) {
    const test::TValue id = i == 17 ? test::TValue{} : test::TValue{i * 3 - 30};
    keys.Rows.push_back({id, i % 7 - 3, date(i / 7), i % 9, "k" + std::to_string(i)});
  }
  test::TOracleTable& refs = tables[1];
  refs.Name = "Refs";
  refs.Structure.Fields = {test::MakeField(1, "R", NORVEX_INTEGER), test::MakeField(2, "Id", NORVEX_INTEGER),
                           test::MakeField(3, "A", NORVEX_SMALLINT), test::MakeField(4, "B", NORVEX_DATE),
                           test::MakeField(5, "Small", NORVEX_SMALLINT), test::MakeField(6, "Num", NORVEX_INTEGER)};
  for (int64_t r = 0; r < 150; ++r) {
    const int64_t id = (r * 37) % 200 - 40;  // multiples of 3 from -30 on match, others match nothing
    const test::TValue idValue = r % 11 == 0 ? test::TValue{} : test::TValue{id};
    const test::TValue a = r % 13 == 0 ? test::TValue{} : test::TValue{r % 8 - 3};
    refs.Rows.push_back({r, idValue, a, date(r % 10), id, r % 12});
  }
  return tables;
}

class JoinKeyOracle : public ::testing::Test {
 protected:
  void SetUp() override { Lite = std::make_unique<test::TOracleDatabase>(Sql, MakeKeyTables()); }

  // Our rows and SQLite's for the statements, as multisets.
  void ExpectSame(const std::string& ours, const std::string& theirs) {
    SCOPED_TRACE(ours);
    TNORVEXStatementManager* statement = Sql.Prepare(ours);
    TNORVEXCursor* cursor = Sql.Execute(*statement);
    ASSERT_NE(cursor, nullptr);
    test::ExpectSameRows(test::ReadRows(*cursor), Lite->Rows(theirs), {});
    statement->Free();
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

struct TKeyCase {
  const char* Ours;
  const char* Theirs;
};

const TKeyCase kKeyCases[] = {
    // The whole unique key: read by look-ups. A join's equality pairs a blank value with the key's blank, as
    // SQLite's IS does.
    {"SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id = k.Id",
     "SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id IS k.Id"},
    {"SELECT r.R, k.Label, k.Num FROM Refs r LEFT OUTER JOIN Keys k ON k.Id = r.Id",
     "SELECT r.R, k.Label, k.Num FROM Refs r LEFT OUTER JOIN Keys k ON k.Id IS r.Id"},
    {"SELECT r.R, k.Id FROM Refs r JOIN Keys k ON r.A = k.A AND r.B = k.B",
     "SELECT r.R, k.Id FROM Refs r JOIN Keys k ON r.A = k.A AND r.B = k.B"},
    {"SELECT r.R, k.Id FROM Refs r LEFT JOIN Keys k ON k.B = r.B AND k.A = r.A",
     "SELECT r.R, k.Id FROM Refs r LEFT JOIN Keys k ON k.B = r.B AND k.A = r.A"},
    {"SELECT r.R, k.Label FROM Refs r, Keys k WHERE r.Id = k.Id AND r.R < 100",
     "SELECT r.R, k.Label FROM Refs r, Keys k WHERE r.Id IS k.Id AND r.R < 100"},
    // A chain: the middle target has a join of its own and keeps its filter; the last is read by key.
    {"SELECT r.R, k.Id, m.Label FROM Refs r JOIN Keys k ON r.Id = k.Id JOIN Keys m ON k.Num = m.Id",
     "SELECT r.R, k.Id, m.Label FROM Refs r JOIN Keys k ON r.Id IS k.Id JOIN Keys m ON k.Num = m.Id"},
    {"SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id = k.Id ORDER BY r.R",
     "SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id IS k.Id ORDER BY r.R"},
    // Not the whole unique key, no unique key, another type, an expression: the filter stays.
    {"SELECT r.R, k.Id FROM Refs r JOIN Keys k ON r.A = k.A", "SELECT r.R, k.Id FROM Refs r JOIN Keys k ON r.A = k.A"},
    {"SELECT r.R, k.Id FROM Refs r JOIN Keys k ON r.Num = k.Num",
     "SELECT r.R, k.Id FROM Refs r JOIN Keys k ON r.Num = k.Num"},
    {"SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Small = k.Id",
     "SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Small = k.Id"},
    {"SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id + 3 = k.Id",
     "SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id + 3 IS k.Id"},
    {"SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id = k.Id OR r.Num = k.Id",
     "SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id IS k.Id OR r.Num = k.Id"},
    // Further conditions on the target: in its filter, as a WHERE filter of its own, as a join scan.
    {"SELECT r.R, k.Label FROM Refs r LEFT JOIN Keys k ON r.Id = k.Id AND k.Num > 3",
     "SELECT r.R, k.Label FROM Refs r LEFT JOIN Keys k ON r.Id IS k.Id AND k.Num > 3"},
    {"SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id = k.Id AND k.Num > 3",
     "SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id IS k.Id AND k.Num > 3"},
    {"SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id = k.Id WHERE k.A < 1",
     "SELECT r.R, k.Label FROM Refs r JOIN Keys k ON r.Id IS k.Id WHERE k.A < 1"},
    {"SELECT r.R, k.Label FROM Refs r LEFT JOIN Keys k ON r.Id = k.Id AND k.Num + r.Num > 8",
     "SELECT r.R, k.Label FROM Refs r LEFT JOIN Keys k ON r.Id IS k.Id AND k.Num + r.Num > 8"},
};

struct TKeyRun {
  const char* Tail;
  const char* Name;
};

const TKeyRun kKeyRuns[] = {{"", "Plain"}, {" NOJOINOPTIMIZE", "NoJoinOptimize"}, {" NOWHEREJOINS", "NoWhereJoins"}};

void PrintTo(const TKeyCase& c, std::ostream* os) { *os << c.Ours; }
void PrintTo(const TKeyRun& run, std::ostream* os) { *os << run.Name; }

class JoinKeyOracleCases : public JoinKeyOracle, public ::testing::WithParamInterface<std::tuple<TKeyCase, TKeyRun>> {};

TEST_P(JoinKeyOracleCases, MatchSQLite) {
  const auto& [c, run] = GetParam();
  ExpectSame(std::string(c.Ours) + run.Tail, c.Theirs);
}

std::string KeyCaseName(const ::testing::TestParamInfo<std::tuple<TKeyCase, TKeyRun>>& info) {
  const auto& [c, run] = info.param;
  size_t number = 0;
  while (number < std::size(kKeyCases) && kKeyCases[number].Ours != c.Ours) ++number;
  const std::string digits = std::to_string(number);
  return "Case" + std::string(digits.size() < 2 ? 2 - digits.size() : 0, '0') + digits + "_" + run.Name;
}

INSTANTIATE_TEST_SUITE_P(KeyJoins, JoinKeyOracleCases,
                         ::testing::Combine(::testing::ValuesIn(kKeyCases), ::testing::ValuesIn(kKeyRuns)),
                         KeyCaseName);

// Deleted and changed target records between two executions of one statement: each execution reads the
// table as it stands.
TEST_F(JoinKeyOracle, ExecutionsSeeTheTargetAsItStands) {
  const char* text = "SELECT r.R, k.Label FROM Refs r LEFT JOIN Keys k ON r.Id = k.Id";
  const char* theirs = "SELECT r.R, k.Label FROM Refs r LEFT JOIN Keys k ON r.Id IS k.Id";
  TNORVEXStatementManager* statement = Sql.Prepare(text);
  const char* changes[] = {"DELETE FROM Keys WHERE Num = 4", "UPDATE Keys SET Id = Id + 1 WHERE A = 0",
                           "UPDATE Keys SET Label = 'x' WHERE Id > 0"};
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    TNORVEXStatementManager* edit = Sql.Prepare(change);
    Sql.Execute(*edit);
    edit->Free();
    Lite->Exec(change);
    test::ExpectSameRows(test::ReadRows(*Sql.Execute(*statement)), Lite->Rows(theirs), {});
  }
  statement->Free();
}

}  // namespace
}  // namespace norvex
