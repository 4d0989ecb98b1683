// A prepared SELECT on a unique key or a range of keys, run again and again with new parameter values: each
// execution shows exactly the records the values name now, whatever the type of the value, and whoever changed
// the table in between (another statement of the session, or another process).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/bytes.h"
#include "engine/sql/sql_engine_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/table_manager.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/sql/query_manager.h"

namespace norvex {
namespace {

using test::TRow;
using test::TValue;

// Points: ID (integer, primary key), Grp (smallint) and Seq (integer) under the unique index BySeq, Name.
class PointLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("CREATE TABLE Points (ID INTEGER, Grp SMALLINT, Seq INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    Run("CREATE UNIQUE INDEX BySeq ON Points (Grp, Seq)");
    for (int32_t id = 1; id <= 40; ++id) {
      Run("INSERT INTO Points VALUES (" + std::to_string(id) + ", " + std::to_string(id % 4) + ", " +
          std::to_string(id / 4) + ", 'p" + std::to_string(id) + "')");
    }
  }

  int32_t Run(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    Sql.Execute(*statement);
    const int32_t rows = statement->FRowsAffected;
    statement->Free();
    return rows;
  }

  // One parameter value: its type, its bytes, or blank.
  struct TParameter {
    TNORVEXNativeDataType Type = NORVEX_INTEGER;
    std::vector<uint8_t> Bytes;
    bool Blank = false;
  };
  static TParameter Integer(int32_t value) {
    TParameter p;
    p.Bytes.resize(4);
    PutI32(p.Bytes.data(), value);
    return p;
  }
  static TParameter Large(int64_t value) {
    TParameter p{NORVEX_LARGEINT, std::vector<uint8_t>(8), false};
    std::memcpy(p.Bytes.data(), &value, 8);
    return p;
  }
  static TParameter Float(double value) {
    TParameter p{NORVEX_FLOAT, std::vector<uint8_t>(8), false};
    std::memcpy(p.Bytes.data(), &value, 8);
    return p;
  }
  static TParameter Blank() {
    TParameter p = Integer(0);
    p.Blank = true;
    return p;
  }

  // Runs the prepared statement with the values: its rows.
  std::vector<TRow> Rows(TNORVEXStatementManager& statement, const std::vector<TParameter>& values) {
    std::vector<TNORVEXFieldDefinition> definitions(values.size());
    std::vector<uint8_t> buffer;
    for (size_t i = 0; i < values.size(); ++i) {
      TNORVEXFieldDefinition& definition = definitions[i];
      definition.DataType = values[i].Type;
      definition.DataSize = static_cast<uint16_t>(values[i].Bytes.size());
      definition.Offset = static_cast<uint16_t>(buffer.size());
      buffer.push_back(values[i].Blank ? 0 : 1);
      buffer.insert(buffer.end(), values[i].Bytes.begin(), values[i].Bytes.end());
    }
    std::vector<const TNORVEXFieldDefinition*> pointers;
    for (const TNORVEXFieldDefinition& definition : definitions) pointers.push_back(&definition);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, static_cast<uint16_t>(pointers.size()), pointers.data(), buffer.data(), false,
                               plan, false, false, false);
    return test::ReadRows(*result);
  }

  static TRow Point(int64_t id, const std::string& name) { return {TValue(id), TValue(name)}; }

  test::TSqlEnvironment Sql;
};

TEST_F(PointLookup, EachExecutionFindsTheKeyOfItsOwnValue) {
  struct TCase {
    const char* What;
    std::vector<TParameter> Values;
    std::vector<TRow> Expected;
  };
  TNORVEXStatementManager* byId = Sql.Prepare("SELECT ID, Name FROM Points WHERE ID = ?");
  // The same condition with one more that every row passes is answered by a filter.
  TNORVEXStatementManager* filtered = Sql.Prepare("SELECT ID, Name FROM Points WHERE ID = ? AND Name = Name");
  const TCase byIdCases[] = {
      {"present", {Integer(7)}, {Point(7, "p7")}},
      {"first", {Integer(1)}, {Point(1, "p1")}},
      {"absent", {Integer(41)}, {}},
      {"present again", {Integer(40)}, {Point(40, "p40")}},
      {"negative", {Integer(-7)}, {}},
      {"blank", {Blank()}, {}},
      {"whole float", {Float(13.0)}, {Point(13, "p13")}},
      // Converted into the column's type, as every comparison with a constant is.
      {"fractional float", {Float(13.5)}, {Point(13, "p13")}},
      {"beyond the field's type", {Large(int64_t{1} << 32 | 5)}, {}},
      {"large in range", {Large(14)}, {Point(14, "p14")}},
      {"integer after the others", {Integer(15)}, {Point(15, "p15")}},
  };
  for (const TCase& c : byIdCases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Rows(*byId, c.Values), c.Expected);
    EXPECT_EQ(Rows(*filtered, c.Values), c.Expected);
  }
  byId->Free();
  filtered->Free();
  // Both fields of the compound key; a condition beyond the key; aggregates over the one record.
  TNORVEXStatementManager* bySeq = Sql.Prepare("SELECT ID, Name FROM Points WHERE Grp = ? AND Seq = ?");
  EXPECT_EQ(Rows(*bySeq, {Integer(3), Integer(2)}), std::vector<TRow>{Point(11, "p11")});
  EXPECT_EQ(Rows(*bySeq, {Integer(0), Integer(10)}), std::vector<TRow>{Point(40, "p40")});
  EXPECT_EQ(Rows(*bySeq, {Integer(4), Integer(1)}), std::vector<TRow>{});
  bySeq->Free();
  TNORVEXStatementManager* extra = Sql.Prepare("SELECT ID, Name FROM Points WHERE Name = 'p9' AND ID = ?");
  EXPECT_EQ(Rows(*extra, {Integer(9)}), std::vector<TRow>{Point(9, "p9")});
  EXPECT_EQ(Rows(*extra, {Integer(8)}), std::vector<TRow>{});
  extra->Free();
  TNORVEXStatementManager* counted = Sql.Prepare("SELECT COUNT(*), MAX(Name) FROM Points WHERE ID = ?");
  EXPECT_EQ(Rows(*counted, {Integer(21)}), (std::vector<TRow>{{TValue(int64_t{1}), TValue("p21")}}));
  EXPECT_EQ(Rows(*counted, {Integer(99)}), (std::vector<TRow>{{TValue(int64_t{0}), TValue()}}));
  counted->Free();
}

TEST_F(PointLookup, ChangesBetweenExecutionsAreSeen) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID, Name FROM Points WHERE ID = ?");
  EXPECT_EQ(Rows(*statement, {Integer(5)}), std::vector<TRow>{Point(5, "p5")});
  // Another statement of this session.
  EXPECT_EQ(Run("UPDATE Points SET Name = 'changed' WHERE ID = 5"), 1);
  EXPECT_EQ(Rows(*statement, {Integer(5)}), std::vector<TRow>{Point(5, "changed")});
  EXPECT_EQ(Run("DELETE FROM Points WHERE ID = 5"), 1);
  EXPECT_EQ(Rows(*statement, {Integer(5)}), std::vector<TRow>{});
  EXPECT_EQ(Run("INSERT INTO Points VALUES (5, 9, 9, 'again')"), 1);
  EXPECT_EQ(Rows(*statement, {Integer(5)}), std::vector<TRow>{Point(5, "again")});
  // Another process, between two executions with the same value.
  test::TOtherProcess other("sql_helper", "norvex_sql_");
  const std::string directory = Sql.Env.Dir.Path();
  EXPECT_EQ(Rows(*statement, {Integer(6)}), std::vector<TRow>{Point(6, "p6")});
  EXPECT_EQ(other.Result("rows " + directory + " UPDATE Points SET Name = 'theirs' WHERE ID = 6"), 1);
  EXPECT_EQ(Rows(*statement, {Integer(6)}), std::vector<TRow>{Point(6, "theirs")});
  EXPECT_EQ(other.Result("rows " + directory + " UPDATE Points SET ID = 60 WHERE ID = 6"), 1);
  EXPECT_EQ(Rows(*statement, {Integer(6)}), std::vector<TRow>{});
  EXPECT_EQ(Rows(*statement, {Integer(60)}), std::vector<TRow>{Point(60, "theirs")});
  EXPECT_EQ(other.Result("rows " + directory + " DELETE FROM Points WHERE ID = 60"), 1);
  EXPECT_EQ(Rows(*statement, {Integer(60)}), std::vector<TRow>{});
  statement->Free();
}

// An execution checks the table for changes once: the index pages and the record that it then misses in the
// cache are read under the read lock of that check, whether the check found a change or not.
TEST_F(PointLookup, OneChangeCheckPerExecution) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID, Name FROM Points WHERE ID = ?");
  TNORVEXCursor* cursor = Sql.Env.NewCursor("Points");
  cursor->OpenCursor();
  const TNORVEXTableManager& table = *cursor->TableManager();
  const std::string directory = Sql.Env.Dir.Path();
  test::TOtherProcess other("sql_helper", "norvex_sql_");
  struct TCase {
    const char* What;
    std::string Change;  // another process's statement before the execution; empty: the caches dropped
    int32_t Id;
    std::vector<TRow> Expected;
  };
  const TCase cases[] = {
      {"cold cache", "", 7, {Point(7, "p7")}},
      {"warm cache", "-", 8, {Point(8, "p8")}},
      {"another process's change", "UPDATE Points SET Name = 'theirs' WHERE ID = 9", 9, {Point(9, "theirs")}},
      {"cold cache, no such key", "", 99, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Change.empty()) {
      cursor->FreeBuffers(false, false, false);
    } else if (c.Change != "-") {
      EXPECT_EQ(other.Result("rows " + directory + " " + c.Change), 1);
    }
    const int64_t before = table.ChangeChecks();
    EXPECT_EQ(Rows(*statement, {Integer(c.Id)}), c.Expected);
    EXPECT_EQ(table.ChangeChecks() - before, 1);
    EXPECT_FALSE(cursor->TableIsReadLocked());
  }
  cursor->Free();
  statement->Free();
}

// A range condition's filter stays on the table from one execution to the next and takes each execution's
// values; every execution answers as a statement prepared afresh for it does.
TEST_F(PointLookup, KeptRangeFilterTakesEachExecutionsValues) {
  const std::string text = "SELECT ID, Name FROM Points WHERE ID >= ? AND ID <= ? AND NOT (Seq = ?)";
  TNORVEXStatementManager* statement = Sql.Prepare(text);
  test::TOtherProcess other("sql_helper", "norvex_sql_");
  const std::string directory = Sql.Env.Dir.Path();
  struct TCase {
    const char* What;
    std::vector<TParameter> Values;
    size_t Rows;
    std::string Change;  // a statement of this session (or of another process, after "other ") run before
  };
  const TCase cases[] = {
      {"middle", {Integer(5), Integer(12), Integer(2)}, 4, ""},
      {"moved", {Integer(30), Integer(40), Integer(9)}, 7, ""},
      {"empty range", {Integer(12), Integer(5), Integer(0)}, 0, ""},
      {"blank bound", {Blank(), Integer(5), Integer(0)}, 0, ""},
      {"after a blank", {Integer(1), Integer(5), Integer(0)}, 2, ""},
      {"float bounds", {Float(2.5), Float(7.5), Integer(9)}, 6, ""},
      {"large values", {Large(10), Large(20), Integer(3)}, 7, ""},
      // The same types again: the kept filter takes values that its field's type cannot hold.
      {"beyond the field's type", {Large(-(int64_t{1} << 40)), Large(int64_t{1} << 40), Integer(5)}, 36, ""},
      {"integers again", {Integer(3), Integer(9), Integer(1)}, 3, ""},
      {"own change", {Integer(3), Integer(9), Integer(1)}, 2, "DELETE FROM Points WHERE ID = 8"},
      {"another process's change", {Integer(3), Integer(9), Integer(1)}, 3,
       "other INSERT INTO Points VALUES (8, 9, 9, 'theirs')"},
      {"another process's move", {Integer(3), Integer(9), Integer(1)}, 2, "other UPDATE Points SET ID = 50 WHERE ID = 3"},
  };
  // The filter of the last execution, and its parameters' types: a filter is kept while they stay the same.
  const TNORVEXFilter* lastFilter = nullptr;
  std::vector<TNORVEXNativeDataType> lastTypes;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Change.rfind("other ", 0) == 0) {
      EXPECT_EQ(other.Result("rows " + directory + " " + c.Change.substr(6)), 1);
    } else if (!c.Change.empty()) {
      EXPECT_EQ(Run(c.Change), 1);
    }
    const std::vector<TRow> rows = Rows(*statement, c.Values);
    TNORVEXStatementManager* fresh = Sql.Prepare(text);
    EXPECT_EQ(rows, Rows(*fresh, c.Values));
    fresh->Free();
    EXPECT_EQ(rows.size(), c.Rows);
    const TNORVEXCursor& source = *statement->FQueryManager->FSourceTables.front()->FCursor;
    ASSERT_EQ(source.FilterCount(), 1);
    std::vector<TNORVEXNativeDataType> types;
    for (const TParameter& value : c.Values) types.push_back(value.Type);
    if (types == lastTypes) {
      EXPECT_EQ(source.Filters().front(), lastFilter);
    }
    lastFilter = source.Filters().front();
    lastTypes = types;
  }
  statement->Free();
}

}  // namespace
}  // namespace norvex
