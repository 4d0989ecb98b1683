#include "hq/schema/default_rows.h"

#include <memory>
#include <vector>

#include "engine/components/table_component.h"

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

// The denials go to the "Employee" group written in this run. Groups that were there already are the
// administrator's: no description is trusted to name the employees then, and the denials go to Group Number 0,
// which no group has, so rights an administrator gave are never taken away.
void WritePermissions(TSchemaRun& run, TNORVEXTable& permissions, const TDefaultRowsState& state) {
  if (!IsEmpty(permissions)) return;
  const int32_t group = state.EmployeeGroup.value_or(0);
  const double now = run.Clock.Now();
  for (const int32_t operation :
       {kOperationEditStaff, kOperationRemoveImportBatch, kOperationEditStaffPins, kOperationEditSecurityGroups}) {
    AppendRow(permissions, now, {{"Group Number", Variant(group)}, {"Operation", Variant(operation)}});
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
      WritePermissions(run, *open, state);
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
