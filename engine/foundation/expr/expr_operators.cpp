/*
 * Computes the unary, binary and option-driven comparison operators on operand tokens that already
 * hold their values, and writes the outcome into a separate result token. EvaluateBinary sends
 * comparisons and arithmetic to their own routines, which sort both operands into kinds and choose
 * a branch by the pair; a pair without a branch leaves the result's value as it was. Arithmetic on
 * NULL marks the result NULL, whereas comparisons turn NULL into a plain 0 or 1. Currency travels
 * as an integer scaled by 10000, and mixed currency formulas exist to keep that scale right. A
 * guard object normalizes Boolean results on the way out.
 */
#include "engine/foundation/expr/expr_operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/compare_bytes.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/foundation/os_locale.h"

namespace norvex {

namespace {

// How an operand takes part in arithmetic and comparisons.
enum class TKind : uint8_t { Other, Short, Large, Float, Bcd, Date, Time, Timestamp, Boolean, Text, Bytes };

// SMALLINT, INTEGER and WORD share one kind because all their values fit in 32 bits. Two such
// operands give a 32-bit result, and a single LARGEINT moves integer arithmetic to 64 bits.
TKind KindOf(const TNORVEXExprToken* token) {
  switch (token->FDataType) {
    case NORVEX_SMALLINT:
    case NORVEX_INTEGER:
    case NORVEX_WORD: return TKind::Short;
    case NORVEX_LARGEINT: return TKind::Large;
    case NORVEX_FLOAT: return TKind::Float;
    case NORVEX_BCD: return TKind::Bcd;
    case NORVEX_DATE: return TKind::Date;
    case NORVEX_TIME: return TKind::Time;
    case NORVEX_TIMESTAMP: return TKind::Timestamp;
    case NORVEX_BOOLEAN: return TKind::Boolean;
    case NORVEX_STRING:
    case NORVEX_BLOB: return TKind::Text;
    case NORVEX_BYTES:
    case NORVEX_VARBYTES: return TKind::Bytes;
    default: return TKind::Other;
  }
}

bool IsInt(TKind k) { return k == TKind::Short || k == TKind::Large; }

// The type is not checked, so the caller must know that the token holds a 16-bit word. Logic
// operators treat any nonzero word as true.
uint16_t Word(const TNORVEXExprToken* token) { return GetNative<uint16_t>(token->Value()); }
void SetWord(TNORVEXExprToken* result, bool value) { PutNative<uint16_t>(result->Value(), value ? 1 : 0); }

int64_t IntOf(const TNORVEXExprToken* token) { return ReadIntegerValue(token->FDataType, token->Value()); }
// Also reads timestamps, which are stored as doubles; Int32Of likewise serves dates and times.
double FloatOf(const TNORVEXExprToken* token) { return GetNative<double>(token->Value()); }
int32_t Int32Of(const TNORVEXExprToken* token) { return GetNative<int32_t>(token->Value()); }
// The value is the scaled integer, so 1.25 reads as 12500. A plain number must be multiplied by
// 10000 before it is added to or compared with it.
Currency CurrOf(const TNORVEXExprToken* token) { return ReadCurrencyValue(token->Value()); }
// An integer-family or float operand in extended precision.
long double ExtOf(const TNORVEXExprToken* token) {
  return KindOf(token) == TKind::Float ? static_cast<long double>(FloatOf(token))
                                       : static_cast<long double>(IntOf(token));
}
// The remaining kinds are not stored in floating point, so they cannot hold an infinity or NaN and
// count as finite.
bool Finite(const TNORVEXExprToken* token) {
  TKind kind = KindOf(token);
  return (kind != TKind::Float && kind != TKind::Timestamp) || std::isfinite(FloatOf(token));
}

// Order of two values: -1, 0, 1, or Unordered (a NaN took part), or NotCompared (a pair outside the tables).
constexpr int kUnordered = 2;
// Unlike kUnordered, which still produces an answer, this code makes EvaluateComparison return
// without writing one.
constexpr int kNotCompared = 3;

// Equality is tested explicitly instead of being assumed after the first two tests, because a NaN
// fails all three and must come out as kUnordered.
template <class T>
int Order(T a, T b) {
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == b) return 0;
  return kUnordered;
}

// The trailing 0 and false sit in the positions of the partial length and the case-insensitive
// flag that EvaluateCompare passes. The tokens are not const because BoundedText may write a
// terminator into them.
int CompareTexts(TNORVEXExprToken* left, TNORVEXExprToken* right, uint32_t localeId) {
  const char* rightText = right->FDataType == 0 ? "" : BoundedText(right);
  return OSCompareStrings(localeId, BoundedText(left), rightText, 0, false);
}

// The order of the pair under the comparison tables; `equality` admits the pairs only = and <> compare.
int CompareValues(TNORVEXExprToken* left, TNORVEXExprToken* right, uint32_t localeId, bool equality) {
  TKind l = KindOf(left);
  TKind r = KindOf(right);
  // Ordering also takes an untyped NULL opposite a text, as the empty text.
  if (l == TKind::Text && (r == TKind::Text || (!equality && right->FDataType == 0))) {
    return CompareTexts(left, right, localeId);
  }
  if (l == TKind::Date && r == TKind::Date) return Order(Int32Of(left), Int32Of(right));
  // A date counts days and a timestamp milliseconds, so the date is scaled first: day 2 becomes
  // 172800000. The product is formed in long double, since it would soon overflow 32 bits.
  if (l == TKind::Date && r == TKind::Timestamp) {
    return Order(static_cast<long double>(Int32Of(left)) * MSecsPerDay, static_cast<long double>(FloatOf(right)));
  }
  if (l == TKind::Timestamp && r == TKind::Date) {
    return Order(static_cast<long double>(FloatOf(left)), static_cast<long double>(Int32Of(right)) * MSecsPerDay);
  }
  if (l == TKind::Timestamp && r == TKind::Timestamp) return Order(FloatOf(left), FloatOf(right));
  if (l == TKind::Time && r == TKind::Time) return Order(Int32Of(left), Int32Of(right));
  // A Boolean and an integer are compared by truth, not by number, so true equals 5. Returning 1
  // for a mismatch implies no order, which is why this branch is limited to equality.
  if (equality && (l == TKind::Boolean || r == TKind::Boolean) && (l == TKind::Boolean || IsInt(l)) &&
      (r == TKind::Boolean || IsInt(r))) {
    bool a = l == TKind::Boolean ? Word(left) != 0 : IntOf(left) != 0;
    bool b = r == TKind::Boolean ? Word(right) != 0 : IntOf(right) != 0;
    return a == b ? 0 : 1;
  }
  // Two integers are compared as int64_t and keep every digit; the floating-point branch below is
  // only for pairs with a float.
  if (IsInt(l) && IsInt(r)) return Order(IntOf(left), IntOf(right));
  if ((l == TKind::Float && (IsInt(r) || r == TKind::Float)) || (r == TKind::Float && IsInt(l))) {
    return Order(ExtOf(left), ExtOf(right));
  }
  if (l == TKind::Bcd && r == TKind::Bcd) return Order(CurrOf(left), CurrOf(right));
  // The currency side stays scaled and the other side is raised to match, so 1.25 against 1
  // compares 12500 with 10000.
  if (l == TKind::Bcd && (IsInt(r) || r == TKind::Float)) {
    return Order(static_cast<long double>(CurrOf(left)), ExtOf(right) * 10000);
  }
  if (r == TKind::Bcd && (IsInt(l) || l == TKind::Float)) {
    return Order(ExtOf(left) * 10000, static_cast<long double>(CurrOf(right)));
  }
  // The length is capped by both buffers so that the comparison cannot read past the end of either
  // one.
  if (equality && l == TKind::Bytes && r == TKind::Bytes) {
    int32_t length = std::min({static_cast<int32_t>(static_cast<uint16_t>(left->DataSize())),
                               left->ValueBufferSize(), right->ValueBufferSize()});
    return CompareBytes(left->Value(), right->Value(), static_cast<uint16_t>(length), false) == 0 ? 0 : 1;
  }
  return kNotCompared;
}

// Two NULLs satisfy =, >= and <=, and a single NULL satisfies only <>. The result is a 0 or 1 word
// and is not marked NULL here.
void EvaluateComparison(TNORVEXExprOperator op, TNORVEXExprToken* left, TNORVEXExprToken* right,
                        uint32_t localeId, TNORVEXExprToken* result) {
  bool equality = op == eoEQ || op == eoNE;
  bool leftText = KindOf(left) == TKind::Text;
  // Ordering with a text on the left skips the NULL rules, so the contents of the buffers decide
  // instead.
  if (equality || !leftText) {
    if (left->FIsNull || right->FIsNull) {
      bool both = left->FIsNull && right->FIsNull;
      switch (op) {
        case eoEQ: SetWord(result, both); break;
        case eoNE: SetWord(result, !both); break;
        case eoGE:
        case eoLE: SetWord(result, both); break;
        default: SetWord(result, false); break;
      }
      return;
    }
  } else {
    // Text ordering: the right side must be text; >= and <= also take an untyped NULL as the empty text.
    bool rightOk = KindOf(right) == TKind::Text || ((op == eoGE || op == eoLE) && right->FDataType == 0);
    if (!rightOk) return;
  }
  int order = CompareValues(left, right, localeId, equality);
  if (order == kNotCompared) return;
  // An unordered pair carries the code 2. Since >= and <= name the codes they accept, they come
  // out false for a NaN, as do =, > and <, while <> comes out true.
  switch (op) {
    case eoEQ: SetWord(result, order == 0); break;
    case eoNE: SetWord(result, order != 0); break;
    case eoGT: SetWord(result, order == 1); break;
    case eoLT: SetWord(result, order == -1); break;
    case eoGE: SetWord(result, order == 1 || order == 0); break;
    case eoLE: SetWord(result, order == -1 || order == 0); break;
    default: break;
  }
}

// A result that does not fit is cut, the left text having priority. With a 6-byte buffer there is
// room for 5 characters, so "abc" and "defg" give "abcde" plus the terminator.
void Concatenate(TNORVEXExprToken* left, TNORVEXExprToken* right, TNORVEXExprToken* result) {
  const char* a = BoundedText(left);
  const char* b = BoundedText(right);
  size_t room = static_cast<size_t>(std::max(result->ValueBufferSize(), 1) - 1);
  size_t lengthA = std::min(std::strlen(a), room);
  size_t lengthB = std::min(std::strlen(b), room - lengthA);
  uint8_t* out = result->Value();
  // A result without a buffer must leave before the terminator is stored; the max() above only
  // keeps the room from going negative.
  if (result->ValueBufferSize() == 0) return;
  std::memmove(out, a, lengthA);
  std::memmove(out + lengthA, b, lengthB);
  out[lengthA + lengthB] = 0;
}

// The writers of results.
void PutInt32(TNORVEXExprToken* result, int32_t value) { PutNative<int32_t>(result->Value(), value); }
void PutInt64(TNORVEXExprToken* result, int64_t value) { PutNative<int64_t>(result->Value(), value); }
// The flag states whether the operands were finite, so the conversion can distinguish an overflow
// in the operation from an infinity that came in.
void PutDouble(TNORVEXExprToken* result, long double value, bool operandsFinite) {
  PutNative<double>(result->Value(), ExtendedToDouble(value, operandsFinite));
}
// The value must already be scaled by 10000. It is rounded to the nearest unit of that scale, and
// a value beyond 64 bits raises in the conversion.
void PutCurrency(TNORVEXExprToken* result, long double value, uint8_t places) {
  WriteCurrencyValue(result->Value(), RoundExtendedToInt64(value), places);
}

// The order of the branches carries meaning: pure integers are taken before the float branches
// that would also accept them, and pairs of currencies before the mixed ones.
void EvaluateArithmetic(TNORVEXExprOperator op, TNORVEXExprToken* left, TNORVEXExprToken* right,
                        TNORVEXExprToken* result) {
  TKind l = KindOf(left);
  TKind r = KindOf(right);
  // Concatenation comes before the NULL test, so a NULL text does not make the whole result NULL.
  if (op == eoADD && l == TKind::Text && r == TKind::Text) {
    Concatenate(left, right, result);
    return;
  }
  if (left->FIsNull || right->FIsNull) {
    result->FIsNull = true;
    // The value bytes are cleared along with setting the flag, so no earlier result stays behind
    // in the buffer.
    std::memset(result->Value(), 0, static_cast<size_t>(result->DataSize()));
    return;
  }
  bool finite = Finite(left) && Finite(right);
  bool bothShort = l == TKind::Short && r == TKind::Short;
  bool bothInt = IsInt(l) && IsInt(r);
  switch (op) {
    case eoADD:
    case eoMUL: {
      bool add = op == eoADD;
      // The sum or product stays in 32 bits and wraps, so 2147483647 + 1 gives -2147483648 instead
      // of widening.
      if (bothShort) {
        int32_t a = static_cast<int32_t>(IntOf(left));
        int32_t b = static_cast<int32_t>(IntOf(right));
        PutInt32(result, add ? WrapAdd32(a, b) : WrapMul32(a, b));
      } else if (bothInt) {
        PutInt64(result, add ? WrapAdd64(IntOf(left), IntOf(right)) : WrapMul64(IntOf(left), IntOf(right)));
      } else if ((l == TKind::Float || IsInt(l)) && (r == TKind::Float || IsInt(r))) {
        PutDouble(result, add ? ExtOf(left) + ExtOf(right) : ExtOf(left) * ExtOf(right), finite);
      } else if (l == TKind::Bcd && r == TKind::Bcd) {
        long double a = CurrOf(left);
        long double b = CurrOf(right);
        // A product of two scaled values carries the factor 10000 twice, so one is divided out:
        // 1.5 * 2 is 15000 * 20000 / 10000 = 30000, which is 3.
        PutCurrency(result, add ? a + b : a * b / 10000, left->FDataDecimals);
      } else if (l == TKind::Bcd || r == TKind::Bcd) {
        TNORVEXExprToken* bcd = l == TKind::Bcd ? left : right;
        TNORVEXExprToken* other = l == TKind::Bcd ? right : left;
        long double c = CurrOf(bcd);
        // Only addition needs the integer raised to the currency scale. 2.5 + 3 is 25000 + 30000 =
        // 55000, while 2.5 * 3 is simply 25000 * 3 = 75000.
        if (IsInt(KindOf(other))) {
          long double i = static_cast<long double>(IntOf(other));
          PutCurrency(result, add ? c + i * 10000 : c * i, bcd->FDataDecimals);
        } else if (KindOf(other) == TKind::Float) {
          long double f = FloatOf(other);
          // A float operand makes the result a double, so the scale is removed at the end: 2.5 +
          // 0.5 is (25000 + 5000) / 10000 = 3.
          PutDouble(result, add ? (c + f * 10000) / 10000 : c * f / 10000, finite);
        }
      } else if (add && (IsInt(l) || IsInt(r))) {
        // The integer may stand on either side. It counts in the unit of the other operand, days
        // for a date and milliseconds for a timestamp.
        TNORVEXExprToken* moment = IsInt(l) ? right : left;
        TNORVEXExprToken* count = IsInt(l) ? left : right;
        int64_t n = IntOf(count);
        switch (KindOf(moment)) {
          case TKind::Date:
          case TKind::Time: PutInt32(result, WrapAdd32(Int32Of(moment), static_cast<int32_t>(n))); break;
          case TKind::Timestamp:
            PutDouble(result, static_cast<long double>(FloatOf(moment)) + static_cast<long double>(n), finite);
            break;
          default: break;
        }
      }
      return;
    }
    case eoSUB: {
      if (bothShort) {
        PutInt32(result, WrapSub32(static_cast<int32_t>(IntOf(left)), static_cast<int32_t>(IntOf(right))));
      } else if (bothInt) {
        PutInt64(result, WrapSub64(IntOf(left), IntOf(right)));
      } else if ((l == TKind::Float || IsInt(l)) && (r == TKind::Float || IsInt(r))) {
        PutDouble(result, ExtOf(left) - ExtOf(right), finite);
      } else if (l == TKind::Bcd && r == TKind::Bcd) {
        // Converting the left value first makes the subtraction run in long double, so a
        // difference beyond 64 bits is caught by the conversion back instead of overflowing.
        PutCurrency(result, static_cast<long double>(CurrOf(left)) - CurrOf(right), left->FDataDecimals);
      } else if (IsInt(l) && r == TKind::Bcd) {
        PutCurrency(result, static_cast<long double>(IntOf(left)) * 10000 - CurrOf(right), right->FDataDecimals);
      } else if (l == TKind::Bcd && IsInt(r)) {
        PutCurrency(result, CurrOf(left) - static_cast<long double>(IntOf(right)) * 10000, left->FDataDecimals);
      } else if (l == TKind::Float && r == TKind::Bcd) {
        PutDouble(result, (static_cast<long double>(FloatOf(left)) * 10000 - CurrOf(right)) / 10000, finite);
      } else if (l == TKind::Bcd && r == TKind::Float) {
        PutDouble(result, (CurrOf(left) - static_cast<long double>(FloatOf(right)) * 10000) / 10000, finite);
      } else if ((l == TKind::Date || l == TKind::Time) && (r == l || IsInt(r))) {
        // One subtraction serves both forms: date minus date gives a number of days, and date
        // minus integer gives an earlier date. An integer minus a date has no branch.
        int32_t subtrahend = r == l ? Int32Of(right) : static_cast<int32_t>(IntOf(right));
        PutInt32(result, WrapSub32(Int32Of(left), subtrahend));
      } else if (l == TKind::Timestamp) {
        // The subtraction is done in milliseconds, so a date is scaled from days, while a time or
        // an integer is subtracted as it stands.
        long double minuend = FloatOf(left);
        switch (r) {
          case TKind::Date:
            PutDouble(result, minuend - static_cast<long double>(Int32Of(right)) * MSecsPerDay, finite);
            break;
          case TKind::Time: PutDouble(result, minuend - Int32Of(right), finite); break;
          case TKind::Timestamp: PutDouble(result, minuend - FloatOf(right), finite); break;
          case TKind::Short:
          case TKind::Large: PutDouble(result, minuend - static_cast<long double>(IntOf(right)), finite); break;
          default: break;
        }
      }
      return;
    }
    // The divisor is examined before any division. Zero gives NULL without raising, and a divisor
    // that is not numeric leaves the result untouched.
    case eoDIV: {
      bool zero = false;
      switch (r) {
        case TKind::Short:
        case TKind::Large: zero = IntOf(right) == 0; break;
        // A NaN divisor does not count as zero here and goes on into the division.
        case TKind::Float: zero = !(FloatOf(right) != 0); break;
        case TKind::Bcd: zero = CurrOf(right) == 0; break;
        default: return;
      }
      if (zero) {
        result->FIsNull = true;
        return;
      }
      if ((IsInt(l) || l == TKind::Float) && (IsInt(r) || r == TKind::Float)) {
        // Two integers also divide in floating point, so 7 / 2 gives 3.5.
        PutDouble(result, ExtOf(left) / ExtOf(right), finite);
      } else if (IsInt(l) && r == TKind::Bcd) {
        // The factor is 10000 twice: once to cancel the divisor's scale and once to scale the
        // result. 6 / 1.5 is 6 / 15000 * 100000000 = 40000, which is 4.
        PutCurrency(result, static_cast<long double>(IntOf(left)) / CurrOf(right) * 100000000, right->FDataDecimals);
      } else if (l == TKind::Float && r == TKind::Bcd) {
        PutDouble(result, static_cast<long double>(FloatOf(left)) / CurrOf(right) * 10000, finite);
      } else if (l == TKind::Bcd && IsInt(r)) {
        // Dividing by a plain integer keeps the scale, so no factor is needed: 4.5 / 3 is 45000 /
        // 3 = 15000.
        PutCurrency(result, static_cast<long double>(CurrOf(left)) / IntOf(right), left->FDataDecimals);
      } else if (l == TKind::Bcd && r == TKind::Float) {
        PutDouble(result, static_cast<long double>(CurrOf(left)) / FloatOf(right) / 10000, finite);
      } else if (l == TKind::Bcd && r == TKind::Bcd) {
        // The two scales cancel in the quotient, so it must be scaled again: 4.5 / 1.5 is 45000 /
        // 15000 * 10000 = 30000.
        PutCurrency(result, static_cast<long double>(CurrOf(left)) / CurrOf(right) * 10000, left->FDataDecimals);
      }
      return;
    }
    case eoMOD: {
      if (!bothInt) return;
      int64_t divisor = IntOf(right);
      if (divisor == 0) {
        result->FIsNull = true;
        return;
      }
      int64_t dividend = IntOf(left);
      if (bothShort) {
        // The minimum MOD -1 is 0; computing it would trap.
        int32_t a = static_cast<int32_t>(dividend);
        int32_t b = static_cast<int32_t>(divisor);
        // The remainder takes the sign of the dividend, so -7 MOD 3 is -1.
        PutInt32(result, b == -1 ? 0 : a % b);
      } else {
        PutInt64(result, divisor == -1 ? 0 : dividend % divisor);
      }
      return;
    }
    default: return;
  }
}

}  // namespace

// Running in the destructor covers every return path of the operator, including those that wrote
// nothing. Results of other types are left alone, since their bytes are not a word.
TNORVEXBooleanResultGuard::~TNORVEXBooleanResultGuard() {
  if (FToken != nullptr && FToken->FDataType == NORVEX_BOOLEAN) {
    PutNative<uint16_t>(FToken->Value(), VerifyWordBool(Word(FToken)));
  }
}

// Guarantees a terminated string by overwriting the last byte of a full buffer, so the token
// itself may change: a 4-byte buffer holding "abcd" becomes "abc".
const char* BoundedText(TNORVEXExprToken* token) {
  int32_t capacity = token->ValueBufferSize();
  if (capacity == 0) return token->ValueText();
  uint8_t* value = token->Value();
  if (std::memchr(value, 0, static_cast<size_t>(capacity)) == nullptr) value[capacity - 1] = 0;
  return reinterpret_cast<const char*>(value);
}

// NOT is handled ahead of the NULL test and looks only at the word, giving 1 for zero and 0 for
// anything else.
void EvaluateUnary(TNORVEXExprOperator op, TNORVEXExprToken* operand, TNORVEXExprToken* result) {
  TNORVEXBooleanResultGuard guard(result);
  if (op == eoNOT) {
    SetWord(result, Word(operand) == 0);
    return;
  }
  if (op != eoMINUS && op != eoPLUS) return;
  if (operand->FIsNull) {
    result->FIsNull = true;
    return;
  }
  bool negate = op == eoMINUS;
  uint8_t* out = result->Value();
  switch (operand->FDataType) {
    case NORVEX_INTEGER:
    case NORVEX_DATE:
    case NORVEX_TIME: {
      int32_t v = Int32Of(operand);
      PutNative<int32_t>(out, negate ? WrapSub32(0, v) : v);
      break;
    }
    case NORVEX_SMALLINT:
    case NORVEX_WORD: {
      // Both 16-bit types can share unsigned arithmetic because the bit pattern is the same: a
      // SMALLINT -5 is read as 65531 and negated to 5.
      uint16_t v = Word(operand);
      PutNative<uint16_t>(out, negate ? static_cast<uint16_t>(0u - v) : v);
      break;
    }
    case NORVEX_FLOAT:
    case NORVEX_TIMESTAMP: PutNative<double>(out, negate ? -FloatOf(operand) : FloatOf(operand)); break;
    case NORVEX_BCD: {
      Currency c = CurrOf(operand);
      WriteCurrencyValue(out, negate ? WrapSub64(0, c) : c, operand->FDataDecimals);
      break;
    }
    case NORVEX_LARGEINT: {
      int64_t v = GetNative<int64_t>(operand->Value());
      PutNative<int64_t>(out, negate ? WrapSub64(0, v) : v);
      break;
    }
    default: break;
  }
}

void EvaluateBinary(TNORVEXExprOperator op, TNORVEXExprToken* left, TNORVEXExprToken* right, uint32_t localeId,
                    TNORVEXExprToken* result) {
  TNORVEXBooleanResultGuard guard(result);
  switch (op) {
    case eoEQ:
    case eoNE:
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: EvaluateComparison(op, left, right, localeId, result); return;
    // Both operands were evaluated earlier, so skipping the second word here saves only a read,
    // not an evaluation.
    case eoAND: SetWord(result, Word(left) != 0 && Word(right) != 0); return;
    case eoOR: SetWord(result, Word(left) != 0 || Word(right) != 0); return;
    case eoADD:
    case eoSUB:
    case eoMUL:
    case eoDIV:
    case eoMOD: EvaluateArithmetic(op, left, right, result); return;
    default: return;
  }
}

// The partial length and the case option affect only text pairs. Operators other than = and <>
// return without writing a result.
void EvaluateCompare(TNORVEXExprOperator op, uint16_t partialLength, bool caseInsensitive, TNORVEXExprToken* left,
                     TNORVEXExprToken* right, TNORVEXExprToken* result, uint32_t localeId) {
  TNORVEXBooleanResultGuard guard(result);
  if (op != eoEQ && op != eoNE) return;
  bool equal;
  if (left->FIsNull || right->FIsNull) {
    equal = left->FIsNull && right->FIsNull;
  } else if (left->FDataType == 0 || (right->FDataType == 0 && IsTextType(left->FDataType))) {
    equal = false;
  } else if (IsTextType(left->FDataType) && IsTextType(right->FDataType)) {
    equal = OSCompareStrings(localeId, BoundedText(left), BoundedText(right), partialLength, caseInsensitive) == 0;
  } else {
    return;
  }
  SetWord(result, op == eoEQ ? equal : !equal);
}

}  // namespace norvex
