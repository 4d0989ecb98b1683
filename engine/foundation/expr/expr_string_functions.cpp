// String functions of the expression language. Text arguments are read as the zero-terminated text their
// buffers hold (a NULL text is empty); results that end up empty are NULL.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/expr_function_evaluators.h"
#include "engine/foundation/expr/expr_operators.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_utils.h"

namespace norvex {

namespace {

// The result stays in the argument token itself, so callers read type, value and null flag from
// the pointer they get back. An index past the argument list gives null, which callers test only
// after the evaluation step has run.
TNORVEXExprToken* EvaluatedArgument(TNORVEXExprToken* call, int32_t index, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* argument = call->GetArgumentExpToken(index);
  EvaluateExpressionNode(argument, context);
  return argument;
}

// Converts by the argument's own data type, so a count or start position need not be held as a
// 32-bit integer.
int32_t IntegerArgument(const TNORVEXExprToken* argument) {
  return ConvertToInteger(argument->FDataType, argument->Value());
}

// Makes room for a text of that length and its terminator; a text too long for a 32-bit size is refused as
// memory the engine cannot give.
char* ReserveText(TNORVEXExprToken* call, int64_t length) {
  // The length is 64-bit and is tested before the cast below; RaiseExprError does not return, so
  // no truncated size reaches SetDataSize.
  if (length + 1 > NORVEX_EXPR_MAX_REPEAT_SIZE) {
    RaiseExprError(NORVEX_OSENOMEM, "", "", "Out of memory", call->FLine, call->FColumn);
  }
  // SetDataSize may move the buffer, so the pointer is fetched after it. A buffer that keeps its
  // capacity also keeps its old bytes, so the caller has to write the terminator.
  call->SetDataSize(static_cast<int32_t>(length + 1));
  return reinterpret_cast<char*>(call->Value());
}

// An empty text result is NULL.
void FlagEmptyText(TNORVEXExprToken* call) {
  // Looks at the first byte only and only ever sets the flag; a text with content leaves FIsNull
  // as it was.
  if (call->Value()[0] == 0) call->FIsNull = true;
}

// Copies the argument's value, null flag, type and size into the call and changes the copy in
// place, so the argument keeps its own case.
void ChangeCase(TNORVEXExprToken* call, const TNORVEXEvalContext& context, bool upper) {
  TNORVEXExprToken* text = EvaluatedArgument(call, 0, context);
  if (text == nullptr) return;
  call->CopyValue(*text);
  char* value = const_cast<char*>(BoundedText(call));
  if (upper) {
    OSUpperString(context.LocaleId, value);
  } else {
    OSLowerString(context.LocaleId, value);
  }
}

}  // namespace

void EvaluateUpper(TNORVEXExprToken* call, const TNORVEXEvalContext& context) { ChangeCase(call, context, true); }
void EvaluateLower(TNORVEXExprToken* call, const TNORVEXEvalContext& context) { ChangeCase(call, context, false); }

// Positions are 1-based and counted in bytes. For 'abcdef', start 3 and length 2, the rest of the
// text is 6 - 3 + 1 = 4 bytes, the length cuts that to 2, and the copy from offset 2 gives 'cd'.
void EvaluateSubstring(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* text = EvaluatedArgument(call, 0, context);
  TNORVEXExprToken* start = EvaluatedArgument(call, 1, context);
  TNORVEXExprToken* length = EvaluatedArgument(call, 2, context);
  if (text == nullptr || start == nullptr) return;
  const char* source = BoundedText(text);
  int64_t textLength = static_cast<int64_t>(std::strlen(source));
  // A start below 1 becomes 1 without shortening the length: start -2 with length 3 on 'abcdef'
  // gives 'abc'.
  int64_t from = std::max<int64_t>(IntegerArgument(start), 1);
  int64_t count = textLength - from + 1;
  // The length is optional; without it everything from the start position on is taken.
  if (length != nullptr) count = std::min<int64_t>(count, IntegerArgument(length));
  // Catches a start beyond the end (start 9 in 'abcdef' gives -2) and a negative length; both end
  // as an empty text.
  count = std::max<int64_t>(count, 0);
  char* dest = ReserveText(call, count);
  if (count > 0) std::memcpy(dest, source + from - 1, static_cast<size_t>(count));
  dest[count] = 0;
  FlagEmptyText(call);
}

// Argument 0 is the text sought, 1 its replacement and 2 the text searched; they are evaluated
// last to first.
void EvaluateReplace(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* searched = EvaluatedArgument(call, 2, context);
  TNORVEXExprToken* replacement = EvaluatedArgument(call, 1, context);
  TNORVEXExprToken* sought = EvaluatedArgument(call, 0, context);
  if (searched == nullptr || replacement == nullptr || sought == nullptr) return;
  const char* oldPart = BoundedText(sought);
  const char* newPart = BoundedText(replacement);
  const char* text = BoundedText(searched);
  int64_t occurrences = OccursString(oldPart, text);
  // Each occurrence changes the length by the difference of the two parts. Replacing 'an' by 'x'
  // in 'banana' needs 6 + 2 * (1 - 2) = 4 bytes for 'bxxa', plus the terminator that ReserveText
  // adds.
  int64_t size = static_cast<int64_t>(std::strlen(text)) +
                 occurrences * (static_cast<int64_t>(std::strlen(newPart)) - static_cast<int64_t>(std::strlen(oldPart)));
  // With nothing to seek, the size is that of the searched text, whatever count OccursString gave.
  if (*oldPart == 0) size = static_cast<int64_t>(std::strlen(text));
  ReplaceString(oldPart, newPart, text, ReserveText(call, size));
  FlagEmptyText(call);
}

// Serves both the position and the occurrence count; the operator of the call picks the routine. A
// NULL text gives 0, not NULL.
void EvaluatePos(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* sought = EvaluatedArgument(call, 0, context);
  TNORVEXExprToken* text = EvaluatedArgument(call, 1, context);
  if (sought == nullptr || text == nullptr) return;
  int32_t result = 0;
  if (!text->FIsNull) {
    result = call->FTokenOperator == eoPOS ? PosString(BoundedText(sought), BoundedText(text))
                                           : OccursString(BoundedText(sought), BoundedText(text));
  }
  // Writes four bytes without setting the data size, so the call token must already have its
  // integer size.
  PutNative<int32_t>(call->Value(), result);
}

// Trims a copy held by the call token. The copy brings the data size of the source along, and
// trimming moves only the terminator, not that size.
void EvaluateTrim(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* trimmed = call->GetArgumentExpToken(0);  // a constant: read, not evaluated
  TNORVEXExprToken* text = EvaluatedArgument(call, 1, context);
  if (trimmed == nullptr || text == nullptr) return;
  call->CopyValue(*text);
  // Only the first character of the trim text counts: 'xy' trims 'x'. An empty trim text gives 0
  // and leaves the copy untrimmed.
  char c = BoundedText(trimmed)[0];
  char* value = const_cast<char*>(BoundedText(call));
  if (c != 0) {
    if (call->FTokenOperator == eoTRIMLEADING) {
      LeftTrimString(value, c);
    } else if (call->FTokenOperator == eoTRIMTRAILING) {
      RightTrimString(value, c);
    } else {
      TrimString(value, c);
    }
  }
  FlagEmptyText(call);
}

void EvaluateLength(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* text = EvaluatedArgument(call, 0, context);
  if (text == nullptr) return;
  PutNative<int32_t>(call->Value(), text->FIsNull ? 0 : static_cast<int32_t>(std::strlen(BoundedText(text))));
}

void EvaluateLeftRight(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* text = EvaluatedArgument(call, 0, context);
  TNORVEXExprToken* count = EvaluatedArgument(call, 1, context);
  if (text == nullptr || count == nullptr) return;
  const char* source = BoundedText(text);
  // A negative count acts as 0, which gives an empty text and so NULL.
  int32_t n = std::max(IntegerArgument(count), 0);
  // Sized by what can come out, so a huge count asks for no huge buffer.
  int64_t size = std::min<int64_t>(n, static_cast<int64_t>(std::strlen(source)));
  char* dest = ReserveText(call, size);
  if (call->FTokenOperator == eoLEFT) {
    LeftString(source, n, dest);
  } else {
    RightString(source, n, dest);
  }
  FlagEmptyText(call);
}

// Repeating 'ab' 3 times reserves 6 bytes plus the terminator, which goes to dest[6].
void EvaluateRepeat(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* text = EvaluatedArgument(call, 0, context);
  TNORVEXExprToken* count = EvaluatedArgument(call, 1, context);
  if (text == nullptr || count == nullptr) return;
  int32_t n = IntegerArgument(count);
  const char* source = BoundedText(text);
  int64_t length = static_cast<int64_t>(std::strlen(source));
  // Below one copy the result is empty (the string routine would still write one copy).
  if (n < 1 || length == 0) {
    ReserveText(call, 0)[0] = 0;
    call->FIsNull = true;
    return;
  }
  // The 64-bit length makes this a 64-bit product: 100000 bytes repeated 50000 times is
  // 5000000000, which ReserveText can then refuse instead of seeing a wrapped number.
  char* dest = ReserveText(call, length * n);
  RepeatString(source, n, dest);
  dest[length * n] = 0;
}

void EvaluateConcat(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* a = EvaluatedArgument(call, 0, context);
  TNORVEXExprToken* b = EvaluatedArgument(call, 1, context);
  if (a == nullptr || b == nullptr) return;
  // Both sizes count a terminator and the result needs one: 'ab' (3) and 'cde' (4) give 6. The
  // size is set before EvaluateBinary, which joins the texts as an addition with the call as its
  // result token.
  call->SetDataSize(a->DataSize() + b->DataSize() - 1);
  call->FDataDecimals = 0;
  EvaluateBinary(eoADD, a, b, context.LocaleId, call);
}

}  // namespace norvex
