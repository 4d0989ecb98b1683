// The local statement manager: parameters, progress and abort, transactions, errors with their texts and
// positions, rights, the SQL trigger and the plan text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/sql/sql_engine_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::MakeField;

// Items: ID (primary key), Name, Qty; ten rows, Qty = 10 * ID.
class StatementManager : public ::testing::Test {
 protected:
  void SetUp() override {
    TNORVEXTableStructure s;
    s.IndexPageSize = 1024;
    s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Name", NORVEX_STRING, 10),
                MakeField(3, "Qty", NORVEX_INTEGER)};
    // Index 0 is the primary index: a unique key on field number 1, ID. The plan test counts on it
    // when it expects an optimized ID search and primary index order.
    s.Indexes[0].KeyFields[0] = 1;
    s.Indexes[0].KeyUnique = true;
    Sql.Env.CreateTable("Items", s);
    TNORVEXCursor* cursor = Sql.Env.NewCursor("Items");
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t id = 1; id <= 10; ++id) {
      cursor->InitRecord(record.data());
      const int32_t qty = id * 10;
      const std::string name = "item" + std::to_string(id);
      // PutField takes the address of the value, so an integer goes in by pointer and a string as
      // its characters.
      cursor->PutField(1, record.data(), &id, false, false);
      cursor->PutField(2, record.data(), name.c_str(), false, false);
      cursor->PutField(3, record.data(), &qty, false, false);
      cursor->AppendRecord(record.data(), true, true, false, false, false);
    }
    cursor->Free();
  }

  std::string Directory() const { return Sql.Env.Dir.Path(); }

  // The test framework builds a new fixture for each test, so tables, callbacks and settings made
  // in one test do not reach the next.
  test::TSqlEnvironment Sql;
};

TEST_F(StatementManager, OnePreparedStatementRunsWithNewParameters) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID FROM Items WHERE Qty > ? AND ID < ?");
  EXPECT_EQ(statement->FParametersCount, 2);
  TNORVEXFieldDefinition first = MakeField(1, "P1", NORVEX_INTEGER);
  first.DataSize = 4;
  first.Offset = 0;
  // The copy keeps the field number and name of the first and differs only in Offset. Values go to
  // the markers by their order in the definitions array.
  TNORVEXFieldDefinition second = first;
  // The first value takes 5 bytes, a flag byte and 4 bytes of data, so the second starts at 5 and
  // its data at 6.
  second.Offset = 5;
  const TNORVEXFieldDefinition* definitions[] = {&first, &second};
  struct Run {
    int32_t above, below;
    uint16_t count;
    size_t rows;
  };
  // The last run passes one value: the second marker keeps the value of the run before.
  const Run runs[] = {{25, 100, 2, 8}, {60, 100, 2, 4}, {60, 9, 2, 2}, {0, 0, 1, 8}};
  // Qty is 10 * ID. Above 25 leaves IDs 3 to 10, 8 rows; above 60 leaves IDs 7 to 10, 4 rows; with
  // ID below 9 only 7 and 8 stay. The last run binds Qty > 0 alone and the second marker still
  // holds 9, so IDs 1 to 8 give 8 rows; had its 0 been taken, no row would match.
  for (const Run& run : runs) {
    SCOPED_TRACE(run.above);
    // Bytes 0 and 5 are the flag bytes, set to 1 because both values are present; the two writes
    // below fill in the data after them.
    uint8_t buffer[10] = {1, 0, 0, 0, 0, 1};
    PutI32(buffer + 1, run.above);
    PutI32(buffer + 6, run.below);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    // The result is read inside the loop because the cursor stays valid only until the next
    // execution or the release of the statement.
    ASSERT_TRUE(statement->ExecuteStatement(result, run.count, definitions, buffer, false, plan, false, false, false));
    EXPECT_EQ(test::ReadRows(*result).size(), run.rows);
    EXPECT_EQ(statement->FRowsAffected, static_cast<int32_t>(run.rows));
  }
  statement->Free();
}

// A canned result emptied at each execution: results larger than the result table's cache (written to its
// file) alternate with small and empty ones, and each execution shows exactly its own rows.
TEST_F(StatementManager, ReexecutedResultsHoldOnlyTheirOwnRows) {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Text", NORVEX_STRING, 60)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  Sql.Env.CreateTable("Lines", s);
  constexpr int32_t kLines = 2000;
  // 10007 is prime and larger than any ID here, so every ID gets a text of its own and a row left
  // from another execution cannot pass for the right one. ID 1 gives 7919, ID 2 gives 15838 -
  // 10007 = 5831. The product stays within 32 bits (at most 15,838,000) and the text within 50 of
  // the field's 60 characters.
  auto textOf = [](int32_t id) { return "line " + std::to_string(id * 7919 % 10007) + std::string(40, 'x'); };
  TNORVEXCursor* cursor = Sql.Env.NewCursor("Lines");
  cursor->OpenCursor();
  // All 2000 rows are appended in one transaction, which must be committed before the statement
  // below reads the table.
  Sql.Database().StartTransaction(false, nullptr);
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t id = 1; id <= kLines; ++id) {
    cursor->InitRecord(record.data());
    // The string needs a name of its own: PutField gets a bare pointer to its characters, which
    // must stay alive during the call.
    const std::string text = textOf(id);
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->PutField(2, record.data(), text.c_str(), false, false);
    cursor->AppendRecord(record.data(), true, true, false, false, false);
  }
  Sql.Database().CommitTransaction(false, true, false);
  cursor->Free();
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID, Text FROM Lines WHERE ID <= ?");
  TNORVEXFieldDefinition parameter = MakeField(1, "P1", NORVEX_INTEGER);
  parameter.DataSize = 4;
  parameter.Offset = 0;
  const TNORVEXFieldDefinition* definitions[] = {&parameter};
  // The order matters: one row after 2000 shows leftovers of a large result, one row again covers
  // a small one after a small one, 1500 makes the table grow again, 0 must leave it empty, and 7
  // fills it after an empty run.
  for (const int32_t last : {kLines, 1, 1, 1500, 0, 7}) {
    SCOPED_TRACE(last);
    uint8_t buffer[5] = {1};
    PutI32(buffer + 1, last);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    ASSERT_TRUE(statement->ExecuteStatement(result, 1, definitions, buffer, false, plan, false, false, false));
    const std::vector<test::TRow> rows = test::ReadRows(*result);
    // This has to stop the test on a mismatch, because the loop below indexes the rows up to this
    // count. For 0 it is the only check, as the loop does not run.
    ASSERT_EQ(rows.size(), static_cast<size_t>(last));
    for (int32_t id = 1; id <= last; ++id) {
      // The query has no ORDER BY, yet the test expects ID n at position n - 1, which is the order
      // of the primary key.
      const test::TRow& row = rows[static_cast<size_t>(id - 1)];
      // The row reader gives integers as 64-bit values, so the expected ID is widened to match the
      // type held in the variant.
      ASSERT_EQ(row[0], test::TValue(int64_t{id}));
      ASSERT_EQ(row[1], test::TValue(textOf(id)));
    }
  }
  statement->Free();
}

// A BLOB parameter does not carry its bytes in the buffer: after the flag byte come a 4-byte
// length and a 4-byte handle of a registered block. The statement is prepared but not executed, so
// only the transfer into the markers is tested.
TEST_F(StatementManager, BlobParametersBecomeValues) {
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID FROM Items WHERE Name = ? OR Name = ?");
  const std::string bytes = "abcde";
  // The handle stands for the address of the bytes in a 32-bit slot. The string must therefore
  // outlive the handle's use by SetStatementParameters.
  const uint32_t handle = RegisterParamBlock(bytes.data());
  TNORVEXFieldDefinition memo = MakeField(1, "P1", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO);
  memo.Offset = 0;
  TNORVEXFieldDefinition graphic = MakeField(2, "P2", NORVEX_BLOB, 0, NORVEX_SUBTYPE_GRAPHIC);
  // One flag byte, 4 bytes of length and 4 of handle make 9, so the second value starts at 9 and
  // the buffer needs 18.
  graphic.Offset = 9;
  uint8_t buffer[18] = {1};
  PutU32(buffer + 1, 5);
  PutU32(buffer + 5, handle);
  buffer[9] = 1;
  PutU32(buffer + 10, 5);
  PutU32(buffer + 14, handle);
  const TNORVEXFieldDefinition* definitions[] = {&memo, &graphic};
  statement->SetStatementParameters(2, definitions, buffer);
  // The handle is released before the checks, since the markers have taken over the values and no
  // longer look it up.
  ReleaseParamBlock(handle);
  TNORVEXExprToken& memoValue = *statement->FConstantParameters[0];
  // A memo is held as text with a closing zero: 5 characters and the zero make 6. The graphic
  // below keeps its 5 bytes as they are, which is why it is compared by an explicit length.
  EXPECT_EQ(memoValue.DataSize(), 6);
  EXPECT_STREQ(memoValue.ValueText(), "abcde");
  EXPECT_EQ(statement->FConstantParameters[1]->DataSize(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(statement->FConstantParameters[1]->Value()), 5), "abcde");
  statement->Free();
}

struct TProgressLog {
  std::vector<uint16_t> Reported;
  // Progress ends at 100, so the default of 101 means that the run is not aborted.
  uint16_t AbortAt = 101;
};

bool RecordProgress(void* clientData, uint16_t percentDone, bool& abort) {
  auto* log = static_cast<TProgressLog*>(clientData);
  log->Reported.push_back(percentDone);
  // The flag is written at every call, so the answer depends on the current percentage alone.
  abort = percentDone >= log->AbortAt;
  return true;
}

TEST_F(StatementManager, ProgressAndAbort) {
  Sql.Env.Engine.Session.SetProgress(10);  // a report every 10 per cent
  TProgressLog complete;
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID FROM Items");
  statement->SetAbortProgressCallback(&complete, RecordProgress);
  TNORVEXCursor* result = nullptr;
  std::string plan;
  // With ten rows, each row is 10 per cent, which matches the report interval and gives one report
  // per row.
  EXPECT_TRUE(statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, true, false, false));
  EXPECT_EQ(complete.Reported, (std::vector<uint16_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

  // Aborted at 50 per cent: false, and the four rows made before stay.
  TProgressLog aborted;
  aborted.AbortAt = 50;
  // Setting the callback again replaces both the function and its client data, so the second run
  // writes to its own log. The same prepared statement is used again.
  statement->SetAbortProgressCallback(&aborted, RecordProgress);
  EXPECT_FALSE(statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, true, false, false));
  // The report of 50 comes with the fifth row, and the abort takes effect before that row is
  // added: five reports, four rows. No report follows the abort.
  EXPECT_EQ(aborted.Reported, (std::vector<uint16_t>{10, 20, 30, 40, 50}));
  // An aborted execution returns false but still hands out a result cursor, which can be read like
  // that of a full run.
  EXPECT_EQ(test::ReadRows(*result).size(), 4u);
  EXPECT_EQ(statement->FRowsAffected, 4);
  statement->Free();

  // A table without records reports 100 only: there is no share of nothing.
  Sql.Env.CreateTable("Nothing");
  TProgressLog empty;
  statement = Sql.Prepare("SELECT * FROM Nothing");
  statement->SetAbortProgressCallback(&empty, RecordProgress);
  EXPECT_TRUE(statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, true, false, false));
  EXPECT_EQ(empty.Reported, (std::vector<uint16_t>{100}));
  statement->Free();
}

TEST_F(StatementManager, Transactions) {
  // The error texts name the database by its directory without the closing backslash, so it is
  // removed here.
  const std::string database = RemoveAllTrailingBS(Sql.Database().Directory());
  auto run = [&](const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    // Only a SELECT has a result cursor; a transaction statement must give null.
    EXPECT_EQ(Sql.Execute(*statement), nullptr);
    statement->Free();
  };
  run("START TRANSACTION");
  EXPECT_TRUE(Sql.Database().InTransaction());
  // The text is valid, so this is an execution error, 11950, and carries no line or column. The
  // refused statement leaves the first transaction open, which the ROLLBACK below then ends.
  EXPECT_EQ(Sql.Failure("START TRANSACTION"),
            std::make_pair(NORVEX_SQLEXEC, "NORVEX Engine Error # 11950 SQL execution error - Transaction already in "
                                           "progress for " + database + " database"));
  run("ROLLBACK");
  EXPECT_FALSE(Sql.Database().InTransaction());
  const std::string none = "NORVEX Engine Error # 11950 SQL execution error - No transaction in progress for " +
                           database + " database";
  EXPECT_EQ(Sql.Failure("COMMIT"), std::make_pair(NORVEX_SQLEXEC, none));
  EXPECT_EQ(Sql.Failure("ROLLBACK"), std::make_pair(NORVEX_SQLEXEC, none));
  run("START TRANSACTION");
  run("COMMIT");
  EXPECT_FALSE(Sql.Database().InTransaction());
}

TEST_F(StatementManager, PreparationErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count from 1, and the position is not always that of the offending word. In the first
  // case "SELECT Name, Qty FROM Items ORDER BY " has 37 characters, so the 3 stands at 38. For "*
  // AS x" the star at 8 is reported, not x at 13; for HAVING it is the last token of the clause,
  // the 1 at 34. ORDER BY takes only columns of the select list, so ID is refused although Items
  // has it.
  const Case cases[] = {
      {"SELECT Name, Qty FROM Items ORDER BY 3",
       "Expected column number but instead found 3 in SELECT SQL statement at line 1, column 38"},
      {"SELECT Name, Qty FROM Items ORDER BY ID",
       "Expected column name but instead found ID in SELECT SQL statement at line 1, column 38"},
      {"SELECT * AS x FROM Items",
       "Invalid use of column correlation name x in SELECT SQL statement at line 1, column 8"},
      {"SELECT ID, Nope FROM Items", "Expected column name but instead found Nope in SELECT SQL statement at line 1, column 12"},
      {"SELECT ID, NULL FROM Items", "Invalid column expression in SELECT SQL statement at line 1, column 12"},
      {"SELECT ID FROM Items HAVING ID > 1",
       "A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement at line 1, column 34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sql.Failure(c.text), std::make_pair(NORVEX_SQLPARSE, std::string("NORVEX Engine Error # 11949 SQL parsing error - ") + c.message));
  }
}

// Answers the session's request for a database path with the string given as client data, whatever
// name is asked for.
bool GivePath(void* clientData, const std::string&, std::string& path) {
  path = *static_cast<std::string*>(clientData);
  return true;
}

// Refuses right 0 by raising the rights error itself; for other rights it returns true.
bool RefuseRead(void*, TNORVEXDatabaseManager* database, uint8_t right) {
  if (right == 0) {
    const std::string name = database->Name();
    database->GetEngineManager().RaiseError(NORVEX_NOTSUFFTABLERIGHTS, {.DatabaseName = name});
  }
  return true;
}

TEST_F(StatementManager, ServerSessionChecksTheReadRight) {
  TNORVEXEngineManager& engine = Sql.Env.Engine.Engine;
  TNORVEXSessionManager& session = Sql.Env.Engine.Session;
  std::string path = Sql.Env.Dir.Path();
  session.SetGetPathCallback(&path, GivePath);
  session.SetCheckRightsCallback(nullptr, RefuseRead);
  // The server flag is set only around this one statement. SetUp has already created and filled
  // the table without it, and it is cleared again before the fixture is taken down.
  engine.FIsServer = true;
  EXPECT_EQ(Sql.Failure("SELECT * FROM Items").first, NORVEX_NOTSUFFTABLERIGHTS);
  engine.FIsServer = false;
}

// Time and row count start at -1, which no execution reports, so a trigger that did not run cannot
// look like one that reported 0.
struct TTriggerLog {
  std::string Text;
  uint8_t Kind = 0;
  double Seconds = -1;
  int32_t Rows = -1;
};

void RecordTrigger(void* clientData, TNORVEXSessionManager*, TNORVEXDatabaseManager*, uint8_t kind,
                   const std::string& text, double seconds, int32_t rows) {
  auto* log = static_cast<TTriggerLog*>(clientData);
  *log = {text, kind, seconds, rows};
}

TEST_F(StatementManager, TriggerAndExecutionTime) {
  TTriggerLog log;
  Sql.Env.Engine.Engine.SetSQLTriggerCallback(&log, RecordTrigger);
  // Each reading of the tick count is 250 ms later than the one before.
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT * FROM Items WHERE ID > 7 ENCRYPTED WITH 'secret'");
  uint32_t ticks = 5000;
  // The lambda holds a reference to ticks, so the variable must live as long as the statement may
  // execute.
  statement->SetTickSource([&ticks] { return ticks += 250; });
  Sql.Execute(*statement);
  EXPECT_EQ(log.Text, "SELECT * FROM Items WHERE ID > 7 ENCRYPTED WITH '****'");
  EXPECT_EQ(log.Kind, NORVEX_SQL_SELECT);
  // The time is the difference of two consecutive readings in seconds: 250 ms give 0.25. The row
  // count of 3 comes from IDs 8, 9 and 10.
  EXPECT_DOUBLE_EQ(log.Seconds, 0.25);
  EXPECT_EQ(log.Rows, 3);
  // A tick count that wrapped or stood still gives no time.
  for (uint32_t step : {0u, 0xFFFFFF00u}) {
    // Adding 0xFFFFFF00 to a 32-bit count wraps and makes each reading 256 lower than the one
    // before. A plain unsigned difference would come out as about 4.29 million seconds; the
    // expected time is 0.
    statement->SetTickSource([&ticks, step] { return ticks += step; });
    Sql.Execute(*statement);
    EXPECT_EQ(statement->FExecutionTime, 0.0);
  }
  statement->Free();
  // The trigger belongs to the engine, not to the statement, and its client data is a local of
  // this test, so it is removed before the log goes away.
  Sql.Env.Engine.Engine.SetSQLTriggerCallback(nullptr, nullptr);
}

TEST(PlanText, Wrapping) {
  struct Case {
    std::string text, wrapped;
  };
  const std::string run(90, 'x');
  // The limit is 80 columns including the break character. 78 letters with ",b" fill exactly 80
  // and stay; ",bb" makes 81 and breaks after the comma. The run of 90 has no earlier place to
  // break, so it stays whole and breaks after its blank. The quoted text of 83 characters is not
  // split at its inner blank; the breaks fall before and after it.
  const Case cases[] = {
      {"short text", "short text"},
      {std::string(75, 'a') + " bbbbbbbbbb", std::string(75, 'a') + " \r\nbbbbbbbbbb"},
      {std::string(78, 'a') + ",b", std::string(78, 'a') + ",b"},
      {std::string(78, 'a') + ",bb", std::string(78, 'a') + ",\r\nbb"},
      {std::string(70, 'a') + "-bbbbbbbbbbbb", std::string(70, 'a') + "-\r\nbbbbbbbbbbbb"},
      {run + " tail", run + " \r\ntail"},
      {std::string(60, 'a') + "\r\n" + std::string(60, 'b'), std::string(60, 'a') + "\r\n" + std::string(60, 'b')},
      {"x '" + std::string(40, 'q') + " " + std::string(40, 'q') + "' y",
       "x \r\n'" + std::string(40, 'q') + " " + std::string(40, 'q') + "' \r\ny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WrapPlanText(c.text), c.wrapped);
  }
}

// Builds the text as ExecuteStatement returns it, with CR LF after every entry, the last and the
// empty ones included.
std::string Joined(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + "\r\n";
  return text;
}

const std::string kEquals(80, '=');

// The whole plan text of single-table SELECTs: the statement as shown (a password masked), its table, how the
// result is made and ordered, and the verdict on the WHERE expression; the footer counts the rows and the time.
TEST_F(StatementManager, PlanText) {
  struct Case {
    const char* text;
    bool live;
    uint32_t tickStep;                    // milliseconds from one tick reading to the next
    const char* shown;                    // the statement as the plan shows it
    std::vector<std::string> generation;  // the "Result Set Generation" lines
    const char* expression;
    const char* verdict;
    const char* footer;
  };
  // The first text ends in two blanks that the shown statement drops. ID has an index, Qty has
  // none, hence the two verdicts. Qty > 30 leaves IDs 4 to 10, 7 rows. Name has no direction in
  // the query and is listed as ASC.
  const Case cases[] = {
      {"SELECT * FROM Items WHERE ID = 3  ", true, 500, "SELECT * FROM Items WHERE ID = 3",
       {"Result set will be live", "", "Result set will consist of one or more rows", "",
        "Result set will be ordered by the primary index for the table Items"},
       "ID = 3",
       // One key of 5 bytes on the primary index: 5 + trunc(5 x 0.4) bytes.
       "is OPTIMIZED, covers 1 rows or index keys, costs 7 bytes, and will be applied \r\n"
       "to the Items table (Items) before any joins",
       ">>>>> 1 rows affected in 0.5 seconds"},
      {"SELECT Name, Qty FROM Items WHERE Qty > 30 ORDER BY Qty DESC, Name ENCRYPTED WITH 'pw'", false, 1000,
       "SELECT Name, Qty FROM Items WHERE Qty > 30 ORDER BY Qty DESC, Name ENCRYPTED \r\nWITH '****'",
       {"Result set will be canned", "", "Result set will consist of one or more rows", "",
        "Result set will be ordered by the following column(s) using a case-sensitive \r\ntemporary index:", "",
        "Qty DESC", "Name ASC"},
       "Qty > 30",
       "is UN-OPTIMIZED and will be applied to each candidate row in the Items table \r\n"
       "(Items) as the result set is generated",
       ">>>>> 7 rows affected in 1 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each element is one plan entry. Empty strings are empty entries, and a CR LF inside an
    // element is a wrap within one entry, not the start of another.
    std::vector<std::string> expected = {kEquals,
                                         "SQL statement (Executed with 4.45 Build 5)",
                                         kEquals,
                                         "",
                                         c.shown,
                                         "",
                                         "Tables Involved",
                                         "---------------",
                                         "",
                                         "Items (Items) table opened shared, has 10 rows",
                                         "",
                                         "Result Set Generation",
                                         "---------------------",
                                         ""};
    expected.insert(expected.end(), c.generation.begin(), c.generation.end());
    expected.insert(expected.end(),
                    {"",
                     "WHERE Clause Execution",
                     "----------------------",
                     "",
                     "Optimizer will attempt to move any joins in the WHERE clause into the JOIN \r\nclause",
                     "Use the NOWHEREJOINS clause at the end of the SQL statement to force the \r\n"
                     "optimizer to leave the joins in the WHERE clause so that they are evaluated \r\n"
                     "after the JOIN clause expressions",
                     "",
                     "The expression:",
                     "",
                     c.expression,
                     "",
                     c.verdict,
                     "",
                     kEquals,
                     c.footer,
                     kEquals});
    TNORVEXStatementManager* statement = Sql.Prepare(c.text, c.live);
    uint32_t ticks = 0;
    // Start and end of the execution are one step apart, so the step alone sets the time in the
    // footer: 500 ms print as 0.5 and 1000 ms as 1.
    statement->SetTickSource([&ticks, &c] { return ticks += c.tickStep; });
    std::string plan;
    Sql.Execute(*statement, &plan);
    EXPECT_EQ(plan, Joined(expected));
    // Plans off: no entries at all.
    Sql.Execute(*statement);
    // The run before filled the entries, so this also shows that an execution discards the plan of
    // the previous one.
    EXPECT_TRUE(statement->PlanEntries().empty());
    statement->Free();
  }
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST_F(StatementManager, ResultLimitsAreRefusedAtPreparation) {
  std::string columns = "ID";
  // One name plus 1024 more makes 1025, one above the limit. Each addition is 4 characters long
  // and the first column starts at 8.
  for (int i = 1; i < 1025; ++i) columns += ", ID";
  const auto tooMany = Sql.Failure("SELECT " + columns + " FROM Items");
  EXPECT_EQ(tooMany.first, NORVEX_SQLPARSE);
  // The 1025th column stands at 8 + 4 * 1024.
  EXPECT_EQ(tooMany.second, "NORVEX Engine Error # 11949 SQL parsing error - Maximum number of columns (1024) exceeded "
                            "in SELECT SQL statement at line 1, column " + std::to_string(8 + 4 * 1024));
  std::string items = "1";
  // This makes 128 items, one too many. The first stands at 31 and each further one 2 characters
  // on, so the 128th is at 31 + 254 = 285. Dropping the first two characters later leaves 127
  // items, which must pass with code 0.
  for (int i = 1; i < 128; ++i) items += ",1";
  const auto tooLong = Sql.Failure("SELECT ID FROM Items ORDER BY " + items);
  EXPECT_EQ(tooLong.second, "NORVEX Engine Error # 11949 SQL parsing error - Maximum number of ORDER BY columns (127) "
                            "exceeded in SELECT SQL statement at line 1, column " + std::to_string(31 + 2 * 127));
  // 127 items still make a result table.
  EXPECT_EQ(Sql.Failure("SELECT ID FROM Items ORDER BY " + items.substr(2)).first, 0);
}

TEST_F(StatementManager, IdentityAndLastAutoIncrement) {
  // The value is set on the session directly, so @@IDENTITY can be tested without an insert and
  // without a FROM clause.
  Sql.Env.Engine.Session.SetSessionLastAutoInc(42);
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT @@IDENTITY");
  std::vector<test::TRow> rows = test::ReadRows(*Sql.Execute(*statement));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(rows[0][0]), 42);
  // Executing again ends the earlier result cursor; the rows above were already read out of it. A
  // column without an alias gets the name Identity.
  EXPECT_EQ(Sql.Execute(*statement)->GetFieldDefinitionByPos(1).FieldName, "Identity");
  statement->Free();

  // LASTAUTOINC reads the named table's last auto-increment value through a table opened for it alone.
  TNORVEXTableStructure counters;
  counters.Fields = {MakeField(1, "N", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC)};
  Sql.Env.CreateTable("Counters", counters);
  TNORVEXCursor* cursor = Sql.Env.NewCursor("Counters");
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  // No field is set: the engine numbers the rows 1, 2 and 3 on append, so the last value is 3.
  for (int i = 0; i < 3; ++i) {
    cursor->InitRecord(record.data());
    cursor->AppendRecord(record.data(), true, true, false, false, false);
  }
  cursor->Free();
  statement = Sql.Prepare("SELECT ID, LASTAUTOINC('Counters') AS Last FROM Items WHERE ID = 2");
  rows = test::ReadRows(*Sql.Execute(*statement));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(rows[0][1]), 3);
  statement->Free();
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST_F(StatementManager, SourceTableInTheMemoryDatabase) {
  TNORVEXSessionManager& session = Sql.Env.Engine.Session;
  TNORVEXDatabaseManager* memory = session.OpenDatabase("Memory", "", {});
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "V", NORVEX_INTEGER)};
  // The cursor is created on the memory database itself, while the statement below is prepared on
  // the fixture's database and reaches the table by its qualified name.
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*memory);
  cursor->SetTableName("SqlMemoryValues");
  cursor->SetExclusive(true);
  cursor->CreateTable(s, true, true);
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t v : {5, 6, 7}) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &v, false, false);
    cursor->AppendRecord(record.data(), true, true, false, false, false);
  }
  cursor->CloseCursor(false);
  // The table was created exclusively. It is closed and the cursor set back to shared before the
  // statement opens the same table.
  cursor->SetExclusive(false);
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT V FROM Memory\\SqlMemoryValues WHERE V > 5");
  // The reference points into the statement's model and is valid only until the statement is
  // freed.
  const TNORVEXSourceTable& table = *statement->FQueryManager->GetMasterSourceTable();
  EXPECT_EQ(table.FDatabaseName, "Memory");
  // The statement must use the database manager the session already has open, not a second one for
  // the same database.
  EXPECT_EQ(table.FDatabaseManager, memory);
  EXPECT_EQ(test::ReadRows(*Sql.Execute(*statement)).size(), 2u);
  // The order of the clean-up matters: freeing the statement closes its table, only then can the
  // table be taken exclusively and deleted, and the database is closed last, after its cursor is
  // freed.
  statement->Free();
  cursor->SetExclusive(true);
  cursor->DeleteTable();
  cursor->Free();
  session.CloseDatabase(memory, false);
}

}  // namespace
}  // namespace norvex
