#pragma once

#include <cstdint>

namespace norvex {
namespace test {

// Cases computed by Python (expr_arith_test_fixture.py): remainders, currency results and date-time texts.
struct TModCase {
  int64_t Dividend, Divisor, Remainder;
  int Bits;  // 32: integer operands, 64: largeint operands
};
struct TCurrencyCase {
  char Operator;   // + - * /
  int64_t Left;    // a currency value (a BCD operand)
  char RightKind;  // 'C' a currency value (a BCD operand), 'I' an integer operand
  int64_t Right, Result;
};
struct TDateTimeTextCase {
  int32_t Day, Milliseconds;
  const char* DateText;
  const char* TimeText;
};

#include "engine/foundation/expr/expr_arith_test_fixture.inc"

}  // namespace test
}  // namespace norvex
