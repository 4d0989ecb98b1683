#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hq/reports/report_search_panels.h"
#include "platform/report/widgets/report_search_dialog.h"

namespace norvex {

class TNORVEXTable;

// The program's search dialog: date pickers for date fields and lookup boxes for fields with a lookup list
// ("ReportLookup" of the system database, open on "By Table Field" while the dialog exists); the platform's
// panels for the rest.
class TmyAutoSearchDialog : public TAutoSearchDialog {
 public:
  TmyAutoSearchDialog(std::vector<TReportSearchField>& fields, const TReportDataDictionary* dictionary,
                      const TSearchLookupSettings& settings, QWidget* parent = nullptr);
  ~TmyAutoSearchDialog() override;

  TSearchPanelClass GetPanelClassForField(const TReportSearchField& field, const TSearchPanelClass& proposed) override;
  // The kind of panel the field gets (its "ReportLookup" row looked up for fields that are not dates).
  TSearchPanelKind PanelKindFor(const TReportSearchField& field);

  TNORVEXTable& ReportLookup() const { return *FReportLookup; }

 private:
  TSearchLookupSettings FSettings;
  std::unique_ptr<TNORVEXTable> FReportLookup;
};

// The class name of each panel kind ("TmyDateSimpleSearchPanel", ...; the platform's kind gives "").
const char* SearchPanelClassName(TSearchPanelKind kind);

// Puts the program's search dialog in place of the platform's (at start) and the platform's back (at the end).
void RegisterReportSearchDialog(const TSearchLookupSettings& settings);
void UnregisterReportSearchDialog();

}  // namespace norvex
