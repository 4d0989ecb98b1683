// INSERT, UPDATE and DELETE over small hand-made tables: preparation errors, values and BLOBs, the own
// transaction with its commit interval (seen from a second session), aborts, record operation failures (the
// record lock checked from a second process), index order during updates, and plans.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/foundation/error_codes.h"
#include "engine/sql/sql_engine_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TRow;
using test::TValue;

// t: a (integer, primary key), b (string 10), c (memo), s (smallint, hidden). u: a (integer), d (integer).
TNORVEXTableStructure TStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "a", NORVEX_INTEGER), MakeField(2, "b", NORVEX_STRING, 10),
              MakeField(3, "c", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO), MakeField(4, "s", NORVEX_SMALLINT)};
  s.Fields[3].Hidden = true;
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

TNORVEXTableStructure UStructure() {
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "a", NORVEX_INTEGER), MakeField(2, "d", NORVEX_INTEGER)};
  return s;
}

// Ten: ID (integer, primary key), V (integer, unique index "ByV"), ten rows in slots 1..10 with ID = slot.
TNORVEXTableStructure TenStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "V", NORVEX_INTEGER)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByV";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyUnique = true;
  return s;
}

class ChangeExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql.Env.CreateTable("t", TStructure());
    Sql.Env.CreateTable("u", UStructure());
  }

  // Prepares and runs a statement; its rows affected.
  int32_t Run(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    try {
      Sql.Execute(*statement);
    } catch (...) {
      statement->Free();
      throw;
    }
    const int32_t rows = statement->FRowsAffected;
    statement->Free();
    return rows;
  }

  std::vector<TRow> Rows(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows = test::ReadRows(*Sql.Execute(*statement));
    statement->Free();
    return rows;
  }

  // Creates Ten with the V values in slot order.
  void MakeTen(const std::vector<int32_t>& values) {
    Sql.Env.CreateTable("Ten", TenStructure());
    for (size_t i = 0; i < values.size(); ++i)
      Run("INSERT INTO Ten VALUES (" + std::to_string(i + 1) + ", " + std::to_string(values[i]) + ")");
  }

  test::TSqlEnvironment Sql;
};

TEST_F(ChangeExecution, PreparationAndValueErrors) {
  struct Case {
    const char* text;
    uint16_t code;
    const char* message;
  };
  const std::string parse = "NORVEX Engine Error # 11949 SQL parsing error - ";
  const std::string exec = "NORVEX Engine Error # 11950 SQL execution error - ";
  const Case cases[] = {
      {"INSERT INTO t VALUES (1)", NORVEX_SQLPARSE,
       "The number of columns must match match the number of values in INSERT SQL statement at line 1, column 15"},
      {"INSERT INTO t (a, b) VALUES (1, 2, 3)", NORVEX_SQLPARSE,
       "The number of columns must match match the number of values in INSERT SQL statement at line 1, column 19"},
      {"UPDATE t SET u.a = 1 FROM t, u", NORVEX_SQLPARSE,
       "Only columns from the table being updated can be assigned a value in UPDATE SQL statement at line 1, "
       "column 14"},
      {"UPDATE t SET nope = 1", NORVEX_SQLPARSE,
       "Expected column name but instead found nope in UPDATE SQL statement at line 1, column 14"},
      {"DELETE FROM t RIGHT JOIN u ON t.a = u.a", NORVEX_SQLPARSE,
       "u table cannot be the target of a RIGHT OUTER JOIN in DELETE SQL statement at line 1, column 26"},
      // The WHERE is checked after the assigned columns and values, and only once its comparisons between
      // tables have been placed: an alias outside the FROM list fails the placement.
      {"UPDATE t SET nope = 1 WHERE gone = 5", NORVEX_SQLPARSE,
       "Expected column name but instead found nope in UPDATE SQL statement at line 1, column 14"},
      {"UPDATE t SET a = 'x' WHERE b = 1", NORVEX_SQLPARSE,
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
       "instead found 'x' in UPDATE SQL statement at line 1, column 18"},
      {"DELETE FROM t WHERE t.a = z.a", NORVEX_SQLPARSE,
       "Internal error: cannot validate table correlation names involved in join in DELETE SQL statement at line 1, "
       "column 27"},
      // A column reference in INSERT values is left untyped and fails when it is evaluated.
      {"INSERT INTO t (a, b) VALUES (1, a)", NORVEX_SQLPARSE,
       "Internal error: Column \"a\" specified illegally at line 1, column 33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sql.Failure(c.text), std::make_pair(c.code, parse + c.message));
  }
  // Values that do not fit their column: nothing is written.
  Run("INSERT INTO t (a, b) VALUES (1, 'x')");
  EXPECT_EQ(Sql.Failure("UPDATE t SET s = 70000"),
            std::make_pair(NORVEX_SQLEXEC, exec + "Internal error: type mismatch between column s and constant value "
                                                  "70000 in UPDATE statement"));
  EXPECT_EQ(Sql.Failure("INSERT INTO t (a, s) VALUES (2, -40000)"),
            std::make_pair(NORVEX_SQLEXEC, exec + "Internal error: type mismatch between column s and constant value "
                                                  "-40000 in INSERT statement"));
  EXPECT_EQ(Rows("SELECT a, s FROM t").size(), 1u);
  EXPECT_EQ(Rows("SELECT a, s FROM t")[0], (TRow{int64_t{1}, std::monostate{}}));
}

TEST_F(ChangeExecution, InsertValuesAndStarExpandsToVisibleColumns) {
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'one', 'memo one')"), 1);
  EXPECT_EQ(Run("INSERT INTO t (s, a) VALUES (7, 2)"), 1);
  // '' is stored as NULL; a text longer than its column is cut.
  EXPECT_EQ(Run("INSERT INTO t VALUES (3, '', NULL)"), 1);
  EXPECT_EQ(Run("INSERT INTO t (a, b) VALUES (4, 'abcdefghijklmn')"), 1);
  const std::vector<TRow> rows = Rows("SELECT a, b, s FROM t");
  const std::vector<TRow> expected = {{int64_t{1}, std::string("one"), std::monostate{}},
                                      {int64_t{2}, std::monostate{}, int64_t{7}},
                                      {int64_t{3}, std::monostate{}, std::monostate{}},
                                      {int64_t{4}, std::string("abcdefghij"), std::monostate{}}};
  EXPECT_EQ(rows, expected);
  // A key violation passes unchanged and appends nothing.
  EXPECT_EQ(Sql.Failure("INSERT INTO t VALUES (1, 'again', NULL)").first, NORVEX_KEYVIOL);
  EXPECT_EQ(Rows("SELECT a FROM t").size(), 4u);
}

// The memo's bytes as stored and its blank flag, read through the cursor.
std::pair<std::string, bool> Memo(test::TSqlEnvironment& sql, int32_t key) {
  TNORVEXCursor* cursor = sql.Env.NewCursor("t");
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  std::pair<std::string, bool> result{"?", false};
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t a = 0;
    bool blank = false;
    cursor->GetField(1, record.data(), &a, blank);
    if (a != key) continue;
    uint8_t reference[8] = {};
    cursor->GetField(3, record.data(), reference, blank);
    int32_t size = 0;
    cursor->OpenBlob(3, record.data(), NORVEX_BLOB_READONLY, false, false, size);
    std::string bytes(static_cast<size_t>(size), '\0');
    int32_t actual = 0;
    if (size > 0) cursor->GetBlob(3, record.data(), 0, bytes.data(), size, actual, false);
    cursor->FreeBlob(3, record.data(), false, false);
    result = {bytes, blank};
  }
  cursor->Free();
  return result;
}

TEST_F(ChangeExecution, MemoValuesHaveNoTerminatorAndUpdateNullLeavesThemEmpty) {
  Run("INSERT INTO t VALUES (1, 'x', 'hello')");
  Run("INSERT INTO t VALUES (2, 'y', NULL)");
  EXPECT_EQ(Memo(Sql, 1), std::make_pair(std::string("hello"), false));
  EXPECT_EQ(Memo(Sql, 2).first, "");
  EXPECT_TRUE(Memo(Sql, 2).second);
  // UPDATE replaces the bytes; a shorter text leaves nothing of the longer one.
  EXPECT_EQ(Run("UPDATE t SET c = 'hi' WHERE a = 1"), 1);
  EXPECT_EQ(Memo(Sql, 1), std::make_pair(std::string("hi"), false));
  EXPECT_EQ(Run("UPDATE t SET c = c + '!' WHERE a = 1"), 1);
  EXPECT_EQ(Memo(Sql, 1), std::make_pair(std::string("hi!"), false));
  // NULL by UPDATE truncates the BLOB to 0 bytes; an empty BLOB reads as blank, as any empty BLOB does.
  EXPECT_EQ(Run("UPDATE t SET c = NULL WHERE a = 1"), 1);
  EXPECT_EQ(Memo(Sql, 1), std::make_pair(std::string(), true));
  EXPECT_EQ(Rows("SELECT a FROM t WHERE c IS NULL").size(), 2u);
  // A text into the BLOB of a record whose BLOB was blank.
  EXPECT_EQ(Run("UPDATE t SET c = 'again' WHERE a = 2"), 1);
  EXPECT_EQ(Memo(Sql, 2), std::make_pair(std::string("again"), false));
}

TEST_F(ChangeExecution, InsertSelectFromTheTargetItselfReadsAFixedResult) {
  Run("INSERT INTO t (a, b) VALUES (1, 'p')");
  Run("INSERT INTO t (a, b) VALUES (2, 'q')");
  EXPECT_EQ(Run("INSERT INTO t (a, b) SELECT a + 10, b FROM t"), 2);
  EXPECT_EQ(Run("INSERT INTO t (a, b) SELECT a + 100, b FROM t WHERE a > 5"), 2);
  EXPECT_EQ(Run("INSERT INTO u SELECT a, a * 2 FROM t WHERE b = 'q'"), 3);
  const std::vector<TRow> expected = {{int64_t{2}, int64_t{4}}, {int64_t{12}, int64_t{24}},
                                      {int64_t{112}, int64_t{224}}};
  EXPECT_EQ(Rows("SELECT a, d FROM u ORDER BY a"), expected);
  // Values must fit the columns: the count is checked against the SELECT's columns.
  EXPECT_EQ(Sql.Failure("INSERT INTO u SELECT a FROM t").first, NORVEX_SQLPARSE);
}

TEST_F(ChangeExecution, ParametersAreTypedAtEveryExecution) {
  TNORVEXStatementManager* statement = Sql.Prepare("INSERT INTO t (a, b) VALUES (?, ?)");
  TNORVEXFieldDefinition id = MakeField(1, "p1", NORVEX_INTEGER);
  id.DataSize = 4;
  id.Offset = 0;
  TNORVEXFieldDefinition name = MakeField(2, "p2", NORVEX_STRING, 10);
  name.DataSize = 11;
  name.Offset = 5;
  const TNORVEXFieldDefinition* definitions[] = {&id, &name};
  for (int32_t key = 1; key <= 3; ++key) {
    uint8_t buffer[32] = {};
    buffer[0] = 1;
    std::memcpy(buffer + 1, &key, 4);
    buffer[5] = 1;
    std::snprintf(reinterpret_cast<char*>(buffer + 6), 11, "n%d", key);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 2, definitions, buffer, false, plan, false, false, false);
    EXPECT_EQ(statement->FRowsAffected, 1);
  }
  statement->Free();
  const std::vector<TRow> expected = {{int64_t{1}, std::string("n1")},
                                      {int64_t{2}, std::string("n2")},
                                      {int64_t{3}, std::string("n3")}};
  EXPECT_EQ(Rows("SELECT a, b FROM t"), expected);
}

TEST_F(ChangeExecution, UpdatesThatMoveRecordsInAnIndexChangeEachRowOnce) {
  MakeTen({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  EXPECT_EQ(Run("UPDATE Ten SET ID = ID + 1000"), 10);
  EXPECT_EQ(Run("UPDATE Ten SET V = V + 1 WHERE V >= 50"), 6);
  EXPECT_EQ(Run("UPDATE Ten SET V = V + 1000 WHERE ID > 1005"), 5);
  std::vector<int64_t> ids, values;
  for (const TRow& row : Rows("SELECT ID, V FROM Ten ORDER BY ID")) {
    ids.push_back(std::get<int64_t>(row[0]));
    values.push_back(std::get<int64_t>(row[1]));
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010}));
  EXPECT_EQ(values, (std::vector<int64_t>{10, 20, 30, 40, 51, 1061, 1071, 1081, 1091, 1101}));
}

// Staff with a "Security Group", with and without an index on it.
TEST_F(ChangeExecution, SecurityGroupMovesEveryMemberOnce) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    const std::string table = indexed ? "StaffIndexed" : "Staff";
    TNORVEXTableStructure s;
    s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Security Group", NORVEX_INTEGER)};
    s.Indexes[0].KeyFields[0] = 1;
    s.Indexes[0].KeyUnique = true;
    if (indexed) {
      s.IndexCount = 1;
      s.Indexes[1].IndexName = "BySecurityGroup";
      s.Indexes[1].KeyFields[0] = 2;
    }
    Sql.Env.CreateTable(table, s);
    for (int32_t id = 1; id <= 12; ++id)
      Run("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " + std::to_string(id % 4 + 2) + ")");
    EXPECT_EQ(Run("UPDATE " + table + " SET \"Security Group\" = 5 WHERE \"Security Group\" = 3"), 3);
    EXPECT_EQ(Rows("SELECT ID FROM " + table + " WHERE \"Security Group\" = 5").size(), 6u);
    EXPECT_EQ(Rows("SELECT ID FROM " + table + " WHERE \"Security Group\" = 3").size(), 0u);
  }
}

// ---- Transactions and commit intervals ----

// What the progress callback saw at each report: the percentage, the rows changed as a second session reads
// them, and the statement's rows affected at that moment.
struct TReport {
  uint16_t Percent;
  int64_t SeenChanged;
  int32_t RowsAffected;
  bool operator==(const TReport&) const = default;
};

class CommitInterval : public ChangeExecution {
 protected:
  void SetUp() override {
    ChangeExecution::SetUp();
    MakeTen({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Uniqueness of V does not matter here: the index is dropped from this table's structure.
    Sql.Env.Engine.Session.SetProgress(10);  // a report per 10 %
    Other = std::make_unique<TNORVEXSessionManager>(&Sql.Env.Engine.Engine);
    OtherDatabase = Other->OpenDatabase("", Sql.Env.Dir.Path(), {});
  }
  void TearDown() override {
    Other.reset();
  }

  void MakeTen(const std::vector<int32_t>& values) {
    TNORVEXTableStructure s = TenStructure();
    s.IndexCount = 0;
    Sql.Env.CreateTable("Ten", s);
    for (size_t i = 0; i < values.size(); ++i)
      Run("INSERT INTO Ten VALUES (" + std::to_string(i + 1) + ", " + std::to_string(values[i]) + ")");
  }

  // Rows with V <> 0 as the second session reads them.
  int64_t SeenChanged(const std::string& table = "Ten") {
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*OtherDatabase);
    cursor->SetTableName(table);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    int64_t changed = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      int32_t v = 0;
      bool blank = false;
      cursor->GetField(2, record.data(), &v, blank);
      if (v != 0) ++changed;
    }
    cursor->Free();
    return changed;
  }

  static bool Report(void* clientData, uint16_t percent, bool& abort) {
    auto* self = static_cast<CommitInterval*>(clientData);
    self->Reports.push_back({percent, self->SeenChanged(), self->Running->FQueryManager->FRowsAffected});
    abort = percent == self->AbortAt;
    return true;
  }

  // Runs the statement with the reporting callback; false when aborted.
  bool RunReported(const std::string& text) {
    Reports.clear();
    Running = Sql.Prepare(text);
    Running->SetAbortProgressCallback(this, Report);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    bool completed = false;
    try {
      completed = Running->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    } catch (...) {
      Running->Free();
      throw;
    }
    RowsAffected = Running->FRowsAffected;
    Running->Free();
    Running = nullptr;
    return completed;
  }

  std::unique_ptr<TNORVEXSessionManager> Other;
  TNORVEXDatabaseManager* OtherDatabase = nullptr;
  TNORVEXStatementManager* Running = nullptr;
  std::vector<TReport> Reports;
  uint16_t AbortAt = 0xFFFF;
  int32_t RowsAffected = -1;
};

TEST_F(CommitInterval, OwnTransactionCommitsEveryIntervalAndAtTheEnd) {
  ASSERT_TRUE(RunReported("UPDATE Ten SET V = ID COMMIT INTERVAL 3"));
  // Each report comes before its row is written: rows 1-3 show after the report of row 4.
  const std::vector<TReport> expected = {{10, 0, 0},  {20, 0, 0},  {30, 0, 0},  {40, 3, 3},  {50, 3, 3},
                                         {60, 3, 3},  {70, 6, 6},  {80, 6, 6},  {90, 6, 6},  {100, 9, 9}};
  EXPECT_EQ(Reports, expected);
  EXPECT_EQ(RowsAffected, 10);
  EXPECT_EQ(SeenChanged(), 10);
  EXPECT_FALSE(Sql.Database().InTransaction());
}

TEST_F(CommitInterval, AnAbortRollsBackWhatWasNotCommitted) {
  for (uint16_t abortAt : {70, 80}) {
    SCOPED_TRACE(abortAt);
    Run("UPDATE Ten SET V = 0");
    AbortAt = abortAt;
    EXPECT_FALSE(RunReported("UPDATE Ten SET V = ID COMMIT INTERVAL 3"));
    EXPECT_EQ(RowsAffected, 6);
    EXPECT_EQ(Rows("SELECT ID FROM Ten WHERE V <> 0").size(), 6u);
    EXPECT_EQ(Rows("SELECT ID FROM Ten WHERE V <> 0 AND ID <= 6").size(), 6u);
    EXPECT_FALSE(Sql.Database().InTransaction());
  }
}

TEST_F(CommitInterval, CallersTransactionCommitsOnlyAWrittenInterval) {
  Run("START TRANSACTION");
  ASSERT_TRUE(RunReported("UPDATE Ten SET V = ID"));
  ASSERT_EQ(Reports.size(), 10u);
  for (size_t i = 0; i < Reports.size(); ++i) {
    EXPECT_EQ(Reports[i].SeenChanged, 0) << i;
    EXPECT_EQ(Reports[i].RowsAffected, static_cast<int32_t>(i)) << i;
  }
  EXPECT_EQ(RowsAffected, 10);
  EXPECT_TRUE(Sql.Database().InTransaction());
  Run("ROLLBACK");
  EXPECT_EQ(Rows("SELECT ID FROM Ten WHERE V <> 0").size(), 0u);

  Run("START TRANSACTION");
  ASSERT_TRUE(RunReported("UPDATE Ten SET V = ID COMMIT INTERVAL 3"));
  EXPECT_EQ(Reports[3].SeenChanged, 3);
  EXPECT_EQ(Reports[9].SeenChanged, 9);
  Run("ROLLBACK");
  // The intermediate commits stay; the tenth row goes.
  EXPECT_EQ(Rows("SELECT ID FROM Ten WHERE V <> 0").size(), 9u);
}

TEST_F(CommitInterval, IntervalZeroCommitsOnlyAtTheEnd) {
  ASSERT_TRUE(RunReported("UPDATE Ten SET V = ID COMMIT INTERVAL 0"));
  for (const TReport& report : Reports) EXPECT_EQ(report.SeenChanged, 0) << report.Percent;
  EXPECT_EQ(RowsAffected, 10);
  EXPECT_EQ(SeenChanged(), 10);
}

TEST_F(CommitInterval, DeleteOfAllRowsUsesTheComputedInterval) {
  // Thirty rows; the interval is twice the data buffer size in physical records: 10.
  for (int32_t id = 11; id <= 30; ++id) Run("INSERT INTO Ten VALUES (" + std::to_string(id) + ", 0)");
  TNORVEXCursor* cursor = Sql.Env.NewCursor("Ten");
  cursor->OpenCursor();
  const int32_t recordSize = cursor->GetPhysicalRecordSize();
  cursor->Free();
  Sql.Env.Engine.Engine.FMaxDataBufferSize = static_cast<uint32_t>(recordSize * 5);
  const int32_t interval = 10;
  Sql.Env.Engine.Session.SetProgress(100);  // a report for every row
  // The report of row interval + 6 comes after interval + 5 rows were deleted.
  AbortAt = static_cast<uint16_t>((interval + 6) * 100 / 30);
  EXPECT_FALSE(RunReported("DELETE FROM Ten"));
  EXPECT_EQ(RowsAffected, interval);
  EXPECT_EQ(Rows("SELECT ID FROM Ten").size(), static_cast<size_t>(30 - interval));
  // The data buffer count bounds the interval too.
  Sql.Env.Engine.Engine.FMaxDataBufferCount = 4;
  AbortAt = static_cast<uint16_t>(7 * 100 / 20);
  EXPECT_FALSE(RunReported("DELETE FROM Ten"));
  EXPECT_EQ(RowsAffected, 4);
  EXPECT_EQ(Rows("SELECT ID FROM Ten").size(), 16u);
}

TEST_F(ChangeExecution, KeyViolationMidUpdateKeepsEarlierIntervalsAndFreesTheRecord) {
  // Row 7's V + 1 is row 8's V.
  MakeTen({10, 20, 30, 40, 50, 60, 70, 71, 90, 100});
  Sql.Env.Engine.Session.SetLockRetries(2);
  Sql.Env.Engine.Session.SetLockWait(10);
  test::TOtherProcess other("sql_helper", "norvex_sql_");
  ASSERT_EQ(other.Result("open " + Sql.Env.Dir.Path() + " Ten"), 1);
  TNORVEXStatementManager* statement = Sql.Prepare("UPDATE Ten SET V = V + 1 COMMIT INTERVAL 4");
  try {
    Sql.Execute(*statement);
    ADD_FAILURE() << "no key violation";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_KEYVIOL);
  }
  EXPECT_EQ(statement->FQueryManager->FRowsAffected, 4);
  statement->Free();
  EXPECT_FALSE(Sql.Database().InTransaction());
  std::vector<int64_t> values;
  for (const TRow& row : Rows("SELECT ID, V FROM Ten ORDER BY ID")) values.push_back(std::get<int64_t>(row[1]));
  EXPECT_EQ(values, (std::vector<int64_t>{11, 21, 31, 41, 50, 60, 70, 71, 90, 100}));
  // The record that failed is locked by nobody: the other process takes and gives back its lock.
  EXPECT_EQ(other.Result("reclock 7"), 1);
  // While the other process holds it, an UPDATE of that record fails on the lock and changes nothing.
  EXPECT_EQ(Sql.Failure("UPDATE Ten SET V = 700 WHERE ID = 7").first, NORVEX_RECLOCKFAILED);
  EXPECT_EQ(other.Result("recunlock 7"), 1);
  EXPECT_EQ(Run("UPDATE Ten SET V = 700 WHERE ID = 7"), 1);
  // The other process changes rows through SQL of its own.
  EXPECT_EQ(other.Result("rows " + Sql.Env.Dir.Path() + " DELETE FROM Ten WHERE V < 50"), 4);
  EXPECT_EQ(Rows("SELECT ID FROM Ten").size(), 6u);
}

TEST_F(ChangeExecution, DeleteWithJoinsDeletesEachMasterRecordOnce) {
  for (int32_t a = 1; a <= 6; ++a) Run("INSERT INTO t (a, b) VALUES (" + std::to_string(a) + ", 'r')");
  // Several u rows per t row, for consecutive t records.
  for (int32_t a : {2, 2, 3, 3, 3, 5}) Run("INSERT INTO u VALUES (" + std::to_string(a) + ", 0)");
  EXPECT_EQ(Run("DELETE FROM t, u WHERE t.a = u.a"), 3);
  std::vector<int64_t> left;
  for (const TRow& row : Rows("SELECT a FROM t")) left.push_back(std::get<int64_t>(row[0]));
  EXPECT_EQ(left, (std::vector<int64_t>{1, 4, 6}));
}

TEST_F(ChangeExecution, UpdateFromAddsEveryMatch) {
  for (int32_t a = 1; a <= 3; ++a) Run("INSERT INTO t (a, s) VALUES (" + std::to_string(a) + ", 0)");
  for (int32_t d : {1, 2, 4}) Run("INSERT INTO u VALUES (2, " + std::to_string(d) + ")");
  Run("INSERT INTO u VALUES (3, 10)");
  // The master record is re-read and updated once per joined row.
  EXPECT_EQ(Run("UPDATE t SET s = s + u.d FROM t, u WHERE t.a = u.a"), 4);
  const std::vector<TRow> expected = {{int64_t{1}, int64_t{0}}, {int64_t{2}, int64_t{7}}, {int64_t{3}, int64_t{10}}};
  EXPECT_EQ(Rows("SELECT a, s FROM t"), expected);
}

TEST_F(ChangeExecution, SelfJoinsReadWhatTheStatementChangedAndRestoreChangeDetection) {
  MakeTen({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  // Each row takes the value its predecessor was just given (SQLite would read the old values).
  EXPECT_EQ(Run("UPDATE Ten SET V = b.V + 1 FROM Ten, Ten b WHERE b.ID = Ten.ID - 1"), 9);
  std::vector<int64_t> values;
  for (const TRow& row : Rows("SELECT ID, V FROM Ten")) values.push_back(std::get<int64_t>(row[1]));
  EXPECT_EQ(values, (std::vector<int64_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  // A failing execution gives the same-table cursors their change detection back.
  TNORVEXStatementManager* statement = Sql.Prepare("UPDATE Ten SET V = b.V + 1 FROM Ten, Ten b WHERE b.ID = 2");
  EXPECT_THROW(Sql.Execute(*statement), ENORVEXEngineError);  // V stays unique
  for (const auto& table : statement->FQueryManager->FSourceTables)
    EXPECT_FALSE(table->FCursor->NoCursorChangeDetection()) << table->FAliasName;
  statement->Free();
}

TEST_F(ChangeExecution, InsertSelectReportsProgressTo100) {
  for (int32_t a = 1; a <= 7; ++a) Run("INSERT INTO u VALUES (" + std::to_string(a) + ", 0)");
  Sql.Env.Engine.Session.SetProgress(2);  // a report per 50 %
  std::vector<uint16_t> reports;
  TNORVEXStatementManager* statement = Sql.Prepare("INSERT INTO t (a) SELECT a FROM u");
  statement->SetAbortProgressCallback(&reports, [](void* data, uint16_t percent, bool&) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
    return true;
  });
  Sql.Execute(*statement);
  EXPECT_EQ(statement->FRowsAffected, 7);
  statement->Free();
  // 4 of 7 rows is 57 %; 100 comes at the end.
  EXPECT_EQ(reports, (std::vector<uint16_t>{57, 100}));
}

TEST_F(ChangeExecution, SubSelectsOverTheTargetReadAFixedResult) {
  for (int32_t a = 1; a <= 6; ++a)
    Run("INSERT INTO t (a, b) VALUES (" + std::to_string(a) + ", '" + std::string(1, static_cast<char>('k' + a % 2)) +
        "')");
  // Rows 1 and 2 match while the statement runs, though they are gone once deleted.
  EXPECT_EQ(Run("DELETE FROM t WHERE b IN (SELECT b FROM t WHERE a < 3)"), 6);
  for (int32_t a = 1; a <= 4; ++a) Run("INSERT INTO t (a, s) VALUES (" + std::to_string(a) + ", " + std::to_string(a) + ")");
  // Each row's s is compared with the values s had before the UPDATE began.
  EXPECT_EQ(Run("UPDATE t SET s = s + 1 WHERE s IN (SELECT s FROM t WHERE s <= 2)"), 2);
  std::vector<int64_t> values;
  for (const TRow& row : Rows("SELECT a, s FROM t")) values.push_back(std::get<int64_t>(row[1]));
  EXPECT_EQ(values, (std::vector<int64_t>{2, 3, 3, 4}));
}

TEST_F(ChangeExecution, PlansOfUpdateAndDelete) {
  MakeTen({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  Run("INSERT INTO u VALUES (3, 1)");
  Sql.Ticks = 1000;
  TNORVEXStatementManager* statement = Sql.Prepare("UPDATE Ten SET V = V + 1 FROM Ten, u WHERE Ten.ID = u.a OR u.d = 5");
  std::string plan;
  Sql.Execute(*statement, &plan);
  statement->Free();
  const std::string line(80, '=');
  const std::string expected =
      line + "\r\nSQL statement (Executed with 4.45 Build 5)\r\n" + line +
      "\r\n\r\nUPDATE Ten SET V = V + 1 FROM Ten, u WHERE Ten.ID = u.a OR u.d = 5\r\n\r\n"
      "Tables Involved\r\n---------------\r\n\r\n"
      "Ten (Ten) table opened shared, has 10 rows\r\nu (u) table opened shared, has 1 rows\r\n\r\n"
      "Join Ordering\r\n-------------\r\n\r\nThe driver table is the Ten table (Ten)\r\n\r\n"
      "The Ten table (Ten) is joined to the u table (u) with a CARTESIAN JOIN\r\n\r\n"
      "Optimizer will attempt to re-order the joins to a more optimal order\r\n"
      "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the \r\n"
      "optimizer to leave the joins in their declared order\r\n\r\n"
      // UPDATE and DELETE keep their target as the driver: no other table can be tried.
      "The joins are already in optimal order and cannot be optimized any further\r\n\r\n"
      "Scan Expression Execution\r\n-------------------------\r\n\r\nThe expression:\r\n\r\n"
      "Ten.ID = u.a OR u.d = 5\r\n\r\n"
      "is UN-OPTIMIZED and will be applied to each candidate row in the result set as \r\n"
      "the result set is generated\r\n\r\n" +
      line + "\r\n>>>>> 1 rows affected in 0 seconds\r\n" + line + "\r\n";
  EXPECT_EQ(plan, expected);

  statement = Sql.Prepare("DELETE FROM Ten WHERE ID > 8 AND V + 0 = 100");
  Sql.Execute(*statement, &plan);
  statement->Free();
  const std::string deleted =
      line + "\r\nSQL statement (Executed with 4.45 Build 5)\r\n" + line +
      "\r\n\r\nDELETE FROM Ten WHERE ID > 8 AND V + 0 = 100\r\n\r\n"
      "Tables Involved\r\n---------------\r\n\r\nTen (Ten) table opened shared, has 10 rows\r\n\r\n"
      "WHERE Clause Execution\r\n----------------------\r\n\r\n"
      "Optimizer will attempt to move any joins in the WHERE clause into the JOIN \r\nclause\r\n"
      "Use the NOWHEREJOINS clause at the end of the SQL statement to force the \r\n"
      "optimizer to leave the joins in the WHERE clause so that they are evaluated \r\n"
      "after the JOIN clause expressions\r\n\r\n"
      "The expression:\r\n\r\nID > 8 AND V + 0 = 100\r\n\r\n"
      "is PARTIALLY-OPTIMIZED, covers 2 rows or index keys, costs 94 bytes, and will \r\n"
      "be applied to the Ten table (Ten) before any joins\r\n\r\n" +
      line + "\r\n>>>>> 1 rows affected in 0 seconds\r\n" + line + "\r\n";
  EXPECT_EQ(plan, deleted);
}

}  // namespace
}  // namespace norvex
