/*
 * Describes the columns of the head office's lists and writes them as rows of "DataField". A
 * hand-kept table gives each column's width and two flags, and the data type is looked up in the
 * table definitions, so a type is never stated twice. The finished rows are built once, on first
 * use, and shared by every caller. Creating the field table writes them all, while
 * AppendListFieldRows can also write those of a single table into a DataField that exists already.
 */
#include "hq/schema/list_field_rows.h"

#include <stdexcept>

#include "engine/components/table_component.h"
#include "hq/schema/company_tables.h"
#include "hq/schema/data_field_table.h"
#include "hq/schema/report_library_tables.h"

namespace norvex {

namespace {

// Names for the two flags at the end of each column entry, so that the long list reads without
// counting booleans. A column hidden by default is written !kShown, and kOptional is the opposite
// of kRequired. The flags are independent: "Highlighted" of ImportBatch is hidden but still
// selected by the query.
constexpr bool kShown = true;
constexpr bool kRequired = true;
constexpr bool kOptional = false;

// One column as the list below spells it, with the members in the order of its braces: {"City",
// 15, kShown, kOptional} is 15 characters wide, shown, and selected only while it is shown.
// Swapping the two booleans would still compile.
struct TColumn {
  const char* Field;
  int32_t Width;
  bool ViewDefault;
  bool QueryRequires;
};

// A table and its columns. The order of both carries through to the rows, as MakeListFieldRows
// walks them from front to back.
struct TListedTable {
  const char* Table;
  std::vector<TColumn> Columns;
};

// The lists and their columns. A list selects its key and the fields its owner reads from the current row (a
// go-to's value, the import batch colours, the report folders' find fields) whatever columns the user chose.
// Staff's PIN, fingerprint and social security number and the stored reports' templates and passwords are no
// columns.
const std::vector<TListedTable>& ListedTables() {
  static const std::vector<TListedTable> tables{
      {"Store",
       {{"Code", 8, kShown, kRequired},
        {"Name", 25, kShown, kRequired},
        {"City", 15, kShown, kOptional},
        {"State", 5, kShown, kOptional},
        {"Phone", 14, kShown, kOptional},
        {"Contact", 20, kShown, kOptional},
        {"Street 1", 25, !kShown, kOptional},
        {"Street 2", 25, !kShown, kOptional},
        {"Zip Code", 10, !kShown, kOptional},
        {"Country", 15, !kShown, kOptional},
        {"Fax", 14, !kShown, kOptional},
        {"Email", 25, !kShown, kOptional},
        {"Notes", 30, !kShown, kOptional},
        {"User Code", 8, !kShown, kOptional},
        {"Date Modified", 16, !kShown, kOptional}}},
      {"Staff",
       {{"Code", 8, kShown, kRequired},
        {"Last Name", 18, kShown, kRequired},
        {"First Name", 15, kShown, kOptional},
        {"Middle Initial", 3, !kShown, kOptional},
        {"Nickname", 12, !kShown, kOptional},
        {"Title", 18, kShown, kOptional},
        {"Title 2", 18, !kShown, kOptional},
        {"Title 3", 18, !kShown, kOptional},
        {"Status", 12, kShown, kOptional},
        {"Security Group", 8, !kShown, kOptional},
        {"Home Phone", 14, kShown, kOptional},
        {"Cell Phone", 14, !kShown, kOptional},
        {"Pager", 14, !kShown, kOptional},
        {"Email", 25, !kShown, kOptional},
        {"Street 1", 25, !kShown, kOptional},
        {"Street 2", 25, !kShown, kOptional},
        {"City", 15, !kShown, kOptional},
        {"State", 5, !kShown, kOptional},
        {"Zip Code", 10, !kShown, kOptional},
        {"Country", 15, !kShown, kOptional},
        {"Birth Date", 10, !kShown, kOptional},
        {"Notes", 30, !kShown, kOptional},
        {"Last Login", 16, !kShown, kOptional},
        {"User Code", 8, !kShown, kOptional},
        {"Date Modified", 16, !kShown, kOptional}}},
      {"ImportBatch",
       {{"Number", 8, kShown, kRequired},
        {"Store Code", 8, kShown, kRequired},
        {"Business Day From", 10, kShown, kOptional},
        {"Business Day To", 10, kShown, kOptional},
        {"Status", 12, kShown, kRequired},
        {"Highlighted", 5, !kShown, kRequired},
        {"Remote Batch", 8, !kShown, kOptional},
        {"Remote Transmitted", 16, !kShown, kOptional},
        {"Date Created", 16, kShown, kOptional},
        {"User Code", 8, kShown, kOptional},
        {"Notes", 30, !kShown, kOptional}}},
      {"FinancialResults",
       {{"Number", 8, !kShown, kRequired},
        {"Import Batch", 8, kShown, kRequired},
        {"Store Code", 8, kShown, kOptional},
        {"Business Day", 10, kShown, kOptional},
        {"Type", 12, kShown, kOptional},
        {"Product Category", 16, kShown, kOptional},
        {"Gross Amount", 12, kShown, kOptional},
        {"Total Discount", 12, kShown, kOptional},
        {"Net Amount", 12, kShown, kOptional},
        {"Date Created", 16, !kShown, kOptional}}},
      {"CustomerOrder",
       {{"Number", 8, kShown, kRequired},
        {"Import Batch", 8, !kShown, kOptional},
        {"Store Code", 8, kShown, kOptional},
        {"Business Day", 10, kShown, kOptional},
        {"Customer Code", 10, !kShown, kOptional},
        {"Customer Name", 22, kShown, kRequired},
        {"Phone", 14, kShown, kOptional},
        {"Order Amount", 12, kShown, kOptional},
        {"Service Type", 10, kShown, kOptional},
        {"Street 1", 25, !kShown, kOptional},
        {"Street 2", 25, !kShown, kOptional},
        {"City", 15, !kShown, kOptional},
        {"State", 5, !kShown, kOptional},
        {"Zip Code", 10, !kShown, kOptional},
        {"Email", 25, !kShown, kOptional},
        {"Customer Since", 10, !kShown, kOptional},
        {"Date Created", 16, !kShown, kOptional}}},
      {"ReportItem",
       {{"Number", 6, !kShown, kRequired},
        {"Name", 30, kShown, kRequired},
        {"Folder Number", 6, !kShown, kRequired},
        {"Favorite", 5, !kShown, kRequired},
        {"Description", 35, kShown, kOptional},
        {"Category", 15, !kShown, kOptional},
        {"Author", 15, kShown, kOptional},
        {"Version", 8, !kShown, kOptional},
        {"Size", 8, !kShown, kOptional},
        {"Date Modified", 16, kShown, kOptional},
        {"Date Created", 16, !kShown, kOptional}}},
      {"ProductCategoryMatch",
       {{"Remote Category", 20, kShown, kRequired},
        {"Headquarters Category", 20, kShown, kOptional},
        {"User Code", 8, !kShown, kOptional},
        {"Date Modified", 16, !kShown, kOptional}}},
  };
  return tables;
}

// Finds a definition by its exact name, case included. The company tables are searched first, so
// they win if the report library has a table of the same name. The pointer refers into the vectors
// that the two functions return by reference, so nothing is copied and the caller frees nothing.
// Null when neither has the name.
const TCompanyTable* FindDefinition(const std::string& name) {
  for (const std::vector<TCompanyTable>* tables : {&CompanyTables(), &ReportLibraryTables()}) {
    for (const TCompanyTable& table : *tables)
      if (name == table.Name) return &table;
  }
  return nullptr;
}

// The data type of a listed field from its table's definition; a field the definitions lack, or of a type no
// list shows, is a fault of the list above.
std::string ListedDataType(const std::string& table, const std::string& field) {
  // Three faults end in the same throw: an unknown table skips this block, an unknown field runs
  // the loop to its end, and a field whose type has no text, such as a BLOB, leaves it through the
  // break. A wrong entry in the list therefore shows up on the first use of the rows and not as a
  // bad row in a customer's table.
  if (const TCompanyTable* definition = FindDefinition(table)) {
    for (const TCompanyField& f : definition->Fields) {
      if (field != f.Name) continue;
      if (const char* text = FieldDataTypeText(f.Type)) return text;
      break;
    }
  }
  throw std::logic_error("No listable field \"" + field + "\" in table \"" + table + "\"");
}

// Flattens the nested list into one row per column, repeating the table name in each. The braces
// fill TListFieldRow in member order, with the looked-up data type between the field and the
// width.
std::vector<TListFieldRow> MakeListFieldRows() {
  std::vector<TListFieldRow> rows;
  for (const TListedTable& table : ListedTables()) {
    for (const TColumn& column : table.Columns) {
      rows.push_back({table.Table, column.Field, ListedDataType(table.Table, column.Field), column.Width,
                      column.ViewDefault, column.QueryRequires});
    }
  }
  return rows;
}

}  // namespace

// Several engine types share one text, since readers only need the kind of value: an
// auto-increment key is "dtInteger" like a plain integer, and currency is "dtDouble" like a float.
// Callers must test for null before making a string of the result. ListedDataType throws on it,
// and the report dictionary leaves the field out.
const char* FieldDataTypeText(TFieldType type) {
  switch (type) {
    case ftString: return "dtString";
    case ftInteger: case ftAutoInc: return "dtInteger";
    case ftFloat: case ftCurrency: return "dtDouble";
    case ftDate: return "dtDate";
    case ftDateTime: return "dtDateTime";
    case ftBoolean: return "dtBoolean";
    case ftMemo: return "dtMemo";
    default: return nullptr;
  }
}

void AppendDataFieldRow(TNORVEXTable& fields, const TListFieldRow& row, double now) {
  // A memo can be selected but neither searched nor sorted by. "Notes" of Store is a "dtMemo" and
  // gets "T", "F", "F" in the three columns, where "Code" gets "T", "T", "T".
  const char* const ordered = row.DataType == "dtMemo" ? "F" : "T";
  // The row is written by the Post at the end. The table must be open on entry and stays open, so
  // that a caller can append many rows in one go.
  fields.Append();
  fields.FieldByName("Table Name")->SetAsString(row.Table);
  fields.FieldByName("Field Name")->SetAsString(row.Field);
  fields.FieldByName("Field Alias")->SetAsString(row.Field);
  fields.FieldByName("Data Type")->SetAsString(row.DataType);
  fields.FieldByName("Selectable")->SetAsString("T");
  fields.FieldByName("Searchable")->SetAsString(ordered);
  fields.FieldByName("Sortable")->SetAsString(ordered);
  fields.FieldByName("Autosearch")->SetAsString("F");
  fields.FieldByName("Mandatory")->SetAsString("F");
  fields.FieldByName("Width Default")->SetAsInteger(row.Width);
  fields.FieldByName("View Default")->SetAsBoolean(row.ViewDefault);
  fields.FieldByName("Query Requires")->SetAsBoolean(row.QueryRequires);
  fields.FieldByName("Date Modified")->SetAsDateTime(now);
  fields.FieldByName("Hidden")->SetAsBoolean(false);
  fields.Post();
}

// The static is filled by the first call, later calls return the same vector, and references to
// its rows stay valid. If building throws, the static counts as not initialized and the next call
// tries again.
const std::vector<TListFieldRow>& ListFieldRows() {
  static const std::vector<TListFieldRow> rows = MakeListFieldRows();
  return rows;
}

// Rows already in the table are not looked for, so a call for columns that have their rows appends
// them again. Use it on a new table or on one known to lack them; the report dictionary's
// AppendFields compares first.
void AppendListFieldRows(const std::string& folder, double now, const std::string& table) {
  TNORVEXTable fields(nullptr);
  fields.SetDatabaseName(folder);
  fields.SetTableName(DataFieldTable().Name);
  fields.Open();
  for (const TListFieldRow& row : ListFieldRows()) {
    // The name is compared exactly, case included. One that matches no listed table appends
    // nothing and raises no error.
    if (!table.empty() && row.Table != table) continue;
    AppendDataFieldRow(fields, row, now);
  }
  fields.Close();
}

// The rows are written only by the call that made the table, which is what keeps an
// administrator's edits and deletions. The clock is read once, so all rows carry the same Date
// Modified.
bool CreateDataFieldTableWithListFields(const std::string& folder, ISchemaClock& clock) {
  if (!CreateDataFieldTable(folder)) return false;
  AppendListFieldRows(folder, clock.Now());
  return true;
}

}  // namespace norvex
