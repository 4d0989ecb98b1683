#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/sparse_bitmap.h"

namespace norvex {

// One filter of a cursor: an expression tree or a callback, and the bitmap of the physical record numbers that
// pass it (bit n is slot n). Created inactive by its cursor, which frees it; freeing takes it out of the
// cursor's handle table and frees the tree when the filter owns it.
class TNORVEXFilter : public TNORVEXHandleObject {
 public:
  TNORVEXFilter(TNORVEXCursor& owner, std::string expression, TNORVEXExprToken* nextToken, bool freeTokens,
                bool useExisting, bool calculateCosts, void* clientFilterData,
                pNORVEXFilterFunction callbackFilterFunction);
  ~TNORVEXFilter() override;
  TNORVEXFilter(const TNORVEXFilter&) = delete;
  TNORVEXFilter& operator=(const TNORVEXFilter&) = delete;

  // Grades the expression (with the filter's cost flag), reorders its AND chains and, when they changed,
  // grades it once more. A callback filter is olNone.
  void SetOptimizeLevel();
  void Activate() { FIsActive = true; }
  void Deactivate() { FIsActive = false; }
  // Evaluates into the bitmap. Under eoAND the bitmap holds the candidates and keeps only those that pass.
  void Update(TNORVEXExprOperator upperOperator);
  // The records a filter of one indexed term (a comparison, BETWEEN, or an AND of two bounds of one field) would
  // mark, counted from the index's lower-key counts without marking any, and how many of them have the term's
  // field blank; fieldNum gets the field. False when the filter is no such term or its plan is not one plain
  // key range of an ascending index. The index position is left as it was.
  bool CountSingleIndexedTerm(int32_t& members, int32_t& blanks, int32_t& fieldNum);
  // One record into the bitmap (bit count grown to the slots in use): true when it passes.
  bool VerifyRecord(int32_t recordNumber, const uint8_t* recordBuffer);
  void UpdateRecord(int32_t recordNumber, const uint8_t* recordBuffer) { VerifyRecord(recordNumber, recordBuffer); }
  void DeleteRecord(int32_t recordNumber) { FFilterBitmap->ClearBit(recordNumber, false); }
  // Evaluates every constant that carries a parameter expression again, without a record (the field callback
  // supplies the values), and takes the new value in the constant's type. A value that had to be clamped into
  // that type gives its comparison the exact meaning a built filter gives it (= never, <> always, an ordering
  // against the limit, IN without the element, BETWEEN never), without losing the constant: the next reset
  // puts the tree back as it was and binds the same constant again.
  void ResetFilterExpression(void* recordBuffer, TNORVEXBaseObject* clientData,
                             pNORVEXEvaluateFieldCallback fieldCallback, uint32_t localeID);

  TNORVEXCursor* FCursor;
  bool FFreeFilterTokens;
  std::string FFilterExpr;
  TNORVEXExprToken* FFilterTokens;
  void* FClientData;
  pNORVEXFilterFunction FCallbackFunction;
  std::unique_ptr<TNORVEXSparseBitmap> FFilterBitmap;
  bool FIsActive = false;
  bool FIsCallbackFilter;
  TNORVEXOptimizeLevel FOptimizeLevel = olNone;
  bool FUseExistingBitmaps;
  int32_t FRemoteID = 0;
  bool FRewritten = false;
  bool FCosts;

 private:
  // One node that a reset changed, as it was before: the tree owns what is put back.
  struct TResetChange {
    TNORVEXExprToken* Node;
    TNORVEXExprTokenType TokenType;
    TNORVEXExprOperator TokenOperator;
    int32_t PartialLength;
    bool CaseInsensitive;
    TNORVEXExprToken* Left;
    TNORVEXExprToken* Right;
    std::vector<TNORVEXExprToken*> Arguments;
    bool Replaced;  // the node's sides are two constants made by the reset
  };
  void SaveResetChange(TNORVEXExprToken* node, bool replaced);
  // The node becomes an always-true or always-false comparison; its sides and arguments wait for the undo.
  void MakeResetCondition(TNORVEXExprToken* node, bool result);
  void KeepClampedMeaning(TNORVEXExprToken* parent, const std::vector<std::pair<TNORVEXExprToken*, bool>>& clamped);
  void UndoResetChanges();

  std::vector<TResetChange> FResetChanges;

  // The record copy VerifyRecord evaluates, kept between records; in use while an evaluation runs.
  std::vector<uint8_t> FRecordCopy;
  bool FRecordCopyInUse = false;

  // EvaluateFilter: a tree without fields once, otherwise record by record.
  void EvaluateFilter(TNORVEXSparseBitmap& bitmap, TNORVEXExprOperator upperOperator);

  // ---- Bitmaps from index ranges ----
  // One graded node into the bitmap. Under eoAND the bitmap holds the candidates (the records that earlier
  // terms of an AND let through) and the result need only be right for them; a node graded olFull is given an
  // empty bitmap. Indexed terms walk key ranges and read no record.
  void EvaluateFilter(TNORVEXSparseBitmap& bitmap, TNORVEXExprToken* nextToken, TNORVEXExprOperator upperOperator);
  // The records of "field op constant" in the current index, into an empty bitmap.
  void BuildIndexedBitmap(TNORVEXSparseBitmap& bitmap, TNORVEXExprOperator op, const TNORVEXExprToken* fieldToken,
                          const TNORVEXExprToken* constantToken, int32_t partialLength);
  // The records of "field [NOT] BETWEEN low AND high" in the current index, into an empty bitmap.
  void BuildIndexedRangeBitmap(TNORVEXSparseBitmap& bitmap, TNORVEXExprOperator op,
                               const TNORVEXExprToken* fieldToken, const TNORVEXExprToken* lowToken,
                               const TNORVEXExprToken* highToken);
  // The records of a text search from the text index, into an empty bitmap (see MarkTextSearchRecords).
  void BuildTextSearchBitmap(TNORVEXSparseBitmap& bitmap, int32_t fieldNum, const std::string& fieldName,
                             const char* wordBuffer, int32_t wordBufferSize);
  // An indexed leaf (comparison, compare node, IN / NOT IN, [NOT] BETWEEN) into the bitmap.
  void EvaluateIndexedLeaf(TNORVEXSparseBitmap& bitmap, TNORVEXExprToken* nextToken,
                           TNORVEXExprOperator upperOperator);
};

}  // namespace norvex
