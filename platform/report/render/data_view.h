#pragma once

#include <string>
#include <vector>

#include "platform/report/render/data_dictionary.h"

namespace norvex {

class TParams;
class TReportObject;

// The operators of a search field.
enum class TSearchOperator : uint8_t {
  Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, BeginsWith, Contains, Between, NotBetween,
  InList, NotInList
};

// How a search value is read: dates and date-times in the fixed US form (m/d/yyyy, h:nn:ss AM/PM), numbers
// and Booleans as such, everything else as text.
enum class TSearchDataType : uint8_t { Text, Integer, Float, Boolean, Date, DateTime };

// The data type a dictionary "Data Type" (or a template's column type) stands for.
TSearchDataType SearchDataTypeFor(const std::string& dataType);
// "soEqual", "soBetween", ...; EReportError for another name.
TSearchOperator SearchOperatorFromName(const std::string& name);
const char* SearchOperatorName(TSearchOperator op);

// One criterion the user fills in before a report is generated. Between and list operators take one text split
// at ",". ShowAll drops the criterion.
struct TReportSearchField {
  std::string TableName;
  std::string FieldName;
  TSearchDataType DataType = TSearchDataType::Text;
  TSearchOperator Operator = TSearchOperator::Equal;
  std::string Expression;
  bool ShowAll = false;
  bool Mandatory = false;
};

struct TDataViewField {
  std::string Table;
  std::string Field;
};

struct TDataViewOrder {
  std::string Table;
  std::string Field;
  bool Descending = false;
};

// The message a mandatory criterion left empty gives; %s is the field name.
inline constexpr const char* SSearchFieldBlank = "%s cannot be left blank";

// A report's query: built from the dictionary (tables, joins, fields, order, search fields) or hand-edited SQL,
// which has no search fields. Names are UTF-8 here (the template's 8-bit texts are converted when read).
class TDataView {
 public:
  std::string Name;
  std::string PipelineName;
  std::string DatabaseName;
  std::vector<std::string> Tables;  // the first is the one the others join to
  std::vector<TReportJoinRow> Joins;
  std::vector<TDataViewField> Fields;
  std::vector<TDataViewOrder> Order;
  std::vector<TReportSearchField> SearchFields;
  bool SQLEdited = false;
  std::string SQLText;

  // The SELECT text with one parameter (":p1", ":p2", ...) for every search value, and those parameters. No
  // value ever enters the text. EReportError, before any query runs, for a mandatory criterion without a value
  // or a value that does not read as its field's type.
  std::string BuildSQL(const TReportDataDictionary& dictionary, TParams& params) const;

  // Read from and written to a template's "TDataView" object and its "TSearchField" children. The data type of
  // a search field comes from the dictionary when it has a row for the field, else from the field's
  // "DataType" property (the column's type).
  static TDataView FromObject(const TReportObject& object, const TReportDataDictionary& dictionary);
  void ToObject(TReportObject& object) const;
};

// Doubles the inner quotes: "a""b".
std::string QuoteSQLName(const std::string& name);

}  // namespace norvex
