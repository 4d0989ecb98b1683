// The filter optimiser: grades a built filter tree node by node (which terms an index answers, how many records
// they select and what reading them costs), reorders AND chains so that the cheapest term comes first, and
// counts the keys of index ranges from the pages' lower-key counts. No record is read here.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/filter_key_buffers.h"
#include "engine/cursor/filter_leaves.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_types.h"
#include "engine/storage/index_page.h"

namespace norvex {

namespace {

// This test and the next rest on the order of the enumerators: the comparisons must stay
// contiguous from eoEQ to eoLE, with the ordering ones together from eoGT on.
bool IsComparison(TNORVEXExprOperator op) { return op >= eoEQ && op <= eoLE; }

bool IsOrdering(TNORVEXExprOperator op) { return op >= eoGT && op <= eoLE; }

// Counts are added and subtracted in 64 bits and stored in 32: a negative one becomes 0, one too
// large becomes the largest int32_t.
int32_t ClampCount(int64_t count) {
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, std::numeric_limits<int32_t>::max()));
}

// A field token of this table's record (the UPPER/LOWER forms unwrapped by the caller).
bool IsTableField(const TNORVEXCursor& cursor, const TNORVEXExprToken* token) {
  return token != nullptr && token->FTokenType == etFIELD && token->FFieldNumber >= 1 &&
         token->FFieldNumber <= cursor.GetPhysicalFieldCount();
}

// A constant that can become a key of the field: null, or of the field's type, a text of 1 to the field's
// characters. Cut to the field, "=" would match the stored prefix and "<" would step below it.
bool ConstantFits(const TNORVEXFieldDefinition& field, const TNORVEXExprToken* constant) {
  if (constant == nullptr || constant->FTokenType != etCONST) return false;
  // Accepted before the types are compared, so a null constant fits whatever type it carries.
  if (constant->FIsNull) return true;
  if (constant->FDataType != field.DataType) return false;
  if (field.DataType != NORVEX_STRING) return true;
  // An empty text is never a stored value (it is stored blank), yet the evaluator does not take it for null.
  const size_t length = strnlen(constant->ValueText(), static_cast<size_t>(constant->ValueBufferSize()));
  // The last byte of the field's data is left for the terminator: a DataSize of 21 takes texts of
  // 1 to 20 characters.
  return length >= 1 && field.DataSize >= 1 && length <= static_cast<size_t>(field.DataSize - 1);
}

// The field operand of a leaf: the field itself, or, for the case-insensitive forms, the field inside
// UPPER/LOWER. lower reports LOWER.
TNORVEXExprToken* LeafField(const TNORVEXCursor& cursor, TNORVEXExprToken* operand, bool caseForm, bool& lower) {
  lower = false;
  if (caseForm) {
    if (!IsCaseInsensitiveField(operand)) return nullptr;
    lower = operand->FTokenOperator == eoLOWER;
    operand = operand->GetArgumentExpToken(0);
  }
  return IsTableField(cursor, operand) ? operand : nullptr;
}

}  // namespace

// The switch collects the field, the case flag and the constants of the node, and the checks after
// it judge them together. Exits inside the switch before Kind is set return lkNone; a text search
// returns at once, as it has no constant to check.
TNORVEXIndexedLeaf MatchIndexedLeaf(const TNORVEXCursor& cursor, TNORVEXExprToken* token) {
  TNORVEXIndexedLeaf leaf;
  if (token == nullptr) return leaf;
  bool lower = false;
  bool ordering = false;
  std::vector<const TNORVEXExprToken*> constants;
  switch (token->FTokenType) {
    case etBINARY:
      if (!IsComparison(token->FTokenOperator)) return leaf;
      if (IsTextSearchFunc(token->FLeftExpToken)) {
        // The right side is not consulted: the words of the search are the function's first argument.
        TNORVEXExprToken* field = token->FLeftExpToken->GetArgumentExpToken(1);
        if (!IsTableField(cursor, field)) return leaf;
        leaf.Kind = TNORVEXIndexedLeaf::lkTextSearch;
        leaf.Field = field;
        return leaf;
      }
      // Only the left operand is tried as the field: in "5 < ID" it is a constant, so the node
      // gets no leaf form.
      leaf.Field = LeafField(cursor, token->FLeftExpToken, token->FCaseInsensitive, lower);
      leaf.CaseInsensitive = token->FCaseInsensitive;
      leaf.Kind = TNORVEXIndexedLeaf::lkCompare;
      ordering = IsOrdering(token->FTokenOperator);
      constants.push_back(token->FRightExpToken);
      break;
    case etCOMPARE: {
      // Unlike a binary node, a compare node may carry the case flag over a bare field, as the
      // trees built by FilterLocate do; the field is unwrapped only when it really is in the
      // UPPER/LOWER form.
      const bool caseForm = token->FCaseInsensitive && IsCaseInsensitiveField(token->FLeftExpToken);
      leaf.Field = LeafField(cursor, token->FLeftExpToken, caseForm, lower);
      leaf.CaseInsensitive = token->FCaseInsensitive;
      leaf.PartialLength = token->FPartialLength;
      leaf.Kind = TNORVEXIndexedLeaf::lkCompare;
      ordering = IsOrdering(token->FTokenOperator);
      constants.push_back(token->FRightExpToken);
      break;
    }
    case etEXTBINARY: {
      const TNORVEXExprOperator op = token->FTokenOperator;
      if (op == eoIN || op == eoNOTIN) {
        // Argument 0 is the field, so a list needs at least one constant after it.
        if (token->ArgumentCount() < 2) return leaf;
        leaf.Kind = TNORVEXIndexedLeaf::lkList;
      } else if (op == eoBETWEEN || op == eoNOTBETWEEN) {
        if (token->ArgumentCount() != 3) return leaf;
        leaf.Kind = TNORVEXIndexedLeaf::lkRange;
        // Both ends of a range are ordering comparisons, so the limits on LOWER and on unordered
        // types below apply to it too.
        ordering = true;
      } else {
        return leaf;
      }
      leaf.Field = LeafField(cursor, token->GetArgumentExpToken(0), token->FCaseInsensitive, lower);
      leaf.CaseInsensitive = token->FCaseInsensitive;
      for (int32_t i = 1; i < token->ArgumentCount(); ++i) constants.push_back(token->GetArgumentExpToken(i));
      break;
    }
    default:
      return leaf;
  }
  // Kind is already set by now, so a refusal has to return a fresh leaf and not the one filled in
  // above.
  if (leaf.Field == nullptr || (lower && ordering)) return TNORVEXIndexedLeaf{};
  const TNORVEXFieldDefinition& field = cursor.GetPhysicalFieldDefinitionByPos(leaf.Field->FFieldNumber);
  // Under a locale a prefix is compared by the collation over the first n bytes: "AzB" sorts inside the range of
  // 'àz*' (primary weights decide first) yet differs from it at the case level, and ligatures expand across
  // the cut. Such prefixes are no key range.
  if (leaf.PartialLength != 0 && field.DataType == NORVEX_STRING && cursor.KeyLocaleID() != 0)
    return TNORVEXIndexedLeaf{};
  // The evaluator does not order booleans and byte strings, so no key range can stand for such an ordering.
  if (ordering && (field.DataType == NORVEX_BOOLEAN || field.DataType == NORVEX_BYTES ||
                   field.DataType == NORVEX_VARBYTES))
    return TNORVEXIndexedLeaf{};
  // One unfit constant refuses the whole node: a list is answered by the index entirely or not at
  // all.
  for (const TNORVEXExprToken* constant : constants)
    if (!ConstantFits(field, constant)) return TNORVEXIndexedLeaf{};
  return leaf;
}

// ---- Levels ----

TNORVEXOptimizeLevel TNORVEXCursor::EvaluateAndOptimizeLevels(TNORVEXOptimizeLevel leftLevel,
                                                              TNORVEXOptimizeLevel rightLevel) {
  // One indexed side is enough for an AND to be partial: it narrows the records, and the other
  // side is then tested on those alone.
  if (leftLevel == olFull && rightLevel == olFull) return olFull;
  if (leftLevel == olNone && rightLevel == olNone) return olNone;
  return olPartial;
}

TNORVEXOptimizeLevel TNORVEXCursor::EvaluateOrOptimizeLevels(TNORVEXOptimizeLevel leftLevel,
                                                             TNORVEXOptimizeLevel rightLevel) {
  // An OR needs both sides indexed. With full and none the result is none, because records passing
  // the unindexed side may lie anywhere in the table.
  if (leftLevel == olFull && rightLevel == olFull) return olFull;
  if (leftLevel != olNone && rightLevel != olNone) return olPartial;
  return olNone;
}

TNORVEXOptimizeLevel TNORVEXCursor::GetFilterOptimizeLevel() const {
  // Several filters combine like the terms of an AND: full, full and none together give partial.
  if (FFilters.empty()) return olNone;
  TNORVEXOptimizeLevel level = FFilters.front()->FOptimizeLevel;
  for (size_t i = 1; i < FFilters.size(); ++i) level = EvaluateAndOptimizeLevels(level, FFilters[i]->FOptimizeLevel);
  return level;
}

TNORVEXOptimizeLevel TNORVEXCursor::GetExpressionOptimizeLevel(TNORVEXExprToken* nextToken, bool calculateCosts) {
  if (nextToken == nullptr) return olNone;
  // Grading makes one index after another current to count its keys; the keeper restores the
  // caller's position, also when an exception leaves the scope.
  TNORVEXIndexPosKeeper keeper(*this);
  return GradeExpression(nextToken, calculateCosts);
}

// Grades the children first, then the node, and leaves level, count and cost in the tokens for
// CompareCosts to read. It changes the current index on the way, so it is entered through
// GetExpressionOptimizeLevel, which restores it.
TNORVEXOptimizeLevel TNORVEXCursor::GradeExpression(TNORVEXExprToken* token, bool calculateCosts) {
  const int64_t recordsUsed = GetPhysicalRecordsUsed();
  const int64_t recordSize = GetPhysicalRecordSize();
  // Walking count keys of the current index.
  const auto keyWalkCost = [this](int64_t count) {
    // FKeySize belongs to the current index, so the term's index must be selected before this is
    // called. For 100 keys of 10 bytes the cost is 1000 + 400 = 1400, or 1300 with key
    // compression.
    const int64_t keyBytes = count * FKeySize;
    const double share = FKeyCompressionType != 0 ? 0.3 : 0.4;
    return keyBytes + static_cast<int64_t>(static_cast<double>(keyBytes) * share);
  };
  // Without an index the price is a full scan.
  if (calculateCosts) {
    // These values stand for every term that finds no index below; the branches that find one
    // overwrite them.
    token->FOptimizeCount = ClampCount(recordsUsed);
    token->FOptimizeCost = recordsUsed * recordSize;
  }
  if (!ContainsFields(token)) {
    token->FOptimizeLevel = olFull;
    return olFull;
  }
  TNORVEXOptimizeLevel level = olNone;
  if (token->FTokenType == etUNARY) {
    TNORVEXExprToken* operand = token->FLeftExpToken;
    // A NOT is at best partial, even over a fully indexed operand. Its price is the operand's own
    // plus reading the operand's records: 10 records of 100 bytes add 1000.
    if (token->FTokenOperator == eoNOT && operand != nullptr && GradeExpression(operand, calculateCosts) != olNone) {
      level = olPartial;
      if (calculateCosts) {
        token->FOptimizeCount = operand->FOptimizeCount;
        token->FOptimizeCost = operand->FOptimizeCost + operand->FOptimizeCount * recordSize;
      }
    }
  } else if (token->FTokenType == etBINARY && (token->FTokenOperator == eoAND || token->FTokenOperator == eoOR) &&
             token->FLeftExpToken != nullptr && token->FRightExpToken != nullptr) {
    TNORVEXExprToken* left = token->FLeftExpToken;
    TNORVEXExprToken* right = token->FRightExpToken;
    GradeExpression(left, calculateCosts);
    GradeExpression(right, calculateCosts);
    if (token->FTokenOperator == eoOR) {
      level = EvaluateOrOptimizeLevels(left->FOptimizeLevel, right->FOptimizeLevel);
      if (calculateCosts && level != olNone) {
        // Both sides are walked, so counts and costs add up. A record passing both sides is
        // counted twice, which makes the count an upper estimate. At level none the full-scan
        // price set above stays.
        token->FOptimizeCount = ClampCount(static_cast<int64_t>(left->FOptimizeCount) + right->FOptimizeCount);
        token->FOptimizeCost = left->FOptimizeCost + right->FOptimizeCost;
      }
    } else if (!calculateCosts) {
      level = EvaluateAndOptimizeLevels(left->FOptimizeLevel, right->FOptimizeLevel);
    } else if (TFilterRangePlan bounds; left->FOptimizeLevel == olFull && right->FOptimizeLevel == olFull &&
                                        PlanIndexedBounds(*this, token, bounds)) {
      // Two bounds of one field: the keys between them are walked once, and neither side is read record by
      // record.
      const int64_t count = FNoKeyStatistics ? 0 : CountPlannedRecords(bounds);
      // The plan served only for the count. Its keys go back after CountPlannedRecords, which
      // still reads them.
      GiveBackPlanKeys(bounds);
      token->FOptimizeCount = ClampCount(count);
      // PlanIndexedBounds left the field's index current, so the cost uses that index's key size.
      token->FOptimizeCost = keyWalkCost(count);
      level = olFull;
    } else {
      // The dearer side is read record by record over the cheaper side's result when that costs less.
      auto demote = [recordSize](TNORVEXExprToken* dear, const TNORVEXExprToken* cheap) {
        // With 10 records of 200 bytes on the cheap side, reading them costs 2000. A dear side
        // priced at 5000 is then marked olNone at count 10 and cost 2000, while one priced at 2000
        // or less keeps its index.
        if (static_cast<int64_t>(cheap->FOptimizeCount) * recordSize >= dear->FOptimizeCost) return;
        dear->FOptimizeLevel = olNone;
        dear->FOptimizeCount = cheap->FOptimizeCount;
        dear->FOptimizeCost = static_cast<int64_t>(cheap->FOptimizeCount) * recordSize;
      };
      if (right->FOptimizeCost > left->FOptimizeCost) {
        demote(right, left);
        token->FOptimizeCost = left->FOptimizeCost + right->FOptimizeCost;
      } else if (right->FOptimizeCost < left->FOptimizeCost) {
        demote(left, right);
        token->FOptimizeCost = left->FOptimizeCost + right->FOptimizeCost;
      } else {
        token->FOptimizeCost = left->FOptimizeCost;
      }
      // An AND passes no more records than its narrower side. The level is worked out after the
      // demotion, so a full pair with one side demoted becomes partial.
      token->FOptimizeCount = std::min(left->FOptimizeCount, right->FOptimizeCount);
      level = EvaluateAndOptimizeLevels(left->FOptimizeLevel, right->FOptimizeLevel);
    }
  } else {
    const TNORVEXIndexedLeaf leaf = MatchIndexedLeaf(*this, token);
    if (leaf.Kind == TNORVEXIndexedLeaf::lkTextSearch) {
      // The text index answers the term without key statistics: count and cost 0.
      if (TextSearchUsesIndex(token)) {
        level = olFull;
        if (calculateCosts) {
          InternalSetIndexPos(NORVEX_INDEX_POS_TEXT);
          token->FOptimizeCount = GetTextSearchOptimizationCount();
          token->FOptimizeCost = 0;
        }
      }
    } else if (leaf.Kind != TNORVEXIndexedLeaf::lkNone) {
      const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(leaf.Field->FFieldNumber);
      // Success also makes the chosen index current, which both GetOptimizationCount and
      // keyWalkCost depend on. Without a suitable index the term stays olNone at the full-scan
      // price.
      if (ChangeToIndexForFields(field.FieldNum, leaf.CaseInsensitive, false)) {
        // "Not equal" to a prefix is only partly answered by the index, so the price below also
        // includes reading the counted records.
        const bool partialNotEqual =
            token->FTokenType == etCOMPARE && token->FTokenOperator == eoNE && token->FPartialLength != 0;
        level = partialNotEqual ? olPartial : olFull;
        if (calculateCosts) {
          int64_t count = 0;
          // Without key statistics the count and thus the cost stay 0. Indexed terms then tie on
          // cost, and CompareCosts decides between them by level.
          if (!FNoKeyStatistics) {
            if (leaf.Kind == TNORVEXIndexedLeaf::lkCompare) {
              const int32_t partial = token->FTokenType == etCOMPARE ? token->FPartialLength : 0;
              count = GetOptimizationCount(token->FTokenOperator, leaf.Field, token->FRightExpToken, partial);
            } else if (leaf.Kind == TNORVEXIndexedLeaf::lkList) {
              // One count is added for each constant, so a constant listed twice in an IN is
              // counted twice.
              const TNORVEXExprOperator each = token->FTokenOperator == eoIN ? eoEQ : eoNE;
              for (int32_t i = 1; i < token->ArgumentCount(); ++i)
                count += GetOptimizationCount(each, leaf.Field, token->GetArgumentExpToken(i), 0);
            } else {
              // For BETWEEN each one-sided count is an upper limit, and the smaller one is taken.
              // With IDs 1 to 1000, BETWEEN 100 AND 300 gives min(901, 300) = 300, although 201
              // records match.
              count = std::min(GetOptimizationCount(eoGE, leaf.Field, token->GetArgumentExpToken(1), 0),
                               GetOptimizationCount(eoLE, leaf.Field, token->GetArgumentExpToken(2), 0));
            }
          }
          token->FOptimizeCount = ClampCount(count);
          token->FOptimizeCost = keyWalkCost(count);
          if (partialNotEqual) token->FOptimizeCost += count * recordSize;
        }
      }
    }
  }
  token->FOptimizeLevel = level;
  return level;
}

// ---- Reordering ----

TNORVEXExprToken* TNORVEXCursor::CompareCosts(TNORVEXExprToken* leftToken, TNORVEXExprToken* rightToken,
                                              bool useCosts) {
  // Returns the token that should come first. Ties go to the left one, so that equal terms are not
  // moved and RewriteExpression does not report a change for them.
  const TNORVEXOptimizeLevel left = leftToken->FOptimizeLevel;
  const TNORVEXOptimizeLevel right = rightToken->FOptimizeLevel;
  if (useCosts && leftToken->FOptimizeCost != rightToken->FOptimizeCost) {
    // The cheaper right side wins unless it is unindexed while the left is indexed: a left side
    // with an index at cost 500 stays ahead of an unindexed right side at 200.
    const bool cheaper = rightToken->FOptimizeCost < leftToken->FOptimizeCost && (right != olNone || left == olNone);
    return cheaper ? rightToken : leftToken;
  }
  // Reached when costs are equal or not used: full goes before partial, and partial before none.
  const bool better = (left == olNone && right != olNone) || (left == olPartial && right == olFull);
  return better ? rightToken : leftToken;
}

// Returns the best term of a chain of ANDs. On the way down it sets each token's parent link and
// its depth below the node being rewritten, which RewriteExpression compares afterwards. Any other
// node, an OR for instance, ends the descent and is treated as one term.
TNORVEXExprToken* TNORVEXCursor::GetSmallestCost(TNORVEXExprToken* upperToken, TNORVEXExprToken* nextToken,
                                                 bool useCosts) {
  nextToken->FUpperExpToken = upperToken;
  nextToken->FLevel = upperToken->FLevel + 1;
  if (nextToken->FTokenType != etBINARY || nextToken->FTokenOperator != eoAND ||
      nextToken->FLeftExpToken == nullptr || nextToken->FRightExpToken == nullptr)
    return nextToken;
  TNORVEXExprToken* left = GetSmallestCost(nextToken, nextToken->FLeftExpToken, useCosts);
  TNORVEXExprToken* right = GetSmallestCost(nextToken, nextToken->FRightExpToken, useCosts);
  return CompareCosts(left, right, useCosts);
}

// Brings the best term of an AND chain to the left of its top node, then does the same for both
// subtrees. It relies on the levels and costs of an earlier grading and returns whether the tree
// changed.
bool TNORVEXCursor::RewriteExpression(TNORVEXExprToken* nextToken, bool useCosts) {
  if (nextToken == nullptr || nextToken->FTokenType != etBINARY || nextToken->FTokenOperator != eoAND ||
      nextToken->FLeftExpToken == nullptr || nextToken->FRightExpToken == nullptr)
    return false;
  // Depth is counted from this node, so a direct child gets 1. The recursive calls below number
  // their own subtrees afresh.
  nextToken->FLevel = 0;
  TNORVEXExprToken* left = GetSmallestCost(nextToken, nextToken->FLeftExpToken, useCosts);
  TNORVEXExprToken* right = GetSmallestCost(nextToken, nextToken->FRightExpToken, useCosts);
  bool changed = false;
  if (CompareCosts(left, right, useCosts) == left) {
    // In (A AND B) AND C with A best, A is at depth 2 and C at 1. Switching them gives (C AND B)
    // AND A, and reversing the top node gives A AND (C AND B). At equal or smaller depth the left
    // term stays where it is.
    if (left->FLevel > right->FLevel) {
      SwitchTokens(left, right);
      ReverseBinaryTokens(nextToken);
      changed = true;
    }
  } else {
    changed = true;
    // In A AND (B AND C) with C best, switching alone gives C AND (B AND A). If the best term is
    // no deeper than the left one, reversing is enough: A AND B becomes B AND A.
    if (right->FLevel > left->FLevel)
      SwitchTokens(left, right);
    else
      ReverseBinaryTokens(nextToken);
  }
  // Both results are stored before they are combined; calling the second one inside the || would
  // skip the right subtree whenever the left had changed.
  const bool leftChanged = RewriteExpression(nextToken->FLeftExpToken, useCosts);
  const bool rightChanged = RewriteExpression(nextToken->FRightExpToken, useCosts);
  return changed || leftChanged || rightChanged;
}

// ---- Indexes and counts ----

bool TNORVEXCursor::ChangeToIndexForFields(int32_t fieldNum, bool isCaseInsensitive, bool anyIndex) {
  int32_t best = -1;
  uint16_t bestSize = 0;
  const int32_t count = GetIndexCount();
  // GetIndexCount() itself is included as a position, and the loop stops short of the text index,
  // whose keys cannot answer a comparison.
  for (int32_t pos = 0; pos <= count && pos < NORVEX_INDEX_POS_TEXT; ++pos) {
    const TNORVEXIndexDefinition& index = FTableManager->GetIndexDefinition(pos);
    // Only the leading key field counts, because keys are ordered by it first.
    if (index.KeyFieldCount == 0 || index.KeyFields[0] != fieldNum) continue;
    const TNORVEXFieldDefinition* first = FTableManager->GetFieldDefinitionByNumber(fieldNum);
    if (first == nullptr) continue;
    // The case flag matters for strings alone; other types accept either kind of index, and
    // anyIndex lifts the condition altogether.
    if (!anyIndex && index.KeyCaseInsensitive != isCaseInsensitive && first->DataType == NORVEX_STRING) continue;
    // The smallest key is the cheapest to walk. With key sizes 12, 8 and 8 the second index is
    // taken, as a tie keeps the earlier position.
    if (best < 0 || index.KeySize < bestSize) {
      best = pos;
      bestSize = index.KeySize;
    }
  }
  // On failure the current index is left as it was.
  if (best < 0) return false;
  InternalSetIndexPos(static_cast<uint8_t>(best));
  return true;
}

int32_t TNORVEXCursor::GetOptimizationCount(TNORVEXExprOperator op, const TNORVEXExprToken* fieldToken,
                                            const TNORVEXExprToken* constantToken, int32_t partialLength) {
  // The plan is made for the current index, so ChangeToIndexForFields must have succeeded for this
  // field first.
  TFilterRangePlan plan = PlanIndexedComparison(op, fieldToken, constantToken, partialLength);
  const int32_t count = CountPlannedRecords(plan);
  GiveBackPlanKeys(plan);
  return count;
}

int32_t TNORVEXCursor::CountPlannedRecords(const TFilterRangePlan& plan) {
  if (plan.Empty) return 0;
  // Mark ranges add, Exclude ranges subtract, and Invert takes the rest of the table. Of 1000
  // records, 50 marked and 5 excluded give 45, or 955 when inverted.
  int64_t count = 0;
  for (const TFilterKeyRange& range : plan.Mark) count += CountIndexedRecords(range.Begin.data(), range.End.data());
  for (const TFilterKeyRange& range : plan.Exclude)
    count -= CountIndexedRecords(range.Begin.data(), range.End.data());
  if (plan.Invert) count = GetPhysicalRecordsUsed() - count;
  return ClampCount(count);
}

// Returns the place in index order, counted from 1, of the first key not below the bound, or with
// begin false of the last key not above it. 0 means there is no such key or the descent must be
// repeated, so the caller has to look at restart before using the result.
int32_t TNORVEXCursor::KeyOrdinal(const uint8_t* bound, bool begin, bool& restart) {
  restart = false;
  TNORVEXPage* leaf = nullptr;
  int32_t position = 0;
  int32_t ordinal = 0;
  // At each page the scan picks the position to follow and updates the running ordinal; this is
  // how the place is found without walking the keys before it.
  const TDescent descent = DescendIndex(
      [&](const TNORVEXPage& page, int32_t& pos, int32_t& ord) {
        if (begin)
          BeginRangeScan(page, ord, bound, pos);
        else
          EndRangeScan(page, ord, bound, pos);
      },
      leaf, position, ordinal);
  if (descent == TDescent::dsNoRoot) return 0;
  if (descent == TDescent::dsRestart) {
    restart = true;
    return 0;
  }
  int32_t result = ordinal;
  try {
    if (begin && CompareKeys(leaf->GetKey(position), bound, FKeySize) < 0) {
      // Every key of the leaf is below the bound: the first key of the right neighbour starts the range.
      result = 0;
      // With 30 as the leaf's last key at ordinal 3 and 40 opening the next leaf, a lower bound of
      // 35 lands on 30 and moves on to 40, ordinal 4. Without a right neighbour the result stays
      // 0.
      if (GotoRightPage(leaf, restart) && CompareKeys(leaf->GetKey(1), bound, FKeySize) >= 0) result = ordinal + 1;
    } else if (!begin && CompareKeys(leaf->GetKey(position), bound, FKeySize) > 0) {
      result = 0;
      // The mirror case: an upper bound of 35 that lands on 40 at ordinal 4 steps back to 30,
      // ordinal 3.
      if (GotoLeftPage(leaf, restart) && CompareKeys(leaf->GetKey(leaf->GetNumberOfKeys()), bound, FKeySize) <= 0)
        result = ordinal - 1;
    }
  } catch (...) {
    // Whichever page is held at the time of the exception must be given back here, since nobody
    // else knows of it.
    if (leaf != nullptr) PutPage(leaf);
    throw;
  }
  if (leaf != nullptr) PutPage(leaf);
  // The step to a neighbour can ask for a restart too, and then the ordinal worked out so far is
  // dropped.
  return restart ? 0 : result;
}

int32_t TNORVEXCursor::CountIndexedRecords(const uint8_t* beginKey, const uint8_t* endKey) {
  // Bounds in the wrong order hold no key, so the index is not read at all.
  if (CompareKeys(beginKey, endKey, FKeySize) > 0) return 0;
  int32_t restarts = 0;
  for (;;) {
    // A restart during either lookup discards both ordinals, as a first and a last place from
    // different states of the index could not be subtracted.
    bool restart = false;
    const int32_t first = KeyOrdinal(beginKey, true, restart);
    if (!restart) {
      const int32_t last = KeyOrdinal(endKey, false, restart);
      // Both ends are included: ordinals 4 and 9 give 6 keys. A range falling between two keys has
      // first 4 and last 3, which gives 0.
      if (!restart) return first <= 0 || last <= 0 ? 0 : std::max(last - first + 1, 0);
    }
    PrepareRestart(restarts);
  }
}

// ---- TNORVEXFilter ----

void TNORVEXFilter::SetOptimizeLevel() {
  // A callback has no expression tree to grade, so an index can never answer it.
  if (FIsCallbackFilter) {
    FOptimizeLevel = olNone;
    return;
  }
  // The order matters: rewriting compares the levels and costs that this first grading leaves in
  // the tokens.
  TNORVEXOptimizeLevel level = FCursor->GetExpressionOptimizeLevel(FFilterTokens, FCosts);
  FRewritten = FCursor->RewriteExpression(FFilterTokens, FCosts);
  // Moving terms gives AND nodes new neighbours, and with them other demotions and bound pairs, so
  // a changed tree is graded again and the first level is replaced.
  if (FRewritten) level = FCursor->GetExpressionOptimizeLevel(FFilterTokens, FCosts);
  FOptimizeLevel = level;
}

}  // namespace norvex
