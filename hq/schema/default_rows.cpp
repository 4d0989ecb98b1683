#include "hq/schema/default_rows.h"

#include <memory>
#include <vector>

#include "engine/components/table_component.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

const char* const kEmployee = "Employee";

std::unique_ptr<TNORVEXTable> OpenTable(const std::string& folder, const std::string& name, bool exclusive) {
  auto table = std::make_unique<TNORVEXTable>(nullptr);
  table->SetDatabaseName(folder);
  table->SetTableName(name);
  table->SetExclusive(exclusive);
  table->Open();
  return table;
}

bool IsEmpty(TNORVEXTable& table) {
  table.First();
  return table.Eof();
}

// Appends a row of Date Modified and the given values; the appended row stays current.
void AppendRow(TNORVEXTable& table, double now, const std::vector<std::pair<const char*, Variant>>& values) {
  table.Append();
  for (const auto& [field, value] : values) table.FieldByName(field)->SetValue(value);
  table.FieldByName("Date Modified")->SetAsDateTime(now);
  table.Post();
}

void WriteGroups(TSchemaRun& run, TNORVEXTable& groups, TDefaultRowsState& state) {
  if (!IsEmpty(groups)) return;
  const double now = run.Clock.Now();
  AppendRow(groups, now, {{"Description", Variant("Administrator")}});
  AppendRow(groups, now, {{"Description", Variant(kEmployee)}});
  state.EmployeeGroup = groups.FieldByName("Number")->AsInteger();
}

// The lowest Number of the groups described as "Employee", ignoring case.
std::optional<int32_t> FindEmployeeGroup(const std::string& folder) {
  auto groups = OpenTable(folder, "Groups", false);
  std::optional<int32_t> found;
  for (groups->First(); !groups->Eof(); groups->Next()) {
    if (!AnsiSameText(groups->FieldByName("Description")->AsString(), kEmployee)) continue;
    const int32_t number = groups->FieldByName("Number")->AsInteger();
    if (!found || number < *found) found = number;
  }
  groups->Close();
  return found;
}

void WritePermissions(TSchemaRun& run, const std::string& folder, TNORVEXTable& permissions,
                      const TDefaultRowsState& state) {
  if (!IsEmpty(permissions)) return;
  // A denial for a group that does not exist would leave the employees every right.
  const std::optional<int32_t> group = state.EmployeeGroup ? state.EmployeeGroup : FindEmployeeGroup(folder);
  if (!group) {
    run.Progress.Notice("Default permissions not written: there is no group \"Employee\"");
    return;
  }
  const double now = run.Clock.Now();
  for (const int32_t operation :
       {kOperationEditStaff, kOperationRemoveImportBatch, kOperationEditStaffPins, kOperationEditSecurityGroups}) {
    AppendRow(permissions, now, {{"Group Number", Variant(*group)}, {"Operation", Variant(operation)}});
  }
}

void WriteProductCategories(TSchemaRun& run, TNORVEXTable& categories) {
  if (!IsEmpty(categories)) return;
  const double now = run.Clock.Now();
  for (const char* description :
       {"Beverages", "Entrees", "Appetizers", "Ingredient", "Desserts", "A La Carte", "Side Dish"}) {
    AppendRow(categories, now, {{"Description", Variant(description)}});
  }
}

}  // namespace

void WriteDefaultRows(TSchemaRun& run, const std::string& folder, const TCompanyTable& table, bool created,
                      TDefaultRowsState& state) {
  if (table.DefaultRows == TCompanyDefaultRows::None) return;
  if (table.DefaultRows == TCompanyDefaultRows::ProductCategories && !created) return;
  auto open = OpenTable(folder, table.Name, true);
  switch (table.DefaultRows) {
    case TCompanyDefaultRows::Groups:
      WriteGroups(run, *open, state);
      break;
    case TCompanyDefaultRows::Permissions:
      // Groups is read while this table is open: another table, which the exclusive open does not hold.
      WritePermissions(run, folder, *open, state);
      break;
    case TCompanyDefaultRows::ProductCategories:
      WriteProductCategories(run, *open);
      break;
    case TCompanyDefaultRows::ProgramOption:
      SetProgramOption(*open, "CO Startup Delay", "30");
      break;
    case TCompanyDefaultRows::None:
      break;
  }
  open->Close();
}

void SetProgramOption(TNORVEXTable& options, const std::string& property, const std::string& value) {
  options.SetIndexName("By Property");
  if (options.FindKey({Variant(property)})) {
    options.Edit();
  } else {
    options.Append();
    options.FieldByName("Property")->SetAsString(property);
  }
  options.FieldByName("Value")->SetAsString(value);
  options.Post();
}

}  // namespace norvex
