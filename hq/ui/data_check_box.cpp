/*
 * Keeps a check box and a boolean field in step through the link's callbacks: a data change sets
 * the tick from the field, and a collected update writes the tick back.
 */
#include "hq/ui/data_check_box.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

TDataCheckBox::TDataCheckBox(QWidget* parent) : QCheckBox(parent) {
  FLink.OnDataChange = [this] { ShowField(); };
  FLink.OnUpdateData = [this] { FLink.Field()->SetAsBoolean(isChecked()); };
  FLink.OnActiveChange = [this] { setEnabled(FLink.CanModify()); };
  FLink.OnEditingChange = [this] { setEnabled(FLink.CanModify()); };
  ShowField();
}

// Lets go of the source while the box is still whole, as the link's callbacks call its methods.
TDataCheckBox::~TDataCheckBox() { FLink.SetDataSource(nullptr); }

// Runs for the user's clicks but not for setChecked, so showing a record does not mark it
// modified.
void TDataCheckBox::nextCheckState() {
  // Entering edit mode shows the record again, so the box changes only after it.
  if (!FLink.Edit()) return;
  QCheckBox::nextCheckState();
  FLink.Modified();
}

void TDataCheckBox::focusOutEvent(QFocusEvent* event) {
  GuardSlot([this] { FLink.UpdateRecord(); });
  QCheckBox::focusOutEvent(event);
}

void TDataCheckBox::ShowField() {
  setEnabled(FLink.CanModify());
  TField* field = FLink.Field();
  setChecked(field != nullptr && !field->IsNull() && field->AsBoolean());
}

}  // namespace norvex
