/*
 * Turns a report's data view into a parameterized SELECT and moves the view to and from its
 * template object. FromObject converts the template's texts to UTF-8 and gives each search field a
 * data type; BuildSQL then writes the tables, joins, conditions and order as text, while every
 * search value goes into the caller's TParams and leaves only a marker behind. Names are quoted,
 * and join types and operators are checked against fixed lists before they reach the text.
 * ToObject writes the same layout that FromObject reads, so the two have to change together.
 */
#include "platform/report/render/data_view.h"

#include <cerrno>
#include <cstdlib>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "platform/base/code_page.h"
#include "platform/dataset/params.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {

namespace {

using V = TReportValue;

struct TOperatorName {
  TSearchOperator Op;
  const char* Name;
};

// Serves both directions, from name to operator and back. An operator added to the enum needs a
// row here, or SearchOperatorName would write it as "soEqual" and its templates would read back
// with another meaning.
constexpr TOperatorName OperatorNames[] = {
    {TSearchOperator::Equal, "soEqual"},           {TSearchOperator::NotEqual, "soNotEqual"},
    {TSearchOperator::Less, "soLessThan"},         {TSearchOperator::LessOrEqual, "soLessThanOrEqualTo"},
    {TSearchOperator::Greater, "soGreaterThan"},   {TSearchOperator::GreaterOrEqual, "soGreaterThanOrEqualTo"},
    {TSearchOperator::BeginsWith, "soBeginsWith"}, {TSearchOperator::Contains, "soContains"},
    {TSearchOperator::Between, "soBetween"},       {TSearchOperator::NotBetween, "soNotBetween"},
    {TSearchOperator::InList, "soInList"},         {TSearchOperator::NotInList, "soNotInList"},
};

// Gives one part more than there are separators, blank parts included: "a;;b" gives three and an
// empty text gives one empty part. Callers that compare part counts rely on this.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Without a table name the field is written unqualified, since an empty quoted name before the dot
// would not be a valid column.
std::string Column(const std::string& table, const std::string& field) {
  return table.empty() ? QuoteSQLName(field) : QuoteSQLName(table) + "." + QuoteSQLName(field);
}

// "%", "_" and the escape character itself stand for themselves in a LIKE pattern after "\".
std::string EscapeLike(const std::string& text) {
  std::string out;
  for (char c : text) {
    // "50%_" becomes "50\%\_". The wildcards that Condition puts around the result are added
    // afterwards and so keep their special meaning.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Strips spaces only. A text of nothing but spaces comes back empty, which the number branches
// below test for separately.
std::string Trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  size_t b = text.find_last_not_of(' ');
  return text.substr(a, b - a + 1);
}

// Binds one search value as the next parameter and answers its marker.
class TParamWriter {
 public:
  // Keeps a reference, so the parameter list must outlive the writer.
  explicit TParamWriter(TParams& params) : FParams(params) {}

  std::string Add(const TReportSearchField& field, const std::string& text) {
    // The number follows from how many parameters exist already, so names stay unique as long as
    // none is removed while the SQL is being built. On a cleared list the first one is "p1".
    std::string name = "p" + std::to_string(FParams.Count() + 1);
    switch (field.DataType) {
      case TSearchDataType::Date:
      case TSearchDataType::DateTime: {
        // Fixed US settings: the criteria texts are written in this form whatever the machine's locale.
        static const TNORVEXFormatSettings us;
        TNORVEXDateTime value;
        // A date that cannot be read is reported as EReportError with the field's name in front,
        // so callers meet the same exception type as for a bad number.
        try {
          value = LocaleStrToDateTime(text, us, GetCurrentYear());
        } catch (const std::exception& e) {
          throw EReportError(field.FieldName + ": " + e.what());
        }
        // A Date field compares by day alone, so a time typed with the date is dropped; a DateTime
        // field keeps it.
        if (field.DataType == TSearchDataType::Date) value.Time = 0;
        FParams.CreateParam(field.DataType == TSearchDataType::Date ? ftDate : ftDateTime, name)
            ->SetValue(Variant::FromDate(DateTimeToFloat(value)));
        break;
      }
      case TSearchDataType::Integer: {
        std::string t = Trimmed(text);
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would get a good number refused.
        errno = 0;
        long long n = std::strtoll(t.c_str(), &end, 10);
        // Empty text needs its own test because strtoll reads it as 0 with end at the terminator.
        // "4x" stops at the "x", and 99999999999 fits a long long but not the 32-bit parameter, so
        // both are refused.
        if (t.empty() || *end != 0 || errno != 0 || n < INT32_MIN || n > INT32_MAX) {
          throw EReportError(field.FieldName + ": '" + text + "' is not a valid integer value");
        }
        FParams.CreateParam(ftInteger, name)->SetValue(Variant(static_cast<int32_t>(n)));
        break;
      }
      case TSearchDataType::Float: {
        std::string t = Trimmed(text);
        char* end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        // The whole text has to be consumed: "2.5" passes, "2.5x" stops at the "x" and is refused.
        // As with integers, empty text would otherwise read as 0.
        if (t.empty() || *end != 0) {
          throw EReportError(field.FieldName + ": '" + text + "' is not a valid floating point value");
        }
        FParams.CreateParam(ftFloat, name)->SetValue(Variant(d));
        break;
      }
      case TSearchDataType::Boolean: {
        std::string t = Trimmed(text);
        bool b;
        // Anything other than these four forms is an error instead of counting as false, so a
        // typing mistake cannot silently turn the criterion round.
        if (ReportSameName(t, "True") || t == "1") {
          b = true;
        } else if (ReportSameName(t, "False") || t == "0") {
          b = false;
        } else {
          throw EReportError(field.FieldName + ": '" + text + "' is not a valid boolean value");
        }
        FParams.CreateParam(ftBoolean, name)->SetValue(Variant(b));
        break;
      }
      // Text is bound exactly as typed: " 42 " keeps its spaces, unlike in the number and Boolean
      // branches.
      case TSearchDataType::Text:
        FParams.CreateParam(ftString, name)->SetValue(Variant(text));
        break;
    }
    return ":" + name;
  }

  // A LIKE pattern: always text, whatever the field's type.
  std::string AddText(const std::string& text) {
    // Uses the same numbering as Add, so patterns and typed values can be mixed in one query
    // without a name clash.
    std::string name = "p" + std::to_string(FParams.Count() + 1);
    FParams.CreateParam(ftString, name)->SetValue(Variant(text));
    return ":" + name;
  }

 private:
  TParams& FParams;
};

// The condition of one search field, or "" when it selects everything.
std::string Condition(const TReportSearchField& field, TParamWriter& params) {
  // Tested before the blank check, so a mandatory field set to show all values passes without an
  // expression.
  if (field.ShowAll) return {};
  if (field.Expression.empty()) {
    if (field.Mandatory) {
      std::string message = SSearchFieldBlank;
      // The message must contain "%s": without it find gives npos and replace throws
      // std::out_of_range in place of the report error.
      message.replace(message.find("%s"), 2, field.FieldName);
      throw EReportError(message);
    }
    return {};
  }
  const std::string column = Column(field.TableName, field.FieldName);
  // Calling this binds a parameter, so it runs only in the cases that compare with a single value.
  // The other cases bind their own values, and a parameter without a marker in the text never
  // arises.
  auto compare = [&](const char* op) { return column + " " + op + " " + params.Add(field, field.Expression); };
  switch (field.Operator) {
    case TSearchOperator::Equal: return compare("=");
    case TSearchOperator::NotEqual: return compare("<>");
    case TSearchOperator::Less: return compare("<");
    case TSearchOperator::LessOrEqual: return compare("<=");
    case TSearchOperator::Greater: return compare(">");
    case TSearchOperator::GreaterOrEqual: return compare(">=");
    case TSearchOperator::BeginsWith:
      return column + " LIKE " + params.AddText(EscapeLike(field.Expression) + "%") +
             " ESCAPE '\\'";
    case TSearchOperator::Contains:
      return column + " LIKE " + params.AddText("%" + EscapeLike(field.Expression) + "%") +
             " ESCAPE '\\'";
    case TSearchOperator::Between:
    case TSearchOperator::NotBetween: {
      std::vector<std::string> values = Split(field.Expression, ',');
      // Exactly one comma is expected. "3/1/2024" gives one value and "3/1/2024,3/2/2024,3/3/2024"
      // gives three; both are refused.
      if (values.size() != 2) {
        throw EReportError(field.FieldName + ": a range needs two values separated by \",\"");
      }
      // Bound in two statements because C++ does not fix the order in which the operands of one +
      // chain are evaluated. This way the low value always has the smaller parameter number.
      std::string low = params.Add(field, values[0]);
      std::string high = params.Add(field, values[1]);
      if (field.Operator == TSearchOperator::Between) {
        return "(" + column + " >= " + low + " AND " + column + " <= " + high + ")";
      }
      // Both bounds are left out, the exact opposite of Between for non-NULL values. The
      // parentheses are needed because BuildSQL links conditions with AND, which binds tighter
      // than OR.
      return "(" + column + " < " + low + " OR " + column + " > " + high + ")";
    }
    case TSearchOperator::InList:
    case TSearchOperator::NotInList: {
      std::string list;
      // The expression is not empty here, so Split gives at least one value and the list never
      // becomes "IN ()". "North,West" becomes "IN (:p1, :p2)", each value read as the field's
      // type.
      for (const std::string& value : Split(field.Expression, ',')) {
        if (!list.empty()) list += ", ";
        list += params.Add(field, value);
      }
      return column + (field.Operator == TSearchOperator::InList ? " IN (" : " NOT IN (") + list + ")";
    }
  }
  return {};
}

std::string JoinCondition(const TReportJoinRow& join) {
  std::vector<std::string> left = Split(join.Field1Names, ';');
  std::vector<std::string> right = Split(join.Field2Names, ';');
  std::vector<std::string> ops = Split(join.Operators, ';');
  // The test for empty names is needed besides the sizes: two empty lists each split into one
  // blank part and would count as matching.
  if (left.size() != right.size() || join.Field1Names.empty()) {
    throw EReportError("The join of " + join.Table1 + " and " + join.Table2 + " has unmatched field lists");
  }
  std::string out;
  for (size_t i = 0; i < left.size(); ++i) {
    // Operators may be fewer than the field pairs or blank in places. With ";>=" the first pair is
    // compared by "=" and the second by ">=".
    std::string op = i < ops.size() ? Trimmed(ops[i]) : std::string();
    if (op.empty()) op = "=";
    // The operator goes into the SQL text unquoted, so only these six are let through.
    if (op != "=" && op != "<>" && op != "<" && op != "<=" && op != ">" && op != ">=") {
      throw EReportError("The join of " + join.Table1 + " and " + join.Table2 + " has an unknown operator " + op);
    }
    if (!out.empty()) out += " AND ";
    out += Column(join.Table1, left[i]) + " " + op + " " + Column(join.Table2, right[i]);
  }
  return out;
}

// The type from the template or the dictionary is only compared, never copied into the SQL; an
// empty one counts as INNER.
std::string JoinKeyword(const std::string& type) {
  if (type.empty() || ReportSameName(type, "INNER")) return "INNER JOIN";
  if (ReportSameName(type, "LEFT OUTER")) return "LEFT OUTER JOIN";
  if (ReportSameName(type, "RIGHT OUTER")) return "RIGHT OUTER JOIN";
  throw EReportError("Unknown join type " + type);
}

// A missing property and one that is not a string both read as "", so templates may leave
// properties out.
std::string Utf8(const TReportValue* value) {
  return value != nullptr && value->Kind == TReportValueKind::String ? AnsiToUTF8(value->Text) : std::string();
}

// Lists may be shorter than expected. A join written without its sixth item gets blank operators,
// which JoinCondition takes as "=".
std::string Utf8Item(const TReportValue& list, size_t i) {
  return i < list.Items.size() ? Utf8(&list.Items[i]) : std::string();
}

bool Bool(const TReportValue* value) { return value != nullptr && value->AsBoolean(); }

}  // namespace

std::string QuoteSQLName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A type not listed here, such as "dtMemo" or an empty one, is searched as text.
TSearchDataType SearchDataTypeFor(const std::string& dataType) {
  if (ReportSameName(dataType, "dtDate")) return TSearchDataType::Date;
  if (ReportSameName(dataType, "dtDateTime")) return TSearchDataType::DateTime;
  if (ReportSameName(dataType, "dtInteger") || ReportSameName(dataType, "dtLongint")) return TSearchDataType::Integer;
  if (ReportSameName(dataType, "dtDouble")) return TSearchDataType::Float;
  if (ReportSameName(dataType, "dtBoolean")) return TSearchDataType::Boolean;
  return TSearchDataType::Text;
}

// An unknown name is an error and does not fall back to equality, which would run the report with
// a different selection.
TSearchOperator SearchOperatorFromName(const std::string& name) {
  for (const TOperatorName& n : OperatorNames) {
    if (ReportSameName(n.Name, name)) return n.Op;
  }
  throw EReportError("Unknown search operator " + name);
}

const char* SearchOperatorName(TSearchOperator op) {
  for (const TOperatorName& n : OperatorNames) {
    if (n.Op == op) return n.Name;
  }
  return "soEqual";
}

std::string TDataView::BuildSQL(const TReportDataDictionary& dictionary, TParams& params) const {
  // Clearing comes first, so the numbering starts at p1 on each build and hand-edited SQL,
  // returned as it stands, leaves no old parameters behind.
  params.Clear();
  if (SQLEdited) return SQLText;
  if (Tables.empty()) throw EReportError("The data view " + Name + " has no table");
  TParamWriter writer(params);

  std::string sql = "SELECT ";
  if (Fields.empty()) {
    sql += "*";
  } else {
    for (size_t i = 0; i < Fields.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += Column(Fields[i].Table, Fields[i].Field);
    }
  }
  sql += " FROM " + QuoteSQLName(Tables[0]);
  // Each further table joins to one already in the FROM clause: the view's own join first, then the
  // dictionary's when automatic joins are on.
  for (size_t t = 1; t < Tables.size(); ++t) {
    TReportJoinRow join;
    bool found = false;
    for (const TReportJoinRow& own : Joins) {
      // The view's own join is found by its second table and is not turned round, so it has to
      // name the table being added as Table2.
      if (ReportSameName(own.Table2, Tables[t])) {
        join = own;
        found = true;
        break;
      }
    }
    // Earlier tables are tried in order and the first join wins. FindJoin returns it with the
    // earlier table on the left, which matches the order in the FROM clause, so LEFT and RIGHT
    // keep their meaning.
    for (size_t s = 0; !found && dictionary.AutoJoins && s < t; ++s) {
      found = dictionary.FindJoin(Tables[s], Tables[t], join);
    }
    if (!found) throw EReportError("No join for the table " + Tables[t]);
    sql += ' ';
    sql += JoinKeyword(join.JoinType);
    sql += ' ';
    sql += QuoteSQLName(Tables[t]);
    sql += " ON (";
    sql += JoinCondition(join);
    sql += ')';
  }
  std::string where;
  for (const TReportSearchField& field : SearchFields) {
    // Values are bound in the order of the search fields. A criterion that selects everything
    // returns before binding, so the parameter numbers have no gaps.
    std::string condition = Condition(field, writer);
    if (condition.empty()) continue;
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  }
  sql += where;
  for (size_t i = 0; i < Order.size(); ++i) {
    sql += i == 0 ? " ORDER BY " : ", ";
    sql += Column(Order[i].Table, Order[i].Field);
    if (Order[i].Descending) sql += " DESC";
  }
  return sql;
}

TDataView TDataView::FromObject(const TReportObject& object, const TReportDataDictionary& dictionary) {
  TDataView view;
  view.Name = AnsiToUTF8(object.Name);
  view.PipelineName = Utf8(object.Value("DataPipelineName"));
  // A template without a pipeline name uses the view's own name for it.
  if (view.PipelineName.empty()) view.PipelineName = view.Name;
  view.DatabaseName = ResolveReportDatabaseName(Utf8(object.Value("DatabaseName")));
  view.SQLEdited = Bool(object.Value("SQLEdited"));
  view.SQLText = Utf8(object.Value("SQLText"));
  if (const TReportValue* tables = object.Value("Tables")) {
    for (const TReportValue& t : tables->Items) view.Tables.push_back(Utf8(&t));
  }
  if (const TReportValue* joins = object.Value("Joins")) {
    for (const TReportValue& j : joins->Items) {
      // The position of an item gives its meaning: both tables, the join type, both field lists,
      // the operators. ToObject writes the same order.
      view.Joins.push_back({Utf8Item(j, 0), Utf8Item(j, 1), Utf8Item(j, 2), Utf8Item(j, 3), Utf8Item(j, 4),
                            Utf8Item(j, 5)});
    }
  }
  if (const TReportValue* fields = object.Value("Fields")) {
    for (const TReportValue& f : fields->Items) view.Fields.push_back({Utf8Item(f, 0), Utf8Item(f, 1)});
  }
  if (const TReportValue* order = object.Value("OrderFields")) {
    for (const TReportValue& o : order->Items) {
      // The third item may be missing, and the order is then ascending.
      view.Order.push_back({Utf8Item(o, 0), Utf8Item(o, 1), o.Items.size() > 2 && o.Items[2].AsBoolean()});
    }
  }
  // Hand-edited SQL has no criteria.
  if (view.SQLEdited) return view;
  for (const auto& child : object.Children) {
    if (!ReportSameName(child->ClassName, "TSearchField")) continue;
    TReportSearchField field;
    field.TableName = Utf8(child->Value("TableName"));
    field.FieldName = Utf8(child->Value("FieldName"));
    const TReportValue* op = child->Value("SearchOperator");
    // The operator is stored as an identifier, so its text is read directly instead of through
    // Utf8, which passes only strings. A missing property means equality.
    field.Operator = SearchOperatorFromName(op != nullptr ? op->Text : "soEqual");
    field.Expression = Utf8(child->Value("SearchExpression"));
    field.ShowAll = Bool(child->Value("ShowAllValues"));
    field.Mandatory = Bool(child->Value("Mandatory"));
    const TDictionaryFieldRow* row = dictionary.FindField(field.TableName, field.FieldName);
    // The dictionary wins over the type stored in the template, so a changed dictionary row takes
    // effect when the template is next read.
    field.DataType = SearchDataTypeFor(row != nullptr ? row->DataType : Utf8(child->Value("DataType")));
    view.SearchFields.push_back(std::move(field));
  }
  return view;
}

// Writes into an existing object: the search fields are replaced as a whole, while children of
// other classes stay.
void TDataView::ToObject(TReportObject& object) const {
  object.Name = UTF8ToAnsi(Name);
  object.SetValue("DataPipelineName", V::Str(UTF8ToAnsi(PipelineName)));
  object.SetValue("DatabaseName", V::Str(UTF8ToAnsi(DatabaseName)));
  object.SetValue("SQLEdited", V::Bool(SQLEdited));
  object.SetValue("SQLText", V::Str(UTF8ToAnsi(SQLText)));
  std::vector<TReportValue> tables;
  for (const std::string& t : Tables) tables.push_back(V::Str(UTF8ToAnsi(t)));
  object.SetValue("Tables", V::ListOf(tables));
  std::vector<TReportValue> joins;
  for (const TReportJoinRow& j : Joins) {
    joins.push_back(V::ListOf({V::Str(UTF8ToAnsi(j.Table1)), V::Str(UTF8ToAnsi(j.Table2)),
                               V::Str(UTF8ToAnsi(j.JoinType)), V::Str(UTF8ToAnsi(j.Field1Names)),
                               V::Str(UTF8ToAnsi(j.Field2Names)), V::Str(UTF8ToAnsi(j.Operators))}));
  }
  object.SetValue("Joins", V::ListOf(joins));
  std::vector<TReportValue> fields;
  for (const TDataViewField& f : Fields) {
    fields.push_back(V::ListOf({V::Str(UTF8ToAnsi(f.Table)), V::Str(UTF8ToAnsi(f.Field))}));
  }
  object.SetValue("Fields", V::ListOf(fields));
  std::vector<TReportValue> order;
  for (const TDataViewOrder& o : Order) {
    order.push_back(V::ListOf({V::Str(UTF8ToAnsi(o.Table)), V::Str(UTF8ToAnsi(o.Field)), V::Bool(o.Descending)}));
  }
  object.SetValue("OrderFields", V::ListOf(order));
  // Runs backwards because erasing shifts only the later children, so the indexes still to be
  // visited stay right.
  for (size_t i = object.Children.size(); i-- > 0;) {
    if (ReportSameName(object.Children[i]->ClassName, "TSearchField")) {
      object.Children.erase(object.Children.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  int n = 0;
  for (const TReportSearchField& f : SearchFields) {
    TReportObject& child = object.AddChild("TSearchField", "sf" + std::to_string(++n));
    child.SetValue("TableName", V::Str(UTF8ToAnsi(f.TableName)));
    child.SetValue("FieldName", V::Str(UTF8ToAnsi(f.FieldName)));
    child.SetValue("SearchOperator", V::Ident(SearchOperatorName(f.Operator)));
    child.SetValue("SearchExpression", V::Str(UTF8ToAnsi(f.Expression)));
    child.SetValue("ShowAllValues", V::Bool(f.ShowAll));
    child.SetValue("Mandatory", V::Bool(f.Mandatory));
    // Each name written here reads back as the same search type, though not always as the
    // dictionary's own word: a "dtLongint" field is saved as "dtInteger".
    const char* type = f.DataType == TSearchDataType::Date       ? "dtDate"
                       : f.DataType == TSearchDataType::DateTime ? "dtDateTime"
                       : f.DataType == TSearchDataType::Integer  ? "dtInteger"
                       : f.DataType == TSearchDataType::Float    ? "dtDouble"
                       : f.DataType == TSearchDataType::Boolean  ? "dtBoolean"
                                                                 : "dtString";
    child.SetValue("DataType", V::Str(type));
  }
}

}  // namespace norvex
