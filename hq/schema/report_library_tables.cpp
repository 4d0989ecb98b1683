/*
 * Describes the tables of the report library and makes those that a system folder lacks. The
 * descriptions are built once and handed out as a shared list, which the creation function walks
 * in order. The standard folders are rows of one of these tables, so they are added only after the
 * walk. Both steps report whether they made anything, and the results are combined so that a
 * repeated call on a complete library returns false.
 */
#include "hq/schema/report_library_tables.h"

#include "engine/components/table_component.h"
#include "hq/schema/company_database.h"
#include "hq/schema/data_field_table.h"

namespace norvex {

namespace {

constexpr int32_t kNameLength = 60;
// Holds whole lists in one text: an entry such as "Name,30;" takes 8 characters, so 31 of that
// size fit.
constexpr int32_t kListLength = 250;

// Tables made like DataField: the primary index on RecordID, nothing converted, no default rows of their own.
TCompanyTable SystemTable(const char* name, std::vector<TCompanyField> fields,
                          std::vector<TCompanyIndex> indexes) {
  // The values go by position, so they must keep to the member order of TCompanyTable.
  return {name, std::move(fields),        true, std::move(indexes), TExistingTableRule::Unchanged, nullptr,
          {},   TCompanyDefaultRows::None};
}

std::vector<TCompanyTable> MakeReportLibraryTables() {
  std::vector<TCompanyTable> t;
  // The two flags closing an index are unique and ignore case, in that order: "BY NUMBER" refuses
  // a repeated number, while "BY NAME" lets names repeat and sorts them without regard to case.
  t.push_back(SystemTable("ReportItem",
                          {{"Number", ftAutoInc, 0},
                           {"Folder Number", ftInteger, 0},
                           {"Name", ftString, kNameLength},
                           {"Size", ftInteger, 0},
                           {"Item Type", ftInteger, 0},
                           {"Deleted", ftFloat, 0},
                           {"Template", ftBlob, 0},
                           {"Favorite", ftBoolean, 0},
                           {"Author", ftString, 30},
                           {"Version", ftString, 10},
                           {"Category", ftString, 30},
                           {"Description", ftString, 250},
                           {"Password", ftString, 15},
                           {"Date Modified", ftDateTime, 0},
                           {"Date Created", ftDateTime, 0},
                           {"Factory Report", ftInteger, 0}},
                          {{"BY NUMBER", "Number", true, false}, {"BY NAME", "Name", false, true}}));
  t.push_back(SystemTable("ReportFolder",
                          {{"Number", ftAutoInc, 0},
                           {"Name", ftString, kNameLength},
                           {"Parent Number", ftInteger, 0},
                           {"Date Modified", ftDateTime, 0}},
                          {{"By Name", "Name", false, true}}));
  t.push_back(SystemTable(
      "DataTable", {{"Table Name", ftString, kNameLength}, {"Table Alias", ftString, kNameLength}}, {}));
  // The field table's description is taken from its own function, so its columns are not repeated
  // here.
  t.push_back(DataFieldTable());
  t.push_back(SystemTable("ReportJoin",
                          {{"Table 1 Name", ftString, kNameLength},
                           {"Table 2 Name", ftString, kNameLength},
                           {"Join Type", ftString, 20},
                           {"Field 1 Names", ftString, kListLength},
                           {"Field 2 Names", ftString, kListLength},
                           {"Operators", ftString, kListLength}},
                          {}));
  // The index covers both fields but is not unique, so the table itself accepts two lookups for
  // one field; code that adds rows has to check first.
  t.push_back(SystemTable("ReportLookup",
                          {{"Table Name", ftString, kNameLength},
                           {"Field Name", ftString, kNameLength},
                           {"Lookup Table", ftString, kNameLength},
                           {"Lookup Field", ftString, kNameLength},
                           {"Selected Fields", ftString, kListLength},
                           {"Mask", ftString, kNameLength},
                           {"Show Button", ftBoolean, 0}},
                          {{"By Table Field", "Table Name;Field Name", false, false}}));
  return t;
}

// Appends the two standard folders where they are missing; true when it appended any.
bool AddStandardFolders(const std::string& folder, ISchemaClock& clock) {
  TNORVEXTable folders(nullptr);
  folders.SetDatabaseName(folder);
  folders.SetTableName("ReportFolder");
  // Exclusive use spans the scan and the appends, so no other user can add the same folder in
  // between. It is set before Open so that the opening asks for it.
  folders.SetExclusive(true);
  folders.Open();
  bool myReports = false;
  bool favorites = false;
  for (folders.First(); !folders.Eof(); folders.Next()) {
    const std::string name = folders.FieldByName("Name")->AsString();
    if (name == kMyReportsFolder) myReports = true;
    // The search respects case: "Old Favorites" counts, "favorites" does not.
    if (name.find("Favorite") != std::string::npos) favorites = true;
  }
  bool added = false;
  // "Number" is left out because the auto-increment column fills it.
  auto append = [&](const char* name) {
    folders.Append();
    folders.FieldByName("Name")->SetAsString(name);
    folders.FieldByName("Parent Number")->SetAsInteger(0);
    folders.FieldByName("Date Modified")->SetAsDateTime(clock.Now());
    folders.Post();
    added = true;
  };
  // The order decides the numbers: in an empty table "My Reports" becomes 1 and "Favorites" 2.
  if (!myReports) append(kMyReportsFolder);
  if (!favorites) append(kFavoritesFolder);
  folders.Close();
  return added;
}

}  // namespace

const std::vector<TCompanyTable>& ReportLibraryTables() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<TCompanyTable> tables = MakeReportLibraryTables();
  return tables;
}

bool CreateReportLibraryTables(const std::string& folder, ISchemaClock& clock) {
  bool made = false;
  // The call stands left of || on purpose: with made first, the evaluation would stop after the
  // first new table and the rest would never be created.
  for (const TCompanyTable& table : ReportLibraryTables())
    made = CreateMissingTable(folder, table) || made;
  // Again the call comes first, so the folders are added even when tables were made.
  return AddStandardFolders(folder, clock) || made;
}

bool CreateReportLibraryTables(const std::string& folder) {
  TLocalSchemaClock clock;
  return CreateReportLibraryTables(folder, clock);
}

}  // namespace norvex
