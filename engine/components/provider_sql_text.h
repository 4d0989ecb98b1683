#pragma once

#include <memory>
#include <string>

#include "platform/dataset/dataset_types.h"
#include "platform/dataset/field_defs.h"

namespace norvex {

// What a data provider reads from a query's SQL text (UTF-8), token by token as the engine's SQL reads it:
// names in quotes or brackets, strings and comments are never taken for keywords.

// The table named after the first FROM (opening parentheses skipped; "db\table" kept whole), without its
// quotes; "" when the text has no FROM followed by a name, or cannot be read that far.
std::string GetTableNameFromSQL(const std::string& sql);

// An unnamed index definition for the ORDER BY outside parentheses: its column names in order (a table
// qualifier dropped), the DESC ones also as descending fields (ixDescending then set), ixCaseInsensitive for
// NOCASE. None without such an ORDER BY, or when an item is a column number or an expression, which no index
// of field names can stand for.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(const std::string& sql);

}  // namespace norvex
