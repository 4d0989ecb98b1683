/*
 * Picks the search panel for each report field and installs the dialog that does so. The
 * constructor opens "ReportLookup" once; PanelKindFor then seeks the field's row in it, and
 * GetPanelClassForField turns the resulting kind into a class name plus a maker function, or hands
 * back the class the platform proposed. The lookup makers borrow that same open table and the
 * dialog's settings. RegisterReportSearchDialog passes a factory to the platform, so the settings
 * must be ready before it is called.
 */
#include "hq/reports/report_search_form.h"

#include "engine/components/table_component.h"

namespace norvex {

// The last return covers a value outside the enumeration; it gives the same "" as Platform.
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
  // Session, database, table and index are all set before Open; an empty session name leaves the
  // table on its default session.
  if (!FSettings.SessionName.empty()) FReportLookup->SetSessionName(FSettings.SessionName);
  FReportLookup->SetDatabaseName(FSettings.SystemDatabase);
  FReportLookup->SetTableName("ReportLookup");
  FReportLookup->SetIndexName("By Table Field");
  FReportLookup->Open();
}

// Defaulted here and not in the header, where TNORVEXTable is only forward-declared and the
// unique_ptr could not delete it.
TmyAutoSearchDialog::~TmyAutoSearchDialog() = default;

TSearchPanelKind TmyAutoSearchDialog::PanelKindFor(const TReportSearchField& field) {
  bool hasLookup = false;
  // Date and date-time fields stop at the type test, so they neither search "ReportLookup" nor
  // move its cursor. The key values follow the index order: table name, then field name.
  if (field.DataType != TSearchDataType::Date && field.DataType != TSearchDataType::DateTime &&
      FReportLookup->FindKey({Variant(field.TableName), Variant(field.FieldName)})) {
    // A row alone is not enough: with an empty "Lookup Table" the field counts as having no
    // lookup.
    hasLookup = !FReportLookup->FieldByName("Lookup Table")->AsString().empty();
  }
  return SearchPanelKindFor(field.DataType, field.Operator, hasLookup);
}

namespace {

// The makers of the program's panels: date panels need only the field, lookup panels the open "ReportLookup"
// and the settings as well (both live as long as the dialog).
template <typename TPanel>
TSearchPanelClass DatePanelClass(TSearchPanelKind kind) {
  return {SearchPanelClassName(kind), [](TReportSearchField& f, const std::string& caption, QWidget* parent)
                                          -> TSearchPanel* { return new TPanel(f, caption, parent); }};
}

template <typename TPanel>
TSearchPanelClass LookupPanelClass(TSearchPanelKind kind, TNORVEXTable& lookup, const TSearchLookupSettings& settings) {
  // The table and settings are captured by reference, so the maker must not be called after the
  // dialog is gone.
  return {SearchPanelClassName(kind),
          [&lookup, &settings](TReportSearchField& f, const std::string& caption, QWidget* parent) -> TSearchPanel* {
            return new TPanel(f, caption, lookup, settings, parent);
          }};
}

}  // namespace

// Only Platform, or a value outside the enumeration, keeps the proposed class; every other kind
// replaces it.
TSearchPanelClass TmyAutoSearchDialog::GetPanelClassForField(const TReportSearchField& field,
                                                            const TSearchPanelClass& proposed) {
  const TSearchPanelKind kind = PanelKindFor(field);
  TNORVEXTable& lookup = *FReportLookup;
  switch (kind) {
    case TSearchPanelKind::Platform: return proposed;
    case TSearchPanelKind::DateSimple: return DatePanelClass<TmyDateSimpleSearchPanel>(kind);
    case TSearchPanelKind::DateBetween: return DatePanelClass<TmyDateBetweenSearchPanel>(kind);
    case TSearchPanelKind::DateTimeBetween: return DatePanelClass<TmyDateTimeBetweenSearchPanel>(kind);
    case TSearchPanelKind::DateList: return DatePanelClass<TmyDateListSearchPanel>(kind);
    case TSearchPanelKind::LookupSimple: return LookupPanelClass<TmyLUSimpleSearchPanel>(kind, lookup, FSettings);
    case TSearchPanelKind::LookupBetween:
      return LookupPanelClass<TmyLookupSearchBetweenSearchPanel>(kind, lookup, FSettings);
    case TSearchPanelKind::LookupList: return LookupPanelClass<TmyLookupListSearchPanel>(kind, lookup, FSettings);
  }
  return proposed;
}

void RegisterReportSearchDialog(const TSearchLookupSettings& settings) {
  // The settings are captured by value, so the caller's object may go away after registration;
  // each dialog gets its own copy in FSettings.
  RegisterAutoSearchDialogClass([settings](std::vector<TReportSearchField>& fields,
                                           const TReportDataDictionary* dictionary, QWidget* parent) {
    return std::unique_ptr<TAutoSearchDialog>(new TmyAutoSearchDialog(fields, dictionary, settings, parent));
  });
}

void UnregisterReportSearchDialog() { UnregisterAutoSearchDialogClass(); }

}  // namespace norvex
