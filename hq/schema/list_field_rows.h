#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hq/schema/schema_run.h"
#include "platform/base/field_type.h"

namespace norvex {

class TNORVEXTable;

// A row of "DataField" that describes a column of one of the head office's lists: the stores, staff, import
// batches, financial results, customer orders, reports and product category matches. The column's title
// ("Field Alias") is its field name, since a find and a go-to look the field up by the title.
struct TListFieldRow {
  std::string Table;
  std::string Field;
  std::string DataType;  // "dtString", "dtInteger", "dtDouble", "dtDate", "dtDateTime", "dtBoolean", "dtMemo"
  int32_t Width = 0;     // characters
  bool ViewDefault = false;
  bool QueryRequires = false;  // the key, and the fields the list's owner reads from its rows
};

// The rows, by table in list order and by field in the table's column order. Each data type comes from the
// field's definition in the company tables or the report library.
const std::vector<TListFieldRow>& ListFieldRows();

// The "Data Type" of a field of the type as lists and reports read it (money is a number with decimals);
// nullptr for a type neither shows (BLOB).
const char* FieldDataTypeText(TFieldType type);

// Appends one row to the open DataField table: "Field Alias" is the field name, "Date Modified" now, "Hidden"
// false, "Selectable" "T", "Searchable" and "Sortable" "T" unless a memo, "Autosearch" and "Mandatory" "F".
void AppendDataFieldRow(TNORVEXTable& fields, const TListFieldRow& row, double now);

// Appends the rows (only those of the table when one is named) to DataField in the folder, each as
// AppendDataFieldRow writes it. Tables are opened through the program's default session.
void AppendListFieldRows(const std::string& folder, double now, const std::string& table = std::string());

// Creates DataField in the system folder when it is missing and writes every row of ListFieldRows() with
// the clock's time; true when it did. An existing DataField and its rows, the administrator's, are left as
// they are.
bool CreateDataFieldTableWithListFields(const std::string& folder, ISchemaClock& clock);

}  // namespace norvex
