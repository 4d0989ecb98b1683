#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_test_support.h"

namespace norvex {
namespace test {

// The tree as text: operators by name with their operands, fields by (alias.)name, constants by value.
std::string Render(const TNORVEXExprToken* token);

// A parser set up as a table filter's: error 10051, "filter expression", first line 1 at column 1.
class ExprParserTest : public ::testing::Test {
 protected:
  static constexpr TNORVEXParseOptions kFilter{pmAllowExtPredicates};
  static constexpr TNORVEXParseOptions kSql{pmAllowAggregates,  pmAllowExtPredicates,  pmAllowParameters,
                                            pmAllowSubSelects, pmAllowTableQualifier, pmAllowAllFields};

  ExprParserTest() {
    Parser.FErrorCode = NORVEX_INVALIDFILTER;
    Parser.FErrorContext = "filter expression";
    Parser.FErrorDBName = "Db";
    Parser.FErrorTableName = "Tbl";
  }

  // Parses the whole text at level 1; the end of the text must follow.
  TNORVEXExprTree Parse(const std::string& text, TNORVEXParseOptions options = kFilter) {
    Parser.SetExpression(text.c_str(), 1, 1);
    Parser.NextToken();
    TNORVEXExprTree tree = Parser.ParseExpression1(options);
    EXPECT_EQ(Parser.Token(), NORVEX_TOKEN_END) << text;
    return tree;
  }

  std::string Rendered(const std::string& text, TNORVEXParseOptions options = kFilter) {
    return Render(Parse(text, options).get());
  }

  // The error a text raises; a text that parses gives code 0.
  TRaisedExprError Failure(const std::string& text, TNORVEXParseOptions options = kFilter) {
    try {
      Parser.SetExpression(text.c_str(), 1, 1);
      Parser.NextToken();
      TNORVEXExprTree tree = Parser.ParseExpression1(options);
      if (Parser.Token() != NORVEX_TOKEN_END) Parser.ExpectedExpressionError("end", false);
    } catch (const TRaisedExprError& e) {
      return e;
    }
    return TRaisedExprError{};
  }

  TTestExprServices Services;
  TNORVEXExprParser Parser{nullptr};
};

}  // namespace test
}  // namespace norvex
