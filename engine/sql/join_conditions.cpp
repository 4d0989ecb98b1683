// A join's condition: its single-table parts moved out at preparation (to the WHERE condition or to the
// target's join scan), and what stays turned into one filter on the target's cursor, built once per execution
// and reset for the current records of the other tables.
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/expr/expr_filter_build.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/sql/join_tokens.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"

namespace norvex {

namespace {

// Sorts the parts of a join's condition by where they can be tested, then turns the remainder into
// a filter that follows the current rows of the other tables. Reduction hands whole nodes to new
// owners and reports each hand-over by returning true. At execution InitializeJoin either reads
// the target by key or builds or resets the filter and then looks for the first matching record.
// The filter's values point back into FJoinTokens, so that tree has to stay in place while the
// filter exists.
void SetSides(TNORVEXExprToken* node, TNORVEXExprTree left, TNORVEXExprTree right) {
  node->FLeftExpToken = left.release();
  node->FRightExpToken = right.release();
  if (node->FLeftExpToken != nullptr) node->FLeftExpToken->FUpperExpToken = node;
  if (node->FRightExpToken != nullptr) node->FRightExpToken->FUpperExpToken = node;
}

}  // namespace

// Parts are joined by AND, so a target record has to pass every part that was moved here.
void TNORVEXSourceTable::AddJoinScanTokens(TNORVEXExprTree tree) { AndTokens(FJoinScanTokens, std::move(tree)); }

// ---- Reduction ----

void TNORVEXJoin::ReduceJoinExpression() {
  TNORVEXExprToken* root = FJoinTokens.get();
  if (root == nullptr) return;
  // True means the root already belongs to the WHERE condition or the join scan. Releasing it here
  // prevents a second delete; FJoinTokens is then null and BuildJoinFilter builds nothing.
  if (ReduceNextJoinToken(root, nullptr, false)) (void)FJoinTokens.release();
}

// Returns true when the node has been given to another owner, after which the caller must drop its
// pointer without deleting it. False leaves the node where it is, possibly with its sides reduced
// or mirrored.
bool TNORVEXJoin::ReduceNextJoinToken(TNORVEXExprToken* node, TNORVEXExprToken* parent, bool insideOr) {
  TNORVEXQueryManager& query = *FSourceTable->FQueryManager;
  node->FUpperExpToken = parent;
  auto toWhere = [&] {
    query.AddWhereExpressionTokens(TNORVEXExprTree(node));
    return true;
  };
  auto toScan = [&] {
    FTargetTable->AddJoinScanTokens(TNORVEXExprTree(node));
    return true;
  };
  // A part over one table: an inner join applies it as a WHERE filter on its table; a left outer join keeps
  // it in the target's filter while the target's indexes serve it, else tests it on every record read.
  auto singleTable = [&] {
    // A single-table part below an OR stays, because moving it would turn an alternative into a
    // requirement. With a.x = b.x OR b.y > 3, demanding b.y > 3 separately would lose the rows
    // that match on x alone.
    if (FJoinType == jtInner) return insideOr ? false : toWhere();
    if (FJoinType == jtLeftOuter && !insideOr && GetLeftOuterJoinTokenOptimizeLevel(node) == olNone) return toScan();
    return false;
  };
  std::string aliases;
  switch (node->FTokenType) {
    case etUNARY:
      if (node->FTokenOperator != eoNOT) return false;
      if (query.MixesTables(node)) return toScan();
      if (FJoinType == jtInner || FJoinType == jtLeftOuter) return singleTable();
      if (node->FLeftExpToken != nullptr) ReduceNextJoinToken(node->FLeftExpToken, node, insideOr);
      return false;
    case etEXTBINARY:
    case etFUNC: return query.MixesTables(node) ? toScan() : singleTable();
    case etBINARY: break;
    default: return false;
  }
  if (IsAndOrToken(node)) {
    if (node->FTokenOperator == eoOR && query.ContainsMultipleDataSources(aliases, node)) return toScan();
    const bool joins = query.ContainsJoins(node->FLeftExpToken) || query.ContainsJoins(node->FRightExpToken);
    // Without a join comparison on either side the AND or OR moves as one piece, which keeps its
    // alternatives together.
    if (!joins && FJoinType == jtInner) return insideOr ? false : toWhere();
    // Not moved to WHERE for a left outer join: that would remove source rows which the join has
    // to return even without a match.
    if (!joins && FJoinType == jtLeftOuter) {
      return !insideOr && GetLeftOuterJoinTokenOptimizeLevel(node) == olNone ? toScan() : false;
    }
    const bool sidesInsideOr = insideOr || node->FTokenOperator == eoOR;
    return ReduceBothSides(node, [&](TNORVEXExprToken* side) { return ReduceNextJoinToken(side, node, sidesInsideOr); });
  }
  if (!IsComparisonToken(node)) return false;
  const bool leftFields = ContainsFields(node->FLeftExpToken);
  const bool rightFields = ContainsFields(node->FRightExpToken);
  if (leftFields && rightFields) return query.ContainsMultipleDataSources(aliases, node) ? toScan() : false;
  if (!leftFields && !rightFields) return false;
  // Puts the field on the left by mirroring the comparison in the tree itself: 5 < d.x becomes d.x
  // > 5.
  if (!leftFields) ReverseBinaryTokenOperator(node);
  return query.ContainsMultipleDataSources(aliases, node) ? toScan() : singleTable();
}

// Builds a trial filter for this part alone and asks the target's cursor how well it could be
// optimized. The trial tree is discarded on return; a level of olNone makes the callers send the
// part to the join scan.
TNORVEXOptimizeLevel TNORVEXJoin::GetLeftOuterJoinTokenOptimizeLevel(TNORVEXExprToken* tree) {
  TNORVEXQueryManager& query = *FSourceTable->FQueryManager;
  TNORVEXExprTree filter = BuildNextJoinFilter(tree, &query, static_cast<uint32_t>(query.FLocaleID),
                                               TNORVEXQueryManager::EvaluateExpressionFieldData);
  if (filter == nullptr) return olNone;
  return FTargetTable->FCursor->GetExpressionOptimizeLevel(filter.get(), false);
}

// ---- Join filter ----

TNORVEXExprTree TNORVEXJoin::BuildNextJoinFilter(TNORVEXExprToken* tree, TNORVEXBaseObject* client,
                                                 uint32_t localeID, pNORVEXEvaluateFieldCallback fieldCallback,
                                                 bool* clamped) {
  // Null in gives null out, so SetSides can leave an absent side empty. Otherwise the result is a
  // separate tree owned by the caller.
  if (tree == nullptr) return nullptr;
  auto plain = [&](TNORVEXExprToken* node) {
    return BuildNextFilterExpression(node, client, fieldCallback, localeID, {});
  };
  // A value of the other tables: evaluated now in the type token's type, again at every reset when it came
  // from fields.
  auto constant = [&](const TNORVEXExprToken* typeToken, TNORVEXExprToken* source) {
    TNORVEXClampSide side = TNORVEXClampSide::None;
    TNORVEXExprTree value = EvaluateConstant(typeToken, source, nullptr, client, fieldCallback, localeID, &side);
    if (side != TNORVEXClampSide::None && clamped != nullptr) *clamped = true;
    // A borrowed pointer to the expression in the join's own tree, from which a reset computes the
    // value again. A value without fields gets none and keeps what was evaluated here.
    if (ContainsFields(source)) value->FParamExpToken = source;
    return value;
  };
  // Judged by the first field's table alone; a side without fields does not count as another
  // table's.
  auto other = [&](TNORVEXExprToken* side) {
    TNORVEXSourceTable* table = FirstFieldTable(side);
    return table != nullptr && table != FTargetTable;
  };
  if (tree->FTokenType == etUNARY && tree->FTokenOperator == eoNOT && ContainsFields(tree->FLeftExpToken)) {
    TNORVEXExprTree copy = CopyFilterNode(tree);
    SetSides(copy.get(), BuildNextJoinFilter(tree->FLeftExpToken, client, localeID, fieldCallback, clamped), nullptr);
    return copy;
  }
  // AND, OR and the other non-comparison operators are copied node by node, because comparisons
  // further down may need their values replaced.
  if (tree->FTokenType == etBINARY && !IsComparisonToken(tree)) {
    TNORVEXExprTree copy = CopyFilterNode(tree);
    SetSides(copy.get(), BuildNextJoinFilter(tree->FLeftExpToken, client, localeID, fieldCallback, clamped),
             BuildNextJoinFilter(tree->FRightExpToken, client, localeID, fieldCallback, clamped));
    return copy;
  }
  if (IsComparisonToken(tree)) {
    TNORVEXExprToken* left = tree->FLeftExpToken;
    TNORVEXExprToken* right = tree->FRightExpToken;
    const bool leftFields = ContainsFields(left);
    const bool rightFields = ContainsFields(right);
    if (leftFields && rightFields) {
      if (!other(left) && !other(right)) return plain(tree);
      TNORVEXExprTree copy = CopyFilterNode(tree);
      // With d as the target and t.grp at 5, t.grp < d.grp becomes d.grp > 5. The value is
      // evaluated in the type of the target's side, which it is compared with.
      if (other(left) && !other(right)) {
        // The target's side to the left, compared with the other table's current value.
        ReverseBinaryOperator(copy.get());
        copy->FCaseInsensitive = IsCaseInsensitiveField(left) && IsCaseInsensitiveField(right) &&
                                 left->FTokenOperator == right->FTokenOperator;
        SetSides(copy.get(), plain(right), constant(right, left));
        return copy;
      }
      SetSides(copy.get(), constant(left, left), constant(left, right));
      return copy;
    }
    if (!leftFields && rightFields) {
      // The tree is mirrored in place, so the local pointers are swapped to match. The two flags
      // are not swapped, which is why the next test accepts either one.
      ReverseBinaryTokenOperator(tree);
      std::swap(left, right);
    }
    if (leftFields || rightFields) {
      if (!other(left)) return plain(tree);
      TNORVEXExprTree copy = CopyFilterNode(tree);
      // Neither side reads the target, so both become values: with t.x at 7, t.x > 3 turns into 7
      // > 3 and has the same outcome for every target record until the next reset.
      SetSides(copy.get(), constant(left, left), constant(left, right));
      return copy;
    }
    return plain(tree);
  }
  // The first argument decides: if it belongs to another table, all arguments are evaluated in its
  // type; otherwise the node is built as a plain filter.
  if (tree->FTokenType == etEXTBINARY && tree->ArgumentCount() > 0 && other(tree->GetArgumentExpToken(0))) {
    TNORVEXExprTree copy = CopyFilterNode(tree);
    TNORVEXExprToken* first = tree->GetArgumentExpToken(0);
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
      TNORVEXExprTree argument = constant(first, tree->GetArgumentExpToken(i));
      // SetSides links only left and right children, so an argument's parent is set by hand.
      argument->FUpperExpToken = copy.get();
      copy->SetArgumentExpToken(i, argument.release());
    }
    return copy;
  }
  return plain(tree);
}

void TNORVEXJoin::BuildJoinFilter() {
  if (FJoinTokens == nullptr) return;
  TNORVEXQueryManager& query = *FSourceTable->FQueryManager;
  TNORVEXCursor& cursor = *FTargetTable->FCursor;
  const auto locale = static_cast<uint32_t>(query.FLocaleID);
  // Every caller moves the target to its first or last combined row next: the reset reads no record.
  const auto none = TNORVEXCursor::TResetPosition::rpNone;
  // A nonzero handle means the filter was built and activated by an earlier call, so only its
  // values need renewing.
  if (FJoinFilterHandle != 0) {
    cursor.ResetFilter(FJoinFilterHandle, nullptr, &query, TNORVEXQueryManager::EvaluateResetFieldData, locale, none);
    return;
  }
  // The target is read again for every combination above: a small one stays cached for the statement.
  cursor.HoldJoinCache();
  bool clamped = false;
  TNORVEXExprTree tree =
      BuildNextJoinFilter(FJoinTokens.get(), &query, locale, TNORVEXQueryManager::EvaluateExpressionFieldData, &clamped);
  int32_t handle = 0;
  cursor.AddFilter(nullptr, nullptr, tree.get(), true, nullptr,
                   {.UseExisting = true, .CalculateCosts = query.FJoinOptimizeCosts}, handle);
  // The filter keeps the tree from here on; the pointer is used below to read the estimated cost.
  const TNORVEXExprToken* kept = tree.release();
  // Stored only after AddFilter has returned, so if it throws the handle stays 0 and the next call
  // builds again.
  FJoinFilterHandle = handle;
  // Reached only when the filter is built, so resets for further source rows do not repeat these
  // plan lines.
  if (query.GetGeneratePlan()) {
    if (ContainsTextSearch(FJoinTokens.get())) {
      query.Plan("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
                 "costs");
      query.PlanBlank();
    }
    if (ContainsNots(FJoinTokens.get())) {
      query.Plan("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
                 "need for an additional record scan to remove deleted records");
      query.PlanBlank();
    }
    const TNORVEXFilter& filter = *cursor.FindFilter(handle);
    std::string line = std::string(filter.FRewritten ? "has been rewritten and is " : "is ") +
                       GetOptimizeLevelText(filter.FOptimizeLevel);
    // The cost is printed under the same setting that asked AddFilter to calculate it.
    if (query.FJoinOptimizeCosts)
      line += " and is estimated to cost " + std::to_string(kept->FOptimizeCost) + " bytes per candidate row";
    query.Plan("The expression:");
    query.PlanBlank();
    query.Plan(BuildExpressionLiteral(FJoinTokens.get()));
    query.PlanBlank();
    query.Plan(line);
    query.PlanBlank();
  }
  cursor.ActivateFilter(handle);
  // A value beyond the column's type compares with its exact meaning, which the reset gives it.
  if (clamped)
    cursor.ResetFilter(handle, nullptr, &query, TNORVEXQueryManager::EvaluateResetFieldData, locale, none);
}

// Does nothing without a filter. The handle is cleared before the drop, so a repeated call cannot
// drop it twice, and the next BuildJoinFilter starts afresh.
void TNORVEXJoin::FreeJoinFilterHandle() {
  if (FJoinFilterHandle == 0) return;
  const int32_t handle = FJoinFilterHandle;
  FJoinFilterHandle = 0;
  FTargetTable->FCursor->DropFilter(handle);
}

void TNORVEXJoin::GenerateJoinScanTokensPlan() {
  if (FScanTokensGenerated || FTargetTable->FJoinScanTokens == nullptr) return;
  // Set before the plan check, so later calls return at the first test whether or not a plan is
  // wanted.
  FScanTokensGenerated = true;
  TNORVEXQueryManager& query = *FSourceTable->FQueryManager;
  if (!query.GetGeneratePlan()) return;
  query.Plan("The expression:");
  query.PlanBlank();
  query.Plan(BuildExpressionLiteral(FTargetTable->FJoinScanTokens.get()));
  query.PlanBlank();
  query.Plan("is UN-OPTIMIZED");
  query.PlanBlank();
}

// Tells whether the current source row yields a combined row. Without a matching target an inner
// join returns false, while a left outer join returns true. The read stands before the || so that
// it runs for left outer joins too.
bool TNORVEXJoin::InitializeJoin() {
  if (KeyLookupApplies()) return ReadTargetByKey() || FJoinType == jtLeftOuter;
  // Has to precede FirstRecordRead, which would otherwise select by the values of the previous
  // source row.
  BuildJoinFilter();
  GenerateJoinScanTokensPlan();
  const bool found = FTargetTable->FirstRecordRead(FJoinType);
  return found || FJoinType == jtLeftOuter;
}

}  // namespace norvex
