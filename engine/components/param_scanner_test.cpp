#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/params.h"

namespace norvex {
namespace {

struct TExpectedParam {
  const char* name;
  TFieldType type;
};

struct TScanCase {
  const char* sql;            // UTF-8
  int32_t startPosition;      // where the call starts; line 1 and column = startPosition (one-line texts)
  const char* statement;      // what the call returns
  std::vector<TExpectedParam> params;
  int32_t position, line, column;
};

TEST(ParamScanner, Statements) {
  const TScanCase cases[] = {
      {"WHERE x = :a AND y = :a", 1, "WHERE x = ? AND y = ?", {{"a", ftUnknown}, {"a", ftUnknown}}, 24, 1, 24},
      {":\"a \"\"b\"\"\" , :[b c]", 1, "? , ?", {{"a \"b\"", ftUnknown}, {"b c", ftUnknown}}, 20, 1, 20},
      {":n::INTEGER + 1", 1, "? + 1", {{"n", ftInteger}}, 16, 1, 16},
      {":n::memo :m::nosuch", 1, "? ?", {{"n", ftMemo}, {"m", ftUnknown}}, 20, 1, 20},
      {":a:b", 1, "??", {{"a", ftUnknown}, {"b", ftUnknown}}, 5, 1, 5},
      // No markers inside quotes, brackets and comments; of a block comment only its delimiters stay.
      {"'x:a' \"y:b\" [z:c] -- :d\n/* :e */ 1", 1, "'x:a' \"y:b\" [z:c] -- :d\n/**/ 1", {}, 35, 2, 11},
      {"12:30", 1, "12?", {{"30", ftUnknown}}, 6, 1, 6},
      {"'abc :x", 1, "'abc :x", {}, 8, 1, 8},
      {": x", 1, "? x", {}, 4, 1, 4},  // a marker without a name adds nothing
      // Two statements on one line: the first keeps the blanks and comment after its ";".
      {"SELECT 1; /* c */ SELECT :p", 1, "SELECT 1 /**/ ", {}, 19, 1, 19},
      {"SELECT 1; /* c */ SELECT :p", 19, "SELECT ?", {{"p", ftUnknown}}, 28, 1, 28},
      // CR LF, LF and a block comment across lines all count.
      {"a\r\nb\nc /* x\r\ny\nz */ :q", 1, "a\r\nb\nc /**/ ?", {{"q", ftUnknown}}, 23, 5, 8},
      // Positions count 8-bit characters: "é" is one, and a name character.
      {"x\nWHERE \xC3\xA9 = :p\xC3\xA9", 1, "x\nWHERE \xC3\xA9 = ?", {{"p\xC3\xA9", ftUnknown}}, 16, 2, 14},
      // A character the code page lacks ends a name.
      {":a\xC5\x81 ", 1, "?? ", {{"a", ftUnknown}}, 5, 1, 5},
      // Past the end: nothing read, the position stays at the end.
      {"ab", 9, "", {}, 3, 1, 9},
  };
  for (const TScanCase& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " from " + std::to_string(c.startPosition));
    TNORVEXParams params;
    params.CreateParam(ftString, "stale");
    int32_t position = c.startPosition, line = 1, column = c.startPosition, lastLine = -1, lastColumn = -1;
    EXPECT_EQ(params.ParseSQL(c.sql, position, line, column, lastLine, lastColumn, true), c.statement);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(lastLine, 1);
    EXPECT_EQ(lastColumn, c.startPosition);
    ASSERT_EQ(params.Count(), static_cast<int>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(params.GetParam(static_cast<int>(i))->Name(), c.params[i].name);
      EXPECT_EQ(params.GetParam(static_cast<int>(i))->DataType(), c.params[i].type);
    }
  }
}

TEST(ParamScanner, WithoutCreateTheCollectionStays) {
  TNORVEXParams params;
  params.CreateParam(ftInteger, "kept");
  int32_t position = 1, line = 1, column = 1, lastLine = 0, lastColumn = 0;
  EXPECT_EQ(params.ParseSQL("a = :x", position, line, column, lastLine, lastColumn, false), "a = ?");
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.GetParam(0)->Name(), "kept");
}

TEST(ParamScanner, StatementsOnLaterLines) {
  // The second statement starts on line 2: its line and column are where the first call left them.
  const std::string sql = "DELETE FROM a;\r\n  UPDATE b SET c = :c";
  TNORVEXParams params;
  int32_t position = 1, line = 1, column = 1, lastLine = 0, lastColumn = 0;
  EXPECT_EQ(params.ParseSQL(sql, position, line, column, lastLine, lastColumn, true), "DELETE FROM a\r\n  ");
  EXPECT_EQ(position, 19);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 3);
  EXPECT_EQ(params.ParseSQL(sql, position, line, column, lastLine, lastColumn, true), "UPDATE b SET c = ?");
  EXPECT_EQ(lastLine, 2);
  EXPECT_EQ(lastColumn, 3);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 22);  // just past the line's 21 characters
  EXPECT_EQ(position, static_cast<int32_t>(sql.size()) + 1);
  ASSERT_EQ(params.Count(), 1);
}

}  // namespace
}  // namespace norvex
