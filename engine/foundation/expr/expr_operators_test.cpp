/*
 * Checks the operator routines by running tables of operand pairs through them and comparing what
 * lands in the result token. Small factories build a TOperand, whose Token method turns it into a
 * token tree; Compared and Computed then evaluate a pair and hand back either the raw 16-bit word
 * or a rendered text. Cases where a routine must write nothing are told apart by a marker word
 * placed in the result beforehand. The result token has to be typed, sized and, where needed,
 * pre-filled before the evaluation, because the routines take its type as given. Every evaluation
 * that takes a locale gets 0.
 */
#include "engine/foundation/expr/expr_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_arith_test_fixture.h"
#include "engine/foundation/expr/expr_value_test_support.h"

namespace norvex {
namespace test {
namespace {

// An operand of the tables: type, value, size, decimals, null flag.
struct TOperand {
  uint8_t Type;
  TValueBytes Value;
  // Counts the terminator for texts but not for bytes, so Text("abcd") has size 5 and
  // Bytes("abcd") has size 4.
  int32_t Size;
  uint8_t Decimals;
  bool IsNull;
  // Builds a new tree on each call, so one operand can serve in many evaluations. The tests keep
  // the tree in a named variable while they use the raw pointer from get().
  TNORVEXExprTree Token() const { return ConstToken(Type, Value, Size, Decimals, IsNull); }
};

TOperand Small(int16_t v) { return {NORVEX_SMALLINT, NativeValue(v), 2, 0, false}; }
TOperand Word(uint16_t v) { return {NORVEX_WORD, NativeValue(v), 2, 0, false}; }
TOperand Int(int32_t v) { return {NORVEX_INTEGER, NativeValue(v), 4, 0, false}; }
TOperand Large(int64_t v) { return {NORVEX_LARGEINT, NativeValue(v), 8, 0, false}; }
TOperand Float(double v) { return {NORVEX_FLOAT, NativeValue(v), 8, 0, false}; }
// The value is in ten-thousandths whatever the number of places, so Bcd(100000, 2) is 10.00 and
// Bcd(15000, 1) is 1.5. The places argument sets only how the number is encoded and declared,
// which is why 1.50 and 1.5000 share the value 15000.
TOperand Bcd(Currency v, uint8_t places) { return {NORVEX_BCD, BcdValue(v, places), 34, places, false}; }
TOperand Bool(uint16_t v) { return {NORVEX_BOOLEAN, NativeValue(v), 2, 0, false}; }
TOperand Text(const std::string& v) {
  return {NORVEX_STRING, TextValue(v), static_cast<int32_t>(v.size()) + 1, 0, false};
}
// The size leaves out the terminator, so an equality test over the left size covers just the given
// characters.
TOperand Bytes(const std::string& v) { return {NORVEX_BYTES, TextValue(v), static_cast<int32_t>(v.size()), 0, false}; }
// An invalid date is reported as a test failure but does not stop the table from being built. This
// works because the tables that call it are local to test bodies, where an EXPECT has a running
// test to report to.
TOperand DateOf(int year, int month, int day) {
  int32_t date = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  return {NORVEX_DATE, NativeValue(date), 4, 0, false};
}
TOperand Time(int32_t ms) { return {NORVEX_TIME, NativeValue(ms), 4, 0, false}; }
// A timestamp is a double counting milliseconds: the day number times 86,400,000 plus the time of
// day. The factor is a double literal on purpose, since in 32-bit integers the product would
// overflow from day 25 on (25 * 86,400,000 = 2,160,000,000, above 2,147,483,647).
TOperand Stamp(int year, int month, int day, int32_t ms) {
  TOperand date = DateOf(year, month, day);
  return {NORVEX_TIMESTAMP, NativeValue(GetNative<int32_t>(date.Value.Bytes) * 86400000.0 + ms), 8, 0, false};
}
// The value bytes are all zero, so only the flag separates a NULL integer from Int(0); the case
// "NULL = x" relies on this by comparing with 0. Type 0 with size 0 gives the untyped NULL.
TOperand Null(uint8_t type, int32_t size) { return {type, TValueBytes{}, size, 0, true}; }

// Serves only the failure traces. Operators without a binary symbol in the tables fall through to
// "?".
const char* OperatorName(TNORVEXExprOperator op) {
  switch (op) {
    case eoEQ: return "=";
    case eoNE: return "<>";
    case eoGT: return ">";
    case eoLT: return "<";
    case eoGE: return ">=";
    case eoLE: return "<=";
    case eoADD: return "+";
    case eoSUB: return "-";
    case eoMUL: return "*";
    case eoDIV: return "/";
    case eoMOD: return "MOD";
    default: return "?";
  }
}

// Lies outside the range of a uint16_t, so it can never be mistaken for a word read from a token.
constexpr int kNotWritten = -1;

// The word a comparison writes into an untyped result token, or kNotWritten.
int Compared(const TOperand& left, TNORVEXExprOperator op, const TOperand& right) {
  TNORVEXExprTree l = left.Token();
  TNORVEXExprTree r = right.Token();
  // The token is left without a type on purpose. A boolean result token is normalised to 0 or 1 on
  // the way out, which would turn the marker below into 1 and hide that nothing was written.
  TNORVEXExprToken result;
  // The marker must go in before the evaluation. It is neither 0 nor 1, so finding it again
  // afterwards means that the routine did not write a result.
  PutNative<uint16_t>(result.Value(), 0xABCD);
  EvaluateBinary(op, l.get(), r.get(), 0, &result);
  uint16_t word = GetNative<uint16_t>(result.Value());
  return word == 0xABCD ? kNotWritten : word;
}

// Each row runs through Compared, so the expected value is 0, 1 or kNotWritten. A type pair or
// operator that the routine does not handle is pinned down as firmly as a real answer.
TEST(EvaluateBinary, ComparisonsOverTypePairs) {
  struct Case {
    const char* name;
    TOperand left;
    TNORVEXExprOperator op;
    TOperand right;
    int expected;
  };
  // Several rows guard against comparing in too narrow a type. Word 65535 and smallint -1 share
  // the bits 0xFFFF and differ only once widened. The largest largeint is 2^63 - 1, which rounds
  // to 2^63 as a double, so it differs from the float 2^63 only in a wider format. TRUE = 5 holds
  // because both sides count as truth values, not as the numbers 1 and 5.
  const Case cases[] = {
      // NULL rules.
      {"NULL = NULL", Null(NORVEX_INTEGER, 4), eoEQ, Null(NORVEX_INTEGER, 4), 1},
      {"NULL <> NULL", Null(NORVEX_INTEGER, 4), eoNE, Null(NORVEX_INTEGER, 4), 0},
      {"x = NULL", Int(1), eoEQ, Null(NORVEX_INTEGER, 4), 0},
      {"x <> NULL", Int(1), eoNE, Null(NORVEX_INTEGER, 4), 1},
      {"NULL = x", Null(NORVEX_INTEGER, 4), eoEQ, Int(0), 0},
      {"NULL >= NULL", Null(NORVEX_INTEGER, 4), eoGE, Null(NORVEX_INTEGER, 4), 1},
      {"NULL <= NULL", Null(NORVEX_FLOAT, 8), eoLE, Null(NORVEX_FLOAT, 8), 1},
      {"NULL > NULL", Null(NORVEX_INTEGER, 4), eoGT, Null(NORVEX_INTEGER, 4), 0},
      {"NULL < NULL", Null(NORVEX_INTEGER, 4), eoLT, Null(NORVEX_INTEGER, 4), 0},
      {"x >= NULL", Int(5), eoGE, Null(NORVEX_INTEGER, 4), 0},
      {"NULL < x", Null(NORVEX_INTEGER, 4), eoLT, Int(5), 0},
      // Texts.
      {"'abc' = 'abc'", Text("abc"), eoEQ, Text("abc"), 1},
      {"'a ' = 'a'", Text("a "), eoEQ, Text("a"), 0},
      {"'a ' > 'a'", Text("a "), eoGT, Text("a"), 1},
      {"'abc' < 'abd'", Text("abc"), eoLT, Text("abd"), 1},
      {"'B' < 'a' by bytes", Text("B"), eoLT, Text("a"), 1},
      {"'abc' > NULL text", Text("abc"), eoGT, Null(NORVEX_STRING, 4), 1},
      {"'abc' = NULL text", Text("abc"), eoEQ, Null(NORVEX_STRING, 4), 0},
      {"NULL text >= NULL text", Null(NORVEX_STRING, 4), eoGE, Null(NORVEX_STRING, 4), 1},
      {"NULL text > NULL text", Null(NORVEX_STRING, 4), eoGT, Null(NORVEX_STRING, 4), 0},
      {"'abc' >= untyped NULL", Text("abc"), eoGE, Null(0, 0), 1},
      {"'abc' <= untyped NULL", Text("abc"), eoLE, Null(0, 0), 0},
      {"'abc' > untyped NULL", Text("abc"), eoGT, Null(0, 0), kNotWritten},
      {"'1' = integer 1", Text("1"), eoEQ, Int(1), kNotWritten},
      // Dates, times and timestamps.
      {"date = date", DateOf(2024, 2, 29), eoEQ, DateOf(2024, 2, 29), 1},
      {"date < date", DateOf(2024, 2, 28), eoLT, DateOf(2024, 2, 29), 1},
      {"date = its midnight", DateOf(2024, 2, 29), eoEQ, Stamp(2024, 2, 29, 0), 1},
      {"date < a later moment", DateOf(2024, 2, 29), eoLT, Stamp(2024, 2, 29, 1), 1},
      {"moment >= date", Stamp(2024, 2, 29, 1), eoGE, DateOf(2024, 2, 29), 1},
      {"timestamp <> timestamp", Stamp(2024, 2, 29, 1), eoNE, Stamp(2024, 2, 29, 2), 1},
      {"time > time", Time(1000), eoGT, Time(999), 1},
      {"date = integer", DateOf(2024, 2, 29), eoEQ, Int(5), kNotWritten},
      {"time = timestamp", Time(0), eoEQ, Stamp(2024, 2, 29, 0), kNotWritten},
      // Booleans: truth values, never ordered.
      {"TRUE = 5", Bool(1), eoEQ, Int(5), 1},
      {"TRUE = 0", Bool(1), eoEQ, Int(0), 0},
      {"0 <> FALSE", Large(0), eoNE, Bool(0), 0},
      {"TRUE = TRUE", Bool(1), eoEQ, Bool(1), 1},
      {"TRUE > FALSE", Bool(1), eoGT, Bool(0), kNotWritten},
      {"TRUE = 1.0", Bool(1), eoEQ, Float(1), kNotWritten},
      // Integers, floats and BCD.
      {"word 65535 > smallint -1", Word(65535), eoGT, Small(-1), 1},
      {"largeint 2^40 = float 2^40", Large(1LL << 40), eoEQ, Float(1099511627776.0), 1},
      {"integer < largeint", Int(3), eoLT, Large(1LL << 40), 1},
      {"largeint top <> float 2^63", Large(INT64_MAX), eoNE, Float(9223372036854775808.0), 1},
      {"float 2.5 <= integer 3", Float(2.5), eoLE, Int(3), 1},
      {"NaN = NaN", Float(std::nan("")), eoEQ, Float(std::nan("")), 0},
      {"NaN <> NaN", Float(std::nan("")), eoNE, Float(std::nan("")), 1},
      {"NaN >= 1", Float(std::nan("")), eoGE, Float(1), 0},
      {"BCD 10.00 = integer 10", Bcd(100000, 2), eoEQ, Int(10), 1},
      {"BCD 1.5 = float 1.5", Bcd(15000, 1), eoEQ, Float(1.5), 1},
      {"BCD 1.50 = BCD 1.5000", Bcd(15000, 2), eoEQ, Bcd(15000, 4), 1},
      {"BCD 0.0001 > 0", Bcd(1, 4), eoGT, Int(0), 1},
      {"integer 2 < BCD 2.0001", Int(2), eoLT, Bcd(20001, 4), 1},
      {"float 0.1 = BCD 0.1", Float(0.1), eoEQ, Bcd(1000, 1), 0},  // the double 0.1 is not a tenth
      // Bytes: equality only, over the left size.
      {"bytes = bytes", Bytes("abcd"), eoEQ, Bytes("abcd"), 1},
      {"bytes <> bytes", Bytes("abcd"), eoNE, Bytes("abce"), 1},
      {"bytes > bytes", Bytes("abce"), eoGT, Bytes("abcd"), kNotWritten},
  };
  for (const Case& c : cases) {
    // Names the row in the failure output, since the assertion alone would show just two integers.
    SCOPED_TRACE(std::string(c.name) + " (" + OperatorName(c.op) + ")");
    EXPECT_EQ(Compared(c.left, c.op, c.right), c.expected);
  }
}

TEST(EvaluateBinary, NotEqualIsTheNegationOfEqualForEveryPair) {
  // All 256 ordered pairs of these 16 operands are tried, each operand with itself included.
  // NULLs, zeros, empty texts and types that do not fit together are mixed in, so a new type
  // should be added here as well as to the table above.
  const TOperand operands[] = {Null(NORVEX_INTEGER, 4), Int(0),   Int(7),         Large(7),       Word(7),
                               Small(-1),               Float(7), Bcd(70000, 2),  Bool(1),        Bool(0),
                               Text("7"),               Text(""), DateOf(2024, 1, 1), Stamp(2024, 1, 1, 0),
                               Bytes("ab"),             Null(NORVEX_STRING, 2)};
  for (const TOperand& a : operands) {
    for (const TOperand& b : operands) {
      int eq = Compared(a, eoEQ, b);
      int ne = Compared(a, eoNE, b);
      // The trace shows type and bytes but not the null flag, so the NULL integer and Int(0) look
      // alike in a failure message.
      SCOPED_TRACE(RenderValue(a.Type, a.Value.Bytes) + " / " + RenderValue(b.Type, b.Value.Bytes));
      // If = has no meaning for a pair, <> must leave the result alone too; otherwise exactly one
      // of them is true, hence 1 - eq.
      if (eq == kNotWritten) {
        EXPECT_EQ(ne, kNotWritten);
      } else {
        EXPECT_EQ(ne, 1 - eq);
      }
    }
  }
}

struct TArithmeticCase {
  const char* name;
  TOperand left;
  TNORVEXExprOperator op;
  TOperand right;
  // Stands in for the type the verifier would have fixed. It sets both the type the routine writes
  // and the way the bytes are rendered, so date - date needs NORVEX_INTEGER and date - 1 needs
  // NORVEX_DATE.
  uint8_t resultType;
  const char* expected;  // RenderValue of the result, or "NULL"
};

// Prepares the result token, evaluates and renders. Exceptions pass straight through to the
// caller, which the tests for results beyond the range depend on.
std::string Computed(const TOperand& left, TNORVEXExprOperator op, const TOperand& right, uint8_t resultType,
                     uint8_t resultDecimals = 4) {
  TNORVEXExprTree l = left.Token();
  TNORVEXExprTree r = right.Token();
  TNORVEXExprToken result;
  result.FDataType = resultType;
  result.FDataDecimals = resultDecimals;
  // A BCD value takes 34 bytes; 8 bytes are enough for each other result type used in the tables.
  result.SetDataSize(resultType == NORVEX_BCD ? 34 : 8);
  EvaluateBinary(op, l.get(), r.get(), 0, &result);
  // The flag is looked at first, because the bytes of a NULL result are either zeroed or left from
  // before and say nothing about the outcome.
  return result.FIsNull ? "NULL" : RenderValue(resultType, result.Value());
}

TEST(EvaluateBinary, ArithmeticOverTypePairs) {
  const int32_t i32min = std::numeric_limits<int32_t>::min();
  const int32_t i32max = std::numeric_limits<int32_t>::max();
  const int64_t i64min = std::numeric_limits<int64_t>::min();
  const int64_t i64max = std::numeric_limits<int64_t>::max();
  // Wrapped results keep the low bits: 65536 * 65536 is 2^32, whose low 32 bits are 0, and a date
  // plus 2^32 + 1 moves by one day. A remainder takes the sign of the dividend, so -7 MOD 2 is -1.
  // The minimum MOD -1 has its own rows because the plain C++ % is undefined there. BCD quotients
  // are rounded to four places, so 2 / 3 gives 0.6667. Timestamp differences are in milliseconds:
  // one day and one hour make 90,000,000.
  const TArithmeticCase cases[] = {
      {"7 / 2", Int(7), eoDIV, Int(2), NORVEX_FLOAT, "3.5"},
      {"smallint / smallint", Small(1), eoDIV, Small(4), NORVEX_FLOAT, "0.25"},
      {"5 / 0", Int(5), eoDIV, Int(0), NORVEX_FLOAT, "NULL"},
      {"5 / 0.0", Int(5), eoDIV, Float(0), NORVEX_FLOAT, "NULL"},
      {"5 / -0.0", Float(5), eoDIV, Float(-0.0), NORVEX_FLOAT, "NULL"},
      {"BCD / BCD 0", Bcd(10000, 2), eoDIV, Bcd(0, 2), NORVEX_BCD, "NULL"},
      {"5 MOD 0", Int(5), eoMOD, Int(0), NORVEX_INTEGER, "NULL"},
      {"7 MOD -2", Int(7), eoMOD, Int(-2), NORVEX_INTEGER, "1"},
      {"-7 MOD 2", Int(-7), eoMOD, Int(2), NORVEX_INTEGER, "-1"},
      {"word MOD smallint", Word(65535), eoMOD, Small(-10), NORVEX_INTEGER, "5"},
      {"largeint MOD integer", Large(-(1LL << 40) - 3), eoMOD, Int(1 << 20), NORVEX_LARGEINT, "-3"},
      {"NULL + 1", Null(NORVEX_INTEGER, 4), eoADD, Int(1), NORVEX_INTEGER, "NULL"},
      {"1 * NULL", Int(1), eoMUL, Null(NORVEX_FLOAT, 8), NORVEX_FLOAT, "NULL"},
      // Wrap at the 32- and 64-bit limits; the minimum MOD -1.
      {"int max + 1", Int(i32max), eoADD, Int(1), NORVEX_INTEGER, "-2147483648"},
      {"int min - 1", Int(i32min), eoSUB, Int(1), NORVEX_INTEGER, "2147483647"},
      {"65536 * 65536", Int(65536), eoMUL, Int(65536), NORVEX_INTEGER, "0"},
      {"int min * -1", Int(i32min), eoMUL, Int(-1), NORVEX_INTEGER, "-2147483648"},
      {"int min MOD -1", Int(i32min), eoMOD, Int(-1), NORVEX_INTEGER, "0"},
      {"word + smallint widen", Word(65535), eoADD, Small(1), NORVEX_INTEGER, "65536"},
      {"largeint max + 1", Large(i64max), eoADD, Int(1), NORVEX_LARGEINT, "-9223372036854775808"},
      {"largeint min - 1", Large(i64min), eoSUB, Small(1), NORVEX_LARGEINT, "9223372036854775807"},
      {"largeint min * -1", Large(i64min), eoMUL, Int(-1), NORVEX_LARGEINT, "-9223372036854775808"},
      {"2^32 * 2^32", Large(1LL << 32), eoMUL, Large(1LL << 32), NORVEX_LARGEINT, "0"},
      {"largeint min MOD -1", Large(i64min), eoMOD, Large(-1), NORVEX_LARGEINT, "0"},
      {"integer - largeint", Int(1), eoSUB, Large(3), NORVEX_LARGEINT, "-2"},
      // Floats.
      {"integer + float", Int(1), eoADD, Float(0.5), NORVEX_FLOAT, "1.5"},
      {"float - integer", Float(1), eoSUB, Int(3), NORVEX_FLOAT, "-2"},
      {"float * float", Float(1.5), eoMUL, Float(-2), NORVEX_FLOAT, "-3"},
      {"float / integer", Float(1), eoDIV, Int(8), NORVEX_FLOAT, "0.125"},
      // BCD.
      {"BCD 10.00 + 3", Bcd(100000, 2), eoADD, Int(3), NORVEX_BCD, "bcd 13"},
      {"3 + BCD 10.00", Int(3), eoADD, Bcd(100000, 2), NORVEX_BCD, "bcd 13"},
      {"BCD + float", Bcd(100000, 2), eoADD, Float(0.25), NORVEX_FLOAT, "10.25"},
      {"float - BCD", Float(0.25), eoSUB, Bcd(100000, 2), NORVEX_FLOAT, "-9.75"},
      {"BCD - BCD", Bcd(15000, 2), eoSUB, Bcd(25001, 4), NORVEX_BCD, "bcd -1.0001"},
      {"integer - BCD", Int(2), eoSUB, Bcd(5, 4), NORVEX_BCD, "bcd 1.9995"},
      {"BCD - integer", Bcd(5, 4), eoSUB, Int(2), NORVEX_BCD, "bcd -1.9995"},
      {"BCD - float", Bcd(5, 4), eoSUB, Float(0.5), NORVEX_FLOAT, "-0.49950000000000000"},
      {"integer * BCD", Int(-3), eoMUL, Bcd(12345, 4), NORVEX_BCD, "bcd -3.7035"},
      {"BCD * float", Bcd(12345, 4), eoMUL, Float(2), NORVEX_FLOAT, "2.4689999999999999"},
      {"BCD * BCD", Bcd(15000, 2), eoMUL, Bcd(15000, 2), NORVEX_BCD, "bcd 2.25"},
      {"integer / BCD", Int(1), eoDIV, Bcd(30000, 2), NORVEX_BCD, "bcd 0.3333"},
      {"float / BCD", Float(1), eoDIV, Bcd(20000, 2), NORVEX_FLOAT, "0.5"},
      {"BCD / integer", Bcd(10000, 2), eoDIV, Int(3), NORVEX_BCD, "bcd 0.3333"},
      {"BCD / float", Bcd(10000, 2), eoDIV, Float(4), NORVEX_FLOAT, "0.25"},
      {"BCD / BCD", Bcd(20000, 2), eoDIV, Bcd(30000, 2), NORVEX_BCD, "bcd 0.6667"},
      // Dates and times.
      {"date + 30", DateOf(2024, 2, 1), eoADD, Int(30), NORVEX_DATE, "2024-03-02"},
      {"30 + date", Small(30), eoADD, DateOf(2024, 2, 1), NORVEX_DATE, "2024-03-02"},
      {"date + largeint low bits", DateOf(2024, 2, 1), eoADD, Large((1LL << 32) + 1), NORVEX_DATE, "2024-02-02"},
      {"date - date", DateOf(2024, 3, 1), eoSUB, DateOf(2024, 2, 1), NORVEX_INTEGER, "29"},
      {"date - 1", DateOf(2024, 3, 1), eoSUB, Word(1), NORVEX_DATE, "2024-02-29"},
      {"time + 1000", Time(1000), eoADD, Int(1000), NORVEX_TIME, "00:00:02"},
      {"time - time", Time(1000), eoSUB, Time(3000), NORVEX_INTEGER, "-2000"},
      {"time - 500", Time(1000), eoSUB, Int(500), NORVEX_TIME, "00:00:00.500"},
      {"timestamp - date", Stamp(2024, 2, 29, 3600000), eoSUB, DateOf(2024, 2, 28), NORVEX_FLOAT, "90000000"},
      {"timestamp - time", Stamp(2024, 2, 29, 3600000), eoSUB, Time(3600000), NORVEX_TIMESTAMP, "2024-02-29 00:00"},
      {"timestamp - timestamp", Stamp(2024, 2, 29, 5), eoSUB, Stamp(2024, 2, 29, 3), NORVEX_FLOAT, "2"},
      {"timestamp + 60000", Stamp(2024, 2, 29, 0), eoADD, Int(60000), NORVEX_TIMESTAMP, "2024-02-29 00:01"},
      {"integer + timestamp", Int(60000), eoADD, Stamp(2024, 2, 29, 0), NORVEX_TIMESTAMP, "2024-02-29 00:01"},
  };
  for (const TArithmeticCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied into a std::string so that the comparison with "NULL" below looks at the characters
    // and not at pointers.
    std::string expected = c.expected;
    // A NULL expectation goes through the text comparison, since std::stod cannot parse "NULL". If
    // a float row yields NULL unexpectedly, std::stod throws and the test fails that way.
    if (c.resultType == NORVEX_FLOAT && expected != "NULL") {
      // Floats render with 17 digits: compare by value.
      EXPECT_EQ(std::stod(Computed(c.left, c.op, c.right, c.resultType)), std::stod(expected));
    } else {
      EXPECT_EQ(Computed(c.left, c.op, c.right, c.resultType), expected);
    }
  }
}

TEST(EvaluateBinary, ArithmeticWithNullZeroFillsButDivisionByZeroLeavesTheValue) {
  TNORVEXExprTree one = Int(1).Token();
  TNORVEXExprTree zero = Int(0).Token();
  TNORVEXExprTree null = Null(NORVEX_INTEGER, 4).Token();
  TNORVEXExprToken result;
  result.FDataType = NORVEX_INTEGER;
  result.SetDataSize(4);
  // A non-zero filler makes the two kinds of NULL distinguishable: 77 survives the division by
  // zero, while the addition with a NULL operand replaces it with 0.
  PutNative<int32_t>(result.Value(), 77);
  EvaluateBinary(eoDIV, one.get(), zero.get(), 0, &result);
  EXPECT_TRUE(result.FIsNull);
  EXPECT_EQ(GetNative<int32_t>(result.Value()), 77);
  // Cleared again so that the next check proves the addition set the flag, not the division before
  // it.
  result.FIsNull = false;
  EvaluateBinary(eoADD, one.get(), null.get(), 0, &result);
  EXPECT_TRUE(result.FIsNull);
  EXPECT_EQ(GetNative<int32_t>(result.Value()), 0);
}

TEST(EvaluateBinary, Concatenation) {
  TNORVEXExprTree ab = Text("ab").Token();
  TNORVEXExprTree cde = Text("cde").Token();
  TNORVEXExprTree null = Null(NORVEX_STRING, 5).Token();
  TNORVEXExprToken result;
  result.FDataType = NORVEX_STRING;
  // Exactly fits the five characters of "abcde" and the terminator.
  result.SetDataSize(6);
  EvaluateBinary(eoADD, ab.get(), cde.get(), 0, &result);
  EXPECT_STREQ(result.ValueText(), "abcde");
  // The token still holds "abcde", so an empty text afterwards shows that the routine wrote one.
  EvaluateBinary(eoADD, null.get(), null.get(), 0, &result);
  EXPECT_STREQ(result.ValueText(), "");
  // Unlike arithmetic on numbers, joining NULL texts gives an ordinary empty text, not NULL.
  EXPECT_FALSE(result.FIsNull);
  EvaluateBinary(eoADD, null.get(), cde.get(), 0, &result);
  EXPECT_STREQ(result.ValueText(), "cde");
}

// The BCD limits apply to the value in ten-thousandths. Two operands of 10^12 units are 10^8 each;
// their product 10^16 needs 10^20 units, far above the 64-bit maximum of about 9.22 * 10^18.
// Dividing 10^12 by 0.0001 reaches the same 10^20. The addition starts 5 units below the maximum
// and adds 10,000.
TEST(EvaluateBinary, FloatAndCurrencyResultsBeyondRangeRaise) {
  EXPECT_THROW(Computed(Float(1e308), eoMUL, Float(10), NORVEX_FLOAT), EInvalidOp);
  EXPECT_THROW(Computed(Float(1e308), eoADD, Float(1e308), NORVEX_FLOAT), EInvalidOp);
  EXPECT_THROW(Computed(Bcd(std::numeric_limits<int64_t>::max() - 5, 4), eoADD, Int(1), NORVEX_BCD), EInvalidOp);
  EXPECT_THROW(Computed(Bcd(1000000000000LL, 4), eoMUL, Bcd(1000000000000LL, 4), NORVEX_BCD), EInvalidOp);
  EXPECT_THROW(Computed(Large(1000000000000LL), eoDIV, Bcd(1, 4), NORVEX_BCD), EInvalidOp);
  // An infinite operand is no overflow.
  EXPECT_EQ(Computed(Float(INFINITY), eoADD, Int(1), NORVEX_FLOAT), "inf");
}

TEST(EvaluateBinary, RemaindersAgreeWithPythonFmod) {
  for (const TModCase& c : kModCases) {
    SCOPED_TRACE(std::to_string(c.Dividend) + " MOD " + std::to_string(c.Divisor));
    // The width selects both operand and result type, so each case exercises the 32-bit or the
    // 64-bit path throughout. The casts need the 32-bit cases to hold values within int32_t.
    if (c.Bits == 32) {
      EXPECT_EQ(Computed(Int(static_cast<int32_t>(c.Dividend)), eoMOD, Int(static_cast<int32_t>(c.Divisor)),
                         NORVEX_INTEGER),
                std::to_string(c.Remainder));
    } else {
      EXPECT_EQ(Computed(Large(c.Dividend), eoMOD, Large(c.Divisor), NORVEX_LARGEINT), std::to_string(c.Remainder));
    }
  }
}

TEST(EvaluateBinary, CurrencyResultsAgreeWithExactFractions) {
  for (const TCurrencyCase& c : kCurrencyCases) {
    std::string name = std::to_string(c.Left) + " " + c.Operator + " " + c.RightKind + std::to_string(c.Right);
    SCOPED_TRACE(name);
    // Any character other than +, - and * is taken as division.
    TNORVEXExprOperator op = c.Operator == '+' ? eoADD : c.Operator == '-' ? eoSUB : c.Operator == '*' ? eoMUL : eoDIV;
    // The kind 'C' marks a right operand already in ten-thousandths; otherwise it is a whole
    // number passed as a largeint. The left operand is always in ten-thousandths.
    TOperand right = c.RightKind == 'C' ? Bcd(c.Right, 4) : Large(c.Right);
    TNORVEXExprTree l = Bcd(c.Left, 4).Token();
    TNORVEXExprTree r = right.Token();
    TNORVEXExprToken result;
    result.FDataType = NORVEX_BCD;
    result.SetDataSize(34);
    EvaluateBinary(op, l.get(), r.get(), 0, &result);
    // Ends the whole test at the first NULL result, because there would be no currency value to
    // compare.
    ASSERT_FALSE(result.FIsNull);
    // Compares the currency value itself, so a difference of a single ten-thousandth fails without
    // any rendering in between.
    EXPECT_EQ(ReadCurrencyValue(result.Value()), c.Result);
  }
}

TEST(EvaluateUnary, SignsAndNot) {
  struct Case {
    const char* name;
    TNORVEXExprOperator op;
    TOperand operand;
    uint8_t resultType;
    const char* expected;
  };
  // Negation wraps within the operand's width: 32768 does not fit a smallint and becomes -32768,
  // and minus 1 in a word is 65535. NOT works on truth values and treats a NULL boolean as false,
  // giving 1, whereas the minus sign keeps NULL as NULL.
  const Case cases[] = {
      {"-integer minimum wraps", eoMINUS, Int(std::numeric_limits<int32_t>::min()), NORVEX_INTEGER, "-2147483648"},
      {"-smallint minimum wraps", eoMINUS, Small(-32768), NORVEX_SMALLINT, "-32768"},
      {"-largeint minimum wraps", eoMINUS, Large(std::numeric_limits<int64_t>::min()), NORVEX_LARGEINT,
       "-9223372036854775808"},
      {"-5", eoMINUS, Int(5), NORVEX_INTEGER, "-5"},
      {"-word", eoMINUS, Word(1), NORVEX_WORD, "65535"},
      {"-float", eoMINUS, Float(2.5), NORVEX_FLOAT, "-2.5"},
      {"-BCD", eoMINUS, Bcd(12345, 4), NORVEX_BCD, "bcd -1.2345"},
      {"+BCD", eoPLUS, Bcd(12345, 4), NORVEX_BCD, "bcd 1.2345"},
      {"-NULL", eoMINUS, Null(NORVEX_INTEGER, 4), NORVEX_INTEGER, "NULL"},
      {"NOT 5", eoNOT, Int(5), NORVEX_BOOLEAN, "bool 0"},
      {"NOT 0", eoNOT, Bool(0), NORVEX_BOOLEAN, "bool 1"},
      {"NOT NULL comparison", eoNOT, Null(NORVEX_BOOLEAN, 2), NORVEX_BOOLEAN, "bool 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXExprTree operand = c.operand.Token();
    TNORVEXExprToken result;
    result.FDataType = c.resultType;
    result.SetDataSize(8);
    EvaluateUnary(c.op, operand.get(), &result);
    EXPECT_EQ(result.FIsNull ? "NULL" : RenderValue(c.resultType, result.Value()), c.expected);
  }
}

TEST(EvaluateCompare, PrefixAndCaseRules) {
  struct Case {
    const char* name;
    TOperand left;
    TNORVEXExprOperator op;
    uint16_t partial;
    bool caseInsensitive;
    TOperand right;
    int expected;
  };
  // With a partial length of 3, "Smith" and "Smi" agree on "Smi"; with 0 the whole texts are
  // compared and differ. An untyped right operand counts as unequal here, so = writes 0 and <>
  // writes 1, where EvaluateBinary writes nothing for a text against an integer.
  const Case cases[] = {
      {"prefix", Text("Smith"), eoEQ, 3, false, Text("Smi"), 1},
      {"prefix, other case", Text("Smith"), eoEQ, 3, false, Text("smi"), 0},
      {"prefix ignoring case", Text("Smith"), eoEQ, 3, true, Text("smi"), 1},
      {"whole texts", Text("Smith"), eoEQ, 0, false, Text("Smi"), 0},
      {"<> prefix", Text("Smith"), eoNE, 3, false, Text("Smx"), 1},
      {"NULL = NULL", Null(NORVEX_STRING, 2), eoEQ, 0, false, Null(NORVEX_STRING, 2), 1},
      {"text = NULL", Text("a"), eoEQ, 0, false, Null(NORVEX_STRING, 2), 0},
      {"text <> NULL", Text("a"), eoNE, 0, false, Null(NORVEX_STRING, 2), 1},
      {"text = untyped", Text("a"), eoEQ, 0, false, TOperand{0, TValueBytes{}, 0, 0, false}, 0},
      {"text <> untyped", Text("a"), eoNE, 0, false, TOperand{0, TValueBytes{}, 0, 0, false}, 1},
      {"ordering writes nothing", Text("a"), eoGT, 0, false, Text("b"), kNotWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXExprTree l = c.left.Token();
    TNORVEXExprTree r = c.right.Token();
    TNORVEXExprToken result;
    // The same marker as in Compared, again in a token without a type, so that the ordering
    // operator can be seen to leave the word alone.
    PutNative<uint16_t>(result.Value(), 0xABCD);
    EvaluateCompare(c.op, c.partial, c.caseInsensitive, l.get(), r.get(), &result, 0);
    uint16_t word = GetNative<uint16_t>(result.Value());
    EXPECT_EQ(word == 0xABCD ? kNotWritten : word, c.expected);
  }
}

TEST(EvaluateBinary, BooleanResultLeavesAsZeroOrOneWhenAnExceptionPasses) {
  TNORVEXExprTree damaged = Bcd(1, 4).Token();
  damaged->Value()[2] = 0xFF;  // a nibble above 9: no decimal
  TNORVEXExprTree one = Int(1).Token();
  TNORVEXExprToken result;
  result.FDataType = NORVEX_BOOLEAN;
  result.SetDataSize(2);
  // Any non-zero word has to come out as 1, so 0xFFFF still standing after the exception would
  // show that the normalising step was skipped.
  PutNative<uint16_t>(result.Value(), 0xFFFF);
  // The kind of exception does not matter here; the test is about the state in which the result
  // token is left.
  EXPECT_ANY_THROW(EvaluateBinary(eoEQ, damaged.get(), one.get(), 0, &result));
  EXPECT_EQ(GetNative<uint16_t>(result.Value()), 1);
  // Refilled because the first evaluation left 1, which would satisfy the second check without the
  // unary routine doing anything.
  PutNative<uint16_t>(result.Value(), 0xFFFF);
  EXPECT_ANY_THROW(EvaluateUnary(eoMINUS, damaged.get(), &result));
  EXPECT_EQ(GetNative<uint16_t>(result.Value()), 1);
}

TEST(EvaluateBinary, PeerValuesNeverReadPastTheirBuffers) {
  // A text without terminator and bytes whose size exceeds the other operand's buffer.
  TNORVEXExprTree unterminated = Text("x").Token();
  // Overwrites the entire value buffer, terminator included. The text then ends only at the
  // buffer's last byte, where BoundedText puts a terminator, and the remaining run of 'a'
  // characters is longer than "a" and so sorts after it.
  std::memset(unterminated->Value(), 'a', static_cast<size_t>(unterminated->ValueBufferSize()));
  TNORVEXExprTree text = Text("a").Token();
  EXPECT_EQ(Compared(Text("a"), eoLT, Text("b")), 1);
  TNORVEXExprToken result;
  EvaluateBinary(eoGT, unterminated.get(), text.get(), 0, &result);
  EXPECT_EQ(GetNative<uint16_t>(result.Value()), 1);

  TNORVEXExprTree wide = Bytes("ab").Token();
  // Only the declared size grows; the buffer stays as it was. Bytes are compared over the left
  // operand's size, so that size must be capped before any byte is read.
  wide->SetDataSize(4000);
  TNORVEXExprTree narrow = Bytes("ab").Token();
  EvaluateBinary(eoEQ, wide.get(), narrow.get(), 0, &result);
  EXPECT_EQ(GetNative<uint16_t>(result.Value()), 1);  // the first 1,024 bytes agree
}

}  // namespace
}  // namespace test
}  // namespace norvex
