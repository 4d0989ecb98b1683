// Alias analysis and the WHERE reduction of a statement over several tables: comparisons between two tables
// leave the WHERE condition for inner joins (or for the scan condition when no join can take them), conditions
// that mix tables otherwise go to the scan, and what stays refers to one table each.
#include <utility>

#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/os_locale.h"
#include "engine/sql/join_tokens.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_aliases.h"
#include "engine/sql/source_table.h"
#include "engine/sql/statement_kinds.h"

namespace norvex {

// The node keeps its address, so whoever points at it, the parent or the owner of the whole tree,
// needs no update when a side drops out. The parent link is saved first because Copy brings in the
// child's fields.
void CollapseIntoChild(TNORVEXExprToken* node, TNORVEXExprToken* child) {
  TNORVEXExprToken* parent = node->FUpperExpToken;
  node->SetArgumentCount(0);
  node->Copy(*child);
  node->FUpperExpToken = parent;
  if (node->FLeftExpToken != nullptr) node->FLeftExpToken->FUpperExpToken = node;
  if (node->FRightExpToken != nullptr) node->FRightExpToken->FUpperExpToken = node;
  for (int32_t i = 0; i < node->ArgumentCount(); ++i)
    if (TNORVEXExprToken* argument = node->GetArgumentExpToken(i)) argument->FUpperExpToken = node;
  // The child's children now belong to the node: the child goes alone.
  child->FLeftExpToken = nullptr;
  child->FRightExpToken = nullptr;
  child->SetArgumentCount(0);
  FreeExpressionTokens(child);
}

// The links are cleared before the call so that FreeExpressionTokens cannot follow them into
// subtrees that the scan condition or a join now owns.
void FreeEmptiedNode(TNORVEXExprToken* node) {
  node->FLeftExpToken = nullptr;
  node->FRightExpToken = nullptr;
  node->SetArgumentCount(0);
  FreeExpressionTokens(node);
}

// ---- Alias analysis ----

bool TNORVEXQueryManager::EvaluateAliases(const std::string& aliases1, const std::string& aliases2,
                                          std::string& result) {
  // Answers true when the two sets of names do not fit together, and false when one covers the
  // other, with the wider set in result. "A" and "B" give true and "A;B"; "A;B" and "B" give false
  // and "A;B"; "A;B" and "C" give true and leave result empty, so after true a caller cannot count
  // on the names.
  result.clear();
  if (aliases1.empty() && aliases2.empty()) return false;
  if (aliases1.empty() || aliases2.empty()) {
    result = aliases1.empty() ? aliases2 : aliases1;
    return false;
  }
  const bool multiple1 = aliases1.find(';') != std::string::npos;
  const bool multiple2 = aliases2.find(';') != std::string::npos;
  if (!multiple1 && !multiple2) {
    if (OSCompareFileNames(aliases1, aliases2) != 0) {
      result = aliases1 + ";" + aliases2;
      return true;
    }
    result = aliases1;
    return false;
  }
  const TNORVEXSourceAliasStringList list1(aliases1);
  const TNORVEXSourceAliasStringList list2(aliases2);
  if (list1.Count() == list2.Count()) {
    if (!list1.ContainedIn(list2) || !list2.ContainedIn(list1)) return true;
    result = aliases1;
    return false;
  }
  const bool firstShorter = list1.Count() < list2.Count();
  const TNORVEXSourceAliasStringList& shorter = firstShorter ? list1 : list2;
  const TNORVEXSourceAliasStringList& longer = firstShorter ? list2 : list1;
  if (!shorter.ContainedIn(longer)) return true;
  result = firstShorter ? aliases2 : aliases1;
  return false;
}

// True means that tables are mixed in some way other than by a plain comparison; aliases may then
// be empty or incomplete. The walk also writes to the tree: each field it resolves receives its
// table, that table's alias and its field number.
bool TNORVEXQueryManager::ContainsMultipleDataSources(std::string& aliases, TNORVEXExprToken* tree) {
  aliases.clear();
  if (tree == nullptr) return false;
  switch (tree->FTokenType) {
    case etUNARY: return ContainsMultipleDataSources(aliases, tree->FLeftExpToken);
    case etBINARY: {
      std::string left;
      std::string right;
      const bool leftMixes = ContainsMultipleDataSources(left, tree->FLeftExpToken);
      const bool rightMixes = ContainsMultipleDataSources(right, tree->FRightExpToken);
      if (leftMixes || rightMixes) return true;
      if (IsComparisonToken(tree) && ContainsFields(tree->FLeftExpToken) && ContainsFields(tree->FRightExpToken)) {
        // A comparison between two tables is a join candidate, not a mixture.
        EvaluateAliases(left, right, aliases);
        return false;
      }
      return EvaluateAliases(left, right, aliases);
    }
    case etEXTBINARY:
    case etFUNC: {
      // A sub-query membership test counts as a mixture even when its fields name one table, which
      // is what makes the reduction hand it to the scan.
      if (tree->FTokenOperator == eoSUBIN || tree->FTokenOperator == eoNOTSUBIN) return true;
      for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
        std::string argument;
        if (ContainsMultipleDataSources(argument, tree->GetArgumentExpToken(i))) return true;
        if (aliases.empty()) {
          aliases = argument;
          continue;
        }
        // EvaluateAliases clears its result before it reads its inputs, so the union needs a
        // string of its own; passing aliases for both would lose the names gathered so far.
        std::string merged;
        if (EvaluateAliases(aliases, argument, merged)) return true;
        aliases = merged;
      }
      return false;
    }
    case etFIELD: {
      auto* scope = dynamic_cast<TNORVEXQueryManager*>(tree->FSourceObject);
      if (scope == nullptr) scope = this;
      // A field of another query that is itself a sub-select without a live result adds no name
      // and stays unresolved here, so the tree around it is judged by its other fields alone.
      if (scope != this && scope->FSubSelectType != stNone && !scope->FLiveResult) return false;
      uint16_t number = 0;
      TNORVEXSourceTable* table = scope->FindSourceTableForField(tree->FSourceAlias, tree->FFieldName, number, false);
      tree->FDataSource = table;
      if (table != nullptr) {
        // The written qualifier gives way to the table's own alias, so that two fields of one
        // table compare as equal names however they were written.
        tree->FSourceAlias = table->FAliasName;
        if (number > 0) tree->FFieldNumber = number;
      }
      aliases = tree->FSourceAlias;
      return false;
    }
    case etCONST: aliases = tree->FSourceAlias; return false;
    default: return false;
  }
}

// Stricter than ContainsMultipleDataSources alone: A.x = B.y answers false there but leaves "A;B"
// in the set, and the semicolon makes the answer true here.
bool TNORVEXQueryManager::MixesTables(TNORVEXExprToken* node, std::string* aliases) {
  std::string own;
  std::string& set = aliases != nullptr ? *aliases : own;
  return ContainsMultipleDataSources(set, node) || set.find(';') != std::string::npos;
}

bool TNORVEXQueryManager::ContainsJoins(TNORVEXExprToken* tree) {
  if (tree == nullptr) return false;
  auto differ = [&](TNORVEXExprToken* a, TNORVEXExprToken* b) {
    std::string left;
    std::string right;
    std::string merged;
    // Only the names matter here, so both answers are dropped; a side that names two tables by
    // itself shows up through the semicolon in merged.
    ContainsMultipleDataSources(left, a);
    ContainsMultipleDataSources(right, b);
    return EvaluateAliases(left, right, merged) || merged.find(';') != std::string::npos;
  };
  if (tree->FTokenType == etUNARY) return ContainsJoins(tree->FLeftExpToken);
  if (IsAndOrToken(tree)) return ContainsJoins(tree->FLeftExpToken) || ContainsJoins(tree->FRightExpToken);
  if (IsComparisonToken(tree)) {
    return ContainsFields(tree->FLeftExpToken) && ContainsFields(tree->FRightExpToken) &&
           differ(tree->FLeftExpToken, tree->FRightExpToken);
  }
  if (tree->FTokenType != etEXTBINARY || tree->ArgumentCount() < 2) return false;
  TNORVEXExprToken* first = tree->GetArgumentExpToken(0);
  if (!ContainsFields(first)) return false;
  if (tree->FTokenOperator == eoLIKE) {
    TNORVEXExprToken* pattern = tree->GetArgumentExpToken(1);
    return ContainsFields(pattern) && differ(first, pattern);
  }
  // Each later argument is held against the first, and those without fields are skipped: for the
  // arguments A.x, 1, B.y the second is passed over and the third gives true.
  for (int32_t i = 1; i < tree->ArgumentCount(); ++i) {
    TNORVEXExprToken* argument = tree->GetArgumentExpToken(i);
    if (ContainsFields(argument) && differ(first, argument)) return true;
  }
  return false;
}

// ---- WHERE reduction ----

void AndTokens(TNORVEXExprTree& condition, TNORVEXExprTree tree) {
  // The condition lets go of its root first, because the old root may end up below a new AND; a
  // reset while it was still owned would free it along with the tree.
  TNORVEXExprToken* root = condition.release();
  AddTokens(root, tree.release());
  condition.reset(root);
}

void TNORVEXQueryManager::AddWhereExpressionTokens(TNORVEXExprTree tree) {
  AndTokens(FWhereExpressionTokens, std::move(tree));
  FHasWhereExpression = true;
}

void TNORVEXQueryManager::AddScanTokens(TNORVEXExprTree tree) {
  AndTokens(FScanExpressionTokens, std::move(tree));
  FHasScanExpressions = true;
}

void TNORVEXQueryManager::ReduceWhereExpression(bool noWhereJoins) {
  TNORVEXExprToken* root = FWhereExpressionTokens.get();
  if (root == nullptr) return;
  // After false the owner needs no change: a root left with one side was rewritten in place by
  // CollapseIntoChild.
  if (ReduceNextWhereExpressionToken(root, nullptr, noWhereJoins)) {
    // The root went to the scan or a join, or was freed: the WHERE condition is empty.
    (void)FWhereExpressionTokens.release();
    FHasWhereExpression = false;
  }
}

// True tells the caller that the node is no longer its own, having been moved or freed, so the
// caller must drop its pointer without freeing it.
bool TNORVEXQueryManager::ReduceNextWhereExpressionToken(TNORVEXExprToken* node, TNORVEXExprToken* parent,
                                                          bool noWhereJoins) {
  node->FUpperExpToken = parent;
  auto toScan = [&] {
    AddScanTokens(TNORVEXExprTree(node));
    return true;
  };
  switch (node->FTokenType) {
    case etUNARY: {
      if (node->FTokenOperator != eoNOT) return false;
      if (MixesTables(node) || ContainsJoins(node->FLeftExpToken)) return toScan();
      // One table: nothing below can move.
      if (node->FLeftExpToken != nullptr) ReduceNextWhereExpressionToken(node->FLeftExpToken, node, noWhereJoins);
      return false;
    }
    case etBINARY: break;
    case etEXTBINARY:
    case etFUNC: return MixesTables(node) ? toScan() : false;
    default: return false;
  }
  if (IsAndOrToken(node)) {
    // An OR moves whole or stays whole. In A.z = 1 OR A.x = B.y, taking the second half into a
    // join would lose the rows that pass by the first half alone.
    if (node->FTokenOperator == eoOR &&
        (MixesTables(node) || ContainsJoins(node->FLeftExpToken) || ContainsJoins(node->FRightExpToken))) {
      return toScan();
    }
    // The sides of an AND can be placed independently. For A.x = B.y AND A.z = 3 the left side may
    // become a join, and this node then turns into A.z = 3.
    return ReduceBothSides(
        node, [&](TNORVEXExprToken* side) { return ReduceNextWhereExpressionToken(side, node, noWhereJoins); });
  }
  if (!IsComparisonToken(node)) return false;
  const bool leftFields = ContainsFields(node->FLeftExpToken);
  const bool rightFields = ContainsFields(node->FRightExpToken);
  if (!leftFields && !rightFields) return false;
  if (leftFields != rightFields) {
    // Puts the field side on the left, so 5 < A.x becomes A.x > 5.
    if (!leftFields) ReverseBinaryTokenOperator(node);
    return MixesTables(node) ? toScan() : false;
  }
  std::string left;
  std::string right;
  // A join needs one table on each side: A.x + B.y = C.z goes to the scan because its left side
  // already mixes two.
  if (ContainsMultipleDataSources(left, node->FLeftExpToken) ||
      ContainsMultipleDataSources(right, node->FRightExpToken) || left.find(';') != std::string::npos ||
      right.find(';') != std::string::npos) {
    return toScan();
  }
  std::string merged;
  if (!EvaluateAliases(left, right, merged)) return false;  // one table: a filter on it
  if (noWhereJoins) return toScan();
  return PlaceWhereJoin(node);
}

// A comparison between two tables: an inner join when the join tree can take it, else the scan. The node
// leaves the WHERE tree either way.
bool TNORVEXQueryManager::PlaceWhereJoin(TNORVEXExprToken* node) {
  std::string leftAlias;
  std::string rightAlias;
  ContainsMultipleDataSources(leftAlias, node->FLeftExpToken);
  ContainsMultipleDataSources(rightAlias, node->FRightExpToken);
  TNORVEXSourceTable* left = FindSourceTable(leftAlias);
  TNORVEXSourceTable* right = FindSourceTable(rightAlias);
  if (left == nullptr || right == nullptr)
    Verifier().GeneralError(node, "Internal error: cannot validate table correlation names involved in join");
  // The operands and the two table pointers must turn together, since the join is added from left
  // to right with the node's operands in that order.
  auto mirror = [&] {
    ReverseBinaryTokenOperator(node);
    std::swap(left, right);
  };
  if (left->FJoinOrder > right->FJoinOrder) mirror();
  bool join = true;
  // The first case that fits decides. An existing inner join just gains a condition. Across a left
  // outer join the comparison must stay outside the join, where it can reject rows filled with
  // nulls; as a join condition it would only produce more of them.
  if (left->IsJoinedTo(jtInner, right)) {
    join = true;
  } else if (left->IsJoinedTo(jtLeftOuter, right) || right->IsJoinedTo(jtLeftOuter, left)) {
    join = false;
  } else if (right->IsJoinedTo(jtInner, left)) {
    mirror();
  } else if (!IsTargetOfInnerJoin(right)) {
    join = true;
  } else if (ValidPathExists(left, right) || IsTargetOfInnerJoin(left)) {
    join = false;
  } else if (FQueryType == NORVEX_SQL_SELECT || left != GetMasterSourceTable()) {
    mirror();
    // After the mirror, left is the former right table. With orders 1 and 3 before, the new target
    // moves from 1 to 4, so that it comes after its driver, and BumpJoinOrders follows from there.
    right->FJoinOrder = static_cast<uint16_t>(left->FJoinOrder + 1);
    right->BumpJoinOrders();
  } else {
    // UPDATE and DELETE keep their master as the driver: the other table's tree is re-rooted instead.
    FlipJoins(jtInner, right);
    SetJoinOrders();
  }
  TNORVEXExprToken* value = node->FRightExpToken;
  // Tested after any mirroring, so it concerns the target's side: with B as the target, A.x = B.y
  // + 1 goes to the scan because of the 1.
  if (join && (value->FTokenType == etCONST || !ContainsConstants(value))) {
    // The old parent may be collapsed or freed once this side has left, so the link is cut before
    // the join takes ownership.
    node->FUpperExpToken = nullptr;
    left->AddJoin(jtInner, TNORVEXExprTree(node), right);
    // WhereFilterKeepable reads this flag: a statement with such a join does not keep its WHERE
    // filter between executions.
    FJoinedResult = true;
    return true;
  }
  AddScanTokens(TNORVEXExprTree(node));
  return true;
}

}  // namespace norvex
