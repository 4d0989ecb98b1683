// SQL type names: the target of CAST and the column definitions of the SQL engine.
#include <string>

#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/native_types.h"

namespace norvex {

namespace {

// Selects what ParseDataTypeExpression reads after the name. Length insists on its parentheses,
// while PrecisionAndScale looks for an opening one and goes on without it, so DECIMAL and
// DECIMAL(10, 2) both parse; once the parenthesis is open, both numbers and the comma are
// required.
enum class TTypeArguments : uint8_t {
  None,
  Length,              // ( length ), required
  PrecisionAndScale,   // [ ( precision , scale ) ]
};

struct TTypeName {
  const char* Name;
  TNORVEXNativeDataType DataType;
  bool SetsSubType;  // false: the token's subtype stays as it was
  // Read only when SetsSubType is true, so the 0 in the other rows is filler and never reaches a
  // token.
  TNORVEXNativeSubType SubType;
  TTypeArguments Arguments;
};

// Searched from the top, and the first name that matches wins. Synonyms repeat the type, and a
// subtype is given where the type alone can't tell names apart: CHAR and VARCHAR are both
// NORVEX_STRING and differ in FSubType.
const TTypeName kTypeNames[] = {
    {"SMALLINT", NORVEX_SMALLINT, false, 0, TTypeArguments::None},
    {"WORD", NORVEX_WORD, false, 0, TTypeArguments::None},
    {"INTEGER", NORVEX_INTEGER, false, 0, TTypeArguments::None},
    {"INT", NORVEX_INTEGER, false, 0, TTypeArguments::None},
    {"LARGEINT", NORVEX_LARGEINT, false, 0, TTypeArguments::None},
    {"AUTOINC", NORVEX_INTEGER, true, NORVEX_SUBTYPE_AUTOINC, TTypeArguments::None},
    {"DECIMAL", NORVEX_BCD, false, 0, TTypeArguments::PrecisionAndScale},
    {"NUMERIC", NORVEX_BCD, false, 0, TTypeArguments::PrecisionAndScale},
    {"FLOAT", NORVEX_FLOAT, false, 0, TTypeArguments::PrecisionAndScale},
    {"MONEY", NORVEX_FLOAT, true, NORVEX_SUBTYPE_MONEY, TTypeArguments::None},
    {"CHARACTER", NORVEX_STRING, true, NORVEX_SUBTYPE_FIXEDCHAR, TTypeArguments::Length},
    {"CHAR", NORVEX_STRING, true, NORVEX_SUBTYPE_FIXEDCHAR, TTypeArguments::Length},
    {"VARCHAR", NORVEX_STRING, true, NORVEX_SUBTYPE_NONE, TTypeArguments::Length},
    {"WIDECHAR", NORVEX_STRING, true, NORVEX_SUBTYPE_WIDECHAR, TTypeArguments::Length},
    {"GUID", NORVEX_STRING, true, NORVEX_SUBTYPE_GUID, TTypeArguments::None},
    {"BYTES", NORVEX_BYTES, false, 0, TTypeArguments::Length},
    {"BINARY", NORVEX_BYTES, false, 0, TTypeArguments::Length},
    {"VARBYTES", NORVEX_VARBYTES, false, 0, TTypeArguments::Length},
    {"VARBINARY", NORVEX_VARBYTES, false, 0, TTypeArguments::Length},
    {"DATE", NORVEX_DATE, false, 0, TTypeArguments::None},
    {"TIME", NORVEX_TIME, false, 0, TTypeArguments::None},
    {"TIMESTAMP", NORVEX_TIMESTAMP, false, 0, TTypeArguments::None},
    {"BOOLEAN", NORVEX_BOOLEAN, false, 0, TTypeArguments::None},
    {"BOOL", NORVEX_BOOLEAN, false, 0, TTypeArguments::None},
    {"BIT", NORVEX_BOOLEAN, false, 0, TTypeArguments::None},
    {"BLOB", NORVEX_BLOB, true, NORVEX_SUBTYPE_NONE, TTypeArguments::None},
    {"LONGVARBINARY", NORVEX_BLOB, true, NORVEX_SUBTYPE_NONE, TTypeArguments::None},
    {"LONGVARCHAR", NORVEX_BLOB, true, NORVEX_SUBTYPE_MEMO, TTypeArguments::None},
    {"MEMO", NORVEX_BLOB, true, NORVEX_SUBTYPE_MEMO, TTypeArguments::None},
    {"GRAPHIC", NORVEX_BLOB, true, NORVEX_SUBTYPE_GRAPHIC, TTypeArguments::None},
};

}  // namespace

// Reads one type name at the current token, with its arguments, into fieldToken. The result is
// false only if no name matches and ignoreMissing is set; no token is consumed then, and
// fieldToken and FLastDepth keep their values, so the caller can try something else.
bool TNORVEXExprParser::ParseDataTypeExpression(TNORVEXExprToken& fieldToken, TNORVEXParseOptions options,
                                                bool ignoreMissing) {
  const TTypeName* type = nullptr;
  for (const TTypeName& candidate : kTypeNames) {
    if (CheckTokenSymbol(candidate.Name)) {
      type = &candidate;
      break;
    }
  }
  if (type == nullptr) {
    if (ignoreMissing) return false;
    // The lines below dereference type, so this call has to leave by an exception and must not
    // return.
    ExpectedExpressionError("SQL data type", false);
  }
  fieldToken.FDataType = type->DataType;
  if (type->SetsSubType) fieldToken.FSubType = type->SubType;
  NextToken();
  TNORVEXParseOptions primary = options.Without(pmAllowAllFields);
  int32_t depth = 0;
  // INT IDENTITY ends with the same type and subtype as AUTOINC. The SetsSubType test keeps the
  // AUTOINC row out, as it shares NORVEX_INTEGER, so an IDENTITY after AUTOINC stays unread.
  if (type->DataType == NORVEX_INTEGER && !type->SetsSubType && CheckTokenSymbol("IDENTITY")) {
    fieldToken.FSubType = NORVEX_SUBTYPE_AUTOINC;
    NextToken();
  } else if (type->Arguments == TTypeArguments::Length) {
    ErrorIfNotSkipToken('(');
    TNORVEXExprTree length = ParseExpression8(primary);
    depth = FLastDepth;
    // release() gives up the tree's ownership to fieldToken. The length goes in slot 1; slot 0 is
    // left alone.
    fieldToken.SetArgumentExpToken(1, length.release());
    ErrorIfNotSkipToken(')');
  } else if (type->Arguments == TTypeArguments::PrecisionAndScale && SkipToken('(')) {
    TNORVEXExprTree precision = ParseExpression8(primary);
    // Saved at once, because parsing the scale sets FLastDepth again. With depths 1 and 3 the
    // result is 3.
    depth = FLastDepth;
    fieldToken.SetArgumentExpToken(1, precision.release());
    ErrorIfNotSkipToken(',');
    TNORVEXExprTree scale = ParseExpression8(primary);
    depth = std::max(depth, FLastDepth);
    fieldToken.SetArgumentExpToken(2, scale.release());
    ErrorIfNotSkipToken(')');
  }
  FLastDepth = depth;
  return true;
}

}  // namespace norvex
