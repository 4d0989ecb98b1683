#pragma once

#include <QDateTime>
#include <QString>

#include <string>
#include <vector>

#include "platform/report/render/data_view.h"

namespace norvex {

// The kinds of search panel the program puts in place of the platform's: date panels by the field's data type
// and operator, lookup panels for fields with a lookup list, and the platform's own panel for the rest.
enum class TSearchPanelKind : uint8_t {
  Platform, DateSimple, DateBetween, DateTimeBetween, DateList, LookupSimple, LookupBetween, LookupList
};

// The panel a field gets: dates and date-times by operator class; any other data type a lookup panel when the
// field has a lookup list (a "ReportLookup" row with a "Lookup Table"), else the platform's.
TSearchPanelKind SearchPanelKindFor(TSearchDataType dataType, TSearchOperator op, bool hasLookup);

// One column of a lookup box's drop-down list as read from "Selected Fields": the field shown, its width in
// characters (empty: the list's default) and its title.
struct TLookupColumn {
  std::string FieldName;
  std::string Width;
  std::string Title;
};

// "Code,10;Name,30" gives the columns Code (10) and Name (30). Each column is a name, a comma, a width and a
// semicolon; reading stops at the first column without a name before its comma, or without a comma before its
// semicolon.
std::vector<TLookupColumn> ParseSelectedFields(const std::string& text);

// The column lines of the drop-down list: name, tab, width, tab, title.
std::vector<std::string> LookupColumnLines(const std::vector<TLookupColumn>& columns);

// Whether a lookup table name from "ReportLookup" is a bare table name of the company database. A name holding
// a path separator or a drive colon would let a stored row open a table in any folder the server reaches.
bool IsBareLookupTableName(const std::string& name);

// Search values are written and read in the fixed US forms the report criteria read: "3/5/2024" and
// "3/5/2024 1:02:03 PM". A date-time at midnight is written as the date alone.
QString SearchDateText(const QDate& date);
QString SearchDateTimeText(const QDateTime& value);
// Reads a search value as the criteria do; an invalid QDateTime for text that does not read.
QDateTime ReadSearchDateTime(const std::string& text);

// The last page known after a status text of the viewer ("Page 7": 7). The text from its fifth character on,
// trimmed, is the count; an empty tail gives 0, and a tail that is not a number leaves the current page.
int LastPageFromStatus(int currentPage, const std::string& status);

}  // namespace norvex
