// Numeric functions of the expression language. A NULL argument gives NULL (PI and RAND aside). Results that
// leave the range of their type raise EInvalidOp, except in ACOS, ASIN, COT, EXP, LOG and LOG10, where any
// floating-point error makes the result NULL.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/foundation/bcd.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/expr_function_evaluators.h"
#include "engine/foundation/expr/expr_operators.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/numeric_utils.h"

namespace norvex {

namespace {

// The pointer is handed back unchecked, so callers test it for nullptr before they read FIsNull or
// Value().
TNORVEXExprToken* EvaluatedArgument(TNORVEXExprToken* call, int32_t index, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* argument = call->GetArgumentExpToken(index);
  EvaluateExpressionNode(argument, context);
  return argument;
}

// Widening to long double lets one code path serve the integer, float and currency arguments of
// the functions below.
long double FloatArgument(const TNORVEXExprToken* argument) {
  return ConvertToExtended(argument->FDataType, argument->Value());
}

// Narrows without a range check, so the caller must first rule out values beyond DBL_MAX, as the
// quiet branch of EvaluateFloatFunction does.
void PutDouble(TNORVEXExprToken* call, long double value) { PutNative<double>(call->Value(), static_cast<double>(value)); }

// The absolute value wraps at the minimum of a two's-complement type, as unary minus does.
template <class T, class U>
T WrapAbs(T value) {
  // The subtraction runs on the unsigned image because negating the signed minimum would be
  // undefined for the wider types. For int16_t, -5 has the image 65531 and comes back as 5, while
  // -32768 comes back as itself.
  return value < 0 ? static_cast<T>(U(0) - static_cast<U>(value)) : value;
}

// One generator per thread, seeded once from the platform's entropy.
std::mt19937_64& RandomGenerator() {
  // Being thread_local, the generator needs no lock, and each thread draws its own sequence.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

// Each branch writes the result in the argument's own width, so the call token must have been
// given the same type as its argument.
void EvaluateAbs(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* a = EvaluatedArgument(call, 0, context);
  if (a == nullptr) return;
  if (a->FIsNull) return SetNullResult(call);
  const uint8_t* v = a->Value();
  switch (a->FDataType) {
    case NORVEX_SMALLINT: PutNative<int16_t>(call->Value(), WrapAbs<int16_t, uint16_t>(GetNative<int16_t>(v))); return;
    case NORVEX_INTEGER: PutNative<int32_t>(call->Value(), WrapAbs<int32_t, uint32_t>(GetNative<int32_t>(v))); return;
    case NORVEX_LARGEINT: PutNative<int64_t>(call->Value(), WrapAbs<int64_t, uint64_t>(GetNative<int64_t>(v))); return;
    case NORVEX_WORD: PutNative<uint16_t>(call->Value(), GetNative<uint16_t>(v)); return;
    case NORVEX_FLOAT: PutNative<double>(call->Value(), std::fabs(GetNative<double>(v))); return;
    case NORVEX_BCD: {
      // The sign is removed on the scaled 64-bit integer, so no rounding takes place: -1.5, held
      // as -15000, becomes 15000. The argument's decimals are kept.
      Currency value = ReadCurrencyValue(v);
      WriteCurrencyValue(call->Value(), WrapAbs<Currency, uint64_t>(value), a->FDataDecimals);
      return;
    }
    default: return;
  }
}

void EvaluateRoundTruncate(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* a = EvaluatedArgument(call, 0, context);
  // The second argument may be absent, which means zero places. Because only the low byte of the
  // count survives, 257 acts as 1 and -1 acts as 255; negative counts never reach the rounding
  // helpers.
  TNORVEXExprToken* places = EvaluatedArgument(call, 1, context);
  if (a == nullptr) return;
  if (a->FIsNull) return SetNullResult(call);
  // The places are an unsigned byte: the low 8 bits of the integer.
  int32_t digits = places != nullptr ? (ConvertToInteger(places->FDataType, places->Value()) & 0xFF) : 0;
  bool round = call->FTokenOperator == eoROUND;
  switch (a->FDataType) {
    case NORVEX_FLOAT: {
      long double value = GetNative<double>(a->Value());
      long double result = round ? RoundFloat(value, digits) : TruncateFloat(value, digits);
      // The flag passes on whether the input was finite, which separates an overflow caused by the
      // rounding from an infinity that was already in the argument.
      PutNative<double>(call->Value(), ExtendedToDouble(result, std::isfinite(value)));
      return;
    }
    case NORVEX_BCD: {
      Currency value = ReadCurrencyValue(a->Value());
      Currency result = round ? RoundCurr(value, digits) : TruncateCurr(value, digits);
      // A rounded value is written with the decimals of the call, a truncated one with those of
      // the argument.
      WriteCurrencyValue(call->Value(), result, round ? call->FDataDecimals : a->FDataDecimals);
      return;
    }
    // The copy is limited to the smaller of the argument's data size and the result's buffer, so
    // it cannot overrun a narrower result.
    default:
      // Integers are whole already.
      std::memcpy(call->Value(), a->Value(), static_cast<size_t>(std::min(a->DataSize(), call->ValueBufferSize())));
      return;
  }
}

// No NULL test is needed here: EvaluateBinary takes the arithmetic path, which gives NULL for a
// NULL operand and also for a zero divisor.
void EvaluateMod(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* a = EvaluatedArgument(call, 0, context);
  TNORVEXExprToken* b = EvaluatedArgument(call, 1, context);
  if (a == nullptr || b == nullptr) return;
  EvaluateBinary(eoMOD, a, b, context.LocaleId, call);
}

void EvaluateSign(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* a = EvaluatedArgument(call, 0, context);
  if (a == nullptr) return;
  if (a->FIsNull) return SetNullResult(call);
  long double value = FloatArgument(a);
  // A NaN fails both comparisons and therefore gives 0.
  PutNative<int32_t>(call->Value(), value < 0 ? -1 : (value > 0 ? 1 : 0));
}

void EvaluateCeilingFloor(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* a = EvaluatedArgument(call, 0, context);
  if (a == nullptr) return;
  if (a->FIsNull) return SetNullResult(call);
  long double value = FloatArgument(a);
  // The value is made whole before the conversion to 64 bits, so the rounding there cannot change
  // it: -1.2 gives -1 for CEILING and -2 for FLOOR.
  long double whole = call->FTokenOperator == eoCEILING ? std::ceil(value) : std::floor(value);
  // Beyond 64 bits, or not a number: the invalid floating-point operation.
  PutNative<int64_t>(call->Value(), RoundExtendedToInt64(whole));
}

void EvaluatePi(TNORVEXExprToken* call, const TNORVEXEvalContext&) {
  PutNative<double>(call->Value(), 3.141592653589793);
}

// The result is a double in both forms. Without a usable range it is a fraction from 0 up to but
// not including 1; with a range n it is a whole number from 0 to n - 1, so 10 yields 0 to 9.
void EvaluateRand(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* range = EvaluatedArgument(call, 0, context);
  if (range == nullptr || range->FIsNull) {
    PutNative<double>(call->Value(), std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator()));
    return;
  }
  int32_t n = ConvertToInteger(range->FDataType, range->Value());
  // The integer distribution needs its lower bound not to exceed its upper one, so a zero or
  // negative range must be answered before it is built.
  if (n <= 0) {
    PutNative<double>(call->Value(), 0.0);
    return;
  }
  PutNative<double>(call->Value(),
                    static_cast<double>(std::uniform_int_distribution<int32_t>(0, n - 1)(RandomGenerator())));
}

// The switch computes in long double and picks one of two error policies; the code after it
// applies that policy while narrowing the result to double.
void EvaluateFloatFunction(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* a = EvaluatedArgument(call, 0, context);
  if (a == nullptr) return;
  if (a->FIsNull) return SetNullResult(call);
  long double x = FloatArgument(a);
  long double result = 0;
  bool quiet = false;  // errors give NULL instead of raising
  switch (call->FTokenOperator) {
    case eoSQRT:
      // The test comes before the root so that a negative argument raises at once. A NaN passes
      // the test and reaches the final conversion, marked as a non-finite input.
      if (x < 0) throw EInvalidOp();
      result = std::sqrt(x);
      break;
    case eoSIN: result = std::sin(x); break;
    case eoCOS: result = std::cos(x); break;
    case eoTAN: result = std::tan(x); break;
    case eoATAN: result = std::atan(x); break;
    case eoDEGREES: result = x * 180.0L / 3.141592653589793238462643383279502884L; break;
    case eoRADIANS: result = x * 3.141592653589793238462643383279502884L / 180.0L; break;
    // Outside -1 to 1 acos and asin return NaN, which the finiteness test below turns into NULL.
    case eoACOS: quiet = true; result = std::acos(x); break;
    case eoASIN: quiet = true; result = std::asin(x); break;
    // At 0 the tangent is 0 and the quotient is infinite, so COT(0) ends as NULL.
    case eoCOT: quiet = true; result = 1.0L / std::tan(x); break;
    case eoEXP: quiet = true; result = std::exp(x); break;
    // Zero and negative arguments are mapped to NaN by hand, so they take the same route to NULL
    // as other failures.
    case eoLOG: quiet = true; result = x > 0 ? std::log(x) : NAN; break;
    case eoLOG10: quiet = true; result = x > 0 ? std::log10(x) : NAN; break;
    default: return;
  }
  if (quiet) {
    // The DBL_MAX test matters where long double is wider than double: EXP(1000) is finite there
    // but would become infinite when narrowed.
    if (!std::isfinite(result) || std::fabs(result) > DBL_MAX) return SetNullResult(call);
    PutDouble(call, result);
    return;
  }
  PutNative<double>(call->Value(), ExtendedToDouble(result, std::isfinite(x)));
}

void EvaluateAtan2Power(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* a = EvaluatedArgument(call, 0, context);
  TNORVEXExprToken* b = EvaluatedArgument(call, 1, context);
  if (a == nullptr || b == nullptr) return;
  if (a->FIsNull || b->FIsNull) return SetNullResult(call);
  long double x = FloatArgument(a);
  long double y = FloatArgument(b);
  // The first argument is the ordinate for ATAN2 and the base for POWER, so the order matters. A
  // negative base with a fractional exponent gives NaN from finite operands.
  long double result = call->FTokenOperator == eoATAN2 ? std::atan2(x, y) : std::pow(x, y);
  PutNative<double>(call->Value(), ExtendedToDouble(result, std::isfinite(x) && std::isfinite(y)));
}

}  // namespace norvex
