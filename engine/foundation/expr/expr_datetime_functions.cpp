// Date and time functions: the clock (local time through the expression clock), EXTRACT and the splits of a
// millisecond count.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/expr_function_evaluators.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/os_system.h"

namespace norvex {

// The clock is read once and split afterwards, so the date and time parts of a timestamp belong to
// the same moment. The GUID case leaves first because it needs no clock and returns text.
void EvaluateCurrentDateTime(TNORVEXExprToken* call, const TNORVEXEvalContext&) {
  if (call->FTokenOperator == eoCURGUID) {
    std::string guid = OSCreateGUIDString();
    call->SetValueText(guid);
    return;
  }
  TNORVEXDateTime now = FloatToDateTime(ExprLocalDateTimeNow());
  switch (call->FTokenOperator) {
    case eoCURDATE: PutNative<int32_t>(call->Value(), now.Date); return;
    case eoCURTIME: PutNative<int32_t>(call->Value(), now.Time); return;
    case eoCURTIMESTAMP: PutNative<double>(call->Value(), DateTimeToTimestamp(now)); return;
    default: return;
  }
}

// Expects an argument that is already evaluated; EvaluateExtractCall sees to that. A NULL argument
// makes the call NULL with a stored 0, so the value bytes hold no leftover from an earlier row.
void EvaluateExtract(TNORVEXExprToken* argument, TNORVEXExprToken* call) {
  if (argument->FIsNull) {
    call->FIsNull = true;
    PutNative<int32_t>(call->Value(), 0);
    return;
  }
  bool hasDate = false;
  bool hasTime = false;
  // Both halves start with placeholders, and the two flags record which half the argument really
  // supplied. Code below must test the flags and not the placeholder values.
  TNORVEXDateTime moment{1, 0};
  switch (argument->FDataType) {
    case NORVEX_TIMESTAMP:
      moment = TimestampToDateTime(GetNative<double>(argument->Value()));
      hasDate = hasTime = true;
      break;
    case NORVEX_DATE:
      moment.Date = GetNative<int32_t>(argument->Value());
      hasDate = true;
      break;
    case NORVEX_TIME:
      moment.Time = GetNative<int32_t>(argument->Value());
      hasTime = true;
      break;
    default: break;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  // Parts whose half is absent stay 0: EXTRACT of the hour from a DATE, or of the year from a
  // TIME, gives 0 and not NULL.
  if (hasDate) DecodeDate(moment.Date, year, month, day);
  if (hasTime) DecodeTime(moment.Time, hour, minute, second, msec);
  int32_t result = 0;
  switch (call->FTokenOperator) {
    case eoEXTRACTYEAR: result = year; break;
    case eoEXTRACTMONTH: result = month; break;
    case eoEXTRACTDAY: result = day; break;
    // These three work on the day number directly, so they need their own test of hasDate; without
    // it a TIME argument would report the week or weekday of placeholder day 1.
    case eoEXTRACTWEEK: result = hasDate ? ISOWeekNumber(moment.Date) : 0; break;
    case eoEXTRACTDAYOFWEEK: result = hasDate ? ISODayOfWeek(moment.Date) : 0; break;
    case eoEXTRACTDAYOFYEAR: result = hasDate ? ISODayOfYear(moment.Date) : 0; break;
    case eoEXTRACTHOUR: result = hour; break;
    case eoEXTRACTMINUTE: result = minute; break;
    case eoEXTRACTSECOND: result = second; break;
    case eoEXTRACTMSECOND: result = msec; break;
    default: break;
  }
  // An operator or argument type not handled above ends here as 0, since result and the parts all
  // start at 0.
  PutNative<int32_t>(call->Value(), result);
}

// Evaluates the operand first and leaves the extraction to EvaluateExtract, which reads the
// argument's value, type and null flag as they stand. Without an argument the call token keeps its
// value.
void EvaluateExtractCall(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* argument = call->GetArgumentExpToken(0);
  if (argument == nullptr) return;
  EvaluateExpressionNode(argument, context);
  EvaluateExtract(argument, call);
}

// Handles the whole family of millisecond functions: the argument is evaluated, brought to a
// 64-bit count, and the operator picks the one part to return. NULL gives NULL with a stored 0, as
// in EvaluateExtract.
void EvaluateMillisecondSplit(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* argument = call->GetArgumentExpToken(0);
  if (argument == nullptr) return;
  EvaluateExpressionNode(argument, context);
  if (argument->FIsNull) {
    call->FIsNull = true;
    PutNative<int32_t>(call->Value(), 0);
    return;
  }
  // The argument may have different numeric types, so it passes through extended to reach one
  // common 64-bit integer. A 32-bit count would not do: it overflows after about 24.8 days, as
  // 2,147,483,647 milliseconds are less than 25 days.
  int64_t msecs = TruncExtendedToInt64(ConvertToExtended(argument->FDataType, argument->Value()));
  int64_t part = 0;
  switch (call->FTokenOperator) {
    case eoMSECSYEARS: part = GetYearsFromMilliseconds(msecs); break;
    case eoMSECSDAYS: part = GetDaysFromMilliseconds(msecs); break;
    case eoMSECSHOURS: part = GetHoursFromMilliseconds(msecs); break;
    case eoMSECSMINS: part = GetMinutesFromMilliseconds(msecs); break;
    case eoMSECSSECS: part = GetSecondsFromMilliseconds(msecs); break;
    case eoMSECSMSECS: part = GetMilliSecondsFromMilliseconds(msecs); break;
    default: break;
  }
  // The result slot is a 32-bit integer, so the part is narrowed here, after the split was done in
  // 64 bits.
  PutNative<int32_t>(call->Value(), static_cast<int32_t>(part));
}

}  // namespace norvex
