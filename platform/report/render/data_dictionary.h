#pragma once

#include <string>
#include <vector>

namespace norvex {

class TDataSet;

// The designer's data dictionary: which tables and fields reports may use, and how tables join. The program
// fills it once with copies of its "DataTable" and "DataField" rows and its "ReportJoin" rows; nothing here
// keeps a data set.
struct TDataTableRow {
  std::string TableName;
  std::string TableAlias;
};

struct TDictionaryFieldRow {
  std::string TableName;
  std::string FieldName;
  std::string FieldAlias;
  std::string DataType;  // "dtString", "dtInteger", "dtDate", "dtDateTime", ...
  bool Searchable = true;
  bool Mandatory = false;
  // Offered as a column, as a sort field, and as a search field preselected in a new query.
  bool Selectable = true;
  bool Sortable = true;
  bool Autosearch = false;
};

// A join between two tables: "Join Type" INNER, LEFT OUTER or RIGHT OUTER; the field lists and the operators
// ";"-separated, "=" standing for an operator that is missing.
struct TReportJoinRow {
  std::string Table1;
  std::string Table2;
  std::string JoinType = "INNER";
  std::string Field1Names;
  std::string Field2Names;
  std::string Operators;
};

class TReportDataDictionary {
 public:
  std::vector<TDataTableRow> Tables;
  std::vector<TDictionaryFieldRow> Fields;
  std::vector<TReportJoinRow> Joins;
  // Joins of the dictionary are taken for two tables the data view does not join itself.
  bool AutoJoins = true;

  // Copies the rows of open data sets with the dictionary's column names (any of them may be nullptr).
  void Load(TDataSet* tables, TDataSet* fields, TDataSet* joins);

  // By table and field name, ignoring case; nullptr when there is no row.
  const TDictionaryFieldRow* FindField(const std::string& table, const std::string& field) const;
  // By table name, ignoring case; nullptr when there is no row.
  const TDataTableRow* FindTable(const std::string& table) const;
  // The join of the two tables in either order, given as joining table1 to table2 (a row stored the other way
  // round comes back with its sides and its outer direction swapped); false when there is none.
  bool FindJoin(const std::string& table1, const std::string& table2, TReportJoinRow& join) const;
};

// Database names in templates stand for the program's connections: "DatabaseApp" the company database
// ("AppDatabase"), "DatabaseSystem" the system database ("SystemDatabase"); other names stand as they are.
std::string ResolveReportDatabaseName(const std::string& name);

}  // namespace norvex
