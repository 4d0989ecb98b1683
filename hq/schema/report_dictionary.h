#pragma once

#include <string>
#include <vector>

#include "hq/schema/list_field_rows.h"
#include "hq/schema/schema_run.h"

namespace norvex {

// The report designer's dictionary of the thirteen company tables, as the system folder's "DataTable",
// "DataField", "ReportJoin" and "ReportLookup" rows hold it: which tables and fields reports offer (and under
// which names), how the tables join, and which search fields choose their value from a lookup list.

// A "DataTable" row: the table and the name the query builder shows it by.
struct TDictionaryTableRow {
  const char* Table;
  const char* Alias;
};

// A "ReportJoin" row: Table1's field holds the key Field2 of Table2 (a store's code, an import batch's
// number), so reports join them LEFT OUTER from Table1 with "=": rows whose key has no match are kept.
struct TDictionaryJoinRow {
  const char* Table1;
  const char* Table2;
  const char* Field1;
  const char* Field2;
};

// A "ReportLookup" row: a search on the field offers the values of LookupField in LookupTable, with the
// columns "Selected Fields" names (name, width; ...), and a search button beside the box.
struct TDictionaryLookupRow {
  const char* Table;
  const char* Field;
  const char* LookupTable;
  const char* LookupField;
  const char* SelectedFields;
};

// Every company table in creation order.
const std::vector<TDictionaryTableRow>& ReportDictionaryTables();

// The fields of every company table: those of a table the program lists as its list rows (same widths and
// defaults, in the list's order), then the table's other fields in column order. PINs, fingerprints, social
// security numbers and BLOBs are left out.
const std::vector<TListFieldRow>& ReportDictionaryFields();

const std::vector<TDictionaryJoinRow>& ReportDictionaryJoins();
const std::vector<TDictionaryLookupRow>& ReportDictionaryLookups();

// What WriteReportDictionary appended.
struct TReportDictionaryCount {
  int Tables = 0;
  int Fields = 0;
  int Joins = 0;
  int Lookups = 0;
};

// Appends to the system folder's dictionary tables (which must exist) the rows above that are missing: a table
// by its name, a field or a lookup by its table and field name, a join by its two tables in either order, all
// compared ignoring case. Rows already there, the administrator's, are left as they are. Fields carry the
// clock's time. Tables are opened through the program's default session, which must be local.
TReportDictionaryCount WriteReportDictionary(const std::string& folder, ISchemaClock& clock);

}  // namespace norvex
