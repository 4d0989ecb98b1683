#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/numeric_utils.h"

namespace norvex {

// Conversions of values between native types, in the in-memory forms of expression values (date = day number,
// time = milliseconds of the day, timestamp = milliseconds as a double, boolean = 16-bit word, BCD = the 34-byte
// record computed through its currency value).

// The clock the conversions read for "today": a function answering the local date-time (days since 1899-12-30,
// the time of day as fraction). Installs a clock for the process and answers the one installed before; null
// puts back LocalDateTimeNow. Tests fix it.
using TNORVEXClock = double (*)();
TNORVEXClock SetExprClock(TNORVEXClock clock);
double ExprLocalDateTimeNow();

// Converts the value in the buffer in place from the source type to the target type. The buffer must hold at
// least 513 bytes and both sizes: a conversion to text writes the whole text and its terminator whatever the
// target size. Answers false when the value cannot be converted, and then the buffer holds no value; callers
// discard it. A value that does not fit the target integer type answers false instead of keeping its low
// bits. The same type keeps the value (a string cut at the target size); BLOB and untyped sources answer true
// untouched.
bool ConvertExpression(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceDecimals, uint8_t targetType,
                       uint16_t targetSize, uint8_t targetDecimals, void* buffer);

// Converts a filter constant to the type of the column it is compared with, clamping what does not fit the
// target and then setting outOfRange (cleared on entry). Pairs outside the table write nothing. A float or
// currency beyond the 64-bit integer range raises EInvalidOp.
void ConvertConstant(uint8_t sourceType, const void* sourceValue, uint8_t targetType, uint8_t targetDecimals,
                     void* targetBuffer, bool& outOfRange);

// Function arguments: the numeric value as extended (other types 0), and as a 32-bit integer (smallint, word,
// integer; a largeint's low 32 bits; every other type 0).
long double ConvertToExtended(uint8_t dataType, const void* value);
int32_t ConvertToInteger(uint8_t dataType, const void* value);

// A currency value in fixed notation with the given digits after the separator (rounded half away from zero
// below four; zeros appended above).
std::string CurrToFixedText(Currency value, int32_t digits, char decimalSeparator);

}  // namespace norvex
