#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvex {

class TNORVEXTable;

// The report library's operations on stored reports, rows of "ReportItem" found by "Number": delete into and
// out of the recycle bin, move, rename and mark as favorite. Questions go through a callback (confirmation
// icon, Yes and No: true for Yes). A selected list holds report numbers as text, as the list window gives
// them.
class TReportItems {
 public:
  using TAskYesNo = std::function<bool(const std::string& question)>;

  // The item table must be open; it is searched through its index "BY NUMBER".
  TReportItems(TNORVEXTable& items, TAskYesNo askYesNo);

  // Nothing for n <= 0. With fewer than two selected entries report n is deleted; otherwise every selected
  // report that still exists, in list order, each after its own question.
  void DeleteReports(int32_t n, const std::vector<std::string>& selected);
  // Nothing for n <= 0 or a number not in the table. In the recycle bin Yes removes the row; elsewhere Yes
  // moves the report into the bin and clears "Favorite".
  void DeleteAReport(int32_t n);
  // Nothing for n <= 0. Sets "Folder Number" of report n, or of every selected report that exists when two
  // or more are selected; "Favorite" stays as it is.
  void MoveReports(int32_t n, int32_t folder, const std::vector<std::string>& selected);
  // Nothing for n <= 0 or a number not in the table; no test for a namesake.
  void RenameReport(int32_t n, const std::string& name);
  // Nothing for n <= 0 or a number not in the table; switches "Favorite".
  void MarkAsFavoriteReport(int32_t n);

  // Nothing for n <= 0 or a number not in the table. The dialog gets the stored "Password" and, when the user
  // confirms, gives back the value to store.
  void ChangeReportPassword(int32_t n, const std::function<bool(std::string& value)>& changePassword);

  // Makes report n the current row; false for n <= 0 or a number not in the table.
  bool FindReport(int32_t n);

 private:
  // The report numbers of a selected list; entries that are no number are left out.
  static std::vector<int32_t> Numbers(const std::vector<std::string>& selected);

  TNORVEXTable& FItems;
  TAskYesNo FAskYesNo;
};

}  // namespace norvex
