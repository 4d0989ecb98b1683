#include "engine/sql/sql_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace test {
namespace {

// Through the engine manager a grammar error is the engine's parse error with its full text, raised by the
// parser and by the verifier alike.
TEST(SelectGrammarEngine, ParseErrorsCarryTheEngineText) {
  TTestStatementOwner owner;
  TNORVEXEngineManager engine;  // installed after the owner's double, so its services raise
  struct Case {
    const char* text;
    const char* what;
  };
  const Case cases[] = {
      {"SELECT a FROM t u v",
       "NORVEX Engine Error # 11949 SQL parsing error - Expected end of statement but instead found v in SELECT "
       "SQL statement at line 1, column 19"},
      {"SELECT a FROM t, T",
       "NORVEX Engine Error # 11949 SQL parsing error - Duplicate table or table correlation name T in SELECT SQL "
       "statement at line 1, column 15"},
      {"SELECT a FROM t FULL JOIN u ON x = y",
       "NORVEX Engine Error # 11949 SQL parsing error - Invalid expression FULL found  in SELECT SQL statement at "
       "line 1, column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      owner.Parse(c.text);
      ADD_FAILURE() << "no error";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, NORVEX_SQLPARSE);
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace norvex
