// A lower and an upper bound of one field under an AND, planned as the single key range between them.
#include <algorithm>
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/cursor/filter_key_buffers.h"
#include "engine/cursor/filter_leaves.h"

namespace norvex {

namespace {

// Recognises an AND whose halves bound the same field from below and from above, moves the cursor
// to an index on that field, plans each half on its own and intersects the two key ranges. A true
// return means the plan holds the whole answer, either one range or Empty. A false return leaves
// the plan untouched, so the halves can still be evaluated separately, though the cursor's index
// position may already have moved.
bool LowerBound(TNORVEXExprOperator op) { return op == eoGT || op == eoGE; }
bool UpperBound(TNORVEXExprOperator op) { return op == eoLT || op == eoLE; }

// A plan of at most one marked range, nothing excluded, not inverted.
bool PlainRange(const TNORVEXCursor::TFilterRangePlan& plan) {
  return !plan.Invert && plan.Exclude.empty() && plan.Mark.size() <= 1;
}

}  // namespace

bool PlanIndexedBounds(TNORVEXCursor& cursor, TNORVEXExprToken* token, TNORVEXCursor::TFilterRangePlan& plan) {
  if (token == nullptr || token->FTokenType != etBINARY || token->FTokenOperator != eoAND) return false;
  TNORVEXExprToken* const halves[2] = {token->FLeftExpToken, token->FRightExpToken};
  TNORVEXIndexedLeaf leaves[2];
  for (int i = 0; i < 2; ++i) {
    if (halves[i] == nullptr) return false;
    leaves[i] = MatchIndexedLeaf(cursor, halves[i]);
    if (leaves[i].Kind != TNORVEXIndexedLeaf::lkCompare || leaves[i].PartialLength != 0) return false;
  }
  const TNORVEXExprOperator ops[2] = {halves[0]->FTokenOperator, halves[1]->FTokenOperator};
  const bool pair = (LowerBound(ops[0]) && UpperBound(ops[1])) || (UpperBound(ops[0]) && LowerBound(ops[1]));
  // Either order of the halves is accepted, but one index has to answer both, so field and case
  // sensitivity must agree.
  if (!pair || leaves[0].Field->FFieldNumber != leaves[1].Field->FFieldNumber ||
      leaves[0].CaseInsensitive != leaves[1].CaseInsensitive)
    return false;
  const TNORVEXFieldDefinition& field = cursor.GetPhysicalFieldDefinitionByPos(leaves[0].Field->FFieldNumber);
  if (!cursor.ChangeToIndexForFields(field.FieldNum, leaves[0].CaseInsensitive, false)) return false;
  TNORVEXCursor::TFilterRangePlan bounds[2];
  for (int i = 0; i < 2; ++i)
    bounds[i] = cursor.PlanIndexedComparison(ops[i], leaves[i].Field, halves[i]->FRightExpToken, 0);
  const bool plain = PlainRange(bounds[0]) && PlainRange(bounds[1]);
  if (plain) {
    // With nothing inverted or excluded, a half that marks no range matches no key, and neither
    // does the AND.
    if (bounds[0].Mark.empty() || bounds[1].Mark.empty()) {
      plan.Empty = true;
    } else {
      // Both ranges run in index order: the later begin and the earlier end bound what lies in both.
      const uint16_t keySize = cursor.KeySize();
      TNORVEXCursor::TFilterKeyRange& range = bounds[0].Mark.front();
      const TNORVEXCursor::TFilterKeyRange& other = bounds[1].Mark.front();
      if (cursor.CompareKeys(other.Begin.data(), range.Begin.data(), keySize) > 0)
        std::copy(other.Begin.begin(), other.Begin.end(), range.Begin.begin());
      if (cursor.CompareKeys(other.End.data(), range.End.data(), keySize) < 0)
        std::copy(other.End.begin(), other.End.end(), range.End.begin());
      // Bounds that cross, as in ID >= 30 AND ID <= 20, leave the begin key past the end key.
      if (cursor.CompareKeys(range.Begin.data(), range.End.data(), keySize) > 0) {
        plan.Empty = true;
      } else {
        plan.Mark.push_back(std::move(range));
        // The key buffers now belong to the plan, whose caller gives them back; the moved-from
        // range must not be given back here as well.
        bounds[0].Mark.clear();
      }
    }
  }
  GiveBackPlanKeys(bounds[0]);
  GiveBackPlanKeys(bounds[1]);
  return plain;
}

}  // namespace norvex
