/*
 * Fills the report dictionary from up to three data sets and answers lookups in it. Load copies
 * rows into plain vectors, and the Find methods scan those vectors in order, so the first of
 * several matching rows wins. A join may be asked for from either side; one stored the other way
 * round is rewritten before it is returned.
 */
#include "platform/report/render/data_dictionary.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/report/template_model.h"

namespace norvex {

namespace {

// A column the data set lacks and a NULL value both read as an empty string, so callers need not
// tell them apart.
std::string Text(TDataSet& data, const char* name) {
  TField* field = data.FindField(name);
  return field != nullptr && !field->IsNull() ? field->AsString() : std::string();
}

// Only the first character decides: "True", "yes" and "1" are true, "F" and "0" are false. Empty
// text, which is also what a missing column gives, yields the caller's default.
bool Flag(TDataSet& data, const char* name, bool otherwise) {
  std::string text = Text(data, name);
  if (text.empty()) return otherwise;
  return text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y' || text[0] == '1';
}

}  // namespace

// A list whose data set is given is replaced whole, so an empty data set empties it, while nullptr
// leaves the list as it was.
void TReportDataDictionary::Load(TDataSet* tables, TDataSet* fields, TDataSet* joins) {
  if (tables != nullptr) {
    Tables.clear();
    for (tables->First(); !tables->Eof(); tables->Next()) {
      Tables.push_back({Text(*tables, "Table Name"), Text(*tables, "Table Alias")});
    }
  }
  if (fields != nullptr) {
    Fields.clear();
    for (fields->First(); !fields->Eof(); fields->Next()) {
      TDictionaryFieldRow row;
      row.TableName = Text(*fields, "Table Name");
      row.FieldName = Text(*fields, "Field Name");
      row.FieldAlias = Text(*fields, "Field Alias");
      row.DataType = Text(*fields, "Data Type");
      row.Searchable = Flag(*fields, "Searchable", true);
      row.Mandatory = Flag(*fields, "Mandatory", false);
      row.Selectable = Flag(*fields, "Selectable", true);
      row.Sortable = Flag(*fields, "Sortable", true);
      row.Autosearch = Flag(*fields, "Autosearch", false);
      Fields.push_back(std::move(row));
    }
  }
  if (joins != nullptr) {
    Joins.clear();
    for (joins->First(); !joins->Eof(); joins->Next()) {
      Joins.push_back({Text(*joins, "Table 1 Name"), Text(*joins, "Table 2 Name"), Text(*joins, "Join Type"),
                       Text(*joins, "Field 1 Names"), Text(*joins, "Field 2 Names"), Text(*joins, "Operators")});
    }
  }
}

// The pointer leads into Fields and holds only until that vector changes, for example by another
// Load.
const TDictionaryFieldRow* TReportDataDictionary::FindField(const std::string& table, const std::string& field) const {
  for (const TDictionaryFieldRow& row : Fields) {
    if (ReportSameName(row.TableName, table) && ReportSameName(row.FieldName, field)) return &row;
  }
  return nullptr;
}

const TDataTableRow* TReportDataDictionary::FindTable(const std::string& table) const {
  for (const TDataTableRow& row : Tables) {
    if (ReportSameName(row.TableName, table)) return &row;
  }
  return nullptr;
}

// The whole list is searched for a row in the asked order before a reversed one is considered.
// Without a match, join keeps what the caller had in it.
bool TReportDataDictionary::FindJoin(const std::string& table1, const std::string& table2,
                                     TReportJoinRow& join) const {
  for (const TReportJoinRow& row : Joins) {
    if (ReportSameName(row.Table1, table1) && ReportSameName(row.Table2, table2)) {
      join = row;
      return true;
    }
  }
  for (const TReportJoinRow& row : Joins) {
    if (ReportSameName(row.Table1, table2) && ReportSameName(row.Table2, table1)) {
      join = row;
      std::swap(join.Table1, join.Table2);
      std::swap(join.Field1Names, join.Field2Names);
      if (ReportSameName(join.JoinType, "LEFT OUTER")) {
        join.JoinType = "RIGHT OUTER";
      } else if (ReportSameName(join.JoinType, "RIGHT OUTER")) {
        join.JoinType = "LEFT OUTER";
      }
      // "<" read from the other side is ">".
      std::string ops;
      // Turns each operator in its place: "=;<" becomes "=;>". Blank parts stay blank, so the list
      // still lines up with the swapped field lists.
      size_t start = 0;
      while (start <= join.Operators.size()) {
        size_t end = join.Operators.find(';', start);
        if (end == std::string::npos) end = join.Operators.size();
        std::string op = join.Operators.substr(start, end - start);
        if (op == "<") op = ">";
        else if (op == ">") op = "<";
        else if (op == "<=") op = ">=";
        else if (op == ">=") op = "<=";
        if (start > 0) ops += ';';
        ops += op;
        start = end + 1;
      }
      join.Operators = ops;
      return true;
    }
  }
  return false;
}

std::string ResolveReportDatabaseName(const std::string& name) {
  if (ReportSameName(name, "DatabaseApp")) return "AppDatabase";
  if (ReportSameName(name, "DatabaseSystem")) return "SystemDatabase";
  return name;
}

}  // namespace norvex
