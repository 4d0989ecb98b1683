#pragma once

// Small tests on condition nodes that the join and WHERE optimiser share.
#include <cstdint>
#include <vector>

#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/source_table.h"

namespace norvex {

inline bool IsComparisonToken(const TNORVEXExprToken* token) {
  return token != nullptr && token->FTokenType == etBINARY && token->FTokenOperator >= eoEQ &&
         token->FTokenOperator <= eoLE;
}

inline bool IsAndOrToken(const TNORVEXExprToken* token) {
  return token != nullptr && token->FTokenType == etBINARY &&
         (token->FTokenOperator == eoAND || token->FTokenOperator == eoOR);
}

inline bool HasArgumentTokens(const TNORVEXExprToken* token) {
  return token->FTokenType == etEXTBINARY || token->FTokenType == etFUNC;
}

// The source table of the first field met (left before right, arguments in order); null when none.
inline TNORVEXSourceTable* FirstFieldTable(TNORVEXExprToken* tree) {
  TNORVEXExprToken* field = GetFieldToken(tree);
  return field != nullptr ? dynamic_cast<TNORVEXSourceTable*>(field->FDataSource) : nullptr;
}

// Every field belongs to a table whose join order is at most the given one.
bool CheckFieldsJoinOrder(const TNORVEXExprToken* tree, uint16_t order);

// The node takes the place of its only remaining child: it becomes a copy of the child (keeping its own
// parent), the grandchildren name it as their parent, and the child's own object is freed.
void CollapseIntoChild(TNORVEXExprToken* node, TNORVEXExprToken* child);

// Frees a node whose children have all been taken elsewhere.
void FreeEmptiedNode(TNORVEXExprToken* node);

// Walks both sides of an AND or OR with reduce(side), which answers true when the side left the tree. A node
// left with one side takes that side's place; one left with none is freed, and the answer is true.
template <typename Reduce>
bool ReduceBothSides(TNORVEXExprToken* node, Reduce reduce) {
  const bool leftMoved = reduce(node->FLeftExpToken);
  if (leftMoved) node->FLeftExpToken = nullptr;
  const bool rightMoved = reduce(node->FRightExpToken);
  if (rightMoved) node->FRightExpToken = nullptr;
  if (leftMoved && rightMoved) {
    FreeEmptiedNode(node);
    return true;
  }
  if (leftMoved || rightMoved) CollapseIntoChild(node, leftMoved ? node->FRightExpToken : node->FLeftExpToken);
  return false;
}

// Types whose key is the value's own bytes in the field, so that a key look-up finds what a comparison finds.
bool KeyableType(TNORVEXNativeDataType type);

// The equalities of an AND tree (exact: neither case-insensitive nor partial), or false when the tree holds
// anything else.
bool CollectEqualities(TNORVEXExprToken* node, std::vector<TNORVEXExprToken*>& equalities);

// The position of a unique index of the cursor whose key fields are exactly the given fields (physical
// positions); -1 when there is none.
int32_t FindUniqueKeyIndex(TNORVEXCursor& cursor, const std::vector<uint16_t>& physicalFields);

// ANDs a tree (owned from now on) into a condition; an empty condition becomes the tree.
void AndTokens(TNORVEXExprTree& condition, TNORVEXExprTree tree);

}  // namespace norvex
