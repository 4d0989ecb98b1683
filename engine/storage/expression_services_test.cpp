/*
 * Checks what the expression and import parsers get from an engine manager: full error texts with
 * their positions, custom functions and the data-file extension. Each test creates its engine
 * manager before the parsers, so it is destroyed after them. The first test drives malformed input
 * into the parsers and compares the raised error's fields and text; the second parses a valid call
 * and inspects the resulting tree.
 */
#include "engine/storage/expression_services.h"

#include <gtest/gtest.h>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/import_parser.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

// Parses the text as the owner sets the parser up and answers the engine error raised.
ENORVEXEngineError ParseFailure(TNORVEXExprParser& parser, const char* text, int32_t line, int32_t column,
                                TNORVEXParseOptions options) {
  try {
    parser.SetExpression(text, line, column);
    // The first token has to be read before ParseExpression1 can work on it; an error raised by
    // either call is caught below.
    parser.NextToken();
    parser.ParseExpression1(options);
  } catch (const ENORVEXEngineError& e) {
    return e;
  }
  // ADD_FAILURE does not leave the function, so an error with code 0 is returned and the caller's
  // comparisons still run.
  ADD_FAILURE() << "no error for " << text;
  return ENORVEXEngineError(0);
}

TEST(ExpressionServices, ErrorsReachThePeerWithTheirFullTexts) {
  TNORVEXEngineManager engine;

  TNORVEXExprParser filter(nullptr);
  filter.FErrorCode = NORVEX_INVALIDFILTER;
  filter.FErrorContext = "filter expression";
  filter.FErrorDBName = "Shop";
  filter.FErrorTableName = "Orders";
  ENORVEXEngineError e = ParseFailure(filter, "Amount = 1 /* x", 1, 1, TNORVEXParseOptions{pmAllowExtPredicates});
  EXPECT_EQ(e.FErrorCode, NORVEX_INVALIDFILTER);
  EXPECT_EQ(e.FErrorDatabaseName, "Shop");
  EXPECT_EQ(e.FErrorTableName, "Orders");
  EXPECT_EQ(e.FErrorLine, 1);
  // Column 10 is that of the 1, the last token before the unclosed comment, which itself opens at
  // column 12.
  EXPECT_EQ(e.FErrorColumn, 10);
  EXPECT_STREQ(e.what(),
               "NORVEX Engine Error # 10051 Filter error for the table 'Orders' - Expected / but instead found 1 "
               "/* x in filter expression at line 1, column 10");

  TNORVEXExprParser sql(nullptr);
  sql.FErrorCode = NORVEX_SQLPARSE;
  sql.FErrorContext = "SQL statement";
  e = ParseFailure(sql, "a = COUNT(b)", 3, 8, TNORVEXParseOptions{pmAllowExtPredicates});
  EXPECT_STREQ(e.what(),
               "NORVEX Engine Error # 11949 SQL parsing error - Invalid expression COUNT found  in SQL statement "
               "at line 3, column 12");

  TNORVEXImportParser import(nullptr);
  import.FErrorCode = NORVEX_IMPORTERROR;
  import.FErrorContext = "import data";
  import.FErrorTableName = "Staff";
  import.SetExpression("1,'abc\n");
  try {
    import.NextToken();
    import.NextToken();
    import.NextToken();
    ADD_FAILURE() << "no error";
  } catch (const ENORVEXEngineError& raised) {
    EXPECT_EQ(raised.FErrorLine, 1);
    // The 1 and the comma take columns 1 and 2, so column 3 is the quote that is never closed. The
    // position is in the fields only; the import text does not mention it.
    EXPECT_EQ(raised.FErrorColumn, 3);
    EXPECT_STREQ(raised.what(),
                 "NORVEX Engine Error # 11309 An error occurred during the import into the table 'Staff' - "
                 "Expected ' but instead found 'ab in import data");
  }
}

TEST(ExpressionServices, CustomFunctionsAndExtensionComeFromTheEngine) {
  TNORVEXEngineManager engine;
  engine.FDataExtension = ".tbl";
  engine.SetGetCustomFunctionsCallback(nullptr, [](void*, uint16_t& count, TNORVEXFunctionDefinitions& list) {
    list[0] = std::make_unique<TNORVEXFunctionDefinition>();
    list[0]->FunctionName = "Tax";
    list[0]->ParamCount = 1;
    list[0]->ResultType = 7;
    count = 1;
  });
  engine.Initialize("");
  TNORVEXExprParser parser(nullptr);
  // The call is written "tax" and the file ends in ".TBL", while the engine has "Tax" and ".tbl":
  // both must match regardless of case. The alias is then expected to be "Orders", without folder
  // or extension.
  parser.SetExpression("tax([c:\\x\\Orders.TBL].Amount)", 1, 1);
  parser.NextToken();
  TNORVEXExprTree tree = parser.ParseExpression1(TNORVEXParseOptions{pmAllowTableQualifier});
  EXPECT_EQ(tree->FTokenOperator, eoCUSTOMFUNC);
  EXPECT_EQ(tree->FDataType, 7);
  // The callback supplies a result type but no size, so the 8 is not simply its own value handed
  // back.
  EXPECT_EQ(tree->DataSize(), 8);
  EXPECT_EQ(tree->GetArgumentExpToken(0)->FSourceAlias, "Orders");
  engine.Reset();
}

}  // namespace
}  // namespace norvex
