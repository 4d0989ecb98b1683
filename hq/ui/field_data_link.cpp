/*
 * Keeps a control in step with one field of the current record. Activation, layout and field
 * changes end in ShowField(), which clears the pending flag and lets the control redraw.
 * UpdateData() carries the typed value the other way, only while that flag is set.
 */
#include "hq/ui/field_data_link.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"

namespace norvex {

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (name == FFieldName) return;
  FFieldName = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  if (!Active() || FField == nullptr || FField->ReadOnly()) return false;
  return DataSet()->CanModify();
}

bool TFieldDataLink::Edit() {
  if (!CanModify()) return false;
  TDataSet* data = DataSet();
  if (data->State() != dsEdit && data->State() != dsInsert) data->Edit();
  return data->State() == dsEdit || data->State() == dsInsert;
}

void TFieldDataLink::Reset() { ShowField(); }

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // A change of another field leaves this control's value (and any change the user is making) alone.
  if (field == nullptr || field == FField) ShowField();
}

void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  if (FField != nullptr && OnUpdateData) OnUpdateData();
  // Cleared only after the callback returns, so one that throws before the field changes leaves
  // the change pending.
  FModified = false;
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::UpdateField() {
  // Dropped first, so an inactive link or an empty name leaves null and not a stale pointer.
  FField = nullptr;
  if (Active() && !FFieldName.empty()) FField = DataSet()->FindField(FFieldName);
  ShowField();
}

void TFieldDataLink::ShowField() {
  FModified = false;
  if (OnDataChange) OnDataChange();
}

}  // namespace norvex
