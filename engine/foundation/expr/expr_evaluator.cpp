/*
 * Evaluates an expression tree in place: a node's result, null flag and size are written into its
 * own token, where the parent then reads them. EvaluateExpressionToken packs the record buffer,
 * client, locale and field callback into a context, and EvaluateExpressionNode recurses with it,
 * operands before operators. Columns get their values through the callback, functions through an
 * evaluator chosen by operator, which may recurse again. EvaluateExpression is the separate step
 * that converts one finished value into another token's type, and CAST joins the two. Because
 * results live in the tokens, a tree holds the state of one evaluation at a time.
 */
#include "engine/foundation/expr/expr_evaluator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/expr_function_evaluators.h"
#include "engine/foundation/expr/expr_operators.h"
#include "engine/foundation/expr/expr_query.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/like.h"
#include "engine/foundation/native_types.h"

namespace norvex {

namespace {

// The smallest scratch EvaluateExpression converts in: the longest text a conversion writes fits it.
constexpr size_t kMinConvertScratch = 513;

// Boolean results are 16-bit words at the start of the value buffer; zero is false and anything
// else counts as true.
uint16_t Word(const TNORVEXExprToken* token) { return GetNative<uint16_t>(token->Value()); }
void SetWord(TNORVEXExprToken* token, uint16_t value) { PutNative<uint16_t>(token->Value(), value); }

// The conversion scratch of this thread: it only grows, so repeated conversions allocate nothing.
std::vector<uint8_t>& ConvertScratch(size_t size) {
  // The reference is shared by all callers on the thread, and a later call that grows the vector
  // moves its data. Operands must therefore be evaluated before the scratch is taken, as
  // EvaluateCast does.
  thread_local std::vector<uint8_t> scratch;
  if (scratch.size() < size) scratch.resize(size);
  return scratch;
}

// A negative size becomes 0 here; cast directly to size_t it would turn into a huge length.
size_t SizeOf(const TNORVEXExprToken* token) { return static_cast<size_t>(std::max(token->DataSize(), 0)); }

// The readable bytes of a value: its data size, never past its buffer.
size_t ReadableSize(const TNORVEXExprToken* token) {
  return std::min(SizeOf(token), static_cast<size_t>(token->ValueBufferSize()));
}

// AND and OR may stop after the left operand; the other operators need both sides evaluated first.
void EvaluateBinaryNode(TNORVEXExprToken* token, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* left = token->FLeftExpToken;
  TNORVEXExprToken* right = token->FRightExpToken;
  if (left == nullptr || right == nullptr) return;
  if (token->FTokenOperator == eoAND || token->FTokenOperator == eoOR) {
    EvaluateExpressionNode(left, context);
    // A false left side settles AND and a true one settles OR. The right side is then not
    // evaluated, so its column callbacks and functions do not run, and its token keeps whatever an
    // earlier row left there.
    bool decided = token->FTokenOperator == eoAND ? Word(left) == 0 : Word(left) != 0;
    if (decided) {
      SetWord(token, Word(left));
      return;
    }
    EvaluateExpressionNode(right, context);
    EvaluateBinary(token->FTokenOperator, left, right, context.LocaleId, token);
    return;
  }
  EvaluateExpressionNode(left, context);
  EvaluateExpressionNode(right, context);
  if (token->FTokenOperator == eoADD && IsTextType(left->FDataType) && IsTextType(right->FDataType)) {
    // Both text sizes include a terminator and the result needs one, hence the minus one: 'ab'
    // with size 3 and 'cde' with size 4 give 6. The sizes are valid only after both operands are
    // evaluated, and the result must have its size before EvaluateBinary writes into it.
    token->SetDataSize(left->DataSize() + right->DataSize() - 1);
    token->FDataDecimals = 0;
  }
  EvaluateBinary(token->FTokenOperator, left, right, context.LocaleId, token);
}

// Covers operators whose operands sit in the argument list, with the tested value at index 0. The
// negated forms compute the positive answer first and then turn it round.
void EvaluateListNode(TNORVEXExprToken* token, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* value = token->GetArgumentExpToken(0);
  switch (token->FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: {
      TNORVEXExprToken* pattern = token->GetArgumentExpToken(1);
      if (value == nullptr || pattern == nullptr) return;
      EvaluateExpressionNode(value, context);
      EvaluateExpressionNode(pattern, context);
      TNORVEXExprToken* escapeToken = token->GetArgumentExpToken(2);
      // The escape token is read as it stands, without evaluation, and just its first byte counts.
      // Zero tells LikeString that no escape was given.
      char escape = escapeToken != nullptr ? static_cast<char>(escapeToken->Value()[0]) : '\0';
      bool match = false;
      // A NULL on either side counts as no match, so LIKE gives 0 and NOT LIKE gives 1.
      if (!value->FIsNull && !pattern->FIsNull) {
        match = LikeString(context.LocaleId, BoundedText(value), BoundedText(pattern), escape);
      }
      // Comparing the two booleans covers both operators: NOT LIKE without a match compares false
      // with false and stores 1.
      SetWord(token, (token->FTokenOperator == eoLIKE) == match ? 1 : 0);
      return;
    }
    case eoIN:
    case eoNOTIN: {
      if (value == nullptr) return;
      EvaluateExpressionNode(value, context);
      // With no elements the loop does not run, so this 0 is the answer for an empty list.
      SetWord(token, 0);
      for (int32_t i = 1; i < token->ArgumentCount(); ++i) {
        TNORVEXExprToken* element = token->GetArgumentExpToken(i);
        if (element == nullptr) continue;
        EvaluateExpressionNode(element, context);
        // The call's own token receives each comparison, so after the loop it holds the last one
        // made.
        EvaluateBinary(eoEQ, value, element, context.LocaleId, token);
        // The first equal element ends the search, and later elements are not evaluated. This also
        // keeps the hit from being overwritten by the next comparison.
        if (Word(token) != 0) break;
      }
      if (token->FTokenOperator == eoNOTIN) SetWord(token, Word(token) == 0 ? 1 : 0);
      return;
    }
    case eoSUBIN:
    case eoNOTSUBIN: {
      TNORVEXExprToken* subSelect = token->GetArgumentExpToken(1);
      auto* query = subSelect != nullptr ? dynamic_cast<TNORVEXExprQuery*>(subSelect->FSourceObject) : nullptr;
      if (query == nullptr) return;
      // The filter must be built before the count is read, since the answer rests on whether
      // records remain. The whole token is handed over, which gives the query access to the tested
      // value as well.
      query->BuildSubSelectFilter(token);
      bool any = query->GetResultRecordCount() > 0;
      SetWord(token, (token->FTokenOperator == eoSUBIN) == any ? 1 : 0);
      return;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      TNORVEXExprToken* low = token->GetArgumentExpToken(1);
      TNORVEXExprToken* high = token->GetArgumentExpToken(2);
      if (value == nullptr || low == nullptr || high == nullptr) return;
      EvaluateExpressionNode(value, context);
      EvaluateExpressionNode(low, context);
      EvaluateExpressionNode(high, context);
      EvaluateBinary(eoGE, value, low, context.LocaleId, token);
      // The upper bound is tested only if the lower one held; otherwise its result would overwrite
      // the failure. For 0 BETWEEN 1 AND 3 the first test gives 0, and a second test, 0 <= 3,
      // would wrongly turn it into 1.
      if (Word(token) != 0) EvaluateBinary(eoLE, value, high, context.LocaleId, token);
      if (token->FTokenOperator == eoNOTBETWEEN) SetWord(token, Word(token) == 0 ? 1 : 0);
      return;
    }
    default: return;
  }
}

}  // namespace

// The central dispatch, called again for operands by the node helpers and the function evaluators.
// Computed nodes clear their null flag before working, because the token still carries the flag of
// the previous evaluation; the operator or callback sets it again where needed.
void EvaluateExpressionNode(TNORVEXExprToken* token, const TNORVEXEvalContext& context) {
  if (token == nullptr) return;
  // A boolean node leaves as 0 or 1 on every way out, also when an operand raises.
  TNORVEXBooleanResultGuard guard(token);
  token->FInvalidValue = false;
  switch (token->FTokenType) {
    case etUNARY:
      token->FIsNull = false;
      if (token->FLeftExpToken == nullptr) return;
      EvaluateExpressionNode(token->FLeftExpToken, context);
      EvaluateUnary(token->FTokenOperator, token->FLeftExpToken, token);
      return;
    case etBINARY:
      token->FIsNull = false;
      EvaluateBinaryNode(token, context);
      return;
    case etCOMPARE: {
      token->FIsNull = false;
      TNORVEXExprToken* left = token->FLeftExpToken;
      TNORVEXExprToken* right = token->FRightExpToken;
      if (left == nullptr || right == nullptr) return;
      EvaluateExpressionNode(left, context);
      EvaluateExpressionNode(right, context);
      // The left operand's type decides. Text goes to EvaluateCompare, which also takes the
      // partial length and case setting; other types use the plain binary operators.
      if (IsTextType(left->FDataType)) {
        EvaluateCompare(token->FTokenOperator, static_cast<uint16_t>(token->FPartialLength), token->FCaseInsensitive,
                        left, right, token, context.LocaleId);
      } else {
        EvaluateBinary(token->FTokenOperator, left, right, context.LocaleId, token);
      }
      return;
    }
    case etEXTBINARY:
      token->FIsNull = false;
      EvaluateListNode(token, context);
      return;
    case etFIELD:
      token->FIsNull = false;
      // Without a callback a column has no source for its value, so the expression is rejected
      // with the column's position in the statement.
      if (context.FieldCallback == nullptr) {
        RaiseExprError(NORVEX_SQLPARSE, "", "", "Internal error: Column \"" + token->FFieldName + "\" specified illegally",
                       token->FLine, token->FColumn);
      }
      context.FieldCallback(context.Client, context.RecordBuffer, token);
      return;
    case etFUNC: {
      token->FIsNull = false;
      TNORVEXFunctionEvaluator evaluator = GetFunctionEvaluator(token->FTokenOperator);
      // An operator without a registered evaluator leaves the token's value as it was.
      if (evaluator != nullptr) evaluator(token, context);
      return;
    }
    default:
      // Null, constant and tuple tokens keep the value and flag they hold.
      return;
  }
}

void EvaluateExpressionToken(TNORVEXExprToken* tree, void* recordBuffer, TNORVEXBaseObject* client,
                             uint32_t localeId, pNORVEXEvaluateFieldCallback fieldCallback) {
  TNORVEXEvalContext context;
  context.RecordBuffer = recordBuffer;
  context.Client = client;
  context.LocaleId = localeId;
  context.FieldCallback = fieldCallback;
  EvaluateExpressionNode(tree, context);
}

// Converts the value of source into the type and size of target. The source must already be
// evaluated, as nothing is computed here. Without a BLOB on either side the value is converted in
// the scratch buffer; with one, bytes are copied directly.
void EvaluateExpression(TNORVEXExprToken* target, TNORVEXExprToken* source) {
  TNORVEXBooleanResultGuard guard(target);
  if (source->FIsNull) {
    target->FIsNull = true;
    // A NULL BLOB shrinks to one byte first, so the clearing below covers that byte and not the
    // size of an earlier value.
    if (target->FDataType == NORVEX_BLOB) target->SetDataSize(1);
    std::memset(target->Value(), 0, ReadableSize(target));
    return;
  }
  bool sourceBlob = source->FDataType == NORVEX_BLOB;
  bool targetBlob = target->FDataType == NORVEX_BLOB;
  if (!sourceBlob && !targetBlob) {
    // The scratch holds at least the longest converted text and both values whole.
    size_t size = std::max({kMinConvertScratch, SizeOf(source), SizeOf(target)});
    std::vector<uint8_t>& scratch = ConvertScratch(size);
    // The scratch still holds bytes of the previous conversion, which could otherwise show up
    // behind a shorter value.
    std::memset(scratch.data(), 0, size);
    std::memcpy(scratch.data(), source->Value(), ReadableSize(source));
    // The conversion works in place: the scratch goes in with the source value and comes out with
    // the target value, so it must have room for the larger of the two.
    bool converted = ConvertExpression(source->FDataType, static_cast<uint16_t>(source->DataSize()),
                                       source->FDataDecimals, target->FDataType,
                                       static_cast<uint16_t>(target->DataSize()), target->FDataDecimals,
                                       scratch.data());
    size_t targetSize = ReadableSize(target);
    if (converted) {
      std::memcpy(target->Value(), scratch.data(), targetSize);
      // Text too long for the target is cut and still terminated: with a target size of 5,
      // 'abcdef' becomes 'abcd'.
      if (target->FDataType == NORVEX_STRING && targetSize > 0) target->Value()[targetSize - 1] = 0;
    } else {
      // A value that cannot be converted becomes NULL with cleared bytes and raises no error here.
      std::memset(target->Value(), 0, targetSize);
      target->FIsNull = true;
    }
    return;
  }
  if (!targetBlob) {
    if (target->FDataType != NORVEX_STRING) return;
    size_t targetSize = ReadableSize(target);
    // The bytes are taken over unconverted, cut to the smaller of the two sizes, and the last
    // target byte is kept for the terminator.
    std::memcpy(target->Value(), source->Value(), std::min(ReadableSize(source), targetSize));
    if (targetSize > 0) target->Value()[targetSize - 1] = 0;
    return;
  }
  int32_t size = source->DataSize();
  // A BLOB of another subtype brings no terminator, so a memo target gets one more byte: 10 bytes
  // become 11, the last set to 0 below. A string source already counts its terminator, and a memo
  // source keeps its size.
  if (source->FDataType != NORVEX_STRING && source->FSubType != target->FSubType &&
      target->FSubType == NORVEX_SUBTYPE_MEMO) {
    ++size;
  }
  // Resizing comes before the copy because ReadableSize of the target depends on the new size.
  target->SetDataSize(size);
  std::memcpy(target->Value(), source->Value(), std::min(ReadableSize(source), ReadableSize(target)));
  if (target->FSubType == NORVEX_SUBTYPE_MEMO && size > 0) target->Value()[size - 1] = 0;
}

// Brings any comparison result to -1, 0 or 1, so that -7 becomes -1 and 42 becomes 1.
int32_t VerifyCompareResult(int32_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// The call token itself is the conversion target: its declared type and size steer
// EvaluateExpression. The operand is evaluated first, so nested casts have finished with the
// shared scratch before this one takes it.
void EvaluateCast(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* source = call->GetArgumentExpToken(0);
  if (source == nullptr) return;
  EvaluateExpressionNode(source, context);
  EvaluateExpression(call, source);
}

}  // namespace norvex
