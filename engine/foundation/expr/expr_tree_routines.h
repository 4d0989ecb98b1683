#pragma once

#include <string>

#include "engine/foundation/expr/expr_token.h"

namespace norvex {

// Small routines over expression trees that the filter builder and the optimisers of the cursor and the SQL
// engine share. Each test walks the whole tree; a null tree answers false.

// True when the node itself is NOT, or a NOT stands below a two-operand, compare, list or function node. The
// operand of a NOT, or of a sign, is not searched.
bool ContainsNots(const TNORVEXExprToken* tree);
bool ContainsFields(const TNORVEXExprToken* tree);
// A column that stands outside every aggregate call (SUM ... STDDEV, LIST).
bool ContainsFieldsOutsideAggregates(const TNORVEXExprToken* tree);
bool ContainsConstants(const TNORVEXExprToken* tree);
bool ContainsTextSearch(const TNORVEXExprToken* tree);
// An aggregate call; the sides of a compare node are not searched.
bool ContainsAggregates(const TNORVEXExprToken* tree);
// Whether the node itself is an aggregate call (SUM, RUNSUM, COUNT, MIN, MAX, AVG, STDDEV, LIST); its arguments
// are not looked at.
bool IsAggregateCall(const TNORVEXExprToken* token);

// A comparison's operator for swapped operands: > and <, >= and <= exchange (the operator's text with them);
// every other stays.
void ReverseBinaryOperator(TNORVEXExprToken* token);
// Exchanges the left and right operands.
void ReverseBinaryTokens(TNORVEXExprToken* token);
// Both: the comparison keeps its meaning with its operands swapped (brings a column to the left).
void ReverseBinaryTokenOperator(TNORVEXExprToken* token);
// Exchanges the places of two subtrees with different parents: a's parent takes b where it held a, b's parent
// takes a where it held b, and each token's parent link names its new parent. A token without a parent is
// left where it is.
void SwitchTokens(TNORVEXExprToken* token1, TNORVEXExprToken* token2);
// An empty tree becomes the token; otherwise the tree becomes a new boolean AND node with the old tree on the
// left and the token on the right (the parent links of both name it).
void AddTokens(TNORVEXExprToken*& tree, TNORVEXExprToken* token);

// The tree as text for query plans and messages, from the nodes' literals, operands separated by blanks. A
// display form: parentheses are not written, so the text need not parse back to the same tree.
std::string BuildExpressionLiteral(const TNORVEXExprToken* tree);

}  // namespace norvex
