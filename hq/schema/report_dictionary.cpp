/*
 * Fills the four dictionary tables that reports read: tables, fields, joins and lookups. The
 * wanted rows are fixed lists, except the fields, which combine the list columns with the
 * remaining fields of the company tables. Each Append function opens its table exclusively,
 * collects the keys of the rows present, appends the wanted rows whose key is missing and returns
 * how many it added. Present rows are never changed, so a repeat run adds only what is absent. The
 * tables themselves must exist beforehand, as nothing here creates them.
 */
#include "hq/schema/report_dictionary.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/components/remote_read_size.h"
#include "engine/components/table_component.h"
#include "hq/schema/company_tables.h"

namespace norvex {

namespace {

// Each entry is a field name, a comma and a number, closed by a semicolon, the last one included.
// They are shared constants so that every lookup over the same table offers the same columns.
constexpr const char* kStoreColumns = "Code,10;Name,30;";
constexpr const char* kStaffColumns = "Code,10;Last Name,20;First Name,20;";
constexpr const char* kBatchColumns = "Number,8;Store Code,10;Business Day From,12;Business Day To,12;";

// Fields no report offers: secrets and personal numbers.
bool Withheld(const std::string& table, const std::string& field) {
  // Only fields that no list shows pass through this check. MakeFields copies the lists' own rows
  // as they are, so the lists must leave these three out as well.
  return table == "Staff" && (field == "Password" || field == "Fingerprint Template" ||
                              field == "Social Security Number");
}

// The width a field that no list shows gets by default, in characters.
int32_t DefaultWidth(const TCompanyField& field) {
  // A text field is as wide as its length but at most 30: a length of 60 gives 30, a length of 1
  // gives 1. Integers and auto-increment numbers take the default of 8.
  switch (field.Type) {
    case ftString: return std::min<int32_t>(field.Size, 30);
    case ftDate: return 10;
    case ftDateTime: return 16;
    case ftFloat: case ftCurrency: return 12;
    case ftBoolean: return 5;
    case ftMemo: return 30;
    default: return 8;
  }
}

// For each company table, the columns of its list come first with the widths and flags chosen
// there, then the other fields in definition order, neither shown nor required by default. Listed
// tables outside CompanyTables(), whose names match none in the outer loop, get no rows.
std::vector<TListFieldRow> MakeFields() {
  std::vector<TListFieldRow> rows;
  for (const TCompanyTable& table : CompanyTables()) {
    std::set<std::string> listed;
    for (const TListFieldRow& row : ListFieldRows()) {
      if (row.Table != table.Name) continue;
      rows.push_back(row);
      listed.insert(row.Field);
    }
    for (const TCompanyField& field : table.Fields) {
      const char* type = FieldDataTypeText(field.Type);
      // The null test has to come before the push_back, which makes a string of the type. It drops
      // fields such as BLOBs that reports cannot show; the second test keeps a listed field from
      // appearing twice.
      if (type == nullptr || listed.count(field.Name) != 0 || Withheld(table.Name, field.Name)) continue;
      rows.push_back({table.Name, field.Name, type, DefaultWidth(field), false, false});
    }
  }
  return rows;
}

// Names compare as the engine's names do: ignoring the case of ASCII letters.
std::string Key(std::string name) {
  // Only A to Z are changed, so the result does not depend on the locale and other bytes stay as
  // they are. "User Code" and "USER CODE" both become "user code".
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

// The tab keeps the two names apart: without it, "AB" with "C" and "A" with "BC" would give the
// same key.
std::string PairKey(const std::string& a, const std::string& b) { return Key(a) + '\t' + Key(b); }

// The dictionary table of the folder, opened exclusively so that no one changes it while rows are compared.
std::unique_ptr<TNORVEXTable> OpenDictionaryTable(const std::string& folder, const char* name) {
  auto table = std::make_unique<TNORVEXTable>(nullptr);
  table->SetDatabaseName(folder);
  table->SetTableName(name);
  table->SetExclusive(true);
  table->Open();
  // Every row is read to compare: on a server, in blocks.
  UseBlockRemoteReads(*table);
  return table;
}

// The keys of every row: each row's fields joined as PairKey does (one field: its Key).
std::set<std::string> RowKeys(TNORVEXTable& table, const char* first, const char* second) {
  // Reads the table from first row to last and leaves it at the end, which does not matter to the
  // callers because they only append afterwards. Rows with equal keys fall together. A null second
  // name means that the first field alone is the key.
  std::set<std::string> keys;
  for (table.First(); !table.Eof(); table.Next()) {
    const std::string a = table.FieldByName(first)->AsString();
    keys.insert(second == nullptr ? Key(a) : PairKey(a, table.FieldByName(second)->AsString()));
  }
  return keys;
}

int AppendTables(const std::string& folder) {
  auto table = OpenDictionaryTable(folder, "DataTable");
  std::set<std::string> have = RowKeys(*table, "Table Name", nullptr);
  int added = 0;
  for (const TDictionaryTableRow& row : ReportDictionaryTables()) {
    // The insert both tests and records: it fails when the key was in the table or was added
    // earlier in this loop. An alias an administrator changed is kept, because a present row is
    // skipped whole, but a deleted row comes back on the next run.
    if (!have.insert(Key(row.Table)).second) continue;
    table->Append();
    table->FieldByName("Table Name")->SetAsString(row.Table);
    table->FieldByName("Table Alias")->SetAsString(row.Alias);
    table->Post();
    ++added;
  }
  table->Close();
  return added;
}

// When "DataField" already holds the lists' rows, their keys match and only the fields no list
// shows are appended. Rows go through AppendDataFieldRow, so both ways of filling the table write
// the same columns.
int AppendFields(const std::string& folder, double now) {
  auto table = OpenDictionaryTable(folder, "DataField");
  std::set<std::string> have = RowKeys(*table, "Table Name", "Field Name");
  int added = 0;
  for (const TListFieldRow& row : ReportDictionaryFields()) {
    if (!have.insert(PairKey(row.Table, row.Field)).second) continue;
    AppendDataFieldRow(*table, row, now);
    ++added;
  }
  table->Close();
  return added;
}

int AppendJoins(const std::string& folder) {
  auto table = OpenDictionaryTable(folder, "ReportJoin");
  std::set<std::string> have = RowKeys(*table, "Table 1 Name", "Table 2 Name");
  int added = 0;
  for (const TDictionaryJoinRow& row : ReportDictionaryJoins()) {
    // A pair of tables is joined once, whichever way round it was entered. If an administrator has
    // a row from Store to ImportBatch, the row from ImportBatch to Store is left out. The reversed
    // key is only looked up, never stored. A second join between the same two tables, over other
    // fields, would be skipped too.
    if (have.count(PairKey(row.Table2, row.Table1)) != 0 || !have.insert(PairKey(row.Table1, row.Table2)).second)
      continue;
    table->Append();
    table->FieldByName("Table 1 Name")->SetAsString(row.Table1);
    table->FieldByName("Table 2 Name")->SetAsString(row.Table2);
    table->FieldByName("Join Type")->SetAsString("LEFT OUTER");
    table->FieldByName("Field 1 Names")->SetAsString(row.Field1);
    table->FieldByName("Field 2 Names")->SetAsString(row.Field2);
    table->FieldByName("Operators")->SetAsString("=");
    table->Post();
    ++added;
  }
  table->Close();
  return added;
}

int AppendLookups(const std::string& folder) {
  auto table = OpenDictionaryTable(folder, "ReportLookup");
  std::set<std::string> have = RowKeys(*table, "Table Name", "Field Name");
  int added = 0;
  for (const TDictionaryLookupRow& row : ReportDictionaryLookups()) {
    // The key is the field that gets the lookup, not the table it looks in. A field therefore has
    // one lookup, and one that an administrator pointed elsewhere stays so.
    if (!have.insert(PairKey(row.Table, row.Field)).second) continue;
    table->Append();
    table->FieldByName("Table Name")->SetAsString(row.Table);
    table->FieldByName("Field Name")->SetAsString(row.Field);
    table->FieldByName("Lookup Table")->SetAsString(row.LookupTable);
    table->FieldByName("Lookup Field")->SetAsString(row.LookupField);
    table->FieldByName("Selected Fields")->SetAsString(row.SelectedFields);
    table->FieldByName("Mask")->SetAsString("");
    table->FieldByName("Show Button")->SetAsBoolean(true);
    table->Post();
    ++added;
  }
  table->Close();
  return added;
}

}  // namespace

// Kept by hand, while the field rows follow CompanyTables(). A company table added there gets its
// field rows without further work but needs a row here to have an entry and a title in
// "DataTable".
const std::vector<TDictionaryTableRow>& ReportDictionaryTables() {
  static const std::vector<TDictionaryTableRow> rows{
      {"AlertMessage", "Alert Messages"},
      {"Audit", "Audit Trail"},
      {"Company", "Company"},
      {"CustomerOrder", "Customer Orders"},
      {"FinancialResults", "Financial Results"},
      {"Groups", "Security Groups"},
      {"ImportBatch", "Import Batches"},
      {"Permissions", "Security Permissions"},
      {"ProductCategory", "Product Categories"},
      {"ProductCategoryMatch", "Product Category Matches"},
      {"ProgramOptions", "Program Options"},
      {"Staff", "Staff"},
      {"Store", "Stores"},
  };
  return rows;
}

// Built once from the definitions and the list rows. A fault in the lists throws from here as
// well, since MakeFields calls ListFieldRows().
const std::vector<TListFieldRow>& ReportDictionaryFields() {
  static const std::vector<TListFieldRow> rows = MakeFields();
  return rows;
}

// The staff code in "User Code" is the staff member who last changed the row.
const std::vector<TDictionaryJoinRow>& ReportDictionaryJoins() {
  // Each row reads table 1, table 2, field of table 1, field of table 2. The first one joins
  // "Import Batch" of AlertMessage to "Number" of ImportBatch. As the joins are written as LEFT
  // OUTER, a row of table 1 without a partner stays in the report.
  static const std::vector<TDictionaryJoinRow> rows{
      {"AlertMessage", "ImportBatch", "Import Batch", "Number"},
      {"Audit", "Staff", "User Code", "Code"},
      {"Company", "Store", "Store Code", "Code"},
      {"CustomerOrder", "Store", "Store Code", "Code"},
      {"CustomerOrder", "ImportBatch", "Import Batch", "Number"},
      {"FinancialResults", "Store", "Store Code", "Code"},
      {"FinancialResults", "ImportBatch", "Import Batch", "Number"},
      {"FinancialResults", "ProductCategory", "Product Category", "Description"},
      {"ImportBatch", "Store", "Store Code", "Code"},
      {"ImportBatch", "Staff", "User Code", "Code"},
      {"Permissions", "Groups", "Group Number", "Number"},
      {"ProductCategory", "Staff", "User Code", "Code"},
      {"ProductCategoryMatch", "ProductCategory", "Headquarters Category", "Description"},
      {"ProductCategoryMatch", "Staff", "User Code", "Code"},
      {"Staff", "Groups", "Security Group", "Number"},
      {"Store", "Staff", "User Code", "Code"},
  };
  return rows;
}

// Lookup lists over the tables the search popup can list (stores, staff, import batches).
const std::vector<TDictionaryLookupRow>& ReportDictionaryLookups() {
  // Each row reads table, field, lookup table, lookup field, columns. A key may look in its own
  // table, as "Code" of Staff does, so that a report on staff can pick one from the list.
  static const std::vector<TDictionaryLookupRow> rows{
      {"AlertMessage", "Import Batch", "ImportBatch", "Number", kBatchColumns},
      {"Audit", "User Code", "Staff", "Code", kStaffColumns},
      {"Audit", "Override By", "Staff", "Code", kStaffColumns},
      {"Company", "Store Code", "Store", "Code", kStoreColumns},
      {"CustomerOrder", "Import Batch", "ImportBatch", "Number", kBatchColumns},
      {"CustomerOrder", "Store Code", "Store", "Code", kStoreColumns},
      {"FinancialResults", "Import Batch", "ImportBatch", "Number", kBatchColumns},
      {"FinancialResults", "Store Code", "Store", "Code", kStoreColumns},
      {"ImportBatch", "Number", "ImportBatch", "Number", kBatchColumns},
      {"ImportBatch", "Store Code", "Store", "Code", kStoreColumns},
      {"ImportBatch", "User Code", "Staff", "Code", kStaffColumns},
      {"ProductCategory", "User Code", "Staff", "Code", kStaffColumns},
      {"ProductCategoryMatch", "User Code", "Staff", "Code", kStaffColumns},
      {"Staff", "Code", "Staff", "Code", kStaffColumns},
      {"Staff", "User Code", "Staff", "Code", kStaffColumns},
      {"Store", "Code", "Store", "Code", kStoreColumns},
      {"Store", "User Code", "Staff", "Code", kStaffColumns},
  };
  return rows;
}

// Each step closes its table before the next one opens another. If a step throws, the rows of the
// earlier steps stay, and a later run skips them and goes on with what is missing. On a complete
// dictionary all four counts are 0.
TReportDictionaryCount WriteReportDictionary(const std::string& folder, ISchemaClock& clock) {
  TReportDictionaryCount count;
  count.Tables = AppendTables(folder);
  count.Fields = AppendFields(folder, clock.Now());
  count.Joins = AppendJoins(folder);
  count.Lookups = AppendLookups(folder);
  return count;
}

}  // namespace norvex
