#include "hq/reports/report_search_form.h"

#include "engine/components/table_component.h"

namespace norvex {

const char* SearchPanelClassName(TSearchPanelKind kind) {
  switch (kind) {
    case TSearchPanelKind::Platform: return "";
    case TSearchPanelKind::DateSimple: return "TmyDateSimpleSearchPanel";
    case TSearchPanelKind::DateBetween: return "TmyDateBetweenSearchPanel";
    case TSearchPanelKind::DateTimeBetween: return "TmyDateTimeBetweenSearchPanel";
    case TSearchPanelKind::DateList: return "TmyDateListSearchPanel";
    case TSearchPanelKind::LookupSimple: return "TmyLUSimpleSearchPanel";
    case TSearchPanelKind::LookupBetween: return "TmyLookupSearchBetweenSearchPanel";
    case TSearchPanelKind::LookupList: return "TmyLookupListSearchPanel";
  }
  return "";
}

TmyAutoSearchDialog::TmyAutoSearchDialog(std::vector<TReportSearchField>& fields,
                                         const TReportDataDictionary* dictionary,
                                         const TSearchLookupSettings& settings, QWidget* parent)
    : TAutoSearchDialog(fields, dictionary, parent),
      FSettings(settings),
      FReportLookup(std::make_unique<TNORVEXTable>(nullptr)) {
  if (!FSettings.SessionName.empty()) FReportLookup->SetSessionName(FSettings.SessionName);
  FReportLookup->SetDatabaseName(FSettings.SystemDatabase);
  FReportLookup->SetTableName("ReportLookup");
  FReportLookup->SetIndexName("By Table Field");
  FReportLookup->Open();
}

TmyAutoSearchDialog::~TmyAutoSearchDialog() = default;

TSearchPanelKind TmyAutoSearchDialog::PanelKindFor(const TReportSearchField& field) {
  bool hasLookup = false;
  if (field.DataType != TSearchDataType::Date && field.DataType != TSearchDataType::DateTime &&
      FReportLookup->FindKey({Variant(field.TableName), Variant(field.FieldName)})) {
    hasLookup = !FReportLookup->FieldByName("Lookup Table")->AsString().empty();
  }
  return SearchPanelKindFor(field.DataType, field.Operator, hasLookup);
}

TSearchPanelClass TmyAutoSearchDialog::GetPanelClassForField(const TReportSearchField& field,
                                                            const TSearchPanelClass& proposed) {
  const TSearchPanelKind kind = PanelKindFor(field);
  TSearchPanelClass chosen;
  chosen.Name = SearchPanelClassName(kind);
  TNORVEXTable* lookup = FReportLookup.get();
  const TSearchLookupSettings& settings = FSettings;
  switch (kind) {
    case TSearchPanelKind::Platform:
      return proposed;
    case TSearchPanelKind::DateSimple:
      chosen.Create = [](TReportSearchField& f, const std::string& caption, QWidget* parent) -> TSearchPanel* {
        return new TmyDateSimpleSearchPanel(f, caption, parent);
      };
      break;
    case TSearchPanelKind::DateBetween:
      chosen.Create = [](TReportSearchField& f, const std::string& caption, QWidget* parent) -> TSearchPanel* {
        return new TmyDateBetweenSearchPanel(f, caption, parent);
      };
      break;
    case TSearchPanelKind::DateTimeBetween:
      chosen.Create = [](TReportSearchField& f, const std::string& caption, QWidget* parent) -> TSearchPanel* {
        return new TmyDateTimeBetweenSearchPanel(f, caption, parent);
      };
      break;
    case TSearchPanelKind::DateList:
      chosen.Create = [](TReportSearchField& f, const std::string& caption, QWidget* parent) -> TSearchPanel* {
        return new TmyDateListSearchPanel(f, caption, parent);
      };
      break;
    case TSearchPanelKind::LookupSimple:
      chosen.Create = [lookup, &settings](TReportSearchField& f, const std::string& caption,
                                          QWidget* parent) -> TSearchPanel* {
        return new TmyLUSimpleSearchPanel(f, caption, *lookup, settings, parent);
      };
      break;
    case TSearchPanelKind::LookupBetween:
      chosen.Create = [lookup, &settings](TReportSearchField& f, const std::string& caption,
                                          QWidget* parent) -> TSearchPanel* {
        return new TmyLookupSearchBetweenSearchPanel(f, caption, *lookup, settings, parent);
      };
      break;
    case TSearchPanelKind::LookupList:
      chosen.Create = [lookup, &settings](TReportSearchField& f, const std::string& caption,
                                          QWidget* parent) -> TSearchPanel* {
        return new TmyLookupListSearchPanel(f, caption, *lookup, settings, parent);
      };
      break;
  }
  return chosen;
}

void RegisterReportSearchDialog(const TSearchLookupSettings& settings) {
  RegisterAutoSearchDialogClass([settings](std::vector<TReportSearchField>& fields,
                                           const TReportDataDictionary* dictionary, QWidget* parent) {
    return std::unique_ptr<TAutoSearchDialog>(new TmyAutoSearchDialog(fields, dictionary, settings, parent));
  });
}

void UnregisterReportSearchDialog() { UnregisterAutoSearchDialogClass(); }

}  // namespace norvex
