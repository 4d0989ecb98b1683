#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_parser_test_support.h"
#include "engine/foundation/expr/expr_value_test_support.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/os_locale.h"

namespace norvex {
namespace test {

// One column of the test row: its definition and current value.
struct TTestColumn {
  std::string Name;
  uint8_t DataType;
  uint8_t SubType;
  int32_t Size;
  uint8_t Decimals;
  TValueBytes Value;
  bool IsNull;
};

// A row of columns that binds field tokens for the verifier and fills them for the evaluator.
class TTestColumns : public TNORVEXBaseObject {
 public:
  TTestColumn* Find(const std::string& name) {
    for (TTestColumn& column : Columns) {
      if (SameText(column.Name, name)) return &column;
    }
    return nullptr;
  }
  void Add(const std::string& name, uint8_t type, uint8_t subType, int32_t size, uint8_t decimals = 0) {
    Columns.push_back({name, type, subType, size, decimals, TValueBytes{}, true});
  }
  template <class T>
  void Set(const std::string& name, T value) {
    TTestColumn* column = Find(name);
    ASSERT_NE(column, nullptr) << name;
    column->Value = NativeValue(value);
    column->IsNull = false;
  }
  void SetText(const std::string& name, const std::string& text) {
    TTestColumn* column = Find(name);
    ASSERT_NE(column, nullptr) << name;
    column->Value = TextValue(text);
    column->IsNull = false;
  }
  void SetNull(const std::string& name) { Find(name)->IsNull = true; }

  static bool VerifyField(TNORVEXBaseObject* client, TNORVEXExprToken* token) {
    TTestColumn* column = static_cast<TTestColumns*>(client)->Find(token->FFieldName);
    if (column == nullptr) return false;
    token->FDataType = column->DataType;
    token->FSubType = column->SubType;
    token->SetDataSize(column->Size);
    token->FDataDecimals = column->Decimals;
    return true;
  }
  static bool EvaluateField(TNORVEXBaseObject* client, void*, TNORVEXExprToken* token) {
    auto* self = static_cast<TTestColumns*>(client);
    ++self->Reads;
    TTestColumn* column = self->Find(token->FFieldName);
    if (column == nullptr) return false;
    token->FIsNull = column->IsNull;
    std::memcpy(token->Value(), column->Value.Bytes,
                static_cast<size_t>(std::min<int32_t>(column->Size, sizeof(column->Value.Bytes))));
    return true;
  }

  std::vector<TTestColumn> Columns;
  int Reads = 0;
};

// A parser and a verifier set up as a table filter's, over a row with a column of every type:
// s VARCHAR(20), s2 VARCHAR(10), fc CHAR(10), g GUID, w WIDECHAR(20), d DATE, t TIME, ts TIMESTAMP, b BOOLEAN,
// c BOOLEAN, si SMALLINT, i INTEGER, ai AUTOINC, wd WORD, li LARGEINT, f FLOAT, m MONEY, bcd DECIMAL(20,2),
// bcd4 DECIMAL(20,4), by BYTES(8), vb VARBYTES(8), blob BLOB, memo MEMO, gr GRAPHIC.
class ExprVerifierTest : public ExprParserTest {
 protected:
  ExprVerifierTest() {
    Verifier.FErrorCode = NORVEX_INVALIDFILTER;
    Verifier.FErrorContext = "filter expression";
    Verifier.FErrorDBName = "Db";
    Verifier.FErrorTableName = "Tbl";
    Verifier.SetFieldCallback(&Row, TTestColumns::VerifyField);
    Row.Add("s", NORVEX_STRING, 0, 21);
    Row.Add("s2", NORVEX_STRING, 0, 11);
    Row.Add("fc", NORVEX_STRING, NORVEX_SUBTYPE_FIXEDCHAR, 11);
    Row.Add("g", NORVEX_STRING, NORVEX_SUBTYPE_GUID, 39);
    Row.Add("w", NORVEX_STRING, NORVEX_SUBTYPE_WIDECHAR, 21);
    Row.Add("d", NORVEX_DATE, 0, 4);
    Row.Add("t", NORVEX_TIME, 0, 4);
    Row.Add("ts", NORVEX_TIMESTAMP, 0, 8);
    Row.Add("b", NORVEX_BOOLEAN, 0, 2);
    Row.Add("c", NORVEX_BOOLEAN, 0, 2);
    Row.Add("si", NORVEX_SMALLINT, 0, 2);
    Row.Add("i", NORVEX_INTEGER, 0, 4);
    Row.Add("ai", NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, 4);
    Row.Add("wd", NORVEX_WORD, 0, 2);
    Row.Add("li", NORVEX_LARGEINT, 0, 8);
    Row.Add("f", NORVEX_FLOAT, 0, 8);
    Row.Add("m", NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, 8);
    Row.Add("bcd", NORVEX_BCD, 0, 34, 2);
    Row.Add("bcd4", NORVEX_BCD, 0, 34, 4);
    Row.Add("by", NORVEX_BYTES, 0, 8);
    Row.Add("vb", NORVEX_VARBYTES, 0, 8);
    Row.Add("blob", NORVEX_BLOB, 0, 8);
    Row.Add("memo", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 8);
    Row.Add("gr", NORVEX_BLOB, NORVEX_SUBTYPE_GRAPHIC, 8);
  }

  // Parses and verifies the whole text.
  TNORVEXExprTree Verified(const std::string& text, TNORVEXParseOptions options = kFilter, bool transform = true,
                           bool allowUnknown = true) {
    TNORVEXExprTree tree = Parse(text, options);
    Verifier.VerifyExpression(tree.get(), transform, allowUnknown);
    return tree;
  }

  // The error verifying the text raises; code 0 when it verifies.
  TRaisedExprError VerifyFailure(const std::string& text, TNORVEXParseOptions options = kFilter,
                                 bool transform = true, bool allowUnknown = true) {
    TNORVEXExprTree tree = Parse(text, options);
    try {
      Verifier.VerifyExpression(tree.get(), transform, allowUnknown);
    } catch (const TRaisedExprError& e) {
      return e;
    }
    return TRaisedExprError{};
  }

  // Evaluates a verified tree against the row.
  void Evaluate(TNORVEXExprToken* tree) {
    EvaluateExpressionToken(tree, nullptr, &Row, 0, TTestColumns::EvaluateField);
  }

  TNORVEXExprVerifier Verifier{nullptr};
  TTestColumns Row;
};

}  // namespace test
}  // namespace norvex
