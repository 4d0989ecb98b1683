#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_token.h"

namespace norvex {

// Filter copies: before a filter is tested against records, its owner (a cursor's filter, the SQL engine's
// WHERE, join and sub-select filters) makes a private copy of the verified tree. In the copy every subtree
// without a column is evaluated once into a constant of the type it is compared with, "=" against a text ending
// in "*" and LIKE patterns ending in "%" become prefix compares (etCOMPARE with FPartialLength), and
// UPPER/LOWER comparisons are marked case-insensitive. Every token of a copy is new and owned by the copy;
// the given tree keeps its shape (its field-free subtrees are evaluated in place, leaving values in them).

// A filter's two options, named so that they cannot be swapped.
struct TNORVEXFilterOptions {
  bool CaseInsensitive = false;  // "=" and "<>" against texts compare ignoring case (LIKE is not affected)
  bool NoPartialMatch = false;   // a trailing "*" is an ordinary character
};

// Where a constant lay that had to be clamped into its target type (FInvalidValue set).
enum class TNORVEXClampSide : uint8_t { None, AboveMaximum, BelowMinimum };

// A node of a filter copy: every attribute of the source, no children, arguments or parent yet.
TNORVEXExprTree CopyFilterNode(const TNORVEXExprToken* source);

// Evaluates the token (record buffer, client and callback go to the field callback) and answers a new constant
// holding the value in the type token's type, size and decimals. A text value, or one already of the type
// token's type, is kept as it is. A value that had to be clamped sets FInvalidValue and, when given, the side.
TNORVEXExprTree EvaluateConstant(const TNORVEXExprToken* typeToken, TNORVEXExprToken* token, void* recordBuffer,
                                 TNORVEXBaseObject* client, pNORVEXEvaluateFieldCallback fieldCallback,
                                 uint32_t localeId, TNORVEXClampSide* clampSide = nullptr);

// The filter copy of the tree, or null for a node kind that is not copied (null, compare and tuple nodes: a
// tree built once, or a compare tree made by its owner, is used as it is). Errors raised while a field-free
// subtree is evaluated propagate; nothing of the copy is left behind.
//
// A comparison with a constant clamped into the column's type keeps its exact meaning: = is always false and
// <> always true; an ordering against a value beyond the maximum becomes <= max (for < and <=) or > max (for >
// and >=), mirrored below the minimum; IN drops clamped elements (none left: IN false, NOT IN true); BETWEEN
// with its low bound above the maximum or its high bound below the minimum is always false (NOT BETWEEN
// true). FInvalidValue stays set on the clamped constants.
TNORVEXExprTree BuildNextFilterExpression(TNORVEXExprToken* tree, TNORVEXBaseObject* client,
                                          pNORVEXEvaluateFieldCallback fieldCallback, uint32_t localeId,
                                          TNORVEXFilterOptions options);

// True when the text's wildcards (the one character w) form exactly one run at its end and no other unescaped
// wildcard stands before it. escape 0 means none. An escape character in the first position escapes like any
// other.
bool EndsWithWildCard(const std::string& text, char wildcard, char escape);

}  // namespace norvex
