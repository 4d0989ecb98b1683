// The call syntax of the function catalogue: aggregates, built-in functions, CASE and custom functions.
#include <algorithm>
#include <cstring>

#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_assign_warning.h"

namespace norvex {

namespace {

// How a built-in call is written after its name.
enum class TCallForm : uint8_t {
  // In these notes e5, e1 and p stand for an operand read by ParseExpression5, ParseExpression1
  // and ParseExpression8. A keyword followed by | and a comma accepts either of them, and square
  // brackets mark optional parts.
  OneArgument,       // ( e5 )
  TwoArguments,      // ( e5 KEYWORD|, e5 )
  TwoByComma,        // ( e5 , e5 ), a missing comma is the expected-token error
  Substring,         // ( e5 FROM|, e5 [ FOR|, e5 ] )
  Replace,           // ( e5 WITH|, e5 IN|, e5 )
  Trim,              // ( LEADING|TRAILING|BOTH p FROM|, e5 )
  TrimBlanks,        // ( e5 ), a blank made as argument 0
  TextSearch,        // ( e5 IN|, p )
  Extract,           // ( part FROM|, e5 )
  NoArguments,       // [ ( ) ]
  Rand,              // [ ( [ RANGE e5 | e5 ] ) ]
  OptionalPlaces,    // ( e5 [ TO|, p ] )
  Conditional,       // ( c THEN|, c ELSE|, c ), c with extended predicates
  ConditionalNull,   // ( e1 THEN|, e1 ELSE|, e1 )
  NullIf,            // ( e1 , e1 ), separator text ","
  Coalesce,          // ( e1 [ , e1 ] ... )
  Case,              // CASE ... END
  Cast,              // ( e1 AS|, type )
  TableName,         // ( p )
};

// One row per spelling: LOWER and LCASE are two rows with the same operator, so later stages need
// not know which name was written.
struct TBuiltIn {
  const char* Name;
  TNORVEXExprOperator Operator;
  TCallForm Form;
  // Must be set for TwoArguments, because the error text is built from it on each call, even when
  // the separator is present.
  const char* Keyword;  // the separator keyword of TwoArguments
  uint8_t DataType;     // the type the call has before verification (0: left to the verifier)
  int32_t DataSize;     // its size, 0 when the verifier sets it
};

// The operators given for TRIM and EXTRACT are starting values, which the parser replaces once it
// has read the direction or the part. A new name with an existing form needs a row here and no
// parsing code.
const TBuiltIn kBuiltIns[] = {
    {"LOWER", eoLOWER, TCallForm::OneArgument, nullptr, NORVEX_STRING, 0},
    {"LCASE", eoLOWER, TCallForm::OneArgument, nullptr, NORVEX_STRING, 0},
    {"UPPER", eoUPPER, TCallForm::OneArgument, nullptr, NORVEX_STRING, 0},
    {"UCASE", eoUPPER, TCallForm::OneArgument, nullptr, NORVEX_STRING, 0},
    {"LEFT", eoLEFT, TCallForm::TwoArguments, "FOR", NORVEX_STRING, 0},
    {"RIGHT", eoRIGHT, TCallForm::TwoArguments, "FOR", NORVEX_STRING, 0},
    {"REPEAT", eoREPEAT, TCallForm::TwoArguments, "FOR", NORVEX_STRING, 0},
    {"CONCAT", eoCONCAT, TCallForm::TwoArguments, "WITH", NORVEX_STRING, 0},
    {"LENGTH", eoLENGTH, TCallForm::OneArgument, nullptr, NORVEX_INTEGER, 4},
    {"SUBSTRING", eoSUBSTRING, TCallForm::Substring, nullptr, NORVEX_STRING, 0},
    {"REPLACE", eoREPLACE, TCallForm::Replace, nullptr, NORVEX_STRING, 0},
    {"POS", eoPOS, TCallForm::TwoArguments, "IN", NORVEX_INTEGER, 4},
    {"POSITION", eoPOS, TCallForm::TwoArguments, "IN", NORVEX_INTEGER, 4},
    {"OCCURS", eoOCCURS, TCallForm::TwoArguments, "IN", NORVEX_INTEGER, 4},
    {"TRIM", eoTRIMBOTH, TCallForm::Trim, nullptr, NORVEX_STRING, 0},
    {"ALLTRIM", eoTRIMBOTH, TCallForm::TrimBlanks, nullptr, NORVEX_STRING, 0},
    {"LTRIM", eoTRIMLEADING, TCallForm::TrimBlanks, nullptr, NORVEX_STRING, 0},
    {"RTRIM", eoTRIMTRAILING, TCallForm::TrimBlanks, nullptr, NORVEX_STRING, 0},
    {"TEXTSEARCH", eoTEXTSEARCH, TCallForm::TextSearch, nullptr, NORVEX_BOOLEAN, 0},
    {"TEXTOCCURS", eoTEXTOCCURS, TCallForm::TextSearch, nullptr, NORVEX_WORD, 0},
    {"EXTRACT", eoEXTRACTYEAR, TCallForm::Extract, nullptr, NORVEX_INTEGER, 4},
    {"YEARSFROMMSECS", eoMSECSYEARS, TCallForm::OneArgument, nullptr, NORVEX_INTEGER, 4},
    {"DAYSFROMMSECS", eoMSECSDAYS, TCallForm::OneArgument, nullptr, NORVEX_INTEGER, 4},
    {"HOURSFROMMSECS", eoMSECSHOURS, TCallForm::OneArgument, nullptr, NORVEX_INTEGER, 4},
    {"MINSFROMMSECS", eoMSECSMINS, TCallForm::OneArgument, nullptr, NORVEX_INTEGER, 4},
    {"SECSFROMMSECS", eoMSECSSECS, TCallForm::OneArgument, nullptr, NORVEX_INTEGER, 4},
    {"MSECSFROMMSECS", eoMSECSMSECS, TCallForm::OneArgument, nullptr, NORVEX_INTEGER, 4},
    {"CURRENT_DATE", eoCURDATE, TCallForm::NoArguments, nullptr, NORVEX_DATE, 4},
    {"CURRENT_TIME", eoCURTIME, TCallForm::NoArguments, nullptr, NORVEX_TIME, 4},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, TCallForm::NoArguments, nullptr, NORVEX_TIMESTAMP, 8},
    {"CURRENT_GUID", eoCURGUID, TCallForm::NoArguments, nullptr, NORVEX_STRING, 39},
    {"ABS", eoABS, TCallForm::OneArgument, nullptr, 0, 0},
    {"ROUND", eoROUND, TCallForm::OptionalPlaces, nullptr, 0, 0},
    {"TRUNCATE", eoTRUNCATE, TCallForm::OptionalPlaces, nullptr, 0, 0},
    {"TRUNC", eoTRUNCATE, TCallForm::OptionalPlaces, nullptr, 0, 0},
    {"MOD", eoMOD, TCallForm::TwoByComma, nullptr, 0, 0},
    {"ACOS", eoACOS, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"ASIN", eoASIN, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"ATAN", eoATAN, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"COS", eoCOS, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"COT", eoCOT, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"DEGREES", eoDEGREES, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"EXP", eoEXP, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"LOG", eoLOG, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"LOG10", eoLOG10, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"RADIANS", eoRADIANS, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"SIN", eoSIN, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"SQRT", eoSQRT, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"TAN", eoTAN, TCallForm::OneArgument, nullptr, NORVEX_FLOAT, 8},
    {"ATAN2", eoATAN2, TCallForm::TwoByComma, nullptr, NORVEX_FLOAT, 8},
    {"POWER", eoPOWER, TCallForm::TwoArguments, "TO", NORVEX_FLOAT, 8},
    {"CEILING", eoCEILING, TCallForm::OneArgument, nullptr, NORVEX_LARGEINT, 8},
    {"CEIL", eoCEILING, TCallForm::OneArgument, nullptr, NORVEX_LARGEINT, 8},
    {"FLOOR", eoFLOOR, TCallForm::OneArgument, nullptr, NORVEX_LARGEINT, 8},
    {"SIGN", eoSIGN, TCallForm::OneArgument, nullptr, NORVEX_INTEGER, 4},
    {"PI", eoPI, TCallForm::NoArguments, nullptr, NORVEX_FLOAT, 8},
    {"RAND", eoRAND, TCallForm::Rand, nullptr, NORVEX_FLOAT, 8},
    {"IF", eoIF, TCallForm::Conditional, nullptr, 0, 0},
    {"IFNULL", eoIFNULL, TCallForm::ConditionalNull, nullptr, 0, 0},
    {"NULLIF", eoNULLIF, TCallForm::NullIf, nullptr, 0, 0},
    {"COALESCE", eoCOALESCE, TCallForm::Coalesce, nullptr, 0, 0},
    {"CASE", eoCASE, TCallForm::Case, nullptr, 0, 0},
    {"CAST", eoCAST, TCallForm::Cast, nullptr, 0, 0},
    {"LASTAUTOINC", eoLASTAUTOINC, TCallForm::TableName, nullptr, NORVEX_INTEGER, 4},
    {"IDENT_CURRENT", eoIDENTCURRENT, TCallForm::TableName, nullptr, NORVEX_INTEGER, 4},
};

// Returns a pointer into the static table, or null when the name is not a built-in, which the
// parser uses to decline the call.
const TBuiltIn* FindBuiltIn(const std::string& name) {
  for (const TBuiltIn& entry : kBuiltIns) {
    if (SameText(name, entry.Name)) return &entry;
  }
  return nullptr;
}

struct TExtractPart {
  const char* Name;
  TNORVEXExprOperator Operator;
};

const TExtractPart kExtractParts[] = {
    {"YEAR", eoEXTRACTYEAR},           {"MONTH", eoEXTRACTMONTH},         {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY},             {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR},           {"MINUTE", eoEXTRACTMINUTE},       {"SECOND", eoEXTRACTSECOND},
    {"MSECOND", eoEXTRACTMSECOND},
};

}  // namespace

// Consumes exactly one token, the keyword or a comma, so SUBSTRING(Name FROM 2 FOR 2) and
// SUBSTRING(Name, 2, 2) give the same arguments. The error text is spelled out by the caller.
void TNORVEXExprParser::SkipSeparator(std::string_view keyword, const std::string& errorText) {
  if (CheckTokenSymbol(keyword) || CheckToken(',')) {
    NextToken();
    return;
  }
  ExpectedExpressionError(errorText, false);
}

TNORVEXExprTree TNORVEXExprParser::ParseAggregate(TNORVEXExprOperator op, TNORVEXParseOptions options) {
  // An all-fields operand must not be accepted deeper in the call, so the option is removed here
  // and given back below for the direct operand of COUNT.
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  // Created before NextToken, because the node takes its literal from the current token, which is
  // still the aggregate's name.
  TNORVEXExprTree call = NewOperatorToken(etFUNC, op, 0);
  int32_t depth = 0;
  NextToken();
  ErrorIfNotSkipToken('(');
  AppendArgument(*call, ParseExpression5(op == eoCOUNT ? operand.With(pmAllowAllFields) : operand), depth);
  // The operator is tested first, so the comma is consumed for LIST alone. In another aggregate it
  // stays the current token and the check for the closing parenthesis reports it.
  if (op == eoLIST && SkipToken(',')) AppendArgument(*call, ParseExpression5(operand), depth);
  ErrorIfNotSkipToken(')');
  // FLastDepth is how a parse method tells its caller the depth of what it returned. Parsing the
  // arguments overwrites it, so it has to be set last.
  FLastDepth = JoinDepth(depth, 0);
  return call;
}

// Returns false with no token consumed when the name is not a built-in, so the caller can try
// another reading. On true, result owns the call and the current token is the one after it.
bool TNORVEXExprParser::ParseBuiltInFunction(TNORVEXParseOptions options, TNORVEXExprTree& result) {
  const TBuiltIn* entry = FindBuiltIn(TokenLiteralString());
  if (entry == nullptr) return false;
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  // The call's token takes its literal at the name: the catalogue, custom functions and plan texts read a bare
  // name.
  TNORVEXExprTree call = NewOperatorToken(etFUNC, entry->Operator, entry->DataType);
  if (entry->DataSize > 0) call->SetDataSize(entry->DataSize);
  int32_t depth = 0;
  NextToken();
  // The three helpers append to the same call and add to the same depth. The order in which they
  // run is the argument order the evaluators rely on, and they must not run once call has been
  // moved away.
  auto e1 = [&] { AppendArgument(*call, ParseExpression1(operand), depth); };
  auto e5 = [&] { AppendArgument(*call, ParseExpression5(operand), depth); };
  auto p = [&] { AppendArgument(*call, ParseExpression8(operand), depth); };
  // Handles the forms that treat parentheses as optional or have none, and returns for each. The
  // remaining forms share the parentheses read around the second switch.
  switch (entry->Form) {
    case TCallForm::Case:
      // ParseCase takes over the node and starts at the token after CASE. It gets the full options
      // because it removes the all-fields option itself.
      result = ParseCase(std::move(call), options);
      return true;
    case TCallForm::NoArguments:
      // CURRENT_DATE and CURRENT_DATE() are both accepted; an opened parenthesis must be closed at
      // once.
      if (SkipToken('(')) ErrorIfNotSkipToken(')');
      // No argument was parsed, so FLastDepth would still hold the depth of an earlier expression.
      FLastDepth = 1;
      result = std::move(call);
      return true;
    case TCallForm::Rand:
      // Accepts RAND, RAND(), RAND(10) and RAND(RANGE 10). The first two leave the call without an
      // argument.
      if (SkipToken('(')) {
        if (!CheckToken(')')) {
          if (CheckTokenSymbol("RANGE")) NextToken();
          e5();
        }
        ErrorIfNotSkipToken(')');
      }
      FLastDepth = JoinDepth(depth, 0);
      result = std::move(call);
      return true;
    default:
      break;
  }
  ErrorIfNotSkipToken('(');
  switch (entry->Form) {
    case TCallForm::OneArgument:
      e5();
      break;
    case TCallForm::TwoArguments:
      e5();
      SkipSeparator(entry->Keyword, std::string(entry->Keyword) + " or ,");
      e5();
      break;
    case TCallForm::TwoByComma:
      e5();
      ErrorIfNotSkipToken(',');
      e5();
      break;
    case TCallForm::Substring:
      e5();
      SkipSeparator("FROM", "FROM or ,");
      e5();
      // Without a length the call has two arguments instead of three; no default is filled in.
      if (CheckTokenSymbol("FOR") || CheckToken(',')) {
        NextToken();
        e5();
      }
      break;
    case TCallForm::Replace:
      e5();
      SkipSeparator("WITH", "WITH or ,");
      e5();
      SkipSeparator("IN", "IN or ,");
      e5();
      break;
    case TCallForm::Trim:
      // The direction is kept in the operator and not as an argument. Argument 0 is therefore the
      // trim character and argument 1 the text, whichever direction was written.
      if (CheckTokenSymbol("LEADING")) {
        call->FTokenOperator = eoTRIMLEADING;
      } else if (CheckTokenSymbol("TRAILING")) {
        call->FTokenOperator = eoTRIMTRAILING;
      } else if (CheckTokenSymbol("BOTH")) {
        call->FTokenOperator = eoTRIMBOTH;
      } else {
        ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
      }
      NextToken();
      p();
      SkipSeparator("FROM", "FROM or ,");
      e5();
      break;
    case TCallForm::TrimBlanks: {
      // Makes the trim character that these names leave out, so LTRIM(Name) has the same shape as
      // TRIM(LEADING ' ' FROM Name) and one evaluator handles both.
      TNORVEXExprTree blank(new TNORVEXExprToken);
      blank->FTokenType = etCONST;
      NORVEX_STRING_ASSIGN_WARNING_OFF
      blank->FTokenLiteral = " ";
      NORVEX_STRING_ASSIGN_WARNING_ON
      blank->FDataType = NORVEX_STRING;
      blank->SetValueText(" ");
      // The constant has no place of its own in the text, so it borrows the position of the call.
      blank->FLine = call->FLine;
      blank->FColumn = call->FColumn;
      blank->FSourceObject = FObjectContext;
      // Nothing was parsed for this constant, so its depth of one is set by hand before the append
      // takes it into account.
      FLastDepth = 1;
      // Must come before the operand is parsed: the trim character has to be argument 0.
      AppendArgument(*call, std::move(blank), depth);
      e5();
      break;
    }
    case TCallForm::TextSearch:
      e5();
      SkipSeparator("IN", "IN or ,");
      p();
      break;
    case TCallForm::Extract: {
      const TExtractPart* part = nullptr;
      for (const TExtractPart& candidate : kExtractParts) {
        // The loop runs on after a match, which is harmless because the part names differ and the
        // token matches one of them at most.
        if (CheckTokenSymbol(candidate.Name)) part = &candidate;
      }
      // The part is dereferenced right after this block, so the error call must not return.
      if (part == nullptr) {
        ExpectedExpressionError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND",
                                false);
      }
      // The part becomes the operator and is not stored as an argument: EXTRACT(MONTH FROM x)
      // turns into eoEXTRACTMONTH with x as argument 0.
      call->FTokenOperator = part->Operator;
      NextToken();
      SkipSeparator("FROM", "FROM or ,");
      e5();
      break;
    }
    case TCallForm::OptionalPlaces:
      e5();
      // When the places are left out the call keeps a single argument, so code reading it must go
      // by the argument count.
      if (CheckTokenSymbol("TO") || CheckToken(',')) {
        NextToken();
        p();
      }
      break;
    case TCallForm::Conditional: {
      // The condition and both results are parsed with extended predicates allowed, which
      // separates this form from ConditionalNull.
      TNORVEXParseOptions condition = operand.With(pmAllowExtPredicates);
      AppendArgument(*call, ParseExpression1(condition), depth);
      SkipSeparator("THEN", "THEN or ,");
      AppendArgument(*call, ParseExpression1(condition), depth);
      SkipSeparator("ELSE", "ELSE or ,");
      AppendArgument(*call, ParseExpression1(condition), depth);
      break;
    }
    case TCallForm::ConditionalNull:
      e1();
      SkipSeparator("THEN", "THEN or ,");
      e1();
      SkipSeparator("ELSE", "ELSE or ,");
      e1();
      break;
    case TCallForm::NullIf:
      e1();
      if (!CheckToken(',')) ExpectedExpressionError(",", false);
      NextToken();
      e1();
      break;
    case TCallForm::Coalesce:
      // The body runs before the comma test, so at least one argument is demanded.
      do {
        e1();
      } while (SkipToken(','));
      break;
    case TCallForm::Cast:
      e1();
      SkipSeparator("AS", "AS or ,");
      ParseDataTypeExpression(*call, options, false);
      // The type is written into the call itself and not appended as an argument, so the depth
      // reported by the type parser has to be merged here by hand.
      depth = std::max(depth, FLastDepth);
      break;
    case TCallForm::TableName:
      p();
      break;
    // Forms that returned from the first switch do not get here. A new form needs a case in one of
    // the two switches, or it would be accepted as an empty pair of parentheses.
    default:
      break;
  }
  ErrorIfNotSkipToken(')');
  FLastDepth = JoinDepth(depth, 0);
  result = std::move(call);
  return true;
}

// Builds a call with two arguments, a list of conditions and a list of results. Result i belongs
// to condition i, and one extra result at the end is the ELSE value. CASE Qty WHEN 3 THEN 'x' ELSE
// Name END gives the conditions (Qty = 3) and the results ('x', Name). The current token on entry
// is the one after CASE.
TNORVEXExprTree TNORVEXExprParser::ParseCase(TNORVEXExprTree call, TNORVEXParseOptions options) {
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  int32_t conditionsDepth = 0;
  int32_t resultsDepth = 0;
  int32_t depth = 0;
  TNORVEXExprTree conditions = NewOperatorToken(etFUNC, eoCASEOPTION, 0);
  // The current token is no longer the name CASE, so both lists copy the literal from the call.
  conditions->FTokenLiteral = call->FTokenLiteral;
  TNORVEXExprTree results = NewOperatorToken(etFUNC, eoCASERESULT, 0);
  results->FTokenLiteral = call->FTokenLiteral;
  TNORVEXExprTree caseOperand;
  int32_t operandDepth = 0;
  // A first token other than WHEN starts the operand that the WHEN values are compared with.
  // Without an operand, each WHEN holds a condition of its own.
  if (!CheckTokenSymbol("WHEN")) {
    caseOperand = ParseExpression1(operand);
    // Saved at once, since the next parse overwrites FLastDepth.
    operandDepth = FLastDepth;
  }
  // Demands at least one WHEN. The check does not consume the token, which is why the loop finds
  // it again.
  ErrorIfNotSymbol("WHEN");
  while (CheckTokenSymbol("WHEN")) {
    MarkSaveToken();
    NextToken();
    TNORVEXExprTree condition = ParseExpression1(operand);
    if (caseOperand) {
      // Taken before the comparison is put together, while FLastDepth still belongs to the value
      // just parsed; it is put back before the append below.
      int32_t conditionDepth = JoinDepth(operandDepth, FLastDepth);
      TNORVEXExprTree equal(new TNORVEXExprToken);
      equal->FTokenType = etBINARY;
      equal->FTokenOperator = eoEQ;
      NORVEX_STRING_ASSIGN_WARNING_OFF
      equal->FTokenLiteral = "=";
      NORVEX_STRING_ASSIGN_WARNING_ON
      equal->FDataType = NORVEX_BOOLEAN;
      // Read the position while condition still owns its token; it is released a few lines further
      // down.
      equal->FLine = condition->FLine;
      equal->FColumn = condition->FColumn;
      equal->FSourceObject = FObjectContext;
      // Each comparison owns its operands, so each WHEN gets a copy of its own. Sharing one
      // operand between two comparisons would give it two owners.
      equal->FLeftExpToken = CopyExpressionTokens(caseOperand.get()).release();
      // After the release condition is empty, so assigning the comparison to it next does not
      // delete the token that now hangs below it.
      equal->FRightExpToken = condition.release();
      condition = std::move(equal);
      FLastDepth = conditionDepth;
    }
    AppendArgument(*conditions, std::move(condition), conditionsDepth);
    ErrorIfNotSymbol("THEN");
    NextToken();
    AppendArgument(*results, ParseExpression1(operand), resultsDepth);
  }
  if (CheckTokenSymbol("ELSE")) {
    NextToken();
    AppendArgument(*results, ParseExpression1(operand), resultsDepth);
  } else {
    // A missing ELSE is stored as an explicit NULL constant, so the list of results is one longer
    // than the list of conditions in either case.
    TNORVEXExprTree null(new TNORVEXExprToken);
    null->FTokenType = etCONST;
    null->FTokenLiteral = "NULL";
    null->FIsNull = true;
    null->FLine = call->FLine;
    null->FColumn = call->FColumn;
    null->FSourceObject = FObjectContext;
    FLastDepth = 1;
    AppendArgument(*results, std::move(null), resultsDepth);
  }
  ErrorIfNotSymbol("END");
  NextToken();
  // Each list adds a level above its members. FLastDepth is set anew before each append, because
  // the append counts whatever depth it finds there.
  FLastDepth = JoinDepth(conditionsDepth, 0);
  AppendArgument(*call, std::move(conditions), depth);
  FLastDepth = JoinDepth(resultsDepth, 0);
  AppendArgument(*call, std::move(results), depth);
  FLastDepth = JoinDepth(depth, 0);
  return call;
}

// The definition decides the result type and the number of arguments; the values are parsed as
// ordinary expressions.
TNORVEXExprTree TNORVEXExprParser::ParseCustomFunction(const TNORVEXFunctionDefinition& definition,
                                                       TNORVEXParseOptions options) {
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  TNORVEXExprTree call = NewOperatorToken(etFUNC, eoCUSTOMFUNC, definition.ResultType);
  call->FSubType = definition.ResultSubType;
  TNORVEXExprServices* services = GetExprServices();
  // Without engine services the default size is unknown and the call keeps the size it was created
  // with.
  if (services != nullptr) call->SetDataSize(services->GetDefaultDataSize(definition.ResultType, definition.ResultSubType));
  int32_t depth = 0;
  NextToken();
  ErrorIfNotSkipToken('(');
  // The count is a byte, the definition holds 64 parameter entries.
  int32_t count = std::min<int32_t>(definition.ParamCount, NORVEX_MAX_FUNCTION_PARAMS);
  for (int32_t i = 0; i < count; ++i) {
    // The count must match exactly. With two parameters, a call with one value fails at the
    // missing comma and one with three fails at the closing parenthesis. A function without
    // parameters still needs its empty parentheses.
    if (i > 0) ErrorIfNotSkipToken(',');
    AppendArgument(*call, ParseExpression1(operand), depth);
  }
  ErrorIfNotSkipToken(')');
  FLastDepth = JoinDepth(depth, 0);
  return call;
}

}  // namespace norvex
