/*
 * Changes stored reports one row at a time on a shared table. Each operation first makes its
 * report the current row through FindReport, then reads or edits the fields of that row, so a
 * number that is gone ends the operation without a change. Delete and move also take a selected
 * list, which Numbers turns into report numbers.
 */
#include "hq/reports/report_items.h"

#include <charconv>
#include <utility>

#include "engine/components/table_component.h"
#include "hq/reports/report_library_rules.h"

namespace norvex {

TReportItems::TReportItems(TNORVEXTable& items, TAskYesNo askYesNo)
    : FItems(items), FAskYesNo(std::move(askYesNo)) {}

bool TReportItems::FindReport(int32_t n) {
  if (n <= 0) return false;
  // Set on every search, because the table is shared and other code may have left it on another
  // index.
  FItems.SetIndexName("BY NUMBER");
  return FItems.FindKey({Variant(n)});
}

std::vector<int32_t> TReportItems::Numbers(const std::vector<std::string>& selected) {
  std::vector<int32_t> numbers;
  for (const std::string& entry : selected) {
    int32_t n = 0;
    const char* end = entry.data() + entry.size();
    const auto [last, error] = std::from_chars(entry.data(), end, n);
    // The whole entry must be a number that fits: "12" is taken, while "", "x", "12a" and " 12"
    // are left out. "-3" passes here and is turned away later by FindReport.
    if (error == std::errc() && last == end) numbers.push_back(n);
  }
  return numbers;
}

void TReportItems::DeleteReports(int32_t n, const std::vector<std::string>& selected) {
  if (n <= 0) return;
  // A single selected entry does not count as a selection: with n = 1 and {"3"}, report 1 is
  // deleted.
  if (selected.size() < 2) {
    DeleteAReport(n);
    return;
  }
  for (int32_t number : Numbers(selected)) DeleteAReport(number);
}

void TReportItems::DeleteAReport(int32_t n) {
  if (!FindReport(n)) return;
  const std::string name = FItems.FieldByName("Name")->AsString();
  if (FItems.FieldByName("Folder Number")->AsInteger() == kRecycleBinFolder) {
    if (FAskYesNo("Deleting this report from the recycle bin will permanently remove it.\n\nAre you sure the "
                  "report \"" +
                  name + "\" should be removed permanently?"))
      FItems.Delete();
    return;
  }
  if (!FAskYesNo("Are you sure the report \"" + name + "\"\n should be placed in the recycle bin?")) return;
  // The row enters edit mode only after Yes, so No leaves it as it was.
  FItems.Edit();
  FItems.FieldByName("Folder Number")->SetAsInteger(kRecycleBinFolder);
  FItems.FieldByName("Favorite")->SetAsBoolean(false);
  FItems.Post();
}

void TReportItems::MoveReports(int32_t n, int32_t folder, const std::vector<std::string>& selected) {
  if (n <= 0) return;
  // Same rule as in DeleteReports: fewer than two entries means report n, whatever the entry says.
  const std::vector<int32_t> numbers = selected.size() < 2 ? std::vector<int32_t>{n} : Numbers(selected);
  for (int32_t number : numbers) {
    if (!FindReport(number)) continue;
    FItems.Edit();
    FItems.FieldByName("Folder Number")->SetAsInteger(folder);
    FItems.Post();
  }
}

void TReportItems::RenameReport(int32_t n, const std::string& name) {
  if (!FindReport(n)) return;
  FItems.Edit();
  FItems.FieldByName("Name")->SetAsString(name);
  FItems.Post();
}

void TReportItems::MarkAsFavoriteReport(int32_t n) {
  if (!FindReport(n)) return;
  FItems.Edit();
  FItems.FieldByName("Favorite")->SetAsBoolean(!FItems.FieldByName("Favorite")->AsBoolean());
  FItems.Post();
}

void TReportItems::ChangeReportPassword(int32_t n,
                                        const std::function<bool(std::string& value)>& changePassword) {
  if (!FindReport(n)) return;
  std::string value = FItems.FieldByName("Password")->AsString();
  // The callback works on a copy of the stored value, so a cancelled dialog writes nothing. An
  // empty value that is confirmed is stored too.
  if (!changePassword(value)) return;
  FItems.Edit();
  FItems.FieldByName("Password")->SetAsString(value);
  FItems.Post();
}

}  // namespace norvex
