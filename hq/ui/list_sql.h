#pragma once

#include <optional>
#include <string>
#include <vector>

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

// A sort field read back from the settings store, kept only when it names a column of the list (an entry of
// the grid's column list); else empty, so the list falls back to its name or key field.
std::string UsableSortField(const std::string& saved, const std::vector<std::string>& columnEntries);

enum class TFindKind { Text, Boolean, Number, Date, Time, DateTime };

// The condition of a find on `field` for the typed value, after `prefix` ("WHERE (" or "AND ("), as the list
// window writes it: WHERE ( UPPER("Name" )  LIKE '%AB%') for a text, WHERE ("Quantity"  = 5) for a number.
// A number must read as a 32-bit integer (decimal or $hex) and is written as that integer; a boolean must be
// TRUE or FALSE in any case. No condition (nullopt) otherwise. Dates, times and date-times are read by the
// process-wide format settings (a value that does not read raises the conversion error) and written quoted as
// 'yyyy-mm-dd', 'hh:nn:00' and 'yyyy-mm-dd hh:nn:00'. On "Last Name", a text whose first blank is at
// position 3 or later is split there: the rest becomes a condition on "First Name".
std::optional<std::string> FindCondition(const std::string& prefix, const std::string& field, TFindKind kind,
                                         const std::string& value);

// Staff's PIN ("Password") and fingerprint are never selected, shown or offered by a list, whatever the field
// table or a saved layout names. Names compare ignoring case.
bool NeverListed(const std::string& table, const std::string& field);

// A find the user asked for: the field box's entry, its kind and the find box's text.
struct TFindRequest {
  std::string Field;
  TFindKind Kind = TFindKind::Text;
  std::string Value;
};

// The WHERE lines added after `lines`: the find condition when the request is given and takes its value, then
// the owner's primary and secondary conditions (each kept as the owner wrote it). FindApplied says whether the
// find took; when it did not, the list empties its find box.
struct TFilterLines {
  std::vector<std::string> Lines;
  bool FindApplied = false;
};
TFilterLines FilterLines(const std::vector<std::string>& lines, const std::optional<TFindRequest>& find,
                         const std::string& primaryFilter, const std::string& secondaryFilter);

// The SELECT and FROM lines of a list, built once and then only extended: columns added later are appended,
// columns removed stay selected. Names NeverListed for the table are left out.
class TListBaseSelect {
 public:
  explicit TListBaseSelect(std::string table) : FTable(std::move(table)) {}

  bool Empty() const { return FLines.empty(); }
  const std::vector<std::string>& Lines() const { return FLines; }

  // From the grid's columns (entries "name TAB width TAB title"; blank entries name none): SELECT, two blanks,
  // the quoted names joined by a comma and a blank. Nothing happens when the lines exist or no entry names a
  // column; true when the lines were built.
  bool BuildFromColumns(const std::vector<std::string>& entries);
  // From the field table's rows selected by default (View Default or Query Requires): SELECT, one blank, the
  // quoted names joined by a comma and a blank, or "*" without any. Nothing happens when the lines exist.
  void BuildFromFieldRows(const std::vector<std::string>& selectedNames);
  // Appends each name not yet selected (quoted, on a line before the FROM line) to every such line.
  void AppendMissing(const std::vector<std::string>& names);

 private:
  std::string FTable;
  std::vector<std::string> FLines;
};

}  // namespace norvex
