// Aggregates, grouping, DISTINCT, merges and IN sub-selects over small hand-made tables: the engine's own rules
// where they differ from other SQL engines (integer averages, blank handling, STDDEV, LIST, default names),
// overflow, value forms, BLOB rows in merges, plans and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/error_codes.h"
#include "engine/sql/sql_engine_test_support.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TRow;
using test::TValue;

// Append skips this alternative, so the field keeps whatever InitRecord put there.
const TValue kBlank = std::monostate{};

// Sales: G smallint, X integer, S string 10, F float, B BCD (2 places), M memo, T time, Grp smallint.
TNORVEXTableStructure SalesStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "G", NORVEX_SMALLINT), MakeField(2, "X", NORVEX_INTEGER),
              MakeField(3, "S", NORVEX_STRING, 10), MakeField(4, "F", NORVEX_FLOAT),
              MakeField(5, "B", NORVEX_BCD),       MakeField(6, "M", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
              MakeField(7, "T", NORVEX_TIME)};
  // Fields is indexed from 0 while the numbers given to MakeField start at 1, so index 4 is field
  // 5, B.
  s.Fields[4].Decimals = 2;
  return s;
}

// A BCD record with the value's digits written out over a fixed precision (the long form), places 2.
TBcd LongBcd(int64_t hundredths) {
  // The zero initialisation matters, because the loop below only ORs digits into Fraction.
  TBcd bcd{};
  bcd.Precision = 10;
  bcd.SignSpecialPlaces = 2;
  int64_t digits = hundredths < 0 ? -hundredths : hundredths;
  // The sign is the top bit of the byte whose low bits already hold the number of places, hence OR
  // and not assignment.
  if (hundredths < 0) bcd.SignSpecialPlaces |= 0x80;
  // Digits are taken from the right, two to a byte, with even positions in the high half. For 150
  // the last three positions get 1, 5 and 0, so the first five bytes become 00 00 00 01 50. Only
  // ten digits are kept; higher ones would be dropped.
  for (int i = 9; i >= 0; --i) {
    const auto digit = static_cast<uint8_t>(digits % 10);
    digits /= 10;
    bcd.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? digit << 4 : digit);
  }
  return bcd;
}

// Each test gets its own fixture object, and so its own environment with an empty Sales table.
// Tests fill it with Append, run statements through Query and compare the flattened result of Text
// with a literal.
class Grouping : public ::testing::Test {
 protected:
  void SetUp() override { Sql.Env.CreateTable("Sales", SalesStructure()); }

  // Appends one row; blank values stay blank. Values by field: integers, floats, texts (the memo too), a BCD.
  void Append(const std::string& table, const std::vector<TValue>& values, const TBcd* bcd = nullptr) {
    TNORVEXCursor* cursor = Sql.Env.NewCursor(table, true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    // Has to come before the loop: fields that get no value are never written afterwards and rely
    // on this initial state.
    cursor->InitRecord(record.data());
    // The list may be shorter than the table's field list. A row of {1, 2} sets G and X and leaves
    // everything from S onwards blank.
    for (size_t i = 0; i < values.size(); ++i) {
      const auto field = static_cast<int32_t>(i + 1);
      const TNORVEXFieldDefinition& definition = cursor->GetFieldDefinitionByPos(field);
      const TValue& value = values[i];
      if (std::holds_alternative<std::monostate>(value)) continue;
      // A text that is not a memo goes through this buffer with its terminator, so it may have at
      // most 63 characters. The zero fill keeps the bytes after a short value defined.
      uint8_t buffer[64] = {};
      // A memo does not pass through PutField: it is opened on the record buffer, written whole at
      // offset 0 and left open until the row has been appended. The value must be a string, or
      // std::get throws.
      if (definition.DataType == NORVEX_BLOB) {
        const std::string& text = std::get<std::string>(value);
        int32_t size = 0;
        cursor->OpenBlob(field, record.data(), NORVEX_BLOB_READWRITE, false, false, size);
        cursor->PutBlob(field, record.data(), 0, text.data(), static_cast<int32_t>(text.size()), false);
        continue;
      }
      if (const std::string* text = std::get_if<std::string>(&value)) {
        std::memcpy(buffer, text->c_str(), text->size() + 1);
      } else if (const double* number = std::get_if<double>(&value)) {
        if (definition.DataType == NORVEX_BCD) {
          // Currency counts ten-thousandths, so 1.5 becomes 15000. Rounding instead of truncating
          // keeps a value such as 0.29, which a double holds only approximately, from losing its
          // last unit.
          const TBcd shortForm = CurrToTBCD(static_cast<Currency>(std::llround(*number * 10000)), 2);
          // A caller's BCD replaces the number in the list, but the list still needs a double at
          // that position, since that is what leads to this branch.
          std::memcpy(buffer, bcd != nullptr ? bcd : &shortForm, sizeof(TBcd));
        } else {
          std::memcpy(buffer, number, sizeof(double));
        }
      } else {
        // Blank, text and double are handled above, so an integer is expected here; another
        // alternative would make std::get throw.
        const int64_t n = std::get<int64_t>(value);
        switch (definition.DataType) {
          case NORVEX_SMALLINT: {
            // The value is narrowed to the field's own width before copying, because PutField is
            // handed raw bytes. A number outside 16 bits would be changed silently, so tests must
            // pass values that fit.
            const auto v = static_cast<int16_t>(n);
            std::memcpy(buffer, &v, sizeof(v));
            break;
          }
          case NORVEX_LARGEINT: std::memcpy(buffer, &n, sizeof(n)); break;
          // Serves the 32-bit fields, X and also T, whose times are given as milliseconds.
          default: {
            const auto v = static_cast<int32_t>(n);
            std::memcpy(buffer, &v, sizeof(v));
          }
        }
      }
      cursor->PutField(field, record.data(), buffer, false, false);
    }
    // The append precedes FreeAllBlobs so that the memo opened on this record is still there when
    // the row is stored.
    cursor->AppendRecord(record.data(), true, true, false, false, false);
    cursor->FreeAllBlobs(true);
    cursor->Free();
  }

  // The visible columns of the result; memos as texts, BCD values as floats.
  static std::vector<TRow> Rows(TNORVEXCursor& cursor) { return test::ReadVisibleRows(cursor); }

  // Prepares, executes and reads one statement. The rows are copied into values before the
  // statement is freed, so callers hold nothing that depends on it. The plan and the column names
  // are filled only when asked for.
  std::vector<TRow> Query(const std::string& text, std::string* plan = nullptr, std::vector<std::string>* names = nullptr) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    std::vector<TRow> rows;
    try {
      TNORVEXCursor* cursor = Sql.Execute(*statement, plan);
      rows = Rows(*cursor);
      if (names != nullptr) {
        for (int32_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
          const TNORVEXFieldDefinition& field = cursor->GetFieldDefinitionByPos(pos);
          // Hidden columns, such as those an average adds, are left out so that the names line up
          // with the values ReadVisibleRows returns.
          if (!field.Hidden) names->push_back(field.FieldName);
        }
      }
    } catch (...) {
      // Frees the statement on the error path too, then rethrows the same exception, so a failing
      // query shows its own message in the test.
      statement->Free();
      throw;
    }
    statement->Free();
    return rows;
  }

  // Rows are joined without a separator, as RowText puts each one in parentheses. Row order
  // therefore counts in comparisons, and an empty result is an empty string.
  static std::string Text(const std::vector<TRow>& rows) {
    std::string text;
    for (const TRow& row : rows) text += test::RowText(row);
    return text;
  }

  test::TSqlEnvironment Sql;
};

TEST_F(Grouping, BlankValuesAverageDeviationAndList) {
  // G, X, S: group 1 holds 2, 4, blank and a, blank, b; group 2 only blanks; group 3 one row; group 4 1 and 2.
  Append("Sales", {int64_t{1}, int64_t{2}, std::string("a")});
  Append("Sales", {int64_t{1}, int64_t{4}, kBlank});
  Append("Sales", {int64_t{1}, kBlank, std::string("b")});
  Append("Sales", {int64_t{2}, kBlank, kBlank});
  Append("Sales", {int64_t{2}, kBlank, kBlank});
  Append("Sales", {int64_t{3}, int64_t{7}, std::string("c")});
  Append("Sales", {int64_t{4}, int64_t{1}, kBlank});
  Append("Sales", {int64_t{4}, int64_t{2}, std::string("d")});
  struct Case {
    const char* text;
    const char* rows;
  };
  // Blanks count neither in the sum nor in the divisor: group 1 averages 6 / 2 = 3. RUNSUM carries
  // on from group to group, 6, 6 + nothing, 6 + 7, 13 + 3, while SUM starts afresh and is NULL for
  // the all-blank group. Without GROUP BY an empty selection still yields one row, with counts of
  // 0 and NULL for the rest.
  const Case cases[] = {
      {"SELECT G, MIN(X), MAX(X), COUNT(X), COUNT(*), SUM(X) FROM Sales GROUP BY G",
       "(1, 2, 4, 2, 3, 6)(2, NULL, NULL, 0, 2, NULL)(3, 7, 7, 1, 1, 7)(4, 1, 2, 2, 2, 3)"},
      // Integer averages truncate: 1 and 2 give 1.
      {"SELECT G, AVG(X) FROM Sales GROUP BY G", "(1, 3)(2, NULL)(3, 7)(4, 1)"},
      // One value gives 0; 2 and 4 the square root of 2.
      {"SELECT G, STDDEV(X) FROM Sales WHERE G <> 2 GROUP BY G", "(1, 1.414214)(3, 0.000000)(4, 0.707107)"},
      {"SELECT G, LIST(S, ';'), LIST(S) FROM Sales GROUP BY G",
       "(1, 'a;b', 'a,b')(2, NULL, NULL)(3, 'c', 'c')(4, 'd', 'd')"},
      {"SELECT G, MIN(S), MAX(S), COUNT(S) FROM Sales WHERE G < 3 GROUP BY G", "(1, 'a', 'b', 2)(2, NULL, NULL, 0)"},
      // A group whose one row is blank still counts 0.
      {"SELECT G, COUNT(S) FROM Sales WHERE X = 1 GROUP BY G", "(4, 0)"},
      // Non-grouped columns take the group's first row.
      {"SELECT G, X, COUNT(*) FROM Sales WHERE G = 3 GROUP BY G", "(3, 7, 1)"},
      {"SELECT G, RUNSUM(X), SUM(X) FROM Sales GROUP BY G", "(1, 6, 6)(2, 6, NULL)(3, 13, 7)(4, 16, 3)"},
      {"SELECT G, COUNT(*) FROM Sales GROUP BY G TOP 2", "(1, 3)(2, 2)"},
      {"SELECT COUNT(X), SUM(X), MIN(S), AVG(X), COUNT(*) FROM Sales WHERE G = 99", "(0, NULL, NULL, NULL, 0)"},
      {"SELECT COUNT(X), SUM(X) FROM Sales WHERE G = 2", "(0, NULL)"},
      {"SELECT G, SUM(X), COUNT(*) FROM Sales GROUP BY G HAVING COUNT(*) > 1 AND G > 1", "(2, NULL, 2)(4, 3, 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(Query(c.text)), c.rows);
  }
  std::vector<std::string> names;
  Query("SELECT G, SUM(X), LIST(S + ''), COUNT(*), AVG(X) AS G, STDDEV(X * 2) FROM Sales GROUP BY G", nullptr, &names);
  // A plain column argument appears in the default name, while any other expression becomes Expr.
  // The alias G on the average collides with the first column and gets the suffix _1. LIST is the
  // one with a small "of".
  EXPECT_EQ(names, (std::vector<std::string>{"G", "Sum Of X", "List of Expr", "Count Of *", "G_1", "StdDev Of Expr"}));
}

// Each case becomes one group holding its values in F, and the engine's STDDEV is compared with
// the deviation listed beside them.
TEST_F(Grouping, DeviationMatchesPythonsStatistics) {
  struct Case {
    std::vector<double> values;
    double deviation;
  };
  const Case cases[] = {
#include "engine/sql/grouping_test_fixture.inc"
  };
  // The group number is the case's index, which lets the result rows be matched to the cases by
  // position, since they come back in the order of G.
  for (size_t g = 0; g < std::size(cases); ++g)
    for (double value : cases[g].values) Append("Sales", {static_cast<int64_t>(g), kBlank, kBlank, value});
  const std::vector<TRow> rows = Query("SELECT G, STDDEV(F) FROM Sales GROUP BY G");
  // An assertion that stops the test, because the loop below uses the row index to reach into
  // cases.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t g = 0; g < rows.size(); ++g) {
    SCOPED_TRACE(g);
    const double ours = std::get<double>(rows[g][1]);
    // The tolerance is relative for deviations above 1 and absolute below: 5000 allows 0.000005,
    // while 0.01 allows 0.000000001.
    EXPECT_NEAR(ours, cases[g].deviation, 1e-9 * std::max(1.0, cases[g].deviation));
  }
}

TEST_F(Grouping, IntegerSumsThatLeaveTheirTypeRaise) {
  // 25 times 23:59:59 passes 2^31 milliseconds: AVG over times adds in 32 bits.
  for (int i = 0; i < 25; ++i) Append("Sales", {int64_t{1}, kBlank, kBlank, kBlank, kBlank, kBlank, int64_t{86399000}});
  Append("Sales", {int64_t{2}, int64_t{2147483647}});
  Append("Sales", {int64_t{2}, int64_t{2147483647}});
  // 25 × 86,399,000 is 2,159,975,000, past 2,147,483,647, whereas 24 such times would still fit.
  // The message names the column by its alias.
  EXPECT_EQ(Sql.Failure("SELECT G, AVG(T) AS Mean FROM Sales GROUP BY G"),
            std::make_pair(NORVEX_SQLEXEC, std::string("NORVEX Engine Error # 11950 SQL execution error - Integer "
                                                       "overflow in the calculation of the Mean column")));
  // A 32-bit SUM accumulates in 64 bits.
  EXPECT_EQ(Text(Query("SELECT SUM(X) FROM Sales WHERE G = 2")), "(4294967294)");
}

TEST_F(Grouping, EqualValuesInOtherFormsAreOneRow) {
  // 150 hundredths is 1.50 in ten digits, the same number as the short form that Append builds
  // from 1.5 but with different bytes.
  TBcd longForm = LongBcd(150);
  Append("Sales", {int64_t{1}, kBlank, kBlank, 0.0, 1.5}, &longForm);
  // Negative zero differs from 0.0 in its sign bit, so neither B nor F is equal byte for byte
  // between the two rows.
  Append("Sales", {int64_t{1}, kBlank, kBlank, -0.0, 1.5});
  EXPECT_EQ(Text(Query("SELECT DISTINCT B, F FROM Sales")), "(1.500000, 0.000000)");
  // X is blank in both rows, so each side supplies two rows and the four collapse into one.
  EXPECT_EQ(Text(Query("SELECT B, F FROM Sales WHERE X IS NULL UNION SELECT B, F FROM Sales")), "(1.500000, 0.000000)");
  // The sum of 3 shows that two rows were stored and that both forms are read as 1.5.
  EXPECT_EQ(Text(Query("SELECT G, SUM(B), AVG(B), MIN(B) FROM Sales GROUP BY G")), "(1, 3.000000, 1.500000, 1.500000)");
}

TEST_F(Grouping, MergesConvertCountAndTrim) {
  for (int64_t i = 1; i <= 6; ++i) Append("Sales", {i, i * 100000});
  // A 16-bit column merged into a 32-bit one is converted.
  std::vector<std::string> names;
  // The result column has the type of the first SELECT, X, so the 5 and 6 from G are widened on
  // the way in.
  EXPECT_EQ(Text(Query("SELECT X FROM Sales WHERE G < 3 UNION ALL SELECT G FROM Sales WHERE G > 4", nullptr, &names)),
            "(100000)(200000)(5)(6)");
  // TOP applies to the merged result although it stands in the first SELECT. The two sides have
  // twelve different values; a cap on the first side alone would leave 5 + 6 = 11 rows.
  EXPECT_EQ(Query("SELECT X FROM Sales TOP 5 UNION SELECT G FROM Sales").size(), 5u);
  EXPECT_EQ(Query("SELECT X FROM Sales UNION ALL SELECT G FROM Sales ORDER BY X TOP 5").size(), 5u);
  // Every group intersects with itself, hidden average columns notwithstanding.
  EXPECT_EQ(Query("SELECT G, AVG(X) FROM Sales GROUP BY G INTERSECT SELECT G, AVG(X) FROM Sales GROUP BY G").size(), 6u);
}

TEST_F(Grouping, AllForMergesMatchMemosByContent) {
  // Rows equal but for their memo, rows equal with equal memos, and rows without a memo.
  Append("Sales", {int64_t{1}, int64_t{1}, kBlank, kBlank, kBlank, std::string("one")});
  Append("Sales", {int64_t{1}, int64_t{1}, kBlank, kBlank, kBlank, std::string("two")});
  Append("Sales", {int64_t{1}, int64_t{1}, kBlank, kBlank, kBlank, std::string("two")});
  Append("Sales", {int64_t{1}, int64_t{1}});
  Append("Sales", {int64_t{2}, int64_t{1}, kBlank, kBlank, kBlank, std::string("two")});
  Append("Sales", {int64_t{2}, int64_t{1}, kBlank, kBlank, kBlank, std::string("three")});
  Append("Sales", {int64_t{2}, int64_t{1}});
  // Each row on the right pairs with at most one on the left. The left has one, two, two and no
  // memo, the right two, three and no memo, so a single 'two' and the row without a memo remain.
  EXPECT_EQ(Text(Query("SELECT X, M FROM Sales WHERE G = 1 INTERSECT ALL SELECT X, M FROM Sales WHERE G = 2")),
            "(1, 'two')(1, NULL)");
  // The single 'two' on the right takes away one of the two on the left; the other stays, as does
  // 'one'.
  EXPECT_EQ(Text(Query("SELECT X, M FROM Sales WHERE G = 1 EXCEPT ALL SELECT X, M FROM Sales WHERE G = 2")),
            "(1, 'one')(1, 'two')");
  EXPECT_EQ(Query("SELECT X, M FROM Sales UNION ALL SELECT X, M FROM Sales").size(), 14u);
  // Column 11 is where M stands, the BLOB column itself, not the UNION keyword.
  EXPECT_EQ(Sql.Failure("SELECT X, M FROM Sales UNION SELECT X, M FROM Sales").second,
            "NORVEX Engine Error # 11949 SQL parsing error - You cannot perform a UNION, INTERSECT, or EXCEPT "
            "operation without the ALL clause on queries containing BLOB columns in SELECT SQL statement at line 1, "
            "column 11");
}

TEST_F(Grouping, AFailedMergeLeavesNoIndexBehind) {
  Append("Sales", {int64_t{1}, int64_t{1}});
  // 100000 does not fit the 16-bit G that heads the result, while the 1 of the row before does.
  Append("Sales", {int64_t{2}, int64_t{100000}});
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT G FROM Sales INTERSECT ALL SELECT X FROM Sales");
  TNORVEXCursor* result = nullptr;
  std::string plan;
  try {
    // Called directly and not through Query, which would free the statement on an error; here the
    // statement has to survive so that its cursor can be inspected.
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    ADD_FAILURE() << "the merge put 100000 into a 16-bit column";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_SQLEXEC);
    EXPECT_EQ(std::string(e.what()), "NORVEX Engine Error # 11950 SQL execution error - Internal error: type mismatch "
                                     "between columns in UNION, INTERSECT, or EXCEPT operation");
  }
  // Taken from the statement because the call that threw need not have set result.
  TNORVEXCursor* own = statement->GetResultCursor();
  ASSERT_NE(own, nullptr);
  // The failed merge must have dropped its temporary index and cancelled its range, or later use
  // of this cursor would see only part of the rows.
  EXPECT_FALSE(own->IndexExists("Merge"));
  EXPECT_FALSE(own->RangeInEffect());
  statement->Free();
}

TEST_F(Grouping, IndexedMinAndMaxReadUpToTheFirstValue) {
  TNORVEXTableStructure s = SalesStructure();
  // The index definition goes into slot 1, not 0, and its key 2 is the position of X counted from
  // 1.
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByX";
  s.Indexes[1].KeyFields[0] = 2;
  Sql.Env.CreateTable("Indexed", s);
  const char* const texts[] = {"SELECT MIN(X) FROM Indexed", "SELECT MAX(X) FROM Indexed WHERE G = 1"};
  for (const char* text : texts) EXPECT_EQ(Text(Query(text)), "(NULL)") << text;  // an empty table
  Append("Indexed", {int64_t{1}, kBlank});
  Append("Indexed", {int64_t{2}, kBlank});
  for (const char* text : texts) EXPECT_EQ(Text(Query(text)), "(NULL)") << text;  // every value blank
  Append("Indexed", {int64_t{1}, int64_t{5}});
  Append("Indexed", {int64_t{1}, int64_t{-3}});
  Append("Indexed", {int64_t{2}, int64_t{9}});
  // Two rows with a blank X are present, so MIN has to look past them to reach -3.
  EXPECT_EQ(Text(Query("SELECT MIN(X) FROM Indexed")), "(-3)");
  // The largest X is 9, but it belongs to G = 2; the filter rejects it and the next match is 5.
  EXPECT_EQ(Text(Query("SELECT MAX(X) FROM Indexed WHERE G = 1")), "(5)");
  EXPECT_EQ(Text(Query("SELECT MAX(X) FROM Indexed WHERE G = 7")), "(NULL)");
}

// COUNT(*) over one table is the table's count under its filters: no row is read, so no progress is reported.
TEST_F(Grouping, CountOfOneTableReadsNoRow) {
  for (int64_t i = 1; i <= 40; ++i) Append("Sales", {i % 4, i});
  struct TCounter {
    // The data pointer is the address of the loop's reports counter, which is declared before the
    // statement and so outlives the callback's use.
    static bool Progress(void* data, uint16_t, bool&) {
      ++*static_cast<int*>(data);
      return true;
    }
  };
  for (const char* text : {"SELECT COUNT(*) AS Total FROM Sales WHERE G = 1 AND X > 10", "SELECT SUM(X) FROM Sales"}) {
    SCOPED_TRACE(text);
    int reports = 0;
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    statement->SetAbortProgressCallback(&reports, TCounter::Progress);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, true, false, false);
    // One check serves both statements: reports must arrive for SUM, which reads the rows, and
    // must be absent for COUNT(*).
    EXPECT_EQ(reports > 0, std::string(text).find("SUM") != std::string::npos);
    // SUM adds 1 to 40, which is 820. For the count, i % 4 is 1 at 1, 5, 9 and so on, and above 10
    // that leaves 13, 17, 21, 25, 29, 33 and 37.
    EXPECT_EQ(Text(Rows(*result)), std::string(text).find("SUM") != std::string::npos ? "(820)" : "(7)");
    statement->Free();
  }
}

TEST_F(Grouping, PreparationErrors) {
  Sql.Env.CreateTable("t", SalesStructure());
  Sql.Env.CreateTable("u", SalesStructure());
  struct Case {
    const char* text;
    const char* message;
    int column;
  };
  // Columns are counted from 1 and point at the offending item. When the numbers of columns
  // differ, it is the last column of the second SELECT: the surplus X in one case, the lone G in
  // the other, both at 33.
  const Case cases[] = {
      {"SELECT G, COUNT(*) FROM t", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing", 11},
      {"SELECT G FROM t HAVING G > 1", "A GROUP BY clause must exist in order to use the HAVING clause", 28},
      {"SELECT G FROM t UNION SELECT G, X FROM u",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match", 33},
      {"SELECT G, X FROM t UNION SELECT G FROM u",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match", 33},
      {"SELECT G FROM t WHERE G IN (SELECT X, S FROM u)", "The number of columns in an IN sub-query cannot be more than 1",
       39},
      {"SELECT G, SUM(X) FROM t GROUP BY G HAVING AVG(X) > 1", "Expression in HAVING clause not found in source columns",
       43},
      {"SELECT DISTINCT G, M FROM t", "Invalid DISTINCT BLOB column", 20},
      {"SELECT G, M FROM t GROUP BY 2", "Invalid GROUP BY BLOB column number", 29},
      {"SELECT G, M FROM t GROUP BY M", "Invalid GROUP BY BLOB column name", 29},
      {"SELECT G, COUNT(*) FROM t GROUP BY X", "Expected column name but instead found X", 36},
      {"SELECT G, COUNT(*) FROM t GROUP BY 3", "Expected column number but instead found 3", 36},
      {"SELECT G, SUM(SUM(X)) FROM t GROUP BY G", "Invalid nesting of aggregate functions", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sql.Failure(c.text),
              std::make_pair(NORVEX_SQLPARSE, std::string("NORVEX Engine Error # 11949 SQL parsing error - ") +
                                                  c.message + " in SELECT SQL statement at line 1, column " +
                                                  std::to_string(c.column)));
  }
}

TEST_F(Grouping, OverTheLimitsOfItemsAndKeys) {
  std::string columns = "G";
  std::string groups = "G";
  // G and 128 aliases make 129 keys, over the limit of 127, while the 130 selected items stay
  // below the limit on columns. The aliases give every key a name of its own over the same X.
  for (int i = 1; i <= 128; ++i) {
    columns += ", X AS C" + std::to_string(i);
    groups += ", C" + std::to_string(i);
  }
  const auto failure = Sql.Failure("SELECT " + columns + ", COUNT(*) FROM Sales GROUP BY " + groups);
  EXPECT_EQ(failure.first, NORVEX_SQLPARSE);
  EXPECT_NE(failure.second.find("Maximum number of GROUP BY columns (127) exceeded in SELECT SQL statement"),
            std::string::npos)
      << failure.second;
  std::string many = "G";
  // G plus 1024 constants is 1025 items, one more than allowed.
  for (int i = 1; i <= 1024; ++i) many += ", " + std::to_string(i);
  EXPECT_NE(Sql.Failure("SELECT DISTINCT " + many + " FROM Sales").second.find(
                "Maximum number of columns (1024) exceeded"),
            std::string::npos);
}

// Sub-selects answer through an equality filter on their result: a blank outer value finds blank rows, and a
// blank in the sub-select does not make NOT IN unknown.
TEST_F(Grouping, SubSelectsOverBlankValues) {
  Append("Sales", {int64_t{1}, int64_t{1}});
  Append("Sales", {int64_t{2}, kBlank});
  Append("Sales", {int64_t{3}, int64_t{3}});
  // The sub-select yields 1, blank and 3, so only 2 is not found.
  EXPECT_EQ(Text(Query("SELECT G FROM Sales WHERE G NOT IN (SELECT X FROM Sales)")), "(2)");
  EXPECT_EQ(Text(Query("SELECT G FROM Sales WHERE X IN (SELECT X FROM Sales)")), "(1)(2)(3)");
  // The inner filter leaves blank and 3, which admits G = 3; the OR brings back G = 1.
  EXPECT_EQ(Text(Query("SELECT G FROM Sales WHERE G IN (SELECT X FROM Sales WHERE G > 1) OR G = 1")), "(1)(3)");
}

// Tens of thousands of rows: a long run.
class GroupingSoak : public Grouping {};

// A 16-bit SUM adds in 32 bits: 65,540 rows of 32,767 pass 2^31.
TEST_F(GroupingSoak, SmallIntegerSumPastItsTypeRaises) {
  // One cursor and one record buffer serve all the rows, where Append would open and free a cursor
  // for each.
  TNORVEXCursor* cursor = Sql.Env.NewCursor("Sales", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  const int16_t most = 32767;
  for (int i = 0; i < 65540; ++i) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &most, false, false);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  cursor->Free();
  EXPECT_EQ(Sql.Failure("SELECT SUM(G) FROM Sales"),
            std::make_pair(NORVEX_SQLEXEC, std::string("NORVEX Engine Error # 11950 SQL execution error - Integer "
                                                       "overflow in the calculation of the Sum Of G column")));
  // The row cap counts the rows that were folded: 65,538 rows stay inside the type.
  TNORVEXStatementManager* statement = Sql.Prepare("SELECT SUM(G) FROM Sales", false, 65538);
  // 65,538 × 32,767 is 2,147,483,646, one below the 32-bit maximum, so a single further row would
  // overflow.
  EXPECT_EQ(Text(Rows(*Sql.Execute(*statement))), "(2147483646)");
  statement->Free();
}

// The plan from the statement's own "Result Set Generation" section to its footer, lines joined by CR LF.
std::string TailOfPlan(const std::string& plan) {
  // Searches from the end, because merged queries and sub-queries put their own blocks ahead of
  // the statement's sections.
  const size_t from = plan.rfind("Result Set Generation");
  const size_t to = plan.rfind(std::string(80, '=') + "\r\n>>>>>");
  // When a marker is missing the whole plan is returned, so the failed comparison shows what was
  // produced.
  return from == std::string::npos || to == std::string::npos ? plan : plan.substr(from, to - from);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  // Every line gets its ending, the last one included, and an empty string stands for a blank
  // line.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST_F(Grouping, PlansOfGroupedDistinctMergedAndSubSelectResults) {
  // The row count is part of an expected plan ("covers 2 rows"), so adding a row here changes that
  // text.
  Append("Sales", {int64_t{1}, int64_t{2}, std::string("a")});
  Append("Sales", {int64_t{2}, int64_t{4}, std::string("b")});
  const std::vector<std::string> head = {"Result Set Generation", "---------------------", "", "Result set will be canned", ""};
  // The lines are taken by value, so putting the common head in front leaves the case itself
  // unchanged.
  auto expected = [&](std::vector<std::string> lines) {
    lines.insert(lines.begin(), head.begin(), head.end());
    return Lines(lines);
  };
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // Long sentences in the plan are wrapped with the space kept at the end of the line. Those
  // trailing spaces belong to the expected text and must not be trimmed.
  const Case cases[] = {
      {"SELECT G, SUM(X) FROM Sales GROUP BY G HAVING SUM(X) > 1",
       {"Result set will consist of one or more grouped rows", "",
        "Result set will be grouped by the following column(s) using a temporary index:", "", "G", "",
        "The expression:", "", "SUM(X) > 1", "",
        "will be applied to each grouped row in the result set after the result set is ", "generated", "",
        "Result set will be ordered by the temporary index created for the grouping", ""}},
      {"SELECT DISTINCT G FROM Sales",
       {"Result set will consist of one or more distinct rows", "",
        "Duplicate result set rows will be removed using a temporary index on all of the ", "result set columns", ""}},
      // One grouped row: the condition is one filter, kept on the table, written once.
      {"SELECT COUNT(*) FROM Sales WHERE G = 1",
       {"Result set will consist of one grouped row", "", "WHERE Clause Execution", "----------------------", "",
        "Optimizer will attempt to move any joins in the WHERE clause into the JOIN ", "clause",
        "Use the NOWHEREJOINS clause at the end of the SQL statement to force the ",
        "optimizer to leave the joins in the WHERE clause so that they are evaluated ",
        "after the JOIN clause expressions", "", "The expression:", "", "G = 1", "",
        "is UN-OPTIMIZED, covers 2 rows or index keys, costs 208 bytes, and will be ",
        "applied to the Sales table (Sales) before any joins", ""}},
      {"SELECT G FROM Sales UNION SELECT X FROM Sales",
       {"Result set will consist of one or more rows", "",
        "Result set will be merged with another result set by the UNION, INTERSECT, or ",
        "EXCEPT operations, and any distinct merging will use a temporary index", ""}},
      {"SELECT S FROM Sales WHERE X IN (SELECT G * 2 FROM Sales)",
       {"Result set will consist of one or more rows", "", "Scan Expression Execution", "-------------------------", "",
        "The expression:", "", "X IN SELECT G * 2 FROM Sales", "",
        "is UN-OPTIMIZED and will be applied to each candidate row in the result set as ",
        "the result set is generated", "", "Sub-Query Execution", "-------------------", "", "The expression:", "",
        "X IN SELECT G * 2 FROM Sales", "", "is OPTIMIZED", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string plan;
    // Run for its plan only; the rows are discarded.
    Query(c.text, &plan);
    EXPECT_EQ(TailOfPlan(plan), expected(c.lines));
  }
  // The merge and sub-query blocks come before the statement's own sections.
  std::string plan;
  Query("SELECT G FROM Sales UNION SELECT X FROM Sales", &plan);
  const std::string dashes(80, '-');
  EXPECT_NE(plan.find(Lines({dashes, "UNION query", dashes, "", "SELECT X FROM Sales", ""})), std::string::npos);
  Query("SELECT S FROM Sales WHERE X IN (SELECT G * 2 FROM Sales)", &plan);
  EXPECT_NE(plan.find(Lines({dashes, "Sub-query", dashes, "", "SELECT G * 2 FROM Sales", ""})), std::string::npos);
}

}  // namespace
}  // namespace norvex
