/*
 * Builds a second tree from a verified filter so that its constant operands need not be worked out
 * again for each record. TFilterBuilder::Build recurses through the source and picks a builder by
 * token type; the builders start from CopyFilterNode, attach built children and may then rewrite
 * the node. Column-free operands go through Reduce to EvaluateConstant, which evaluates them in
 * the source tree and converts the result to the type it is compared with. If that conversion
 * clamps the value, the side it reports decides how the condition is rewritten.
 */
#include "engine/foundation/expr/expr_filter_build.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/expr_operators.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"

namespace norvex {

namespace {

// Relies on the comparison operators being adjacent in the enum, with eoEQ first and eoLE last.
bool IsComparison(TNORVEXExprOperator op) { return op >= eoEQ && op <= eoLE; }

// Takes ownership of the child and frees the one it replaces, so a child that is to survive must
// be detached beforehand.
void SetLeft(TNORVEXExprToken* node, TNORVEXExprTree child) {
  FreeExpressionTokens(node->FLeftExpToken);
  node->FLeftExpToken = child.release();
  if (node->FLeftExpToken != nullptr) node->FLeftExpToken->FUpperExpToken = node;
}

void SetRight(TNORVEXExprToken* node, TNORVEXExprTree child) {
  FreeExpressionTokens(node->FRightExpToken);
  node->FRightExpToken = child.release();
  if (node->FRightExpToken != nullptr) node->FRightExpToken->FUpperExpToken = node;
}

// A null child is passed on too instead of being skipped, because BuildLike finds the pattern and
// the escape by position.
void AppendArgument(TNORVEXExprToken* node, TNORVEXExprTree child) {
  if (child) child->FUpperExpToken = node;
  node->SetArgumentExpToken(node->ArgumentCount(), child.release());
}

void FreeArguments(TNORVEXExprToken* node) {
  for (int32_t i = 0; i < node->ArgumentCount(); ++i) {
    TNORVEXExprToken* argument = node->GetArgumentExpToken(i);
    FreeExpressionTokens(argument);
  }
  node->SetArgumentCount(0);
}

TNORVEXExprTree TrueConstant() {
  TNORVEXExprTree constant(new TNORVEXExprToken());
  constant->FTokenType = etCONST;
  constant->FTokenLiteral = "TRUE";
  constant->FDataType = NORVEX_BOOLEAN;
  constant->SetDataSize(2);
  PutNative<uint16_t>(constant->Value(), 1);
  return constant;
}

// Turns the node into a two-operand comparison of two TRUE constants: always true with =, always false with
// <>.
void MakeConstantCondition(TNORVEXExprToken* node, bool result) {
  // The node may have been a list or LIKE with arguments already attached, or a comparison with
  // operands. Both kinds are freed, so pointers to the old children are invalid after this call.
  // The prefix length and case flag are reset because they belonged to the replaced text
  // comparison.
  FreeArguments(node);
  node->FTokenType = etBINARY;
  node->FTokenOperator = result ? eoEQ : eoNE;
  node->FPartialLength = 0;
  node->FCaseInsensitive = false;
  SetLeft(node, TrueConstant());
  SetRight(node, TrueConstant());
}

// The text of a string constant up to its length: cut there, data size length + 1.
void CutText(TNORVEXExprToken* constant, const std::string& text) {
  // The size is set before the copy so that the buffer has room for the terminator: "Sm" gives 3.
  constant->SetDataSize(static_cast<int32_t>(text.size()) + 1);
  std::memcpy(constant->Value(), text.c_str(), text.size() + 1);
}

// The operators must match as well, so UPPER on one side and LOWER on the other do not form a
// pair. Callers pass source nodes, since Reduce replaces the function on the value side with a
// plain constant.
bool CaseInsensitivePair(const TNORVEXExprToken* column, const TNORVEXExprToken* value) {
  return IsCaseInsensitiveField(column) && IsCaseInsensitiveToken(value) &&
         value->FTokenOperator == column->FTokenOperator;
}

// Holds what evaluation needs during one build and does not own the client. The build methods
// return new trees that belong to the caller, so an exception on the way releases whatever was
// built so far.
class TFilterBuilder {
 public:
  TFilterBuilder(TNORVEXBaseObject* client, pNORVEXEvaluateFieldCallback callback, uint32_t localeId,
                 TNORVEXFilterOptions options)
      : FClient(client), FCallback(callback), FLocaleId(localeId), FOptions(options) {}

  TNORVEXExprTree Build(TNORVEXExprToken* node) {
    if (node == nullptr) return nullptr;
    switch (node->FTokenType) {
      case etUNARY: {
        // A column-free operand acts as its own type token, so its value keeps its type: -5
        // becomes the constant -5.
        if (!ContainsFields(node->FLeftExpToken)) return Reduce(node, node);
        TNORVEXExprTree copy = CopyFilterNode(node);
        SetLeft(copy.get(), Build(node->FLeftExpToken));
        return copy;
      }
      case etBINARY:
        return IsComparison(node->FTokenOperator) ? BuildComparison(node) : BuildTwoOperands(node);
      case etEXTBINARY: return BuildList(node);
      case etFIELD:
      case etCONST: return CopyFilterNode(node);
      case etFUNC: {
        TNORVEXExprTree copy = CopyFilterNode(node);
        for (int32_t i = 0; i < node->ArgumentCount(); ++i) {
          TNORVEXExprToken* argument = node->GetArgumentExpToken(i);
          // CASE's option and result lists carry no value of their own: they are copied, never folded.
          bool list = argument != nullptr && argument->FTokenType == etFUNC &&
                      (argument->FTokenOperator == eoCASEOPTION || argument->FTokenOperator == eoCASERESULT);
          AppendArgument(copy.get(), list || ContainsFields(argument) ? Build(argument) : Reduce(argument, argument));
        }
        return copy;
      }
      default: return nullptr;
    }
  }

 private:
  // The token evaluated once into a constant of the type token's type.
  TNORVEXExprTree Reduce(const TNORVEXExprToken* typeToken, TNORVEXExprToken* token,
                         TNORVEXClampSide* side = nullptr) {
    if (token == nullptr) return nullptr;
    // Callers have checked that the token contains no column, so no record buffer is needed.
    return EvaluateConstant(typeToken, token, nullptr, FClient, FCallback, FLocaleId, side);
  }

  // Operands here keep their own types, unlike the right side of a comparison: i + 2 * 3 becomes i
  // + 6.
  TNORVEXExprTree BuildSide(TNORVEXExprToken* side) {
    return ContainsFields(side) ? Build(side) : Reduce(side, side);
  }

  TNORVEXExprTree BuildTwoOperands(TNORVEXExprToken* node) {
    TNORVEXExprTree copy = CopyFilterNode(node);
    SetLeft(copy.get(), BuildSide(node->FLeftExpToken));
    SetRight(copy.get(), BuildSide(node->FRightExpToken));
    return copy;
  }

  // The right side, if it has no column, is converted to the left side's type. Clamped values are
  // settled first; after that only = and <> against a text constant can change further. Name =
  // 'Sm*' becomes an etCOMPARE node with the text "Sm" and a partial length of 2.
  TNORVEXExprTree BuildComparison(TNORVEXExprToken* node) {
    TNORVEXExprTree copy = CopyFilterNode(node);
    if (CaseInsensitivePair(node->FLeftExpToken, node->FRightExpToken)) copy->FCaseInsensitive = true;
    SetLeft(copy.get(), Build(node->FLeftExpToken));
    TNORVEXClampSide side = TNORVEXClampSide::None;
    SetRight(copy.get(), ContainsFields(node->FRightExpToken) ? Build(node->FRightExpToken)
                                                              : Reduce(node->FLeftExpToken, node->FRightExpToken, &side));
    if (side != TNORVEXClampSide::None) {
      KeepClampedMeaning(copy.get(), side);
      return copy;
    }
    TNORVEXExprToken* right = copy->FRightExpToken;
    if (right == nullptr || right->FTokenType != etCONST || right->FDataType != NORVEX_STRING ||
        (copy->FTokenOperator != eoEQ && copy->FTokenOperator != eoNE)) {
      return copy;
    }
    std::string text = BoundedText(right);
    // The escape is 0, so a "*" in an equality text cannot be escaped.
    bool wild = EndsWithWildCard(text, '*', 0);
    if (FOptions.CaseInsensitive || wild) {
      copy->FTokenType = etCOMPARE;
      copy->FCaseInsensitive = FOptions.CaseInsensitive;
    }
    if (!wild || FOptions.NoPartialMatch) {
      copy->FPartialLength = 0;
      return copy;
    }
    // The wildcards are known to be one run at the end, so the last other character marks the
    // prefix: "Sm**" gives index 1 and length 2, while "**" gives length 0.
    size_t length = text.find_last_not_of('*');
    length = length == std::string::npos ? 0 : length + 1;
    if (length == 0) {
      // A text of nothing but "*" matches whatever the column holds, so the column drops out of
      // the condition.
      MakeConstantCondition(copy.get(), copy->FTokenOperator == eoEQ);
      return copy;
    }
    copy->FPartialLength = static_cast<int32_t>(length);
    CutText(right, text.substr(0, length));
    return copy;
  }

  // A comparison against a constant clamped into the column's type, given its exact meaning.
  static void KeepClampedMeaning(TNORVEXExprToken* copy, TNORVEXClampSide side) {
    // The constant now equals the type's limit, so the operator has to make up for the lost
    // distance. For a 16-bit column, x < 40000 becomes x <= 32767, which still admits 32767, and x
    // > 40000 becomes x > 32767, which admits nothing. Below the range, x >= -40000 becomes x >=
    // -32768 and x < -40000 becomes x < -32768.
    bool above = side == TNORVEXClampSide::AboveMaximum;
    switch (copy->FTokenOperator) {
      case eoEQ: MakeConstantCondition(copy, false); return;
      case eoNE: MakeConstantCondition(copy, true); return;
      case eoLT:
      case eoLE: copy->FTokenOperator = above ? eoLE : eoLT; return;
      case eoGT:
      case eoGE: copy->FTokenOperator = above ? eoGT : eoGE; return;
      default: return;
    }
  }

  TNORVEXExprTree BuildList(TNORVEXExprToken* node) {
    TNORVEXExprTree copy = CopyFilterNode(node);
    TNORVEXExprToken* value = node->GetArgumentExpToken(0);
    switch (node->FTokenOperator) {
      case eoLIKE:
      case eoNOTLIKE: return BuildLike(node, std::move(copy));
      case eoIN:
      case eoNOTIN:
      case eoBETWEEN:
      case eoNOTBETWEEN: {
        // The node has a single case flag for the whole list, so one element that does not pair
        // with the value turns it off.
        bool caseInsensitive = IsCaseInsensitiveField(value);
        for (int32_t i = 1; i < node->ArgumentCount() && caseInsensitive; ++i) {
          caseInsensitive = CaseInsensitivePair(value, node->GetArgumentExpToken(i));
        }
        copy->FCaseInsensitive = caseInsensitive;
        AppendArgument(copy.get(), Build(value));
        bool in = node->FTokenOperator == eoIN || node->FTokenOperator == eoNOTIN;
        bool anyKept = false;
        bool never = false;  // BETWEEN with a bound beyond the whole range
        for (int32_t i = 1; i < node->ArgumentCount(); ++i) {
          TNORVEXExprToken* element = node->GetArgumentExpToken(i);
          if (ContainsFields(element)) {
            AppendArgument(copy.get(), Build(element));
            anyKept = true;
            continue;
          }
          TNORVEXClampSide side = TNORVEXClampSide::None;
          TNORVEXExprTree constant = Reduce(value, element, &side);
          if (in && side != TNORVEXClampSide::None) continue;  // no row holds that value
          // Only these two clamps empty the range. A low bound under the minimum or a high bound
          // over the maximum just becomes the limit: BETWEEN -40000 AND 5 on a 16-bit column works
          // as -32768 to 5.
          if (!in && ((i == 1 && side == TNORVEXClampSide::AboveMaximum) ||
                      (i == 2 && side == TNORVEXClampSide::BelowMinimum))) {
            never = true;
          }
          AppendArgument(copy.get(), std::move(constant));
          anyKept = true;
        }
        bool negated = node->FTokenOperator == eoNOTIN || node->FTokenOperator == eoNOTBETWEEN;
        // The count test leaves a list that had no elements to begin with unchanged. For a 16-bit
        // column, IN (40000) loses its one element and becomes always false, NOT IN (40000) always
        // true.
        if ((in && !anyKept && node->ArgumentCount() > 1) || never) MakeConstantCondition(copy.get(), negated);
        return copy;
      }
      case eoSUBIN:
      case eoNOTSUBIN:
        AppendArgument(copy.get(), Build(value));
        // Build copies an etFIELD token without evaluating it, so a sub-select held in one is not
        // asked during the build.
        AppendArgument(copy.get(), Build(node->GetArgumentExpToken(1)));
        return copy;
      default:
        for (int32_t i = 0; i < node->ArgumentCount(); ++i) AppendArgument(copy.get(), Build(node->GetArgumentExpToken(i)));
        return copy;
    }
  }

  // Tries to replace LIKE with a prefix compare: s LIKE 'ab%' becomes = with the text "ab" and a
  // partial length of 2, NOT LIKE the same with <>. The early returns hand back a complete LIKE
  // node, so any pattern that does not qualify keeps working as written.
  TNORVEXExprTree BuildLike(TNORVEXExprToken* node, TNORVEXExprTree copy) {
    TNORVEXExprToken* value = node->GetArgumentExpToken(0);
    TNORVEXExprToken* pattern = node->GetArgumentExpToken(1);
    if (CaseInsensitivePair(value, pattern)) copy->FCaseInsensitive = true;
    AppendArgument(copy.get(), Build(value));
    AppendArgument(copy.get(), ContainsFields(pattern) ? Build(pattern) : Reduce(value, pattern));
    char escape = 0;
    if (node->ArgumentCount() > 2) {
      AppendArgument(copy.get(), Build(node->GetArgumentExpToken(2)));
      if (copy->GetArgumentExpToken(2) != nullptr) escape = static_cast<char>(copy->GetArgumentExpToken(2)->Value()[0]);
    }
    TNORVEXExprToken* built = copy->GetArgumentExpToken(1);
    if (built == nullptr || built->FTokenType != etCONST || built->FDataType != NORVEX_STRING) return copy;
    std::string text = BoundedText(built);
    // An underscore anywhere, even an escaped one, keeps the LIKE.
    if (!EndsWithWildCard(text, '%', escape) || text.find('_') != std::string::npos) return copy;
    // The trailing run: unescaped "%" dropped, escaped ones before them kept as literal "%".
    auto i = static_cast<int64_t>(text.size()) - 1;
    auto escaped = [&](int64_t at) { return escape != 0 && at > 0 && text[at - 1] == escape; };
    while (i >= 0 && text[i] == '%' && !escaped(i)) --i;
    std::string literalTail;
    while (i >= 0 && text[i] == '%' && escaped(i)) {
      literalTail += '%';
      i -= 2;
    }
    std::string kept = text.substr(0, static_cast<size_t>(i + 1));
    // An escape left in the kept text would be compared as itself: such a pattern stays a LIKE.
    if (escape != 0 && kept.find(escape) != std::string::npos) return copy;
    std::string prefix = kept + literalTail;
    bool like = node->FTokenOperator == eoLIKE;
    if (prefix.empty()) {
      MakeConstantCondition(copy.get(), like);
      return copy;
    }
    TNORVEXExprToken* left = copy->GetArgumentExpToken(0);
    // Both operands move from the argument list to the left and right links. Their slots must be
    // emptied before FreeArguments, which would otherwise free them; what remains for it is the
    // escape argument. The upper links stay valid because the parent is the same node.
    copy->SetArgumentExpToken(0, nullptr);
    copy->SetArgumentExpToken(1, nullptr);
    FreeArguments(copy.get());
    copy->FTokenType = etCOMPARE;
    copy->FTokenOperator = like ? eoEQ : eoNE;
    copy->FLeftExpToken = left;
    copy->FRightExpToken = built;
    copy->FPartialLength = static_cast<int32_t>(prefix.size());
    CutText(built, prefix);
    return copy;
  }

  TNORVEXBaseObject* FClient;
  pNORVEXEvaluateFieldCallback FCallback;
  uint32_t FLocaleId;
  TNORVEXFilterOptions FOptions;
};

}  // namespace

TNORVEXExprTree CopyFilterNode(const TNORVEXExprToken* source) {
  TNORVEXExprTree copy(new TNORVEXExprToken());
  copy->Copy(*source);
  // The links are cleared without freeing anything, so the source keeps its children and freeing
  // the copy cannot reach them.
  copy->FLeftExpToken = nullptr;
  copy->FRightExpToken = nullptr;
  copy->FUpperExpToken = nullptr;
  copy->SetArgumentCount(0);
  return copy;
}

TNORVEXExprTree EvaluateConstant(const TNORVEXExprToken* typeToken, TNORVEXExprToken* token, void* recordBuffer,
                                 TNORVEXBaseObject* client, pNORVEXEvaluateFieldCallback fieldCallback,
                                 uint32_t localeId, TNORVEXClampSide* clampSide) {
  // Reset first, so the caller reads None after an early return as well.
  if (clampSide != nullptr) *clampSide = TNORVEXClampSide::None;
  TNORVEXExprTree constant(new TNORVEXExprToken());
  constant->FTokenType = etCONST;
  EvaluateExpressionToken(token, recordBuffer, client, localeId, fieldCallback);
  constant->CopyValue(*token);
  if (constant->FDataType == NORVEX_STRING || constant->FDataType == typeToken->FDataType) return constant;
  bool clamped = false;
  if (!constant->FIsNull) {
    // The buffer has at least NORVEX_EXPR_VALUE_BLOCK bytes even for a smaller type, and starts
    // zeroed.
    std::vector<uint8_t> converted(static_cast<size_t>(std::max(typeToken->DataSize(), NORVEX_EXPR_VALUE_BLOCK)), 0);
    ConvertConstant(constant->FDataType, constant->Value(), typeToken->FDataType, typeToken->FDataDecimals,
                    converted.data(), clamped);
    // The side is read from the sign of the original value, 40000 being above and -40000 below.
    // This has to happen before the converted bytes and the new type overwrite the constant.
    if (clamped && clampSide != nullptr) {
      *clampSide = ConvertToExtended(constant->FDataType, constant->Value()) > 0 ? TNORVEXClampSide::AboveMaximum
                                                                              : TNORVEXClampSide::BelowMinimum;
    }
    constant->SetDataSize(typeToken->DataSize());
    std::memcpy(constant->Value(), converted.data(), static_cast<size_t>(std::max(typeToken->DataSize(), 0)));
  } else {
    // A NULL has nothing to convert but still takes on the target's size and type.
    constant->SetDataSize(typeToken->DataSize());
  }
  constant->FDataType = typeToken->FDataType;
  constant->FSubType = typeToken->FSubType;
  constant->FDataDecimals = typeToken->FDataDecimals;
  constant->FInvalidValue = clamped;
  return constant;
}

TNORVEXExprTree BuildNextFilterExpression(TNORVEXExprToken* tree, TNORVEXBaseObject* client,
                                          pNORVEXEvaluateFieldCallback fieldCallback, uint32_t localeId,
                                          TNORVEXFilterOptions options) {
  return TFilterBuilder(client, fieldCallback, localeId, options).Build(tree);
}

bool EndsWithWildCard(const std::string& text, char wildcard, char escape) {
  size_t first = text.find(wildcard);
  // The empty text must leave here, since size() - 1 would wrap around.
  if (text.empty() || first == std::string::npos) return false;
  size_t last = text.size() - 1;
  // A wildcard in front passes only if the text holds nothing else: "**" does, "*a*" does not.
  if (first == 0 && escape != wildcard) return text.find_first_not_of(wildcard) == std::string::npos;
  auto escaped = [&](size_t at) { return escape != 0 && at > 0 && text[at - 1] == escape; };
  // Steps from wildcard to wildcard. In "ab**" the one at 2 is followed by another and skipped,
  // and the one at 3 is last, so the answer is true. In "a*b*" the one at 1 is followed by b,
  // which ends the search with false.
  for (size_t at = first; at != std::string::npos; at = text.find(wildcard, at + 1)) {
    if (at == last) return !escaped(at);
    if (text[at + 1] == wildcard || escaped(at)) continue;
    return false;
  }
  // Reached when the last wildcard is escaped and other text follows it, as in 'a\%b'.
  return false;
}

}  // namespace norvex
