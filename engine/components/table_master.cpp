// A detail table follows its master's record through a range on its leading index fields.
#include "engine/components/table_component.h"

namespace norvex {

// Follows the master by turning the link's field values into a range on the detail's active index.
// MasterChanged sets and applies that range on each move of the master, MasterDisabled removes it,
// and new detail records take the same values. The link can be set aside with the saved filter
// state and put back later.
void TNORVEXTable::SetMasterSource(TDataSource* value) { FMasterLink->SetDataSource(value); }

void TNORVEXTable::MasterChanged() {
  // A pending edit has to be settled while its record is still in the old range.
  CheckBrowseMode();
  SetLinkRanges(FMasterLink->Fields());
  ApplyRange();
}

void TNORVEXTable::MasterDisabled() { CancelRange(); }

void TNORVEXTable::CheckMasterRange() {
  if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return;
  SetLinkRanges(FMasterLink->Fields());
  SetCursorRange();
}

void TNORVEXTable::DoOnNewRecord() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const std::vector<TField*>& masterFields = FMasterLink->Fields();
    // Pairing is by position: master field 0 fills index field 0, and so on. It comes before the
    // inherited call, which therefore already finds the link values in the record.
    for (size_t i = 0; i < masterFields.size(); ++i) {
      IndexFields(static_cast<int32_t>(i))->SetValue(masterFields[i]->Value());
    }
  }
  TNORVEXDBDataSet::DoOnNewRecord();
}

void TNORVEXTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = MasterSource() != nullptr ? MasterSource()->DataSet() : nullptr;
  if (master == nullptr || MasterFields().empty()) return;
  masterFields = master->GetFieldList(MasterFields());
  UpdateIndexDefs();
  TNORVEXIndexDef* index = nullptr;
  if (!FFieldsIndex && !FIndexName.empty()) {
    const int position = FIndexDefs->IndexOf(FIndexName);
    if (position >= 0) index = FIndexDefs->Items(position);
  }
  if (index == nullptr && FFieldsIndex) index = FIndexDefs->GetIndexForFields(FIndexName, false);
  for (int i = 0; index == nullptr && i < FIndexDefs->Count(); ++i) {
    if ((FIndexDefs->Items(i)->Options() & (1u << ixPrimary)) != 0) index = FIndexDefs->Items(i);
  }
  // Holds all the fields of the chosen index, so it can be longer than masterFields.
  if (index != nullptr) detailFields = GetFieldList(index->Fields());
}

void TNORVEXTable::SaveRangeAndFilterData() {
  TNORVEXDBDataSet::SaveRangeAndFilterData();
  FSavedMasterFields = MasterFields();
  FSavedMasterSource = MasterSource();
  FMasterLinkSaved = true;
  FMasterLink->SetFieldNames("");
  FMasterLink->SetDataSource(nullptr);
}

void TNORVEXTable::RestoreFilterProperties() {
  TNORVEXDBDataSet::RestoreFilterProperties();
  // Without a preceding save this leaves the current link alone.
  if (!FMasterLinkSaved) return;
  FMasterLinkSaved = false;
  FMasterLink->SetFieldNames(FSavedMasterFields);
  FMasterLink->SetDataSource(FSavedMasterSource);
}

}  // namespace norvex
