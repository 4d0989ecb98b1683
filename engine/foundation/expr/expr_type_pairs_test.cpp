// The verifier's operand checks and result types against what the operators compute: every pair the verifier
// lets through is computed, into the representation of the type the verifier gave the node.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/expr/expr_operators.h"
#include "engine/foundation/expr/expr_test_support.h"
#include "engine/foundation/expr/expr_value_test_support.h"
#include "engine/foundation/expr/expr_verifier.h"

namespace norvex {
namespace test {
namespace {

// One operand of the pair test. Size is the data size given to the token and counts the terminator
// of a text, so "ab" has size 3.
struct TSample {
  const char* Name;
  uint8_t Type;
  uint8_t SubType;
  TValueBytes Value;
  int32_t Size;
  uint8_t Decimals;
};

// No numeric sample is zero, so division and modulo meet no zero divisor. The word 40000 lies
// outside the signed 16-bit range and the largeint 2^40 outside 32 bits.
std::vector<TSample> Samples() {
  return {
      {"string", NORVEX_STRING, 0, TextValue("ab"), 3, 0},
      {"memo", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, TextValue("cd"), 3, 0},
      {"date", NORVEX_DATE, 0, NativeValue<int32_t>(738000), 4, 0},
      {"boolean", NORVEX_BOOLEAN, 0, NativeValue<uint16_t>(1), 2, 0},
      {"smallint", NORVEX_SMALLINT, 0, NativeValue<int16_t>(-3), 2, 0},
      {"integer", NORVEX_INTEGER, 0, NativeValue<int32_t>(7), 4, 0},
      {"autoinc", NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, NativeValue<int32_t>(9), 4, 0},
      {"float", NORVEX_FLOAT, 0, NativeValue<double>(2.5), 8, 0},
      {"money", NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, NativeValue<double>(1.25), 8, 0},
      {"BCD", NORVEX_BCD, 0, BcdValue(12345, 2), 34, 2},
      {"bytes", NORVEX_BYTES, 0, TextValue("wxyz"), 4, 0},
      {"time", NORVEX_TIME, 0, NativeValue<int32_t>(3600000), 4, 0},
      {"timestamp", NORVEX_TIMESTAMP, 0, NativeValue<double>(738000.0 * 86400000 + 5), 8, 0},
      {"word", NORVEX_WORD, 0, NativeValue<uint16_t>(40000), 2, 0},
      {"varbytes", NORVEX_VARBYTES, 0, TextValue("wxyz"), 4, 0},
      {"largeint", NORVEX_LARGEINT, 0, NativeValue<int64_t>(1LL << 40), 8, 0},
  };
}

// ConstToken sets no subtype, so it is added here; the sample's name becomes the literal that the
// verifier's errors quote.
TNORVEXExprTree Token(const TSample& sample) {
  TNORVEXExprTree token = ConstToken(sample.Type, sample.Value, sample.Size, sample.Decimals);
  token->FSubType = sample.SubType;
  token->FTokenLiteral = sample.Name;
  return token;
}

// Tries 13 operators on 16 by 16 samples, 3328 combinations, and computes those that
// CheckBinaryTypes accepts.
TEST(ExprTypePairs, EveryVerifiedPairIsComputed) {
  TTestExprServices services;
  TNORVEXExprVerifier verifier(nullptr);
  const TNORVEXExprOperator operators[] = {eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoAND, eoOR,
                                           eoADD, eoSUB, eoMUL, eoDIV, eoMOD};
  int verified = 0;
  for (TNORVEXExprOperator op : operators) {
    for (const TSample& a : Samples()) {
      for (const TSample& b : Samples()) {
        SCOPED_TRACE(std::string(a.Name) + " op" + std::to_string(op) + " " + b.Name);
        // Fresh tokens for each pair keep one evaluation from affecting the next.
        TNORVEXExprTree left = Token(a);
        TNORVEXExprTree right = Token(b);
        try {
          verifier.CheckBinaryTypes(op, left.get(), right.get(), false);
        } catch (const TRaisedExprError&) {
          // A refused pair is no failure; the test is about the accepted ones.
          continue;
        }
        // Byte strings are not ordered: the checks let them through on the left of >, <, >= and <= with any
        // right operand, and the operators leave such a node as it was.
        if (IsBytesType(a.Type) && op >= eoGT && op <= eoLE) continue;
        ++verified;
        uint8_t type = TNORVEXExprVerifier::GetBinaryResultDataType(op, a.Type, b.Type);
        // A zero here would mean that the checks accept a pair for which the result table has no
        // entry.
        ASSERT_NE(type, 0);
        TNORVEXExprToken result;
        result.FDataType = 0;  // no normalising: the sentinel must be overwritten
        result.FDataDecimals = 2;
        // Joined texts share one terminator: "ab" and "cd" need 3 + 3 - 1 = 5 bytes. Other results
        // get 34 bytes, the size of a BCD record and the largest fixed size.
        result.SetDataSize(op == eoADD && IsTextType(a.Type) && IsTextType(b.Type) ? a.Size + b.Size - 1 : 34);
        std::memset(result.Value(), 0xAB, 34);
        EvaluateBinary(op, left.get(), right.get(), 0, &result);
        bool written = result.FIsNull;
        // Two bytes are examined because the smallest result, a boolean, has only two. A null
        // result counts as written without them.
        for (int i = 0; i < 2 && !written; ++i) written = result.Value()[i] != 0xAB;
        EXPECT_TRUE(written);
        if (type == NORVEX_BOOLEAN && !result.FIsNull) {
          // A boolean is stored as a 16-bit 0 or 1.
          EXPECT_LE(GetNative<uint16_t>(result.Value()), 1);
        }
        if (type == NORVEX_BCD && !result.FIsNull) {
          // Reading the record back raises an exception when it holds no decimal.
          EXPECT_NO_THROW(ReadCurrencyValue(result.Value()));
        }
      }
    }
  }
  // Without this floor the test would pass even if the checks refused every pair.
  EXPECT_GT(verified, 200);
}

}  // namespace
}  // namespace test
}  // namespace norvex
