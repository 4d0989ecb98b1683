/*
 * Makes the decisions of the report search that need no widget: which kind of panel suits a field,
 * how lookup columns are read from their text, how dates are written and read, and which page
 * number a status text holds. The functions share no changing state, and text they cannot read
 * gives a fallback result.
 */
#include "hq/reports/report_search_rules.h"

#include <QLocale>

#include <cerrno>
#include <cstdlib>

#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"

namespace norvex {

// Date types ignore hasLookup. A date-time field has its own panel only for ranges; its lists and
// single values share the date panels.
TSearchPanelKind SearchPanelKindFor(TSearchDataType dataType, TSearchOperator op, bool hasLookup) {
  const bool between = op == TSearchOperator::Between || op == TSearchOperator::NotBetween;
  const bool list = op == TSearchOperator::InList || op == TSearchOperator::NotInList;
  switch (dataType) {
    case TSearchDataType::Date:
      return between ? TSearchPanelKind::DateBetween : list ? TSearchPanelKind::DateList : TSearchPanelKind::DateSimple;
    case TSearchDataType::DateTime:
      return between ? TSearchPanelKind::DateTimeBetween
                     : list ? TSearchPanelKind::DateList : TSearchPanelKind::DateSimple;
    default:
      break;
  }
  if (!hasLookup) return TSearchPanelKind::Platform;
  return between ? TSearchPanelKind::LookupBetween
                 : list ? TSearchPanelKind::LookupList : TSearchPanelKind::LookupSimple;
}

// "Code,10;Name,30" gives Code with width "10" and Name with width "30". Reading stops at the
// first entry without a comma or without a name, so "Code;Name,30" gives no columns.
std::vector<TLookupColumn> ParseSelectedFields(const std::string& text) {
  std::vector<TLookupColumn> columns;
  std::string rest = text + ";";
  for (size_t comma = rest.find(','); comma != std::string::npos && comma > 0; comma = rest.find(',')) {
    const size_t semicolon = rest.find(';');  // always found: the text ends with one
    if (comma >= semicolon) break;
    TLookupColumn column;
    column.FieldName = rest.substr(0, comma);
    column.Width = rest.substr(comma + 1, semicolon - comma - 1);
    column.Title = column.FieldName;
    columns.push_back(column);
    rest.erase(0, semicolon + 1);
  }
  return columns;
}

std::vector<std::string> LookupColumnLines(const std::vector<TLookupColumn>& columns) {
  std::vector<std::string> lines;
  for (const TLookupColumn& c : columns) lines.push_back(c.FieldName + "\t" + c.Width + "\t" + c.Title);
  return lines;
}

bool IsBareLookupTableName(const std::string& name) { return name.find_first_of("\\/:") == std::string::npos; }

QString SearchDateText(const QDate& date) { return QLocale::c().toString(date, QStringLiteral("M/d/yyyy")); }

QString SearchDateTimeText(const QDateTime& value) {
  // Midnight counts as no time: 13:02:03 adds "1:02:03 PM", 0:00 adds nothing.
  if (value.time() == QTime(0, 0)) return SearchDateText(value.date());
  return SearchDateText(value.date()) + " " + QLocale::c().toString(value.time(), QStringLiteral("h:mm:ss AP"));
}

// Unreadable text gives an invalid QDateTime, so callers must test isValid.
QDateTime ReadSearchDateTime(const std::string& text) {
  // The criteria's own reader, with the same fixed US settings.
  static const TNORVEXFormatSettings us;
  TNORVEXDateTime value;
  try {
    value = LocaleStrToDateTime(text, us, GetCurrentYear());
  } catch (const std::exception&) {
    return {};
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(value.Date, year, month, day);
  DecodeTime(value.Time, hour, minute, second, msec);
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec));
}

// Skips four characters: "Page 12" gives 12. A blank rest gives 0, and a rest that is not a whole
// number in range gives currentPage.
int LastPageFromStatus(int currentPage, const std::string& status) {
  std::string tail = status.size() > 4 ? status.substr(4) : std::string();
  const size_t first = tail.find_first_not_of(" \t");
  if (first == std::string::npos) return 0;
  tail = tail.substr(first, tail.find_last_not_of(" \t") - first + 1);
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would spoil the check
  // below.
  errno = 0;
  const long n = std::strtol(tail.c_str(), &end, 10);
  if (*end != 0 || errno != 0 || n < 0 || n > INT32_MAX) return currentPage;
  return static_cast<int>(n);
}

}  // namespace norvex
