// COUNT(*) and COUNT(column) of one table, checked against SQLite over the same rows (blank fields are NULL
// there), with WHERE conditions on indexed and unindexed columns, after deletes left free slots. Counts of
// columns that lead an index come from the index's keys and read no record. (A blank value is unequal to
// any value here, so "<>" is left out.)
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/sql_oracle_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_manager.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TRow;

constexpr int32_t kCountedRows = 1200;

// Items: ID (primary key), Name ("ByName", a tenth blank), Qty ("ByQty", a fifth blank), Note (no index, a
// third blank).
test::TOracleTable ItemsTable() {
  test::TOracleTable items;
  items.Name = "Items";
  TNORVEXTableStructure& s = items.Structure;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Name", NORVEX_STRING, 10),
              MakeField(3, "Qty", NORVEX_INTEGER), MakeField(4, "Note", NORVEX_INTEGER)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[2].IndexName = "ByQty";
  s.Indexes[2].KeyFields[0] = 3;
  std::mt19937 random(20261216);
  const std::string letters = "ABCMNXYZ";
  for (int64_t id = 1; id <= kCountedRows; ++id) {
    TRow row{id, std::monostate{}, std::monostate{}, std::monostate{}};
    if (random() % 10 != 0) {
      std::string name;
      for (uint32_t c = 0, length = 1 + random() % 4; c < length; ++c) name += letters[random() % letters.size()];
      row[1] = name;
    }
    if (random() % 5 != 0) row[2] = static_cast<int64_t>(random() % 50) - 10;
    if (random() % 3 != 0) row[3] = static_cast<int64_t>(random() % 7);
    items.Rows.push_back(row);
  }
  return items;
}

class CountOverIndexOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A data cache of a few records: every record a count read would show in the table's reads.
    TNORVEXEngineManager& engine = Sql.Env.Engine.Engine;
    engine.FMaxDataBufferSize = 2048;
    engine.FMaxDataBufferCount = 16;
    Lite = std::make_unique<test::TOracleDatabase>(Sql, std::vector<test::TOracleTable>{ItemsTable()});
    for (const char* text : {"DELETE FROM Items WHERE ID BETWEEN 100 AND 180", "DELETE FROM Items WHERE Qty = 3"}) {
      TNORVEXStatementManager* statement = Sql.Prepare(text);
      Sql.Execute(*statement);
      statement->Free();
      Lite->Exec(text);
    }
    Reader = Sql.Env.NewCursor("Items");
    Reader->OpenCursor();
    // The first walk in slot order after the deletes learns the free slots from their chain, reading them.
    TNORVEXStatementManager* statement = Sql.Prepare("SELECT COUNT(Note) FROM Items");
    Sql.Execute(*statement);
    statement->Free();
  }
  void TearDown() override { Reader->Free(); }

  // The statement's single row, and the data records the table read while it ran.
  std::vector<TRow> Ours(const std::string& text, int32_t& recordsRead) {
    const int32_t before = Reader->TableManager()->GetDataReads();
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows;
    try {
      rows = test::ReadVisibleRows(*Sql.Execute(*statement));
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
    recordsRead = Reader->TableManager()->GetDataReads() - before;
    return rows;
  }

  std::vector<TRow> Planned(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows;
    try {
      std::string plan;
      rows = test::ReadVisibleRows(*Sql.Execute(*statement, &plan));
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
    return rows;
  }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
  TNORVEXCursor* Reader = nullptr;
};

TEST_F(CountOverIndexOracle, CountsMatchSqliteAndIndexedOnesReadNoRecord) {
  struct Case {
    const char* text;
    bool keysOnly;  // every count and the WHERE answered from indexes
  };
  const Case cases[] = {
      {"SELECT COUNT(Qty) FROM Items", true},
      {"SELECT COUNT(*), COUNT(Name) FROM Items", true},
      {"SELECT COUNT(Name), COUNT(*), COUNT(Name) FROM Items WHERE Name >= 'M'", true},
      {"SELECT COUNT(Name) FROM Items WHERE Name < 'N'", true},
      {"SELECT COUNT(Name), COUNT(*) FROM Items WHERE Name IS NULL", true},
      {"SELECT COUNT(Qty), COUNT(*) FROM Items WHERE Qty BETWEEN -5 AND 5", true},
      {"SELECT COUNT(Qty), COUNT(*) FROM Items WHERE Qty IS NULL OR Qty > 30", true},
      {"SELECT COUNT(Qty), COUNT(*) FROM Items WHERE Qty = 1000", true},
      {"SELECT COUNT(Qty), COUNT(*) FROM Items WHERE Qty = 3", true},
      {"SELECT COUNT(Qty), COUNT(Name) FROM Items WHERE ID > 1000", true},
      {"SELECT COUNT(Name), COUNT(Qty) FROM Items WHERE Qty > 0 AND Name > 'B'", true},
      {"SELECT COUNT(*), COUNT(Name) FROM Items WHERE Name >= 'C' AND Name < 'Y'", true},
      {"SELECT COUNT(*), COUNT(Name) FROM Items WHERE Name LIKE 'M%'", true},
      {"SELECT COUNT(*), COUNT(Name) FROM Items WHERE Name BETWEEN 'B' AND 'N'", true},
      {"SELECT COUNT(*), COUNT(Name) FROM Items WHERE Name > 'ZZZZZ'", true},
      {"SELECT COUNT(Qty), COUNT(*) FROM Items WHERE Name >= 'M'", true},
      {"SELECT COUNT(Name), COUNT(Qty) FROM Items WHERE Qty >= -10", true},
      // A column no index leads, or a WHERE no index answers: the rows are read.
      {"SELECT COUNT(Note), COUNT(*) FROM Items WHERE Qty > 0", false},
      {"SELECT COUNT(Name), COUNT(*) FROM Items WHERE Note = 2", false},
      {"SELECT COUNT(Qty) + 1, COUNT(*) FROM Items", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t recordsRead = 0;
    test::ExpectSameRows(Ours(c.text, recordsRead), Lite->Rows(c.text), {});
    // At most the read that places the statement's cursor on the set's first record.
    if (c.keysOnly) {
      EXPECT_LE(recordsRead, 1);
    }
  }
}

// Every comparison of a column that leads an index against values spread over its keys, so that bounds fall
// on the first and last keys of leaves and between leaves, alone and as a pair of bounds, and against bounds
// below and above every key. Each count is checked against the same WHERE evaluated into the filter's set of
// records (a plan asked for) and against SQLite. A blank number meets no comparison with a value, as a NULL
// in SQLite; a blank text compares as the empty text (it lies below every bound, and '' is itself a blank),
// which SQLite is asked as COALESCE(Name, '').
TEST_F(CountOverIndexOracle, BoundsAcrossTheIndexMatchSqlite) {
  auto check = [&](const std::string& column, const std::string& bound, const std::string& pairedHigh) {
    const std::string head = "SELECT COUNT(*), COUNT(" + column + ") FROM Items WHERE ";
    const std::string liteColumn = column == "Name" ? "COALESCE(Name, '')" : column;
    std::vector<std::pair<std::string, std::string>> texts;  // ours, SQLite's
    for (const std::string op : {" < ", " <= ", " = ", " >= ", " > "})
      texts.emplace_back(head + column + op + bound, head + liteColumn + op + bound);
    if (!pairedHigh.empty()) {
      texts.emplace_back(head + column + " > " + bound + " AND " + column + " <= " + pairedHigh,
                         head + liteColumn + " > " + bound + " AND " + liteColumn + " <= " + pairedHigh);
    }
    for (const auto& [text, liteText] : texts) {
      SCOPED_TRACE(text);
      int32_t recordsRead = 0;
      const std::vector<TRow> rows = Ours(text, recordsRead);
      EXPECT_LE(recordsRead, 1);
      test::ExpectSameRows(rows, Planned(text), {});
      test::ExpectSameRows(rows, Lite->Rows(liteText), {});
    }
  };
  std::vector<std::string> bounds;
  for (const TRow& row : Lite->Rows("SELECT DISTINCT Name FROM Items WHERE Name IS NOT NULL ORDER BY Name"))
    bounds.push_back("'" + std::get<std::string>(row[0]) + "'");
  for (int64_t qty = -11; qty <= 40; qty += 5) bounds.push_back(std::to_string(qty));
  for (size_t i = 0; i < bounds.size(); i += bounds[i][0] == '\'' ? 29 : 1) {
    const std::string column = bounds[i][0] == '\'' ? "Name" : "Qty";
    const bool paired = i + 5 < bounds.size() && (bounds[i + 5][0] == '\'') == (column == "Name");
    check(column, bounds[i], paired ? bounds[i + 5] : "");
  }
  // Below every stored text, the empty text, and above every stored text.
  for (const char* bound : {"'0'", "''", "'ZZZZZ'"}) check("Name", bound, "'N'");
}

// A prepared count run again after another session inserted and deleted rows (leaves split and emptied): each
// run counts the keys as they are then.
TEST_F(CountOverIndexOracle, CountsFollowAnotherSessionsChanges) {
  TNORVEXSessionManager other(&Sql.Env.Engine.Engine);
  TNORVEXDatabaseManager* database = other.OpenDatabase("", Sql.Env.Dir.Path(), {});
  auto runOther = [&](const std::string& text) {
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*database);
    try {
      statement->PrepareStatement(text, 1, 1);
      TNORVEXCursor* result = nullptr;
      std::string plan;
      statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
    Lite->Exec(text);
  };
  const std::string count = "SELECT COUNT(*), COUNT(Name) FROM Items WHERE Name >= 'M'";
  TNORVEXStatementManager* prepared = Sql.Prepare(count);
  auto expectSame = [&] {
    const std::vector<TRow> rows = test::ReadVisibleRows(*Sql.Execute(*prepared));
    test::ExpectSameRows(rows, Lite->Rows(count), {});
    test::ExpectSameRows(rows, Planned(count), {});
  };
  try {
    expectSame();
    for (int64_t id = 5000; id < 5300; ++id) {
      const std::string name = id % 9 == 0 ? "NULL" : std::string("'M") + char('A' + id % 26) + "'";
      runOther("INSERT INTO Items VALUES (" + std::to_string(id) + ", " + name + ", 1, 1)");
    }
    expectSame();
    runOther("DELETE FROM Items WHERE Name >= 'N'");
    expectSame();
    runOther("DELETE FROM Items WHERE ID >= 5000 AND ID < 5150");
    expectSame();
  } catch (...) {
    prepared->Free();
    throw;
  }
  prepared->Free();
}

}  // namespace
}  // namespace norvex
