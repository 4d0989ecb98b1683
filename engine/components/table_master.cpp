// A detail table follows its master's record through a range on its leading index fields.
#include "engine/components/table_component.h"

namespace norvex {

void TNORVEXTable::SetMasterSource(TDataSource* value) { FMasterLink->SetDataSource(value); }

void TNORVEXTable::MasterChanged() {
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
    for (size_t i = 0; i < masterFields.size(); ++i) {
      IndexFields(static_cast<int32_t>(i))->SetValue(masterFields[i]->Value());
    }
  }
  TNORVEXDBDataSet::DoOnNewRecord();
}

}  // namespace norvex
