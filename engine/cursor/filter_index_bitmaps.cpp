// A graded filter tree into the bitmap of the physical record numbers that pass it: indexed terms become key
// ranges of the index chosen for their field and are marked from leaf keys; terms that no index answers are
// evaluated record by record, over the candidates of the terms before them where they sit under an AND.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/filter_key_buffers.h"
#include "engine/cursor/filter_leaves.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/expr/expr_values.h"

namespace norvex {

namespace {

bool FullWithFields(const TNORVEXExprToken* token) {
  return token->FOptimizeLevel == olFull && ContainsFields(token);
}

// Marks a term's records, through mark, into the bitmap: without candidates they replace the bitmap's and are
// built in it, emptied first, so that its nodes serve again (a join's inner filter is evaluated once per outer
// row); with candidates they are built apart and only those among the candidates stay.
template <typename TMark>
void MarkTermRecords(TNORVEXSparseBitmap& bitmap, bool candidates, const TMark& mark) {
  TNORVEXSparseBitmap separate;
  if (candidates)
    separate.SetBitCount(bitmap.BitCount());
  else
    bitmap.ClearBits();
  TNORVEXSparseBitmap& result = candidates ? separate : bitmap;
  mark(result);
  if (candidates) bitmap.AndBits(result);
}

// An AND of two bounds of one field, both answered by its index: the keys between them marked once. False when
// the AND is no such pair.
bool MarkBoundPair(TNORVEXCursor& cursor, TNORVEXSparseBitmap& bitmap, TNORVEXExprToken* token,
                   TNORVEXExprOperator upperOperator) {
  if (!FullWithFields(token->FLeftExpToken) || !FullWithFields(token->FRightExpToken)) return false;
  TNORVEXIndexPosKeeper keeper(cursor);
  TNORVEXCursor::TFilterRangePlan plan;
  if (!PlanIndexedBounds(cursor, token, plan)) return false;
  // As for a single term: a node graded olFull replaces the bitmap, a partly optimised one keeps candidates.
  MarkTermRecords(bitmap, upperOperator == eoAND && token->FOptimizeLevel != olFull,
                  [&](TNORVEXSparseBitmap& result) { cursor.MarkIndexedRecords(plan, result); });
  GiveBackPlanKeys(plan);
  return true;
}

}  // namespace

void TNORVEXFilter::EvaluateFilter(TNORVEXSparseBitmap& bitmap, TNORVEXExprToken* nextToken,
                                   TNORVEXExprOperator upperOperator) {
  if (bitmap.BitCount() == 0 || nextToken == nullptr) return;
  if (!ContainsFields(nextToken)) {
    EvaluateExpressionToken(nextToken, nullptr, static_cast<TNORVEXHandleObject*>(FCursor), FCursor->GetLocaleID(),
                            TNORVEXCursor::EvaluateFilterFieldData);
    if (GetNative<uint16_t>(nextToken->Value()) == 0) {
      bitmap.ClearBits();
    } else if (upperOperator != eoAND) {
      bitmap.SetBits();
      FCursor->NavigateNonDeletedRecords(bitmap);
    }
    return;
  }
  if (nextToken->FOptimizeLevel == olNone) {
    FCursor->NavigateNonIndexedRecords(bitmap, nextToken, upperOperator, nullptr, nullptr);
    return;
  }
  TNORVEXExprToken* left = nextToken->FLeftExpToken;
  TNORVEXExprToken* right = nextToken->FRightExpToken;
  switch (nextToken->FTokenType) {
    case etUNARY:
      if (nextToken->FTokenOperator != eoNOT || left == nullptr) return;
      if (FullWithFields(left)) bitmap.ClearBits();
      EvaluateFilter(bitmap, left, eoNOTDEFINED);
      bitmap.NotBits();
      FCursor->NavigateNonDeletedRecords(bitmap);
      return;
    case etBINARY:
      if (nextToken->FTokenOperator == eoAND || nextToken->FTokenOperator == eoOR) {
        if (left == nullptr || right == nullptr) return;
        if (nextToken->FTokenOperator == eoAND && MarkBoundPair(*FCursor, bitmap, nextToken, upperOperator)) return;
        TNORVEXSparseBitmap leftBits;
        TNORVEXSparseBitmap rightBits;
        leftBits.SetBitCount(bitmap.BitCount());
        rightBits.SetBitCount(bitmap.BitCount());
        if (upperOperator == eoAND && !FullWithFields(left)) leftBits.Assign(bitmap);
        EvaluateFilter(leftBits, left, upperOperator);
        if (nextToken->FTokenOperator == eoOR) {
          EvaluateFilter(rightBits, right, eoOR);
          leftBits.OrBits(rightBits);
        } else if (!ContainsFields(right)) {
          EvaluateFilter(leftBits, right, eoAND);
        } else {
          // The right side sees only what the left side let through.
          if (right->FOptimizeLevel != olFull) rightBits.Assign(leftBits);
          EvaluateFilter(rightBits, right, eoAND);
          leftBits.AndBits(rightBits);
        }
        bitmap.Assign(leftBits);
        return;
      }
      if (nextToken->FTokenOperator >= eoEQ && nextToken->FTokenOperator <= eoLE)
        EvaluateIndexedLeaf(bitmap, nextToken, upperOperator);
      return;
    case etCOMPARE:
    case etEXTBINARY:
      EvaluateIndexedLeaf(bitmap, nextToken, upperOperator);
      return;
    default:
      return;
  }
}

void TNORVEXFilter::EvaluateIndexedLeaf(TNORVEXSparseBitmap& bitmap, TNORVEXExprToken* nextToken,
                                        TNORVEXExprOperator upperOperator) {
  const TNORVEXIndexedLeaf leaf = MatchIndexedLeaf(*FCursor, nextToken);
  // A node graded olFull is handed an empty bitmap; only a partly optimised one holds candidates.
  const bool candidates = upperOperator == eoAND && nextToken->FOptimizeLevel != olFull;
  TNORVEXIndexPosKeeper keeper(*FCursor);
  if (leaf.Kind == TNORVEXIndexedLeaf::lkTextSearch && FCursor->TextSearchUsesIndex(nextToken)) {
    const TNORVEXExprToken* words = nextToken->FLeftExpToken->GetArgumentExpToken(0);
    const TNORVEXFieldDefinition& field = FCursor->GetPhysicalFieldDefinitionByPos(leaf.Field->FFieldNumber);
    TNORVEXSparseBitmap result;
    result.SetBitCount(bitmap.BitCount());
    BuildTextSearchBitmap(result, field.FieldNum, field.FieldName, words->ValueText(),
                          static_cast<int32_t>(strnlen(words->ValueText(), std::max(words->DataSize() - 1, 0))));
    if (candidates)
      bitmap.AndBits(result);
    else
      bitmap.Assign(result);
    return;
  }
  bool indexed = leaf.Kind == TNORVEXIndexedLeaf::lkCompare || leaf.Kind == TNORVEXIndexedLeaf::lkList ||
                 leaf.Kind == TNORVEXIndexedLeaf::lkRange;
  if (indexed) {
    const TNORVEXFieldDefinition& field = FCursor->GetPhysicalFieldDefinitionByPos(leaf.Field->FFieldNumber);
    indexed = FCursor->ChangeToIndexForFields(field.FieldNum, leaf.CaseInsensitive, false);
  }
  if (!indexed) {
    // Text-search terms, and terms whose index went since grading, are read record by record.
    FCursor->NavigateNonIndexedRecords(bitmap, nextToken, candidates ? eoAND : eoNOTDEFINED, nullptr, nullptr);
    return;
  }
  const TNORVEXExprOperator op = nextToken->FTokenOperator;
  // A partial "<>" marks, inverts and clears the deleted records in its own bitmap: done over the candidates,
  // the inversion would select what they left out.
  MarkTermRecords(bitmap, candidates, [&](TNORVEXSparseBitmap& result) {
    switch (leaf.Kind) {
      case TNORVEXIndexedLeaf::lkCompare:
        BuildIndexedBitmap(result, op, leaf.Field, nextToken->FRightExpToken, leaf.PartialLength);
        break;
      case TNORVEXIndexedLeaf::lkList: {
        // IN: any value's records; NOT IN: the records that differ from every value.
        const TNORVEXExprOperator each = op == eoIN ? eoEQ : eoNE;
        BuildIndexedBitmap(result, each, leaf.Field, nextToken->GetArgumentExpToken(1), 0);
        TNORVEXSparseBitmap scratch;
        scratch.SetBitCount(bitmap.BitCount());
        for (int32_t i = 2; i < nextToken->ArgumentCount(); ++i) {
          BuildIndexedBitmap(scratch, each, leaf.Field, nextToken->GetArgumentExpToken(i), 0);
          if (op == eoIN)
            result.OrBits(scratch);
          else
            result.AndBits(scratch);
          scratch.ClearBits();
        }
        break;
      }
      default:
        BuildIndexedRangeBitmap(result, op, leaf.Field, nextToken->GetArgumentExpToken(1),
                                nextToken->GetArgumentExpToken(2));
        break;
    }
  });
}

bool TNORVEXFilter::CountSingleIndexedTerm(int32_t& members, int32_t& blanks, int32_t& fieldNum) {
  TNORVEXExprToken* token = FFilterTokens;
  if (FIsCallbackFilter || token == nullptr || !FullWithFields(token)) return false;
  TNORVEXCursor& cursor = *FCursor;
  TNORVEXIndexPosKeeper keeper(cursor);
  TNORVEXCursor::TFilterRangePlan plan;
  const TNORVEXExprToken* field = nullptr;
  if (token->FTokenType == etBINARY && token->FTokenOperator == eoAND) {
    if (!PlanIndexedBounds(cursor, token, plan)) return false;
    field = MatchIndexedLeaf(cursor, token->FLeftExpToken).Field;
  } else {
    const TNORVEXIndexedLeaf leaf = MatchIndexedLeaf(cursor, token);
    if (leaf.Kind != TNORVEXIndexedLeaf::lkCompare && leaf.Kind != TNORVEXIndexedLeaf::lkRange) return false;
    field = leaf.Field;
    const TNORVEXFieldDefinition& definition = cursor.GetPhysicalFieldDefinitionByPos(field->FFieldNumber);
    if (!cursor.ChangeToIndexForFields(definition.FieldNum, leaf.CaseInsensitive, false)) return false;
    if (leaf.Kind == TNORVEXIndexedLeaf::lkCompare) {
      plan = cursor.PlanIndexedComparison(token->FTokenOperator, field, token->FRightExpToken, leaf.PartialLength);
    } else {
      plan = cursor.PlanIndexedRange(token->FTokenOperator, field, token->GetArgumentExpToken(1),
                                     token->GetArgumentExpToken(2));
    }
  }
  const TNORVEXIndexDefinition& index = cursor.GetIndexDefinition(cursor.IndexPos());
  const bool plain = !plan.Invert && plan.Exclude.empty() && plan.Mark.size() <= 1 && field != nullptr &&
                     !index.KeyDescending && !index.KeyDescendingFields[0];
  if (plain) {
    members = 0;
    blanks = 0;
    fieldNum = cursor.GetPhysicalFieldDefinitionByPos(field->FFieldNumber).FieldNum;
    if (!plan.Empty && !plan.Mark.empty()) {
      const TNORVEXCursor::TFilterKeyRange& range = plan.Mark.front();
      members = cursor.CountIndexedRecords(range.Begin.data(), range.End.data());
      std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> blankEnd{};
      TNORVEXCursor::BlankLeadingEndKey(blankEnd);
      const bool endsInBlanks = cursor.CompareKeys(range.End.data(), blankEnd.data(), cursor.KeySize()) < 0;
      blanks = cursor.CountIndexedRecords(range.Begin.data(), endsInBlanks ? range.End.data() : blankEnd.data());
    }
    cursor.ReleaseWalkReadLock();
  }
  GiveBackPlanKeys(plan);
  return plain;
}

void TNORVEXFilter::BuildTextSearchBitmap(TNORVEXSparseBitmap& bitmap, int32_t fieldNum, const std::string& fieldName,
                                          const char* wordBuffer, int32_t wordBufferSize) {
  FCursor->MarkTextSearchRecords(fieldNum, fieldName, wordBuffer, wordBufferSize, bitmap);
}

void TNORVEXFilter::BuildIndexedBitmap(TNORVEXSparseBitmap& bitmap, TNORVEXExprOperator op,
                                       const TNORVEXExprToken* fieldToken, const TNORVEXExprToken* constantToken,
                                       int32_t partialLength) {
  TNORVEXCursor::TFilterRangePlan plan = FCursor->PlanIndexedComparison(op, fieldToken, constantToken, partialLength);
  FCursor->MarkIndexedRecords(plan, bitmap);
  GiveBackPlanKeys(plan);
}

void TNORVEXFilter::BuildIndexedRangeBitmap(TNORVEXSparseBitmap& bitmap, TNORVEXExprOperator op,
                                            const TNORVEXExprToken* fieldToken, const TNORVEXExprToken* lowToken,
                                            const TNORVEXExprToken* highToken) {
  TNORVEXCursor::TFilterRangePlan plan = FCursor->PlanIndexedRange(op, fieldToken, lowToken, highToken);
  FCursor->MarkIndexedRecords(plan, bitmap);
  GiveBackPlanKeys(plan);
}

}  // namespace norvex
