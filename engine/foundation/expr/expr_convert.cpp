/*
 * Converts values between the native types in two ways. ConvertExpression works in place on one
 * buffer: it settles equal, BLOB and untyped sources itself, then ConvertValue reads the source
 * and passes it on to IntegerTo, FloatTo, CurrencyTo or StringTo where needed, and a value that
 * doesn't fit is refused. ConvertConstant reads one buffer and writes another, and clamps integers
 * to the target's range with a flag instead of refusing. Because source and result share the
 * buffer in the first way, the source must be read before the first byte is written.
 */
#include "engine/foundation/expr/expr_convert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>

#include "engine/foundation/bcd.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/os_system.h"

namespace norvex {

namespace {

// Null stands for LocalDateTimeNow. Atomic, so a clock can be exchanged while another thread
// converts.
std::atomic<TNORVEXClock> GClock{nullptr};

// Writes the text and its terminator with no regard to the target size; the caller's buffer must
// have the room ConvertExpression demands.
void PutText(uint8_t* buffer, const std::string& text) {
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

// The raw bytes stay; the part of the target beyond the source is cleared.
bool KeepRawBytes(uint8_t* buffer, uint16_t sourceSize, uint16_t targetSize) {
  // With 4 source bytes and a target of 6, bytes 4 and 5 become 0. A target that isn't larger
  // leaves the buffer alone.
  if (targetSize > sourceSize) std::memset(buffer + sourceSize, 0, targetSize - sourceSize);
  return true;
}

bool FitsIntegerType(int64_t value, uint8_t type) {
  switch (type) {
    case NORVEX_SMALLINT: return value >= INT16_MIN && value <= INT16_MAX;
    case NORVEX_WORD: return value >= 0 && value <= UINT16_MAX;
    case NORVEX_INTEGER: return value >= INT32_MIN && value <= INT32_MAX;
    case NORVEX_LARGEINT: return true;
    default: return false;
  }
}

// The casts drop high bits without notice, so callers check with FitsIntegerType or Clamp first,
// or pass just 0 or 1.
void WriteInteger(uint8_t* buffer, uint8_t type, int64_t value) {
  switch (type) {
    case NORVEX_SMALLINT: PutNative<int16_t>(buffer, static_cast<int16_t>(value)); break;
    case NORVEX_WORD: PutNative<uint16_t>(buffer, static_cast<uint16_t>(value)); break;
    case NORVEX_INTEGER: PutNative<int32_t>(buffer, static_cast<int32_t>(value)); break;
    case NORVEX_LARGEINT: PutNative<int64_t>(buffer, value); break;
    default: break;
  }
}

// An integer into any numeric, boolean or text target (the source is already read out of the buffer).
bool IntegerTo(int64_t value, uint8_t targetType, uint8_t targetDecimals, uint8_t* buffer) {
  if (IsIntegerFamilyType(targetType)) {
    if (!FitsIntegerType(value, targetType)) return false;
    WriteInteger(buffer, targetType, value);
    return true;
  }
  switch (targetType) {
    case NORVEX_STRING: PutText(buffer, IntToString(value)); return true;
    case NORVEX_BOOLEAN: PutNative<uint16_t>(buffer, value != 0 ? 1 : 0); return true;
    case NORVEX_FLOAT: PutNative<double>(buffer, static_cast<double>(value)); return true;
    case NORVEX_BCD:
      // Currency counts ten-thousandths in 64 bits, so the bound is tested before multiplying,
      // where overflow would be undefined. 922337203685477 still passes; 922337203685478 is
      // refused.
      if (value > INT64_MAX / 10000 || value < INT64_MIN / 10000) return false;
      WriteCurrencyValue(buffer, value * 10000, targetDecimals);
      return true;
    default: return false;
  }
}

bool FloatTo(double value, uint8_t targetType, uint8_t targetDecimals, uint8_t* buffer) {
  if (IsIntegerFamilyType(targetType)) {
    // Casting NaN or a double beyond 64 bits to int64_t is undefined, so this test must come
    // before the cast. The narrower range is tested after truncation: 32767.9 still fits a
    // SMALLINT.
    if (!FitsInt64WhenTruncated(value)) return false;
    int64_t truncated = static_cast<int64_t>(std::trunc(value));
    if (!FitsIntegerType(truncated, targetType)) return false;
    WriteInteger(buffer, targetType, truncated);
    return true;
  }
  switch (targetType) {
    case NORVEX_STRING: PutText(buffer, AnsiFloatToStr(value)); return true;
    case NORVEX_BOOLEAN: PutNative<uint16_t>(buffer, value != 0 ? 1 : 0); return true;
    case NORVEX_BCD:
      // Scaled to ten-thousandths and then rounded, ties going to even: 0.03125 gives 312.5 and is
      // stored as 312, which is 0.0312.
      WriteCurrencyValue(buffer, RoundExtendedToInt64(static_cast<long double>(value) * 10000), targetDecimals);
      return true;
    default: return false;
  }
}

bool CurrencyTo(Currency value, uint8_t sourceDecimals, uint8_t targetType, uint8_t* buffer) {
  if (IsIntegerFamilyType(targetType)) {
    // Integer division drops the fraction toward zero, so -75000 (-7.5) becomes -7, the same
    // direction as FloatTo.
    int64_t truncated = value / 10000;
    if (!FitsIntegerType(truncated, targetType)) return false;
    WriteInteger(buffer, targetType, truncated);
    return true;
  }
  switch (targetType) {
    case NORVEX_STRING:
      // sourceDecimals counts here alone: the text shows the scale of the source, so 123450 with 3
      // decimals reads 12.345.
      PutText(buffer, CurrToFixedText(value, sourceDecimals, GetFormatSettings()->DecimalSeparator));
      return true;
    case NORVEX_BOOLEAN: PutNative<uint16_t>(buffer, value != 0 ? 1 : 0); return true;
    case NORVEX_FLOAT: PutNative<double>(buffer, static_cast<double>(static_cast<long double>(value) / 10000)); return true;
    default: return false;
  }
}

// text is a copy, which lets the result overwrite the buffer it was read from. Some parsers answer
// false on bad text and others raise; ConvertExpression turns both into false.
bool StringTo(const std::string& text, uint8_t targetType, uint8_t targetDecimals, uint16_t sourceSize,
              uint16_t targetSize, uint8_t* buffer) {
  switch (targetType) {
    case NORVEX_DATE: PutNative<int32_t>(buffer, StrToAnsiDate(text)); return true;
    case NORVEX_BOOLEAN: PutNative<uint16_t>(buffer, StrToAnsiBoolean(text) ? 1 : 0); return true;
    case NORVEX_SMALLINT:
    case NORVEX_WORD:
    case NORVEX_INTEGER: {
      int32_t value = 0;
      // Parsed at 32 bits and then narrowed: "70000" is a valid number but fails the range of
      // SMALLINT and WORD.
      if (!TryTextToInt32(text, value) || !FitsIntegerType(value, targetType)) return false;
      WriteInteger(buffer, targetType, value);
      return true;
    }
    case NORVEX_LARGEINT: {
      int64_t value = 0;
      if (!TryTextToInt64(text, value)) return false;
      PutNative<int64_t>(buffer, value);
      return true;
    }
    case NORVEX_FLOAT: PutNative<double>(buffer, StrToAnsiFloat(text)); return true;
    case NORVEX_BCD:
      WriteCurrencyValue(buffer, TextToCurr(text, GetFormatSettings()->DecimalSeparator), targetDecimals);
      return true;
    case NORVEX_BYTES:
    case NORVEX_VARBYTES: return KeepRawBytes(buffer, sourceSize, targetSize);
    case NORVEX_TIME: PutNative<int32_t>(buffer, StrToAnsiTime(text)); return true;
    case NORVEX_TIMESTAMP: PutNative<double>(buffer, DateTimeToTimestamp(StrToAnsiDateTime(text))); return true;
    default: return false;
  }
}

bool ConvertValue(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceDecimals, uint8_t targetType,
                  uint16_t targetSize, uint8_t targetDecimals, uint8_t* buffer) {
  // Numbers, dates and times become bytes as they lie in memory, unformatted. Text and bytes
  // sources go on to their own cases below, which matters for bytes because only that case cuts to
  // a smaller target.
  if (IsBytesType(targetType) && sourceType != NORVEX_STRING && !IsBytesType(sourceType)) {
    return KeepRawBytes(buffer, sourceSize, targetSize);
  }
  switch (sourceType) {
    case NORVEX_STRING: {
      // strnlen stops at sourceSize, so a text that fills its field without a terminator isn't
      // read past the end.
      std::string text(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), sourceSize));
      return StringTo(text, targetType, targetDecimals, sourceSize, targetSize, buffer);
    }
    case NORVEX_DATE: {
      int32_t date = GetNative<int32_t>(buffer);
      if (targetType == NORVEX_STRING) PutText(buffer, AnsiDateToStr(date));
      else if (targetType == NORVEX_TIMESTAMP) PutNative<double>(buffer, static_cast<double>(date) * MSecsPerDay);
      else return false;
      return true;
    }
    case NORVEX_BOOLEAN: {
      bool value = GetNative<uint16_t>(buffer) != 0;
      if (targetType == NORVEX_STRING) {
        PutText(buffer, AnsiBooleanToStr(value));
        return true;
      }
      // As 0 or 1 the value fits all integer types, so this can fail only for a target IntegerTo
      // doesn't know.
      return IntegerTo(value ? 1 : 0, targetType, targetDecimals, buffer);
    }
    case NORVEX_SMALLINT:
    case NORVEX_INTEGER:
    case NORVEX_WORD:
    case NORVEX_LARGEINT:
      return IntegerTo(ReadIntegerValue(sourceType, buffer), targetType, targetDecimals, buffer);
    case NORVEX_FLOAT: return FloatTo(GetNative<double>(buffer), targetType, targetDecimals, buffer);
    case NORVEX_BCD: return CurrencyTo(ReadCurrencyValue(buffer), sourceDecimals, targetType, buffer);
    case NORVEX_BYTES:
    case NORVEX_VARBYTES:
      if (targetType == NORVEX_BLOB) return false;
      // Bytes are relabelled, not parsed. A cut puts a 0 in the last byte that remains: "abc" cut
      // to 2 leaves "a".
      if (targetSize < sourceSize && targetSize > 0) buffer[targetSize - 1] = 0;
      return true;
    case NORVEX_TIME: {
      int32_t time = GetNative<int32_t>(buffer);
      if (targetType == NORVEX_STRING) {
        PutText(buffer, AnsiTimeToStr(time, true));
      } else if (targetType == NORVEX_TIMESTAMP) {
        // A time has no date of its own, so the clock's day is used and its time of day dropped.
        TNORVEXDateTime now = FloatToDateTime(ExprLocalDateTimeNow());
        PutNative<double>(buffer, static_cast<double>(now.Date) * MSecsPerDay + time);
      } else {
        return false;
      }
      return true;
    }
    case NORVEX_TIMESTAMP: {
      // Date and time come from one split, so a time that rounds up to midnight moves the date on
      // too: 23:59:59.999 plus 0.7 ms falls on the next day.
      TNORVEXDateTime value = TimestampToDateTime(GetNative<double>(buffer));
      if (targetType == NORVEX_STRING) PutText(buffer, AnsiDateTimeToStr(value, true));
      else if (targetType == NORVEX_DATE) PutNative<int32_t>(buffer, value.Date);
      else if (targetType == NORVEX_TIME) PutNative<int32_t>(buffer, value.Time);
      else return false;
      return true;
    }
    default: return false;
  }
}

// ConvertConstant's clamps: the value limited to [low, high], flagging a clamp.
int64_t Clamp(int64_t value, int64_t low, int64_t high, bool& outOfRange) {
  if (value < low) {
    outOfRange = true;
    return low;
  }
  if (value > high) {
    outOfRange = true;
    return high;
  }
  return value;
}

// A float or currency source truncated toward zero; other numeric sources as they are.
int64_t TruncatedSource(uint8_t sourceType, const void* sourceValue) {
  // A float beyond 64 bits raises here, before the clamps are reached, so 1e30 isn't turned into
  // the target's highest value.
  if (sourceType == NORVEX_FLOAT) return TruncExtendedToInt64(GetNative<double>(sourceValue));
  if (sourceType == NORVEX_BCD) return ReadCurrencyValue(sourceValue) / 10000;
  return ReadIntegerValue(sourceType, sourceValue);
}

bool IsNumericSource(uint8_t type) { return IsIntegerFamilyType(type) || type == NORVEX_FLOAT || type == NORVEX_BCD; }

}  // namespace

TNORVEXClock SetExprClock(TNORVEXClock clock) { return GClock.exchange(clock); }

double ExprLocalDateTimeNow() {
  // Loaded once, so the clock tested for null is the one called even if another is installed in
  // between.
  TNORVEXClock clock = GClock.load();
  return clock != nullptr ? clock() : LocalDateTimeNow();
}

// Works on the unsigned magnitude and sets the sign from the rounded result. For -125000 (-12.5)
// and 0 digits the divisor is 10000, scaled starts at 12, the remainder 5000 doubled reaches the
// divisor and scaled becomes 13: "-13".
std::string CurrToFixedText(Currency value, int32_t digits, char decimalSeparator) {
  digits = std::clamp(digits, 0, 63);
  bool negative = value < 0;
  // Negated as unsigned, since negating INT64_MIN as a signed value overflows.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int32_t kept = std::min(digits, 4);
  uint64_t divisor = 1;
  for (int32_t i = kept; i < 4; ++i) divisor *= 10;
  uint64_t scaled = magnitude / divisor;
  if ((magnitude % divisor) * 2 >= divisor && divisor > 1) ++scaled;
  uint64_t unit = 1;
  for (int32_t i = 0; i < kept; ++i) unit *= 10;
  // The sign depends on the rounded number, so -1 (-0.0001) with 2 digits gives 0.00 and not
  // -0.00.
  std::string text = negative && scaled != 0 ? "-" : "";
  text += std::to_string(scaled / unit);
  if (digits > 0) {
    text += decimalSeparator;
    if (kept > 0) {
      std::string fraction = std::to_string(scaled % unit);
      // Restores leading zeros that to_string drops: 10500 with 2 digits scales to 105, whose
      // fraction 5 becomes 05, giving 1.05.
      text += std::string(static_cast<size_t>(kept) - fraction.size(), '0') + fraction;
    }
    text += std::string(static_cast<size_t>(digits - kept), '0');
  }
  return text;
}

bool ConvertExpression(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceDecimals, uint8_t targetType,
                       uint16_t targetSize, uint8_t targetDecimals, void* buffer) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  if (sourceType == targetType) {
    // With a target size of 10, byte 9 becomes the terminator and at most 9 characters remain.
    if (sourceType == NORVEX_STRING && targetSize < sourceSize && targetSize > 0) bytes[targetSize - 1] = 0;
    return true;
  }
  // Must come before ConvertValue, whose default case would refuse these sources.
  if (sourceType == NORVEX_BLOB || sourceType == 0) return true;
  bool converted = false;
  try {
    converted = ConvertValue(sourceType, sourceSize, sourceDecimals, targetType, targetSize, targetDecimals, bytes);
  } catch (const std::exception&) {
    // Every failure of a conversion step is reported as "cannot convert"; the callers report it their way.
    return false;
  }
  // A refusal clears the target bytes, but an exception leaves above without doing so; callers
  // must go by the result, not by the buffer.
  if (!converted) std::memset(bytes, 0, targetSize);
  return converted;
}

void ConvertConstant(uint8_t sourceType, const void* sourceValue, uint8_t targetType, uint8_t targetDecimals,
                     void* targetBuffer, bool& outOfRange) {
  outOfRange = false;
  switch (targetType) {
    case NORVEX_DATE:
      if (sourceType == NORVEX_TIMESTAMP) {
        PutNative<int32_t>(targetBuffer, TimestampToDateTime(GetNative<double>(sourceValue)).Date);
      }
      return;
    case NORVEX_TIMESTAMP:
      if (sourceType == NORVEX_DATE) {
        PutNative<double>(targetBuffer, static_cast<double>(GetNative<int32_t>(sourceValue)) * MSecsPerDay);
      }
      return;
    case NORVEX_BOOLEAN:
      if (IsIntegerFamilyType(sourceType)) {
        PutNative<uint16_t>(targetBuffer, ReadIntegerValue(sourceType, sourceValue) != 0 ? 1 : 0);
      }
      return;
    case NORVEX_SMALLINT:
    case NORVEX_INTEGER:
    case NORVEX_WORD:
    case NORVEX_LARGEINT: {
      if (sourceType == NORVEX_BOOLEAN) {
        WriteInteger(static_cast<uint8_t*>(targetBuffer), targetType, GetNative<uint16_t>(sourceValue) != 0 ? 1 : 0);
        return;
      }
      if (!IsNumericSource(sourceType) || sourceType == targetType) return;
      // Reinterpreted, not clamped: -1 becomes 65535 with no flag, while an INTEGER -1 would be
      // clamped to 0.
      if (targetType == NORVEX_WORD && sourceType == NORVEX_SMALLINT) {
        PutNative<uint16_t>(targetBuffer, GetNative<uint16_t>(sourceValue));  // the same 16 bits
        return;
      }
      int64_t value = TruncatedSource(sourceType, sourceValue);
      if (targetType == NORVEX_SMALLINT) value = Clamp(value, INT16_MIN, INT16_MAX, outOfRange);
      if (targetType == NORVEX_INTEGER) value = Clamp(value, INT32_MIN, INT32_MAX, outOfRange);
      if (targetType == NORVEX_WORD) value = Clamp(value, 0, UINT16_MAX, outOfRange);
      WriteInteger(static_cast<uint8_t*>(targetBuffer), targetType, value);
      return;
    }
    case NORVEX_FLOAT:
      if (IsIntegerFamilyType(sourceType)) {
        PutNative<double>(targetBuffer, static_cast<double>(ReadIntegerValue(sourceType, sourceValue)));
      } else if (sourceType == NORVEX_BCD) {
        PutNative<double>(targetBuffer,
                          static_cast<double>(static_cast<long double>(ReadCurrencyValue(sourceValue)) / 10000));
      }
      return;
    case NORVEX_BCD: {
      long double value = 0;
      if (IsIntegerFamilyType(sourceType)) value = ReadIntegerValue(sourceType, sourceValue);
      else if (sourceType == NORVEX_FLOAT) value = GetNative<double>(sourceValue);
      else return;
      // Nothing is clamped for BCD: a product beyond 64 bits raises in RoundExtendedToInt64.
      WriteCurrencyValue(targetBuffer, RoundExtendedToInt64(value * 10000), targetDecimals);
      return;
    }
    default: return;
  }
}

long double ConvertToExtended(uint8_t dataType, const void* value) {
  if (IsIntegerFamilyType(dataType)) return static_cast<long double>(ReadIntegerValue(dataType, value));
  if (dataType == NORVEX_FLOAT) return GetNative<double>(value);
  if (dataType == NORVEX_BCD) return static_cast<long double>(ReadCurrencyValue(value)) / 10000;
  return 0;
}

int32_t ConvertToInteger(uint8_t dataType, const void* value) {
  if (IsIntegerFamilyType(dataType)) return static_cast<int32_t>(ReadIntegerValue(dataType, value));
  return 0;
}

}  // namespace norvex
