#pragma once

// Small tests on condition nodes that the join and WHERE optimiser share.
#include "engine/foundation/expr/expr_token.h"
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

}  // namespace norvex
