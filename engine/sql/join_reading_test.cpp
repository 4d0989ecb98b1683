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
#include "engine/storage/data_file.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_manager.h"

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

// FNV-1a, 64 bits, of a file's bytes from an offset on.
uint64_t DigestFrom(const std::string& path, int64_t offset) {
  const test::TBytes bytes = test::ReadBytes(path);
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = static_cast<size_t>(offset); i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// A join that reads its target by one key look-up per outer row writes its result table's records and index
// pages as recorded from the engine (the headers, which hold the time of writing, left out): how the rows are
// found and built never shows in the file. Groups 40 to 44 have no row in d, so some outer rows find nothing.
TEST(JoinResultFiles, KeyLookupJoinsLeaveTheRecordedResultFiles) {
  test::TSqlEnvironment sql;
  TNORVEXTableStructure groups;
  groups.IndexPageSize = 1024;
  groups.Fields = {test::MakeField(1, "grp", NORVEX_INTEGER), test::MakeField(2, "title", NORVEX_STRING, 20)};
  groups.Indexes[0].KeyFields[0] = 1;
  groups.Indexes[0].KeyUnique = true;
  sql.Env.CreateTable("d", groups);
  TNORVEXTableStructure rows;
  rows.IndexPageSize = 1024;
  rows.Fields = {test::MakeField(1, "id", NORVEX_INTEGER), test::MakeField(2, "grp", NORVEX_INTEGER),
                 test::MakeField(3, "name", NORVEX_STRING, 12)};
  rows.Indexes[0].KeyFields[0] = 1;
  rows.Indexes[0].KeyUnique = true;
  sql.Env.CreateTable("t", rows);
  {
    TNORVEXCursor* d = sql.Env.NewCursor("d");
    d->OpenCursor();
    std::vector<uint8_t> record(d->RecordSize());
    for (int32_t grp = 39; grp >= 0; --grp) {
      d->InitRecord(record.data());
      const std::string title = "Group " + std::to_string(grp * 7);
      d->PutField(1, record.data(), &grp, false, false);
      d->PutField(2, record.data(), title.c_str(), false, false);
      d->AppendRecord(record.data(), true, true, false, false, false);
    }
    d->Free();
    TNORVEXCursor* t = sql.Env.NewCursor("t");
    t->OpenCursor();
    record.assign(t->RecordSize(), 0);
    for (int32_t i = 0; i < 1500; ++i) {
      t->InitRecord(record.data());
      const int32_t id = (i * 613) % 1500 + 1;
      const int32_t grp = (i * 37) % 45;
      const std::string name = std::string(1 + i % 9, static_cast<char>('A' + i % 26));
      t->PutField(1, record.data(), &id, false, false);
      t->PutField(2, record.data(), &grp, false, false);
      if (i % 11 != 0) t->PutField(3, record.data(), name.c_str(), false, false);
      t->AppendRecord(record.data(), true, true, false, false, false);
    }
    t->Free();
  }
  struct Case {
    const char* text;
    int32_t rows;
    uint64_t data;
    uint64_t index;
  };
  const Case cases[] = {
      {"SELECT t.id, d.title FROM t JOIN d ON t.grp = d.grp", 1334, 16169038255015991911ull, 10792288229262681237ull},
      {"SELECT t.name, d.title, d.grp FROM t JOIN d ON d.grp = t.grp", 1334, 16280210302825238520ull,
       7135454044351010429ull},
      {"SELECT t.id, t.name, d.title FROM t LEFT JOIN d ON t.grp = d.grp", 1500, 8295689729579093954ull,
       15226367439768346177ull},
      {"SELECT t.id, d.title INTO Copy FROM t JOIN d ON t.grp = d.grp", 1334, 16169038255015991911ull,
       10792288229262681237ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXStatementManager* statement = sql.Prepare(c.text);
    TNORVEXCursor* result = sql.Execute(*statement);
    ASSERT_EQ(statement->FRowsAffected, c.rows);
    result->FlushBuffers(true, false, true, true, false);
    const TNORVEXTableManager& table = *result->TableManager();
    EXPECT_EQ(DigestFrom(table.DataFile().FileName(), table.DataFile().GetHeaderSize()), c.data);
    EXPECT_EQ(DigestFrom(table.IndexFile().FileName(), table.IndexFile().GetHeaderSize()), c.index);
    statement->Free();
  }
}

}  // namespace
}  // namespace norvex
