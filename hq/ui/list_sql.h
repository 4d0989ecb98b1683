#pragma once

#include <optional>
#include <string>

namespace norvex {

// The pieces of a list window's SELECT statement. Names (columns, the find field, the sort field) are always
// double-quoted with any double quote doubled, and typed values are always single-quoted with any single quote
// doubled or converted to a number first, so nothing a user types, a saved layout holds or a row of the field
// table names can change the statement's shape. (The query reads ":name" outside quotes as a parameter.)

// "name" with every double quote doubled.
std::string QuoteSqlName(const std::string& name);

// The find value upper-cased as UPPER upper-cases a column: by the engine's locale-0 table over the
// Windows-1252 text, so accented letters match too ("crème" becomes "CRÈME"). UTF-8 in and out.
std::string UpperFindValue(const std::string& value);

// The sort line: ORDER BY "field", with " DESC" when descending.
std::string SortLine(const std::string& field, bool ascending);

enum class TFindKind { Text, Boolean, Number };

// The condition of a find on `field` for the typed value, after `prefix` ("WHERE (" or "AND ("), as the list
// window writes it: WHERE ( UPPER("Name" )  LIKE '%AB%') for a text, WHERE ("Quantity"  = 5) for a number.
// A number must read as a 32-bit integer (decimal or $hex) and is written as that integer; a boolean must be
// TRUE or FALSE in any case. No condition (nullopt) otherwise. On "Last Name", a text whose first blank is at
// position 3 or later is split there: the rest becomes a condition on "First Name".
std::optional<std::string> FindCondition(const std::string& prefix, const std::string& field, TFindKind kind,
                                         const std::string& value);

}  // namespace norvex
