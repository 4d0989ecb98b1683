/*
 * Builds the SQL text of a list: SELECT and FROM lines from grid columns or field names, WHERE and
 * AND lines from a find and up to two filters, and the ORDER BY line. A find value becomes a
 * condition suited to its kind of field. One that cannot be read as a number or boolean gives no
 * condition, and the filters then stand alone. Both Build methods leave lines that already exist
 * untouched, and AppendMissing adds names to them afterwards.
 */
#include "hq/ui/list_sql.h"

#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/string_utils.h"
#include "hq/ui/grid_columns.h"

#include "engine/foundation/os_locale.h"
#include "platform/base/code_page.h"

namespace norvex {
namespace {

// With a single quote, O'BRIEN becomes O''BRIEN, which SQL reads as one quote inside the literal.
std::string Doubled(const std::string& text, char quote) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

// The second argument must already be upper case, since the SQL upper-cases only the field. The
// text may match anywhere in the field.
std::string TextLike(const std::string& field, const std::string& upper) {
  return " UPPER(" + QuoteSqlName(field) + " )  LIKE '%" + Doubled(upper, '\'') + "%'";
}

// Decimal with an optional sign, or "$" and hexadecimal digits; within 32 bits.
std::optional<int32_t> ReadInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i >= text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Checked after each digit, so the 64-bit value cannot overflow. Decimal may reach 0x80000000
    // here because -2147483648 needs it; the last range check refuses that size without the minus.
    if (value > (hex ? 0xFFFFFFFFLL : 0x80000000LL)) return std::nullopt;
  }
  // Hexadecimal wraps to a signed value: "$FFFFFFFF" becomes -1.
  if (hex) value = static_cast<int32_t>(static_cast<uint32_t>(value));
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

std::string QuoteSqlName(const std::string& name) { return '"' + Doubled(name, '"') + '"'; }

std::string UpperFindValue(const std::string& value) {
  // Upper-casing goes byte by byte, which would not work on UTF-8, where an accented letter takes
  // several bytes. The cast to uint8_t keeps bytes above 127 from going negative where char is
  // signed.
  std::string ansi = UTF8ToAnsi(value);
  for (char& c : ansi) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  return AnsiToUTF8(ansi);
}

std::string SortLine(const std::string& field, bool ascending) {
  return "ORDER BY " + QuoteSqlName(field) + (ascending ? "" : " DESC");
}

// The prefix brings the opening parenthesis, as in "WHERE (" or "AND (", and each branch that
// returns a condition closes it.
std::optional<std::string> FindCondition(const std::string& prefix, const std::string& field, TFindKind kind,
                                         const std::string& value) {
  const std::string upper = UpperFindValue(value);
  switch (kind) {
    case TFindKind::Text: {
      std::string main = upper;
      std::string extra;
      const size_t blank = upper.find(' ');
      // Position counts from 1: "AL SMITH" has its blank at 3, "A SMITH" at 2 (searched whole).
      if (field == "Last Name" && blank != std::string::npos && blank + 1 >= 3) {
        // "SMITH JOHN" becomes a last name containing SMITH and a first name containing JOHN. Only
        // the first blank splits, so later ones stay in the first-name part.
        main = upper.substr(0, blank);
        extra = " AND (" + TextLike("First Name", upper.substr(blank + 1)) + ")";
      }
      return prefix + TextLike(field, main) + ")" + extra;
    }
    case TFindKind::Boolean:
      if (upper != "TRUE" && upper != "FALSE") return std::nullopt;
      return prefix + QuoteSqlName(field) + "  = " + upper + ")";
    case TFindKind::Number: {
      const std::optional<int32_t> number = ReadInteger(value);
      if (!number) return std::nullopt;
      return prefix + QuoteSqlName(field) + "  = " + std::to_string(*number) + ")";
    }
    case TFindKind::Date: case TFindKind::Time: case TFindKind::DateTime: {
      const TNORVEXDateTime moment = LocaleStrToDateTime(value, *GetFormatSettings(), GetCurrentYear());
      // Seconds are written as 00 whatever was typed, so 14:30:45 searches for 14:30:00.
      const char* format = kind == TFindKind::Date ? "yyyy\"-\"mm\"-\"dd"
                           : kind == TFindKind::Time ? "hh\":\"nn\":00\""
                                                     : "yyyy\"-\"mm\"-\"dd hh\":\"nn\":00\"";
      return prefix + QuoteSqlName(field) + "  = '" + FormatDateTime(format, moment) + "')";
    }
  }
  return std::nullopt;
}

// The comparison is exact, case included. A saved field that is no longer among the columns gives
// an empty string.
std::string UsableSortField(const std::string& saved, const std::vector<std::string>& columnEntries) {
  for (const std::string& entry : columnEntries) {
    if (NamesAColumn(entry) && ParseGridColumn(entry).FieldName == saved) return saved;
  }
  return std::string();
}

TFilterLines FilterLines(const std::vector<std::string>& lines, const std::optional<TFindRequest>& find,
                         const std::string& primaryFilter, const std::string& secondaryFilter) {
  TFilterLines result;
  if (find && !find->Value.empty()) {
    // A WHERE already there comes after the FROM line; the select list's quoted names may hold anything.
    bool where = false, from = false;
    for (const std::string& line : lines) {
      // The flag is set before the same line is searched, so a WHERE on the FROM line itself
      // counts too.
      from = from || line.rfind("FROM", 0) == 0;
      where = where || (from && line.find("WHERE ") != std::string::npos);
    }
    const std::optional<std::string> condition =
        FindCondition(where ? "AND (" : "WHERE (", find->Field, find->Kind, find->Value);
    // Without a condition, as for "abc" in a number field, control falls through and the filters
    // start the WHERE themselves.
    if (condition) {
      result.Lines.push_back(*condition);
      if (!primaryFilter.empty()) result.Lines.push_back("AND " + primaryFilter);
      if (!secondaryFilter.empty()) result.Lines.push_back("AND " + secondaryFilter);
      result.FindApplied = true;
      return result;
    }
  }
  if (!primaryFilter.empty()) result.Lines.push_back("WHERE " + primaryFilter);
  if (!secondaryFilter.empty()) {
    result.Lines.push_back((primaryFilter.empty() ? "WHERE " : "AND ") + secondaryFilter);
  }
  return result;
}

// Holds for the Staff table alone. SameText ignores case, so "PASSWORD" matches too.
bool NeverListed(const std::string& table, const std::string& field) {
  return SameText(table, "Staff") && (SameText(field, "Password") || SameText(field, "Fingerprint Template"));
}

bool TListBaseSelect::BuildFromColumns(const std::vector<std::string>& entries) {
  if (!FLines.empty()) return false;
  std::string select = "SELECT";
  bool any = false;
  for (const std::string& entry : entries) {
    if (!NamesAColumn(entry) || NeverListed(FTable, ParseGridColumn(entry).FieldName)) continue;
    select += (any ? ", " : " ") + QuoteSqlName(ParseGridColumn(entry).FieldName);
    any = true;
  }
  // With no usable column nothing is stored, so the lines can still be built from field names.
  if (!any) return false;
  // "SELECT" then the first name after a blank of its own: two blanks in all, as the list has always written.
  FLines = {"SELECT " + select.substr(6), "FROM " + QuoteSqlName(FTable)};
  return true;
}

void TListBaseSelect::BuildFromFieldRows(const std::vector<std::string>& selectedNames) {
  if (!FLines.empty()) return;
  std::string names;
  for (const std::string& name : selectedNames) {
    if (NeverListed(FTable, name)) continue;
    names += (names.empty() ? "" : ", ") + QuoteSqlName(name);
  }
  FLines = {"SELECT " + (names.empty() ? std::string("*") : names), "FROM " + QuoteSqlName(FTable)};
}

void TListBaseSelect::AppendMissing(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.empty() || NeverListed(FTable, name)) continue;
    // Searching with the quotes included keeps "Name" from counting as present just because "First
    // Name" is.
    const std::string quoted = QuoteSqlName(name);
    size_t from = 0;
    while (from < FLines.size() && FLines[from].rfind("FROM", 0) != 0) ++from;
    bool present = false;
    for (size_t i = 0; i < from; ++i) present = present || FLines[i].find(quoted) != std::string::npos;
    if (present) continue;
    for (size_t i = 0; i < from; ++i) FLines[i] += ", " + quoted;
  }
}

}  // namespace norvex
